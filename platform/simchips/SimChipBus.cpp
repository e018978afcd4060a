/*
 * Reads the simulated-chip configuration, checks each entry and attaches the matching chip model
 * to one FakeI2c. Install loads the file with ReadConfig and fills each Entry_t with the default
 * place for its name. It then reads any given bus and address with ReadNumber, checks their range
 * and hands the entry to Attach, which checks the chip's options, builds the model and attaches
 * its banked chip. An entry that fails is logged and skipped, and the other entries still go
 * ahead. SimChipBus owns the models in one member per chip type, and every chip is given the same
 * access limit as the bus.
 */
#include "simchips/SimChipBus.h"

#include "simchips/FakeI2c.h"
#include "simchips/FakeI2cBankedChip.h"
#include "simchips/FakeLt86121ex.h"
#include "simchips/FakeLt8668sx.h"
#include "simchips/FakeLt9611uxc.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace SimChips {

namespace {

constexpr uint8_t LT8668SX_BANK = 0xE0;
constexpr uint8_t LT8668SX_USBC_HOT_PLUG = 0x95;
constexpr uint8_t LT8668SX_HDMI_HOT_PLUG = 0xA5;
// 2: the source sends a Dynamic Range and Mastering InfoFrame whose content changed.
constexpr uint8_t LT8668SX_HDR_STATE = 0x93;
constexpr uint8_t HDR_STATE_CHANGED = 2;
constexpr uint32_t EDID_BYTES = 256;
// 7-bit addresses outside the reserved ones.
constexpr uint32_t FIRST_ADDRESS = 0x03;
constexpr uint32_t LAST_ADDRESS = 0x77;

log4cpp::Category& SetupLog()
{
    return log4cpp::Category::getInstance("sw.simchips.setup");
}

// An unsigned option given as a number or as text ("0x35", "53"); a missing key leaves value.
bool ReadNumber(const nlohmann::json& object, const char* key, uint32_t& value, std::string& error)
{
    // A non-object or an absent key counts as success and leaves value untouched, which is how the
    // callers' defaults survive.
    if (!object.is_object() || !object.contains(key)) {
        return true;
    }
    const nlohmann::json& item = object.at(key);
    // Negative and fractional JSON numbers are not unsigned, so they fall through to the error.
    if (item.is_number_unsigned()) {
        if (item.get<uint64_t>() <= UINT32_MAX) {
            value = static_cast<uint32_t>(item.get<uint64_t>());
            return true;
        }
    } else if (item.is_string()) {
        const std::string text = item.get<std::string>();
        char* end = nullptr;
        // Base 0 follows the prefix: "0x35" and "53" both give 53, and a leading 0 reads as octal.
        // The '-' test is needed because strtoull would accept a minus sign and negate the value,
        // and *end catches trailing text.
        const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
        if (!text.empty() && text[0] != '-' && *end == '\0' && parsed <= UINT32_MAX) {
            value = static_cast<uint32_t>(parsed);
            return true;
        }
    }
    error = std::string("\"") + key + "\" must be an unsigned 32-bit number";
    return false;
}

bool ReadHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
        // strtoul skips leading spaces and accepts a sign, so the first character must itself be a
        // hex digit; *end rejects a bad second character, as in "4g".
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

// A CTA-861 InfoFrame with its checksum (byte 3) set so that all bytes sum to 0.
std::vector<uint8_t> WithChecksum(std::vector<uint8_t> frame)
{
    uint8_t sum = 0;
    for (const uint8_t byte : frame) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    // The frame needs at least 4 bytes. For the audio frame in Attach, the other bytes sum to
    // 0x9D, so byte 3 becomes 0x63.
    frame[3] = static_cast<uint8_t>(0x100 - sum);
    return frame;
}

bool ReadConfig(nlohmann::json& config)
{
    const std::string path = XP::DeviceRoot::Resolve(SimChipBus::CONFIG_PATH);
    std::ifstream in(path);
    if (!in) {
        SW_LOG_ERROR(SetupLog(), "cannot read %s", path.c_str());
        return false;
    }
    // With false as the third argument, a parse error returns a discarded value instead of
    // throwing. A missing "chips" counts as an empty list, so such a file installs a bus with no
    // chips.
    config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_discarded() || !config.is_object() || !config.value("chips", nlohmann::json::array()).is_array()) {
        SW_LOG_ERROR(SetupLog(), "%s is not an object with a \"chips\" list", path.c_str());
        return false;
    }
    return true;
}

} // namespace

