// The process-level calls of start-up over the C library, with the failures
// tests arm.
#include "platform/system/system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/system/test_hooks.h"

extern char **environ;

namespace {

// A countdown to one failure: uNth calls from now the call fails with iErrno; 0 means disarmed.
struct clArmed {
    uint32_t uNth = 0;
    int iErrno = 0;
};

// Guards both countdowns and the shell hook below.
std::mutex g_mtxArmed;
clArmed g_GetRlimit;
clArmed g_SetRlimit;
std::function<int(const std::string &)> g_fnShellStart;

// The UTF-16 name as UTF-8.
std::string Utf8Of(const char16_t *cpText)
{
    std::string strOut;
    if (cpText == nullptr) return strOut;
    for (const char16_t *cp = cpText; *cp != 0; cp++) {
        uint32_t uChar = *cp;
        // Reading cp[1] stays inside the string: *cp is not the terminator, so at worst cp[1] is.
        if (uChar >= 0xD800 && uChar < 0xDC00 && cp[1] >= 0xDC00 && cp[1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step below
            // consumes the second unit.
            uChar = 0x10000 + ((uChar - 0xD800) << 10) + (static_cast<uint32_t>(cp[1]) - 0xDC00);
            cp++;
        }
        if (uChar < 0x80) {
            strOut += static_cast<char>(uChar);
        } else if (uChar < 0x800) {
            strOut += static_cast<char>(0xC0 | (uChar >> 6));
            strOut += static_cast<char>(0x80 | (uChar & 0x3F));
        } else if (uChar < 0x10000) {
            strOut += static_cast<char>(0xE0 | (uChar >> 12));
            strOut += static_cast<char>(0x80 | ((uChar >> 6) & 0x3F));
            strOut += static_cast<char>(0x80 | (uChar & 0x3F));
        } else {
            strOut += static_cast<char>(0xF0 | (uChar >> 18));
            strOut += static_cast<char>(0x80 | ((uChar >> 12) & 0x3F));
            strOut += static_cast<char>(0x80 | ((uChar >> 6) & 0x3F));
            strOut += static_cast<char>(0x80 | (uChar & 0x3F));
        }
    }
    return strOut;
}

// Starts the program detached: an intermediate child spawns it and exits at
// once, so the program is never our child and leaves no zombie. 0 on a start,
// else the errno.
int StartDetached(const std::string &strProgram)
{
    int aiPipe[2];
    // Close-on-exec keeps both pipe ends out of the started program, which may run for long.
    if (pipe2(aiPipe, O_CLOEXEC) != 0) return errno;
    const pid_t pidChild = fork();
    if (pidChild < 0) {
        const int iErrno = errno;
        close(aiPipe[0]);
        close(aiPipe[1]);
        return iErrno;
    }
    if (pidChild == 0) {
        close(aiPipe[0]);
        // A session of its own detaches the program from our terminal and process group.
        setsid();
        char *apArguments[] = {const_cast<char *>(strProgram.c_str()), nullptr};
        pid_t pidProgram = 0;
        // posix_spawnp returns the error number as its result, so 0 or that number can go through
        // the pipe as it is.
        int iResult =
            posix_spawnp(&pidProgram, strProgram.c_str(), nullptr, nullptr, apArguments, environ);
        ssize_t iIgnored = write(aiPipe[1], &iResult, sizeof iResult);
        (void)iIgnored;
        // _exit skips the exit handlers and stdio buffers copied from the parent by fork, which
        // would otherwise run or be flushed twice.
        _exit(0);
    }
    // Our write end must go before the read: while it is open, a child that died without reporting
    // would never give end of file.
    close(aiPipe[1]);
    int iResult = 0;
    ssize_t iRead = 0;
    do {
        iRead = read(aiPipe[0], &iResult, sizeof iResult);
    } while (iRead < 0 && errno == EINTR);
    close(aiPipe[0]);
    int iStatus = 0;
    // Reaps the intermediate child, which exits right after its report, so this wait is short.
    while (waitpid(pidChild, &iStatus, 0) < 0 && errno == EINTR) {
    }
    if (iRead != static_cast<ssize_t>(sizeof iResult)) return ECHILD;
    return iResult;
}

// Null for an unknown name. The caller holds g_mtxArmed for as long as it uses the pointer.
clArmed *ArmedOf(const char *cpCall)
{
    if (std::strcmp(cpCall, "getrlimit") == 0) return &g_GetRlimit;
    if (std::strcmp(cpCall, "setrlimit") == 0) return &g_SetRlimit;
    return nullptr;
}

// True (errno set) when this call of the armed one is to fail.
bool Fails(clArmed &Armed)
{
    std::lock_guard<std::mutex> Lock(g_mtxArmed);
    if (Armed.uNth == 0) return false;
    // Armed with 3, two calls count down to 2 and 1 and run; the third reaches 0 and fails, which
    // also disarms it.
    if (--Armed.uNth != 0) return false;
    errno = Armed.iErrno;
    return true;
}

} // namespace

bool EnableLockMemoryPrivilege()
{
    struct rlimit Limit;
    // An armed failure short-circuits the real call, and a failed getrlimit returns before the
    // setrlimit countdown moves.
    if (Fails(g_GetRlimit) || getrlimit(RLIMIT_MEMLOCK, &Limit) != 0) return false;
    Limit.rlim_cur = Limit.rlim_max;
    if (Fails(g_SetRlimit) || setrlimit(RLIMIT_MEMLOCK, &Limit) != 0) return false;
    return true;
}

bool IsWindows7SP1OrGreater()
{
    return true;
}

HRESULT DwmEnableMMCSS(bool)
{
    return 0;
}

intptr_t ShellExecuteW(void *, const char16_t *, const char16_t *cpFile, const char16_t *,
                       const char16_t *, int)
{
    std::string strProgram = Utf8Of(cpFile);
    if (strProgram == "tabtip.exe")
        strProgram = "onboard";
    else if (strProgram == "osk.exe")
        strProgram = "xvkbd";
    if (strProgram.empty()) return ENOENT;
    // The hook is copied under the lock but called outside it, so a hook may call the system_test
    // functions without deadlock.
    std::function<int(const std::string &)> fnStart;
    {
        std::lock_guard<std::mutex> Lock(g_mtxArmed);
        fnStart = g_fnShellStart;
    }
    const int iResult = fnStart ? fnStart(strProgram) : StartDetached(strProgram);
    return iResult == 0 ? 42 : iResult;
}

void system_test_shell(std::function<int(const std::string &strProgram)> fnStart)
{
    std::lock_guard<std::mutex> Lock(g_mtxArmed);
    g_fnShellStart = std::move(fnStart);
}

void system_test_fail(const char *cpCall, uint32_t uNth, int iErrno)
{
    std::lock_guard<std::mutex> Lock(g_mtxArmed);
    clArmed *pArmed = ArmedOf(cpCall);
    if (pArmed == nullptr) return;
    pArmed->uNth = uNth;
    pArmed->iErrno = iErrno;
}

// Disarms the two countdowns only; a shell hook stays until system_test_shell gets an empty
// function.
void system_test_reset()
{
    std::lock_guard<std::mutex> Lock(g_mtxArmed);
    g_GetRlimit = clArmed();
    g_SetRlimit = clArmed();
}
