/*
 * Produces a preview JPEG of the incoming picture for the parameter server's VideoPreview list.
 * While videopreviewState is 1 a worker thread runs EncodePicture: it waits out one pass after an
 * input change, publishes the input status, reconfigures scaler and capturer when the picture or
 * the requested size changed, then captures a picture and hands it to the scaler. The scaler calls
 * PutScaledPicture, which feeds the JPEG encode chain, and each access unit reaches WritePicture,
 * which writes a temporary file and moves it over the preview file. HandleEvent runs on server
 * threads and only stores values and raises the change flags the worker consumes; m_PictureLock
 * and m_OutputLock guard the picture and output info they share.
 */
#include "video/VideoPreview.h"

#include "cmf/Plugin.h"
#include "cmf/PluginFactory.h"
#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "video/EventValue.h"
#include "xp/CClock.h"
#include "xp/CProgramRunner.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// User name passed to every GetVar read in ReadUInt.
constexpr char DB_AUTH_USER[] = "csf.server";
constexpr const char* LIST = "VideoPreview";
// Plugin that is initialized and asked for the picture scaler.
constexpr const char* PLUGIN = "ffmpeg";
// Instance of the input-selection variables.
const CSF::COid INPUT_INST(".0");

const char* StatusText(uint32_t status)
{
    // 1 is the only status reported as "ok", the same value ProcessInputStatus requires before
    // encoding.
    return status == 1 ? "ok" : "failure";
}

// An odd size goes up to the next even one: the 4:2:2 output halves the width for chroma.
uint64_t MakeEven(uint64_t value)
{
    // Adding 1 then clearing bit 0 rounds up: 185 gives 186, while 186 stays 186.
    return (value + 1) & ~uint64_t{1};
}

} // namespace

VideoPreview::VideoPreview(CSF::CServerDataEngine& engine)
    : m_Engine(engine),
      m_Thread([this] { return EncodePicture(); }, "SW-Preview", XP::CThread::GetPriority(), XP::CThread::GetPolicy()),
      m_PreviewFile(std::string(DIR_PATH) + "videopreview.jpeg"),
      m_TempFile(std::string(DIR_PATH) + "videopreview.temp"),
      m_ListInst(CSF::COid(1u)),
      m_Log(log4cpp::Category::getInstance("sw.videopreview"))
{
    // The picture stays empty until UpdateVars reads the active video format.
    m_PictureInfo.width = 0;
    m_PictureInfo.height = 0;
    m_PictureInfo.frameRate = {0, 1};
    m_PictureInfo.pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
    (void)m_Engine.CreateList(LIST, m_ListInst, this, nullptr, CSF::CParam(), CSF::CParam());
    (void)m_Engine.InsertRow(LIST, m_ListInst, m_ListInst, CSF::CParam(), CSF::CParam(), CSF::CParam());
    // Needed before RegisterSinks and UpdateVars, which choose the status variable by unit mode.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    RegisterSinks(true);
    PrepareDirectory();
    UpdateVars();
    // Last, since it uses the values just read and may start the worker.
    InitVideoPreview();
}

VideoPreview::~VideoPreview()
{
    // The sinks go first (the engine waits for a call under way): a "videopreviewState" of 1
    // taken after the worker was joined would start it again, to run on what is released here.
    RegisterSinks(false);
    {
        // Set under m_WaitLock so a Wait between its check and its sleep cannot miss it; the
        // notify then wakes a sleeping worker at once.
        std::lock_guard<std::mutex> lock(m_WaitLock);
        m_Stopping = true;
    }
    m_WaitCond.notify_all();
    m_Thread.Cancel();
    // m_Scaler is null when no plugin was found, so there is nothing to unsubscribe.
    if (m_Scaler) {
        m_Scaler->Unsubscribe(Cmf::PictureScaler::PictureFunctor(this, &VideoPreview::PutScaledPicture));
    }
    m_EncodeChain.UnsubscribeAccessUnit(Cmf::VideoEncodeChain::AccessUnitFunctor(this, &VideoPreview::WritePicture));
}

