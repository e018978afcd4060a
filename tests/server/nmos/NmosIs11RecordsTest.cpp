// The HDMI ports as IS-11 records: inputs from "HdmiInput" with their connection and signal
// states, ids and labels, add then update, and the effective EDID file; outputs from
// "HdmiOutput" with their one tag, served as the downstream display's EDID copy; the refreshes
// by unit mode; and the EDID store path of an EDID list entry.
#include "nmos/NmosSubsystemController.h"

#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/NmosHttpClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NmosIs11RecordsTestFile {

namespace {

// The controller is built only by Make, so a test can fill tables and status vars first. The
// destructor drops the controller before the rig it came from.
class NmosIs11RecordTest : public ::testing::Test {
protected:
    ~NmosIs11RecordTest() override { m_Controller.reset(); }
    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    // Writes straight to the engine, ignoring the result, as a status the controller reads when it
    // builds records.
    void Status(const std::string& name, const std::string& inst, const std::string& value)
    {
        (void)Engine().UpdateVar(name, inst, value);
    }
    // For example, AddPort("HdmiInput", ".1", "1", "0") inserts row .1 under .0 with
    // hdmiinputHotPlugStatus "1" and hdmiinputConnectionStatus "0". A failed ASSERT here returns
    // only from this helper.
    void AddPort(const char* list, const std::string& inst, const std::string& hotPlug, const std::string& connection)
    {
        const std::string prefix = std::string(list) == "HdmiInput" ? "hdmiinput" : "hdmioutput";
        CSF::CParam data = CSF::CParam::MakeObject();
        data[prefix + "HotPlugStatus"] = CSF::CParam(hotPlug);
        data[prefix + "ConnectionStatus"] = CSF::CParam(connection);
        ASSERT_TRUE(Engine().InsertRow(list, ".0", inst, data).Ok());
    }
    // The device name is set after construction; input records copy it, as the check against
    // "R-KTX-4" shows.
    void Make()
    {
        m_Controller = m_Rig.MakeController();
        m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
        m_Access->Device().deviceName = "R-KTX-4";
    }
    // The journal's IS-11 calls: "operation action id".
    std::vector<std::string> Is11Calls()
    {
        std::vector<std::string> calls;
        for (const auto& entry : m_Access->Configurator().GetJournal()) {
            // rfind with position 0 is a prefix test. It keeps both UpdateIs11Input and
            // UpdateIs11Output, along with the effective-file call.
            if (entry.operation.rfind("UpdateIs11", 0) == 0 || entry.operation == "SetInputEffectiveEdidFile") {
                calls.push_back(entry.operation + " " + entry.action + " " + entry.id);
            }
        }
        return calls;
    }

    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
};

TEST_F(NmosIs11RecordTest, InputStatesFollowHotPlugAndConnection)
{
    struct Case_t {
        const char* hotPlug;
        const char* connection;
        bool connected;
        const char* signal;
    };
    // In these cases, "connected" holds only when hot plug is exactly "1", so "2" counts as not
    // connected. A signal is present when either field is "1".
    const Case_t cases[] = {
        {"1", "0", true, "signal_present"}, {"0", "1", false, "signal_present"}, {"0", "0", false, "no_signal"},
        {"", "", false, "no_signal"},       {"2", "1", false, "signal_present"},
    };
    Make();
    for (const Case_t& c : cases) {
        // Each case inserts row .1 again with new values and rebuilds the inputs from the table.
        AddPort("HdmiInput", ".1", c.hotPlug, c.connection);
        m_Access->NmosInputConfig();
        const Nmos::Input_t& input = m_Access->Inputs().at(".1");
        EXPECT_EQ(input.connected, c.connected) << c.hotPlug << "/" << c.connection;
        EXPECT_EQ(input.signalState, c.signal) << c.hotPlug << "/" << c.connection;
    }
}

TEST_F(NmosIs11RecordTest, InputRecordIsAddedOnceThenUpdatedWithoutTags)
{
    AddPort("HdmiInput", ".1", "1", "1");
    Make();
    // The first build adds the record; the second finds it already present and sends an update.
    m_Access->NmosInputConfig();
    m_Access->NmosInputConfig();
    const Nmos::Input_t& input = m_Access->Inputs().at(".1");
    EXPECT_EQ(input.deviceName, "R-KTX-4");
    EXPECT_EQ(input.instance, ".1");
    EXPECT_EQ(input.id, "HDMI_Input.1");
    EXPECT_EQ(input.label, "HDMI Input .1");
    EXPECT_FALSE(input.adjustToCaps);
    EXPECT_TRUE(input.baseEdidSupported);
    EXPECT_FALSE(input.reservedFlag);
    EXPECT_TRUE(input.tags.empty());
    // No EDID applied yet: no effective file.
    EXPECT_EQ(Is11Calls(),
              (std::vector<std::string>{"UpdateIs11Input add HDMI_Input.1", "UpdateIs11Input update HDMI_Input.1"}));
}

TEST_F(NmosIs11RecordTest, AppliedEdidIsNamedAsTheInputsEffectiveFile)
{
    AddPort("HdmiInput", ".1", "1", "0");
    // The input's last applied EDID points at EDID list row .2.4, whose file name is "monitor".
    Status("edidLastAppliedEdid", ".1", ".2.4");
    Status("edidinfolistFileName", ".2.4", "monitor");
    Make();
    m_Access->NmosInputConfig();
    // The effective-file call carries an empty action, which is why the expected string has two
    // spaces.
    EXPECT_EQ(Is11Calls(), (std::vector<std::string>{"UpdateIs11Input add HDMI_Input.1",
                                                     "SetInputEffectiveEdidFile  HDMI_Input.1"}));
}

TEST_F(NmosIs11RecordTest, EdidFilePathByGroupDigitAndNoneWithoutAName)
{
    Status("edidinfolistFileName", ".1.2.5", "monitor");
    Status("edidinfolistFileName", ".1.3.5", "upload1");
    Status("edidinfolistFileName", ".1.1.5", "fhd");
    Status("edidinfolistFileName", ".1.0.5", "base");
    Status("edidinfolistFileName", ".1.7.5", "odd");
    Make();
    // The path is chosen by the second component of the instance: 2 gives copy, 3 gives upload, 1
    // gives pre-defined, and 0 or any other digit gives default. The file name is then followed by
    // ".bin". An instance with no stored name, such as .1.2.9, or an empty one, gives "".
    const std::pair<const char*, const char*> cases[] = {
        {".1.2.5", "/srv/edid/copy/monitor.bin"},
        {".1.3.5", "/srv/edid/upload/upload1.bin"},
        {".1.1.5", "/srv/edid/pre-defined/fhd.bin"},
        {".1.0.5", "/srv/edid/default/base.bin"},
        {".1.7.5", "/srv/edid/default/odd.bin"},
        {".1.2.9", ""},
        {"", ""},
    };
    for (const auto& [inst, path] : cases) {
        EXPECT_EQ(m_Access->GetEdidFilePath(inst), path) << inst;
    }
    // Only named: nothing is created.
    EXPECT_FALSE(m_Rig.Csf().Root().Exists("/srv/edid/copy/monitor.bin"));
}

TEST_F(NmosIs11RecordTest, OutputsAlwaysShowASignalAndTheirOneTag)
{
    AddPort("HdmiOutput", ".1", "0", "1");
    AddPort("HdmiOutput", ".2", "1", "0");
    Make();
    // Building twice yields an add for each output and then an update for each, in instance order.
    m_Access->NmosOutputConfig();
    m_Access->NmosOutputConfig();
    ASSERT_EQ(m_Access->Outputs().size(), 2u);
    const Nmos::Output_t& first = m_Access->Outputs().at(".1");
    EXPECT_EQ(first.id, "HDMI_Output.1");
    EXPECT_EQ(first.label, "HDMI Output .1");
    // Port .1 has hot plug "0", so it is not connected, yet its signal state is still reported as
    // present.
    EXPECT_FALSE(first.connected);
    EXPECT_EQ(first.signalState, "signal_present");
    EXPECT_TRUE(first.edidSupported);
    EXPECT_EQ(first.tags, (Nmos::Tags_t{{"edid_file_path", {"/srv/edid/downstream.bin"}}}));
    EXPECT_TRUE(m_Access->Outputs().at(".2").connected);
    EXPECT_EQ(Is11Calls(), (std::vector<std::string>{
                               "UpdateIs11Output add HDMI_Output.1", "UpdateIs11Output add HDMI_Output.2",
                               "UpdateIs11Output update HDMI_Output.1", "UpdateIs11Output update HDMI_Output.2"}));
}

TEST_F(NmosIs11RecordTest, NoTablesNoRecordsNoCalls)
{
    Make();
    m_Access->NmosInputConfig();
    m_Access->NmosOutputConfig();
    EXPECT_TRUE(m_Access->Inputs().empty());
    EXPECT_TRUE(m_Access->Outputs().empty());
    EXPECT_TRUE(Is11Calls().empty());
}

TEST_F(NmosIs11RecordTest, RefreshesPublishInputsOnATransmitterAndOutputsOnAReceiverOnly)
{
    AddPort("HdmiInput", ".1", "1", "0");
    AddPort("HdmiOutput", ".1", "1", "0");
    struct Case_t {
        const char* mode;
        std::vector<std::string> calls;
    };
    const std::vector<Case_t> cases = {
        {"2", {"UpdateIs11Input add HDMI_Input.1", "UpdateIs11Input update HDMI_Input.1"}},
        {"1", {"UpdateIs11Output add HDMI_Output.1", "UpdateIs11Output update HDMI_Output.1"}},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.mode);
        // The access object refers to the controller, so it is dropped first.
        m_Access.reset();
        m_Controller.reset();
        Status("unitMode", ".0", c.mode);
        Make();
        for (const char* name : {"hdmiinputHotPlugStatus", "hdmiinputConnectionStatus", "hdmioutputHotPlugStatus",
                                 "hdmioutputConnectionStatus"}) {
            // Each status write is handled like a vars event. On each unit mode only one side's
            // two events touch a record: the first adds it and the second updates it.
            m_Access->HandleVarsEvent(name, ".1", "1");
        }
        EXPECT_EQ(Is11Calls(), c.calls);
        EXPECT_EQ(m_Access->Inputs().size() + m_Access->Outputs().size(), 1u);
    }
}

