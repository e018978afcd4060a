/*
 * Tests the process-wide FpgaMemAdapter singleton against a FakeMemAdapter put in place by
 * ScopedFpgaWindow. Physical-address and offset forms, and the Xil_ helpers, must reach the same
 * registers. WriteBitField does a read-modify-write of one bit. Registered users vote on a common
 * switch register whose value becomes the OR or AND of their votes. A reentrant lock keeps each
 * read, decision and write together against other threads. Voter registrations live in the
 * singleton, so cases that need none open their own nested window.
 */
#include "hal/FpgaMemAdapter.h"
#include "hal/XilIo.h"

#include "support/Competitor.h"
#include "support/FakeMemAdapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace FpgaMemAdapterTestFile {

using TestSupport::FakeMemAdapter;
using TestSupport::ScopedFpgaWindow;

namespace {

// The register every voting test shares.
constexpr uint32_t SWITCH = 0x9A084;

class FpgaMemAdapterTest : public ::testing::Test {
protected:
    // Always the same object, so state left by one test reaches the next unless a window clears
    // it.
    FpgaMemAdapter& Fpga() { return FpgaMemAdapter::Instance(); }

    FakeMemAdapter m_Fake;
    ScopedFpgaWindow m_Scope{m_Fake};
};

} // namespace

TEST_F(FpgaMemAdapterTest, InstanceIsOneObject)
{
    EXPECT_EQ(&FpgaMemAdapter::Instance(), &FpgaMemAdapter::Instance());
}

TEST_F(FpgaMemAdapterTest, PhysicalAddressFormsAndRegisterPortReachTheSameRegisters)
{
    m_Fake.Poke(SWITCH, 0xA5A5);
    // Physical forms drop 0x80000000 from the address: 0x8009A084 reaches the register at offset
    // 0x9A084.
    EXPECT_EQ(Fpga().ReadPhysicalAddr(0x8009A084), Fpga().Read(SWITCH));
    EXPECT_EQ(Xil_In32(0x8009A084), 0xA5A5u);
    EXPECT_EQ(Xil_In32WithOffset(SWITCH), 0xA5A5u);

    Xil_Out32(0x80097100, 3);
    Xil_Out32WithOffset(0x98100, 4);
    Fpga().WritePhysicalAddr(0x80090030, 5);
    EXPECT_EQ(m_Fake.Writes(), (std::vector<FakeMemAdapter::Access_t>{
                                   FakeMemAdapter::W(0x97100, 3), FakeMemAdapter::W(0x98100, 4),
                                   FakeMemAdapter::W(0x90030, 5)}));
}

