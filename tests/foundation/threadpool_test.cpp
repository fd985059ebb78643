/*
 * Exercises clThreadPool through a probe subclass that notes, for each worker index, which thread
 * ran the start hook and the jobs, which argument arrived and how many jobs ran. Control goes from
 * ThreadPoolCreate, which runs the hook on the new workers, to ThreadPoolSubmit, which hands
 * argument i to worker i and returns when the batch is over. Job arguments double as commands: the
 * address of a static int of the probe makes that job throw, block or end its thread. The plain
 * per-worker arrays have no lock, so the tests read them only after Create or Submit has come
 * back.
 */
#include "foundation/threadpool.h"

#include "foundation/exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t lMaxWorkers = 32;

// Records where each start hook and each job ran.
class ProbePool : public clThreadPool {
public:
    // The workers must stop here, while the probe's members and its virtual overrides still exist.
    // The base destructor runs too late for that: the arrays and the mutex are gone by then.
    ~ProbePool() override { ThreadPoolDestroy(); }

    std::vector<int32_t> vecInitOrder; // guarded by mutexProbe
    // The arrays below are indexed by worker, and a worker writes only its own slot, so they need
    // no lock among the workers.
    pthread_t ahInitThread[lMaxWorkers] = {};
    pthread_t ahJobThread[lMaxWorkers] = {};
    void *avpJobArg[lMaxWorkers] = {};
    std::atomic<int> alJobRuns[lMaxWorkers] = {};
    std::atomic<int> lJobsEnded{0};
    int32_t lExitInInit = -1; // worker that ends its thread in the start hook

    // Job behaviours, chosen by the argument.
    static int iThrowText, iThrowUnknown, iBlock, iExitThread;
    std::atomic<bool> bBlockReleased{false};
    // Set by the blocking job once it is running, so that a test can wait until the pool is really
    // busy.
    std::atomic<bool> bBlocking{false};

    int32_t Workers() const { return lThreadCntr.load(); }

protected:
    void ThreadPoolInitThread(int32_t lIdx) override
    {
        {
            // Several workers may append to the same vector, unlike the arrays. The inner scope
            // releases the lock before the pthread_exit below can end the thread.
            clSafeMutex Lock(mutexProbe);
            vecInitOrder.push_back(lIdx);
        }
        ahInitThread[lIdx] = pthread_self();
        if (lIdx == lExitInInit) pthread_exit(nullptr);
    }
    // Records first and misbehaves afterwards, so that even a job that throws or ends its thread
    // leaves its thread, argument and run count behind.
    void ThreadPoolExecute(int32_t lIdx, void *vpArg) override
    {
        ahJobThread[lIdx] = pthread_self();
        avpJobArg[lIdx] = vpArg;
        ++alJobRuns[lIdx];
        // Commands are recognised by address alone and the pointer is not followed, so a test may
        // pass pointers to uninitialised variables or null as ordinary arguments.
        if (vpArg == &iBlock) {
            bBlocking = true;
            while (!bBlockReleased)
                std::this_thread::yield();
        }
        // Counted before the failures below, so a job that throws still adds one, and a blocked
        // job adds one only after its release.
        ++lJobsEnded;
        if (vpArg == &iThrowText)
            throw clException(("job " + std::to_string(lIdx) + " broke").c_str());
        // An int is not a clException, so the pool has no text to take from it.
        if (vpArg == &iThrowUnknown) throw 7;
        if (vpArg == &iExitThread) pthread_exit(nullptr);
    }

private:
    clMutex mutexProbe;
};

// Only the addresses of these variables matter; their values are not read.
int ProbePool::iThrowText, ProbePool::iThrowUnknown, ProbePool::iBlock, ProbePool::iExitThread;

// Returns the text of a refused submit, or "no error" when the batch was accepted and ran.
// Exceptions of other types pass through and fail the calling test.
std::string SubmitError(clThreadPool &Pool, int32_t lThreads)
{
    try {
        Pool.ThreadPoolSubmit(lThreads, nullptr);
    } catch (const clXThreadPool &X) {
        return X.what();
    }
    return "no error";
}

TEST(ThreadPoolTest, StartsWorkersInIndexOrderEachOnItsOwnThread)
{
    ProbePool Pool;
    Pool.ThreadPoolCreate(lMaxWorkers);
    ASSERT_EQ(Pool.vecInitOrder.size(), static_cast<size_t>(lMaxWorkers));
    for (int32_t i = 0; i < lMaxWorkers; ++i) {
        EXPECT_EQ(Pool.vecInitOrder[i], i);
        // Compares each pair once, 32 * 31 / 2 = 496 pairs, so two indices sharing a thread cannot
        // go unnoticed.
        for (int32_t j = 0; j < i; ++j)
            EXPECT_FALSE(pthread_equal(Pool.ahInitThread[i], Pool.ahInitThread[j]));
    }
}

