/*
 * Builds the HID part of the gadget. For each imported device it enumerates the HID interfaces
 * through HidApi and reads each interface's report descriptor. It then works out the input report
 * length by walking the descriptor's items, reads the device's protocol over the USB host, and
 * asks the controller for a HID function with those attributes. Each accepted function records its
 * source path and the next /dev/hidgN node. EnableFunctions later turns these pairs into
 * HidFunction relays, and ClearFunctions stops them and resets the numbering, so AddFunctions must
 * run first in each build.
 */
#include "usb/HidDevice.h"

#include "usb/GadgetController.h"
#include "usb/HidApi.h"
#include "usb/HidFunction.h"
#include "usbg/Usbg.h"
#include "usbhost/UsbHost.h"
#include "usbhost/UsbHostDevice.h"
#include "usbhost/UsbHostHandle.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <hidapi/hidapi.h>
#include <log4cpp/Category.hh>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// clang-format off
// Report descriptor item prefixes: bits 0-1 the data size code, the rest the tag.
constexpr uint8_t ITEM_SIZE_MASK     = 0x03;
constexpr uint8_t ITEM_LONG          = 0xFE; // then bDataSize, bLongItemTag, data
constexpr uint8_t TAG_INPUT          = 0x80;
constexpr uint8_t TAG_OUTPUT         = 0x90;
constexpr uint8_t TAG_FEATURE        = 0xB0;
constexpr uint8_t TAG_REPORT_SIZE    = 0x74;
constexpr uint8_t TAG_REPORT_ID      = 0x84;
constexpr uint8_t TAG_REPORT_COUNT   = 0x94;
constexpr unsigned DESCRIPTOR_BUFFER = 4096;
constexpr int DESCRIPTOR_TRIES       = 3;
constexpr uint32_t DESCRIPTOR_RETRY_MS = 100;
constexpr unsigned HID_PROTOCOL_MOUSE = 2;
constexpr unsigned HID_SUBCLASS_NONE = 0;
// clang-format on

unsigned DataBytes(uint8_t prefix)
{
    // Size codes 0, 1 and 2 mean that many data bytes, and 3 means four; for example, 0x27 has
    // code 3 and so carries four bytes.
    const unsigned code = prefix & ITEM_SIZE_MASK;
    return code == 3 ? 4 : code;
}

uint32_t LittleEndian(const unsigned char* data, unsigned bytes)
{
    // Item data is little-endian: the bytes 0x08 0x01 give 0x0108. At most four bytes are read, so
    // the value always fits.
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        value |= static_cast<uint32_t>(data[i]) << (8 * i);
    }
    return value;
}

int ReportTypeOf(uint8_t tag)
{
    // Only the three main items that describe report data count; any other tag, such as a
    // collection, yields 0 and adds no bits.
    switch (tag) {
    case TAG_INPUT: return HidDevice::HID_REPORT_TYPE_INPUT;
    case TAG_OUTPUT: return HidDevice::HID_REPORT_TYPE_OUTPUT;
    case TAG_FEATURE: return HidDevice::HID_REPORT_TYPE_FEATURE;
    default: return 0;
    }
}

// The walk's running state: the global size and count, a pending report id and the bits per
// report type (index 1-3).
struct ReportWalk_t {
    uint64_t size = 0;
    uint64_t count = 0;
    bool reportIdPending = false;
    unsigned reportIdBytes = 0;
    // The data size of the previous item, used when a report id item carries no data of its own.
    unsigned lastDataBytes = 0;
    uint64_t bits[4] = {0, 0, 0, 0};
};

// Descriptors come from the imported device: a size times a count is capped so that no sum
// wraps, and the result is capped to an int.
constexpr uint64_t BITS_CAP = static_cast<uint64_t>(INT_MAX) * 8;

uint64_t CappedProduct(uint64_t a, uint64_t b)
{
    // Saturates at BITS_CAP: with a = 8 and b = 0xFFFFFFFF the product would exceed it, so
    // BITS_CAP is returned; a zero a gives 0.
    return a != 0 && b > BITS_CAP / a ? BITS_CAP : a * b;
}

void AddBits(uint64_t& total, uint64_t bits)
{
    // Saturating add: once the total reaches BITS_CAP it stays there.
    total = bits >= BITS_CAP - total ? BITS_CAP : total + bits;
}

