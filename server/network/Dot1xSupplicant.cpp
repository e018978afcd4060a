/*
 * Runs the 802.1X supplicant service for the parameter group "Dot1xSupplicant": ExecuteOp hands
 * each setting to a setter that stores it under m_Mutex and sets m_Dirty, and a commit event or a
 * stored upload then calls CommitConfig. CommitConfig posts one delayed request through the
 * schedule, replacing any pending one under m_EventLock. That request queues an enable or disable
 * event carrying a copy of the settings. The worker thread takes queued events, stops the running
 * supplicants through their pid files, and for enable writes the configuration and starts one
 * wpa_supplicant per network adapter. m_Mutex guards the settings, the flags, the queue and
 * m_Stop.
 */
#include "network/Dot1xSupplicant.h"

#include "csf/CCsfServer.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "xp/CProgramRunner.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP = "Dot1xSupplicant";
// Name of the worker thread that runs HandleSupplicantEvent.
constexpr const char* WORKER_NAME = "SUPPLICANT-EVENT-WORKER";
constexpr const char* PROGRAM = "wpa_supplicant";
constexpr const char* PID_PREFIX = "/run/wpa_supplicant_";
constexpr const char* LOG_PREFIX = "/tmp/wpa_supplicant_";
// The value of an on/off parameter that means on; any other number counts as off.
constexpr uint32_t SWITCH_ON = 1;
// The line the parameter server's operation log is known by.
constexpr unsigned EXECUTE_OP_LINE = 152;

// One decimal number at the start of the file; anything else, or a number no pid can be,
// counts as 0.
long ReadPid(std::ifstream& in)
{
    std::string text;
    in >> text;
    errno = 0;
    char* end = nullptr;
    // Examples: "1234" gives 1234, while "12ab", "" or a value over INT_MAX give 0. A signed text
    // such as "-5" comes back as -5, and the caller treats any pid at or below 0 as none.
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || pid > INT_MAX) {
        return 0;
    }
    return pid;
}

// What the kernel calls the process; "" when there is none.
std::string ProcessName(long pid)
{
    // /proc/<pid>/comm holds the kernel's name for the process; when there is no such process the
    // read fails and the name stays empty.
    std::ifstream in(XP::DeviceRoot::Resolve("/proc/" + std::to_string(pid) + "/comm"));
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

// Labels that ExecuteOp dispatches to setters; an operation whose label is missing here is
// accepted without effect.
const Dot1xSupplicant::Setting_t Dot1xSupplicant::SETTINGS[] = {
    {"dot1xsupplicantEnable", &Dot1xSupplicant::SetEnable},
    {"dot1xsupplicantEapType", &Dot1xSupplicant::SetEapType},
    {"dot1xsupplicantUserName", &Dot1xSupplicant::SetUserName},
    {"dot1xsupplicantPassword", &Dot1xSupplicant::SetPassword},
    {"dot1xsupplicantServerCertificateEnable", &Dot1xSupplicant::SetServerCertificateEnable},
    {"dot1xsupplicantPrivateKeyPassword", &Dot1xSupplicant::SetPrivateKeyPassword},
    {"dot1xsupplicantApply", &Dot1xSupplicant::SetApply},
};

Dot1xSupplicant::Dot1xSupplicant(CSF::CCsfServer& server, XP::CSchedule& schedule)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_UploadCaCertInst(CSF::COid::Str2Oid("CaCert", false)),
      m_UploadClientCertInst(CSF::COid::Str2Oid("ClientCert", false)),
      m_UploadPrivateKeyInst(CSF::COid::Str2Oid("PrivateKey", false)),
      m_Stop(false),
      m_Worker([this] { return HandleSupplicantEvent(); }, WORKER_NAME, XP::CThread::GetPriority(),
               XP::CThread::GetPolicy()),
      m_Inst(".1"),
      m_Enabled(false),
      m_ServerCertEnabled(false),
      m_Dirty(false),
      m_Log(log4cpp::Category::getInstance("Dot1xSupplicant"))
{
    (void)server.RegCsfEventHandler(this);
    (void)m_Engine.CreateGroup(GROUP, m_Inst, this);
    RegisterUploads();
    InitSupplicantConfig();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = false;
    }
    // A failure here is only logged, and construction goes on.
    if (!m_Worker.Run()) {
        SW_LOG_ERROR(m_Log, "cannot start %s", WORKER_NAME);
    }
    // Posts a delayed request that queues an enable event only if the stored switch is on.
    Start();
}

