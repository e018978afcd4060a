// The SDP of a receiver activation handed to the upload path: the file written byte for byte
// and the upload row raised, the textual conflict check against the legs (first description
// only for one leg, a second leg's mismatch, a port with a leading zero), the receivers that get
// no file, a file that cannot be created or is a planted link, two activations in a row, and
// with the SDP input component on the same server the description ending in the receiver rows.
#include "nmos/NmosSubsystemController.h"

#include "ipmx/SdpInputController.h"
#include "support/LogCapture.h"
#include "support/NmosActivationRig.h"
#include "support/VarWriteOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace NmosActivationSdpTestFile {

namespace {

using Status_t = Nmos::NmosBroadcaster::ResourceStatus_t;
using Leg_t = Nmos::NmosBroadcaster::ReceiverConnection_t;

const char* const VIDEO_FILE = "/mnt/upload/nmos_video_temp.sdp";
const char* const AUDIO_FILE = "/mnt/upload/nmos_audio_temp.sdp";

// Turns a row name such as "VideoSdp.ch2" into its OID string, which is the form the upload
// variables are read and written under.
std::string Row(const std::string& text)
{
    return CSF::COid::Str2Oid(text, false).OidStr();
}

// A peer's SDP with one description per (address, port) of the kind, in that order.
std::string Sdp(const char* kind, const std::vector<std::pair<std::string, std::string>>& legs)
{
    // Session lines only; this header alone is the "no descriptions" case. Ports are passed as
    // text so that a case can carry "05004" exactly as written.
    std::string text = "v=0\r\no=- 7 0 IN IP4 10.0.0.62\r\ns=peer\r\nt=0 0\r\n";
    for (const auto& [address, port] : legs) {
        if (std::string(kind) == "video") {
            text += "m=video " + port + " RTP/AVP 96\r\nc=IN IP4 " + address +
                    "/64\r\na=rtpmap:96 raw/90000\r\n"
                    "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=60; depth=10; "
                    "colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN\r\n";
        } else {
            text += "m=audio " + port + " RTP/AVP 97\r\nc=IN IP4 " + address +
                    "/64\r\na=rtpmap:97 L24/48000/2\r\na=ptime:1\r\n";
        }
    }
    return text;
}

// Sets only the destination address and port; every other field of the leg keeps its default.
Leg_t Leg(const std::string& address, uint16_t port)
{
    Leg_t leg;
    leg.destinationIp = address;
    leg.destinationPort = port;
    return leg;
}

// Builds an enabled activation; a case that needs master_enable off changes it on the returned
// value.
Status_t Activation(const std::string& id, const std::vector<Leg_t>& legs, const std::string& sdp)
{
    Status_t status;
    status.id = id;
    status.masterEnable = true;
    status.receiverConnections = legs;
    status.sdp = sdp;
    return status;
}

class NmosActivationSdpTest : public ::testing::Test {
protected:
    // The upload directory must exist before the controller can create its file; the file-creation
    // test removes it, and each test gets a new fixture.
    NmosActivationSdpTest() { m_Rig.Rig().Csf().Root().MkDir("/mnt/upload"); }
    const TestSupport::TempRoot& Root() { return m_Rig.Rig().Csf().Root(); }
    // The writes of the upload row, as the SDP input component hears them.
    std::unique_ptr<TestSupport::VarWriteOrder> Watch(const std::string& row)
    {
        // Records, in order, every write of the upload path and process flag on this one row. The
        // pointer keeps the watcher alive for the whole test.
        return std::make_unique<TestSupport::VarWriteOrder>(
            m_Rig.Engine(), std::vector<std::string>{"uploadFilePath", "uploadProcessFile"}, Row(row));
    }

