/*
 * Publishes the unit's hardware identity into the server data engine. The constructor makes this
 * object the handler of the ModelTable and HardwareTable lists and the Unit group. It then runs
 * four steps: the serial number, one row per readable board from SystemConfig, model rows matched
 * from the models file by board name, and the compliance status. Initialize runs the same steps
 * again in the same order, which the compliance step needs because it reads back the first
 * hardware row. The installed product id is read from the version file on every call and feeds
 * both GetUnitModel and the compliance check.
 */
#include "core/DiscoverHardware.h"

#include "core/CommonInterface.h"
#include "core/PlatformConstants.h"
#include "core/ProductIdentity.h"
#include "csf/CCsfFile.h"
#include "csf/CServerDataEngine.h"
#include "xp/CEnvBlock.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"
#include "xp/Str.h"

#include <log4cpp/Category.hh>

namespace {

// First argument of GetVar when the compliance step reads back a hardware row.
constexpr char DB_AUTH_USER[] = "csf.server";
constexpr char UNIT_GROUP[] = "Unit";
constexpr char HARDWARE_TABLE[] = "HardwareTable";
constexpr char MODEL_TABLE[] = "ModelTable";
// Instance of every list, group and unit variable published here; table rows get their own ids
// from COid.
constexpr char TABLE_INSTANCE[] = ".0";

} // namespace

DiscoverHardware::DiscoverHardware(CSF::CServerDataEngine& engine)
    : m_Engine(engine), m_Log(log4cpp::Category::getInstance("sw.DiscoverHardware"))
{
    // Created before the steps below because every InsertRow and UpdateVar they make targets these
    // lists and this group.
    m_Engine.CreateList(MODEL_TABLE, TABLE_INSTANCE, this);
    m_Engine.CreateList(HARDWARE_TABLE, TABLE_INSTANCE, this);
    m_Engine.CreateGroup(UNIT_GROUP, TABLE_INSTANCE, this);

    SetUnitSerial();
    UpdateHardwareTable();
    UpdateModelTable();
    SetUnitComplianceStatus();
}

DiscoverHardware::~DiscoverHardware() = default;

std::string DiscoverHardware::GetInstalledProductId() const
{
    const XP::CEnvBlock version(XP::DeviceRoot::Resolve(VERSION_FILE));
    return version.GetValue("productId", "");
}

std::string DiscoverHardware::GetUnitModel() const
{
    const std::string productId = GetInstalledProductId();
    if (productId.empty()) {
        SW_LOG_DEBUG(m_Log, "no productId in %s", VERSION_FILE);
        // A missing file or key gives the same model as PRODUCT_ID_SOLLWIND_VESK below.
        return PRODUCT_ID_RKTX_4;
    }
    if (productId == PRODUCT_ID_SOLLWIND_VESK) {
        return PRODUCT_ID_RKTX_4;
    }
    return productId;
}

void DiscoverHardware::SetUnitSerial()
{
    std::string serial;
    // On failure unitSerialNumber keeps whatever it held; no empty serial is written.
    if (!m_SystemConfig.GetUnitSerial(serial)) {
        m_Log.debug("%s Get unit seriral number failed", __func__);
        return;
    }
    m_Engine.UpdateVar("unitSerialNumber", TABLE_INSTANCE, serial, false, CSF::CParam(CSF::CParam::TYPE_INTEGER),
                       true);
}

void DiscoverHardware::UpdateHardwareTable()
{
    const size_t count = m_SystemConfig.GetBoardCount();
    for (size_t i = 0; i < count; ++i) {
        SystemConfig::Hardware_t hardware;
        // A board that cannot be read is skipped without renumbering: with three boards and index
        // 1 failing, rows 1 and 3 are inserted and row 2 never exists.
        if (!m_SystemConfig.GetHwInfoAtIndex(static_cast<uint32_t>(i), hardware)) {
            continue;
        }
        CSF::CParam row = CSF::CParam::MakeObject();
        row.AddParam("hardwareAssembly", hardware.assembly);
        row.AddParam("hardwareBcs", hardware.bcs);
        row.AddParam("hardwareName", hardware.board);
        row.AddParam("hardwarePI", hardware.pi);
        row.AddParam("hardwareRev", hardware.rev);
        row.AddParam("hardwareRun", hardware.run);
        row.AddParam("hardwareSerial", hardware.serial);
        row.AddParam("hardwareLocation", hardware.location);
        m_Log.debug("%s: Adding new hardware %s into HardwareTable", __func__, hardware.board.c_str());
        // Row ids start at 1 (board index + 1); the compliance step depends on board 0 landing at
        // ".1".
        m_Engine.InsertRow(HARDWARE_TABLE, TABLE_INSTANCE, CSF::COid(static_cast<uint32_t>(i + 1)), row);
    }
}

