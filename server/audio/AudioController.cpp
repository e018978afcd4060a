/*
 * Keeps the unit's audio configuration in m_Cfg, filled from data-engine variables, and applies it
 * to the IPMX, digital, analog and Dante hardware layers. Client operations (ExecuteOp) and
 * variable changes (HandleEvent) store values through the name tables below and mark dirty flags
 * in m_Flags. A commit then posts CommitConfig on m_Schedule, which applies only what the flags
 * mark. Dante service work runs apart, as UpdateDanteAudio passes on m_DanteSchedule. m_Lock
 * guards m_Cfg, m_Flags, the Dante state and the held events, and hardware calls run outside it on
 * copies.
 */
#include "audio/AudioController.h"

#include "audio/AudioEventValue.h"
#include "common/NetworkTypes.h"
#include "core/CommonInterface.h"
#include "core/DiscoverFeatures.h"
#include "csf/CCsfServer.h"
#include "csf/CDbThread.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "hal/AnalogAudioHal.h"
#include "hal/DanteAudioHal.h"
#include "hal/DigitalAudioHal.h"
#include "hal/IpmxFpgaHal.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cmath>

namespace {

constexpr char DB_AUTH_USER[] = "csf.server";
const CSF::COid SELECTION_INST(".0");
const CSF::COid AUDIO_INST(".1");

constexpr uint32_t OUTPUT_STATE_OFF = 2;
constexpr uint32_t DIRECTION_INPUT = 1;
constexpr uint32_t DIRECTION_OUTPUT = 2;
constexpr uint32_t WANTED_RUN = 1;
constexpr uint32_t WANTED_IDLE = 2;
constexpr uint32_t DANTE_IN_USE = 1;
constexpr uint32_t DANTE_NOT_IN_USE = 2;
constexpr uint32_t MANUAL = 2;

// How HandleEvent treats a followed variable.
enum Drop_e { DROP_ZERO, DROP_BELOW_2, DROP_ABOVE_3, DROP_NEVER };
// RAISE_DIGITAL, RAISE_OUTPUT_STATE, RAISE_ANALOG and RAISE_DANTE each set the m_Flags member of
// that name when a row's value is stored. The other bits change how the value is stored or what
// follows the store.
enum FlagBits_e : uint32_t {
    RAISE_DIGITAL = 1u << 0,
    RAISE_OUTPUT_STATE = 1u << 1,
    RAISE_ANALOG = 1u << 2,
    RAISE_DANTE = 1u << 3,
    RAISE_CORRECT = 1u << 4, // the transmitter re-derives its packet interval
    RAISE_LAYOUT = 1u << 5,  // the field is a layout whose channel number follows
    RAISE_RATE_HZ = 1u << 6, // the value is a rate in Hz, stored as its code
    RAISE_LOW8 = 1u << 7,    // volumes keep their low 8 bits
};

using Field_t = uint32_t AudioController::Config_t::*;
using C = AudioController::Config_t;

// One followed variable. HandleEvent matches name, skips values that drop rejects, stores into
// field, sets the flags' dirty members and ORs volume into the pending volume mask. If derived is
// set, it receives the channel number computed from the stored layout.
struct VarRow_t {
    const char* name;
    Field_t field;
    Drop_e drop;
    uint32_t flags;
    uint8_t volume;
    Field_t derived; // the channel number of a layout
};

// Searched linearly by exact name, and only the first match is used. A variable not listed here is
// ignored by HandleEvent.
const VarRow_t VAR_ROWS[] = {
    {"inputselectionActiveSrc", &C::activeSrc, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"outputState", &C::outputState, DROP_ZERO, RAISE_DIGITAL | RAISE_ANALOG | RAISE_DANTE, 0, nullptr},
    {"hdmiinputAudioSourceType", &C::hdmiSourceType, DROP_BELOW_2, RAISE_OUTPUT_STATE | RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioMode", &C::ipMode, DROP_BELOW_2, RAISE_OUTPUT_STATE | RAISE_DIGITAL, 0, nullptr},
    {"hdmiinputAudioChannelSamples", &C::hdmiSampleRate, DROP_ZERO, RAISE_DIGITAL | RAISE_CORRECT | RAISE_RATE_HZ, 0,
     nullptr},
    {"hdmiinputAudioBitDepth", &C::hdmiBitDepth, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioSampleRate", &C::ipSampleRate, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioPacketInterval", &C::packetInterval, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"inputselectionAudioSampleRate", &C::selSampleRate, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"hdmiinputAudioChannelNumber", &C::hdmiChannelNumber, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioBitDepth", &C::ipBitDepth, DROP_ZERO, RAISE_OUTPUT_STATE | RAISE_DIGITAL, 0, nullptr},
    {"inputselectionAudioBitDepth", &C::selBitDepth, DROP_ZERO, RAISE_OUTPUT_STATE | RAISE_DIGITAL, 0, nullptr},
    {"inputselectionAudioSourceType", &C::selSourceType, DROP_BELOW_2, RAISE_DIGITAL, 0, nullptr},
    {"inputselectionAudioSource", &C::selSource, DROP_ZERO, RAISE_DIGITAL | RAISE_DANTE, 0, nullptr},
    {"st2110inputaudioChannelNumber", &C::ipChannelNumber, DROP_NEVER, RAISE_DIGITAL, 0, nullptr},
    {"inputselectionAudioChannelNumber", &C::selChannelNumber, DROP_NEVER, RAISE_DIGITAL, 0, nullptr},
    {"hdmiinputAudioChannelLayout", &C::hdmiChannelLayout, DROP_NEVER, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioChannelLayout", &C::ipChannelLayout, DROP_NEVER, RAISE_DIGITAL | RAISE_LAYOUT, 0,
     &C::ipChannelNumberLayout},
    {"inputselectionAudioChannelLayout", &C::selChannelLayout, DROP_NEVER, RAISE_DIGITAL | RAISE_LAYOUT, 0,
     &C::selChannelNumberLayout},
    {"audiodecodeNativeCodecType", &C::decodeCodec, DROP_NEVER, 0, 0, nullptr},
    {"audioencodeOutputCodecType", &C::encodeCodec, DROP_NEVER, 0, 0, nullptr},
    {"inputselectionAudioIpGroup", &C::ipGroup, DROP_NEVER, 0, 0, nullptr},
    {"danteaudioinputSampleRate", &C::danteInputSampleRate, DROP_ZERO, RAISE_DIGITAL | RAISE_DANTE, 0, nullptr},
    {"danteaudiooutputAudioSource", &C::danteOutputSource, DROP_ZERO, RAISE_DANTE, 0, nullptr},
    {"danteaudiooutputEnable", &C::danteOutputEnable, DROP_ZERO, RAISE_DANTE, 0, nullptr},
    {"hdmioutputAudioVolumeControl", &C::digitalVolume, DROP_NEVER, RAISE_LOW8, AudioController::VOLUME_DIGITAL,
     nullptr},
    {"hdmioutputAudioOutputMuteEnable", &C::digitalMute, DROP_ZERO, 0, AudioController::VOLUME_DIGITAL, nullptr},
    {"danteaudiooutputVolumeControl", &C::danteVolume, DROP_NEVER, RAISE_LOW8, AudioController::VOLUME_DANTE, nullptr},
    {"danteaudiooutputMuteEnable", &C::danteMute, DROP_ZERO, 0, AudioController::VOLUME_DANTE, nullptr},
    {"st2110inputaudioAes67Enable", &C::aes67Enable, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioAes67SampleRate", &C::aes67SampleRate, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioAes67BitDepth", &C::aes67BitDepth, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioAes67PacketInterval", &C::aes67PacketInterval, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioAes67ChannelNumber", &C::aes67ChannelNumber, DROP_ZERO, RAISE_DIGITAL, 0, nullptr},
    {"st2110inputaudioAes67ChannelMask", &C::aes67ChannelMask, DROP_ABOVE_3, RAISE_DIGITAL, 0, nullptr},
};

// Client operations: the field and what a change raises.
struct OpRow_t {
    const char* name;
    Field_t field;
    uint32_t flags;
    uint8_t volume;
};

// A field can be written both by a client operation and by a followed variable. For example,
// packetInterval takes st2110outputaudioPacketInterval here and st2110inputaudioPacketInterval in
// VAR_ROWS.
const OpRow_t OP_ROWS[] = {
    {"st2110outputaudioPacketInterval", &C::packetInterval, RAISE_DIGITAL | RAISE_CORRECT, 0},
    {"st2110outputaudioPacketIntervalMode", &C::packetIntervalMode, RAISE_DIGITAL | RAISE_CORRECT, 0},
    {"st2110outputaudioChannelSelect", &C::channelSelect, RAISE_DIGITAL, 0},
    {"analogaudioDirection", &C::analogDirection, RAISE_ANALOG, 0},
    {"analogaudioOutputEnable", &C::analogOutputEnable, RAISE_ANALOG, 0},
    {"analogaudioToneEnable", &C::toneEnable, RAISE_ANALOG, AudioController::VOLUME_ANALOG},
    {"analogaudioInputAudioSource", &C::analogInputSource, RAISE_DANTE, 0},
    {"st2110outputaudioVolumeControl", &C::ipmxVolume, RAISE_LOW8, AudioController::VOLUME_IPMX},
    {"st2110outputaudioMuteEnable", &C::ipmxMute, 0, AudioController::VOLUME_IPMX},
    {"analogaudioOutputVolumeControl", &C::analogVolume, RAISE_LOW8, AudioController::VOLUME_ANALOG},
    {"analogaudioOutputMuteEnable", &C::analogMute, 0, AudioController::VOLUME_ANALOG},
};

// A dropped value is not stored and raises nothing. DROP_BELOW_2 rejects 0 and 1, DROP_ABOVE_3
// rejects 4 and up, and DROP_NEVER stores even 0.
bool Dropped(Drop_e drop, uint32_t value)
{
    switch (drop) {
    case DROP_ZERO: return value == 0;
    case DROP_BELOW_2: return value < 2;
    case DROP_ABOVE_3: return value > 3;
    case DROP_NEVER: return false;
    }
    return false;
}

std::string NetworkName(uint32_t connector)
{
    return CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(connector));
}

uint32_t ChannelNumberOfLayout(uint32_t layout)
{
    return CommonInterface::GetTranslateAudioChannelNumberLayout(static_cast<AudioChannelLayout_e>(layout));
}

// Turns a rate in hertz into the sample-rate code kept in the config. It is used for the HDMI
// channel-samples variable both at load and on events.
uint32_t RateCodeOfHz(uint32_t hz)
{
    return IpmxCommon::GetTranslateAudioSampleRate(static_cast<unsigned>(hz));
}

} // namespace

// unitMode and dante go into m_Cfg before BuildDataGroup, which reads them to choose groups and
// sinks. The three start-up steps are posted under m_Lock, as PostLocked requires, in the order
// UpdateVars, Initialize, CommitConfig.
AudioController::AudioController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                                 IpmxFpgaHal& ipmxFpgaHal, DigitalAudioHal& digitalAudio, AnalogAudioHal& analogAudio,
                                 DanteAudioHal& danteAudio, bool runDanteThread)
    : m_Log(log4cpp::Category::getInstance("sw.audioController")),
      m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_IpmxFpgaHal(ipmxFpgaHal),
      m_DigitalAudio(digitalAudio),
      m_AnalogAudio(analogAudio),
      m_DanteAudio(danteAudio),
      m_Inst(inst)
{
    // The Dante thread object is created in every case, but it runs m_DanteSchedule only when the
    // Dante feature is present and runDanteThread is true.
    m_DanteThread = std::make_unique<CSF::CDbThread>(
        m_Engine, [this] { return m_DanteSchedule.ProcessSchedule(); }, XP::CThread::GetPriority(), "SW-AudioDante");
    (void)server.RegCsfEventHandler(this);
    const bool dante = DiscoverFeatures::Instance()->IsFeatureSupported(DiscoverFeatures::FEATURE_DANTE);
    if (dante && runDanteThread) {
        (void)m_DanteThread->Run();
    }
    const UnitMode_e unitMode = CommonInterface::GetUnitMode(m_Engine, m_Log);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Cfg.dante = dante;
        m_Cfg.unitMode = unitMode;
    }
    BuildDataGroup();
    std::lock_guard<std::mutex> lock(m_Lock);
    PostLocked([this] { UpdateVars(); });
    PostLocked([this] { Initialize(); });
    PostLocked([this] { CommitConfig(); });
    // The status publisher repeats every STATUS_PERIOD_MS. Its handle is kept so the destructor
    // can cancel it.
    m_StatusEvent = m_Schedule.AddEvent([this] { UpdateStatus(); }, STATUS_PERIOD_MS, true);
}

