#pragma once
// A decoder engine for tests: it decodes nothing, it plays what the test asks for, calling
// the decoder's callbacks on the test's thread. It keeps every display buffer the decoder is
// handed (a reference each, dropped at destruction): Show takes the oldest free one and shows
// it with the output kind and frame error the test chose; giving it back makes it free again,
// so a buffer never given back is visible as a shrinking free count. It records the stream
// buffers pushed (bytes and flags), holding them when the record says so until it is
// destroyed, and answers a flush at once with display(null, null).
// Install it for the decoders a test creates with ScriptedDecoderEngine::Install.
#include "vendor/al/AlDecoderEngine.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace TestSupport {

class ScriptedDecoderEngine : public AlDecoderEngine {
public:
    // What the engines made under one Install share with the test.
    struct Record_t {
        mutable std::mutex mutex;
        ScriptedDecoderEngine* engine = nullptr; // the last one made, null once destroyed
        int created = 0;
        int destroyed = 0;
        AL_ERR refuseWith = 0; // non-zero: creation fails with this code
        bool holdStreamBuffers = false; // keep a reference on every pushed buffer, as a busy codec does
        AL_TDecSettings settings{};
    };

    struct Push_t {
        std::vector<uint8_t> bytes;
        uint8_t flags = 0;
    };

    ScriptedDecoderEngine(std::shared_ptr<Record_t> record, const AL_TDecCallBacks& callbacks);
    ~ScriptedDecoderEngine() override;

    static std::unique_ptr<AlDecoderEngineOverride> Install(std::shared_ptr<Record_t> record);

    // Plays resolution found and returns what the application answered.
    AL_ERR FindResolution(int bufferNumber, int bufferSize, const AL_TStreamSettings& settings,
                          const AL_TCropInfo& crop = {});
    // Shows the oldest free display buffer (end of parsing with `parsingId` first when it is
    // not negative); false when none is free.
    bool Show(AL_EOutputType outputKind = AL_OUTPUT_MAIN, AL_ERR frameError = 0, int parsingId = -1);
    void Error(AL_ERR code);

    bool PushStreamBuffer(AL_TBuffer* buffer, size_t size, uint8_t flags) override;
    void Flush() override;
    void PutDisplayPicture(AL_TBuffer* display) override;
    AL_ERR GetFrameError(AL_TBuffer* frame) override;

    std::vector<Push_t> Pushes() const;
    int Flushes() const;
    int HeldDisplayBuffers() const;
    int FreeDisplayBuffers() const;
    // The buffer the next Show takes; null when none is free.
    AL_TBuffer* NextFree() const;

private:
    std::shared_ptr<Record_t> m_Record;
    AL_TDecCallBacks m_Callbacks;
    mutable std::mutex m_Mutex;
    std::vector<AL_TBuffer*> m_Held;
    std::deque<AL_TBuffer*> m_Free;
    std::map<AL_TBuffer*, AL_ERR> m_FrameErrors;
    std::vector<Push_t> m_Pushes;
    std::vector<AL_TBuffer*> m_HeldStreams;
    int m_Flushes = 0;
    AL_TStreamSettings m_Stream{};
};

} // namespace TestSupport
