// The speaker set-up: per-channel delays and gains.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::InitSpeakers(bool)
{
    // Does nothing until the speaker set-up is built.
}
