/*
 * The fixture makes one controller from the rig, and each test hands it an observer through
 * NmosControllerAccess. The observer runs on the event thread and appends to the shared records
 * under m_Lock. Tests queue events through the controller's public insert methods, from the test
 * thread or from their own threads. Once Start has run, events are handled asynchronously, so each
 * test polls with WaitFor until the observer has seen the count it expects. It then reads the
 * records through Seen, which copies them under the lock.
 */
#include "nmos/NmosSubsystemController.h"
// The controller's event queue and its thread: events from many threads run one at a time on
// "NMOS-EVENT-PROC" in each producer's order, an event an action queues runs after it, the
// stop flag discards what is queued, and an update event pushes the device under the resource
// lock.
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace NmosEventTestFile {

namespace {

using Event_t = NmosSubsystemController::NmosEvent_t;

// The buffer is 16 bytes because Linux limits a thread name to that size, terminator included; it
// is zeroed so that it holds an empty name if the call writes nothing.
std::string CurrentThreadName()
{
    char name[16] = {};
    (void)pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// What the observer saw, in the order the thread ran it.
struct Seen_t {
    // This is the controller's numeric event type; the first test groups every non-vars event
    // under this number.
    int32_t type;
    // This is built by Label from the event's payload.
    std::string label;
};

class NmosEventTest : public ::testing::Test {
protected:
    NmosEventTest()
    {
        // The node stays stopped: the queue is under test, not the node. Named already, the
        // unit's names are not written back (and queued) at construction.
        (void)m_Rig.Csf().Set("nmosStartup", ".0", "2");
        (void)m_Rig.Csf().Set("nmosName", ".0", "unit");
        (void)m_Rig.Csf().Set("nmosGroupName", ".0", "group");
        // The settings above are written before the controller exists, so its construction already
        // sees them.
        m_Controller = m_Rig.MakeController();
    }
    // Members are destroyed in reverse order, so without this reset the observer's mutex and
    // vectors would go while the event thread could still call into them.
    ~NmosEventTest() override { m_Controller.reset(); }

    // Records every event with a label from its payload; extra runs on the event thread too.
    void Observe(std::function<void(const Event_t&)> extra = {})
    {
        // The in-flight count goes up before the lock is taken and comes down only after extra
        // returns. If two events ever ran at once, m_MaxInFlight would rise above 1 even when
        // extra blocks or yields.
        NmosControllerAccess(*m_Controller).SetEventObserver([this, extra](const Event_t& event) {
            const int inFlight = ++m_InFlight;
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_MaxInFlight = std::max(m_MaxInFlight, inFlight);
                m_Threads.insert(CurrentThreadName());
                // The label is computed inside the lock, so each record is appended whole and in
                // the order the thread ran the events.
                m_Seen.push_back({event.type, Label(event)});
            }
            if (extra) {
                extra(event);
            }
            --m_InFlight;
        });
    }

    // A vars event gives "name=value"; for example, ProcessVarsEvent("encoder", ".1", "7") is
    // recorded as "encoder=7" and the instance is dropped. A peer report gives its first device
    // key, or "" when it lists no device. A resource status gives its id, and every other type
    // gives "".
    static std::string Label(const Event_t& event)
    {
        switch (event.type) {
        case NmosSubsystemController::EVENT_VARS: return event.name + "=" + event.value;
        case NmosSubsystemController::EVENT_P2P_INFO:
            return event.p2pStatus.devices.empty() ? "" : event.p2pStatus.devices.begin()->first;
        case NmosSubsystemController::EVENT_RESOURCE_STATUS: return event.resourceStatus.id;
        default: return "";
        }
    }

    // Returns a copy, so callers can iterate without holding m_Lock while the event thread keeps
    // appending.
    std::vector<Seen_t> Seen()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Seen;
    }
    size_t SeenCount() { return Seen().size(); }

    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::mutex m_Lock;
    std::vector<Seen_t> m_Seen;
    std::set<std::string> m_Threads;
    // This is atomic because the event thread changes it outside m_Lock; m_MaxInFlight is written
    // only under the lock.
    std::atomic<int> m_InFlight{0};
    int m_MaxInFlight = 0;
};

TEST_F(NmosEventTest, EventsOfFourThreadsRunOneAtATimeOnTheEventThreadInEachProducersOrder)
{
    // Yielding inside each event widens the window in which a second event could overlap it.
    Observe([](const Event_t&) { std::this_thread::yield(); });
    m_Controller->Start();
    constexpr int PER_THREAD = 200;
    std::vector<std::thread> producers;
    producers.emplace_back([&] {
        for (int i = 0; i < PER_THREAD; ++i) {
            m_Controller->ProcessVarsEvent("encoder", ".1", std::to_string(i));
        }
    });
    producers.emplace_back([&] {
        for (int i = 0; i < PER_THREAD; ++i) {
            m_Controller->InsertHandleVarsEvent("sink", ".0", std::to_string(i));
        }
    });
    producers.emplace_back([&] {
        for (int i = 0; i < PER_THREAD; ++i) {
            Nmos::NmosBroadcaster::P2pStatus_t status;
            // Each report lists a single device keyed by its loop index, so Label records it as
            // "0" to "199".
            status.devices[std::to_string(i)] = {};
            m_Controller->InsertReceiveP2pInfoEvent(status);
        }
    });
    producers.emplace_back([&] {
        for (int i = 0; i < PER_THREAD; ++i) {
            Nmos::NmosBroadcaster::ResourceStatus_t status;
            status.id = std::to_string(i);
            m_Controller->InsertResourceStatusEvent(status);
        }
    });
    for (auto& t : producers) {
        t.join();
    }
    // The vars events and resource statuses must all arrive, 3 × 200 = 600 of them. Peer reports
    // can be merged, so the wait only requires that the last report, "199", has run.
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        const auto seen = Seen();
        return std::count_if(seen.begin(), seen.end(),
                             [](const Seen_t& s) { return s.type != NmosSubsystemController::EVENT_P2P_INFO; }) ==
                   3 * PER_THREAD &&
               !seen.empty() && std::any_of(seen.begin(), seen.end(), [&](const Seen_t& s) {
                   return s.type == NmosSubsystemController::EVENT_P2P_INFO &&
                          s.label == std::to_string(PER_THREAD - 1);
               });
    })) << SeenCount();

    // Vars events are keyed by the name before "="; all other events are keyed by their type
    // number.
    std::map<std::string, std::vector<std::string>> byProducer;
    for (const Seen_t& seen : Seen()) {
        if (seen.type == NmosSubsystemController::EVENT_VARS) {
            const auto eq = seen.label.find('=');
            byProducer[seen.label.substr(0, eq)].push_back(seen.label.substr(eq + 1));
        } else {
            byProducer[std::to_string(seen.type)].push_back(seen.label);
        }
    }
    std::vector<std::string> expected;
    for (int i = 0; i < PER_THREAD; ++i) {
        expected.push_back(std::to_string(i));
    }
    // Each producer must show exactly "0" to "199" in order, which rules out any loss, duplicate
    // or reordering within one thread. The checks here treat "5" as the resource statuses and "4"
    // as the peer reports.
    for (const char* producer : {"encoder", "sink", "5"}) {
        EXPECT_EQ(byProducer[producer], expected) << producer;
    }
    // A peer report replaces one still queued: the reports that ran are in order, and the last
    // is among them.
    const std::vector<std::string>& reports = byProducer["4"];
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::to_string(PER_THREAD - 1));
    // Merging may drop reports, but the ones that do run must stay strictly increasing.
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LT(std::stoi(reports[i - 1]), std::stoi(reports[i]));
    }
    // Together these prove that all 800 inserts ran serially on the one named thread.
    EXPECT_EQ(m_MaxInFlight, 1);
    EXPECT_EQ(m_Threads, std::set<std::string>{"NMOS-EVENT-PROC"});
}

