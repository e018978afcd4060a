#pragma once
// The broadcast profile on top of PTP time: the synchronization-metadata (SM) TLV, sent once a
// second while MASTER and taken in while SLAVE; the next video frame boundary or audio alignment
// instant of a media channel with the time address and date of a video frame; and the profile
// side of the pulse alignment. Main loop, under the application semaphore; the stack interface
// calls the setters and the alignment points under the same semaphore. The block lives in the
// stack context between ptp_profile_open and ptp_profile_close; every call refuses (-5) or does
// nothing without it. A refused call changes nothing.
#include "ptp_stack/libptp/src/core/ptp_types.h"

#include <cstdint>

constexpr uint32_t PTP_ST2059_CH_NUM = 16;
constexpr int PTP_ST2059_ERR_PARAM = -5;
// A channel of this frame-rate code follows the code of the received SM TLV.
constexpr uint32_t PTP_ST2059_RATE_FROM_SM_TLV = 11;
constexpr uint32_t PTP_ST2059_SM_TLV_MESSAGE_LENGTH = 100;

struct ptp_st2059_channel_t {
    uint32_t videoFrameRateCode; // 1-10, 11 from the SM TLV, 0 none
    uint32_t audioSampleRate;    // Hz, 0 none
    uint8_t aligned;
};

// The SM TLV's fields; times in seconds (48 bits), offsets in seconds.
struct ptp_st2059_sm_tlv_t {
    uint32_t frameRateCode;
    uint8_t masterLockingStatus;
    uint8_t timeAddressFlags; // bit 0 drop-frame
    int32_t currentLocalOffset;
    int32_t jumpSeconds;
    uint64_t timeOfNextJump;
    uint64_t timeOfNextJam;
    uint64_t timeOfPreviousJam;
    int32_t previousJamLocalOffset;
    uint8_t daylightSaving;
    uint8_t leapSecondJump;
};

struct ptp_profile_block_t {
    ptp_st2059_channel_t channel[PTP_ST2059_CH_NUM];
    uint8_t smTlvEnabled;
    ptp_st2059_sm_tlv_t sm;
};

struct ptp_st2059_time_address_t {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frames;
};

struct ptp_st2059_date_t {
    uint64_t mjd;
    uint16_t year;
    uint8_t month; // 1-12
    uint8_t day;   // 1-31
};

// Frames per period (ns) of a frame-rate code; both 0 for a code without a rate.
struct ptp_st2059_rate_t {
    uint32_t frames;
    uint32_t periodNs;
};

// Stores the block, registers the SM TLV handler with management (the GET, SET and COMMAND
// extension tables become empty) and enables the SM TLV with locking status 1; 0.
int ptp_profile_open(ptp_profile_block_t* block);
void ptp_profile_close();
// 68 97 E8 00 01 00.
void ptp_profile_get_profile_identifier(uint8_t identifier[6]);
ptp_st2059_rate_t get_video_rate(uint32_t code);

// 0, or -5 for a channel above 15. Each clears the channel's alignment and its other medium.
int ptp_st2059_set_video_frame_rate(uint32_t code, uint32_t channel);
int ptp_st2059_set_audio_sample_rate(uint32_t rate, uint32_t channel);
int ptp_profile_disable_pulse(uint32_t channel);

// The next video frame boundary after time plus framesAhead frames; every output may be null.
// With a time address or date wanted, that frame is counted at the time-address rate (60, 50
// and 48 Hz codes at half rate). 0, or -5 for a bad channel or a channel without a usable code.
int ptp_st2059_get_next_video_alignment_point(ptp_calc_t* next, ptp_st2059_time_address_t* timeAddress,
                                              ptp_st2059_date_t* date, uint32_t* code, uint8_t* dropFrame,
                                              const ptp_calc_t* time, uint32_t framesAhead, uint32_t channel);
// Audio alignment instants fall every 4 ms whatever the rate. 0, or -5 for a bad channel or
// one without a sample rate.
int ptp_st2059_get_next_audio_alignment_point(ptp_calc_t* next, uint8_t* flag, const ptp_calc_t* time,
                                              uint32_t periodsAhead, uint32_t channel);
// The time address and date of the frame at time t of the code's rate, from the jam and offset
// fields of the SM TLV; drop-frame counting for code 7 when dropFrame is set. Either output may
// be null. 0, or -5 for a code without a rate.
int ptp_st2059_calc_timecode(ptp_st2059_time_address_t* timeAddress, ptp_st2059_date_t* date, const ptp_calc_t* t,
                             uint32_t code, uint8_t dropFrame);

// Cycle timer 6, MASTER: the 100-byte SM TLV Management message to the group.
void ptp_st2059_cycle_send_sm_tlv();
// The management module's handler for ORGANIZATION_EXTENSION TLVs; 0.
int ptp_st2059_rcv_sm_tlv(uint8_t actionField, const uint8_t* tlv, uint32_t length);

// Starts the pulse generators of channels 0-14 on their next boundaries: true when every
// channel was handled, false after five refused start times.
bool ptp_profile_exec_pulse_lock();
void ptp_profile_exec_pulse_unlock();
