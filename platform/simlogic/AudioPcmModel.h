#pragma once
// Behavioural model of the logic's two PCM FIFOs and their shared sample window (0x40000
// bytes of "/dev/mem" at physical 0xA0000000, mapped from the device root as the stream-ring
// reader maps its ring). Capture: each pushed block (given words, or the next block of a
// tone) is written interleaved into the first 0x8000 bytes of the window as a ring; then the
// level (bits 31-16 of 0x90890) shows the block's samples plus the 32 the reader wants ahead,
// the time-stamp words move (0x908C8 the block's number, 0x908C0 and 0x908C4 the low and high
// words of the count of samples before it) and the interrupt is raised on a UIO line linked
// at "/dev/uio4". Playback: each 0x90850 strobe (0 then 1) takes the block of 0x90858 bytes
// from window offset 0 to a sink and adds its samples to the playback level (bits 15-0 of
// 0x90890), which drains at the rate the master clock names (0x90870 >> 9) and is emptied by
// the FIFO clear (0 then 1 on 0x9087C). Every write is kept in a trace; other offsets of its
// ranges read back what was written.
//
// Register accesses come from any thread under the window's lock; the sink runs on the
// strobing thread and must not touch the window. PushCapture and Tick come from the model's
// own thread (the factory starts it) or from a test. One lock guards the registers, levels
// and trace and is never held while the sink is called or the interrupt raised.
#include "simlogic/ILogicModel.h"
#include "simlogic/ModelThread.h"
#include "simlogic/UioInterruptLine.h"
#include "xp/CMappedMem.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace SimLogic {

// What the model captures on its own: a tone, in blocks.
struct AudioPcmTone_t {
    uint32_t frequency = 1000; // Hz; 0 gives silence
    uint32_t sampleRate = 48000;
    uint32_t channels = 2;
    uint32_t samplesPerBlock = 1024;
};

class AudioPcmModel : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "audio-pcm";
    static constexpr const char* INTERRUPT_DEVICE = "/dev/uio4";
    static constexpr uint64_t WINDOW_BASE = 0xA0000000;
    static constexpr uint32_t WINDOW_SIZE = 0x40000;
    static constexpr uint32_t CAPTURE_RING_BYTES = 0x8000;
    static constexpr uint32_t LEVEL_MARGIN = 32;

    // One played block: the interleaved 32-bit words as the logic took them from the window.
    using Sink = std::function<void(const uint8_t* data, size_t size)>;

    using Tone_t = AudioPcmTone_t;

    explicit AudioPcmModel(Sink sink, Tone_t tone = {}, const std::string& interruptDevice = INTERRUPT_DEVICE);
    ~AudioPcmModel() override;

    // Factory for the registry: options "sink" (a file under the device root that receives the
    // played blocks, created or truncated; none discards them), "tone-hz", "sample-rate",
    // "channels", "samples-per-block", "capture" (false: the FIFO captures nothing); starts the
    // thread that captures the tone in real time.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);

    // The interleaved words of the next tone block: a sine of half full scale in the upper 24
    // bits of each word, the same in every channel, its phase going on from the last block.
    std::vector<int32_t> NextToneBlock();
    // Captures one block (see above); false, with nothing changed, when the window cannot be
    // mapped, the block is empty, not whole frames or larger than the ring.
    // raise false leaves the interrupt to RaiseInterrupt.
    bool PushCapture(const std::vector<int32_t>& words, bool raise = true);
    // Raises the capture interrupt once (after dropping the arming words the driver wrote).
    bool RaiseInterrupt();
    // Sets the capture level (samples) that 0x90890 shows until the next push.
    void SetCaptureLevel(uint32_t samples);
    // Drains the playback level by elapsedNs at the master clock's rate.
    void Tick(uint64_t elapsedNs);
    // Captures the tone once per block period (unless capture is false: a receiver's logic
    // captures nothing) and drains playback, until destruction.
    bool StartThread(bool capture = true);

    bool InterruptReady() const { return m_Line.IsValid(); }
    uint32_t PlaybackLevel() const;
    size_t PlayedBlocks() const;
    // Reads of the level register so far.
    size_t LevelReads() const;
    // Every register write, in order.
    std::vector<std::pair<uint32_t, uint32_t>> Trace() const;
    std::vector<uint32_t> WritesTo(uint32_t offset) const;

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    bool MapWindow();
    void Run(bool capture);

    Sink m_Sink;
    Tone_t m_Tone;
    UioInterruptLine m_Line;

    mutable std::mutex m_Lock;
    std::map<uint32_t, uint32_t> m_Registers;
    std::vector<std::pair<uint32_t, uint32_t>> m_Trace;
    uint32_t m_CaptureLevel = 0;
    uint32_t m_CaptureWrite = 0; // byte offset into the capture ring
    uint64_t m_CapturedSamples = 0;
    uint32_t m_CapturedBlocks = 0;
    uint64_t m_PlaybackLevel = 0;
    uint64_t m_DrainRemainder = 0; // sample-nanoseconds not yet a whole sample
    size_t m_PlayedBlocks = 0;
    size_t m_LevelReads = 0;
    XP::CMappedMem m_Window;

    uint64_t m_TonePhase = 0; // samples of the tone made so far
    ModelThread m_Thread;
};

} // namespace SimLogic
