/*
 * These tests read the controller's static tag tables directly. m_TagsKeyMap gives each tag
 * group's key-to-name map, and m_TagsRegisterMap gives, per group and key, the parameter read in
 * receiver mode and in transmitter mode; the text is empty where that mode has none. A key may
 * have a name and no parameter row, but every row's key must be named. Start turns the rows of the
 * current unitMode into subscriptions, which NmosControllerAccess shows as TagVars, each pairing a
 * parameter text with its group and key. A change to a subscribed parameter becomes an event
 * handled on the event thread.
 */
#include "nmos/NmosTagKeys.h"
// The tag tables: how many tags each group has, which have no parameter row, names that peers
// read back, and the subscriptions Start derives from them for each unit mode.
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace NmosTagTablesTestFile {

namespace {

using C = NmosSubsystemController;

TEST(NmosTagTablesTest, GroupsHoldTheirTagsAndTwelveKeysHaveNoParameterRow)
{
    // There are four groups: device, stream, video and audio.
    ASSERT_EQ(C::m_TagsKeyMap.size(), 4u);
    const std::pair<C::TagType_e, size_t> counts[] = {
        {C::TAG_TYPE_DEVICE, 103}, {C::TAG_TYPE_STREAM, 9}, {C::TAG_TYPE_VIDEO, 26}, {C::TAG_TYPE_AUDIO, 19}};
    std::vector<uint32_t> withoutRow;
    // For each group, the test checks its name count and collects the named keys that have no row.
    // It then checks that each row's key is named and that the row holds exactly the two modes.
    for (const auto& [type, count] : counts) {
        EXPECT_EQ(C::m_TagsKeyMap.at(type).size(), count) << type;
        for (const auto& [key, name] : C::m_TagsKeyMap.at(type)) {
            if (!C::m_TagsRegisterMap.at(type).count(key)) {
                withoutRow.push_back(key);
            }
        }
        for (const auto& [key, modes] : C::m_TagsRegisterMap.at(type)) {
            EXPECT_EQ(C::m_TagsKeyMap.at(type).count(key), 1u) << key;
            EXPECT_EQ(modes.size(), 2u) << key;
            // With exactly two entries, checking the first and the last shows the modes are
            // receiver and transmitter.
            EXPECT_EQ(modes.begin()->first, UNIT_MODE_RECEIVER) << key;
            EXPECT_EQ(modes.rbegin()->first, UNIT_MODE_TRANSMITTER) << key;
        }
    }
    // The comparison is order-sensitive: keys are collected group by group (device, stream, video,
    // audio) in each table's own order.
    EXPECT_EQ(withoutRow, (std::vector<uint32_t>{1, 16, 17, 19, 20, 33, 34, 43, 77, 78, 106, 113}));
}

TEST(NmosTagTablesTest, NamesAndSourcesAreThoseThePeersRead)
{
    struct Case_t {
        C::TagType_e type;
        uint32_t key;
        const char* name;
        const char* receiver;
        const char* transmitter;
    };
    // Each case gives a group, a key, the tag name, and the receiver and transmitter parameters.
    // An empty text means that mode reads nothing for the tag.
    const Case_t cases[] = {
        {C::TAG_TYPE_DEVICE, 0, "deviceUnitModel", "unitModel", "unitModel"},
        {C::TAG_TYPE_DEVICE, 8, "deviceTestModeCtl", "testmodedecodeEnable", "testmodeencodeEnable"},
        {C::TAG_TYPE_DEVICE, 21, "deviceUsbSubscriptionId", "nmosUsbConnectId", ""},
        {C::TAG_TYPE_DEVICE, 105, "daisyChainTrafficForwardMode", "networkdaisychainTrafficForwardMode",
         "networkdaisychainTrafficForwardMode"},
        {C::TAG_TYPE_STREAM, 110, "streamState", "ipmxinputState", "ipmxoutputState"},
        {C::TAG_TYPE_STREAM, 114, "streamMulticastAddressAssignMode", "", "ipmxoutputDestinationIpAddressMode"},
        {C::TAG_TYPE_VIDEO, 128, "videoStreamBpp", "", "videoencodeTicoBpp"},
        {C::TAG_TYPE_VIDEO, 148, "videoEncodeMode", "", "vcuencodeEncodeMode"},
        {C::TAG_TYPE_AUDIO, 149, "audioInputSelection", "inputselectionAudioSource", "inputselectionAudioSource"},
        {C::TAG_TYPE_AUDIO, 172, "audioIpInputStreamType", "inputselectionAudioIpGroup", ""},
    };
    for (const Case_t& c : cases) {
        // The case keys are plain numbers, cast to the key enum that the maps are indexed by.
        const auto key = static_cast<C::TagsKey_e>(c.key);
        EXPECT_EQ(C::m_TagsKeyMap.at(c.type).at(key), c.name);
        // A missing key or mode makes at throw, so the test fails instead of reading a default.
        EXPECT_EQ(C::m_TagsRegisterMap.at(c.type).at(key).at(UNIT_MODE_RECEIVER), c.receiver) << c.name;
        EXPECT_EQ(C::m_TagsRegisterMap.at(c.type).at(key).at(UNIT_MODE_TRANSMITTER), c.transmitter) << c.name;
    }
    // These two keys are checked by their enumerator rather than by number.
    EXPECT_EQ(C::m_TagsKeyMap.at(C::TAG_TYPE_DEVICE).at(C::TAG_RS232_CUSTOMER_INST), "rs232CustomerInst");
    EXPECT_EQ(C::m_TagsKeyMap.at(C::TAG_TYPE_DEVICE).at(C::TAG_NETWORK_INTERFACE_INST), "networkInterfaceInst");
}

// The entries Start adds for one unit mode, as "key text -> type/key".
std::vector<std::string> TagVarsFor(const char* unitMode)
{
    // A fresh rig per call, so the unit modes never share subscriptions.
    TestSupport::NmosControllerRig rig;
    (void)rig.Csf().Engine().UpdateVar("unitMode", ".0", unitMode);
    (void)rig.Csf().Set("nmosStartup", ".0", "2");
    auto controller = rig.MakeController();
    // With nmosStartup set to 2 the node itself is not started, but Start still fills TagVars.
    controller->Start();
    std::vector<std::string> entries;
    for (const auto& [text, tag] : NmosControllerAccess(*controller).TagVars()) {
        // Each entry reads as text, group and key. For example, nmosNic on device group 0, key 3,
        // gives "nmosNic 0/3".
        entries.push_back(text + " " + std::to_string(tag.first) + "/" + std::to_string(tag.second));
    }
    return entries;
}

bool Has(const std::vector<std::string>& entries, const std::string& entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(NmosTagTablesTest, StartSubscribesTheSourcesOfItsUnitMode)
{
    const std::vector<std::string> receiver = TagVarsFor("1");
    const std::vector<std::string> transmitter = TagVarsFor("2");
    // unitMode "3" matches neither mode, so it gets no subscriptions at all.
    EXPECT_TRUE(TagVarsFor("3").empty());

    // nmosNic feeds keys 3 and 11, in key order, under one text.
    std::vector<std::string> nic;
    for (const std::string& entry : transmitter) {
        if (entry.rfind("nmosNic ", 0) == 0) {
            nic.push_back(entry);
        }
    }
    EXPECT_EQ(nic, (std::vector<std::string>{"nmosNic 0/3", "nmosNic 0/11"}));

    // A stream source is subscribed on the six stream instances, each its own text.
    std::vector<std::string> state;
    for (const std::string& entry : receiver) {
        if (entry.rfind("ipmxinputState.", 0) == 0) {
            state.push_back(entry);
        }
    }
    // Six texts in instance order. Each is the stream parameter name with its instance appended,
    // and all of them map to stream group 1, key 110.
    EXPECT_EQ(state, (std::vector<std::string>{"ipmxinputState.1.1.1.1 1/110", "ipmxinputState.1.1.2.1 1/110",
                                               "ipmxinputState.1.1.3.1 1/110", "ipmxinputState.2.1.1.1 1/110",
                                               "ipmxinputState.2.1.2.1 1/110", "ipmxinputState.2.1.3.1 1/110"}));
    // The same key's transmitter source is ipmxoutputState, which a receiver never subscribes.
    EXPECT_FALSE(Has(receiver, "ipmxoutputState.1.1.1.1 1/110"));
    EXPECT_TRUE(Has(transmitter, "ipmxoutputState.1.1.1.1 1/110"));

    // Mode-dependent sources: the transmitter's encoder, the receiver's links.
    EXPECT_TRUE(Has(transmitter, "videoencodeTicoBpp 2/128"));
    EXPECT_FALSE(Has(receiver, "videoencodeTicoBpp 2/128"));
    EXPECT_TRUE(Has(receiver, "nmosUsbConnectId 0/21"));
    EXPECT_FALSE(Has(transmitter, "nmosUsbConnectId 0/21"));
    // Every row with a name gives one entry, stream rows six.
    size_t expected = 0;
    // Counts the transmitter's non-empty rows, six for a stream row and one otherwise. The totals
    // must match exactly, so no row is missing or subscribed twice.
    for (const auto& [type, keys] : C::m_TagsRegisterMap) {
        for (const auto& [key, modes] : keys) {
            if (!modes.at(UNIT_MODE_TRANSMITTER).empty()) {
                expected += type == C::TAG_TYPE_STREAM ? 6 : 1;
            }
        }
    }
    EXPECT_EQ(transmitter.size(), expected);
}

TEST(NmosTagTablesTest, ATagSourceChangeReachesTheEventThreadAndDestructionUnsubscribes)
{
    TestSupport::NmosControllerRig rig;
    (void)rig.Csf().Engine().UpdateVar("unitMode", ".0", "2");
    (void)rig.Csf().Set("nmosStartup", ".0", "2");
    std::vector<std::string> seen;
    std::mutex lock;
    auto controller = rig.MakeController();
    NmosControllerAccess access(*controller);
    // The observer is called off the test thread, so every access to seen takes the lock.
    access.SetEventObserver([&](const NmosSubsystemController::NmosEvent_t& event) {
        // The unit's names written back at construction are queued too.
        if (event.name != "nmosName" && event.name != "nmosGroupName") {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(event.name + event.oid.OidStr() + "=" + event.value);
        }
    });
    controller->Start();
    (void)rig.Csf().Engine().UpdateVar("videoencodeTicoBpp", ".3", "5");
    (void)rig.Csf().Engine().UpdateVar("videoencodeTicoBpp", ".3", "6");
    // A marker event queued after the two changes. Seeing it last means every earlier event has
    // been handled.
    controller->InsertHandleVarsEvent("end", ".0", "");
    ASSERT_TRUE(TestSupport::WaitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !seen.empty() && seen.back() == "end.0=";
    }));
    // The two changes arrive separately and in order, with neither dropped nor merged.
    EXPECT_EQ(seen, (std::vector<std::string>{"videoencodeTicoBpp.3=5", "videoencodeTicoBpp.3=6", "end.0="}));
    EXPECT_FALSE(access.TagVars().empty());
    // After the reset, the write below must not reach the destroyed controller's subscription.
    controller.reset();
    (void)rig.Csf().Engine().UpdateVar("videoencodeTicoBpp", ".3", "7");
}

} // namespace

} // namespace NmosTagTablesTestFile