TEST(ThreadPoolTest, JobIRunsOnWorkerIWithArgumentIAndOthersSleep)
{
    ProbePool Pool;
    Pool.ThreadPoolCreate(lMaxWorkers);
    int aiArgs[3];
    void *avpArgs[3] = {&aiArgs[0], &aiArgs[1], &aiArgs[2]};
    Pool.ThreadPoolSubmit(3, avpArgs);
    EXPECT_EQ(Pool.lJobsEnded, 3); // every job has ended when Submit returns
    for (int32_t i = 0; i < lMaxWorkers; ++i) {
        // Workers 3 to 31 must show zero runs: a batch smaller than the pool leaves the rest
        // alone.
        EXPECT_EQ(Pool.alJobRuns[i], i < 3 ? 1 : 0) << "worker " << i;
        if (i < 3) {
            EXPECT_TRUE(pthread_equal(Pool.ahJobThread[i], Pool.ahInitThread[i]));
            EXPECT_EQ(Pool.avpJobArg[i], avpArgs[i]);
        }
    }
    Pool.ThreadPoolSubmit(2, nullptr); // a null array gives null arguments
    EXPECT_EQ(Pool.avpJobArg[0], nullptr);
    EXPECT_EQ(Pool.avpJobArg[1], nullptr);
    // Worker 2 took no part in the batch of two, so its slot still holds the pointer from the
    // first batch.
    EXPECT_EQ(Pool.avpJobArg[2], avpArgs[2]);
}

TEST(ThreadPoolTest, RefusesJobCountsOutOfRangeWithoutWakingAnyone)
{
    ProbePool Pool;
    // Before creation the worker count is 0, so even a single job is too many.
    EXPECT_EQ(SubmitError(Pool, 1),
              "clThreadPool::ThreadPoolSubmit(): lThreads > lThreadCntr || lThreads <= 0 : 1");
    Pool.ThreadPoolCreate(lMaxWorkers);
    // 33 is one more than the 32 workers. The last value is the smallest int32_t, written as a
    // subtraction because 2147483648 does not fit an int literal. The message ends with the
    // refused count, sign included.
    for (int32_t lThreads : {0, 33, -1, -2147483647 - 1}) {
        EXPECT_EQ(SubmitError(Pool, lThreads),
                  "clThreadPool::ThreadPoolSubmit(): lThreads > lThreadCntr || lThreads <= 0 : " +
                      std::to_string(lThreads));
    }
    EXPECT_EQ(Pool.lJobsEnded, 0);
    Pool.ThreadPoolSubmit(lMaxWorkers, nullptr); // still usable
    EXPECT_EQ(Pool.lJobsEnded, lMaxWorkers);
}

TEST(ThreadPoolTest, CreateIsRefusedWhileWorkersExistAndWorksAfterDestroy)
{
    ProbePool Pool;
    Pool.ThreadPoolDestroy(); // never created: nothing happens
    Pool.ThreadPoolCreate(4);
    try {
        Pool.ThreadPoolCreate(2);
        FAIL() << "second create accepted";
    } catch (const clXThreadPool &X) {
        EXPECT_STREQ(X.what(), "clThreadPool::ThreadPoolCreate(): lThreadCntr != 0");
    }
    // The refused call must leave the first four workers in place, neither replaced by two nor
    // added to.
    EXPECT_EQ(Pool.Workers(), 4);
    Pool.ThreadPoolDestroy();
    Pool.ThreadPoolDestroy(); // already destroyed: nothing happens
    EXPECT_EQ(Pool.Workers(), 0);
    Pool.ThreadPoolCreate(7);
    EXPECT_EQ(Pool.Workers(), 7);
    Pool.ThreadPoolSubmit(7, nullptr);
    EXPECT_EQ(Pool.lJobsEnded, 7);
}

struct JobFailureCase {
    std::vector<int32_t> vecFailing; // jobs that throw a text
    int32_t lUnknown;                // job that throws a non-standard value, or -1
    const char *cpRethrown;          // what reaches the submitter, null for the non-standard value
};

class ThreadPoolJobFailureTest : public ::testing::TestWithParam<JobFailureCase> {};