TEST_F(NmosEventTest, EventsQueuedBeforeStartRunOnceTheThreadRunsAndOneQueuedByAnActionRunsAfterIt)
{
    Observe([this](const Event_t& event) {
        if (event.name == "first") {
            m_Controller->InsertHandleVarsEvent("fromAction", ".0", "x");
        }
    });
    // These are queued with the thread not yet started, so the observer must stay silent until
    // Start.
    m_Controller->InsertHandleVarsEvent("first", ".0", "x");
    m_Controller->InsertHandleVarsEvent("second", ".0", "x");
    EXPECT_EQ(SeenCount(), 0u);
    m_Controller->Start();
    ASSERT_TRUE(TestSupport::WaitFor([&] { return SeenCount() == 3; }));
    std::vector<std::string> labels;
    for (const Seen_t& seen : Seen()) {
        labels.push_back(seen.label);
    }
    // The event queued while "first" runs goes to the back of the queue, behind "second", which
    // was already waiting.
    EXPECT_EQ(labels, (std::vector<std::string>{"first=x", "second=x", "fromAction=x"}));
}

TEST_F(NmosEventTest, TypesOutsideTheTableAreDroppedAndTheThreadGoesOn)
{
    Observe();
    m_Controller->Start();
    // Each of these types gives an empty label.
    for (int32_t type : {9, -1, 1000}) {
        Event_t event;
        event.type = type;
        m_Controller->InsertNmosEvent(event);
    }
    m_Controller->InsertHandleVarsEvent("after", ".0", "1");
    // The count of four includes the three unknown types, so the observer is reached before they
    // are dropped. The last label shows the thread went on to handle the next event.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return SeenCount() == 4; }));
    EXPECT_EQ(Seen().back().label, "after=1");
}

