/*
 * Drives one AudioController per test through AudioControllerRig and checks what it leaves in the
 * bench's register window, its variables and the Dante service script's calls. Values given with
 * Engine().UpdateVar before Start are the ones the controller sees when it starts; after that,
 * Publish stands for a value from the variable's owner and Set for a client write, which must
 * report success. Settle runs the work such changes post, Advance moves virtual time for the
 * periodic status reads, and RunDante runs a given number of Dante supervision passes. ScriptCalls
 * lists the script's verbs in order, and the capability file is read back from
 * DanteDep::CAPABILITY_FILE.
 */
#include "audio/AudioController.h"

#include "common/UnitTypes.h"
#include "support/AudioControllerRig.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The audio controller on the baseband bench: the analog port's direction with its selector
// correction, the test tone, volumes, the transmitter's packet interval and measured rate, the
// output state, the receiver's start-up mute, dropped values, and the Dante service
// supervision against a recording service script.

namespace AudioControllerTestFile {

namespace {

using TestSupport::AudioControllerRig;
using TestSupport::LogCapture;

// Register addresses as the controller's writes appear in the bench's window; the packet-interval
// flag sits 8 bytes past REG_AUDIO_OUTPUT_WORDS.
constexpr uint32_t REG_ANALOG_DIRECTION = 0x90644;
constexpr uint32_t REG_ANALOG_SOURCE = 0x90648;
constexpr uint32_t REG_ANALOG_VOLUME = 0x90650;
constexpr uint32_t REG_ANALOG_INPUT_ACTIVE = 0x90630;
constexpr uint32_t REG_DIGITAL_SOURCE_TX = 0x90608;
constexpr uint32_t REG_DIGITAL_SOURCE_RX = 0x906C8;
constexpr uint32_t REG_DANTE_SOURCE = 0x907A0;
constexpr uint32_t REG_AUDIO_TX_SAMPLE_RATE = 0x91360;
constexpr uint32_t REG_AUDIO_OUTPUT_UNMUTE = 0x91B0C;
constexpr uint32_t REG_AUDIO_OUTPUT_WORDS = 0x91324;

TEST(AudioControllerTest, CalculateVolumeMapsTheSettingOntoFortyOneSteps)
{
    // The pairs pin both ends, 0 to 0 and 255 to 40, and both sides of 100: 100 gives 16 and 101
    // already gives 17.
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 0},    {50, 8},   {100, 16}, {101, 17},
                                                 {150, 24}, {200, 32}, {255, 40}};
    for (const auto& [volume, level] : cases) {
        EXPECT_EQ(level, AudioController::CalculateVolume(volume)) << static_cast<int>(volume);
    }
}

TEST(AudioControllerTest, AnalogPortTurnedToOutputMovesEverySelectorOffTheAnalogInput)
{
    struct Case_t {
        UnitMode_e mode;
        uint32_t fallback;
        uint32_t digitalRegister;
        uint32_t selector; // the logic's selector of the fallback
    };
    const Case_t cases[] = {
        {UNIT_MODE_TRANSMITTER, 1, REG_DIGITAL_SOURCE_TX, 0},
        // The receiver's IP stream comes through the compressed-audio decoder (codec 2).
        {UNIT_MODE_RECEIVER, 4, REG_DIGITAL_SOURCE_RX, 5},
    };
    for (const Case_t& c : cases) {
        // The analog port starts as an input (direction 1), and all three selectors are then
        // routed to source 3, which reaches the analog source register.
        AudioControllerRig rig(c.mode, true);
        rig.m_Bench.Engine().UpdateVar("analogaudioDirection", CSF::COid(".1"), "1");
        rig.Start();
        rig.m_Bench.Publish("inputselectionAudioSource", ".0", "3");
        ASSERT_TRUE(rig.m_Bench.Set("analogaudioInputAudioSource", ".1", "3").IsSuccess());
        rig.m_Bench.Publish("danteaudiooutputAudioSource", ".1", "3");
        rig.Settle();
        EXPECT_EQ(3u, rig.m_Bench.Window().Peek(REG_ANALOG_SOURCE));

        // Turning the port to output (2) must replace source 3 in every selector variable with the
        // mode's fallback and write the fallback's selector to all three source registers: 1 and 0
        // on a transmitter, 4 and 5 on a receiver.
        ASSERT_TRUE(rig.m_Bench.Set("analogaudioDirection", ".1", "2").IsSuccess());
        rig.Settle();
        const std::string fallback = std::to_string(c.fallback);
        EXPECT_EQ(fallback, rig.m_Bench.Get("inputselectionAudioSource", ".0")) << c.mode;
        EXPECT_EQ(fallback, rig.m_Bench.Get("analogaudioInputAudioSource", ".1")) << c.mode;
        EXPECT_EQ(fallback, rig.m_Bench.Get("danteaudiooutputAudioSource", ".1")) << c.mode;
        EXPECT_EQ(c.selector, rig.m_Bench.Window().Peek(REG_ANALOG_SOURCE)) << c.mode;
        EXPECT_EQ(c.selector, rig.m_Bench.Window().Peek(REG_DANTE_SOURCE)) << c.mode;
        EXPECT_EQ(c.selector, rig.m_Bench.Window().Peek(c.digitalRegister)) << c.mode;
        EXPECT_EQ(8u, rig.m_Bench.Window().Peek(REG_ANALOG_DIRECTION)) << c.mode; // output, closed
    }
}

