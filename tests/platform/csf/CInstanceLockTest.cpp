// One server per device root: the second holder is refused with a message saying why, and the
// lock is free again once the first lets go.
#include "csf/CInstanceLock.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace CInstanceLockTestFile {

TEST(CInstanceLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo)
{
    TestSupport::TempRoot root;
    CSF::CInstanceLock first;
    ASSERT_TRUE(first.Acquire()) << first.GetError();
    EXPECT_TRUE(root.Exists(CSF::CInstanceLock::DEFAULT_PATH));
    CSF::CInstanceLock second;
    EXPECT_FALSE(second.Acquire());
    EXPECT_NE(second.GetError().find("another server already runs"), std::string::npos) << second.GetError();
    first.Release();
    EXPECT_TRUE(second.Acquire()) << second.GetError();
}

TEST(CInstanceLockTest, ALockElsewhereDoesNotStandInTheWay)
{
    TestSupport::TempRoot root;
    CSF::CInstanceLock first;
    CSF::CInstanceLock other;
    ASSERT_TRUE(first.Acquire("/tmp/a.lock"));
    EXPECT_TRUE(other.Acquire("/tmp/b.lock"));
}

} // namespace CInstanceLockTestFile
