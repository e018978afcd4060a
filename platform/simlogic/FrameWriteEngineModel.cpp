/*
 * Models a frame write engine whose timing is driven by a ClockSource: once the start bit and the
 * enable register are both set, a frame begins every period and ends after its active lines (1080
 * of 1125 line times), when it publishes the ready address, the done flag and the begin, end and
 * 90 kHz stamps. Every register access and query first calls UpdateLocked to bring the frames up
 * to the clock's current time, all under m_Lock. Plane addresses latched in the control block are
 * applied at the next frame begin. When the thread is started, Draw writes a byte ramp into each
 * new frame's planes through the device root's "/dev/mem", and the frame cannot end until that
 * drawing has finished.
 */
#include "simlogic/FrameWriteEngineModel.h"

#include "simlogic/RealtimeClock.h"
#include "xp/CMappedMem.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace SimLogic {

namespace {

// Standard block, window offsets.
constexpr uint32_t REG_CONTROL = 0x98000;
constexpr uint32_t REG_WIDTH = 0x98010;
constexpr uint32_t REG_HEIGHT = 0x98018;
constexpr uint32_t REG_STRIDE = 0x98020;
constexpr uint32_t REG_FORMAT = 0x98028;
constexpr uint32_t REG_PLANE0_LOW = 0x98030;
constexpr uint32_t REG_PLANE0_HIGH = 0x98034;
constexpr uint32_t REG_PLANE1_LOW = 0x9803C;
constexpr uint32_t REG_PLANE1_HIGH = 0x98040;
// Only the start and auto-restart bits are stored; idle and flush-done are computed when the
// control register is read.
constexpr uint32_t CONTROL_START = 0x01;
constexpr uint32_t CONTROL_IDLE = 0x04;
constexpr uint32_t CONTROL_FLUSH = 0x20;
constexpr uint32_t CONTROL_FLUSH_DONE = 0x40;
constexpr uint32_t CONTROL_AUTO_RESTART = 0x80;

// Control block, window offsets.
constexpr uint32_t REG_RESET = 0x98110;
constexpr uint32_t REG_ENABLE = 0x98118;
constexpr uint32_t REG_NEXT0_LOW = 0x98120;
constexpr uint32_t REG_NEXT0_HIGH = 0x98124;
constexpr uint32_t REG_NEXT1_LOW = 0x98128;
constexpr uint32_t REG_NEXT1_HIGH = 0x9812C;
constexpr uint32_t REG_READY = 0x98140;
constexpr uint32_t REG_LATCH = 0x98150;
constexpr uint32_t REG_TIME_NSEC = 0x98180;
constexpr uint32_t REG_TIME_SEC = 0x98184;
constexpr uint32_t REG_BEGIN_NSEC = 0x98188;
constexpr uint32_t REG_BEGIN_SEC = 0x9818C;
constexpr uint32_t REG_END_NSEC = 0x98190;
constexpr uint32_t REG_END_SEC = 0x98194;
constexpr uint32_t REG_STAMP_90K = 0x98198;
constexpr uint32_t REG_LINE_COUNT = 0x981A0;
constexpr uint32_t REG_DONE = 0x981B0;
constexpr uint32_t REG_DONE_CLEAR = 0x981B4;

// Memory formats 19 and 23 hold 4:2:0 (half the chroma lines); 22 and 23 pack three 10-bit
// samples in four bytes.
constexpr uint32_t FORMAT_Y_UV8_420 = 19;
constexpr uint32_t FORMAT_Y_UV10 = 22;
constexpr uint32_t FORMAT_Y_UV10_420 = 23;

constexpr uint64_t NS_PER_SECOND = 1000000000;
// 16666666 ns; used when no "frame_rate" option is given or the constructor is passed zero.
constexpr uint64_t DEFAULT_PERIOD_NS = NS_PER_SECOND / 60;
// A frame's lines take 1080 of 1125 line times (as at 1080p and 720p); the rest is blanking,
// in which the stamps and the current address still belong to the frame just ended.
constexpr uint64_t ACTIVE_LINES = 1080;
constexpr uint64_t TOTAL_LINES = 1125;
// After a long pause of the clock reader the frames in between are not replayed one by one.
constexpr uint64_t MAX_REPLAYED_FRAMES = 4;
// Caps the bytes written per line and sizes the ramp that DrawPlane copies from.
constexpr uint32_t MAX_LINE_BYTES = 16384;
constexpr auto THREAD_PERIOD = std::chrono::milliseconds(1);
constexpr const char* MEM_DEV = "/dev/mem";

uint32_t Seconds(uint64_t ns)
{
    return static_cast<uint32_t>(ns / NS_PER_SECOND);
}

uint32_t Nanoseconds(uint64_t ns)
{
    return static_cast<uint32_t>(ns % NS_PER_SECOND);
}

uint32_t LineBytes(uint32_t format, uint32_t width)
{
    // For the 10-bit formats a line takes four bytes per three samples, rounded up: width 1920
    // gives (7680 + 2) / 3 = 2560 bytes; the 8-bit formats take one byte per sample.
    const uint64_t bytes =
        format == FORMAT_Y_UV10 || format == FORMAT_Y_UV10_420 ? (uint64_t{width} * 4 + 2) / 3 : uint64_t{width};
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, MAX_LINE_BYTES));
}

