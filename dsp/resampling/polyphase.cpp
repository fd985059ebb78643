// The polyphase engine: the shared table of reversed phase rows, the interpolating and
// decimating stepping rules, the dot products inline or on the object's workers.
#include "dsp/resampling/polyphase.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/gpumakers.h"
#include "dsp/resampling/polyphasedesign.h"
#include "dsp/resampling/polyphasekernel.h"
#include "dsp/transforms/poolsetting.h"
#include "foundation/cpu.h"
#include "foundation/thread.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace {

constexpr int32_t kMinWorkers = 2;
// 64 bytes hold eight doubles. SetCoeffs rounds its row length to the same eight, so every row of
// the table starts on such a boundary.
constexpr size_t kAlign = 64;

// The worker count a DSP_USE_THREADPOOLS value asks for: at least 2, never more than the
// processors (keeping the minimum of 2).
int32_t WorkerCountFor(int32_t lValue)
{
    // Raising the processor count to at least 2 keeps the clamp's bounds in order on a
    // single-processor machine. With 8 processors a request for 16 gives 8 workers and a request
    // for 1 gives 2.
    const int32_t lProcessors = std::max(dsp_cpu_count(), kMinWorkers);
    return std::clamp(lValue, kMinWorkers, lProcessors);
}

// Sizes a per-call buffer for llCount elements of T; an unchanged size keeps it.
template <typename T> T *SizeFor(clAlignedAlloc &Buffer, int64_t llCount)
{
    return static_cast<T *>(Buffer.SetSize(static_cast<size_t>(llCount) * sizeof(T), kAlign));
}

} // namespace

// The choice of workers is made once per object, from the setting read here. An absent or zero
// setting leaves all work to the calling thread.
clPolyphase::clPolyphase()
    : bDecimate(false), bUseWorkers(false), lWorkers(kMinWorkers), uAffinity(0), lTaps(0),
      lPhases(0), lUp(1), lDown(1), lAccum(0), lTableSize(0)
{
    int32_t lValue = 0;
    if (dsp_threadpools_setting(&lValue) && lValue != 0) {
        bUseWorkers = true;
        lWorkers = WorkerCountFor(lValue);
    }
    // The job array keeps this size for the object's life, and Compute fills at most lWorkers
    // entries. Without workers it uses only the first. ppJobs holds the address of each job, the
    // form ThreadPoolSubmit takes.
    pJobs.reset(new _job[static_cast<size_t>(lWorkers)]());
    ppJobs.reset(new void *[static_cast<size_t>(lWorkers)]);
    for (int32_t j = 0; j < lWorkers; j++)
        ppJobs[static_cast<size_t>(j)] = &pJobs[static_cast<size_t>(j)];
    pDSP.reset(dspop_new());
}

clPolyphase::~clPolyphase()
{
    // The workers read the table and the jobs: stop them first.
    try {
        // An exception leaving a destructor would end the program, so it is swallowed here. The
        // members the workers use are destroyed only after this body.
        ThreadPoolDestroy();
    } catch (...) {
    }
}

