#include "nmos/NmosSubsystemController.h"

#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cctype>
#include <fstream>
#include <iterator>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP_INST = ".0";
constexpr uint32_t CARRIER_LOG_INTERVAL_S = 60;
constexpr uint32_t CARRIER_MAX = 65535;

// The per-row sinks of the record builders, removed by the destructor: the groups asked
// together, and per group the variables registered at each of its rows.
struct RowSinks_t {
    const char* group;
    std::vector<const char*> names;
};
const std::vector<std::vector<RowSinks_t>>& RowSinkQueries()
{
    static const std::vector<std::vector<RowSinks_t>> queries = {
        {{"IpmxOutput",
          {"ipmxoutputState", "ipmxoutputDestinationIpAddress", "ipmxoutputConnector", "ipmxoutputDestinationPort"}},
         {"VideoEncode",
          {"videoencodeOutputChromaFormat", "videoencodeOutputFormat", "videoencodeOutputTimingStandard",
           "videoencodeOutputColorDepth", "videoencodeOutputProfile", "videoencodeOutputLevel",
           "videoencodeOutputSublevel", "videoencodeOutputMeasuredClock"}}},
        {{"IpmxInput", {"ipmxinputState", "ipmxinputIpAddress", "ipmxinputConnector", "ipmxinputPort"}}},
        {{"HdmiInput", {"hdmiinputHotPlugStatus", "hdmiinputConnectionStatus"}}},
        {{"HdmiOutput", {"hdmioutputHotPlugStatus", "hdmioutputConnectionStatus"}}},
        {{"NetworkAdapter", {"networkadapterAlias", "networkadapterIpAddress"}}},
    };
    return queries;
}

// The carrier file holds one unsigned 16-bit decimal number; anything else is unreadable.
bool ParseCarrier(const std::string& text, uint32_t& carrier)
{
    size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    const size_t first = pos;
    uint32_t value = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
        if (value > CARRIER_MAX) {
            return false;
        }
    }
    if (pos == first) {
        return false;
    }
    carrier = value;
    return true;
}

} // namespace

NmosSubsystemController::NmosSubsystemController(CSF::CCsfServer& server, XP::CSchedule& schedule, IpFpgaHal& ipFpgaHal)
    : m_DataEngine(&server.GetDataEngine()),
      m_ProfileThread(*m_DataEngine, XP::CFunctor<bool()>(this, &NmosSubsystemController::DownloadRemoteProfile),
                      XP::CThread::GetPriority()),
      m_Schedule(schedule),
      m_IpFpgaHal(ipFpgaHal),
      m_SettingsChanged(false),
      m_HostnameChanged(false),
      m_NmosStarted(false),
      m_TagUpdateEnabled(true),
      m_ProfileApplyPending(false),
      m_EventThreadStop(false),
      m_EventThread(XP::CFunctor<bool()>(this, &NmosSubsystemController::HandleNmosEvent), "NMOS-EVENT-PROC",
                    XP::CThread::GetPriority(), XP::CThread::GetPolicy()),
      m_RxBitrateTagCount(0),
      m_TxBitrateTagCount(0),
      m_Log(log4cpp::Category::getInstance("sw.nmos.controller")),
      m_Feature1Supported(false),
      m_CarrierOpenLog(CARRIER_LOG_INTERVAL_S),
      m_CarrierReadLog(CARRIER_LOG_INTERVAL_S)
{
    m_Log.debug("NmosSubsystemController begin");
    m_RemoteDownload = std::make_unique<XP::CRemoteDownload>(
        m_Log, XP::CRemoteDownload::Options_t{"/mnt/upload/", {"-t", "1", "-T", "10"}, "SW-ProfileGet"},
        [this](const FtpThreadArgs& winner) { TakeOverRemoteProfile(winner); },
        [this] { PublishRemoteProfileFailed(); });
    m_Feature1Supported = DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_IPMX_JPEGXS);
    (void)m_DataEngine->RegOpDependencyValidator(m_Validator);
    (void)server.RegCsfEventHandler(static_cast<CSF::ICsfHandler*>(this));
    CreateDataGroup();
    m_TagUpdateEnabled = GetUInt("nmosTagUpdateEnable", GROUP_INST) == 1;
    InitConfig(0);
    // The names InitConfig writes itself come round through HandleEvent, but the settings
    // already hold them: they are no change that the next commit should re-register for.
    m_SettingsChanged = false;
    m_NmosConfigurator.EnableLibNmosPrintFunc(LOG_FILE, LOG_FILE_SIZE);
    m_NmosConfigurator.SubscribeInfo(
        Nmos::NmosConfigurator::ResourceStatusFunctor(this, &NmosSubsystemController::InsertResourceStatusEvent));
    m_NmosConfigurator.SubscribeP2pUpdate(
        Nmos::NmosConfigurator::P2pStatusFunctor(this, &NmosSubsystemController::InsertReceiveP2pInfoEvent));
    m_NmosConfigurator.SubscribePrivateCtl(
        Nmos::NmosConfigurator::PrivateCtlFunctor(this, &NmosSubsystemController::HandlePrivateCtl));
    m_NmosConfigurator.SubscribeIs11Constraints(
        Nmos::NmosConfigurator::Is11ConstraintsFunctor(this, &NmosSubsystemController::HandleIs11ConstraintsUpdate));
}