TEST(AudioControllerTest, ToneTakesTheAnalogOutputAtAFixedLevelAndZeroChangesNothing)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, false);
    rig.Start();
    // Volume 200 gives level 32, as the CalculateVolume table shows, and the mute then writes 0.
    ASSERT_TRUE(rig.m_Bench.Set("analogaudioOutputVolumeControl", ".1", "200").IsSuccess());
    rig.Settle();
    EXPECT_EQ(32u, rig.m_Bench.Window().Peek(REG_ANALOG_VOLUME));
    ASSERT_TRUE(rig.m_Bench.Set("analogaudioOutputMuteEnable", ".1", "1").IsSuccess());
    rig.Settle();
    EXPECT_EQ(0u, rig.m_Bench.Window().Peek(REG_ANALOG_VOLUME));

    // The tone routes source 6 to the analog output and writes level 4, whatever the mute or the
    // stored volume.
    ASSERT_TRUE(rig.m_Bench.Set("analogaudioToneEnable", ".1", "1").IsSuccess());
    rig.Settle();
    EXPECT_EQ(6u, rig.m_Bench.Window().Peek(REG_ANALOG_SOURCE));
    EXPECT_EQ(4u, rig.m_Bench.Window().Peek(REG_ANALOG_VOLUME)); // muted, yet the tone plays

    rig.m_Bench.Window().ClearLog();
    // Turning the tone off writes no volume and leaves the source register at 6, so neither the
    // mute's 0 nor the earlier route comes back on its own.
    ASSERT_TRUE(rig.m_Bench.Set("analogaudioToneEnable", ".1", "0").IsSuccess());
    rig.Settle();
    EXPECT_TRUE(rig.m_Bench.Window().WritesTo(REG_ANALOG_VOLUME).empty());
    EXPECT_EQ(6u, rig.m_Bench.Window().Peek(REG_ANALOG_SOURCE));
}

TEST(AudioControllerTest, PacketIntervalFollowsTheHdmiRateUnlessManual)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, false);
    rig.Start();
    EXPECT_EQ("1", rig.m_Bench.Get("st2110outputaudioPacketInterval", ".1"));
    // In the automatic mode the interval follows the HDMI rate: 32000 Hz gives interval 2 with the
    // flag word set to 1, and 96000 Hz gives 1 again.
    rig.m_Bench.Publish("hdmiinputAudioChannelSamples", ".1", "32000");
    rig.Settle();
    EXPECT_EQ("2", rig.m_Bench.Get("st2110outputaudioPacketInterval", ".1"));
    EXPECT_EQ(1u, rig.m_Bench.Window().Peek(REG_AUDIO_OUTPUT_WORDS + 8)); // the 1-ms flag
    rig.m_Bench.Publish("hdmiinputAudioChannelSamples", ".1", "96000");
    rig.Settle();
    EXPECT_EQ("1", rig.m_Bench.Get("st2110outputaudioPacketInterval", ".1"));

    // Mode 2 holds the interval at the client's value, so the later 48000 Hz leaves it at 2.
    ASSERT_TRUE(rig.m_Bench.Set("st2110outputaudioPacketIntervalMode", ".1", "2").IsSuccess());
    ASSERT_TRUE(rig.m_Bench.Set("st2110outputaudioPacketInterval", ".1", "2").IsSuccess());
    rig.Settle();
    rig.m_Bench.Publish("hdmiinputAudioChannelSamples", ".1", "48000");
    rig.Settle();
    EXPECT_EQ("2", rig.m_Bench.Get("st2110outputaudioPacketInterval", ".1"));
}