void VideoPreview::RegisterSinks(bool reg)
{
    // The status comes from input selection on the transmitter and from the decoder's list
    // instance on the receiver; the same table serves registration and unregistration.
    const std::pair<const char*, CSF::COid> sinks[] = {
        m_UnitMode == UNIT_MODE_TRANSMITTER ? std::pair{"inputselectionActiveInputStatus", INPUT_INST}
                                            : std::pair{"videodecodeStatus", m_ListInst},
        {"inputselectionActiveVideoFormat", INPUT_INST},
        {"videopreviewState", m_ListInst},
        {"videopreviewAspectLock", m_ListInst},
        {"videopreviewWidth", m_ListInst},
        {"videopreviewHeight", m_ListInst},
    };
    for (const auto& [name, inst] : sinks) {
        if (reg) {
            (void)m_Engine.RegisterVarSink(name, this, inst);
        } else {
            (void)m_Engine.UnregisterVarSink(name, this, inst);
        }
    }
}

void VideoPreview::PrepareDirectory()
{
    // If the folder exists only a stale preview is removed; otherwise each prefix ending at a
    // slash is made, e.g. "/x/y/" makes "/x" then "/x/y", and mkdir on an existing parent just
    // fails.
    const std::string dir = XP::DeviceRoot::Resolve(DIR_PATH);
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) {
        // Only root writes here; others may read the image. Missing parents are made too.
        for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
            (void)::mkdir(dir.substr(0, slash).c_str(), 0755);
        }
        if (::stat(dir.c_str(), &info) != 0) {
            SW_LOG_ERROR(m_Log, "can't create %s: %s", dir.c_str(), std::strerror(errno));
        }
        return;
    }
    (void)::unlink(XP::DeviceRoot::Resolve(m_PreviewFile).c_str());
}

uint32_t VideoPreview::ReadUInt(const char* name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}

void VideoPreview::UpdateVars()
{
    UpdatePictureInfoWithDisplayType(
        static_cast<DisplayType_e>(ReadUInt("inputselectionActiveVideoFormat", INPUT_INST)));
    {
        std::lock_guard<std::mutex> lock(m_PictureLock);
        // The pixel format is reset to the default after the display type set the size.
        m_PictureInfo.pixelFormat = {static_cast<Cmf::PictureInfo_t::PixelFormat_e>(DEFAULT_PIC_INFO_FORMAT), false};
    }
    UpdateOutputInfoAspectLockMode(static_cast<PreviewAspectLock_e>(ReadUInt("videopreviewAspectLock", m_ListInst)));
    UpdateOutputInfoWidth(ReadUInt("videopreviewWidth", m_ListInst));
    UpdateOutputInfoHeight(ReadUInt("videopreviewHeight", m_ListInst));
    const uint32_t status = m_UnitMode == UNIT_MODE_RECEIVER ? ReadUInt("videodecodeStatus", m_ListInst)
                                                             : ReadUInt("inputselectionActiveInputStatus", INPUT_INST);
    // The status read here is published right away, so videopreviewStatus is valid before the
    // worker runs.
    m_InputStatus = status;
    (void)m_Engine.UpdateVar("videopreviewStatus", m_ListInst, std::to_string(status));
    SW_LOG_INFO(m_Log, "input status %s", StatusText(status));
    m_State = ReadUInt("videopreviewState", m_ListInst);
}

void VideoPreview::InitVideoPreview()
{
    (void)Cmf::Plugin::Instance().Initialize(PLUGIN);
    m_Scaler = Cmf::PluginFactory::Instance().CreatePictureScaler(PLUGIN);
    // Without a scaler the worker still runs but only waits, and nothing is captured.
    if (!m_Scaler) {
        std::printf("No plugin found for %s\n", PLUGIN);
        std::fflush(stdout);
    } else {
        m_Scaler->Subscribe(Cmf::PictureScaler::PictureFunctor(this, &VideoPreview::PutScaledPicture));
    }
    m_EncodeChain.SubscribeAccessUnit(Cmf::VideoEncodeChain::AccessUnitFunctor(this, &VideoPreview::WritePicture));
    Cmf::VideoEncodeChain::Config_t config;
    config.codec = Cmf::VideoEncodeChain::CODEC_JPEG;
    (void)m_EncodeChain.Configure(config);

    const PreviewOutInfo_t output = GetOutputInfo();
    Cmf::PictureInfo_t picture = GetPictureInfo();
    // Zero fields get defaults for the scaler and capturer only; m_PictureInfo itself is
    // unchanged, so ProcessPictureInfo still finds it invalid until a real format arrives.
    if (!IsPictureInfoValid(picture)) {
        SW_LOG_WARN(m_Log, "set picture info to default");
        if (picture.pixelFormat.format == Cmf::PictureInfo_t::PIXEL_FORMAT_NONE) {
            picture.pixelFormat.format = static_cast<Cmf::PictureInfo_t::PixelFormat_e>(DEFAULT_PIC_INFO_FORMAT);
        }
        picture.width = picture.width == 0 ? DEFAULT_PIC_INFO_WIDTH : picture.width;
        picture.height = picture.height == 0 ? DEFAULT_PIC_INFO_HEIGHT : picture.height;
    }
    ConfigureScalerOutput(picture, output);
    m_Capturer.PreparePicture(picture, m_HalfSize.load());
    // The worker starts only when the saved state is 1; later changes come through HandleEvent.
    if (m_State == 1) {
        (void)m_Thread.Run();
    }
}