struct SimChipBus::Entry_t {
    std::string name;
    uint32_t bus = 0;
    uint32_t address = 0;
    nlohmann::json options;
};

SimChipBus::SimChipBus() : m_Bus(std::make_unique<FakeI2c>())
{
    m_Bus->SetRecordLimit(RECORD_LIMIT);
}

SimChipBus::~SimChipBus() = default;

bool SimChipBus::IsConfigured()
{
    // A real root reports false even when the file exists there.
    if (XP::DeviceRoot::IsRealRoot()) {
        return false;
    }
    struct stat st {};
    return ::stat(XP::DeviceRoot::Resolve(CONFIG_PATH).c_str(), &st) == 0;
}

bool SimChipBus::Attach(const Entry_t& e, std::string& error)
{
    std::shared_ptr<FakeI2cBankedChip> chip;
    if (e.name == "lt8668sx") {
        // InputBridge returns only one model, so a second LT8668SX entry is refused.
        if (m_Lt8668sx) {
            error = "only one LT8668SX";
            return false;
        }
        uint32_t width = 0, height = 0, hTotal = 0, vTotal = 0, clock = 0;
        for (auto [key, value] :
             {std::pair{"width", &width}, std::pair{"height", &height}, std::pair{"h_total", &hTotal},
              std::pair{"v_total", &vTotal}, std::pair{"pixel_clock_khz", &clock}}) {
            if (!ReadNumber(e.options, key, *value, error)) {
                return false;
            }
        }
        // Every option is checked before the model is built, so a refused entry leaves m_Lt8668sx
        // null and a later entry can still take its place.
        const std::string source = e.options.is_object() ? e.options.value("source", std::string("none")) : "none";
        if (source != "none" && source != "hdmi" && source != "usbc") {
            error = "\"source\" must be none, hdmi or usbc";
            return false;
        }
        const std::string hdr = e.options.is_object() ? e.options.value("hdr", std::string("none")) : "none";
        if (hdr != "none" && hdr != "hdr10") {
            error = "\"hdr\" must be none or hdr10";
            return false;
        }
        m_Lt8668sx = std::make_unique<FakeLt8668sx>();
        // With no source, the timing and the audio and HDR frames stay unset, and "hdr" has no
        // effect.
        if (source != "none") {
            m_Lt8668sx->SetTiming(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                  static_cast<uint16_t>(hTotal), static_cast<uint16_t>(vTotal), clock);
            // A source sends two-channel PCM at 48000 Hz: its CTA-861 audio InfoFrame (type 0x84,
            // version 1, length 10; 2 channels, 48 kHz, 16 bits, allocation 0).
            m_Lt8668sx->SetAudioInfoFrame(WithChecksum({0x84, 0x01, 0x0A, 0x00, 0x01, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0}));
            if (hdr == "hdr10") {
                m_Lt8668sx->SetHdrInfoFrame(FakeLt8668sx::Hdr10InfoFrame());
                m_Lt8668sx->Chip().Set(LT8668SX_BANK, LT8668SX_HDR_STATE, HDR_STATE_CHANGED);
            }
        }
        // Both hot-plug registers are always written, with 1 only on the connector that source
        // names.
        m_Lt8668sx->Chip().Set(LT8668SX_BANK, LT8668SX_HDMI_HOT_PLUG, source == "hdmi" ? 1 : 0);
        m_Lt8668sx->Chip().Set(LT8668SX_BANK, LT8668SX_USBC_HOT_PLUG, source == "usbc" ? 1 : 0);
        chip = m_Lt8668sx->ChipPtr();
    } else if (e.name == "lt9611uxc") {
        std::vector<uint8_t> edid;
        const std::string hex = e.options.is_object() ? e.options.value("display_edid", std::string()) : "";
        // An empty or absent "display_edid" keeps the model's built-in EDID; any other value must
        // decode to exactly 256 bytes, which is 512 hex digits.
        if (!hex.empty() && (!ReadHex(hex, edid) || edid.size() != EDID_BYTES)) {
            error = "\"display_edid\" must be 256 bytes in hexadecimal";
            return false;
        }
        m_Lt9611uxc.push_back(std::make_unique<FakeLt9611uxc>(std::make_shared<FakeI2cBankedChip>()));
        if (!edid.empty()) {
            m_Lt9611uxc.back()->SetSinkEdid(edid);
        }
        chip = m_Lt9611uxc.back()->Chip();
    } else if (e.name == "lt86121ex") {
        m_Lt86121ex.push_back(std::make_unique<FakeLt86121ex>(std::make_shared<FakeI2cBankedChip>()));
        chip = m_Lt86121ex.back()->Chip();
    } else if (e.name == "register-file") {
        // NO_BANK_REGISTER gives a plain register file, and m_Plain holds it next to the typed
        // models.
        chip = std::make_shared<FakeI2cBankedChip>(FakeI2cBankedChip::NO_BANK_REGISTER);
        m_Plain.push_back(chip);
    } else {
        error = "unknown chip \"" + e.name + "\"";
        return false;
    }
    // Only an accepted entry reaches this point, so every attached chip gets the same access
    // limit.
    chip->SetAccessLimit(RECORD_LIMIT);
    m_Bus->Attach(static_cast<int>(e.bus), static_cast<uint16_t>(e.address), chip);
    return true;
}

