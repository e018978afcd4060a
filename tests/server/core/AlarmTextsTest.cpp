/*
 * Tests the alarm-message builder functors and the instance-name functors, reached only by key
 * through the functor factory's global creator map. The fixture links both groups before each
 * test, and Call creates a fresh functor for a key and runs it against an in-memory server engine.
 * A builder turns newVal 1 into the clear text with transition 2 and newVal 2 into the raised text
 * with transition 3, and the text depends on both the condition label and the instance. A
 * successful build also stores the text as the row's syscondName in the engine. Registering a key
 * twice keeps the first creator, and destroying any creator for the key erases it.
 */
#include "core/AlarmMessageBuilders.h"
#include "core/InstanceNameFunctors.h"
#include "csf/CCsfFunctor.h"
#include "csf/CServerDataEngine.h"

#include <gtest/gtest.h>

#include <memory>

namespace AlarmTextsTestFile {

namespace {

// Builds the argument object the functors receive: the new condition value, the condition label
// and the instance suffix.
CSF::CParam Args(int newVal, const std::string& label, const std::string& inst)
{
    CSF::CParam args = CSF::CParam::MakeObject();
    args["newVal"] = CSF::CParam::FromInt(newVal);
    args["label"] = CSF::CParam(label);
    args["inst"] = CSF::CParam(inst);
    return args;
}

// A missing key is recorded as a test failure but still returns a failed result, so the caller
// never dereferences the end iterator. The created functor is owned here and destroyed after
// Execute.
CSF::CRet Call(const std::string& key, const CSF::CParam& args, CSF::CDataEngine& engine)
{
    auto& map = CSF::CCsfFunctorFactory::GetFunctorCreatorMap();
    auto it = map.find(key);
    EXPECT_NE(it, map.end()) << key;
    if (it == map.end()) {
        return CSF::CRet(false);
    }
    std::unique_ptr<CSF::CCsfFunctor> functor(it->second->Create());
    return functor->Execute(args, engine);
}

class AlarmTextsTest : public ::testing::Test {
protected:
    AlarmTextsTest()
    {
        // Run before every test so the keys looked up below, including through map.at, are present
        // in the factory map.
        LinkAlarmMessageBuilders();
        LinkInstanceNameFunctors();
    }
    // No definitions path and no persistence: every test gets an empty engine whose writes are
    // never saved, so an unwritten row reads back as empty.
    CSF::CServerDataEngine::Options_t Memory()
    {
        CSF::CServerDataEngine::Options_t o;
        o.definitionsPath = "";
        o.persist = false;
        return o;
    }
};

TEST_F(AlarmTextsTest, BuildersGiveTextAndTransitionForBothStates)
{
    CSF::CServerDataEngine engine(Memory());
    // The instance decides the text as much as the label does. For the continuity condition,
    // instances that differ in their first and last numbers give different texts. For the encode
    // condition, only exactly ".2" gives the first text, while ".1", ".2.1" and "2" without a dot
    // give the other.
    const struct {
        const char* condition;
        const char* inst;
        const char* clear;
        const char* raised;
    } cases[] = {
        {"hdmiinputConnectionErrCond", ".1", "HDMI Input Connection OK", "HDMI Input Connection Error"},
        {"hdmioutputConnectionErrCond", ".1", "HDMI Output Connection OK", "HDMI Output Connection Error"},
        {"ipmxinputContinuityErrorCond", ".1.1.1", "JPEG XS Video Input RTP Continuity Good",
         "JPEG XS Video Input RTP Continuity Bad"},
        {"ipmxinputContinuityErrorCond", ".2.1.2", "VCU Audio Input RTP Continuity Good",
         "VCU Audio Input RTP Continuity Bad"},
        {"ipmxinputContinuityErrorCond", ".1.1.3", "JPEG XS Data Input RTP Continuity Good",
         "JPEG XS Data Input RTP Continuity Bad"},
        {"ipmxinputContinuityErrorCond", ".2.1.1", "VCU Video Input RTP Continuity Good",
         "VCU Video Input RTP Continuity Bad"},
        {"ipmxoutputResourceContentionCond", ".1", "H.26x stream is running normally",
         "H.26x may stutter due to share NIC with JPEG XS, please assign dedicated NIC"},
        {"videodecodeNotDecodingCond", ".1", "Video Decoding", "Video Not Decoding"},
        {"videoencodeNotEncodingCond", ".2", "H.26x Video Encoding", "H.26x Video Not Encoding"},
        {"videoencodeNotEncodingCond", ".1", "JPEG XS Video Encoding", "JPEG XS Video Not Encoding"},
        {"videoencodeNotEncodingCond", ".2.1", "JPEG XS Video Encoding", "JPEG XS Video Not Encoding"},
        {"videoencodeNotEncodingCond", "2", "JPEG XS Video Encoding", "JPEG XS Video Not Encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.condition) + c.inst);
        const std::string key = std::string("sollwind.logmsg.") + c.condition;
        CSF::CRet clear = Call(key, Args(1, c.condition, c.inst), engine);
        ASSERT_TRUE(clear.Ok());
        EXPECT_EQ(clear.Val()["msg"].ToString(), c.clear);
        EXPECT_EQ(clear.Val()["transition"].ToInt32(), 2);
        CSF::CRet raised = Call(key, Args(2, c.condition, c.inst), engine);
        ASSERT_TRUE(raised.Ok());
        EXPECT_EQ(raised.Val()["msg"].ToString(), c.raised);
        EXPECT_EQ(raised.Val()["transition"].ToInt32(), 3);
        // Any value other than 1 or 2, including 0 and negatives, fails, and the result carries
        // neither a message nor a transition.
        for (int other : {0, 3, -1, 7}) {
            CSF::CRet failed = Call(key, Args(other, c.condition, c.inst), engine);
            EXPECT_FALSE(failed.Ok());
            EXPECT_FALSE(failed.Val().KeyExists("msg"));
            EXPECT_FALSE(failed.Val().KeyExists("transition"));
        }
    }
}

TEST_F(AlarmTextsTest, ConditionNameIsWrittenOnlyThroughTheServerEngine)
{
    CSF::CServerDataEngine engine(Memory());
    const std::string label = "videoencodeNotEncodingCond";
    // The row is the label's OID formatted with "v" followed by the instance suffix.
    const std::string row = CSF::COid::Format("v", label).OidStr() + ".2";
    Call("sollwind.logmsg." + label, Args(2, label, ".2"), engine);
    EXPECT_EQ(engine.GetVar("csf.server", "syscondName", row).Val().ToString(), "H.26x Video Not Encoding");

    const std::string ipmxLabel = "ipmxinputContinuityErrorCond";
    const std::string ipmxRow = CSF::COid::Format("v", ipmxLabel).OidStr() + ".1.1.3";
    // The instance is passed without its leading dot, yet the text lands on the ".1.1.3" row, so
    // the builder adds the dot.
    Call("sollwind.logmsg." + ipmxLabel, Args(1, ipmxLabel, "1.1.3"), engine);
    EXPECT_EQ(engine.GetVar("csf.server", "syscondName", ipmxRow).Val().ToString(),
              "JPEG XS Data Input RTP Continuity Good");

    // A failed build writes nothing.
    Call("sollwind.logmsg." + label, Args(0, label, ".1"), engine);
    // The default argument makes a missing row read as empty, proving the failed build created
    // nothing.
    EXPECT_EQ(engine.GetVar("csf.server", "syscondName", CSF::COid::Format("v", label).OidStr() + ".1")
                  .Val()
                  .ToString(""),
              "");
}

TEST_F(AlarmTextsTest, InstanceNamesIgnoreArguments)
{
    CSF::CServerDataEngine engine(Memory());
    const std::pair<const char*, const char*> cases[] = {
        {"sollwind.hdmiinput", "Hdmi Input"},     {"sollwind.hdmioutput", "Hdmi Output"},
        {"sollwind.videodecode", "Video Decode"}, {"sollwind.videoencode", "Video Encode"},
        {"sollwind.ipmxinput", "Ipmx Input"},     {"sollwind.ipmxoutput", "Ipmx Output"},
    };
    for (const auto& [key, name] : cases) {
        // The same fixed name comes back for an empty parameter and for a full argument object.
        EXPECT_EQ(Call(key, CSF::CParam(), engine).Val().ToString(), name) << key;
        EXPECT_EQ(Call(key, Args(2, "x", ".3.4"), engine).Val().ToString(), name) << key;
    }
}

// Returns a result distinct from every real name, so the test can tell whether this creator or the
// first one is serving the key.
class Other : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam&, CSF::CDataEngine&) override { return CSF::CRet(true, CSF::CParam("other")); }
};

TEST_F(AlarmTextsTest, FirstRegistrationOfAKeyWins)
{
    CSF::CServerDataEngine engine(Memory());
    auto& map = CSF::CCsfFunctorFactory::GetFunctorCreatorMap();
    auto* original = map.at("sollwind.hdmiinput");
    {
        // Creating this second creator does not replace the map entry, and calls still reach the
        // first registration.
        CSF::CCsfFunctorCreator<Other> second("sollwind.hdmiinput");
        EXPECT_EQ(map.at("sollwind.hdmiinput"), original);
        EXPECT_EQ(Call("sollwind.hdmiinput", CSF::CParam(), engine).Val().ToString(), "Hdmi Input");
    }
    // Destroying either creator removes the key; put the original back for other tests.
    EXPECT_EQ(map.count("sollwind.hdmiinput"), 0u);
    map.emplace("sollwind.hdmiinput", original);
}

} // namespace

} // namespace AlarmTextsTestFile