// "60", "60000/1001" or a number; false for anything else or a zero.
bool ParseFrameRate(const nlohmann::json& value, uint64_t& periodNs)
{
    uint64_t numerator = 0;
    uint64_t denominator = 1;
    if (value.is_number_integer()) {
        numerator = value.get<int64_t>() > 0 ? static_cast<uint64_t>(value.get<int64_t>()) : 0;
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        numerator = std::strtoull(text.c_str(), &end, 10);
        // strtoull accepts a leading minus and wraps the value, so a minus sign is rejected
        // explicitly.
        if (end == text.c_str() || text.front() == '-') {
            return false;
        }
        if (*end == '/') {
            const char* start = end + 1;
            denominator = std::strtoull(start, &end, 10);
            if (end == start || *start == '-') {
                return false;
            }
        }
        if (*end != '\0') {
            return false;
        }
    } else {
        return false;
    }
    // Bounding both terms at one million keeps denominator * NS_PER_SECOND at or below 1e15, well
    // inside uint64; "60000/1001" gives 1001 * 1e9 / 60000 = 16683333 ns.
    if (numerator == 0 || denominator == 0 || numerator > 1000000 || denominator > 1000000) {
        return false;
    }
    periodNs = denominator * NS_PER_SECOND / numerator;
    return periodNs != 0;
}

} // namespace

FrameWriteEngineModel::FrameWriteEngineModel(std::shared_ptr<ClockSource> clock, uint64_t framePeriodNs)
    : m_Clock(std::move(clock)),
      m_PeriodNs(framePeriodNs != 0 ? framePeriodNs : DEFAULT_PERIOD_NS),
      m_Log(log4cpp::Category::getInstance("sw.simlogic.framewriteengine"))
{
}

FrameWriteEngineModel::~FrameWriteEngineModel()
{
    m_Thread.Stop();
}

std::unique_ptr<ILogicModel> FrameWriteEngineModel::Create(const nlohmann::json& options, std::string& error)
{
    uint64_t periodNs = DEFAULT_PERIOD_NS;
    const auto it = options.find("frame_rate");
    if (it != options.end() && !ParseFrameRate(*it, periodNs)) {
        error = std::string(MODEL_NAME) + ": \"frame_rate\" must be frames per second such as 60 or \"60000/1001\"";
        return nullptr;
    }
    // The model built through the registry always counts from the realtime clock and always runs
    // the drawing thread.
    auto model = std::make_unique<FrameWriteEngineModel>(std::make_shared<RealtimeClock>(), periodNs);
    if (!model->StartThread()) {
        error = std::string(MODEL_NAME) + ": cannot start its thread";
        return nullptr;
    }
    return model;
}

bool FrameWriteEngineModel::StartThread()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Set before the thread starts so that the very first frame already waits for its drawing;
        // a model whose thread is never started ends its frames on time alone.
        m_EndsAfterDraw = true;
    }
    return m_Thread.Start([this] { Run(); });
}

void FrameWriteEngineModel::Run()
{
    while (!m_Thread.Stopping()) {
        Update();
        // A frame held back for its drawing lets the next one begin at once: draw that too
        // before pausing, so a late thread catches up instead of falling further behind.
        if (!Draw()) {
            std::this_thread::sleep_for(THREAD_PERIOD);
        }
    }
}

std::string FrameWriteEngineModel::Name() const
{
    return MODEL_NAME;
}

