/*
 * Tests clLogFile through the text it leaves behind: a test writes with one or more objects,
 * closes them, reads the file back with ReadFile and Lines and takes the lines apart with
 * MatchText. Opening a file adds an empty line first, which is why line counts are one higher per
 * run and messages start at index 1. Other tests cover the exclusive hold on the file, writing
 * from several threads, the different form used on standard error and the warnings that MemoryLock
 * sends to the global g_LogFile.
 */
#include "foundation/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/alloc.h"

namespace {

// A file that cannot be opened gives an empty text, not an error.
std::string ReadFile(const std::string &strPath)
{
    std::ifstream ifsFile(strPath, std::ios::binary);
    std::ostringstream ossText;
    ossText << ifsFile.rdbuf();
    return ossText.str();
}

// The line break at the end of the text does not produce an extra empty element, while the empty
// line at the start of a run does count.
std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> vecLines;
    std::istringstream issText(strText);
    for (std::string strLine; std::getline(issText, strLine);)
        vecLines.push_back(strLine);
    return vecLines;
}

// Uses the time format of the log file. Its fields have fixed widths and run from year to second,
// so comparing two such strings compares the times. The buffer takes 19 characters and the
// terminator.
std::string Now()
{
    const time_t ttNow = std::time(nullptr);
    struct tm tmLocal;
    localtime_r(&ttNow, &tmLocal);
    char caTime[20];
    std::strftime(caTime, sizeof(caTime), "%Y/%m/%d %H:%M:%S", &tmLocal);
    return caTime;
}

// Whole-text match of a POSIX extended regular expression; the groups are
// stored in vecGroups (group 0 is the whole text).
bool MatchText(const char *cpPattern, const std::string &strText,
               std::vector<std::string> &vecGroups)
{
    regex_t rxCompiled;
    if (regcomp(&rxCompiled, cpPattern, REG_EXTENDED) != 0) return false;
    // Group 0 and up to seven groups of the pattern fit. regexec() also accepts a match inside the
    // text, so it is the "^" and "$" in the patterns that make it cover the whole.
    regmatch_t aGroups[8];
    const bool bMatch = regexec(&rxCompiled, strText.c_str(), 8, aGroups, 0) == 0;
    regfree(&rxCompiled);
    vecGroups.clear();
    if (!bMatch) return false;
    for (const regmatch_t &Group : aGroups) {
        // An unused slot has offset -1, and the list ends at the first one. A group that took no
        // part in the match would cut off the groups after it.
        if (Group.rm_so < 0) break;
        vecGroups.push_back(strText.substr(static_cast<size_t>(Group.rm_so),
                                           static_cast<size_t>(Group.rm_eo - Group.rm_so)));
    }
    return true;
}

// The file form of a line: mark, blank, local time, blank, message.
const char *const cpLine =
    "^([ #!&+%?*-]) ([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) (.*)$";

// Gives each test its own folder, so the hold on one test's log cannot disturb another test.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp() writes the final name over
        // the X characters.
        char caDir[] = "/tmp/aurivale-log-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(caDir));
        strDir = caDir;
        strPath = strDir + "/Aurivale.log";
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ecIgnored;
        std::filesystem::remove_all(strDir, ecIgnored);
    }

    std::string strDir;
    std::string strPath;
};

} // namespace

TEST_F(LogFile, WithoutTargetEveryWriteFails)
{
    clLogFile Log;
    EXPECT_FALSE(Log.Log(' ', "dropped"));
    EXPECT_FALSE(Log.LogDetail('#', "dropped", "detail"));
    EXPECT_FALSE(Log.LogWin32('#', "dropped", 5));
    EXPECT_FALSE(Log.LogErrno('#', "dropped", ENOENT));

    ASSERT_TRUE(Log.Open(strPath.c_str()));
    EXPECT_TRUE(Log.Log('*', "kept"));
    Log.Close();
    EXPECT_FALSE(Log.Log(' ', "dropped"));
    EXPECT_FALSE(Log.LogDetail('#', "dropped", "detail"));
    EXPECT_FALSE(Log.LogWin32('#', "dropped", 5));
    EXPECT_FALSE(Log.LogErrno('#', "dropped", ENOENT));

    const std::vector<std::string> vecLines = Lines(ReadFile(strPath));
    // The empty line from Open and "kept". Messages written without a target are lost, not held
    // back for the next Open.
    ASSERT_EQ(2u, vecLines.size());
    EXPECT_EQ("", vecLines[0]);
    EXPECT_NE(std::string::npos, vecLines[1].find("kept"));
}