TEST_F(FpgaMemAdapterTest, WriteBitField)
{
    struct Case {
        uint32_t before;
        uint32_t bit;
        bool set;
        uint32_t after;
        bool written;
    };
    // Setting a bit already set still writes; bits 32 and 200 are out of range and cause no write
    // and no change.
    const Case cases[] = {
        {0x00000000, 0, true, 0x00000001, true},   {0x00000000, 31, true, 0x80000000, true},
        {0xFFFFFFFF, 3, false, 0xFFFFFFF7, true},  {0x00000010, 4, true, 0x00000010, true},
        {0x12345678, 32, true, 0x12345678, false}, {0x12345678, 200, false, 0x12345678, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bit " << c.bit << " set " << c.set);
        m_Fake.Poke(0x90030, c.before);
        m_Fake.ClearLog();
        Fpga().WriteBitField(0x90030, c.bit, c.set);
        EXPECT_EQ(m_Fake.Peek(0x90030), c.after);
        EXPECT_EQ(m_Fake.WritesTo(0x90030).size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_TRUE(m_Fake.AllInOneHold()); // read and write in one hold of the lock
        }
    }
}

TEST_F(FpgaMemAdapterTest, CommonSwitchVoting)
{
    enum Op_e { REGISTER, VOTE };
    struct Step {
        Op_e op;
        const char* user;
        bool flag; // AND mode for REGISTER, the vote for VOTE
        int expect; // register value after a vote; -1: nothing written
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Registering never writes; each vote writes the OR or AND of the registered users' votes. In
    // the third case X's vote is not stored, yet the register is rewritten with A's result, 0. In
    // the fourth, A re-registering with AND mode keeps A's true vote, and B's false then gives 0.
    const std::vector<Case> cases = {
        {"OR mode",
         {{REGISTER, "A", false, -1}, {REGISTER, "B", false, -1}, {VOTE, "A", true, 1}, {VOTE, "B", false, 1},
          {VOTE, "A", false, 0}}},
        {"AND mode holds 0 until every voter agrees",
         {{REGISTER, "A", true, -1}, {REGISTER, "B", true, -1}, {VOTE, "A", true, 0}, {VOTE, "B", true, 1},
          {VOTE, "A", false, 0}}},
        {"unregistered user is not remembered but the register is rewritten",
         {{REGISTER, "A", false, -1}, {VOTE, "X", true, 0}, {VOTE, "A", true, 1}, {VOTE, "X", false, 1}}},
        {"second registration keeps the vote and switches the mode for all",
         {{REGISTER, "A", false, -1}, {REGISTER, "B", false, -1}, {VOTE, "A", true, 1}, {REGISTER, "A", true, -1},
          {VOTE, "B", false, 0}, {VOTE, "B", true, 1}}},
        {"the register is written on every vote, changed or not",
         {{REGISTER, "A", false, -1}, {VOTE, "A", false, 0}, {VOTE, "A", false, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedFpgaWindow fresh(m_Fake); // forgets the voters of the previous case
        // 0x55 is neither 0 nor 1, so any value a vote writes replaces it visibly.
        m_Fake.Poke(SWITCH, 0x55);
        for (const Step& s : c.steps) {
            m_Fake.ClearLog();
            if (s.op == REGISTER) {
                Fpga().RegisterCommonSwitchReg(SWITCH, s.user, s.flag);
            } else {
                Fpga().WriteCommonSwitchReg(SWITCH, s.user, s.flag);
            }
            if (s.expect < 0) {
                EXPECT_TRUE(m_Fake.Writes().empty());
            } else {
                EXPECT_EQ(m_Fake.WritesTo(SWITCH), std::vector<uint32_t>{static_cast<uint32_t>(s.expect)});
                EXPECT_TRUE(m_Fake.AllInOneHold());
            }
        }
    }
}

TEST_F(FpgaMemAdapterTest, VoteForUnregisteredRegisterWritesNothing)
{
    Fpga().RegisterCommonSwitchReg(SWITCH, "A", false);
    // A vote on 0x9A088, which has no registrations, makes no access at all, not even a read.
    Fpga().WriteCommonSwitchReg(0x9A088, "A", true);
    EXPECT_TRUE(m_Fake.Log().empty());
}

TEST_F(FpgaMemAdapterTest, LockIsReentrantAndCoversTheWindow)
{
    std::atomic<bool> done{false};
    // Holds the lock on this thread; the physical forms below take it again without blocking.
    Fpga().Lock();
    // Physical-address forms take the lock again on the same thread.
    Fpga().WritePhysicalAddr(0x8009A010, 1);
    EXPECT_EQ(Fpga().ReadPhysicalAddr(0x8009A010), 1u);
    TestSupport::Competitor other([&] {
        Fpga().Write(0x9A014, 2);
        done = true;
    });
    // The other thread's write blocks for as long as this thread holds the lock, so the register
    // still reads 0.
    EXPECT_FALSE(other.RanThrough()); // another thread waits for the hold to end
    EXPECT_EQ(Fpga().Read(0x9A014), 0u);
    Fpga().Unlock();
    other.Join();
    EXPECT_TRUE(done.load());
    auto log = m_Fake.Log();
    // Log: write and read of 0x9A010 and read of 0x9A014 in this thread's single hold, then the
    // other thread's write.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].hold, 0u);
    EXPECT_EQ(log[0].hold, log[2].hold);
    EXPECT_EQ(log[3], FakeMemAdapter::W(0x9A014, 2));
}

TEST_F(FpgaMemAdapterTest, TwoThreadsVotingLeaveTheResultOfTheLastVotes)
{
    for (bool andMode : {false, true}) {
        SCOPED_TRACE(andMode ? "AND" : "OR");
        ScopedFpgaWindow fresh(m_Fake);
        Fpga().RegisterCommonSwitchReg(SWITCH, "InputController", andMode);
        Fpga().RegisterCommonSwitchReg(SWITCH, "VpssController", andMode);
        // Each thread writes only its own slot, and the slots are read after both joins.
        bool last[2] = {};
        // 4000 random votes per thread; the register must end as the OR or AND of each thread's
        // final vote.
        auto voter = [&](int index, const char* name, unsigned seed) {
            std::mt19937 random(seed);
            for (int i = 0; i < 4000; ++i) {
                const bool vote = (random() & 1) != 0;
                Fpga().WriteCommonSwitchReg(SWITCH, name, vote);
                last[index] = vote;
            }
        };
        std::thread a(voter, 0, "InputController", 1u);
        std::thread b(voter, 1, "VpssController", 2u);
        a.join();
        b.join();
        const bool expected = andMode ? (last[0] && last[1]) : (last[0] || last[1]);
        EXPECT_EQ(m_Fake.Peek(SWITCH), expected ? 1u : 0u);
        m_Fake.ClearLog();
    }
}

// A vote that comes while another voter is between deciding on the register's value and
// writing it waits for that write, every time; otherwise the older result would land last.
TEST_F(FpgaMemAdapterTest, VoteDuringAnotherVotersWriteWaitsForIt)
{
    for (bool andMode : {false, true}) {
        SCOPED_TRACE(andMode ? "AND" : "OR");
        ScopedFpgaWindow fresh(m_Fake);
        Fpga().RegisterCommonSwitchReg(SWITCH, "InputController", andMode);
        Fpga().RegisterCommonSwitchReg(SWITCH, "VpssController", andMode);
        // Both modes start from 0: OR is false || false, AND is true && false.
        Fpga().WriteCommonSwitchReg(SWITCH, "InputController", andMode);
        std::unique_ptr<TestSupport::Competitor> other;
        bool ranThrough = false;
        m_Fake.BeforeWrite(SWITCH, [&](uint32_t) {
            // The competitor's own write passes through this hook too; the null check starts only
            // one.
            if (!other) {
                other = std::make_unique<TestSupport::Competitor>(
                    [&] { Fpga().WriteCommonSwitchReg(SWITCH, "VpssController", true); });
                ranThrough = other->RanThrough();
            }
        });
        // OR: false, then the other's true gives 1. AND: true, then the other's true gives 1.
        Fpga().WriteCommonSwitchReg(SWITCH, "InputController", andMode);
        // Removes the hook before joining so no further writes reach it.
        m_Fake.BeforeWrite(SWITCH, nullptr);
        ASSERT_TRUE(other);
        other->Join();
        EXPECT_FALSE(ranThrough) << "the second vote was written in the middle of the first";
        EXPECT_EQ(m_Fake.Peek(SWITCH), 1u);
    }
}

TEST_F(FpgaMemAdapterTest, ValidityFollowsTheWindow)
{
    EXPECT_TRUE(Fpga().IsValid());
    // The adapter reports the window's validity as it is now, not as it was when installed.
    m_Fake.SetValid(false);
    EXPECT_FALSE(Fpga().IsValid());
}

} // namespace FpgaMemAdapterTestFile