TEST_F(NmosEventTest, StopFlagDiscardsTheQueuedEventsWithoutRunningThem)
{
    std::atomic<bool> release{false};
    Observe([&](const Event_t& event) {
        if (event.name == "blocker") {
            // The spin keeps the event thread inside the blocker, so the 100 events queued next
            // stay in the queue.
            while (!release.load()) {
                std::this_thread::yield();
            }
        }
    });
    m_Controller->Start();
    m_Controller->InsertHandleVarsEvent("blocker", ".0", "1");
    // Waiting here makes sure the blocker is running before anything else is queued.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return SeenCount() == 1; }));
    for (int i = 0; i < 100; ++i) {
        m_Controller->InsertHandleVarsEvent("queued", ".0", std::to_string(i));
    }
    NmosControllerAccess access(*m_Controller);
    // The reset runs on its own thread because destruction waits for the event thread, which stays
    // stuck in the blocker until released.
    std::thread destroyer([&] { m_Controller.reset(); });
    // The blocker is released only after the stop flag is set, so the thread sees the flag before
    // it takes a queued event.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return access.StopRequested(); }));
    release = true;
    destroyer.join();
    EXPECT_EQ(SeenCount(), 1u);
}

TEST_F(NmosEventTest, UpdateEventPushesTheDeviceUnderTheResourceLockAndOtherTypesPushNothing)
{
    Observe();
    NmosControllerAccess access(*m_Controller);
    m_Controller->Start();
    {
        // Start built the device record; the name marks the one pushed here.
        std::lock_guard<XP::CMutex> held(access.ResourceMutex());
        access.Device().deviceName = "unit-device";
    }
    auto deviceCalls = [&] {
        std::vector<std::string> calls;
        for (const auto& entry : access.Configurator().GetJournal()) {
            if (entry.operation == "UpdateDevice") {
                calls.push_back(entry.action + " " + entry.id + " " + std::to_string(entry.flags));
            }
        }
        return calls;
    };

    {
        // The event is inserted while the lock is held. The observer still records it, which shows
        // the observer runs before the action takes the lock.
        std::unique_lock<XP::CMutex> held(access.ResourceMutex());
        m_Controller->InsertUpdateResourceEvent(Nmos::UPDATE_ADD, NmosSubsystemController::NMOS_RESOURCE_DEVICE, true);
        ASSERT_TRUE(TestSupport::WaitFor([&] { return SeenCount() == 1; }));
        // The action waits for the lock: nothing reaches the node while the test holds it.
        EXPECT_FALSE(TestSupport::WaitFor([&] { return !deviceCalls().empty(); }, std::chrono::milliseconds(50)));
    }
    ASSERT_TRUE(TestSupport::WaitFor([&] { return deviceCalls().size() == 1; }));
    // The name set earlier shows it is the device record built by Start that was pushed.
    EXPECT_EQ(deviceCalls()[0], "add unit-device 1");

    // A resource type other than the device's is followed by a marker. Waiting for the marker's
    // record, the third, guarantees the update event has already run before the push count is
    // checked.
    m_Controller->InsertUpdateResourceEvent(Nmos::UPDATE_UPDATE,
                                            static_cast<NmosSubsystemController::NmosResourceType_e>(3), false);
    m_Controller->InsertHandleVarsEvent("marker", ".0", "1");
    ASSERT_TRUE(TestSupport::WaitFor([&] { return SeenCount() == 3; }));
    EXPECT_EQ(deviceCalls().size(), 1u);
}

} // namespace

} // namespace NmosEventTestFile