TEST_F(LogFile, LineFormats)
{
    clLogFile Log;
    ASSERT_TRUE(Log.Open(strPath.c_str()));
    // Taken before and after the writes; the time in each line must lie between the two, both ends
    // included, as the resolution is one second.
    const std::string strBefore = Now();
    EXPECT_TRUE(Log.Log('*', "Starting..."));
    EXPECT_TRUE(Log.LogDetail('#', "clMainWindow::playTriggered()", "unknown exception"));
    EXPECT_TRUE(Log.LogWin32('#', "setpriority()", 5));
    // Codes appear in hexadecimal, which 5 alone would not show: 255 becomes "ff". The blank after
    // the bracket stays even when no system text follows.
    EXPECT_TRUE(Log.LogWin32('#', "setpriority()", 255));
    EXPECT_TRUE(Log.LogErrno('!', "open()", ENOENT));
    EXPECT_TRUE(Log.Log('&', "Play"));
    const std::string strAfter = Now();
    Log.Close();

    const std::vector<std::string> vecLines = Lines(ReadFile(strPath));
    ASSERT_EQ(7u, vecLines.size());
    EXPECT_EQ("", vecLines[0]);
    const struct {
        char cMark;
        std::string strMessage;
    } aExpected[] = {
        {'*', "Starting..."},
        {'#', "clMainWindow::playTriggered(): unknown exception"},
        {'#', "setpriority(): (5) " + std::string(std::strerror(5))},
        {'#', "setpriority(): (ff) "}, // no system text for this code
        {'!', "open(): (2) " + std::string(std::strerror(ENOENT))},
        {'&', "Play"},
    };
    for (size_t uIdx = 0; uIdx < std::size(aExpected); uIdx++) {
        std::vector<std::string> Match;
        const std::string &strLine = vecLines[uIdx + 1];
        ASSERT_TRUE(MatchText(cpLine, strLine, Match)) << strLine;
        EXPECT_EQ(std::string(1, aExpected[uIdx].cMark), Match[1]);
        EXPECT_LE(strBefore, Match[2]);
        EXPECT_GE(strAfter, Match[2]);
        EXPECT_EQ(aExpected[uIdx].strMessage, Match[3]);
    }
}

TEST_F(LogFile, EachRunStartsWithAnEmptyLineAndKeepsEarlierRuns)
{
    // Log goes out of scope at the end of each round, which releases the file for the next Open.
    // The file then holds an empty line, "first run", an empty line and "second run".
    for (const char *cpMessage : {"first run", "second run"}) {
        clLogFile Log;
        ASSERT_TRUE(Log.Open(strPath.c_str()));
        EXPECT_TRUE(Log.Log('*', cpMessage));
    }
    const std::vector<std::string> vecLines = Lines(ReadFile(strPath));
    ASSERT_EQ(4u, vecLines.size());
    EXPECT_EQ("", vecLines[0]);
    EXPECT_NE(std::string::npos, vecLines[1].find("first run"));
    EXPECT_EQ("", vecLines[2]);
    EXPECT_NE(std::string::npos, vecLines[3].find("second run"));
}

TEST_F(LogFile, SecondWriterIsRefusedReadersAreNot)
{
    clLogFile First;
    ASSERT_TRUE(First.Open(strPath.c_str()));
    ASSERT_TRUE(First.Log(' ', "held"));

    // The hold must also work inside one process. Classic fcntl() record locks would not conflict
    // here, since they belong to the process.
    clLogFile Second;
    EXPECT_FALSE(Second.Open(strPath.c_str()));
    EXPECT_FALSE(Second.Log(' ', "must not appear"));

    // Another process, as a second instance of the program would be.
    const pid_t pidChild = fork();
    ASSERT_NE(-1, pidChild);
    if (pidChild == 0) {
        clLogFile Child;
        const bool bOpened = Child.Open(strPath.c_str());
        if (bOpened) Child.Log(' ', "must not appear");
        // A failed expectation in the child would not reach the parent, so the result travels as
        // the exit status. _exit() keeps the child from running the parent's exit handlers and
        // flushing its copied buffers.
        _exit(bOpened ? 1 : 0);
    }
    int iStatus = 0;
    ASSERT_EQ(pidChild, waitpid(pidChild, &iStatus, 0));
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(0, WEXITSTATUS(iStatus)) << "the second process opened the held log";

    EXPECT_NE(std::string::npos, ReadFile(strPath).find("held")); // a viewer still reads it
    EXPECT_EQ(std::string::npos, ReadFile(strPath).find("must not appear"));

    // Close gives up the hold, and an object whose Open was refused can be used again.
    First.Close();
    EXPECT_TRUE(Second.Open(strPath.c_str()));
}

