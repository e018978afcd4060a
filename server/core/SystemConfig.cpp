/*
 * Parses the system configuration file once, in the constructor, and answers board and unit
 * queries from that tree. m_Loaded records whether parsing succeeded; when it did not, each getter
 * that reads the tree returns false, 0 or the unparsed tree. Board entries sit under BOARDS_NODE,
 * each keyed by a location number and holding a BoardInfo object. Unit-wide values sit under
 * UNIT_NODE. Nothing is reread after construction.
 */
#include "core/SystemConfig.h"

#include <log4cpp/Category.hh>

#include <cstdio>

namespace {

constexpr char BOARD_INFO[] = "BoardInfo";
constexpr char CONFIGURATION[] = "Configuration";

} // namespace

SystemConfig::SystemConfig() : m_Log(log4cpp::Category::getInstance("sw.SystemConfig"))
{
    m_Loaded = m_Config.DeserializeFile(SYSTEM_CONFIG_FILE);
}

size_t SystemConfig::GetBoardCount() const
{
    if (!m_Loaded) {
        m_Log.debug("Deserialize config file failed");
        return 0;
    }
    return m_Config[BOARDS_NODE].Length();
}

bool SystemConfig::GetHwInfoAtIndex(uint32_t index, Hardware_t& hardware) const
{
    m_Log.debug("%s", __func__);
    if (!m_Loaded) {
        m_Log.debug("Deserialize config file failed");
        return false;
    }
    const CSF::CParam& boards = m_Config[BOARDS_NODE];
    // index is a position, not a location: the key is looked up by position and then used as the
    // location.
    if (!boards.IsObject() || index >= boards.Length()) {
        m_Log.debug("Either index:%u out of range or no boards in SYSTEM_CONFIG_FILE.", index);
        return false;
    }
    const std::string key = boards.GetKey(index);
    const CSF::CParam& info = boards[key][BOARD_INFO];
    hardware.assembly = info["Assembly"].ToString();
    hardware.bcs = info["BCS"].ToString();
    hardware.board = info["Board"].ToString();
    hardware.pi = info["PI"].ToString();
    hardware.rev = info["Rev"].ToString();
    hardware.run = info["Run"].ToString();
    hardware.serial = info["Serial"].ToString();
    // The key text is read as a location number. A number that is not one of the two known
    // locations gives "Unknown".
    hardware.location = GetLocationName(static_cast<Location_e>(CSF::CParam(key).ToUInt32()));
    m_Log.debug("%s done.", __func__);
    return true;
}

CSF::CParam SystemConfig::GetHwInfo() const
{
    if (!m_Loaded) {
        m_Log.debug("Deserialize config file failed");
        // On a failed parse, the whole unparsed tree is returned rather than the boards node.
        return m_Config;
    }
    return m_Config[BOARDS_NODE];
}

bool SystemConfig::GetMacAddresses(MacAddresses_t& macs) const
{
    m_Log.debug("%s", __func__);
    if (!m_Loaded) {
        m_Log.debug("Deserialize config file failed");
        return false;
    }
    if (!m_Config.KeyExists(BOARDS_NODE)) {
        m_Log.debug("%s Key %s dosn't exsit.", __func__, BOARDS_NODE);
        return false;
    }
    const CSF::CParam& boards = m_Config[BOARDS_NODE];
    if (boards.Length() == 0) {
        m_Log.debug("%s Key %s length should not be zero.", __func__, BOARDS_NODE);
        return false;
    }
    // The MACs come only from the first board entry, whatever its location.
    const CSF::CParam& first = boards[0];
    if (!first.KeyExists(CONFIGURATION)) {
        m_Log.debug("Cannot find MAC configurations in SYSTEM_CONFIG_FILE.");
        return false;
    }
    const CSF::CParam& configuration = first[CONFIGURATION];
    if (!macs.port1.FromString(configuration["MAC"].ToString())) {
        m_Log.debug("Invalid MAC address for Port 1.");
        return false;
    }
    // A bad MAC1 returns false after port1 has already been filled.
    if (!macs.port2.FromString(configuration["MAC1"].ToString())) {
        m_Log.debug("Invalid MAC address for Port 2.");
        return false;
    }
    m_Log.debug("%s done.", __func__);
    return true;
}

bool SystemConfig::GetUnitData(const std::string& key, CSF::CParam& value) const
{
    m_Log.debug("%s", __func__);
    if (!m_Loaded) {
        m_Log.debug("Deserialize config file failed");
        return false;
    }
    if (!m_Config.KeyExists(UNIT_NODE)) {
        m_Log.error("%s: unit node missing from SYSTEM_CONFIG_FILE.", __func__);
        return false;
    }
    const CSF::CParam& unit = m_Config[UNIT_NODE];
    if (!unit.KeyExists(key)) {
        m_Log.error("%s: %s missing from unit node. Validate SYSTEM_CONFIG_FILE.", __func__, key.c_str());
        return false;
    }
    // A missing key is an error, unlike the debug-level messages elsewhere; GetUnitText and the
    // named getters inherit this check.
    value = unit[key];
    return true;
}

bool SystemConfig::GetUnitText(const std::string& key, std::string& text) const
{
    CSF::CParam value;
    if (!GetUnitData(key, value)) {
        return false;
    }
    text = value.ToString();
    return true;
}

bool SystemConfig::GetProductId(std::string& productId) const
{
    return GetUnitText("ProductID", productId);
}

bool SystemConfig::GetUnitSerial(std::string& serial) const
{
    return GetUnitText("UnitSerial", serial);
}

bool SystemConfig::GetUndetectableOptions(CSF::CParam& options) const
{
    return GetUnitData("Options", options);
}

std::string SystemConfig::GetLocationName(Location_e location)
{
    switch (location) {
    case LOCATION_MAIN_BOARD:
        return "Main Board";
    case LOCATION_DAUGHTER_BOARD:
        return "Daughter Board";
    default:
        return "Unknown";
    }
}

// Only checks that BOARDS_NODE exists and logs each board; no state changes. This failure alone is
// also printed to stderr.
bool SystemConfig::Initialize()
{
    if (!m_Loaded) {
        m_Log.debug("Deserialize config file failed");
        return false;
    }
    if (!m_Config.KeyExists(BOARDS_NODE)) {
        std::fprintf(stderr, "Config file failed\n");
        m_Log.debug("Config file failed");
        return false;
    }
    const CSF::CParam& boards = m_Config[BOARDS_NODE];
    m_Log.debug("m_Config[BOARDS_NODE].Length() %zu", boards.Length());
    for (size_t i = 0; i < boards.Length(); ++i) {
        const CSF::CParam& info = boards[i][BOARD_INFO];
        const std::string name = info["Board"].ToString();
        const std::string assembly = info["Assembly"].ToString();
        m_Log.debug("boardIndex %i", static_cast<int>(i));
        m_Log.debug("locStr %s", boards.GetKey(i).c_str());
        m_Log.debug("boardname %s", name.c_str());
        m_Log.debug("assembly %s", assembly.c_str());
        m_Log.debug("boardName %s assembly %s  rev %s pi %s", name.c_str(), assembly.c_str(),
                    info["Rev"].ToString().c_str(), info["PI"].ToString().c_str());
    }
    m_Log.debug("%s done", __func__);
    return true;
}