// Cancels every held event under m_Lock before stopping the Dante schedule and thread. It then
// unregisters exactly the name and instance pairs that BuildDataGroup recorded in m_Sinks.
AudioController::~AudioController()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_StatusEvent.Cancel();
        m_DanteEvent.Cancel();
        for (XP::CSchedule::CEvent& event : m_Posted) {
            event.Cancel();
        }
    }
    m_DanteSchedule.Stop();
    m_DanteThread->Cancel();
    for (const auto& [name, inst] : m_Sinks) {
        (void)m_Engine.UnregisterVarSink(name, this, inst);
    }
    (void)m_Engine.UnregCsfEventHandler(this);
}

// Pairs each name with the instance it is followed at: selection variables at .0, the unit's own
// at .1, and inputselectionActiveSrc at .%. The groups and sinks depend on the Dante feature and
// the unit mode, so a unit that is neither transmitter nor receiver gets only the analog group and
// the common sinks. The whole list is registered in one pass at the end.
void AudioController::BuildDataGroup()
{
    const Config_t cfg = Snapshot();
    (void)m_Engine.CreateGroup("AnalogAudio", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
    m_Sinks.emplace_back("inputselectionActiveSrc", ".%");
    for (const char* name :
         {"outputState", "inputselectionAudioSource", "inputselectionAudioSourceType", "inputselectionAudioBitDepth",
          "inputselectionAudioChannelNumber", "inputselectionAudioChannelLayout", "inputselectionAudioSampleRate"}) {
        m_Sinks.emplace_back(name, SELECTION_INST.OidStr());
    }
    for (const char* name : {"hdmiinputAudioSourceType", "hdmiinputAudioChannelSamples", "hdmiinputAudioBitDepth",
                             "hdmiinputAudioChannelNumber", "hdmiinputAudioChannelLayout"}) {
        m_Sinks.emplace_back(name, AUDIO_INST.OidStr());
    }
    if (cfg.dante) {
        (void)m_Engine.CreateGroup("DanteDevice", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
        for (const char* name : {"danteaudioinputSampleRate", "danteaudiooutputAudioSource", "danteaudiooutputEnable",
                                 "danteaudiooutputVolumeControl", "danteaudiooutputMuteEnable"}) {
            m_Sinks.emplace_back(name, AUDIO_INST.OidStr());
        }
    }
    if (cfg.unitMode == UNIT_MODE_TRANSMITTER) {
        (void)m_Engine.CreateGroup("St2110OutputAudio", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
        m_Sinks.emplace_back("audioencodeOutputCodecType", AUDIO_INST.OidStr());
    } else if (cfg.unitMode == UNIT_MODE_RECEIVER) {
        (void)m_Engine.CreateGroup("St2110InputAudio", m_Inst, this, CSF::CParam(), CSF::CParam(), CSF::CParam());
        for (const char* name :
             {"st2110inputaudioMode", "st2110inputaudioSampleRate", "st2110inputaudioBitDepth",
              "st2110inputaudioPacketInterval", "st2110inputaudioChannelNumber", "st2110inputaudioChannelLayout",
              "hdmioutputAudioVolumeControl", "hdmioutputAudioOutputMuteEnable", "audiodecodeNativeCodecType",
              "st2110inputaudioAes67Enable", "st2110inputaudioAes67ChannelMask", "st2110inputaudioAes67SampleRate",
              "st2110inputaudioAes67BitDepth", "st2110inputaudioAes67PacketInterval",
              "st2110inputaudioAes67ChannelNumber"}) {
            m_Sinks.emplace_back(name, AUDIO_INST.OidStr());
        }
        m_Sinks.emplace_back("inputselectionAudioIpGroup", SELECTION_INST.OidStr());
    }
    for (const auto& [name, inst] : m_Sinks) {
        (void)m_Engine.RegisterVarSink(name, this, inst);
    }
}

AudioController::Config_t AudioController::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Cfg;
}

bool AudioController::IsDanteStarted() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_DanteStarted;
}

// Returns the engine's value as uint32, read as the csf.server user, with 0 given as the default
// to ToUInt32.
uint32_t AudioController::Read(const char* name, const CSF::COid& inst) const
{
    return m_Engine.GetVar(DB_AUTH_USER, name, inst, true).Val().ToUInt32(0);
}

// Writes the value to the engine as decimal text.
void AudioController::Publish(const char* name, const CSF::COid& inst, uint32_t value)
{
    (void)m_Engine.UpdateVar(name, inst, std::to_string(value), false, CSF::CParam(), true);
}

// The caller holds m_Lock. Only a real change sets m_Flags.commit: storing 5 over 5 returns false
// and leaves the flag as it was, so a repeated value by itself causes no commit.
bool AudioController::StoreLocked(uint32_t Config_t::*field, uint32_t value)
{
    if (m_Cfg.*field == value) {
        return false;
    }
    m_Cfg.*field = value;
    m_Flags.commit = true;
    return true;
}

// Reads every variable into a copy without holding m_Lock, since each Read goes to the engine,
// then replaces m_Cfg in one step. Volumes keep their low byte, so 300 becomes 44, and the HDMI
// rate is turned from hertz into its code. Dante and mode-specific fields are read only when they
// apply; otherwise they keep their values.
void AudioController::UpdateVars()
{
    Config_t cfg = Snapshot();
    auto sel = [this](const char* name) { return Read(name, SELECTION_INST); };
    auto own = [this](const char* name) { return Read(name, AUDIO_INST); };
    cfg.outputState = sel("outputState");
    cfg.selSource = sel("inputselectionAudioSource");
    cfg.selSourceType = sel("inputselectionAudioSourceType");
    cfg.selSampleRate = sel("inputselectionAudioSampleRate");
    cfg.selBitDepth = sel("inputselectionAudioBitDepth");
    cfg.selChannelNumber = sel("inputselectionAudioChannelNumber");
    cfg.selChannelLayout = sel("inputselectionAudioChannelLayout");
    cfg.analogDirection = own("analogaudioDirection");
    cfg.analogInputSource = own("analogaudioInputAudioSource");
    cfg.analogOutputEnable = own("analogaudioOutputEnable");
    cfg.analogVolume = own("analogaudioOutputVolumeControl") & 0xFF;
    cfg.analogMute = own("analogaudioOutputMuteEnable");
    cfg.toneEnable = own("analogaudioToneEnable");
    if (cfg.dante) {
        cfg.danteConfig.devicePrefix =
            m_Engine.GetVar(DB_AUTH_USER, "dantedevicePrefix", AUDIO_INST, true).Val().ToString("");
        cfg.danteConfig.networkName = NetworkName(own("dantedeviceNic"));
        cfg.danteOutputSource = own("danteaudiooutputAudioSource");
        cfg.danteOutputEnable = own("danteaudiooutputEnable");
        cfg.danteVolume = own("danteaudiooutputVolumeControl") & 0xFF;
        cfg.danteMute = own("danteaudiooutputMuteEnable");
    }
    cfg.hdmiSourceType = own("hdmiinputAudioSourceType");
    cfg.hdmiSampleRate = RateCodeOfHz(own("hdmiinputAudioChannelSamples"));
    cfg.hdmiBitDepth = own("hdmiinputAudioBitDepth");
    if (cfg.unitMode == UNIT_MODE_TRANSMITTER) {
        cfg.packetIntervalMode = own("st2110outputaudioPacketIntervalMode");
        cfg.packetInterval = own("st2110outputaudioPacketInterval");
        cfg.hdmiChannelNumber = own("hdmiinputAudioChannelNumber");
        cfg.hdmiChannelLayout = own("hdmiinputAudioChannelLayout");
        cfg.channelSelect = own("st2110outputaudioChannelSelect");
        cfg.encodeCodec = own("audioencodeOutputCodecType");
        cfg.ipmxVolume = own("st2110outputaudioVolumeControl") & 0xFF;
        cfg.ipmxMute = own("st2110outputaudioMuteEnable");
        cfg.st2110OutputOn = own("st2110outputaudioState") == ENABLE_ON;
    } else if (cfg.unitMode == UNIT_MODE_RECEIVER) {
        cfg.ipMode = own("st2110inputaudioMode");
        cfg.ipSampleRate = own("st2110inputaudioSampleRate");
        cfg.ipBitDepth = own("st2110inputaudioBitDepth");
        cfg.packetInterval = own("st2110inputaudioPacketInterval");
        cfg.ipChannelNumber = own("st2110inputaudioChannelNumber");
        cfg.ipChannelLayout = own("st2110inputaudioChannelLayout");
        cfg.decodeCodec = own("audiodecodeNativeCodecType");
        cfg.ipGroup = sel("inputselectionAudioIpGroup");
        cfg.aes67Enable = own("st2110inputaudioAes67Enable");
        cfg.aes67ChannelMask = own("st2110inputaudioAes67ChannelMask");
        cfg.aes67SampleRate = own("st2110inputaudioAes67SampleRate");
        cfg.aes67BitDepth = own("st2110inputaudioAes67BitDepth");
        cfg.aes67PacketInterval = own("st2110inputaudioAes67PacketInterval");
        cfg.aes67ChannelNumber = own("st2110inputaudioAes67ChannelNumber");
        cfg.digitalVolume = own("hdmioutputAudioVolumeControl") & 0xFF;
        cfg.digitalMute = own("hdmioutputAudioOutputMuteEnable");
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Cfg = cfg;
    }
    // Runs after the store, because CorrectConfig reads packetIntervalMode and hdmiSampleRate from
    // m_Cfg.
    if (cfg.unitMode == UNIT_MODE_TRANSMITTER) {
        CorrectConfig();
    }
}

// A transmitter opens the I2S input. Every other mode, not only a receiver, takes the mute branch.
void AudioController::Initialize()
{
    if (Snapshot().unitMode == UNIT_MODE_TRANSMITTER) {
        m_DigitalAudio.OpenI2sInput();
    } else {
        // Muted until the first commit that carries a format change.
        m_IpmxFpgaHal.SetAudioOutputMute(true);
    }
}

// In manual mode (2), the interval is the client's stored variable; otherwise it follows the HDMI
// rate code. The result goes into m_Cfg and is written back to the engine, so the published
// interval matches the one in use.
void AudioController::CorrectConfig()
{
    const Config_t cfg = Snapshot();
    uint32_t interval = 0;
    if (cfg.packetIntervalMode == MANUAL) {
        m_Log.debug("%s The audio packet interval is changed to manual", "CorrectConfig");
        interval = Read("st2110outputaudioPacketInterval", AUDIO_INST);
    } else {
        m_Log.debug("%s The audio packet interval is changed to auto", "CorrectConfig");
        interval = IpmxCommon::GetAudioPacketInterval(static_cast<AudioSampleRate_e>(cfg.hdmiSampleRate));
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Cfg.packetInterval = interval;
    }
    Publish("st2110outputaudioPacketInterval", AUDIO_INST, interval);
}

// Stores a client operation's value and applies nothing itself, leaving that to the commit. A
// label not handled here falls through the table and returns success with nothing changed.
CSF::CRet AudioController::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    const std::string& label = op.Label();
    m_Log.debug("%s(%u) %s", "ExecuteOp", static_cast<unsigned>(__LINE__), label.c_str());
    // The Dante name and network always mark the capability file and a Dante pass, even when the
    // text is the same. Only a changed text also asks for a commit.
    if (label == "dantedevicePrefix" || label == "dantedeviceNic") {
        const std::string text =
            label == "dantedevicePrefix" ? op.Value().ToString("") : NetworkName(op.Value().ToUInt32(0));
        std::string& target =
            label == "dantedevicePrefix" ? m_Cfg.danteConfig.devicePrefix : m_Cfg.danteConfig.networkName;
        std::lock_guard<std::mutex> lock(m_Lock);
        if (target != text) {
            target = text;
            m_Flags.commit = true;
        }
        m_Flags.capabilityFile = true;
        m_Flags.dante = true;
        return CSF::CRet();
    }
    // outputState is marked in every case, so the next commit that runs applies SetAudioOutput.
    if (label == "st2110outputaudioState") {
        std::lock_guard<std::mutex> lock(m_Lock);
        const bool on = op.Value().ToUInt32(0) == ENABLE_ON;
        if (m_Cfg.st2110OutputOn != on) {
            m_Cfg.st2110OutputOn = on;
            m_Flags.commit = true;
        }
        m_Flags.outputState = true;
        return CSF::CRet();
    }
    bool correct = false;
    for (const OpRow_t& row : OP_ROWS) {
        if (label != row.name) {
            continue;
        }
        uint32_t value = op.Value().ToUInt32(0);
        // A tone value of 0 is ignored entirely: toneEnable keeps its old value and no flag is
        // set.
        if (row.field == &C::toneEnable && value == 0) {
            return CSF::CRet();
        }
        if (row.flags & RAISE_LOW8) {
            value &= 0xFF;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        (void)StoreLocked(row.field, value);
        m_Flags.digital |= (row.flags & RAISE_DIGITAL) != 0;
        m_Flags.analog |= (row.flags & RAISE_ANALOG) != 0;
        m_Flags.dante |= (row.flags & RAISE_DANTE) != 0;
        m_Flags.volume |= row.volume;
        correct = (row.flags & RAISE_CORRECT) && m_Cfg.unitMode == UNIT_MODE_TRANSMITTER;
        break;
    }
    if (correct) {
        // After the transaction: its own write of the interval would otherwise replace the
        // derived value.
        std::lock_guard<std::mutex> lock(m_Lock);
        PostLocked([this] { CorrectConfig(); });
    }
    return CSF::CRet();
}

// Unlike ExecuteOp, an accepted event ends in HandleCsfEvent(CSF_EVENT_COMMIT), so it takes effect
// without a transaction commit. CommitConfig is still posted only if StoreLocked saw a change. On
// a transmitter, CorrectConfig runs at once here rather than being posted. The derived channel
// number is written directly and does not raise the commit flag.
void AudioController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                  const std::string& newVal, const CSF::CParam&)
{
    m_Log.debug("%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(), inst.OidStr().c_str(),
                oldVal.c_str(), newVal.c_str());
    const uint32_t parsed = Audio::ParseEventValue(newVal).number;
    bool correct = false;
    for (const VarRow_t& row : VAR_ROWS) {
        if (name != row.name) {
            continue;
        }
        if (Dropped(row.drop, parsed)) {
            return;
        }
        uint32_t value = parsed;
        // The rate conversion comes before the low-byte mask; no row in the table uses both.
        if (row.flags & RAISE_RATE_HZ) {
            value = RateCodeOfHz(value);
        }
        if (row.flags & RAISE_LOW8) {
            value &= 0xFF;
        }
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            (void)StoreLocked(row.field, value);
            // For layout rows such as st2110inputaudioChannelLayout, the layout's channel count
            // goes to ipChannelNumberLayout.
            if (row.derived != nullptr) {
                m_Cfg.*row.derived = ChannelNumberOfLayout(value);
            }
            m_Flags.digital |= (row.flags & RAISE_DIGITAL) != 0;
            m_Flags.outputState |= (row.flags & RAISE_OUTPUT_STATE) != 0;
            m_Flags.analog |= (row.flags & RAISE_ANALOG) != 0;
            m_Flags.dante |= (row.flags & RAISE_DANTE) != 0;
            m_Flags.volume |= row.volume;
            correct = (row.flags & RAISE_CORRECT) && m_Cfg.unitMode == UNIT_MODE_TRANSMITTER;
        }
        if (correct) {
            CorrectConfig();
        }
        HandleCsfEvent(CSF_EVENT_COMMIT);
        return;
    }
}