void VideoPreview::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                               const std::string& newVal, const CSF::CParam&)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", label.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    const uint32_t value = EventValue::Parse(newVal);
    if (label == "videopreviewState") {
        m_State = value;
        // Only 1 runs the worker; any other value pauses it.
        if (value == 1) {
            (void)m_Thread.Run();
        } else {
            m_Thread.Pause();
        }
    } else if (label == "inputselectionActiveVideoFormat") {
        UpdatePictureInfoWithDisplayType(static_cast<DisplayType_e>(value));
        // The flags are raised after the values are stored so the worker never acts on a flag
        // before its value.
        m_PictureChanged = true;
    } else if (label == "videopreviewAspectLock") {
        UpdateOutputInfoAspectLockMode(static_cast<PreviewAspectLock_e>(value));
        m_OutputChanged = true;
    } else if (label == "videopreviewWidth") {
        UpdateOutputInfoWidth(value);
        m_OutputChanged = true;
    } else if (label == "videopreviewHeight") {
        UpdateOutputInfoHeight(value);
        m_OutputChanged = true;
    } else if (label == "videodecodeStatus" || label == "inputselectionActiveInputStatus") {
        m_InputStatus = value;
        m_InputChanged = true;
    }
}

void VideoPreview::Wait(uint32_t ms)
{
    // Returns when the deadline passes or m_Stopping is set; the loop absorbs early wakeups.
    const uint64_t until = XP::CClock::NowMs() + ms;
    std::unique_lock<std::mutex> lock(m_WaitLock);
    while (!m_Stopping && XP::CClock::NowMs() < until) {
        if (XP::CClock::IsManual()) {
            // Virtual time moves only when the test moves it: look at the stop flag between
            // short real waits.
            const uint64_t generation = XP::CClock::Generation();
            lock.unlock();
            XP::CClock::WaitVirtual(until, generation, 20);
            lock.lock();
        } else {
            // The remaining time is recomputed on each pass, so a wakeup without reason sleeps
            // only what is left.
            m_WaitCond.wait_for(lock, std::chrono::milliseconds(until - XP::CClock::NowMs()));
        }
    }
}

bool VideoPreview::ProcessInputDebouncing()
{
    // The first pass after an input change only sets the mark and skips; the next pass goes on, so
    // a status change is acted on one UPDATE_INTERVAL later. ProcessInputStatus clears
    // m_InputChanged afterwards.
    if (m_InputChanged && !m_DebounceMark) {
        m_DebounceMark = true;
        return false;
    }
    m_DebounceMark = false;
    return true;
}

bool VideoPreview::EncodePicture()
{
    if (!ProcessInputDebouncing()) {
        SW_LOG_DEBUG(m_Log, "wait some time for debouncing");
        Wait(UPDATE_INTERVAL);
        return true;
    }
    // Status is checked first: while it is not 1, picture and size changes wait unapplied. Without
    // a scaler nothing is captured.
    if (!ProcessInputStatus() || !ProcessPictureInfo() || !m_Scaler) {
        Wait(UPDATE_INTERVAL);
        return true;
    }
    Cmf::Picture picture;
    // A failed capture skips this pass; the next pass tries again.
    if (m_Capturer.RequestPicture(picture)) {
        (void)m_Scaler->PutPicture(picture);
    }
    Wait(UPDATE_INTERVAL);
    return true;
}

