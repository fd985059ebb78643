// The discovery task of the endpoint naming dialog.
#include "gui/dialogs/runnabledisco.h"

#include <exception>
#include <string>

#include "foundation/failure.h"
#include "foundation/log.h"
#include "outputs/net/netminiengine.h"

// Runs an endpoint discovery on a pool thread and lets another thread wait for its end through a
// mutex-guarded flag. Close() has to precede the start of the task, or Wait() could return at
// once.
void clDiscoGate::Close()
{
    std::lock_guard<std::mutex> Lock(mtxGate);
    bClosed = true;
}

void clDiscoGate::Open()
{
    // Called before the mutex is taken, so a notice that calls IsClosed() does not deadlock.
    if (fnEnded) fnEnded();
    {
        std::lock_guard<std::mutex> Lock(mtxGate);
        bClosed = false;
    }
    cvGate.notify_all();
}

void clDiscoGate::Wait()
{
    std::unique_lock<std::mutex> Lock(mtxGate);
    // The predicate covers an Open() that came first and spurious wakeups.
    cvGate.wait(Lock, [this] { return !bClosed; });
}

bool clDiscoGate::IsClosed()
{
    std::lock_guard<std::mutex> Lock(mtxGate);
    return bClosed;
}

clRunnableDisco::clRunnableDisco(clNetMiniEngine *pNewEngine,
                                 std::shared_ptr<clDiscoGate> spNewGate)
    : QObject(nullptr), pEngine(pNewEngine), spGate(std::move(spNewGate))
{
    setAutoDelete(true);
}

clRunnableDisco::~clRunnableDisco() = default;

void clRunnableDisco::run()
{
    if (pEngine != nullptr) {
        // An exception leaving run() would skip Open() below and keep Wait() blocked.
        try {
            const unsigned uCount = pEngine->Disco();
            emit completed(uCount);
        } catch (...) {
            LogCurrentFailure('!', "clRunnableDisco::run(): ");
        }
    }
    // Nothing of the dialog or the engine is touched after this.
    if (spGate) spGate->Open();
}