// Posts a commit only for the commit event and only once per set of changes. The flag is cleared
// here, so two commit events after one change post one CommitConfig. The pending Dante pass is
// cancelled because CommitConfig posts a fresh one when Dante is present.
void AudioController::HandleCsfEvent(CsfEvent_e event)
{
    if (event != CSF_EVENT_COMMIT) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Flags.commit) {
        return;
    }
    m_Flags.commit = false;
    m_DanteEvent.Cancel();
    PostCommit();
}

// Forces a digital re-apply and posts a commit whatever the commit flag says. The flag itself is
// left as it is.
void AudioController::ResetConfig()
{
    m_Log.debug("%s(%u)", "ResetConfig", static_cast<unsigned>(__LINE__));
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Flags.digital = true;
    m_DanteEvent.Cancel();
    PostCommit();
}

void AudioController::PostCommit()
{
    PostLocked([this] { CommitConfig(); });
}

// The caller holds m_Lock. Finished events are pruned first, so m_Posted keeps only events that
// may still be pending, which the destructor cancels.
void AudioController::PostLocked(std::function<void()> callback)
{
    std::erase_if(m_Posted, [](const XP::CSchedule::CEvent& event) { return !event.IsPending(); });
    m_Posted.push_back(m_Schedule.AddEvent(std::move(callback), 0));
}

