#pragma once
// The PTP stack's packet port: two five-slot rings between the host's packet threads and the
// stack's main loop. Received PTP messages (UDP payloads) enter the receive ring with their
// hardware receive timestamp; messages the stack sends leave through the send ring as whole
// Ethernet/IPv4/UDP frames (ToS 0xB8, TTL 1, don't fragment, header checksum, no UDP
// checksum), and for event messages the port waits for the hardware transmit timestamp. It
// also holds the port's own addresses and the multicast group.
//
// Threads: the host's receive thread (set_rcv_ptp_pkt), the host's send thread
// (get_snd_ptp_pkt), the main loop (everything else) and host threads changing the own
// addresses. Each ring's state is touched only under its mutex ("g_rcv_queue.mutex",
// "g_snd_queue.mutex"), the own addresses and the group under the send mutex; events are
// raised while the ring's mutex is held. A refused message or frame changes nothing. Results:
// 0, -7 ring full, -10 unusable message or no timestamp, -11 mutex failure or too long.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

constexpr uint32_t PTP_NET_MESSAGE_MAX = 512;
constexpr uint32_t PTP_NET_FRAME_HEADER = 42;
constexpr uint32_t PTP_NET_FRAME_MAX = PTP_NET_FRAME_HEADER + PTP_NET_MESSAGE_MAX;
constexpr uint32_t PTP_NET_RING_SLOTS = 5;
constexpr int PTP_NET_ERR_FULL = -7;
constexpr int PTP_NET_ERR_MESSAGE = -10;
constexpr int PTP_NET_ERR_MUTEX = -11;

// A peer: IPv4 address in host order, then its MAC.
struct ptp_net_addr_t {
    uint32_t ipAddress;
    uint8_t macAddress[6];
};

// A received message as the main loop takes it.
struct ptp_net_rcv_t {
    uint8_t message[PTP_NET_MESSAGE_MAX];
    uint32_t length;
    uint8_t timestampValid;
    ptp_calc_t rcvTime;
    ptp_net_addr_t srcAddress; // MAC zero: the host does not pass it
    uint32_t ethNum;
};

// Addresses as bytes in wire order. 0, or -11 when a ring mutex cannot be created.
int ptp_net_novu_open(const uint8_t mac1[6], const uint8_t mac2[6], const uint8_t ip1[4], const uint8_t ip2[4]);
int ptp_net_novu_close();
void ptp_net_novu_set_src_ip_address(const uint8_t ip[4]);
void ptp_net_novu_set_src_mac_address(const uint8_t mac[6]);
// Port 0's (the first) or any other port's (the second) MAC and address (host order).
void ptp_net_get_mac_addr(uint8_t mac[6], uint32_t ethNum);
uint32_t ptp_net_get_ip_addr(uint32_t ethNum);

// Sets the group (host order) and its MAC unless one is set; stores the UDP ports; 0.
int ptp_net_start(uint32_t groupAddress, uint16_t eventPort, uint16_t generalPort);
int ptp_net_stop();
void ptp_net_novu_set_multicast_address(uint32_t groupAddress);

// Host receive thread: queues a message from srcAddress (host order). A Sync needs its
// receive timestamp (-10 without); a Delay_Req without one is queued with the valid flag clear.
int ptp_net_novu_set_rcv_ptp_pkt(const uint8_t* message, uint32_t length, uint32_t ethNum, uint32_t srcAddress);
// Main loop: the next message; length 0 when woken by ptp_net_interrupt_rcv_message with
// nothing queued. The receive time is copied only when valid (zero otherwise).
int ptp_net_rcv_message(ptp_net_rcv_t* record);
void ptp_net_interrupt_rcv_message();

// Queues the message to dest (nullptr: the group) from port ethNum, on the event port, then
// waits for its transmit timestamp, passing over entries left by earlier messages; hwSequenceId
// gets the sequence id the hardware saw.
int ptp_net_snd_event_message(const uint8_t* message, uint32_t length, ptp_calc_t* txTime, const ptp_net_addr_t* dest,
                              uint32_t ethNum, uint16_t* hwSequenceId);
int ptp_net_snd_general_message(const uint8_t* message, uint32_t length, const ptp_net_addr_t* dest, uint32_t ethNum);
// Host send thread: waits for a frame; 1 with the frame copied (frame holds PTP_NET_FRAME_MAX
// bytes), 0 without.
int ptp_net_novu_get_snd_ptp_pkt(uint8_t* frame, uint16_t* length, uint32_t* ethNum);
// Empties the hardware receive-timestamp FIFO and the receive-timestamp queue; 0.
int ptp_net_clear_timestamp_buffer();
