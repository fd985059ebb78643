// The playlist's additions off the GUI thread.
#include "gui/playlistadder.h"

#include <exception>

#include "engine/aurivaleengine.h"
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
    if (Worker.joinable()) Worker.join();
}

void clPlaylistAdder::add(clAurivaleEngine *pEngine, const clPlaylistAddition &Addition)
{
    {
        std::lock_guard<std::mutex> Lock(mtxJobs);
        dequeJobs.push_back({pEngine, Addition});
    }
    iPending++;
    if (!Worker.joinable()) Worker = std::thread([this] { run(); });
    cvJobs.notify_all();
}

void clPlaylistAdder::waitForAll()
{
    std::unique_lock<std::mutex> Lock(mtxJobs);
    cvJobs.wait(Lock, [this] { return dequeJobs.empty() && !bBusy; });
}

void clPlaylistAdder::run()
{
    std::unique_lock<std::mutex> Lock(mtxJobs);
    for (;;) {
        // The queue is emptied before the thread ends.
        cvJobs.wait(Lock, [this] { return bQuit || !dequeJobs.empty(); });
        if (dequeJobs.empty()) return;
        const Job J = dequeJobs.front();
        dequeJobs.pop_front();
        bBusy = true;
        Lock.unlock();
        const bool bAdded = execute(J);
        // Queued to this object's thread: the object outlives this thread.
        emit finished(bAdded);
        Lock.lock();
        bBusy = false;
        cvJobs.notify_all();
    }
}

bool clPlaylistAdder::execute(const Job &J)
{
    const clPlaylistAddition &A = J.Addition;
    bool bAdded = false;
    try {
        switch (A.eKind) {
        case clPlaylistAddition::ADD_URI:
            bAdded = J.pEngine->PlaylistAddURI(A.strName, A.bQueued);
            break;
        case clPlaylistAddition::ADD_FILE:
            bAdded = J.pEngine->PlaylistAddFile(A.strName);
            break;
        case clPlaylistAddition::ADD_DIRECTORY:
            bAdded = J.pEngine->PlaylistAddDirectory(A.strName);
            break;
        case clPlaylistAddition::LOAD_LIST:
            bAdded = J.pEngine->PlaylistLoad(A.strName);
            break;
        }
    } catch (std::exception &X) {
        g_LogFile.Log('#', (clString(A.cpLogPrefix) + X.what()).c_str());
    } catch (...) {
        g_LogFile.Log('#', (clString(A.cpLogPrefix) + "unknown exception").c_str());
    }
    if (bAdded && A.cpDone != nullptr)
        g_LogFile.Log(' ', (clString(A.cpDone) + A.strName).c_str());
    else if (!bAdded && A.cpFailed != nullptr)
        g_LogFile.Log('#', (clString(A.cpFailed) + A.strName).c_str());
    return bAdded;
}
