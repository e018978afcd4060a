/*
 * Builds and runs the whole server. Members are constructed in declaration order, with the drivers
 * taking references to buses, the GPIO controller and other drivers built before them. The body
 * then links the registrar files, sets up features and the unit model, and builds the subsystems
 * that depend on them. It wires the NMOS and OSD subscribers, starts the parameter server, client
 * listening and the shared schedule thread, and publishes status and variable sinks. It finally
 * schedules the periodic reset-key check. The destructor undoes subscriptions and registrations
 * and stops listening before the members are destroyed.
 */
#include "core/SollwindServer.h"

#include "core/AlarmMessageBuilders.h"
#include "core/DiscoverFeatures.h"
#include "core/UnitModel.h"
#include "core/InstanceNameFunctors.h"
#include "csf/CServerOpts.h"
#include "hal/FpgaMemAdapter.h"
#include "ipmx/IpmxInputSourceValidator.h"
#include "ipmx/IpmxMulticastValidator.h"
#include "network/Dot1xSupplicant.h"
#include "network/NetworkConnectStatus.h"
#include "nmos/NmosSubsystemController.h"
#include "xp/CIpAddress.h"
#include "xp/CThread.h"

#include <cstdint>
#include <limits>

// Each name and pattern pair is registered as a sink in the constructor and unregistered with the
// same pair in the destructor.
const std::pair<const char*, const char*> SollwindServer::WATCHED_VARS[6] = {
    {"alarmState", ".%"},           {"unitMode", ".%"},        {"utilityResetSettings", ".%"},
    {"profileApplyProfile", ".%"}, {"datetimeTimeZone", ".0"}, {"unitHttpEnable", ".0"},
};

