// QPlayerEngine: the engine's callbacks turned into Qt signals.
#include "engine/qplayerengine.h"

QPlayerEngine::QPlayerEngine(clXmlElement *pEngineSettings, QObject *pParent)
    : QObject(pParent), clAurivaleEngine(pEngineSettings)
{
}

QPlayerEngine::~QPlayerEngine()
{
    // The engine thread calls the two overrides above: end it while they exist.
    try {
        if (GetState() != STATE_STOPPED || bRun.load() != 0) Stop();
    } catch (...) {
    }
}

void QPlayerEngine::StopRequest()
{
    clAurivaleEngine::StopRequest();
    emit stopRequest();
}

void QPlayerEngine::PositionUpdate(const clPositionInfo &Info, const char *cpText)
{
    clAurivaleEngine::PositionUpdate(Info, cpText);
    emit positionUpdated();
}
