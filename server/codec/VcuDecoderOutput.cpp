/*
 * Drives the frame-buffer read block from decoded pictures. ReceivePicture copies the settings
 * under m_Lock; a picture whose description differs from the current one goes to SetUpReadBlock,
 * and any other goes to ShowPicture. ShowPicture repoints and stamps the block, counts the picture
 * toward enabling the output and runs the timing checks. Configure only stores settings that the
 * next picture reads, and Start resets the counts and clears the current pixel format. Stop clears
 * the running flag and disables the output, then waits for the next ReceivePicture call to
 * acknowledge through m_StopDone.
 */
#include "codec/VcuDecoderOutput.h"

#include "codec/VcuConversions.h"
#include "codec/VcuPictureInfo.h"
#include "hal/FrmBufWrapper.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// The frame buffers' semi-planar 4:2:0 formats, 8 and 10 bits: the read block converts them to
// the 4:2:2 the video output carries.
constexpr uint32_t COLOR_FORMAT_Y_UV8_420 = 19;
constexpr uint32_t COLOR_FORMAT_Y_UV10_420 = 23;

// The read block's clock at the previous picture: one for the timing line and one for the
// interval check, shared by the process as the read block is.
std::atomic<uint64_t> s_PreviousPictureUs{0};
std::atomic<uint64_t> s_PreviousIntervalUs{0};

// Builds a line such as "1920x1080 60/1 fmt 3 hw scan 1"; snprintf cuts anything past 159
// characters.
std::string DescribePicture(const Cmf::PictureInfo_t& info)
{
    char text[160];
    std::snprintf(text, sizeof(text), "%" PRIu64 "x%" PRIu64 " %u/%u fmt %d%s scan %u", info.width, info.height,
                  info.frameRate.numerator, info.frameRate.denominator, static_cast<int>(info.pixelFormat.format),
                  info.pixelFormat.hardware ? " hw" : "", static_cast<unsigned>(info.scanType));
    return text;
}

// Only -1 selects the fallback, so Configure turns a delay1 of -1 into 10000 us; any other value
// is reinterpreted as unsigned.
uint32_t ReadDelay(int32_t configured, int32_t fallback)
{
    return static_cast<uint32_t>(configured == -1 ? fallback : configured);
}

} // namespace

VcuDecoderOutput::VcuDecoderOutput()
    : m_Log(log4cpp::Category::getInstance("sw.vcudecout")), m_FrmBuf(std::make_unique<FrmBufWrapper>(true))
{
    SW_LOG_DEBUG(m_Log, "construct");
}

VcuDecoderOutput::~VcuDecoderOutput()
{
    SW_LOG_DEBUG(m_Log, "destruct");
}

void VcuDecoderOutput::Configure(const VcuDecodeOutputConfig_t& config)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Settings.logFreq = config.logFreq;
    m_Settings.localTimestampEnable = config.localTimestampEnable;
    m_Settings.delayTarget = config.delayTarget;
    m_Settings.delayTolerance = config.delayTolerance;
    m_Settings.frameIntvMaxTolerance = config.frameIntvMaxTolerance;
    m_Settings.delay1 = ReadDelay(config.delay1, DEFAULT_READ_DELAY1_US);
    m_Settings.delay2 = ReadDelay(config.delay2, DEFAULT_READ_DELAY2_US);
    // Only the low 8 bits survive, so a configured 300 becomes 44.
    m_Settings.fifoLow = static_cast<uint8_t>(config.fifoLow);
    m_Settings.fifoHigh = static_cast<uint8_t>(config.fifoHigh);
}

void VcuDecoderOutput::Start()
{
    SW_LOG_DEBUG(m_Log, "start writing");
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_LoggedCount = 0;
        m_Current.pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
        m_PictureCount = 0;
        // This overwrites any count set earlier by SetIgnoreFrameNumber, so after every Start the
        // output waits for 135 pictures again.
        m_IgnoreCnt = DEFAULT_IGNORE_COUNT;
    }
    // Set after the reset under the lock, so a picture that passes the running check sees the
    // fresh counts.
    m_Running = true;
}

void VcuDecoderOutput::Stop()
{
    SW_LOG_DEBUG(m_Log, "stop writing");
    // Cleared before the request is raised, so the display thread's next call takes the early
    // return and signals. With no picture arriving, the wait below simply times out.
    m_Running = false;
    m_StopRequest = true;
    (void)m_FrmBuf->EnableRdOuput(false);
    (void)m_StopDone.Wait(STOP_WAIT_MS);
}

