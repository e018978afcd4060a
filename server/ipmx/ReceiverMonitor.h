#pragma once
// Watches one unicast receiver: on a schedule and thread of its own ("MoniterScheduler") it
// asks ARP for the receiver's MAC on a network interface, tells its subscribers (with the tag
// of the last Subscribe or Unsubscribe) whenever the answer differs from the one before (a
// lost receiver, an invalid MAC, included), and probes every fast period until it knows a MAC
// and every slow period while it does. Idle after construction until Start.
//
// Threads: Subscribe and Unsubscribe come from the owner; Configure, Start and Stop from the
// owner and from subscribers, on the monitor's own thread. The mutex "MonitorScheduler"
// guards the configuration, the state and the probe event; a probe works on a snapshot of
// them, never holds the mutex while it asks ARP or calls a subscriber, and drops its answer
// when the monitor was stopped or reconfigured meanwhile. Owners that hold a lock of their
// own around these calls take it before this mutex. The destructor stops the thread before
// anything else goes, so a probe never outlives the monitor; subscribers are called until then.
#include "xp/CDelegate.h"
#include "xp/CFunctor.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"
#include "xp/CMutex.h"
#include "xp/CSchedule.h"

#include <cstdint>
#include <memory>
#include <string>

namespace log4cpp {
class Category;
}
namespace XP {
class CThread;
}

class ReceiverMonitor {
public:
    struct ReceiverMonitorConfig_t {
        XP::CIpAddress address;
        std::string interfaceName;
        // Milliseconds; only the low 32 bits are used.
        uint64_t slowPeriodMs = 0; // while the learned MAC is valid
        uint64_t fastPeriodMs = 0; // at start and while no valid MAC is known
    };

    using Subscriber_t = XP::CFunctor<void(const XP::CMacAddress&, unsigned int)>;

    // Starts the monitor's thread, with the constructing thread's priority and policy.
    ReceiverMonitor();
    ~ReceiverMonitor();
    ReceiverMonitor(const ReceiverMonitor&) = delete;
    ReceiverMonitor& operator=(const ReceiverMonitor&) = delete;

    // Adds the subscriber; the tag becomes what every subscriber is handed.
    void Subscribe(const Subscriber_t& subscriber, unsigned int tag);
    // Removes the first equal subscriber (none when it was never subscribed) and still takes the tag.
    void Unsubscribe(const Subscriber_t& subscriber, unsigned int tag);
    // Takes the new receiver and forgets the MAC reported last, so the next valid answer is
    // reported even when it is the same; a running monitor starts again at the fast period.
    void Configure(const ReceiverMonitorConfig_t& config);
    // Probes every fast period from now on; nothing when already running.
    void Start();
    // Stops probing; nothing when not running.
    void Stop();
    // One probe, as the schedule runs it.
    void SendReceiverDiscovery();

    bool IsRunning() const;

private:
    // Under m_Mutex.
    void ArmLocked(uint64_t periodMs);

    XP::CDelegate<void(const XP::CMacAddress&, unsigned int)> m_Subscribers;
    ReceiverMonitorConfig_t m_Config;
    bool m_Running = false;
    XP::CSchedule::CEvent m_ProbeEvent;
    XP::CMacAddress m_LastMac;
    mutable XP::CMutex m_Mutex;
    bool m_AddressValid = false;
    unsigned int m_Tag = 0;
    // Counts Start, Stop and Configure, so a probe learns that its snapshot went stale.
    uint64_t m_Generation = 0;
    XP::CSchedule m_Schedule;
    std::unique_ptr<XP::CThread> m_Thread;
    log4cpp::Category& m_Log;
};
