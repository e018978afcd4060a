/*
 * Holds the profile block's per-channel pulse settings and the synchronization metadata (SM) TLV,
 * and turns them into pulse-generator programming, alignment points and management messages.
 * ptp_profile_open stores the block and registers the TLV receive handler.
 * ptp_profile_exec_pulse_lock programs each unaligned channel from a start 100 ms ahead of device
 * time, and ptp_profile_exec_pulse_unlock clears the aligned flags so that the next lock programs
 * them again. Received TLVs are copied into the block only in SLAVE state.
 * ptp_st2059_cycle_send_sm_tlv sends the stored metadata as a management command to every port.
 */
#include "ptp_stack/libptp/src/core/profile/ptp_st2059.h"

#include "ptp_stack/libptp/src/core/profile/ptp_st2059_internal.h"
#include "ptp_stack/libptp/src/core/ptp_calc.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/core/ptp_message.h"
#include "ptp_stack/libptp/src/core/ptp_mng.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"

#include <cstring>

namespace {

constexpr uint8_t ORGANIZATION_ID[3] = {0x68, 0x97, 0xE8};
constexpr uint8_t ORGANIZATION_SUBTYPE[3] = {0x00, 0x00, 0x01};
constexpr uint8_t PROFILE_IDENTIFIER[6] = {0x68, 0x97, 0xE8, 0x00, 0x01, 0x00};

// The SM TLV: offsets from the tlvType, which sits at message offset 48.
constexpr uint32_t SM_TLV_OFFSET = 48;
// The TLV's full size, from tlvType to the last byte at offset 51; the length field counts the 48
// bytes after its own 4-byte type and length header.
constexpr uint32_t SM_TLV_LENGTH = 52;
constexpr uint16_t SM_TLV_LENGTH_FIELD = 48;
constexpr uint32_t TLV_LENGTH_FIELD = 2;
constexpr uint32_t TLV_ORGANIZATION_ID = 4;
constexpr uint32_t TLV_ORGANIZATION_SUBTYPE = 7;
constexpr uint32_t TLV_NUMERATOR = 10;
constexpr uint32_t TLV_DENOMINATOR = 14;
constexpr uint32_t TLV_LOCKING_STATUS = 18;
constexpr uint32_t TLV_TIME_ADDRESS_FLAGS = 19;
constexpr uint32_t TLV_CURRENT_LOCAL_OFFSET = 20;
constexpr uint32_t TLV_JUMP_SECONDS = 24;
// The three 48-bit times sit back to back at 28, 34 and 40, six bytes each, and are read with
// GetBe48.
constexpr uint32_t TLV_TIME_OF_NEXT_JUMP = 28;
constexpr uint32_t TLV_TIME_OF_NEXT_JAM = 34;
constexpr uint32_t TLV_TIME_OF_PREVIOUS_JAM = 40;
constexpr uint32_t TLV_PREVIOUS_JAM_LOCAL_OFFSET = 46;
constexpr uint32_t TLV_DAYLIGHT_SAVING = 50;
constexpr uint32_t TLV_LEAP_SECOND_JUMP = 51;
// Passed to ptp_message_create_Management with each sent TLV.
constexpr uint8_t SM_TLV_HOPS = 32;
constexpr uint32_t SM_TLV_ETH = 0;

// Audio channels pulse once per 4 ms whatever their sample rate.
constexpr uint32_t AUDIO_PERIOD_NS = 4000000;
// Pulses start this far ahead of the device time, so that the generator can still take them.
constexpr uint32_t PULSE_LEAD_NS = 100000000;
// Counted across all channels of one lock pass, not per channel, so the fifth refused start ends
// the whole pass.
constexpr uint32_t PULSE_DEFERRALS_MAX = 5;
// The pulse divider n is the period divided by 10: code 1 gives 100000000 and code 2 gives
// 100100000.
constexpr uint32_t PULSE_VIDEO_DIVIDER = 10;
constexpr uint32_t PULSE_CH_DRIVEN = 15;
constexpr int DEV_START_TOO_CLOSE = -13;

// frames per periodNs nanoseconds; numerator/denominator is the same rate per second, as written
// into and matched from the TLV. For example, code 2 is 60 frames per 1001000000 ns, that is
// 60000/1001.
struct Rate_t {
    uint32_t frames;
    uint32_t periodNs;
    uint32_t numerator;
    uint32_t denominator;
};

// Frame-rate codes 1-10.
// clang-format off
const Rate_t RATES[] = {
    {60, 1000000000, 60,    1},
    {60, 1001000000, 60000, 1001},
    {50, 1000000000, 50,    1},
    {48, 1000000000, 48,    1},
    {48, 1001000000, 48000, 1001},
    {30, 1000000000, 30,    1},
    {30, 1001000000, 30000, 1001},
    {25, 1000000000, 25,    1},
    {24, 1000000000, 24,    1},
    {24, 1001000000, 24000, 1001},
};
// clang-format on
constexpr uint32_t RATE_NUM = sizeof(RATES) / sizeof(RATES[0]);
// Codes 1-5 count time addresses at half their rate, as the code five further on.
constexpr uint32_t HALF_RATE_LAST = 5;

// Set by ptp_profile_open and cleared by ptp_profile_close; while it is null, the checked entry
// points refuse or do nothing.
ptp_profile_block_t* gp_profile = nullptr;

// Codes are 1-based; 0 and anything above 10 give nullptr.
const Rate_t* RateOf(uint32_t code)
{
    return (code >= 1 && code <= RATE_NUM) ? &RATES[code - 1] : nullptr;
}

// Big-endian read of n bytes, n at most 4: {0x01, 0x02} gives 258.
uint32_t GetBe(const uint8_t* bytes, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | bytes[i];
    }
    return v;
}

