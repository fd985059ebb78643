// The playlist's additions off the GUI thread.
#include "gui/playlistadder.h"

#include <exception>

#include "engine/aurivaleengine.h"
#include "foundation/failure.h"
#include "foundation/log.h"

clPlaylistAdder::clPlaylistAdder(QObject *pParent) : QObject(pParent)
{
    // Counted down where the answer arrives, before any receiver connected later.
    connect(this, &clPlaylistAdder::finished, this, [this] { iPending--; });
}

clPlaylistAdder::~clPlaylistAdder()
{
    {
        std::lock_guard<std::mutex> Lock(mtxJobs);
        bQuit = true;
    }
    cvJobs.notify_all();
    for (std::thread &Worker : vWorkers)
        Worker.join();
}

void clPlaylistAdder::add(clAurivaleEngine *pEngine, const clPlaylistAddition &Addition)
{
    {
        std::lock_guard<std::mutex> Lock(mtxJobs);
        dequeJobs.push_back({pEngine, Addition});
        // A new worker when every one is busy with a job or has one waiting.
        if (vWorkers.size() < WORKERS &&
            dequeJobs.size() + static_cast<size_t>(iBusy) > vWorkers.size())
            vWorkers.emplace_back([this] { run(); });
    }
    iPending++;
    cvJobs.notify_all();
}

void clPlaylistAdder::waitForAll()
{
    std::unique_lock<std::mutex> Lock(mtxJobs);
    cvJobs.wait(Lock, [this] { return dequeJobs.empty() && iBusy == 0; });
}

void clPlaylistAdder::run()
{
    std::unique_lock<std::mutex> Lock(mtxJobs);
    for (;;) {
        // The queue is emptied before the threads end.
        cvJobs.wait(Lock, [this] { return bQuit || !dequeJobs.empty(); });
        if (dequeJobs.empty()) return;
        const Job J = dequeJobs.front();
        dequeJobs.pop_front();
        // The place in the list is taken here, under the queue's lock, so the
        // places follow the order of the queue whichever worker runs a job.
        std::unique_ptr<clAurivaleEngine::clPlaylistTurn> pTurn;
        try {
            pTurn = J.pEngine->PlaylistTakeTurn();
        } catch (...) {
        }
        iBusy++;
        Lock.unlock();
        const bool bAdded = execute(J, std::move(pTurn));
        // Queued to this object's thread: the object outlives this thread.
        emit finished(bAdded);
        Lock.lock();
        iBusy--;
        cvJobs.notify_all();
    }
}

bool clPlaylistAdder::execute(const Job &J, std::unique_ptr<clAurivaleEngine::clPlaylistTurn> pTurn)
{
    const clPlaylistAddition &A = J.Addition;
    bool bAdded = false;
    try {
        switch (A.eKind) {
        case clPlaylistAddition::ADD_URI:
            bAdded = J.pEngine->PlaylistAddURIInTurn(A.strName, A.bQueued, std::move(pTurn));
            break;
        case clPlaylistAddition::ADD_FILE:
            bAdded = J.pEngine->PlaylistAddFileInTurn(A.strName, std::move(pTurn));
            break;
        case clPlaylistAddition::ADD_DIRECTORY:
            bAdded = J.pEngine->PlaylistAddDirectoryInTurn(A.strName, std::move(pTurn));
            break;
        case clPlaylistAddition::LOAD_LIST:
            bAdded = J.pEngine->PlaylistLoadInTurn(A.strName, std::move(pTurn));
            break;
        }
    } catch (...) {
        LogCurrentFailure('#', A.cpLogPrefix);
    }
    if (bAdded && A.cpDone != nullptr)
        g_LogFile.Log(' ', (clString(A.cpDone) + A.strName).c_str());
    else if (!bAdded && A.cpFailed != nullptr)
        g_LogFile.Log('#', (clString(A.cpFailed) + A.strName).c_str());
    return bAdded;
}
