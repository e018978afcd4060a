// The profile's frame arithmetic and the time address and date of a frame, counted from the
// last jam of the received synchronization metadata.
#include "ptp_stack/libptp/src/core/profile/ptp_st2059_internal.h"

namespace {

// Conversion constants: nanoseconds per second, seconds per day, and the Modified Julian Date of
// 1970-01-01, which turns a day count from 1970 into an MJD.
constexpr int64_t NS_PER_S = 1000000000;
constexpr int64_t S_PER_DAY = 86400;
constexpr int64_t MJD_OF_1970 = 40587;
// Drop-frame counting at 29.97 Hz: frames per minute without the two dropped, per ten minutes
// and per hour.
constexpr int64_t DF_FRAMES_PER_MINUTE = 1798;
constexpr int64_t DF_FRAMES_PER_NOMINAL_MINUTE = 1800;
constexpr int64_t DF_FRAMES_PER_TEN_MINUTES = 18000;
// One hour of drop-frame counting is six blocks of 17982 frames, each block being nine minutes of
// 1798 frames and one minute of 1800.
constexpr int64_t DF_FRAMES_PER_HOUR = 107892;
constexpr uint32_t DROP_FRAME_CODE = 7;
// Nominal frames per second of codes 1-10; 30 for any other.
constexpr int64_t NOMINAL_FPS[] = {60, 60, 50, 48, 48, 30, 30, 25, 24, 24};
constexpr int64_t NOMINAL_FPS_OTHER = 30;

// Rounds toward minus infinity, where C++ division truncates toward zero: FloorDiv(-1, 25) is -1,
// not 0, so a time just before a boundary falls in the earlier frame. b must not be 0.
ptp_st2059_ns_t FloorDiv(ptp_st2059_ns_t a, ptp_st2059_ns_t b)
{
    const ptp_st2059_ns_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Rounds up for either sign: CeilDiv(1, 25) is 1 and CeilDiv(-1, 25) is 0.
ptp_st2059_ns_t CeilDiv(ptp_st2059_ns_t a, ptp_st2059_ns_t b)
{
    return -FloorDiv(-a, b);
}

int64_t NominalFps(uint32_t code)
{
    return (code >= 1 && code <= 10) ? NOMINAL_FPS[code - 1] : NOMINAL_FPS_OTHER;
}

// The first frame boundary at or after a time given in whole seconds; 0 when that is frame 0.
ptp_st2059_ns_t FirstFrameAt(uint64_t seconds, uint32_t m, uint32_t c)
{
    // For m 30000 per c 1001000000 ns and 1 second: ceil(30000e9 / 1001e6) = ceil(29.97) = 30
    // frames, and 30 * 1001000000 / 30000 gives 1001000000 ns. The division back to nanoseconds
    // truncates.
    const ptp_st2059_ns_t frames = CeilDiv(static_cast<ptp_st2059_ns_t>(seconds) * m * NS_PER_S, c);
    return frames * c / m;
}

// Where the count starts: the jam's time and the local time of day it stands for.
struct Jam_t {
    ptp_st2059_ns_t time;
    int64_t localSeconds;
};

// The count starts at the previous jam, moved to its first frame boundary, and its local time is
// that instant plus previousJamLocalOffset. Once t reaches the next jam's boundary, the count
// restarts there instead. That restart uses currentLocalOffset, plus jumpSeconds once t has passed
// a non-zero timeOfNextJump. A next jam at 0 seconds counts as none.
Jam_t JamBefore(const ptp_st2059_sm_tlv_t& sm, ptp_st2059_ns_t t, uint32_t m, uint32_t c)
{
    Jam_t jam{FirstFrameAt(sm.timeOfPreviousJam, m, c), 0};
    ptp_st2059_ns_t local = jam.time + static_cast<ptp_st2059_ns_t>(sm.previousJamLocalOffset) * NS_PER_S;
    // A jam at 0 with an offset of -3600 gives local 82800 s, so the time of day reads 23:00
    // rather than a negative hour.
    if (local < 0) {
        local += static_cast<ptp_st2059_ns_t>(S_PER_DAY) * NS_PER_S;
    }
    jam.localSeconds = static_cast<int64_t>(local / NS_PER_S);
    int64_t offset = sm.currentLocalOffset;
    if (sm.timeOfNextJump != 0 && t >= static_cast<ptp_st2059_ns_t>(sm.timeOfNextJump) * NS_PER_S) {
        offset += sm.jumpSeconds;
    }
    const ptp_st2059_ns_t next = FirstFrameAt(sm.timeOfNextJam, m, c);
    if (next != 0 && t >= next) {
        jam.time = next;
        jam.localSeconds = static_cast<int64_t>((next + static_cast<ptp_st2059_ns_t>(offset) * NS_PER_S) / NS_PER_S);
    }
    return jam;
}

// Frame count n from the start of day 0 of the count; returns the count's hours H.
int64_t DropFrameAddress(int64_t n, int64_t minute, int64_t hour, ptp_st2059_time_address_t* ta)
{
    // The jam's minute and hour are turned into drop-frame frames so that the count starts at that
    // time of day. Minute 10, for example, adds 10 * 1798 + 2 = 17982 frames.
    n += minute * DF_FRAMES_PER_MINUTE + (minute / 10) * 2 + hour * DF_FRAMES_PER_HOUR;
    const int64_t h = n / DF_FRAMES_PER_HOUR;
    const int64_t r = n % DF_FRAMES_PER_HOUR;
    // For r = 1800: minutes = (1800 + 2 - 0) / 1800 = 1, and e = 1800 - 1798 = 2. The first frame
    // of minute 1 therefore reads 00:01:00;02, because labels 0 and 1 are dropped.
    const int64_t minutes = (r + 2 * (r / DF_FRAMES_PER_NOMINAL_MINUTE) - 2 * (r / DF_FRAMES_PER_TEN_MINUTES)) /
                            DF_FRAMES_PER_NOMINAL_MINUTE;
    const int64_t e = r - DF_FRAMES_PER_MINUTE * minutes - 2 * (minutes / 10);
    *ta = {static_cast<uint8_t>(h % 24), static_cast<uint8_t>(minutes), static_cast<uint8_t>(e / 30),
           static_cast<uint8_t>(e % 30)};
    // Returns the total hours, which can pass 24. The caller uses this total to find how many days
    // the count has crossed.
    return h;
}

int64_t NonDropAddress(int64_t n, int64_t minute, int64_t hour, int64_t fps, ptp_st2059_time_address_t* ta)
{
    // At 25 fps, with a jam at 10:30 and n = 100: n becomes 945100, h = 10, minutes = 30, seconds
    // = 4 and frames = 0, giving 10:30:04:00.
    n += fps * 60 * (minute + 60 * hour);
    const int64_t h = n / (3600 * fps);
    const int64_t minutes = (n % (3600 * fps)) / (60 * fps);
    const int64_t seconds = (n - 60 * fps * (60 * h + minutes)) / fps;
    const int64_t frames = n - fps * (seconds + 60 * (60 * h + minutes));
    *ta = {static_cast<uint8_t>(h % 24), static_cast<uint8_t>(minutes), static_cast<uint8_t>(seconds),
           static_cast<uint8_t>(frames)};
    return h;
}

// Days since 1970-01-01 as a proleptic Gregorian date (the era arithmetic of civil calendars).
void CivilDate(int64_t days, ptp_st2059_date_t* date)
{
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. Years counted from March put the
    // leap day last, and an era is 400 years of 146097 days. Days 0 gives doe 135080, yoe 369, doy
    // 306 and mp 10, which yields January 1 of 369 + 1600 + 1 = 1970.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    date->year = static_cast<uint16_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    date->month = static_cast<uint8_t>(month);
    date->day = static_cast<uint8_t>(day);
}

} // namespace

ptp_st2059_ns_t ptp_st2059_ns(const ptp_calc_t& t)
{
    // hi supplies the upper 64 bits and lo the lower 64. Read as signed, a hi with its top bit set
    // gives a negative time.
    const unsigned __int128 bits = (static_cast<unsigned __int128>(t.hi) << 64) | t.lo;
    return static_cast<ptp_st2059_ns_t>(bits);
}

ptp_calc_t ptp_st2059_calc(ptp_st2059_ns_t ns)
{
    // This is the inverse split, so a negative ns comes back as its two's-complement hi and lo.
    const unsigned __int128 bits = static_cast<unsigned __int128>(ns);
    return {static_cast<uint64_t>(bits >> 64), static_cast<uint64_t>(bits)};
}

bool count_frames(ptp_st2059_ns_t* count, ptp_st2059_ns_t t, uint32_t m, uint32_t c)
{
    if (m == 0 || c == 0) {
        return false;
    }
    *count = FloorDiv(t * m, c);
    return true;
}

bool frame_time(ptp_st2059_ns_t* time, ptp_st2059_ns_t k, uint32_t m, uint32_t c)
{
    if (m == 0 || c == 0) {
        return false;
    }
    *time = CeilDiv(k * c, m);
    return true;
}

int ptp_st2059_calc_timecode(ptp_st2059_time_address_t* timeAddress, ptp_st2059_date_t* date, const ptp_calc_t* t,
                             uint32_t code, uint8_t dropFrame)
{
    // Refuses the call without the block, without t, or for a code whose rate has no frames.
    const ptp_profile_block_t* block = ptp_st2059_block();
    const ptp_st2059_rate_t rate = get_video_rate(code);
    if (!block || !t || rate.frames == 0) {
        return PTP_ST2059_ERR_PARAM;
    }
    const uint32_t m = rate.frames;
    const uint32_t c = rate.periodNs;
    const ptp_st2059_ns_t now = ptp_st2059_ns(*t);
    const Jam_t jam = JamBefore(block->sm, now, m, c);
    // n counts frames at the code's actual rate of m per c ns since the jam. It is negative when
    // now lies before the jam's time.
    const int64_t n = static_cast<int64_t>(FloorDiv((now - jam.time) * m, c));
    // The minute and hour of day of the jam's local time, which the address functions add to n.
    const int64_t minute = jam.localSeconds / 60 % 60;
    const int64_t hour = jam.localSeconds / 3600 % 24;
    ptp_st2059_time_address_t address{};
    // Drop-frame counting is used only for code 7 with the flag set. Every other case labels
    // frames at NominalFps, so each second still numbers frames 0 to fps-1.
    const int64_t hours = (dropFrame && code == DROP_FRAME_CODE)
                              ? DropFrameAddress(n, minute, hour, &address)
                              : NonDropAddress(n, minute, hour, NominalFps(code), &address);
    if (timeAddress) {
        *timeAddress = address;
    }
    if (date) {
        // Whole days the count has crossed: a jam at hour 22 plus 5 hours of frames gives hours 27
        // and days 1, which is the day after jam.time.
        const int64_t days = hours / 24;
        const int64_t p =
            static_cast<int64_t>((jam.time + static_cast<ptp_st2059_ns_t>(days) * S_PER_DAY * NS_PER_S) / NS_PER_S);
        const int64_t dayNumber = p / S_PER_DAY;
        // dayNumber 0 gives MJD 40587, which is 1970-01-01.
        date->mjd = static_cast<uint64_t>(dayNumber + MJD_OF_1970);
        CivilDate(dayNumber, date);
    }
    return 0;
}
