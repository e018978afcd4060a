#pragma once
// The logic's RTCP CPU buffers on the shared recording register window, decoded from the
// buffer protocol rather than from the driver's code: each transmit strobe (1 written to
// 0x91260) stores the word at 0x91268 under the index at 0x91264 of the channel at 0x91270,
// each length strobe (1 written to 0x91280) latches 0x91284 as the channel's length in bytes.
// On the receive side it serves the words of the channel selected at 0x92120 and indexed at
// 0x92124 (0x92128), and for the channel selected at 0x920D4 the valid flag (0x920F8) and the
// video clock (0x920F4, in the register's quarter units).
//
//   TestSupport::FakeMemAdapter window;
//   TestSupport::FakeRtcpBuffers rtcp(window);
//   ... EXPECT_EQ(rtcp.Words(0).size(), 51u);
//   rtcp.LoopBack(true); // channel c receives what was sent on channel c
//
// Callable from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace TestSupport {

class FakeMemAdapter;

class FakeRtcpBuffers {
public:
    explicit FakeRtcpBuffers(FakeMemAdapter& window);
    FakeRtcpBuffers(const FakeRtcpBuffers&) = delete;
    FakeRtcpBuffers& operator=(const FakeRtcpBuffers&) = delete;

    // ---- Transmit side ----
    // What the channel's transmit buffer holds now (empty when nothing was written).
    std::vector<uint32_t> Words(uint32_t channel) const;
    // Every report written to the channel, in order: a write of index 0 starts a new one.
    std::vector<std::vector<uint32_t>> Reports(uint32_t channel) const;
    // The length last latched for the channel; 0 when none was.
    uint32_t Length(uint32_t channel) const;
    // Channels in the order their lengths were latched.
    std::vector<uint32_t> LengthOrder() const;
    // Forgets the reports written so far; the buffers keep what they hold.
    void ClearReports();

    // ---- Receive side ----
    void SetReceived(uint32_t channel, std::vector<uint32_t> words);
    // Overrides the valid flag of a channel (otherwise valid while looped back and the
    // channel's transmit buffer holds words).
    void SetValid(uint32_t channel, bool valid);
    // The clock in the units the driver reports (it reads four times that from the register).
    void SetVideoClock(uint32_t channel, uint32_t clock);
    void LoopBack(bool on);

private:
    void OnTransmitStrobe();
    void OnLengthStrobe();
    uint32_t ReceiveWord() const;
    uint32_t Valid() const;
    uint32_t VideoClock() const;

    FakeMemAdapter& m_Window;
    mutable std::mutex m_Lock;
    std::map<uint32_t, std::vector<uint32_t>> m_Transmit;
    std::map<uint32_t, std::vector<std::vector<uint32_t>>> m_Reports;
    std::map<uint32_t, uint32_t> m_Lengths;
    std::vector<uint32_t> m_LengthOrder;
    std::map<uint32_t, std::vector<uint32_t>> m_Received;
    std::map<uint32_t, bool> m_Valid;
    std::map<uint32_t, uint32_t> m_Clocks;
    bool m_LoopBack = false;
};

} // namespace TestSupport