// One short item: the globals it sets, or the bits a main item adds to its report type.
void WalkItem(ReportWalk_t& walk, uint8_t tag, uint32_t data, unsigned bytes)
{
    // Report size and count are globals; they stay in effect for every later main item until
    // another such item replaces them.
    if (tag == TAG_REPORT_SIZE) {
        walk.size = data;
    } else if (tag == TAG_REPORT_COUNT) {
        walk.count = data;
    } else if (tag == TAG_REPORT_ID) {
        walk.reportIdPending = true;
        // A report id with no data takes the byte count of the item just before it.
        walk.reportIdBytes = bytes != 0 ? bytes : walk.lastDataBytes;
    } else if (const int reportType = ReportTypeOf(tag); reportType != 0) {
        // Each main item adds size times count bits to its type. For example, a pending one-byte
        // report id, size 8, count 3 and then Input give 24 + 8 = 32 bits, which GetReportSize
        // rounds to 4 bytes.
        AddBits(walk.bits[reportType], CappedProduct(walk.size, walk.count));
        if (walk.reportIdPending) {
            AddBits(walk.bits[reportType], walk.reportIdBytes * 8ULL);
            // The id's bytes go only to the first main item after it, whatever that item's type
            // is.
            walk.reportIdPending = false;
            SW_LOG_DEBUG(log4cpp::Category::getInstance("sw.usbhiddevice"), " reportType:[%d] reportIdByteSize:[%d]",
                         reportType, walk.reportIdBytes);
        }
    }
    // Recorded for every item, so a report id always sees the size of its immediate predecessor.
    walk.lastDataBytes = bytes;
}

} // namespace

HidDevice::HidDevice(GadgetController& controller)
    : m_Controller(controller), m_Log(log4cpp::Category::getInstance("sw.usbhiddevice"))
{
}

HidDevice::~HidDevice()
{
    ClearFunctions();
}

bool HidDevice::AddFunctions(const std::vector<UsbDeviceId_t>& devices)
{
    // Paths from the previous build are dropped. If a device fails, the paths of the devices
    // before it remain.
    m_FunctionPaths.clear();
    for (const auto& device : devices) {
        if (!BuildFunctions(device)) {
            return false;
        }
    }
    return true;
}

bool HidDevice::EnableFunctions()
{
    for (const auto& path : m_FunctionPaths) {
        // The relay is stored before Enable, so ClearFunctions also reaches one that failed to
        // enable.
        auto function = std::make_shared<HidFunction>(path.functionPath, path.sourcePath);
        m_Functions.push_back(function);
        if (!function->Enable()) {
            return false;
        }
    }
    return true;
}

void HidDevice::ClearFunctions()
{
    for (const auto& function : m_Functions) {
        function->Disable();
    }
    m_Functions.clear();
    // Numbering restarts, so the next AddFunctions names nodes from /dev/hidg0 again.
    m_FunctionCount = 0;
}

bool HidDevice::BuildFunctions(const UsbDeviceId_t& device)
{
    HidApi& hid = HidApi::Get();
    hid_device_info* list = hid.Enumerate(device.vendorId, device.productId);
    // Finding no HID interface is not a failure; the device simply contributes no function.
    if (list == nullptr) {
        return true;
    }
    int seen = 0;
    bool built = true;
    // The loop stops at the first refused interface, but the list is still freed below.
    for (const hid_device_info* info = list; info != nullptr && built; info = info->next) {
        ++seen;
        built = BuildInterfaceFunction(device, info);
    }
    hid.FreeEnumeration(list);
    if (built) {
        // seen counts the interfaces visited; funcSize counts the functions accepted so far across
        // all devices of this build.
        SW_LOG_DEBUG(m_Log, "hidCount:[%d] funcSize:[%d]", seen, m_FunctionCount);
    }
    return built;
}

// False only when the controller refuses the function; an unusable interface is skipped.
bool HidDevice::BuildInterfaceFunction(const UsbDeviceId_t& device, const hid_device_info* info)
{
    unsigned char descriptor[DESCRIPTOR_BUFFER];
    // Zero on any failure to get the descriptor; GetReportSize then also returns 0, and the
    // interface is skipped.
    const int length = GetReportDescriptorFromPath(info->path, descriptor, sizeof(descriptor));
    const int reportLength = GetReportSize(descriptor, length, HID_REPORT_TYPE_INPUT);
    SW_LOG_DEBUG(m_Log, "devPath:[%s] descriptorSize:[%d] RecordSize:[%d]", info->path, length, reportLength);
    // Interfaces without input reports are skipped too: one with only output items gives a
    // reportLength of 0.
    if (length == 0 || reportLength == 0) {
        return true;
    }
    unsigned protocol = 0;
    // The protocol comes from the device's first interface, whichever interface this path belongs
    // to.
    if (GetProtocol(info, protocol) != 0) {
        SW_LOG_ERROR(m_Log, "get hid protocol fail");
        return true;
    }
    usbg_f_hid_attrs attrs;
    attrs.protocol = protocol;
    attrs.report_desc = {reinterpret_cast<const char*>(descriptor), static_cast<unsigned>(length)};
    attrs.report_length = static_cast<unsigned>(reportLength);
    attrs.subclass = HID_SUBCLASS_NONE;
    char node[32];
    // Node numbers follow m_FunctionCount, which counts only accepted functions. With three
    // interfaces where the second is skipped, the nodes are hidg0 and hidg1.
    std::snprintf(node, sizeof(node), "/dev/hidg%d", m_FunctionCount);
    std::string name;
    // Only HID_PROTOCOL_MOUSE is typed as a mouse; every other protocol, including 0, is typed as
    // a keyboard.
    const UsbDeviceType_e type =
        protocol == HID_PROTOCOL_MOUSE ? USB_DEVICE_TYPE_HID_MOUSE : USB_DEVICE_TYPE_HID_KEYBOARD;
    // A refusal fails the whole build, unlike the skips above.
    if (m_Controller.AddFunction(&attrs, USBG_F_HID, device, name, type) != 0) {
        SW_LOG_ERROR(m_Log, "add hid function failed");
        return false;
    }
    m_FunctionPaths.push_back({info->path, node});
    ++m_FunctionCount;
    return true;
}

