/*
 * Builds the transmitter's NMOS sender records from the IpmxOutput rows and keeps the data needed
 * to update them. IpmxOutputConfig registers the controller as a sink for output and encoder
 * variables, and NmosConnectionConfig then turns each output row into a connection leg and passes
 * it to BuildSender together with the row's values from ReadIpmxRow. A row's OID digits give its
 * group, path and media type: the two paths of a group share one record keyed by group and type,
 * and only the primary path writes tags. FillSenderTags uses a TagWriter and the per-media maps to
 * record which variable and instance each tag came from, and which sender a change to it updates.
 * The Translate helpers turn unit enums into the numeric codes the records carry.
 */
#include "nmos/NmosSubsystemController.h"
// The transmitter's sender records: one video, audio and ancillary-data sender per AV group
// built from the IpmxOutput rows, the sinks that keep them current, the tag-source indexes
// through which later changes find them, and the translations into the node library's codes.

#include "common/AudioTypes.h"
#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "nmos/NmosTagKeys.h"
#include "nmos/SenderCapabilities.h"
#include "nmos/internal/NmosRecordBuild.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <array>

using NmosRecordBuild::GROUP_CODEC;
using NmosRecordBuild::GROUP_JPEGXS;
using NmosRecordBuild::PATH_PRIMARY;
using NmosRecordBuild::TagSource;
using NmosRecordBuild::TagWriter;

namespace {

// Requester name passed with each GetGroups query in this file.
constexpr const char* REQUESTER = "csf.server";
// Instance used for the group queries and for unit-wide values such as hdrStatus, the audio sample
// rate and nmosGroupName; AT_UNIT tags are read here.
constexpr const char* GROUP_INST = ".0";
// Instance for values read from the first row, such as colorimetry, the audio packet interval and
// AT_FIRST tags.
constexpr const char* FIRST_INST = ".1";
constexpr const char* OUTPUT_LIST = "IpmxOutput";
constexpr const char* ENCODE_GROUP = "VideoEncode";
// Encoder instance whose videoencodeCodec selects the codec and payload type of the compressed
// video sender; VCU_ENCODE_INST supplies the encode mode for the payload type.
constexpr const char* CODEC_ENCODER_INST = ".2";
constexpr const char* VCU_ENCODE_INST = ".1";

// Registered on every IpmxOutput row, so changes to state, address, connector or port reach this
// controller.
constexpr std::array<const char*, 4> OUTPUT_SINKS = {"ipmxoutputState", "ipmxoutputDestinationIpAddress",
                                                     "ipmxoutputConnector", "ipmxoutputDestinationPort"};
// Registered on every VideoEncode row; these are the encoder values FillVideoSender reads into the
// video record.
constexpr std::array<const char*, 8> ENCODE_SINKS = {
    "videoencodeOutputChromaFormat", "videoencodeOutputFormat",       "videoencodeOutputTimingStandard",
    "videoencodeOutputColorDepth",   "videoencodeOutputProfile",      "videoencodeOutputLevel",
    "videoencodeOutputSublevel",     "videoencodeOutputMeasuredClock"};

// Where a sourced tag's parameter is read, and which sender its later changes update.
enum Where_e { AT_GROUP, AT_UNIT, AT_FIRST };
// TO_RECORD selects row.record (group plus media type), TO_FEATURE selects row.feature and
// TO_GROUP2 selects row.group2, as ReadIpmxRow sets them up.
enum Target_e { TO_RECORD, TO_FEATURE, TO_GROUP2 };
// One table entry: FillSenderTags reads the tag's value at the instance chosen by where, and files
// its source against the sender chosen by target.
struct SourcedTag_t {
    NmosSubsystemController::TagsKey_e key;
    Where_e where;
    Target_e target;
};

using C = NmosSubsystemController;

// In the order they are written, after the fixed "videoStreamOutputState".
constexpr SourcedTag_t VIDEO_TAGS[] = {
    {C::TAG_VIDEO_INPUT_SELECTION, AT_UNIT, TO_FEATURE},
    {C::TAG_VIDEO_CODEC_STATE, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_CODEC, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_COLOR_MODE, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_CHROMA_FORMAT, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_COLOR_DEPTH, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_INPUT_CHROMA_FORMAT_STATUS, AT_FIRST, TO_FEATURE},
    {C::TAG_VIDEO_STREAM_INPUT_COLOR_DEPTH_STATUS, AT_FIRST, TO_FEATURE},
    {C::TAG_VIDEO_STREAM_CHROMA_FORMAT_STATUS, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_COLOR_DEPTH_STATUS, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_BIT_RATE_MODE, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_PROFILE_MODE, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_BPP, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_RESOLUTION, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_OUTPUT_FORMAT_MODE, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_OUTPUT_MANUAL_RESOLUTION, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_OUTPUT_MANUAL_FRAME_RATE, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_BITRATE, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_STREAM_ASPECT_RATIO_MODE, AT_GROUP, TO_RECORD},
    {C::TAG_VIDEO_ENCODE_MODE, AT_FIRST, TO_FEATURE},
};

// The compressed-audio encoder exists once, on group 2: its tags always target ".2.2".
constexpr SourcedTag_t AUDIO_TAGS[] = {
    {C::TAG_AUDIO_INPUT_SELECTION, AT_UNIT, TO_FEATURE},      {C::TAG_AUDIO_STREAM_VOLUME, AT_FIRST, TO_FEATURE},
    {C::TAG_AUDIO_STREAM_MUTE, AT_FIRST, TO_FEATURE},         {C::TAG_AUDIO_CODEC_STATE, AT_FIRST, TO_GROUP2},
    {C::TAG_AUDIO_CODEC_MODE, AT_FIRST, TO_GROUP2},           {C::TAG_AUDIO_CODEC_STATUS, AT_FIRST, TO_GROUP2},
    {C::TAG_AUDIO_MANUAL_CODEC_TYPE, AT_FIRST, TO_GROUP2},    {C::TAG_AUDIO_MANUAL_CODEC_PROFILE, AT_FIRST, TO_GROUP2},
    {C::TAG_AUDIO_MANUAL_CODEC_BITRATE, AT_FIRST, TO_GROUP2}, {C::TAG_AUDIO_INPUT_SOURCE_TYPE, AT_FIRST, TO_GROUP2},
    {C::TAG_AUDIO_OUTPUT_CODEC_TYPE, AT_FIRST, TO_GROUP2},    {C::TAG_AUDIO_OUTPUT_CODEC_PROFILE, AT_FIRST, TO_GROUP2},
};

} // namespace

