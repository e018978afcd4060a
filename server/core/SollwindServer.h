#pragma once
// The server object: builds the parameter server, its services and every driver and
// top-level component in a fixed order, starts the parameter server and the shared schedule,
// and takes everything down in reverse order.
#include "core/DiscoverHardware.h"
#include "core/HardwareController.h"
#include "core/RestApiAuthController.h"
#include "core/SoftwareController.h"
#include "core/SharedTypes.h"
#include "csf/CCsfServer.h"
#include "csf/CDateTime.h"
#include "csf/CDbThread.h"
#include "csf/CNetworkSettings.h"
#include "csf/CProfileService.h"
#include "csf/CSecurity.h"
#include "csf/CUtility.h"
#include "csf/IManagedEventSink.h"
#include "gpio/GpioController.h"
#include "gpio/GpioEventHandler.h"
#include "hal/AnalogAudioHal.h"
#include "hal/ClockRecoveryHal.h"
#include "hal/DanteAudioHal.h"
#include "hal/DigitalAudioHal.h"
#include "hal/FanControlHal.h"
#include "hal/IpFpgaHal.h"
#include "hal/IpmxFpgaHal.h"
#include "hal/Lt86121exControlHal.h"
#include "hal/Lt8668sxControlHal.h"
#include "hal/Lt9611uxcControlHal.h"
#include "hal/MipiControlHal.h"
#include "hal/PhyAdapter.h"
#include "hal/St20227FpgaHal.h"
#include "hal/VideoInputFpgaHal.h"
#include "i2c/I2cCommunicator.h"
#include "services/FanControl.h"
#include "services/LedController.h"
#include "services/OsdGenerator.h"
#include "services/SerialController.h"
#include "services/SollwindUpdate.h"
#include "services/Temperature.h"
#include "usb/UsbSubsystem.h"
#include "xp/CSchedule.h"

#include <log4cpp/Category.hh>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace CSF {
class CServerOpts;
}

class Dot1xSupplicant;
class NetworkConnectStatus;
class NmosSubsystemController;

class SollwindServer : public CSF::IManagedEventSink {
public:
    static constexpr uint32_t RESET_KEY_PIN_NUM = 30;
    static constexpr uint32_t OSD_KEY_PIN_NUM = 35;
    static constexpr const char* BOOTCONF_DEV = "/dev/mmcblk0p2";
    static constexpr const char* BOOTCONF_MOUNT_POINT = "/media/bootconf/";
    static constexpr const char* DB_AUTH_USER = "csf.server";
    static constexpr uint32_t RESET_KEY_PERIOD_MS = 1000;
    // Consecutive pressed samples of the reset key that trigger it.
    static constexpr uint32_t RESET_KEY_SAMPLES = 3;
    static constexpr uint32_t OSD_KEY_CONFIRM_MS = 50;
    static constexpr uint32_t OSD_ON_MS = 15000;