bool VideoPreview::ProcessInputStatus()
{
    // Read before the flag is cleared, so a change arriving in between raises the flag again and
    // is published on a later pass.
    const uint32_t status = m_InputStatus;
    // The worker thread attaches to the engine only around its own update.
    if (m_InputChanged.exchange(false)) {
        (void)m_Engine.AttachThread();
        (void)m_Engine.UpdateVar("videopreviewStatus", m_ListInst, std::to_string(status));
        (void)m_Engine.DetachThread();
        SW_LOG_INFO(m_Log, "input source %s", StatusText(status));
    }
    return status == 1;
}

bool VideoPreview::ProcessPictureInfo()
{
    // Nothing to do when neither the picture nor the requested size changed.
    if (!m_PictureChanged && !m_OutputChanged) {
        return true;
    }
    const PreviewOutInfo_t output = GetOutputInfo();
    const Cmf::PictureInfo_t picture = GetPictureInfo();
    const bool valid = IsPictureInfoValid(picture);
    if (valid) {
        SW_LOG_INFO(m_Log, "picture info: %s", Cmf::GetPictureInfoString(picture).c_str());
    } else {
        SW_LOG_WARN(m_Log, "unsupported picture info: %s", Cmf::GetPictureInfoString(picture).c_str());
        SW_LOG_WARN(m_Log, "can't encode invalid picture");
        // The flags stay raised, so an invalid picture is checked again on every pass until a
        // valid format arrives.
        return false;
    }
    ConfigureScalerOutput(picture, output);
    m_OutputChanged = false;
    // A size-only change needs just the scaler; the capturer is prepared again only when the
    // picture changed.
    if (m_PictureChanged.exchange(false)) {
        SW_LOG_DEBUG(m_Log, "update picture info: %s", Cmf::GetPictureInfoString(picture).c_str());
        m_Capturer.PreparePicture(picture, m_HalfSize.load());
    }
    return true;
}

bool VideoPreview::IsPictureInfoValid(const Cmf::PictureInfo_t& info)
{
    return info.width != 0 && info.height != 0 && info.pixelFormat.format != Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
}

void VideoPreview::ConfigureScalerOutput(const Cmf::PictureInfo_t& picture, const PreviewOutInfo_t& output)
{
    uint64_t width = output.width;
    uint64_t height = output.height;
    if (output.aspectLock == ASPECT_LOCK_WIDTH) {
        // Locked width: height follows the picture's proportions, e.g. 330 wide from 960x540 gives
        // 330*540/960 = 185, rounded up to 186. A zero picture dimension gives 0.
        height = picture.width == 0 ? 0 : MakeEven(output.width * picture.height / picture.width);
    } else if (output.aspectLock == ASPECT_LOCK_HEIGHT) {
        // Locked height: width follows, e.g. 250 high from 960x540 gives 250*960/540 = 444.
        width = picture.height == 0 ? 0 : MakeEven(output.height * picture.width / picture.height);
    }
    if (m_Scaler) {
        (void)m_Scaler->ConfigureOutput(width, height, output.pixelFormat, 0);
    }
    {
        // The size actually requested from the scaler, for GetScalerOutputSize.
        std::lock_guard<std::mutex> lock(m_OutputLock);
        m_ScaledWidth = width;
        m_ScaledHeight = height;
    }
    SW_LOG_DEBUG(m_Log, "scale preview from %lux%lu to %lux%lu", static_cast<unsigned long>(picture.width),
                 static_cast<unsigned long>(picture.height), static_cast<unsigned long>(width),
                 static_cast<unsigned long>(height));
}

void VideoPreview::GetScalerOutputSize(uint64_t& width, uint64_t& height) const
{
    std::lock_guard<std::mutex> lock(m_OutputLock);
    width = m_ScaledWidth;
    height = m_ScaledHeight;
}

// Scaler callback: each scaled picture goes to the JPEG encode chain.
void VideoPreview::PutScaledPicture(const Cmf::Picture& picture)
{
    (void)m_EncodeChain.PutPicture(picture);
}

