/*
 * Each test builds its own NmosControllerRig, which supplies the carrier files, the parameter
 * server and the retry schedule, and gets a controller from it. NmosControllerAccess reads the
 * controller's internals and picks a free port before Start. Under XP::CManualClockScope, time
 * moves only on XP::CClock::Advance, and a retry runs only when RunDue is called after it is due.
 * The event thread is found by counting threads with its name: one while the controller lives, and
 * none after it is reset.
 */
#include "nmos/NmosSubsystemController.h"
// The controller's life: the carrier check and Start's retry on the schedule (virtual time),
// the node started only when nmosStartup is 1, the event thread running either way, the group
// it creates, and destruction while clients and peers still call in.
#include "support/LogCapture.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/NmosHttpClient.h"
#include "support/ThreadNames.h"
#include "support/WaitFor.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace NmosSubsystemControllerTestFile {

namespace {

// Threads are counted by this name, so a thread left over from an earlier case would make the
// count two.
constexpr const char* EVENT_THREAD = "NMOS-EVENT-PROC";

// One carrier-file content, whether CheckNicStatus must then report the link up, and the log line
// it must write exactly once (nullptr: no line checked).
struct CarrierCase_t {
    const char* text; // nullptr: no file
    bool up;
    const char* message;
};

// Only a text reading 1 gives a link that is up, with or without a newline. A missing file, an
// empty or non-numeric text and a number other than 0 or 1 each fail with their own message, and 0
// is a readable but down link.
const CarrierCase_t CARRIER_CASES[] = {
    {nullptr, false, "Unable to open eth0 carrier file."},
    {"", false, "Failed to get eth0 carrier value."},
    {"abc\n", false, "Failed to get eth0 carrier value."},
    {"70000\n", false, "Failed to get eth0 carrier value."},
    {"0\n", false, "Nic eth0 is down"},
    {"1\n", true, nullptr},
    {"1", true, nullptr},
};

TEST(NmosSubsystemControllerTest, CarrierFileDecidesTheLinkWithThePartsMessages)
{
    for (const CarrierCase_t& c : CARRIER_CASES) {
        // The missing-file case has no text to print, so it is traced by a label.
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // A fresh rig per case, so one case's carrier file does not carry over into the next.
        TestSupport::NmosControllerRig rig;
        auto controller = rig.MakeController();
        if (c.text) {
            rig.SetCarrier("eth0", c.text);
        } else {
            rig.RemoveCarrier("eth0");
        }
        TestSupport::LogCapture log("sw.nmos.controller");
        EXPECT_EQ(controller->CheckNicStatus(), c.up);
        if (c.message) {
            EXPECT_EQ(log.Count(c.message), 1u);
        }
    }
}

TEST(NmosSubsystemControllerTest, NmosNicChoosesTheCarrierFileAndAnythingElseIsEth0)
{
    TestSupport::NmosControllerRig rig;
    rig.SetCarrier("eth0", "0");
    rig.SetCarrier("eth1", "1");
    rig.SetCarrier("eth2", "0");
    auto controller = rig.MakeController();
    // Only eth1 is up, so only "2" reports up. "1" and "3" land on a carrier that is down, and "9"
    // and "abc" read eth0, which is down here.
    const std::pair<const char*, bool> cases[] = {
        {"1", false}, {"2", true}, {"3", false}, {"9", false}, {"abc", false}};
    for (const auto& [nic, up] : cases) {
        ASSERT_TRUE(rig.Csf().Set("nmosNic", ".0", nic).Ok()) << nic;
        EXPECT_EQ(controller->CheckNicStatus(), up) << nic;
    }
    // With eth0 now up, "9", "abc" and "0" all report up, which shows that each of them falls back
    // to eth0.
    rig.SetCarrier("eth0", "1");
    for (const char* nic : {"9", "abc", "0"}) {
        ASSERT_TRUE(rig.Csf().Set("nmosNic", ".0", nic).Ok()) << nic;
        EXPECT_TRUE(controller->CheckNicStatus()) << nic;
    }
}

TEST(NmosSubsystemControllerTest, StartRetriesEverySecondUntilCarrierAndLogsTheErrorOnce)
{
    XP::CManualClockScope clock;
    TestSupport::NmosControllerRig rig;
    rig.RemoveCarrier("eth0");
    TestSupport::LogCapture log("sw.nmos.controller");
    auto controller = rig.MakeController();
    NmosControllerAccess access(*controller);
    access.UseFreePort();
    // With no carrier file, Start leaves the event thread off and queues exactly one retry.
    controller->Start();
    EXPECT_FALSE(access.EventThreadRunning());
    EXPECT_EQ(rig.Schedule().PendingCount(), 1u);

    // In each pass, 999 ms leaves the retry not yet due, the last 1 ms makes it due, and running
    // it queues one more, so retries are 1000 ms apart.
    for (int retry = 0; retry < 3; ++retry) {
        XP::CClock::Advance(999);
        EXPECT_EQ(rig.Schedule().RunDue(), 0u);
        XP::CClock::Advance(1);
        EXPECT_EQ(rig.Schedule().RunDue(), 1u);
        EXPECT_EQ(rig.Schedule().PendingCount(), 1u);
    }
    // After Start and three retries, the missing-file error has still been logged only once.
    EXPECT_EQ(log.Count("Unable to open eth0 carrier file."), 1u);
    // A carrier of 0 can be read but is down, so the retry runs and the thread stays off.
    rig.SetCarrier("eth0", "0\n");
    XP::CClock::Advance(1000);
    EXPECT_EQ(rig.Schedule().RunDue(), 1u);
    EXPECT_FALSE(access.EventThreadRunning());

    // Once the carrier reads 1, the retry starts the node and the thread and queues nothing
    // further.
    rig.SetCarrier("eth0", "1\n");
    XP::CClock::Advance(1000);
    EXPECT_EQ(rig.Schedule().RunDue(), 1u);
    EXPECT_EQ(rig.Schedule().PendingCount(), 0u);
    EXPECT_TRUE(access.EventThreadRunning());
    EXPECT_TRUE(access.NmosStarted());
    EXPECT_TRUE(TestSupport::WaitFor([] { return TestSupport::CountThreadsNamed(EVENT_THREAD) == 1; }));
}

TEST(NmosSubsystemControllerTest, DestroyingCancelsAPendingRetry)
{
    XP::CManualClockScope clock;
    TestSupport::NmosControllerRig rig;
    rig.RemoveCarrier("eth0");
    auto controller = rig.MakeController();
    // Start queues a retry. Resetting the controller must drop it, so a second later RunDue finds
    // nothing to run.
    controller->Start();
    controller.reset();
    XP::CClock::Advance(1000);
    EXPECT_EQ(rig.Schedule().RunDue(), 0u);
}

TEST(NmosSubsystemControllerTest, NodeStartsOnlyWhenStartupIsOneAndTheThreadRunsEitherWay)
{
    // Only "1" starts the node. "2" and "0" leave it down, yet the event thread runs in all three
    // cases.
    for (const char* startup : {"1", "2", "0"}) {
        SCOPED_TRACE(startup);
        TestSupport::NmosControllerRig rig;
        ASSERT_TRUE(rig.Csf().Set("nmosStartup", ".0", startup).Ok());
        auto controller = rig.MakeController();
        NmosControllerAccess access(*controller);
        access.UseFreePort();
        controller->Start();
        const bool expected = std::string(startup) == "1";
        EXPECT_EQ(access.NmosStarted(), expected);
        EXPECT_EQ(access.Configurator().IsStarted(), expected);
        EXPECT_TRUE(TestSupport::WaitFor([] { return TestSupport::CountThreadsNamed(EVENT_THREAD) == 1; }));
        // Only a started node answers. Its self resource must reply 200 with an id field, on the
        // port chosen before Start.
        if (expected) {
            TestSupport::NmosHttpClient http;
            const auto reply = http.Get("http://127.0.0.1:" + std::to_string(access.Configurator().GetPort()) +
                                        "/x-nmos/node/v1.3/self");
            EXPECT_EQ(reply.status, 200);
            EXPECT_NE(reply.body.find("\"id\""), std::string::npos) << reply.body;
        }
        controller.reset();
        // After reset, no thread of that name remains.
        EXPECT_EQ(TestSupport::CountThreadsNamed(EVENT_THREAD), 0u);
    }
}

TEST(NmosSubsystemControllerTest, CreatesTheNmosGroupAndItsListsAndReadsTheLastConnections)
{
    TestSupport::NmosControllerRig rig;
    auto controller = rig.MakeController();
    const CSF::CParam groups = rig.Csf().Engine().DescribeGroups();
    std::vector<std::string> ours;
    for (size_t i = 0; i < groups.Length(); ++i) {
        const std::string name = groups[i]["name"].ToString();
        // rfind at position 0 is a prefix test, keeping the entries whose name starts with "Nmos".
        if (name.rfind("Nmos", 0) == 0) {
            // Each kept entry is written as name, instance and kind, for example "Nmos.0 group".
            ours.push_back(name + groups[i]["inst"].ToString() + " " + groups[i]["kind"].ToString());
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Nmos.0 group", "NmosDevice.0 list", "NmosDeviceStream.0 list"}));
    // The group's settings are client-writable and kept.
    EXPECT_TRUE(rig.Csf().Set("nmosName", ".0", "studio-a").Ok());
    EXPECT_EQ(rig.Csf().Get("nmosName", ".0"), "studio-a");
}

// Peers post private-control messages and clients write the group's settings while the
// controller goes: every call either finishes before its member goes or never arrives.
TEST(NmosSubsystemControllerTest, DestroyingWhilePeersPostAndClientsWriteIsClean)
{
    TestSupport::NmosControllerRig rig;
    auto controller = rig.MakeController();
    NmosControllerAccess access(*controller);
    access.UseFreePort();
    controller->Start();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(access.Configurator().GetPort()) + "/x-nmos-ext/privateCtl";
    // stop ends both loops. It is set only after the reset, so calls keep arriving during and
    // after destruction.
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::atomic<int> written{0};
    std::thread poster([&] {
        TestSupport::NmosHttpClient http;
        while (!stop.load()) {
            // Only replies of 200 are counted, so posted counts messages the node accepted.
            if (http.Request("POST", url, "ReStartVcuGop").status == 200) {
                ++posted;
            }
        }
    });
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            (void)rig.Csf().Set("nmosLogLevel", ".0", std::to_string(i % 4));
            (void)rig.Csf().Set("nmosManualAddress", ".0", std::to_string(i));
            ++written;
        }
    });
    // Both loops must succeed at least five times before destruction starts, so the node is known
    // to be serving and the writes to be landing.
    ASSERT_TRUE(TestSupport::WaitFor([&] { return posted.load() >= 5 && written.load() >= 5; }));
    controller.reset();
    stop = true;
    // Both threads must be joined: a std::thread still joinable when it is destroyed calls
    // std::terminate.
    poster.join();
    writer.join();
}

} // namespace

} // namespace NmosSubsystemControllerTestFile
