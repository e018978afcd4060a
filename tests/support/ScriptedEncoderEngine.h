#pragma once
// An encoder engine for tests: it encodes nothing, it plays what the test gives it. Play
// calls the channel's callback on the test's thread (a flush ends at once, on the
// thread that asked for it) with the stream and source buffers the
// test built (either may be null) and the last error the callback should read. It keeps the
// stream buffers the channel gives it (with a reference each, dropped at destruction) and
// counts pictures, flushes, GOP restarts and HDR SEIs. Install it for the channels a test
// creates with ScriptedEncoderEngine::Install.
#include "vendor/al/AlEncoderEngine.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace TestSupport {

class ScriptedEncoderEngine : public AlEncoderEngine {
public:
    // What the engines made under one Install share with the test.
    struct Record_t {
        mutable std::mutex mutex;
        ScriptedEncoderEngine* engine = nullptr; // the last one made, null once destroyed
        int created = 0;
        int destroyed = 0;
        AL_ERR refuseWith = 0; // non-zero: creation fails with this code
        AL_TEncSettings settings{};
    };

    ScriptedEncoderEngine(std::shared_ptr<Record_t> record, AlEncoderEngine::Callback_t callback);
    ~ScriptedEncoderEngine() override;

    // Channels created while the guard lives get a scripted engine.
    static std::unique_ptr<AlEncoderEngineOverride> Install(std::shared_ptr<Record_t> record);

    void Play(AL_TBuffer* stream, AL_TBuffer* source, AL_ERR lastError = 0);

    bool Process(AL_TBuffer* source) override;
    bool PutStreamBuffer(AL_TBuffer* stream) override;
    AL_ERR GetLastError() override;
    bool RestartGop() override;
    void SetHDRSEIs(const AL_THDRSEIs& seis) override;

    // Buffers given back through PutStreamBuffer, in order (the engine holds a reference).
    std::vector<AL_TBuffer*> StreamBuffers() const;
    int Pictures() const;
    int Flushes() const;
    int GopRestarts() const;
    // Process refuses every picture and flush.
    void RefuseProcess(bool refuse);
    // Process waits while held: the encoder's thread stops at its next picture.
    void HoldProcess(bool hold);

private:
    std::shared_ptr<Record_t> m_Record;
    AlEncoderEngine::Callback_t m_Callback;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Released;
    bool m_Refuse = false;
    bool m_Hold = false;
    std::vector<AL_TBuffer*> m_Streams;
    int m_Pictures = 0;
    int m_Flushes = 0;
    int m_GopRestarts = 0;
    AL_ERR m_LastError = 0;
};

} // namespace TestSupport