// Takes the dirty flags and a copy of m_Cfg in one locked step, then calls the hardware outside
// the lock. The analog and digital flags are consumed only while output is routed: with
// outputState 2 (off), they stay set and apply at a later commit. The outputState flag is always
// consumed, and on units without Dante the Dante volume bit stays pending.
void AudioController::CommitConfig()
{
    Config_t cfg;
    bool analog = false;
    bool digital = false;
    bool output = false;
    uint8_t volume = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        cfg = m_Cfg;
        const bool routed = cfg.outputState != OUTPUT_STATE_OFF;
        analog = routed && m_Flags.analog;
        digital = routed && m_Flags.digital;
        output = m_Flags.outputState;
        volume = m_Flags.volume;
        if (!cfg.dante) {
            volume &= static_cast<uint8_t>(~VOLUME_DANTE);
        }
        m_Flags.analog = m_Flags.analog && !analog;
        m_Flags.digital = m_Flags.digital && !digital;
        m_Flags.outputState = false;
        m_Flags.volume = static_cast<uint8_t>(m_Flags.volume & ~volume);
    }
    if (cfg.outputState != OUTPUT_STATE_OFF) {
        SetAudioSource(cfg);
        SetAudioSelection(cfg);
        if (analog) {
            SetAnalogAudio(cfg);
        }
        if (digital) {
            // Uses a fresh Snapshot rather than cfg, because SetAnalogAudio may have just moved
            // selSource off analog through CheckConfig.
            SetDigitalAudio(Snapshot());
        }
    }
    if (output) {
        SetAudioOutput(cfg);
    }
    if (volume != 0) {
        SetOutputVolume(cfg, volume);
    }
    // Each commit replaces any pending Dante pass and bumps m_DantePosts. That tells an idle chain
    // in UpdateDanteAudio that a newer pass has taken over.
    if (cfg.dante) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_DanteEvent.Cancel();
        m_DanteEvent = m_DanteSchedule.AddEvent([this] { UpdateDanteAudio(); }, 0);
        ++m_DantePosts;
    }
}

