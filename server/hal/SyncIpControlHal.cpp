/*
 * Opens the sync device, and through the xvfbsync library populates a sync channel and an encoder
 * channel on it, enables the channel and sets its interrupt mask. After that, encoder frame
 * buffers can be queued. Start, Stop, Reset, the destructor and EncSyncChanAddBuffer each hold
 * m_Mutex, so set-up and teardown never overlap an add. Add failures are reported through a
 * process-wide, rate-limited report shared by all instances, and enough consecutive successes
 * re-arm it.
 */
#include "hal/SyncIpControlHal.h"

#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// Add-buffer failures are reported for all channels together: the first one, then at most one
// a minute with the count held back, until enough adds in a row succeeded again, so a failing
// sync IP does not flood the log at the frame rate.
constexpr uint32_t REPORT_INTERVAL_S = 60;

// One report for all instances. The mutex guards only the success counter, and the limiter is used
// outside it.
struct FailureReport_t {
    std::mutex mutex;
    uint32_t successes = 0;
    XP::CLogLimiter failures{REPORT_INTERVAL_S};
};

FailureReport_t& FailureReport()
{
    // A function-local static is built on first use, and C++11 guarantees that this construction
    // happens once even when threads race.
    static FailureReport_t report;
    return report;
}

} // namespace

SyncIpControlHal::SyncIpControlHal()
    : m_Mutex("SyncIpControlHal"), m_Log(log4cpp::Category::getInstance("sw.SyncIpControlHal"))
{
}

// Taking the lock here keeps destruction from tearing the channel down under an add in progress.
SyncIpControlHal::~SyncIpControlHal()
{
    XP::CMutexLocker lock(m_Mutex);
    CleanUpSyncIp();
}

void SyncIpControlHal::Start()
{
    XP::CMutexLocker lock(m_Mutex);
    SetUpSyncIp();
}

void SyncIpControlHal::Stop()
{
    XP::CMutexLocker lock(m_Mutex);
    CleanUpSyncIp();
}

// Both steps run in one hold of the lock, so no add can see the channel half torn down.
void SyncIpControlHal::Reset()
{
    XP::CMutexLocker lock(m_Mutex);
    CleanUpSyncIp();
    SetUpSyncIp();
}

// m_Initialised stays false, so a later Start begins again from opening the device.
void SyncIpControlHal::AbandonSetUp(const char* message)
{
    m_Log.error("%s", message);
    ::close(m_Fd);
    m_Fd = INVALID_FD;
}

void SyncIpControlHal::SetUpSyncIp()
{
    // This guard makes a repeated Start, or a Reset whose clean-up failed to run, a no-op.
    if (m_Initialised) {
        m_Log.debug("SyncIp is already init.");
        return;
    }
    const std::string device = XP::DeviceRoot::Resolve(SYNC_IP_DEVICE);
    // O_CLOEXEC keeps the descriptor from being inherited by programs the process executes.
    m_Fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (m_Fd < 0) {
        m_Log.error("Failed to open syncip device, errno: %d, errstr: %s", errno, std::strerror(errno));
        // There is a single retry after 10 ms. A second failure leaves the channel not set up and
        // m_Fd invalid.
        XP::CThread::Sleep(OPEN_RETRY_DELAY_MS);
        m_Fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (m_Fd < 0) {
            m_Log.error("Failed to open syncip device again, errno: %d, errstr: %s", errno, std::strerror(errno));
            m_Fd = INVALID_FD;
            return;
        }
    }
    // The steps depend on each other in order: the sync channel is populated from the descriptor,
    // the encoder channel is populated on it with 32 x 32 alignment, enabled, and then masked. Any
    // failure abandons the rest.
    if (xvfbsync_syncip_chan_populate(&m_SyncIp, &m_SyncIpStatus, static_cast<uint32_t>(m_Fd)) != 0) {
        AbandonSetUp("Failed to populate syncip channel");
        return;
    }
    if (xvfbsync_enc_sync_chan_populate(&m_EncSyncChan, &m_SyncIp, HORIZONTAL_ALIGNMENT, VERTICAL_ALIGNMENT) != 0) {
        AbandonSetUp("Failed to populate encoder syncip channel");
        return;
    }
    if (xvfbsync_enc_sync_chan_enable(&m_EncSyncChan) != 0) {
        AbandonSetUp("Failed to enable encoder syncip channel");
        return;
    }
    // The mask starts all zero. Only the entries from index 6 to the end are set to 1.
    xlnxsync_intr mask{};
    for (size_t i = 6; i < sizeof mask.sources; ++i) {
        mask.sources[i] = 1;
    }
    if (xvfbsync_enc_sync_chan_set_intr_mask(&m_EncSyncChan, &mask) != 0) {
        AbandonSetUp("Failed to set interrupt mask for encoder syncip channel");
        return;
    }
    // This is reached only when every step succeeded.
    m_Initialised = true;
    m_Log.info("SyncIp is set up.");
}

