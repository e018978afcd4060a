#pragma once
// The LT8668SX driver on the bridge-chip rig with the chip's model, shared by the driver's test
// files: the chip on bus 1, its reset line recorded, the manual clock, and the driver built on
// first use so that a test can prepare the chip for the constructor.
#include "hal/Lt8668sxControlHal.h"
#include "support/TempRoot.h"
#include "support/devices/FakeLontiumFlashRig.h"
#include "support/devices/FakeLt8668sx.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Lt8668sxControlHalTest : public ::testing::Test {
protected:
    using Hal = Lt8668sxControlHal;
    static constexpr uint8_t BANK_MAIN = 0xE0;

    Lt8668sxControlHalTest() { m_Root.MkDir("/tmp"); }

    Hal& Driver()
    {
        if (!m_Hal) {
            m_Hal = std::make_unique<Hal>(m_Rig.I2c(), m_Rig.Gpio());
        }
        return *m_Hal;
    }

    // A driver past its start-up, with the chip's record cleared.
    Hal& Started()
    {
        Hal& hal = Driver();
        m_Chip.Chip().ClearAccesses();
        m_Chip.Flash().ClearOperations();
        return hal;
    }

    std::vector<std::string> Trace() { return m_Chip.Chip().Trace(); }
    uint8_t Reg(uint8_t bank, uint8_t reg) { return m_Chip.Chip().Get(bank, reg); }
    void SetReg(uint8_t reg, uint8_t value) { m_Chip.Chip().Set(BANK_MAIN, reg, value); }
    // Values driven on the reset line so far; ends the recording, so call it last.
    std::string ResetLine() { return m_Rig.ResetLine(); }

    XP::CManualClockScope m_Clock;
    TestSupport::TempRoot m_Root;
    TestSupport::FakeLt8668sx m_Chip;
    TestSupport::FakeLontiumFlashRig m_Rig{m_Chip.ChipPtr(), m_Chip.Flash(), 1, TestSupport::FakeLt8668sx::DEVICE,
                                           Hal::RESET_PIN};
    std::unique_ptr<Hal> m_Hal;
};
