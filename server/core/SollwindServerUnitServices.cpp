// The server's unit-wide services that belong to no single component: the unit status from
// the alarm states, the reactions to the watched variables, the repair of settings that
// cannot hold for the installed logic image or features, the time zone, the HTTP switch of
// the web container, the boot-configuration partition and the factory reset.
#include "core/SollwindServer.h"

#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "xp/CFile.h"
#include "xp/CFs.h"
#include "xp/CProgramRunner.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <string_view>

namespace {

// Only these two alarm values move the unit status; any other value is ignored.
constexpr uint32_t ALARM_CLEARED = 1;
constexpr uint32_t ALARM_ACTIVE = 3;

constexpr char ZONEINFO_DIR[] = "/etc/zoneinfo/";
constexpr char TIMEZONE_FILE[] = "/etc/timezone";
constexpr char HTTP_SWITCH_FILE[] = "/rfs/active/var/config/container_shared_msg";
constexpr char FACTORY_RESET_PROGRAM[] = "/usr/sbin/default";
constexpr uint32_t BOOTCONF_SETTLE_MS = 1000;
// The mount point is only written by this process; nobody else needs to write into it.
constexpr int BOOTCONF_MOUNT_POINT_MODE = 0755;

// Settings forced by a unit-mode change: the transmitter's value and everybody else's.
struct UnitModeSetting_t {
    const char* name;
    const char* inst;
    uint32_t transmitter;
    uint32_t other;
};
// Example: a transmitter sets analogaudioDirection.1 to 1, and any other mode sets it to 2.
constexpr UnitModeSetting_t UNIT_MODE_SETTINGS[] = {
    {"analogaudioDirection", ".1", 1, 2},        {"analogaudioInputAudioSource", ".1", 1, 4},
    {"inputselectionPrimary", ".0", 1, 3},       {"inputselectionAudioSource", ".0", 1, 4},
    {"danteaudiooutputAudioSource", ".1", 1, 4},
};
// Cleared to an empty value on every unit-mode event.
constexpr const char* NMOS_LAST_CONNECTIONS[] = {"nmosLastConnectId", "nmosLastConnectAudioId", "nmosLastConnectAncId"};

// Receiver-only values a transmitter finds at start: the value it cannot use and its own.
struct TransmitterRepair_t {
    const char* name;
    const char* inst;
    uint32_t receiverValue;
    uint32_t repaired;
};
// Applied only in transmitter mode and only on an exact match. For example,
// inputselectionPrimary.0 at 3 becomes 1, while at 2 it is left alone.
constexpr TransmitterRepair_t TRANSMITTER_REPAIRS[] = {
    {"inputselectionPrimary", ".0", 3, 1},
    {"inputselectionAudioSource", ".0", 4, 1},
    {"analogaudioInputAudioSource", ".1", 4, 1},
    {"danteaudiooutputAudioSource", ".1", 4, 1},
};

// A parameter text as a number: its leading decimal number; "true" and "false" in any
// letter case when the text is not exactly a number; 0 for a text without a number.
uint32_t ReadNumber(const std::string& text)
{
    return CSF::CParam(text).ToUInt32(0);
}

// Replaces a device file's content; false when it could not be opened or written whole.
bool WriteDeviceFile(const std::string& path, const std::string& text)
{
    XP::CFile file(XP::DeviceRoot::Resolve(path), XP::CFile::MODE_CREATE_WRITE);
    // A partial write counts as a failure because the byte count must equal the text size.
    return file.Open() && file.Write(text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

} // namespace

void SollwindServer::HandleEvent(const std::string& name, const CSF::COid&, const std::string& oldVal,
                                 const std::string& newVal, const CSF::CParam&)
{
    using Handler_t = void (*)(SollwindServer&, const std::string& oldVal, const std::string& newVal);
    // Matched by exact name; the first match wins and unmatched names are dropped. The instance is
    // ignored, so every alarmState instance takes the same path.
    static const std::pair<const char*, Handler_t> HANDLERS[] = {
        {"alarmState", [](SollwindServer& s, const std::string&, const std::string& v) { s.SetUnitStatus(v); }},
        {"unitMode", [](SollwindServer& s, const std::string& o, const std::string& v) { s.ProcessUnitMode(o, v); }},
        {"utilityResetSettings",
         [](SollwindServer& s, const std::string&, const std::string&) { s.ProcessFactoryReset(); }},
        {"profileApplyProfile",
         [](SollwindServer& s, const std::string&, const std::string&) {
             {
                 // The lock is released before CheckProfile, which takes the same non-recursive
                 // mutex again.
                 std::lock_guard<std::mutex> lock(s.m_UnitStatusLock);
                 s.m_ApplyProfile = true;
             }
             s.CheckProfile();
         }},
        {"datetimeTimeZone", [](SollwindServer& s, const std::string&, const std::string& v) { s.SetTimeZone(v); }},
        {"unitHttpEnable",
         [](SollwindServer& s, const std::string&, const std::string& v) { s.ProcessUnitHttpEnable(v); }},
    };
    for (const auto& [label, handler] : HANDLERS) {
        if (name == label) {
            handler(*this, oldVal, newVal);
            return;
        }
    }
}

void SollwindServer::SetUnitStatus(const std::string& newVal)
{
    // Text that holds no number reads 0 and is ignored like any other value outside 1 and 3.
    const uint32_t alarm = ReadNumber(newVal);
    if (alarm != ALARM_ACTIVE && alarm != ALARM_CLEARED) {
        return;
    }
    // The lock is held across the publication too: a decision taken earlier must not be
    // published after a later one.
    std::lock_guard<std::mutex> lock(m_UnitStatusLock);
    Status_e status = m_UnitStatus;
    if (alarm == ALARM_ACTIVE) {
        status = STATUS_ALARM;
    } else {
        // One cleared alarm does not mean the unit is normal: every alarmState instance is
        // searched for one still at 3. Example: with two alarms active, clearing one leaves the
        // other at 3, so the status stays at alarm.
        CSF::CServerDataEngine& engine = m_CsfServer.GetDataEngine();
        const bool anyActive =
            !engine.FindVarsByValue(DB_AUTH_USER, {"alarmState.%"}, std::to_string(ALARM_ACTIVE)).Val().IsNull();
        status = anyActive ? STATUS_ALARM : STATUS_NORMAL;
    }
    // Published only on a change, so repeated events for the same state do not rewrite unitStatus.
    if (status != m_UnitStatus) {
        m_UnitStatus = status;
        PublishUnitStatus();
    }
}

void SollwindServer::PublishUnitStatus()
{
    // Reached from SetUnitStatus with m_UnitStatusLock held.
    SetVar("unitStatus", ".0", std::to_string(static_cast<uint32_t>(m_UnitStatus)));
}

void SollwindServer::ProcessUnitMode(const std::string& oldVal, const std::string& newVal)
{
    m_Log.debug("%s oldVal = %s newVal = %s", __func__, oldVal.c_str(), newVal.c_str());
    (void)CommonInterface::SetUnitMode(newVal, m_Log);
    CheckConfig(newVal);
    const uint32_t oldMode = ReadNumber(oldVal);
    const uint32_t newMode = ReadNumber(newVal);
    // Example: 1 to 1, or any change from or to the invalid mode, leaves m_UnitModeChanged
    // untouched.
    if (oldMode == UNIT_MODE_INVALID || newMode == UNIT_MODE_INVALID || newMode == oldMode) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_UnitStatusLock);
        m_UnitModeChanged = true;
    }
    CheckProfile();
}

