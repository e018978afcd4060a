/*
 * Builds the receiver-side records from the data engine. NmosReceiverConnectionConfig reads every
 * IpmxInput row into a connection leg. BuildReceiver then turns each row into a video, audio or
 * ancillary receiver stored under its record key. Tags are filled from the primary-path row only,
 * by FillReceiverTags, which also records which parameter feeds which receiver in the tag-var
 * maps. IpmxInputConfig registers change sinks for the same rows. NmosInputConfig and
 * NmosOutputConfig add or update one IS-11 input or output per HDMI row, and GetEdidFilePath turns
 * an EDID list entry into a file path in the EDID store.
 */
#include "nmos/NmosSubsystemController.h"
// The receiver's records: one video, audio and ancillary-data receiver per AV group built from
// the IpmxInput rows with their sinks and tag-source indexes, and the HDMI ports as IS-11
// inputs (transmitter) and outputs (receiver) with the EDID file applied to an input.

#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "nmos/NmosTagKeys.h"
#include "nmos/internal/NmosRecordBuild.h"

#include <log4cpp/Category.hh>

#include <array>

namespace {

// Requester name passed to each GetGroups call in this file.
constexpr const char* REQUESTER = "csf.server";
// Instance under which the row lists are read; the per-group selection and switching parameters
// are also read here.
constexpr const char* GROUP_INST = ".0";
// First instance, where the decoder parameters, the EDID entry and the chroma format are read.
constexpr const char* FIRST_INST = ".1";
// Row lists read with GetGroups; each row's key is the instance text later used as its OID.
constexpr const char* INPUT_LIST = "IpmxInput";
constexpr const char* HDMI_INPUTS = "HdmiInput";
constexpr const char* HDMI_OUTPUTS = "HdmiOutput";

// Parameters registered as var sinks on each IpmxInput row in IpmxInputConfig, so a change to any
// of them on any row reaches this controller.
constexpr std::array<const char*, 4> INPUT_SINKS = {"ipmxinputState", "ipmxinputIpAddress", "ipmxinputConnector",
                                                    "ipmxinputPort"};

// The copy of the downstream display's EDID that the EDID store keeps (its DOWNSTREAM_FILE):
// there while a display offers one, so the output's EDID is that display's or none.
constexpr const char* OUTPUT_EDID_PATH = "/srv/edid/downstream.bin";

using C = NmosSubsystemController;
using NmosRecordBuild::TagWriter;

// The decoder and switching parameters exist once per unit (".0" or ".1"): every video tag
// targets the feature group's receiver.
struct VideoTag_t {
    // Tag the value is published under; the value itself is read from the parameter
    // NmosRecordBuild::TagSource names for this key.
    C::TagsKey_e key;
    // Instance the source parameter is read at, also handed to AddSourced together with the value.
    const char* at;
};
constexpr VideoTag_t VIDEO_TAGS[] = {
    {C::TAG_VIDEO_INPUT_SELECTION, GROUP_INST},
    {C::TAG_VIDEO_CODEC_STATE, FIRST_INST},
    {C::TAG_VIDEO_STREAM_CODEC, FIRST_INST},
    {C::TAG_VIDEO_STREAM_COLOR_MODE, FIRST_INST},
    {C::TAG_VIDEO_STREAM_CHROMA_FORMAT, FIRST_INST},
    {C::TAG_VIDEO_STREAM_COLOR_DEPTH, FIRST_INST},
    {C::TAG_VIDEO_STREAM_INPUT_CHROMA_FORMAT_STATUS, FIRST_INST},
    {C::TAG_VIDEO_STREAM_INPUT_COLOR_DEPTH_STATUS, FIRST_INST},
    {C::TAG_VIDEO_STREAM_CHROMA_FORMAT_STATUS, FIRST_INST},
    {C::TAG_VIDEO_STREAM_COLOR_DEPTH_STATUS, FIRST_INST},
    {C::TAG_VIDEO_STREAM_RESOLUTION, FIRST_INST},
    {C::TAG_VIDEO_STREAM_OUTPUT_FORMAT_MODE, FIRST_INST},
    {C::TAG_VIDEO_STREAM_OUTPUT_MANUAL_RESOLUTION, FIRST_INST},
    {C::TAG_VIDEO_STREAM_OUTPUT_MANUAL_FRAME_RATE, FIRST_INST},
    {C::TAG_VIDEO_STREAM_SWITCHING_MODE, GROUP_INST},
    {C::TAG_VIDEO_STREAM_SWITCHING_DISPLAY, GROUP_INST},
    {C::TAG_VIDEO_STREAM_ASPECT_RATIO_MODE, FIRST_INST},
    {C::TAG_VIDEO_IP_INPUT_STREAM_TYPE, GROUP_INST},
    {C::TAG_VIDEO_DECODE_MODE, FIRST_INST},
    {C::TAG_VIDEO_DECODE_SRC_QUEUE_CACHING_MS, FIRST_INST},
};

// The stream's own audio parameters feed every audio receiver; the compressed-audio decoder
// exists once, on group 2, and feeds only ".2.2".
struct AudioTag_t {
    C::TagsKey_e key;
    const char* at;
    // True for the decoder's parameters: they go through the writer that keeps one target,
    // row.group2, instead of appending row.record.
    bool decoder;
};
constexpr AudioTag_t AUDIO_TAGS[] = {
    {C::TAG_AUDIO_INPUT_SELECTION, GROUP_INST, false},    {C::TAG_AUDIO_IP_INPUT_STREAM_TYPE, GROUP_INST, false},
    {C::TAG_AUDIO_STREAM_TYPE, FIRST_INST, false},        {C::TAG_AUDIO_STREAM_BIT_DEPTH, FIRST_INST, false},
    {C::TAG_AUDIO_STREAM_SAMPLE_RATE, FIRST_INST, false}, {C::TAG_AUDIO_STREAM_CHANNEL_NUMBER, FIRST_INST, false},
    {C::TAG_AUDIO_CODEC_STATUS, FIRST_INST, true},        {C::TAG_AUDIO_INPUT_CODEC_TYPE, FIRST_INST, true},
    {C::TAG_AUDIO_INPUT_CODEC_PROFILE, FIRST_INST, true}, {C::TAG_AUDIO_INPUT_SOURCE_TYPE, FIRST_INST, true},
};

// EDID store folders by the group digit of an EDID list entry.
const char* EdidFolder(uint32_t group)
{
    // The digit comes from GetEdidFilePath; 1 to 3 pick a store folder, and any other value, 0
    // included, picks the default folder.
    switch (group) {
    case 1: return "/srv/edid/pre-defined/";
    case 2: return "/srv/edid/copy/";
    case 3: return "/srv/edid/upload/";
    default: return "/srv/edid/default/";
    }
}

} // namespace

