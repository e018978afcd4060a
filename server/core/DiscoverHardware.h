#pragma once
// Publishes the unit's identity as parameters once, before any driver is built: the unit
// serial number, one HardwareTable row per fitted board, the ModelTable rows of the models
// those boards carry, and the compliance status of installed software, unit and main board.
// Also reads the product id of the installed software, from which the unit model comes.
//
// It is the handler of the "Unit" group and the two lists, and executes no client operation
// of its own: every handler slot keeps the framework's default.
#include "core/SystemConfig.h"
#include "csf/ICsfHandler.h"

#include <cstdint>
#include <string>

namespace CSF {
class CServerDataEngine;
}
namespace log4cpp {
class Category;
}

class DiscoverHardware : public CSF::ICsfHandler {
public:
    static constexpr char VERSION_FILE[] = "/rfs/active/etc/version";
    static constexpr char MODELS_FILE[] = "/usr/share/oem/models.json";

    // unitComplianceStatus.
    enum UnitCompliance_e : uint32_t {
        UNIT_COMPLIANCE_NONE = 0,
        UNIT_COMPLIANCE_OK = 1,
        UNIT_COMPLIANCE_PRODUCT_MISMATCH = 2, // installed product id does not fit the unit's
        UNIT_COMPLIANCE_BOARD_MISMATCH = 3,   // main board does not carry the installed product
    };

    explicit DiscoverHardware(CSF::CServerDataEngine& engine);
    ~DiscoverHardware() override;

    // The product id of the installed software; the family edition (or none) is "R-KTX-4".
    // The version file is read on every call.
    std::string GetUnitModel() const;

    void SetUnitSerial();
    void UpdateHardwareTable();
    void UpdateModelTable();
    void SetUnitComplianceStatus();
    // Publishes everything again, in the constructor's order.
    void Initialize();
    void DiscoverOptionCards();

private:
    // "productId" of the version file; empty when the file or key is missing.
    std::string GetInstalledProductId() const;

    SystemConfig m_SystemConfig;
    CSF::CServerDataEngine& m_Engine;
    log4cpp::Category& m_Log;
};
