/*
 * Exercises the thread, mutex, condition and semaphore classes and the processor functions with
 * real threads. ProbeThread records which steps of a run were entered and can throw in a chosen
 * one; its plain fields are set before Create() and its results read after Wait(). Gate, built on
 * the mutex and condition under test, holds a thread at a known point so that the outcome does not
 * hang on timing. Whether a mutex is held is asked from a second thread, because the holding
 * thread could enter again. Output to stderr is captured around the calls that may write it.
 */
#include "foundation/thread.h"

#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Releases waiters once opened; for holding a thread at a known point.
class Gate {
public:
    void Open()
    {
        clSafeMutex Lock(mutexGate);
        // The flag changes under the mutex, so a waiter cannot test it, find it false and then
        // miss the signal. It is never reset: a WaitOpen() that comes later returns at once.
        bOpen = true;
        condGate.Signal();
    }
    void WaitOpen()
    {
        clSafeMutex Lock(mutexGate);
        // The flag is tested again after each wake-up, because a condition may wake a waiter
        // without a signal.
        while (!bOpen)
            condGate.Wait(mutexGate);
    }

private:
    clMutex mutexGate;
    clCondition condGate;
    bool bOpen = false;
};

// Whether another thread could take the mutex at this moment.
bool OtherThreadCanLock(clMutex &Mutex)
{
    bool bGot = false;
    std::thread Other([&] {
        // The second argument false leaves the mutex unlocked at construction. TryLock() cannot
        // hang when it is taken, and a lock that succeeds is given back at the end of the lambda,
        // so the question leaves the mutex as it was.
        clSafeMutex Lock(Mutex, false);
        bGot = Lock.TryLock();
    });
    // Joining before the read makes the plain bool visible to this thread without a lock.
    Other.join();
    return bGot;
}

// ----------------------------------------------------------------- clThread

enum class Fail {
    None,
    InitText,
    InitUnknown,
    ExecuteText,
    ExecuteUnknown,
    CleanText,
    CleanUnknown
};

// Counts the entries into the three steps and fails on request. The plain fields are read by the
// running thread without a lock, so change them only while no run is active.
class ProbeThread : public clThread {
public:
    // At most one step fails in a run. The Text values throw an exception with a message, the
    // Unknown ones an int, which has no message to print.
    Fail eFail = Fail::None;
    uint32_t uExit = 0;
    Gate *pGate = nullptr;
    std::atomic<int> lInits{0}, lExecutes{0}, lCleans{0};
    std::atomic<void *> vpSeenArg{nullptr};

    // Shows the base class's flag, which turns false at the end of a run even though nobody has
    // joined the thread yet.
    bool IsRunning() const { return bRunning.load(); }

protected:
    void ThreadInit() override
    {
        // The count goes up before the throw, so a step that fails still counts as entered.
        ++lInits;
        if (eFail == Fail::InitText) throw clException("init broke");
        if (eFail == Fail::InitUnknown) throw 7;
    }
    uint32_t Execute(void *vpArg) override
    {
        ++lExecutes;
        vpSeenArg = vpArg;
        // The gate comes before the throw and the return, so a closed gate keeps the thread
        // running whatever the outcome will be.
        if (pGate) pGate->WaitOpen();
        if (eFail == Fail::ExecuteText) throw clException("execute broke");
        if (eFail == Fail::ExecuteUnknown) throw 7;
        return uExit;
    }
    void ThreadClean() override
    {
        ++lCleans;
        // A standard exception is thrown here where the other steps use clException; the message
        // of both has to reach the output.
        if (eFail == Fail::CleanText) throw std::runtime_error("clean broke");
        if (eFail == Fail::CleanUnknown) throw 7;
    }
};

TEST(ThreadTest, WaitWithoutThreadReturnsZero)
{
    ProbeThread Thread;
    EXPECT_EQ(Thread.Wait(), 0u);
}