// Needs at least one IpmxInput row: with none it logs and returns false without registering
// anything.
bool NmosSubsystemController::IpmxInputConfig()
{
    const CSF::CParam groups = m_DataEngine->GetGroups(REQUESTER, CSF::CParam(INPUT_LIST), GROUP_INST, false).Val();
    const CSF::CParam& rows = groups[INPUT_LIST];
    if (rows.Length() == 0) {
        m_Log.error("%s no data about IpmxInput", "IpmxInputConfig");
        return false;
    }
    for (size_t i = 0; i < rows.Length(); ++i) {
        for (const char* name : INPUT_SINKS) {
            (void)m_DataEngine->RegisterVarSink(name, this, rows.GetKey(i));
        }
    }
    return true;
}

void NmosSubsystemController::NmosReceiverConnectionConfig()
{
    const CSF::CParam groups = m_DataEngine->GetGroups(REQUESTER, CSF::CParam(INPUT_LIST), GROUP_INST, false).Val();
    const CSF::CParam& rows = groups[INPUT_LIST];
    // Legs are collected first and built afterwards; the map keeps one leg per row text and hands
    // rows to BuildReceiver in ascending text order.
    std::map<std::string, Nmos::ConnectionConfig_t> legs;
    for (size_t i = 0; i < rows.Length(); ++i) {
        const std::string text = rows.GetKey(i);
        const CSF::COid inst(text);
        Nmos::ConnectionConfig_t leg;
        leg.address = XP::CIpAddress(GetText("ipmxinputIpAddress", inst));
        leg.port = static_cast<uint16_t>(GetUInt("ipmxinputPort", inst));
        // The media code follows the type digit and the path port the path digit; each helper is
        // also given the leg's current value.
        leg.mediaCode = NmosRecordBuild::MediaCode(inst.GetDigitL(2), leg.mediaCode);
        leg.pathPort = NmosRecordBuild::PathPort(inst.GetDigitL(1), leg.pathPort);
        legs[text] = leg;
    }
    for (const auto& [text, leg] : legs) {
        BuildReceiver(ReadIpmxRow(text, "ipmxinput"), leg);
    }
}

