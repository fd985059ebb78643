// The clDSPOp object, its factory and the process-wide set-up of the DSP library.
#include "dsp/dspop/dspop.h"

#include "dsp/dspop/dspop_internal.h"
#include "dsp/transforms/poolsetting.h"
#include "foundation/cpu.h"
#include "foundation/environment.h"
#include "foundation/text.h"
#include "foundation/thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <omp.h>

clMutex g_DSPMutex;

std::atomic<dsp_pack24_fn> g_dsp_pack24{nullptr};
std::atomic<dsp_unpack24_fn> g_dsp_unpack24{nullptr};

namespace {

// Goes from false to true once, under g_DSPMutex; dspop_new reads it without the lock.
std::atomic<bool> g_bDSPInitialized{false};

// 0 until computed. Two racing first calls store the same value.
std::atomic<int32_t> g_lCPUCount{0};
std::atomic<int32_t> g_lCoreCount{0};

constexpr int32_t kDefaultThreadCount = 2;

constexpr int32_t kOpenMPMaxActiveLevels = 4;

// The operation table lists slots 1 .. 451 in order, each once (slot 0 is the destructor).
constexpr int32_t kSlots[] = {
#define DSPOP_OP(slot, ...) slot,
#include "dsp/dspop/dspop_ops.def"
#undef DSPOP_OP
};

constexpr bool SlotsAreInOrder()
{
    for (size_t uIndex = 0; uIndex < sizeof(kSlots) / sizeof(kSlots[0]); uIndex++) {
        if (kSlots[uIndex] != static_cast<int32_t>(uIndex) + 1) return false;
    }
    return true;
}

static_assert(sizeof(kSlots) / sizeof(kSlots[0]) == 451, "clDSPOp has 451 operations");
static_assert(SlotsAreInOrder(), "the operation table is in slot order");

// The FIR team size for a DSP_USE_THREADPOOLS value: at least the default, and never more
// threads than the machine has processors (a huge value would ask for billions).
int32_t ThreadCountFor(int32_t lRequested)
{
    const int32_t lProcessors = std::max(dsp_cpu_count(), kDefaultThreadCount);
    return std::clamp(lRequested, kDefaultThreadCount, lProcessors);
}

// Defaults for the OpenMP runtime that a user's own settings override. The runtime read its
// environment when it was loaded, before these were set, so when the user set neither
// nesting variable the depth is also applied through its interface (a user's own setting
// already reached it). The wait policy has no such interface: the variable reaches only
// runtimes started afterwards (child processes).
void SetOpenMPDefaults()
{
    const bool bUserNesting =
        clEnvironment::Exists("OMP_NESTED") || clEnvironment::Exists("OMP_MAX_ACTIVE_LEVELS");
    clEnvironment::SetValue("OMP_NESTED", "1", false);
    clEnvironment::SetValue("OMP_MAX_ACTIVE_LEVELS", "4", false);
    clEnvironment::SetValue("OMP_WAIT_POLICY", "PASSIVE", false);
    if (!bUserNesting) omp_set_max_active_levels(kOpenMPMaxActiveLevels);
}

} // namespace

int dsp_init()
{
    try {
        clSafeMutex Guard(g_DSPMutex);

        const unsigned char ucBytes[4] = {1, 2, 3, 4};
        uint32_t uOrder;
        std::memcpy(&uOrder, ucBytes, sizeof(uOrder));
        if (uOrder == 0x04030201u) {
            g_dsp_pack24.store(dsp_pack24_le, std::memory_order_relaxed);
            g_dsp_unpack24.store(dsp_unpack24_le, std::memory_order_relaxed);
        } else {
            g_dsp_pack24.store(dsp_pack24_be, std::memory_order_relaxed);
            g_dsp_unpack24.store(dsp_unpack24_be, std::memory_order_relaxed);
        }

        if (!g_bDSPInitialized.load(std::memory_order_relaxed)) {
            cpu_flush_denormals();
            SetOpenMPDefaults();
            g_bDSPInitialized.store(true, std::memory_order_release);
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

clDSPOp *dspop_new()
{
    if (!g_bDSPInitialized.load(std::memory_order_acquire)) {
        if (dsp_init() != 0) throw std::runtime_error("dspop_new(): dsp_init()");
    }
    std::unique_ptr<clDSPOp_SSE> pOp(new clDSPOp_SSE);
    int32_t lThreads = 0;
    if (dsp_threadpools_setting(&lThreads)) pOp->lThreadCount = ThreadCountFor(lThreads);
    return pOp.release();
}

int dsp_cpu_count()
{
    int32_t lCount = g_lCPUCount.load(std::memory_order_relaxed);
    if (lCount == 0) {
        // The processors the process may run on, when fewer than the machine has.
        const uint32_t uLogical = std::min(cpu_count_logical(), cpu_count_allowed());
        lCount =
            static_cast<int32_t>(std::min<uint32_t>(uLogical, std::numeric_limits<int32_t>::max()));
        g_lCPUCount.store(lCount, std::memory_order_relaxed);
    }
    return lCount;
}

int dsp_core_count()
{
    int32_t lCount = g_lCoreCount.load(std::memory_order_relaxed);
    if (lCount == 0) {
        lCount = std::min<int64_t>(cpu_count_cores(), cpu_count_allowed());
        g_lCoreCount.store(lCount, std::memory_order_relaxed);
    }
    return lCount;
}

clDSPOp::clDSPOp()
    : lThreadCount(kDefaultThreadCount), lReBufSrcIdx(0), lReBufDstIdx(0), fPi(0.0f), dPi(0.0),
      ldPi(0.0L), fSinePhase(0.0f), dSinePhase(0.0), lFIRLength(0), lFIRDecimPhase(0), lIIROrder(0),
      fBiquad(), fpIIRX(nullptr), fpIIRY(nullptr), fpIIRA(nullptr), fpIIRB(nullptr), dBiquad(),
      dpIIRX(nullptr), dpIIRY(nullptr), dpIIRA(nullptr), dpIIRB(nullptr), bFFTReal(false),
      lFFTSize(0), fFFTScale(0.0f), dFFTScale(0.0), lpFFTWorkF(nullptr), lpFFTWorkD(nullptr),
      fpFFTTable(nullptr), dpFFTTable(nullptr), pTransform(nullptr)
{
    // Computed once in extended precision; the narrower forms are that value rounded.
    ldPi = std::acos(-1.0L);
    dPi = static_cast<double>(ldPi);
    fPi = static_cast<float>(ldPi);
}

clDSPOp::~clDSPOp()
{
    FFTRelease();
}

clDSPOp_SSE::~clDSPOp_SSE() = default;
