/*
 * Sends the controller's record maps to the node library and keeps them current. AddDevice and
 * RemoveDevice walk the maps with ADD or REMOVE. UpdateSender and UpdateReceiver republish one
 * record by key once the start-up flag or m_NmosStarted allows it. The Handle methods decode a
 * changed parameter's instance into a record key, a type digit and a path digit. They change the
 * matching record in place through ApplyLeg, ApplyEnabled or a per-name change function, then call
 * UpdateSender or UpdateReceiver to republish it.
 */
#include "nmos/NmosSubsystemController.h"
// The records reach the node library here: the registration walks, the publication of one
// changed record, and the live handlers that copy a changed transport or format parameter into
// the record it concerns and publish it again, without a rebuild.

#include "core/CommonInterface.h"
#include "common/AudioTypes.h"
#include "csf/CServerDataEngine.h"
#include "nmos/internal/NmosRecordBuild.h"

#include <log4cpp/Category.hh>

#include <functional>
#include <vector>

namespace {

// The address IS-05 writes for a disabled leg; ApplyLeg never copies it into a record.
constexpr const char* PARKED = NmosSubsystemController::PARKED_ADDRESS;

using NmosRecordBuild::RecordOf;
using NmosRecordBuild::WithRecord;

template <typename Map, typename Call>
void Walk(const Map& records, Call&& call)
{
    // Calls the function with each record in key order; the key itself is unused.
    for (const auto& [key, record] : records) {
        call(record);
    }
}

// The leg of a record a row's path digit names: 1 the primary, any other the secondary.
template <typename Record>
Nmos::ConnectionConfig_t& LegOf(Record& record, uint32_t path)
{
    // Any path other than 1, whether 2 or not, selects the secondary leg, so callers must pass a
    // real path digit.
    return path == NmosRecordBuild::PATH_PRIMARY ? record.primary : record.secondary;
}

template <typename Record>
std::string& InterfaceOf(Record& record, uint32_t path)
{
    // Same rule as LegOf, applied to the interface name of a leg.
    return path == NmosRecordBuild::PATH_PRIMARY ? record.primaryInterface : record.secondaryInterface;
}

// The three parameter names that make up one leg, with one set for sender rows and one for
// receiver rows, so ApplyLeg serves both.
struct LegNames_t {
    const char* connector;
    const char* address;
    const char* port;
};
constexpr LegNames_t SENDER_LEG = {"ipmxoutputConnector", "ipmxoutputDestinationIpAddress",
                                   "ipmxoutputDestinationPort"};
constexpr LegNames_t RECEIVER_LEG = {"ipmxinputConnector", "ipmxinputIpAddress", "ipmxinputPort"};

// A leg parameter's change in a record; false when nothing is to be published.
template <typename Record>
bool ApplyLeg(Record& record, uint32_t path, const LegNames_t& names, const std::string& name, const std::string& value)
{
    if (name == names.connector) {
        // The connector value is a number, translated into the network interface name of that leg.
        InterfaceOf(record, path) = CommonInterface::GetTranslateNetworkName(
            static_cast<NetworkConnector_e>(NmosSubsystemController::SettingNumber(value)));
    } else if (name == names.address) {
        // IS-05 parks a disabled leg here; the record keeps the destination it had.
        if (value == PARKED) {
            return false;
        }
        LegOf(record, path).address = XP::CIpAddress(value);
    } else if (name == names.port) {
        // A blank port text keeps the port the leg has.
        if (value.find_first_not_of(" \t\r\n") != std::string::npos) {
            // A port made only of spaces, tabs or line ends changes nothing, but true is still
            // returned; for example, "5004" sets port 5004.
            LegOf(record, path).port = static_cast<uint16_t>(NmosSubsystemController::SettingNumber(value));
        }
    }
    // Names outside the leg also return true, so the unchanged record is republished.
    return true;
}

// The enabled flag of the leg a path names: only 1 and 2 name one.
template <typename Record>
bool ApplyEnabled(Record& record, uint32_t path, bool enabled)
{
    // A path digit other than 1 or 2 changes no flag, yet true is still returned.
    if (path == NmosRecordBuild::PATH_PRIMARY) {
        record.primary.enabled = enabled;
    } else if (path == NmosRecordBuild::PATH_SECONDARY) {
        record.secondary.enabled = enabled;
    }
    return true;
}

} // namespace

