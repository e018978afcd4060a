/*
 * Install returns an override whose factory records the decoder settings, may refuse with the
 * record's code, and otherwise makes an engine tied to the shared Record_t. Each engine keeps the
 * display buffers the decoder gives it, a queue of free ones that Show uses oldest first, an error
 * per shown frame, and the stream data pushed to it. The record's mutex guards what the test
 * shares across engines; m_Mutex guards the engine's own lists. Callbacks into the decoder run
 * with m_Mutex released, so one that re-enters PutDisplayPicture or GetFrameError does not wait on
 * it.
 */
#include "support/ScriptedDecoderEngine.h"

#include <algorithm>

namespace TestSupport {

ScriptedDecoderEngine::ScriptedDecoderEngine(std::shared_ptr<Record_t> record, const AL_TDecCallBacks& callbacks)
    : m_Record(std::move(record)), m_Callbacks(callbacks)
{
}

ScriptedDecoderEngine::~ScriptedDecoderEngine()
{
    // Drops the one reference each buffer got in PutDisplayPicture or PushStreamBuffer.
    for (AL_TBuffer* display : m_Held) {
        AL_Buffer_Unref(display);
    }
    for (AL_TBuffer* stream : m_HeldStreams) {
        AL_Buffer_Unref(stream);
    }
    std::lock_guard<std::mutex> lock(m_Record->mutex);
    // The record's pointer is cleared only if no later engine has replaced it; destroyed counts
    // every engine either way.
    if (m_Record->engine == this) {
        m_Record->engine = nullptr;
    }
    ++m_Record->destroyed;
}

std::unique_ptr<AlDecoderEngineOverride> ScriptedDecoderEngine::Install(std::shared_ptr<Record_t> record)
{
    return std::make_unique<AlDecoderEngineOverride>(
        [record](const AL_TDecSettings& settings, const AL_TDecCallBacks& callbacks, AL_TAllocator*,
                 AL_ERR& code) -> std::unique_ptr<AlDecoderEngine> {
            std::lock_guard<std::mutex> lock(record->mutex);
            record->settings = settings;
            // The settings are stored even when creation is refused, so a test can check what was
            // asked for.
            if (record->refuseWith != 0) {
                code = record->refuseWith;
                return nullptr;
            }
            auto engine = std::make_unique<ScriptedDecoderEngine>(record, callbacks);
            record->engine = engine.get();
            ++record->created;
            return engine;
        });
}

AL_ERR ScriptedDecoderEngine::FindResolution(int bufferNumber, int bufferSize, const AL_TStreamSettings& settings,
                                             const AL_TCropInfo& crop)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Kept for Show, which reports these dimensions, chroma mode and bit depth.
        m_Stream = settings;
    }
    const auto& cb = m_Callbacks.resolutionFoundCB;
    // With no callback set, the resolution is taken as accepted.
    return cb.func ? cb.func(bufferNumber, bufferSize, &settings, &crop, cb.userParam) : static_cast<AL_ERR>(AL_SUCCESS);
}

bool ScriptedDecoderEngine::Show(AL_EOutputType outputKind, AL_ERR frameError, int parsingId)
{
    AL_TBuffer* frame = nullptr;
    AL_TInfoDecode info{};
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // No free buffer: nothing is shown and no callback runs.
        if (m_Free.empty()) {
            return false;
        }
        frame = m_Free.front();
        m_Free.pop_front();
        // The error stays until the buffer comes back through PutDisplayPicture, so GetFrameError
        // answers it meanwhile.
        m_FrameErrors[frame] = frameError;
        info.tDim = m_Stream.tDim;
        info.eChromaMode = m_Stream.eChroma;
        // Luma and chroma both get the stream's one bit depth.
        info.uBitDepthY = static_cast<uint8_t>(m_Stream.iBitDepth);
        info.uBitDepthC = static_cast<uint8_t>(m_Stream.iBitDepth);
        info.eOutputID = outputKind;
    }
    if (parsingId >= 0 && m_Callbacks.endParsingCB.func) {
        m_Callbacks.endParsingCB.func(frame, m_Callbacks.endParsingCB.userParam, parsingId);
    }
    if (m_Callbacks.displayCB.func) {
        m_Callbacks.displayCB.func(frame, &info, m_Callbacks.displayCB.userParam);
    }
    return true;
}

void ScriptedDecoderEngine::Error(AL_ERR code)
{
    if (m_Callbacks.errorCB.func) {
        m_Callbacks.errorCB.func(code, m_Callbacks.errorCB.userParam);
    }
}

bool ScriptedDecoderEngine::PushStreamBuffer(AL_TBuffer* buffer, size_t size, uint8_t flags)
{
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(m_Record->mutex);
        // Read under the record's lock, which is released before m_Mutex is taken; the two are
        // never held together here.
        hold = m_Record->holdStreamBuffers;
    }
    const uint8_t* data = AL_Buffer_GetData(buffer);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The bytes are copied, so the record holds even after the buffer is reused.
    m_Pushes.push_back({std::vector<uint8_t>(data, data + size), flags});
    if (hold) {
        AL_Buffer_Ref(buffer);
        m_HeldStreams.push_back(buffer);
    }
    return true;
}

void ScriptedDecoderEngine::Flush()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Counted before the callback, so a test sees the flush from inside displayCB.
        ++m_Flushes;
    }
    if (m_Callbacks.displayCB.func) {
        m_Callbacks.displayCB.func(nullptr, nullptr, m_Callbacks.displayCB.userParam);
    }
}

void ScriptedDecoderEngine::PutDisplayPicture(AL_TBuffer* display)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A buffer already free is ignored, so giving the same one back twice does not queue it twice.
    if (std::find(m_Free.begin(), m_Free.end(), display) != m_Free.end()) {
        return;
    }
    // A reference is taken only the first time a buffer is seen, so m_Held lists each buffer once.
    if (std::find(m_Held.begin(), m_Held.end(), display) == m_Held.end()) {
        AL_Buffer_Ref(display);
        m_Held.push_back(display);
    }
    m_FrameErrors.erase(display);
    m_Free.push_back(display);
}

AL_ERR ScriptedDecoderEngine::GetFrameError(AL_TBuffer* frame)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto it = m_FrameErrors.find(frame);
    // A buffer never shown, or given back since, reports success.
    return it == m_FrameErrors.end() ? static_cast<AL_ERR>(AL_SUCCESS) : it->second;
}

std::vector<ScriptedDecoderEngine::Push_t> ScriptedDecoderEngine::Pushes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pushes;
}

int ScriptedDecoderEngine::Flushes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Flushes;
}

int ScriptedDecoderEngine::HeldDisplayBuffers() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(m_Held.size());
}

int ScriptedDecoderEngine::FreeDisplayBuffers() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(m_Free.size());
}

AL_TBuffer* ScriptedDecoderEngine::NextFree() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Free.empty() ? nullptr : m_Free.front();
}

} // namespace TestSupport