TEST_F(LogFile, OpenClosesTheOldTargetAndAFailedOpenLeavesNone)
{
    const std::string strOther = strDir + "/other.log";
    clLogFile Log;
    ASSERT_TRUE(Log.Open(strPath.c_str()));
    ASSERT_TRUE(Log.Open(strOther.c_str()));
    EXPECT_TRUE(Log.Log(' ', "to the other file"));
    // Probing with a second object works because an open log refuses other writers: if Probe can
    // open the file, Log has let go of it.
    clLogFile Probe; // the first file is free again
    EXPECT_TRUE(Probe.Open(strPath.c_str()));
    Probe.Close();

    // The folder is missing, so this Open fails, but the old target is closed before that. After a
    // failed Open the object has no target and messages are dropped instead of going to the old
    // file.
    EXPECT_FALSE(Log.Open((strDir + "/missing/dir/x.log").c_str()));
    EXPECT_FALSE(Log.Log(' ', "dropped"));
    EXPECT_FALSE(Log.Open(nullptr));
    EXPECT_TRUE(Probe.Open(strOther.c_str())); // the failed Open closed it
    EXPECT_EQ(std::string::npos, ReadFile(strOther).find("dropped"));
    EXPECT_NE(std::string::npos, ReadFile(strOther).find("to the other file"));
}

TEST_F(LogFile, LineBreaksInTextsCannotForgeLines)
{
    clLogFile Log;
    ASSERT_TRUE(Log.Open(strPath.c_str()));
    // Written as it is, the text after the break would look like a log line of its own with mark
    // and time. It must come out as a backslash and an "n" within one line.
    EXPECT_TRUE(Log.Log('?', "name\n# 2024/01/01 00:00:00 forged"));
    EXPECT_TRUE(Log.LogDetail('#', "a\r\nb", "c\nd"));
    Log.Close();

    const std::vector<std::string> vecLines = Lines(ReadFile(strPath));
    // The empty line and one line per call, although the texts contain three line breaks.
    ASSERT_EQ(3u, vecLines.size());
    std::vector<std::string> Match;
    ASSERT_TRUE(MatchText(cpLine, vecLines[1], Match));
    EXPECT_EQ("name\\n# 2024/01/01 00:00:00 forged", Match[3]);
    ASSERT_TRUE(MatchText(cpLine, vecLines[2], Match));
    EXPECT_EQ("a\\r\\nb: c\\nd", Match[3]);
}