TEST(AudioControllerTest, MeasuredTransmitRateMovesOnlyBy1024HzOrMore)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, false);
    rig.Start();
    // Starting from 48000, readings of 48500 and 49023 differ by less than 1024 and keep it; 49024
    // differs by exactly 1024 and is published, and so is the drop of 4924 to 44100.
    const std::pair<uint32_t, const char*> readings[] = {
        {48000, "48000"}, {48500, "48000"}, {49023, "48000"}, {49024, "49024"}, {44100, "44100"}};
    for (const auto& [measured, published] : readings) {
        rig.m_Bench.Window().Poke(REG_AUDIO_TX_SAMPLE_RATE, measured);
        rig.m_Bench.Advance(AudioController::STATUS_PERIOD_MS);
        EXPECT_EQ(published, rig.m_Bench.Get("st2110outputaudioMeasuredSampleRate", ".1")) << measured;
    }
    // One status period after the analog input's active register reads 5, the input status shows 1
    // and the output status 2.
    rig.m_Bench.Window().Poke(REG_ANALOG_INPUT_ACTIVE, 5);
    rig.m_Bench.Advance(AudioController::STATUS_PERIOD_MS);
    EXPECT_EQ("1", rig.m_Bench.Get("analogaudioInputStatus", ".1"));
    EXPECT_EQ("2", rig.m_Bench.Get("analogaudioOutputStatus", ".1"));
}

TEST(AudioControllerTest, OutputState2RoutesNothingButStillAppliesVolumes)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, false);
    // Output state 2 is in place before the start, so the start itself must neither route the
    // analog output nor write the output words, yet it still writes the analog volume.
    rig.m_Bench.Engine().UpdateVar("outputState", CSF::COid(".0"), "2");
    rig.Start();
    EXPECT_TRUE(rig.m_Bench.Window().WritesTo(REG_ANALOG_SOURCE).empty());
    EXPECT_TRUE(rig.m_Bench.Window().WritesTo(REG_AUDIO_OUTPUT_WORDS).empty());
    EXPECT_FALSE(rig.m_Bench.Window().WritesTo(REG_ANALOG_VOLUME).empty());
}

TEST(AudioControllerTest, ReceiverStaysMutedUntilTheFirstAcceptedFormatChange)
{
    AudioControllerRig rig(UNIT_MODE_RECEIVER, false);
    rig.Start();
    // The receiver starts with the unmute register at 0; the mode change alone is dropped, and
    // only the accepted bit-depth change writes 1.
    EXPECT_EQ(0u, rig.m_Bench.Window().Peek(REG_AUDIO_OUTPUT_UNMUTE));
    rig.m_Bench.Publish("st2110inputaudioMode", ".1", "1"); // dropped: no format
    rig.Settle();
    EXPECT_EQ(0u, rig.m_Bench.Window().Peek(REG_AUDIO_OUTPUT_UNMUTE));
    rig.m_Bench.Publish("st2110inputaudioBitDepth", ".1", "1");
    rig.Settle();
    EXPECT_EQ(1u, rig.m_Bench.Window().Peek(REG_AUDIO_OUTPUT_UNMUTE));
}

