// The chain set-up: rates and capacities, filters, dithers and modulators for the output format.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::InitPCM()
{
    // Empty until the chain set-up is built.
}

void clAurivaleEngine::InitSDM()
{
    // Empty until the chain set-up is built.
}

void clAurivaleEngine::InitFilter()
{
    engine_fail("InitFilter", "not implemented");
}

void clAurivaleEngine::InitDither()
{
    engine_fail("InitDither", "not implemented");
}

void clAurivaleEngine::InitModulators()
{
    engine_fail("InitModulators", "not implemented");
}