TEST(ThreadTest, RunsAgainAndReturnsExitCodeOnce)
{
    ProbeThread Thread;
    int iArg = 0;
    for (uint32_t uRun = 1; uRun <= 3; ++uRun) {
        // The value is different in each run and uses the top bit, so an old exit code or one cut
        // to fewer bits would show.
        Thread.uExit = 0xC0DE0000u + uRun;
        Thread.Create(&iArg);
        EXPECT_EQ(Thread.Wait(), 0xC0DE0000u + uRun);
        // The first Wait() joins the thread and hands over its code; after that the object is as
        // if it had never started, and the answer is 0.
        EXPECT_EQ(Thread.Wait(), 0u);
        EXPECT_FALSE(Thread.IsRunning());
    }
    EXPECT_EQ(Thread.lInits, 3);
    EXPECT_EQ(Thread.lExecutes, 3);
    EXPECT_EQ(Thread.lCleans, 3);
    EXPECT_EQ(Thread.vpSeenArg.load(), &iArg);
}

TEST(ThreadTest, CreateWhileRunningIsRefused)
{
    Gate Release;
    ProbeThread Thread;
    // With the gate closed the first run cannot end, so the second Create() is sure to meet a
    // running thread.
    Thread.pGate = &Release;
    Thread.uExit = 42;
    Thread.Create();
    try {
        Thread.Create();
        FAIL() << "second Create accepted";
    } catch (const clXThread &X) {
        EXPECT_STREQ(X.what(), "clThread::Create(): already running!");
    }
    EXPECT_TRUE(Thread.IsRunning());
    Release.Open();
    // The refused call must leave the first run alone: its exit code still arrives, and Execute()
    // was entered once.
    EXPECT_EQ(Thread.Wait(), 42u);
    EXPECT_EQ(Thread.lExecutes, 1);
}

TEST(ThreadTest, CreateAfterUnjoinedRunStartsAgain)
{
    ProbeThread Thread;
    Thread.uExit = 5;
    Thread.Create();
    // Polling the flag, and not calling Wait(), leaves a thread that has finished but is still
    // unjoined, which is the state under test.
    while (Thread.IsRunning())
        std::this_thread::yield();
    Thread.uExit = 6;
    Thread.Create(); // the finished thread is joined first
    EXPECT_EQ(Thread.Wait(), 6u);
    EXPECT_EQ(Thread.lExecutes, 2);
}

// Expected output and counts for one failing step. ThreadInit() is entered in each of the cases,
// so its count is not a column.
struct StepFailureCase {
    Fail eFail;
    const char *cpOutput;
    int lExecutes, lCleans;
};

class ThreadStepFailureTest : public ::testing::TestWithParam<StepFailureCase> {};

TEST_P(ThreadStepFailureTest, IsPrintedAndTheThreadEndsNormally)
{
    const StepFailureCase &Case = GetParam();
    ProbeThread Thread;
    Thread.eFail = Case.eFail;
    Thread.uExit = 99;
    // The capture has to start before the thread does and end after Wait(), or output from the
    // thread could fall outside it.
    testing::internal::CaptureStderr();
    Thread.Create();
    const uint32_t uExit = Thread.Wait();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Case.cpOutput);
    // A failure in ThreadClean() comes after Execute() has returned, so the code 99 is kept. A
    // failure in the two earlier steps leaves no result, and Wait() gives 0.
    const bool bExecuteFailed = Case.eFail != Fail::CleanText && Case.eFail != Fail::CleanUnknown;
    EXPECT_EQ(uExit, bExecuteFailed ? 0u : 99u);
    EXPECT_EQ(Thread.lInits, 1);
    EXPECT_EQ(Thread.lExecutes, Case.lExecutes);
    EXPECT_EQ(Thread.lCleans, Case.lCleans);
    EXPECT_FALSE(Thread.IsRunning());
}

