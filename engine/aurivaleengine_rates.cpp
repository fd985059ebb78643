// Output format and rate choice, block sizing, PCM or SDM mode, and the DSD converters' set-up for
// the output mode.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

bool clAurivaleEngine::SyncTrackFormat()
{
    engine_fail("SyncTrackFormat", "not implemented");
}

bool clAurivaleEngine::AutoRatePCM(int32_t)
{
    engine_fail("AutoRatePCM", "not implemented");
}

bool clAurivaleEngine::AutoRateSDM(int32_t, int32_t)
{
    engine_fail("AutoRateSDM", "not implemented");
}

bool clAurivaleEngine::IsRatePossiblePCM(uint32_t, int32_t)
{
    engine_fail("IsRatePossiblePCM", "not implemented");
}

bool clAurivaleEngine::IsRatePossibleSDM(uint32_t, int32_t, int32_t)
{
    engine_fail("IsRatePossibleSDM", "not implemented");
}

void clAurivaleEngine::Init()
{
    engine_fail("Init", "not implemented");
}

void clAurivaleEngine::SetSampleRate(uint32_t)
{
    engine_fail("SetSampleRate", "not implemented");
}

uint32_t clAurivaleEngine::GetSampleRate()
{
    engine_fail("GetSampleRate", "not implemented");
}

bool clAurivaleEngine::SetAutoSDM(bool)
{
    engine_fail("SetAutoSDM", "not implemented");
}

bool clAurivaleEngine::SetSDM(bool)
{
    engine_fail("SetSDM", "not implemented");
}

bool clAurivaleEngine::GetSDM()
{
    engine_fail("GetSDM", "not implemented");
}

bool clAurivaleEngine::FullSDM()
{
    engine_fail("FullSDM", "not implemented");
}

bool clAurivaleEngine::IsModeSDM()
{
    engine_fail("IsModeSDM", "not implemented");
}

void clAurivaleEngine::AutoSwitchSDM()
{
    engine_fail("AutoSwitchSDM", "not implemented");
}

uint32_t clAurivaleEngine::GetBaseRate()
{
    engine_fail("GetBaseRate", "not implemented");
}

uint32_t clAurivaleEngine::GetTransportRate()
{
    engine_fail("GetTransportRate", "not implemented");
}

bool clAurivaleEngine::OpenAndGetTransportRate(uint32_t &)
{
    engine_fail("OpenAndGetTransportRate", "not implemented");
}

void clAurivaleEngine::IntegratorM(bool)
{
    // Filled with the DSD converters' set-up.
}