Dot1xSupplicant::~Dot1xSupplicant()
{
    // No parameter-server thread may be inside this object once its members start to go.
    m_Engine.ForgetHandler(this);
    UnregisterUploads();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // With m_Stop set, the worker's wait returns and HandleSupplicantEvent returns false, even
        // while events are still queued.
        m_Stop = true;
    }
    m_Cond.notify_all();
    ClearSupplicantEvent();
    m_Worker.Cancel();
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        // Cancels a request that has not run yet, under the same lock that PostRequest's callers
        // hold.
        m_PendingEvent.Cancel();
    }
    // Ends any supplicant processes that are still running.
    StopSupplicant();
}

void Dot1xSupplicant::InitSupplicantConfig()
{
    // A missing or non-numeric value reads as 0.
    auto number = [&](const char* name) { return m_Engine.GetVar(REQUESTER, name, m_Inst, true).Val().ToUInt32(0); };
    SupplicantEapInfo_t info;
    info.eapType = static_cast<Dot1xConfigGenerator::EapType>(number("dot1xsupplicantEapType"));
    info.userName = ReadText("dot1xsupplicantUserName");
    info.password = ReadText("dot1xsupplicantPassword");
    info.caCert = ReadText("dot1xsupplicantCaCert");
    info.clientCert = ReadText("dot1xsupplicantClientCert");
    info.privateKey = ReadText("dot1xsupplicantPrivateKey");
    info.privateKeyPassword = ReadText("dot1xsupplicantPrivateKeyPassword");
    const bool enabled = number("dot1xsupplicantEnable") == SWITCH_ON;
    const bool serverCert = number("dot1xsupplicantServerCertificateEnable") == SWITCH_ON;

    // Values are read from the engine without the lock and installed together under it; m_Dirty is
    // cleared because the state now matches storage.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Enabled = enabled;
    m_ServerCertEnabled = serverCert;
    m_Settings = std::move(info);
    m_Dirty = false;
}

std::string Dot1xSupplicant::ReadText(const std::string& name) const
{
    return m_Engine.GetVar(REQUESTER, name, m_Inst, true).Val().ToString("");
}

void Dot1xSupplicant::PostRequest(void (Dot1xSupplicant::*fn)())
{
    // The caller holds m_EventLock. Cancelling first leaves at most one pending request, so
    // several commits within REQUEST_DELAY_MS run only the last one.
    m_PendingEvent.Cancel();
    m_PendingEvent = m_Schedule.AddEvent([this, fn] { (this->*fn)(); }, REQUEST_DELAY_MS, false);
}

void Dot1xSupplicant::Start()
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    PostRequest(&Dot1xSupplicant::EnableSupplicant);
}

void Dot1xSupplicant::EnableSupplicant()
{
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        enabled = m_Enabled;
    }
    if (enabled) {
        InsertSupplicantEnableEvent();
    }
}

CSF::CRet Dot1xSupplicant::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    const std::string& label = op.Label();
    // EXECUTE_OP_LINE is only printed.
    SW_LOG_DEBUG(m_Log, "%s(%u) %s ", "ExecuteOp", EXECUTE_OP_LINE, label.c_str());
    for (const Setting_t& setting : SETTINGS) {
        if (label == setting.label) {
            (this->*setting.set)(op.Value());
            break;
        }
    }
    // Every operation is reported as successful, whatever its label or value.
    return CSF::CRet();
}

void Dot1xSupplicant::SetEnable(const CSF::CParam& value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Enabled = value.ToUInt32(0) == SWITCH_ON;
    m_Dirty = true;
}

void Dot1xSupplicant::SetEapType(const CSF::CParam& value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Any number is stored; a value outside the enum gives the error comment in the generated
    // file.
    m_Settings.eapType = static_cast<Dot1xConfigGenerator::EapType>(value.ToUInt32(0));
    m_Dirty = true;
}

void Dot1xSupplicant::SetUserName(const CSF::CParam& value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Settings.userName = value.ToString("");
    m_Dirty = true;
}

void Dot1xSupplicant::SetPassword(const CSF::CParam& value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Settings.password = value.ToString("");
    m_Dirty = true;
}

void Dot1xSupplicant::SetServerCertificateEnable(const CSF::CParam& value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ServerCertEnabled = value.ToUInt32(0) == SWITCH_ON;
    m_Dirty = true;
}

