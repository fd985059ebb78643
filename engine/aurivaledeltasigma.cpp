// The engine's converter subclass: MMCSS for the converter's workers.
#include "engine/aurivaledeltasigma.h"

#include "foundation/log.h"
#include "platform/mmcss/mmcss.h"

namespace {

// A converter worker's MMCSS registration, reverted (and its record freed) when the worker
// ends: every set-up restarts the workers.
struct clWorkerRegistration {
    HANDLE hTask = nullptr;
    ~clWorkerRegistration()
    {
        if (hTask != nullptr) AvRevertMmThreadCharacteristics(hTask);
    }
};
thread_local clWorkerRegistration t_Registration;

} // namespace

clAurivaleDeltaSigma::~clAurivaleDeltaSigma()
{
    // The workers run the override above: stop them while this part exists.
    try {
        ThreadPoolDestroy();
    } catch (...) {
    }
}

void clAurivaleDeltaSigma::ThreadPoolInitThread(int32_t lThreadIdx)
{
    clDeltaSigma::ThreadPoolInitThread(lThreadIdx);
    DWORD uTaskIndex = 0;
    if (t_Registration.hTask != nullptr) return; // registered already
    t_Registration.hTask = AvSetMmThreadCharacteristicsW(u"Pro Audio", &uTaskIndex);
    if (t_Registration.hTask == nullptr) {
        g_LogFile.LogErrno(
            '#', "clAurivaleDeltaSigma::ThreadPoolInitThread(): AvSetMmThreadCharacteristics()",
            static_cast<int>(GetLastError()));
    }
}
