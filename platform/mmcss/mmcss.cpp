// The MMCSS-shaped layer over POSIX scheduling: SCHED_FIFO where permitted,
// else a lower nice value of the calling thread.
#include "platform/mmcss/mmcss.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A task registration: what the thread had before, to put back on revert.
struct clTask {
    uint32_t uMagic;
    int iHow; // 1 SCHED_FIFO, 2 nice
    int iOldPolicy;
    sched_param OldParam;
    int iOldNice;
    pid_t iThread;
};
constexpr uint32_t uTaskMagic = 0x4D4D4353;
std::atomic<bool> g_bRefuse{false};

pid_t ThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The FIFO priority of a task priority: the lower third of the range for
// the task, raised step by step, staying below the top.
int FifoPriority(AVRT_PRIORITY ePriority)
{
    const int iMin = sched_get_priority_min(SCHED_FIFO);
    const int iMax = sched_get_priority_max(SCHED_FIFO);
    const int iBase = iMin + (iMax - iMin) / 3;
    int iPriority = iBase + 2 * static_cast<int>(ePriority);
    if (iPriority < iMin) iPriority = iMin;
    if (iPriority > iMax - 1) iPriority = iMax - 1;
    return iPriority;
}

// The nice value of a task priority: from -5 (normal) to -15 (critical);
// a thread that is already nicer to itself keeps its own value.
int NiceValue(AVRT_PRIORITY ePriority)
{
    return -5 - 5 * static_cast<int>(ePriority);
}

bool SetNice(pid_t iThread, int iNice)
{
    errno = 0;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(iThread), iNice) == 0;
}

clTask *TaskOf(HANDLE hTask)
{
    clTask *pTask = static_cast<clTask *>(hTask);
    return (pTask != nullptr && pTask->uMagic == uTaskMagic) ? pTask : nullptr;
}

} // namespace

HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR pwszTask, DWORD *puTaskIndex)
{
    if (pwszTask == nullptr || *pwszTask == 0) {
        SetLastError(EINVAL);
        return nullptr;
    }
    if (g_bRefuse.load()) {
        SetLastError(EPERM);
        return nullptr;
    }
    clTask *pTask = new (std::nothrow) clTask;
    if (pTask == nullptr) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    pTask->uMagic = uTaskMagic;
    pTask->iThread = ThreadId();
    pthread_getschedparam(pthread_self(), &pTask->iOldPolicy, &pTask->OldParam);
    errno = 0;
    pTask->iOldNice = getpriority(PRIO_PROCESS, static_cast<id_t>(pTask->iThread));
    sched_param Param{};
    Param.sched_priority = FifoPriority(AVRT_PRIORITY_NORMAL);
    int iError = pthread_setschedparam(pthread_self(), SCHED_FIFO, &Param);
    if (iError == 0) {
        pTask->iHow = 1;
    } else if (SetNice(pTask->iThread,
                       std::min(pTask->iOldNice, NiceValue(AVRT_PRIORITY_NORMAL)))) {
        pTask->iHow = 2;
    } else {
        const int iNiceError = errno != 0 ? errno : EPERM;
        delete pTask;
        SetLastError(static_cast<DWORD>(iError != 0 ? iError : iNiceError));
        return nullptr;
    }
    if (puTaskIndex != nullptr) *puTaskIndex = 1;
    return pTask;
}

bool AvSetMmThreadPriority(HANDLE hTask, AVRT_PRIORITY ePriority)
{
    clTask *pTask = TaskOf(hTask);
    if (pTask == nullptr) {
        SetLastError(EINVAL);
        return false;
    }
    if (pTask->iHow == 1) {
        sched_param Param{};
        Param.sched_priority = FifoPriority(ePriority);
        const int iError = pthread_setschedparam(pthread_self(), SCHED_FIFO, &Param);
        if (iError == 0) return true;
        SetLastError(static_cast<DWORD>(iError));
        return false;
    }
    if (SetNice(pTask->iThread, std::min(pTask->iOldNice, NiceValue(ePriority)))) return true;
    SetLastError(static_cast<DWORD>(errno != 0 ? errno : EPERM));
    return false;
}

bool AvRevertMmThreadCharacteristics(HANDLE hTask)
{
    clTask *pTask = TaskOf(hTask);
    if (pTask == nullptr) {
        SetLastError(EINVAL);
        return false;
    }
    bool bRestored = true;
    if (pTask->iHow == 1) {
        const int iError =
            pthread_setschedparam(pthread_self(), pTask->iOldPolicy, &pTask->OldParam);
        if (iError != 0) {
            SetLastError(static_cast<DWORD>(iError));
            bRestored = false;
        }
    } else if (!SetNice(pTask->iThread, pTask->iOldNice)) {
        // Raising nice back is always permitted; report anything else.
        SetLastError(static_cast<DWORD>(errno != 0 ? errno : EPERM));
        bRestored = false;
    }
    pTask->uMagic = 0;
    delete pTask;
    return bRestored;
}

int mmcss_test_registration(HANDLE hTask)
{
    const clTask *pTask = TaskOf(hTask);
    return pTask != nullptr ? pTask->iHow : 0;
}

void mmcss_test_refuse(bool bRefuse)
{
    g_bRefuse.store(bRefuse);
}