void Dot1xSupplicant::SetPrivateKeyPassword(const CSF::CParam& value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Settings.privateKeyPassword = value.ToString("");
    m_Dirty = true;
}

void Dot1xSupplicant::SetApply(const CSF::CParam&)
{
    // Only logs; applying happens through the commit event.
    SW_LOG_DEBUG(m_Log, "dot1xsupplicantApply");
}

void Dot1xSupplicant::HandleCsfEvent(CsfEvent_e event)
{
    if (event == CSF_EVENT_TXN_REFUSED) {
        // The table kept the stored settings: a later commit must not apply the refused ones.
        InitSupplicantConfig();
        return;
    }
    if (event == CSF_EVENT_COMMIT) {
        CommitConfig();
    }
}

void Dot1xSupplicant::CommitConfig()
{
    // The event lock spans reading the switch and posting, so two commits cannot post in the
    // opposite order of the switch values they read.
    std::lock_guard<std::mutex> eventLock(m_EventLock);
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A commit with no change since the last one posts nothing.
        if (!m_Dirty) {
            return;
        }
        enabled = m_Enabled;
        m_Dirty = false;
    }
    PostRequest(enabled ? &Dot1xSupplicant::InsertSupplicantEnableEvent
                        : &Dot1xSupplicant::InsertSupplicantDisableEvent);
}

void Dot1xSupplicant::DisableSupplicant()
{
    InsertSupplicantDisableEvent();
}

void Dot1xSupplicant::Stop()
{
    StopSupplicant();
}

void Dot1xSupplicant::InsertSupplicantEnableEvent()
{
    SW_LOG_DEBUG(m_Log, "InsertSupplicantEnableEvent");
    // The event carries a copy of the settings, so later edits cannot change a start that is
    // already queued.
    SupplicantEvent_t event;
    event.kind = SupplicantEvent_t::KIND_ENABLE;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        event.info = m_Settings;
    }
    InsertSupplicantEvent(event);
}

void Dot1xSupplicant::InsertSupplicantDisableEvent()
{
    SW_LOG_DEBUG(m_Log, "InsertSupplicantDisableEvent");
    SupplicantEvent_t event;
    event.kind = SupplicantEvent_t::KIND_DISABLE;
    InsertSupplicantEvent(event);
}

void Dot1xSupplicant::InsertSupplicantEvent(const SupplicantEvent_t& event)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(event);
    }
    // Notifies after the lock is released, so the worker can take the lock at once.
    m_Cond.notify_all();
}

void Dot1xSupplicant::ClearSupplicantEvent()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Drops queued events not yet taken; an event already being handled still finishes.
        m_Queue.clear();
    }
    m_Cond.notify_all();
}

bool Dot1xSupplicant::HandleSupplicantEvent()
{
    SupplicantEvent_t event;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Blocks until an event is queued or a stop is requested; stop takes priority even when
        // the queue is not empty.
        m_Cond.wait(lock, [this] { return !m_Queue.empty() || m_Stop; });
        if (m_Stop) {
            return false;
        }
        event = std::move(m_Queue.front());
        m_Queue.pop_front();
    }
    switch (event.kind) {
    case SupplicantEvent_t::KIND_ENABLE:
        SW_LOG_DEBUG(m_Log, "Handle supplicant enable event %s", event.info.userName.c_str());
        // Enable always stops first, so a changed configuration restarts the supplicants.
        StopSupplicant();
        StartSupplicant(event.info);
        break;
    case SupplicantEvent_t::KIND_DISABLE:
        SW_LOG_DEBUG(m_Log, "Handle supplicant disable event");
        StopSupplicant();
        break;
    default: break;
    }
    return true;
}

std::vector<std::string> Dot1xSupplicant::ReadAdapters() const
{
    // One name per network adapter row; a supplicant is started on each.
    const CSF::CRet table = m_Engine.GetVarTable(REQUESTER, CSF::CParam("networkadapterName"));
    const CSF::CParam& names = table.Val()["networkadapterName"];
    std::vector<std::string> adapters;
    for (size_t i = 0; i < names.Length(); ++i) {
        adapters.push_back(names[i].ToString(""));
    }
    return adapters;
}

