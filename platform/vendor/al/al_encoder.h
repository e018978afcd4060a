#pragma once
// Stand-in for the codec library's encoder channel. A channel is created from settings and
// an end-of-encoding callback, takes source pictures and empty stream buffers, and calls the
// callback once per filled stream buffer with (user pointer, stream buffer, source buffer)
// on the engine's own thread; (user pointer, null, null) says that a flush has finished.
// A stream buffer carries its coded bytes as sections of its stream metadata, one per NAL
// unit, flag 0x8 on the first section of a picture and an empty section flagged 0x4 at its
// end. The work is done by an engine behind vendor/al/AlEncoderEngine.h.
//
// Every call takes the handle Create gave; calls on one handle may come from any thread.
// Destroy stops the engine's thread before it returns; no callback runs after it.
#include "vendor/al/al_buffer.h"
#include "vendor/al/al_codec.h"
#include "vendor/al/al_metadata.h"
#include "vendor/al/al_settings.h"
#include "vendor/al/al_types.h"

#include <stdbool.h>

typedef struct AL_TEncoder* AL_HEncoder;

// Stream or source may be null, alone (a buffer released without a picture) or both (end of
// a flush).
typedef void (*AL_CB_EndEncodingFn)(void* userParam, AL_TBuffer* stream, AL_TBuffer* source);

#ifdef __cplusplus
extern "C" {
#endif

// 0 and a handle, or an error code above 127 and a null handle (no scheduler, no settings,
// settings the engine cannot take).
AL_ERR AL_Encoder_Create(AL_HEncoder* handle, AL_IEncScheduler* scheduler, AL_TAllocator* allocator,
                         const AL_TEncSettings* settings, AL_CB_EndEncodingFn callback, void* userParam);
// Queues a source picture (the channel holds a reference until its callback), or flushes
// with null; false when refused.
bool AL_Encoder_Process(AL_HEncoder handle, AL_TBuffer* source, AL_TBuffer* qpTable);
// Gives the channel an empty stream buffer to fill (the channel holds a reference until it
// hands the buffer back through the callback); false when refused.
bool AL_Encoder_PutStreamBuffer(AL_HEncoder handle, AL_TBuffer* stream);
// The code of the picture whose callback is running, 0 when it went well.
AL_ERR AL_Encoder_GetLastError(AL_HEncoder handle);
// The next picture queued becomes an IDR picture.
bool AL_Encoder_RestartGop(AL_HEncoder handle);
// HDR SEIs for the pictures queued from now on.
void AL_Encoder_SetHDRSEIs(AL_HEncoder handle, const AL_THDRSEIs* seis);
// Stops the engine and gives back every buffer it held; null is ignored.
void AL_Encoder_Destroy(AL_HEncoder handle);

#ifdef __cplusplus
}
#endif
