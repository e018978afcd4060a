#pragma once
// The LT9611UXC's host interface on the shared fake banked chip: the chip id in bank 0x81, the
// downstream EDID behind bank 0xB0 (0x0B = 0x10 selects it, 0x0A the offset, 0xB0 the byte), the
// CEC transmitter (0x24 = 0x40 sends the length in 0x41 and the bytes from 0x42) and the timing
// apply strobe (0xB0:0x28 = 0x80 takes bank 0xD0's 0x0D-0x1B). Attach a FakeLontiumFlash to the
// same chip for the firmware update.
//
//   auto chip = std::make_shared<SimChips::FakeI2cBankedChip>();
//   SimChips::FakeLt9611uxc lt9611(chip);
//   lt9611.SetSinkEdid(edid);
//   bus.Attach(0, 0x2B, chip);
#include "simchips/FakeI2cBankedChip.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace SimChips {

class FakeLt9611uxc {
public:
    static constexpr int NONE = -1;

    explicit FakeLt9611uxc(std::shared_ptr<FakeI2cBankedChip> chip);
    FakeLt9611uxc(const FakeLt9611uxc&) = delete;
    FakeLt9611uxc& operator=(const FakeLt9611uxc&) = delete;

    const std::shared_ptr<FakeI2cBankedChip>& Chip() const { return m_Chip; }

    // The EDID the chip reports without a sink (display name "AAA"); the chip starts with it.
    static const std::vector<uint8_t>& BuiltInEdid();
    void SetSinkEdid(const std::vector<uint8_t>& edid);
    // The read of this EDID offset is not acknowledged (NONE: every read works).
    void FailEdidReadAt(int offset);

    // CEC frames sent, in order.
    std::vector<std::vector<uint8_t>> CecFrames() const;
    // Bank 0xD0's 0x0D-0x1B at each timing apply, in order.
    std::vector<std::vector<uint8_t>> AppliedTimings() const;

private:
    struct State;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    std::shared_ptr<State> m_State;
};

} // namespace SimChips