TEST(AudioControllerTest, DroppedValuesCommitNothing)
{
    // "false" reads as 0 and differs from every stored text, so each one reaches the sink.
    const std::pair<const char*, const char*> dropped[] = {
        {"inputselectionActiveSrc", "false"},       {"hdmiinputAudioSourceType", "1"},
        {"inputselectionAudioSourceType", "FALSE"}, {"st2110inputaudioAes67ChannelMask", "4"},
        {"inputselectionAudioSource", "false"},     {"danteaudiooutputEnable", "false"},
    };
    AudioControllerRig rig(UNIT_MODE_RECEIVER, true);
    rig.Start();
    for (const auto& [name, value] : dropped) {
        // Variables of the inputselection group live at instance .0, the others at .1.
        const char* inst = std::string(name).rfind("inputselection", 0) == 0 ? ".0" : ".1";
        rig.m_Bench.Window().ClearLog();
        rig.m_Bench.Publish(name, inst, value);
        rig.Settle();
        // The window's write log was cleared just before the publish, so any register write at all
        // would show here.
        EXPECT_TRUE(rig.m_Bench.Window().Writes().empty()) << name;
    }
}

// ---- Dante supervision ----

TEST(AudioControllerTest, DanteNotUsedAtStartWritesTheFileAndOnlyLogsTheStop)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, true);
    rig.m_Bench.Engine().UpdateVar("dantedevicePrefix", CSF::COid(".1"), "ROOM");
    rig.m_Bench.Engine().UpdateVar("dantedeviceNic", CSF::COid(".1"), "2");
    // Captured before Start, because the stop is logged while the controller starts.
    LogCapture log("sw.DanteDep");
    rig.Start();
    EXPECT_TRUE(log.Contains("DEP has stoped"));
    // With nothing using Dante, the start writes the capability file and publishes status 2
    // without running the script; NIC 2 appears in the file as eth1.
    EXPECT_TRUE(rig.ScriptCalls().empty());
    EXPECT_EQ("2", rig.m_Bench.Get("danteaudioinputEnableStatus", ".1"));
    CSF::CParam file;
    ASSERT_TRUE(file.DeserializeFile(DanteDep::CAPABILITY_FILE));
    EXPECT_EQ("ROOM", file["product"]["devicePrefix"].ToString());
    EXPECT_EQ("eth1", file["network"]["interfaces"][0].ToString());
    // Stopped and idle: no pass is pending.
    rig.RunDante(3);
    EXPECT_TRUE(rig.ScriptCalls().empty());
}

TEST(AudioControllerTest, DanteInUseIsCheckedAndStartedThenIdleStoppedAfter1800Passes)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, true);
    // Input source 2 set before the start puts Dante in use, so the start runs check and then
    // start, and publishes status 1.
    rig.m_Bench.Engine().UpdateVar("inputselectionAudioSource", CSF::COid(".0"), "2");
    rig.Start();
    EXPECT_EQ((std::vector<std::string>{"check", "start"}), rig.ScriptCalls());
    EXPECT_TRUE(rig.Controller().IsDanteStarted());
    EXPECT_EQ("1", rig.m_Bench.Get("danteaudioinputEnableStatus", ".1"));

    // No longer used, file unchanged: the service ticks toward its idle stop.
    rig.ClearScriptCalls();
    rig.m_Bench.Publish("inputselectionAudioSource", ".0", "1");
    rig.Settle(); // pass 1
    // Settle ran the first unused pass, and these runs bring the total to DANTE_IDLE_PASSES, still
    // without a stop; the pass after them stops the service, and once it is stopped no pass runs
    // the script again.
    rig.RunDante(AudioController::DANTE_IDLE_PASSES - 1);
    EXPECT_TRUE(rig.ScriptCalls().empty());
    EXPECT_TRUE(rig.Controller().IsDanteStarted());
    rig.RunDante(1); // pass 1801
    EXPECT_EQ((std::vector<std::string>{"stop"}), rig.ScriptCalls());
    EXPECT_FALSE(rig.Controller().IsDanteStarted());
    rig.RunDante(5);
    EXPECT_EQ(1u, rig.ScriptCalls().size());

    // Needed again after the idle stop: restarted without asking the script first.
    rig.ClearScriptCalls();
    // Routing the analog input to source 2 needs Dante again, and the calls that follow are check
    // then start.
    ASSERT_TRUE(rig.m_Bench.Set("analogaudioInputAudioSource", ".1", "2").IsSuccess());
    rig.Settle();
    EXPECT_EQ((std::vector<std::string>{"check", "start"}), rig.ScriptCalls());
}

