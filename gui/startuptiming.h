#pragma once
// clStartupTiming: the two delays of the program's start: from the start of
// the event loop to the end of the splash (4000 ms), and from there to the
// first play of the command line's files (1000 ms). The product never changes
// them; tests shorten them or fire the signals themselves.
#include <QObject>

class clStartupTiming : public QObject {
    Q_OBJECT
public:
    static constexpr int kSplashMs = 4000;
    static constexpr int kPlayDelayMs = 1000;

    explicit clStartupTiming(QObject *pParent = nullptr);

    // The delays in milliseconds; both >= 0.
    int splashMs() const { return iSplashMs; }
    int playDelayMs() const { return iPlayDelayMs; }
    void setDelays(int iNewSplashMs, int iNewPlayDelayMs);

    // One single-shot timer each, emitting its signal once when it runs out.
    void startSplash();
    void startPlayDelay();

signals:
    void splashElapsed();
    void playDelayElapsed();

private:
    int iSplashMs = kSplashMs;
    int iPlayDelayMs = kPlayDelayMs;
};
