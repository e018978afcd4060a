#pragma once
// Behavioural model of the logic's frame-buffer write engine, the block that stores the video
// input in memory for the encoder: its standard registers (window offsets 0x98000-0x980FF:
// control, size, stride, memory format, plane addresses) and the product's control block
// (0x98100-0x981FF: enable, reset, next and safe planes with their latch strobe, ready frame,
// clock and frame stamps, line count, frame done flag).
//
// While started (control start bit and control enable both set) it runs frames of a fixed
// period on its clock. Each frame begins with the planes of the latest latch strobe (+0x80
// going to 1) that is pending; without one it keeps the planes of the frame before, or, for the
// first frame after a start, takes the standard plane registers the driver wrote (the safe
// buffer). A frame begin stamps the frame (seconds and nanoseconds, 90 kHz), restarts the line
// count, and shows the frame's luma address as the current frame address (the standard plane 0
// register); the line count then grows with time over the frame's active part (1080 of every
// 1125 line times); its end sets the ready address (+0x40) and the done flag (+0xB0, cleared by
// a 1 at +0xB4), and in the blanking after it stamps and address still show that frame. The
// pattern of each frame, moving by frame, is written into its planes in "/dev/mem" under the
// device root in the programmed size and memory format. Every other offset reads back what was
// written.
//
// Register accesses come from any thread under the window's lock; they bring the frames up to
// the clock first. Draw writes the pattern outside the lock, on the model's own thread (the
// factory starts it) or, in tests, on the test's. With the model's own thread a frame does not
// end, and shows no lines, before its pattern is all in memory: a late thread holds the frame
// back (later begins follow at once) rather than let done name an unwritten buffer. A test
// that draws itself decides that order. One lock guards the registers and the frame state; it
// is never held while memory is mapped or written.
#include "simlogic/ClockSource.h"
#include "simlogic/ILogicModel.h"
#include "simlogic/ModelThread.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
}

namespace SimLogic {

class FrameWriteEngineModel : public ILogicModel {
public:
    static constexpr const char* MODEL_NAME = "frame-write-engine";
    static constexpr uint32_t BASE = 0x98000;
    static constexpr uint32_t CONTROL_BASE = 0x98100;
    static constexpr uint32_t BLOCK_SIZE = 0x100;

    struct Planes_t {
        uint64_t luma = 0;
        uint64_t chroma = 0;
        bool operator==(const Planes_t&) const = default;
    };

    // framePeriodNs above 0.
    FrameWriteEngineModel(std::shared_ptr<ClockSource> clock, uint64_t framePeriodNs);
    ~FrameWriteEngineModel() override;

    // Factory for the registry, on the machine's realtime clock. Option "frame_rate": frames per
    // second as a number or as text "60" or "60000/1001" (default 60). Starts the drawing thread.
    static std::unique_ptr<ILogicModel> Create(const nlohmann::json& options, std::string& error);

    // Runs the frame boundaries the clock has passed.
    void Update();
    // Writes the pattern of the latest frame begun into its planes, once per frame. True when
    // it wrote; false when there was nothing new or the planes could not be mapped.
    bool Draw();
    // Updates and draws every millisecond of real time until destruction.
    bool StartThread();
    // The next n frame begins keep the planes of the frame before although a latch is pending,
    // as a logic that missed the strobe's deadline; the latch is taken at the begin after.
    void SkipLatches(uint32_t n);

    uint64_t FramesBegun();
    // The planes the frame in progress is written into.
    Planes_t ActivePlanes();
    // Byte x of line y of a frame's luma plane (chroma adds 128).
    static uint8_t PatternByte(uint64_t frame, uint32_t x, uint32_t y);

    std::string Name() const override;
    std::vector<Claim_t> Claims() const override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    struct Drawing_t {
        uint64_t frame = 0;
        Planes_t planes;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t stride = 0;
        uint32_t format = 0;
    };

    bool IsRunningLocked() const;
    // The latest frame begun has its pattern in memory (always so without the model's thread).
    bool IsWrittenLocked() const;
    void UpdateLocked(uint64_t now);
    void BeginFrameLocked(uint64_t beginNs, bool first);
    void EndFrameLocked(uint64_t endNs);
    uint32_t ReadLocked(uint32_t offset, uint64_t now);
    void WriteStandardLocked(uint32_t offset, uint32_t value);
    void WriteControlLocked(uint32_t offset, uint32_t value);
    uint32_t Reg(uint32_t offset) const;
    uint32_t LineCountLocked(uint64_t now) const;
    uint64_t ActiveNs() const;
    Planes_t RegPlanes(uint32_t low0, uint32_t high0, uint32_t low1, uint32_t high1) const;
    void DrawPlane(uint64_t address, const Drawing_t& d, uint32_t lines, uint8_t offset);
    void Run();

    std::shared_ptr<ClockSource> m_Clock;
    const uint64_t m_PeriodNs;
    log4cpp::Category& m_Log;

    std::mutex m_Lock;
    std::map<uint32_t, uint32_t> m_Registers;
    bool m_Running = false;
    bool m_FlushDone = false;
    bool m_ReadDone = false;
    uint32_t m_Ready = 0;
    uint64_t m_FrameBeginNs = 0;
    uint64_t m_FrameEndNs = 0;
    bool m_FrameEnded = false;
    uint64_t m_FramesBegun = 0;
    uint32_t m_SkipLatches = 0;
    Planes_t m_Active;
    std::optional<Planes_t> m_Pending;
    // The frame whose drawing began, and the one whose pattern is all in memory.
    uint64_t m_DrawnFrame = 0;
    uint64_t m_WrittenFrame = 0;
    // Set by StartThread: a frame ends (done, ready address, line count) only once drawn.
    bool m_EndsAfterDraw = false;

    ModelThread m_Thread;
};

} // namespace SimLogic