TEST_F(NmosIs11RecordTest, AReceiversOutputServesTheDisplaysEdidCopyAndNoContentWithoutOne)
{
    AddPort("HdmiOutput", ".1", "1", "0");
    Status("unitMode", ".0", "1");
    Make();
    // A free port is chosen before Start, so the node's HTTP server can bind.
    m_Access->UseFreePort();
    m_Controller->Start();
    ASSERT_TRUE(m_Access->Configurator().IsStarted());
    const std::string url = "http://127.0.0.1:" + std::to_string(m_Access->Configurator().GetPort()) +
                            "/x-nmos/streamcompatibility/v1.0/outputs/" +
                            m_Access->Configurator().GetResourceUuid("output", "HDMI_Output.1") + "/edid";
    TestSupport::NmosHttpClient client;
    // No display behind the output: the EDID store keeps no copy.
    const auto none = client.Get(url);
    EXPECT_EQ(none.status, 204) << none.body;
    EXPECT_EQ(none.body, "");
    const std::string edid(256, '\x5A');
    (void)m_Rig.Csf().Root().WriteFile("/srv/edid/downstream.bin", edid);
    const auto copy = client.Get(url);
    EXPECT_EQ(copy.status, 200) << copy.body;
    EXPECT_EQ(copy.body, edid);
}

} // namespace

} // namespace NmosIs11RecordsTestFile