void SollwindServer::CheckConfig(const std::string& newVal)
{
    // Every mode but transmitter, including an invalid value, takes the other column.
    const bool transmitter = ReadNumber(newVal) == UNIT_MODE_TRANSMITTER;
    for (const auto& setting : UNIT_MODE_SETTINGS) {
        SetVar(setting.name, setting.inst, std::to_string(transmitter ? setting.transmitter : setting.other));
    }
    for (const char* name : NMOS_LAST_CONNECTIONS) {
        SetVar(name, ".0", "");
    }
}

void SollwindServer::CheckProfile()
{
    bool reboot = false;
    {
        std::lock_guard<std::mutex> lock(m_UnitStatusLock);
        m_Log.debug("m_ApplyProfile = %u m_UnitModeChanged = %u", static_cast<unsigned>(m_ApplyProfile),
                    static_cast<unsigned>(m_UnitModeChanged));
        // A reboot needs both a profile apply and a unit-mode change, in either order. A flag set
        // alone waits for the other one. Once both are set they are cleared together, so the
        // reboot is requested once per pair.
        reboot = m_ApplyProfile && m_UnitModeChanged;
        if (reboot) {
            m_ApplyProfile = false;
            m_UnitModeChanged = false;
        }
    }
    if (reboot) {
        // Requested outside the lock, so a watcher of this variable does not run under it.
        SetVar("profileApplyProfileReboot", ".0", "1");
    }
}

