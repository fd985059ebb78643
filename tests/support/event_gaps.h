#pragma once
// How long the GUI thread's event loop is held: a 20 ms timer on that thread
// keeps the longest gap between two of its ticks (or the start, or the stop).
// And a call made at every turn of that loop, to look at or act on what a long
// step shows while it runs.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <utility>

class clEventGaps {
public:
    // Starts at once; fnTick, when given, runs at every tick.
    explicit clEventGaps(std::function<void()> fnTick = {}) : fnOnTick(std::move(fnTick))
    {
        Timer.setInterval(20);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            const qint64 iNow = Clock.elapsed();
            iLongest = std::max(iLongest, iNow - iLast);
            iLast = iNow;
            iTicks++;
            if (fnOnTick) fnOnTick();
        });
        Clock.start();
        Timer.start();
    }

    // Ends the watch; the gap up to now counts. The figures stay as they are.
    void Stop()
    {
        if (!Timer.isActive()) return;
        iEnd = Clock.elapsed();
        iLongest = std::max(iLongest, iEnd - iLast);
        Timer.stop();
    }

    // The longest gap so far (up to now while it runs), in ms.
    qint64 Longest() const
    {
        return Timer.isActive() ? std::max(iLongest, Clock.elapsed() - iLast) : iLongest;
    }
    // Since the start (up to the stop once stopped), in ms.
    qint64 Elapsed() const { return Timer.isActive() ? Clock.elapsed() : iEnd; }
    int Ticks() const { return iTicks; }

private:
    std::function<void()> fnOnTick;
    QTimer Timer;
    QElapsedTimer Clock;
    qint64 iLast = 0, iLongest = 0, iEnd = 0;
    int iTicks = 0;
};

// Runs fnTurn at every turn of the GUI thread's event loop (a 0 ms timer) from its
// construction to Stop or its end.
class clEveryTurn {
public:
    explicit clEveryTurn(std::function<void()> fnTurn)
    {
        Timer.setInterval(0);
        QObject::connect(&Timer, &QTimer::timeout, std::move(fnTurn));
        Timer.start();
    }
    void Stop() { Timer.stop(); }

private:
    QTimer Timer;
};