TEST(AudioControllerTest, APrefixChangeRewritesTheFileAndActsAtOnce)
{
    struct Case_t {
        const char* what;
        const char* danteOutputEnable;
        std::vector<std::string> calls;
    };
    // With Dante no longer used by the input but still wanted by the output (1), a new prefix
    // stops and restarts the service after a check; with the output off (2) it is only stopped. In
    // both cases the file is rewritten at once.
    const Case_t cases[] = {
        {"needed", "1", {"check", "stop", "start"}},
        {"not needed", "2", {"stop"}},
    };
    for (const Case_t& c : cases) {
        AudioControllerRig rig(UNIT_MODE_TRANSMITTER, true);
        rig.m_Bench.Engine().UpdateVar("inputselectionAudioSource", CSF::COid(".0"), "2");
        rig.Start(); // started
        rig.m_Bench.Publish("inputselectionAudioSource", ".0", "1");
        rig.m_Bench.Publish("danteaudiooutputEnable", ".1", c.danteOutputEnable);
        rig.Settle();
        rig.ClearScriptCalls();
        ASSERT_TRUE(rig.m_Bench.Set("dantedevicePrefix", ".1", "STUDIO").IsSuccess());
        rig.Settle();
        EXPECT_EQ(c.calls, rig.ScriptCalls()) << c.what;
        CSF::CParam file;
        ASSERT_TRUE(file.DeserializeFile(DanteDep::CAPABILITY_FILE));
        EXPECT_EQ("STUDIO", file["product"]["devicePrefix"].ToString()) << c.what;
    }
}

TEST(AudioControllerTest, ACheckReportingStoppedRestartsANeededService)
{
    // Since every script run fails, the start during Start fails, is logged and leaves the service
    // stopped; the next committed change then checks and starts it again.
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, true, 1); // every script run exits 1
    rig.m_Bench.Engine().UpdateVar("danteaudiooutputEnable", CSF::COid(".1"), "1");
    LogCapture log("sw.DanteDep");
    rig.Start();
    EXPECT_FALSE(rig.Controller().IsDanteStarted());
    EXPECT_TRUE(log.Contains("Failed to run command:/etc/init.d/dante start"));
    rig.ClearScriptCalls();
    rig.m_Bench.Publish("danteaudioinputSampleRate", ".1", "5");
    rig.Settle();
    EXPECT_EQ((std::vector<std::string>{"check", "start"}), rig.ScriptCalls());
}

// Calls the hook once, on the first value the variable takes after registration.
class VarHook : public CSF::IManagedEventSink {
public:
    // Registers as a sink for one variable instance on construction and unregisters on
    // destruction, so the hook can fire only while this object lives.
    VarHook(CSF::CServerDataEngine& engine, std::string name, std::string inst, std::function<void()> hook)
        : m_Engine(engine), m_Name(std::move(name)), m_Inst(std::move(inst)), m_Hook(std::move(hook))
    {
        (void)m_Engine.RegisterVarSink(m_Name, this, m_Inst);
    }
    ~VarHook() override { (void)m_Engine.UnregisterVarSink(m_Name, this, m_Inst); }
    void HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string&,
                     const CSF::CParam&) override
    {
        // The hook is moved out and cleared before it runs, so an event the hook itself causes on
        // the same variable finds no hook and cannot call it a second time.
        std::function<void()> hook = std::move(m_Hook);
        m_Hook = nullptr;
        if (hook) {
            hook();
        }
    }

private:
    CSF::CServerDataEngine& m_Engine;
    const std::string m_Name;
    const std::string m_Inst;
    std::function<void()> m_Hook;
};