// When the tone is on, the analog path plays the test tone instead of analogInputSource. The Dante
// path is set only on units with Dante, and all three paths use the decode codec.
void AudioController::SetAudioSource(const Config_t& cfg)
{
    const auto codec = static_cast<AudioCodecType_e>(cfg.decodeCodec);
    m_DigitalAudio.SetAudioSource(cfg.unitMode, static_cast<InputAudioSource_e>(cfg.selSource), codec);
    const uint32_t analogSource = cfg.toneEnable == ENABLE_ON ? INPUT_AUDIO_SOURCE_TEST_TONE : cfg.analogInputSource;
    m_AnalogAudio.SetAudioSource(static_cast<InputAudioSource_e>(analogSource), codec);
    if (cfg.dante) {
        m_DanteAudio.SetAudioSource(static_cast<InputAudioSource_e>(cfg.danteOutputSource), codec);
    }
}

void AudioController::SetAudioSelection(const Config_t& cfg)
{
    if (cfg.unitMode == UNIT_MODE_RECEIVER) {
        // IP group 1 selects path 0, and every other group selects path 1. The audio clock follows
        // the RTP channel of that path.
        const uint32_t path = cfg.ipGroup == 1 ? 0 : 1;
        m_IpmxFpgaHal.SetAudioIpmxInputSeletion(path);
        m_IpmxFpgaHal.SetAudioClockRcvChannel(
            IpmxCommon::GetFpgaRtpChannel(static_cast<unsigned char>(path), IpmxCommon::IPMX_TYPE_AUDIO));
        return;
    }
    // Reached by transmitters and every other non-receiver mode: 1 for uncompressed output, 2 for
    // any other codec.
    m_IpmxFpgaHal.SetAudioIpmxOutputCodecType(cfg.encodeCodec == AUDIO_CODEC_UNCOMPRESSED ? 1 : 2);
}