// Members are built in declaration order, not in this list's order; drivers hold references to the
// buses, m_GpioController and drivers such as m_VideoInputFpgaHal, so those must stay declared
// before their users.
SollwindServer::SollwindServer(CSF::CServerOpts& options)
    : m_Log(log4cpp::Category::getInstance("sw.SollwindServer")),
      m_Schedule("SW-SharedSchedule"),
      m_CsfServer(options),
      m_DateTime(m_CsfServer.GetDataEngine(), std::numeric_limits<uint64_t>::max()),
      m_NetworkSettings(m_CsfServer, m_Schedule, XP::CIpAddress("10.0.0.61"), {}, {}),
      m_Security(m_CsfServer.GetDataEngine()),
      m_Utility(m_CsfServer.GetDataEngine()),
      m_ResetKeyEvent(),
      m_UnitStatus(static_cast<Status_e>(1)),
      m_ResetKeyCount(0),
      m_UnitModeChanged(false),
      m_ApplyProfile(false),
      m_DiscoverHardware(m_CsfServer.GetDataEngine()),
      m_GpioController(),
      m_I2cBus0("/dev/i2c-0"),
      m_I2cBus1("/dev/i2c-1"),
      m_Lt8668sxControlHal(m_I2cBus1, m_GpioController),
      m_Lt9611uxcControlHal(m_I2cBus0, m_GpioController),
      m_Lt86121exControlHal(m_I2cBus0, m_GpioController),
      m_MipiControlHal(FpgaMemAdapter::Instance(), m_GpioController, m_Lt8668sxControlHal),
      m_IpmxFpgaHal(FpgaMemAdapter::Instance()),
      m_IpFpgaHal(FpgaMemAdapter::Instance()),
      m_PhyAdapter(m_CsfServer.GetDataEngine(), m_Schedule),
      m_St20227FpgaHal(FpgaMemAdapter::Instance()),
      m_VideoInputFpgaHal(FpgaMemAdapter::Instance()),
      m_ClockRecoveryHal(FpgaMemAdapter::Instance(), m_VideoInputFpgaHal),
      m_DigitalAudioHal(FpgaMemAdapter::Instance(), m_Lt86121exControlHal),
      m_AnalogAudioHal(FpgaMemAdapter::Instance(), m_GpioController),
      m_DanteAudioHal(FpgaMemAdapter::Instance()),
      m_HardwareController(),
      m_SollwindUpdate(m_CsfServer.GetDataEngine()),
      m_FanControlHal(FpgaMemAdapter::Instance()),
      m_Temperature(m_CsfServer.GetDataEngine(), m_Schedule),
      m_FanControl(m_CsfServer, m_Schedule, m_FanControlHal, m_Temperature),
      m_GpioEventHandler(m_GpioController),
      m_OsdGenerator(m_CsfServer.GetDataEngine(), m_Lt8668sxControlHal),
      m_SerialController(m_CsfServer, FpgaMemAdapter::Instance()),
      m_OsdOn(false)
{
    // Calling the link functions pulls in the files whose static objects register functors, such
    // as the instance name functors.
    LinkAlarmMessageBuilders();
    LinkInstanceNameFunctors();
    LinkIpmxMulticastValidator();
    LinkIpmxInputSourceValidator();
    CSF::CServerDataEngine& engine = m_CsfServer.GetDataEngine();
    // Created here but only run near the end, after the server is listening.
    m_ScheduleThread = std::make_unique<CSF::CDbThread>(engine, [this] { return m_Schedule.ProcessSchedule(); },
                                                        XP::CThread::GetPriority(), "SW-SharedSched");

    // Feature table and unit model: every component built after this asks the features.
    RegisterFeatures();
    // Uses m_DiscoverHardware, which already published the hardware tables during member
    // construction.
    SetUnitModel();

    m_NetworkConnectStatus = std::make_unique<NetworkConnectStatus>(m_NetworkSettings, engine, m_Schedule,
                                                                    FpgaMemAdapter::Instance(), m_PhyAdapter);

    // Built after RegisterFeatures because its constructor asks DiscoverFeatures for the JPEG XS
    // feature.
    m_SoftwareController = std::make_unique<SoftwareController>(
        m_CsfServer, m_Schedule, m_IpmxFpgaHal, m_IpFpgaHal, m_St20227FpgaHal, m_ClockRecoveryHal, m_Lt8668sxControlHal,
        m_MipiControlHal, m_Lt9611uxcControlHal, m_Lt86121exControlHal, m_DigitalAudioHal, m_AnalogAudioHal,
        m_DanteAudioHal, m_VideoInputFpgaHal);
    // Nothing shows the OSD yet but the processing controller on a lost signal.
    m_SoftwareController->SubscribeOsdControl(XP::CFunctor<void(bool)>(&m_OsdGenerator, &OsdGenerator::EnableOsd));

    m_UsbSubsystem = std::make_unique<UsbSubsystem>(m_CsfServer, m_Schedule);

    m_Dot1xSupplicant = std::make_unique<Dot1xSupplicant>(m_CsfServer, m_Schedule);

    m_ProfileService = std::make_unique<CSF::CProfileService>(engine);
    m_NmosSubsystemController = std::make_unique<NmosSubsystemController>(m_CsfServer, m_Schedule, m_IpFpgaHal);
    // These subscriptions come after both controllers are built because each functor holds a raw
    // pointer to one of them; the destructor builds equal functors to remove them.
    m_NmosSubsystemController->SubscribeRestartEncoderStreamGop(NmosRestartGopSubscriber());
    m_NmosSubsystemController->SubscribeApplyEdid(NmosApplyEdidSubscriber());
    m_UsbSubsystem->SubscribeUsbIpServerStatus(NmosUsbStatusSubscriber());
    m_SoftwareController->SubscribeUpdateVars(NmosVarsSubscriber());
    m_SoftwareController->SubscribeSendPrivateCtl(NmosPrivateCtlSubscriber());

    m_LedController =
        std::make_unique<LedController>(m_CsfServer, FpgaMemAdapter::Instance(), m_I2cBus1, m_GpioController);

    m_RestApiAuthController = std::make_unique<RestApiAuthController>(m_CsfServer);

    // Started only once every subscriber is in place.
    m_NmosSubsystemController->Start();

    (void)m_CsfServer.StartServer();
    (void)m_CsfServer.GetVersions().AddVersion("CSF", "CSF", "sollwind.r8984", "");
    (void)m_CsfServer.GetVersions().AddVersion("CSFSVN", "CSF SVN#", "b'8984'", "");
    m_Log.debug("Listen for clients");
    (void)m_CsfServer.StartListening();
    // The shared schedule thread starts only after listening has begun.
    m_ScheduleThread->Run();

    (void)engine.UpdateVar("unitServerStatus", ".0", std::to_string(1));
    (void)engine.UpdateVar("unitStatus", ".0", std::to_string(static_cast<uint32_t>(m_UnitStatus)));
    for (const auto& [name, pattern] : WATCHED_VARS) {
        (void)engine.RegisterVarSink(name, this, pattern);
    }
    // Applies the stored time zone; an absent value gives an empty string.
    SetTimeZone(engine.GetVar(DB_AUTH_USER, "datetimeTimeZone", ".0", true).Val().ToString(""));
    (void)BootconfSignature("boot_failure_cnt", "0");
    CorrectConfig();
    UpdateVars();
    // Added last, repeating every RESET_KEY_PERIOD_MS; the handle is kept so the destructor can
    // cancel it.
    m_ResetKeyEvent = m_Schedule.AddEvent(XP::CFunctor<void()>(this, &SollwindServer::CheckResetKey), RESET_KEY_PERIOD_MS,
                                          true);
}

