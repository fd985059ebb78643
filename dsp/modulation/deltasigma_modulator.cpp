// clDeltaSigmaModulator: set-up per type, the unpipelined sample loop with packing,
// density ring and restarts, the warm-up, the two-worker pipeline of the split types, and
// the workers' start hook.
#include "dsp/modulation/deltasigma_modulator.h"

#include "dsp/dspop/dspop.h"
#include "dsp/modulation/loopkernels.h"
#include "foundation/cpu.h"
#include "foundation/environment.h"
#include "foundation/log.h"
#include "foundation/thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace {

constexpr int32_t kWarmUpLength = 1048576;
constexpr int32_t kWarmUpChunk = 16384;
constexpr int32_t kDsd64 = 2822400;
// Samples a loop limits (and for a split type low-passes) ahead of its loop filter.
constexpr int32_t kChunk = 512;

// "DSP_USE_PIPELINES": non-empty and a non-zero whole number.
bool ReadUsePipelines()
{
    const clString strValue = clEnvironment::GetValue("DSP_USE_PIPELINES");
    return strValue.GetLength() > 0 && strValue.ToInt() != 0;
}

// "DSP_SDM_NOPIPE": present, whatever its value.
bool ReadNoPipe()
{
    return clEnvironment::Exists("DSP_SDM_NOPIPE");
}

// "DSP_SDM_NOLIM": present, whatever its value.
bool ReadNoLimit()
{
    return clEnvironment::Exists("DSP_SDM_NOLIM");
}

inline int PopCount(uint32_t u)
{
    return __builtin_popcount(u);
}

// Room for lCount doubles in Buf (never less than one), keeping a larger block as it is.
double *Reserve(clDSPAlloc &Buf, int32_t lCount)
{
    const size_t uBytes = static_cast<size_t>(lCount > 0 ? lCount : 1) * sizeof(double);
    if (static_cast<size_t>(Buf.GetSize()) < uBytes) Buf.SetSize(uBytes, 64);
    return static_cast<double *>(Buf.GetPtr());
}

} // namespace

// The ring and packing state of one block loop, held in locals while the loop runs (the
// destination cannot alias them) and stored back when it ends or before a restart.
struct clPacker {
    explicit clPacker(const clDeltaSigmaModulator &M)
        : ucpRing(M.Bucket.ucpData), ullN(M.Bucket.ullSize), ulLow(M.ulMinOnes), ulHigh(M.ulMaxOnes)
    {
        Load(M);
    }
    void Load(const clDeltaSigmaModulator &M)
    {
        ucPack = M.ucByte;
        ulLeft = M.ulBitsLeft;
        ullPos = M.Bucket.ullPos;
        ulOnes = M.Bucket.ulOnes;
        ucOldest = M.Bucket.ucOldest;
    }
    void Save(clDeltaSigmaModulator &M) const
    {
        M.ucByte = ucPack;
        M.ulBitsLeft = ulLeft;
        M.Bucket.ullPos = ullPos;
        M.Bucket.ulOnes = ulOnes;
        M.Bucket.ucOldest = ucOldest;
    }
    // The set bits of a symbol without a library call: a 1-bit symbol is 0 or 1 (anything
    // else only from a quantiser fed NaN), a 2-bit one 0-3.
    template <uint32_t kBits> static uint32_t Ones(uint32_t y)
    {
        if constexpr (kBits == 2) return (y & 1u) + ((y >> 1) & 1u);
        return y <= 1u ? y : static_cast<uint32_t>(PopCount(y));
    }
    // Shifts the byte, stores symbol y in the ring and ORs in the symbol stored N - 1 steps
    // before; true when the set bits of the window have left the band.
    template <uint32_t kBits> bool Put(int y)
    {
        ucPack = static_cast<uint8_t>(ucPack << kBits);
        ulOnes += Ones<kBits>(static_cast<uint32_t>(y)) - Ones<kBits>(ucOldest);
        ucpRing[ullPos] = static_cast<uint8_t>(y);
        ullPos = (ullPos + 1 == ullN) ? 0 : ullPos + 1;
        ucOldest = ucpRing[ullPos];
        ucPack = static_cast<uint8_t>(ucPack | ucOldest);
        return ulOnes < ulLow || ulOnes > ulHigh;
    }
    // Counts the symbol's bits and writes the byte once it is full.
    template <uint32_t kBits> void Emit(unsigned char *dst, int32_t *lpBytes)
    {
        ulLeft -= kBits;
        if (ulLeft == 0) {
            dst[(*lpBytes)++] = ucPack;
            ulLeft = 8;
        }
    }