// Runs eight jobs of which some throw, then checks three things: what the submitter catches, what
// was written to stderr, and that the pool still works.
TEST_P(ThreadPoolJobFailureTest, EndsTheBatchAndReachesTheSubmitter)
{
    const JobFailureCase &Case = GetParam();
    ProbePool Pool;
    Pool.ThreadPoolCreate(8);
    void *avpArgs[8] = {};
    std::string strExpected;
    // Builds the argument array and the expected stderr lines together. For failing jobs 0 and 7
    // with job 4 unknown, this gives three lines, for 0, 4 and 7; the other jobs keep null
    // arguments.
    for (int32_t i = 0; i < 8; ++i) {
        bool bText = false;
        for (int32_t f : Case.vecFailing)
            bText = bText || f == i;
        if (bText) {
            avpArgs[i] = &ProbePool::iThrowText;
            strExpected += "clThreadPool::ThreadPoolCB(): job " + std::to_string(i) + " broke\n";
        } else if (i == Case.lUnknown) {
            avpArgs[i] = &ProbePool::iThrowUnknown;
            strExpected += "clThreadPool::ThreadPoolCB(): unknown exception\n";
        }
    }
    testing::internal::CaptureStderr();
    bool bReached = false;
    try {
        Pool.ThreadPoolSubmit(8, avpArgs);
    } catch (const clException &X) {
        bReached = true;
        ASSERT_NE(Case.cpRethrown, nullptr);
        EXPECT_STREQ(X.what(), Case.cpRethrown);
    } catch (int) {
        bReached = true;
        EXPECT_EQ(Case.cpRethrown, nullptr);
    }
    const std::string strOutput = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bReached);
    EXPECT_EQ(Pool.lJobsEnded, 8); // every job ran to its end before Submit returned
    // Lines come from several workers in any order: compare them as a set.
    std::vector<std::string> vecGot, vecWant;
    // Cuts the text at each newline: p is the start of a line and q its end.
    for (size_t p = 0, q; (q = strOutput.find('\n', p)) != std::string::npos; p = q + 1)
        vecGot.push_back(strOutput.substr(p, q - p));
    for (size_t p = 0, q; (q = strExpected.find('\n', p)) != std::string::npos; p = q + 1)
        vecWant.push_back(strExpected.substr(p, q - p));
    std::sort(vecGot.begin(), vecGot.end());
    std::sort(vecWant.begin(), vecWant.end());
    EXPECT_EQ(vecGot, vecWant);

    Pool.ThreadPoolSubmit(8, nullptr); // the next batch runs normally on every worker
    EXPECT_EQ(Pool.lJobsEnded, 16);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ(Pool.alJobRuns[i], 2);
}

// The lowest failing index decides what is rethrown, not the order in the list: {6, 2} gives job
// 2, and in the last case the int of job 1 wins over the text of job 7.
INSTANTIATE_TEST_SUITE_P(Failures, ThreadPoolJobFailureTest,
                         ::testing::Values(JobFailureCase{{3}, -1, "job 3 broke"},
                                           JobFailureCase{{6, 2}, -1, "job 2 broke"},
                                           JobFailureCase{{0, 7}, 4, "job 0 broke"},
                                           JobFailureCase{{}, 5, nullptr},
                                           JobFailureCase{{7}, 1, nullptr}));

TEST(ThreadPoolTest, SecondSubmitterIsRefusedAndTheFirstBatchCompletes)
{
    ProbePool Pool;
    Pool.ThreadPoolCreate(2);
    void *avpArgs[2] = {&ProbePool::iBlock, nullptr};
    std::thread First([&] { Pool.ThreadPoolSubmit(2, avpArgs); });
    // Without this wait the second submit could get in before the first batch has started, and it
    // would then be accepted.
    while (!Pool.bBlocking)
        std::this_thread::yield();
    EXPECT_EQ(SubmitError(Pool, 1), "clThreadPool::ThreadPoolSubmit(): atomic_cmp_xchg() failure");
    Pool.bBlockReleased = true;
    First.join();
    EXPECT_EQ(Pool.lJobsEnded, 2);
    // The refused batch was also aimed at worker 0, so a count of 1 shows that it did not slip
    // through.
    EXPECT_EQ(Pool.alJobRuns[0], 1);
    Pool.ThreadPoolSubmit(2, nullptr);
    EXPECT_EQ(Pool.lJobsEnded, 4);
}

TEST(ThreadPoolTest, AWorkerThatEndsDuringAJobFailsItsBatchesWithoutHanging)
{
    ProbePool Pool;
    Pool.ThreadPoolCreate(3);
    void *avpArgs[3] = {nullptr, &ProbePool::iExitThread, nullptr};
    const char *cpEnded = "clThreadPool::ThreadPoolCB(): worker ended";
    testing::internal::CaptureStderr();
    for (int lBatch = 0; lBatch < 2; ++lBatch) {
        // The first batch loses worker 1 while it runs; the second finds it gone.
        try {
            Pool.ThreadPoolSubmit(3, avpArgs);
            ADD_FAILURE() << "batch " << lBatch << " succeeded";
        } catch (const clXThreadPool &X) {
            EXPECT_STREQ(X.what(), cpEnded);
        }
    }
    // Both batches fail with this text, but it is written only once, when the worker is lost.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(cpEnded) + "\n");
    // Workers 0 and 2 ran in both batches although worker 1 was gone in the second, so the counts
    // are 2, 1 and 2.
    EXPECT_EQ(Pool.alJobRuns[0], 2);
    EXPECT_EQ(Pool.alJobRuns[1], 1);
    EXPECT_EQ(Pool.alJobRuns[2], 2);
    Pool.ThreadPoolSubmit(1, nullptr); // a batch without the lost worker still runs
    EXPECT_EQ(Pool.alJobRuns[0], 3);
    Pool.ThreadPoolDestroy();
    EXPECT_EQ(Pool.Workers(), 0);
}

