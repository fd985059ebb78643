/*
 * Runs a test body in a forked child that has a network namespace of its own, then replays the
 * child's failures and skips in the parent's test. The child enters the namespace, brings loopback
 * up, runs the body and writes one record for each new failure or skip into a pipe. The parent
 * reads that pipe to its end, reaps the child and only then turns records and exit status into
 * test results. The record writer and reader must agree field by field, since nothing in the
 * stream marks a field. A separate helper runs shell commands and shows their output only when
 * they fail.
 */
#include "tests/support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// Records the child sends back: 'N' no namespace, 'F' a failure, 'S' a skip.
struct Record {
    char cKind = 0;
    std::string strFile;
    int32_t iLine = 0;
    std::string strText;
};

// write() may take only part of the data, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated. Zero bytes succeed without a call.
bool WriteAll(int hFile, const void *vpData, size_t sizeData)
{
    const char *cpData = static_cast<const char *>(vpData);
    while (sizeData > 0) {
        const ssize_t sWritten = write(hFile, cpData, sizeData);
        if (sWritten < 0 && errno == EINTR) continue;
        if (sWritten <= 0) return false;
        cpData += sWritten;
        sizeData -= static_cast<size_t>(sWritten);
    }
    return true;
}

// End of file before the last byte counts as failure, which is how the parent's record loop ends.
bool ReadAll(int hFile, void *vpData, size_t sizeData)
{
    char *cpData = static_cast<char *>(vpData);
    while (sizeData > 0) {
        const ssize_t sRead = read(hFile, cpData, sizeData);
        if (sRead < 0 && errno == EINTR) continue;
        if (sRead <= 0) return false;
        cpData += sRead;
        sizeData -= static_cast<size_t>(sRead);
    }
    return true;
}

// The length goes first, in the machine's own byte order, as both ends are the same program after
// a fork. "abc" takes 4 + 3 = 7 bytes.
void WriteText(int hFile, const std::string &strText)
{
    const uint32_t uLength = static_cast<uint32_t>(strText.size());
    WriteAll(hFile, &uLength, sizeof(uLength));
    WriteAll(hFile, strText.data(), strText.size());
}

bool ReadText(int hFile, std::string &strText)
{
    uint32_t uLength = 0;
    if (!ReadAll(hFile, &uLength, sizeof(uLength))) return false;
    strText.assign(uLength, '\0');
    return uLength == 0 || ReadAll(hFile, &strText[0], uLength);
}

void WriteRecord(int hFile, const Record &Rec)
{
    WriteAll(hFile, &Rec.cKind, 1);
    WriteText(hFile, Rec.strFile);
    WriteAll(hFile, &Rec.iLine, sizeof(Rec.iLine));
    WriteText(hFile, Rec.strText);
}

// Stops at the first field that can't be read whole, so a record cut short by the child's death is
// dropped along with the end of the stream.
bool ReadRecord(int hFile, Record &Rec)
{
    return ReadAll(hFile, &Rec.cKind, 1) && ReadText(hFile, Rec.strFile) &&
           ReadAll(hFile, &Rec.iLine, sizeof(Rec.iLine)) && ReadText(hFile, Rec.strText);
}

std::string ErrnoText(const char *cpWhat, int iError)
{
    return std::string(cpWhat) + ": " + std::strerror(iError);
}

bool WriteProcFile(const char *cpPath, const std::string &strText)
{
    const int hFile = open(cpPath, O_WRONLY | O_CLOEXEC);
    if (hFile < 0) return false;
    const bool bDone = WriteAll(hFile, strText.data(), strText.size());
    close(hFile);
    return bDone;
}

// Gives the calling process a network namespace of its own; "" on success,
// otherwise why not. Without the privilege for that, a user namespace in
// which the process is root comes first.
std::string EnterNamespace()
{
    if (unshare(CLONE_NEWNET) == 0) return std::string();
    // Kept because the next calls may overwrite errno, and the message gives the reasons of both
    // attempts.
    const int iDirect = errno;
    // The ids must be read before unshare(): in a new user namespace without id maps, getuid() and
    // getgid() no longer give the outside ids.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return ErrnoText("unshare(CLONE_NEWNET)", iDirect) + "; " +
               ErrnoText("unshare(CLONE_NEWUSER | CLONE_NEWNET)", errno);
    // The kernel refuses an unprivileged process's gid_map until setgroups is denied, so this
    // comes before the maps.
    WriteProcFile("/proc/self/setgroups", "deny");
    // Inside id, outside id, count: for uid 1000 the line "0 1000 1" makes root inside stand for
    // user 1000 outside.
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return ErrnoText("writing the user namespace's id maps", errno);
    return std::string();
}