void VideoPreview::WritePicture(const Cmf::VideoAccessUnit& unit)
{
    const std::string temp = XP::DeviceRoot::Resolve(m_TempFile);
    // The folder is root's alone, but a link planted under the fixed name must still not
    // redirect this root process's write: never follow one.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        SW_LOG_ERROR(m_Log, "can't open %s: %s", temp.c_str(), std::strerror(errno));
        SW_LOG_ERROR(m_Log, "write preview failed");
        return;
    }
    const uint8_t* data = unit.GetData();
    size_t left = unit.GetSize();
    bool written = true;
    // EINTR retries; any other error, or a write of 0 bytes, stops with the write marked failed.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            written = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // A failing close also counts as a failed write.
    written = ::close(fd) == 0 && written;
    // A short image must not replace a good one.
    if (!written || XP::CProgramRunner::Run({"mv", temp, XP::DeviceRoot::Resolve(m_PreviewFile)}) != 0) {
        SW_LOG_ERROR(m_Log, "write preview failed");
    }
}

void VideoPreview::UpdatePictureInfoWithDisplayType(DisplayType_e format)
{
    const IpmxCommon::VideoInfo_t video = IpmxCommon::GetTranslateVideoInfo(format);
    unsigned numerator = 0;
    unsigned denominator = 1;
    IpmxCommon::GetTranslateFrameRateRatio(video.frameRate, numerator, denominator);
    std::lock_guard<std::mutex> lock(m_PictureLock);
    // A source as wide as the default width or wider is captured at half width and half height;
    // m_HalfSize tells the capturer.
    const bool half = video.width >= DEFAULT_PIC_INFO_WIDTH;
    m_PictureInfo.width = half ? video.width / 2 : video.width;
    m_PictureInfo.height = half ? video.height / 2 : video.height;
    m_HalfSize = half;
    m_PictureInfo.scanType = video.scanType == VIDEO_SCAN_INTERLACED ? Cmf::PictureInfo_t::SCAN_TYPE_INTERLACED
                                                                     : Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE;
    // Stays 0/1 if the format's frame rate could not be translated.
    m_PictureInfo.frameRate = {numerator, denominator};
}

Cmf::PictureInfo_t::PixelFormat_e VideoPreview::GetPixelFormat(VideoChromaFormat_e chroma)
{
    switch (chroma) {
    case VIDEO_CHROMA_RGB444: return Cmf::PictureInfo_t::PIXEL_FORMAT_RGB24;
    case VIDEO_CHROMA_YCBCR420: return Cmf::PictureInfo_t::PIXEL_FORMAT_I420;
    case VIDEO_CHROMA_YCBCR422: return Cmf::PictureInfo_t::PIXEL_FORMAT_I422;
    case VIDEO_CHROMA_YCBCR444: return Cmf::PictureInfo_t::PIXEL_FORMAT_I444;
    // Any other chroma gives PIXEL_FORMAT_NONE, which IsPictureInfoValid rejects.
    default: return Cmf::PictureInfo_t::PIXEL_FORMAT_NONE;
    }
}

void VideoPreview::UpdateOutputInfoAspectLockMode(PreviewAspectLock_e mode)
{
    // Output info is written from server threads and read by the worker, hence the lock in each
    // setter.
    std::lock_guard<std::mutex> lock(m_OutputLock);
    m_OutputInfo.aspectLock = mode;
}

void VideoPreview::UpdateOutputInfoWidth(uint64_t width)
{
    std::lock_guard<std::mutex> lock(m_OutputLock);
    m_OutputInfo.width = width;
}

void VideoPreview::UpdateOutputInfoHeight(uint64_t height)
{
    std::lock_guard<std::mutex> lock(m_OutputLock);
    m_OutputInfo.height = height;
}

Cmf::PictureInfo_t VideoPreview::GetPictureInfo() const
{
    std::lock_guard<std::mutex> lock(m_PictureLock);
    return m_PictureInfo;
}

VideoPreview::PreviewOutInfo_t VideoPreview::GetOutputInfo()
{
    // Read first, so m_PictureLock is released before m_OutputLock is taken and the two are never
    // held together.
    const Cmf::PictureInfo_t::PixelFormat_t picture = GetPictureInfo().pixelFormat;
    std::lock_guard<std::mutex> lock(m_OutputLock);
    // An RGB24 picture is scaled to I4AL; any other format is kept as it is.
    if (picture.format == Cmf::PictureInfo_t::PIXEL_FORMAT_RGB24) {
        m_OutputInfo.pixelFormat.format = Cmf::PictureInfo_t::PIXEL_FORMAT_I4AL;
    } else {
        m_OutputInfo.pixelFormat = picture;
    }
    return m_OutputInfo;
}
