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

#include <log4cpp/Category.hh>

#include <algorithm>
#include <array>

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP_INST = ".0";
constexpr const char* FIRST_INST = ".1";
constexpr const char* OUTPUT_LIST = "IpmxOutput";
constexpr const char* ENCODE_GROUP = "VideoEncode";

constexpr std::array<const char*, 4> OUTPUT_SINKS = {"ipmxoutputState", "ipmxoutputDestinationIpAddress",
                                                     "ipmxoutputConnector", "ipmxoutputDestinationPort"};
constexpr std::array<const char*, 8> ENCODE_SINKS = {
    "videoencodeOutputChromaFormat", "videoencodeOutputFormat",       "videoencodeOutputTimingStandard",
    "videoencodeOutputColorDepth",   "videoencodeOutputProfile",      "videoencodeOutputLevel",
    "videoencodeOutputSublevel",     "videoencodeOutputMeasuredClock"};

constexpr uint32_t PATH_PRIMARY = 1;
constexpr uint32_t PATH_SECONDARY = 2;
constexpr uint32_t GROUP_JPEGXS = 1;
constexpr uint32_t GROUP_CODEC = 2;

// Library encoding codes of a video sender, as peers' streams report them.
constexpr uint32_t FORMAT_H264 = 2;
constexpr uint32_t FORMAT_JPEGXS = 4;

// RTP payload types and the logic's path ports of the two legs.
uint8_t MediaCode(uint32_t type, uint8_t fallback)
{
    switch (type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: return 112;
    case IpmxCommon::IPMX_TYPE_AUDIO: return 97;
    case IpmxCommon::IPMX_TYPE_DATA: return 98;
    default: return fallback;
    }
}

uint16_t PathPort(uint32_t path, uint16_t fallback)
{
    switch (path) {
    case PATH_PRIMARY: return 8000;
    case PATH_SECONDARY: return 8001;
    default: return fallback;
    }
}

const char* StreamTypeText(uint32_t type)
{
    switch (type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: return "video";
    case IpmxCommon::IPMX_TYPE_AUDIO: return "audio";
    default: return "anc";
    }
}

const char* MediaWord(uint32_t type)
{
    switch (type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: return "Video";
    case IpmxCommon::IPMX_TYPE_AUDIO: return "Audio";
    default: return "Anc";
    }
}

// Where a sourced tag's parameter is read, and which sender its later changes update.
enum Where_e { AT_GROUP, AT_UNIT, AT_FIRST };
enum Target_e { TO_RECORD, TO_FEATURE, TO_GROUP2 };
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

// The tag's name and its transmitter-side source parameter; "" where the tables have none.
std::string TagName(C::TagType_e type, C::TagsKey_e key)
{
    const auto group = C::m_TagsKeyMap.find(type);
    if (group == C::m_TagsKeyMap.end()) {
        return "";
    }
    const auto name = group->second.find(key);
    return name == group->second.end() ? "" : name->second;
}

std::string TagSource(C::TagType_e type, C::TagsKey_e key)
{
    const auto group = C::m_TagsRegisterMap.find(type);
    if (group == C::m_TagsRegisterMap.end()) {
        return "";
    }
    const auto modes = group->second.find(key);
    if (modes == group->second.end()) {
        return "";
    }
    const auto name = modes->second.find(UNIT_MODE_TRANSMITTER);
    return name == modes->second.end() ? "" : name->second;
}

// Appends tags to one record and keeps its tag-source entries.
class TagWriter {
public:
    TagWriter(Nmos::Tags_t& tags, std::map<std::string, CSF::COid>& vars) : m_Tags(tags), m_Vars(vars) {}
    void Add(C::TagType_e type, C::TagsKey_e key, const std::string& value)
    {
        m_Tags[TagName(type, key)].push_back(value);
    }
    void Add(const std::string& name, const std::string& value) { m_Tags[name].push_back(value); }
    // A tag whose value was read from its source parameter at `at`; changes there update target.
    void AddSourced(C::TagType_e type, C::TagsKey_e key, const std::string& value, const CSF::COid& at,
                    const CSF::COid& target)
    {
        Add(type, key, value);
        m_Vars[TagSource(type, key) + at.OidStr()] = target;
    }

private:
    Nmos::Tags_t& m_Tags;
    std::map<std::string, CSF::COid>& m_Vars;
};

} // namespace

