#pragma once
// The seam behind the decoder of vendor/al/al_decoder.h: what does the decoding. A decoder
// owns one engine for its life: the FFmpeg engine (vendor/al/AlFfmpegDecoderEngine.h) unless
// a test puts its own factory in place through AlDecoderEngineOverride (test-only) for as
// long as the guard lives. Engines call the decoder's callbacks on a
// thread of their own (a scripted test engine may call them on the test's thread) and stop
// calling them once destroyed.
#include "vendor/al/al_decoder.h"

#include <functional>
#include <memory>

class AlDecoderEngine {
public:
    AlDecoderEngine() = default;
    AlDecoderEngine(const AlDecoderEngine&) = delete;
    AlDecoderEngine& operator=(const AlDecoderEngine&) = delete;
    virtual ~AlDecoderEngine() = default;

    virtual bool PushStreamBuffer(AL_TBuffer* buffer, size_t size, uint8_t flags) = 0;
    virtual void Flush() = 0;
    virtual void PutDisplayPicture(AL_TBuffer* display) = 0;
    virtual AL_ERR GetFrameError(AL_TBuffer* frame) = 0;
};

// Makes an engine for the settings and callbacks, or null with the code that refused them.
using AlDecoderEngineFactory = std::function<std::unique_ptr<AlDecoderEngine>(
    const AL_TDecSettings&, const AL_TDecCallBacks&, AL_TAllocator*, AL_ERR&)>;

// Test-only: decoders created while the guard lives use the factory.
class AlDecoderEngineOverride {
public:
    explicit AlDecoderEngineOverride(AlDecoderEngineFactory factory);
    ~AlDecoderEngineOverride();
    AlDecoderEngineOverride(const AlDecoderEngineOverride&) = delete;
    AlDecoderEngineOverride& operator=(const AlDecoderEngineOverride&) = delete;
};
