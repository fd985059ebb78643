// The FFT interpolator and decimator: set-up of the inner convolution filter in its design
// and prototype forms, zero insertion and decimation around it.
#include "dsp/resampling/fftmultirate.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/filter.h"
#include "dsp/resampling/polyphasevariants.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The band and cut-off constants are single-precision values; the double form widens them.
constexpr float kPassEdge = 0.95f;
constexpr float kStopEdge = 1.05f;
constexpr float kAttenuation = 144.49f;
constexpr float kOverlap = 0.75f;
constexpr float kKaiserAlpha = 7.0f;
constexpr int32_t kWindowKaiserAlpha = 2;
constexpr int32_t kOverlapAdd = 2;
constexpr uint32_t kExtendedSinc = 2;
constexpr size_t kAlign = 64;

// Brings the double-precision design into the sample type of the filter; for float the values are
// rounded to single precision.
template <typename T> void Convert(T *pDest, const double *dpSrc, int32_t lCount)
{
    for (int32_t i = 0; i < lCount; i++)
        pDest[i] = static_cast<T>(dpSrc[i]);
}

} // namespace

clFFTMultiRate::clFFTMultiRate()
    : bInitialized(false), lFactor(0), lLength(0), lTaps(0), pDSP(nullptr), pFilter(nullptr)
{
    // Both objects stay in a unique_ptr until the second one exists. If filter_new throws, the
    // clDSPOp is freed on the way out, since no destructor runs for a half-built object.
    std::unique_ptr<clDSPOp> DSP(dspop_new());
    std::unique_ptr<clFilter> Filter(filter_new());
    pDSP = DSP.release();
    pFilter = Filter.release();
}

clFFTMultiRate::~clFFTMultiRate()
{
    // An exception leaving a destructor would end the program, so it is swallowed. The filter is
    // called directly because the derived parts and their Uninitialize overrides are already gone
    // here.
    try {
        if (bInitialized) pFilter->Uninitialize();
    } catch (...) {
    }
    delete pFilter;
    delete pDSP;
}

template <typename T>
bool clFFTMultiRate::InitializeDesignT(int32_t lFactorP, int32_t lLengthP, const T *pMagnitudes,
                                       bool bHighPass)
{
    // This is a virtual call, so on an interpolator or decimator it frees Work as well. It comes
    // before the argument checks: a refused call still drops an earlier set-up.
    if (bInitialized) Uninitialize();
    if (lFactorP < 2) return false;
    // |INT32_MIN| does not exist; no filter is that long anyway.
    if (lLengthP == std::numeric_limits<int32_t>::min()) return false;
    const T Factor = static_cast<T>(lFactorP);
    bool bReady;
    if (lLengthP > 0) {
        bReady = pFilter->Initialize(lLengthP, pMagnitudes, static_cast<T>(kOverlap),
                                     static_cast<T>(kKaiserAlpha), kWindowKaiserAlpha, kOverlapAdd);
        if (bReady) {
            // Factor 4 gives 0.2375. With 1024 taps there are 513 response bins, and 0.2375 x 513
            // = 121.8 becomes 121 passed bins. The setter writes the rounded edge back, hence the
            // local variable.
            T Cutoff = (T(1) / Factor) * static_cast<T>(kPassEdge);
            if (bHighPass)
                pFilter->SetHighPass(&Cutoff);
            else
                pFilter->SetLowPass(&Cutoff, false);
        }
    } else {
        const T Pass = static_cast<T>(kPassEdge) / Factor;
        const T Stop = static_cast<T>(kStopEdge) / Factor;
        // The high-pass takes the edges swapped, as its pass band lies above its stop band. For
        // factor 4 that is pass 0.2625 and stop 0.2375; the filter refuses a high-pass whose pass
        // edge is not the greater.
        bReady = bHighPass ? pFilter->InitializeHighPass(Stop, Pass, static_cast<T>(kAttenuation),
                                                         static_cast<T>(kOverlap))
                           : pFilter->InitializeLowPass(Pass, Stop, static_cast<T>(kAttenuation),
                                                        static_cast<T>(kOverlap));
    }
    if (!bReady) {
        pFilter->Uninitialize();
        return false;
    }
    lFactor = lFactorP;
    // For a length of 0 or below this is the caller's number, not the length the filter worked out
    // from the band edges.
    lLength = lLengthP < 0 ? -lLengthP : lLengthP;
    lTaps = lLength;
    bInitialized = true;
    return true;
}

