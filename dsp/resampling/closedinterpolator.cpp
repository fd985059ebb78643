// The closed-form interpolator: windowed blocks, a short forward and a long inverse real
// transform, and the overlap of the normal and fast schemes.
#include "dsp/resampling/closedinterpolator.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/gpumakers.h"
#include "dsp/transforms/exponent.h"
#include "dsp/transforms/transform.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

// The largest transform the library sets up, in points.
constexpr int64_t kMaxBlock = int64_t{1} << 26;
constexpr size_t kAlign = 64;
constexpr double kTukeyAlpha = 0.5;

void *SizeDoubles(clDSPAlloc &Buffer, int64_t llCount)
{
    void *vpData = Buffer.SetSize(static_cast<size_t>(llCount) * sizeof(double), kAlign);
    Buffer.Zero();
    return vpData;
}

} // namespace

bool IsPowerOfTwo(int32_t lValue)
{
    return lValue >= 1 && (lValue & (lValue - 1)) == 0;
}

clClosedInterpolator::clClosedInterpolator()
    : bNormal(1), bPrimed(false), bReady(false), lLength(0), lKeep(0), lBins(0), lBlock(0),
      lShift(2), lCurrent(0), pDSP(nullptr), pTransform(nullptr)
{
    pDSP = dspop_new();
}

clClosedInterpolator::~clClosedInterpolator()
{
    delete pDSP;
    delete pTransform;
}

template <typename T> void clClosedInterpolator::SetUpTables(clTables &Tables, int32_t lSize)
{
    // The sizes and the filling of the vector library's real transforms: one transform of
    // zeros builds the twiddle and cosine tables (the very tables it builds).
    const int64_t llWork = 2 + (int64_t{1} << (transforms::TwosExp(lSize) / 2));
    int32_t *lpWork = static_cast<int32_t *>(
        Tables.WorkInts.SetSize(static_cast<size_t>(llWork) * sizeof(int32_t), kAlign));
    T *pTable =
        static_cast<T *>(Tables.Table.SetSize(static_cast<size_t>(lSize / 2) * sizeof(T), kAlign));
    lpWork[0] = lpWork[1] = 0;
    // Work holds lBlock >= lSize doubles, all zero here; it is zeroed again afterwards.
    T *pScratch = static_cast<T *>(Work.GetPtr());
    pTransform->RFFT(lSize, 1, pScratch, lpWork, pTable);
}

void clClosedInterpolator::Initialize(int32_t lFactor, int32_t lLengthP, int32_t bNormalP)
{
    if (lFactor < 1) throw std::range_error("clClosedInterpolator::Initialize(): lFactor <= 0");
    if (!IsPowerOfTwo(lFactor) || !IsPowerOfTwo(lLengthP) || lLengthP < 4)
        throw std::range_error(
            "clClosedInterpolator::Initialize(): lFactor or lLength not a power of two");
    const int64_t llBlock = int64_t{lFactor} * lLengthP;
    if (llBlock > kMaxBlock)
        throw std::range_error("clClosedInterpolator::Initialize(): lFactor * lLength too large");
    if (pDSP == nullptr)
        throw std::runtime_error("clClosedInterpolator::Initialize(): internal state error");

    bReady = false;
    bNormal = bNormalP;
    bPrimed = false;
    lLength = lLengthP;
    lBlock = static_cast<int32_t>(llBlock);
    lKeep = bNormal != 0 ? (lLength / 4) * 3 : lLength / 2;
    lShift = bNormal != 0 ? 2 : 1;
    lBins = lBlock / 2 + 1;
    lCurrent = 0;

    delete pTransform;
    pTransform = nullptr;
    pTransform = new clTransformS;
    SizeDoubles(Work, lBlock);
    if (bNormal != 0)
        SizeDoubles(WorkOther, lBlock);
    else
        WorkOther.Free();
    SizeDoubles(Tail, lKeep);
    float *fpWindow =
        static_cast<float *>(WindowF.SetSize(static_cast<size_t>(lLength) * sizeof(float), kAlign));
    double *dpWindow = static_cast<double *>(SizeDoubles(WindowD, lLength));
    SetUpTables<double>(ShortD, lLength);
    SetUpTables<double>(LongD, lBlock);
    SetUpTables<float>(ShortF, lLength);
    SetUpTables<float>(LongF, lBlock);
    Work.Zero();
    pDSP->WinTukey(fpWindow, static_cast<float>(kTukeyAlpha), lLength);
    pDSP->WinTukey(dpWindow, kTukeyAlpha, lLength);
    bReady = true;
}

