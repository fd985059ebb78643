#pragma once
// clDeltaSigmaModulator: one channel of samples at the modulator rate to DSD, through one
// of twelve loop filters behind a look-ahead limiter, with a density check that restarts
// an unstable loop; and clBitBucket, the symbol ring of that check.
#include "dsp/modulation/delayline.h"
#include "dsp/modulation/fastprng.h"
#include "dsp/modulation/limiter.h"
#include "foundation/alloc.h"
#include "foundation/threadpool.h"

#include <cstdint>
#include <memory>

class clDSPOp;

// The last N symbols (one byte each) and the count of their set bits.
class clBitBucket {
public:
    clBitBucket();
    virtual ~clBitBucket();

    // N symbols, all 0; the ring holds ToPowerOfTwo (N) bytes.
    void SetSize(uint64_t ullNewSize);

    uint64_t ullPos;      // the next write position
    uint64_t ullSize;     // N
    uint64_t ullCapacity; // bytes allocated
    uint32_t ulOnes;      // set bits of the N stored symbols
    uint8_t ucOldest;     // the symbol at ullPos, overwritten next
    uint8_t *ucpData;
    clDSPAlloc Data;
};

// Symbols are packed into bytes most significant first (four 2-bit symbols a byte for
// type 8, eight 1-bit symbols otherwise); the byte stream is the symbol stream delayed by
// N - 1 symbols, N = 28 c with c = rate / 2822400 (1 below 2822400). Whenever the set bits
// of the last N symbols leave the band 4c .. 24c (8c .. 48c for 2-bit symbols) the loop
// restarts: loop and limiter reset and a warm-up of 1,048,576 samples refills the ring.
// A restart keeps the caller's partly packed byte, so every call whose lLength * bits per
// symbol is a multiple of 8 writes exactly that many bits.
//
// Environment, read at construction: "DSP_USE_PIPELINES" (a whole number; non-zero asks
// for the pipelined split types; not a number fails the construction with clXString),
// "DSP_SDM_NOPIPE" (present: never pipelined), "DSP_SDM_NOLIM" (present: the limiter is
// bypassed, the input only multiplied by dGain).
//
// Pipelined split types (9-11 with IsPipelined): each Process call runs the limiter, the
// first loop and the low-pass of the new block's first half on worker 0 while worker 1
// runs the low-pass of the second half (through a copy of the FIR refilled with the
// inputs before it: the same dot products), the second loop, the ring and the packing of
// the block given in the call before; the bytes lag one
// block. The first call after Initialize or Reset modulates a block of priming noise (tiny
// values, the caller's own length) in place of a previous block, so every call writes as
// many bytes as an unpipelined call of the previous call's length would. A restart found
// by worker 1 is counted in that call; the rest of that block is packed by the second loop
// started afresh, and once both workers are done the loop, the limiter, the low-pass
// history and the alignment delay start again, the loop warms up, and the block kept for
// the next call is run again through the warmed-up first loop.
class clDeltaSigmaModulator : public clThreadPool {
public:
    clDeltaSigmaModulator();
    ~clDeltaSigmaModulator() override;

    // Sets up type lType (0-11) at the symbol rate lRate in Hz (half the bit rate for type
    // 8) with the channel's seed, then resets (one warm-up). A type outside 0-11 throws
    // std::range_error "clDeltaSigmaModulator::Initialize(): invalid modulator" and leaves
    // the object uninitialised (no loop filter, no workers).
    void Initialize(int32_t lRate, int32_t lType, uint32_t ulSeed);