// Two high bytes, then four low bytes.
uint64_t GetBe48(const uint8_t* bytes)
{
    return (static_cast<uint64_t>(GetBe(bytes, 2)) << 32) | GetBe(bytes + 2, 4);
}

// Writes the low n bytes most significant first; higher bits of value are dropped.
void PutBe(uint8_t* bytes, uint64_t value, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Adapts the receive function to the management handler table's entry type.
int SmTlvHandler(uint8_t actionField, const uint8_t* tlv, uint32_t length)
{
    return ptp_st2059_rcv_sm_tlv(actionField, tlv, length);
}

// Only organization-extension TLVs are routed here.
const ptp_mng_tlv_handler_t TLV_HANDLERS[] = {{PTP_TLV_ORGANIZATION_EXTENSION, SmTlvHandler}};

// Also false before ptp_profile_open, which keeps later gp_profile dereferences off a null block.
bool ValidChannel(uint32_t channel)
{
    return gp_profile && channel < PTP_ST2059_CH_NUM;
}

// The channel's code with 11 replaced by the received one; 0 when neither gives a code.
uint32_t VideoCode(const ptp_st2059_channel_t& ch)
{
    const uint32_t code = ch.videoFrameRateCode;
    return code == PTP_ST2059_RATE_FROM_SM_TLV ? gp_profile->sm.frameRateCode : code;
}

// A frame-rate code without a table entry writes numerator and denominator 0. Signed offsets go
// out as their two's-complement bit pattern.
void PutSmTlv(uint8_t* tlv, const ptp_st2059_sm_tlv_t& sm)
{
    const Rate_t* rate = RateOf(sm.frameRateCode);
    PutBe(tlv, PTP_TLV_ORGANIZATION_EXTENSION, 2);
    PutBe(tlv + TLV_LENGTH_FIELD, SM_TLV_LENGTH_FIELD, 2);
    std::memcpy(tlv + TLV_ORGANIZATION_ID, ORGANIZATION_ID, 3);
    std::memcpy(tlv + TLV_ORGANIZATION_SUBTYPE, ORGANIZATION_SUBTYPE, 3);
    PutBe(tlv + TLV_NUMERATOR, rate ? rate->numerator : 0, 4);
    PutBe(tlv + TLV_DENOMINATOR, rate ? rate->denominator : 0, 4);
    tlv[TLV_LOCKING_STATUS] = sm.masterLockingStatus;
    tlv[TLV_TIME_ADDRESS_FLAGS] = sm.timeAddressFlags;
    PutBe(tlv + TLV_CURRENT_LOCAL_OFFSET, static_cast<uint32_t>(sm.currentLocalOffset), 4);
    PutBe(tlv + TLV_JUMP_SECONDS, static_cast<uint32_t>(sm.jumpSeconds), 4);
    PutBe(tlv + TLV_TIME_OF_NEXT_JUMP, sm.timeOfNextJump, 6);
    PutBe(tlv + TLV_TIME_OF_NEXT_JAM, sm.timeOfNextJam, 6);
    PutBe(tlv + TLV_TIME_OF_PREVIOUS_JAM, sm.timeOfPreviousJam, 6);
    PutBe(tlv + TLV_PREVIOUS_JAM_LOCAL_OFFSET, static_cast<uint32_t>(sm.previousJamLocalOffset), 4);
    tlv[TLV_DAYLIGHT_SAVING] = sm.daylightSaving;
    tlv[TLV_LEAP_SECOND_JUMP] = sm.leapSecondJump;
}

// Steps 1 to 6 of the reception: whether the TLV is one to store.
bool SmTlvAccepted(uint8_t actionField, const uint8_t* tlv, uint32_t length)
{
    // Step 1: metadata is taken only while this port is a slave.
    if (!gp_profile || !gp_profile->smTlvEnabled || !gp_portDS || gp_portDS->portState != PTP_STATE_SLAVE) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Management SM_TLV is disabled\n");
        return false;
    }
    // Needs all 52 bytes before any field is read, because StoreSmTlv reads up to offset 51.
    if (length < SM_TLV_LENGTH) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)    --> Received SM TLV: Incorrect TLV length: %u\n", length);
        return false;
    }
    if (actionField != PTP_MNG_ACTION_COMMAND) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)    --> Received SM TLV: unsupported actionField: %u\n",
                actionField);
        return false;
    }
    const uint32_t lengthField = GetBe(tlv + TLV_LENGTH_FIELD, 2);
    // A length field above 48 is accepted, and the extra bytes are ignored.
    if (lengthField < SM_TLV_LENGTH_FIELD) {
        ptp_log(PTP_LOG_LEVEL_NOTICE, "[LIBPTP](NOTICE)    --> Received SM TLV: Incorrect lengthField: %u\n",
                lengthField);
        return false;
    }
    const uint8_t* id = tlv + TLV_ORGANIZATION_ID;
    if (std::memcmp(id, ORGANIZATION_ID, 3) != 0) {
        ptp_log(PTP_LOG_LEVEL_NOTICE,
                "[LIBPTP](NOTICE)    --> Received SM TLV: Incorrect organizationId: 0x%x.0x%x.0x%x\n", id[0], id[1],
                id[2]);
        return false;
    }
    const uint8_t* sub = tlv + TLV_ORGANIZATION_SUBTYPE;
    if (std::memcmp(sub, ORGANIZATION_SUBTYPE, 3) != 0) {
        ptp_log(PTP_LOG_LEVEL_NOTICE,
                "[LIBPTP](NOTICE)    --> Received SM TLV: Incorrect organizationSubType: 0x%x.0x%x.0x%x\n", sub[0],
                sub[1], sub[2]);
        return false;
    }
    return true;
}

