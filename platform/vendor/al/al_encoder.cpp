/*
 * Implements the C encoder API the same way as the decoder side. Each opaque handle owns one
 * engine, made by a factory chosen under a lock: an installed AlEncoderEngineOverride, or else
 * AlFfmpegEncoderEngine::Create. The end-of-encoding callback and its user pointer are handed to
 * the factory together. Every other call checks the handle and forwards to the engine.
 */
#include "vendor/al/al_encoder.h"

#include "vendor/al/AlEncoderEngine.h"
#include "vendor/al/AlFfmpegEncoderEngine.h"

#include <mutex>

struct AL_TEncoder {
    std::unique_ptr<AlEncoderEngine> engine;
};

namespace {

std::mutex g_FactoryLock;
AlEncoderEngineFactory g_Override;

AlEncoderEngineFactory CurrentFactory()
{
    std::lock_guard<std::mutex> lock(g_FactoryLock);
    return g_Override ? g_Override : AlEncoderEngineFactory(&AlFfmpegEncoderEngine::Create);
}

} // namespace

AlEncoderEngineOverride::AlEncoderEngineOverride(AlEncoderEngineFactory factory)
{
    std::lock_guard<std::mutex> lock(g_FactoryLock);
    g_Override = std::move(factory);
}

AlEncoderEngineOverride::~AlEncoderEngineOverride()
{
    std::lock_guard<std::mutex> lock(g_FactoryLock);
    // Clears instead of restoring the previous override, so nested overrides fall back to the
    // default factory.
    g_Override = nullptr;
}

extern "C" {

AL_ERR AL_Encoder_Create(AL_HEncoder* handle, AL_IEncScheduler* scheduler, AL_TAllocator* allocator,
                         const AL_TEncSettings* settings, AL_CB_EndEncodingFn callback, void* userParam)
{
    if (!handle) {
        return AL_ERROR;
    }
    *handle = nullptr;
    if (!scheduler || !allocator || !settings) {
        return AL_ERR_CHAN_CREATION_NO_CHANNEL_AVAILABLE;
    }
    AL_ERR code = AL_SUCCESS;
    // The callback and user pointer are braced into the factory's callback argument. A null
    // callback is not rejected here.
    std::unique_ptr<AlEncoderEngine> engine = CurrentFactory()(*settings, {callback, userParam}, code);
    if (!engine) {
        // Codes of 127 or less become AL_ERROR, so a refused engine never reads as success.
        return code > 127 ? code : static_cast<AL_ERR>(AL_ERROR);
    }
    *handle = new AL_TEncoder{std::move(engine)};
    return AL_SUCCESS;
}

// The QP table argument is ignored. A null source still reaches the engine, which the header
// describes as a flush.
bool AL_Encoder_Process(AL_HEncoder handle, AL_TBuffer* source, AL_TBuffer*)
{
    return handle && handle->engine->Process(source);
}

bool AL_Encoder_PutStreamBuffer(AL_HEncoder handle, AL_TBuffer* stream)
{
    return handle && stream && handle->engine->PutStreamBuffer(stream);
}

AL_ERR AL_Encoder_GetLastError(AL_HEncoder handle)
{
    return handle ? handle->engine->GetLastError() : static_cast<AL_ERR>(AL_ERROR);
}

bool AL_Encoder_RestartGop(AL_HEncoder handle)
{
    return handle && handle->engine->RestartGop();
}

void AL_Encoder_SetHDRSEIs(AL_HEncoder handle, const AL_THDRSEIs* seis)
{
    if (handle && seis) {
        handle->engine->SetHDRSEIs(*seis);
    }
}

void AL_Encoder_Destroy(AL_HEncoder handle)
{
    delete handle;
}

} // extern "C"
