#pragma once
// A small JPEG snapshot of the current video, "videopreview.jpeg" in "/rfs/active/preview/",
// renewed every 3 s while the preview is on, for the management clients. On the transmitter
// (unit mode 2) it shows the active input, on the receiver the decoded video. The logic's
// preview capture block grabs a frame (half size from 3840 pixels wide on), the media
// framework's "ffmpeg" scaler brings it to the configured size, the encode chain makes the
// JPEG, and the image is written to a temporary file and moved over the published one.
//
// Parameters live at ".1" of the list "VideoPreview": videopreviewState (1 on), AspectLock (1
// the width holds, 2 the height holds, else both), Width, Height, and the published
// videopreviewStatus (the source's status, 1 usable).
//
// Threads: HandleEvent runs on the parameter server's thread; the worker "SW-Preview" runs the
// capture cycles, the scaler, the encode chain and WritePicture. The picture and output
// descriptions each have their own mutex; flags, input status and state are atomics. The
// worker attaches to the engine only around its status write.
//
// Destruction: the sinks are unregistered first (a state change under way ends before), then
// the worker is woken from its wait and joined before the subscriptions, the capturer, the
// scaler and the chain go.
#include "cmf/PictureInfo.h"
#include "cmf/PictureScaler.h"
#include "cmf/VideoAccessUnit.h"
#include "cmf/VideoEncodeChain.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "hal/PreviewCapturer.h"
#include "xp/CThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace CSF {
class CServerDataEngine;
}
namespace log4cpp {
class Category;
}

class VideoPreview : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* DIR_PATH = "/rfs/active/preview/";
    static constexpr uint32_t UPDATE_INTERVAL = 3000;
    static constexpr uint64_t DEFAULT_PIC_INFO_WIDTH = 3840;
    static constexpr uint64_t DEFAULT_PIC_INFO_HEIGHT = 2160;
    static constexpr int32_t DEFAULT_PIC_INFO_FORMAT = 3;

    enum PreviewAspectLock_e : int32_t {
        ASPECT_LOCK_WIDTH = 1,
        ASPECT_LOCK_HEIGHT = 2,
    };

    struct PreviewOutInfo_t {
        PreviewAspectLock_e aspectLock = static_cast<PreviewAspectLock_e>(0);
        uint64_t width = 0;
        uint64_t height = 0;
        Cmf::PictureInfo_t::PixelFormat_t pixelFormat;
    };

    explicit VideoPreview(CSF::CServerDataEngine& engine);
    ~VideoPreview() override;
    VideoPreview(const VideoPreview&) = delete;
    VideoPreview& operator=(const VideoPreview&) = delete;

    void HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // One cycle of the worker; always true.
    bool EncodePicture();
    Cmf::PictureInfo_t GetPictureInfo() const;
    PreviewOutInfo_t GetOutputInfo();
    // The size the scaler was last configured with.
    void GetScalerOutputSize(uint64_t& width, uint64_t& height) const;
    bool IsHalfSize() const { return m_HalfSize.load(); }
    static Cmf::PictureInfo_t::PixelFormat_e GetPixelFormat(VideoChromaFormat_e chroma);
    static bool IsPictureInfoValid(const Cmf::PictureInfo_t& info);

private:
    void UpdateVars();
    void InitVideoPreview();
    bool ProcessInputStatus();
    bool ProcessInputDebouncing();
    bool ProcessPictureInfo();
    void ConfigureScalerOutput(const Cmf::PictureInfo_t& picture, const PreviewOutInfo_t& output);
    void WritePicture(const Cmf::VideoAccessUnit& unit);
    void PutScaledPicture(const Cmf::Picture& picture);
    void UpdatePictureInfoWithDisplayType(DisplayType_e format);
    void UpdateOutputInfoAspectLockMode(PreviewAspectLock_e mode);
    void UpdateOutputInfoWidth(uint64_t width);
    void UpdateOutputInfoHeight(uint64_t height);
    void PrepareDirectory();
    // The worker's wait between cycles; ends early when the preview is being destroyed.
    void Wait(uint32_t ms);
    uint32_t ReadUInt(const char* name, const CSF::COid& inst) const;
    void RegisterSinks(bool reg);

    CSF::CServerDataEngine& m_Engine;
    XP::CThread m_Thread;
    Cmf::VideoEncodeChain m_EncodeChain;
    std::unique_ptr<Cmf::PictureScaler> m_Scaler;
    Cmf::PictureInfo_t m_PictureInfo;
    PreviewOutInfo_t m_OutputInfo;
    std::atomic<bool> m_PictureChanged{false};
    std::atomic<bool> m_OutputChanged{false};
    std::atomic<bool> m_InputChanged{false};
    std::atomic<bool> m_HalfSize{false};
    std::atomic<uint32_t> m_State{1};
    mutable std::mutex m_PictureLock;
    mutable std::mutex m_OutputLock;
    std::string m_PreviewFile;
    std::string m_TempFile;
    PreviewCapturer m_Capturer;
    std::atomic<uint32_t> m_InputStatus{0};
    UnitMode_e m_UnitMode;
    const CSF::COid m_ListInst;
    log4cpp::Category& m_Log;
    bool m_DebounceMark = false; // the worker's own
    uint64_t m_ScaledWidth = 0;  // under m_OutputLock
    uint64_t m_ScaledHeight = 0;
    std::mutex m_WaitLock;
    std::condition_variable m_WaitCond;
    bool m_Stopping = false; // under m_WaitLock
};