void SollwindServer::CorrectConfig()
{
    DiscoverFeatures& features = *DiscoverFeatures::Instance();
    // Without JPEG XS, both IP groups are forced to 2. With JPEG XS but without AVC/HEVC, they are
    // forced to 1. With both features, the stored values stay.
    if (!features.IsFeatureSupported(DiscoverFeatures::FEATURE_IPMX_JPEGXS)) {
        SetVar("inputselectionIpGroup", ".0", "2");
        SetVar("inputselectionAudioIpGroup", ".0", "2");
    } else if (!features.IsFeatureSupported(DiscoverFeatures::FEATURE_AVC_HEVC)) {
        SetVar("inputselectionIpGroup", ".0", "1");
        SetVar("inputselectionAudioIpGroup", ".0", "1");
    }
    if (CommonInterface::GetUnitMode(m_CsfServer.GetDataEngine(), m_Log) != UNIT_MODE_TRANSMITTER) {
        return;
    }
    for (const auto& repair : TRANSMITTER_REPAIRS) {
        if (GetNumber(repair.name, repair.inst) == repair.receiverValue) {
            SetVar(repair.name, repair.inst, std::to_string(repair.repaired));
        }
    }
    const uint32_t outputMode = GetNumber("outputVideoMode", ".0");
    // Only modes 1 and 4 are kept. Anything else, including the 0 read for a missing value,
    // becomes 1.
    if (outputMode != 1 && outputMode != 4) {
        SetVar("outputVideoMode", ".0", "1");
    }
}

void SollwindServer::SetTimeZone(const std::string& zone)
{
    const std::string path = ZONEINFO_DIR + zone;
    // The name comes from a client: it must name a file inside the zone directory.
    const std::string normalized = XP::CFs::NormalizeFilename(path);
    const std::string_view dir(ZONEINFO_DIR);
    // A name such as "../x" normalizes outside the directory and is rejected. An empty name leaves
    // at most the directory itself, so it fails the length check.
    if (normalized.size() <= dir.size() || normalized.compare(0, dir.size(), dir) != 0) {
        SW_LOG_ERROR(m_Log, "The time zone \"%s\" does not name a file in %s", zone.c_str(), ZONEINFO_DIR);
        return;
    }
    if (!XP::CFs::FsNodeExists(XP::DeviceRoot::Resolve(normalized))) {
        m_Log.error("%s(%u): The %s file is not exist.", __func__, static_cast<unsigned>(__LINE__), path.c_str());
        return;
    }
    // The file receives the normalized full path, not the zone name as given.
    if (!WriteDeviceFile(TIMEZONE_FILE, normalized + "\n")) {
        m_Log.error("%s(%u): Failed to write %s", __func__, static_cast<unsigned>(__LINE__), TIMEZONE_FILE);
    }
}

