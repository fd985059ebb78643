// The fork-join pool: workers, job hand-out, failures and shutdown.
#include "foundation/threadpool.h"

#include "foundation/exception.h"

#include <cstdio>
#include <cxxabi.h>
#include <sched.h>

namespace {

// Inside a catch (...): true for an exception that is not a C++ one, such as
// the unwinding of a cancelled or exiting thread, which must pass on.
inline bool IsForeignException()
{
    return abi::__cxa_current_exception_type() == nullptr;
}

} // namespace

clThreadPool::clThreadPool()
    : lThreadCntr(0), lJobCntr(0), phThreads(nullptr), plRun(nullptr), ppArgs(nullptr), semDone(),
      psemWorkers(nullptr), plJobState(nullptr), pxJobFailure(nullptr), pxWorkerEnd(nullptr)
{
}

clThreadPool::~clThreadPool()
{
    try {
        StopWorkers(true);
    } catch (...) {
    }
    FreeArrays();
}

void clThreadPool::ThreadPoolInitThread(int32_t) {}

void clThreadPool::ThreadPoolExecute(int32_t, void *) {}

void clThreadPool::FreeArrays()
{
    delete[] pxWorkerEnd;
    delete[] pxJobFailure;
    delete[] plJobState;
    delete[] psemWorkers;
    delete[] ppArgs;
    delete[] plRun;
    delete[] phThreads;
    pxWorkerEnd = nullptr;
    pxJobFailure = nullptr;
    plJobState = nullptr;
    psemWorkers = nullptr;
    ppArgs = nullptr;
    plRun = nullptr;
    phThreads = nullptr;
}

void clThreadPool::ThreadPoolCreate(int32_t lThreads)
{
    if (lThreadCntr.load() != 0)
        throw clXThreadPool("clThreadPool::ThreadPoolCreate(): lThreadCntr != 0");
    if (lThreads < 0) throw clXThreadPool("clThreadPool::ThreadPoolCreate(): lThreads < 0");
    // Arrays may be left by a creation that could not start its first worker.
    FreeArrays();
    try {
        phThreads = new pthread_t[lThreads];
        plRun = new int32_t[lThreads]();
        ppArgs = new void *[lThreads]();
        psemWorkers = new clSemaphore[lThreads];
        plJobState = new std::atomic<int32_t>[lThreads];
        pxJobFailure = new std::exception_ptr[lThreads];
        pxWorkerEnd = new std::exception_ptr[lThreads];
    } catch (...) {
        FreeArrays();
        throw;
    }
    for (int32_t lIdx = 0; lIdx < lThreads; ++lIdx)
        plJobState[lIdx].store(JOB_IDLE);

    for (int32_t lIdx = 0; lIdx < lThreads; ++lIdx) {
        const int iResult = pthread_create(&phThreads[lIdx], nullptr, ThreadPoolCB, this);
        if (iResult != 0)
            throw clXThreadPool("clThreadPool::ThreadPoolCreate(): pthread_create()", iResult);
        // One worker at a time, so that the index a worker draws is its
        // creation order.
        semDone.Wait();
        if (plJobState[lIdx].load() == WORKER_ENDED) {
            if (pxWorkerEnd[lIdx]) std::rethrow_exception(pxWorkerEnd[lIdx]);
            throw clXThreadPool("clThreadPool::ThreadPoolCB(): worker ended");
        }
    }
}

void clThreadPool::ThreadPoolSubmit(int32_t lThreads, void *const *ppvArgs)
{
    if (lThreads > lThreadCntr.load() || lThreads <= 0) {
        char szMessage[160];
        std::snprintf(
            szMessage, sizeof(szMessage),
            "clThreadPool::ThreadPoolSubmit(): lThreads > lThreadCntr || lThreads <= 0 : %ld",
            static_cast<long>(lThreads));
        throw clXThreadPool(szMessage);
    }
    // The extra count is the submitter's own: it keeps a second submitter
    // (and ThreadPoolDestroy) out until this call has collected the batch.
    int32_t lIdle = 0;
    if (!lJobCntr.compare_exchange_strong(lIdle, lThreads + 1))
        throw clXThreadPool("clThreadPool::ThreadPoolSubmit(): atomic_cmp_xchg() failure");

    bool bEnded = false; // the submitter's own count-down ended the batch
    std::exception_ptr xPost;
    for (int32_t lIdx = 0; lIdx < lThreads; ++lIdx) {
        plRun[lIdx] = 1;
        ppArgs[lIdx] = ppvArgs ? ppvArgs[lIdx] : nullptr;
        int32_t lState = JOB_IDLE;
        if (!plJobState[lIdx].compare_exchange_strong(lState, JOB_POSTED)) {
            // The worker has ended: its job ends here, failed.
            if (lJobCntr.fetch_sub(1) == 2) bEnded = true;
            continue;
        }
        try {
            psemWorkers[lIdx].Post();
        } catch (...) {
            // Nothing was posted to this worker or to the ones after it: end
            // those jobs here, unless the worker has already counted its own.
            xPost = std::current_exception();
            int32_t lUnposted = lThreads - lIdx - 1;
            lState = JOB_POSTED;
            if (plJobState[lIdx].compare_exchange_strong(lState, JOB_IDLE)) ++lUnposted;
            if (lUnposted > 0 && lJobCntr.fetch_sub(lUnposted) == lUnposted + 1) bEnded = true;
            break;
        }
    }
    if (!bEnded) {
        try {
            semDone.Wait();
        } catch (...) {
            lJobCntr.fetch_sub(1);
            throw;
        }
    }
    // Every job has ended; collect the failures before letting the next
    // submitter in.
    std::exception_ptr xFailure = CollectBatchFailure(lThreads);
    if (xPost) xFailure = xPost;
    lJobCntr.fetch_sub(1);
    if (xFailure) std::rethrow_exception(xFailure);
}

