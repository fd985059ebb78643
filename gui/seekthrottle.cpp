// The slider's seek throttle: a seek at once, then at most one per interval,
// and the position where the drag ends.
#include "gui/seekthrottle.h"

#include <utility>

clSeekThrottle::clSeekThrottle(int iInterval, std::function<void(int)> fnCall, QObject *pParent)
    : QObject(pParent), iIntervalMs(iInterval), fnSeek(std::move(fnCall))
{
    Timer.setSingleShot(true);
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, &clSeekThrottle::seekPending);
}

void clSeekThrottle::moved(int iSeconds)
{
    bMoved = true;
    if (!LastSeek.isValid() || LastSeek.elapsed() >= iIntervalMs) {
        Timer.stop();
        seek(iSeconds);
        return;
    }
    // Too soon: the latest position waits for the rest of the interval.
    iPendingSeconds = iSeconds;
    bPending = true;
    if (!Timer.isActive()) Timer.start(int(iIntervalMs - LastSeek.elapsed()));
}

void clSeekThrottle::released(int iSeconds)
{
    Timer.stop();
    // A press and release without a move asks for nothing.
    if (bMoved && (bPending || iLastSeconds != iSeconds)) seek(iSeconds);
    // The next drag starts afresh.
    bMoved = false;
    bPending = false;
    LastSeek.invalidate();
}

void clSeekThrottle::seek(int iSeconds)
{
    bPending = false;
    iLastSeconds = iSeconds;
    LastSeek.start();
    if (fnSeek) fnSeek(iSeconds);
}

void clSeekThrottle::seekPending()
{
    if (!bPending) return;
    // A timer may fire a little early: the interval is kept all the same.
    const qint64 llLeft = iIntervalMs - LastSeek.elapsed();
    if (llLeft > 0) {
        Timer.start(int(llLeft));
        return;
    }
    seek(iPendingSeconds);
}
