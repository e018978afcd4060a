/*
 * Install returns an override whose factory records the encoder settings, may refuse with the
 * record's code, and otherwise makes an engine tied to the shared Record_t. The engine counts
 * Process calls as pictures or flushes, keeps the stream buffers given to it with a reference
 * each, and lets the test drive the channel's callback through Play. m_Mutex guards its counters
 * and flags; m_Released lets HoldProcess stop Process on the encoder's thread until the hold is
 * lifted.
 */
#include "support/ScriptedEncoderEngine.h"

namespace TestSupport {

ScriptedEncoderEngine::ScriptedEncoderEngine(std::shared_ptr<Record_t> record, AlEncoderEngine::Callback_t callback)
    : m_Record(std::move(record)), m_Callback(callback)
{
}

ScriptedEncoderEngine::~ScriptedEncoderEngine()
{
    // Drops the reference PutStreamBuffer took on each buffer.
    for (AL_TBuffer* stream : m_Streams) {
        AL_Buffer_Unref(stream);
    }
    std::lock_guard<std::mutex> lock(m_Record->mutex);
    // The record's pointer is cleared only if no later engine has replaced it.
    if (m_Record->engine == this) {
        m_Record->engine = nullptr;
    }
    ++m_Record->destroyed;
}

std::unique_ptr<AlEncoderEngineOverride> ScriptedEncoderEngine::Install(std::shared_ptr<Record_t> record)
{
    return std::make_unique<AlEncoderEngineOverride>([record](const AL_TEncSettings& settings,
                                                              AlEncoderEngine::Callback_t callback,
                                                              AL_ERR& code) -> std::unique_ptr<AlEncoderEngine> {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->settings = settings;
        if (record->refuseWith != 0) {
            code = record->refuseWith;
            return nullptr;
        }
        auto engine = std::make_unique<ScriptedEncoderEngine>(record, callback);
        record->engine = engine.get();
        ++record->created;
        return engine;
    });
}

void ScriptedEncoderEngine::Play(AL_TBuffer* stream, AL_TBuffer* source, AL_ERR lastError)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Set before the callback, so GetLastError called from inside it returns this value.
        m_LastError = lastError;
    }
    m_Callback(stream, source);
}

bool ScriptedEncoderEngine::Process(AL_TBuffer* source)
{
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Waits while held; HoldProcess(false) wakes it and the flag is checked again.
        m_Released.wait(lock, [this] { return !m_Hold; });
        // A refused call counts nothing and runs no callback.
        if (m_Refuse) {
            return false;
        }
        // A null source is a flush, any other a picture.
        ++(source ? m_Pictures : m_Flushes);
    }
    if (!source) {
        // The flush is answered at once with callback(null, null), on the calling thread and
        // outside the lock.
        m_Callback(nullptr, nullptr);
    }
    return true;
}

void ScriptedEncoderEngine::RefuseProcess(bool refuse)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Refuse = refuse;
}

void ScriptedEncoderEngine::HoldProcess(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Hold = hold;
    }
    // Notified after the lock is released; each waiter checks m_Hold again before going on.
    m_Released.notify_all();
}

bool ScriptedEncoderEngine::PutStreamBuffer(AL_TBuffer* stream)
{
    // This reference is held until the engine is destroyed.
    AL_Buffer_Ref(stream);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Streams.push_back(stream);
    return true;
}

AL_ERR ScriptedEncoderEngine::GetLastError()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LastError;
}

bool ScriptedEncoderEngine::RestartGop()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_GopRestarts;
    return true;
}

void ScriptedEncoderEngine::SetHDRSEIs(const AL_THDRSEIs&)
{
}

std::vector<AL_TBuffer*> ScriptedEncoderEngine::StreamBuffers() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Streams;
}

int ScriptedEncoderEngine::Pictures() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pictures;
}

int ScriptedEncoderEngine::Flushes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Flushes;
}

int ScriptedEncoderEngine::GopRestarts() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_GopRestarts;
}

} // namespace TestSupport
