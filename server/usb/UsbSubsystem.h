#pragma once
// The root of the USB extension: a schedule and thread of its own for every posted action of
// the USB sides, the side this unit plays by its unit mode, and the relay of the export side's
// list changes to its own subscribers. The unit in mode 1 exports its host port's devices;
// every other mode (an invalid one too) imports its partner's devices and offers them to the
// computer on its device port through the gadget processor, which the import side feeds.
//
// Threads: constructor and destructor on the server's main thread; the schedule on its own
// data-engine thread; the export side calls UpdateUsbIpServerStatus on its notification
// thread, and the subscribers run there. Subscribe before the side reports (right after
// construction) or accept a missed first report. Destruction stops the schedule first, so
// nothing posted while the side stops ever runs.
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"

#include <memory>

namespace CSF {
class CCsfServer;
class CDbThread;
} // namespace CSF
namespace XP {
class CSchedule;
}
namespace log4cpp {
class Category;
}
class GadgetProcessor;
class UsbIpClient;
class UsbIpServer;

class UsbSubsystem {
public:
    using StatusSubscriber = XP::CFunctor<void()>;

    // The shared schedule is not used: all USB work runs on the subsystem's own.
    UsbSubsystem(CSF::CCsfServer& server, XP::CSchedule& sharedSchedule);
    ~UsbSubsystem();
    UsbSubsystem(const UsbSubsystem&) = delete;
    UsbSubsystem& operator=(const UsbSubsystem&) = delete;

    void SubscribeUsbIpServerStatus(const StatusSubscriber& subscriber);
    void UnsubscribeUsbIpServerStatus(const StatusSubscriber& subscriber);
    // Calls every status subscriber on the calling thread.
    void UpdateUsbIpServerStatus();

    // The side built for this unit, or null.
    UsbIpServer* GetUsbIpServer() { return m_UsbIpServer.get(); }
    UsbIpClient* GetUsbIpClient() { return m_UsbIpClient.get(); }
    GadgetProcessor* GetGadgetProcessor() { return m_GadgetProcessor.get(); }
    XP::CSchedule& GetSchedule() { return *m_Schedule; }

private:
    log4cpp::Category& m_Log;
    std::unique_ptr<XP::CSchedule> m_Schedule;
    std::unique_ptr<CSF::CDbThread> m_ScheduleThread;
    std::unique_ptr<UsbIpServer> m_UsbIpServer;
    std::unique_ptr<UsbIpClient> m_UsbIpClient;
    std::unique_ptr<GadgetProcessor> m_GadgetProcessor;
    XP::CDelegate<void()> m_StatusSubscribers;
};
