// The engine's converter subclass: MMCSS for the converter's workers.
#include "engine/aurivaledeltasigma.h"

#include "engine/workerregistration.h"
#include "foundation/log.h"
#include "platform/mmcss/mmcss.h"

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
    if (!engine_register_worker(u"Pro Audio")) {
        g_LogFile.LogErrno(
            '#', "clAurivaleDeltaSigma::ThreadPoolInitThread(): AvSetMmThreadCharacteristics()",
            static_cast<int>(GetLastError()));
    }
}
