// NmosConfigurator: refused records, the journal, the library's log with its rotation, and
// subscriber lists whose Unsubscribe waits for running calls (the IS-11 one included).
#include "nmos/NmosConfigurator.h"

#include "nmos/internal/WaitingDelegate.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace NmosConfiguratorTestFile {

using Journal = std::vector<Nmos::NmosJournal::Entry_t>;

// A copy of the newest entry of the operation; an empty operation when there is none.
Nmos::NmosJournal::Entry_t LastOf(const Journal& journal, const std::string& operation)
{
    // Walks from the back, so when an operation was called several times its newest entry wins;
    // the journal runs oldest first, as JournalKeepsTheNewest4096Calls shows with its last call at
    // back().
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
        if (it->operation == operation) {
            return *it;
        }
    }
    // A value-initialised entry has an empty operation, so a caller can assert on operation before
    // it trusts the flags.
    return {};
}

TEST(NmosConfiguratorTest, RecordsWithoutIdAndUpdatesOfUnknownIdsAreRefusedAndJournalled)
{
    // Declared before node, so root is destroyed after the configurator, in reverse order of
    // declaration.
    TestSupport::TempRoot root;
    Nmos::NmosConfigurator node;
    Nmos::AudioSender_t sender;
    // A default sender has no id; the call is refused, yet it still leaves an entry with
    // FLAG_REFUSED set.
    node.UpdateAudioSender(Nmos::UPDATE_ADD, sender, false, false);
    const auto noId = LastOf(node.GetJournal(), "UpdateAudioSender");
    ASSERT_EQ(noId.operation, "UpdateAudioSender");
    EXPECT_NE(noId.flags & Nmos::NmosJournal::FLAG_REFUSED, 0u);

    sender.id = "Audio_sender.1";
    // An update of an id never added is refused, and its two true options still show as
    // FLAG_TAGS_ONLY and FLAG_STREAM_MODE next to FLAG_REFUSED.
    node.UpdateAudioSender(Nmos::UPDATE_UPDATE, sender, true, true);
    const auto unknown = LastOf(node.GetJournal(), "UpdateAudioSender");
    EXPECT_EQ(unknown.action, "update");
    EXPECT_EQ(unknown.id, "Audio_sender.1");
    EXPECT_EQ(unknown.flags, Nmos::NmosJournal::FLAG_TAGS_ONLY | Nmos::NmosJournal::FLAG_STREAM_MODE |
                                 Nmos::NmosJournal::FLAG_REFUSED);

    // The same sender added properly: flags of exactly 0 mean accepted, with both options false.
    node.UpdateAudioSender(Nmos::UPDATE_ADD, sender, false, false);
    EXPECT_EQ(LastOf(node.GetJournal(), "UpdateAudioSender").flags, 0u);

    Nmos::Input_t input;
    // An IS-11 input without an id is refused like the sender above.
    node.UpdateIs11Input(Nmos::UPDATE_ADD, input);
    EXPECT_NE(LastOf(node.GetJournal(), "UpdateIs11Input").flags & Nmos::NmosJournal::FLAG_REFUSED, 0u);
    // No input "HDMI_Input.1" was ever added, so setting its EDID file is refused.
    node.SetInputEffectiveEdidFile("HDMI_Input.1", "/srv/edid/upload/a.bin");
    EXPECT_NE(LastOf(node.GetJournal(), "SetInputEffectiveEdidFile").flags & Nmos::NmosJournal::FLAG_REFUSED, 0u);
}

// Ids must come from state kept under the root, not from the first object: first is destroyed at
// its closing brace, before second is built.
TEST(NmosConfiguratorTest, ANewConfiguratorOnTheSameRootGivesTheSameIds)
{
    TestSupport::TempRoot root;
    std::string sender;
    std::string node;
    {
        Nmos::NmosConfigurator first;
        sender = first.GetResourceUuid("sender", "Video_sender.1");
        node = first.GetResourceUuid("node", "");
    }
    Nmos::NmosConfigurator second;
    EXPECT_EQ(second.GetResourceUuid("sender", "Video_sender.1"), sender);
    EXPECT_EQ(second.GetResourceUuid("node", ""), node);
    // The same record name under another resource type must give a different id from the sender's.
    EXPECT_NE(second.GetResourceUuid("flow", "Video_sender.1"), sender);
}