// A commit while a Dante pass runs posts the next pass at once; the pass under way must not
// post its idle follow-up beside it, or two chains of passes would tick toward the idle stop.
TEST(AudioControllerTest, ACommitDuringADantePassLeavesOneChainOfPasses)
{
    AudioControllerRig rig(UNIT_MODE_TRANSMITTER, true);
    rig.m_Bench.Engine().UpdateVar("inputselectionAudioSource", CSF::COid(".0"), "2");
    rig.Start();
    ASSERT_TRUE(rig.Controller().IsDanteStarted());
    // The pass that finds the service no longer used publishes it; a commit runs meanwhile.
    VarHook hook(rig.m_Bench.Engine(), "danteaudioinputEnableStatus", ".1", [&] {
        rig.m_Bench.Publish("danteaudioinputSampleRate", ".1", "5");
        rig.m_Bench.Advance(0);
    });
    rig.m_Bench.Publish("inputselectionAudioSource", ".0", "1");
    rig.Settle();
    ASSERT_EQ("2", rig.m_Bench.Get("danteaudioinputEnableStatus", ".1"));
    // After the nested commit exactly one pass is pending, and three further passes keep that
    // count at one.
    EXPECT_EQ(rig.Controller().DanteSchedule().PendingCount(), 1u);
    rig.RunDante(3);
    EXPECT_EQ(rig.Controller().DanteSchedule().PendingCount(), 1u);
}

// Each output's mute silences its own volume register and no other: the IP output's mute goes
// to its own register (0x9060C), not through the digital output's flag, and the other way round.
// The IP output is the transmitter's, the digital (HDMI) output the receiver's.
TEST(AudioControllerTest, EachOutputsMuteWritesOnlyItsOwnVolumeRegister)
{
    struct Output_t {
        const char* volume;
        const char* mute;
        bool clientOp; // set by a client; otherwise published by the output's owner
        uint32_t reg;
        UnitMode_e only; // UNIT_MODE_INVALID: both unit modes
    };
    const Output_t outputs[] = {
        {"st2110outputaudioVolumeControl", "st2110outputaudioMuteEnable", true, 0x9060C, UNIT_MODE_TRANSMITTER},
        {"hdmioutputAudioVolumeControl", "hdmioutputAudioOutputMuteEnable", false, 0x906D4, UNIT_MODE_RECEIVER},
        {"analogaudioOutputVolumeControl", "analogaudioOutputMuteEnable", true, 0x90650, UNIT_MODE_INVALID},
        {"danteaudiooutputVolumeControl", "danteaudiooutputMuteEnable", false, 0x907A8, UNIT_MODE_INVALID},
    };
    // CalculateVolume(100) is 16, the level each unmuted output must keep.
    constexpr uint32_t LEVEL_OF_100 = 16;
    for (const UnitMode_e mode : {UNIT_MODE_TRANSMITTER, UNIT_MODE_RECEIVER}) {
        const auto present = [mode](const Output_t& o) { return o.only == UNIT_MODE_INVALID || o.only == mode; };
        for (const Output_t& muted : outputs) {
            if (!present(muted)) {
                continue;
            }
            SCOPED_TRACE(std::string(muted.mute) + " in unit mode " + std::to_string(mode));
            AudioControllerRig rig(mode, true);
            rig.Start();
            const auto write = [&](const Output_t& o, const char* name, const char* value) {
                if (o.clientOp) {
                    ASSERT_TRUE(rig.m_Bench.Set(name, ".1", value).IsSuccess()) << name;
                } else {
                    rig.m_Bench.Publish(name, ".1", value);
                }
            };
            // Every output present in this mode gets volume 100 first, so a mute that leaks into
            // another register shows as 0 where 16 is expected.
            for (const Output_t& o : outputs) {
                if (present(o)) {
                    write(o, o.volume, "100");
                }
            }
            rig.Settle();
            // Mute value 1 mutes and 2 unmutes; after the mute, only the muted output's register
            // may read 0.
            write(muted, muted.mute, "1");
            rig.Settle();
            for (const Output_t& o : outputs) {
                if (present(o)) {
                    EXPECT_EQ(rig.m_Bench.Window().Peek(o.reg), &o == &muted ? 0u : LEVEL_OF_100) << std::hex << o.reg;
                }
            }
            write(muted, muted.mute, "2");
            rig.Settle();
            EXPECT_EQ(rig.m_Bench.Window().Peek(muted.reg), LEVEL_OF_100) << "unmuted";
        }
    }
}

} // namespace

} // namespace AudioControllerTestFile