std::exception_ptr clThreadPool::CollectBatchFailure(int32_t lThreads)
{
    std::exception_ptr xFirst;
    for (int32_t lIdx = 0; lIdx < lThreads; ++lIdx) {
        if (pxJobFailure[lIdx]) {
            if (!xFirst) xFirst = pxJobFailure[lIdx];
            pxJobFailure[lIdx] = nullptr;
        } else if (!xFirst && plJobState[lIdx].load() == WORKER_ENDED) {
            xFirst = pxWorkerEnd[lIdx];
            if (!xFirst) {
                // The worker could not record why it ended.
                try {
                    throw clXThreadPool("clThreadPool::ThreadPoolCB(): worker ended");
                } catch (...) {
                    xFirst = std::current_exception();
                }
            }
        }
    }
    return xFirst;
}

void clThreadPool::ThreadPoolDestroy()
{
    StopWorkers(false);
    FreeArrays();
}

void clThreadPool::StopWorkers(bool bSwallow)
{
    // From the top down, so that after a failure lThreadCntr still counts
    // exactly the workers 0 to lThreadCntr-1 that remain, and a later call
    // goes on from there.
    for (int32_t lIdx = lThreadCntr.load() - 1; lIdx >= 0; --lIdx) {
        while (lJobCntr.load() != 0)
            sched_yield();
        plRun[lIdx] = 0;
        try {
            psemWorkers[lIdx].Post();
        } catch (...) {
            // Only a full semaphore refuses a post, and then the worker has
            // wake-ups pending and will see its stop flag.
            if (!bSwallow) throw;
        }
        const int iResult = pthread_join(phThreads[lIdx], nullptr);
        if (iResult != 0 && !bSwallow)
            throw clXThreadPool("clThreadPool::ThreadPoolDestroy(): pthread_join()", iResult);
        lThreadCntr.fetch_sub(1);
    }
}

void clThreadPool::WorkerEnded(int32_t lIdx, bool bReady, std::exception_ptr xFailure)
{
    if (!xFailure) {
        // Ended without a failure of its own (cancelled or exited).
        std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): worker ended\n");
        try {
            xFailure = std::make_exception_ptr(
                clXThreadPool("clThreadPool::ThreadPoolCB(): worker ended"));
        } catch (...) {
        }
    }
    pxWorkerEnd[lIdx] = xFailure;
    const int32_t lState = plJobState[lIdx].exchange(WORKER_ENDED);
    try {
        if (!bReady) {
            // The creator waits for this worker's ready report.
            semDone.Post();
        } else if (lState == JOB_POSTED && lJobCntr.fetch_sub(1) == 2) {
            // The job posted to this worker will not run: it ends here, and
            // it was the last of its batch.
            semDone.Post();
        }
    } catch (...) {
    }
}

void *clThreadPool::ThreadPoolCB(void *vpPool)
{
    clThreadPool *pPool = static_cast<clThreadPool *>(vpPool);
    const int32_t lIdx = pPool->lThreadCntr.fetch_add(1);

    // Any way out other than a stop request goes through WorkerEnded, which
    // keeps the creator, the submitter and ThreadPoolDestroy from waiting for
    // this worker.
    struct EndGuard {
        clThreadPool *pPool;
        int32_t lIdx;
        bool bReady;
        bool bStopped;
        std::exception_ptr xFailure;
        ~EndGuard()
        {
            if (!bStopped) pPool->WorkerEnded(lIdx, bReady, xFailure);
        }
    } Guard{pPool, lIdx, false, false, nullptr};

    try {
        pPool->ThreadPoolInitThread(lIdx);
    } catch (const std::exception &X) {
        std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): %s\n", X.what());
    } catch (...) {
        if (IsForeignException()) throw;
        std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): unknown exception\n");
    }
    try {
        pPool->semDone.Post();
    } catch (const std::exception &X) {
        std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): %s\n", X.what());
        Guard.xFailure = std::current_exception();
        return nullptr;
    }
    Guard.bReady = true;

    for (;;) {
        try {
            pPool->psemWorkers[lIdx].Wait();
        } catch (const std::exception &X) {
            std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): %s\n", X.what());
            Guard.xFailure = std::current_exception();
            return nullptr;
        }
        if (pPool->plRun[lIdx] == 0) {
            Guard.bStopped = true;
            return nullptr;
        }
        try {
            pPool->ThreadPoolExecute(lIdx, pPool->ppArgs[lIdx]);
        } catch (const std::exception &X) {
            std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): %s\n", X.what());
            pPool->pxJobFailure[lIdx] = std::current_exception();
        } catch (...) {
            if (IsForeignException()) throw;
            std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): unknown exception\n");
            pPool->pxJobFailure[lIdx] = std::current_exception();
        }
        pPool->plJobState[lIdx].store(JOB_IDLE);
        if (pPool->lJobCntr.fetch_sub(1) == 2) {
            // This worker ended the last job of the batch.
            try {
                pPool->semDone.Post();
            } catch (const std::exception &X) {
                std::fprintf(stderr, "clThreadPool::ThreadPoolCB(): %s\n", X.what());
                Guard.xFailure = std::current_exception();
                return nullptr;
            }
        }
    }
}