TEST_F(LogFile, ConcurrentWritersNeverTearALine)
{
    constexpr int iThreads = 8;
    constexpr int iPerThread = 400;
    {
        clLogFile Log;
        ASSERT_TRUE(Log.Open(strPath.c_str()));
        std::vector<std::thread> vecThreads;
        for (int iThread = 0; iThread < iThreads; iThread++) {
            vecThreads.emplace_back([&Log, iThread] {
                // Each thread has its own padding length, from 50 to 260 characters, so a line
                // mixed from two threads shows up as a wrong length.
                const std::string strPad(static_cast<size_t>(50 + 30 * iThread), 'x');
                for (int iLine = 0; iLine < iPerThread; iLine++) {
                    const std::string strMessage = "thread " + std::to_string(iThread) + " line " +
                                                   std::to_string(iLine) + " " + strPad;
                    Log.LogDetail('+', strMessage.c_str(), "end");
                }
            });
        }
        // The threads use Log by reference, so they must have ended before the block closes it.
        for (std::thread &Thread : vecThreads)
            Thread.join();
    }
    const std::vector<std::string> vecLines = Lines(ReadFile(strPath));
    // 1 + 8 * 400 = 3201 lines; a lost or split line changes the count.
    ASSERT_EQ(static_cast<size_t>(1 + iThreads * iPerThread), vecLines.size());
    const char *const cpMessage = "^thread ([0-9]+) line ([0-9]+) (x+): end$";
    // The next line number expected from each thread. Lines of different threads may mix in any
    // order, but those of one thread must keep theirs.
    std::vector<int> vecNext(iThreads, 0);
    for (size_t uIdx = 1; uIdx < vecLines.size(); uIdx++) {
        std::vector<std::string> Line, Message;
        ASSERT_TRUE(MatchText(cpLine, vecLines[uIdx], Line)) << vecLines[uIdx];
        const std::string strMessage = Line[3];
        ASSERT_TRUE(MatchText(cpMessage, strMessage, Message)) << strMessage;
        const int iThread = std::stoi(Message[1]);
        // Has to stop the test, as iThread is the index into vecNext below.
        ASSERT_LT(iThread, iThreads);
        EXPECT_EQ(vecNext[static_cast<size_t>(iThread)]++, std::stoi(Message[2]));
        EXPECT_EQ(static_cast<size_t>(50 + 30 * iThread), Message[3].size());
    }
}

TEST_F(LogFile, StandardErrorForm)
{
    // Standard error is redirected into a file for the length of the test.
    const std::string strCapture = strDir + "/stderr.txt";
    const int iCapture = open(strCapture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(iCapture, 0);
    std::fflush(stderr);
    // Keeps the real standard error, so that it can be put back after the capture.
    const int iSaved = dup(STDERR_FILENO);
    ASSERT_GE(iSaved, 0);
    ASSERT_EQ(STDERR_FILENO, dup2(iCapture, STDERR_FILENO));
    close(iCapture);

    clLogFile Log;
    // While standard error is redirected the results are only stored; they are checked after it
    // has been restored.
    const bool bNull = Log.OpenStderr(nullptr, 7);
    const bool bLine = Log.Log('#', "message");
    const bool bIdent = Log.OpenStderr("worker", -3);
    const bool bDetail = Log.LogDetail(' ', "message", "detail");
    const bool bErrno = Log.LogErrno(' ', "read()", EINTR);
    Log.Close();
    const bool bAfter = Log.Log(' ', "dropped");

    std::fflush(stderr);
    dup2(iSaved, STDERR_FILENO);
    close(iSaved);

    EXPECT_TRUE(bNull && bLine && bIdent && bDetail && bErrno);
    EXPECT_FALSE(bAfter);
    // This form has the name and number given to OpenStderr instead of mark and time. A null name
    // gives empty brackets, the second OpenStderr replaces the first, and there is no empty line
    // at the start.
    EXPECT_EQ("[] (7): message\n"
              "[worker] (-3): message: detail\n"
              "[worker] (-3): read(): (" +
                  std::to_string(EINTR) + ") " + std::strerror(EINTR) + "\n",
              ReadFile(strCapture));
    EXPECT_NE(-1, fcntl(STDERR_FILENO, F_GETFD)); // left open by Close
}

TEST_F(LogFile, MemoryLockWarningsGoToTheOpenLog)
{
    // MemoryLock takes no log as an argument, so the global one must be opened for its warning to
    // land in a file the test can read.
    ASSERT_TRUE(g_LogFile.Open(strPath.c_str()));
    // Locking an address range that is not mapped is always refused.
    const bool bLocked = MemoryLock(reinterpret_cast<void *>(4096), 4096);
    // Closed before the possible skip, so that the global log does not keep a target in a folder
    // about to be removed.
    g_LogFile.Close();
    if (bLocked) GTEST_SKIP() << "memory locking is not real in this build (sanitizer)";
    const std::vector<std::string> vecLines = Lines(ReadFile(strPath));
    // The empty line and exactly one warning for one refused lock.
    ASSERT_EQ(2u, vecLines.size());
    std::vector<std::string> Match;
    ASSERT_TRUE(MatchText(cpLine, vecLines[1], Match)) << vecLines[1];
    EXPECT_EQ("!", Match[1]);
    EXPECT_NE(std::string::npos, Match[3].find("memory lock refused"));
}
