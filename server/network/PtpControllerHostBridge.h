#pragma once
// The PTP controller's bridge in the process: a PtpControl over the logic's register window,
// which opens the PTP stack when built and closes it when destroyed. Each operation is the
// PtpControl operation of the same name; threads and failures are as PtpControl states.
#include "network/PtpControllerBridge.h"

#include <memory>

class IMemAdapter;
class PtpControl;

class PtpControllerHostBridge : public PtpControllerBridge {
public:
    explicit PtpControllerHostBridge(IMemAdapter& window);
    ~PtpControllerHostBridge() override;
    PtpControllerHostBridge(const PtpControllerHostBridge&) = delete;
    PtpControllerHostBridge& operator=(const PtpControllerHostBridge&) = delete;

    void StartSynchronization(const std::string& interfaceName, uint32_t port) override;
    void StopSynchronization() override;
    void SetGrandMasterDomain(unsigned char domain) override;
    void SetPtpLogAnnounceInterval(signed char interval) override;
    void SetBrantelLogLevel(unsigned level) override;
    void SetIpAddress(const XP::CIpAddress& address, const XP::CMacAddress& mac) override;
    bool GetPtpPresence() override;
    void GetSampleOffset(int32_t& seconds, int32_t& nanoseconds) override;
    void SubscribeMasterCbFunc(IBrantelInterface::MasterCb_t callback, void* context) override;

private:
    std::unique_ptr<PtpControl> m_Control;
};