NmosSubsystemController::~NmosSubsystemController()
{
    // The engine would forget the handlers and the sink only in the base destructors, after
    // every member is gone: a commit, row operation or variable change arriving meanwhile
    // would reach dead members. Each call waits for a call of ours still running.
    m_DataEngine->ForgetHandler(static_cast<CSF::ICsfHandler*>(this));
    m_DataEngine->ForgetHandler(&m_Validator);
    m_DataEngine->ForgetSink(this);
    {
        std::lock_guard<std::mutex> lock(m_ReRegisterLock);
        m_StartRetryEvent.Cancel();
        m_ReRegisterEvent.Cancel();
        m_ReRegisterRetryEvent.Cancel();
    }
    {
        // The event thread still runs until below and may reschedule: it finds the stop set.
        std::lock_guard<std::mutex> lock(m_ReconnectLock);
        m_ReconnectStopped = true;
        m_ReconnectRetryEvent.Cancel();
    }

    m_NmosConfigurator.UnsubscribeInfo(
        Nmos::NmosConfigurator::ResourceStatusFunctor(this, &NmosSubsystemController::InsertResourceStatusEvent));
    m_NmosConfigurator.UnsubscribeP2pUpdate(
        Nmos::NmosConfigurator::P2pStatusFunctor(this, &NmosSubsystemController::InsertReceiveP2pInfoEvent));
    m_NmosConfigurator.UnsubscribePrivateCtl(
        Nmos::NmosConfigurator::PrivateCtlFunctor(this, &NmosSubsystemController::HandlePrivateCtl));
    {
        std::lock_guard<std::mutex> lock(m_GopLock);
        m_GopHeldEvent.Cancel();
    }
    // An IS-11 request running now would otherwise reach the delegates after they are gone;
    // the unsubscription waits for it.
    m_NmosConfigurator.UnsubscribeIs11Constraints(
        Nmos::NmosConfigurator::Is11ConstraintsFunctor(this, &NmosSubsystemController::HandleIs11ConstraintsUpdate));
    m_NmosConfigurator.DisableLibNmosPrintFunc();

    {
        std::lock_guard<std::mutex> lock(m_EventMutex);
        m_EventThreadStop = true;
    }
    ClearNmosEvent();
    m_EventThread.Cancel();
    StopRemoteProfiles();
    // Workers still fetching find the downloads closed and only delete their files.
    m_RemoteDownload->Close();

    UnregisterRowSinks();
    UnregisterFixedSinks();
    UnregisterTagSinks();
}

