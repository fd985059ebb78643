#pragma once
// clReplyWorker: builds remote answers on a thread of its own, so that the
// GUI thread's event loop keeps running while a long answer (the library with
// its pictures) is made. Jobs run one after the other, in the order started;
// what a job delivers reaches the GUI thread in the order delivered.
#include <QByteArray>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class clReplyWorker : public QObject {
public:
    // What a running job sees on the worker thread.
    class clJob {
    public:
        // Whether the answer is no longer wanted (its client went, or the
        // worker is being destroyed): the builder should stop soon.
        bool Cancelled() const { return pState->bCancelled.load(); }
        // Hands bytes to the GUI thread, where fnBytes writes them.
        void Deliver(QByteArray baBytes);

    private:
        friend class clReplyWorker;
        struct stState {
            std::atomic<bool> bCancelled{false};
            std::function<bool(const QByteArray &)> fnBytes;
            std::function<void()> fnDone;
        };
        clJob(clReplyWorker *pNewWorker, std::shared_ptr<stState> pNewState)
            : pWorker(pNewWorker), pState(std::move(pNewState))
        {
        }
        clReplyWorker *pWorker;
        std::shared_ptr<stState> pState;
    };

    explicit clReplyWorker(QObject *pParent);
    // Cancels every job and waits for the running one; what they delivered
    // and did not reach the GUI thread is dropped, fnDone included.
    ~clReplyWorker() override;

    // Runs fnBuild(job) on the worker thread. On the GUI thread, fnBytes
    // receives each delivery (false cancels the job), then fnDone runs once
    // after the builder has returned, also for a cancelled job.
    void Start(std::function<void(clJob &)> fnBuild,
               std::function<bool(const QByteArray &)> fnBytes, std::function<void()> fnDone);

private:
    QThreadPool Pool;
    std::vector<std::weak_ptr<clJob::stState>> vecJobs;
};
