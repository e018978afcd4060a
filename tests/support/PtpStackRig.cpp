/*
 * Opens the PTP stack core for a test and closes it again, puts the stack's domain into messages
 * built by the port rig, enters port states through the stack's master update, and takes every
 * frame queued on the port's send side without blocking. The constructor first runs any callbacks
 * left queued through a no-op function. TakeQueuedFrames relies on the port handing frames out in
 * the order they were queued.
 */
#include "support/PtpStackRig.h"

#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_callback.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_main.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

// Byte 4 of a PTP header is domainNumber.
constexpr size_t OFFSET_DOMAIN = 4;
// A frame's PTP message starts after 14 Ethernet, 20 IPv4 and 8 UDP bytes; the low nibble of its
// first byte is messageType.
constexpr size_t FRAME_MESSAGE = 42;
constexpr size_t MARKER_LENGTH = 44;

} // namespace

PtpStackRig::PtpStackRig()
{
    // The callback queue outlives the stack's close; a rig starts with it empty, as a process
    // starting the stack has it, whatever tests ran before in this process.
    ptp_callback_set_fnc([](uint32_t, uint32_t, uint32_t) {});
    ptp_callback_execute_queue();
    ptp_callback_set_fnc(nullptr);
    // The destructor closes the stack only when this open returned zero.
    m_Opened = ptp_main_open() == 0;
    EXPECT_TRUE(m_Opened);
}

PtpStackRig::~PtpStackRig()
{
    if (m_Opened) {
        ptp_main_close();
    }
}

std::vector<uint8_t> PtpStackRig::Message(uint8_t type, uint16_t sequenceId, size_t length)
{
    std::vector<uint8_t> m = PtpNetPortRig::Message(type, sequenceId, length);
    // A message too short to hold the domain byte, or one built while there is no default data
    // set, keeps the port rig's domain.
    if (m.size() > OFFSET_DOMAIN && gp_defaultDS) {
        m[OFFSET_DOMAIN] = gp_defaultDS->domainNumber;
    }
    return m;
}

void PtpStackRig::Enter(uint8_t state)
{
    update_DS_for_master(state, 0);
}

std::vector<std::vector<uint8_t>> PtpStackRig::TakeQueuedFrames()
{
    std::vector<std::vector<uint8_t>> frames;
    // Only the first byte is set, so the marker's message type is Signaling and every other byte
    // is zero.
    uint8_t marker[MARKER_LENGTH] = {PTP_MSG_SIGNALING};
    // The marker must sit behind every frame already queued; with no room for it there is no end
    // to find, so nothing is taken.
    if (ptp_net_snd_general_message(marker, sizeof(marker), nullptr, 0) != 0) {
        ADD_FAILURE() << "the send ring is full";
        return frames;
    }
    for (;;) {
        std::vector<uint8_t> frame = m_Net.TakeFrame();
        // A frame too short to hold a message, or one whose type nibble is Signaling, is taken as
        // the marker: it ends the loop and is not returned.
        if (frame.size() <= FRAME_MESSAGE || (frame[FRAME_MESSAGE] & 0x0F) == PTP_MSG_SIGNALING) {
            return frames;
        }
        frames.push_back(std::move(frame));
    }
}

} // namespace TestSupport
