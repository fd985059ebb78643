// The answer builders' thread and the hand-over of their bytes to the GUI thread.
#include "gui/replyworker.h"

#include <QMetaObject>
#include <QRunnable>

#include <algorithm>

void clReplyWorker::clJob::Deliver(QByteArray baBytes)
{
    if (baBytes.isEmpty()) return;
    // The queued call can run after the builder has returned and its job object is gone, so it
    // holds the state itself.
    std::shared_ptr<stState> pOwn = pState;
    // Queued to the worker object: the call is dropped with it.
    QMetaObject::invokeMethod(
        pWorker,
        [pOwn, baBytes] {
            // Catches deliveries queued before a refusal: if fnBytes returns false for the first
            // of three, the other two are skipped.
            if (pOwn->bCancelled.load()) return;
            if (!pOwn->fnBytes(baBytes)) pOwn->bCancelled.store(true);
        },
        Qt::QueuedConnection);
}

clReplyWorker::clReplyWorker(QObject *pParent) : QObject(pParent)
{
    // One thread: the jobs keep their order.
    Pool.setMaxThreadCount(1);
    Pool.setExpiryTimeout(-1);
}

clReplyWorker::~clReplyWorker()
{
    // The flags are set before the wait, so a running builder that polls Cancelled() can return
    // early instead of holding up waitForDone().
    for (const std::weak_ptr<clJob::stState> &pWeak : vecJobs)
        if (std::shared_ptr<clJob::stState> pState = pWeak.lock()) pState->bCancelled.store(true);
    Pool.clear();
    Pool.waitForDone();
}

void clReplyWorker::Start(std::function<void(clJob &)> fnBuild,
                          std::function<bool(const QByteArray &)> fnBytes,
                          std::function<void()> fnDone)
{
    auto pState = std::make_shared<clJob::stState>();
    pState->fnBytes = std::move(fnBytes);
    pState->fnDone = std::move(fnDone);
    // A state expires once its runnable and queued calls are gone; pruning here keeps finished
    // jobs from piling up.
    vecJobs.erase(
        std::remove_if(vecJobs.begin(), vecJobs.end(),
                       [](const std::weak_ptr<clJob::stState> &p) { return p.expired(); }),
        vecJobs.end());
    vecJobs.push_back(pState);
    Pool.start(QRunnable::create([this, pState, fnBuild] {
        clJob Job(this, pState);
        fnBuild(Job);
        // Posted to the same object as the deliveries, so fnDone runs after the last of them.
        QMetaObject::invokeMethod(
            this, [pState] { pState->fnDone(); }, Qt::QueuedConnection);
    }));
}