std::vector<ILogicModel::Claim_t> FrameWriteEngineModel::Claims() const
{
    return {{BASE, BLOCK_SIZE}, {CONTROL_BASE, BLOCK_SIZE}};
}

// Each of the next n frame begins that find latched planes keeps them pending instead of applying
// them; a begin with nothing latched does not use up a skip.
void FrameWriteEngineModel::SkipLatches(uint32_t n)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_SkipLatches = n;
}

uint64_t FrameWriteEngineModel::FramesBegun()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    UpdateLocked(m_Clock->NowNs());
    return m_FramesBegun;
}

FrameWriteEngineModel::Planes_t FrameWriteEngineModel::ActivePlanes()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    UpdateLocked(m_Clock->NowNs());
    return m_Active;
}

// Example: frame 2, x 0, y 3 gives 0 + 3 + 16 = 19; the sum wraps modulo 256.
uint8_t FrameWriteEngineModel::PatternByte(uint64_t frame, uint32_t x, uint32_t y)
{
    return static_cast<uint8_t>(x + y + frame * 8);
}

uint32_t FrameWriteEngineModel::Reg(uint32_t offset) const
{
    const auto it = m_Registers.find(offset);
    return it == m_Registers.end() ? 0 : it->second;
}

FrameWriteEngineModel::Planes_t FrameWriteEngineModel::RegPlanes(uint32_t low0, uint32_t high0, uint32_t low1,
                                                                 uint32_t high1) const
{
    // Joins each 32-bit low and high register pair into a 64-bit plane address, luma first and
    // chroma second.
    return {uint64_t{Reg(high0)} << 32 | Reg(low0), uint64_t{Reg(high1)} << 32 | Reg(low1)};
}

bool FrameWriteEngineModel::IsRunningLocked() const
{
    return (Reg(REG_CONTROL) & CONTROL_START) != 0 && Reg(REG_ENABLE) != 0;
}

bool FrameWriteEngineModel::IsWrittenLocked() const
{
    // True when there is no drawing thread, or when the frame begun last is the one Draw finished
    // last.
    return !m_EndsAfterDraw || m_WrittenFrame == m_FramesBegun;
}

void FrameWriteEngineModel::Update()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    UpdateLocked(m_Clock->NowNs());
}

void FrameWriteEngineModel::UpdateLocked(uint64_t now)
{
    // A stopped engine freezes its frame state and stamps until the next start begins a fresh
    // frame.
    if (!m_Running) {
        return;
    }
    // A frame is complete only once its pattern is in memory: done and the ready address must
    // never name a buffer the drawing thread has not written yet (it may run late on a busy
    // machine), so the frame waits for it, as a write engine stalled on memory would.
    if (!m_FrameEnded && !IsWrittenLocked()) {
        return;
    }
    // If the clock has stepped back, this test and the loop below both fail, so nothing is counted
    // until the clock passes the frame begin again.
    if (now >= m_FrameBeginNs + MAX_REPLAYED_FRAMES * m_PeriodNs) {
        // The frames not replayed are taken as having run on the same planes.
        if (!m_FrameEnded) {
            EndFrameLocked(m_FrameBeginNs + ActiveNs());
        }
        // The jump lands one period before the latest boundary, so the loop still ends that frame
        // and begins the next. With a period of 16666666 ns, a begin at 0 and now at 100 ms:
        // 100000000 / 16666666 = 5, and 5 - 1 = 4 periods gives a new begin near 66.67 ms.
        BeginFrameLocked(m_FrameBeginNs + ((now - m_FrameBeginNs) / m_PeriodNs - 1) * m_PeriodNs, false);
    }
    // Alternates between ending and beginning frames until it reaches the clock's current time; an
    // undrawn frame stops it at its active end.
    for (;;) {
        if (!m_FrameEnded && now >= m_FrameBeginNs + ActiveNs()) {
            if (!IsWrittenLocked()) {
                return;
            }
            EndFrameLocked(m_FrameBeginNs + ActiveNs());
        } else if (now >= m_FrameBeginNs + m_PeriodNs) {
            BeginFrameLocked(m_FrameBeginNs + m_PeriodNs, false);
        } else {
            return;
        }
    }
}

uint64_t FrameWriteEngineModel::ActiveNs() const
{
    // 16666666 * 1080 / 1125 = 15999999 ns at the default rate.
    return m_PeriodNs * ACTIVE_LINES / TOTAL_LINES;
}