void VcuDecoderOutput::SetIgnoreFrameNumber(unsigned int n)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_PictureCount = 0;
    m_IgnoreCnt = n;
}

void VcuDecoderOutput::ReceivePicture(const Cmf::Picture& picture)
{
    if (!m_Running) {
        // The exchange lets only one call signal per Stop.
        if (m_StopRequest.exchange(false)) {
            m_StopDone.Signal();
        }
        return;
    }
    const auto info = std::dynamic_pointer_cast<VcuPictureInfo_t>(picture.GetInfo());
    if (!info) {
        return;
    }
    Settings_t settings;
    bool setUp = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // A snapshot lets the read-block calls below run outside the lock with one consistent set
        // of values.
        settings = m_Settings;
        setUp = TakeDescription(*info);
    }
    // The set-up picture is neither counted nor timed.
    if (setUp) {
        SetUpReadBlock(*info, picture.GetPts().GetBase(), settings);
    } else {
        ShowPicture(*info, picture.GetPts().GetBase(), settings);
    }
}

bool VcuDecoderOutput::TakeDescription(const Cmf::PictureInfo_t& info)
{
    // Only the Cmf::PictureInfo_t part is compared and kept; the hardware fields of
    // VcuPictureInfo_t play no part.
    if (!(info != m_Current)) {
        return false;
    }
    m_Current = info;
    return true;
}

void VcuDecoderOutput::SetUpReadBlock(const VcuPictureInfo_t& info, uint64_t pts90k, const Settings_t& settings)
{
    SW_LOG_DEBUG(m_Log, "Setup VCU frame writer: %s", DescribePicture(info).c_str());
    // The block is stopped for the whole reconfiguration and restarted only after the addresses
    // and stamp are set.
    m_FrmBuf->Stop();
    const XVidC_ColorFormat format = ConvertPixelFormatToXilinxColorFormat(info.pixelFormat.format);
    if (info.planePitch[0] != info.planePitch[1]) {
        SW_LOG_WARN(m_Log, "y pitch %u is not same as uv pitch %u", info.planePitch[0], info.planePitch[1]);
    }
    if (format == COLOR_FORMAT_Y_UV8_420 || format == COLOR_FORMAT_Y_UV10_420) {
        SW_LOG_DEBUG(m_Log, "Input picture is yuv420, enable the conversion of yuv420 to yuv422");
        m_FrmBuf->SetColorFormatConvert(true);
    } else {
        m_FrmBuf->SetColorFormatConvert(false);
    }
    (void)m_FrmBuf->ConfigureRdDelay(settings.delay1, settings.delay2);
    (void)m_FrmBuf->ConfigureFifoDepth(settings.fifoLow, settings.fifoHigh);
    (void)m_FrmBuf->Configure(format, info.planePitch[0], static_cast<uint32_t>(info.width),
                              static_cast<uint32_t>(info.height));
    m_FrmBuf->SetBufAddress(info.planeAddress[0], info.planeAddress[1]);
    // The first picture is always stamped with its own pts, whatever localTimestampEnable says.
    m_FrmBuf->SetFrameTimeStamp90k(static_cast<uint32_t>(pts90k));
    m_FrmBuf->Start();
    SW_LOG_DEBUG(m_Log, "delay %dus %dus, fifo depth %u %u", static_cast<int>(settings.delay1),
                 static_cast<int>(settings.delay2), settings.fifoLow, settings.fifoHigh);
    SW_LOG_DEBUG(m_Log, "first frame %ldx%ld %08x %08x.", static_cast<long>(info.width), static_cast<long>(info.height),
                 static_cast<uint32_t>(info.planeAddress[0]), static_cast<uint32_t>(info.planeAddress[1]));
}