int64_t NmosSubsystemController::SettingNumber(const std::string& text)
{
    // Parses through CSF::CParam with 0 passed to ToInt64; every numeric setting in this file is
    // read with it.
    return CSF::CParam(text).ToInt64(0);
}

void NmosSubsystemController::AddDevice()
{
    // The device is added first, then senders, receivers, IS-11 inputs and outputs, all of which
    // carry the device's name.
    m_NmosConfigurator.UpdateDevice(Nmos::UPDATE_ADD, m_Device, false);
    AddSender();
    AddReceiver();
    AddInput();
    AddOutput();
}

void NmosSubsystemController::RemoveDevice()
{
    // Senders and receivers are removed before the device, the reverse of AddDevice.
    RemoveSender();
    RemoveReceiver();
    m_NmosConfigurator.UpdateDevice(Nmos::UPDATE_REMOVE, m_Device, false);
}

void NmosSubsystemController::AddSender()
{
    Walk(m_VideoSenders,
         [this](const auto& r) { m_NmosConfigurator.UpdateVideoSender(Nmos::UPDATE_ADD, r, false, false); });
    Walk(m_AudioSenders,
         [this](const auto& r) { m_NmosConfigurator.UpdateAudioSender(Nmos::UPDATE_ADD, r, false, false); });
    Walk(m_AncSenders, [this](const auto& r) { m_NmosConfigurator.UpdateAncSender(Nmos::UPDATE_ADD, r, false); });
}

void NmosSubsystemController::RemoveSender()
{
    Walk(m_VideoSenders,
         [this](const auto& r) { m_NmosConfigurator.UpdateVideoSender(Nmos::UPDATE_REMOVE, r, false, false); });
    Walk(m_AudioSenders,
         [this](const auto& r) { m_NmosConfigurator.UpdateAudioSender(Nmos::UPDATE_REMOVE, r, false, false); });
    Walk(m_AncSenders, [this](const auto& r) { m_NmosConfigurator.UpdateAncSender(Nmos::UPDATE_REMOVE, r, false); });
}

void NmosSubsystemController::AddReceiver()
{
    Walk(m_VideoReceivers,
         [this](const auto& r) { m_NmosConfigurator.UpdateVideoReceiver(Nmos::UPDATE_ADD, r, false, false); });
    Walk(m_AudioReceivers,
         [this](const auto& r) { m_NmosConfigurator.UpdateAudioReceiver(Nmos::UPDATE_ADD, r, false, false); });
    Walk(m_AncReceivers, [this](const auto& r) { m_NmosConfigurator.UpdateAncReceiver(Nmos::UPDATE_ADD, r, false); });
}

void NmosSubsystemController::RemoveReceiver()
{
    Walk(m_VideoReceivers,
         [this](const auto& r) { m_NmosConfigurator.UpdateVideoReceiver(Nmos::UPDATE_REMOVE, r, false, false); });
    Walk(m_AudioReceivers,
         [this](const auto& r) { m_NmosConfigurator.UpdateAudioReceiver(Nmos::UPDATE_REMOVE, r, false, false); });
    Walk(m_AncReceivers,
         [this](const auto& r) { m_NmosConfigurator.UpdateAncReceiver(Nmos::UPDATE_REMOVE, r, false); });
}

void NmosSubsystemController::AddInput()
{
    Walk(m_Inputs, [this](const auto& r) { m_NmosConfigurator.UpdateIs11Input(Nmos::UPDATE_ADD, r); });
}

void NmosSubsystemController::RemoveInput()
{
    Walk(m_Inputs, [this](const auto& r) { m_NmosConfigurator.UpdateIs11Input(Nmos::UPDATE_REMOVE, r); });
}

void NmosSubsystemController::AddOutput()
{
    Walk(m_Outputs, [this](const auto& r) { m_NmosConfigurator.UpdateIs11Output(Nmos::UPDATE_ADD, r); });
}

void NmosSubsystemController::RemoveOutput()
{
    Walk(m_Outputs, [this](const auto& r) { m_NmosConfigurator.UpdateIs11Output(Nmos::UPDATE_REMOVE, r); });
}

