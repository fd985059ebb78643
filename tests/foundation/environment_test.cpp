/*
 * Checks reading, setting and removing environment variables, the exceptions raised on refusal,
 * use from several threads, and how the data and cache folders are derived. The environment
 * belongs to the whole process, so what one test leaves behind is seen by the next. The fixture
 * therefore removes its fixed names after a test, the threads remove their own, and the folder
 * test saves and restores the three variables it changes.
 */
#include "foundation/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/exception.h"

namespace {

// Each test works on variables of its own and removes them afterwards.
class Environment : public ::testing::Test {
protected:
    // Runs after a failed test as well. It calls unsetenv directly, so the cleanup does not depend
    // on the class under test, and a name that is not set is no error. A test that uses a new
    // fixed name has to add it here.
    void TearDown() override
    {
        for (const char *cpName : {"AURIVALE_T_WAIT_POLICY", "AURIVALE_T_VALUE", "AURIVALE_T_EMPTY",
                                   "AURIVALE_T_LONG", "Aurivale_T_Case"})
            unsetenv(cpName);
    }
};

// Hands back a copy of the exception, so the caller can check both error number and text. If
// nothing is thrown, the failure is recorded and a placeholder returned, because a fatal ASSERT
// cannot be used in a function that returns a value.
template <typename T> clXEnvironment Thrown(T &&Operation)
{
    try {
        Operation();
    } catch (const clXEnvironment &e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return clXEnvironment("");
}

} // namespace

TEST_F(Environment, UndefinedReadsEmpty)
{
    unsetenv("AURIVALE_T_VALUE");
    EXPECT_FALSE(clEnvironment::Exists("AURIVALE_T_VALUE"));
    // An undefined variable reads the same as an empty one; only Exists tells them apart.
    EXPECT_TRUE(clEnvironment::GetValue("AURIVALE_T_VALUE").IsEmpty());
}

TEST_F(Environment, SetWithoutOverwriteKeepsAnEarlierValue)
{
    setenv("AURIVALE_T_WAIT_POLICY", "ACTIVE", 1); // as the user set it before start
    clEnvironment::SetValue("AURIVALE_T_WAIT_POLICY", "PASSIVE", false);
    EXPECT_STREQ("ACTIVE", clEnvironment::GetValue("AURIVALE_T_WAIT_POLICY").c_str());

    unsetenv("AURIVALE_T_WAIT_POLICY");
    // Without overwrite the value is still stored when the name is undefined, so the flag protects
    // only an existing value.
    clEnvironment::SetValue("AURIVALE_T_WAIT_POLICY", "PASSIVE", false);
    EXPECT_STREQ("PASSIVE", clEnvironment::GetValue("AURIVALE_T_WAIT_POLICY").c_str());
}

TEST_F(Environment, SetWithOverwriteReplaces)
{
    clEnvironment::SetValue("AURIVALE_T_VALUE", "1", true);
    EXPECT_STREQ("1", clEnvironment::GetValue("AURIVALE_T_VALUE").c_str());
    clEnvironment::SetValue("AURIVALE_T_VALUE", "0x10", true);
    // ToInt understands the 0x prefix: 0x10 is 16, where a purely decimal reading would stop at 0.
    EXPECT_EQ(16, clEnvironment::GetValue("AURIVALE_T_VALUE").ToInt());
    // Reading through the C library shows that the value reached the real process environment, and
    // as the text given.
    EXPECT_STREQ("0x10", std::getenv("AURIVALE_T_VALUE"));
}

TEST_F(Environment, EmptyValueExists)
{
    clEnvironment::SetValue("AURIVALE_T_EMPTY", "", true);
    EXPECT_TRUE(clEnvironment::Exists("AURIVALE_T_EMPTY"));
    EXPECT_TRUE(clEnvironment::GetValue("AURIVALE_T_EMPTY").IsEmpty());
}

TEST_F(Environment, RemoveOfUndefinedSucceeds)
{
    clEnvironment::SetValue("AURIVALE_T_VALUE", "x", true);
    clEnvironment::Remove("AURIVALE_T_VALUE");
    EXPECT_FALSE(clEnvironment::Exists("AURIVALE_T_VALUE"));
    // Removing the name a second time must be quiet, so callers need not ask Exists first.
    EXPECT_NO_THROW(clEnvironment::Remove("AURIVALE_T_VALUE"));
    EXPECT_FALSE(clEnvironment::Exists("AURIVALE_T_VALUE"));
}

TEST_F(Environment, NamesAreCaseSensitive)
{
    clEnvironment::SetValue("Aurivale_T_Case", "mixed", true);
    EXPECT_TRUE(clEnvironment::Exists("Aurivale_T_Case"));
    EXPECT_FALSE(clEnvironment::Exists("AURIVALE_T_CASE"));
}

TEST_F(Environment, ValuesUpToTheBufferAreRead)
{
    // 32767 characters is the longest value GetValue returns; one more is refused, not cut short.
    const std::string strFits(32767, 'v');
    clEnvironment::SetValue("AURIVALE_T_LONG", strFits.c_str(), true);
    EXPECT_EQ(strFits.size(), clEnvironment::GetValue("AURIVALE_T_LONG").GetLength());

    const std::string strTooLong(32768, 'v');
    // Storing the longer value succeeds; the limit is applied on reading, where ERANGE is
    // reported.
    clEnvironment::SetValue("AURIVALE_T_LONG", strTooLong.c_str(), true);
    const clXEnvironment e = Thrown([] { clEnvironment::GetValue("AURIVALE_T_LONG"); });
    EXPECT_EQ(ERANGE, e.GetError());
    EXPECT_EQ(std::string("clEnvironment::GetValue(): getenv(): ") + std::strerror(ERANGE),
              e.what());
}

TEST_F(Environment, RefusalsThrowWithTheSystemText)
{
    // A name may not contain '=', as that character separates name and value; setenv answers
    // EINVAL.
    const clXEnvironment eSet = Thrown([] { clEnvironment::SetValue("BAD=NAME", "x", true); });
    EXPECT_EQ(EINVAL, eSet.GetError());
    EXPECT_EQ(std::string("clEnvironment::SetValue(): setenv(): ") + std::strerror(EINVAL),
              eSet.what());

    const clXEnvironment eRemove = Thrown([] { clEnvironment::Remove(""); });
    EXPECT_EQ(EINVAL, eRemove.GetError());
    EXPECT_EQ(std::string("clEnvironment::Remove(): unsetenv(): ") + std::strerror(EINVAL),
              eRemove.what());

    // Callers catch the family by its base classes too.
    EXPECT_THROW(clEnvironment::SetValue("", "x", true), clWinException);
    // A null name counts as undefined here and does not throw.
    EXPECT_FALSE(clEnvironment::Exists(nullptr));
}

TEST_F(Environment, ConcurrentChangesStayConsistent)
{
    // Setting grows and moves the environment; reads on other threads must
    // never see it half-changed.
    std::vector<std::thread> vecThreads;
    // The threads share the environment but not the names, so the value a thread reads back is
    // always its own last one, and a mismatch points to interference.
    for (int iThread = 0; iThread < 6; iThread++) {
        vecThreads.emplace_back([iThread] {
            const std::string strName = "AURIVALE_T_THREAD_" + std::to_string(iThread);
            for (int iStep = 0; iStep < 300; iStep++) {
                const std::string strValue = std::to_string(iStep);
                clEnvironment::SetValue(strName.c_str(), strValue.c_str(), true);
                EXPECT_EQ(iStep, clEnvironment::GetValue(strName.c_str()).ToInt());
                // The additional name appears and disappears in each step, so the environment
                // keeps changing its size while the other threads read.
                clEnvironment::SetValue((strName + "_" + strValue).c_str(), "x", false);
                EXPECT_TRUE(clEnvironment::Exists((strName + "_" + strValue).c_str()));
                clEnvironment::Remove((strName + "_" + strValue).c_str());
            }
            clEnvironment::Remove(strName.c_str());
        });
    }
    for (std::thread &Thread : vecThreads)
        Thread.join();
    // Checked after the joins, when no thread can still change the environment.
    EXPECT_FALSE(clEnvironment::Exists("AURIVALE_T_THREAD_0"));
}

TEST(EnvironmentAppData, TheDataFolderRule)
{
    const std::string strSavedData = clEnvironment::GetValue("XDG_DATA_HOME").c_str();
    // Kept apart from the saved value because an unset and an empty variable both read as empty,
    // yet must be restored differently.
    const bool bHadData = clEnvironment::Exists("XDG_DATA_HOME");
    const std::string strSavedCache = clEnvironment::GetValue("XDG_CACHE_HOME").c_str();
    const bool bHadCache = clEnvironment::Exists("XDG_CACHE_HOME");
    const std::string strSavedHome = clEnvironment::GetValue("HOME").c_str();
    const bool bHadHome = clEnvironment::Exists("HOME");
    struct passwd *pEntry = getpwuid(getuid());
    // Stands before the first change, so leaving the test here leaves the environment as it was.
    ASSERT_NE(pEntry, nullptr);
    // Copied at once, because getpwuid returns static storage that a later call may overwrite.
    const std::string strAccountHome = pEntry->pw_dir;
    struct Case {
        const char *cpData; // null: unset
        const char *cpHome; // null: unset
        std::string strExpected;
    };
    // An XDG path counts only if it is absolute; unset, empty and relative all fall back to HOME.
    // If HOME is unset or empty too, the home directory of the account takes its place.
    const Case aCases[] = {
        {"/srv/data", "/home/u", "/srv/data/Aurivale"},
        {nullptr, "/home/u", "/home/u/.local/share/Aurivale"},
        {"", "/home/u", "/home/u/.local/share/Aurivale"},
        {"relative/data", "/home/u", "/home/u/.local/share/Aurivale"},
        {nullptr, nullptr, strAccountHome + "/.local/share/Aurivale"},
        {"", "", strAccountHome + "/.local/share/Aurivale"},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.strExpected);
        if (C.cpData != nullptr)
            clEnvironment::SetValue("XDG_DATA_HOME", C.cpData, true);
        else
            clEnvironment::Remove("XDG_DATA_HOME");
        if (C.cpHome != nullptr)
            clEnvironment::SetValue("HOME", C.cpHome, true);
        else
            clEnvironment::Remove("HOME");
        // EXPECT rather than ASSERT lets the loop finish, so the restoring code after it still
        // runs.
        EXPECT_EQ(std::string(clEnvironment::AppDataFolder().c_str()), C.strExpected);
        // The cache folder follows XDG_CACHE_HOME in the same manner, under ~/.cache.
        if (C.cpData != nullptr)
            clEnvironment::SetValue("XDG_CACHE_HOME", C.cpData, true);
        else
            clEnvironment::Remove("XDG_CACHE_HOME");
        std::string strCache = C.strExpected;
        const size_t sizeAt = strCache.find("/.local/share/Aurivale");
        // Replaces the 13 characters of "/.local/share", turning /home/u/.local/share/Aurivale
        // into /home/u/.cache/Aurivale. The /srv/data row has no such part and stays as it is,
        // because both variables hold the same absolute path there.
        if (sizeAt != std::string::npos) strCache.replace(sizeAt, 13, "/.cache");
        EXPECT_EQ(std::string(clEnvironment::AppCacheFolder().c_str()), strCache);
    }
    // Chooses by the saved flag, so a variable that was set but empty comes back empty instead of
    // being removed.
    if (bHadCache)
        clEnvironment::SetValue("XDG_CACHE_HOME", strSavedCache.c_str(), true);
    else
        clEnvironment::Remove("XDG_CACHE_HOME");
    if (bHadData)
        clEnvironment::SetValue("XDG_DATA_HOME", strSavedData.c_str(), true);
    else
        clEnvironment::Remove("XDG_DATA_HOME");
    if (bHadHome)
        clEnvironment::SetValue("HOME", strSavedHome.c_str(), true);
    else
        clEnvironment::Remove("HOME");
}