void VcuDecoderOutput::ShowPicture(const VcuPictureInfo_t& info, uint64_t pts90k, const Settings_t& settings)
{
    // Only the value 1 selects the block's local 90 kHz clock; any other value, including the
    // default 2, uses the pts truncated to 32 bits.
    const uint32_t stamp =
        settings.localTimestampEnable == 1 ? m_FrmBuf->GetTimeStamp90kTicks() : static_cast<uint32_t>(pts90k);
    m_FrmBuf->SetFrameTimeStamp90k(stamp);
    m_FrmBuf->SetBufAddress(info.planeAddress[0], info.planeAddress[1]);
    uint32_t ignoreCount = 0;
    bool enable = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Counted under the lock because SetIgnoreFrameNumber can reset the count from another
        // thread.
        enable = CountPicture(ignoreCount);
    }
    if (enable) {
        SW_LOG_DEBUG(m_Log, "Start to enable output, m_IgnoreCnt = %u", ignoreCount);
        (void)m_FrmBuf->EnableRdOuput(true);
        // A Stop between the running check and this write has disabled the output already.
        if (!m_Running) {
            (void)m_FrmBuf->EnableRdOuput(false);
        }
    }
    const uint64_t now = m_FrmBuf->GetTimeUsTicks();
    // Read before the picture is logged and stored only after it, so the logged duration spans two
    // consecutive shown pictures; these statics are shared by all instances.
    const uint64_t previous = s_PreviousPictureUs.load();
    LogTiming(info, now, previous, settings);
    CheckDelay(static_cast<uint32_t>(pts90k), settings);
    CheckInterval(now, settings);
    s_PreviousPictureUs = now;
}

bool VcuDecoderOutput::CountPicture(uint32_t& ignoreCount)
{
    // After enabling, the count sits one above the target, so later pictures return here without
    // changing it.
    if (m_PictureCount > m_IgnoreCnt) {
        return false;
    }
    ++m_PictureCount;
    // A count of 0 would never be reached once the picture is counted: it means the next one.
    if (m_PictureCount < m_IgnoreCnt) {
        return false;
    }
    ignoreCount = m_IgnoreCnt;
    // For n = 135, pictures 1 to 134 return false, the 135th returns true and the count becomes
    // 136.
    m_PictureCount = m_IgnoreCnt + 1;
    return true;
}

void VcuDecoderOutput::LogTiming(const VcuPictureInfo_t& info, uint64_t now, uint64_t previous,
                                 const Settings_t& settings)
{
    if (settings.logFreq == 0) {
        return;
    }
    uint32_t logged = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The counter advances on every shown picture while logging is on, even with debug
        // disabled; a logFreq of 30 logs pictures 30, 60 and so on.
        logged = ++m_LoggedCount;
    }
    if (logged % settings.logFreq != 0 || !m_Log.isDebugEnabled()) {
        return;
    }
    const uint64_t begin = m_FrmBuf->GetFrameBeginTimeStamp();
    SW_LOG_DEBUG(m_Log, "%u: old %08x, curr %08x, new %08x, duration %luus, time %ldus frmBgnTime %luus", logged,
                 m_FrmBuf->GetReadyFrameAddress(), m_FrmBuf->GetCurrentFrameAddress(),
                 static_cast<uint32_t>(info.planeAddress[0]), static_cast<unsigned long>(now - previous),
                 static_cast<long>(begin - previous), static_cast<unsigned long>(begin));
}

void VcuDecoderOutput::CheckDelay(uint32_t pts90k, const Settings_t& settings)
{
    const uint32_t target = settings.delayTarget;
    if (target == 0) {
        return;
    }
    const uint32_t local = m_FrmBuf->GetTimeStamp90kTicks();
    // 90 ticks make 1 ms, so the result has 1 ms resolution. A 4500-tick gap gives 4500/2/45 = 50,
    // which is 50000 us. The unsigned 32-bit subtraction still yields the forward gap across a
    // counter wrap.
    const uint32_t delay = ((local - pts90k) / 2 / 45) * 1000;
    // Widened, so that a tolerance above the target does not wrap into a warning per picture.
    const uint64_t tolerance = settings.delayTolerance;
    // The bounds count as out of range: a target of 20000 with a tolerance of 5000 warns at 25000
    // or more and at 15000 or less.
    const bool late = uint64_t{delay} >= target + tolerance;
    const bool early = uint64_t{delay} + tolerance <= target;
    if (late || early) {
        SW_LOG_WARN(m_Log, "Frame cur90kTs %u, frame90kTs %u, delay %uus", local, pts90k, delay);
    }
}

void VcuDecoderOutput::CheckInterval(uint64_t now, const Settings_t& settings)
{
    const uint32_t limit = settings.frameIntvMaxTolerance;
    if (limit == 0) {
        return;
    }
    // The previous time starts at 0 and is stored only while the check is on, so the first checked
    // interval spans from clock zero or from the last checked picture.
    const uint64_t interval = now - s_PreviousIntervalUs.load();
    if (interval > limit) {
        SW_LOG_WARN(m_Log, "Frame interval %luus is greater than max tolerance %u",
                    static_cast<unsigned long>(interval), limit);
    }
    s_PreviousIntervalUs = now;
}