    uint8_t *const ucpRing;
    const uint64_t ullN;
    const uint32_t ulLow;
    const uint32_t ulHigh;
    uint8_t ucPack;
    uint32_t ulLeft;
    uint64_t ullPos;
    uint32_t ulOnes;
    uint8_t ucOldest;
};

clBitBucket::clBitBucket()
    : ullPos(0), ullSize(0), ullCapacity(0), ulOnes(0), ucOldest(0), ucpData(nullptr)
{
}

clBitBucket::~clBitBucket() = default;

void clBitBucket::SetSize(uint64_t ullNewSize)
{
    const uint64_t ullBytes =
        static_cast<uint64_t>(clDSPOp::ToPowerOfTwo(static_cast<int32_t>(ullNewSize)));
    Data.SetSize(static_cast<size_t>(ullBytes), 64);
    ucpData = static_cast<uint8_t *>(Data.GetPtr());
    std::memset(ucpData, 0, static_cast<size_t>(ullBytes));
    ullSize = ullNewSize;
    ullCapacity = ullBytes;
    ullPos = 0;
    ulOnes = 0;
    ucOldest = 0;
}

clDeltaSigmaModulator::clDeltaSigmaModulator()
    : dGain(1.0), ulAffinity{0, 0}, bPipelined(ReadUsePipelines() && !ReadNoPipe()),
      bNoLimit(ReadNoLimit()), ulSlot(0), lFirDelay(0), ullBlocks(0), ullWindow(0), ulNBits(1),
      ulMinOnes(0), ulMaxOnes(0), ulBitsLeft(8), ucByte(0xAA), ulBank(0),
      pResonators(nullptr), dState{}, Job{}, bPipeEmpty(true), lSlotCount{0, 0}, pDSP(dspop_new()),
      pDSP2(dspop_new()), lSplit{0, 0}, ulFirstSlot(0), lFirTaps(0), pfnKernel(nullptr),
      pfnKernelFloat(nullptr), pfnFirst(nullptr), pfnFirstFloat(nullptr), pfnSecond(nullptr)
{
    Limiter.SetSize(4096);
}

clDeltaSigmaModulator::~clDeltaSigmaModulator()
{
    try {
        ThreadPoolDestroy();
    } catch (...) {
    }
    pfnKernel = nullptr;
    pfnKernelFloat = nullptr;
    pfnFirst = nullptr;
    pfnFirstFloat = nullptr;
    pfnSecond = nullptr;
}

void clDeltaSigmaModulator::ThreadPoolInitThread(int32_t lThreadIdx)
{
    cpu_flush_denormals();
    const uint32_t ulMask = ulAffinity[lThreadIdx == 0 ? 0 : 1];
    if (ulMask != 0 && cpu_set_affinity(ulMask) != 0)
        g_LogFile.Log('!', "cpu_set_affinity() failed");
}

void clDeltaSigmaModulator::SetAffinity(uint32_t ulMask)
{
    if (ulMask == 0 || PopCount(ulMask) < 2) {
        ulAffinity[0] = ulAffinity[1] = ulMask;
        return;
    }
    const int iCount = dsp_cpu_count();
    uint32_t ulLowest = 0;
    for (int i = 0; i < iCount && i < 32; i++) {
        if (ulMask & (1u << i)) {
            ulLowest = 1u << i;
            break;
        }
    }
    ulAffinity[0] = ulLowest;
    ulAffinity[1] = ulLowest ? (ulMask & ~ulLowest) : ulMask;
}

// The limited input of lCount samples into dpV with one event flag each: the limiter, or
// when bypassed x times dGain (non-finite values as 0, an event where |v| > 1). Returns the
// events.
template <typename Src>
int32_t clDeltaSigmaModulator::LimitChunk(double *dpV, uint8_t *ucpEvents, const Src *src,
                                          int32_t lCount)
{
    if (!bNoLimit) return Limiter.LimitBlock(dpV, ucpEvents, src, lCount);
    const double dG = dGain;
    int32_t lEvents = 0;
    for (int32_t l = 0; l < lCount; l++) {
        double v = static_cast<double>(src[l]) * dG;
        uint8_t ucEvent = 0;
        if (!std::isfinite(v))
            v = 0.0;
        else if (std::fabs(v) > 1.0)
            ucEvent = 1;
        dpV[l] = v;
        ucpEvents[l] = ucEvent;
        lEvents += ucEvent;
    }
    return lEvents;
}

