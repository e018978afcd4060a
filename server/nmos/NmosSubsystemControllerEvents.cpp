// The controller's event queue and its thread "NMOS-EVENT-PROC": the producers, the thread
// body, and the dispatch of each event type to its action.
#include "nmos/NmosSubsystemController.h"

#include "csf/CServerDataEngine.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// Actions that read and write parameters run attached to the data engine.
bool NeedsEngine(int32_t type)
{
    using C = NmosSubsystemController;
    return type == C::EVENT_RE_REGISTER || type == C::EVENT_APPLY_REMOTE_PROFILE || type == C::EVENT_P2P_INFO ||
           type == C::EVENT_RESOURCE_STATUS || type == C::EVENT_VARS;
}

bool NotEmpty(const std::string& value)
{
    return !value.empty();
}

// The network settings were applied.
bool IsZeroText(const std::string& value)
{
    return value == "0";
}

} // namespace

// One row of the parameter-change dispatch: the name, an optional test of the new value, and
// the handler. The first row whose name and test match runs.
struct NmosSubsystemController::VarsRoute_t {
    const char* name;
    bool (*accepts)(const std::string& value);
    void (NmosSubsystemController::*handler)(const std::string& name, const std::string& inst,
                                             const std::string& value);
};

const std::vector<NmosSubsystemController::VarsRoute_t>& NmosSubsystemController::VarsRoutes()
{
    using C = NmosSubsystemController;
    static const std::vector<VarsRoute_t> routes = {
        {"networksettingsHostnameNew", &NotEmpty, &C::HandleHostnameNew},
        {"networksettingsApplyNew", &IsZeroText, &C::HandleApplyNew},
        {"ipmxoutputDestinationIpAddress", nullptr, &C::HandleConnectionInfo},
        {"ipmxoutputDestinationPort", nullptr, &C::HandleConnectionInfo},
        {"ipmxoutputConnector", nullptr, &C::HandleConnectionInfo},
        {"ipmxoutputState", nullptr, &C::HandleEnabled},
        {"ipmxinputIpAddress", nullptr, &C::HandleReceiverConnectionInfo},
        {"ipmxinputPort", nullptr, &C::HandleReceiverConnectionInfo},
        {"ipmxinputConnector", nullptr, &C::HandleReceiverConnectionInfo},
        {"ipmxinputState", nullptr, &C::HandleReceiverEnabled},
        {"nmosStartup", nullptr, &C::HandleNmosStartup},
        {"nmosTagUpdateEnable", nullptr, &C::HandleTagUpdateEnable},
        {"networksettingsPrimaryNameserver", nullptr, &C::HandleNameserver},
        {"networksettingsSecondaryNameserver", nullptr, &C::HandleNameserver},
        {"usbipserverServerIpAddress", nullptr, &C::HandleUsbLink},
        {"usbipserverEnable", nullptr, &C::HandleUsbLink},
        {"serialConnectIpAddress", nullptr, &C::HandleSerialLink},
        {"serialConnectState", nullptr, &C::HandleSerialLink},
        {"ptpState", nullptr, &C::HandlePtpState},
        {"hdmiinputHotPlugStatus", nullptr, &C::HandleHdmiInputRefresh},
        {"hdmiinputConnectionStatus", nullptr, &C::HandleHdmiInputRefresh},
        {"hdmioutputHotPlugStatus", nullptr, &C::HandleHdmiOutputRefresh},
        {"hdmioutputConnectionStatus", nullptr, &C::HandleHdmiOutputRefresh},
        {"ipmxoutputConnectionStatus", nullptr, &C::HandleIpmxConnectionStatus},
        {"edidLastAppliedEdid", nullptr, &C::HandleEffectiveEdid},
        {"st2110outputaudioPacketInterval", nullptr, &C::HandleSenderAudioInfo},
        {"inputselectionAudioSampleRate", nullptr, &C::HandleSenderAudioInfo},
        {"inputselectionAudioChannelNumberLayout", nullptr, &C::HandleSenderAudioInfo},
        {"st2110outputaudioMeasuredSampleRate", nullptr, &C::HandleSenderAudioInfo},
        {"videoencodeOutputChromaFormat", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeOutputFormat", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeOutputTimingStandard", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeOutputColorDepth", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeOutBitrateStatus", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeOutputProfile", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeOutputLevel", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeOutputSublevel", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeOutputMeasuredClock", nullptr, &C::HandleSenderVideoInfo},
        {"hdmiinputVideoColorimetry", nullptr, &C::HandleSenderVideoInfo},
        {"hdrStatus", nullptr, &C::HandleSenderVideoInfo},
        {"videoencodeCodec", nullptr, &C::HandleSenderVideoInfo},
        {"vcuencodeEncodeMode", nullptr, &C::HandleSenderVideoInfo},
        {"nmosGroupName", nullptr, &C::HandleGroupName},
    };
    return routes;
}