// Called only after SmTlvAccepted, which has already checked gp_profile and the length.
void StoreSmTlv(const uint8_t* tlv)
{
    ptp_st2059_sm_tlv_t& sm = gp_profile->sm;
    const uint32_t numerator = GetBe(tlv + TLV_NUMERATOR, 4);
    const uint32_t denominator = GetBe(tlv + TLV_DENOMINATOR, 4);
    // Each numerator/denominator pair is unique in the table. A pair with no match leaves the
    // previously stored frameRateCode in place.
    for (uint32_t code = 1; code <= RATE_NUM; ++code) {
        if (RATES[code - 1].numerator == numerator && RATES[code - 1].denominator == denominator) {
            sm.frameRateCode = code;
        }
    }
    sm.masterLockingStatus = tlv[TLV_LOCKING_STATUS];
    sm.timeAddressFlags = tlv[TLV_TIME_ADDRESS_FLAGS];
    // The cast restores the sign: 0xFFFFFFFF becomes -1.
    sm.currentLocalOffset = static_cast<int32_t>(GetBe(tlv + TLV_CURRENT_LOCAL_OFFSET, 4));
    sm.jumpSeconds = static_cast<int32_t>(GetBe(tlv + TLV_JUMP_SECONDS, 4));
    sm.timeOfNextJump = GetBe48(tlv + TLV_TIME_OF_NEXT_JUMP);
    sm.timeOfNextJam = GetBe48(tlv + TLV_TIME_OF_NEXT_JAM);
    sm.timeOfPreviousJam = GetBe48(tlv + TLV_TIME_OF_PREVIOUS_JAM);
    sm.previousJamLocalOffset = static_cast<int32_t>(GetBe(tlv + TLV_PREVIOUS_JAM_LOCAL_OFFSET, 4));
    sm.daylightSaving = tlv[TLV_DAYLIGHT_SAVING];
    sm.leapSecondJump = tlv[TLV_LEAP_SECOND_JUMP];
}

