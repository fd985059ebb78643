#pragma once
// QPlayerEngine: the playback engine as a Qt object. The engine thread's two
// callbacks that the window must hear of become queued signals: a stop
// request (the window completes it with CheckStop) and a new position (the
// window reads it with GetPositionInfo).
#include <QObject>

#include "engine/aurivaleengine.h"

class QPlayerEngine : public QObject, public clAurivaleEngine {
    Q_OBJECT
public:
    // As clAurivaleEngine's constructor; pParent is the QObject parent.
    explicit QPlayerEngine(clXmlElement *pEngineSettings, QObject *pParent = nullptr);
    // Destroys the engine part (which stops and joins its thread), then the
    // QObject part.
    ~QPlayerEngine() override;

    // The engine's operation, then the signal. Called on the engine thread.
    void StopRequest() override;
    void PositionUpdate(const clPositionInfo &Info, const char *cpText) override;

signals:
    void stopRequest();
    void positionUpdated();
};