// Per block: the window, the forward transform of L values scaled by 2/L, the spectrum's
// L/2 + 1 bins at the bottom of M/2 + 1 zeros (M = factor x L) and the inverse transform of
// M values, all in place in the work block. The numbers are those of the vector library's
// FFTForward (values times 2/L, then the transform) and FFTInverse (packed layout, then the
// transform) on the same buffers; only the copies in between are gone, and the inverse
// skips the steps that would combine the zeros above bin L/2 into zeros.
template <typename T>
bool clClosedInterpolator::ProcessT(T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen,
                                    const T *pWindow, clTables &Short, clTables &Long)
{
    if (!bReady) return false;
    if (lSrcLen < 0) lSrcLen = 0;
    const int32_t lNew = lLength - lKeep;
    if (!bPrimed) {
        if (lNew - lSrcLen >= 1) {
            const std::vector<T> Zeros(static_cast<size_t>(lNew - lSrcLen), T(0));
            InFifo.Put(Zeros.data(), lNew - lSrcLen);
        }
        bPrimed = true;
    }
    InFifo.Put(pSrc, lSrcLen);

    T *pTail = static_cast<T *>(Tail.GetPtr());
    int32_t *lpShortWork = static_cast<int32_t *>(Short.WorkInts.GetPtr());
    T *pShortTable = static_cast<T *>(Short.Table.GetPtr());
    int32_t *lpLongWork = static_cast<int32_t *>(Long.WorkInts.GetPtr());
    T *pLongTable = static_cast<T *>(Long.Table.GetPtr());
    const T tScale = T(2) / static_cast<T>(lLength);
    const int32_t lQuarter = lBlock / 4;
    // When this call's blocks complete the request, the outputs go straight to dest (the
    // FIFO's first): only what is left over passes through the FIFO.
    const int32_t lPerBlock = bNormal != 0 ? lQuarter : 2 * lQuarter;
    const int64_t llMade = int64_t{InFifo.GetCount() / lNew} * lPerBlock;
    const int32_t lHeld = OutFifo.GetCount();
    T *pDirect = pDest;
    int32_t lDirect = 0; // outputs still to be written to pDirect
    if (lDstLen > lHeld && lHeld + llMade >= lDstLen) {
        OutFifo.Get(pDest, lHeld);
        pDirect = pDest + lHeld;
        lDirect = lDstLen - lHeld;
    }
    const bool bDirect = lDirect > 0;
    for (;;) {
        T *pWork = static_cast<T *>((lCurrent == 0 ? Work : WorkOther).GetPtr());
        if (!InFifo.Get(pWork + lKeep, lNew)) break;
        std::memcpy(pWork, pTail, static_cast<size_t>(lKeep) * sizeof(T));
        std::memcpy(pTail, pWork + lNew, static_cast<size_t>(lKeep) * sizeof(T));
        pDSP->Mul(pWork, pWindow, lLength);
        pDSP->Mul(pWork, tScale, lLength);
        pTransform->RFFT(lLength, 1, pWork, lpShortWork, pShortTable);
        if (lBlock > lLength) {
            // Packed [R0, R(L/2), Re 1, Im 1, ...] to [R0, R(M/2) = 0, Re 1, Im 1, ...,
            // Re L/2 = R(L/2), Im L/2 = 0, zeros].
            pWork[lLength] = pWork[1];
            pWork[lLength + 1] = T(0);
            pWork[1] = T(0);
            pTransform->RFFTBackwardLow(lBlock, pWork, lpLongWork, pLongTable, lLength + 2);
        } else {
            pTransform->RFFT(lBlock, -1, pWork, lpLongWork, pLongTable);
        }
        if (bNormal != 0) {
            // Each output the mean of this block's first estimate and the last block's
            // second, which the other work block still holds.
            T *pPrevious =
                static_cast<T *>((lCurrent == 0 ? WorkOther : Work).GetPtr()) + 2 * lQuarter;
            T *pMean = pWork + lQuarter;
            const int32_t lOut = lDirect < lQuarter ? lDirect : lQuarter;
            for (int32_t i = 0; i < lOut; i++)
                pDirect[i] = (pPrevious[i] + pMean[i]) * T(0.5);
            for (int32_t i = lOut; i < lQuarter; i++)
                pMean[i] = (pPrevious[i] + pMean[i]) * T(0.5);
            OutFifo.Put(pMean + lOut, lQuarter - lOut);
            pDirect += lOut;
            lDirect -= lOut;
            lCurrent ^= 1;
        } else {
            const int32_t lOut = lDirect < lPerBlock ? lDirect : lPerBlock;
            std::memcpy(pDirect, pWork + lQuarter, static_cast<size_t>(lOut) * sizeof(T));
            OutFifo.Put(pWork + lQuarter + lOut, lPerBlock - lOut);
            pDirect += lOut;
            lDirect -= lOut;
        }
    }
    return bDirect || OutFifo.Get(pDest, lDstLen);
}

bool clClosedInterpolator::Process(double *dpDest, int32_t lDstLen, const double *dpSrc,
                                   int32_t lSrcLen)
{
    return ProcessT(dpDest, lDstLen, dpSrc, lSrcLen, static_cast<const double *>(WindowD.GetPtr()),
                    ShortD, LongD);
}

bool clClosedInterpolator::Process(float *fpDest, int32_t lDstLen, const float *fpSrc,
                                   int32_t lSrcLen)
{
    return ProcessT(fpDest, lDstLen, fpSrc, lSrcLen, static_cast<const float *>(WindowF.GetPtr()),
                    ShortF, LongF);
}

void clClosedInterpolator::Reset()
{
    InFifo.Reset();
    OutFifo.Reset();
    Work.Zero();
    WorkOther.Zero();
    Tail.Zero();
    lCurrent = 0;
}

template <typename T> void clClosedInterpolator::PrimeT()
{
    if (!bReady) return;
    // With N zeros ahead, the input put so far always exceeds the output asked for by at
    // least N - 1 samples, so the blocks completed cover every request. Through the virtual
    // Process, so a derived class primes the same way; after Initialize the zeros are a
    // whole block and Process adds none of its own.
    const int32_t lNew = lLength - lKeep;
    const std::vector<T> Zeros(static_cast<size_t>(lNew), T(0));
    T Unused = T(0);
    Process(&Unused, 0, Zeros.data(), lNew);
}

void clClosedInterpolator::Prime()
{
    PrimeT<double>();
}

void clClosedInterpolator::PrimeFloat()
{
    PrimeT<float>();
}

bool clClosedInterpolator::IsCuda()
{
    return false;
}

clClosedInterpolator *closedinterpolator_new()
{
    const clGpuMakers *pMakers = resampling_gpu_makers();
    if (pMakers != nullptr && pMakers->pfnClosedInterpolator != nullptr) {
        if (clClosedInterpolator *pGpu = pMakers->pfnClosedInterpolator()) return pGpu;
    }
    return new clClosedInterpolator;
}
