// Threads, recursive spin-then-wait locks, conditions, semaphores and processor counts.
#include "foundation/thread.h"

#include "foundation/exception.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <new>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Inside a catch (...): true for an exception that is not a C++ one, such as
// the unwinding of a cancelled or exiting thread, which must pass on.
inline bool IsForeignException()
{
    return abi::__cxa_current_exception_type() == nullptr;
}

// Identity of the calling thread as the lock records it; never 0.
inline uintptr_t SelfTag()
{
    return static_cast<uintptr_t>(pthread_self());
}

// A semaphore waiter spins for up to this long before it sleeps: long enough
// to catch a post that follows within microseconds (the next batch of a pool
// while its workers are still warm, the end of a short batch), short against
// an audio block. Waking a sleeping thread costs from several to tens of
// microseconds, more in a virtual machine.
constexpr int64_t llSpinBudgetNs = 50000;

// Spinning waiters in the whole process. Beyond half the processors the process
// may run on a further spinner would keep a processor from a thread with work, so
// it sleeps at once; on a single processor nobody spins (the post it waits for
// cannot come while it runs).
std::atomic<int32_t> g_lSpinners{0};

int64_t MonotonicNs()
{
    timespec tsNow;
    clock_gettime(CLOCK_MONOTONIC, &tsNow);
    return static_cast<int64_t>(tsNow.tv_sec) * 1000000000 + tsNow.tv_nsec;
}

int32_t SpinnerLimit()
{
    static const int32_t lLimit = static_cast<int32_t>(
        std::min<uint32_t>(std::min(cpu_count_logical(), cpu_count_allowed()) / 2, 1024u));
    return lLimit;
}

// Spins while lCount is 0, within the budget; true once it is positive. After
// a short busy phase the spinner yields between looks, so that on a busy
// machine it gives its processor to threads with work.
bool SpinForCount(const std::atomic<int32_t> &lCount)
{
    if (lCount.load(std::memory_order_relaxed) > 0) return true;
    if (g_lSpinners.fetch_add(1, std::memory_order_relaxed) >= SpinnerLimit()) {
        g_lSpinners.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    bool bPositive = false;
    for (int lSpin = 0; lSpin < 64 && !bPositive; ++lSpin) {
        bPositive = lCount.load(std::memory_order_relaxed) > 0;
        if (!bPositive) CpuRelax();
    }
    const int64_t llStart = MonotonicNs();
    while (!bPositive && MonotonicNs() - llStart < llSpinBudgetNs) {
        sched_yield();
        bPositive = lCount.load(std::memory_order_relaxed) > 0;
    }
    g_lSpinners.fetch_sub(1, std::memory_order_relaxed);
    return bPositive;
}

// The developer-facing trace channel.
void DebugOutput(const char *cpText)
{
    std::fwrite(cpText, 1, std::strlen(cpText), stderr);
}

// Deadline uTimeoutMs milliseconds from now on the monotonic clock.
timespec MonotonicDeadline(uint32_t uTimeoutMs)
{
    timespec tsNow;
    clock_gettime(CLOCK_MONOTONIC, &tsNow);
    timespec tsEnd;
    tsEnd.tv_sec = tsNow.tv_sec + static_cast<time_t>(uTimeoutMs / 1000u);
    long lNsec = tsNow.tv_nsec + static_cast<long>(uTimeoutMs % 1000u) * 1000000L;
    if (lNsec >= 1000000000L) {
        lNsec -= 1000000000L;
        ++tsEnd.tv_sec;
    }
    tsEnd.tv_nsec = lNsec;
    return tsEnd;
}

struct ThreadStart {
    clThread *pThread;
    void *vpArg;
};

} // namespace

// ---------------------------------------------------------------- clThread

clThread::clThread() : bCreated(false), bRunning(false), hThread() {}

clThread::~clThread()
{
    if (bCreated) {
        pthread_join(hThread, nullptr);
        bCreated = false;
    }
}

void clThread::ThreadInit() {}

void clThread::ThreadClean() {}

void clThread::Create(void *vpArg)
{
    if (bRunning.load()) throw clXThread("clThread::Create(): already running!");
    if (bCreated) {
        // The previous thread has finished but was never waited for.
        pthread_join(hThread, nullptr);
        bCreated = false;
    }
    ThreadStart *pStart = new ThreadStart{this, vpArg};
    bRunning.store(true);
    const int iResult = pthread_create(&hThread, nullptr, ThreadCB, pStart);
    if (iResult != 0) {
        bRunning.store(false);
        delete pStart;
        throw clXThread("clThread::Create(): pthread_create()", iResult);
    }
    bCreated = true;
}