void FrameWriteEngineModel::BeginFrameLocked(uint64_t beginNs, bool first)
{
    // A start from idle with nothing latched takes the standard block's plane registers. A latched
    // pair is applied at any begin, but while skips remain it is applied only at a start. A later
    // begin with nothing latched keeps the current planes.
    if (first && !m_Pending) {
        m_Active = RegPlanes(REG_PLANE0_LOW, REG_PLANE0_HIGH, REG_PLANE1_LOW, REG_PLANE1_HIGH);
    } else if (m_Pending && !first && m_SkipLatches > 0) {
        --m_SkipLatches;
    } else if (m_Pending) {
        m_Active = *m_Pending;
        m_Pending.reset();
    }
    m_FrameBeginNs = beginNs;
    m_FrameEnded = false;
    ++m_FramesBegun;
    // Converts nanoseconds to 90 kHz ticks, truncated to 32 bits: a begin at 1 s gives 90000.
    m_Registers[REG_STAMP_90K] = static_cast<uint32_t>(beginNs * 9 / 100000);
}

void FrameWriteEngineModel::EndFrameLocked(uint64_t endNs)
{
    m_FrameEndNs = endNs;
    m_FrameEnded = true;
    // Ready reports only the low 32 bits of the luma address; done stays set until the done-clear
    // or reset register is written.
    m_Ready = static_cast<uint32_t>(m_Active.luma);
    m_ReadDone = true;
}

uint32_t FrameWriteEngineModel::LineCountLocked(uint64_t now) const
{
    // No line of a frame is handled before its pattern is written.
    if (!m_Running || !IsWrittenLocked()) {
        return 0;
    }
    const uint64_t height = Reg(REG_HEIGHT);
    // Lines scale with elapsed active time and stop at the height through blanking: height 1080, 8
    // ms into an active time of 16 ms gives 540.
    return static_cast<uint32_t>(std::min(height, (now - m_FrameBeginNs) * height / ActiveNs()));
}

uint32_t FrameWriteEngineModel::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // One reading of the clock serves both the update and the time registers, so a read agrees
    // with the frame state it reports.
    const uint64_t now = m_Clock->NowNs();
    UpdateLocked(now);
    return ReadLocked(offset, now);
}

uint32_t FrameWriteEngineModel::ReadLocked(uint32_t offset, uint64_t now)
{
    switch (offset) {
    case REG_CONTROL:
        return (Reg(REG_CONTROL) & (CONTROL_START | CONTROL_AUTO_RESTART)) | (m_Running ? 0 : CONTROL_IDLE) |
               (m_FlushDone ? CONTROL_FLUSH_DONE : 0);
    // While running, this reports the luma address actually in use, which may have come from a
    // latch rather than from this register.
    case REG_PLANE0_LOW: return m_Running ? static_cast<uint32_t>(m_Active.luma) : Reg(offset);
    case REG_READY: return m_Ready;
    case REG_TIME_NSEC: return Nanoseconds(now);
    case REG_TIME_SEC: return Seconds(now);
    case REG_BEGIN_NSEC: return Nanoseconds(m_FrameBeginNs);
    case REG_BEGIN_SEC: return Seconds(m_FrameBeginNs);
    case REG_END_NSEC: return Nanoseconds(m_FrameEndNs);
    case REG_END_SEC: return Seconds(m_FrameEndNs);
    case REG_LINE_COUNT: return LineCountLocked(now);
    case REG_DONE: return m_ReadDone ? 1 : 0;
    default: return Reg(offset);
    }
}

void FrameWriteEngineModel::Write(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const uint64_t now = m_Clock->NowNs();
    UpdateLocked(now);
    // Offsets below CONTROL_BASE belong to the standard block.
    if (offset < CONTROL_BASE) {
        WriteStandardLocked(offset, value);
    } else {
        WriteControlLocked(offset, value);
    }
    // Only a change from stopped to running begins a frame, at the time of the write; a stop needs
    // only m_Running cleared, because UpdateLocked then does nothing.
    const bool running = IsRunningLocked();
    if (running && !m_Running) {
        m_Running = true;
        BeginFrameLocked(now, true);
    }
    m_Running = running;
}