    TestSupport::NmosActivationRig m_Rig{TestSupport::NmosActivationRig::RECEIVER};
};

// The receiver's group picks the row: Video_receiver.2 raises VideoSdp.ch2. Both of its legs match
// the two descriptions in order, so the SDP is applied.
TEST_F(NmosActivationSdpTest, MatchingVideoSdpOfGroupTwoIsWrittenAsIsAndRaisedOnItsUploadRow)
{
    const auto writes = Watch("VideoSdp.ch2");
    const std::string sdp = Sdp("video", {{"239.2.0.1", "5004"}, {"239.2.0.2", "5006"}});
    m_Rig.Access().ReceiveResourceStatus(
        Activation("Video_receiver.2", {Leg("239.2.0.1", 5004), Leg("239.2.0.2", 5006)}, sdp));

    EXPECT_EQ(Root().ReadFile(VIDEO_FILE), sdp);
    // The order is checked: the path is written before the process flag that acts on it.
    EXPECT_EQ(writes->Writes(),
              (std::vector<std::string>{"uploadFilePath=/mnt/upload/nmos_video_temp.sdp", "uploadProcessFile=1"}));
    // A video activation leaves the audio file untouched.
    EXPECT_FALSE(Root().Exists(AUDIO_FILE));
}

TEST_F(NmosActivationSdpTest, AudioSdpGoesToTheAudioRowOfItsGroup)
{
    const auto writes = Watch("AudioSdp.ch1");
    const std::string sdp = Sdp("audio", {{"239.1.0.5", "5020"}});
    m_Rig.Access().ReceiveResourceStatus(Activation("Audio_receiver.1", {Leg("239.1.0.5", 5020)}, sdp));

    EXPECT_EQ(Root().ReadFile(AUDIO_FILE), sdp);
    EXPECT_EQ(writes->Writes(),
              (std::vector<std::string>{"uploadFilePath=/mnt/upload/nmos_audio_temp.sdp", "uploadProcessFile=1"}));
}

// applied means the file is written and the row's path is set; conflict is read only when applied
// is false.
struct Case_t {
    const char* name;
    Status_t status;
    bool applied;
    const char* conflict; // the warning's text, "" for none
};

// Addresses and ports are compared as text, leg by leg, against the descriptions in order. A leg
// beyond the SDP's descriptions, or a description beyond the legs, is not compared.
TEST_F(NmosActivationSdpTest, ConflictCheckComparesOnlyTheLegsBothSidesHaveAsText)
{
    const std::string two = Sdp("video", {{"239.1.0.1", "5004"}, {"239.1.0.2", "5006"}});
    Status_t disabled = Activation("Video_receiver.1", {Leg("239.1.0.1", 5004)}, two);
    disabled.masterEnable = false;
    // Example: SDP port "05004" and leg port 5004 are equal as numbers but differ as text, so that
    // case expects a conflict. The disabled case expects its SDP to be written anyway.
    const std::vector<Case_t> cases = {
        {"one leg checks the first description only", Activation("Video_receiver.1", {Leg("239.1.0.1", 5004)}, two),
         true, ""},
        {"second leg differs", Activation("Video_receiver.1", {Leg("239.1.0.1", 5004), Leg("239.1.0.2", 5008)}, two),
         false, "SDP conflict detected for video: SDP IP=239.1.0.2 Port=5006, Connection IP=239.1.0.2 Port=5008"},
        {"port with a leading zero",
         Activation("Video_receiver.1", {Leg("239.1.0.1", 5004)}, Sdp("video", {{"239.1.0.1", "05004"}})), false,
         "SDP conflict detected for video: SDP IP=239.1.0.1 Port=05004, Connection IP=239.1.0.1 Port=5004"},
        {"address differs",
         Activation("Audio_receiver.2", {Leg("239.1.0.9", 5020)}, Sdp("audio", {{"239.1.0.8", "5020"}})), false,
         "SDP conflict detected for audio: SDP IP=239.1.0.8 Port=5020, Connection IP=239.1.0.9 Port=5020"},
        {"no legs", Activation("Video_receiver.1", {}, two), true, ""},
        {"no descriptions",
         Activation("Video_receiver.1", {Leg("239.1.0.1", 5004)},
                    "v=0\r\no=- 1 0 IN IP4 10.0.0.62\r\ns=-\r\nt=0 0\r\n"),
         true, ""},
        {"a disabling activation still carries its SDP", disabled, true, ""},
    };
    // Each case removes both files and clears both rows' paths first, so Exists and Get see only
    // this case's effect.
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case keeps the log counts to this case alone.
        TestSupport::LogCapture log("sw.nmos.controller");
        (void)::unlink(Root()(VIDEO_FILE).c_str());
        (void)::unlink(Root()(AUDIO_FILE).c_str());
        (void)m_Rig.Engine().UpdateVar("uploadFilePath", Row("VideoSdp.ch1"), "");
        (void)m_Rig.Engine().UpdateVar("uploadFilePath", Row("AudioSdp.ch2"), "");

        m_Rig.Access().ReceiveResourceStatus(c.status);

        // The kind follows the id prefix: Video_receiver.1 is checked on VideoSdp.ch1,
        // Audio_receiver.2 on AudioSdp.ch2.
        const bool video = c.status.id.rfind("Video", 0) == 0;
        const std::string row = Row(video ? "VideoSdp.ch1" : "AudioSdp.ch2");
        EXPECT_EQ(Root().Exists(video ? VIDEO_FILE : AUDIO_FILE), c.applied);
        EXPECT_EQ(m_Rig.Get("uploadFilePath", row), c.applied ? (video ? VIDEO_FILE : AUDIO_FILE) : "");
        if (c.applied) {
            EXPECT_EQ(Root().ReadFile(video ? VIDEO_FILE : AUDIO_FILE), c.status.sdp);
            EXPECT_EQ(log.Count("SDP conflict"), 0u);
        } else {
            // A conflict must log exactly one line naming both sides, and one skip line naming the
            // resource id.
            EXPECT_EQ(log.Count(std::string("UpdateSdpInfo() ") + c.conflict), 1u);
            EXPECT_EQ(log.Count("UpdateSdpInfo() SDP multicast address/port conflict detected, skipping SDP "
                                "application for resource " +
                                c.status.id),
                      1u);
        }
    }
}

