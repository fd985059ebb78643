// QPlayerEngine: the engine thread's callbacks arrive as queued signals on the
// GUI thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

#include "engine/qplayerengine.h"

// The signals are raised from a plain std::thread that is joined before the event loop runs. Zero
// counts at that point, and one of each afterwards, show that delivery goes through the queue and
// not through a direct call.
TEST(QPlayerEngine, SignalsFromAnotherThreadArriveQueuedOnTheGuiThread)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive it.
    static int iArgc = 1;
    static char cpName[] = "qplayerengine_test";
    static char *cpArgv[] = {cpName, nullptr};
    QCoreApplication App(iArgc, cpArgv);
    clXmlElement Settings("engine");
    QPlayerEngine *pEngine = new QPlayerEngine(&Settings);
    QObject Receiver;
    int iStops = 0;
    int iPositions = 0;
    bool bOnGuiThread = true;
    // Receiver serves as the context object: it lives on the test's thread, so the lambda is
    // queued there. Without it the lambda would run on the emitting thread and race on the plain
    // counters.
    QObject::connect(pEngine, &QPlayerEngine::stopRequest, &Receiver, [&] {
        iStops++;
        bOnGuiThread = bOnGuiThread && QThread::currentThread() == App.thread();
    });
    QObject::connect(pEngine, &QPlayerEngine::positionUpdated, &Receiver, [&] {
        iPositions++;
        bOnGuiThread = bOnGuiThread && QThread::currentThread() == App.thread();
    });

    std::atomic<bool> bEmitted{false};
    std::thread Emitter([&] {
        clPositionInfo Info{};
        Info.lTrack = 3;
        pEngine->PositionUpdate(Info, "artist - title");
        pEngine->StopRequest();
        bEmitted = true;
    });
    Emitter.join();
    ASSERT_TRUE(bEmitted.load());
    // Queued: nothing ran before the GUI thread's event loop.
    EXPECT_EQ(iStops, 0);
    EXPECT_EQ(iPositions, 0);
    QElapsedTimer Timer;
    Timer.start();
    while ((iStops == 0 || iPositions == 0) && Timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(iStops, 1);
    EXPECT_EQ(iPositions, 1);
    EXPECT_TRUE(bOnGuiThread);
    // The slots take no arguments, so the record is read back from the engine itself.
    clPositionInfo Read{};
    pEngine->GetPositionInfo(Read);
    EXPECT_EQ(Read.lTrack, 3);
    EXPECT_STREQ(pEngine->GetPositionText().c_str(), "artist - title");
    delete pEngine;
}