void FrameWriteEngineModel::WriteStandardLocked(uint32_t offset, uint32_t value)
{
    if (offset != REG_CONTROL) {
        m_Registers[offset] = value;
        return;
    }
    // A flush stops the block and reports itself done at once; a start clears the report.
    m_FlushDone = (value & CONTROL_FLUSH) != 0;
    // A written value that lacks the start bit clears it, so a flush without start leaves the
    // block stopped.
    m_Registers[offset] = value & (CONTROL_START | CONTROL_AUTO_RESTART);
}

void FrameWriteEngineModel::WriteControlLocked(uint32_t offset, uint32_t value)
{
    const uint32_t previous = Reg(offset);
    switch (offset) {
    case REG_LATCH:
        // Latches only on a change from zero to nonzero, so the latch register must return to zero
        // before another latch counts. The next-plane registers must therefore be written before
        // it.
        if (previous == 0 && value != 0) {
            m_Pending = RegPlanes(REG_NEXT0_LOW, REG_NEXT0_HIGH, REG_NEXT1_LOW, REG_NEXT1_HIGH);
        }
        break;
    case REG_RESET:
        // Reset acts on any nonzero write, not on an edge: it drops latched planes and clears done
        // and ready, but leaves the running frame and the active planes unchanged.
        if (value != 0) {
            m_Pending.reset();
            m_ReadDone = false;
            m_Ready = 0;
        }
        break;
    case REG_DONE_CLEAR:
        if (value != 0) {
            m_ReadDone = false;
        }
        break;
    case REG_DONE:
    case REG_READY:
    // Writes to registers the engine computes are discarded and never stored.
    case REG_LINE_COUNT: return; // the engine's own
    default: break;
    }
    m_Registers[offset] = value;
}

bool FrameWriteEngineModel::Draw()
{
    Drawing_t d;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        UpdateLocked(m_Clock->NowNs());
        if (!m_Running || m_DrawnFrame == m_FramesBegun) {
            return false;
        }
        // Claiming the frame before the lock is released stops a second pass from drawing it
        // again; the register snapshot lets the drawing run without the lock.
        m_DrawnFrame = m_FramesBegun;
        d = {m_FramesBegun, m_Active, Reg(REG_WIDTH), Reg(REG_HEIGHT), Reg(REG_STRIDE), Reg(REG_FORMAT)};
    }
    // A zero stride, zero height or zero luma address leaves the frame undrawn; it is still marked
    // written below.
    const bool drawable = d.stride != 0 && d.height != 0 && d.planes.luma != 0;
    if (drawable) {
        const bool half = d.format == FORMAT_Y_UV8_420 || d.format == FORMAT_Y_UV10_420;
        DrawPlane(d.planes.luma, d, d.height, 0);
        // Chroma is offset by 128 from the luma ramp and has half the lines for the 4:2:0 formats,
        // rounded down.
        DrawPlane(d.planes.chroma, d, half ? d.height / 2 : d.height, 128);
    }
    // Also a frame with nothing to draw, or planes that could not be mapped (logged), is
    // finished: the engine must not hang on it.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_WrittenFrame = d.frame;
    // Updating right away lets a frame whose active time has already passed end now, instead of
    // waiting for the next access.
    UpdateLocked(m_Clock->NowNs());
    return drawable;
}

void FrameWriteEngineModel::DrawPlane(uint64_t address, const Drawing_t& d, uint32_t lines, uint8_t offset)
{
    XP::CMappedMem plane;
    // Maps stride * lines bytes at the plane's physical address; each line's bytes beyond the
    // pattern width are left untouched.
    if (!plane.MapFile(XP::DeviceRoot::Resolve(MEM_DEV), uint64_t{d.stride} * lines, address)) {
        SW_LOG_ERROR_EVERY(m_Log, 60, "cannot map a plane of %u lines of %u bytes at 0x%llx", lines, d.stride,
                           static_cast<unsigned long long>(address));
        return;
    }
    const uint32_t bytes = std::min(LineBytes(d.format, d.width), d.stride);
    // One ramp serves every line: line y starts at its own place in it.
    static const std::array<uint8_t, 256 + MAX_LINE_BYTES> ramp = [] {
        std::array<uint8_t, 256 + MAX_LINE_BYTES> r{};
        for (size_t i = 0; i < r.size(); ++i) {
            r[i] = static_cast<uint8_t>(i);
        }
        return r;
    }();
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t start = static_cast<uint8_t>(PatternByte(d.frame, 0, y) + offset);
        std::memcpy(plane.GetPointer() + uint64_t{y} * d.stride, ramp.data() + start, bytes);
    }
}

} // namespace SimLogic
