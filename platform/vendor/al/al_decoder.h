#pragma once
// Stand-in for the codec library's decoder. A decoder is created from settings and five
// callbacks, takes stream buffers (flags 6: the buffer holds one whole access unit; 0: any
// slice of the stream), and display buffers the application hands it, and reports through
// the callbacks on a thread of its own: resolution found once per stream (the application
// then hands it display buffers), end of parsing per stream buffer, display per picture
// (frame and information; with information only when the output kind is 1), errors, and
// display(null, null) at the end of a flush. A buffer handed over is referenced until the
// decoder gives it back through display or is destroyed. The work is done by an engine
// behind vendor/al/AlDecoderEngine.h.
//
// Every call takes the handle Create gave; calls on one handle may come from any thread.
// Destroy stops the engine's thread before it returns; no callback runs after it.
#include "vendor/al/al_buffer.h"
#include "vendor/al/al_codec.h"
#include "vendor/al/al_settings.h"
#include "vendor/al/al_types.h"

#include <stdbool.h>
#include <stddef.h>

typedef struct AL_TDecoder* AL_HDecoder;

// A whole access unit and the end of a frame; the only non-zero flags a caller passes.
#define AL_STREAM_BUF_FLAG_ENDOFSLICE 0x2
#define AL_STREAM_BUF_FLAG_ENDOFFRAME 0x4

typedef void (*AL_CB_EndParsingFn)(AL_TBuffer* frame, void* userParam, int parsingId);
typedef void (*AL_CB_EndDecodingFn)(AL_TBuffer* frame, void* userParam);
// Frame and information null together: a flush has ended.
typedef void (*AL_CB_DisplayFn)(AL_TBuffer* frame, AL_TInfoDecode* info, void* userParam);
// 0, or an error code above 127 that stops the stream.
typedef AL_ERR (*AL_CB_ResolutionFoundFn)(int bufferNumber, int bufferSize, const AL_TStreamSettings* settings,
                                          const AL_TCropInfo* crop, void* userParam);
typedef void (*AL_CB_ParsedSeiFn)(bool isPrefix, int payloadType, uint8_t* payload, int payloadSize,
                                  void* userParam);
typedef void (*AL_CB_DecoderErrorFn)(AL_ERR error, void* userParam);

typedef struct AL_TDecCallBacks {
    struct {
        AL_CB_EndParsingFn func;
        void* userParam;
    } endParsingCB;
    struct {
        AL_CB_EndDecodingFn func;
        void* userParam;
    } endDecodingCB;
    struct {
        AL_CB_DisplayFn func;
        void* userParam;
    } displayCB;
    struct {
        AL_CB_ResolutionFoundFn func;
        void* userParam;
    } resolutionFoundCB;
    struct {
        AL_CB_ParsedSeiFn func;
        void* userParam;
    } parsedSeiCB;
    struct {
        AL_CB_DecoderErrorFn func;
        void* userParam;
    } errorCB;
} AL_TDecCallBacks;

#ifdef __cplusplus
extern "C" {
#endif

// 0 and a handle, or an error code above 127 and a null handle (no scheduler, no settings,
// no callbacks, settings the engine cannot take).
AL_ERR AL_Decoder_Create(AL_HDecoder* handle, AL_IDecScheduler* scheduler, AL_TAllocator* allocator,
                         AL_TDecSettings* settings, AL_TDecCallBacks* callbacks);
// Queues the first `size` bytes of a stream buffer; an empty push is accepted and ignored.
// False when refused (no handle, no buffer, size beyond the buffer).
bool AL_Decoder_PushStreamBuffer(AL_HDecoder handle, AL_TBuffer* buffer, size_t size, uint8_t flags);
// Decodes what is queued, shows every picture left and ends with display(null, null).
void AL_Decoder_Flush(AL_HDecoder handle);
// Hands the decoder a display buffer to fill, or gives a shown one back.
void AL_Decoder_PutDisplayPicture(AL_HDecoder handle, AL_TBuffer* display);
// The error of the picture in `frame`, 0 when it decoded well.
AL_ERR AL_Decoder_GetFrameError(AL_HDecoder handle, AL_TBuffer* frame);
// Stops the engine and gives back every buffer it held; null is ignored.
void AL_Decoder_Destroy(AL_HDecoder handle);

#ifdef __cplusplus
}
#endif