uint32_t clThread::Wait()
{
    if (!bCreated) return 0;
    void *vpExit = nullptr;
    const int iResult = pthread_join(hThread, &vpExit);
    if (iResult != 0) throw clXThread("clThread::Wait(): pthread_join()", iResult);
    bCreated = false;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vpExit));
}

void *clThread::ThreadCB(void *vpStart)
{
    ThreadStart *pStart = static_cast<ThreadStart *>(vpStart);
    clThread *pThis = pStart->pThread;
    void *vpArg = pStart->vpArg;
    delete pStart;

    // Cleared on every way out, also when the thread is cancelled; the object
    // is not touched after this.
    struct RunningGuard {
        clThread *pThread;
        ~RunningGuard() { pThread->bRunning.store(false); }
    } Guard{pThis};

    try {
        pThis->ThreadInit();
    } catch (const std::exception &X) {
        std::fprintf(stderr, "\nclThread::ThreadInit(): %s\n", X.what());
        return nullptr;
    } catch (...) {
        if (IsForeignException()) throw;
        std::fprintf(stderr, "\nclThread::ThreadInit(): unknown exception\n");
        return nullptr;
    }

    uint32_t uExit = 0;
    try {
        uExit = pThis->Execute(vpArg);
    } catch (const std::exception &X) {
        uExit = 0;
        std::fprintf(stderr, "\nclThread::Execute(): %s\n", X.what());
    } catch (...) {
        if (IsForeignException()) throw;
        uExit = 0;
        std::fprintf(stderr, "\nclThread::Execute(): unknown exception\n");
    }

    try {
        pThis->ThreadClean();
    } catch (const std::exception &X) {
        std::fprintf(stderr, "\nclThread::ThreadClean(): %s\n", X.what());
    } catch (...) {
        if (IsForeignException()) throw;
        std::fprintf(stderr, "\nclThread::ThreadClean(): unknown exception\n");
    }
    return reinterpret_cast<void *>(static_cast<uintptr_t>(uExit));
}

// ------------------------------------------------------------- clSemaphore

clSemaphore::clSemaphore() : lCount(0), lSleepers(0)
{
    int iResult = pthread_mutex_init(&mtxCount, nullptr);
    if (iResult != 0)
        throw clWinException("clSemaphore::clSemaphore(): pthread_mutex_init()", iResult);
    iResult = pthread_cond_init(&condCount, nullptr);
    if (iResult != 0) {
        pthread_mutex_destroy(&mtxCount);
        throw clWinException("clSemaphore::clSemaphore(): pthread_cond_init()", iResult);
    }
}

clSemaphore::~clSemaphore()
{
    pthread_cond_destroy(&condCount);
    pthread_mutex_destroy(&mtxCount);
}

void clSemaphore::Wait()
{
    SpinForCount(lCount);
    int iResult = pthread_mutex_lock(&mtxCount);
    if (iResult != 0) throw clWinException("clSemaphore::Wait(): pthread_mutex_lock()", iResult);
    // Leaves the sleeper count and the mutex right on every way out,
    // cancellation included.
    struct SleepGuard {
        clSemaphore *pSem;
        bool bSleeping;
        ~SleepGuard()
        {
            if (bSleeping) --pSem->lSleepers;
            pthread_mutex_unlock(&pSem->mtxCount);
        }
    } Guard{this, false};
    while (lCount.load(std::memory_order_relaxed) == 0) {
        if (!Guard.bSleeping) {
            ++lSleepers;
            Guard.bSleeping = true;
        }
        iResult = pthread_cond_wait(&condCount, &mtxCount);
        if (iResult != 0) throw clWinException("clSemaphore::Wait(): pthread_cond_wait()", iResult);
    }
    lCount.fetch_sub(1, std::memory_order_relaxed);
}

void clSemaphore::Post()
{
    int iResult = pthread_mutex_lock(&mtxCount);
    if (iResult != 0) throw clWinException("clSemaphore::Post(): pthread_mutex_lock()", iResult);
    if (lCount.load(std::memory_order_relaxed) >= lMaxCount) {
        pthread_mutex_unlock(&mtxCount);
        throw clWinException("clSemaphore::Post(): count at maximum", EOVERFLOW);
    }
    lCount.fetch_add(1, std::memory_order_relaxed);
    const bool bWake = lSleepers > 0;
    pthread_mutex_unlock(&mtxCount);
    // Signalled after the unlock, so that the woken waiter does not run into
    // the mutex still held here and sleep a second time. The signal cannot
    // fail on a valid condition.
    if (bWake) pthread_cond_signal(&condCount);
}

