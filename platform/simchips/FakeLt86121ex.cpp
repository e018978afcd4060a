/*
 * Models the LT86121EX firmware's command mailbox on a shared FakeI2cBankedChip by seeding the
 * chip id and response registers and hooking two registers of bank 0xE0. A write to the request
 * register stores the flag and restarts the poll count, and a hand-over flag also copies the
 * mailbox into a Command_t. Reads of the echo register count polls and switch the echoed value to
 * the last request once enough polls have passed. The hooks and the accessors share one State
 * through a shared_ptr under its mutex, because the hooks run on the drivers' threads while a test
 * reads the results.
 */
#include "simchips/FakeLt86121ex.h"

#include <mutex>

namespace SimChips {

namespace {

constexpr uint8_t BANK = 0xE0;
constexpr uint8_t REG_RESPONSE = 0x85;
constexpr uint8_t REG_ECHO = 0xAE;
constexpr uint8_t REG_MAILBOX = 0xB0;
constexpr uint8_t REG_PAYLOAD = 0xB4;
constexpr uint8_t REG_MAILBOX_END = 0xD1;
constexpr uint8_t REG_REQUEST = 0xDE;
constexpr uint8_t HAND_OVER = 2;

} // namespace

struct FakeLt86121ex::State {
    std::mutex mutex;
    int echoAfter = 0;
    int pollsSinceRequest = 0;
    int polls = 0;
    uint8_t echo = 0;
    uint8_t request = 0;
    std::vector<Command_t> commands;
};

std::vector<uint8_t> FakeLt86121ex::Response()
{
    // The bytes run 0xA0, 0xA1, up to 0xC1 at i = 33, so a driver's copy can be checked byte for
    // byte.
    std::vector<uint8_t> response(34);
    for (size_t i = 0; i < response.size(); ++i) {
        response[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return response;
}

FakeLt86121ex::FakeLt86121ex(std::shared_ptr<FakeI2cBankedChip> chip)
    : m_Chip(std::move(chip)), m_State(std::make_shared<State>())
{
    m_Chip->Set(0xE1, 0x00, {0x19, 0x01, 0xE2});
    m_Chip->Set(BANK, REG_RESPONSE, Response());

    std::shared_ptr<State> state = m_State;
    m_Chip->OnWrite(BANK, REG_REQUEST, [state](FakeI2cBankedChip& c, uint8_t, uint8_t, uint8_t value) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->request = value;
        state->pollsSinceRequest = 0;
        if (value == HAND_OVER) {
            Command_t command;
            // The mailbox is read from the register file as the driver left it: a header at
            // 0xB0-0xB3, then a 30-byte payload at 0xB4-0xD1; code is header[2], the byte at 0xB2.
            for (unsigned reg = REG_MAILBOX; reg < REG_PAYLOAD; ++reg) {
                command.header.push_back(c.Get(BANK, static_cast<uint8_t>(reg)));
            }
            command.code = command.header[2];
            for (unsigned reg = REG_PAYLOAD; reg <= REG_MAILBOX_END; ++reg) {
                command.payload.push_back(c.Get(BANK, static_cast<uint8_t>(reg)));
            }
            state->commands.push_back(std::move(command));
        }
        return FakeI2cBankedChip::Hook_e::PASS;
    });
    m_Chip->OnRead(BANK, REG_ECHO, [state](FakeI2cBankedChip&, uint8_t, uint8_t, uint8_t& value) {
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->polls;
        // With echoAfter 2, the first two polls after a request still return the old echo, and the
        // third (pollsSinceRequest 2) returns the request; NEVER keeps the last echo, which is 0
        // at start.
        if (state->echoAfter != NEVER && state->pollsSinceRequest >= state->echoAfter) {
            state->echo = state->request;
        }
        ++state->pollsSinceRequest;
        value = state->echo;
        return FakeI2cBankedChip::Hook_e::HANDLED;
    });
}

void FakeLt86121ex::SetEchoAfterPolls(int polls)
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->echoAfter = polls;
}

int FakeLt86121ex::Polls() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->polls;
}

std::vector<FakeLt86121ex::Command_t> FakeLt86121ex::Commands() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->commands;
}

} // namespace SimChips
