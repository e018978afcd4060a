/*
 * Plays the logic side of the RTCP CPU buffers on a fake register window. The constructor hooks
 * writes to the two strobe registers and reads of three receive registers, and each hook takes the
 * channel and index from the window when it fires. Transmit words go both into a per-channel
 * buffer that keeps its contents and into a list of reports, where a write of index 0 starts a new
 * one. Receive reads come from words the test set or, when looped back, from the channel's own
 * transmit buffer. One mutex guards the maps, because hooks and test accessors may run on
 * different threads.
 */
#include "support/FakeRtcpBuffers.h"

#include "support/FakeMemAdapter.h"

namespace TestSupport {

namespace {

constexpr uint32_t TX_STROBE = 0x91260;
constexpr uint32_t TX_INDEX = 0x91264;
constexpr uint32_t TX_WORD = 0x91268;
constexpr uint32_t TX_CHANNEL = 0x91270;
constexpr uint32_t TX_LENGTH_STROBE = 0x91280;
constexpr uint32_t TX_LENGTH = 0x91284;
constexpr uint32_t RX_STATUS_CHANNEL = 0x920D4;
// The register holds four times the clock the driver reports.
constexpr uint32_t RX_VIDEO_CLOCK = 0x920F4; // quarter units
constexpr uint32_t RX_VALID = 0x920F8;
constexpr uint32_t RX_CHANNEL = 0x92120;
constexpr uint32_t RX_INDEX = 0x92124;
constexpr uint32_t RX_WORD = 0x92128;

} // namespace

FakeRtcpBuffers::FakeRtcpBuffers(FakeMemAdapter& window) : m_Window(window)
{
    m_Window.OnWrite(TX_STROBE, [this](uint32_t value) {
        // Only a write of 1 strobes; other values written to a strobe register are ignored.
        if (value == 1) {
            OnTransmitStrobe();
        }
    });
    m_Window.OnWrite(TX_LENGTH_STROBE, [this](uint32_t value) {
        if (value == 1) {
            OnLengthStrobe();
        }
    });
    m_Window.OnRead(RX_WORD, [this](uint32_t) { return ReceiveWord(); });
    m_Window.OnRead(RX_VALID, [this](uint32_t) { return Valid(); });
    m_Window.OnRead(RX_VIDEO_CLOCK, [this](uint32_t) { return VideoClock(); });
}

void FakeRtcpBuffers::OnTransmitStrobe()
{
    // Channel, index and word are whatever the window holds at the strobe, so the driver must
    // write them before strobing.
    const uint32_t channel = m_Window.Peek(TX_CHANNEL);
    const uint32_t index = m_Window.Peek(TX_INDEX);
    const uint32_t word = m_Window.Peek(TX_WORD);
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<uint32_t>& buffer = m_Transmit[channel];
    // Indexes may arrive in any order: writing index 3 to an empty buffer grows it to {0, 0, 0,
    // word}.
    if (index >= buffer.size()) {
        buffer.resize(index + 1, 0);
    }
    buffer[index] = word;
    std::vector<std::vector<uint32_t>>& reports = m_Reports[channel];
    // A write of index 0, or any write while no report exists, opens a new report. Writes of
    // indexes 0, 1, 2 and then 0 again give two reports.
    if (index == 0 || reports.empty()) {
        reports.emplace_back();
    }
    std::vector<uint32_t>& report = reports.back();
    if (index >= report.size()) {
        report.resize(index + 1, 0);
    }
    report[index] = word;
}

void FakeRtcpBuffers::OnLengthStrobe()
{
    const uint32_t channel = m_Window.Peek(TX_CHANNEL);
    const uint32_t length = m_Window.Peek(TX_LENGTH);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Lengths[channel] = length;
    // Every latch is appended, repeats included, while m_Lengths keeps only the latest per
    // channel.
    m_LengthOrder.push_back(channel);
}

uint32_t FakeRtcpBuffers::ReceiveWord() const
{
    const uint32_t channel = m_Window.Peek(RX_CHANNEL);
    const uint32_t index = m_Window.Peek(RX_INDEX);
    std::lock_guard<std::mutex> lock(m_Lock);
    // When looped back, channel c reads its own transmit buffer and words set with SetReceived are
    // ignored. An unknown channel or an index past the end reads 0.
    const auto& source = m_LoopBack ? m_Transmit : m_Received;
    const auto it = source.find(channel);
    return it != source.end() && index < it->second.size() ? it->second[index] : 0;
}

uint32_t FakeRtcpBuffers::Valid() const
{
    const uint32_t channel = m_Window.Peek(RX_STATUS_CHANNEL);
    std::lock_guard<std::mutex> lock(m_Lock);
    // A value set with SetValid wins over the loop-back rule, even while looped back.
    if (const auto it = m_Valid.find(channel); it != m_Valid.end()) {
        return it->second ? 1 : 0;
    }
    const auto it = m_Transmit.find(channel);
    return m_LoopBack && it != m_Transmit.end() && !it->second.empty() ? 1 : 0;
}

uint32_t FakeRtcpBuffers::VideoClock() const
{
    const uint32_t channel = m_Window.Peek(RX_STATUS_CHANNEL);
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_Clocks.find(channel);
    // For example, SetVideoClock(0, 1000) makes the register read 4000 for channel 0; an unset
    // channel reads 0.
    return it != m_Clocks.end() ? it->second * 4 : 0;
}

std::vector<uint32_t> FakeRtcpBuffers::Words(uint32_t channel) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_Transmit.find(channel);
    return it != m_Transmit.end() ? it->second : std::vector<uint32_t>();
}

std::vector<std::vector<uint32_t>> FakeRtcpBuffers::Reports(uint32_t channel) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_Reports.find(channel);
    return it != m_Reports.end() ? it->second : std::vector<std::vector<uint32_t>>();
}

uint32_t FakeRtcpBuffers::Length(uint32_t channel) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto it = m_Lengths.find(channel);
    return it != m_Lengths.end() ? it->second : 0;
}

std::vector<uint32_t> FakeRtcpBuffers::LengthOrder() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LengthOrder;
}

void FakeRtcpBuffers::ClearReports()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // With no reports left, the next transmit write starts a new report even if its index is not
    // 0.
    m_Reports.clear();
}

void FakeRtcpBuffers::SetReceived(uint32_t channel, std::vector<uint32_t> words)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Replaces the channel's whole word list.
    m_Received[channel] = std::move(words);
}

void FakeRtcpBuffers::SetValid(uint32_t channel, bool valid)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Valid[channel] = valid;
}

void FakeRtcpBuffers::SetVideoClock(uint32_t channel, uint32_t clock)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Clocks[channel] = clock;
}

void FakeRtcpBuffers::LoopBack(bool on)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_LoopBack = on;
}

} // namespace TestSupport