void DiscoverHardware::UpdateModelTable()
{
    const CSF::CCsfFile models(MODELS_FILE);
    const CSF::CParam& modules = models.Body()["Modules"];
    // A models file with no Modules entry, or an empty one, publishes no model rows.
    if (modules.Length() == 0) {
        return;
    }
    const size_t count = m_SystemConfig.GetBoardCount();
    for (size_t i = 0; i < count; ++i) {
        SystemConfig::Hardware_t hardware;
        if (!m_SystemConfig.GetHwInfoAtIndex(static_cast<uint32_t>(i), hardware)) {
            continue;
        }
        for (size_t m = 0; m < modules.Length(); ++m) {
            const CSF::CParam& module = modules[m];
            // Boards and models are joined on the board name equalling the module's HardwareId;
            // each matching module adds a row under the board's id, the same id as its
            // HardwareTable row.
            if (module["HardwareId"].ToString() != hardware.board) {
                continue;
            }
            CSF::CParam row = CSF::CParam::MakeObject();
            row.AddParam("modelId", module["Key"]);
            row.AddParam("modelName", module["Model"]);
            row.AddParam("modelType", module["Description"]);
            m_Log.debug("%s: Adding new model %s into ModelTable", __func__, module["Key"].ToString().c_str());
            m_Engine.InsertRow(MODEL_TABLE, TABLE_INSTANCE, CSF::COid(static_cast<uint32_t>(i + 1)), row);
        }
    }
}

void DiscoverHardware::SetUnitComplianceStatus()
{
    const std::string installedId = GetInstalledProductId();
    std::string unitId = installedId;
    const CSF::CCsfFile unitInfo(UNIT_INFO_FILE);
    // Without a valid unit info file holding a Unit group, the unit id stays equal to the
    // installed id.
    if (unitInfo.IsValid() && unitInfo.Body().KeyExists(UNIT_GROUP)) {
        unitId = unitInfo.Body()[UNIT_GROUP]["ProductID"].ToString();
    }
    // Reads the name in hardware row ".1", which UpdateHardwareTable fills from board index 0, so
    // that table must be published first; an absent value gives an empty string.
    const std::string boardId = m_Engine.GetVar(DB_AUTH_USER, "hardwareName", ".1", true).Val().ToString("");

    // The board check runs only when the product ids match, so a product mismatch wins over a
    // board mismatch; passing both checks leaves OK.
    UnitCompliance_e status = UNIT_COMPLIANCE_OK;
    if (!CommonInterface::IsProductIdMatch(installedId, unitId)) {
        status = UNIT_COMPLIANCE_PRODUCT_MISMATCH;
    } else if (!CommonInterface::IsHardwareBoardIdMatch(boardId, installedId)) {
        status = UNIT_COMPLIANCE_BOARD_MISMATCH;
    }
    m_Log.debug("%s: installed %s, unit %s, board %s: status %u", __func__, installedId.c_str(), unitId.c_str(),
                boardId.c_str(), static_cast<uint32_t>(status));
    // Published as the enum's number, e.g. "3" for a board mismatch.
    m_Engine.UpdateVar("unitComplianceStatus", TABLE_INSTANCE, XP::Str::ToStr(status), false,
                       CSF::CParam(CSF::CParam::TYPE_INTEGER), true);
}

// Repeats the constructor's sequence, inserting the same row ids again.
void DiscoverHardware::Initialize()
{
    SetUnitSerial();
    UpdateHardwareTable();
    UpdateModelTable();
    SetUnitComplianceStatus();
}

// Empty: calling it changes no parameter.
void DiscoverHardware::DiscoverOptionCards() {}