namespace {

// The register form of a loop's bank: the seventh-order adaptive loop resolves its
// feedback a step late, the others are the bank itself.
template <int Type>
using LoopBank = std::conditional_t<Type == 6 || Type == 11, sdm::clL7ALoop,
                                    std::conditional_t<Type == 8, sdm::clL7MLoop, sdm::clBank>>;

// The first loop of a split type on bank b from the limited sample v: its output h (+-1).
template <int Type> inline double FirstStep(LoopBank<Type> &b, const double *a, double v, double r)
{
    if constexpr (Type == 9) {
        sdm::FastL5Fixed<true>(b, a, v * sdm::kScaleFixed, r);
        return -b.u;
    } else if constexpr (Type == 10) {
        sdm::FastL5A<true>(b, a, v * 0.5, r);
        return -b.u;
    } else {
        // -u is +1 for symbol 1.
        return b.Step(a, v * 0.5, r) ? 1.0 : -1.0;
    }
}

// The second loop on bank b: the difference between the delayed input w and the
// low-passed first-loop stream lp.
template <int Type>
inline int SecondStep(LoopBank<Type> &b, const double *a, double w, double lp, double r)
{
    if constexpr (Type == 9)
        return sdm::FastL5Fixed<true>(b, a, (2.0 * w - lp) * sdm::kScaleFixed, r);
    else if constexpr (Type == 10)
        return sdm::FastL5A<true>(b, a, (2.0 * w - lp) * 0.5, r);
    else
        return b.Step(a, ((w - lp) + w) * 0.5, r);
}

// One symbol of an unsplit type on bank b (b1, the second bank, for type 7's odd samples).
template <int Type>
inline int UnsplitStep(LoopBank<Type> &b0, sdm::clBank &b1, uint32_t *ulpBank, const double *a,
                       double v, double r)
{
    if constexpr (Type == 0) {
        return sdm::FastL5Fixed<false>(b0, a, v * sdm::kScaleFixed, r);
    } else if constexpr (Type == 1 || Type == 3) {
        return sdm::FastL5R<Type>(b0, v, r);
    } else if constexpr (Type == 2 || Type == 4) {
        return sdm::FastL7Fixed<Type>(b0, v, r);
    } else if constexpr (Type == 5) {
        return sdm::FastL5A<false>(b0, a, v * 0.5, r);
    } else if constexpr (Type == 6) {
        return b0.Step(a, v * 0.5, r);
    } else if constexpr (Type == 7) {
        const uint32_t ulB = *ulpBank;
        *ulpBank = ulB ^ 1u;
        return ulB == 0 ? sdm::FastL7I(b0, sdm::kR7High, v, r)
                        : sdm::FastL7I(b1, sdm::kR7Low, v, r);
    } else {
        return b0.Step(v, r);
    }
}

} // namespace

// Every type's loop over a block. The input is limited a chunk at a time ahead of the loop
// filter; a restart resets the limiter and warms it up, so the rest of that chunk is
// limited again from the restarted limiter. All loop state is held in locals between
// restarts.
template <int Type, typename Src>
int32_t clDeltaSigmaModulator::Run(unsigned char *dst, int32_t *lpDstLen, const Src *src,
                                   int32_t lLength, bool bNoReset)
{
    if constexpr (Type >= 9) {
        return RunSplit<Type, Src>(dst, lpDstLen, src, lLength, bNoReset);
    } else {
        constexpr uint32_t kBits = Type == 8 ? 2 : 1;
        alignas(64) double dV[kChunk];
        uint8_t ucEvents[kChunk];
        int32_t lEvents = 0;
        int32_t lRestarts = 0;
        int32_t lBytes = 0;

        LoopBank<Type> B0;
        sdm::clBank B1;
        uint32_t ulBankLocal;
        uint64_t s0;
        uint64_t s1;
        clPacker Pack(*this);
        const double *const a = pResonators;
        auto Load = [&]() __attribute__((always_inline))
        {
            B0.Load(dState);
            if constexpr (Type == 7) B1.Load(dState + sdm::kBank);
            ulBankLocal = ulBank;
            Dither[0].GetWords(&s0, &s1);
            Pack.Load(*this);
        };
        auto Save = [&]() __attribute__((always_inline))
        {
            B0.Store(dState);
            if constexpr (Type == 7) B1.Store(dState + sdm::kBank);
            ulBank = ulBankLocal;
            Dither[0].SetWords(s0, s1);
            Pack.Save(*this);
        };
        Load();
        for (int32_t lAt = 0; lAt < lLength; lAt += kChunk) {
            const int32_t lCount = std::min(kChunk, lLength - lAt);
            LimitChunk(dV, ucEvents, src + lAt, lCount);
            for (int32_t l = 0; l < lCount; l++) {
                lEvents += ucEvents[l];
                const double r = clFastPRNG2::Draw(&s0, &s1);
                const int y = UnsplitStep<Type>(B0, B1, &ulBankLocal, a, dV[l], r);
                if (Pack.Put<kBits>(y) && !bNoReset) {
                    Save();
                    Restart();
                    lRestarts++;
                    Load();
                    if (l + 1 < lCount)
                        LimitChunk(dV + l + 1, ucEvents + l + 1, src + lAt + l + 1, lCount - l - 1);
                }
                Pack.Emit<kBits>(dst, &lBytes);
            }
        }
        Save();
        ullBlocks++;
        *lpDstLen = lBytes;
        return lEvents + lRestarts;
    }
}