// Registers sinks for both groups and reports whether both were found. The IpmxOutput sinks are
// registered before VideoEncode is checked, so a false return can still leave them registered.
bool NmosSubsystemController::IpmxOutputConfig()
{
    CSF::CParam names = CSF::CParam::MakeArray();
    names.AddParam(CSF::CParam(OUTPUT_LIST));
    names.AddParam(CSF::CParam(ENCODE_GROUP));
    // One query fetches both lists; each comes back as a keyed array whose keys are the row OIDs
    // the sinks are registered on.
    const CSF::CParam groups = m_DataEngine->GetGroups(REQUESTER, names, GROUP_INST, false).Val();
    if (!groups.KeyExists(OUTPUT_LIST)) {
        m_Log.error("%s no data about IpmxOutput", "IpmxOutputConfig");
        return false;
    }
    const CSF::CParam& outputs = groups[OUTPUT_LIST];
    for (size_t i = 0; i < outputs.Length(); ++i) {
        for (const char* name : OUTPUT_SINKS) {
            (void)m_DataEngine->RegisterVarSink(name, this, outputs.GetKey(i));
        }
    }
    if (!groups.KeyExists(ENCODE_GROUP)) {
        m_Log.error("%s no data about VideoEncode", "IpmxOutputConfig");
        return false;
    }
    const CSF::CParam& encoders = groups[ENCODE_GROUP];
    for (size_t i = 0; i < encoders.Length(); ++i) {
        for (const char* name : ENCODE_SINKS) {
            (void)m_DataEngine->RegisterVarSink(name, this, encoders.GetKey(i));
        }
    }
    return true;
}

