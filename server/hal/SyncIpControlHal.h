#pragma once
// The encoder channel of the Xilinx frame-buffer synchronisation IP ("/dev/xlnxsync0"),
// driven through the xvfbsync library: it registers the encoder's low-latency frame buffers
// so that the sync IP keeps the encoder in step with the frame-buffer write block.
//
// Start, Stop, Reset and EncSyncChanAddBuffer are serialised by one mutex: the encoder adds
// buffers from its encode loop and may reset the channel from its encoding callback.
#include "vendor/xvfbsync/xvfbsync.h"
#include "xp/CMutex.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

class SyncIpControlHal {
public:
    static constexpr int INVALID_FD = -1;
    static constexpr const char* SYNC_IP_DEVICE = "/dev/xlnxsync0";
    static constexpr uint32_t HORIZONTAL_ALIGNMENT = 32;
    static constexpr uint32_t VERTICAL_ALIGNMENT = 32;
    static constexpr uint32_t SUCCESS_COUNT_THRESHOLD = 8;
    static constexpr uint32_t OPEN_RETRY_DELAY_MS = 10;

    // One frame buffer of the encoder, taken from its source picture.
    struct Config_t {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t format = 0; // FourCC
        uint32_t stride = 0; // luma pitch in bytes
        uint32_t plane = 0;  // chroma pitch in bytes
        uint32_t buffer = 0; // DMA buffer file descriptor
    };

    SyncIpControlHal();
    ~SyncIpControlHal();
    SyncIpControlHal(const SyncIpControlHal&) = delete;
    SyncIpControlHal& operator=(const SyncIpControlHal&) = delete;

    void Start();
    void Stop();
    void Reset();
    // False when the channel is not set up, no buffer record could be had, the library
    // refused the buffer, or the channel status is missing.
    bool EncSyncChanAddBuffer(const Config_t& config);

    bool IsInitialised() const { return m_Initialised; }

private:
    void SetUpSyncIp();
    void CleanUpSyncIp();
    // A failed step of the set-up: logs it, closes the device.
    void AbandonSetUp(const char* message);
    // Logs an add-buffer failure (rate-limited) or, after enough successes, the recovery.
    void ReportAddResult(bool added);

    int m_Fd = INVALID_FD;
    bool m_Initialised = false;
    xvfbsync_syncip_chan m_SyncIp{};
    xvfbsync_chan_status m_SyncIpStatus{};
    xvfbsync_enc_sync_chan m_EncSyncChan{};
    XP::CMutex m_Mutex;
    log4cpp::Category& m_Log;
};