// A split type unpipelined, a chunk at a time: the limiter, the first loop and the block
// form of the low-pass (the same dot products as the sample form), then the second loop
// with the alignment delay, the ring and the packing. The first half runs ahead of the
// second by up to a chunk; at a restart what it did past the restarting sample is undone:
// Dither[0] is set back to where it stood after that sample, and the FIR history to its
// last lFirTaps inputs up to it (kept in FirHist, whose first lFirTaps - 1 values are the
// FIR's history at the start of each chunk). The chunk then goes on from the next sample.
template <int Type, typename Src>
int32_t clDeltaSigmaModulator::RunSplit(unsigned char *dst, int32_t *lpDstLen, const Src *src,
                                        int32_t lLength, bool bNoReset)
{
    alignas(64) double dV[kChunk];
    alignas(64) double dLp[kChunk];
    uint8_t ucEvents[kChunk];
    int32_t lEvents = 0;
    int32_t lRestarts = 0;
    int32_t lBytes = 0;
    const int32_t lTaps = lFirTaps;
    const int32_t lHistory = lTaps - 1;
    double *const dpHist = static_cast<double *>(FirHist.GetPtr());
    double *const dpNew = dpHist + lHistory;

    LoopBank<Type> B0;
    LoopBank<Type> B1;
    uint64_t s0, s1, t0, t1;
    clPacker Pack(*this);
    const double *const a = pResonators;
    auto Load = [&]() __attribute__((always_inline))
    {
        B0.Load(dState);
        B1.Load(dState + sdm::kBank);
        Dither[0].GetWords(&s0, &s1);
        Dither[1].GetWords(&t0, &t1);
        Pack.Load(*this);
    };
    auto Save = [&]() __attribute__((always_inline))
    {
        B0.Store(dState);
        B1.Store(dState + sdm::kBank);
        Dither[0].SetWords(s0, s1);
        Dither[1].SetWords(t0, t1);
        Pack.Save(*this);
    };
    Load();
    int32_t lAt = 0;
    while (lAt < lLength) {
        const int32_t lCount = std::min(kChunk, lLength - lAt);
        const uint64_t ullStart0 = s0;
        const uint64_t ullStart1 = s1;
        lEvents += LimitChunk(dV, ucEvents, src + lAt, lCount);
        for (int32_t l = 0; l < lCount; l++)
            dpNew[l] = 2.0 * FirstStep<Type>(B0, a, dV[l], clFastPRNG2::Draw(&s0, &s1));
        pDSP->FIRFilter(dLp, dpNew, lCount);
        int32_t lDone = lCount;
        for (int32_t l = 0; l < lCount; l++) {
            const double w = FirAlign.Step(dV[l]);
            const int y = SecondStep<Type>(B1, a, w, dLp[l], clFastPRNG2::Draw(&t0, &t1));
            if (Pack.Put<1>(y) && !bNoReset) {
                // The events of the samples after this one are counted again when the
                // restarted limiter takes them.
                for (int32_t k = l + 1; k < lCount; k++)
                    lEvents -= ucEvents[k];
                s0 = ullStart0;
                s1 = ullStart1;
                for (int32_t k = 0; k <= l; k++)
                    clFastPRNG2::Draw(&s0, &s1);
                // The FIR's window depends on its last lTaps inputs alone.
                pDSP->FIRReset();
                pDSP->FIRFilter(dLp, dpNew + l + 1 - lTaps, lTaps);
                std::memmove(dpHist, dpNew + l + 1 - lHistory,
                             static_cast<size_t>(lHistory) * sizeof(double));
                Save();
                Restart();
                lRestarts++;
                Load();
                Pack.Emit<1>(dst, &lBytes);
                lDone = l + 1;
                break;
            }
            Pack.Emit<1>(dst, &lBytes);
        }
        if (lDone == lCount)
            std::memmove(dpHist, dpHist + lCount, static_cast<size_t>(lHistory) * sizeof(double));
        lAt += lDone;
    }
    Save();
    ullBlocks++;
    *lpDstLen = lBytes;
    return lEvents + lRestarts;
}

