#pragma once
// clPolyphase: the per-channel polyphase engine that runs a clPolyphaseDesign over a stream
// (integer or rational interpolation and decimation of double or float samples), with its
// history and phase carried across calls, a coefficient table shared by every copy, and an
// optional pool of workers for the dot products; and its factory polyphase_new.
#include "dsp/resampling/polyphasekernel.h"
#include "foundation/alloc.h"
#include "foundation/threadpool.h"

#include <cstdint>
#include <memory>

class clDSPOp;
class clPolyphaseDesign;

class clPolyphase : public clThreadPool {
public:
    // One output sample of a call: its window (taps samples, oldest first, in the work
    // buffer) and its coefficient row (reversed, so both are read forwards).
    struct _item {
        const double *dpWindow;
        const double *dpRow;
    };
    // One worker's share of a call: outputs lFirst .. lLast - 1, of pRun (computed by
    // pRunner, or clDSPOp::DotProduct when it is null) or, without pRun, of the items.
    struct _job {
        const clPolyphaseRun *pRun;
        clPolyphaseRunner pRunner;
        const _item *pItems;
        float *fpDest; // null for a double call
        double *dpDest;
        int32_t lFirst;
        int32_t lLast;
        int32_t lTaps;
        double (*pDot)(const double *, const double *, int32_t); // null: clDSPOp::DotProduct
    };

    // No table: stepping calls return 0 until Initialize or operator=. Reads
    // DSP_USE_THREADPOOLS: unset, empty or 0 keeps the dot products on the calling thread;
    // another integer v gives max(v, 2) workers, at most the processor count (and still at
    // least 2). A value that is not a 32-bit integer throws clXString
    // "clString::ToInt(): not an integer"; dspop_new's failures pass too.
    clPolyphase();
    ~clPolyphase() override;

    clPolyphase(const clPolyphase &) = delete;

    // Copies the design's coefficients into a new table of phase rows, shared by the
    // copies made later with operator=.
    virtual void SetCoeffs(const clPolyphaseDesign &Design);
    // History to zeros and the phase accumulator to its start (down when decimating, else
    // up).
    virtual void IntInit();
    // The stepping rules; callers go through Process. They write at most dstLen samples and
    // return the count written. A call that would need more than lDstLen outputs throws
    // std::range_error "clPolyphase::Interpolate(): lDstCount >= lDstLen" (or
    // "clPolyphase::Decimate(): ...") and changes nothing. srcLen <= 0, or no Initialize
    // yet, returns 0 and changes nothing. dst and src must not overlap.
    virtual int32_t Interpolate(double *dpDest, int32_t lDstLen, const double *dpSrc,
                                int32_t lSrcLen);
    virtual int32_t Interpolate(float *fpDest, int32_t lDstLen, const float *fpSrc,
                                int32_t lSrcLen);
    virtual int32_t Decimate(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen);
    virtual int32_t Decimate(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen);
    // Processors for the workers (bit n = processor n); used when the workers next start,
    // at the next Initialize or operator=. 0 leaves them unpinned.
    virtual void SetAffinity(uint32_t uMask);
    // Takes ratio, direction and coefficients from the design (not referenced afterwards),
    // clears the history and restarts the workers when they are on.
    virtual void Initialize(const clPolyphaseDesign &Design);
    // Decimate when the design decimates, else Interpolate. One call writes at most
    // ceil(srcLen x up / down) + 1 samples; dstLen must allow for that.
    virtual int32_t Process(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen);
    virtual int32_t Process(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen);
    // IntInit: the start position with a zero history; the coefficients stay.
    virtual void Reset();
    // Makes this object a second runner of the other's design: the same ratio and the
    // other's table (shared, not copied), a fresh history. Its own worker setting, mask
    // and pool stay; the pool is restarted when it is on.
    virtual clPolyphase &operator=(const clPolyphase &Other);
    // Taps per phase: the history length (that many zeros flush the filter).
    virtual int32_t GetLength();
    virtual bool IsCuda();

protected:
    void ThreadPoolInitThread(int32_t lThreadIdx) override;
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override;

    // The common stepping: the outputs of the interpolating or decimating rule over the
    // history and the new input, computed into the double or the float destination.
    template <typename T>
    int32_t Step(bool bDecimateRule, T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen);
    // The output count of a call of lSrcLen inputs from the accumulator lAccum, when the
    // rule's outputs follow the closed form of clPolyphaseRun (every design's ratio and
    // start); false for any other state, which Step then walks item by item.
    bool CountOutputs(bool bDecimateRule, int32_t lSrcLen, int64_t &llCount) const;
    // Outputs lFirst .. lLast - 1 of Run with clDSPOp::DotProduct (the baseline build).
    void RunBaseline(const clPolyphaseRun &Run, int32_t lFirst, int32_t lLast, double *dpDest,
                     float *fpDest);
    // Computes lCount outputs, on the calling thread or spread over the workers: of pRun
    // when it is given, else of the items.
    template <typename T>
    void Compute(const clPolyphaseRun *pRun, const _item *pItems, int32_t lCount, T *pDest);
    // Builds the items of one call by the interpolating or decimating rule over lSrcLen new
    // inputs, advancing the accumulator lPhase in place: an item's window starts lPos samples
    // after pWindowBase (the history's first sample), its row is that of lPhase mod phases.
    // Throws std::range_error cpCountError when more than lDstLen items are needed and
    // cpWindowError for a window past the input, before writing the item. Returns the item
    // count; lPos ends at the first sample of the next call's history.
    template <typename T>
    int32_t StepItems(bool bDecimateRule, const T *pWindowBase, _item *pItems, int32_t lDstLen,
                      int32_t lSrcLen, int32_t &lPhase, int32_t &lPos, const char *cpCountError,
                      const char *cpWindowError) const;
    void RestartWorkers();

    bool bDecimate;
    bool bUseWorkers;
    int32_t lWorkers;
    uint32_t uAffinity;
    int32_t lTaps;
    int32_t lPhases;
    int32_t lUp;
    int32_t lDown;
    int32_t lAccum;
    int32_t lTableSize;
    clAlignedAlloc History;
    std::shared_ptr<const clAlignedAlloc> pTable; // shared by the copies made with operator=
    std::unique_ptr<const double *[]> dppRows;    // phases pointers into the table
    clAlignedAlloc Work;
    clAlignedAlloc Items;
    std::unique_ptr<_job[]> pJobs;
    std::unique_ptr<void *[]> ppJobs; // &pJobs[j], the arguments of a batch
    std::unique_ptr<clDSPOp> pDSP;
};

// A new polyphase engine, owned by the caller and deleted through the virtual destructor:
// the GPU class when a GPU library's makers are installed (gpumakers.h) and its device
// selection gives a device, else the CPU class. Construction and selection failures pass
// to the caller.
clPolyphase *polyphase_new();