    explicit SollwindServer(CSF::CServerOpts& options);
    ~SollwindServer() override;
    SollwindServer(const SollwindServer&) = delete;
    SollwindServer& operator=(const SollwindServer&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    CSF::CCsfServer& GetCsfServer() { return m_CsfServer; }

    // The front keys, on the shared schedule. The reset key is sampled every 1000 ms: held for
    // three samples it triggers the factory reset and the reboot. A press of the OSD key (pin
    // 35, value 0) is confirmed 50 ms later and shows the identification LED for 15 s, or
    // ends that at once when it is on.
    void CheckResetKey();
    void CheckKeyProcess(uint32_t key, int32_t value);
    void CheckOsdKey();
    void TurnOffOsd();
    XP::CSchedule& GetSchedule() { return m_Schedule; }

private:
    // The variables the server watches, with their instance patterns, in registration order.
    static const std::pair<const char*, const char*> WATCHED_VARS[6];

    void RegisterFeatures();
    void SetUnitModel();
    // The NMOS controller's subscriptions to the encoder's variable updates and to the USB/IP
    // export server's status.
    EncoderController::UpdateVarsSubscriber_t NmosVarsSubscriber();
    UsbSubsystem::StatusSubscriber NmosUsbStatusSubscriber();
    // Private control both ways: a peer's request for a new group of pictures reaches the
    // encoder, the decoder's request goes to the peer; and an IS-11 client's EDID is applied.
    XP::CFunctor<void()> NmosRestartGopSubscriber();
    XP::CFunctor<void(const std::string&)> NmosApplyEdidSubscriber();
    DecoderController::PrivateCtlSubscriber_t NmosPrivateCtlSubscriber();
    void ApplyNmosEdid(const std::string& path);
    void SetUnitStatus(const std::string& newVal);
    void ProcessUnitMode(const std::string& oldVal, const std::string& newVal);
    void CheckConfig(const std::string& newVal);
    void CheckProfile();
    void CorrectConfig();
    void SetTimeZone(const std::string& zone);
    void ProcessUnitHttpEnable(const std::string& value);
    void UpdateVars();
    void ProcessFactoryReset();
    // Writes "key=value" to the boot-configuration partition; false when it could not be
    // mounted or unmounted cleanly (a failed mount is not unmounted).
    bool BootconfSignature(const std::string& key, const std::string& value);
    void PublishUnitStatus();
    uint32_t GetNumber(const std::string& name, const char* inst);
    void SetVar(const std::string& name, const char* inst, const std::string& value);

    log4cpp::Category& m_Log;
    XP::CSchedule m_Schedule;
    // Created right after the parameter server it attaches to (its engine must exist); it
    // is not started before the whole system is built.
    std::unique_ptr<CSF::CDbThread> m_ScheduleThread;
    CSF::CCsfServer m_CsfServer;
    CSF::CDateTime m_DateTime;
    CSF::CNetworkSettings m_NetworkSettings;
    CSF::CSecurity m_Security;
    CSF::CUtility m_Utility;

    XP::CSchedule::CEvent m_ResetKeyEvent;
    // Alarm and profile events arrive on whichever thread made the change: the unit status's
    // read-decide-publish and the two profile flags are taken under this lock. unitStatus is
    // published under it, so an in-process watcher of unitStatus must not change an alarm
    // state on the thread that calls it.
    std::mutex m_UnitStatusLock;
    Status_e m_UnitStatus;
    uint32_t m_ResetKeyCount;
    bool m_UnitModeChanged;
    bool m_ApplyProfile;

    // The composition, in construction order.
    DiscoverHardware m_DiscoverHardware;
    GpioController m_GpioController;
    I2cCommunicator m_I2cBus0;
    I2cCommunicator m_I2cBus1;
    Lt8668sxControlHal m_Lt8668sxControlHal;
    Lt9611uxcControlHal m_Lt9611uxcControlHal;
    Lt86121exControlHal m_Lt86121exControlHal;
    MipiControlHal m_MipiControlHal;
    IpmxFpgaHal m_IpmxFpgaHal;
    IpFpgaHal m_IpFpgaHal;
    PhyAdapter m_PhyAdapter;
    std::unique_ptr<NetworkConnectStatus> m_NetworkConnectStatus;
    St20227FpgaHal m_St20227FpgaHal;
    VideoInputFpgaHal m_VideoInputFpgaHal;
    ClockRecoveryHal m_ClockRecoveryHal;
    DigitalAudioHal m_DigitalAudioHal;
    AnalogAudioHal m_AnalogAudioHal;
    DanteAudioHal m_DanteAudioHal;
    HardwareController m_HardwareController;
    std::unique_ptr<SoftwareController> m_SoftwareController;
    SollwindUpdate m_SollwindUpdate;
    FanControlHal m_FanControlHal;
    Temperature m_Temperature;
    FanControl m_FanControl;
    GpioEventHandler m_GpioEventHandler;
    OsdGenerator m_OsdGenerator;
    // Before the NMOS controller, which creates, deletes and applies profiles through it.
    std::unique_ptr<CSF::CProfileService> m_ProfileService;
    std::unique_ptr<NmosSubsystemController> m_NmosSubsystemController;
    std::unique_ptr<UsbSubsystem> m_UsbSubsystem;
    std::unique_ptr<Dot1xSupplicant> m_Dot1xSupplicant;
    std::unique_ptr<LedController> m_LedController;
    std::unique_ptr<RestApiAuthController> m_RestApiAuthController;
    SerialController m_SerialController;

    std::atomic<bool> m_OsdOn;
    XP::CSchedule::CEvent m_OsdKeyEvent;
    XP::CSchedule::CEvent m_OsdOffEvent;
};