// Rebuilds the senders from the current IpmxOutput rows, and does nothing when the list is
// missing.
void NmosSubsystemController::NmosConnectionConfig()
{
    const CSF::CParam groups = m_DataEngine->GetGroups(REQUESTER, CSF::CParam(OUTPUT_LIST), GROUP_INST, false).Val();
    if (!groups.KeyExists(OUTPUT_LIST)) {
        return;
    }
    const CSF::CParam& rows = groups[OUTPUT_LIST];
    // Keyed by text, so a group's path-1 rows come before its path-2 rows: a path-1 row
    // rebuilds the record and the path-2 row then adds its secondary leg.
    std::map<std::string, Nmos::ConnectionConfig_t> legs;
    for (size_t i = 0; i < rows.Length(); ++i) {
        const std::string text = rows.GetKey(i);
        const CSF::COid inst(text);
        Nmos::ConnectionConfig_t leg;
        leg.address = XP::CIpAddress(GetText("ipmxoutputDestinationIpAddress", inst));
        leg.port = static_cast<uint16_t>(GetUInt("ipmxoutputDestinationPort", inst));
        leg.mediaCode = NmosRecordBuild::MediaCode(inst.GetDigitL(2), leg.mediaCode);
        // The logic sends the encoded stream with the payload type the encoder chose, not 112.
        if (inst.GetDigitL(0) == GROUP_CODEC && inst.GetDigitL(2) == IpmxCommon::IPMX_TYPE_VIDEO) {
            leg.mediaCode = CodecSenderPayloadType();
        }
        leg.pathPort = NmosRecordBuild::PathPort(inst.GetDigitL(1), leg.pathPort);
        legs[text] = leg;
    }
    // Second pass: the map now holds every row's leg in text order, and each row's live values are
    // read again to build its sender.
    for (const auto& [text, leg] : legs) {
        IpmxRow_t row = ReadIpmxRow(text, "ipmxoutput");
        // Only this path reads the address-assignment mode; FillSenderTags writes it as a tag.
        row.addressMode = GetUInt("ipmxoutputDestinationIpAddressMode", row.inst);
        BuildSender(row, leg);
    }
}

// Builds or updates the record for one row. Both paths of a group share one key (group plus type)
// and one id (from the group instance), so PlaceRecord receives both legs for the same record;
// tags come only from the primary path.
void NmosSubsystemController::BuildSender(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg)
{
    // Only ENABLE_ON counts as enabled; the record is placed either way.
    const bool enabled = row.state == ENABLE_ON;
    const std::string interface =
        CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(row.connector));
    const std::string key = row.record.OidStr();
    const std::string suffix = row.groupInst.OidStr();
    const bool primary = row.path == PATH_PRIMARY;
    std::string id;
    // Types other than video, audio and data leave no record and no m_SenderOids entry.
    switch (row.type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: {
        Nmos::VideoSender_t sender;
        sender.deviceName = m_Device.deviceName;
        sender.id = "Video_sender" + suffix;
        // Codec-group video gets the H.264 constraints; video in any other group gets the JPEG XS
        // ones.
        sender.capabilities =
            row.group == GROUP_CODEC ? GetVideoSenderConstraintH264() : GetVideoSenderConstraintJpegxs();
        FillVideoSender(row, sender);
        if (primary) {
            FillSenderTags(row, leg, sender.tags, m_VideoSenderTagVars);
        }
        NmosRecordBuild::PlaceRecord(m_VideoSenders, key, sender, row.path, leg, interface, enabled);
        id = sender.id;
        break;
    }
    case IpmxCommon::IPMX_TYPE_AUDIO: {
        Nmos::AudioSender_t sender;
        sender.deviceName = m_Device.deviceName;
        sender.id = "Audio_sender" + suffix;
        sender.capabilities = GetAudioSenderConstraintDefault();
        FillAudioSender(row, sender);
        if (primary) {
            FillSenderTags(row, leg, sender.tags, m_AudioSenderTagVars);
        }
        NmosRecordBuild::PlaceRecord(m_AudioSenders, key, sender, row.path, leg, interface, enabled);
        id = sender.id;
        break;
    }
    case IpmxCommon::IPMX_TYPE_DATA: {
        Nmos::AncSender_t sender;
        sender.deviceName = m_Device.deviceName;
        sender.id = "Anc_sender" + suffix;
        sender.capabilities = GetAncSenderConstraintDefault();
        if (primary) {
            FillSenderTags(row, leg, sender.tags, m_AncSenderTagVars);
        }
        NmosRecordBuild::PlaceRecord(m_AncSenders, key, sender, row.path, leg, interface, enabled);
        id = sender.id;
        break;
    }
    default: return;
    }
    // Maps the row's OID text to the sender id, so both paths of a group map to the same sender.
    m_SenderOids[row.text] = id;
}