// Job 0 of the pipeline: bank 0, Dither[0], the limiter and the low-pass FIR of the
// block's first half (all of a block shorter than twice the FIR's history); the FIR
// inputs before the second half are kept for job 1, and the FIR's history is brought to
// the block's end by putting its last inputs (a window depends on its last lFirTaps
// inputs alone). The block form of the FIR shares the sample form's history and computes
// the same dot products, so pipelined blocks, the unpipelined warm-up and restarts
// continue one another exactly. Takes the buffer set ulFirstSlot.
template <int Type, typename Src>
int32_t clDeltaSigmaModulator::RunFirst(double *dpLim, double *dpLp, const Src *src,
                                        int32_t lLength, bool bLimit)
{
    int32_t lEvents = 0;
    uint8_t ucEvents[kChunk];
    for (int32_t lAt = 0; lAt < lLength; lAt += kChunk) {
        const int32_t lCount = std::min(kChunk, lLength - lAt);
        if (bLimit) {
            lEvents += LimitChunk(dpLim + lAt, ucEvents, src + lAt, lCount);
        } else if (static_cast<const void *>(src) != static_cast<const void *>(dpLim)) {
            for (int32_t l = 0; l < lCount; l++)
                dpLim[lAt + l] = static_cast<double>(src[lAt + l]);
        }
    }
    LoopBank<Type> B0;
    B0.Load(dState);
    uint64_t s0, s1;
    Dither[0].GetWords(&s0, &s1);
    const double *const a = pResonators;
    for (int32_t l = 0; l < lLength; l++)
        dpLp[l] = 2.0 * FirstStep<Type>(B0, a, dpLim[l], clFastPRNG2::Draw(&s0, &s1));
    B0.Store(dState);
    Dither[0].SetWords(s0, s1);
    const uint32_t s = ulFirstSlot;
    const int32_t lHistory = lFirTaps - 1;
    const int32_t lHalf = lLength / 2;
    lSplit[s] = lLength;
    if (lHistory > 0 && lHalf >= lHistory && lLength - lHalf >= lHistory) {
        lSplit[s] = lHalf;
        const size_t uBytes = static_cast<size_t>(lHistory) * sizeof(double);
        std::memcpy(TailBuf[s].GetPtr(), dpLp + lHalf - lHistory, uBytes);
        // The history at the block's end, from the second half's last raw inputs (read
        // before the first half is filtered in place; the halves do not overlap).
        double *dpScratch = static_cast<double *>(Scratch[0].GetPtr());
        if (lHalf > 0) pDSP->FIRFilter(dpLp, lHalf);
        std::memcpy(dpScratch, dpLp + lLength - lHistory, uBytes);
        pDSP->FIRFilter(dpScratch, lHistory);
        return lEvents;
    }
    if (lLength > 0) pDSP->FIRFilter(dpLp, lLength);
    return lEvents;
}

// Job 1: bank 1, Dither[1], FirAlign, the ring, the packing and the destination. A loop
// that leaves the density band is marked (once) and its bank started afresh, so the rest
// of the block is packed from a quiet loop; the caller restarts after both jobs.
template <int Type>
int32_t clDeltaSigmaModulator::RunSecond(unsigned char *dst, int32_t *lpBytes, const double *dpLim,
                                         double *dpLp, int32_t lLength, bool bNoReset)
{
    // The low-pass of the second half job 0 left, through the copy of the FIR refilled
    // with the inputs just before it.
    const uint32_t o = ulFirstSlot ^ 1u;
    const int32_t lFrom = lSplit[o];
    if (lFrom < lLength) {
        const int32_t lHistory = lFirTaps - 1;
        double *dpScratch = static_cast<double *>(Scratch[1].GetPtr());
        std::memcpy(dpScratch, TailBuf[o].GetPtr(), static_cast<size_t>(lHistory) * sizeof(double));
        pDSP2->FIRFilter(dpScratch, lHistory);
        pDSP2->FIRFilter(dpLp + lFrom, lLength - lFrom);
    }
    alignas(64) double dW[kChunk];
    int32_t lBytes = 0;
    bool bRestart = false;
    LoopBank<Type> B1;
    B1.Load(dState + sdm::kBank);
    uint64_t t0, t1;
    Dither[1].GetWords(&t0, &t1);
    clPacker Pack(*this);
    const double *const a = pResonators;
    for (int32_t lAt = 0; lAt < lLength; lAt += kChunk) {
        const int32_t lCount = std::min(kChunk, lLength - lAt);
        FirAlign.Process(dW, dpLim + lAt, lCount);
        for (int32_t l = 0; l < lCount; l++) {
            const int y =
                SecondStep<Type>(B1, a, dW[l], dpLp[lAt + l], clFastPRNG2::Draw(&t0, &t1));
            if (Pack.Put<1>(y) && !bNoReset && !bRestart) {
                bRestart = true;
                const double dQuiet[sdm::kBank] = {};
                B1.Load(dQuiet);
            }
            Pack.Emit<1>(dst, &lBytes);
        }
    }
    B1.Store(dState + sdm::kBank);
    Dither[1].SetWords(t0, t1);
    Pack.Save(*this);
    *lpBytes = lBytes;
    return bRestart ? 1 : 0;
}