void AudioController::SetAnalogAudio(const Config_t& cfg)
{
    m_Log.debug("%s(%u) Analog audio config is changed", "SetAnalogAudio", static_cast<unsigned>(__LINE__));
    // Any direction other than input, 0 included, sets output. CheckConfig then acts only on
    // DIRECTION_OUTPUT.
    if (cfg.analogDirection == DIRECTION_INPUT) {
        m_AnalogAudio.SetDirectionAsInput();
        return;
    }
    m_AnalogAudio.SetDirectionAsOutput(static_cast<Enable_e>(cfg.analogOutputEnable));
    CheckConfig(cfg);
}

void AudioController::CheckConfig(const Config_t& cfg)
{
    if (cfg.analogDirection != DIRECTION_OUTPUT) {
        return;
    }
    // An output port cannot supply the analog input: each selector holding it falls back.
    const uint32_t fallback = cfg.unitMode == UNIT_MODE_TRANSMITTER ? INPUT_AUDIO_SOURCE_HDMI : INPUT_AUDIO_SOURCE_IP;
    const auto source = static_cast<InputAudioSource_e>(fallback);
    const auto codec = static_cast<AudioCodecType_e>(cfg.decodeCodec);
    // Changes the field under m_Lock only if it still holds analog, and returns whether it did.
    // The hardware and engine updates follow only on true, and cfg itself is left unchanged.
    auto takeOver = [this, fallback](uint32_t Config_t::*field) {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Cfg.*field != INPUT_AUDIO_SOURCE_ANALOG) {
            return false;
        }
        m_Cfg.*field = fallback;
        return true;
    };
    if (takeOver(&C::selSource)) {
        m_DigitalAudio.SetAudioSource(cfg.unitMode, source, codec);
        Publish("inputselectionAudioSource", SELECTION_INST, fallback);
        m_Log.debug("%s(%u) The analog audio direction is output and digital audio input source is analog, default "
                    "input source",
                    "CheckConfig", static_cast<unsigned>(__LINE__));
    }
    if (takeOver(&C::analogInputSource)) {
        m_AnalogAudio.SetAudioSource(source, codec);
        Publish("analogaudioInputAudioSource", AUDIO_INST, fallback);
        m_Log.debug("%s(%u) The analog audio direction is output and analog audio input source is analog, default "
                    "input source",
                    "CheckConfig", static_cast<unsigned>(__LINE__));
    }
    if (cfg.dante && takeOver(&C::danteOutputSource)) {
        m_DanteAudio.SetAudioSource(source, codec);
        Publish("danteaudiooutputAudioSource", AUDIO_INST, fallback);
        m_Log.debug("%s(%u) The analog audio direction is output and dante output input source is analog, default "
                    "input source",
                    "CheckConfig", static_cast<unsigned>(__LINE__));
    }
}

