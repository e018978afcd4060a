/*
 * Keeps one process-wide, mutex-guarded record of library calls, the sizes decoder cores were
 * configured with, and an optional stream a test forces. Record appends to the call log and
 * ConfigureDecoder stores a size per core base. DecodedStream answers with the forced stream if
 * one is set, else that core's configured size, else all zeros. Reset clears all three.
 */
#include "vendor/ipx/IpxStandIn.h"

#include <map>
#include <mutex>
#include <optional>

namespace IpxStandIn {

namespace {

struct State_t {
    std::mutex mutex;
    std::vector<Call_t> calls;
    std::map<uint32_t, DecoderStream_t> configured; // by core base
    std::optional<DecoderStream_t> chosen;          // set by a test
};

State_t& State()
{
    // Function-local static, so it is built on first use from any of these functions.
    static State_t state;
    return state;
}

} // namespace

void Record(Call_t call)
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.push_back(std::move(call));
}

void Reset()
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.clear();
    state.configured.clear();
    state.chosen.reset();
}

void SetDecoderStream(const DecoderStream_t& stream)
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.chosen = stream;
}

void UseDefaultDecoderStream()
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.chosen.reset();
}

void ConfigureDecoder(uint32_t base, uint32_t width, uint32_t height)
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A later call for the same base replaces the earlier size.
    state.configured[base] = DecoderStream_t{width, height, DEFAULT_DEC_BIT_DEPTH, DEFAULT_DEC_COLOR_MODE};
}

DecoderStream_t DecodedStream(uint32_t base)
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A forced stream overrides every core's configured size.
    if (state.chosen) {
        return *state.chosen;
    }
    auto it = state.configured.find(base);
    return it == state.configured.end() ? DecoderStream_t{} : it->second;
}

std::vector<Call_t> Calls()
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Returns a copy taken under the lock, so callers can iterate without holding it.
    return state.calls;
}

std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    for (const auto& call : Calls()) {
        names.push_back(call.name);
    }
    return names;
}

std::ostream& operator<<(std::ostream& os, const Call_t& call)
{
    // Base and header words print in hex, arguments in decimal, and the stream is put back to
    // decimal; for example "ipx_enc_send_cfg(0x100, 1920, [a b])".
    os << call.name << "(0x" << std::hex << call.base << std::dec;
    for (int64_t arg : call.args) {
        os << ", " << arg;
    }
    if (!call.words.empty()) {
        os << ", [" << std::hex;
        for (size_t i = 0; i < call.words.size(); ++i) {
            os << (i ? " " : "") << call.words[i];
        }
        os << std::dec << "]";
    }
    return os << ")";
}

} // namespace IpxStandIn