// A channel's pulse: m frames per c ns, divider n; false for a channel without one.
struct Pulse_t {
    uint32_t m;
    uint32_t c;
    uint32_t n;
};

// Video wins over audio, though the setters never leave both set. A video code of 11 with no
// received rate gives no pulse, so the lock pass skips that channel. Audio always uses m=1, c=4
// ms, n=400000.
bool PulseOf(const ptp_st2059_channel_t& ch, Pulse_t* pulse)
{
    if (ch.videoFrameRateCode != 0) {
        const Rate_t* rate = RateOf(VideoCode(ch));
        if (!rate) {
            return false;
        }
        *pulse = {rate->frames, rate->periodNs, rate->periodNs / PULSE_VIDEO_DIVIDER};
        return true;
    }
    if (ch.audioSampleRate != 0) {
        *pulse = {1, AUDIO_PERIOD_NS, AUDIO_PERIOD_NS / PULSE_VIDEO_DIVIDER};
        return true;
    }
    return false;
}

// 100 ms ahead of the device time; a time that cannot be read counts as 0.
ptp_st2059_ns_t PulseStartBase()
{
    ptp_calc_t now{};
    if (ptp_dev_get_epoch(&now) != 0) {
        now = {};
    }
    return ptp_st2059_ns(now) + PULSE_LEAD_NS;
}

// One channel: the first boundary after *start; a refused start time starts again from a fresh
// device time. False once the deferrals are used up.
bool AlignChannel(uint32_t channel, const Pulse_t& p, ptp_st2059_ns_t* start, uint32_t* deferrals)
{
    // k is the number of frames at *start, and frame k+1 is the first boundary after it; for
    // example, 25 frames per 10^9 ns and a start of 1.030 s give 1.040 s. *start is left on that
    // boundary, so the next channel searches from there.
    for (;;) {
        ptp_st2059_ns_t k = 0;
        (void)count_frames(&k, *start, p.m, p.c);
        (void)frame_time(start, k + 1, p.m, p.c);
        const ptp_calc_t t = ptp_st2059_calc(*start);
        const int ret = ptp_dev_set_pulse_gen(channel, &t, p.m, p.n);
        if (ret == DEV_START_TOO_CLOSE) {
            // Up to four retries in all per pass; each one starts again from a fresh device time
            // plus the lead.
            if (++*deferrals >= PULSE_DEFERRALS_MAX) {
                return false;
            }
            *start = PulseStartBase();
            continue;
        }
        // Other errors are only logged; the channel is still marked aligned, so later passes do
        // not try it again.
        if (ret != 0) {
            PTP_LOG_ERR_AT("ptp_profile_exec_pulse_lock", __LINE__,
                           "align video pulse error : ch_num=%u m=%u n=%u ret=%d", channel, p.m, p.n, ret);
        }
        gp_profile->channel[channel].aligned = 1;
        return true;
    }
}

} // namespace

// Null before ptp_profile_open and after ptp_profile_close.
ptp_profile_block_t* ptp_st2059_block()
{
    return gp_profile;
}