// ----------------------------------------------------------------- clMutex

clMutex::clMutex() : uOwner(0), lRecursion(0)
{
    const int iResult = pthread_mutex_init(&mtxLock, nullptr);
    if (iResult != 0) throw clWinException("clMutex::clMutex(): pthread_mutex_init()", iResult);
}

clMutex::~clMutex()
{
    pthread_mutex_destroy(&mtxLock);
}

void clMutex::Enter()
{
    const uintptr_t uSelf = SelfTag();
    // Only this thread ever stores its own tag, so a relaxed load that shows
    // it means this thread holds the lock.
    if (uOwner.load(std::memory_order_relaxed) == uSelf) {
        ++lRecursion;
        return;
    }
    if (pthread_mutex_trylock(&mtxLock) != 0) {
        bool bEntered = false;
        for (int lSpin = 0; lSpin < lSpinCount && !bEntered; ++lSpin) {
            CpuRelax();
            if (uOwner.load(std::memory_order_relaxed) == 0)
                bEntered = pthread_mutex_trylock(&mtxLock) == 0;
        }
        if (!bEntered) {
            const int iResult = pthread_mutex_lock(&mtxLock);
            if (iResult != 0)
                throw clWinException("clMutex::Enter(): pthread_mutex_lock()", iResult);
        }
    }
    uOwner.store(uSelf, std::memory_order_relaxed);
    lRecursion = 1;
}

bool clMutex::TryEnter()
{
    const uintptr_t uSelf = SelfTag();
    if (uOwner.load(std::memory_order_relaxed) == uSelf) {
        ++lRecursion;
        return true;
    }
    if (pthread_mutex_trylock(&mtxLock) != 0) return false;
    uOwner.store(uSelf, std::memory_order_relaxed);
    lRecursion = 1;
    return true;
}

void clMutex::Leave()
{
    if (--lRecursion > 0) return;
    uOwner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mtxLock);
}

// ------------------------------------------------------------- clSafeMutex

clSafeMutex::clSafeMutex(clMutex &Mutex, bool bLock) : bHeld(false), pMutex(&Mutex)
{
    if (bLock) {
        pMutex->Enter();
        bHeld = true;
    }
}

clSafeMutex::~clSafeMutex()
{
    if (bHeld) pMutex->Leave();
}

void clSafeMutex::Lock()
{
    if (bHeld) throw std::runtime_error("DEADLOCK DETECTED! Attempt to recursively lock mutex!");
    pMutex->Enter();
    bHeld = true;
}

bool clSafeMutex::TryLock()
{
    if (bHeld)
        throw std::runtime_error("DEADLOCK ATTEMPT DETECTED! Attempt to recursively lock mutex!");
    bHeld = pMutex->TryEnter();
    return bHeld;
}

void clSafeMutex::Unlock()
{
    if (!bHeld) throw std::runtime_error("Trying to unlock non-locked mutex!");
    bHeld = false;
    pMutex->Leave();
}

// ------------------------------------------------------------- clCondition

clCondition::clCondition()
{
    pthread_condattr_t Attr;
    int iResult = pthread_condattr_init(&Attr);
    if (iResult == 0) {
        iResult = pthread_condattr_setclock(&Attr, CLOCK_MONOTONIC);
        if (iResult == 0) iResult = pthread_cond_init(&condVar, &Attr);
        pthread_condattr_destroy(&Attr);
    }
    if (iResult != 0)
        throw clWinException("clCondition::clCondition(): pthread_cond_init()", iResult);
}

clCondition::~clCondition()
{
    pthread_cond_destroy(&condVar);
}