TEST(NmosConfiguratorTest, JournalKeepsTheNewest4096Calls)
{
    TestSupport::TempRoot root;
    Nmos::NmosConfigurator node;
    // 5000 calls, 904 more than the journal keeps.
    for (int i = 0; i < 5000; ++i) {
        node.SetSenderIpmxConnectionStatus("s" + std::to_string(i), "1");
    }
    const auto journal = node.GetJournal();
    ASSERT_EQ(journal.size(), 4096u);
    EXPECT_EQ(journal.back().id, "s4999");
    // 5000 - 4096 = 904, so s0 to s903 are dropped and s904 is the oldest entry kept.
    EXPECT_EQ(journal.front().id, "s" + std::to_string(5000 - 4096));
}

TEST(NmosConfiguratorTest, LogHoldsCallsAtItsLevelAndMovesAsidePastItsSize)
{
    TestSupport::TempRoot root;
    Nmos::NmosConfigurator node;
    // A size limit of 2000 bytes, which the 100 debug calls below overrun, so the log must be
    // moved aside at least once.
    node.EnableLibNmosPrintFunc("/var/log/server/nmos.log", 2000);
    node.SetNmosLogLevel(Nmos::NMOS_LOG_ERROR);
    node.SetSenderIpmxConnectionStatus("quiet", "1");
    // At error level a plain call is not logged.
    EXPECT_EQ(root.ReadFile("/var/log/server/nmos.log").find("quiet"), std::string::npos);

    node.SetNmosLogLevel(Nmos::NMOS_LOG_DEBUG);
    for (int i = 0; i < 100; ++i) {
        node.SetSenderIpmxConnectionStatus("loud" + std::to_string(i), "1");
    }
    const std::string current = root.ReadFile("/var/log/server/nmos.log");
    const std::string previous = root.ReadFile("/var/log/server/nmos.log.1");
    // The newest call is in the current file, written as the operation name followed by the id.
    EXPECT_NE(current.find("SetSenderIpmxConnectionStatus loud99"), std::string::npos);
    EXPECT_FALSE(previous.empty());
    EXPECT_LE(current.size(), 2000u);
    // Neither the current file nor the one moved aside may exceed the limit.
    EXPECT_LE(previous.size(), 2000u);

    node.DisableLibNmosPrintFunc();
    node.SetSenderIpmxConnectionStatus("after", "1");
    // Once disabled, calls reach the file no more.
    EXPECT_EQ(root.ReadFile("/var/log/server/nmos.log").find("after"), std::string::npos);
}

// A subscriber whose call blocks until the test lets it go.
struct BlockingSubscriber {
    // Set first, so the test knows the call is running before it tries to unsubscribe.
    std::atomic<bool> entered{false};
    // Holds the call inside the delegate until the test sets it, or until WaitFor gives up.
    std::atomic<bool> release{false};
    // Counted only after release, so it counts calls that ran to their end.
    std::atomic<int> calls{0};
    void On(const Nmos::NmosBroadcaster::Is11ConstraintsStatus_t&)
    {
        entered = true;
        TestSupport::WaitFor([&] { return release.load(); });
        ++calls;
    }
};

TEST(NmosConfiguratorTest, UnsubscribeReturnsOnlyAfterTheRunningCallOfItsSubscriberEnds)
{
    Nmos::internal::WaitingDelegate<Nmos::NmosBroadcaster::Is11ConstraintsStatus_t> delegate;
    BlockingSubscriber subscriber;
    // One functor, used for both Subscribe and Unsubscribe.
    const XP::CFunctor<void(const Nmos::NmosBroadcaster::Is11ConstraintsStatus_t&)> functor(&subscriber,
                                                                                            &BlockingSubscriber::On);
    delegate.Subscribe(functor);
    // Fire runs on its own thread because the subscriber blocks inside it.
    std::thread firing([&] { delegate.Fire(Nmos::NmosBroadcaster::Is11ConstraintsStatus_t{}); });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return subscriber.entered.load(); }));

    std::atomic<bool> unsubscribed{false};
    // Unsubscribe gets its own thread because it is expected to block while the call runs.
    std::thread leaving([&] {
        EXPECT_TRUE(delegate.Unsubscribe(functor));
        unsubscribed = true;
    });
    // A 50 ms window: if Unsubscribe returns in it, it did not wait for the running call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unsubscribed.load()) << "Unsubscribe returned while its subscriber still ran";
    // Ending the call must let Unsubscribe return, and both threads then join.
    subscriber.release = true;
    leaving.join();
    firing.join();
    EXPECT_TRUE(unsubscribed.load());
    EXPECT_EQ(subscriber.calls.load(), 1);
    // The one call ran to its end, and the subscriber is gone afterwards.
    EXPECT_EQ(delegate.Count(), 0u);
}

