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
// bypassed, the input only multiplied by dGain). The split types run unpipelined here in
// either case.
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
    // "(*lpDstLen << 3) < lLength * ulNBits" before anything changes; a call before
    // Initialize throws std::runtime_error "clDeltaSigmaModulator::Process(): !bInitialized".
    // lLength 0 writes nothing and counts the block. NaN samples are modulated as 0.
    int32_t Process(unsigned char *dst, int32_t *lpDstLen, const double *src, int32_t lLength,
                    bool bNoReset);
    int32_t Process(unsigned char *dst, int32_t *lpDstLen, const float *src, int32_t lLength,
                    bool bNoReset);

    // Loop state, limiter and packing back to their start, then a warm-up when a loop
    // filter is installed. The symbol ring, the low-pass FIR history and the alignment
    // delay are kept.
    void Reset();

    // CPU masks of the two workers (taking effect when the workers start): 0 none; fewer
    // than two bits set: both get it; otherwise worker 0 the lowest set bit and worker 1
    // the others.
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

    // The input gain used when the limiter is bypassed; written by the converter.
    double dGain;
    // The input stage (sized 4096); the converter sets its target gain.
    clLimiterRamp<double> Limiter;

protected:
    void ThreadPoolInitThread(int32_t lThreadIdx) override;

private:
    using Kernel = int32_t (clDeltaSigmaModulator::*)(unsigned char *, int32_t *, const double *,
                                                      int32_t, bool);
    using KernelFloat = int32_t (clDeltaSigmaModulator::*)(unsigned char *, int32_t *,
                                                           const float *, int32_t, bool);
    template <int Type> friend struct clInstall;

    // The sample loop of one type and source precision.
    template <int Type, typename Src>
    int32_t Run(unsigned char *dst, int32_t *lpDstLen, const Src *src, int32_t lLength,
                bool bNoReset);
    // One symbol of a type from the limited sample v.
    template <int Type> int Symbol(double v, double *st, uint32_t *ulpBank);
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
    double dState[24];
    std::unique_ptr<clDSPOp> pDSP;
    clFastPRNG Seeder;
    clBitBucket Bucket;
    clDelayLine<double> FirAlign;
    clFastPRNG2 Dither[2];
    clDSPAlloc WarmIn;  // one chunk of the warm-up signal
    clDSPAlloc WarmOut; // its discarded bytes
    Kernel pfnKernel;
    KernelFloat pfnKernelFloat;
};
