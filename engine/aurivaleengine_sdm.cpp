// SDM block processing: DSD pass-through, re-modulation and the multi-bit path.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::ProcessSDM(uint32_t, uint32_t, uint32_t, bool, int32_t, bool, uint32_t)
{
    engine_fail("ProcessSDM", "not implemented");
}

void clAurivaleEngine::InnerLoopSDM2SDM(int32_t, int64_t, int64_t &)
{
    engine_fail("InnerLoopSDM2SDM", "not implemented");
}

void clAurivaleEngine::InnerLoopMBM2SDM(int32_t, int64_t, int64_t &)
{
    engine_fail("InnerLoopMBM2SDM", "not implemented");
}
