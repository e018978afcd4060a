/*
 * Builds the LT8668SX model: a banked chip, the flash controller attached to that same chip, and
 * hooks that make a few registers act like the chip. Nineteen read hooks show the stored AVI
 * InfoFrame over the timing registers while E0:B4 holds 1. A write hook on the capture register
 * copies the stored HDR or audio frame to F0:C2. The setters fill one shared State_t under its
 * lock, and the hooks read it on the drivers' threads; SetTiming writes the register file
 * directly.
 */
#include "simchips/FakeLt8668sx.h"

#include <mutex>

namespace SimChips {

namespace {

constexpr uint8_t BANK_CHIP_ID = 0xE1;
constexpr uint8_t REG_AVI_REQUEST = 0xB4;
constexpr uint8_t REG_CAPTURE_TYPE = 0x0E;
constexpr uint8_t REG_CAPTURE_DATA = 0xC2;
constexpr uint8_t INFOFRAME_DRM = 0x87;
constexpr uint8_t INFOFRAME_AUDIO = 0x84;

// Where byte i of the AVI InfoFrame shows while the request stands.
uint8_t AviRegister(size_t i)
{
    // Indexes 0-10 map to 0x85-0x8F and indexes 11-18 to 0xA8-0xAF; for example, i = 12 gives
    // 0xA9.
    return static_cast<uint8_t>(i < 11 ? 0x85 + i : 0xA8 + (i - 11));
}

} // namespace

struct FakeLt8668sx::State_t {
    std::mutex lock;
    std::vector<uint8_t> avi = std::vector<uint8_t>(19, 0);
    std::vector<uint8_t> hdr;
    std::vector<uint8_t> audio;
};

// m_Flash is built from m_Chip, so m_Chip must stay declared before m_Flash.
FakeLt8668sx::FakeLt8668sx()
    : m_Chip(std::make_shared<FakeI2cBankedChip>(0xFF, BANK_MAIN)),
      m_Flash(std::make_unique<FakeLontiumFlash>(m_Chip, FakeLontiumFlash::LT8668SX)),
      m_State(std::make_shared<State_t>())
{
    m_Chip->Set(BANK_CHIP_ID, 0x00, {0x19, 0x01});

    std::shared_ptr<State_t> state = m_State;
    for (size_t i = 0; i < 19; ++i) {
        m_Chip->OnRead(BANK_MAIN, AviRegister(i),
                       [state, i](FakeI2cBankedChip& chip, uint8_t, uint8_t, uint8_t& value) {
                           // The request is checked on every read, so the overlay starts and stops
                           // with the driver's own writes to E0:B4; any other value leaves the
                           // stored timing byte to show.
                           if (chip.Get(BANK_MAIN, REG_AVI_REQUEST) != 1) {
                               return FakeI2cBankedChip::Hook_e::PASS;
                           }
                           std::lock_guard<std::mutex> lock(state->lock);
                           value = state->avi[i];
                           return FakeI2cBankedChip::Hook_e::HANDLED;
                       });
    }
    m_Chip->OnWrite(BANK_INFOFRAME, REG_CAPTURE_TYPE,
                    [state](FakeI2cBankedChip& chip, uint8_t, uint8_t, uint8_t value) {
                        std::lock_guard<std::mutex> lock(state->lock);
                        // An empty stored frame, or any other type value, leaves F0:C2 onward as
                        // it was.
                        if (value == INFOFRAME_DRM && !state->hdr.empty()) {
                            chip.Set(BANK_INFOFRAME, REG_CAPTURE_DATA, state->hdr);
                        } else if (value == INFOFRAME_AUDIO && !state->audio.empty()) {
                            chip.Set(BANK_INFOFRAME, REG_CAPTURE_DATA, state->audio);
                        }
                        return FakeI2cBankedChip::Hook_e::PASS;
                    });
}

void FakeLt8668sx::SetTiming(uint16_t width, uint16_t height, uint16_t hTotal, uint16_t vTotal, uint32_t pixelClockKHz)
{
    auto hi = [](uint32_t v) { return static_cast<uint8_t>(v >> 8); };
    auto lo = [](uint32_t v) { return static_cast<uint8_t>(v); };
    // Eleven bytes are written from 0x85, each value high byte first: 148500 kHz becomes 0x02 0x44
    // 0x14, and an hTotal of 2200 becomes 0x08 0x98.
    m_Chip->Set(BANK_MAIN, 0x85,
                {static_cast<uint8_t>(pixelClockKHz >> 16), hi(pixelClockKHz), lo(pixelClockKHz), hi(hTotal),
                 lo(hTotal), hi(vTotal), lo(vTotal), hi(width), lo(width), hi(height), lo(height)});
}

void FakeLt8668sx::SetAviInfoFrame(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    // The frame is reset to 19 zeros first, so a shorter frame leaves none of the previous frame's
    // bytes; bytes past 19 are dropped.
    m_State->avi.assign(19, 0);
    for (size_t i = 0; i < frame.size() && i < 19; ++i) {
        m_State->avi[i] = frame[i];
    }
}

void FakeLt8668sx::SetHdrInfoFrame(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    m_State->hdr = frame;
}

std::vector<uint8_t> FakeLt8668sx::Hdr10InfoFrame()
{
    // Primaries (green, blue, red) and white point in units of 0.00002, 16-bit values low byte
    // first.
    std::vector<uint8_t> frame = {0x87, 0x01, 0x1A, 0x00, 0x02, 0x00};
    for (const uint16_t value : {8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450, 1000, 50, 1000, 400}) {
        frame.push_back(static_cast<uint8_t>(value & 0xFF));
        frame.push_back(static_cast<uint8_t>(value >> 8));
    }
    uint8_t sum = 0;
    for (const uint8_t byte : frame) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    // Byte 3 is still 0 while the bytes are summed, so 0x100 minus the sum makes all bytes add to
    // 0 mod 256; a sum of 0 gives 0x100, which the cast turns into 0.
    frame[3] = static_cast<uint8_t>(0x100 - sum);
    return frame;
}

void FakeLt8668sx::SetAudioInfoFrame(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> lock(m_State->lock);
    m_State->audio = frame;
}

} // namespace SimChips
