/*
 * Implements PtpControllerBridge by forwarding each call unchanged to one PtpControl that it owns,
 * built over the register window it is given. It adds no locking, checks or logging of its own, so
 * each call's threads, results and failures are those of PtpControl.
 */
#include "network/PtpControllerHostBridge.h"

#include "network/PtpControl.h"

PtpControllerHostBridge::PtpControllerHostBridge(IMemAdapter& window) : m_Control(std::make_unique<PtpControl>(window))
{
}

// Defined here, not in the header, because the header only forward-declares PtpControl, and the
// std::unique_ptr destructor needs the complete type to delete it.
PtpControllerHostBridge::~PtpControllerHostBridge() = default;

void PtpControllerHostBridge::StartSynchronization(const std::string& interfaceName, uint32_t port)
{
    m_Control->StartSynchronization(interfaceName, port);
}

void PtpControllerHostBridge::StopSynchronization()
{
    m_Control->StopSynchronization();
}

void PtpControllerHostBridge::SetGrandMasterDomain(unsigned char domain)
{
    m_Control->SetGrandMasterDomain(domain);
}

void PtpControllerHostBridge::SetPtpLogAnnounceInterval(signed char interval)
{
    m_Control->SetPtpLogAnnounceInterval(interval);
}

void PtpControllerHostBridge::SetBrantelLogLevel(unsigned level)
{
    m_Control->SetBrantelLogLevel(level);
}

void PtpControllerHostBridge::SetIpAddress(const XP::CIpAddress& address, const XP::CMacAddress& mac)
{
    m_Control->SetIpAddress(address, mac);
}

bool PtpControllerHostBridge::GetPtpPresence()
{
    return m_Control->GetPtpPresence();
}

void PtpControllerHostBridge::GetSampleOffset(int32_t& seconds, int32_t& nanoseconds)
{
    m_Control->GetSampleOffset(seconds, nanoseconds);
}

void PtpControllerHostBridge::SubscribeMasterCbFunc(IBrantelInterface::MasterCb_t callback, void* context)
{
    m_Control->SubscribeMasterCbFunc(callback, context);
}