void NmosSubsystemController::UpdateSender(IpmxCommon::IpmxType_e type, const CSF::COid& record)
{
    // Nothing is published until the start-up flag is set or NMOS has started; the acquire load
    // pairs with the store ExecuteReRegister makes to m_NmosStarted.
    if (!CheckStartUpFlag() && !m_NmosStarted.load(std::memory_order_acquire)) {
        return;
    }
    // The key is the record OID; a key with no record in its type's map publishes nothing, and any
    // other type does nothing.
    const std::string key = record.OidStr();
    if (type == IpmxCommon::IPMX_TYPE_AUDIO) {
        const auto it = m_AudioSenders.find(key);
        if (it != m_AudioSenders.end()) {
            m_NmosConfigurator.UpdateAudioSender(Nmos::UPDATE_UPDATE, it->second, false, false);
        }
    } else if (type == IpmxCommon::IPMX_TYPE_DATA) {
        const auto it = m_AncSenders.find(key);
        if (it != m_AncSenders.end()) {
            m_NmosConfigurator.UpdateAncSender(Nmos::UPDATE_UPDATE, it->second, false);
        }
    } else if (type == IpmxCommon::IPMX_TYPE_VIDEO) {
        const auto it = m_VideoSenders.find(key);
        if (it != m_VideoSenders.end()) {
            m_NmosConfigurator.UpdateVideoSender(Nmos::UPDATE_UPDATE, it->second, false, false);
        }
    }
}

void NmosSubsystemController::UpdateReceiver(IpmxCommon::IpmxType_e type, const CSF::COid& record)
{
    if (!CheckStartUpFlag() && !m_NmosStarted.load(std::memory_order_acquire)) {
        return;
    }
    const std::string key = record.OidStr();
    if (type == IpmxCommon::IPMX_TYPE_AUDIO) {
        const auto it = m_AudioReceivers.find(key);
        if (it != m_AudioReceivers.end()) {
            m_NmosConfigurator.UpdateAudioReceiver(Nmos::UPDATE_UPDATE, it->second, false, false);
        }
    } else if (type == IpmxCommon::IPMX_TYPE_DATA) {
        const auto it = m_AncReceivers.find(key);
        if (it != m_AncReceivers.end()) {
            m_NmosConfigurator.UpdateAncReceiver(Nmos::UPDATE_UPDATE, it->second, false);
        }
    } else if (type == IpmxCommon::IPMX_TYPE_VIDEO) {
        const auto it = m_VideoReceivers.find(key);
        if (it != m_VideoReceivers.end()) {
            m_NmosConfigurator.UpdateVideoReceiver(Nmos::UPDATE_UPDATE, it->second, false, false);
        }
    }
}

namespace {

} // namespace

void NmosSubsystemController::HandleConnectionInfo(const std::string& name, const std::string& inst,
                                                   const std::string& value)
{
    const CSF::COid row(inst);
    // The row instance carries the type in digit 2 and the path in digit 1; RecordOf(row) gives
    // the record key both paths share.
    const uint32_t type = row.GetDigitL(2);
    // Republished only when WithRecord returns true, which ApplyLeg prevents for a parked address.
    if (WithRecord(m_VideoSenders, m_AudioSenders, m_AncSenders, type, RecordOf(row).OidStr(),
                   [&](auto& r) { return ApplyLeg(r, row.GetDigitL(1), SENDER_LEG, name, value); })) {
        UpdateSender(static_cast<IpmxCommon::IpmxType_e>(type), RecordOf(row));
    }
}

void NmosSubsystemController::HandleReceiverConnectionInfo(const std::string& name, const std::string& inst,
                                                           const std::string& value)
{
    const CSF::COid row(inst);
    const uint32_t type = row.GetDigitL(2);
    if (WithRecord(m_VideoReceivers, m_AudioReceivers, m_AncReceivers, type, RecordOf(row).OidStr(),
                   [&](auto& r) { return ApplyLeg(r, row.GetDigitL(1), RECEIVER_LEG, name, value); })) {
        UpdateReceiver(static_cast<IpmxCommon::IpmxType_e>(type), RecordOf(row));
    }
}

void NmosSubsystemController::HandleEnabled(const std::string&, const std::string& inst, const std::string& value)
{
    const CSF::COid row(inst);
    const uint32_t type = row.GetDigitL(2);
    // Any value that does not convert to ENABLE_ON disables the leg.
    const bool enabled = static_cast<Enable_e>(SettingNumber(value)) == ENABLE_ON;
    (void)WithRecord(m_VideoSenders, m_AudioSenders, m_AncSenders, type, RecordOf(row).OidStr(),
                     [&](auto& r) { return ApplyEnabled(r, row.GetDigitL(1), enabled); });
    // Published whatever WithRecord returned; UpdateSender itself skips a record that does not
    // exist.
    UpdateSender(static_cast<IpmxCommon::IpmxType_e>(type), RecordOf(row));
}