// The first subscriber waits for the second to be withdrawn: withdrawing it must not wait for
// the call it would have had later in the same firing.
struct WaitsForRemovalSubscriber {
    std::atomic<bool> entered{false};
    std::atomic<bool> removed{false};
    std::atomic<bool> sawRemoval{false};
    void On(const Nmos::NmosBroadcaster::Is11ConstraintsStatus_t&)
    {
        entered = true;
        // True only if the test thread set removed in time, which it can do only once Unsubscribe
        // of the second subscriber has returned.
        sawRemoval = TestSupport::WaitFor([&] { return removed.load(); });
    }
};

TEST(NmosConfiguratorTest, UnsubscribeDoesNotWaitForACallStillToComeInTheSameFiring)
{
    Nmos::internal::WaitingDelegate<Nmos::NmosBroadcaster::Is11ConstraintsStatus_t> delegate;
    WaitsForRemovalSubscriber first;
    BlockingSubscriber second;
    // Released in advance so that, were it called, it would not block; the count of 0 below shows
    // it was never called.
    second.release = true;
    delegate.Subscribe({&first, &WaitsForRemovalSubscriber::On});
    delegate.Subscribe({&second, &BlockingSubscriber::On});
    std::thread firing([&] { delegate.Fire(Nmos::NmosBroadcaster::Is11ConstraintsStatus_t{}); });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return first.entered.load(); }));
    // Issued while first is still inside this firing and second's turn has not come; waiting for
    // that turn would never end, since first waits on this thread.
    EXPECT_TRUE(delegate.Unsubscribe({&second, &BlockingSubscriber::On}));
    first.removed = true;
    firing.join();
    EXPECT_TRUE(first.sawRemoval.load());
    // Removal takes effect for the rest of a firing already under way.
    EXPECT_EQ(second.calls.load(), 0);
}

struct SelfRemovingSubscriber {
    // Set by the test before subscribing; On calls Unsubscribe through it.
    Nmos::internal::WaitingDelegate<Nmos::NmosBroadcaster::PrivateCtlStatus_t>* delegate = nullptr;
    int calls = 0;
    void On(const Nmos::NmosBroadcaster::PrivateCtlStatus_t&)
    {
        // Counts, then withdraws itself from inside its own call; Unsubscribe must not wait for
        // the very call it is made from.
        ++calls;
        (void)delegate->Unsubscribe({this, &SelfRemovingSubscriber::On});
    }
};

TEST(NmosConfiguratorTest, ASubscriberMayUnsubscribeItselfFromInsideItsCall)
{
    Nmos::internal::WaitingDelegate<Nmos::NmosBroadcaster::PrivateCtlStatus_t> delegate;
    SelfRemovingSubscriber subscriber;
    subscriber.delegate = &delegate;
    delegate.Subscribe({&subscriber, &SelfRemovingSubscriber::On});
    delegate.Fire(Nmos::NmosBroadcaster::PrivateCtlStatus_t{"ReStartVcuGop", "127.0.0.1"});
    // The second firing finds no subscriber, so calls stays 1.
    delegate.Fire(Nmos::NmosBroadcaster::PrivateCtlStatus_t{"ReStartVcuGop", "127.0.0.1"});
    EXPECT_EQ(subscriber.calls, 1);
}

TEST(NmosConfiguratorTest, IsElevenSubscriptionCanBeWithdrawnWithAnEqualFunctor)
{
    TestSupport::TempRoot root;
    Nmos::NmosConfigurator node;
    BlockingSubscriber subscriber;
    subscriber.release = true;
    node.SubscribeIs11Constraints({&subscriber, &BlockingSubscriber::On});
    // A separately built functor equal to the subscribed one withdraws it.
    node.UnsubscribeIs11Constraints({&subscriber, &BlockingSubscriber::On});
    // Withdrawing again, with nothing left to withdraw, must still return.
    node.UnsubscribeIs11Constraints({&subscriber, &BlockingSubscriber::On});
    EXPECT_EQ(subscriber.calls.load(), 0);
}

} // namespace NmosConfiguratorTestFile