    // Modulates lLength samples (full scale +-1) into packed bytes at dst. *lpDstLen holds
    // the room in bytes on entry and the bytes written on return. Returns the samples at
    // which the input stage limited plus the restarts of this call; bNoReset turns the
    // density check off. Room below lLength symbols throws std::runtime_error
    // "(*lpDstLen << 3) < lLength * ulNBits" before anything changes; pipelined, the room
    // must hold the previous block's symbols as well (same text). A call before Initialize
    // throws std::runtime_error "clDeltaSigmaModulator::Process(): !bInitialized".
    // lLength 0 writes nothing and counts the block (pipelined: it writes the previous
    // block). NaN samples are modulated as 0. A failure on a worker reaches the caller
    // after both workers are done; the pipeline is then empty, as after Reset.
    int32_t Process(unsigned char *dst, int32_t *lpDstLen, const double *src, int32_t lLength,
                    bool bNoReset);
    int32_t Process(unsigned char *dst, int32_t *lpDstLen, const float *src, int32_t lLength,
                    bool bNoReset);

    // Loop state, limiter and packing back to their start, then a warm-up when a loop
    // filter is installed. The symbol ring, the low-pass FIR history and the alignment
    // delay are kept. The warm-up runs unpipelined and leaves the pipeline empty.
    void Reset();

    // CPU masks of the two workers (taking effect when the workers start): 0 none; fewer
    // than two bits set: both get it; otherwise worker 0 the lowest set bit and worker 1
    // the others. A worker that cannot be pinned runs unpinned and logs the warning
    // "cpu_set_affinity() failed".
    void SetAffinity(uint32_t ulMask);

    // The split types' low-pass FIR delay in samples (0 for the other types).
    int32_t GetDelay() const { return lFirDelay; }
    uint64_t GetWindow() const { return ullWindow; }
    uint32_t GetMinOnes() const { return ulMinOnes; }
    uint32_t GetMaxOnes() const { return ulMaxOnes; }
    uint32_t GetNBits() const { return ulNBits; }
    uint64_t GetBlocks() const { return ullBlocks; }
    const double *GetResonators() const { return pResonators; }
    bool IsPipelined() const { return bPipelined; }
    // True when Process runs the two-worker pipeline (a split type with IsPipelined).
    bool RunsPipelined() const { return pfnFirst != nullptr; }
    // Samples of the block waiting in the pipeline, whose symbols the next Process call
    // writes besides its own (0 unpipelined or with the pipeline empty).
    int32_t GetWaitingCount() const
    {
        return pfnFirst != nullptr && !bPipeEmpty ? lSlotCount[ulSlot ^ 1u] : 0;
    }
    // The workers' CPU masks as SetAffinity left them.
    uint32_t GetAffinity(int32_t lWorker) const { return ulAffinity[lWorker == 0 ? 0 : 1]; }

    // The input gain used when the limiter is bypassed; written by the converter.
    double dGain;
    // The input stage (sized 4096); the converter sets its target gain.
    clLimiterRamp<double> Limiter;

protected:
    void ThreadPoolInitThread(int32_t lThreadIdx) override;
    // Job 0 (argument 8: double source, 4: float source) or job 1 of a pipelined call.
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override;

private:
    using Kernel = int32_t (clDeltaSigmaModulator::*)(unsigned char *, int32_t *, const double *,
                                                      int32_t, bool);
    using KernelFloat = int32_t (clDeltaSigmaModulator::*)(unsigned char *, int32_t *,
                                                           const float *, int32_t, bool);
    // The first half of a split type over a block: limited input (when bLimit; else the
    // source is already limited) and 2 h into the two buffers; returns the limiter events.
    using FirstHalf = int32_t (clDeltaSigmaModulator::*)(double *, double *, const double *,
                                                         int32_t, bool);
    using FirstHalfFloat = int32_t (clDeltaSigmaModulator::*)(double *, double *, const float *,
                                                              int32_t, bool);
    // The second half over a previous block (the rest of its low-pass in place first), with
    // ring, packing and density check; returns the restarts found (0 or 1).
    using SecondHalf = int32_t (clDeltaSigmaModulator::*)(unsigned char *, int32_t *,
                                                          const double *, double *, int32_t, bool);
    template <int Type> friend struct clInstall;
    friend struct clPacker;

