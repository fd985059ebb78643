// The closed-form interpolator: windowed blocks, a short forward and a long inverse real
// transform, and the overlap of the normal and fast schemes.
#include "dsp/resampling/closedinterpolator.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/gpumakers.h"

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
      lShift(2), pDSP(nullptr), pFFTShort(nullptr), pFFTLong(nullptr)
{
    std::unique_ptr<clDSPOp> DSP(dspop_new());
    std::unique_ptr<clDSPOp> Short(dspop_new());
    std::unique_ptr<clDSPOp> Long(dspop_new());
    pDSP = DSP.release();
    pFFTShort = Short.release();
    pFFTLong = Long.release();
}

clClosedInterpolator::~clClosedInterpolator()
{
    delete pDSP;
    delete pFFTShort;
    delete pFFTLong;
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
    if (pDSP == nullptr || pFFTShort == nullptr || pFFTLong == nullptr)
        throw std::runtime_error("clClosedInterpolator::Initialize(): internal state error");

    bReady = false;
    bNormal = bNormalP;
    bPrimed = false;
    lLength = lLengthP;
    lBlock = static_cast<int32_t>(llBlock);
    lKeep = bNormal != 0 ? (lLength / 4) * 3 : lLength / 2;
    lShift = bNormal != 0 ? 2 : 1;
    lBins = lBlock / 2 + 1;

    SizeDoubles(Work, lBlock);
    SizeDoubles(Tail, lKeep);
    SizeDoubles(Spectrum, 2 * static_cast<int64_t>(lBins));
    SizeDoubles(Overlap, lBlock >> lShift);
    float *fpWindow =
        static_cast<float *>(WindowF.SetSize(static_cast<size_t>(lLength) * sizeof(float), kAlign));
    double *dpWindow = static_cast<double *>(SizeDoubles(WindowD, lLength));
    pFFTShort->FFTInitialize(lLength, true);
    pFFTLong->FFTInitialize(lBlock, true);
    pDSP->WinTukey(fpWindow, static_cast<float>(kTukeyAlpha), lLength);
    pDSP->WinTukey(dpWindow, kTukeyAlpha, lLength);
    bReady = true;
}

template <typename T>
bool clClosedInterpolator::ProcessT(T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen,
                                    const T *pWindow)
{
    using Complex = std::conditional_t<std::is_same_v<T, double>, clDSPComplexD, clDSPComplexF>;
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

    T *pWork = static_cast<T *>(Work.GetPtr());
    T *pTail = static_cast<T *>(Tail.GetPtr());
    T *pOverlap = static_cast<T *>(Overlap.GetPtr());
    Complex *pSpectrum = static_cast<Complex *>(Spectrum.GetPtr());
    const int32_t lQuarter = lBlock / 4;
    while (InFifo.Get(pWork + lKeep, lNew)) {
        std::memcpy(pWork, pTail, static_cast<size_t>(lKeep) * sizeof(T));
        std::memcpy(pTail, pWork + lNew, static_cast<size_t>(lKeep) * sizeof(T));
        pDSP->Mul(pWork, pWindow, lLength);
        pFFTShort->FFTForward(pSpectrum, pWork);
        pFFTLong->FFTInverse(pWork, pSpectrum);
        if (bNormal != 0) {
            for (int32_t i = 0; i < lQuarter; i++)
                pOverlap[i] = (pOverlap[i] + pWork[lQuarter + i]) * T(0.5);
            OutFifo.Put(pOverlap, lQuarter);
            std::memcpy(pOverlap, pWork + 2 * lQuarter, static_cast<size_t>(lQuarter) * sizeof(T));
        } else {
            OutFifo.Put(pWork + lQuarter, 2 * lQuarter);
        }
    }
    return OutFifo.Get(pDest, lDstLen);
}

bool clClosedInterpolator::Process(double *dpDest, int32_t lDstLen, const double *dpSrc,
                                   int32_t lSrcLen)
{
    return ProcessT(dpDest, lDstLen, dpSrc, lSrcLen, static_cast<const double *>(WindowD.GetPtr()));
}

bool clClosedInterpolator::Process(float *fpDest, int32_t lDstLen, const float *fpSrc,
                                   int32_t lSrcLen)
{
    return ProcessT(fpDest, lDstLen, fpSrc, lSrcLen, static_cast<const float *>(WindowF.GetPtr()));
}

void clClosedInterpolator::Reset()
{
    InFifo.Reset();
    OutFifo.Reset();
    Spectrum.Zero();
    Tail.Zero();
    Overlap.Zero();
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