void NmosSubsystemController::BuildReceiver(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg)
{
    // Both paths of one stream land in one record. PlaceRecord puts this row's leg, interface and
    // enabled flag on the side row.path names. The record key and the id suffix are shared by both
    // rows.
    const bool enabled = row.state == ENABLE_ON;
    const std::string interface =
        CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(row.connector));
    const std::string key = row.record.OidStr();
    const std::string suffix = row.groupInst.OidStr();
    const bool primary = row.path == NmosRecordBuild::PATH_PRIMARY;
    std::string id;
    switch (row.type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: {
        Nmos::VideoReceiver_t receiver;
        receiver.deviceName = m_Device.deviceName;
        receiver.id = "Video_receiver" + suffix;
        // Fixed starting format for the video record; only the sampling is read from the decoder's
        // chroma-format setting at ".1".
        receiver.width = 1920;
        receiver.height = 1080;
        receiver.frameRate = 3;
        receiver.sampling = Translate(static_cast<VideoChromaFormat_e>(GetUInt("videodecodeChromaFormat", FIRST_INST)));
        receiver.colorimetry = 1;
        receiver.bitDepth = 8;
        receiver.interlaced = 0;
        // Group 2 feeds the H.264/H.265 decoder, any other group the logic's JPEG XS path.
        receiver.format =
            row.group == NmosRecordBuild::GROUP_CODEC ? NmosRecordBuild::FORMAT_CODEC : NmosRecordBuild::FORMAT_JPEGXS;
        // Tags come from the primary row only, so a stream with a secondary path is tagged once.
        if (primary) {
            FillReceiverTags(row, leg, receiver.tags);
        }
        NmosRecordBuild::PlaceRecord(m_VideoReceivers, key, receiver, row.path, leg, interface, enabled);
        id = receiver.id;
        break;
    }
    case IpmxCommon::IPMX_TYPE_AUDIO: {
        Nmos::AudioReceiver_t receiver;
        receiver.deviceName = m_Device.deviceName;
        receiver.id = "Audio_receiver" + suffix;
        receiver.format = 2;
        receiver.sampleRate = 48000;
        receiver.bitDepth = 24;
        receiver.channelCount = 4;
        receiver.packetTime = 125;
        if (primary) {
            FillReceiverTags(row, leg, receiver.tags);
        }
        NmosRecordBuild::PlaceRecord(m_AudioReceivers, key, receiver, row.path, leg, interface, enabled);
        id = receiver.id;
        break;
    }
    case IpmxCommon::IPMX_TYPE_DATA: {
        Nmos::AncReceiver_t receiver;
        receiver.deviceName = m_Device.deviceName;
        receiver.id = "Anc_receiver" + suffix;
        if (primary) {
            FillReceiverTags(row, leg, receiver.tags);
        }
        NmosRecordBuild::PlaceRecord(m_AncReceivers, key, receiver, row.path, leg, interface, enabled);
        id = receiver.id;
        break;
    }
    // An unknown type builds nothing and leaves the row out of m_ReceiverOids.
    default: return;
    }
    // Every row of a built type, primary or secondary, maps to the receiver id, so either row's
    // text finds the same receiver.
    m_ReceiverOids[row.text] = id;
}

void NmosSubsystemController::FillReceiverTags(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg,
                                               Nmos::Tags_t& tags)
{
    const std::string connector = GetText("ipmxinputConnector", row.inst);
    if (row.type == IpmxCommon::IPMX_TYPE_AUDIO) {
        // One parameter may feed the audio receivers of both groups: targets are listed.
        TagWriter writer(tags, UNIT_MODE_RECEIVER, [this](const std::string& key, const CSF::COid& target) {
            m_AudioReceiverTagVars[key].push_back(target);
        });
        // Replacing keeps a decoder parameter on the single target row.group2, however many audio
        // rows write it.
        TagWriter decoder(tags, UNIT_MODE_RECEIVER, [this](const std::string& key, const CSF::COid& target) {
            m_AudioReceiverTagVars[key] = {target};
        });
        FillStreamTags(row, leg, connector, writer);
        // Each value is read from the tag's source parameter at tag.at, so the record starts with
        // the current setting.
        for (const AudioTag_t& tag : AUDIO_TAGS) {
            const std::string value =
                GetText(NmosRecordBuild::TagSource(TAG_TYPE_AUDIO, tag.key, UNIT_MODE_RECEIVER), tag.at);
            (tag.decoder ? decoder : writer)
                .AddSourced(TAG_TYPE_AUDIO, tag.key, value, tag.at, tag.decoder ? row.group2 : row.record);
        }
        return;
    }
    // Video and ancillary receivers keep separate target maps, filled through SetTarget.
    auto& vars = row.type == IpmxCommon::IPMX_TYPE_VIDEO ? m_VideoReceiverTagVars : m_AncReceiverTagVars;
    TagWriter writer(tags, UNIT_MODE_RECEIVER, NmosRecordBuild::SetTarget(vars));
    FillStreamTags(row, leg, connector, writer);
    // Ancillary receivers get only the stream tags.
    if (row.type != IpmxCommon::IPMX_TYPE_VIDEO) {
        return;
    }
    for (const VideoTag_t& tag : VIDEO_TAGS) {
        const std::string value =
            GetText(NmosRecordBuild::TagSource(TAG_TYPE_VIDEO, tag.key, UNIT_MODE_RECEIVER), tag.at);
        // Video tags target row.feature, not the row's record.
        writer.AddSourced(TAG_TYPE_VIDEO, tag.key, value, tag.at, row.feature);
    }
}

