// The process-level layer: the memory-lock limit and its armed failures.
#include "platform/system/system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/system/test_hooks.h"

namespace {

rlimit MemLock()
{
    rlimit Limit{};
    EXPECT_EQ(getrlimit(RLIMIT_MEMLOCK, &Limit), 0);
    return Limit;
}

class SystemLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        system_test_reset();
        Saved = MemLock();
    }
    void TearDown() override
    {
        system_test_reset();
        setrlimit(RLIMIT_MEMLOCK, &Saved);
    }
    rlimit Saved{};
};

} // namespace

TEST_F(SystemLayer, RaisesTheSoftMemLockLimitToTheHardOne)
{
    rlimit Lowered = MemLock();
    if (Lowered.rlim_max == 0) GTEST_SKIP() << "no memory-lock limit to raise to";
    Lowered.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &Lowered), 0);
    EXPECT_TRUE(EnableLockMemoryPrivilege());
    EXPECT_EQ(MemLock().rlim_cur, MemLock().rlim_max);
}

TEST_F(SystemLayer, EachArmedCallFailsOnceWithItsErrno)
{
    struct Case {
        const char *cpCall;
        int iErrno;
    };
    for (const Case &C : {Case{"getrlimit", EFAULT}, Case{"setrlimit", EPERM}}) {
        SCOPED_TRACE(C.cpCall);
        system_test_fail(C.cpCall, 2, C.iErrno);
        EXPECT_TRUE(EnableLockMemoryPrivilege());
        SetLastError(0);
        EXPECT_FALSE(EnableLockMemoryPrivilege());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(C.iErrno));
        EXPECT_TRUE(EnableLockMemoryPrivilege());
    }
}

TEST_F(SystemLayer, VersionAndCompositorCallsReportASupportedSystem)
{
    EXPECT_TRUE(IsWindows7SP1OrGreater());
    EXPECT_EQ(DwmEnableMMCSS(false), 0);
}
