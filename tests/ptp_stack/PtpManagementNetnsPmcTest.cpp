// The management responder against pmc (linuxptp) over UDP in a namespace pair: pmc's requests,
// read from the PTP general port, are handed to the opened stack as received messages, and the
// replies the stack queues on its packet port go back to pmc. pmc's printout shows that it
// parsed the data sets and the clock description, and that its remote SET of priority1 was
// refused. Needs root for the namespaces; skips without it.
#include "ptp_stack/libptp/src/core/ptp_mng.h"

#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_rcv.h"
#include "support/NetnsPair.h"
#include "support/PtpStackRig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace PtpManagementNetnsPmcTestFile {

using TestSupport::NetnsPair;
using TestSupport::PtpStackRig;

namespace {

constexpr uint16_t GENERAL_PORT = 320;
constexpr char GROUP[] = "224.0.1.129";
constexpr char UNIT_ADDRESS[] = "10.77.0.1";
constexpr size_t FRAME_HEADERS = 42; // Ethernet, IPv4 and UDP before the message
constexpr int REQUEST_WAIT_MS = 3000;

// The unit's PTP general port: bound to 320 and joined to the PTP group on its interface.
class GeneralPort {
public:
    GeneralPort()
    {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(GENERAL_PORT);
        ip_mreq membership{};
        ::inet_pton(AF_INET, GROUP, &membership.imr_multiaddr);
        ::inet_pton(AF_INET, UNIT_ADDRESS, &membership.imr_interface);
        m_Ok = m_Fd >= 0 && ::setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
               ::bind(m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
               ::setsockopt(m_Fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) == 0;
    }
    ~GeneralPort()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    GeneralPort(const GeneralPort&) = delete;
    GeneralPort& operator=(const GeneralPort&) = delete;

    bool Ok() const { return m_Ok; }

    // The next datagram within the wait; false when none came.
    bool Receive(std::vector<uint8_t>* message, sockaddr_in* from) const
    {
        pollfd p = {m_Fd, POLLIN, 0};
        if (::poll(&p, 1, REQUEST_WAIT_MS) != 1) {
            return false;
        }
        message->resize(PTP_NET_MESSAGE_MAX);
        socklen_t length = sizeof(*from);
        const ssize_t n =
            ::recvfrom(m_Fd, message->data(), message->size(), 0, reinterpret_cast<sockaddr*>(from), &length);
        if (n <= 0) {
            return false;
        }
        message->resize(static_cast<size_t>(n));
        return true;
    }

    bool Send(const uint8_t* message, size_t length, const sockaddr_in& to) const
    {
        return ::sendto(m_Fd, message, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(length);
    }

private:
    int m_Fd = -1;
    bool m_Ok = false;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PtpManagementNetnsPmc, PmcReadsTheDataSetsAndTheClockDescriptionAndIsRefusedItsSet)
{
    NetnsPair::Options_t options;
    options.tag = "ptpmng";
    NetnsPair net(options);
    if (!net.IsUp()) {
        GTEST_SKIP() << net.SkipReason();
    }
    PtpStackRig stack;
    PtpStackRig::Enter(PTP_STATE_LISTENING);
    ASSERT_EQ(ptp_set_productDescription("sollwind;PTP;1", 14), 0);
    ASSERT_EQ(ptp_set_revisionData("1;1;1", 5), 0);
    const GeneralPort port;
    ASSERT_TRUE(port.Ok()) << std::strerror(errno);

    char path[] = "/tmp/sw-pmc-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::vector<std::string> commands = {"GET DEFAULT_DATA_SET", "GET CLOCK_DESCRIPTION", "GET PORT_DATA_SET",
                                               "SET PRIORITY1 5"};
    std::vector<std::string> argv = {"pmc", "-4", "-b", "0", "-d", "127", "-i", "peer0"};
    argv.insert(argv.end(), commands.begin(), commands.end());
    const pid_t pmc = net.StartInPeer(argv, path);
    ASSERT_GT(pmc, 0);

    size_t answered = 0;
    std::vector<uint8_t> request;
    sockaddr_in from{};
    while (answered < commands.size() && port.Receive(&request, &from)) {
        ptp_net_rcv_t record = {};
        std::memcpy(record.message, request.data(), request.size());
        record.length = static_cast<uint32_t>(request.size());
        record.srcAddress.ipAddress = ntohl(from.sin_addr.s_addr);
        (void)ptp_rcv_handler(&record);
        for (const std::vector<uint8_t>& frame : stack.TakeQueuedFrames()) {
            EXPECT_TRUE(port.Send(frame.data() + FRAME_HEADERS, frame.size() - FRAME_HEADERS, from));
        }
        ++answered;
    }
    EXPECT_EQ(net.WaitForPeer(pmc, 5000), 0);
    const std::string printout = ReadFile(path);
    ::unlink(path);
    EXPECT_EQ(answered, commands.size()) << printout;
    EXPECT_EQ(gp_defaultDS->priority1, 255) << "remote SET is off";
    for (const char* expected : {"RESPONSE MANAGEMENT DEFAULT_DATA_SET", "clockIdentity           001122.fffe.334455",
                                 "domainNumber            127", "RESPONSE MANAGEMENT CLOCK_DESCRIPTION",
                                 "sollwind;PTP;1", "RESPONSE MANAGEMENT PORT_DATA_SET",
                                 "portState               LISTENING", "seq 3 RESPONSE MANAGEMENT_ERROR_STATUS"}) {
        EXPECT_NE(printout.find(expected), std::string::npos) << expected << "\n" << printout;
    }
}

} // namespace

} // namespace PtpManagementNetnsPmcTestFile