void Dot1xSupplicant::StartSupplicant(const SupplicantEapInfo_t& info)
{
    (void)m_Engine.AttachThread();
    // The switch is read from storage here, not from m_ServerCertEnabled.
    const bool serverCert =
        m_Engine.GetVar(REQUESTER, "dot1xsupplicantServerCertificateEnable", m_Inst, true).Val().ToUInt32(0) ==
        SWITCH_ON;
    // With server certificate checking off, the CA path stays empty, so the generator writes no
    // ca_cert line.
    const std::string caCert = serverCert ? ReadText("dot1xsupplicantCaCertificateFile") : std::string();
    const std::string clientCert = ReadText("dot1xsupplicantClientCertificateFile");
    const std::string privateKey = ReadText("dot1xsupplicantPrivateKeyFile");
    const std::vector<std::string> adapters = ReadAdapters();
    (void)m_Engine.DetachThread();

    const std::string config = XP::DeviceRoot::Resolve(CONFIG_PATH);
    // Certificate paths are resolved only when set, so an empty path stays empty and its line is
    // left out.
    if (!Dot1xConfigGenerator::GenerateDotx1Config(
            config, info.userName, info.password, caCert.empty() ? caCert : XP::DeviceRoot::Resolve(caCert),
            clientCert.empty() ? clientCert : XP::DeviceRoot::Resolve(clientCert),
            privateKey.empty() ? privateKey : XP::DeviceRoot::Resolve(privateKey), info.privateKeyPassword,
            info.eapType)) {
        SW_LOG_ERROR(m_Log, "Generate8021xConfig failed");
        // Without a configuration file, no supplicant is started.
        return;
    }
    for (const std::string& name : adapters) {
        const std::string pidPath = PID_PREFIX + name + ".pid";
        const std::string logPath = LOG_PREFIX + name + ".log";
        SW_LOG_DEBUG(m_Log, "Starting Dot1xSupplicant for interface %s config %s pid %s", name.c_str(), CONFIG_PATH,
                     pidPath.c_str());
        // -B runs wpa_supplicant as a daemon, and -P writes the pid file that TerminateFromPidFile
        // reads later.
        const int status =
            XP::CProgramRunner::Run({PROGRAM, "-i", name, "-D", "wired", "-c", config, "-B", "-P",
                                     XP::DeviceRoot::Resolve(pidPath), "-f", XP::DeviceRoot::Resolve(logPath)});
        // A failing adapter is logged, and the remaining adapters are still started.
        if (status != 0) {
            SW_LOG_ERROR(m_Log, "Start Dot1xSupplicant for interface %s fail", name.c_str());
        }
    }
}

void Dot1xSupplicant::StopSupplicant()
{
    (void)m_Engine.AttachThread();
    const std::vector<std::string> adapters = ReadAdapters();
    (void)m_Engine.DetachThread();

    bool force = false;
    for (const std::string& name : adapters) {
        const std::string pidPath = PID_PREFIX + name + ".pid";
        if (!TerminateFromPidFile(pidPath)) {
            force = true;
        }
    }
    // A single adapter without a usable pid file is enough to kill every wpa_supplicant process.
    if (force) {
        ForceKill();
    }
}

bool Dot1xSupplicant::TerminateFromPidFile(const std::string& pidPath)
{
    std::ifstream in(XP::DeviceRoot::Resolve(pidPath));
    if (!in.is_open()) {
        // No file is the normal state of an interface whose supplicant never ran since boot.
        if (errno == ENOENT) {
            SW_LOG_DEBUG(m_Log, "Check pid file %s fail", pidPath.c_str());
        } else {
            SW_LOG_ERROR(m_Log, "Check pid file %s fail", pidPath.c_str());
        }
        // A missing file also returns false, so StopSupplicant falls back to ForceKill.
        return false;
    }
    const long pid = ReadPid(in);
    in.close();
    if (pid <= 0) {
        // An empty or unparsable pid means there is nothing to stop.
        return true;
    }
    // A stale file may name a pid the kernel has since given to any other process.
    if (ProcessName(pid) != PROGRAM || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
        SW_LOG_ERROR(m_Log, "Stopping Dot1xSupplicant for pid %s fail", pidPath.c_str());
        return false;
    }
    return true;
}

void Dot1xSupplicant::ForceKill()
{
    SW_LOG_DEBUG(m_Log, "Force kill wpa_supplicant");
    // pkill also exits nonzero when no process matched, and that case is logged as an error as
    // well.
    if (XP::CProgramRunner::Run({"pkill", "-9", PROGRAM}) != 0) {
        SW_LOG_ERROR(m_Log, "Force kill wpa_supplicant fail");
    }
}
