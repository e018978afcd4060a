#pragma once
// Stand-in for the codec library's device side: the hardware driver, the schedulers that run
// on the codec's microcontroller, and the texts of result codes. A scheduler needs its
// device node under the device root ("/dev/allegroIP" for the encoder,
// "/dev/allegroDecodeIP" for the decoder); creation fails with null otherwise. Thread-safe.
#include "vendor/al/al_allocator.h"
#include "vendor/al/al_types.h"

typedef struct AL_TDriver AL_TDriver;
typedef struct AL_IEncScheduler AL_IEncScheduler;
typedef struct AL_IDecScheduler AL_IDecScheduler;

#ifdef __cplusplus
extern "C" {
#endif

// The process's driver; never null.
AL_TDriver* AL_GetHardwareDriver(void);
AL_IEncScheduler* AL_SchedulerMcu_Create(AL_TDriver* driver, AL_TAllocator* allocator, const char* deviceFile);
void AL_ISchedulerEnc_Destroy(AL_IEncScheduler* scheduler);
AL_IDecScheduler* AL_DecSchedulerMcu_Create(AL_TDriver* driver, const char* deviceFile);
void AL_IDecScheduler_Destroy(AL_IDecScheduler* scheduler);
// The scheduler's device path as resolved under the device root.
const char* AL_ISchedulerEnc_GetDevice(const AL_IEncScheduler* scheduler);
const char* AL_IDecScheduler_GetDevice(const AL_IDecScheduler* scheduler);

// A fixed text for every code; "Unknown error" for codes without one.
const char* AL_Codec_ErrorToString(AL_ERR code);

#ifdef __cplusplus
}
#endif