void AudioController::SetAudioOutput(const Config_t& cfg)
{
    if (cfg.unitMode == UNIT_MODE_TRANSMITTER) {
        m_Log.debug("Set ST2110 audio output enable: %d", cfg.st2110OutputOn ? 1 : 0);
        m_IpmxFpgaHal.SetSt2110AudioOutputEnable(cfg.st2110OutputOn);
        return;
    }
    // A receiver unmutes here, ending the mute that Initialize set, once an output-state change is
    // committed.
    m_IpmxFpgaHal.SetAudioOutputMute(false);
}

// Maps 0..100 linearly onto 0..16 and 101..255 onto 17..40. For example, 50 gives 8, 100 gives 16,
// 101 gives 17, 200 gives 32 and 255 gives 40.
uint8_t AudioController::CalculateVolume(uint8_t volume)
{
    const double v = volume;
    if (volume <= 100) {
        return static_cast<uint8_t>(std::lround(v * 16.0 / 100.0));
    }
    return static_cast<uint8_t>(std::lround((v - 101.0) * 15.0 / 99.0) + 17);
}

void AudioController::SetOutputVolume(const Config_t& cfg, uint8_t bits)
{
    // A mute set to ENABLE_ON gives level 0 whatever the volume.
    auto level = [](uint32_t mute, uint32_t volume) {
        return mute == ENABLE_ON ? uint8_t{0} : CalculateVolume(static_cast<uint8_t>(volume));
    };
    if (bits & VOLUME_IPMX) {
        m_Log.debug("%s(%u) The ipmx output volume is changed", "SetOutputVolume", static_cast<unsigned>(__LINE__));
        m_IpmxFpgaHal.SetAudioIpmxOutputVolume(level(cfg.ipmxMute, cfg.ipmxVolume));
    }
    if (bits & VOLUME_DIGITAL) {
        m_Log.debug("%s(%u) The digital audio output volume is changed", "SetOutputVolume",
                    static_cast<unsigned>(__LINE__));
        m_DigitalAudio.SetOutputVolume(level(cfg.digitalMute, cfg.digitalVolume));
    }
    if (bits & VOLUME_ANALOG) {
        m_Log.debug("%s(%u) The analog audio output volume is changed", "SetOutputVolume",
                    static_cast<unsigned>(__LINE__));
        // The test tone plays at a fixed level whatever the volume and mute say.
        constexpr uint8_t TONE_LEVEL = 4;
        m_AnalogAudio.SetOutputVolume(cfg.toneEnable == ENABLE_ON ? TONE_LEVEL
                                                                  : level(cfg.analogMute, cfg.analogVolume));
    }
    if ((bits & VOLUME_DANTE) && cfg.dante) {
        m_Log.debug("%s(%u) The dante audio output volume is changed", "SetOutputVolume",
                    static_cast<unsigned>(__LINE__));
        m_DanteAudio.SetOutputVolume(level(cfg.danteMute, cfg.danteVolume));
    }
}

