/*
 * Provides the device-side objects. The driver is one static object. Each scheduler only records
 * the device path it was created for, after checking that the node exists under the device root.
 * Result codes are turned into fixed texts by a linear table lookup.
 */
#include "vendor/al/al_codec.h"

#include "xp/DeviceRoot.h"

#include <new>
#include <string>
#include <unistd.h>

struct AL_TDriver {
    int unused = 0;
};

struct AL_IEncScheduler {
    std::string device;
};

struct AL_IDecScheduler {
    std::string device;
};

namespace {

struct ErrorText_t {
    AL_ERR code;
    const char* text;
};

// Scanned linearly; the first row with a matching code wins, and codes without a row get the
// fallback text.
constexpr ErrorText_t ERROR_TEXTS[] = {
    {AL_SUCCESS, "Success"},
    {AL_WARN_LCU_OVERFLOW, "Warning: some LCU exceed the maximum allowed bits"},
    {AL_WARN_CONCEAL_DETECT, "Warning: concealment was applied"},
    {AL_WARN_SPS_NOT_COMPATIBLE_WITH_CHANNEL_SETTINGS, "Warning: SPS not compatible with the channel settings"},
    {AL_WARN_SEI_OVERFLOW, "Warning: SEI metadata buffer was too small"},
    {AL_ERROR, "Error"},
    {AL_ERR_NO_MEMORY, "Memory shortage detected (DMA, embedded memory or virtual memory)"},
    {AL_ERR_STREAM_OVERFLOW, "Stream error: stream overflow"},
    {AL_ERR_TOO_MANY_SLICES, "Stream error: too many slices"},
    {AL_ERR_CHAN_CREATION_NO_CHANNEL_AVAILABLE, "Channel creation failed, no channel available"},
    {AL_ERR_WATCHDOG_TIMEOUT, "Hardware watchdog time-out"},
    {AL_ERR_CHAN_CREATION_RESOURCE_UNAVAILABLE, "Channel creation failed, processing power of the available cores "
                                                "insufficient"},
    {AL_ERR_CHAN_CREATION_LOAD_DISTRIBUTION, "Channel creation failed, couldn't spread the load on enough cores"},
    {AL_ERR_REQUEST_MALFORMED, "Channel creation failed, request was malformed"},
    {AL_ERR_CMD_NOT_ALLOWED, "Dynamic command not allowed"},
    {AL_ERR_INVALID_CMD_VALUE, "Invalid dynamic command value"},
    {AL_ERR_CHAN_CREATION_MIX_REALTIME, "Channel creation failed, cannot mix real-time and non-real-time channels"},
    {AL_ERR_CANNOT_OPEN_FILE, "Cannot open file"},
    {AL_ERR_ROI_DISABLE, "Region of interest not enabled"},
    {AL_ERR_QPLOAD_DATA, "QP table: invalid data"},
    {AL_ERR_QPLOAD_NOT_ENOUGH_DATA, "QP table: not enough data"},
    {AL_ERR_QPLOAD_SEGMENT_CONFIG, "QP table: invalid segment configuration"},
    {AL_ERR_QPLOAD_QP_VALUE, "QP table: invalid QP value"},
    {AL_ERR_QPLOAD_SEGMENT_INDEX, "QP table: invalid segment index"},
    {AL_ERR_QPLOAD_FORMAT, "QP table: invalid format"},
    {AL_ERR_QPLOAD_BLK_SIZE, "QP table: invalid block size"},
    {AL_ERR_INVALID_OR_UNSUPPORTED_FILE_FORMAT, "Invalid or unsupported file format"},
    {AL_ERR_WARN_INVALID_SEI, "Invalid SEI"},
    {AL_ERR_NOT_SUPPORTED, "Feature not supported"},
    {AL_ERR_MAX_FRAMES_REACHED, "Maximum number of frames reached"},
};

bool DeviceExists(const char* deviceFile, std::string& resolved)
{
    if (!deviceFile) {
        return false;
    }
    // resolved is filled even when the node turns out to be missing.
    resolved = XP::DeviceRoot::Resolve(deviceFile);
    return ::access(resolved.c_str(), F_OK) == 0;
}

} // namespace

extern "C" {

AL_TDriver* AL_GetHardwareDriver(void)
{
    // One static driver, so every call returns the same pointer.
    static AL_TDriver driver;
    return &driver;
}

AL_IEncScheduler* AL_SchedulerMcu_Create(AL_TDriver* driver, AL_TAllocator* allocator, const char* deviceFile)
{
    std::string device;
    // The allocator is only checked for null and is not kept.
    if (!driver || !allocator || !DeviceExists(deviceFile, device)) {
        return nullptr;
    }
    // Null also when out of memory.
    return new (std::nothrow) AL_IEncScheduler{device};
}

void AL_ISchedulerEnc_Destroy(AL_IEncScheduler* scheduler)
{
    delete scheduler;
}

AL_IDecScheduler* AL_DecSchedulerMcu_Create(AL_TDriver* driver, const char* deviceFile)
{
    std::string device;
    // Unlike the encoder scheduler, no allocator is taken.
    if (!driver || !DeviceExists(deviceFile, device)) {
        return nullptr;
    }
    return new (std::nothrow) AL_IDecScheduler{device};
}

void AL_IDecScheduler_Destroy(AL_IDecScheduler* scheduler)
{
    delete scheduler;
}

const char* AL_ISchedulerEnc_GetDevice(const AL_IEncScheduler* scheduler)
{
    // The text lives until the scheduler is destroyed; a null scheduler gives a static empty
    // string.
    return scheduler ? scheduler->device.c_str() : "";
}

const char* AL_IDecScheduler_GetDevice(const AL_IDecScheduler* scheduler)
{
    return scheduler ? scheduler->device.c_str() : "";
}

const char* AL_Codec_ErrorToString(AL_ERR code)
{
    for (const ErrorText_t& row : ERROR_TEXTS) {
        if (row.code == code) {
            return row.text;
        }
    }
    return "Unknown error";
}

} // extern "C"
