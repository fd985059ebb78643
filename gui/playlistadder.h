#pragma once
// clPlaylistAdder: adds entries to the engine's playlist on threads of its
// own, so that no connect or read of a remote server holds up the GUI
// thread. Up to WORKERS additions run at once, each bounded by the readers'
// own bound, and each takes its place in the engine's order of additions
// when it starts, in the order the additions were asked for: a stream asked
// for before a local file stays before it, while the file is read at once
// and waits only for the stream's end (at most the bound) to be inserted.
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/aurivaleengine.h"
#include "foundation/text.h"

struct clPlaylistAddition {
    enum Kind { ADD_URI, ADD_FILE, ADD_DIRECTORY, LOAD_LIST };
    Kind eKind;
    clString strName;
    bool bQueued = false; // ADD_URI only
    // A failure is logged with '#' under this prefix (a string literal)
    // followed by its text.
    const char *cpLogPrefix = "";
    // When set, the answer is logged: ' ' cpDone + name, or '#' cpFailed + name.
    const char *cpDone = nullptr;
    const char *cpFailed = nullptr;
};

class clPlaylistAdder : public QObject {
    Q_OBJECT
public:
    explicit clPlaylistAdder(QObject *pParent = nullptr);
    // Waits for the additions still queued or running, then ends the thread.
    ~clPlaylistAdder() override;

    // Queues the addition into pEngine's playlist and returns at once;
    // finished follows on this object's thread. The engine must outlive the
    // addition: see waitForAll.
    void add(clAurivaleEngine *pEngine, const clPlaylistAddition &Addition);
    // Returns once every addition queued has returned (each is bounded by the
    // readers' own time-outs). Called before an engine is deleted.
    void waitForAll();
    // Additions queued whose finished has not been handled yet; this object's
    // thread only.
    int pending() const { return iPending; }

signals:
    // One per addition, with the engine's answer (false also after a failure).
    void finished(bool bAdded);

private:
    struct Job {
        clAurivaleEngine *pEngine;
        clPlaylistAddition Addition;
    };
    void run();
    bool execute(const Job &J, std::unique_ptr<clAurivaleEngine::clPlaylistTurn> pTurn);

    static constexpr size_t WORKERS = 8;

    std::mutex mtxJobs;
    std::condition_variable cvJobs;
    std::deque<Job> dequeJobs;         // under mtxJobs
    int iBusy = 0;                     // under mtxJobs: jobs running
    bool bQuit = false;                // under mtxJobs
    std::vector<std::thread> vWorkers; // started as additions come, up to WORKERS
    int iPending = 0;
};
