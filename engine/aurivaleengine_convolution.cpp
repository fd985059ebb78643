// Convolution: the impulse responses' set-up and switching the filters on and off.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::InitConvolution()
{
    // Does nothing until the convolution set-up is built.
}

void clAurivaleEngine::ReInitConvolution()
{
    engine_fail("ReInitConvolution", "not implemented");
}

bool clAurivaleEngine::Conv(bool)
{
    engine_fail("Conv", "not implemented");
}

uint64_t clAurivaleEngine::GetImpulseLength(const clString &, int32_t *)
{
    engine_fail("GetImpulseLength", "not implemented");
}

bool clAurivaleEngine::LoadImpulse(uint32_t, const clString &, uint64_t)
{
    engine_fail("LoadImpulse", "not implemented");
}

double clAurivaleEngine::GetImpulseGain(const double *, int32_t)
{
    engine_fail("GetImpulseGain", "not implemented");
}

int32_t clAurivaleEngine::ExpandHF(clDSPAlloc &, int32_t, double)
{
    engine_fail("ExpandHF", "not implemented");
}
