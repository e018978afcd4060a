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

private:
    NmosSubsystemController& m_Controller;
};
