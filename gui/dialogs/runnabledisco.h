#pragma once
// clRunnableDisco: one endpoint discovery of a network output engine as a
// self-deleting task on Qt's global thread pool. It reports the count the
// discovery returned through completed(), which reaches a receiver on the GUI
// thread queued, after the discovery has ended.
//
// clDiscoGate lets the owner of the engine follow its task: the task opens
// the gate when it has ended (after completed() or after logging its
// failure), first calling the gate's end notice, and the owner can wait for
// that before it deletes the engine.
#include <QObject>
#include <QRunnable>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class clNetMiniEngine;

class clDiscoGate {
public:
    // Marks a task as running (GUI thread, before the task is handed over).
    void Close();
    // Called by the task when it is done: fnEnded (if set), then the gate opens.
    void Open();
    // Blocks until no task runs.
    void Wait();
    bool IsClosed();

    // Runs on the task's thread just before the gate opens; it must only post
    // (a queued call), never touch GUI objects directly.
    std::function<void()> fnEnded;

private:
    std::mutex mtxGate;
    std::condition_variable cvGate;
    bool bClosed = false;
};

class clRunnableDisco : public QObject, public QRunnable {
    Q_OBJECT

public:
    // Without a parent and with auto-deletion on: the pool deletes the task
    // after run(). pNewEngine is not owned; spNewGate may be null.
    explicit clRunnableDisco(clNetMiniEngine *pNewEngine,
                             std::shared_ptr<clDiscoGate> spNewGate = nullptr);
    ~clRunnableDisco() override;

    // On a pool thread: clNetMiniEngine::Disco, then completed() with its
    // count. A failure is logged with '!' as "clRunnableDisco::run(): " and its
    // text, and nothing is emitted.
    void run() override;

    // The engine to run discovery on; not owned.
    clNetMiniEngine *pEngine;

signals:
    void completed(unsigned uCount);

private:
    std::shared_ptr<clDiscoGate> spGate;
};
