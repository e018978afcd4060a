#include "hal/PreviewCapturer.h"

#include "hal/FpgaMemAdapter.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <fcntl.h>
#include <string>

namespace {

constexpr uint32_t REG_BUFFER_ADDR_LOW = 0x9A120;
constexpr uint32_t REG_BUFFER_ADDR_HIGH = 0x9A124;
constexpr uint32_t REG_CAPTURE_FORMAT = 0x9A128;
constexpr uint32_t REG_CAPTURE_REQUEST = 0x9A12C;
constexpr uint32_t REG_CAPTURE_STATE = 0x9A130;
constexpr uint32_t CAPTURE_BUSY_MASK = 0x7;

constexpr uint32_t READY_POLLS = 199;
constexpr uint32_t READY_POLL_INTERVAL_MS = 10;

// The logic writes packed Y-U-Y-V lines. Descriptions of these formats ask for the lines
// split into three planes; the last one is handed out as the logic wrote it.
constexpr int32_t FORMAT_SPLIT_A = 3;
constexpr int32_t FORMAT_SPLIT_B = 6;
constexpr int32_t FORMAT_AS_WRITTEN = 14;

// Each failure kind is logged when it first happens, then at most once a minute with the
// count held back, whichever capturer meets it; the next success re-arms it.
constexpr uint32_t REPORT_INTERVAL_S = 60;
XP::CLogLimiter g_TimeoutReports(REPORT_INTERVAL_S);
XP::CLogLimiter g_TranslateErrorReports(REPORT_INTERVAL_S);
XP::CLogLimiter g_UnmappedReports(REPORT_INTERVAL_S);

} // namespace

PreviewCapturer::PreviewCapturer()
    : m_MemAdapter(FpgaMemAdapter::Instance()), m_Log(log4cpp::Category::getInstance("sw.previewcapturer"))
{
    const std::string path = XP::DeviceRoot::Resolve(MEM_DEV);
    // O_SYNC keeps the mapping uncached: the logic writes the buffer behind the CPU's back.
    const bool opened = m_File.Open(path, XP::CFile::MODE_READ_WRITE, 0, O_SYNC);
    if (!opened || !m_MappedMem.MapFile(m_File, PREVIEW_PICTURE_DDR_SIZE, PREVIEW_PICTURE_DDR_BASE)) {
        SW_LOG_ERROR(m_Log, "cannot %s %s for the preview buffer", opened ? "map" : "open", path.c_str());
    }
    m_DdrBase = m_MappedMem.GetPointer();
    m_MemAdapter.Write(REG_BUFFER_ADDR_LOW, static_cast<uint32_t>(PREVIEW_PICTURE_DDR_BASE));
    m_MemAdapter.Write(REG_BUFFER_ADDR_HIGH, static_cast<uint32_t>(PREVIEW_PICTURE_DDR_BASE >> 32));
}

PreviewCapturer::~PreviewCapturer()
{
    // The prepared picture is a view of the mapping: drop it first.
    m_Picture = Cmf::Picture();
    m_DdrBase = nullptr;
    m_MappedMem.Unmap();
    m_File.Close();
}

uint32_t PreviewCapturer::GetStride(uint32_t width)
{
    const uint64_t clocks = (static_cast<uint64_t>(width) + PPC_MODE - 1) / PPC_MODE;
    const uint64_t bytes = clocks * PPC_MODE_BYTES;
    return static_cast<uint32_t>((bytes + DATA_WIDTH_ALIGN_BYTES - 1) / DATA_WIDTH_ALIGN_BYTES *
                                 DATA_WIDTH_ALIGN_BYTES);
}

void PreviewCapturer::PreparePicture(const Cmf::PictureInfo_t& info, bool flag)
{
    const uint32_t stride = GetStride(static_cast<uint32_t>(info.width));
    const uint32_t height = static_cast<uint32_t>(info.height);
    const uint32_t mode = flag ? 2 : 1;
    m_MemAdapter.Write(REG_CAPTURE_FORMAT, height << 16 | mode << 28 | stride);
    SW_LOG_DEBUG(m_Log, "width %u height %u stride %u pixelFormat %u", static_cast<unsigned>(info.width), height,
                 stride, static_cast<unsigned>(info.pixelFormat.format));

    const uint64_t size = static_cast<uint64_t>(stride) * info.height;
    if (size > PREVIEW_PICTURE_DDR_SIZE) {
        // The logic would write past the buffer: nothing is captured for this geometry.
        SW_LOG_ERROR(m_Log, "a %llu x %llu picture needs %llu bytes, the preview buffer holds %u",
                     static_cast<unsigned long long>(info.width), static_cast<unsigned long long>(info.height),
                     static_cast<unsigned long long>(size), PREVIEW_PICTURE_DDR_SIZE);
        m_Picture = Cmf::Picture();
        return;
    }
    const Cmf::PictureChannel plane(m_DdrBase, static_cast<size_t>(size), stride);
    m_Picture = Cmf::Picture(info.Clone(), Cmf::Pcr(), {plane, Cmf::PictureChannel(), Cmf::PictureChannel()});
}