struct NmosSubsystemController::SenderRow_t {
    std::string text; // the row instance g.p.t.n
    CSF::COid inst;
    uint32_t group = 0;
    uint32_t path = 0;
    uint32_t type = 0;
    CSF::COid record;    // g.t: the record's key
    CSF::COid groupInst; // g: the encoder's row
    CSF::COid feature;   // 1.t with feature 1, else 2.t: the one-per-unit sources' sender
    CSF::COid group2;    // 2.t
    uint32_t connector = 0;
    uint32_t state = 0;
    uint32_t connectionStatus = 0;
    uint32_t streamMode = 0;
    uint32_t addressMode = 0;
};

bool NmosSubsystemController::IpmxOutputConfig()
{
    CSF::CParam names = CSF::CParam::MakeArray();
    names.AddParam(CSF::CParam(OUTPUT_LIST));
    names.AddParam(CSF::CParam(ENCODE_GROUP));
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
        leg.mediaCode = MediaCode(inst.GetDigitL(2), leg.mediaCode);
        leg.pathPort = PathPort(inst.GetDigitL(1), leg.pathPort);
        legs[text] = leg;
    }
    for (const auto& [text, leg] : legs) {
        SenderRow_t row;
        row.text = text;
        row.inst = CSF::COid(text);
        row.group = row.inst.GetDigitL(0);
        row.path = row.inst.GetDigitL(1);
        row.type = row.inst.GetDigitL(2);
        row.groupInst = CSF::COid(row.group);
        row.record = row.groupInst + CSF::COid(row.type);
        row.feature = CSF::COid(m_Feature1Supported ? GROUP_JPEGXS : GROUP_CODEC) + CSF::COid(row.type);
        row.group2 = CSF::COid(GROUP_CODEC) + CSF::COid(row.type);
        row.connector = GetUInt("ipmxoutputConnector", row.inst);
        row.state = GetUInt("ipmxoutputState", row.inst);
        row.connectionStatus = GetUInt("ipmxoutputConnectionStatus", row.inst);
        row.streamMode = GetUInt("ipmxoutputStreamMode", row.inst);
        row.addressMode = GetUInt("ipmxoutputDestinationIpAddressMode", row.inst);
        BuildSender(row, leg);
    }
}

namespace {

// A path-1 row replaces the stored record with the fresh one and its leg; a path-2 row only
// sets the secondary leg; any other path leaves the record alone.
template <typename Record>
void PlaceSender(std::map<std::string, Record>& records, const std::string& key, const Record& fresh, uint32_t path,
                 const Nmos::ConnectionConfig_t& leg, const std::string& interface, bool enabled)
{
    if (path == PATH_PRIMARY) {
        Record& stored = records[key];
        stored = fresh;
        stored.primary = leg;
        stored.primaryInterface = interface;
        stored.primary.enabled = enabled;
    } else if (path == PATH_SECONDARY) {
        Record& stored = records[key];
        stored.secondary = leg;
        stored.secondaryInterface = interface;
        stored.secondary.enabled = enabled;
    }
}

} // namespace