// Builds the new table beside the old one and swaps it in at the end, so an exception on the way
// leaves the object's table and sizes as they were. Other objects sharing the old table by
// assignment keep it unchanged.
void clPolyphase::SetCoeffs(const clPolyphaseDesign &Design)
{
    const int32_t lLength = Design.GetLength();
    clDSPAlloc Coeffs;
    double *dpCoeffs = SizeFor<double>(Coeffs, lLength);
    std::memcpy(dpCoeffs, Design.GetCoeffs(), static_cast<size_t>(lLength) * sizeof(double));

    const int32_t lNewTaps = Design.GetTaps();
    const int32_t lNewPhases = Design.GetPhases();
    // Rounds the row length up to a multiple of eight: 30 taps give a stride of 32, and 32 stay
    // 32. The surplus entries are zero because the table is allocated zeroed.
    const int64_t llStride = (static_cast<int64_t>(lNewTaps) + 7) / 8 * 8;
    const int64_t llTableSize = llStride * lNewPhases;
    // The limit applies to the size in bytes, which also guarantees that the element count fits
    // the 32-bit lTableSize.
    if (llTableSize * static_cast<int64_t>(sizeof(double)) > INT32_MAX)
        throw std::range_error("clPolyphase::SetCoeffs(): table too large");

    auto NewTable = std::make_shared<clAlignedAlloc>();
    double *dpTable = static_cast<double *>(
        NewTable->SetSizeZero(static_cast<size_t>(llTableSize) * sizeof(double), kAlign));
    std::unique_ptr<const double *[]> NewRows(new const double *[static_cast<size_t>(lNewPhases)]);
    for (int32_t p = 0; p < lNewPhases; p++) {
        double *dpRow = dpTable + p * llStride;
        // Deals the prototype filter out over the phases. With 3 phases and 2 taps, row 1 receives
        // coefficients 1 and 4, which the reversal turns into 4, 1. Windows run from oldest to
        // newest sample, so the reversed row makes a plain dot product equal the convolution.
        for (int32_t j = 0; j < lNewTaps; j++)
            dpRow[j] = dpCoeffs[p + static_cast<int64_t>(j) * lNewPhases];
        pDSP->Reverse(dpRow, lNewTaps);
        NewRows[static_cast<size_t>(p)] = dpRow;
    }

    pTable = std::move(NewTable);
    dppRows = std::move(NewRows);
    lTaps = lNewTaps;
    lPhases = lNewPhases;
    lTableSize = static_cast<int32_t>(llTableSize);
}

// Needs lTaps, bDecimate, lUp and lDown already set. The accumulator counts in units of 1/lUp of
// an input sample, and a value of lUp or more means that input must be taken before the next
// output. Starting an interpolator at lUp makes its first output use the first new sample with row
// 0.
void clPolyphase::IntInit()
{
    double *dpHistory = SizeFor<double>(History, lTaps);
    std::fill(dpHistory, dpHistory + lTaps, 0.0);
    lAccum = bDecimate ? lDown : lUp;
}

// New threads are started so that ThreadPoolInitThread runs with the current affinity mask.
// Initialize and assignment both end here.
void clPolyphase::RestartWorkers()
{
    if (!bUseWorkers) return;
    ThreadPoolDestroy();
    ThreadPoolCreate(lWorkers);
}

void clPolyphase::Initialize(const clPolyphaseDesign &Design)
{
    int32_t lNewUp = 1;
    int32_t lNewDown = 1;
    Design.GetRatio(lNewUp, lNewDown);
    // SetCoeffs can throw, so it runs before the ratio and direction are overwritten. IntInit then
    // depends on all of them, and the workers start last.
    SetCoeffs(Design);
    lUp = lNewUp;
    lDown = lNewDown;
    bDecimate = Design.IsDecimator();
    IntInit();
    RestartWorkers();
}

// Copies the filter and ratio but not the stream: history and accumulator start afresh. The table
// itself is shared through pTable, and the copied row pointers stay valid because that reference
// keeps it alive. Worker settings and affinity remain this object's own. The row array is
// allocated before any member changes, so a failed allocation alters nothing.
clPolyphase &clPolyphase::operator=(const clPolyphase &Other)
{
    if (this == &Other) return *this;
    std::unique_ptr<const double *[]> NewRows;
    if (Other.dppRows != nullptr) {
        NewRows.reset(new const double *[static_cast<size_t>(Other.lPhases)]);
        std::copy(Other.dppRows.get(), Other.dppRows.get() + Other.lPhases, NewRows.get());
    }
    bDecimate = Other.bDecimate;
    lTableSize = Other.lTableSize;
    lTaps = Other.lTaps;
    lPhases = Other.lPhases;
    lUp = Other.lUp;
    lDown = Other.lDown;
    pTable = Other.pTable;
    dppRows = std::move(NewRows);
    IntInit();
    RestartWorkers();
    return *this;
}

