#pragma once
// The LT86121EX's firmware side on the shared fake banked chip: the chip id in bank 0xE1, the
// command mailbox of bank 0xE0 and its response block. A request written to 0xDE is echoed in
// 0xAE after a set number of polls (or never); a hand-over (flag 2) takes the mailbox as it
// stands (0xB0-0xD1) as one command. Attach a FakeLontiumFlash to the same chip for the
// firmware update.
//
//   auto chip = std::make_shared<SimChips::FakeI2cBankedChip>();
//   SimChips::FakeLt86121ex lt86(chip);
//   bus.Attach(0, 0x4D, chip);
//   ... driver.Config(...);
//   EXPECT_EQ(0x33, lt86.Commands().back().code);
#include "simchips/FakeI2cBankedChip.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace SimChips {

class FakeLt86121ex {
public:
    static constexpr int NEVER = -1;

    struct Command_t {
        std::vector<uint8_t> header;  // 0xB0-0xB3
        uint8_t code;                 // 0xB2
        std::vector<uint8_t> payload; // 0xB4-0xD1, 30 bytes
    };

    explicit FakeLt86121ex(std::shared_ptr<FakeI2cBankedChip> chip);
    FakeLt86121ex(const FakeLt86121ex&) = delete;
    FakeLt86121ex& operator=(const FakeLt86121ex&) = delete;

    const std::shared_ptr<FakeI2cBankedChip>& Chip() const { return m_Chip; }

    // Polls of 0xAE that still show the previous value after a request (0: echoed at once);
    // NEVER: the firmware does not answer.
    void SetEchoAfterPolls(int polls);
    // Reads of 0xAE so far.
    int Polls() const;
    // Commands handed over, in order.
    std::vector<Command_t> Commands() const;
    // The 34 bytes the chip puts in 0x85-0xA6 (bank 0xE0).
    static std::vector<uint8_t> Response();

private:
    struct State;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    std::shared_ptr<State> m_State;
};

} // namespace SimChips