// The installed loops of each type.
template <int Type> struct clInstall {
    static void Into(clDeltaSigmaModulator &M)
    {
        M.pfnKernel = &clDeltaSigmaModulator::Run<Type, double>;
        M.pfnKernelFloat = &clDeltaSigmaModulator::Run<Type, float>;
        if constexpr (Type >= 9) {
            if (M.bPipelined) {
                M.pfnFirst = &clDeltaSigmaModulator::RunFirst<Type, double>;
                M.pfnFirstFloat = &clDeltaSigmaModulator::RunFirst<Type, float>;
                M.pfnSecond = &clDeltaSigmaModulator::RunSecond<Type>;
            }
        }
    }
};

void clDeltaSigmaModulator::Initialize(int32_t lRate, int32_t lType, uint32_t ulSeed)
{
    ThreadPoolDestroy();
    pfnKernel = nullptr;
    pfnKernelFloat = nullptr;
    pfnFirst = nullptr;
    pfnFirstFloat = nullptr;
    pfnSecond = nullptr;

    const uint32_t c = lRate / kDsd64 > 0 ? static_cast<uint32_t>(lRate / kDsd64) : 1u;
    const bool bTwoBit = lType == 8;
    ullWindow = 28ull * c;
    ulSlot = 0;
    ulNBits = bTwoBit ? 2 : 1;
    // The band of the density check; 2-bit symbols carry twice the set bits, so their band
    // is doubled and the zero level (one set bit a symbol) sits mid-band as for 1 bit.
    ulMinOnes = (bTwoBit ? 8 : 4) * c;
    ulMaxOnes = (bTwoBit ? 48 : 24) * c;
    Bucket.SetSize(ullWindow);

    const bool bHigh = lRate >= sdm::kHighRate;
    lFirDelay = 0;
    lFirTaps = 0;
    int32_t lTaps = 0;
    double dCutoff = 0.0;
    switch (lType) {
    case 0:
        clInstall<0>::Into(*this);
        pResonators = bHigh ? sdm::kR5High : sdm::kR5Low;
        break;
    case 1:
        clInstall<1>::Into(*this);
        pResonators = nullptr;
        break;
    case 2:
        clInstall<2>::Into(*this);
        pResonators = nullptr;
        break;
    case 3:
        clInstall<3>::Into(*this);
        pResonators = nullptr;
        break;
    case 4:
        clInstall<4>::Into(*this);
        pResonators = nullptr;
        break;
    case 5:
        clInstall<5>::Into(*this);
        pResonators = bHigh ? sdm::kR5High : sdm::kR5Low;
        break;
    case 6:
        clInstall<6>::Into(*this);
        pResonators = bHigh ? sdm::kR7High : sdm::kR7Low;
        break;
    case 7:
        clInstall<7>::Into(*this);
        pResonators = sdm::kR7High;
        break;
    case 8:
        clInstall<8>::Into(*this);
        pResonators = nullptr;
        break;
    case 9:
        clInstall<9>::Into(*this);
        pResonators = bHigh ? sdm::kR5High : sdm::kR5Low;
        lTaps = 255;
        dCutoff = bHigh ? 50000.0 : 75000.0;
        break;
    case 10:
        clInstall<10>::Into(*this);
        pResonators = bHigh ? sdm::kR5High : sdm::kR5Low;
        lTaps = 255;
        dCutoff = bHigh ? 50000.0 : 75000.0;
        break;
    case 11:
        clInstall<11>::Into(*this);
        pResonators = bHigh ? sdm::kR7High : sdm::kR7Low;
        lTaps = 383;
        dCutoff = bHigh ? 50000.0 : 67500.0;
        break;
    default:
        throw std::range_error("clDeltaSigmaModulator::Initialize(): invalid modulator");
    }
    try {
        if (lTaps > 0) {
            pDSP->FIRDesignHFT(dCutoff / 1411200.0, lTaps, false);
            lFirDelay = pDSP->FIRPeakIndex(static_cast<const double *>(nullptr), 0);
            FirAlign.SetSize(lFirDelay, 0.0);
            FirHist.SetSizeZero(static_cast<int32_t>((lTaps - 1 + kChunk) * sizeof(double)), 64);
            clDSPAlloc Coeffs;
            const int32_t lCount = pDSP->FIRGetCoefficients(Coeffs);
            pDSP2->FIRInitialize(static_cast<const double *>(Coeffs.GetPtr()), lCount);
            for (int32_t k = 0; k < 2; k++) {
                TailBuf[k].SetSizeZero(static_cast<int32_t>((lTaps - 1) * sizeof(double)), 64);
                Scratch[k].SetSizeZero(static_cast<int32_t>((lTaps - 1) * sizeof(double)), 64);
            }
            lFirTaps = lTaps;
        }
        WarmIn.SetSize(static_cast<size_t>(kWarmUpChunk) * sizeof(double), 64);
        WarmOut.SetSize(static_cast<size_t>(kWarmUpChunk), 64);

        Seeder.Seed(ulSeed);
        Dither[0].Reseed(Seeder.Next());
        Dither[1].Reseed(Seeder.Next());
        ThreadPoolCreate(2);
        Reset();
    } catch (...) {
        pfnKernel = nullptr;
        pfnKernelFloat = nullptr;
        pfnFirst = nullptr;
        pfnFirstFloat = nullptr;
        pfnSecond = nullptr;
        throw;
    }
}