// Reads format fields from the group's encoder instance (row.groupInst) and colorimetry from the
// first HDMI input.
void NmosSubsystemController::FillVideoSender(const IpmxRow_t& row, Nmos::VideoSender_t& sender) const
{
    const CSF::COid& at = row.groupInst;
    // The display format determines width, height, frame rate and scan type; combined with the
    // timing standard, it also gives the totals below.
    const auto format = static_cast<DisplayType_e>(GetUInt("videoencodeOutputFormat", at));
    const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(format);
    sender.width = TranslateWidth(static_cast<int>(info.width));
    sender.height = TranslateHeight(static_cast<int>(info.height));
    sender.frameRate = Translate(info.frameRate);
    sender.sampling = Translate(static_cast<VideoChromaFormat_e>(GetUInt("videoencodeOutputChromaFormat", at)));
    sender.colorimetry =
        GetTranslatedColorimetry(static_cast<Colorimetry_e>(GetUInt("hdmiinputVideoColorimetry", FIRST_INST)));
    sender.bitDepth = Translate(static_cast<VideoColorDepth_e>(GetUInt("videoencodeOutputColorDepth", at)));
    sender.interlaced = Translate(info.scanType);
    // Any hdrStatus other than 1 counts as no HDR.
    sender.hdr = GetUInt("hdrStatus", GROUP_INST) == 1 ? 1 : 0;
    if (row.group == GROUP_JPEGXS) {
        sender.format = NmosRecordBuild::FORMAT_JPEGXS;
    } else if (row.group == GROUP_CODEC) {
        sender.format = NmosRecordBuild::FORMAT_CODEC;
        sender.codec = CodecSenderCodec();
    }
    // The status is in bit/s; the record counts whole kbit/s, rounded up.
    sender.bitrate = (GetUInt("videoencodeOutBitrateStatus", at) + 999u) / 1000u;
    // Both flags are 1 for the JPEG XS and codec groups and 0 for any other group.
    const uint8_t inGroup = row.group == GROUP_JPEGXS || row.group == GROUP_CODEC ? 1 : 0;
    sender.groupFlagA = inGroup;
    sender.groupFlagB = inGroup;
    sender.profile = GetText("videoencodeOutputProfile", at);
    sender.level = GetText("videoencodeOutputLevel", at);
    sender.sublevel = GetText("videoencodeOutputSublevel", at);
    sender.measuredClock = GetUInt("videoencodeOutputMeasuredClock", at);
    const IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(
        format, static_cast<VideoTimingStandard_e>(GetUInt("videoencodeOutputTimingStandard", at)));
    sender.verticalTotal = timing.vTotal;
    sender.horizontalTotal = timing.hTotal;
}

// Both codec helpers read the encoder at CODEC_ENCODER_INST, whichever group the sender belongs
// to.
Nmos::Codec_e NmosSubsystemController::CodecSenderCodec() const
{
    return NmosRecordBuild::SentCodec(GetUInt("videoencodeCodec", CODEC_ENCODER_INST));
}

uint8_t NmosSubsystemController::CodecSenderPayloadType() const
{
    return NmosRecordBuild::CodecPayloadType(GetUInt("videoencodeCodec", CODEC_ENCODER_INST),
                                             GetUInt("vcuencodeEncodeMode", VCU_ENCODE_INST));
}