// A failed init skips both later steps, hence 0 and 0. A failed execute is still followed by the
// clean step, hence 1 and 1.
INSTANTIATE_TEST_SUITE_P(
    Steps, ThreadStepFailureTest,
    ::testing::Values(
        StepFailureCase{Fail::InitText, "\nclThread::ThreadInit(): init broke\n", 0, 0},
        StepFailureCase{Fail::InitUnknown, "\nclThread::ThreadInit(): unknown exception\n", 0, 0},
        StepFailureCase{Fail::ExecuteText, "\nclThread::Execute(): execute broke\n", 1, 1},
        StepFailureCase{Fail::ExecuteUnknown, "\nclThread::Execute(): unknown exception\n", 1, 1},
        StepFailureCase{Fail::CleanText, "\nclThread::ThreadClean(): clean broke\n", 1, 1},
        StepFailureCase{Fail::CleanUnknown, "\nclThread::ThreadClean(): unknown exception\n", 1,
                        1}));

TEST(ThreadTest, DestroyingAFinishedUnjoinedThreadIsSilent)
{
    testing::internal::CaptureStderr();
    {
        // The inner block destroys the object before the captured text is read, so anything the
        // destructor printed would be included.
        ProbeThread Thread;
        Thread.Create();
        while (Thread.IsRunning())
            std::this_thread::yield();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ------------------------------------------------------ clMutex, clSafeMutex

TEST(MutexTest, HolderRefusesRecursionAndStaysHeldOnce)
{
    clMutex Mutex;
    clSafeMutex Holder(Mutex);
    EXPECT_FALSE(OtherThreadCanLock(Mutex));
    try {
        // The refusal belongs to the clSafeMutex object, which knows it already holds the mutex. A
        // different holder in the same thread is let in.
        Holder.Lock();
        FAIL() << "recursive Lock accepted";
    } catch (const std::runtime_error &X) {
        EXPECT_STREQ(X.what(), "DEADLOCK DETECTED! Attempt to recursively lock mutex!");
    }
    try {
        Holder.TryLock();
        FAIL() << "recursive TryLock accepted";
    } catch (const std::runtime_error &X) {
        EXPECT_STREQ(X.what(), "DEADLOCK ATTEMPT DETECTED! Attempt to recursively lock mutex!");
    }
    EXPECT_FALSE(OtherThreadCanLock(Mutex));
    // If one of the refused calls had added an entry after all, this single Unlock() would leave
    // the mutex held.
    Holder.Unlock(); // one entry only: the mutex is free now
    EXPECT_TRUE(OtherThreadCanLock(Mutex));
    try {
        Holder.Unlock();
        FAIL() << "second Unlock accepted";
    } catch (const std::runtime_error &X) {
        EXPECT_STREQ(X.what(), "Trying to unlock non-locked mutex!");
    }
}

TEST(MutexTest, SecondHolderInOneThreadGetsInAndEachReleasesItsOwn)
{
    clMutex Mutex;
    clSafeMutex Outer(Mutex);
    {
        // Inner and Third bring the mutex to three entries. The end of the block takes back two,
        // so it stays closed to other threads until Outer lets go.
        clSafeMutex Inner(Mutex, false);
        EXPECT_TRUE(Inner.TryLock());
        clSafeMutex Third(Mutex);
        EXPECT_FALSE(OtherThreadCanLock(Mutex));
    }
    EXPECT_FALSE(OtherThreadCanLock(Mutex));
    Outer.Unlock();
    EXPECT_TRUE(OtherThreadCanLock(Mutex));
    Outer.Lock(); // relocking after an Unlock is allowed
    EXPECT_FALSE(OtherThreadCanLock(Mutex));
}

TEST(MutexTest, TryLockOnAMutexHeldElsewhereFailsAtOnce)
{
    clMutex Mutex;
    Gate Taken, Release;
    std::thread Holder([&] {
        clSafeMutex Lock(Mutex);
        Taken.Open();
        Release.WaitOpen();
    });
    // Without this wait the TryLock() below could run before the other thread has the mutex, and
    // succeed.
    Taken.WaitOpen();
    clSafeMutex Lock(Mutex, false);
    EXPECT_FALSE(Lock.TryLock());
    EXPECT_THROW(Lock.Unlock(), std::runtime_error); // the failed TryLock holds nothing
    // The gate must open before the join, since the other thread waits on it while holding the
    // mutex.
    Release.Open();
    Holder.join();
    EXPECT_TRUE(Lock.TryLock());
    EXPECT_FALSE(OtherThreadCanLock(Mutex));
}

TEST(MutexTest, ExcludesOtherThreadsAcrossRecursiveEntries)
{
    clMutex Mutex;
    long lCounter = 0; // guarded by Mutex only
    constexpr int lThreads = 4, lRounds = 20000;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < lThreads; ++t) {
        vecThreads.emplace_back([&] {
            for (int r = 0; r < lRounds; ++r) {
                clSafeMutex Outer(Mutex);
                // Read and write are kept apart with a second entry between them. If that inner
                // entry let another thread in, both would write the same value and the total would
                // fall short of 80000.
                const long lSeen = lCounter;
                clSafeMutex Inner(Mutex);
                lCounter = lSeen + 1;
            }
        });
    }
    for (std::thread &Thread : vecThreads)
        Thread.join();
    EXPECT_EQ(lCounter, static_cast<long>(lThreads) * lRounds);
}

// --------------------------------------------------------------- clCondition

TEST(ConditionTest, TimedWaitExpiresWithTheLockHeldAgain)
{
    clMutex Mutex;
    clCondition Condition;
    // A timeout of 0 means an immediate expiry, not an endless wait.
    for (uint32_t uTimeout : {0u, 20u}) {
        clSafeMutex Holder(Mutex);
        EXPECT_FALSE(Condition.Wait(Mutex, uTimeout));
        EXPECT_FALSE(OtherThreadCanLock(Mutex));
        // One Unlock() is enough after the wait, which shows that the wait took back the single
        // entry it had given up.
        Holder.Unlock();
        EXPECT_TRUE(OtherThreadCanLock(Mutex));
    }
}

TEST(ConditionTest, WaitOnAMutexHeldTwiceIsRefusedAndKeepsBothEntries)
{
    clMutex Mutex;
    clCondition Condition;
    clSafeMutex Outer(Mutex);
    {
        clSafeMutex Inner(Mutex);
        try {
            // Waiting gives up one entry only, so the mutex would stay closed and no thread could
            // change the state under it. The timeout keeps the test from hanging if the wait is
            // accepted.
            Condition.Wait(Mutex, 1000);
            FAIL() << "wait on a twice-held mutex accepted";
        } catch (const clWinException &X) {
            EXPECT_EQ(X.GetError(), EDEADLK);
            // Searching backwards from position 0 can match only at the very start, so this checks
            // the prefix and leaves the rest of the message open.
            EXPECT_EQ(std::string(X.what()).rfind("clCondition::Wait(): ", 0), 0u) << X.what();
        }
        EXPECT_FALSE(OtherThreadCanLock(Mutex));
    }
    EXPECT_FALSE(OtherThreadCanLock(Mutex));
    Outer.Unlock();
    EXPECT_TRUE(OtherThreadCanLock(Mutex));
}

TEST(ConditionTest, WaitWithoutHoldingTheMutexIsRefused)
{
    clMutex Mutex;
    clCondition Condition;
    try {
        Condition.Wait(Mutex, 1000);
        FAIL() << "wait without the mutex accepted";
    } catch (const clWinException &X) {
        // The error tells the two misuses apart: EPERM for a mutex the caller does not hold,
        // EDEADLK for one it holds twice.
        EXPECT_EQ(X.GetError(), EPERM);
    }
}

TEST(ConditionTest, SignalUnderTheLockIsNeverMissed)
{
    // Ping-pong: each side waits for its turn, so every signal has a waiter
    // or is preceded by the state change the waiter tests.
    clMutex Mutex;
    clCondition condPing, condPong;
    // The turn passes by parity: ping moves 0 to 1, pong moves 1 to 2, and so on. After 2000
    // rounds on each side it stands at 4000.
    int lTurn = 0; // even: ping's turn; guarded by Mutex
    constexpr int lRounds = 2000;
    std::thread Pong([&] {
        clSafeMutex Lock(Mutex);
        for (int r = 0; r < lRounds; ++r) {
            // The turn is tested before the first wait, so a signal sent before this thread got
            // here is not needed.
            while (lTurn % 2 == 0)
                condPong.Wait(Mutex);
            ++lTurn;
            condPing.Signal();
        }
    });
    {
        clSafeMutex Lock(Mutex);
        for (int r = 0; r < lRounds; ++r) {
            while (lTurn % 2 == 1)
                condPing.Wait(Mutex);
            ++lTurn;
            condPong.Signal();
        }
        // Ping's last step leaves 3999, so one more wait is needed for pong's final step.
        while (lTurn < 2 * lRounds)
            condPing.Wait(Mutex);
    }
    Pong.join();
    EXPECT_EQ(lTurn, 2 * lRounds);
}

// --------------------------------------------------------------- clSemaphore

TEST(SemaphoreTest, RefusesThePostBeyondItsMaximumAndKeepsTheCount)
{
    clSemaphore Semaphore;
    // The count starts at zero and these posts bring it to its limit, 1024, so the next one is the
    // first to go over.
    for (int i = 0; i < clSemaphore::lMaxCount; ++i)
        Semaphore.Post();
    try {
        Semaphore.Post();
        FAIL() << "post 1025 accepted";
    } catch (const clWinException &X) {
        EXPECT_EQ(std::string(X.what()).rfind("clSemaphore::Post(): ", 0), 0u) << X.what();
        EXPECT_EQ(X.GetError(), EOVERFLOW);
    }
    // The refused post must not have cost any of the 1024 entries; with even one fewer, the last
    // of these waits would block forever.
    for (int i = 0; i < clSemaphore::lMaxCount; ++i)
        Semaphore.Wait(); // none of these blocks
    // A semaphore that has refused a post and been emptied must still work as before.
    Semaphore.Post();
    Semaphore.Wait();
}

TEST(SemaphoreTest, HandsEveryPostToExactlyOneWait)
{
    clSemaphore semPing, semPong;
    constexpr int lRounds = 5000;
    long lShared = 0; // ordered by the semaphores alone
    std::thread Pong([&] {
        for (int r = 0; r < lRounds; ++r) {
            // The two semaphores let the threads take strict turns on a plain variable. One
            // wake-up too many would let both add at once, and one too few would stop the test.
            // Two additions in each of 5000 rounds give 10000.
            semPing.Wait();
            ++lShared;
            semPong.Post();
        }
    });
    for (int r = 0; r < lRounds; ++r) {
        ++lShared;
        semPing.Post();
        semPong.Wait();
    }
    Pong.join();
    EXPECT_EQ(lShared, 2L * lRounds);
}

// --------------------------------------------------------- processor helpers

TEST(ProcessorTest, CountsAreConsistent)
{
    const uint32_t uLogical = cpu_count_logical();
    const int32_t lCores = cpu_count_cores();
    EXPECT_GE(uLogical, 1u);
    EXPECT_GE(lCores, 1);
    // A core has at least one logical processor, so the core count cannot be the larger of the
    // two.
    EXPECT_LE(static_cast<uint32_t>(lCores), uLogical);
}

// The allowed count follows the calling thread's affinity mask: the whole mask, then one
// processor on a thread pinned to it.
TEST(ProcessorTest, AllowedCountFollowsTheAffinityMask)
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(Set), &Set), 0);
    EXPECT_EQ(cpu_count_allowed(), static_cast<uint32_t>(CPU_COUNT(&Set)));
    EXPECT_LE(cpu_count_allowed(), cpu_count_logical());
    // The loop ends because a running thread has at least one processor in its mask.
    int iFirst = 0;
    while (!CPU_ISSET(iFirst, &Set))
        iFirst++;
    // The start value 0 makes the final check fail if the thread could not be pinned.
    uint32_t uPinned = 0;
    // Affinity belongs to a thread, so pinning a short-lived one leaves the mask of the test's
    // main thread unchanged.
    std::thread Pinned([&] {
        cpu_set_t One;
        CPU_ZERO(&One);
        CPU_SET(iFirst, &One);
        if (sched_setaffinity(0, sizeof(One), &One) == 0) uPinned = cpu_count_allowed();
    });
    Pinned.join();
    EXPECT_EQ(uPinned, 1u);
}

