#include "ipmx/MulticastMembership.h"

// Covers the kernel side of the membership seam without joining anything: the version file
// resolves through the device root and takes the text as given, a missing file is a failure
// with errno set, and sockets and interface indexes come from the kernel.
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace MulticastMembershipTestFile {

namespace {

TEST(MulticastMembershipTest, TheVersionFileIsTheDeviceRootsAndAMissingOneFails)
{
    TestSupport::TempRoot root;
    MulticastMembership& kernel = MulticastMembership::Kernel();
    errno = 0;
    EXPECT_FALSE(kernel.WriteIgmpVersion("3\n"));
    EXPECT_EQ(errno, ENOENT);

    root.WriteFile(MulticastMembership::IGMP_VERSION_FILE, "0\n");
    EXPECT_TRUE(kernel.WriteIgmpVersion("3\n"));
    EXPECT_EQ(root.ReadFile(MulticastMembership::IGMP_VERSION_FILE), "3\n");
}

TEST(MulticastMembershipTest, SocketsAndInterfaceIndexesComeFromTheKernel)
{
    MulticastMembership& kernel = MulticastMembership::Kernel();
    const int socket = kernel.OpenSocket();
    ASSERT_GE(socket, 0);
    kernel.CloseSocket(socket);
    EXPECT_EQ(kernel.InterfaceIndex("lo"), 1u);
    EXPECT_EQ(kernel.InterfaceIndex("no-such-if"), 0u);
    // A request on no socket fails the kernel's way.
    errno = 0;
    EXPECT_EQ(kernel.SetGroupRequest(-1, 42, nullptr, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace

} // namespace MulticastMembershipTestFile