// Fixed fields are format 2, 24-bit depth and format variant 2; the rest come from unit-wide input
// selection and the first ST 2110 audio output.
void NmosSubsystemController::FillAudioSender(const IpmxRow_t& row, Nmos::AudioSender_t& sender) const
{
    sender.format = 2;
    sender.sampleRate = IpmxCommon::GetTranslateAudioSampleRate(
        static_cast<AudioSampleRate_e>(GetUInt("inputselectionAudioSampleRate", GROUP_INST)));
    sender.bitDepth = 24;
    const uint32_t channels = GetUInt("inputselectionAudioChannelNumberLayout", GROUP_INST);
    // A layout value of 0 is sent as one channel; other values are narrowed to eight bits.
    sender.channelCount = static_cast<uint8_t>(channels == 0 ? 1 : channels);
    // An interval setting of 1 gives 125; any other setting gives 1000.
    sender.packetTime = GetUInt("st2110outputaudioPacketInterval", FIRST_INST) == 1 ? 125 : 1000;
    sender.formatVariant = 2;
    sender.groupFlagA = row.group == GROUP_JPEGXS || row.group == GROUP_CODEC ? 1 : 0;
    sender.measuredSampleRate = GetUInt("st2110outputaudioMeasuredSampleRate", FIRST_INST);
}

// Splits a row OID into group, path and media type (digits 0, 1 and 2 from the left) and derives
// the OIDs that tags target. The prefix names the variable family: "ipmxoutput", for example,
// gives ipmxoutputConnector and ipmxoutputState.
NmosSubsystemController::IpmxRow_t NmosSubsystemController::ReadIpmxRow(const std::string& text,
                                                                        const std::string& prefix) const
{
    IpmxRow_t row;
    row.text = text;
    row.inst = CSF::COid(text);
    row.group = row.inst.GetDigitL(0);
    row.path = row.inst.GetDigitL(1);
    row.type = row.inst.GetDigitL(2);
    row.groupInst = CSF::COid(row.group);
    row.record = row.groupInst + CSF::COid(row.type);
    // The feature target is the JPEG XS group when m_Feature1Supported is set and the codec group
    // otherwise, whatever the row's own group.
    row.feature = CSF::COid(m_Feature1Supported ? GROUP_JPEGXS : GROUP_CODEC) + CSF::COid(row.type);
    row.group2 = CSF::COid(GROUP_CODEC) + CSF::COid(row.type);
    row.connector = GetUInt(prefix + "Connector", row.inst);
    row.state = GetUInt(prefix + "State", row.inst);
    row.connectionStatus = GetUInt(prefix + "ConnectionStatus", row.inst);
    row.streamMode = GetUInt(prefix + "StreamMode", row.inst);
    return row;
}

// Writes the stream tags common to every media type; the sourced ones are read from the row
// instance and target the row's record.
void NmosSubsystemController::FillStreamTags(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg,
                                             const std::string& connector, TagWriter& writer) const
{
    const CSF::COid& r = row.inst;
    writer.Add(TAG_TYPE_STREAM, TAG_STREAM_TYPE, NmosRecordBuild::StreamTypeText(row.type));
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_INTERFACE, connector, r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_DST_IP_ADDRESS, leg.address.ToString(), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_DST_PORT, std::to_string(leg.port), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_STATE, std::to_string(row.state), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_LINK_STATUS, std::to_string(row.connectionStatus), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_MODE, std::to_string(row.streamMode), r, row.record);
    writer.Add(TAG_TYPE_STREAM, TAG_STREAM_INST, row.text);
    writer.Add(GROUP_HINT_TAG, GroupHint(row.group, row.type));
}

// Fills one sender's tags and records each sourced tag's origin in vars, the per-media index
// passed in. Ancillary senders stop after the stream tags and the address mode.
void NmosSubsystemController::FillSenderTags(const IpmxRow_t& row, const Nmos::ConnectionConfig_t& leg,
                                             Nmos::Tags_t& tags, std::map<std::string, CSF::COid>& vars) const
{
    TagWriter writer(tags, UNIT_MODE_TRANSMITTER, NmosRecordBuild::SetTarget(vars));
    FillStreamTags(row, leg, GetText("ipmxoutputConnector", row.inst), writer);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_MULTICAST_ADDRESS_ASSIGN_MODE, std::to_string(row.addressMode),
                      row.inst, row.record);

    TagType_e type = TAG_TYPE_VIDEO;
    const SourcedTag_t* first = std::begin(VIDEO_TAGS);
    const SourcedTag_t* last = std::end(VIDEO_TAGS);
    if (row.type == IpmxCommon::IPMX_TYPE_VIDEO) {
        // Video always reports output state "1" before its table tags.
        writer.Add(TAG_TYPE_VIDEO, TAG_VIDEO_STREAM_OUTPUT_STATE, "1");
    } else if (row.type == IpmxCommon::IPMX_TYPE_AUDIO) {
        type = TAG_TYPE_AUDIO;
        first = std::begin(AUDIO_TAGS);
        last = std::end(AUDIO_TAGS);
    } else {
        return;
    }
    for (const SourcedTag_t* tag = first; tag != last; ++tag) {
        // AT_GROUP reads at the row's group instance, AT_UNIT at GROUP_INST and AT_FIRST at
        // FIRST_INST.
        const CSF::COid at =
            tag->where == AT_GROUP ? row.groupInst : CSF::COid(tag->where == AT_UNIT ? GROUP_INST : FIRST_INST);
        const CSF::COid& target =
            tag->target == TO_RECORD ? row.record : (tag->target == TO_FEATURE ? row.feature : row.group2);
        // The value is read from the variable that TagSource names for this tag, at the chosen
        // instance.
        writer.AddSourced(type, tag->key, GetText(TagSource(type, tag->key, UNIT_MODE_TRANSMITTER), at), at, target);
    }
}