// An empty SDP, an ancillary receiver and a sender id each produce no file and no write on either
// row.
TEST_F(NmosActivationSdpTest, NoFileForAnEmptySdpAnAncillaryReceiverOrAnUnknownId)
{
    const auto video = Watch("VideoSdp.ch1");
    const auto audio = Watch("AudioSdp.ch1");
    const std::string sdp = Sdp("video", {{"239.1.0.1", "5004"}});
    m_Rig.Access().ReceiveResourceStatus(Activation("Video_receiver.1", {Leg("239.1.0.1", 5004)}, ""));
    m_Rig.Access().ReceiveResourceStatus(Activation("Anc_receiver.1", {Leg("239.1.0.1", 5004)}, sdp));
    m_Rig.Access().ReceiveResourceStatus(Activation("Video_sender.1", {Leg("239.1.0.1", 5004)}, sdp));

    EXPECT_FALSE(Root().Exists(VIDEO_FILE));
    EXPECT_FALSE(Root().Exists(AUDIO_FILE));
    EXPECT_TRUE(video->Writes().empty());
    EXPECT_TRUE(audio->Writes().empty());
}

TEST_F(NmosActivationSdpTest, FileThatCannotBeCreatedOrIsAPlantedLinkWritesNoParameter)
{
    const auto writes = Watch("VideoSdp.ch1");
    const std::string sdp = Sdp("video", {{"239.1.0.1", "5004"}});
    const Status_t status = Activation("Video_receiver.1", {Leg("239.1.0.1", 5004)}, sdp);
    const std::string outside = Root().WriteFile("/tmp/outside", "keep");
    // The video path is made a link to a file outside the upload directory before the activation.
    ASSERT_EQ(::symlink(outside.c_str(), Root()(VIDEO_FILE).c_str()), 0);
    {
        TestSupport::LogCapture log("sw.nmos.controller");
        // The controller refuses to write through the link, logs the failure with the full path
        // and leaves the outside file as it was.
        m_Rig.Access().ReceiveResourceStatus(status);
        EXPECT_EQ(log.Count("UpdateSdpInfo() Failed to create temporary SDP file /mnt/upload/nmos_video_temp.sdp"), 1u);
    }
    EXPECT_EQ(Root().ReadFile("/tmp/outside"), "keep");
    (void)::unlink(Root()(VIDEO_FILE).c_str());
    // rmdir needs an empty directory, which is why the link is removed first; without the
    // directory the creation fails again.
    ASSERT_EQ(::rmdir(Root()("/mnt/upload").c_str()), 0);
    {
        TestSupport::LogCapture log("sw.nmos.controller");
        m_Rig.Access().ReceiveResourceStatus(status);
        EXPECT_EQ(log.Count("Failed to create temporary SDP file"), 1u);
    }
    // Neither failure writes the upload path or the flag.
    EXPECT_TRUE(writes->Writes().empty());
}

// The expected list has the path once but the flag once per activation, and the file ends with the
// second SDP.
TEST_F(NmosActivationSdpTest, EveryActivationRaisesTheUploadAgain)
{
    const auto writes = Watch("VideoSdp.ch1");
    const std::string first = Sdp("video", {{"239.1.0.1", "5004"}});
    const std::string second = Sdp("video", {{"239.1.0.3", "5010"}});
    m_Rig.Access().ReceiveResourceStatus(Activation("Video_receiver.1", {Leg("239.1.0.1", 5004)}, first));
    m_Rig.Access().ReceiveResourceStatus(Activation("Video_receiver.1", {Leg("239.1.0.3", 5010)}, second));

    // The upload component acts on each "1" it hears; nothing else resets the flag.
    EXPECT_EQ(writes->Writes(), (std::vector<std::string>{"uploadFilePath=/mnt/upload/nmos_video_temp.sdp",
                                                          "uploadProcessFile=1", "uploadProcessFile=1"}));
    EXPECT_EQ(Root().ReadFile(VIDEO_FILE), second);
}

TEST_F(NmosActivationSdpTest, SdpInputComponentAppliesTheActivationsVideoToTheReceiverRows)
{
    // The SDP input component runs on the same server, so the upload writes reach it and it acts
    // on them in this test.
    SdpInputController sdpInput(m_Rig.Rig().Csf().Server());
    const std::string sdp = Sdp("video", {{"239.7.0.1", "5030"}});
    // Without legs the activation writes no destination itself: the rows come from the SDP.
    m_Rig.Access().ReceiveResourceStatus(Activation("Video_receiver.1", {}, sdp));

    // With no legs, these values can only have come from the SDP's m= and c= lines.
    EXPECT_EQ(m_Rig.Get("ipmxinputIpAddress", ".1.1.1.1"), "239.7.0.1");
    EXPECT_EQ(m_Rig.Get("ipmxinputPort", ".1.1.1.1"), "5030");
    EXPECT_EQ(m_Rig.Get("uploadFileStatus", Row("VideoSdp.ch1")), "1");
    // The temporary file no longer exists once the component has taken it, and the status row
    // reads "1".
    EXPECT_FALSE(Root().Exists(VIDEO_FILE));
    // A nonzero format shows the component parsed the video description.
    EXPECT_NE(sdpInput.GetSavedVideo(0).videoFormat, 0u);
}

} // namespace

} // namespace NmosActivationSdpTestFile
