/*
 * Probes one receiver's MAC over ARP on the monitor's own schedule and thread. A repeating event
 * runs SendReceiverDiscovery, which copies the configuration and generation under the mutex, asks
 * ARP with no lock held and reports a changed MAC to the subscribers. The probe then moves between
 * the fast and slow periods as the answer turns valid or invalid. Start, Stop and Configure each
 * bump the generation, so a probe already under way drops its answer.
 */
#include "ipmx/ReceiverMonitor.h"

#include "cmf/Arp.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

// What a forgotten MAC reads as: all zeros, a valid MAC no receiver answers with.
const XP::CMacAddress FORGOTTEN_MAC("000000000000");

} // namespace

ReceiverMonitor::ReceiverMonitor()
    : m_LastMac(FORGOTTEN_MAC),
      m_Mutex("MonitorScheduler"),
      m_Schedule("MonitorScheduler"),
      m_Log(log4cpp::Category::getInstance("sw.receivermonitor"))
{
    m_Thread = std::make_unique<XP::CThread>([this] { return m_Schedule.ProcessSchedule(); }, "MoniterScheduler",
                                             XP::CThread::GetPriority(), XP::CThread::GetPolicy());
    if (!m_Thread->Run()) {
        SW_LOG_ERROR(m_Log, "cannot start the monitor thread");
    }
}

ReceiverMonitor::~ReceiverMonitor()
{
    // The schedule is stopped and its thread cancelled before the probe event is cancelled, so no
    // probe is running when the members it uses go.
    m_Schedule.Stop();
    m_Thread->Cancel();
    m_ProbeEvent.Cancel();
}

void ReceiverMonitor::Subscribe(const Subscriber_t& subscriber, unsigned int tag)
{
    m_Subscribers.Subscribe(subscriber);
    XP::CMutexLocker lock(m_Mutex);
    m_Tag = tag;
}

void ReceiverMonitor::Unsubscribe(const Subscriber_t& subscriber, unsigned int tag)
{
    (void)m_Subscribers.Unsubscribe(subscriber);
    XP::CMutexLocker lock(m_Mutex);
    m_Tag = tag;
}

void ReceiverMonitor::Configure(const ReceiverMonitorConfig_t& config)
{
    XP::CMutexLocker lock(m_Mutex);
    const bool wasRunning = m_Running;
    if (wasRunning) {
        // A running monitor is cancelled and marked stopped here so that Start below arms it
        // afresh instead of returning early; Start takes m_Mutex again while this lock is held.
        m_ProbeEvent.Cancel();
        m_Running = false;
    }
    m_Config = config;
    m_LastMac = FORGOTTEN_MAC;
    ++m_Generation;
    if (wasRunning) {
        Start();
    }
}

void ReceiverMonitor::Start()
{
    XP::CMutexLocker lock(m_Mutex);
    if (m_Running) {
        return;
    }
    m_Running = true;
    // The fast period is armed, so nothing is known yet: the first valid answer moves the
    // probe to the slow period again, also after a restart of a monitor that knew a MAC.
    m_AddressValid = false;
    ++m_Generation;
    ArmLocked(m_Config.fastPeriodMs);
}

void ReceiverMonitor::Stop()
{
    XP::CMutexLocker lock(m_Mutex);
    if (!m_Running) {
        return;
    }
    m_ProbeEvent.Cancel();
    m_Running = false;
    ++m_Generation;
}

bool ReceiverMonitor::IsRunning() const
{
    XP::CMutexLocker lock(m_Mutex);
    return m_Running;
}

void ReceiverMonitor::ArmLocked(uint64_t periodMs)
{
    m_ProbeEvent.Cancel();
    // The old event is cancelled first, so a re-arm leaves a single repeating probe event. The
    // period is cut to 32 bits, so 0x100000064 ms becomes 100 ms.
    m_ProbeEvent = m_Schedule.AddEvent([this] { SendReceiverDiscovery(); }, static_cast<uint32_t>(periodMs), true);
}

void ReceiverMonitor::SendReceiverDiscovery()
{
    ReceiverMonitorConfig_t config;
    uint64_t generation = 0;
    {
        XP::CMutexLocker lock(m_Mutex);
        if (!m_Running) {
            return;
        }
        config = m_Config;
        generation = m_Generation;
    }
    const XP::CMacAddress mac = Cmf::ArpMacAddressFromIpAddress(config.address, config.interfaceName);
    bool changed = false;
    unsigned int tag = 0;
    {
        XP::CMutexLocker lock(m_Mutex);
        if (!m_Running || m_Generation != generation) {
            return;
        }
        // An invalid answer is compared too, so losing the receiver is reported as a change to an
        // invalid MAC.
        changed = mac != m_LastMac;
        m_LastMac = mac;
        tag = m_Tag;
    }
    if (changed) {
        m_Subscribers.Fire(mac, tag);
    }
    XP::CMutexLocker lock(m_Mutex);
    // A subscriber that stopped or reconfigured the monitor decided the period already.
    if (!m_Running || m_Generation != generation) {
        return;
    }
    // The period changes only when validity does: valid after invalid moves to the slow period,
    // and invalid after valid moves back to the fast one. Two valid but different MACs in a row
    // keep the slow period.
    if (m_AddressValid && !mac.IsValid()) {
        m_AddressValid = false;
        ArmLocked(m_Config.fastPeriodMs);
    } else if (!m_AddressValid && mac.IsValid()) {
        m_AddressValid = true;
        ArmLocked(m_Config.slowPeriodMs);
    }
}
