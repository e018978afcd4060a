/*
 * Builds a parameter server from the product definitions, with the input, IGMP and output groups
 * and the receiver mode set up. Start then constructs the input source against fake FPGA memory
 * and a fake multicast membership whose trace records each filter and join call. Clients act
 * through all-or-nothing transactions (Txn, CreateRow, DestroyRow), while Set writes one variable
 * directly. Each test checks up to three views: the source's desired filter list for a channel
 * (FilterList), the rows in the server (Rows), and the membership trace. FilterList and the other
 * m_Input reads need Start to have been called first.
 */
#include "ipmx/IpmxInputSource.h"

// Covers the receiver's IGMP filter table on a parameter server with the product's definitions:
// the validator of filter rows through client transactions (unicast sources only, 64 rows at
// most), rows created and destroyed by clients entering and leaving the channel's filter list
// and the next commit's join, rows loaded at start, the row address sink, a refused transaction
// leaving the list as it was, and the table derived from the source address in source-filter
// mode 1.
#include "csf/CNetworkSettings.h"
#include "csf/COp.h"
#include "hal/IpFpgaHal.h"
#include "hal/St20227FpgaHal.h"
#include "ipmx/IpmxInputSourceValidator.h"
#include "support/CsfFixture.h"
#include "support/FakeMemAdapter.h"
#include "support/FakeMulticastMembership.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/UnitSetup.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace IpmxInputSourceFilterTestFile {

namespace {

// The channel index given to GetStreamConfig for path-1 video, whose filter rows use the instance
// prefix .1.1.1.1.
constexpr unsigned VIDEO_PATH1 = 4;

// Refuses every operation on the group it owns.
class Refuser : public CSF::ICsfHandler {
public:
    // Fails every operation. Installed as the Output group's handler, it makes any transaction
    // that also writes outputState fail as a whole, so the tests can check what a failed
    // transaction leaves behind.
    CSF::CRet ExecuteOp(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&) override
    {
        return CSF::CRet::Fail("refused by the test");
    }
};

class IpmxInputSourceFilterTest : public ::testing::Test {
protected:
    IpmxInputSourceFilterTest() : m_Csf(TestSupport::ProductDefinitions()), m_Window(m_Mem), m_Hal(m_Mem), m_St(m_Mem)
    {
        // The validator is linked before any transaction runs, so client row creation goes through
        // it.
        LinkIpmxInputSourceValidator();
        m_Csf.Root().WriteFile("/sys/class/net/eth0/address", "02:00:00:00:00:00\n");
        m_Settings = std::make_unique<CSF::CNetworkSettings>(m_Csf.Server(), m_Schedule, XP::CIpAddress("10.0.0.61"));
        Set("networkadapterIpAddress", ".1", "192.168.1.100");
        // eth0 is registered with the fake under index 2, and the traces name it as eth0.
        m_Igmp.AddInterface("eth0", 2);
        CSF::CServerDataEngine& engine = m_Csf.Engine();
        (void)engine.CreateGroup("InputSelection", ".0", nullptr);
        (void)engine.CreateGroup("Igmp", ".1", nullptr);
        (void)engine.CreateGroup("Output", ".0", nullptr);
        (void)engine.CreateList("IpmxInput", ".0", nullptr);
        Set("unitMode", ".0", "1");
        TestSupport::LinkLogicImage(m_Csf.Root(), "rx");
        Set("outputState", ".0", "1");
        Set("inputselectionIpGroup", ".0", "1");
        Set("inputselectionAudioIpGroup", ".0", "0");
        Set("igmpVersion", ".1", "3");
    }