// Walks the accumulator one output at a time and records window and row for each. lPos counts the
// inputs taken, so a window starting there in history plus input ends at the newest sample taken.
// It changes no member; the caller stores the final phase.
template <typename T>
int32_t clPolyphase::StepItems(bool bDecimateRule, const T *pWindowBase, _item *pItems,
                               int32_t lDstLen, int32_t lSrcLen, int32_t &lPhase, int32_t &lPos,
                               const char *cpCountError, const char *cpWindowError) const
{
    lPos = 0;
    int32_t lCount = 0;
    int32_t lLeft = lSrcLen;
    auto MakeItem = [&] {
        if (lCount >= lDstLen) throw std::range_error(cpCountError);
        if (lPos > lSrcLen) throw std::range_error(cpWindowError);
        pItems[lCount].dpWindow = reinterpret_cast<const double *>(pWindowBase + lPos);
        // With lDown above lUp the interpolating rule can let the phase grow beyond the table, and
        // the remainder brings it back to a valid row.
        pItems[lCount].dpRow = dppRows[lPhase % lPhases];
        lPhase += lDown;
        lCount++;
    };
    // Takes at most one input per output and stops after the output that follows the last input.
    // With up 3, down 2, a start of 3 and two inputs, the rows are 0, 2, 1 and the phase ends at
    // 3, so the next call begins by taking an input.
    if (!bDecimateRule) {
        while (lLeft > 0) {
            if (lPhase >= lUp) {
                lPhase -= lUp;
                lPos++;
                lLeft--;
            }
            MakeItem();
        }
    } else {
        // Takes as many inputs as the phase demands before each output. With up 1, down 3, a start
        // of 3 and five inputs, one output is made after three inputs. The other two lower the
        // phase from 3 to 1, and the next call continues from there.
        bool bStop = false;
        do {
            while (lPhase >= lUp) {
                if (lLeft == 0) {
                    bStop = true;
                    break;
                }
                lPhase -= lUp;
                lPos++;
                lLeft--;
            }
            if (bStop) break;
            MakeItem();
        } while (lLeft > 0);
    }
    return lCount;
}

template int32_t clPolyphase::StepItems(bool, const double *, _item *, int32_t, int32_t, int32_t &,
                                        int32_t &, const char *, const char *) const;
template int32_t clPolyphase::StepItems(bool, const float *, _item *, int32_t, int32_t, int32_t &,
                                        int32_t &, const char *, const char *) const;

// A false return sends Step to the item list of StepItems. A true one lets each output be located
// from its index alone, so that workers can start anywhere in the range.
bool clPolyphase::CountOutputs(bool bDecimateRule, int32_t lSrcLen, int64_t &llCount) const
{
    // The closed form needs the phase reduced below up before every output: always when
    // decimating; when interpolating (one input taken at most per output) down <= up and
    // a start below 2 up.
    if (lUp <= 0 || lDown <= 0 || lAccum < 0) return false;
    if (!bDecimateRule && (lDown > lUp || lAccum >= 2 * static_cast<int64_t>(lUp))) return false;
    // Output j takes floor((start + j down) / up) inputs before it; the first output that
    // needs all lSrcLen of them is J.
    const int64_t llNeed = static_cast<int64_t>(lSrcLen) * lUp - lAccum;
    // The division rounds up. For up 3, down 2, a start of 3 and two inputs, llNeed is 3 and J is
    // 2, so interpolation makes 3 outputs.
    const int64_t llJ = llNeed > 0 ? (llNeed + lDown - 1) / lDown : 0;
    // For decimation with up 1, down 3, a start of 3 and five inputs, J is 1. That output would
    // need a sixth input, since 3 + 3 is not below 6, and so the count stays 1.
    if (!bDecimateRule) {
        // The interpolating rule ends with output J.
        llCount = llJ + 1;
    } else {
        // The decimating rule makes J when it needs no more than lSrcLen inputs.
        llCount = llJ + (lAccum + llJ * lDown < (static_cast<int64_t>(lSrcLen) + 1) * lUp ? 1 : 0);
    }
    return true;
}

