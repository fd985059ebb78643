// The engine thread, its states and stops, the position reports and the pool's start hook.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"
#include "foundation/log.h"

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
    const int32_t lNow = lState.load();
    if (lNow == STATE_PLAYING || lNow == STATE_IDLE) {
        sizeDrain = 0;
        lState.exchange(STATE_STOPPING);
        g_LogFile.Log(' ', "Stop request (tail)");
    } else if (lNow == STATE_PAUSED || lNow == STATE_ERROR) {
        sizeDrain = 0;
        lState.exchange(STATE_STOPPING);
        g_LogFile.Log(' ', "Stop request (reset)");
    }
}

void clAurivaleEngine::IdleRequest()
{
    engine_fail("IdleRequest", "not implemented");
}

void clAurivaleEngine::PositionUpdate(const clPositionInfo &Info, const char *cpText)
{
    PositionInfo = Info;
    strPosition = cpText != nullptr ? cpText : "";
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