bool PreviewCapturer::WaitDataReady()
{
    for (uint32_t poll = 0; poll < READY_POLLS; ++poll) {
        if ((m_MemAdapter.Read(REG_CAPTURE_STATE) & CAPTURE_BUSY_MASK) == 0) {
            if (g_TimeoutReports.Reset() > 0) {
                SW_LOG_INFO(m_Log, "data ready");
            }
            return true;
        }
        XP::CThread::Sleep(READY_POLL_INTERVAL_MS);
    }
    SW_LOG_WARN_LIMITED(m_Log, g_TimeoutReports, "wait data ready timeout");
    return false;
}

bool PreviewCapturer::RequestPicture(Cmf::Picture& picture)
{
    if (!m_MappedMem.IsValid()) {
        SW_LOG_ERROR_LIMITED(m_Log, g_UnmappedReports, "the preview buffer is not mapped, no capture");
        return false;
    }
    g_UnmappedReports.Reset();
    if (m_Picture.IsEmpty()) {
        // No geometry prepared (or it did not fit the buffer): nothing the logic may write.
        return false;
    }
    m_MemAdapter.Write(REG_CAPTURE_REQUEST, 1);
    m_MemAdapter.Write(REG_CAPTURE_REQUEST, 0);
    if (!WaitDataReady()) {
        return false;
    }
    // A copy of its own: the logic overwrites the buffer with the next capture.
    const Cmf::Picture copy(m_Picture, true, true);
    return GetTranslatePicture(copy, picture);
}

bool PreviewCapturer::GetTranslatePicture(Cmf::Picture source, Cmf::Picture& destination)
{
    const std::shared_ptr<Cmf::PictureInfo_t>& info = source.GetInfo();
    if (!info) {
        return false;
    }
    const int32_t format = info->pixelFormat.format;
    if (format == FORMAT_AS_WRITTEN) {
        destination = source;
        g_TranslateErrorReports.Reset();
        return true;
    }
    if (format != FORMAT_SPLIT_A && format != FORMAT_SPLIT_B) {
        SW_LOG_ERROR_LIMITED(m_Log, g_TranslateErrorReports, "Unsupport pixel format(%u)",
                             static_cast<unsigned>(format));
        return false;
    }

    const Cmf::PictureChannel& packed = source.GetChannel(0);
    const uint64_t lineSize = packed.LineSize();
    const uint64_t samples = source.GetChannelLineSampleSize(0);
    const uint64_t height = info->height;
    if (packed.Size() != lineSize * height) {
        SW_LOG_ERROR_LIMITED(m_Log, g_TranslateErrorReports,
                             "Input picture size(%lu) is not dismatch lineSize(%lu) height(%lu)",
                             static_cast<unsigned long>(packed.Size()), static_cast<unsigned long>(lineSize),
                             static_cast<unsigned long>(height));
        return false;
    }

    Cmf::Picture planar(info->Clone(), Cmf::Pcr(), true);
    uint8_t* plane[Cmf::Picture::MAX_CHANNELS];
    size_t size[Cmf::Picture::MAX_CHANNELS];
    size_t next[Cmf::Picture::MAX_CHANNELS] = {0, 0, 0};
    for (size_t c = 0; c < Cmf::Picture::MAX_CHANNELS; ++c) {
        plane[c] = planar.GetChannel(c).Data();
        size[c] = planar.GetChannel(c).Size();
    }
    // A pixel is two bytes (luma, then U or V in turn); a half pixel at the end of an odd
    // line belongs to no pixel and is not read.
    const uint64_t pixels = std::min(samples, lineSize / 2);
    for (uint64_t y = 0; y < height && pixels > 0; ++y) {
        const uint8_t* line = packed.Data() + y * lineSize;
        for (uint64_t m = 0; m < pixels; ++m) {
            if (next[0] < size[0]) {
                plane[0][next[0]++] = line[2 * m];
            }
            const size_t c = (m & 1) ? 2 : 1;
            if (next[c] < size[c]) {
                plane[c][next[c]++] = line[2 * m + 1];
            }
        }
    }
    destination = planar;
    g_TranslateErrorReports.Reset();
    return true;
}
