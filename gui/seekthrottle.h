#pragma once
// clSeekThrottle: turns the positions a dragged slider passes into seeks the
// listener can follow. While the drag moves, at most one seek per interval
// reaches the engine (the first at once, then the latest position once the
// interval is over); where a drag that moved is let go, one seek more,
// unless the last one already went to that position.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class clSeekThrottle : public QObject {
    Q_OBJECT
public:
    // fnSeek receives the position (seconds from the start of the track) of
    // every seek let through; iIntervalMs is the shortest time in ms between
    // two seeks of one drag.
    clSeekThrottle(int iIntervalMs, std::function<void(int)> fnSeek, QObject *pParent = nullptr);

public slots:
    // The slider moved to iSeconds while held.
    void moved(int iSeconds);
    // The slider was let go at iSeconds.
    void released(int iSeconds);

private:
    void seek(int iSeconds);
    void seekPending();

    int iIntervalMs;
    std::function<void(int)> fnSeek;
    QTimer Timer;
    // Since the last seek of this drag; invalid before the first.
    QElapsedTimer LastSeek;
    int iLastSeconds = 0;
    int iPendingSeconds = 0;
    bool bPending = false;
    bool bMoved = false;
};
