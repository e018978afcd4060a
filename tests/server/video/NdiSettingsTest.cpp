/*
 * Runs NdiInput and NdiOutput against one transmitter bench and checks them only from the outside.
 * Every test builds a rig, sends column operations as a single transaction through the bench's
 * data engine, and compares the message returned and the row counts the server reports afterwards.
 * The rig owns the bench and both controllers, so a new rig shares nothing with an earlier one.
 */
#include "video/NdiInput.h"
#include "video/NdiOutput.h"

// The NDI settings tables through client transactions: rows come and go, and a transaction
// that would leave a name or URL empty is refused with its message, names before URLs.
#include "csf/CServerDataEngine.h"
#include "support/BasebandBench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NdiSettingsTestFile {

namespace {

using Ops = std::vector<CSF::COp>;

// Builds one operation setting column name at the dotted instance inst to value, e.g.
// Op("ndiinputName", ".1.1", "cam").
CSF::COp Op(const char* name, const char* inst, const char* value)
{
    return CSF::COp(name, CSF::COid(inst), value);
}

class NdiRig {
public:
    // Both controllers take the instance ".1", the prefix of every row instance used below
    // (".1.1", ".1.2").
    NdiRig()
        : m_Input(m_Bench.Server(), CSF::COid(".1"), m_Bench.Schedule()),
          m_Output(m_Bench.Server(), CSF::COid(".1"), m_Bench.Schedule())
    {
    }

    // "" when the transaction went through, else its message.
    std::string Run(const Ops& ops)
    {
        const CSF::CRet ret = m_Bench.Engine().ExecuteTransaction("csf.test", ops);
        // A successful CRet maps to the empty string, which is why the cases use "" for a
        // transaction that must pass.
        return ret.IsSuccess() ? std::string() : ret.Message();
    }
    std::string Get(const char* name, const char* inst) { return m_Bench.Get(name, inst); }
    size_t Rows(const char* list)
    {
        // Reads the named table as one group at ".0" and counts its entries, e.g. 1 for "NdiInput"
        // once the second test's input row exists.
        return m_Bench.Engine().GetGroups("csf.server", {list}, CSF::COid(".0")).Val()[list].Length();
    }

private:
    // Declared before the controllers, so it is fully built when their initializers take its
    // server and schedule.
    TestSupport::BasebandBench m_Bench{UNIT_MODE_TRANSMITTER};
    NdiInput m_Input;
    NdiOutput m_Output;
};

constexpr char NAME_EMPTY[] = "The ndi input name cannot be empty";
constexpr char URL_EMPTY[] = "The ndi input source url cannot be empty";
constexpr char STREAM_EMPTY[] = "The ndi output stream name cannot be empty";

TEST(NdiSettingsTest, TransactionsLeavingANameOrUrlEmptyAreRefusedNamesFirst)
{
    // In "both empty" the URL operation comes before the name's, so its NAME_EMPTY result shows
    // the name is checked first whatever the order; "no NDI parameter" touches neither table and
    // must pass.
    const struct {
        const char* name;
        Ops ops;
        const char* refusal; // "" passes
    } cases[] = {
        {"empty name, valid url",
         {Op("ndiinputRowStatus", ".1.1", "4"), Op("ndiinputName", ".1.1", ""), Op("ndiinputSourceUrl", ".1.1", "x")},
         NAME_EMPTY},
        {"both empty: the name",
         {Op("ndiinputRowStatus", ".1.1", "4"), Op("ndiinputSourceUrl", ".1.1", ""), Op("ndiinputName", ".1.1", "")},
         NAME_EMPTY},
        {"empty url",
         {Op("ndiinputRowStatus", ".1.1", "4"), Op("ndiinputName", ".1.1", "cam"), Op("ndiinputSourceUrl", ".1.1", "")},
         URL_EMPTY},
        {"a row created without its columns", {Op("ndiinputRowStatus", ".1.1", "4")}, NAME_EMPTY},
        {"empty stream name",
         {Op("ndioutputRowStatus", ".1.1", "4"), Op("ndioutputStreamName", ".1.1", "")},
         STREAM_EMPTY},
        {"an output row created without a name", {Op("ndioutputRowStatus", ".1.1", "5")}, STREAM_EMPTY},
        {"no NDI parameter", {Op("outputVideoMode", ".0", "2")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NdiRig rig;
        EXPECT_EQ(c.refusal, rig.Run(c.ops));
        // Only a non-empty refusal checks the counts: a refused transaction must leave no row in
        // either table, not even the one its own status operation created.
        if (*c.refusal) {
            EXPECT_EQ(0u, rig.Rows("NdiInput") + rig.Rows("NdiOutput")) << "no row was made";
        }
    }
}

TEST(NdiSettingsTest, RowsComeAndGoAndAnEditMayNotEmptyThem)
{
    NdiRig rig;
    ASSERT_EQ("", rig.Run({Op("ndiinputRowStatus", ".1.1", "4"), Op("ndiinputName", ".1.1", "cam"),
                           Op("ndiinputSourceUrl", ".1.1", "ndi://10.0.0.1/cam")}));
    ASSERT_EQ("", rig.Run({Op("ndioutputRowStatus", ".1.2", "4"), Op("ndioutputStreamName", ".1.2", "stage")}));
    EXPECT_EQ("cam", rig.Get("ndiinputName", ".1.1"));
    EXPECT_EQ("stage", rig.Get("ndioutputStreamName", ".1.2"));
    EXPECT_EQ(1u, rig.Rows("NdiInput"));

    // Emptying one column of a complete row is refused, and the stored value survives, as the read
    // of "cam" below shows.
    EXPECT_EQ(NAME_EMPTY, rig.Run({Op("ndiinputName", ".1.1", "")}));
    EXPECT_EQ(URL_EMPTY, rig.Run({Op("ndiinputSourceUrl", ".1.1", "")}));
    EXPECT_EQ(STREAM_EMPTY, rig.Run({Op("ndioutputStreamName", ".1.2", "")}));
    EXPECT_EQ("cam", rig.Get("ndiinputName", ".1.1"));
    EXPECT_EQ("", rig.Run({Op("ndiinputSourceUrl", ".1.1", "ndi://10.0.0.2/cam")}));
    EXPECT_EQ("ndi://10.0.0.2/cam", rig.Get("ndiinputSourceUrl", ".1.1"));

    // Status 6 deletes a row; both tables count zero afterwards.
    EXPECT_EQ("", rig.Run({Op("ndiinputRowStatus", ".1.1", "6")}));
    EXPECT_EQ("", rig.Run({Op("ndioutputRowStatus", ".1.2", "6")}));
    EXPECT_EQ(0u, rig.Rows("NdiInput"));
    EXPECT_EQ(0u, rig.Rows("NdiOutput"));
}

} // namespace

} // namespace NdiSettingsTestFile
