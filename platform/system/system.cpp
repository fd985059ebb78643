// The process-level calls of start-up over the C library, with the failures
// tests arm.
#include "platform/system/system.h"

#include <sys/resource.h>

#include <cstring>
#include <mutex>

#include "platform/system/test_hooks.h"

namespace {

struct clArmed {
    uint32_t uNth = 0;
    int iErrno = 0;
};

std::mutex g_mtxArmed;
clArmed g_GetRlimit;
clArmed g_SetRlimit;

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
    if (--Armed.uNth != 0) return false;
    errno = Armed.iErrno;
    return true;
}

} // namespace

bool EnableLockMemoryPrivilege()
{
    struct rlimit Limit;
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

void system_test_fail(const char *cpCall, uint32_t uNth, int iErrno)
{
    std::lock_guard<std::mutex> Lock(g_mtxArmed);
    clArmed *pArmed = ArmedOf(cpCall);
    if (pArmed == nullptr) return;
    pArmed->uNth = uNth;
    pArmed->iErrno = iErrno;
}

void system_test_reset()
{
    std::lock_guard<std::mutex> Lock(g_mtxArmed);
    g_GetRlimit = clArmed();
    g_SetRlimit = clArmed();
}
