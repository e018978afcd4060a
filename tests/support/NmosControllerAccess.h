#pragma once
// Tests' view into NmosSubsystemController: its node library object, records, builders and settings,
// the resource lock, the stop flag and a hook on the event thread. Use it only where the
// controller shows no outside effect yet, and from the test's thread.
#include "nmos/NmosSubsystemController.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class NmosControllerAccess {
public:
    using Event_t = NmosSubsystemController::NmosEvent_t;

    explicit NmosControllerAccess(NmosSubsystemController& controller) : m_Controller(controller) {}

    Nmos::NmosConfigurator& Configurator() { return m_Controller.m_NmosConfigurator; }
    Nmos::GeneralConfig_t& GeneralConfig() { return m_Controller.m_GeneralConfig; }
    Nmos::Device_t& Device() { return m_Controller.m_Device; }
    XP::CMutex& ResourceMutex() { return m_Controller.m_ResourceMutex; }
    const std::multimap<std::string, std::pair<NmosSubsystemController::TagType_e, NmosSubsystemController::TagsKey_e>>&
    TagVars() const
    {
        return m_Controller.m_TagVars;
    }
    const std::map<std::string, unsigned long>& SerialCmdIndex() const { return m_Controller.m_SerialCmdIndex; }
    bool NmosStarted() const { return m_Controller.m_NmosStarted.load(); }
    bool EventThreadRunning() const { return m_Controller.m_EventThread.IsRunning(); }
    // Events of the type still waiting in the queue.
    size_t QueuedEvents(int32_t type)
    {
        std::lock_guard<std::mutex> lock(m_Controller.m_EventMutex);
        size_t count = 0;
        for (const Event_t& event : m_Controller.m_EventQueue) {
            count += event.type == type ? 1 : 0;
        }
        return count;
    }
    bool StopRequested()
    {
        std::lock_guard<std::mutex> lock(m_Controller.m_EventMutex);
        return m_Controller.m_EventThreadStop;
    }
    // The record builders and their results; call the builders with the event thread idle.
    bool IpmxOutputConfig() { return m_Controller.IpmxOutputConfig(); }
    void NmosConnectionConfig() { m_Controller.NmosConnectionConfig(); }
    const std::map<std::string, Nmos::VideoSender_t>& VideoSenders() const { return m_Controller.m_VideoSenders; }
    const std::map<std::string, Nmos::AudioSender_t>& AudioSenders() const { return m_Controller.m_AudioSenders; }
    const std::map<std::string, Nmos::AncSender_t>& AncSenders() const { return m_Controller.m_AncSenders; }
    const std::map<std::string, CSF::COid>& VideoSenderTagVars() const { return m_Controller.m_VideoSenderTagVars; }
    const std::map<std::string, CSF::COid>& AudioSenderTagVars() const { return m_Controller.m_AudioSenderTagVars; }
    const std::map<std::string, CSF::COid>& AncSenderTagVars() const { return m_Controller.m_AncSenderTagVars; }
    const std::map<std::string, std::string>& SenderOids() const { return m_Controller.m_SenderOids; }
    bool IpmxInputConfig() { return m_Controller.IpmxInputConfig(); }
    void NmosReceiverConnectionConfig() { m_Controller.NmosReceiverConnectionConfig(); }
    void NmosInputConfig() { m_Controller.NmosInputConfig(); }
    void NmosOutputConfig() { m_Controller.NmosOutputConfig(); }
    std::string GetEdidFilePath(const std::string& inst) const { return m_Controller.GetEdidFilePath(inst); }
    const std::map<std::string, Nmos::VideoReceiver_t>& VideoReceivers() const { return m_Controller.m_VideoReceivers; }
    const std::map<std::string, Nmos::AudioReceiver_t>& AudioReceivers() const { return m_Controller.m_AudioReceivers; }
    const std::map<std::string, Nmos::AncReceiver_t>& AncReceivers() const { return m_Controller.m_AncReceivers; }
    const std::map<std::string, CSF::COid>& VideoReceiverTagVars() const { return m_Controller.m_VideoReceiverTagVars; }
    const std::map<std::string, std::vector<CSF::COid>>& AudioReceiverTagVars() const
    {
        return m_Controller.m_AudioReceiverTagVars;
    }
    const std::map<std::string, CSF::COid>& AncReceiverTagVars() const { return m_Controller.m_AncReceiverTagVars; }
    const std::map<std::string, std::string>& ReceiverOids() const { return m_Controller.m_ReceiverOids; }
    const std::map<std::string, Nmos::Input_t>& Inputs() const { return m_Controller.m_Inputs; }
    const std::map<std::string, Nmos::Output_t>& Outputs() const { return m_Controller.m_Outputs; }
    void DeviceConfig() { m_Controller.DeviceConfig(); }
    static bool CompareNetworkAdapters(const std::pair<std::string, CSF::CParam>& left,
                                       const std::pair<std::string, CSF::CParam>& right)
    {
        return NmosSubsystemController::CompareNetworkAdapters(left, right);
    }
    void AddDevice() { m_Controller.AddDevice(); }
    void RemoveDevice() { m_Controller.RemoveDevice(); }
    // What the event thread runs for a changed variable, run here on the test's thread.
    void HandleVarsEvent(const std::string& name, const std::string& inst, const std::string& value)
    {
        m_Controller.HandleVarsEvent(name, inst, value);
    }
    void UpdateSenderIpmxConnectionStatus(const std::string& record, const std::string& status)
    {
        m_Controller.UpdateSenderIpmxConnectionStatus(record, status);
    }
    const std::map<std::string, std::map<NmosSubsystemController::TagsKey_e, std::string>>& NicTags() const
    {
        return m_Controller.m_NicTags;
    }
    // Runs the first queued event here, as the event thread would; false when none is queued.
    // Only for a controller whose event thread was never started.
    bool RunQueuedEvent()
    {
        {
            std::lock_guard<std::mutex> lock(m_Controller.m_EventMutex);
            if (m_Controller.m_EventQueue.empty()) {
                return false;
            }
        }
        return m_Controller.HandleNmosEvent();
    }
    // Peer discovery's pass and its state, run and read here on the test's thread.
    void ReceiveP2pInfo(const Nmos::NmosBroadcaster::P2pStatus_t& status) { m_Controller.ReceiveP2pInfo(status); }
    const std::map<std::string, Nmos::NmosBroadcaster::DeviceInfo_t>& P2pDevices() const
    {
        return m_Controller.m_P2pDevices;
    }
    const std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>& PeerSenders() const
    {
        return m_Controller.m_PeerSenders;
    }
    const std::map<std::string, NmosSubsystemController::StreamRow_t>& StreamRows() const
    {
        return m_Controller.m_StreamRows;
    }
    const std::map<std::string, NmosSubsystemController::StreamP2pInfo_t>& StreamP2pInfo() const
    {
        return m_Controller.m_StreamP2pInfo;
    }
    const std::string& PeerIp() const { return m_Controller.m_PeerIp; }
    const std::string& AudioPeerIp() const { return m_Controller.m_AudioPeerIp; }
    static std::string GetValueFromTags(const std::map<std::string, std::string>& tags, const std::string& id,
                                        const std::string& tag, unsigned int index)
    {
        return NmosSubsystemController::GetValueFromTags(tags, id, tag, index);
    }
    // Called on the event thread with each event before its action; set it before Start.
    void SetEventObserver(std::function<void(const Event_t&)> observer)
    {
        m_Controller.m_EventObserver = std::move(observer);
    }
    // Serves on a free port instead of the configured one (tests run side by side).
    void UseFreePort()
    {
        m_Controller.m_GeneralConfig.port = 0;
        m_Controller.m_NmosConfigurator.SetGeneralConfig(m_Controller.m_GeneralConfig);
    }

    // IS-05 peer connections and activations, run here on the test's thread as the event thread
    // would, and the peer state they read and write.
    void ReceiveResourceStatus(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
    {
        m_Controller.ReceiveResourceStatus(status);
    }
    void ConnectToAllStreams(const std::string& key, bool userRequest)
    {
        m_Controller.ConnectToAllStreams(key, userRequest);
    }
    void ConnectToSingleStream(const std::string& key, bool userRequest)
    {
        m_Controller.ConnectToSingleStream(key, userRequest);
    }
    void DisconnectAllStreams() { m_Controller.DisconnectAllStreams(); }
    std::map<std::string, Nmos::NmosBroadcaster::DeviceInfo_t>& PeerDevices() { return m_Controller.m_P2pDevices; }
    std::map<std::string, NmosSubsystemController::StreamRow_t>& PeerStreamRows() { return m_Controller.m_StreamRows; }
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>& PeerStreamIds()
    {
        return m_Controller.m_PeerSenders;
    }
    CSF::COid& LastConnect(uint32_t mediaType) { return m_Controller.LastConnectOf(mediaType); }
    const std::string& PeerPort() const { return m_Controller.m_PeerPort; }

    // Private control: the peer the next SendPrivateCtl posts to, the request's time-out (set
    // it before Start), and the request itself run on the test's thread.
    void SetPeer(const std::string& ip, const std::string& port)
    {
        std::lock_guard<std::mutex> lock(m_Controller.m_PeerAddressLock);
        m_Controller.m_PeerIp = ip;
        m_Controller.m_PeerPort = port;
    }
    void SetPrivateCtlTimeoutMs(long ms) { m_Controller.m_PrivateCtlTimeoutMs = ms; }
    // The peer state's lock, to show who holds it.
    XP::CMutex& PeerMutex() { return m_Controller.m_PeerMutex; }
    void SendPrivateCtlHttpReq(const std::string& ip, const std::string& port, const std::string& message) const
    {
        m_Controller.SendPrivateCtlHttpReq(ip, port, message);
    }
    bool HostnameChanged() const { return m_Controller.m_HostnameChanged.load(); }
    bool TagUpdateEnabled() const { return m_Controller.m_TagUpdateEnabled.load(); }

private:
    NmosSubsystemController& m_Controller;
};
