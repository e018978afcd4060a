#pragma once
// The simulated I2C buses of a simulated unit: reads "/etc/sollwind/sim-chips.json" under the
// device root and installs a FakeI2c with the chips it names, so that the bridge-chip drivers
// find their chips where a unit has them:
//
//   { "chips": [
//     { "name": "lt8668sx", "options": { "source": "hdmi", "width": 1920, "height": 1080,
//                                        "h_total": 2200, "v_total": 1125, "pixel_clock_khz": 148500 } },
//     { "name": "lt9611uxc", "options": { "display_edid": "00ffffffffffff00..." } },
//     { "name": "lt86121ex" },
//     { "name": "register-file", "bus": 1, "address": "0x35" } ] }
//
// "bus" and "address" default to the chip's place on a unit (LT8668SX 1/0x43, LT9611UXC
// 0/0x2B, LT86121EX 0/0x4D); a plain register file (LED drivers, expanders) needs both. The
// source is "none", "hdmi" (hot plug on the HDMI connector) or "usbc"; "hdr": "hdr10" makes a
// connected source send HDR10 (its mastering InfoFrame, HDR state 2). A unit (device root
// "/") is never configured, whatever its files hold.
//
// Built once at start on main's thread, before the buses open, and destroyed after every
// driver; the chips then answer the drivers' threads under their own locks. Each chip keeps
// only its recent accesses. Logs on "sw.simchips.setup".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SimChips {

class FakeI2c;
class FakeI2cBankedChip;
class FakeLt8668sx;
class FakeLt9611uxc;
class FakeLt86121ex;

class SimChipBus {
public:
    static constexpr const char* CONFIG_PATH = "/etc/sollwind/sim-chips.json";
    // Accesses each chip and the bus keep for a look in a debugger.
    static constexpr size_t RECORD_LIMIT = 1024;

    // True on a simulated root that holds the configuration file.
    static bool IsConfigured();
    // The installed bus with every chip the file names that could be built, one log line for
    // each attached chip and one error for each refused entry. nullptr (logged) when the file
    // cannot be read or is not such an object: nothing is installed then.
    static std::unique_ptr<SimChipBus> Install();

    // Uninstalls the bus (the implementation installed before comes back).
    ~SimChipBus();
    SimChipBus(const SimChipBus&) = delete;
    SimChipBus& operator=(const SimChipBus&) = delete;

    FakeI2c& Bus() { return *m_Bus; }
    // Names of the attached chips, in the file's order.
    const std::vector<std::string>& Chips() const { return m_Chips; }
    // The LT8668SX model, or nullptr when the file names none.
    FakeLt8668sx* InputBridge() { return m_Lt8668sx.get(); }

private:
    struct Entry_t;
    SimChipBus();
    bool Attach(const Entry_t& entry, std::string& error);

    std::unique_ptr<FakeI2c> m_Bus;
    std::unique_ptr<FakeLt8668sx> m_Lt8668sx;
    std::vector<std::unique_ptr<FakeLt9611uxc>> m_Lt9611uxc;
    std::vector<std::unique_ptr<FakeLt86121ex>> m_Lt86121ex;
    std::vector<std::shared_ptr<FakeI2cBankedChip>> m_Plain;
    std::vector<std::string> m_Chips;
};

} // namespace SimChips