bool clCondition::Wait(clMutex &Mutex, uint32_t uTimeoutMs)
{
    const uintptr_t uSelf = SelfTag();
    if (Mutex.uOwner.load(std::memory_order_relaxed) != uSelf)
        throw clWinException("clCondition::Wait()", EPERM);
    if (Mutex.lRecursion != 1) throw clWinException("clCondition::Wait()", EDEADLK);

    // The wait releases the inner mutex; the lock's own record follows it out
    // and back in, also when the wait is cancelled.
    struct OwnerGuard {
        clMutex &Mutex;
        uintptr_t uSelf;
        OwnerGuard(clMutex &M, uintptr_t uS) : Mutex(M), uSelf(uS)
        {
            Mutex.lRecursion = 0;
            Mutex.uOwner.store(0, std::memory_order_relaxed);
        }
        ~OwnerGuard()
        {
            Mutex.uOwner.store(uSelf, std::memory_order_relaxed);
            Mutex.lRecursion = 1;
        }
    };
    int iResult;
    {
        OwnerGuard Guard(Mutex, uSelf);
        if (uTimeoutMs == uWaitForever) {
            iResult = pthread_cond_wait(&condVar, &Mutex.mtxLock);
        } else {
            const timespec tsEnd = MonotonicDeadline(uTimeoutMs);
            iResult = pthread_cond_timedwait(&condVar, &Mutex.mtxLock, &tsEnd);
        }
    }
    if (iResult == 0) return true;
    if (iResult == ETIMEDOUT) return false;
    throw clWinException("clCondition::Wait()", iResult);
}

void clCondition::Signal()
{
    pthread_cond_signal(&condVar);
}

// ------------------------------------------------------ processor helpers

uint32_t cpu_count_logical()
{
    const long lOnline = sysconf(_SC_NPROCESSORS_ONLN);
    if (lOnline > 0 && lOnline <= static_cast<long>(UINT32_MAX))
        return static_cast<uint32_t>(lOnline);
    return std::thread::hardware_concurrency();
}

uint32_t cpu_count_allowed()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof(Set), &Set) == 0) {
        const int iAllowed = CPU_COUNT(&Set);
        if (iAllowed > 0) return static_cast<uint32_t>(iAllowed);
    }
    return cpu_count_logical();
}

int32_t cpu_count_cores()
{
    const unsigned int uFallback = std::thread::hardware_concurrency();
    const int32_t lFallback = uFallback > static_cast<unsigned int>(INT32_MAX)
                                  ? INT32_MAX
                                  : static_cast<int32_t>(uFallback);
    try {
        // Every hardware thread of a core lists the same set of siblings, so
        // the distinct sets are the cores. Offline processors have no topology.
        const char *cpRoot = "/sys/devices/system/cpu";
        DIR *pDir = opendir(cpRoot);
        if (pDir == nullptr) return lFallback;
        std::set<std::string> setCores;
        while (const dirent *pEntry = readdir(pDir)) {
            const char *cpName = pEntry->d_name;
            if (std::strncmp(cpName, "cpu", 3) != 0 || cpName[3] == '\0') continue;
            bool bDigits = true;
            for (const char *cp = cpName + 3; *cp; ++cp)
                bDigits = bDigits && *cp >= '0' && *cp <= '9';
            if (!bDigits) continue;
            const std::string strTopology = std::string(cpRoot) + "/" + cpName + "/topology/";
            std::string strSiblings;
            for (const char *cpFile : {"core_cpus_list", "thread_siblings_list"}) {
                std::ifstream File(strTopology + cpFile);
                if (File && std::getline(File, strSiblings) && !strSiblings.empty()) break;
                strSiblings.clear();
            }
            if (!strSiblings.empty()) setCores.insert(strSiblings);
        }
        closedir(pDir);
        if (!setCores.empty() && setCores.size() <= static_cast<size_t>(INT32_MAX))
            return static_cast<int32_t>(setCores.size());
    } catch (const std::exception &) {
        // Out of memory while walking: fall back as for a failed query.
    }
    return lFallback;
}

int32_t cpu_set_affinity(uint32_t uMask)
{
    if (uMask == 0) return 0;
    char szTrace[sizeof("set thread affinity: ") + 32];
    std::strcpy(szTrace, "set thread affinity: ");
    char *cpBits = szTrace + std::strlen(szTrace);
    for (int lBit = 31; lBit >= 0; --lBit)
        *cpBits++ = (uMask >> lBit) & 1u ? '1' : '0';
    *cpBits = '\0';
    DebugOutput(szTrace);

    cpu_set_t Set;
    CPU_ZERO(&Set);
    for (int lBit = 0; lBit < 32; ++lBit) {
        if ((uMask >> lBit) & 1u) CPU_SET(lBit, &Set);
    }
    if (sched_setaffinity(0, sizeof(Set), &Set) != 0) {
        DebugOutput("sched_setaffinity() failed");
        return -1;
    }
    return 0;
}