// Loopback up with multicast; 224.0.0.0/4 and ff00::/8 routed to it.
std::string SetUpLoopback()
{
    // The socket carries no data; it is only the handle the interface and route ioctls need.
    const int hInet = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (hInet < 0) return ErrnoText("socket(AF_INET)", errno);
    ifreq Request;
    std::memset(&Request, 0, sizeof(Request));
    std::strncpy(Request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string strWhyNot;
    // The present flags are read first so that setting the two new ones leaves the others as they
    // were.
    if (ioctl(hInet, SIOCGIFFLAGS, &Request) != 0) {
        strWhyNot = ErrnoText("ioctl(SIOCGIFFLAGS, lo)", errno);
    } else {
        Request.ifr_flags = static_cast<short>(Request.ifr_flags | IFF_UP | IFF_MULTICAST);
        if (ioctl(hInet, SIOCSIFFLAGS, &Request) != 0)
            strWhyNot = ErrnoText("ioctl(SIOCSIFFLAGS, lo)", errno);
    }
    if (strWhyNot.empty()) {
        rtentry Route;
        std::memset(&Route, 0, sizeof(Route));
        sockaddr_in *pDest = reinterpret_cast<sockaddr_in *>(&Route.rt_dst);
        pDest->sin_family = AF_INET;
        pDest->sin_addr.s_addr = htonl(0xE0000000u);
        sockaddr_in *pMask = reinterpret_cast<sockaddr_in *>(&Route.rt_genmask);
        pMask->sin_family = AF_INET;
        pMask->sin_addr.s_addr = htonl(0xF0000000u);
        Route.rt_flags = RTF_UP;
        char szDevice[] = "lo";
        Route.rt_dev = szDevice;
        // A route that is there already serves as well, so EEXIST is no failure.
        if (ioctl(hInet, SIOCADDRT, &Route) != 0 && errno != EEXIST)
            strWhyNot = ErrnoText("ioctl(SIOCADDRT, 224.0.0.0/4 dev lo)", errno);
    }
    close(hInet);
    if (!strWhyNot.empty()) return strWhyNot;

    const int hInet6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (hInet6 < 0) return ErrnoText("socket(AF_INET6)", errno);
    in6_rtmsg Route6;
    std::memset(&Route6, 0, sizeof(Route6));
    Route6.rtmsg_dst.s6_addr[0] = 0xFF;
    Route6.rtmsg_dst_len = 8;
    Route6.rtmsg_flags = RTF_UP;
    Route6.rtmsg_metric = 1;
    Route6.rtmsg_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (ioctl(hInet6, SIOCADDRT, &Route6) != 0 && errno != EEXIST)
        strWhyNot = ErrnoText("ioctl(SIOCADDRT, ff00::/8 dev lo)", errno);
    close(hInet6);
    return strWhyNot;
}

[[noreturn]] void RunChild(int hPipe, const std::function<void()> &fnBody, int iPartsBefore)
{
    // The parent reports what happens here; the child prints nothing itself.
    ::testing::TestEventListeners &Listeners = ::testing::UnitTest::GetInstance()->listeners();
    // Release() hands the printer's ownership over, hence the delete.
    delete Listeners.Release(Listeners.default_result_printer());
    // The default action of SIGALRM ends the child, which the parent then reports as death by
    // signal.
    alarm(60); // a body that hangs must not hang the test program

    // The order matters: loopback may be touched only once the process has left the machine's own
    // namespace.
    std::string strWhyNot = EnterNamespace();
    if (strWhyNot.empty()) strWhyNot = SetUpLoopback();
    if (!strWhyNot.empty()) {
        Record Rec;
        Rec.cKind = 'N';
        Rec.strText = strWhyNot;
        WriteRecord(hPipe, Rec);
        _exit(0);
    }

    // An exception must not leave this function, or the child would unwind into its copy of the
    // test runner.
    try {
        fnBody();
    } catch (const std::exception &Error) {
        ADD_FAILURE() << "exception in the private network: " << Error.what();
    } catch (...) {
        ADD_FAILURE() << "unknown exception in the private network";
    }

    const ::testing::TestInfo *pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    if (pInfo != nullptr) {
        const ::testing::TestResult *pResult = pInfo->result();
        // The fork copied the parent's earlier results too. With 2 parts before the fork and 1
        // added by the body, only index 2 is sent.
        for (int i = iPartsBefore; i < pResult->total_part_count(); ++i) {
            const ::testing::TestPartResult &Part = pResult->GetTestPartResult(i);
            Record Rec;
            if (Part.skipped()) {
                Rec.cKind = 'S';
            } else if (Part.failed()) {
                Rec.cKind = 'F';
            } else {
                continue;
            }
            Rec.strFile = Part.file_name() != nullptr ? Part.file_name() : "";
            Rec.iLine = Part.line_number();
            Rec.strText = Part.message() != nullptr ? Part.message() : "";
            // The parent's ADD_FAILURE_AT puts its own "Failed" line in front.
            if (Rec.strText.rfind("Failed\n", 0) == 0) Rec.strText.erase(0, 7);
            WriteRecord(hPipe, Rec);
        }
    }
    // _exit() skips the stdio flush, so text the body printed would be lost without these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

} // namespace

clPrivateNetwork RunInPrivateNetwork(const std::function<void()> &fnBody)
{
    clPrivateNetwork Result;
    const ::testing::TestInfo *pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    const int iPartsBefore = pInfo != nullptr ? pInfo->result()->total_part_count() : 0;

    int aiPipe[2];
    // Close-on-exec keeps programs started by the body from holding the write end open and
    // delaying the parent's end of file.
    if (pipe2(aiPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << ErrnoText("pipe2()", errno);
        return Result;
    }
    // Output still buffered at the fork would be printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << ErrnoText("fork()", errno);
        close(aiPipe[0]);
        close(aiPipe[1]);
        return Result;
    }
    if (pid == 0) {
        close(aiPipe[0]);
        RunChild(aiPipe[1], fnBody, iPartsBefore);
    }
    // While the parent held its own write end, the read loop would never see end of file.
    close(aiPipe[1]);

    std::vector<Record> vecRecords;
    Record Rec;
    // Reading comes before waitpid(): a child blocked on a full pipe could never exit while the
    // parent waited for it.
    while (ReadRecord(aiPipe[0], Rec))
        vecRecords.push_back(Rec);
    close(aiPipe[0]);
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }

    // A failing body still counts as run; only an 'N' or 'S' record takes this back.
    Result.bRan = true;
    for (const Record &Each : vecRecords) {
        if (Each.cKind == 'N') {
            Result.bRan = false;
            Result.strWhyNot = "no private network namespace can be made here (" + Each.strText +
                               "); the test needs one so that nothing leaves the machine";
        } else if (Each.cKind == 'S') {
            Result.bRan = false;
            Result.strWhyNot = Each.strText;
        } else {
            ADD_FAILURE_AT(Each.strFile.empty() ? "(private network)" : Each.strFile.c_str(),
                           Each.iLine)
                << Each.strText;
        }
    }
    // Records are sent after the body returns, so for a child killed inside the body this is the
    // only report.
    if (WIFSIGNALED(iStatus)) {
        ADD_FAILURE() << "the private-network child ended by signal " << WTERMSIG(iStatus);
    } else if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0) {
        ADD_FAILURE() << "the private-network child exited with status " << WEXITSTATUS(iStatus);
    }
    return Result;
}

bool RunNetworkCommand(const std::string &strCommand)
{
    const std::string strShell = strCommand + " 2>&1";
    FILE *pPipe = popen(strShell.c_str(), "r");
    if (pPipe == nullptr) return false;
    std::string strOutput;
    char szChunk[256];
    size_t sizeRead = 0;
    // The output is drained before pclose(), so that the command can finish writing and its exit
    // status is its own.
    while ((sizeRead = std::fread(szChunk, 1, sizeof(szChunk), pPipe)) > 0)
        strOutput.append(szChunk, sizeRead);
    const int iStatus = pclose(pPipe);
    const bool bDone = iStatus != -1 && WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
    if (!bDone) std::fprintf(stderr, "%s: %s\n", strCommand.c_str(), strOutput.c_str());
    return bDone;
}