// Only the TLV handler table is registered; the other tables are passed as null. The block is
// otherwise used as given, with SM sending enabled and a locking status of 1.
int ptp_profile_open(ptp_profile_block_t* block)
{
    gp_profile = block;
    ptp_mng_set_handler_extension_table(nullptr, 0, nullptr, 0, nullptr, 0, TLV_HANDLERS,
                                        sizeof(TLV_HANDLERS) / sizeof(TLV_HANDLERS[0]));
    gp_profile->smTlvEnabled = 1;
    gp_profile->sm.masterLockingStatus = 1;
    return 0;
}

void ptp_profile_close()
{
    gp_profile = nullptr;
}

// The caller's buffer must hold 6 bytes.
void ptp_profile_get_profile_identifier(uint8_t identifier[6])
{
    std::memcpy(identifier, PROFILE_IDENTIFIER, sizeof(PROFILE_IDENTIFIER));
}

// Gives {0, 0} for a code without a table entry.
ptp_st2059_rate_t get_video_rate(uint32_t code)
{
    const Rate_t* rate = RateOf(code);
    return rate ? ptp_st2059_rate_t{rate->frames, rate->periodNs} : ptp_st2059_rate_t{0, 0};
}

// The code is not range-checked here; a code without a rate just makes the lock pass skip the
// channel. Clearing aligned makes the next lock program the channel again.
int ptp_st2059_set_video_frame_rate(uint32_t code, uint32_t channel)
{
    if (!ValidChannel(channel)) {
        return PTP_ST2059_ERR_PARAM;
    }
    gp_profile->channel[channel] = {code, 0, 0};
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     set video frame rate: ch_num=%u video_frame_rate=%u\n", channel,
            code);
    return 0;
}

int ptp_st2059_set_audio_sample_rate(uint32_t rate, uint32_t channel)
{
    if (!ValidChannel(channel)) {
        return PTP_ST2059_ERR_PARAM;
    }
    gp_profile->channel[channel] = {0, rate, 0};
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     set audio sample rate: ch_num=%u audio_sample_rate=%u\n", channel,
            rate);
    return 0;
}

// With both rates at 0, PulseOf refuses the channel and lock passes skip it.
int ptp_profile_disable_pulse(uint32_t channel)
{
    if (!ValidChannel(channel)) {
        return PTP_ST2059_ERR_PARAM;
    }
    gp_profile->channel[channel] = {0, 0, 0};
    return 0;
}

int ptp_st2059_get_next_video_alignment_point(ptp_calc_t* next, ptp_st2059_time_address_t* timeAddress,
                                              ptp_st2059_date_t* date, uint32_t* code, uint8_t* dropFrame,
                                              const ptp_calc_t* time, uint32_t framesAhead, uint32_t channel)
{
    if (!ValidChannel(channel) || !time) {
        return PTP_ST2059_ERR_PARAM;
    }
    const uint32_t videoCode = VideoCode(gp_profile->channel[channel]);
    // Refuses a channel without video and a code-11 channel whose rate has not been received yet.
    if (videoCode == 0 || videoCode == PTP_ST2059_RATE_FROM_SM_TLV) {
        return PTP_ST2059_ERR_PARAM;
    }
    if (code) {
        *code = videoCode;
    }
    const ptp_st2059_rate_t rate = get_video_rate(videoCode);
    ptp_st2059_ns_t k = 0;
    ptp_st2059_ns_t at = 0;
    if (!count_frames(&k, ptp_st2059_ns(*time), rate.frames, rate.periodNs)) {
        return PTP_ST2059_ERR_PARAM;
    }
    // With framesAhead 0 this is the first boundary after time; each extra frame moves one period
    // further.
    k += static_cast<ptp_st2059_ns_t>(framesAhead) + 1;
    (void)frame_time(&at, k, rate.frames, rate.periodNs);
    if (next) {
        *next = ptp_st2059_calc(at);
    }
    // Only the boundary was asked for, so the time-address work is skipped.
    if (!timeAddress && !date && !dropFrame) {
        return 0;
    }
    // Codes 1-5 address at half rate on the code five further on. For example, code 1 (60/s) with
    // k=121 maps to code 6 (30/s), frame 60, at 2 s.
    const bool half = videoCode <= HALF_RATE_LAST;
    const uint32_t addressCode = half ? videoCode + HALF_RATE_LAST : videoCode;
    const ptp_st2059_rate_t addressRate = get_video_rate(addressCode);
    (void)frame_time(&at, half ? k / 2 : k, addressRate.frames, addressRate.periodNs);
    // Bit 0 of the received time-address flags selects drop-frame counting.
    const uint8_t drop = gp_profile->sm.timeAddressFlags & 0x01;
    if (dropFrame) {
        *dropFrame = drop;
    }
    const ptp_calc_t t = ptp_st2059_calc(at);
    return ptp_st2059_calc_timecode(timeAddress, date, &t, addressCode, drop);
}