// Loads the prototype as a finished impulse response. For factor 3 it has 1048572 taps, padded to
// 1048576, and the filter then works in blocks of 2097152.
template <typename T> bool clFFTMultiRate::InitializePrototypeT(int32_t lFactorP, bool bFlip)
{
    if (bInitialized) Uninitialize();
    if (lFactorP < 1) return false;
    std::unique_ptr<clPolyphaseExt> Design(new clPolyphaseExt);
    Design->Initialize(lFactorP, kExtendedSinc);
    const int32_t lProtoLength = Design->GetLength();
    const int32_t lPadded = clDSPOp::ToPowerOfTwo(lProtoLength);
    clDSPAlloc Buffer;
    T *pBuffer = AlignedBlockFor<T>(Buffer, lPadded, kAlign);
    // Convert fills the first lProtoLength elements; the padding behind them must be zero so that
    // it adds no taps.
    pDSP->Zero(pBuffer, lPadded);
    Convert(pBuffer, Design->GetCoeffs(), lProtoLength);
    Design.reset();
    pDSP->Mul(pBuffer, T(1) / static_cast<T>(lFactorP), lPadded);
    if (bFlip) {
        const int32_t lPeak = pDSP->PeakIndex(pBuffer, lPadded);
        // Turning the peak h into -h subtracts 2h at that one tap and leaves the others as they
        // are.
        pBuffer[lPeak] = -pBuffer[lPeak];
    }
    if (!pFilter->SetImpulse(pBuffer, lPadded, kOverlapAdd)) {
        pFilter->Uninitialize();
        return false;
    }
    lFactor = lFactorP;
    lLength = lPadded;
    lTaps = lProtoLength;
    bInitialized = true;
    return true;
}

bool clFFTMultiRate::Initialize(int32_t lFactorP, int32_t lLengthP, const double *dpMagnitudes,
                                bool bHighPass)
{
    return InitializeDesignT(lFactorP, lLengthP, dpMagnitudes, bHighPass);
}

bool clFFTMultiRate::Initialize(int32_t lFactorP, int32_t lLengthP, const float *fpMagnitudes,
                                bool bHighPass)
{
    return InitializeDesignT(lFactorP, lLengthP, fpMagnitudes, bHighPass);
}

bool clFFTMultiRate::InitializePrototype(int32_t lFactorP, int32_t, const double *, bool bFlip)
{
    return InitializePrototypeT<double>(lFactorP, bFlip);
}

bool clFFTMultiRate::InitializePrototype(int32_t lFactorP, int32_t, const float *, bool bFlip)
{
    return InitializePrototypeT<float>(lFactorP, bFlip);
}

// lFactor, lLength and lTaps keep their last values, so GetLength and GetTaps still report them;
// the cleared flag is what makes Put and Get throw.
void clFFTMultiRate::Uninitialize()
{
    pFilter->Uninitialize();
    bInitialized = false;
}

void clFFTMultiRate::Reset()
{
    pFilter->Reset();
}

int32_t clFFTMultiRate::GetLength()
{
    return lLength;
}

int32_t clFFTMultiRate::GetTaps()
{
    return lTaps;
}

bool clFFTMultiRate::IsCuda()
{
    return pFilter->IsCuda();
}

int32_t clFFTMultiRate::GetFilterDelay()
{
    return bInitialized ? pFilter->GetDelay() : 0;
}

