#pragma once
// A model of the LT8668SX input bridge on the shared fake banked chip, with its flash
// controller (FakeLontiumFlash, 512 KiB: firmware, OSD and EDID regions). Besides a plain
// register file it acts like the chip where the driver depends on it:
//
//   E1:00-01  chip id 0x19 0x01
//   E0:B4     AVI InfoFrame request: while it holds 1, E0:85-8F and E0:A8-AF show the AVI
//             InfoFrame (header byte 0 to data byte 15) in place of the timing registers;
//             the chip does not end the request by itself
//   F0:0E     InfoFrame capture: writing 0x87 (Dynamic Range and Mastering) or 0x84 (audio)
//             puts the frame received last at F0:C2 on
//
//   SimChips::FakeLt8668sx chip;
//   chip.SetTiming(1920, 1080, 2200, 1125, 148500);
//   bus.Attach(1, SimChips::FakeLt8668sx::DEVICE, chip.ChipPtr());
#include "simchips/FakeI2cBankedChip.h"
#include "simchips/FakeLontiumFlash.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace SimChips {

class FakeLt8668sx {
public:
    static constexpr uint16_t DEVICE = 0x43;
    static constexpr uint8_t BANK_MAIN = 0xE0;
    static constexpr uint8_t BANK_INFOFRAME = 0xF0;

    FakeLt8668sx();
    FakeLt8668sx(const FakeLt8668sx&) = delete;
    FakeLt8668sx& operator=(const FakeLt8668sx&) = delete;

    FakeI2cBankedChip& Chip() { return *m_Chip; }
    const std::shared_ptr<FakeI2cBankedChip>& ChipPtr() const { return m_Chip; }
    FakeLontiumFlash& Flash() { return *m_Flash; }

    // The measured input timing (E0:85-8F), 16-bit values high byte first.
    void SetTiming(uint16_t width, uint16_t height, uint16_t hTotal, uint16_t vTotal, uint32_t pixelClockKHz);
    // The AVI InfoFrame as received, header byte 0 first (at most 19 bytes are shown).
    void SetAviInfoFrame(const std::vector<uint8_t>& frame);
    // The InfoFrames a capture request copies to F0:C2 on.
    void SetHdrInfoFrame(const std::vector<uint8_t>& frame);
    void SetAudioInfoFrame(const std::vector<uint8_t>& frame);
    // An HDR10 source's Dynamic Range and Mastering InfoFrame (type 0x87, version 1, length
    // 26, checksum filled): EOTF 2 (SMPTE ST 2084), BT.2020 primaries and the D65 white point,
    // a 1000 cd/m2 mastering display down to 0.005 cd/m2, MaxCLL 1000 and MaxFALL 400.
    static std::vector<uint8_t> Hdr10InfoFrame();

private:
    struct State_t;
    std::shared_ptr<FakeI2cBankedChip> m_Chip;
    std::unique_ptr<FakeLontiumFlash> m_Flash;
    std::shared_ptr<State_t> m_State;
};

} // namespace SimChips