SollwindServer::~SollwindServer()
{
    // First: each unsubscription waits for a call still running, so no encoder, decoder or USB
    // thread is inside the NMOS controller (or the controller inside the software controller)
    // when the members go.
    m_NmosSubsystemController->UnsubscribeRestartEncoderStreamGop(NmosRestartGopSubscriber());
    m_NmosSubsystemController->UnsubscribeApplyEdid(NmosApplyEdidSubscriber());
    m_UsbSubsystem->UnsubscribeUsbIpServerStatus(NmosUsbStatusSubscriber());
    m_SoftwareController->UnsubscribeUpdateVars(NmosVarsSubscriber());
    m_SoftwareController->UnsubscribeSendPrivateCtl(NmosPrivateCtlSubscriber());
    m_SoftwareController->UnsubscribeOsdControl(XP::CFunctor<void(bool)>(&m_OsdGenerator, &OsdGenerator::EnableOsd));
    // Stops the schedule thread before its events are cancelled and the sinks removed; the members
    // themselves go only after this body.
    m_ScheduleThread->Cancel();
    m_ResetKeyEvent.Cancel();
    CSF::CServerDataEngine& engine = m_CsfServer.GetDataEngine();
    for (const auto& [name, pattern] : WATCHED_VARS) {
        (void)engine.UnregisterVarSink(name, this, pattern);
    }
    DiscoverFeatures::Instance()->Terminate();
    // Clients must not reach components that are about to go away.
    m_CsfServer.StopListening();
    m_OsdOffEvent.Cancel();
    m_OsdKeyEvent.Cancel();
}

// Each call builds a fresh functor from the same object and method, which is how the subscribe and
// unsubscribe calls get matching values.
EncoderController::UpdateVarsSubscriber_t SollwindServer::NmosVarsSubscriber()
{
    return EncoderController::UpdateVarsSubscriber_t(m_NmosSubsystemController.get(),
                                                     &NmosSubsystemController::ProcessVarsEvent);
}

UsbSubsystem::StatusSubscriber SollwindServer::NmosUsbStatusSubscriber()
{
    return UsbSubsystem::StatusSubscriber(m_NmosSubsystemController.get(),
                                          &NmosSubsystemController::UpdateUsbIpServerStatus);
}

XP::CFunctor<void()> SollwindServer::NmosRestartGopSubscriber()
{
    // Bound to the software controller, not the NMOS controller: NMOS calls into it.
    return NmosSubsystemController::RestartGopFunctor_t(m_SoftwareController.get(),
                                                        &SoftwareController::RestartEncoderStreamGop);
}

XP::CFunctor<void(const std::string&)> SollwindServer::NmosApplyEdidSubscriber()
{
    // Bound to this server, so the request goes through ApplyNmosEdid.
    return NmosSubsystemController::ApplyEdidFunctor_t(this, &SollwindServer::ApplyNmosEdid);
}

DecoderController::PrivateCtlSubscriber_t SollwindServer::NmosPrivateCtlSubscriber()
{
    return DecoderController::PrivateCtlSubscriber_t(m_NmosSubsystemController.get(),
                                                     &NmosSubsystemController::SendPrivateCtl);
}

void SollwindServer::ApplyNmosEdid(const std::string& path)
{
    // Called on the node's request thread: the EDID store applies it on its own thread and logs
    // what it could not apply, so the IS-11 client has its answer at once.
    m_SoftwareController->RequestApplyEdid(path);
}

void SollwindServer::RegisterFeatures()
{
    m_Log.debug("%s", "RegisterFeatures");
    // Must run before any component that asks DiscoverFeatures; the constructor calls it right
    // after the schedule thread is created.
    DiscoverFeatures::Instance()->Init(m_CsfServer.GetDataEngine());
}

void SollwindServer::SetUnitModel()
{
    // The product-based model from DiscoverHardware passes through UnitModel::Choose before being
    // published as unitModel at ".0".
    const std::string model = UnitModel::Choose(m_DiscoverHardware.GetUnitModel());
    (void)m_CsfServer.GetDataEngine().UpdateVar("unitModel", ".0", model);
}