void NmosSubsystemController::HandleReceiverEnabled(const std::string&, const std::string& inst,
                                                    const std::string& value)
{
    const CSF::COid row(inst);
    const uint32_t type = row.GetDigitL(2);
    const bool enabled = static_cast<Enable_e>(SettingNumber(value)) == ENABLE_ON;
    (void)WithRecord(m_VideoReceivers, m_AudioReceivers, m_AncReceivers, type, RecordOf(row).OidStr(),
                     [&](auto& r) { return ApplyEnabled(r, row.GetDigitL(1), enabled); });
    UpdateReceiver(static_cast<IpmxCommon::IpmxType_e>(type), RecordOf(row));
}

void NmosSubsystemController::HandleSenderVideoInfo(const std::string& name, const std::string& inst,
                                                    const std::string& value)
{
    const CSF::COid at(inst);
    // Parsed once for every name; profile, level and sublevel use the text value directly instead.
    const uint32_t number = static_cast<uint32_t>(SettingNumber(value));
    std::vector<CSF::COid> records;
    std::function<void(Nmos::VideoSender_t&)> change;
    const CSF::COid own = at + CSF::COid(static_cast<uint32_t>(IpmxCommon::IPMX_TYPE_VIDEO));
    // The HDMI input parameters below change the video senders of both groups.
    const std::vector<CSF::COid> both = {CSF::COid(".1.1"), CSF::COid(".2.1")};
    if (name == "videoencodeOutputChromaFormat") {
        records = {own};
        change = [&](Nmos::VideoSender_t& s) { s.sampling = Translate(static_cast<VideoChromaFormat_e>(number)); };
    } else if (name == "videoencodeOutputFormat" || name == "videoencodeOutputTimingStandard") {
        records = {own};
        // Either name needs both settings, so both are read from the data engine at this instance
        // instead of taken from value, and captured by copy.
        const auto format = static_cast<DisplayType_e>(GetUInt("videoencodeOutputFormat", at));
        const auto standard = static_cast<VideoTimingStandard_e>(GetUInt("videoencodeOutputTimingStandard", at));
        change = [this, format, standard](Nmos::VideoSender_t& s) {
            const IpmxCommon::VideoInfo_t info = IpmxCommon::GetTranslateVideoInfo(format);
            s.width = TranslateWidth(static_cast<int>(info.width));
            s.height = TranslateHeight(static_cast<int>(info.height));
            s.frameRate = Translate(info.frameRate);
            s.interlaced = Translate(info.scanType);
            const IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(format, standard);
            s.verticalTotal = timing.vTotal;
            s.horizontalTotal = timing.hTotal;
        };
    } else if (name == "videoencodeOutputColorDepth") {
        records = {own};
        change = [&](Nmos::VideoSender_t& s) { s.bitDepth = Translate(static_cast<VideoColorDepth_e>(number)); };
    } else if (name == "videoencodeOutBitrateStatus") {
        records = {own};
        // Rounded up to thousands: 1500 gives 2, 1000 gives 1 and 0 gives 0.
        change = [&](Nmos::VideoSender_t& s) { s.bitrate = (number + 999u) / 1000u; };
    } else if (name == "videoencodeOutputProfile") {
        records = {own};
        change = [&](Nmos::VideoSender_t& s) { s.profile = value; };
    } else if (name == "videoencodeOutputLevel") {
        records = {own};
        change = [&](Nmos::VideoSender_t& s) { s.level = value; };
    } else if (name == "videoencodeOutputSublevel") {
        records = {own};
        change = [&](Nmos::VideoSender_t& s) { s.sublevel = value; };
    } else if (name == "videoencodeOutputMeasuredClock") {
        records = {own};
        change = [&](Nmos::VideoSender_t& s) { s.measuredClock = number; };
    } else if (name == "hdmiinputVideoColorimetry") {
        records = both;
        change = [&](Nmos::VideoSender_t& s) {
            s.colorimetry = GetTranslatedColorimetry(static_cast<Colorimetry_e>(number));
        };
    } else if (name == "hdrStatus") {
        records = both;
        // Only 1 marks HDR; any other value clears it.
        change = [&](Nmos::VideoSender_t& s) { s.hdr = number == 1 ? 1 : 0; };
    } else if ((name == "videoencodeCodec" && at.GetDigitL(0) == NmosRecordBuild::GROUP_CODEC) ||
               name == "vcuencodeEncodeMode") {
        // Only the H.264/H.265 encoder has these; its payload type names codec and mode together.
        records = {CSF::COid(".2.1")};
        // The codec and payload type are read once, and the payload type goes on both legs' media
        // code.
        const Nmos::Codec_e codec = CodecSenderCodec();
        const uint8_t payloadType = CodecSenderPayloadType();
        change = [codec, payloadType](Nmos::VideoSender_t& s) {
            s.codec = codec;
            s.primary.mediaCode = payloadType;
            s.secondary.mediaCode = payloadType;
        };
    } else {
        // Names not listed leave every record untouched and publish nothing.
        return;
    }
    // Every record is changed before any is published; a record missing from the map is skipped,
    // and UpdateSender then finds nothing for it.
    for (const CSF::COid& record : records) {
        const auto it = m_VideoSenders.find(record.OidStr());
        if (it != m_VideoSenders.end()) {
            change(it->second);
        }
    }
    for (const CSF::COid& record : records) {
        UpdateSender(IpmxCommon::IPMX_TYPE_VIDEO, record);
    }
}