void clDeltaSigmaModulator::Reset()
{
    ulSlot = 0;
    ullBlocks = 0;
    ulBitsLeft = 8;
    ucByte = 0xAA;
    ulBank = 0;
    std::memset(dState, 0, sizeof(dState));
    bPipeEmpty = true;
    Limiter.Reset();
    if (pfnKernel != nullptr) WarmUp();
}

// 0.01 and then tiny noise (2^-23 of the seeder's values), 1,048,576 samples run with the
// density check off, output discarded. Run in chunks through one small buffer: the loop
// is sequential, so the result is that of one call over the whole signal, which counts as
// one block. Always the unpipelined loop, in the calling thread: a warm-up through the
// pipeline would leave its last block waiting, and the caller's first block would then
// need room for the whole warm-up.
void clDeltaSigmaModulator::WarmUp()
{
    clFlushDenormals Guard;
    double *dpIn = static_cast<double *>(WarmIn.GetPtr());
    unsigned char *ucpOut = static_cast<unsigned char *>(WarmOut.GetPtr());
    for (int32_t lDone = 0; lDone < kWarmUpLength; lDone += kWarmUpChunk) {
        for (int32_t l = 0; l < kWarmUpChunk; l++)
            dpIn[l] = (lDone + l == 0) ? 0.01 : Seeder.NextDouble() * 1.1920928955078125e-07;
        int32_t lRoom = WarmOut.GetSize();
        (this->*pfnKernel)(ucpOut, &lRoom, dpIn, kWarmUpChunk, true);
    }
    ullBlocks = 1;
}

// A restart from inside the sample loop: the loop and limiter start again and warm up,
// but the caller's partly packed byte and its bit count go on where they were.
void clDeltaSigmaModulator::Restart()
{
    const uint8_t ucKeep = ucByte;
    const uint32_t ulKeep = ulBitsLeft;
    const uint64_t ullKeepBlocks = ullBlocks;
    Reset();
    ucByte = ucKeep;
    ulBitsLeft = ulKeep;
    ullBlocks = ullKeepBlocks;
}

int32_t clDeltaSigmaModulator::Enter(int32_t *lpDstLen, int32_t lLength)
{
    if (pfnKernel == nullptr)
        throw std::runtime_error("clDeltaSigmaModulator::Process(): !bInitialized");
    if (lLength < 0) lLength = 0;
    if (static_cast<int64_t>(*lpDstLen) * 8 < static_cast<int64_t>(lLength) * ulNBits)
        throw std::runtime_error("(*lpDstLen << 3) < lLength * ulNBits");
    if (lLength == 0) {
        ullBlocks++;
        *lpDstLen = 0;
    }
    return lLength;
}

int32_t clDeltaSigmaModulator::Process(unsigned char *dst, int32_t *lpDstLen, const double *src,
                                       int32_t lLength, bool bNoReset)
{
    if (pfnFirst != nullptr) return ProcessPipelined(dst, lpDstLen, src, lLength, bNoReset);
    lLength = Enter(lpDstLen, lLength);
    if (lLength == 0) return 0;
    clFlushDenormals Guard;
    return (this->*pfnKernel)(dst, lpDstLen, src, lLength, bNoReset);
}

int32_t clDeltaSigmaModulator::Process(unsigned char *dst, int32_t *lpDstLen, const float *src,
                                       int32_t lLength, bool bNoReset)
{
    if (pfnFirst != nullptr) return ProcessPipelined(dst, lpDstLen, src, lLength, bNoReset);
    lLength = Enter(lpDstLen, lLength);
    if (lLength == 0) return 0;
    clFlushDenormals Guard;
    return (this->*pfnKernelFloat)(dst, lpDstLen, src, lLength, bNoReset);
}

