// The start-up's two single-shot delays.
#include "gui/startuptiming.h"

#include <QTimer>

#include <algorithm>

// Turns two stored delays into one-shot timers that emit the splash and play-delay signals; each
// start uses the delay stored at that moment.
clStartupTiming::clStartupTiming(QObject *pParent) : QObject(pParent) {}

void clStartupTiming::setDelays(int iNewSplashMs, int iNewPlayDelayMs)
{
    // Negative delays become 0, which keeps the getters' promise of values >= 0.
    iSplashMs = std::max(0, iNewSplashMs);
    iPlayDelayMs = std::max(0, iNewPlayDelayMs);
}

void clStartupTiming::startSplash()
{
    QTimer::singleShot(iSplashMs, this, &clStartupTiming::splashElapsed);
}

void clStartupTiming::startPlayDelay()
{
    QTimer::singleShot(iPlayDelayMs, this, &clStartupTiming::playDelayElapsed);
}