void NmosSubsystemController::NmosInputConfig()
{
    const CSF::CParam groups = m_DataEngine->GetGroups(REQUESTER, CSF::CParam(HDMI_INPUTS), GROUP_INST, false).Val();
    const CSF::CParam& rows = groups[HDMI_INPUTS];
    for (size_t i = 0; i < rows.Length(); ++i) {
        const std::string inst = rows.GetKey(i);
        // Both statuses read as 0 when a row lacks them.
        const uint32_t connection = rows[i]["hdmiinputConnectionStatus"].ToUInt32(0);
        const uint32_t hotPlug = rows[i]["hdmiinputHotPlugStatus"].ToUInt32(0);
        Nmos::Input_t input;
        input.deviceName = m_Device.deviceName;
        input.instance = inst;
        input.id = "HDMI_Input" + inst;
        input.label = "HDMI Input " + inst;
        // Connected follows hot plug alone, while the signal counts as present when either status
        // is 1. For example, hot plug 0 with connection 1 gives connected false but
        // SIGNAL_PRESENT.
        input.connected = hotPlug == 1;
        input.adjustToCaps = false;
        input.baseEdidSupported = true;
        input.reservedFlag = false;
        input.signalState = hotPlug == 1 || connection == 1 ? SIGNAL_PRESENT : NO_SIGNAL;
        // The EDID entry is read at ".1" for every row, so all inputs get the same effective EDID
        // file.
        const std::string edid = GetEdidFilePath(GetText("edidLastAppliedEdid", FIRST_INST));
        // Checked before the assignment: a known input is sent as an update and a new one as an
        // add, so a rerun does not add it twice.
        const bool known = m_Inputs.count(inst) != 0;
        m_Inputs[inst] = input;
        m_NmosConfigurator.UpdateIs11Input(known ? Nmos::UPDATE_UPDATE : Nmos::UPDATE_ADD, input);
        // An empty path, from no entry or no file name, leaves the input's effective EDID unset.
        if (!edid.empty()) {
            m_NmosConfigurator.SetInputEffectiveEdidFile(input.id, edid);
        }
    }
}

void NmosSubsystemController::NmosOutputConfig()
{
    const CSF::CParam groups = m_DataEngine->GetGroups(REQUESTER, CSF::CParam(HDMI_OUTPUTS), GROUP_INST, false).Val();
    const CSF::CParam& rows = groups[HDMI_OUTPUTS];
    for (size_t i = 0; i < rows.Length(); ++i) {
        // One port whatever form its instance text takes ("1", ".1").
        const std::string key = CSF::COid(rows.GetKey(i)).OidStr();
        Nmos::Output_t output;
        output.deviceName = m_Device.deviceName;
        output.id = "HDMI_Output" + key;
        output.label = "HDMI Output " + key;
        output.connected = rows[i]["hdmioutputHotPlugStatus"].ToUInt32(0) == 1;
        output.edidSupported = true;
        // The signal is always reported present; only connected follows the hot-plug status.
        output.signalState = SIGNAL_PRESENT;
        // Every output carries the same EDID path tag.
        output.tags = {{"edid_file_path", {OUTPUT_EDID_PATH}}};
        const bool known = m_Outputs.count(key) != 0;
        m_Outputs[key] = output;
        m_NmosConfigurator.UpdateIs11Output(known ? Nmos::UPDATE_UPDATE : Nmos::UPDATE_ADD, output);
    }
}

std::string NmosSubsystemController::GetEdidFilePath(const std::string& edidInst) const
{
    // Returns "" for an empty entry and for an entry without a file name. Otherwise the folder
    // follows the entry's GetDigitL(1). For example, digit 2 with file name "x" gives
    // "/srv/edid/copy/x.bin".
    if (edidInst.empty()) {
        return "";
    }
    const CSF::COid inst(edidInst);
    const std::string name = GetText("edidinfolistFileName", inst);
    if (name.empty()) {
        return "";
    }
    return std::string(EdidFolder(inst.GetDigitL(1))) + name + ".bin";
}