    void Set(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)m_Csf.Engine().UpdateVar(name, CSF::COid(inst), value);
    }
    IpmxInputSource& Start()
    {
        // The source uses instance .0.1 and the shared manual-clock schedule. The trace is cleared
        // after construction, so tests see only what follows.
        m_Input = std::make_unique<IpmxInputSource>(m_Csf.Server(), CSF::COid(".0.1"), m_Schedule, m_Hal, m_St, m_Igmp);
        m_Igmp.ClearTrace();
        return *m_Input;
    }
    // Runs the operations as one "client" transaction; its result tells whether the whole set was
    // applied.
    CSF::CRet Txn(const std::vector<CSF::COp>& ops) { return m_Csf.Engine().ExecuteTransaction("client", ops); }
    // A client transaction creating the filter row of the source on the path-1 video channel.
    CSF::CRet CreateRow(const std::string& source, bool withAddress = true)
    {
        // The row instance is the channel prefix followed by the source's four octets. RowStatus 4
        // creates the row and 6 destroys it, as in SNMP's RowStatus.
        const std::string row = ".1.1.1.1." + source;
        std::vector<CSF::COp> ops{CSF::COp("ipmxinputigmpRowStatus", row, "4")};
        if (withAddress) {
            ops.emplace_back("ipmxinputigmpIpAddress", row, source);
        }
        return Txn(ops);
    }
    CSF::CRet DestroyRow(const std::string& source)
    {
        return Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1." + source, "6")});
    }
    std::map<std::string, std::string> FilterList()
    {
        std::map<std::string, std::string> list;
        // std::map orders the row keys as strings, so ".1.1.1.1.10.0.0.12" comes before
        // ".1.1.1.1.10.0.0.7".
        for (const auto& [row, address] : m_Input->GetStreamConfig(VIDEO_PATH1).desired.igmpFilterList) {
            list[row] = address.ToString();
        }
        return list;
    }
    // Row instance -> status of every filter row in the parameter server.
    std::map<std::string, std::string> Rows()
    {
        // Reads every row status through a wildcard table query and returns instance to status,
        // which shows which rows exist in the server whether or not they reached the filter list.
        const CSF::CParam rows =
            m_Csf.Engine().GetVarTable("test", {"ipmxinputigmpRowStatus%"}).Val()["ipmxinputigmpRowStatus"];
        std::map<std::string, std::string> result;
        for (size_t i = 0; i < rows.Length(); ++i) {
            result[rows.GetKey(i)] = rows[i].ToString("");
        }
        return result;
    }

    TestSupport::CsfFixture m_Csf;
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"shared"};
    TestSupport::FakeMemAdapter m_Mem;
    TestSupport::ScopedFpgaWindow m_Window;
    IpFpgaHal m_Hal;
    St20227FpgaHal m_St;
    TestSupport::FakeMulticastMembership m_Igmp;
    std::unique_ptr<CSF::CNetworkSettings> m_Settings;
    std::unique_ptr<IpmxInputSource> m_Input;
};

using Trace_t = std::vector<std::string>;