void NmosSubsystemController::BuildSender(const SenderRow_t& row, const Nmos::ConnectionConfig_t& leg)
{
    const bool enabled = row.state == ENABLE_ON;
    const std::string interface =
        CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(row.connector));
    const std::string key = row.record.OidStr();
    const std::string suffix = row.groupInst.OidStr();
    const bool primary = row.path == PATH_PRIMARY;
    std::string id;
    switch (row.type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: {
        Nmos::VideoSender_t sender;
        sender.deviceName = m_Device.deviceName;
        sender.id = "Video_sender" + suffix;
        sender.capabilities =
            row.group == GROUP_CODEC ? GetVideoSenderConstraintH264() : GetVideoSenderConstraintJpegxs();
        FillVideoSender(row, sender);
        if (primary) {
            FillStreamTags(row, leg, sender.tags, m_VideoSenderTagVars);
        }
        PlaceSender(m_VideoSenders, key, sender, row.path, leg, interface, enabled);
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
            FillStreamTags(row, leg, sender.tags, m_AudioSenderTagVars);
        }
        PlaceSender(m_AudioSenders, key, sender, row.path, leg, interface, enabled);
        id = sender.id;
        break;
    }
    case IpmxCommon::IPMX_TYPE_DATA: {
        Nmos::AncSender_t sender;
        sender.deviceName = m_Device.deviceName;
        sender.id = "Anc_sender" + suffix;
        sender.capabilities = GetAncSenderConstraintDefault();
        if (primary) {
            FillStreamTags(row, leg, sender.tags, m_AncSenderTagVars);
        }
        PlaceSender(m_AncSenders, key, sender, row.path, leg, interface, enabled);
        id = sender.id;
        break;
    }
    default: return;
    }
    m_SenderOids[row.text] = id;
}

void NmosSubsystemController::FillVideoSender(const SenderRow_t& row, Nmos::VideoSender_t& sender) const
{
    const CSF::COid& at = row.groupInst;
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
    sender.hdr = GetUInt("hdrStatus", GROUP_INST) == 1 ? 1 : 0;
    if (row.group == GROUP_JPEGXS) {
        sender.format = FORMAT_JPEGXS;
    } else if (row.group == GROUP_CODEC) {
        sender.format = FORMAT_H264;
    }
    // The status is in bit/s; the record counts whole kbit/s, rounded up.
    sender.bitrate = (GetUInt("videoencodeOutBitrateStatus", at) + 999u) / 1000u;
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

void NmosSubsystemController::FillAudioSender(const SenderRow_t& row, Nmos::AudioSender_t& sender) const
{
    sender.format = 2;
    sender.sampleRate = IpmxCommon::GetTranslateAudioSampleRate(
        static_cast<AudioSampleRate_e>(GetUInt("inputselectionAudioSampleRate", GROUP_INST)));
    sender.bitDepth = 24;
    const uint32_t channels = GetUInt("inputselectionAudioChannelNumberLayout", GROUP_INST);
    sender.channelCount = static_cast<uint8_t>(channels == 0 ? 1 : channels);
    sender.packetTime = GetUInt("st2110outputaudioPacketInterval", FIRST_INST) == 1 ? 125 : 1000;
    sender.formatVariant = 2;
    sender.groupFlagA = row.group == GROUP_JPEGXS || row.group == GROUP_CODEC ? 1 : 0;
    sender.measuredSampleRate = GetUInt("st2110outputaudioMeasuredSampleRate", FIRST_INST);
}

void NmosSubsystemController::FillStreamTags(const SenderRow_t& row, const Nmos::ConnectionConfig_t& leg,
                                             Nmos::Tags_t& tags, std::map<std::string, CSF::COid>& vars) const
{
    TagWriter writer(tags, vars);
    const CSF::COid& r = row.inst;
    writer.Add(TAG_TYPE_STREAM, TAG_STREAM_TYPE, StreamTypeText(row.type));
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_INTERFACE, GetText("ipmxoutputConnector", r), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_DST_IP_ADDRESS, leg.address.ToString(), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_DST_PORT, std::to_string(leg.port), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_STATE, std::to_string(row.state), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_LINK_STATUS, std::to_string(row.connectionStatus), r, row.record);
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_MODE, std::to_string(row.streamMode), r, row.record);
    writer.Add(TAG_TYPE_STREAM, TAG_STREAM_INST, row.text);
    writer.Add(GROUP_HINT_TAG, GroupHint(row.group, row.type));
    writer.AddSourced(TAG_TYPE_STREAM, TAG_STREAM_MULTICAST_ADDRESS_ASSIGN_MODE, std::to_string(row.addressMode), r,
                      row.record);

    TagType_e type = TAG_TYPE_VIDEO;
    const SourcedTag_t* first = std::begin(VIDEO_TAGS);
    const SourcedTag_t* last = std::end(VIDEO_TAGS);
    if (row.type == IpmxCommon::IPMX_TYPE_VIDEO) {
        writer.Add(TAG_TYPE_VIDEO, TAG_VIDEO_STREAM_OUTPUT_STATE, "1");
    } else if (row.type == IpmxCommon::IPMX_TYPE_AUDIO) {
        type = TAG_TYPE_AUDIO;
        first = std::begin(AUDIO_TAGS);
        last = std::end(AUDIO_TAGS);
    } else {
        return;
    }
    for (const SourcedTag_t* tag = first; tag != last; ++tag) {
        const CSF::COid at =
            tag->where == AT_GROUP ? row.groupInst : CSF::COid(tag->where == AT_UNIT ? GROUP_INST : FIRST_INST);
        const CSF::COid& target =
            tag->target == TO_RECORD ? row.record : (tag->target == TO_FEATURE ? row.feature : row.group2);
        writer.AddSourced(type, tag->key, GetText(TagSource(type, tag->key), at), at, target);
    }
}

