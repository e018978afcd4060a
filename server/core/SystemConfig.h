#pragma once
// The unit's system configuration as the platform writes it at boot: the boards fitted
// (identity, revision, serial, location, MAC addresses) and the unit itself (product id,
// serial number, options that cannot be detected). Read once at construction; an owner that
// wants fresh data builds a new object. Never writes the file or any parameter.
#include "csf/CParam.h"
#include "xp/CMacAddress.h"

#include <cstdint>
#include <string>

namespace log4cpp {
class Category;
}

class SystemConfig {
public:
    static constexpr char SYSTEM_CONFIG_FILE[] = "/tmp/systemconfig.json";
    static constexpr char BOARDS_NODE[] = "Boards";
    static constexpr char UNIT_NODE[] = "Unit";

    // A board's location is its key in the boards node.
    enum Location_e : uint32_t {
        LOCATION_NONE = 0,
        LOCATION_MAIN_BOARD = 1,
        LOCATION_DAUGHTER_BOARD = 2,
    };

    struct Hardware_t {
        std::string assembly;
        std::string bcs;
        std::string board; // also the hardware board id
        std::string pi;
        std::string rev;
        std::string run;
        std::string serial;
        std::string location; // location name
    };

    struct MacAddresses_t {
        XP::CMacAddress port1;
        XP::CMacAddress port2;
    };

    SystemConfig();

    // Boards, addressed 0..count-1 in the order of the file.
    size_t GetBoardCount() const;
    bool GetHwInfoAtIndex(uint32_t index, Hardware_t& hardware) const;
    CSF::CParam GetHwInfo() const;
    // MAC addresses of the two network ports, from the first board.
    bool GetMacAddresses(MacAddresses_t& macs) const;

    // Members of the unit node; outputs are written only on success.
    bool GetUnitData(const std::string& key, CSF::CParam& value) const;
    bool GetProductId(std::string& productId) const;
    bool GetUnitSerial(std::string& serial) const;
    bool GetUndetectableOptions(CSF::CParam& options) const;

    static std::string GetLocationName(Location_e location);

    // Checks that the boards node exists and logs what it holds.
    bool Initialize();

private:
    bool GetUnitText(const std::string& key, std::string& text) const;

    CSF::CParam m_Config;
    log4cpp::Category& m_Log;
    bool m_Loaded = false;
};