void NmosSubsystemController::HandleSenderAudioInfo(const std::string& name, const std::string& inst,
                                                    const std::string& value)
{
    const CSF::COid at(inst);
    const uint32_t number = static_cast<uint32_t>(SettingNumber(value));
    const CSF::COid own = at + CSF::COid(static_cast<uint32_t>(IpmxCommon::IPMX_TYPE_AUDIO));
    // By default the input-selection names change the audio senders of both groups; the st2110
    // names narrow this to own.
    std::vector<CSF::COid> records = {CSF::COid(".1.2"), CSF::COid(".2.2")};
    std::function<void(Nmos::AudioSender_t&)> change;
    if (name == "st2110outputaudioPacketInterval") {
        records = {own};
        // 1 gives a packet time of 125, any other value 1000.
        change = [&](Nmos::AudioSender_t& s) { s.packetTime = number == 1 ? 125 : 1000; };
    } else if (name == "inputselectionAudioSampleRate") {
        change = [&](Nmos::AudioSender_t& s) {
            s.sampleRate = IpmxCommon::GetTranslateAudioSampleRate(static_cast<AudioSampleRate_e>(number));
        };
    } else if (name == "inputselectionAudioChannelNumberLayout") {
        // A layout of 0 counts as one channel.
        change = [&](Nmos::AudioSender_t& s) { s.channelCount = static_cast<uint8_t>(number == 0 ? 1 : number); };
    } else if (name == "st2110outputaudioMeasuredSampleRate") {
        records = {own};
        change = [&](Nmos::AudioSender_t& s) { s.measuredSampleRate = number; };
    } else {
        return;
    }
    for (const CSF::COid& record : records) {
        const auto it = m_AudioSenders.find(record.OidStr());
        if (it != m_AudioSenders.end()) {
            change(it->second);
        }
    }
    for (const CSF::COid& record : records) {
        UpdateSender(IpmxCommon::IPMX_TYPE_AUDIO, record);
    }
}

void NmosSubsystemController::HandleIpmxConnectionStatus(const std::string&, const std::string& inst,
                                                         const std::string& value)
{
    const CSF::COid row(inst);
    const auto status = static_cast<Lock_e>(SettingNumber(value));
    // The number passes through Lock_e and back to decimal text; for example, "1" is passed on as
    // "1".
    UpdateSenderIpmxConnectionStatus(RecordOf(row), std::to_string(static_cast<uint32_t>(status)));
}

void NmosSubsystemController::UpdateSenderIpmxConnectionStatus(const CSF::COid& record, const std::string& status)
{
    const std::string key = record.OidStr();
    std::string id;
    // Looks in the video, audio and ancillary maps in that order and takes the first record found;
    // a key in none of them sends nothing. Unlike UpdateSender, this path has no start-up check.
    if (const auto video = m_VideoSenders.find(key); video != m_VideoSenders.end()) {
        id = video->second.id;
    } else if (const auto audio = m_AudioSenders.find(key); audio != m_AudioSenders.end()) {
        id = audio->second.id;
    } else if (const auto anc = m_AncSenders.find(key); anc != m_AncSenders.end()) {
        id = anc->second.id;
    } else {
        return;
    }
    m_NmosConfigurator.SetSenderIpmxConnectionStatus(id, status);
}