    // What one pipelined call hands its two jobs.
    struct clPipeJob {
        const float *fpSrc;
        const double *dpSrc;
        double *dpLimCur;
        double *dpLimPrev;
        double *dpLpCur;
        double *dpLpPrev;
        unsigned char *ucpDst;
        int32_t lCount;
        int32_t lPrevCount;
        int32_t lRoom;
        int32_t lBytes;
        bool bNoReset;
        int32_t lEvents;   // limiter events of job 0
        int32_t lRestarts; // restarts found by job 1
    };

    // The sample loop of one type and source precision.
    template <int Type, typename Src>
    int32_t Run(unsigned char *dst, int32_t *lpDstLen, const Src *src, int32_t lLength,
                bool bNoReset);
    // The unpipelined loop of a split type.
    template <int Type, typename Src>
    int32_t RunSplit(unsigned char *dst, int32_t *lpDstLen, const Src *src, int32_t lLength,
                     bool bNoReset);
    template <int Type, typename Src>
    int32_t RunFirst(double *dpLim, double *dpLp, const Src *src, int32_t lLength, bool bLimit);
    template <int Type>
    int32_t RunSecond(unsigned char *dst, int32_t *lpBytes, const double *dpLim, double *dpLp,
                      int32_t lLength, bool bNoReset);
    // The limited input of lCount samples into dpV, ucpEvents[i] 1 where sample i was limited
    // (or, bypassed, beyond 1); returns the count of those.
    template <typename Src>
    int32_t LimitChunk(double *dpV, uint8_t *ucpEvents, const Src *src, int32_t lCount);
    template <typename Src>
    int32_t ProcessPipelined(unsigned char *dst, int32_t *lpDstLen, const Src *src, int32_t lLength,
                             bool bNoReset);
    // The checks every call makes first; the count left to modulate (0: block counted).
    int32_t Enter(int32_t *lpDstLen, int32_t lLength);
    void Restart();
    void WarmUp();

    uint32_t ulAffinity[2];
    bool bPipelined;
    bool bNoLimit;
    uint32_t ulSlot;
    int32_t lFirDelay;
    uint64_t ullBlocks;
    uint64_t ullWindow;
    uint32_t ulNBits;
    uint32_t ulMinOnes;
    uint32_t ulMaxOnes;
    uint32_t ulBitsLeft;
    uint8_t ucByte;
    uint32_t ulBank;
    const double *pResonators;
    // Bank 0 (first loop, worker 0) and bank 1 (second loop, worker 1); each job works on
    // a copy of its bank and stores it back when it ends.
    double dState[24];
    clPipeJob Job;
    bool bPipeEmpty;       // no previous block waits in the pipeline
    int32_t lSlotCount[2]; // samples held by each buffer set
    std::unique_ptr<clDSPOp> pDSP;
    clFastPRNG Seeder;
    clBitBucket Bucket;
    // Stepped per sample by worker 1 while worker 0 steps Dither[0]: kept apart.
    alignas(64) clDelayLine<double> FirAlign;
    alignas(64) clFastPRNG2 Dither[2];
    clDSPAlloc LimBuf[2]; // limited input per buffer set
    clDSPAlloc LpBuf[2];  // low-passed first-loop output per buffer set
    // The pipeline's share of the low-pass on worker 1: a copy of the FIR, per buffer set
    // the FIR inputs just before the share and where it starts, and each worker's scratch
    // outputs of a history refill.
    std::unique_ptr<clDSPOp> pDSP2;
    clDSPAlloc TailBuf[2];
    int32_t lSplit[2];
    uint32_t ulFirstSlot; // the buffer set of the block worker 0 takes
    clDSPAlloc Scratch[2];
    clDSPAlloc FirHist; // the split types' last FIR inputs and a chunk of new ones
    int32_t lFirTaps;   // the split types' FIR length (0 for the other types)
    clDSPAlloc WarmIn;  // one chunk of the warm-up signal
    clDSPAlloc WarmOut; // its discarded bytes
    Kernel pfnKernel;
    KernelFloat pfnKernelFloat;
    FirstHalf pfnFirst; // the pipelined halves: set for a split type when pipelined
    FirstHalfFloat pfnFirstFloat;
    SecondHalf pfnSecond;
};
