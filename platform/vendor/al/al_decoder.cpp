/*
 * Implements the C decoder API by wrapping one engine object behind an opaque handle. Create asks
 * the current factory for an engine: an installed override if there is one, otherwise
 * AlFfmpegDecoderEngine::Create. Every later call checks the handle and then forwards to that
 * engine. An AlDecoderEngineOverride sets the factory when constructed and clears it when
 * destroyed, under the same mutex the lookup takes, so Create calls made while it lives get the
 * override's engines.
 */
#include "vendor/al/al_decoder.h"

#include "vendor/al/AlDecoderEngine.h"
#include "vendor/al/AlFfmpegDecoderEngine.h"

#include <mutex>

// Deleting this object destroys its engine through the unique_ptr, so each handle owns exactly one
// engine for its whole life.
struct AL_TDecoder {
    std::unique_ptr<AlDecoderEngine> engine;
};

namespace {

std::mutex g_FactoryLock;
// Empty unless an AlDecoderEngineOverride is alive. An empty function tests false in
// CurrentFactory, so the default is used.
AlDecoderEngineFactory g_Override;

AlDecoderEngineFactory CurrentFactory()
{
    std::lock_guard<std::mutex> lock(g_FactoryLock);
    // Returns a copy, so an override cleared after the lock is released still stays callable by
    // the Create that fetched it.
    return g_Override ? g_Override : AlDecoderEngineFactory(&AlFfmpegDecoderEngine::Create);
}

} // namespace

AlDecoderEngineOverride::AlDecoderEngineOverride(AlDecoderEngineFactory factory)
{
    std::lock_guard<std::mutex> lock(g_FactoryLock);
    g_Override = std::move(factory);
}

AlDecoderEngineOverride::~AlDecoderEngineOverride()
{
    std::lock_guard<std::mutex> lock(g_FactoryLock);
    // Clears instead of restoring, so overrides do not nest: destroying an inner one falls back to
    // the default, not to an outer override.
    g_Override = nullptr;
}

extern "C" {

AL_ERR AL_Decoder_Create(AL_HDecoder* handle, AL_IDecScheduler* scheduler, AL_TAllocator* allocator,
                         AL_TDecSettings* settings, AL_TDecCallBacks* callbacks)
{
    // Without a handle pointer there is nowhere to write null, so this is the one failure that
    // leaves *handle untouched.
    if (!handle) {
        return AL_ERROR;
    }
    *handle = nullptr;
    if (!scheduler || !allocator || !settings || !callbacks) {
        return AL_ERR_CHAN_CREATION_NO_CHANNEL_AVAILABLE;
    }
    const AlDecoderEngineFactory factory = CurrentFactory();
    if (!factory) {
        return AL_ERR_CHAN_CREATION_RESOURCE_UNAVAILABLE;
    }
    AL_ERR code = AL_SUCCESS;
    // The engine reports why it refused through code.
    std::unique_ptr<AlDecoderEngine> engine = factory(*settings, *callbacks, allocator, code);
    if (!engine) {
        // A code of 127 or less would read as success to the caller, so it becomes AL_ERROR. For
        // example, a factory that returns null but leaves code at 0 yields AL_ERROR.
        return code > 127 ? code : static_cast<AL_ERR>(AL_ERROR);
    }
    *handle = new AL_TDecoder{std::move(engine)};
    return AL_SUCCESS;
}

bool AL_Decoder_PushStreamBuffer(AL_HDecoder handle, AL_TBuffer* buffer, size_t size, uint8_t flags)
{
    if (!handle || !buffer || size > AL_Buffer_GetSize(buffer)) {
        return false;
    }
    // A zero size is accepted without reaching the engine. The size check above keeps the engine
    // within the buffer's bytes.
    return size == 0 || handle->engine->PushStreamBuffer(buffer, size, flags);
}

void AL_Decoder_Flush(AL_HDecoder handle)
{
    if (handle) {
        handle->engine->Flush();
    }
}

void AL_Decoder_PutDisplayPicture(AL_HDecoder handle, AL_TBuffer* display)
{
    if (handle && display) {
        handle->engine->PutDisplayPicture(display);
    }
}

AL_ERR AL_Decoder_GetFrameError(AL_HDecoder handle, AL_TBuffer* frame)
{
    return handle ? handle->engine->GetFrameError(frame) : static_cast<AL_ERR>(AL_ERROR);
}

void AL_Decoder_Destroy(AL_HDecoder handle)
{
    // Deleting null does nothing, so a null handle is ignored.
    delete handle;
}

} // extern "C"