void SollwindServer::ProcessUnitHttpEnable(const std::string& value)
{
    m_Log.debug("%s: unitHttpEnable changed to %s", __func__, value.c_str());
    // Any value but 1, including 0 and text without a number, writes '0'.
    const char enabled = ReadNumber(value) == 1 ? '1' : '0';
    XP::CFile file(XP::DeviceRoot::Resolve(HTTP_SWITCH_FILE), XP::CFile::MODE_CREATE_READ_WRITE);
    if (!file.Open()) {
        m_Log.error("%s: failed to open %s for write", __func__, HTTP_SWITCH_FILE);
        return;
    }
    if (file.Write(&enabled, 1) < 1) {
        m_Log.error("%s: failed to write http-enabled switch", __func__);
    }
}

void SollwindServer::UpdateVars()
{
    CSF::CServerDataEngine& engine = m_CsfServer.GetDataEngine();
    // Applies the stored switch once from the database, the same way the unitHttpEnable event
    // does.
    ProcessUnitHttpEnable(engine.GetVar(DB_AUTH_USER, "unitHttpEnable", ".0", true).Val().ToString(""));
}

void SollwindServer::ProcessFactoryReset()
{
    // Only a failure to start is reported; the program's exit status is not checked. The unit mode
    // is then set to "1" in every case.
    if (XP::CProgramRunner::Run({FACTORY_RESET_PROGRAM}) == XP::CProgramRunner::NOT_STARTED) {
        m_Log.error("%s(): system() call %s failed.", __func__, FACTORY_RESET_PROGRAM);
    }
    (void)CommonInterface::SetUnitMode("1", m_Log);
}

bool SollwindServer::BootconfSignature(const std::string& key, const std::string& value)
{
    const std::string mountPoint = XP::DeviceRoot::Resolve(BOOTCONF_MOUNT_POINT);
    // The mount point is created only when missing.
    if (!XP::CFs::FsNodeExists(mountPoint) && !XP::CFs::MkDir(mountPoint, BOOTCONF_MOUNT_POINT_MODE)) {
        m_Log.error("Prepare mount point %s failed!", BOOTCONF_MOUNT_POINT);
        return false;
    }
    // A failed mount returns at once, with nothing to unmount.
    const int mounted = XP::CProgramRunner::Run({"mount", XP::DeviceRoot::Resolve(BOOTCONF_DEV), mountPoint});
    if (mounted != 0) {
        m_Log.error("Mount %s to %s failed(%d)!", BOOTCONF_DEV, BOOTCONF_MOUNT_POINT, mounted);
        return false;
    }
    const std::string file = std::string(BOOTCONF_MOUNT_POINT) + key;
    // A failed write is only logged; sync and unmount still run, so the partition is not left
    // mounted.
    if (!WriteDeviceFile(file, key + "=" + value + "\n\n")) {
        m_Log.error("%s(%u): write %s failed", __func__, static_cast<unsigned>(__LINE__), file.c_str());
    }
    if (XP::CProgramRunner::Run({"sync"}) == XP::CProgramRunner::NOT_STARTED) {
        m_Log.error("%s(%u): system() call sync failed.", __func__, static_cast<unsigned>(__LINE__));
    }
    XP::CThread::Sleep(BOOTCONF_SETTLE_MS);
    const int unmounted = XP::CProgramRunner::Run({"umount", mountPoint});
    if (unmounted != 0) {
        m_Log.error("Umount %s failed(%d)!", BOOTCONF_MOUNT_POINT, unmounted);
        return false;
    }
    return true;
}

uint32_t SollwindServer::GetNumber(const std::string& name, const char* inst)
{
    // A missing or unreadable variable reads 0.
    return m_CsfServer.GetDataEngine().GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}

void SollwindServer::SetVar(const std::string& name, const char* inst, const std::string& value)
{
    (void)m_CsfServer.GetDataEngine().UpdateVar(name, inst, value);
}