// For example, group name "Lobby" and group 3 give "Lobby 3:" followed by the media word.
std::string NmosSubsystemController::GroupHint(uint32_t group, uint32_t type) const
{
    return GetText("nmosGroupName", GROUP_INST) + " " + std::to_string(group) + ":" + NmosRecordBuild::MediaWord(type);
}

bool NmosSubsystemController::Translate(RegistrationMode_e mode) const
{
    return mode == REGISTRATION_MODE_MANUAL;
}

// Codes run in reverse of the enum: inside the RGB444 to YCbCr 4:2:2 range the code is 4 minus the
// value, and outside it the code is 0.
uint32_t NmosSubsystemController::Translate(VideoChromaFormat_e chroma) const
{
    return chroma >= VIDEO_CHROMA_RGB444 && chroma <= VIDEO_CHROMA_YCBCR422 ? 4 - chroma : 0;
}

// Listed widths pass through unchanged; any other width, 3840 included, becomes 3840, so 1366
// gives 3840.
uint32_t NmosSubsystemController::TranslateWidth(int width) const
{
    static constexpr int WIDTHS[] = {640, 720, 800, 1024, 1280, 1440, 1600, 1680, 1920, 2304, 2560, 4096};
    return std::find(std::begin(WIDTHS), std::end(WIDTHS), width) != std::end(WIDTHS) ? static_cast<uint32_t>(width)
                                                                                      : 3840;
}

// Heights follow the same rule: unlisted ones such as 2160 or 1152 become 2160.
uint32_t NmosSubsystemController::TranslateHeight(int height) const
{
    static constexpr int HEIGHTS[] = {480, 576, 600, 720, 768, 900, 1024, 1050, 1080, 1200, 1440, 1600, 2880};
    return std::find(std::begin(HEIGHTS), std::end(HEIGHTS), height) != std::end(HEIGHTS)
               ? static_cast<uint32_t>(height)
               : 2160;
}

// Frame rates in the 23.98 to 120 range become their enum value minus one; anything outside the
// range gives 4.
uint32_t NmosSubsystemController::Translate(VideoFrameRate_e rate) const
{
    return rate >= VIDEO_FRAME_RATE_23_98 && rate <= VIDEO_FRAME_RATE_120 ? rate - 1 : 4;
}

uint32_t NmosSubsystemController::Translate(VideoScanType_e scan) const
{
    return scan == VIDEO_SCAN_INTERLACED ? 1 : 0;
}

// A 12-bit depth is reported as 10, and every depth other than 10 or 12 is reported as 8.
uint8_t NmosSubsystemController::Translate(VideoColorDepth_e depth) const
{
    return depth == VIDEO_COLOR_DEPTH_10 || depth == VIDEO_COLOR_DEPTH_12 ? 10 : 8;
}

// BT.601 gives 0, either BT.2020 variant gives 2, and every other value, unknown ones included,
// gives 1.
uint32_t NmosSubsystemController::GetTranslatedColorimetry(Colorimetry_e colorimetry) const
{
    switch (colorimetry) {
    case COLORIMETRY_BT601: return 0;
    case COLORIMETRY_BT2020:
    case COLORIMETRY_BT2020_CYCC: return 2;
    default: return 1;
    }
}
