#pragma once
// The object facade the host bridge uses over the PTP stack's plain functions: the register
// blocks, the task layer, the public interface and the packet port, and the conversion of the
// stack's master records into the record handed to the PTP controller. The virtual operations
// keep their slot order; operations added later go after the last one.
//
// Threads: as the stack's functions behind each operation (the stack serialises its public
// calls itself); the master callback is called on the stack's main loop, which must not be
// called back from it.
#include <cstdint>

class IBrantelInterface {
public:
    typedef int (*RegRead_t)(uint32_t address, uint32_t* value);
    typedef int (*RegWrite_t)(uint32_t address, uint32_t value);
    typedef int (*RegReadBlock_t)(uint32_t count, const uint32_t* addresses, uint32_t* values);

    enum BrantelPtpMasterEventType_e : uint32_t {
        BRANTEL_MASTER_NEW = 0,
        BRANTEL_MASTER_GONE = 1,
        BRANTEL_MASTER_CHANGED = 2,
    };

    // The stack's log levels; 8 and above are not levels.
    enum BrantelLogLevel_e : uint32_t {
        BRANTEL_LOG_NONE = 0,
        BRANTEL_LOG_LOG = 1,
        BRANTEL_LOG_ERR = 2,
        BRANTEL_LOG_NOTICE = 3,
        BRANTEL_LOG_INFO = 4,
        BRANTEL_LOG_DEBUG = 5,
        BRANTEL_LOG_FUNC = 6,
        BRANTEL_LOG_DUMP = 7,
    };

    struct BrantePtpMasterInfo_t {
        uint8_t domainNumber;
        uint32_t ptpmasterSrcIpAddress;  // host order
        uint64_t ptpmasterSrcMacAddress; // first byte most significant; zero: not handed over
        uint8_t priority1;
        uint8_t priority2;
        uint64_t clockIdentity;
        int32_t clockClass;
        uint8_t clockAccuracy;
        int32_t timeSource;
        uint8_t isSyncMaster;
    };

    typedef void (*MasterCb_t)(void* context, BrantePtpMasterInfo_t& info, BrantelPtpMasterEventType_e event);

    virtual ~IBrantelInterface() = default;

    virtual void PtpInit(RegRead_t read, RegWrite_t write, RegReadBlock_t readBlock, uint32_t timerBase,
                         uint32_t macBase) = 0;
    // 3 when the port is SLAVE, 2 in another state, 0 when the protocol is not open.
    virtual unsigned GetPtpState() = 0;
    // Levels of 8 and above set level 2.
    virtual void SetLogLevel(BrantelLogLevel_e level) = 0;
    virtual int SetGrandMasterDomain(uint8_t domain) = 0;
    virtual int SetPtpLogAnnounceInterval(int8_t interval) = 0;
    virtual void SetPtpIpAddress(const uint8_t address[4], const uint8_t mac[6]) = 0;
    virtual int PtpOpen(RegRead_t read, RegWrite_t write, RegReadBlock_t readBlock, const uint8_t mac1[6],
                        const uint8_t address1[4], const uint8_t mac2[6], const uint8_t address2[4], uint8_t flag) = 0;
    virtual int PtpStart(uint32_t port) = 0;
    virtual int PtpStop() = 0;
    virtual int PtpClose() = 0;
    // 0 when the message was queued, else the packet port's code (-7 full, -10 unusable).
    virtual int PtpRcvPkt(const uint8_t* message, uint32_t length, uint32_t port, uint32_t sourceAddress) = 0;
    // Blocks until the stack queues a frame (or WakePtpSndPkt); 0 with a frame copied, else -1.
    virtual int PtpSndPkt(uint8_t* frame, uint16_t* length, uint32_t* port) = 0;
    virtual void GetPtpSampleOffset(int32_t* seconds, int32_t* nanoseconds) = 0;
    virtual void SetBrantelMasterCbFunc(MasterCb_t callback, void* context) = 0;
    // Wakes a PtpSndPkt blocked on an empty ring, which then returns -1.
    virtual void WakePtpSndPkt() = 0;
};