// Returns scratch space whose old contents have no meaning; callers pass a positive count. For
// double the limit is 268435455 elements, so factor 4 allows 67108863 samples. Passing the check
// also means that lCount * lFactor fits an int32_t in the callers.
template <typename T>
T *clFFTMultiRate::WorkFor(clDSPAlloc &Work, int32_t lCount, const char *cpWhere)
{
    const int64_t llCount = int64_t{lCount} * lFactor;
    if (llCount > std::numeric_limits<int32_t>::max() / int64_t{sizeof(T)})
        throw std::range_error(std::string(cpWhere) + ": count too large");
    const int32_t lBytes = static_cast<int32_t>(llCount * int64_t{sizeof(T)});
    // The sizes compared are in bytes, so 100 doubles and 200 floats count as the same size.
    if (Work.GetSize() != lBytes || Work.GetPtr() == nullptr)
        return AlignedBlockFor<T>(Work, static_cast<int32_t>(llCount), kAlign);
    return static_cast<T *>(Work.GetPtr());
}

clFFTInterpolator::~clFFTInterpolator()
{
    Work.Free();
}

void clFFTInterpolator::Uninitialize()
{
    Work.Free();
    clFFTMultiRate::Uninitialize();
}

template <typename T> void clFFTInterpolator::PutT(const T *pSrc, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clFFTInterpolator::Put(): !bInitialized");
    if (lCount <= 0) return;
    T *pWork = WorkFor<T>(Work, lCount, "clFFTInterpolator::Put()");
    pDSP->Interpolate(pWork, pSrc, lFactor, lCount);
    pFilter->Put(pWork, lCount * lFactor);
}

template <typename T> bool clFFTInterpolator::GetT(T *pDest, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clFFTInterpolator::Get(): !bInitialized");
    if (!pFilter->Get(pDest, lCount)) return false;
    // After zero insertion one sample in lFactor carries signal, so a unity pass band delivers it
    // at 1 / lFactor of its level. The gain is applied only after a successful Get.
    pDSP->Mul(pDest, static_cast<T>(lFactor), lCount);
    return true;
}

void clFFTInterpolator::Put(const double *dpSrc, int32_t lCount)
{
    PutT(dpSrc, lCount);
}

void clFFTInterpolator::Put(const float *fpSrc, int32_t lCount)
{
    PutT(fpSrc, lCount);
}

bool clFFTInterpolator::Get(double *dpDest, int32_t lCount)
{
    return GetT(dpDest, lCount);
}

bool clFFTInterpolator::Get(float *fpDest, int32_t lCount)
{
    return GetT(fpDest, lCount);
}

int32_t clFFTInterpolator::GetInputLength()
{
    // lFactor is 0 until the first successful set-up, so the test avoids a division by zero. 1024
    // taps at factor 4 span 256 input samples.
    return lFactor > 0 ? lLength / lFactor : 0;
}

clFFTDecimator::~clFFTDecimator()
{
    Work.Free();
}

void clFFTDecimator::Uninitialize()
{
    Work.Free();
    clFFTMultiRate::Uninitialize();
}

// Put filters at the full rate; the rate drops here. 3 outputs at factor 4 need 12 filtered
// samples in one piece, and if fewer are ready nothing is decimated.
template <typename T> bool clFFTDecimator::GetT(T *pDest, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clFFTDecimator::Get(): !bInitialized");
    if (lCount <= 0) return pFilter->Get(pDest, 0);
    T *pWork = WorkFor<T>(Work, lCount, "clFFTDecimator::Get()");
    if (!pFilter->Get(pWork, lCount * lFactor)) return false;
    pDSP->Decimate(pDest, pWork, lFactor, lCount * lFactor);
    return true;
}

void clFFTDecimator::Put(const double *dpSrc, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clFFTDecimator::Put(): !bInitialized");
    pFilter->Put(dpSrc, lCount);
}

void clFFTDecimator::Put(const float *fpSrc, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clFFTDecimator::Put(): !bInitialized");
    pFilter->Put(fpSrc, lCount);
}

bool clFFTDecimator::Get(double *dpDest, int32_t lCount)
{
    return GetT(dpDest, lCount);
}

bool clFFTDecimator::Get(float *fpDest, int32_t lCount)
{
    return GetT(fpDest, lCount);
}
