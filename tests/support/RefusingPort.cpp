/*
 * Binds a TCP socket to a loopback port the kernel picks and never listens on it, so connecting to
 * that port is refused.
 */
#include "support/RefusingPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

RefusingPort::RefusingPort() : m_Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // Port zero in the address lets bind choose a free port; getsockname then reads back which
    // one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // sin_port is in network byte order.
    m_Port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    ::close(m_Fd);
}

} // namespace TestSupport