// The path without a wide kernel. Outputs lUp apart share a row, because lUp steps of lDown
// advance the input by exactly lDown samples and leave the phase remainder unchanged. With up 3
// and down 2, outputs 0, 3 and 6 use one row, with windows 2 samples apart.
void clPolyphase::RunBaseline(const clPolyphaseRun &Run, int32_t lFirst, int32_t lLast,
                              double *dpDest, float *fpDest)
{
    polyphase_for_each_group(
        Run, lFirst, lLast, [&](int32_t lCount, int64_t llOut, const double *dpRow, int64_t llPos) {
            for (int32_t k = 0; k < lCount; k++) {
                const double dOut = pDSP->DotProduct(
                    polyphase_window(Run, llPos + static_cast<int64_t>(k) * Run.lDown), dpRow,
                    Run.lTaps);
                const int64_t llAt = llOut + static_cast<int64_t>(k) * Run.lUp;
                if (dpDest != nullptr)
                    dpDest[llAt] = dOut;
                else
                    fpDest[llAt] = static_cast<float>(dOut);
            }
        });
}

// Exactly one of pRun and pItems describes the outputs, and exactly one destination pointer is set
// according to T. ThreadPoolExecute picks its branch by testing these for null.
template <typename T>
void clPolyphase::Compute(const clPolyphaseRun *pRun, const _item *pItems, int32_t lCount, T *pDest)
{
    double *dpDest = nullptr;
    float *fpDest = nullptr;
    if constexpr (std::is_same_v<T, float>)
        fpDest = pDest;
    else
        dpDest = pDest;
    const clPolyphaseRunner pRunner = polyphase_runner();
    const clPolyphaseDot pDot = polyphase_dot();
    // Fewer outputs than workers are computed as a single job. Otherwise the last job takes the
    // remainder: 10 outputs on 4 workers split into 2, 2, 2 and 4. The ranges do not overlap, so
    // the workers need no locking on the destination.
    const int32_t lJobs = (!bUseWorkers || lCount < lWorkers) ? 1 : lWorkers;
    const int32_t lPer = lCount / lJobs;
    for (int32_t j = 0; j < lJobs; j++) {
        _job &Job = pJobs[j];
        Job.pRun = pRun;
        Job.pRunner = pRunner;
        Job.pItems = pItems;
        Job.fpDest = fpDest;
        Job.dpDest = dpDest;
        Job.lFirst = j * lPer;
        Job.lLast = (j == lJobs - 1) ? lCount : (j + 1) * lPer;
        Job.lTaps = lTaps;
        Job.pDot = pDot;
    }
    // A single job runs directly on the calling thread. The jobs point at Step's local Run and at
    // the work buffer, so the caller depends on ThreadPoolSubmit returning only when all jobs are
    // done.
    if (lJobs == 1)
        ThreadPoolExecute(0, pJobs.get());
    else
        ThreadPoolSubmit(lWorkers, ppJobs.get());
}