void NmosSubsystemController::Start()
{
    if (!CheckNicStatus()) {
        std::lock_guard<std::mutex> lock(m_ReRegisterLock);
        // Start runs once from the server's start and then only as this retry, so the handle
        // holds nothing pending (the retry running now, at most).
        m_StartRetryEvent =
            m_Schedule.AddEvent(XP::CFunctor<void()>(this, &NmosSubsystemController::Start), START_RETRY_MS, false);
        return;
    }
    DeviceConfig();
    if (CheckStartUpFlag()) {
        AddDevice();
        (void)m_NmosConfigurator.StartNmos();
        m_NmosStarted = true;
    }
    RegisterTagSinks();
    (void)m_EventThread.Run();
}

bool NmosSubsystemController::CheckNicStatus()
{
    const std::string nic =
        CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(GetUInt("nmosNic", GROUP_INST)));
    const std::string path = XP::DeviceRoot::Resolve("/sys/class/net/" + nic + "/carrier");
    std::ifstream file(path);
    if (!file) {
        SW_LOG_ERROR_LIMITED(m_Log, m_CarrierOpenLog, "Unable to open %s carrier file.", nic.c_str());
        return false;
    }
    // The attribute is a line of a few bytes; a longer text is no carrier value anyway.
    std::string text(16, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    uint32_t carrier = 0;
    if (!ParseCarrier(text, carrier)) {
        SW_LOG_ERROR_LIMITED(m_Log, m_CarrierReadLog, "Failed to get %s carrier value.", nic.c_str());
        return false;
    }
    (void)m_CarrierOpenLog.Reset();
    (void)m_CarrierReadLog.Reset();
    if (carrier == 0) {
        SW_LOG_DEBUG(m_Log, "Nic %s is down", nic.c_str());
        return false;
    }
    return true;
}

bool NmosSubsystemController::CheckStartUpFlag()
{
    return GetUInt("nmosStartup", GROUP_INST) == 1;
}

void NmosSubsystemController::UnregisterRowSinks()
{
    for (const auto& query : RowSinkQueries()) {
        CSF::CParam names = CSF::CParam::MakeArray();
        for (const auto& group : query) {
            names.AddParam(CSF::CParam(group.group));
        }
        const CSF::CParam groups = m_DataEngine->GetGroups(REQUESTER, names, GROUP_INST, false).Val();
        for (const auto& group : query) {
            if (!groups.KeyExists(group.group)) {
                continue;
            }
            const CSF::CParam& rows = groups[group.group];
            for (size_t i = 0; i < rows.Length(); ++i) {
                const std::string row = rows.GetKey(i);
                for (const char* name : group.names) {
                    (void)m_DataEngine->UnregisterVarSink(name, this, row);
                }
            }
        }
    }
}

uint32_t NmosSubsystemController::GetUInt(const std::string& name, const CSF::COid& inst) const
{
    return m_DataEngine->GetVar(REQUESTER, name, inst, true).Val().ToUInt32(0);
}

std::string NmosSubsystemController::GetText(const std::string& name, const CSF::COid& inst) const
{
    return m_DataEngine->GetVar(REQUESTER, name, inst, true).Val().ToString("");
}

void NmosSubsystemController::SubscribeRestartEncoderStreamGop(const RestartGopFunctor_t& functor)
{
    m_RestartEncoderStreamGopDelegate.Subscribe(functor);
}

void NmosSubsystemController::UnsubscribeRestartEncoderStreamGop(const RestartGopFunctor_t& functor)
{
    (void)m_RestartEncoderStreamGopDelegate.Unsubscribe(functor);
}

void NmosSubsystemController::SubscribeApplyEdid(const ApplyEdidFunctor_t& functor)
{
    m_ApplyEdidDelegate.Subscribe(functor);
}

void NmosSubsystemController::UnsubscribeApplyEdid(const ApplyEdidFunctor_t& functor)
{
    (void)m_ApplyEdidDelegate.Unsubscribe(functor);
}
