// The simulated logic's window: claimed offsets reach their model (every write, strobes
// included), everything else the real window; overlapping or impossible claims are refused;
// the window works behind the register singleton.
#include "simlogic/LogicWindow.h"

#include "hal/FpgaMemAdapter.h"
#include "simlogic/ILogicModel.h"
#include "support/FakeMemAdapter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LogicWindowTestFile {

namespace {

using TestSupport::FakeMemAdapter;

// Records what reaches it and answers reads with a value derived from the offset.
class RecordingModel : public SimLogic::ILogicModel {
public:
    // Keeps the name and claims as given so that each test chooses the range the model asks for.
    RecordingModel(std::string name, std::vector<Claim_t> claims) : m_Name(std::move(name)), m_Claims(std::move(claims))
    {
    }
    std::string Name() const override { return m_Name; }
    std::vector<Claim_t> Claims() const override { return m_Claims; }
    // Logs each read and answers 0xA0000000 | offset, so a value that came from the model stands
    // apart from the fake real window's values: 0x104 reads back as 0xA0000104.
    uint32_t Read(uint32_t offset) override
    {
        m_Trace.push_back("R " + Hex(offset));
        return 0xA0000000u | offset;
    }
    void Write(uint32_t offset, uint32_t value) override { m_Trace.push_back("W " + Hex(offset) + "=" + Hex(value)); }
    void Attach(IMemAdapter& backing) override { m_Backing = &backing; }

    // Lower-case hex without leading zeros, so 0x100 becomes "100" and trace entries look like "W
    // 100=1".
    static std::string Hex(uint32_t v)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%x", v);
        return text;
    }

    // Public so that tests can compare the ordered reads and writes that reached the model.
    std::vector<std::string> m_Trace;
    // Whatever adapter Attach passed in; the first test checks that it is the real window.
    IMemAdapter* m_Backing = nullptr;

private:
    std::string m_Name;
    std::vector<Claim_t> m_Claims;
};

TEST(LogicWindowTest, ClaimedOffsetsReachTheModelAndOthersTheRealWindow)
{
    // The claim {0x100, 8} covers 0x100 to 0x107, so 0x104 goes to the model while 0xFC and 0x108
    // fall just outside it on either side.
    FakeMemAdapter real;
    SimLogic::LogicWindow window(real);
    auto model = std::make_shared<RecordingModel>("block", std::vector<SimLogic::ILogicModel::Claim_t>{{0x100, 8}});
    ASSERT_TRUE(window.Attach(model));
    // Attaching hands the window's real adapter to the model.
    EXPECT_EQ(model->m_Backing, &real);

    // A strobe: the model sees both writes, although the register ends where it started.
    window.Write(0x100, 1);
    window.Write(0x100, 0);
    window.Write(0x104, 7);
    // A claimed read is answered by the model and never reaches the real window.
    EXPECT_EQ(window.Read(0x104), 0xA0000104u);
    window.Write(0xFC, 5);
    window.Write(0x108, 6);
    // The fake real window reads back the 5 written to it, as its log entry R(0xFC, 5) shows.
    EXPECT_EQ(window.Read(0xFC), 5u);
    EXPECT_EQ(model->m_Trace, (std::vector<std::string>{"W 100=1", "W 100=0", "W 104=7", "R 104"}));
    // Only the three unclaimed accesses reach the real window, in order; none of the claimed ones
    // do.
    EXPECT_EQ(real.Log(), (std::vector<FakeMemAdapter::Access_t>{FakeMemAdapter::W(0xFC, 5), FakeMemAdapter::W(0x108, 6),
                                                                  FakeMemAdapter::R(0xFC, 5)}));
}

TEST(LogicWindowTest, RefusesClaimsThatOverlapAreEmptyOrLeaveTheWindow)
{
    using Claims = std::vector<SimLogic::ILogicModel::Claim_t>;
    // The first model claims 0x100 to 0x10F, so "just before" (0xF8 + 8) ends exactly at 0x100 and
    // "just after" starts exactly at 0x110.
    const struct {
        const char* label;
        Claims claims;
        bool accepted;
    } cases[] = {
        {"inside the first", {{0x104, 4}}, false},
        {"reaching into the first", {{0xF0, 0x14}}, false},
        {"covering the first", {{0x0, 0x1000}}, false},
        {"just before", {{0xF8, 8}}, true},
        {"just after", {{0x110, 4}}, true},
        {"empty", {{0x400, 0}}, false},
        {"past 4 GiB", {{0xFFFFFFFC, 8}}, false},
        {"two of its own that overlap", {{0x500, 8}, {0x504, 4}}, false},
        {"last word of the window", {{0xFFFFFFFC, 4}}, true},
    };
    for (const auto& c : cases) {
        // A fresh window per case keeps one case's accepted model from refusing the next.
        FakeMemAdapter real;
        SimLogic::LogicWindow window(real);
        ASSERT_TRUE(window.Attach(std::make_shared<RecordingModel>("first", Claims{{0x100, 0x10}})));
        // A refusal logs a line containing "model second: claim of", which this capture looks for.
        TestSupport::LogCapture log("sw.simlogic");
        auto second = std::make_shared<RecordingModel>("second", c.claims);
        EXPECT_EQ(window.Attach(second), c.accepted) << c.label;
        EXPECT_EQ(log.Contains("model second: claim of"), !c.accepted) << c.label;
        EXPECT_EQ(window.ModelNames().size(), c.accepted ? 2u : 1u) << c.label;
        // A refused model claims nothing: its offsets stay with the real window.
        if (c.claims.front().offset < 0x20000000) {
            (void)window.Read(c.claims.front().offset);
            // A single read of the first claimed offset reaches the second model only if it was
            // accepted. For "inside the first", 0x104 belongs to the first model, so the second
            // one's trace stays empty.
            EXPECT_EQ(second->m_Trace.size(), c.accepted ? 1u : 0u) << c.label;
        }
    }
}

TEST(LogicWindowTest, ServesDriversBehindTheRegisterSingleton)
{
    FakeMemAdapter real;
    SimLogic::LogicWindow window(real);
    auto model = std::make_shared<RecordingModel>("block", std::vector<SimLogic::ILogicModel::Claim_t>{{0x200, 4}});
    ASSERT_TRUE(window.Attach(model));
    // For this scope, FpgaMemAdapter::Instance() reaches the window, as the checks below confirm.
    TestSupport::ScopedFpgaWindow scoped(window);
    FpgaMemAdapter& fpga = FpgaMemAdapter::Instance();
    // Setting bit 3 is a read-modify-write: the model answers 0xA0000200, and 0xA0000208 is
    // written back.
    fpga.WriteBitField(0x200, 3, true);
    // FPGA_BASE_ADDR plus 0x200 lands on window offset 0x200, so the model sees a second read.
    EXPECT_EQ(fpga.ReadPhysicalAddr(FpgaMemAdapter::FPGA_BASE_ADDR + 0x200), 0xA0000200u);
    // 0x300 lies outside the claim and ends up in the fake real window.
    fpga.Write(0x300, 9);
    EXPECT_EQ(model->m_Trace, (std::vector<std::string>{"R 200", "W 200=a0000208", "R 200"}));
    EXPECT_EQ(real.WritesTo(0x300), (std::vector<uint32_t>{9}));
}

} // namespace

} // namespace LogicWindowTestFile
