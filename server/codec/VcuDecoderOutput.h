#pragma once
// Puts the hardware decoder's pictures on the receiver's video output. The pictures stay in
// the decoder's DMA buffers; per picture the output only points the logic's frame-buffer read
// block at the picture's planes and stamps it. A change of picture format sets the read block
// up again (colour format, pitch, size, read delays, FIFO depths, 4:2:0 to 4:2:2 conversion)
// and that set-up picture counts for nothing else. After Start the read output stays disabled
// until 135 pictures have followed the set-up picture, so that the first, possibly damaged,
// ones are not shown; SetIgnoreFrameNumber restarts that count (0 and 1 both mean the next
// picture). It also logs timing diagnostics.
//
// Threads: ReceivePicture runs on the decoder's display thread; SetIgnoreFrameNumber on the
// decoder's error thread or the service's; Start, Stop and Configure on the service's. One
// small lock guards the configuration, the counts and the current description; the read
// block is driven outside it. Running and the stop request are atomic.
//
// Failures: pictures without hardware picture information are dropped silently; differing
// luma and chroma pitches only warn (the luma pitch is used). Stop waits at most 10 ms for the
// display thread's acknowledgement; a late one stays counted and lets the next Stop return at
// once.
#include "cmf/Picture.h"
#include "cmf/PictureInfo.h"
#include "xp/CSemaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace log4cpp {
class Category;
}
class FrmBufWrapper;
struct VcuPictureInfo_t;

struct VcuDecodeOutputConfig_t {
    uint32_t logFreq = 0;               // every this many pictures a line; 0 off
    uint32_t localTimestampEnable = 2;  // 1: the read block gets the local 90 kHz clock
    uint32_t delayTarget = 0;           // us between picture and local time; 0 off
    uint32_t delayTolerance = 0;        // us either side of the target
    uint32_t frameIntvMaxTolerance = 0; // us between two pictures at most; 0 off
    int32_t delay1 = -1;                // us; -1 the read block's default
    int32_t delay2 = -1;                // us; -1 the read block's default
    int32_t fifoLow = 0;                // low 8 bits used
    int32_t fifoHigh = 1;               // low 8 bits used
    uint8_t bFramesPresent = 0;         // carried for the service; the output ignores it
    uint8_t iFrameFound = 0;            // carried for the service; the output ignores it
    uint64_t frameRateNumerator = 0;    // carried for the service; the output ignores it
    uint64_t frameRateDenominator = 0;  // carried for the service; the output ignores it
};

class VcuDecoderOutput {
public:
    static constexpr uint32_t DEFAULT_IGNORE_COUNT = 135;
    static constexpr int32_t DEFAULT_READ_DELAY1_US = 10000;
    static constexpr int32_t DEFAULT_READ_DELAY2_US = 2000;
    static constexpr uint32_t STOP_WAIT_MS = 10;

    VcuDecoderOutput();
    ~VcuDecoderOutput();
    VcuDecoderOutput(const VcuDecoderOutput&) = delete;
    VcuDecoderOutput& operator=(const VcuDecoderOutput&) = delete;

    // Takes effect at the next picture.
    void Configure(const VcuDecodeOutputConfig_t& config);
    // The next picture sets the read block up; the output is enabled 135 pictures later.
    void Start();
    // Disables the read output and waits at most 10 ms for the display thread to see it.
    void Stop();
    // The n-th following picture enables the output; 0 counts as 1.
    void SetIgnoreFrameNumber(unsigned int n);
    void ReceivePicture(const Cmf::Picture& picture);

private:
    struct Settings_t {
        uint32_t logFreq = 0;
        uint32_t localTimestampEnable = 2;
        uint32_t delayTarget = 0;
        uint32_t delayTolerance = 0;
        uint32_t frameIntvMaxTolerance = 0;
        uint32_t delay1 = 0;
        uint32_t delay2 = 0;
        uint8_t fifoLow = 0;
        uint8_t fifoHigh = 1;
    };

    // Under the lock: whether this picture's description differs from the current one, which
    // it then becomes.
    bool TakeDescription(const Cmf::PictureInfo_t& info);
    void SetUpReadBlock(const VcuPictureInfo_t& info, uint64_t pts90k, const Settings_t& settings);
    void ShowPicture(const VcuPictureInfo_t& info, uint64_t pts90k, const Settings_t& settings);
    // Under the lock: counts the picture; true when it is the one that enables the output.
    bool CountPicture(uint32_t& ignoreCount);
    void LogTiming(const VcuPictureInfo_t& info, uint64_t now, uint64_t previous, const Settings_t& settings);
    void CheckDelay(uint32_t pts90k, const Settings_t& settings);
    void CheckInterval(uint64_t now, const Settings_t& settings);

    log4cpp::Category& m_Log;
    std::unique_ptr<FrmBufWrapper> m_FrmBuf;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_StopRequest{false};
    XP::CSemaphore m_StopDone;

    std::mutex m_Lock;
    Settings_t m_Settings;
    Cmf::PictureInfo_t m_Current;
    uint32_t m_LoggedCount = 0;
    uint32_t m_PictureCount = 0;
    uint32_t m_IgnoreCnt = 0;
};
