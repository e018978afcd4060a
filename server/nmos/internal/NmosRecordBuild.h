#pragma once
// Internal to the controller's sender and receiver builders (NmosSubsystemControllerSenders.cpp,
// …Receivers.cpp) and the files that change their records: one IPMX row with the instances
// derived from it, the leg codes, the tag names and sources, how a row's record is placed and
// found. Pure helpers over the static tables.
#include "nmos/NmosSubsystemController.h"

#include <functional>
#include <map>
#include <string>

struct NmosSubsystemController::IpmxRow_t {
    std::string text; // the row instance g.p.t.n
    CSF::COid inst;
    uint32_t group = 0;
    uint32_t path = 0;
    uint32_t type = 0;
    CSF::COid record;    // g.t: the record's key
    CSF::COid groupInst; // g: the encoder's row, the id's suffix
    CSF::COid feature;   // 1.t with feature 1, else 2.t: the one-per-unit sources' record
    CSF::COid group2;    // 2.t
    uint32_t connector = 0;
    uint32_t state = 0;
    uint32_t connectionStatus = 0;
    uint32_t streamMode = 0;
    uint32_t addressMode = 0; // senders only
};

namespace NmosRecordBuild {

constexpr uint32_t PATH_PRIMARY = 1;
constexpr uint32_t PATH_SECONDARY = 2;
constexpr uint32_t GROUP_JPEGXS = 1;
constexpr uint32_t GROUP_CODEC = 2;
// Library encoding codes of a video record, as peers' streams report them.
constexpr uint32_t FORMAT_CODEC = Nmos::VIDEO_FORMAT_CODEC;
constexpr uint32_t FORMAT_JPEGXS = 4;

// RTP payload type by IPMX type and the logic's path port by path; fallback for other digits.
uint8_t MediaCode(uint32_t type, uint8_t fallback);
// The codec the encoder sends for a videoencodeCodec value: it takes any codec it cannot encode
// as H.265.
Nmos::Codec_e SentCodec(uint32_t codec);
// The payload type the encoder programs for its stream: it names the codec (SentCodec) and,
// 96/97 against 98/99, the encode mode.
uint8_t CodecPayloadType(uint32_t codec, uint32_t encodeMode);
uint16_t PathPort(uint32_t path, uint16_t fallback);
// "video", "audio", "anc" and "Video", "Audio", "Anc" by IPMX type.
const char* StreamTypeText(uint32_t type);
const char* MediaWord(uint32_t type);

// The tag's name, and its source parameter on a side; "" where the tables have none.
std::string TagName(NmosSubsystemController::TagType_e type, NmosSubsystemController::TagsKey_e key);
std::string TagSource(NmosSubsystemController::TagType_e type, NmosSubsystemController::TagsKey_e key, UnitMode_e side);

// Appends tags to one record; a sourced tag also hands its tag-source key (parameter name and
// the instance it was read at) with its target record to the entry function.
class TagWriter {
public:
    using Entry_t = std::function<void(const std::string& key, const CSF::COid& target)>;
    TagWriter(Nmos::Tags_t& tags, UnitMode_e side, Entry_t entry);
    void Add(NmosSubsystemController::TagType_e type, NmosSubsystemController::TagsKey_e key, const std::string& value);
    void Add(const std::string& name, const std::string& value);
    void AddSourced(NmosSubsystemController::TagType_e type, NmosSubsystemController::TagsKey_e key,
                    const std::string& value, const CSF::COid& at, const CSF::COid& target);
    UnitMode_e Side() const { return m_Side; }

private:
    Nmos::Tags_t& m_Tags;
    UnitMode_e m_Side;
    Entry_t m_Entry;
};

// An entry function that sets the key's target in a map of single targets.
TagWriter::Entry_t SetTarget(std::map<std::string, CSF::COid>& vars);

// The record instance g.t of an IPMX row instance g.p.t.n.
inline CSF::COid RecordOf(const CSF::COid& row)
{
    return CSF::COid(row.GetDigitL(0)) + CSF::COid(row.GetDigitL(2));
}

// Runs apply on the record of the row's type under its record instance; false when the type
// or the record is unknown.
template <typename Video, typename Audio, typename Anc, typename Apply>
bool WithRecord(Video& video, Audio& audio, Anc& anc, uint32_t type, const std::string& key, Apply&& apply)
{
    auto visit = [&](auto& map) {
        const auto it = map.find(key);
        return it != map.end() && apply(it->second);
    };
    switch (type) {
    case IpmxCommon::IPMX_TYPE_VIDEO: return visit(video);
    case IpmxCommon::IPMX_TYPE_AUDIO: return visit(audio);
    case IpmxCommon::IPMX_TYPE_DATA: return visit(anc);
    default: return false;
    }
}

// A path-1 row replaces the stored record with the fresh one and its leg; a path-2 row only
// sets the secondary leg, interface and flag; any other path leaves the record alone.
template <typename Record>
void PlaceRecord(std::map<std::string, Record>& records, const std::string& key, const Record& fresh, uint32_t path,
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

} // namespace NmosRecordBuild
