// Volume, phase inversion and channel gains.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

double clAurivaleEngine::GetVolume(bool *)
{
    engine_fail("GetVolume", "not implemented");
}

void clAurivaleEngine::SetVolume(double, bool, bool)
{
    // Does nothing until the chain set-up hands the gains over.
}

void clAurivaleEngine::SetChannelGains(const double *, size_t)
{
    engine_fail("SetChannelGains", "not implemented");
}
