#pragma once
// Threads and synchronisation: the reusable thread object, the recursive lock
// and its scoped holder, the condition variable, the counting semaphore, and
// the processor-count and affinity helpers. All are thin layers over pthreads.
#include <atomic>
#include <cstdint>
#include <pthread.h>

// A reusable thread object. Create starts a thread that runs ThreadInit,
// Execute and ThreadClean on the new thread; Wait joins it and returns
// Execute's result. The owner calls Wait after every run, before the next
// Create, and makes Execute return before it destroys the object.
class clThread {
public:
    clThread();
    clThread(const clThread &) = delete;
    clThread &operator=(const clThread &) = delete;
    // Joins a thread that is still running or was never waited for;
    // every failure is swallowed.
    virtual ~clThread();

    // Starts the thread with vpArg for Execute. Throws clXThread
    // "clThread::Create(): already running!" while the previous thread runs,
    // and "clThread::Create(): pthread_create()" with the system text when no
    // thread can be made. A finished thread that was not waited for is
    // joined first, so its resources are not lost.
    void Create(void *vpArg = nullptr);
    // Returns 0 at once when no thread was started since the last Wait;
    // otherwise joins the thread and returns Execute's exit code (0 when
    // Execute failed). Throws clXThread "clThread::Wait(): pthread_join()".
    uint32_t Wait();

protected:
    // Run on the new thread, first and last; they do nothing by default.
    // A failure that escapes one of the three steps is printed on standard
    // error; a failed ThreadInit skips Execute and ThreadClean.
    virtual void ThreadInit();
    virtual void ThreadClean();
    virtual uint32_t Execute(void *vpArg) = 0;

    bool bCreated;              // a thread was started and not yet joined
    std::atomic<bool> bRunning; // the thread routine has not finished yet
    pthread_t hThread;          // valid while bCreated

private:
    static void *ThreadCB(void *vpStart);
};

// A counting semaphore with count 0 at creation and a maximum count of 1024,
// built on a mutex and a condition. A waiter spins briefly before it sleeps
// (while few other waiters in the process spin); a post signals only when a
// waiter sleeps. A Post may still touch the semaphore after the count it
// raised has been taken, so the semaphore must outlive every Post in progress
// (the pool destroys its semaphores only after joining its workers).
class clSemaphore {
public:
    static constexpr int32_t lMaxCount = 1024;

    // Throws clWinException "clSemaphore::clSemaphore(): pthread_mutex_init()"
    // or "...: pthread_cond_init()" with the system text.
    clSemaphore();
    clSemaphore(const clSemaphore &) = delete;
    clSemaphore &operator=(const clSemaphore &) = delete;
    virtual ~clSemaphore();

    // Waits without a time limit until the count is positive and takes one.
    // Throws clWinException "clSemaphore::Wait(): pthread_cond_wait()".
    void Wait();
    // Adds one to the count. A post beyond the maximum is refused with
    // clWinException "clSemaphore::Post(): count at maximum" (EOVERFLOW); a
    // post that throws leaves the count unchanged.
    void Post();

private:
    std::atomic<int32_t> lCount; // changed under mtxCount only; read by spinning waiters
    int32_t lSleepers;           // waiters asleep on condCount; under mtxCount
    pthread_mutex_t mtxCount;
    pthread_cond_t condCount;
};

// The system's one lock type: recursive (the holder may enter it again and
// leaves it once per entry); a contended enter spins up to 4000 times before
// it sleeps. It has no lock operations of its own: take it through
// clSafeMutex, and wait on it through clCondition.
class clMutex {
public:
    static constexpr int lSpinCount = 4000;

    // Throws clWinException "clMutex::clMutex(): pthread_mutex_init()".
    clMutex();
    clMutex(const clMutex &) = delete;
    clMutex &operator=(const clMutex &) = delete;
    // The mutex must not be held.
    virtual ~clMutex();

private:
    friend class clSafeMutex;
    friend class clCondition;

    void Enter();
    bool TryEnter();
    void Leave();

    pthread_mutex_t mtxLock;
    std::atomic<uintptr_t> uOwner; // holding thread, 0 when free
    int32_t lRecursion;            // entries of the holder; touched by the holder only
};

// The scoped holder of a clMutex; a local object of one thread. The locking
// constructor enters the mutex, the deferred one (bLock false) does not; the
// destructor leaves it when this holder holds it. Each holder refuses to lock
// twice; two holders on one mutex in one thread both get in.
class clSafeMutex {
public:
    explicit clSafeMutex(clMutex &Mutex, bool bLock = true);
    clSafeMutex(const clSafeMutex &) = delete;
    clSafeMutex &operator=(const clSafeMutex &) = delete;
    virtual ~clSafeMutex();

    // Enters, waiting as long as it takes. Throws std::runtime_error
    // "DEADLOCK DETECTED! Attempt to recursively lock mutex!" when this holder
    // already holds the mutex.
    void Lock();
    // Enters without waiting; false when another thread holds the mutex.
    // Throws std::runtime_error "DEADLOCK ATTEMPT DETECTED! Attempt to
    // recursively lock mutex!" when this holder already holds it.
    bool TryLock();
    // Throws std::runtime_error "Trying to unlock non-locked mutex!" when this
    // holder does not hold the mutex.
    void Unlock();

private:
    bool bHeld;
    clMutex *pMutex;
};

// A condition variable waited on together with a clMutex. Timed waits run on
// the monotonic clock.
class clCondition {
public:
    // The time-out that means "no limit".
    static constexpr uint32_t uWaitForever = 0xFFFFFFFFu;

    // Throws clWinException "clCondition::clCondition(): pthread_cond_init()".
    clCondition();
    clCondition(const clCondition &) = delete;
    clCondition &operator=(const clCondition &) = delete;
    virtual ~clCondition();

    // The caller holds Mutex exactly once. Releases it, sleeps until a signal
    // or until uTimeoutMs milliseconds pass, and enters it again before it
    // returns: true after a wake-up (which may come without a signal), false
    // after the time-out. A mutex that the caller does not hold, or holds
    // more than once (the wait could not release it), is refused with
    // clWinException "clCondition::Wait()" (EPERM / EDEADLK) before any wait;
    // other failures throw the same text with their system text.
    bool Wait(clMutex &Mutex, uint32_t uTimeoutMs = uWaitForever);
    // Wakes one waiter; lost when none waits, so signallers change the state
    // that waiters test while they hold the mutex.
    void Signal();

private:
    pthread_cond_t condVar;
};

// Number of logical processors online in the machine.
uint32_t cpu_count_logical();
// Number of physical cores, from the processor topology in sysfs; the
// standard library's hardware concurrency when that cannot be read.
int32_t cpu_count_cores();
// Number of processors the calling thread may run on (its affinity mask, which
// a process started under taskset or in a restricted cgroup inherits); the
// online count when the mask cannot be read.
uint32_t cpu_count_allowed();
// Pins the calling thread to the processors of uMask (processors 0 to 31).
// A mask of 0 changes nothing and returns 0. Otherwise writes the trace
// "set thread affinity: " and the mask as 32 digits (bit 31 first, no line
// end) to standard error, and returns 0 on success; on refusal writes
// "sched_setaffinity() failed" and returns -1.
int32_t cpu_set_affinity(uint32_t uMask);
