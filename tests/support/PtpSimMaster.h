#pragma once
// A two-step end-to-end PTP master on a true time base, and the simulated time that runs an
// opened stack (PtpStackRig) against it, all on the calling thread: no timer thread, no
// sleeping. Simulated time is the device rig's SimClock; the master's time is that clock since
// Start plus a chosen offset, while the slave's epoch counter runs on the timer block model
// (with whatever oscillator error the test gives it) and is stepped and re-rated by the servo.
//
// Start enters LISTENING as the stack's START does. Run then moves the clock from event to
// event: every 8 ms the cycle timers' callback and handler, every Sync interval a Sync whose
// receive time the MAC block takes from the epoch counter at arrival (path delay plus a
// uniform jitter) followed by its Follow_Up with the send time (or carrying it, one-step), every Announce interval an
// Announce, and for every Delay_Req taken from the send ring a Delay_Resp with the master's
// time at its arrival. Messages enter through the packet port's receive side and the stack's
// own dispatch; the status queue is delivered after every step, as the main loop does.
//
// The packet port waits for a Delay_Req's transmit timestamp on the sending thread, so before
// every step of the stack the master keeps the timestamp of the next Delay_Req ready in the MAC
// block's transmit FIFO, taken at the epoch time of that step (the time the frame would leave).
// One at a time; needs the rig's port opened and the stack context opened.
#include "support/PtpStackRig.h"

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace TestSupport {

class PtpSimMaster {
public:
    static constexpr uint64_t CLOCK = 0x0A0B0CFFFE0D0E0FULL;
    static constexpr uint32_t ADDRESS = 0x0A4D0064; // 10.77.0.100, never used on a network

    struct Config_t {
        int64_t startOffsetNs = 20000000; // master time at Start, the slave's epoch being 0
        uint64_t pathDelayNs = 10000;
        uint64_t jitterNs = 0; // each message's delay varies by up to this either way
        uint32_t seed = 1;
        int8_t logSyncInterval = -3;
        int8_t logAnnounceInterval = -2;
        int8_t logMinDelayReqInterval = -3; // sent in Delay_Resp
        bool twoStep = true;                // false: the Sync carries t1, no Follow_Up
    };

    PtpSimMaster(PtpStackRig& stack, const Config_t& config);

    // Enters LISTENING as START does and starts the master's schedule now.
    void Start();
    // Moves simulated time forward by ns, handling every event on the way.
    void Run(uint64_t ns);
    // A silent master sends and answers nothing; its schedule goes on.
    void SetSilent(bool silent) { m_Silent = silent; }

    uint64_t ElapsedNs() const;
    int64_t MasterTimeNs() const;
    int64_t EpochNs() const;
    // The slave's error: epoch minus master time, now.
    int64_t TrueOffsetNs() const { return EpochNs() - MasterTimeNs(); }
    uint32_t DelayReqsAnswered() const { return m_Answered; }

private:
    enum Kind_e { TICK, SYNC_SEND, ANNOUNCE_SEND, SYNC_ARRIVE, FOLLOW_UP_ARRIVE, DELAY_RESP_ARRIVE, ANNOUNCE_ARRIVE };
    struct Event_t {
        Kind_e kind;
        uint16_t sequenceId;
        int64_t time;                  // t1 of the Sync, t4 of the Delay_Resp
        std::vector<uint8_t> identity; // requestingPortIdentity of a Delay_Resp
    };

    void Handle(const Event_t& e);
    void Tick();
    void SendSync();
    void SendAnnounce();
    void ArriveSync(const Event_t& e);
    void Deliver(const std::vector<uint8_t>& message);
    void TakeFrames();
    void AnswerDelayReq(const std::vector<uint8_t>& message);
    void ArmDelayReqStamp();
    void DrainTxFifo();
    uint64_t Delay();
    std::vector<uint8_t> Header(uint8_t type, uint16_t length, uint16_t sequenceId, uint8_t control,
                                int8_t interval) const;
    void Schedule(uint64_t at, Event_t e);

    PtpStackRig& m_Stack;
    const Config_t m_Config;
    std::mt19937 m_Random;
    std::multimap<uint64_t, Event_t> m_Events; // by SimClock time
    uint64_t m_StartNs = 0;
    uint32_t m_Ticks = 0;
    bool m_Silent = false;
    uint16_t m_SyncSequence = 0;
    uint16_t m_AnnounceSequence = 0;
    uint16_t m_NextDelayReq = 0;
    bool m_StampArmed = false;
    uint64_t m_StampArmedAt = 0;
    uint32_t m_Answered = 0;
};

} // namespace TestSupport