int HidDevice::GetReportSize(const unsigned char* descriptor, int length, HidReportType_e type)
{
    // An out-of-range type, a null descriptor or a non-positive length give 0 without any walk.
    if (type < HID_REPORT_TYPE_INPUT || type > HID_REPORT_TYPE_FEATURE || descriptor == nullptr || length <= 0) {
        return 0;
    }
    ReportWalk_t walk;
    const size_t end = static_cast<size_t>(length);
    size_t at = 0;
    while (at < end) {
        const uint8_t prefix = descriptor[at];
        if (prefix == ITEM_LONG) {
            // Long items carry no report layout; a truncated one ends the walk.
            at = at + 1 < end ? at + 3 + descriptor[at + 1] : end;
            continue;
        }
        const unsigned bytes = DataBytes(prefix);
        // A short item whose data would run past length ends the walk; bits counted before it
        // still count.
        if (at + 1 + bytes > end) {
            break;
        }
        // The low two bits are masked off to leave tag and type, so 0x81 and 0x80 both count as
        // Input.
        WalkItem(walk, prefix & static_cast<uint8_t>(~ITEM_SIZE_MASK), LittleEndian(descriptor + at + 1, bytes), bytes);
        at += 1 + bytes;
    }
    // Rounds up to whole bytes. Because bits are capped at INT_MAX * 8, (cap + 7) / 8 is exactly
    // INT_MAX, so the cast cannot overflow.
    return static_cast<int>((walk.bits[type] + 7) / 8);
}

int HidDevice::GetProtocol(const hid_device_info* info, unsigned& protocol)
{
    std::unique_ptr<UsbHost> host = UsbHost::Create();
    // A fresh host is created for each call, and the device is opened by vendor and product id
    // rather than by path.
    std::shared_ptr<UsbHostHandle> handle = host ? host->OpenByIds(info->vendor_id, info->product_id) : nullptr;
    if (!handle) {
        SW_LOG_ERROR(m_Log, "open device %04x:%04x failed", info->vendor_id, info->product_id);
        return -1;
    }
    UsbConfigDescriptor_t config;
    // Only configuration index 0 is read.
    if (handle->GetDevice()->GetConfigDescriptor(0, config) != 0) {
        SW_LOG_ERROR(m_Log, "get config failed");
        return -1;
    }
    if (config.interfaces.empty() || config.interfaces.front().altsettings.empty()) {
        SW_LOG_ERROR(m_Log, "no interfaces or altsettings");
        return -1;
    }
    // Alternate setting 0 of interface 0 is used, whatever interface the hidapi path points at.
    protocol = config.interfaces.front().altsettings.front().bInterfaceProtocol;
    SW_LOG_DEBUG(m_Log, "get protocol:[%d]", protocol);
    return 0;
}

int HidDevice::GetReportDescriptorFromPath(const char* path, unsigned char* buffer, unsigned size)
{
    HidApi& hid = HidApi::Get();
    // Opening through HidApi is what makes the descriptor available; GetReportDescriptor then asks
    // the open handle.
    hid_device* device = hid.OpenPath(path);
    if (device == nullptr) {
        SW_LOG_ERROR(m_Log, " unopen device by path: %s", path);
        return 0;
    }
    SW_LOG_DEBUG(m_Log, " open device by path: %s", path);
    int length = 0;
    for (int attempt = 0; attempt < DESCRIPTOR_TRIES; ++attempt) {
        // -1 means there is no descriptor, or one larger than size. Each failure sleeps 100 ms, so
        // three failures cost about 300 ms and leave 0.
        const int got = hid.GetReportDescriptor(device, buffer, size);
        if (got >= 0) {
            length = got;
            break;
        }
        const wchar_t* error = hid.Error(device);
        SW_LOG_ERROR(m_Log, "error getting: %ls", error != nullptr ? error : L"");
        XP::CThread::Sleep(DESCRIPTOR_RETRY_MS);
    }
    // Closed whenever it was opened; with the default HidApi this also drops the cached
    // descriptor.
    hid.Close(device);
    return length;
}