void SyncIpControlHal::CleanUpSyncIp()
{
    if (!m_Initialised) {
        m_Log.debug("SyncIp is not init.");
        return;
    }
    // A failed depopulate is only logged. The descriptor is still closed and the state cleared, so
    // the next set-up starts fresh.
    if (xvfbsync_enc_sync_chan_depopulate(&m_EncSyncChan) != 0) {
        m_Log.error("Failed to depopulate encoder syncip channel");
    }
    if (m_Fd != INVALID_FD) {
        ::close(m_Fd);
        m_Fd = INVALID_FD;
    }
    m_Initialised = false;
    m_Log.info("SyncIp is cleaned up.");
}

void SyncIpControlHal::ReportAddResult(bool added)
{
    // Example: a failure clears the success count. The next seven successes count up to 7, and the
    // eighth reaches SUCCESS_COUNT_THRESHOLD, zeroes the count and marks recovery.
    FailureReport_t& report = FailureReport();
    if (!added) {
        {
            std::lock_guard<std::mutex> reportLock(report.mutex);
            report.successes = 0;
        }
        // The lock is released before logging, so log output is not produced while other threads
        // wait on the counter.
        SW_LOG_ERROR_LIMITED(m_Log, report.failures, "Failed to add buffer to syncip channel");
        return;
    }
    bool recovered = false;
    {
        std::lock_guard<std::mutex> reportLock(report.mutex);
        if (++report.successes >= SUCCESS_COUNT_THRESHOLD) {
            report.successes = 0;
            recovered = true;
        }
    }
    // Reset re-arms the failure limiter. The recovery line is logged only when Reset returns a
    // nonzero count.
    if (recovered && report.failures.Reset() > 0) {
        SW_LOG_DEBUG(m_Log, "Successfully add buffer to syncip channel");
    }
}

bool SyncIpControlHal::EncSyncChanAddBuffer(const Config_t& config)
{
    // Holding the lock keeps Stop or Reset from closing the device while the buffer is queued.
    XP::CMutexLocker lock(m_Mutex);
    if (!m_Initialised) {
        return false;
    }
    xvfbsync_xlnxll_buf* buffer = xvfbsync_xlnxll_buf_new();
    if (!buffer) {
        m_Log.error("Failed to allocate xlnxllbuf");
        return false;
    }
    // Luma at offset 0, chroma after height luma lines.
    const uint32_t chromaOffset = config.height * config.stride;
    buffer->dmabuf_fd = config.buffer;
    buffer->fourcc = config.format;
    buffer->width = config.width;
    buffer->height = config.height;
    // Every plane entry of the record gets the same four values.
    for (auto& planes : buffer->planes) {
        planes = {0, config.stride, chromaOffset, config.plane};
    }

    // The library owns the record from here on, whatever it answers.
    bool result = xvfbsync_enc_sync_chan_add_buffer(&m_EncSyncChan, buffer) == 0;
    // The result is reported before the status check, so a refused buffer is counted even when the
    // status is missing.
    ReportAddResult(result);

    // The status pointer belongs to the populated sync channel. A missing one gives false even if
    // the add succeeded.
    xvfbsync_chan_status* status = m_SyncIp.status;
    if (!status) {
        m_Log.error("Failed to get syncip channel status");
        return false;
    }
    // The error flag is read and cleared under the status's own mutex. The error status is then
    // reset outside that lock.
    pthread_mutex_lock(&status->mutex);
    const bool hadError = status->err;
    status->err = false;
    pthread_mutex_unlock(&status->mutex);
    if (hadError) {
        xvfbsync_syncip_reset_err_status(&m_EncSyncChan, &status->err_status);
    }
    // A pending channel error does not change the answer, which is still the add result.
    return result;
}