int ptp_st2059_get_next_audio_alignment_point(ptp_calc_t* next, uint8_t* flag, const ptp_calc_t* time,
                                              uint32_t periodsAhead, uint32_t channel)
{
    // Only audio channels have audio alignment points.
    if (!ValidChannel(channel) || !time || gp_profile->channel[channel].audioSampleRate == 0) {
        return PTP_ST2059_ERR_PARAM;
    }
    if (flag) {
        *flag = 1;
    }
    ptp_st2059_ns_t k = 0;
    (void)count_frames(&k, ptp_st2059_ns(*time), 1, AUDIO_PERIOD_NS);
    if (next) {
        *next = ptp_st2059_calc((k + periodsAhead + 1) * AUDIO_PERIOD_NS);
    }
    return 0;
}

// The "sent" debug line is written before the enable check, even when nothing is sent.
void ptp_st2059_cycle_send_sm_tlv()
{
    ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Sent message: Management SM_TLV\n");
    if (!gp_profile || !gp_profile->smTlvEnabled) {
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)   Management SM_TLV is disabled\n");
        return;
    }
    uint8_t message[PTP_ST2059_SM_TLV_MESSAGE_LENGTH] = {};
    // All-ones clock identity and port number address every port.
    const ptp_PortIdentity_t everyone = {~0ULL, 0xFFFF};
    // The TLV goes in at offset 48 before ptp_message_create_Management builds the header around
    // it with a TLV length of 52.
    PutSmTlv(message + SM_TLV_OFFSET, gp_profile->sm);
    const uint32_t length =
        ptp_message_create_Management(message, SM_TLV_LENGTH, &everyone, SM_TLV_HOPS, PTP_MNG_ACTION_COMMAND);
    const int ret = ptp_net_snd_general_message(message, length, nullptr, SM_TLV_ETH);
    if (ret != 0) {
        // A failed send is logged only at debug and is not retried until the next cycle.
        ptp_log(PTP_LOG_LEVEL_DEBUG, "[LIBPTP](DEBUG)     --> Sent Message SM_TLV : Can't send message: ret=%d\n", ret);
    }
}

int ptp_st2059_rcv_sm_tlv(uint8_t actionField, const uint8_t* tlv, uint32_t length)
{
    // Returns 0 whether the TLV was stored or dropped.
    if (SmTlvAccepted(actionField, tlv, length)) {
        StoreSmTlv(tlv);
    }
    return 0;
}

// Without a block this reports done, so the frequency-channel side can still complete the lock.
// One start is shared by all channels, so each boundary is at or after the previous channel's.
bool ptp_profile_exec_pulse_lock()
{
    if (!gp_profile) {
        return true;
    }
    ptp_st2059_ns_t start = PulseStartBase();
    uint32_t deferrals = 0;
    for (uint32_t channel = 0; channel < PULSE_CH_DRIVEN; ++channel) {
        Pulse_t pulse{};
        if (gp_profile->channel[channel].aligned || !PulseOf(gp_profile->channel[channel], &pulse)) {
            continue;
        }
        if (!AlignChannel(channel, pulse, &start, &deferrals)) {
            // Channels aligned before this failure keep their flag and are skipped on the retry.
            return false;
        }
    }
    return true;
}

// Clearing the flags makes the next lock pass program every channel again.
void ptp_profile_exec_pulse_unlock()
{
    for (uint32_t channel = 0; gp_profile && channel < PULSE_CH_DRIVEN; ++channel) {
        gp_profile->channel[channel].aligned = 0;
    }
}
