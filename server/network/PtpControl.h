#pragma once
// The PTP host bridge: owns the stack's facade (a BrantelInterface), the register access the
// stack's callbacks use (PtpHal), the multicast UDP sockets on which PTP messages arrive, the
// link-layer socket on which the stack's finished frames leave, and the two threads that move
// them: "PtpControlThread" hands received payloads to the stack, "PtpSendThread" sends the
// frames the stack queues. The stack is opened at construction; the protocol runs between
// StartSynchronization and StopSynchronization, and packets flow once SetIpAddress joined the
// groups on the own address.
//
// Threads: the controller's schedule thread calls Start/Stop, SetIpAddress and the setters;
// the parameter thread calls SetBrantelLogLevel; the stack's main loop calls the subscribed
// master callback. Failures of start, stop and the setters are logged and otherwise dropped;
// without a connection nothing is received, without a link-layer socket frames are dropped.
// Destruction stops the protocol, wakes and joins both packet threads, then closes the stack.
#include "network/IBrantelInterface.h"
#include "network/PtpHal.h"
#include "xp/CDatagramMultiSocket.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"
#include "xp/CSlice.h"
#include "xp/CThread.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IMemAdapter;
class PtpControlLink;

namespace log4cpp {
class Category;
} // namespace log4cpp

class PtpControl {
public:
    static constexpr const char* PTP_IP[] = {"224.0.1.129", "224.0.1.130", "224.0.1.131", "224.0.1.132", "224.0.0.107"};
    static constexpr uint16_t PTP_PORT[] = {319, 320};
    static constexpr const char* PTP_INTERFACE_IP = "10.0.0.71";
    static constexpr uint32_t TIMER_BLOCK_BASE = 0x90A00;
    static constexpr uint32_t MAC_BLOCK_BASE = 0x90400;
    static constexpr size_t RECEIVE_BUFFER_SIZE = 500;
    static constexpr size_t SEND_BUFFER_SIZE = 554;
    static constexpr uint32_t RECEIVE_WAIT_MS = 3000;

    // The process's bridge: frames leave through the kernel's raw socket.
    explicit PtpControl(IMemAdapter& window);
    // The same with the link-layer seam given (kept by reference for the object's life).
    PtpControl(IMemAdapter& window, PtpControlLink& link);
    ~PtpControl();
    PtpControl(const PtpControl&) = delete;
    PtpControl& operator=(const PtpControl&) = delete;

    // The register callbacks handed to the stack; -1 without a live bridge.
    static int ReadReg(uint32_t address, uint32_t* value);
    static int WriteReg(uint32_t address, uint32_t value);
    static int ReadRegBlock(uint32_t count, const uint32_t* addresses, uint32_t* values);

    void StartSynchronization(const std::string& interfaceName, uint32_t port);
    void StopSynchronization();
    void SetGrandMasterDomain(unsigned char domain);
    void SetPtpLogAnnounceInterval(signed char interval);
    // Levels above 7 are ignored.
    void SetBrantelLogLevel(unsigned level);
    // A protocol started before the unit's MAC was known took its clock identity from the
    // placeholder: it is restarted once here, so the identity follows the MAC.
    void SetIpAddress(const XP::CIpAddress& address, const XP::CMacAddress& mac);
    // Whether the port is SLAVE; the answer is also kept.
    bool GetPtpPresence();
    void GetSampleOffset(int32_t& seconds, int32_t& nanoseconds);
    void SubscribeMasterCbFunc(IBrantelInterface::MasterCb_t callback, void* context);

    // Opens the link-layer socket on the interface: its descriptor, or -1 with none.
    int CRawSocket(const std::string& interfaceName);
    // Sends one frame of the stack: the bytes sent, or 0 (no socket, or the send failed).
    size_t Write(const XP::CSlice<unsigned char>& frame);
    // The thread bodies; true while the bridge lives.
    bool HandlePtp();
    bool SendPtpReq();

    // Identifiers of the multicast connections now open (for tests and dumps).
    std::vector<int> GetConnections() const;
    bool IsReceiving() const { return m_ReceiveThread.IsRunning(); }

private:
    void Init();
    void RemoveConnections();
    void OpenConnections(const XP::CIpAddress& address);
    void HandleDatagram(int id);
    size_t WriteUnicast(const XP::CSlice<unsigned char>& frame);
    void RestartForIdentity();

    log4cpp::Category& m_Log;
    IMemAdapter& m_Window;
    PtpHal m_Hal;
    std::shared_ptr<IBrantelInterface> m_Interface;
    std::vector<uint8_t> m_ReceiveBuffer;
    std::vector<uint8_t> m_SendBuffer;
    std::vector<int> m_Connections; // changed by the control thread only
    XP::CDatagramMultiSocket m_Sockets;
    std::unique_ptr<PtpControlLink> m_OwnLink;
    PtpControlLink& m_Link;
    std::atomic<bool> m_Stopping{false};
    XP::CThread m_ReceiveThread;
    XP::CThread m_SendThread;
    std::atomic<bool> m_Locked{false};
    // Control thread only: the running protocol's port, and the MAC its identity came from.
    bool m_Started = false;
    uint32_t m_StartedPort = 0;
    std::array<uint8_t, 6> m_Mac{};
    std::array<uint8_t, 6> m_IdentityMac{};
};
