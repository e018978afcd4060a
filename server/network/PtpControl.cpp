/*
 * Bridges the PTP stack's facade to the host network. Construction opens the stack through Init,
 * whose static register callbacks reach the hardware through the process-wide g_Hal pointer to a
 * live bridge's PtpHal. SetIpAddress gives the stack the own address and MAC, restarts a running
 * protocol when its identity came from another MAC, reopens the multicast connections and runs
 * both packet threads. The receive thread waits on those sockets and feeds each datagram to
 * PtpRcvPkt. The send thread takes queued frames from PtpSndPkt and passes them to Write, which
 * sends them whole on the link-layer socket, or completes unicast frames through the neighbour
 * table or a kernel UDP send.
 */
#include "network/PtpControl.h"

#include "hal/IMemAdapter.h"
#include "network/BrantelInterface.h"
#include "network/PtpControlKernelLink.h"
#include "xp/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <log4cpp/Category.hh>
#include <thread>

namespace {

// Frame layout of the stack's Ethernet/IPv4/UDP frames (IPv4 header without options).
constexpr size_t FRAME_DEST_MAC = 0;
// The Ethernet header is 14 bytes, so the IPv4 source address lies 12 bytes into the IP header at
// 14 + 12 = 26 and the destination at 30. The UDP ports follow the 20-byte IP header at 34 and 36,
// and the UDP payload starts at 14 + 20 + 8 = 42.
constexpr size_t FRAME_SOURCE_IP = 26;
constexpr size_t FRAME_DEST_IP = 30;
constexpr size_t FRAME_SOURCE_PORT = 34;
constexpr size_t FRAME_DEST_PORT = 36;
constexpr size_t FRAME_HEADERS = 42;
// Result given for a datagram that did not fit the receive buffer, so it goes through the same
// once-only failure log as a stack rejection.
constexpr int REJECTED_TOO_LONG = -10;
// Each received payload is reported to the stack on this port index, whatever port
// StartSynchronization started.
constexpr uint32_t CAPTURE_PORT_INDEX = 0;
// Pause after a failed socket wait, so a lasting error does not spin the receive thread.
constexpr int WAIT_ERROR_PAUSE_MS = 10;
// Interval handed to the rate-limited error log of failed sends.
constexpr int SEND_ERROR_LOG_SECONDS = 10;
constexpr unsigned PTP_STATE_LOCKED = 3; // the facade's answer for a SLAVE port

// Locally administered placeholders; SetIpAddress replaces them before any packet flows.
constexpr uint8_t PLACEHOLDER_MAC1[6] = {0x02, 0x00, 0x0A, 0x00, 0x00, 0x47};
constexpr uint8_t PLACEHOLDER_MAC2[6] = {0x02, 0x00, 0xC0, 0xA8, 0x6F, 0x50};
constexpr uint8_t PLACEHOLDER_ADDRESS2[4] = {192, 168, 111, 80};

// The register callbacks are plain static functions given to the stack, so they reach the hardware
// only through this pointer. Init sets it to the newest bridge.
std::atomic<PtpHal*> g_Hal{nullptr};
// One flag for the whole process: a flood of rejected messages logs once until one is taken.
std::atomic<bool> g_HandlingFailureLogged{false};

// Reads four bytes in network order, e.g. bytes 01 02 03 04 give 0x01020304.
uint32_t ReadU32(const unsigned char* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

uint16_t ReadU16(const unsigned char* bytes)
{
    // Reads two bytes in network order, e.g. 01 3F gives 0x013F = 319.
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

bool IsZeroMac(const unsigned char* bytes)
{
    return std::all_of(bytes, bytes + 6, [](unsigned char b) { return b == 0; });
}

void Octets(const XP::CIpAddress& address, uint8_t out[4])
{
    for (int i = 0; i < 4; ++i) {
        out[i] = address.GetOctet(i);
    }
}

} // namespace

// m_OwnLink is declared before m_Link, so the reference is bound after the owned kernel link
// exists. The thread bodies are bound here, and SetIpAddress calls Run on them.
PtpControl::PtpControl(IMemAdapter& window)
    : m_Log(log4cpp::Category::getInstance("sw.PtpControl")),
      m_Window(window),
      m_Hal(window),
      m_Interface(std::make_shared<BrantelInterface>()),
      m_ReceiveBuffer(RECEIVE_BUFFER_SIZE),
      m_SendBuffer(SEND_BUFFER_SIZE),
      m_OwnLink(std::make_unique<PtpControlKernelLink>()),
      m_Link(*m_OwnLink),
      m_ReceiveThread([this] { return HandlePtp(); }, "PtpControlThread", XP::CThread::GetPriority(),
                      XP::CThread::GetPolicy()),
      m_SendThread([this] { return SendPtpReq(); }, "PtpSendThread", XP::CThread::GetPriority(),
                   XP::CThread::GetPolicy())
{
    Init();
}

// m_OwnLink stays empty, so the caller keeps ownership. The link must outlive the bridge, whose
// destructor calls its Close.
PtpControl::PtpControl(IMemAdapter& window, PtpControlLink& link)
    : m_Log(log4cpp::Category::getInstance("sw.PtpControl")),
      m_Window(window),
      m_Hal(window),
      m_Interface(std::make_shared<BrantelInterface>()),
      m_ReceiveBuffer(RECEIVE_BUFFER_SIZE),
      m_SendBuffer(SEND_BUFFER_SIZE),
      m_Link(link),
      m_ReceiveThread([this] { return HandlePtp(); }, "PtpControlThread", XP::CThread::GetPriority(),
                      XP::CThread::GetPolicy()),
      m_SendThread([this] { return SendPtpReq(); }, "PtpSendThread", XP::CThread::GetPriority(),
                   XP::CThread::GetPolicy())
{
    Init();
}

void PtpControl::Init()
{
    SW_LOG_DEBUG(m_Log, "Creating PtpControl...");
    // Set before PtpInit and PtpOpen, so the register callbacks given to them reach this bridge's
    // window instead of returning -1.
    g_Hal = &m_Hal;
    m_Interface->SetLogLevel(IBrantelInterface::BRANTEL_LOG_DEBUG);
    m_Interface->PtpInit(ReadReg, WriteReg, ReadRegBlock, TIMER_BLOCK_BASE, MAC_BLOCK_BASE);
    uint8_t address1[4] = {};
    Octets(XP::CIpAddress(PTP_INTERFACE_IP), address1);
    const int ret = m_Interface->PtpOpen(ReadReg, WriteReg, ReadRegBlock, PLACEHOLDER_MAC1, address1, PLACEHOLDER_MAC2,
                                         PLACEHOLDER_ADDRESS2, 0);
    // The PtpOpen result is only logged; a failed open still leaves the bridge constructed.
    SW_LOG_DEBUG(m_Log, "Brantel Interface open: %d, Init completed", ret);
}

PtpControl::~PtpControl()
{
    // StopSynchronization also drops the connections and pauses both threads. The wake-ups below
    // are still needed because a paused thread may be in the middle of a pass.
    StopSynchronization();
    // The send thread may sit in the stack's wait for a frame and the receive thread in the
    // socket wait: both are woken and joined before the stack they call is closed.
    m_Stopping = true;
    m_Interface->WakePtpSndPkt();
    m_Sockets.WakeWaiters();
    m_ReceiveThread.Cancel();
    m_SendThread.Cancel();
    const int ret = m_Interface->PtpClose();
    SW_LOG_DEBUG(m_Log, "Brantel Interface close: %d", ret);
    RemoveConnections();
    // Clears the global only if it still names this bridge's PtpHal, so destroying an older bridge
    // does not cut off a newer one.
    PtpHal* self = &m_Hal;
    (void)g_Hal.compare_exchange_strong(self, nullptr);
    m_Link.Close();
}

int PtpControl::ReadReg(uint32_t address, uint32_t* value)
{
    // The pointer is loaded once, so the check and the call use the same bridge.
    PtpHal* hal = g_Hal.load();
    return hal ? hal->Read(address, value) : -1;
}

int PtpControl::WriteReg(uint32_t address, uint32_t value)
{
    PtpHal* hal = g_Hal.load();
    return hal ? hal->Write(address, value) : -1;
}

int PtpControl::ReadRegBlock(uint32_t count, const uint32_t* addresses, uint32_t* values)
{
    PtpHal* hal = g_Hal.load();
    return hal ? hal->ReadBlock(count, addresses, values) : -1;
}

void PtpControl::StartSynchronization(const std::string& interfaceName, uint32_t port)
{
    const int ret = m_Interface->PtpStart(port);
    SW_LOG_DEBUG(m_Log, "Brantel Interface start: %s %d", interfaceName.c_str(), ret);
    // m_Started follows PtpStart's result. The port is remembered, so RestartForIdentity can start
    // the same port again.
    m_Started = ret == 0;
    m_StartedPort = port;
    // Before any SetIpAddress m_Mac is still all zero, so the first SetIpAddress with a real MAC
    // finds it different and restarts the protocol.
    m_IdentityMac = m_Mac;
    (void)CRawSocket(interfaceName);
}

void PtpControl::StopSynchronization()
{
    SW_LOG_DEBUG(m_Log, "%s", "StopSynchronization");
    const int ret = m_Interface->PtpStop();
    SW_LOG_DEBUG(m_Log, "Brantel Interface stop: %d", ret);
    m_Started = false;
    // With the connections removed and both threads paused, nothing is received or sent until
    // SetIpAddress reopens the connections and runs the threads again.
    RemoveConnections();
    m_ReceiveThread.Pause();
    m_SendThread.Pause();
}

void PtpControl::SetGrandMasterDomain(unsigned char domain)
{
    const int ret = m_Interface->SetGrandMasterDomain(domain);
    if (ret < 0) {
        SW_LOG_ERROR(m_Log, "GM domain %u Failed. Ret: %d", domain, ret);
    } else {
        SW_LOG_DEBUG(m_Log, "GM domain set!");
    }
}

void PtpControl::SetPtpLogAnnounceInterval(signed char interval)
{
    const int ret = m_Interface->SetPtpLogAnnounceInterval(interval);
    if (ret < 0) {
        SW_LOG_ERROR(m_Log, "Ptp Log Announce Interval %u Failed. Ret: %d", static_cast<unsigned>(interval), ret);
    } else {
        SW_LOG_DEBUG(m_Log, "Ptp Log Announce Interval set!");
    }
}

void PtpControl::SetBrantelLogLevel(unsigned level)
{
    // Levels above BRANTEL_LOG_DUMP are dropped without a log, so the cast below only sees values
    // up to it.
    if (level > IBrantelInterface::BRANTEL_LOG_DUMP) {
        return;
    }
    m_Interface->SetLogLevel(static_cast<IBrantelInterface::BrantelLogLevel_e>(level));
}

void PtpControl::RemoveConnections()
{
    // Removal results are ignored and the list is cleared anyway, so an id that failed to close is
    // not tried again.
    for (const int id : m_Connections) {
        (void)m_Sockets.RemoveConnection(id);
    }
    m_Connections.clear();
}

void PtpControl::OpenConnections(const XP::CIpAddress& address)
{
    // Joins every group in PTP_IP on both ports, 5 × 2 = 10 connections. An id below 1 is a
    // negated errno, which is logged and skipped, so m_Connections holds only connections that
    // opened.
    for (const char* group : PTP_IP) {
        for (const uint16_t port : PTP_PORT) {
            const int id = m_Sockets.AddConnection(XP::CIpAddress(group), address, port, true);
            if (id < 1) {
                SW_LOG_ERROR(m_Log, "Failed to create PTP socket for %s:%u(%s)", group, port, std::strerror(-id));
                continue;
            }
            SW_LOG_DEBUG(m_Log, "Connected PTP IP: %s:%u", group, port);
            m_Connections.push_back(id);
        }
    }
}

void PtpControl::SetIpAddress(const XP::CIpAddress& address, const XP::CMacAddress& mac)
{
    // Both threads are paused first, so neither one uses the connections while they are replaced.
    m_ReceiveThread.Pause();
    m_SendThread.Pause();
    SW_LOG_DEBUG(m_Log, "SetNicIpAddress\n");
    SW_LOG_DEBUG(m_Log, "IP Address : %d.%d.%d.%d\n", address.GetOctet(0), address.GetOctet(1), address.GetOctet(2),
                 address.GetOctet(3));
    const auto& octets = mac.GetOctets();
    SW_LOG_DEBUG(m_Log, "MAC Address : 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n", octets[0], octets[1], octets[2],
                 octets[3], octets[4], octets[5]);
    uint8_t bytes[4] = {};
    Octets(address, bytes);
    m_Interface->SetPtpIpAddress(bytes, octets.data());
    m_Mac = octets;
    // Runs after SetPtpIpAddress and the m_Mac update, so a restarted protocol takes its identity
    // from the new MAC.
    RestartForIdentity();
    RemoveConnections();
    OpenConnections(address);
    // With no connection open the threads stay paused and the bridge neither receives nor sends.
    if (m_Connections.empty()) {
        return;
    }
    (void)m_ReceiveThread.Run();
    (void)m_SendThread.Run();
    SW_LOG_DEBUG(m_Log, "PTP packet receiving thread started");
}

void PtpControl::RestartForIdentity()
{
    // Nothing restarts when no protocol is running or the identity already came from this MAC, so
    // repeated calls with the same MAC cost nothing.
    if (!m_Started || m_IdentityMac == m_Mac) {
        return;
    }
    (void)m_Interface->PtpStop();
    const int ret = m_Interface->PtpStart(m_StartedPort);
    SW_LOG_DEBUG(m_Log, "Brantel Interface restart for the clock identity: %d", ret);
    // A failed restart leaves m_Started false, so later MAC changes do not retry until the next
    // StartSynchronization.
    m_Started = ret == 0;
    m_IdentityMac = m_Mac;
}

bool PtpControl::GetPtpPresence()
{
    // Kept for the receive thread, which logs socket timeouts only while the port is locked.
    m_Locked = m_Interface->GetPtpState() == PTP_STATE_LOCKED;
    return m_Locked.load();
}

void PtpControl::GetSampleOffset(int32_t& seconds, int32_t& nanoseconds)
{
    // Zeroed first, so callers see 0 s and 0 ns if the facade leaves the outputs untouched.
    seconds = 0;
    nanoseconds = 0;
    m_Interface->GetPtpSampleOffset(&seconds, &nanoseconds);
}

void PtpControl::SubscribeMasterCbFunc(IBrantelInterface::MasterCb_t callback, void* context)
{
    m_Interface->SetBrantelMasterCbFunc(callback, context);
}

std::vector<int> PtpControl::GetConnections() const
{
    return m_Connections;
}

int PtpControl::CRawSocket(const std::string& interfaceName)
{
    const int fd = m_Link.Open(interfaceName);
    // Tells OPEN_NO_SOCKET apart from the rest: OPEN_NO_INTERFACE and any other negative result
    // are logged as a failed index lookup.
    if (fd == PtpControlLink::OPEN_NO_SOCKET) {
        SW_LOG_ERROR(m_Log, "Raw socket creation failed");
        return -1;
    }
    if (fd < 0) {
        SW_LOG_ERROR(m_Log, "Raw socket SIOCGIFINDEX failed");
        return -1;
    }
    return fd;
}

size_t PtpControl::WriteUnicast(const XP::CSlice<unsigned char>& frame)
{
    // Write calls this only for frames longer than the 42 header bytes, so the payload length
    // given to SendDatagram below is never negative.
    const unsigned char* bytes = frame.Data();
    const XP::CIpAddress to(ReadU32(bytes + FRAME_DEST_IP));
    uint8_t mac[6] = {};
    // With a complete neighbour entry, the const frame is copied, its zero destination MAC is
    // replaced, and the copy is sent whole on the raw socket.
    if (m_Link.Neighbour(to, mac)) {
        std::vector<unsigned char> copy(frame.begin(), frame.end());
        std::memcpy(copy.data() + FRAME_DEST_MAC, mac, sizeof(mac));
        const ssize_t sent = m_Link.Send(copy.data(), copy.size());
        return sent < 0 ? 0 : static_cast<size_t>(sent);
    }
    // No neighbour entry yet: the kernel resolves the peer itself when it sends the payload.
    const XP::CIpAddress from(ReadU32(bytes + FRAME_SOURCE_IP));
    const ssize_t sent =
        m_Link.SendDatagram(from, ReadU16(bytes + FRAME_SOURCE_PORT), to, ReadU16(bytes + FRAME_DEST_PORT),
                            bytes + FRAME_HEADERS, frame.Size() - FRAME_HEADERS);
    // Adds the 42 header bytes to the payload count, so the result matches a whole-frame send; a
    // 44-byte payload reports 86.
    return sent < 0 ? 0 : static_cast<size_t>(sent) + FRAME_HEADERS;
}

size_t PtpControl::Write(const XP::CSlice<unsigned char>& frame)
{
    if (!m_Link.IsOpen() || frame.Empty()) {
        return 0;
    }
    const unsigned char* bytes = frame.Data();
    ssize_t sent = 0;
    // The stack leaves a unicast peer's MAC zero: it never learns it.
    if (frame.Size() > FRAME_HEADERS && IsZeroMac(bytes + FRAME_DEST_MAC) &&
        XP::CIpAddress(ReadU32(bytes + FRAME_DEST_IP)).IsUnicast()) {
        const size_t unicast = WriteUnicast(frame);
        // A 0 from WriteUnicast becomes -1, so both paths share the error log below.
        sent = unicast == 0 ? -1 : static_cast<ssize_t>(unicast);
    } else {
        sent = m_Link.Send(bytes, frame.Size());
    }
    if (sent < 0) {
        // errno is copied at once, before the logging calls can change it.
        const int error = errno;
        SW_LOG_ERROR_EVERY(m_Log, SEND_ERROR_LOG_SECONDS, "Send packet failed %d, reason : %s", error,
                           std::strerror(error));
        return 0;
    }
    return static_cast<size_t>(sent);
}

void PtpControl::HandleDatagram(int id)
{
    XP::CIpAddress sender;
    const ssize_t length = m_Sockets.Receive(id, m_ReceiveBuffer.data(), m_ReceiveBuffer.size(), sender);
    if (length <= 0) {
        return;
    }
    // A datagram longer than the buffer arrives cut; the stack gets none of it.
    const int ret = static_cast<size_t>(length) > m_ReceiveBuffer.size()
                        ? REJECTED_TOO_LONG
                        : m_Interface->PtpRcvPkt(m_ReceiveBuffer.data(), static_cast<uint32_t>(length),
                                                 CAPTURE_PORT_INDEX, sender.ToUInt32());
    // A message the stack takes clears the process-wide flag, so the next rejection is logged
    // again. The exchange lets only the first failure of a run write the log.
    if (ret == 0) {
        g_HandlingFailureLogged = false;
        return;
    }
    if (!g_HandlingFailureLogged.exchange(true)) {
        SW_LOG_ERROR(m_Log, "Ptp Handling failed: %d", ret);
    }
}

bool PtpControl::HandlePtp()
{
    // Returning false ends the thread's loop. The flag is checked again after the wait, because
    // the destructor wakes the sockets to end a pass.
    if (m_Stopping) {
        return false;
    }
    std::vector<int> readable;
    const XP::CDatagramMultiSocket::WaitResult_e result = m_Sockets.Wait(RECEIVE_WAIT_MS, readable);
    if (result == XP::CDatagramMultiSocket::WAIT_TIMEOUT) {
        if (m_Locked) {
            SW_LOG_DEBUG(m_Log, "%s() PTP socket timeout", "HandlePtp");
        }
    } else if (result == XP::CDatagramMultiSocket::WAIT_ERROR) {
        SW_LOG_ERROR(m_Log, "%s() PTP socket wait failed: %d", "HandlePtp", errno);
        // Avoids a tight loop on a socket that keeps failing.
        std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_ERROR_PAUSE_MS));
    }
    // Each id the wait reported is read once in this pass.
    for (const int id : readable) {
        HandleDatagram(id);
    }
    return !m_Stopping;
}

bool PtpControl::SendPtpReq()
{
    if (m_Stopping) {
        return false;
    }
    uint16_t length = 0;
    uint32_t port = 0;
    // m_Stopping is checked again after PtpSndPkt, which the destructor wakes through
    // WakePtpSndPkt, so a frame returned during shutdown is not written.
    if (m_Interface->PtpSndPkt(m_SendBuffer.data(), &length, &port) == 0 && !m_Stopping) {
        // The reported length is clamped to the 554-byte buffer, so a larger length cannot make
        // Write read past it.
        const size_t size = std::min<size_t>(length, m_SendBuffer.size());
        (void)Write(XP::CSlice<unsigned char>(m_SendBuffer.data(), size));
    }
    return !m_Stopping;
}