TEST(ThreadPoolTest, AWorkerThatEndsInItsStartHookFailsCreation)
{
    ProbePool Pool;
    Pool.lExitInInit = 2;
    testing::internal::CaptureStderr();
    try {
        Pool.ThreadPoolCreate(5);
        FAIL() << "creation succeeded";
    } catch (const clXThreadPool &X) {
        EXPECT_STREQ(X.what(), "clThreadPool::ThreadPoolCB(): worker ended");
    }
    testing::internal::GetCapturedStderr();
    // Workers 0, 1 and 2 were started before the hook of worker 2 ended its thread; 3 and 4 never
    // were.
    EXPECT_EQ(Pool.Workers(), 3); // the workers started so far stay until destroyed
    Pool.ThreadPoolSubmit(2, nullptr);
    Pool.ThreadPoolDestroy();
    EXPECT_EQ(Pool.Workers(), 0);
    // Reset while no worker exists, since the hook reads this plain int on the worker threads.
    Pool.lExitInInit = -1;
    Pool.ThreadPoolCreate(4);
    Pool.ThreadPoolSubmit(4, nullptr);
    // Two jobs before the destroy plus four after it.
    EXPECT_EQ(Pool.lJobsEnded, 6);
}

// Each job of the outer pool submits a batch to its own inner pool, as the
// engine's channel jobs do with the DSP objects' pools.
class InnerPool : public clThreadPool {
public:
    ~InnerPool() override { ThreadPoolDestroy(); }
    // Job i adds only to slot i, so two jobs of a batch never touch the same sum.
    long alSums[2] = {};

protected:
    void ThreadPoolExecute(int32_t lIdx, void *vpArg) override
    {
        alSums[lIdx] += *static_cast<int *>(vpArg);
    }
};

class OuterPool : public clThreadPool {
public:
    static constexpr int32_t lJobs = 8;
    // Members are destroyed after the destructor body below, so the outer workers have stopped
    // before the inner pools they submit to disappear.
    InnerPool aInner[lJobs];
    ~OuterPool() override { ThreadPoolDestroy(); }

protected:
    void ThreadPoolExecute(int32_t lIdx, void *vpArg) override
    {
        // These arrays live on the outer worker's stack. That holds because the inner submit
        // returns only when its jobs are done with them.
        int aiValues[2] = {lIdx, *static_cast<int *>(vpArg)};
        void *avpArgs[2] = {&aiValues[0], &aiValues[1]};
        aInner[lIdx].ThreadPoolSubmit(2, avpArgs);
    }
};

TEST(ThreadPoolTest, ManyNestedBatchesCountEveryJobOnce)
{
    OuterPool Pool;
    for (InnerPool &Inner : Pool.aInner)
        Inner.ThreadPoolCreate(2);
    Pool.ThreadPoolCreate(OuterPool::lJobs);
    constexpr int lBatches = 300;
    for (int b = 0; b < lBatches; ++b) {
        int aiArgs[OuterPool::lJobs];
        void *avpArgs[OuterPool::lJobs];
        for (int j = 0; j < OuterPool::lJobs; ++j) {
            aiArgs[j] = b;
            avpArgs[j] = &aiArgs[j];
        }
        Pool.ThreadPoolSubmit(OuterPool::lJobs, avpArgs);
    }
    for (int j = 0; j < OuterPool::lJobs; ++j) {
        // Slot 0 gains the outer index in each batch, so index 7 ends at 7 * 300 = 2100. Slot 1
        // gains the batch number, 0 + 1 + ... + 299 = 44850. A lost or repeated job would change a
        // sum.
        EXPECT_EQ(Pool.aInner[j].alSums[0], static_cast<long>(j) * lBatches);
        EXPECT_EQ(Pool.aInner[j].alSums[1], static_cast<long>(lBatches) * (lBatches - 1) / 2);
    }
}

TEST(ThreadPoolTest, DestructorStopsWorkersThatWereNotDestroyed)
{
    // No subclass destructor calls ThreadPoolDestroy here.
    auto *pPool = new clThreadPool;
    pPool->ThreadPoolCreate(6);
    pPool->ThreadPoolSubmit(6, nullptr);
    // There is nothing to compare: the test passes when the delete returns without hanging or
    // crashing with six workers still alive.
    delete pPool;
}

} // namespace