TEST_F(IpmxInputSourceFilterTest, IgmpFilterValidatorAdmitsUnicastSourcesUpToSixtyFourRows)
{
    (void)m_Csf.Engine().CreateList("IpmxInputIgmp", ".1", nullptr);
    struct Case {
        const char* source;
        const char* refusal;
    };
    const Case cases[] = {
        {"10.0.0.5", nullptr},
        {"224.1.1.1", IpmxInputSourceValidator::NOT_UNICAST},
        {"0.0.0.0", IpmxInputSourceValidator::NOT_UNICAST},
        {"10.0.300.5", IpmxInputSourceValidator::NOT_UNICAST},
    };
    for (const Case& c : cases) {
        const CSF::CRet ret = CreateRow(c.source);
        EXPECT_EQ(ret.IsSuccess(), c.refusal == nullptr) << c.source;
        EXPECT_EQ(ret.Message(), c.refusal ? c.refusal : "") << c.source;
    }
    ASSERT_EQ(Rows().size(), 1u);
    // 1 existing row plus 62 here plus the one below makes 64, the limit.
    for (int i = 1; i <= 62; ++i) {
        ASSERT_TRUE(CreateRow("10.0.1." + std::to_string(i)).IsSuccess()) << i;
    }
    EXPECT_TRUE(CreateRow("10.0.2.64").IsSuccess()) << "the 64th row";
    const CSF::CRet ret = CreateRow("10.0.2.65");
    EXPECT_FALSE(ret.IsSuccess()) << "the 65th row";
    EXPECT_EQ(ret.Message(), "Unit supports a maximum of 64 IGMP addresses.");
    EXPECT_EQ(Rows().size(), 64u);
    // Re-creating an existing row does not add to the count, so the limit does not refuse it.
    EXPECT_TRUE(Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.10.0.0.5", "4")}).IsSuccess())
        << "a row that exists is not a 65th";
}

TEST_F(IpmxInputSourceFilterTest, ClientRowsEnterTheFilterListAndTheNextCommitJoinsIncludingThemInKeyOrder)
{
    Start();
    ASSERT_TRUE(Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.10.0.0.7", "4"),
                     CSF::COp("ipmxinputigmpIpAddress", ".1.1.1.1.10.0.0.7", "10.0.0.7"),
                     CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.10.0.0.12", "4"),
                     CSF::COp("ipmxinputigmpIpAddress", ".1.1.1.1.10.0.0.12", "10.0.0.12")})
                    .IsSuccess());
    EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{{".1.1.1.1.10.0.0.12", "10.0.0.12"},
                                                                {".1.1.1.1.10.0.0.7", "10.0.0.7"}}));
    EXPECT_EQ(m_Igmp.Trace(), (Trace_t{"filter eth0 239.192.1.1 include {}", "join eth0 239.192.1.1",
                                       "filter eth0 239.192.1.1 include {10.0.0.12,10.0.0.7}"}));

    m_Igmp.ClearTrace();
    ASSERT_TRUE(DestroyRow("10.0.0.12").IsSuccess());
    EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{{".1.1.1.1.10.0.0.7", "10.0.0.7"}}));
    EXPECT_EQ(Rows(), (std::map<std::string, std::string>{{".1.1.1.1.10.0.0.7", "4"}}));
    // Removing a row repeats the clear-join-filter sequence with the remaining source.
    EXPECT_EQ(m_Igmp.Trace(), (Trace_t{"filter eth0 239.192.1.1 include {}", "join eth0 239.192.1.1",
                                       "filter eth0 239.192.1.1 include {10.0.0.7}"}));
}

// A row inserted before Start is loaded into the list. Writing the address of an existing row
// replaces its entry, writing one for a row with no entry adds nothing, and a multicast address
// drops the entry.
TEST_F(IpmxInputSourceFilterTest, RowsStoredBeforeStartAreLoadedAndTheAddressSinkEditsOnlyExistingEntries)
{
    CSF::CParam data(CSF::CParam::TYPE_OBJECT);
    data["ipmxinputigmpIpAddress"] = CSF::CParam("10.0.0.7");
    data["ipmxinputigmpRowStatus"] = CSF::CParam("4");
    (void)m_Csf.Engine().InsertRow("IpmxInputIgmp", ".1", ".1.1.1.1.10.0.0.7", data);
    Start();
    EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{{".1.1.1.1.10.0.0.7", "10.0.0.7"}}));

    struct Case {
        const char* inst;
        const char* value;
        std::map<std::string, std::string> list;
    };
    const Case cases[] = {
        {".1.1.1.1.10.0.0.7", "10.0.0.8", {{".1.1.1.1.10.0.0.7", "10.0.0.8"}}},
        {".1.1.1.1.10.0.0.9", "10.0.0.9", {{".1.1.1.1.10.0.0.7", "10.0.0.8"}}},
        {".1.1.1.1.10.0.0.7", "224.1.1.1", {}},
    };
    for (const Case& c : cases) {
        Set("ipmxinputigmpIpAddress", c.inst, c.value);
        EXPECT_EQ(FilterList(), c.list) << c.inst << " " << c.value;
    }
}