void NmosSubsystemController::InsertNmosEvent(const NmosEvent_t& event)
{
    std::lock_guard<std::mutex> lock(m_EventMutex);
    m_EventQueue.push_back(event);
    m_EventCondition.notify_all();
}

void NmosSubsystemController::ClearNmosEvent()
{
    std::deque<NmosEvent_t> dropped;
    {
        std::lock_guard<std::mutex> lock(m_EventMutex);
        dropped.swap(m_EventQueue);
        m_EventCondition.notify_all();
    }
}

bool NmosSubsystemController::HandleNmosEvent()
{
    NmosEvent_t event;
    {
        std::unique_lock<std::mutex> lock(m_EventMutex);
        m_EventCondition.wait(lock, [this] { return m_EventThreadStop || !m_EventQueue.empty(); });
        if (m_EventThreadStop) {
            return false;
        }
        event = std::move(m_EventQueue.front());
        m_EventQueue.pop_front();
    }
    if (m_EventObserver) {
        m_EventObserver(event);
    }
    const bool attach = NeedsEngine(event.type);
    if (attach) {
        (void)m_DataEngine->AttachThread();
    }
    RunEventAction(event);
    if (attach) {
        (void)m_DataEngine->DetachThread();
    }
    return true;
}

void NmosSubsystemController::RunEventAction(const NmosEvent_t& event)
{
    switch (event.type) {
    case EVENT_CONNECT:
        // The user's choice replaces whatever was still being reconnected.
        ForgetReconnects();
        DisconnectAllStreams();
        ConnectToAllStreams(event.peer, true);
        break;
    case EVENT_DISCONNECT:
        ForgetReconnects();
        DisconnectAllStreams();
        break;
    case EVENT_RECONNECT_RETRY: RetryReconnects(); break;
    case EVENT_RE_REGISTER:
        m_Log.debug("ExecuteReRegister");
        ExecuteReRegister();
        break;
    case EVENT_APPLY_REMOTE_PROFILE:
        m_Log.debug("ApplyRemoteProfile");
        ApplyRemoteProfile();
        break;
    case EVENT_P2P_INFO:
        m_Log.debug("ReceiveP2pInfo");
        ReceiveP2pInfo(event.p2pStatus);
        break;
    case EVENT_RESOURCE_STATUS: ReceiveResourceStatus(event.resourceStatus); break;
    case EVENT_VARS: HandleVarsEvent(event.name, event.oid.OidStr(), event.value); break;
    case EVENT_UPDATE_RESOURCE:
        m_Log.debug("Update Resource");
        UpdateResource(event.updateType, event.resourceType, event.updateFlag);
        break;
    case EVENT_PRIVATE_CTL: SendPrivateCtlHttpReq(event.ip, event.port, event.message); break;
    default: SW_LOG_DEBUG(m_Log, "event type %d dropped", static_cast<int>(event.type)); break;
    }
}

void NmosSubsystemController::UpdateResource(Nmos::Update_e updateType, NmosResourceType_e resourceType,
                                             bool updateFlag)
{
    XP::CMutexLocker lock(m_ResourceMutex);
    if (resourceType == NMOS_RESOURCE_DEVICE) {
        m_NmosConfigurator.UpdateDevice(updateType, m_Device, updateFlag);
    }
}

