#pragma once
// The seam behind the encoder channel of vendor/al/al_encoder.h: what does the encoding. A
// channel owns one engine for its life. The default engine encodes with libavcodec; a test
// puts its own engine factory in place through AlEncoderEngineOverride (test-only) for as
// long as the guard lives. Engines call the channel's callback on a thread of their own (a
// scripted test engine may call it on the test's thread) and stop calling it once
// destroyed.
#include "vendor/al/al_encoder.h"

#include <functional>
#include <memory>

class AlEncoderEngine {
public:
    struct Callback_t {
        AL_CB_EndEncodingFn function = nullptr;
        void* userParam = nullptr;
        void operator()(AL_TBuffer* stream, AL_TBuffer* source) const
        {
            if (function) {
                function(userParam, stream, source);
            }
        }
    };

    AlEncoderEngine() = default;
    AlEncoderEngine(const AlEncoderEngine&) = delete;
    AlEncoderEngine& operator=(const AlEncoderEngine&) = delete;
    virtual ~AlEncoderEngine() = default;

    virtual bool Process(AL_TBuffer* source) = 0;
    virtual bool PutStreamBuffer(AL_TBuffer* stream) = 0;
    virtual AL_ERR GetLastError() = 0;
    virtual bool RestartGop() = 0;
    virtual void SetHDRSEIs(const AL_THDRSEIs& seis) = 0;
};

// Makes an engine for the settings, or null with the code that refused them.
using AlEncoderEngineFactory =
    std::function<std::unique_ptr<AlEncoderEngine>(const AL_TEncSettings&, AlEncoderEngine::Callback_t, AL_ERR&)>;

// Test-only: channels created while the guard lives use the factory.
class AlEncoderEngineOverride {
public:
    explicit AlEncoderEngineOverride(AlEncoderEngineFactory factory);
    ~AlEncoderEngineOverride();
    AlEncoderEngineOverride(const AlEncoderEngineOverride&) = delete;
    AlEncoderEngineOverride& operator=(const AlEncoderEngineOverride&) = delete;
};