// Holds the last reported rate until a reading differs from it by at least
// MEASURED_RATE_HYSTERESIS_HZ, so small jitter in the measurement leaves the published value
// unchanged.
uint32_t AudioController::GetOutputMeasuredSampleRate()
{
    const uint32_t measured = m_IpmxFpgaHal.GetAudioTxSampleRate();
    std::lock_guard<std::mutex> lock(m_Lock);
    // Takes the absolute difference without signed arithmetic, so a reading below the stored rate
    // does not wrap.
    const uint32_t distance = measured > m_MeasuredRate ? measured - m_MeasuredRate : m_MeasuredRate - measured;
    if (distance >= MEASURED_RATE_HYSTERESIS_HZ) {
        m_MeasuredRate = measured;
    }
    return m_MeasuredRate;
}

// Runs every status period on m_Schedule. The measured sample rate is published only on
// transmitters.
void AudioController::UpdateStatus()
{
    Publish("analogaudioInputStatus", AUDIO_INST, m_AnalogAudio.GetInputStatus());
    Publish("analogaudioOutputStatus", AUDIO_INST, m_AnalogAudio.GetOutputStatus());
    if (Snapshot().unitMode == UNIT_MODE_TRANSMITTER) {
        Publish("st2110outputaudioMeasuredSampleRate", AUDIO_INST, GetOutputMeasuredSampleRate());
    }
}

// Runs on the Dante thread. A pass that finds m_Flags.dante set recomputes whether Dante is
// wanted: run if output is routed and the digital or analog source is Dante, or if the Dante
// output is not off; idle otherwise. It then rewrites the config file if asked and restarts or
// stops the service. Each pass while idle and not yet stopped counts one idle pass, and a changed
// pass resets the count first.
void AudioController::UpdateDanteAudio()
{
    bool changed = false;
    bool writeFile = false;
    bool inUse = false;
    uint32_t wanted = 0;
    bool idleStopped = false;
    Config_t cfg;
    uint64_t posted = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        posted = m_DantePosts;
        cfg = m_Cfg;
        changed = m_Flags.dante;
        if (changed) {
            m_Flags.dante = false;
            writeFile = m_Flags.capabilityFile;
            m_Flags.capabilityFile = false;
            inUse = cfg.outputState != OUTPUT_STATE_OFF &&
                    (cfg.selSource == INPUT_AUDIO_SOURCE_DANTE || cfg.analogInputSource == INPUT_AUDIO_SOURCE_DANTE);
            m_DanteState.wanted = (inUse || cfg.danteOutputEnable != ENABLE_OFF) ? WANTED_RUN : WANTED_IDLE;
        }
        wanted = m_DanteState.wanted;
        idleStopped = m_DanteState.idleStopped;
    }
    if (changed) {
        m_Log.debug("%s(%u) Dante config is changed", "UpdateDanteAudio", static_cast<unsigned>(__LINE__));
        Publish("danteaudioinputEnableStatus", AUDIO_INST, inUse ? DANTE_IN_USE : DANTE_NOT_IN_USE);
        m_DanteAudio.SetAudioInputMclk(
            IpmxCommon::GetTranslateAudioSampleRate(static_cast<AudioSampleRate_e>(cfg.danteInputSampleRate)));
        bool restarted = false;
        if (writeFile) {
            (void)m_DanteDep.UpdateConfigFile(cfg.danteConfig);
            if (wanted == WANTED_IDLE) {
                m_DanteDep.Stop();
            } else {
                (void)m_DanteDep.IsRunning();
                m_DanteDep.Restart();
                restarted = true;
            }
        } else if (wanted == WANTED_RUN && !(m_DanteDep.IsRunning() && !idleStopped)) {
            // Reached without a file change: a wanted service is restarted when it is not running
            // or was stopped for idleness. An idle one is left for the idle count to stop.
            m_DanteDep.Restart();
            restarted = true;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        if (restarted) {
            m_DanteState.idleStopped = false;
        }
        m_DanteState.idle = 0;
        m_DanteStarted = m_DanteDep.IsStarted();
    }
    bool stop = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_DanteState.wanted == WANTED_IDLE && !m_DanteState.idleStopped) {
            ++m_DanteState.idle;
        }
        // The count first exceeds DANTE_IDLE_PASSES on pass DANTE_IDLE_PASSES + 1. A changed pass
        // leaves it at 1 and each chained pass adds 1, so were the limit 3, the stop would come on
        // the fourth pass, three periods after the change.
        if (m_DanteState.idle > DANTE_IDLE_PASSES) {
            m_DanteState.idle = 0;
            m_DanteState.idleStopped = true;
            stop = true;
        } else if (m_DanteState.wanted == WANTED_IDLE && !m_DanteState.idleStopped && m_DantePosts == posted) {
            // Only while no commit has posted a pass since this one began: that pass carries
            // the idle count on, and a second chain beside it would count twice as fast.
            m_DanteEvent = m_DanteSchedule.AddEvent([this] { UpdateDanteAudio(); }, DANTE_PERIOD_MS);
            ++m_DantePosts;
        }
    }
    // The service is stopped outside m_Lock. idleStopped, set above, keeps later passes from
    // counting again until a restart clears it.
    if (stop) {
        m_Log.debug("The dante does not need to be used for a long time, need to stop dep service.");
        m_DanteDep.Stop();
        std::lock_guard<std::mutex> lock(m_Lock);
        m_DanteStarted = m_DanteDep.IsStarted();
    }
}