template <typename T>
int32_t clPolyphase::Step(bool bDecimateRule, T *pDest, int32_t lDstLen, const T *pSrc,
                          int32_t lSrcLen)
{
    // An object without a table, or an empty block, yields no output and leaves the stream
    // position alone.
    if (lSrcLen <= 0 || dppRows == nullptr || lTaps <= 0) return 0;
    const char *cpCountError = bDecimateRule ? "clPolyphase::Decimate(): lDstCount >= lDstLen"
                                             : "clPolyphase::Interpolate(): lDstCount >= lDstLen";
    const char *cpWindowError = bDecimateRule ? "clPolyphase::Decimate(): fpProc > fpEnd"
                                              : "clPolyphase::Interpolate(): fpProc > fpEnd";

    int64_t llCount = 0;
    const bool bClosed = CountOutputs(bDecimateRule, lSrcLen, llCount);
    // Where the count is known in advance, a short destination is refused before anything is
    // computed or written.
    if (bClosed && llCount > lDstLen) throw std::range_error(cpCountError);

    // The work samples: history, then the new input; for the wide build three more copies
    // from sample 1, 2 and 3 on, so that every window it reads starts on a 32-byte boundary.
    const int64_t llLength = static_cast<int64_t>(lTaps) + lSrcLen;
    // The shifted copies serve the wide kernel, which is used only with the closed form; other
    // paths need just the first run of samples.
    const bool bCopies = bClosed && polyphase_runner() != nullptr;
    const int64_t llCopies = bCopies ? polyphase_copy_stride(llLength) : 0;
    double *dpWork = SizeFor<double>(Work, bCopies ? 4 * llCopies : llLength);
    std::memcpy(dpWork, History.GetPtr(), static_cast<size_t>(lTaps) * sizeof(double));
    // Filtering is done in double for float data too, and results are narrowed only when stored.
    pDSP->Convert(dpWork + lTaps, pSrc, lSrcLen);
    // (A work run shorter than 4 samples has no window from index c on for its last copies.)
    for (int64_t c = 1; c < 4 && c < llLength && bCopies; c++)
        std::memcpy(dpWork + c * llCopies, dpWork + c,
                    static_cast<size_t>(llLength - c) * sizeof(double));

    // The accumulator moves in a copy, committed only when the call succeeds.
    int32_t lPhase = lAccum;
    int32_t lPos = 0;
    int32_t lCount = 0;
    if (bClosed) {
        // Each output's window and row from its index: no item list.
        lCount = static_cast<int32_t>(llCount);
        const clPolyphaseRun Run{dpWork, dppRows.get(), lAccum, llCopies,
                                 lTaps,  lPhases,       lUp,    lDown};
        Compute(&Run, nullptr, lCount, pDest);
        // Both rules use up the whole input in the closed form, so the window position moves by
        // lSrcLen.
        lPos = lSrcLen;
        // The accumulator gains lDown per output and loses lUp per input. A start of 3 with three
        // outputs at down 2 and two inputs at up 3 gives 3 + 6 - 6 = 3, the value StepItems would
        // reach.
        lPhase =
            static_cast<int32_t>(lAccum + llCount * lDown - static_cast<int64_t>(lSrcLen) * lUp);
    } else {
        // The output count is not known yet, so the list gets one entry per destination slot and
        // StepItems throws if more would be needed. A negative length counts as no slots.
        _item *pItems = SizeFor<_item>(Items, std::max<int32_t>(lDstLen, 0));
        lCount = StepItems(bDecimateRule, static_cast<const double *>(dpWork), pItems, lDstLen,
                           lSrcLen, lPhase, lPos, cpCountError, cpWindowError);
        Compute(nullptr, pItems, lCount, pDest);
    }
    // The new history and position.
    std::memcpy(History.GetPtr(), dpWork + lPos, static_cast<size_t>(lTaps) * sizeof(double));
    // Storing the phase together with the last lTaps work samples lets the next block continue
    // seamlessly. A block shorter than the filter works too: with 8 taps and 3 new samples, the
    // history keeps 5 old ones followed by the 3 new.
    lAccum = lPhase;
    return lCount;
}

// The stepping rule follows the method called, whereas the starting accumulator follows the
// design's direction. Process picks the method that matches the design.
int32_t clPolyphase::Interpolate(double *dpDest, int32_t lDstLen, const double *dpSrc,
                                 int32_t lSrcLen)
{
    return Step(false, dpDest, lDstLen, dpSrc, lSrcLen);
}

int32_t clPolyphase::Interpolate(float *fpDest, int32_t lDstLen, const float *fpSrc,
                                 int32_t lSrcLen)
{
    return Step(false, fpDest, lDstLen, fpSrc, lSrcLen);
}

int32_t clPolyphase::Decimate(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen)
{
    return Step(true, dpDest, lDstLen, dpSrc, lSrcLen);
}