std::unique_ptr<SimChipBus> SimChipBus::Install()
{
    nlohmann::json config;
    if (!ReadConfig(config)) {
        return nullptr;
    }
    // The constructor is private, so new is used here instead of make_unique.
    std::unique_ptr<SimChipBus> bus(new SimChipBus());
    for (const auto& item : config.value("chips", nlohmann::json::array())) {
        Entry_t entry;
        entry.name = item.is_object() ? item.value("name", std::string()) : std::string();
        entry.options = item.is_object() ? item.value("options", nlohmann::json::object()) : nlohmann::json::object();
        const bool plain = entry.name == "register-file";
        // The defaults depend on the name: LT8668SX on bus 1 at 0x43, LT9611UXC on bus 0 at 0x2B,
        // and any other name on bus 0 at 0x4D; Attach later refuses an unknown name.
        entry.bus = entry.name == "lt8668sx" ? 1 : 0;
        entry.address = entry.name == "lt8668sx" ? 0x43 : entry.name == "lt9611uxc" ? 0x2B : 0x4D;
        std::string error;
        // The && stops at the first bad number, so its error message is the one kept.
        bool ok = ReadNumber(item, "bus", entry.bus, error) && ReadNumber(item, "address", entry.address, error);
        if (ok && plain && !(item.contains("bus") && item.contains("address"))) {
            error = "a register file needs \"bus\" and \"address\"";
            ok = false;
        }
        // The range is checked after defaults and given values are merged, so "bus": 2 or
        // "address": 0x78 is refused whatever the name.
        if (ok && (entry.bus > 1 || entry.address < FIRST_ADDRESS || entry.address > LAST_ADDRESS)) {
            error = "bus 0 or 1 and a 7-bit address from 0x03 to 0x77";
            ok = false;
        }
        ok = ok && bus->Attach(entry, error);
        if (!ok) {
            SW_LOG_ERROR(SetupLog(), "simulated chip not attached: %s: %s", item.dump().c_str(), error.c_str());
            continue;
        }
        bus->m_Chips.push_back(entry.name);
        // The EDID's 512 hexadecimal digits would swamp the line.
        nlohmann::json shown = entry.options;
        // Only the copy that is logged is shortened; entry.options keeps the full EDID.
        if (shown.is_object() && shown.contains("display_edid")) {
            shown["display_edid"] = "256 bytes";
        }
        SW_LOG_NOTICE(SetupLog(), "attached simulated chip %s on i2c-%u at 0x%02x %s", entry.name.c_str(), entry.bus,
                      entry.address, shown.dump().c_str());
    }
    return bus;
}

} // namespace SimChips