std::string NmosSubsystemController::GroupHint(uint32_t group, uint32_t type) const
{
    return GetText("nmosGroupName", GROUP_INST) + " " + std::to_string(group) + ":" + MediaWord(type);
}

bool NmosSubsystemController::Translate(RegistrationMode_e mode) const
{
    return mode == REGISTRATION_MODE_MANUAL;
}

uint32_t NmosSubsystemController::Translate(VideoChromaFormat_e chroma) const
{
    return chroma >= VIDEO_CHROMA_RGB444 && chroma <= VIDEO_CHROMA_YCBCR422 ? 4 - chroma : 0;
}

uint32_t NmosSubsystemController::TranslateWidth(int width) const
{
    static constexpr int WIDTHS[] = {640, 720, 800, 1024, 1280, 1440, 1600, 1680, 1920, 2304, 2560, 4096};
    return std::find(std::begin(WIDTHS), std::end(WIDTHS), width) != std::end(WIDTHS) ? static_cast<uint32_t>(width)
                                                                                      : 3840;
}

uint32_t NmosSubsystemController::TranslateHeight(int height) const
{
    static constexpr int HEIGHTS[] = {480, 576, 600, 720, 768, 900, 1024, 1050, 1080, 1200, 1440, 1600, 2880};
    return std::find(std::begin(HEIGHTS), std::end(HEIGHTS), height) != std::end(HEIGHTS)
               ? static_cast<uint32_t>(height)
               : 2160;
}

uint32_t NmosSubsystemController::Translate(VideoFrameRate_e rate) const
{
    return rate >= VIDEO_FRAME_RATE_23_98 && rate <= VIDEO_FRAME_RATE_120 ? rate - 1 : 4;
}

uint32_t NmosSubsystemController::Translate(VideoScanType_e scan) const
{
    return scan == VIDEO_SCAN_INTERLACED ? 1 : 0;
}

uint8_t NmosSubsystemController::Translate(VideoColorDepth_e depth) const
{
    return depth == VIDEO_COLOR_DEPTH_10 || depth == VIDEO_COLOR_DEPTH_12 ? 10 : 8;
}

uint32_t NmosSubsystemController::GetTranslatedColorimetry(Colorimetry_e colorimetry) const
{
    switch (colorimetry) {
    case COLORIMETRY_BT601: return 0;
    case COLORIMETRY_BT2020:
    case COLORIMETRY_BT2020_CYCC: return 2;
    default: return 1;
    }
}
