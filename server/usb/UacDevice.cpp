/*
 * Builds one UAC1 gadget function per audio device. For each device a UacParser reads its
 * streaming formats, and the last format found in each direction overrides the 48000 Hz, 2-byte
 * defaults for that direction's channel mask, rate and sample size. The function is then added to
 * the controller, and those values are folded into the gadget's product id. The collected
 * UacFuncConfig values are turned into UacFunction relays by EnableFunctions and stopped by
 * ClearFunctions, which the destructor also calls.
 */
#include "usb/UacDevice.h"

#include "usb/GadgetController.h"
#include "usb/UacFunction.h"
#include "usb/UacParser.h"
#include "usbg/Usbg.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <string>

namespace {

// clang-format off
constexpr int DEFAULT_RATE        = 48000; // Hz
constexpr int DEFAULT_SAMPLE_SIZE = 2;     // bytes
constexpr int BITS_PER_BYTE       = 8;
constexpr int RATE_SHIFT          = 8;
constexpr uint32_t UAC_ID_MASK    = 0xFFFF;
// clang-format on

int ChannelMask(int channels)
{
    // The low channels bits are set: 2 channels give 0x3, 6 give 0x3F; from 31 channels up a fixed
    // 31-bit mask is used, so the shift never reaches the sign bit.
    return channels >= 31 ? 0x7FFFFFFF : (1 << channels) - 1;
}

// Starting values for both directions, capture (c_) and playback (p_): 48000 Hz and 2-byte
// samples.
usbg_f_uac1_attrs DefaultAttrs()
{
    usbg_f_uac1_attrs attrs;
    attrs.c_srate = DEFAULT_RATE;
    attrs.c_ssize = DEFAULT_SAMPLE_SIZE;
    attrs.p_srate = DEFAULT_RATE;
    attrs.p_ssize = DEFAULT_SAMPLE_SIZE;
    return attrs;
}

} // namespace

UacDevice::UacDevice(GadgetController& controller)
    : m_Controller(controller), m_Log(log4cpp::Category::getInstance("sw.uacDevice"))
{
}

UacDevice::~UacDevice()
{
    ClearFunctions();
}

bool UacDevice::AddFunctions(const std::vector<UsbDeviceId_t>& devices)
{
    // Configs from an earlier call are dropped first, so after a failure m_Configs holds only the
    // devices built before the failing one.
    m_Configs.clear();
    for (const auto& device : devices) {
        if (BuildFunctions(device) != 0) {
            return false;
        }
    }
    return true;
}

bool UacDevice::EnableFunctions()
{
    for (const auto& config : m_Configs) {
        // The function is stored before Enable is tried, so ClearFunctions also reaches a function
        // whose start failed.
        auto function = std::make_shared<UacFunction>(config);
        m_Functions.push_back(function);
        if (!function->Enable()) {
            return false;
        }
    }
    return true;
}

void UacDevice::ClearFunctions()
{
    for (const auto& function : m_Functions) {
        function->Disable();
    }
    m_Functions.clear();
}

int UacDevice::BuildFunctions(const UsbDeviceId_t& device)
{
    usbg_f_uac1_attrs attrs = DefaultAttrs();
    UacFuncConfig config;
    UacParser parser;
    if (!parser.Start(device.vendorId, device.productId)) {
        SW_LOG_ERROR(m_Log, "Start Uac Parser fail");
        return -1;
    }
    // The format comes from the last stream that has one: a trailing setting without a format
    // (a feedback endpoint, an empty alternate setting) must not hide the device's formats.
    if (parser.SupportsMicrophone() && UacParser::LastFormat(parser.GetMicStreams(), config.micFormat)) {
        config.micPresent = true;
        // Microphone values fill the playback (p_) attributes and speaker values the capture (c_)
        // ones; a 24-bit resolution gives a sample size of 24 / 8 = 3 bytes.
        attrs.p_chmask = ChannelMask(config.micFormat.channels);
        attrs.p_srate = static_cast<int>(config.micFormat.DefaultRate());
        attrs.p_ssize = config.micFormat.bitResolution / BITS_PER_BYTE;
        SW_LOG_DEBUG(m_Log, "mic conifg channels:[%d] rate:[%d] bit:[%d]", config.micFormat.channels, attrs.p_srate,
                     config.micFormat.bitResolution);
    }
    if (parser.SupportsSpeaker() && UacParser::LastFormat(parser.GetSpeakerStreams(), config.spkFormat)) {
        config.spkPresent = true;
        attrs.c_chmask = ChannelMask(config.spkFormat.channels);
        attrs.c_srate = static_cast<int>(config.spkFormat.DefaultRate());
        attrs.c_ssize = config.spkFormat.bitResolution / BITS_PER_BYTE;
        SW_LOG_DEBUG(m_Log, "spk conifg channels:[%d] rate:[%d] bit:[%d]", config.spkFormat.channels, attrs.c_srate,
                     config.spkFormat.bitResolution);
    }
    parser.DumpAudioStreamInfo();
    std::string name;
    (void)m_Controller.AddFunction(&attrs, USBG_F_UAC1, device, name, USB_DEVICE_TYPE_AUDIO);
    UpdateIdentity(device, attrs);
    config.device = device;
    m_Configs.push_back(config);
    return 0;
}

void UacDevice::UpdateIdentity(const UsbDeviceId_t& device, const usbg_f_uac1_attrs& attrs)
{
    // Each direction contributes mask × sample bytes × (rate >> 8): stereo, 16-bit, 48000 Hz gives
    // 3 × 2 × 187 = 1122 (0x462).
    const uint32_t capture = static_cast<uint32_t>(attrs.c_chmask) * static_cast<uint32_t>(attrs.c_ssize) *
                             (static_cast<uint32_t>(attrs.c_srate) >> RATE_SHIFT);
    const uint32_t playback = static_cast<uint32_t>(attrs.p_chmask) * static_cast<uint32_t>(attrs.p_ssize) *
                              (static_cast<uint32_t>(attrs.p_srate) >> RATE_SHIFT);
    // With both directions at those values the sum is 2244 (0x8C4); only its low 16 bits are kept.
    const uint32_t uacId = (capture + playback) & UAC_ID_MASK;
    // Masking with 0xFFFF keeps the whole current id, so uacId is ORed onto it, and each device
    // built adds its bits to those already set.
    const uint16_t productId = static_cast<uint16_t>((m_Controller.GetProductId() & UAC_ID_MASK) | uacId);
    m_Controller.SetProductId(productId);
    SW_LOG_DEBUG(m_Log, "ProductId:[0x%x] uacId:[0x%x]", productId, uacId);
    // For the device matching both constants, the gadget takes exactly those vendor and product
    // ids, replacing the folded value just set.
    if (device.vendorId == LOGITECH_MEETUP_VENDOR_ID && device.productId == LOGITECH_MEETUP_PRODUCT_ID) {
        m_Controller.SetVendorId(LOGITECH_MEETUP_VENDOR_ID);
        m_Controller.SetProductId(LOGITECH_MEETUP_PRODUCT_ID);
    }
}