TEST(ProcessorTest, MaskZeroChangesNothingSilently)
{
    testing::internal::CaptureStderr();
    // A mask of 0 names no processor; it is answered with success and without the trace line that
    // other masks produce.
    EXPECT_EQ(cpu_set_affinity(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProcessorTest, TracesTheMaskAsThirtyTwoDigits)
{
    std::string strOutput;
    std::thread Pinned([&] {
        testing::internal::CaptureStderr();
        // The result is not checked, because processor 2 may be outside the allowed set; the trace
        // is expected either way.
        cpu_set_affinity(4);
        strOutput = testing::internal::GetCapturedStderr();
    });
    Pinned.join();
    // The prefix has 21 characters and the mask 32 binary digits, together 53. Mask 4 has only bit
    // 2 set, hence 29 zeros and "100"; what follows is cut off.
    EXPECT_EQ(strOutput.substr(0, 53), "set thread affinity: " + std::string(29, '0') + "100");
}

TEST(ProcessorTest, PinsTheCallingThreadOrRefusesAndKeepsItsAffinity)
{
    cpu_set_t Allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(Allowed), &Allowed), 0);
    int lUsable = -1, lUnusable = -1;
    // The mask argument is built from 1u, so only the first 32 processors can be named. The loop
    // picks the lowest allowed one and the lowest one that is not allowed.
    for (int lCpu = 0; lCpu < 32; ++lCpu) {
        if (CPU_ISSET(lCpu, &Allowed) && lUsable < 0) lUsable = lCpu;
        if (!CPU_ISSET(lCpu, &Allowed) && lUnusable < 0) lUnusable = lCpu;
    }
    ASSERT_GE(lUsable, 0);

    std::thread Pinned([&] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(cpu_set_affinity(1u << lUsable), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("failed"), std::string::npos);
        cpu_set_t Now;
        ASSERT_EQ(sched_getaffinity(0, sizeof(Now), &Now), 0);
        EXPECT_EQ(CPU_COUNT(&Now), 1);
        EXPECT_TRUE(CPU_ISSET(lUsable, &Now));
        // Where the first 32 processors are all allowed there is nothing to refuse, and this half
        // is skipped.
        if (lUnusable >= 0) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(cpu_set_affinity(1u << lUnusable), -1);
            const std::string strOutput = testing::internal::GetCapturedStderr();
            EXPECT_NE(strOutput.find("sched_setaffinity() failed"), std::string::npos) << strOutput;
            // The thread is already pinned to lUsable at this point, so a refused request must
            // leave exactly that one processor, not the full original mask.
            ASSERT_EQ(sched_getaffinity(0, sizeof(Now), &Now), 0);
            EXPECT_EQ(CPU_COUNT(&Now), 1);
            EXPECT_TRUE(CPU_ISSET(lUsable, &Now));
        }
    });
    Pinned.join();
    cpu_set_t Main;
    ASSERT_EQ(sched_getaffinity(0, sizeof(Main), &Main), 0);
    EXPECT_TRUE(CPU_EQUAL(&Main, &Allowed)); // only the calling thread was pinned
}

} // namespace
