/*
 * Turns unit settings into the codes, ports and texts that the NMOS records carry, and fills
 * record tags. MediaCode, CodecPayloadType, PathPort and the text helpers are pure switches with a
 * fallback. TagName and TagSource look a tag up in the controller's static tables, giving "" when
 * it is absent. A TagWriter appends values to one record's tag map, and AddSourced also reports
 * the source parameter instance through the entry callback, for example one made by SetTarget.
 */
#include "nmos/internal/NmosRecordBuild.h"

#include "hal/IpmxFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "nmos/NmosTagKeys.h"

#include <utility>

namespace NmosRecordBuild {

using C = NmosSubsystemController;

// Only video, audio and data types have codes; any other type returns the caller's fallback
// unchanged.
uint8_t MediaCode(uint32_t type, uint8_t fallback)
{
    switch (type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: return 112;
    case IpmxCommon::IPMX_TYPE_AUDIO: return 97;
    case IpmxCommon::IPMX_TYPE_DATA: return 98;
    default: return fallback;
    }
}

Nmos::Codec_e SentCodec(uint32_t codec)
{
    // Only setting 1 selects H.264; every other value, 0 included, is taken as H.265.
    constexpr uint32_t SETTING_H264 = 1;
    return codec == SETTING_H264 ? Nmos::CODEC_H264 : Nmos::CODEC_H265;
}

uint8_t CodecPayloadType(uint32_t codec, uint32_t encodeMode)
{
    constexpr uint32_t ENCODE_MODE_TABLE = 1;
    // Example: codec 1 with mode 1 gives RTP_PAYLOAD_TYPE_H264_MODE1, and codec 2 with mode 0
    // gives RTP_PAYLOAD_TYPE_H265.
    const bool mode1 = encodeMode == ENCODE_MODE_TABLE;
    if (SentCodec(codec) == Nmos::CODEC_H264) {
        return static_cast<uint8_t>(mode1 ? RTP_PAYLOAD_TYPE_H264_MODE1 : RTP_PAYLOAD_TYPE_H264);
    }
    return static_cast<uint8_t>(mode1 ? RTP_PAYLOAD_TYPE_H265_MODE1 : RTP_PAYLOAD_TYPE_H265);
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
    // Data and any unknown type both read "anc".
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

std::string TagName(C::TagType_e type, C::TagsKey_e key)
{
    const auto group = C::m_TagsKeyMap.find(type);
    if (group == C::m_TagsKeyMap.end()) {
        // An unknown type or key yields "", so Add then files the value under an empty tag name.
        return "";
    }
    const auto name = group->second.find(key);
    return name == group->second.end() ? "" : name->second;
}

std::string TagSource(C::TagType_e type, C::TagsKey_e key, UnitMode_e side)
{
    const auto group = C::m_TagsRegisterMap.find(type);
    if (group == C::m_TagsRegisterMap.end()) {
        return "";
    }
    const auto modes = group->second.find(key);
    if (modes == group->second.end()) {
        return "";
    }
    const auto name = modes->second.find(side);
    return name == modes->second.end() ? "" : name->second;
}

TagWriter::TagWriter(Nmos::Tags_t& tags, UnitMode_e side, Entry_t entry)
    : m_Tags(tags), m_Side(side), m_Entry(std::move(entry))
{
}

void TagWriter::Add(C::TagType_e type, C::TagsKey_e key, const std::string& value)
{
    // operator[] creates the tag on first use, and repeated adds append, keeping duplicates.
    m_Tags[TagName(type, key)].push_back(value);
}

void TagWriter::Add(const std::string& name, const std::string& value)
{
    m_Tags[name].push_back(value);
}

void TagWriter::AddSourced(C::TagType_e type, C::TagsKey_e key, const std::string& value, const CSF::COid& at,
                           const CSF::COid& target)
{
    Add(type, key, value);
    // The key is the source parameter name followed by the instance text; a key with no source row
    // gets the instance text alone.
    m_Entry(TagSource(type, key, m_Side) + at.OidStr(), target);
}

TagWriter::Entry_t SetTarget(std::map<std::string, CSF::COid>& vars)
{
    // The map is captured by reference, so it must outlive every writer holding this callback.
    return [&vars](const std::string& key, const CSF::COid& target) { vars[key] = target; };
}

} // namespace NmosRecordBuild
