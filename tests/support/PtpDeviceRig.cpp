/*
 * Wires the low-level PTP API's port 0 and timer accessors to a register window holding simulated
 * MAC timestamp and PTP timer blocks, and clears them on destruction. Received and Transmitted
 * build a test frame from a stamp and push it with its time into the MAC model, while Message
 * returns only the PTP part of that same frame.
 */
#include "support/PtpDeviceRig.h"

#include "ptp_stack/src/arch/brantel_ll_api.h"
#include "support/PtpTestFrame.h"

#include <gtest/gtest.h>

namespace TestSupport {

namespace {
constexpr size_t PTP_OFFSET = 42; // Ethernet, IPv4 and UDP headers of the test frame
} // namespace

PtpDeviceRig::PtpDeviceRig()
{
    // EXPECT records a failed attach in the test but lets construction go on.
    EXPECT_TRUE(m_Window.Attach(m_Mac));
    EXPECT_TRUE(m_Window.Attach(m_Timer));
    brantel_ll_api.porvane[0].init(PtpRegisterWindow::Read, PtpRegisterWindow::Write, PtpRegisterWindow::ReadBlock,
                                   SimLogic::MacTimestampBlock::BASE, 0);
    brantel_ll_api.ptp.init(PtpRegisterWindow::Read, PtpRegisterWindow::Write, SimLogic::PtpTimerBlock::BASE);
}

PtpDeviceRig::~PtpDeviceRig()
{
    // Reset to null and zero so the API keeps no accessors into the window of a destroyed rig.
    brantel_ll_api.porvane[0].init(nullptr, nullptr, nullptr, 0, 0);
    brantel_ll_api.ptp.init(nullptr, nullptr, 0);
}

namespace {
std::vector<uint8_t> FrameOf(const PtpDeviceRig::Stamp_t& stamp)
{
    PtpTestFrame_t fields;
    fields.messageType = stamp.messageType;
    fields.sequenceId = stamp.sequenceId;
    fields.clockIdentity = stamp.clockIdentity;
    fields.portNumber = stamp.portNumber;
    return PtpTestFrame(fields);
}
} // namespace

std::vector<uint8_t> PtpDeviceRig::Message(const Stamp_t& stamp)
{
    const std::vector<uint8_t> frame = FrameOf(stamp);
    // Drops the first 42 bytes, 14 Ethernet, 20 IPv4 and 8 UDP, leaving the PTP message.
    return std::vector<uint8_t>(frame.begin() + PTP_OFFSET, frame.end());
}

bool PtpDeviceRig::Received(const Stamp_t& stamp)
{
    const std::vector<uint8_t> frame = FrameOf(stamp);
    // The MAC model's result is returned as is; the frame carries no timestamp of its own, the
    // stamp's seconds and nanoseconds go alongside.
    return m_Mac->PushRx(frame.data(), frame.size(), stamp.seconds, stamp.nanoseconds);
}

bool PtpDeviceRig::Transmitted(const Stamp_t& stamp)
{
    const std::vector<uint8_t> frame = FrameOf(stamp);
    return m_Mac->PushTx(frame.data(), frame.size(), stamp.seconds, stamp.nanoseconds);
}

} // namespace TestSupport
