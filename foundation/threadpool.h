#pragma once
// The fork-join pool. A class that splits its work into parallel jobs derives
// from clThreadPool, starts a fixed number of workers once, and hands them one
// batch at a time: job i runs on worker i with one argument, and the submitter
// blocks until the last job of the batch has ended. There is no job queue;
// each worker sleeps on its own semaphore between batches.
#include "foundation/thread.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <pthread.h>

class clThreadPool {
public:
    // Throws clWinException from the semaphore when it cannot be made.
    clThreadPool();
    clThreadPool(const clThreadPool &) = delete;
    clThreadPool &operator=(const clThreadPool &) = delete;

    // Starts lThreads workers one after another; each runs ThreadPoolInitThread
    // with its index (its creation order, 0 to lThreads-1) and is asleep when
    // this returns. Throws clXThreadPool "clThreadPool::ThreadPoolCreate():
    // lThreadCntr != 0" when workers exist, "...: pthread_create()" with the
    // system text when a thread cannot be started (the workers started so far
    // stay until ThreadPoolDestroy), and rethrows the failure of a worker that
    // ended before it reported ready.
    void ThreadPoolCreate(int32_t lThreads);
    // Runs ThreadPoolExecute(i, ppvArgs[i]) on worker i for i from 0 to
    // lThreads-1 (a null array gives null arguments) and returns when every
    // job has ended; the arguments are read only during the call. One
    // submitter at a time: a second one while a batch is in flight gets
    // clXThreadPool "clThreadPool::ThreadPoolSubmit(): atomic_cmp_xchg()
    // failure". An lThreads out of 1 to the worker count throws clXThreadPool
    // "clThreadPool::ThreadPoolSubmit(): lThreads > lThreadCntr || lThreads <= 0
    // : <lThreads>". A job that fails is printed on standard error and still
    // ends its batch; once every job has ended, the failure of the lowest-
    // numbered failed job is rethrown here unchanged, and the pool stays
    // usable. A worker that has ended through a failure of its own makes every
    // batch that includes its job fail with that worker's failure.
    void ThreadPoolSubmit(int32_t lThreads, void *const *ppvArgs);
    // Stops and joins every worker and frees the per-worker arrays; nothing
    // when there are no workers. Waits first for a batch in flight. Throws
    // clXThreadPool "clThreadPool::ThreadPoolDestroy(): pthread_join()" when
    // a worker cannot be joined; a later call finishes the job.
    void ThreadPoolDestroy();

protected:
    // Start hook: runs once on each new worker before it reports ready.
    virtual void ThreadPoolInitThread(int32_t lThreadIdx);
    // Job body.
    virtual void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg);

public:
    // Stops the workers as ThreadPoolDestroy does, swallowing every failure.
    // Subclasses call ThreadPoolDestroy in their own destructor, before the
    // parts that their jobs use are gone.
    virtual ~clThreadPool();

protected:
    std::atomic<int32_t> lThreadCntr; // workers started and not yet stopped
    // Jobs of the current batch not yet ended, plus one held by the submitter
    // until it returns; 0 when no batch is in flight.
    std::atomic<int32_t> lJobCntr;
    pthread_t *phThreads;
    int32_t *plRun;      // per worker: 1 = a job waits for it, 0 = stop
    void **ppArgs;       // per worker: the argument of its current job
    clSemaphore semDone; // worker ready; last job of a batch ended
    clSemaphore *psemWorkers;

private:
    static void *ThreadPoolCB(void *vpPool);
    void WorkerEnded(int32_t lIdx, bool bReady, std::exception_ptr xFailure);
    void StopWorkers(bool bSwallow);
    void FreeArrays();
    std::exception_ptr CollectBatchFailure(int32_t lThreads);

    // Per-worker hand-over state, so that a job is counted as ended exactly
    // once even when its worker ends through a failure of its own.
    enum : int32_t { JOB_IDLE = 0, JOB_POSTED = 1, WORKER_ENDED = 2 };
    std::atomic<int32_t> *plJobState;
    std::exception_ptr *pxJobFailure; // written by worker i during job i
    std::exception_ptr *pxWorkerEnd;  // why worker i ended; set before WORKER_ENDED
};