void NmosSubsystemController::HandleVarsEvent(const std::string& name, const std::string& inst,
                                              const std::string& value)
{
    for (const VarsRoute_t& route : VarsRoutes()) {
        if (name == route.name && (!route.accepts || route.accepts(value))) {
            (this->*route.handler)(name, inst, value);
            break;
        }
    }
    UpdateTagsOf(name, inst, value);
}

void NmosSubsystemController::InsertNmosReRegisterEvent()
{
    NmosEvent_t event;
    event.type = EVENT_RE_REGISTER;
    InsertNmosEvent(event);
}

void NmosSubsystemController::InsertHandleVarsEvent(const std::string& name, const std::string& inst,
                                                    const std::string& value)
{
    NmosEvent_t event;
    event.type = EVENT_VARS;
    event.name = name;
    event.oid = inst;
    event.value = value;
    InsertNmosEvent(event);
}

void NmosSubsystemController::ProcessVarsEvent(const std::string& name, const std::string& inst,
                                               const std::string& value)
{
    InsertHandleVarsEvent(name, inst, value);
}

void NmosSubsystemController::InsertUpdateResourceEvent(Nmos::Update_e updateType, NmosResourceType_e resourceType,
                                                        bool updateFlag)
{
    NmosEvent_t event;
    event.type = EVENT_UPDATE_RESOURCE;
    event.updateType = updateType;
    event.resourceType = resourceType;
    event.updateFlag = updateFlag;
    InsertNmosEvent(event);
}

void NmosSubsystemController::InsertResourceStatusEvent(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    // Each activation answers with the whole state of its resource, and mirroring one takes
    // several persisted writes: a controller that activates one receiver again and again would
    // otherwise queue work for minutes ahead of everything else. A status still waiting for the
    // same resource is dropped and the newest joins the back, so the statuses of different
    // resources keep the order of their newest. Copied before the lock is taken.
    NmosEvent_t event;
    event.type = EVENT_RESOURCE_STATUS;
    event.resourceStatus = status;
    NmosEvent_t replaced;
    std::lock_guard<std::mutex> lock(m_EventMutex);
    const auto pending = std::find_if(m_EventQueue.begin(), m_EventQueue.end(), [&](const NmosEvent_t& queued) {
        return queued.type == EVENT_RESOURCE_STATUS && queued.resourceStatus.id == status.id;
    });
    if (pending != m_EventQueue.end()) {
        // The older status leaves with replaced, after the lock.
        replaced = std::move(*pending);
        (void)m_EventQueue.erase(pending);
    }
    m_EventQueue.push_back(std::move(event));
    m_EventCondition.notify_all();
}

void NmosSubsystemController::InsertReceiveP2pInfoEvent(const Nmos::NmosBroadcaster::P2pStatus_t& status)
{
    // Each report is whole, and may be large: a newer one replaces a report still waiting, in its
    // place, so a blocked thread collects one report however many rounds go by. Copied before
    // the lock is taken.
    NmosEvent_t event;
    event.type = EVENT_P2P_INFO;
    event.p2pStatus = status;
    std::lock_guard<std::mutex> lock(m_EventMutex);
    const auto pending = std::find_if(m_EventQueue.begin(), m_EventQueue.end(),
                                      [](const NmosEvent_t& queued) { return queued.type == EVENT_P2P_INFO; });
    if (pending != m_EventQueue.end()) {
        // The older report leaves with event, after the lock.
        std::swap(pending->p2pStatus, event.p2pStatus);
        return;
    }
    m_EventQueue.push_back(std::move(event));
    m_EventCondition.notify_all();
}

void NmosSubsystemController::InsertPrivateCtlEvent(const std::string& ip, const std::string& port,
                                                    const std::string& message)
{
    NmosEvent_t event;
    event.type = EVENT_PRIVATE_CTL;
    event.ip = ip;
    event.port = port;
    event.message = message;
    InsertNmosEvent(event);
}