int32_t clPolyphase::Decimate(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen)
{
    return Step(true, fpDest, lDstLen, fpSrc, lSrcLen);
}

int32_t clPolyphase::Process(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen)
{
    return bDecimate ? Decimate(dpDest, lDstLen, dpSrc, lSrcLen)
                     : Interpolate(dpDest, lDstLen, dpSrc, lSrcLen);
}

int32_t clPolyphase::Process(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen)
{
    return bDecimate ? Decimate(fpDest, lDstLen, fpSrc, lSrcLen)
                     : Interpolate(fpDest, lDstLen, fpSrc, lSrcLen);
}

// Stores the mask without touching running workers; it is read in ThreadPoolInitThread when
// threads start.
void clPolyphase::SetAffinity(uint32_t uMask)
{
    uAffinity = uMask;
}

// Clears the history and restarts the accumulator; table, ratio and workers stay.
void clPolyphase::Reset()
{
    IntInit();
}

// This is the number of taps per phase, not the length of the whole prototype filter.
int32_t clPolyphase::GetLength()
{
    return lTaps;
}

bool clPolyphase::IsCuda()
{
    return false;
}

void clPolyphase::ThreadPoolInitThread(int32_t lThreadIdx)
{
    cpu_flush_denormals();
    if (uAffinity == 0) return;
    uint32_t uPin = 0;
    // With fewer processors in the mask than workers, each worker may run on the whole mask.
    // Otherwise each gets one of its own: mask binary 1010 with two workers puts worker 0 on
    // processor 1 and worker 1 on processor 3.
    if (__builtin_popcount(uAffinity) < lWorkers) {
        uPin = uAffinity;
    } else {
        // Worker w takes the (w + 1)-th set bit among the machine's processors.
        const int32_t lProcessors = std::min(dsp_cpu_count(), 32);
        int32_t lSeen = 0;
        for (int32_t b = 0; b < lProcessors; b++) {
            if ((uAffinity >> b) & 1u) {
                if (lSeen == lThreadIdx) {
                    uPin = 1u << b;
                    break;
                }
                lSeen++;
            }
        }
    }
    // A failed pinning is only reported, and the worker carries on.
    if (cpu_set_affinity(uPin) != 0) std::fputs("cpu_set_affinity() failed\n", stderr);
}

// Runs one job, either on a worker or directly from Compute. An empty range returns at once, which
// covers a decimating call that produced no output.
void clPolyphase::ThreadPoolExecute(int32_t, void *vpArg)
{
    const _job &Job = *static_cast<const _job *>(vpArg);
    if (Job.lFirst >= Job.lLast) return;
    if (Job.pRun != nullptr) {
        if (Job.pRunner != nullptr)
            Job.pRunner(*Job.pRun, Job.lFirst, Job.lLast, Job.dpDest, Job.fpDest);
        else
            RunBaseline(*Job.pRun, Job.lFirst, Job.lLast, Job.dpDest, Job.fpDest);
        return;
    }
    // Item k writes destination k, so jobs with separate ranges touch separate elements.
    for (int32_t k = Job.lFirst; k < Job.lLast; k++) {
        const double dOut =
            Job.pDot != nullptr
                ? Job.pDot(Job.pItems[k].dpWindow, Job.pItems[k].dpRow, Job.lTaps)
                : pDSP->DotProduct(Job.pItems[k].dpWindow, Job.pItems[k].dpRow, Job.lTaps);
        if (Job.fpDest != nullptr)
            Job.fpDest[k] = static_cast<float>(dOut);
        else
            Job.dpDest[k] = dOut;
    }
}

// A maker may be absent or may return null, and both cases fall back to the processor version. The
// caller owns the returned object.
clPolyphase *polyphase_new()
{
    const clGpuMakers *pMakers = resampling_gpu_makers();
    if (pMakers != nullptr && pMakers->pfnPolyphase != nullptr) {
        if (clPolyphase *pGpu = pMakers->pfnPolyphase()) return pGpu;
    }
    return new clPolyphase;
}