// A row without an address is logged and left out of the list. A multicast row instance is refused
// by the validator, while a unicast instance holding a multicast address is accepted but not
// listed.
TEST_F(IpmxInputSourceFilterTest, BadRowsStayOutOfTheListAndARefusedTransactionLeavesItAsItWas)
{
    Start();
    TestSupport::LogCapture log("sw.IpmxInputSource.0.1");
    EXPECT_TRUE(CreateRow("10.0.0.7", false).IsSuccess());
    EXPECT_TRUE(log.Contains("ExecuteRowCreate() ipmxinputigmpIpAddress not found"));
    EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{})) << "no address in the row data";
    EXPECT_FALSE(Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.224.1.1.1", "4"),
                      CSF::COp("ipmxinputigmpIpAddress", ".1.1.1.1.224.1.1.1", "224.1.1.1")})
                     .IsSuccess());
    EXPECT_TRUE(Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.10.0.0.6", "4"),
                     CSF::COp("ipmxinputigmpIpAddress", ".1.1.1.1.10.0.0.6", "224.1.1.1")})
                    .IsSuccess());
    EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{})) << "a multicast source in the row data";

    Refuser refuser;
    (void)m_Csf.Engine().CreateGroup("Output", ".0", &refuser);
    // The Refuser fails the whole transaction, so the row created in it is dropped from both the
    // list and the server.
    EXPECT_FALSE(
        Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.10.0.0.5", "4"),
             CSF::COp("ipmxinputigmpIpAddress", ".1.1.1.1.10.0.0.5", "10.0.0.5"), CSF::COp("outputState", ".0", "1")})
            .IsSuccess());
    EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{})) << "the refused row's entry is dropped";
    EXPECT_EQ(Rows().count(".1.1.1.1.10.0.0.5"), 0u) << "and so is the row";
    (void)m_Csf.Engine().CreateGroup("Output", ".0", nullptr);
    ASSERT_TRUE(CreateRow("10.0.0.5").IsSuccess());
    (void)m_Csf.Engine().CreateGroup("Output", ".0", &refuser);
    // A refused destroy leaves the list entry, the row and its address in place.
    EXPECT_FALSE(Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.1.1.10.0.0.5", "6"), CSF::COp("outputState", ".0", "1")})
                     .IsSuccess());
    EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{{".1.1.1.1.10.0.0.5", "10.0.0.5"}}))
        << "a refused removal keeps the entry";
    EXPECT_EQ(Rows().count(".1.1.1.1.10.0.0.5"), 1u) << "and the row";
    EXPECT_EQ(m_Csf.Get("ipmxinputigmpIpAddress", ".1.1.1.1.10.0.0.5"), "10.0.0.5");
    (void)m_Csf.Engine().CreateGroup("Output", ".0", nullptr);
    ASSERT_TRUE(DestroyRow("10.0.0.5").IsSuccess());
    (void)m_Csf.Engine().CreateGroup("Output", ".0", nullptr);
    m_Igmp.ClearTrace();
    // With an empty list, the requested report ends in exclude {}, which in IGMPv3 means any
    // source.
    Set("ipmxinputSendIgmpReport", ".1.1.1.1", "1");
    m_Csf.Engine().BroadcastCsfEvent(CSF::ICsfHandler::CSF_EVENT_COMMIT);
    EXPECT_EQ(m_Igmp.Trace(), (Trace_t{"filter eth0 239.192.1.1 include {}", "join eth0 239.192.1.1",
                                       "filter eth0 239.192.1.1 exclude {}"}));
}

