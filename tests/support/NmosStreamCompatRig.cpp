/*
 * Builds one NMOS node with IS-11 input, output, senders and receiver, starts it in the
 * constructor and records its IS-11 constraint reports under a mutex. The base EDID folder is made
 * in the temporary root before the node is told about it, and the report callback is subscribed
 * before any resource is added or the node started, so no report raised from then on is missed.
 * The constructor does not fail on a start error: m_Started keeps StartNmos's result for tests to
 * check. Url and Uuid read the bound port and resource UUIDs from the running node.
 */
#include "support/NmosStreamCompatRig.h"

namespace TestSupport {

namespace {

// Capability text handed to the video sender verbatim as its capabilities.
const char* const VIDEO_CAPS = R"({"constraint_sets": [{
  "urn:x-nmos:cap:meta:label": "1080p Format Group as per VSF TR-05:2018",
  "urn:x-nmos:cap:meta:preference": 0, "urn:x-nmos:cap:meta:enabled": true,
  "urn:x-nmos:cap:format:media_type": {"enum": ["video/jxsv"]},
  "urn:x-nmos:cap:format:frame_width": {"enum": [1280, 1920, 3840, 4096]},
  "urn:x-nmos:cap:format:grain_rate": {"enum": [{"numerator": 25, "denominator": 1}]}}]})";

const char* const DEVICE = "R-KTX-4";

} // namespace

NmosStreamCompatRig::NmosStreamCompatRig()
{
    // Made before InitializeBaseEdidPaths so the folder exists when the node is given it.
    root.MkDir(BASE_FOLDER);
    Nmos::GeneralConfig_t config;
    config.name = "unit-1";
    config.port = 0;
    config.nics = {{"eth0", "Port 1", XP::CMacAddress(std::string("00:1B:C5:00:00:01")),
                    XP::CIpAddress(std::string("127.0.0.1"))}};
    node.SetGeneralConfig(config);
    node.InitializeBaseEdidPaths(BASE_FOLDER);
    node.SubscribeIs11Constraints(Nmos::NmosConfigurator::Is11ConstraintsFunctor(this, &NmosStreamCompatRig::OnIs11));

    Nmos::Device_t device;
    device.deviceName = DEVICE;
    node.UpdateDevice(Nmos::UPDATE_ADD, device, false);
    Nmos::Input_t input;
    input.deviceName = DEVICE;
    input.instance = ".1";
    input.id = INPUT_ID;
    input.label = "HDMI Input .1";
    input.connected = true;
    input.baseEdidSupported = true;
    input.signalState = "signal_present";
    node.UpdateIs11Input(Nmos::UPDATE_ADD, input);
    Nmos::Output_t output;
    output.deviceName = DEVICE;
    output.id = OUTPUT_ID;
    output.label = "HDMI Output .1";
    // The output's EDID path travels as a tag, a list of one value.
    output.tags["edid_file_path"] = {"/var/config/edid/copy/"};
    node.UpdateIs11Output(Nmos::UPDATE_ADD, output);
    Nmos::VideoSender_t video;
    video.deviceName = DEVICE;
    video.id = VIDEO_SENDER_ID;
    video.capabilities = VIDEO_CAPS;
    node.UpdateVideoSender(Nmos::UPDATE_ADD, video, false, false);
    Nmos::AudioSender_t audio;
    audio.deviceName = DEVICE;
    audio.id = "Audio_sender.1";
    node.UpdateAudioSender(Nmos::UPDATE_ADD, audio, false, false);
    Nmos::VideoReceiver_t receiver;
    receiver.deviceName = DEVICE;
    receiver.id = RECEIVER_ID;
    node.UpdateVideoReceiver(Nmos::UPDATE_ADD, receiver, false, false);
    // Started last, after every resource is in place.
    m_Started = node.StartNmos();
}

NmosStreamCompatRig::~NmosStreamCompatRig()
{
    // Unsubscribed before the stop, so reports raised while stopping are not recorded.
    node.UnsubscribeIs11Constraints(Nmos::NmosConfigurator::Is11ConstraintsFunctor(this, &NmosStreamCompatRig::OnIs11));
    node.StopNmos();
}

std::string NmosStreamCompatRig::Url(const std::string& rest) const
{
    // The port comes from the node on each call, so the URL reflects whichever port it bound.
    return "http://127.0.0.1:" + std::to_string(node.GetPort()) + API + rest;
}

std::string NmosStreamCompatRig::Uuid(const std::string& kind, const std::string& id) const
{
    return node.GetResourceUuid(kind, id);
}

// Returns a copy taken under the lock while OnIs11 may still be appending.
std::vector<Nmos::NmosBroadcaster::Is11ConstraintsStatus_t> NmosStreamCompatRig::Reports()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Reports;
}

void NmosStreamCompatRig::OnIs11(const Nmos::NmosBroadcaster::Is11ConstraintsStatus_t& status)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Reports.push_back(status);
}

} // namespace TestSupport
