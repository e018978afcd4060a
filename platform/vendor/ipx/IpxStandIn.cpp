#include "vendor/ipx/IpxStandIn.h"

#include <mutex>

namespace IpxStandIn {

namespace {

struct State_t {
    std::mutex mutex;
    std::vector<Call_t> calls;
};

State_t& State()
{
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
}

std::vector<Call_t> Calls()
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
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