TEST_F(IpmxInputSourceFilterTest, AnAudioRowEntersTheAudioChannelsListAndNotVideoPathTwos)
{
    // g.p.t.1: path 1, type 2 (audio). Read the other way round, path and type would name
    // video path 2.
    constexpr unsigned AUDIO_PATH1 = 7;
    constexpr unsigned VIDEO_PATH2 = 5;
    // Same as FilterList, but for any channel.
    const auto listOf = [&](unsigned channel) {
        std::map<std::string, std::string> list;
        for (const auto& [row, address] : m_Input->GetStreamConfig(channel).desired.igmpFilterList) {
            list[row] = address.ToString();
        }
        return list;
    };
    CSF::CParam data(CSF::CParam::TYPE_OBJECT);
    data["ipmxinputigmpIpAddress"] = CSF::CParam("10.0.0.6");
    data["ipmxinputigmpRowStatus"] = CSF::CParam("4");
    (void)m_Csf.Engine().InsertRow("IpmxInputIgmp", ".1", ".1.1.2.1.10.0.0.6", data);
    Start();
    ASSERT_TRUE(Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.2.1.10.0.0.5", "4"),
                     CSF::COp("ipmxinputigmpIpAddress", ".1.1.2.1.10.0.0.5", "10.0.0.5")})
                    .IsSuccess());
    EXPECT_EQ(listOf(AUDIO_PATH1), (std::map<std::string, std::string>{{".1.1.2.1.10.0.0.5", "10.0.0.5"},
                                                                       {".1.1.2.1.10.0.0.6", "10.0.0.6"}}));
    // Video path 2's list stays empty, which shows the path and type in the instance are not read
    // the wrong way round.
    EXPECT_TRUE(listOf(VIDEO_PATH2).empty());
    EXPECT_TRUE(listOf(VIDEO_PATH1).empty());

    ASSERT_TRUE(Txn({CSF::COp("ipmxinputigmpRowStatus", ".1.1.2.1.10.0.0.5", "6")}).IsSuccess());
    EXPECT_EQ(listOf(AUDIO_PATH1), (std::map<std::string, std::string>{{".1.1.2.1.10.0.0.6", "10.0.0.6"}}));
}

// Setting mode 1 alone keeps the client row. Setting the source address then replaces the
// channel's rows with a single row keyed by that address. An invalid source is logged once,
// empties both the rows and the list, and makes the filter exclude {}.
TEST_F(IpmxInputSourceFilterTest, SourceFilterModeOneReplacesTheChannelsRowsByItsSourceAddress)
{
    Start();
    ASSERT_TRUE(CreateRow("10.0.0.9").IsSuccess());
    ASSERT_TRUE(m_Csf.Set("ipmxinputIgmpSourceFilterMode", ".1.1.1.1", "1").IsSuccess());
    EXPECT_EQ(Rows(), (std::map<std::string, std::string>{{".1.1.1.1.10.0.0.9", "4"}})) << "the mode alone";

    ASSERT_TRUE(m_Csf.Set("ipmxinputSourceIpAddress", ".1.1.1.1", "10.0.0.5").IsSuccess());
    EXPECT_EQ(Rows(), (std::map<std::string, std::string>{{".1.1.1.1.10.0.0.5", "4"}}));
    EXPECT_EQ(m_Csf.Get("ipmxinputigmpIpAddress", ".1.1.1.1.10.0.0.5"), "10.0.0.5");
    EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{{".1.1.1.1.10.0.0.5", "10.0.0.5"}}));

    for (const char* source : {"224.1.1.1", "0.0.0.0"}) {
        // Resetting to a valid source on each pass means each invalid value replaces a populated
        // row set and a populated list.
        ASSERT_TRUE(m_Csf.Set("ipmxinputSourceIpAddress", ".1.1.1.1", "10.0.0.5").IsSuccess());
        m_Igmp.ClearTrace();
        TestSupport::LogCapture log("sw.IpmxInputSource.0.1");
        ASSERT_TRUE(m_Csf.Set("ipmxinputSourceIpAddress", ".1.1.1.1", source).IsSuccess());
        EXPECT_EQ(log.Count("ProcessIgmpFilterList(): Source IP address is invalid, skipping"), 1u) << source;
        EXPECT_EQ(Rows(), (std::map<std::string, std::string>{})) << source;
        EXPECT_EQ(FilterList(), (std::map<std::string, std::string>{})) << source;
        EXPECT_EQ(m_Igmp.Trace(), (Trace_t{"filter eth0 239.192.1.1 include {}", "join eth0 239.192.1.1",
                                           "filter eth0 239.192.1.1 exclude {}"}))
            << source;
    }
}

} // namespace

} // namespace IpmxInputSourceFilterTestFile
