/*
 * Keeps the unit's HDR state in step with its input. A repeating refresh on the shared schedule,
 * plus one-shot refreshes posted by parameter events and decoder records, builds a candidate
 * InfoFrame for the unit mode's side and acts only when it differs from the stored one. A change
 * publishes hdrStatus and drives the LT86121EX; on the transmitter it also writes the IPMX packet
 * and fires the subscribers. Metadata moves between three forms (the LT InfoFrame bytes, the
 * Hdr10Meta_t record and the nine-word packet) through the little- and big-endian helpers below.
 * m_Force is set at start-up and by input changes, makes the next refresh re-read the LT8668SX
 * without its change flag, and is cleared after that refresh.
 */
#include "video/HdrController.h"

#include "common/UnitTypes.h"
#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "hal/IpmxFpgaHal.h"
#include "hal/Lt86121exControlHal.h"
#include "hal/Lt8668sxControlHal.h"
#include "video/EventValue.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>

namespace {

// The user every Read passes to GetVar.
constexpr char DB_AUTH_USER[] = "csf.server";
// Instance of the HDMI input's connection status and of the HDMI output's enable.
const CSF::COid HDMI_INST(".1");
// Instances read for ipmxinputConnectionStatus of each IP group.
const CSF::COid IP_GROUP_1_INST(".1.1.1.1");
const CSF::COid IP_GROUP_2_INST(".2.1.1.1");
// Label and instance pairs registered in the constructor and unregistered in the destructor;
// HandleEvent acts on these three labels only.
const char* const SINKS[][2] = {
    {"inputselectionPrimary", ".0"},
    {"hdmiinputConnectionStatus", ".1"},
    {"inputselectionIpGroup", ".0"},
};

// The header that IsHdrInputSource requires and that ConvertHdrMetaToLtHdr writes into bytes 0, 1,
// 2 and 4.
constexpr uint8_t INFOFRAME_TYPE = 0x87;
constexpr uint8_t INFOFRAME_VERSION = 1;
constexpr uint8_t INFOFRAME_LENGTH = 26;
constexpr uint8_t EOTF_ST2084 = 2;
// Word 0 of a packet; ParsePacket compares it against the low nine bits of the word it reads.
constexpr uint32_t PACKET_FOLLOWING_WORDS = 8;
// HandleEvent forces a re-read only on a change from DISCONNECTED to CONNECTED.
constexpr uint32_t CONNECTED = 1;
constexpr uint32_t DISCONNECTED = 2;
constexpr uint32_t IP_GROUP_1 = 1;
constexpr uint32_t IP_GROUP_2 = 2;
// Refreshes without a stream that change nothing yet.
constexpr uint32_t TOLERATED_DISCONNECTS = 2;

// Little-endian: bytes 0x34 then 0x12 read as 0x1234.
uint32_t Le16(const LtCommon::HdrMetaData_t& f, size_t at)
{
    return static_cast<uint32_t>(f.bytes[at]) | (static_cast<uint32_t>(f.bytes[at + 1]) << 8);
}

// The pair at `at` is the low half, the pair at at + 2 the high half.
uint32_t Le32(const LtCommon::HdrMetaData_t& f, size_t at)
{
    return Le16(f, at) | (Le16(f, at + 2) << 16);
}

void PutLe16(LtCommon::HdrMetaData_t& f, size_t at, uint32_t value)
{
    f.bytes[at] = static_cast<uint8_t>(value);
    f.bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Inverse of Le32: the low half goes to `at`, the high half to at + 2.
void PutLe32(LtCommon::HdrMetaData_t& f, size_t at, uint32_t value)
{
    PutLe16(f, at, value);
    PutLe16(f, at + 2, value >> 16);
}

// Four frame bytes, most significant first.
uint32_t Be32(const LtCommon::HdrMetaData_t& f, size_t at)
{
    return (static_cast<uint32_t>(f.bytes[at]) << 24) | (static_cast<uint32_t>(f.bytes[at + 1]) << 16) |
           (static_cast<uint32_t>(f.bytes[at + 2]) << 8) | static_cast<uint32_t>(f.bytes[at + 3]);
}

// Inverse of Be32: i = 0 takes bits 31-24, i = 3 bits 7-0.
void PutBe32(LtCommon::HdrMetaData_t& f, size_t at, uint32_t word)
{
    for (size_t i = 0; i < 4; ++i) {
        f.bytes[at + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    }
}

} // namespace

// Steps in order: unit mode, the "Hdr" group, the sinks, the start-up state with force set, then
// the repeating refresh. Because force is set before it starts, the first refresh always re-reads
// its input.
HdrController::HdrController(CSF::CCsfServer& server, XP::CSchedule& schedule, Lt8668sxControlHal& lt8668sx,
                             Lt86121exControlHal& lt86121ex, IpmxFpgaHal& ipmxFpgaHal)
    : m_Log(log4cpp::Category::getInstance("sw.hdrController")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Lt8668sx(lt8668sx),
      m_Lt86121ex(lt86121ex),
      m_IpmxFpgaHal(ipmxFpgaHal),
      m_Inst(CSF::COid(0u))
{
    // Read only here, so a later change of unit mode is not seen by this object.
    m_UnitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    (void)m_Engine.CreateGroup("Hdr", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    for (const auto& sink : SINKS) {
        (void)m_Engine.RegisterVarSink(sink[0], this, sink[1]);
    }
    UpdateVars();
    m_RefreshEvent = m_Schedule.AddEvent([this] { UpdateHdrConfig(); }, REFRESH_MS, true);
}

// The periodic refresh is cancelled first so it posts nothing more. m_EventLock then keeps Post
// and ReceiveHdr10Meta from adding events while the rest are cancelled.
HdrController::~HdrController()
{
    m_RefreshEvent.Cancel();
    {
        std::lock_guard<std::mutex> lock(m_EventLock);
        m_DecoderRefreshEvent.Cancel();
        for (auto& event : m_Posted) {
            event.Cancel();
        }
        m_Posted.clear();
    }
    for (const auto& sink : SINKS) {
        (void)m_Engine.UnregisterVarSink(sink[0], this, sink[1]);
    }
    m_Subscribers.Clear();
}

void HdrController::SubscribeHdr10Meta(const Hdr10MetaFunctor_t& functor)
{
    m_Subscribers.Subscribe(functor);
}

void HdrController::UnsubscribeHdr10Meta(const Hdr10MetaFunctor_t& functor)
{
    (void)m_Subscribers.Unsubscribe(functor);
}

XP::CSchedule::CEvent HdrController::Post(std::function<void()> work, uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(m_EventLock);
    // Events that already ran or were cancelled are pruned first, so the list keeps only those
    // still pending plus the new one.
    m_Posted.erase(
        std::remove_if(m_Posted.begin(), m_Posted.end(), [](const XP::CSchedule::CEvent& e) { return !e.IsPending(); }),
        m_Posted.end());
    m_Posted.push_back(m_Schedule.AddEvent(std::move(work), delayMs, false));
    return m_Posted.back();
}

uint32_t HdrController::Read(const char* name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}

void HdrController::HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                                const std::string& newVal, const CSF::CParam&)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", label.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    // Parsed once here; for the connection label oldVal is parsed as well.
    const uint32_t value = EventValue::Parse(newVal);
    if (label == "inputselectionPrimary" || label == "inputselectionIpGroup") {
        std::atomic<uint32_t>& field = label == "inputselectionPrimary" ? m_InputType : m_IpGroup;
        // exchange returns the previous value, so force is set only when the selection really
        // changed; a refresh is posted either way.
        if (field.exchange(value) != value) {
            m_Force = true;
        }
    } else if (label == "hdmiinputConnectionStatus") {
        // Only a new connection can bring a new InfoFrame the chip does not flag as changed.
        if (EventValue::Parse(oldVal) != DISCONNECTED || value != CONNECTED) {
            return;
        }
        m_Force = true;
    } else {
        return;
    }
    (void)Post([this] { UpdateHdrConfig(); }, 0);
}

// The current frame is cleared but m_CurrentHdr is kept. The forced refresh that follows therefore
// sees a change unless its candidate is also empty with the same HDR state.
void HdrController::UpdateVars()
{
    m_InputType = CommonInterface::GetActiveInputType(m_Engine);
    m_IpGroup = Read("inputselectionIpGroup", m_Inst);
    m_Force = true;
    m_CurrentFrame = LtCommon::HdrMetaData_t();
}

void HdrController::UpdateHdrConfig()
{
    // Read once so the whole refresh sees one value. Any unit mode other than the transmitter, 0
    // included, takes the decoder path.
    const bool force = m_Force.load();
    if (m_UnitMode == UNIT_MODE_TRANSMITTER) {
        RefreshEncoderHdrMeta(force);
    } else {
        RefreshDecoderHdrMeta(force);
    }
    m_Force = false;
}

void HdrController::ReadHdmiCandidate(bool force, LtCommon::HdrMetaData_t& frame, bool& hdr)
{
    // When not connected, frame and hdr keep what the caller passed (an empty frame and false),
    // which reads as no HDR.
    if (Read("hdmiinputConnectionStatus", HDMI_INST) != CONNECTED) {
        return;
    }
    if (m_Lt8668sx.GetHdrChangedStatus() || force) {
        frame = m_Lt8668sx.GetHdrMetaData();
        hdr = IsHdrInputSource(frame);
    } else {
        // Returning the stored state makes StoreCandidate report no change.
        frame = m_CurrentFrame;
        hdr = m_CurrentHdr;
    }
}

bool HdrController::StoreCandidate(const LtCommon::HdrMetaData_t& frame, bool hdr)
{
    // Both the HDR flag and every frame byte must match for nothing to happen.
    if (hdr == m_CurrentHdr && frame == m_CurrentFrame) {
        return false;
    }
    m_CurrentHdr = hdr;
    m_CurrentFrame = frame;
    return true;
}

// Publishes 1 or 2 as a decimal string.
void HdrController::PublishStatus(bool hdr)
{
    (void)m_Engine.UpdateVar("hdrStatus", m_Inst, std::to_string(hdr ? HDR_STATUS_ON : HDR_STATUS_OFF), false,
                             CSF::CParam(), true);
}

// Any input other than HDMI yields an empty candidate, so leaving HDMI publishes HDR off once. On
// a change the order is status, packet and LT86121EX, then the subscribers, who get a default
// record when the frame is not HDR.
void HdrController::RefreshEncoderHdrMeta(bool force)
{
    LtCommon::HdrMetaData_t frame;
    bool hdr = false;
    if (m_InputType == INPUT_TYPE_HDMI) {
        ReadHdmiCandidate(force, frame, hdr);
    }
    if (!StoreCandidate(frame, hdr)) {
        return;
    }
    SW_LOG_INFO(m_Log, "Update encoder HDR status %d and data", hdr ? 1 : 0);
    PublishStatus(hdr);
    SetEncoderHdrOutput();
    const Hdr10Meta_t meta = ConvertLtHdrToHdrMeta(m_CurrentFrame, m_CurrentHdr);
    m_Subscribers.Fire(meta);
}

void HdrController::RefreshDecoderHdrMeta(bool force)
{
    LtCommon::HdrMetaData_t frame;
    bool hdr = false;
    // Snapshots of the atomics, so an event during the refresh cannot mix two selections.
    const uint32_t inputType = m_InputType;
    const uint32_t ipGroup = m_IpGroup;
    bool disconnected = false;
    if (inputType == INPUT_TYPE_HDMI) {
        ReadHdmiCandidate(force, frame, hdr);
    } else if (inputType == INPUT_TYPE_IP && ipGroup == IP_GROUP_1) {
        // IP group 1 re-reads the receive logic's packet at every refresh; StoreCandidate filters
        // repeats.
        if (Read("ipmxinputConnectionStatus", IP_GROUP_1_INST) == CONNECTED) {
            ParsePacket(ReadPacket(), frame);
            hdr = IsHdrInputSource(frame);
            m_DisconnectCount = 0;
        } else {
            disconnected = true;
        }
    } else if (inputType == INPUT_TYPE_IP && ipGroup == IP_GROUP_2) {
        if (Read("ipmxinputConnectionStatus", IP_GROUP_2_INST) == CONNECTED) {
            // While the stream runs the decoder's own notifications drive the output; only a
            // stream that returns gets its last metadata applied again.
            if (m_DisconnectCount == 0) {
                return;
            }
            // Cleared before re-applying, so the next connected refresh returns early again.
            m_DisconnectCount = 0;
            std::lock_guard<std::mutex> lock(m_DecoderLock);
            frame = ConvertHdrMetaToLtHdr(m_DecoderMeta);
            hdr = IsHdrInputSource(frame);
        } else {
            disconnected = true;
        }
    }
    // With two tolerated, the third consecutive refresh without a stream stores an empty frame and
    // publishes HDR off. The HDMI input neither raises nor clears the count. Any other input type
    // or group gives an empty candidate with no grace.
    if (disconnected && ++m_DisconnectCount <= TOLERATED_DISCONNECTS) {
        return;
    }
    if (!StoreCandidate(frame, hdr)) {
        return;
    }
    SW_LOG_INFO(m_Log, "Update decoder HDR status %d and data", hdr ? 1 : 0);
    PublishStatus(hdr);
    SetDecoderHdrOutput();
}

void HdrController::ReceiveHdr10Meta(const Hdr10Meta_t& meta)
{
    SW_LOG_INFO(m_Log, "Get HDR meta %d %d", meta.masteringPresent, meta.lightLevelPresent);
    {
        // The record is stored under m_DecoderLock, which is released before m_EventLock is taken,
        // so this method never holds both.
        std::lock_guard<std::mutex> lock(m_DecoderLock);
        m_DecoderMeta = meta;
    }
    std::lock_guard<std::mutex> lock(m_EventLock);
    // Cancelling the pending refresh first collapses a burst into one run; holding m_EventLock
    // keeps the destructor from missing the new event.
    m_DecoderRefreshEvent.Cancel();
    m_DecoderRefreshEvent = m_Schedule.AddEvent([this] { Refresh2ndDecoderHdrMeta(); }, 0, false);
}

// Unlike the periodic path, this does not compare with the stored state: it always stores,
// publishes and configures. For any selection other than IP group 2 it stores an empty frame and
// publishes HDR off.
void HdrController::Refresh2ndDecoderHdrMeta()
{
    LtCommon::HdrMetaData_t frame;
    {
        // The conversion runs under the lock so the record cannot change while half copied.
        std::lock_guard<std::mutex> lock(m_DecoderLock);
        frame = ConvertHdrMetaToLtHdr(m_DecoderMeta);
    }
    bool hdr = false;
    const uint32_t inputType = m_InputType;
    const uint32_t ipGroup = m_IpGroup;
    if (inputType == INPUT_TYPE_IP && ipGroup == IP_GROUP_2) {
        hdr = IsHdrInputSource(frame);
        SW_LOG_INFO(m_Log, "HDR meta data status %d", hdr ? 1 : 0);
    } else {
        frame = LtCommon::HdrMetaData_t();
        SW_LOG_INFO(m_Log, "Unsupport input source %u %u", inputType, ipGroup);
    }
    m_CurrentFrame = frame;
    m_CurrentHdr = hdr;
    SW_LOG_INFO(m_Log, "Update 2nd decoder HDR status %d and data", hdr ? 1 : 0);
    PublishStatus(hdr);
    SetDecoderHdrOutput();
}

void HdrController::SetEncoderHdrOutput()
{
    SW_LOG_INFO(m_Log, "Set encoder HDR output");
    WritePacket(BuildPacket());
    // The packet is always written; the LT86121EX is configured only while the HDMI output is
    // enabled.
    if (Read("hdmioutputEnable", HDMI_INST) == ENABLE_ON) {
        ConfigLt86121();
    }
}

void HdrController::SetDecoderHdrOutput()
{
    SW_LOG_INFO(m_Log, "Set decoder HDR output");
    ConfigLt86121();
}

// HDR is judged from m_CurrentFrame itself, and a retry re-reads it, so a retry sends the latest
// frame. Success clears the failure count. With five attempts, four retries 500 ms apart follow
// the first failure, and the fifth failure is logged and resets the count.
void HdrController::ConfigLt86121()
{
    const bool hdr = IsHdrInputSource(m_CurrentFrame);
    const auto command =
        hdr ? Lt86121exControlHal::LT86121EX_COMMAND_HDR_ON : Lt86121exControlHal::LT86121EX_COMMAND_HDR_OFF;
    const LtCommon::HdrMetaData_t frame = m_CurrentFrame;
    // Switching HDR off passes no frame.
    if (m_Lt86121ex.Config(command, hdr ? &frame : nullptr)) {
        m_ConfigFailures = 0;
        return;
    }
    if (++m_ConfigFailures >= CONFIG_ATTEMPTS) {
        m_ConfigFailures = 0;
        SW_LOG_ERROR(m_Log, "%s: Failed to configure HDR ON/OFF.", "ConfigLt86121");
        return;
    }
    (void)Post([this] { ConfigLt86121(); }, CONFIG_RETRY_MS);
}

// The checksum at byte 3 is not checked, and any EOTF other than 2 counts as not HDR.
bool HdrController::IsHdrInputSource(const LtCommon::HdrMetaData_t& frame)
{
    return frame.bytes[0] == INFOFRAME_TYPE && frame.bytes[1] == INFOFRAME_VERSION &&
           frame.bytes[2] == INFOFRAME_LENGTH && frame.bytes[4] == EOTF_ST2084;
}

// Frame offsets: primaries at 6, 10 and 14, white point at 18, luminance at 22 and 24, MaxCLL at
// 26 and MaxFALL at 28. A non-HDR frame returns a default record. An HDR frame sets both present
// flags, even when its light levels are zero.
Hdr10Meta_t HdrController::ConvertLtHdrToHdrMeta(const LtCommon::HdrMetaData_t& frame, bool hdr)
{
    Hdr10Meta_t meta;
    if (!hdr) {
        return meta;
    }
    // The record orders the primaries as the codec's mastering-display message does: the
    // InfoFrame's second and third primaries trade places.
    meta.masteringPresent = 1;
    // Le32 at 6 takes bytes 6-7 as the low half and 8-9 as the high half.
    meta.primaries[0] = Le32(frame, 6);
    meta.primaries[1] = Le32(frame, 14);
    meta.primaries[2] = Le32(frame, 10);
    meta.whitePoint = Le32(frame, 18);
    meta.maxLuminance = Le16(frame, 22);
    meta.minLuminance = Le16(frame, 24);
    meta.lightLevelPresent = 1;
    meta.maxCll = static_cast<uint16_t>(Le16(frame, 26));
    meta.maxFall = static_cast<uint16_t>(Le16(frame, 28));
    return meta;
}

// For the fields it writes, this is the inverse of ConvertLtHdrToHdrMeta, with primaries 1 and 2
// trading back. A record with neither flag, such as the all-zero flush record, gives an all-zero
// frame, which IsHdrInputSource rejects.
LtCommon::HdrMetaData_t HdrController::ConvertHdrMetaToLtHdr(const Hdr10Meta_t& meta)
{
    LtCommon::HdrMetaData_t frame;
    if (meta.masteringPresent != 0) {
        PutLe32(frame, 6, meta.primaries[0]);
        PutLe32(frame, 10, meta.primaries[2]);
        PutLe32(frame, 14, meta.primaries[1]);
        PutLe32(frame, 18, meta.whitePoint);
    }
    if (meta.lightLevelPresent != 0) {
        PutLe16(frame, 26, meta.maxCll);
        PutLe16(frame, 28, meta.maxFall);
    }
    if (meta.masteringPresent != 0 || meta.lightLevelPresent != 0) {
        frame.bytes[0] = INFOFRAME_TYPE;
        frame.bytes[1] = INFOFRAME_VERSION;
        frame.bytes[2] = INFOFRAME_LENGTH;
        frame.bytes[4] = EOTF_ST2084;
        // The display drops an InfoFrame whose bytes do not sum to 0.
        frame.bytes[LtCommon::HdrMetaData_t::CHECKSUM_BYTE] = LtCommon::CalculateHdrDataCheckSum(frame);
    }
    return frame;
}

// Word 1 carries type, version and length from high to low, with the EOTF in the low byte; byte 3,
// the checksum, is skipped. Word 2 carries byte 5 and then bytes 6-8. Words 3 to 7 carry bytes
// 9-28 four to a word, most significant first, and word 8 carries byte 29 in its top byte.
// Example: type 0x87, version 1, length 26 and EOTF 2 give word 1 = 0x87011A02.
XP::CSlice<uint32_t> HdrController::PackFrame(const LtCommon::HdrMetaData_t& f)
{
    XP::CSlice<uint32_t> packet(PACKET_WORDS);
    packet[0] = PACKET_FOLLOWING_WORDS;
    packet[1] = (static_cast<uint32_t>(f.bytes[0]) << 24) | (static_cast<uint32_t>(f.bytes[1]) << 16) |
                (static_cast<uint32_t>(f.bytes[2]) << 8) | (f.bytes[4] & 0x07u);
    packet[2] = (static_cast<uint32_t>(f.bytes[5] & 0x07u) << 24) | (static_cast<uint32_t>(f.bytes[6]) << 16) |
                (static_cast<uint32_t>(f.bytes[7]) << 8) | f.bytes[8];
    for (size_t word = 3; word <= 7; ++word) {
        packet[word] = Be32(f, 9 + 4 * (word - 3));
    }
    packet[8] = static_cast<uint32_t>(f.bytes[29]) << 24;
    return packet;
}

void HdrController::ParsePacket(const XP::CSlice<uint32_t>& packet, LtCommon::HdrMetaData_t& frame)
{
    // Cleared first, so a rejected packet leaves an all-zero frame, which is not HDR.
    frame = LtCommon::HdrMetaData_t();
    // Only the low nine bits of word 0 are compared, so its higher bits may hold anything.
    if (packet.Size() < PACKET_WORDS || (packet[0] & 0x1FFu) != PACKET_FOLLOWING_WORDS) {
        return;
    }
    frame.bytes[0] = static_cast<uint8_t>(packet[1] >> 24);
    frame.bytes[1] = static_cast<uint8_t>(packet[1] >> 16);
    frame.bytes[2] = static_cast<uint8_t>(packet[1] >> 8);
    frame.bytes[4] = static_cast<uint8_t>(packet[1] & 0x07u);
    frame.bytes[5] = static_cast<uint8_t>((packet[2] >> 24) & 0x07u);
    frame.bytes[6] = static_cast<uint8_t>(packet[2] >> 16);
    frame.bytes[7] = static_cast<uint8_t>(packet[2] >> 8);
    frame.bytes[8] = static_cast<uint8_t>(packet[2]);
    for (size_t word = 3; word <= 7; ++word) {
        PutBe32(frame, 9 + 4 * (word - 3), packet[word]);
    }
    frame.bytes[29] = static_cast<uint8_t>(packet[8] >> 24);
    // The checksum is not carried in the packet, so it is recomputed over the rebuilt bytes.
    frame.bytes[LtCommon::HdrMetaData_t::CHECKSUM_BYTE] = LtCommon::CalculateHdrDataCheckSum(frame);
}

XP::CSlice<uint32_t> HdrController::BuildPacket() const
{
    return PackFrame(m_CurrentFrame);
}

void HdrController::WritePacket(const XP::CSlice<uint32_t>& packet)
{
    m_IpmxFpgaHal.WriteHdrCpuData(packet);
}

XP::CSlice<uint32_t> HdrController::ReadPacket()
{
    // Sized to PACKET_WORDS before the read so that ParsePacket's size check passes.
    XP::CSlice<uint32_t> packet(PACKET_WORDS);
    m_IpmxFpgaHal.ReadHdrCpuData(packet);
    return packet;
}

LtCommon::HdrMetaData_t HdrController::GetCurrentFrame() const
{
    return m_CurrentFrame;
}

bool HdrController::IsCurrentHdr() const
{
    return m_CurrentHdr;
}
