#pragma once
// The one implementation of IBrantelInterface: forwards to the stack's task layer, public
// interface, packet port and register blocks, and turns the stack's master records into
// BrantePtpMasterInfo_t for the controller's callback.
//
// Threads: any, as the stack allows. The callback and its context are guarded by the object's
// lock and called after it is released; nothing is called while either is null.
#include "network/IBrantelInterface.h"

#include <mutex>

struct ptp_master_record_t;

class BrantelInterface : public IBrantelInterface {
public:
    BrantelInterface() = default;
    ~BrantelInterface() override;
    BrantelInterface(const BrantelInterface&) = delete;
    BrantelInterface& operator=(const BrantelInterface&) = delete;

    void PtpInit(RegRead_t read, RegWrite_t write, RegReadBlock_t readBlock, uint32_t timerBase,
                 uint32_t macBase) override;
    unsigned GetPtpState() override;
    void SetLogLevel(BrantelLogLevel_e level) override;
    int SetGrandMasterDomain(uint8_t domain) override;
    int SetPtpLogAnnounceInterval(int8_t interval) override;
    void SetPtpIpAddress(const uint8_t address[4], const uint8_t mac[6]) override;
    int PtpOpen(RegRead_t read, RegWrite_t write, RegReadBlock_t readBlock, const uint8_t mac1[6],
                const uint8_t address1[4], const uint8_t mac2[6], const uint8_t address2[4], uint8_t flag) override;
    int PtpStart(uint32_t port) override;
    int PtpStop() override;
    int PtpClose() override;
    int PtpRcvPkt(const uint8_t* message, uint32_t length, uint32_t port, uint32_t sourceAddress) override;
    int PtpSndPkt(uint8_t* frame, uint16_t* length, uint32_t* port) override;
    void GetPtpSampleOffset(int32_t* seconds, int32_t* nanoseconds) override;
    void SetBrantelMasterCbFunc(MasterCb_t callback, void* context) override;
    void WakePtpSndPkt() override;

    // The stack's master callback: context is the facade.
    static void PtpMasterCbFunc(void* context, const ptp_master_record_t* master, uint32_t event);
    // The record as the controller gets it.
    static BrantePtpMasterInfo_t ToMasterInfo(const ptp_master_record_t& master);

private:
    std::mutex m_Lock;
    MasterCb_t m_Callback = nullptr; // under m_Lock
    void* m_Context = nullptr;       // under m_Lock
};
