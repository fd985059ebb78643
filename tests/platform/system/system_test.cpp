// The process-level layer: the memory-lock limit and its armed failures,
// and the shell's start of the touch keyboards.
#include "platform/system/system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/test_hooks.h"
#include "tests/support/temp_dir.h"

namespace {

// Reads the process's current soft and hard limits. If the call fails, the failure is recorded and
// both are zero.
rlimit MemLock()
{
    rlimit Limit{};
    EXPECT_EQ(getrlimit(RLIMIT_MEMLOCK, &Limit), 0);
    return Limit;
}

// The limit and the armed failures belong to the whole process, so each test starts with nothing
// armed and puts the limit it found back at the end.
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
    // With a hard limit of 0 the soft one cannot rise above 0, and the test would prove nothing.
    if (Lowered.rlim_max == 0) GTEST_SKIP() << "no memory-lock limit to raise to";
    // Lowers the soft limit alone. An unprivileged process could not raise a lowered hard limit
    // again.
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
        // Arms the second call, so the first Enable passes, the second fails and the third passes.
        // For setrlimit this needs the call to be made even when the soft limit already equals the
        // hard one.
        system_test_fail(C.cpCall, 2, C.iErrno);
        EXPECT_TRUE(EnableLockMemoryPrivilege());
        // Cleared so that the error read below must come from the failing call.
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

// A start result of 0 is reported as 42, above the 32 that ShellExecute keeps for errors, and any
// other result comes back unchanged. The two keyboard names are mapped to their programs, while an
// unknown name is passed on as it is.
TEST_F(SystemLayer, TheShellMapsTheKeyboardsAndAnswersAsWindowsDoes)
{
    struct Case {
        const char16_t *cpFile;
        int iStart; // what the start gives (0 = started)
        const char *cpProgram;
        intptr_t iResult;
    };
    const std::vector<Case> vecCases = {
        {u"tabtip.exe", 0, "onboard", 42}, {u"osk.exe", 0, "xvkbd", 42},
        {u"tabtip.exe", 2, "onboard", 2},  {u"osk.exe", 13, "xvkbd", 13},
        {u"other", 0, "other", 42},
    };
    for (const Case &C : vecCases) {
        std::vector<std::string> vecAsked;
        system_test_shell([&](const std::string &strProgram) {
            vecAsked.push_back(strProgram);
            return C.iStart;
        });
        EXPECT_EQ(ShellExecuteW(nullptr, u"open", C.cpFile, u"", nullptr, 8), C.iResult);
        EXPECT_EQ(vecAsked, std::vector<std::string>{C.cpProgram});
    }
    // The hook refers to locals of the loop body, so it is replaced for each case and removed
    // here.
    system_test_shell(nullptr);
}

TEST_F(SystemLayer, TheShellStartsAProgramOnTheSearchPathOrGivesFileNotFound)
{
    TempDir Dir;
    const std::string strMarker = Dir / "started";
    const std::string strProgram = Dir / "onboard";
    {
        // The inner block closes the stream, so the script is complete and no longer open for
        // writing when it is started.
        std::ofstream ofsProgram(strProgram);
        // Uses an absolute interpreter path, a shell builtin and an absolute marker path, so it
        // works with the search path cut down below.
        ofsProgram << "#!/bin/sh\necho started > '" << strMarker << "'\n";
    }
    ASSERT_EQ(chmod(strProgram.c_str(), 0700), 0);
    const char *cpPath = std::getenv("PATH");
    // Copied, because setenv may invalidate the string that getenv returned.
    const std::string strSavedPath = cpPath != nullptr ? cpPath : "";
    ::setenv("PATH", Dir.Path().c_str(), 1);
    // The search path now holds just the temporary directory, which has onboard but no xvkbd: the
    // first start succeeds and the second gives 2, file not found.
    const intptr_t iStarted = ShellExecuteW(nullptr, u"open", u"tabtip.exe", u"", nullptr, 8);
    const intptr_t iMissing = ShellExecuteW(nullptr, u"open", u"osk.exe", u"", nullptr, 8);
    ::setenv("PATH", strSavedPath.c_str(), 1);
    EXPECT_EQ(iStarted, 42);
    EXPECT_EQ(iMissing, 2);
    // The program runs on its own; wait for its mark.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms and gives up after 10 seconds, so a program that did not run fails the
    // check below instead of hanging the test.
    while (access(strMarker.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(access(strMarker.c_str(), F_OK), 0);
}
