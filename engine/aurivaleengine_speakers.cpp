// The speaker set-up: per-channel delays and gains.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::InitSpeakers(bool)
{
    engine_fail("InitSpeakers", "not implemented");
}