// The new block's first half on worker 0 beside the previous block's second half on worker
// 1. Nothing changes before both room checks pass.
template <typename Src>
int32_t clDeltaSigmaModulator::ProcessPipelined(unsigned char *dst, int32_t *lpDstLen,
                                                const Src *src, int32_t lLength, bool bNoReset)
{
    if (lLength < 0) lLength = 0;
    const uint32_t s = ulSlot;
    const uint32_t o = s ^ 1u;
    const int32_t lPrev = bPipeEmpty ? lLength : lSlotCount[o];
    const int64_t llRoomBits = static_cast<int64_t>(*lpDstLen) * 8;
    if (llRoomBits < static_cast<int64_t>(lLength) * ulNBits ||
        llRoomBits < static_cast<int64_t>(lPrev) * ulNBits)
        throw std::runtime_error("(*lpDstLen << 3) < lLength * ulNBits");

    double *dpLimCur = Reserve(LimBuf[s], lLength);
    double *dpLpCur = Reserve(LpBuf[s], lLength);
    lSlotCount[s] = lLength;
    if (bPipeEmpty) {
        // Priming: a block of tiny noise of the caller's length stands in for the block
        // before, so the first call writes as many bytes as every later one.
        double *dpLim = Reserve(LimBuf[o], lLength);
        double *dpLp = Reserve(LpBuf[o], lLength);
        for (int32_t l = 0; l < lLength; l++)
            dpLim[l] = dpLp[l] = Seeder.NextDouble() * 1.1920928955078125e-07;
        lSlotCount[o] = lLength;
        lSplit[o] = lLength; // already the low-passed stream
        bPipeEmpty = false;
    }

    Job.fpSrc = nullptr;
    Job.dpSrc = nullptr;
    if constexpr (std::is_same_v<Src, float>)
        Job.fpSrc = src;
    else
        Job.dpSrc = src;
    Job.dpLimCur = dpLimCur;
    Job.dpLpCur = dpLpCur;
    Job.dpLimPrev = static_cast<double *>(LimBuf[o].GetPtr());
    Job.dpLpPrev = static_cast<double *>(LpBuf[o].GetPtr());
    Job.ucpDst = dst;
    Job.lCount = lLength;
    Job.lPrevCount = lPrev;
    Job.lRoom = *lpDstLen;
    Job.lBytes = 0;
    Job.bNoReset = bNoReset;
    Job.lEvents = 0;
    Job.lRestarts = 0;
    ulFirstSlot = s;
    void *Args[2] = {reinterpret_cast<void *>(static_cast<intptr_t>(sizeof(Src))), nullptr};
    try {
        ThreadPoolSubmit(2, Args);
    } catch (...) {
        // Both blocks are half done: start the next call from an empty pipeline.
        bPipeEmpty = true;
        throw;
    }

    const int32_t lRestarts = Job.lRestarts;
    if (lRestarts > 0) {
        // The loop left its band in the previous block: reset and warm up here, now that
        // neither worker runs, keeping the packing; then the waiting block's first half
        // again through the warmed-up first loop, from its limited input. The low-pass
        // history and the alignment delay still hold the overload (and the runaway first
        // loop's output): they start silent, or the warm-up would run the fresh loop into
        // them and end unstable.
        pDSP->FIRReset();
        FirAlign.Clear(0.0);
        Restart();
        bPipeEmpty = false;
        clFlushDenormals Guard;
        ulFirstSlot = s;
        (this->*pfnFirst)(dpLimCur, dpLpCur, dpLimCur, lLength, false);
    }
    ulSlot = o;
    ullBlocks++;
    *lpDstLen = Job.lBytes;
    return Job.lEvents + lRestarts;
}

void clDeltaSigmaModulator::ThreadPoolExecute(int32_t lThreadIdx, void *vpArg)
{
    if (lThreadIdx == 0) {
        if (reinterpret_cast<intptr_t>(vpArg) == static_cast<intptr_t>(sizeof(float)))
            Job.lEvents =
                (this->*pfnFirstFloat)(Job.dpLimCur, Job.dpLpCur, Job.fpSrc, Job.lCount, true);
        else
            Job.lEvents = (this->*pfnFirst)(Job.dpLimCur, Job.dpLpCur, Job.dpSrc, Job.lCount, true);
    } else {
        Job.lRestarts = (this->*pfnSecond)(Job.ucpDst, &Job.lBytes, Job.dpLimPrev, Job.dpLpPrev,
                                           Job.lPrevCount, Job.bNoReset);
    }
}
