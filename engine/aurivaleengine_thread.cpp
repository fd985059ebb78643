// The engine thread, its states and stops, the position reports and the pool's start hook.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::ThreadInit()
{
    // Nothing: the thread's set-up is in Execute.
}

void clAurivaleEngine::ThreadClean()
{
    // Nothing.
}

uint32_t clAurivaleEngine::Execute(void *)
{
    engine_fail("Execute", "not implemented");
}

void clAurivaleEngine::StopRequest()
{
    engine_fail("StopRequest", "not implemented");
}

void clAurivaleEngine::IdleRequest()
{
    engine_fail("IdleRequest", "not implemented");
}

void clAurivaleEngine::PositionUpdate(const clPositionInfo &, const char *)
{
    engine_fail("PositionUpdate", "not implemented");
}

void clAurivaleEngine::ReportPosition(EngineState)
{
    engine_fail("ReportPosition", "not implemented");
}

void clAurivaleEngine::Stop()
{
    engine_fail("Stop", "not implemented");
}

void clAurivaleEngine::StopNL()
{
    engine_fail("StopNL", "not implemented");
}

bool clAurivaleEngine::CheckStop()
{
    engine_fail("CheckStop", "not implemented");
}

EngineState clAurivaleEngine::GetState()
{
    return static_cast<EngineState>(lState.load());
}

void clAurivaleEngine::SetState(EngineState eState)
{
    lState.exchange(eState);
}

void clAurivaleEngine::ThreadPoolInitThread(int32_t)
{
    engine_fail("ThreadPoolInitThread", "not implemented");
}

bool clAurivaleEngine::PushPCM(const int32_t *, uint64_t)
{
    engine_fail("PushPCM", "not implemented");
}

bool clAurivaleEngine::PushSDM(const unsigned char *, uint64_t)
{
    engine_fail("PushSDM", "not implemented");
}

bool clAurivaleEngine::IsEngineThread()
{
    engine_fail("IsEngineThread", "not implemented");
}

void clAurivaleEngine::ProcessBlock(const clBlockFormat &)
{
    engine_fail("ProcessBlock", "not implemented");
}
