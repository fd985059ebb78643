// The FFT convolution filter: block geometry, impulse and designed responses, overlap-save
// and overlap-add block processing, and the band, brick-wall and pink designs.
#include "dsp/resampling/filter.h"

#include "dsp/resampling/gpumakers.h"
#include "foundation/exception.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The largest transform the library sets up.
constexpr int64_t kMaxSize = int64_t{1} << 26;
constexpr size_t kAlign = 64;
// SetImpulseT raises small blocks to this size: 10 taps pad to 16, double to 32 for overlap-add
// and then run as 64.
constexpr int64_t kMinSize = 64;

template <typename T>
using ComplexOf = std::conditional_t<std::is_same_v<T, double>, clDSPComplexD, clDSPComplexF>;

// The count is in elements, not bytes. Code that needs zeros clears the block itself, as the
// set-up does for History.
template <typename T> T *Sized(clDSPAlloc &Buffer, int64_t llCount)
{
    return static_cast<T *>(Buffer.SetSize(static_cast<size_t>(llCount) * sizeof(T), kAlign));
}

const char kUnsupported[] = "clFilter::Put(): unsupported convolution type";

} // namespace

clFilter::clFilter()
    : lConvType(2), lLength(0), lSize(0), lHalf(0), lHistory(0), lSave(0), lRespBins(0),
      lSpecBins(0), bReady(false), bDesigned(false), pFFTA(nullptr), pFFTB(nullptr)
{
    // pFFTA transforms the running blocks of lSize, pFFTB the shorter design length. The first
    // object is held in a unique_ptr so that it is freed if the second dspop_new throws.
    std::unique_ptr<clDSPOp> A(dspop_new());
    std::unique_ptr<clDSPOp> B(dspop_new());
    pFFTA = A.release();
    pFFTB = B.release();
}

clFilter::~clFilter()
{
    try {
        // Inside this destructor OnDiscard resolves to the empty version of this class, so the
        // hook of a derived class does not run from here.
        Discard();
    } catch (...) {
    }
    delete pFFTA;
    delete pFFTB;
}

void clFilter::OnDiscard() {}

void clFilter::Discard()
{
    // The hook comes first, while the buffers and transforms still exist.
    OnDiscard();
    bReady = false;
    bDesigned = false;
    pFFTA->FFTUninitialize();
    pFFTB->FFTUninitialize();
    Window.Free();
    History.Free();
    Work.Free();
    FilterSpectrum.Free();
    WorkSpectrum.Free();
    InFifo.Clear();
    OutFifo.Clear();
}

// Discard leaves the geometry numbers standing; here they are cleared too. With lConvType 0 a
// later Put throws and GetDelay returns 0.
void clFilter::Uninitialize()
{
    Discard();
    lConvType = 0;
    lLength = lSize = lHalf = lHistory = lSave = lRespBins = lSpecBins = 0;
}

// The response setters and getters need Window and the lLength transform of pFFTB, which
// InitializeT prepares and SetImpulseT does not. A filter loaded as an impulse therefore runs but
// fails this test.
void clFilter::CheckDesigned(const char *cpOperation) const
{
    if (!bReady || !bDesigned)
        throw std::runtime_error(std::string("clFilter::") + cpOperation + "(): !bInitialized");
}

// The raw transform is for an impulse given as finished taps; designed responses go through
// FFTForward. FilterSpectrum must be allocated and pFFTA set up for lSize beforehand.
void clFilter::Transform(const double *dpData, bool bRaw)
{
    auto *cdpSpectrum = static_cast<clDSPComplexD *>(FilterSpectrum.GetPtr());
    if (bRaw)
        pFFTA->FFTForwardRaw(cdpSpectrum, dpData);
    else
        pFFTA->FFTForward(cdpSpectrum, dpData);
}

void clFilter::Transform(const float *fpData, bool bRaw)
{
    auto *cfpSpectrum = static_cast<clDSPComplexF *>(FilterSpectrum.GetPtr());
    if (bRaw)
        pFFTA->FFTForwardRaw(cfpSpectrum, fpData);
    else
        pFFTA->FFTForward(cfpSpectrum, fpData);
}

template <typename T>
bool clFilter::SetImpulseT(const T *pImpulse, int32_t lLengthP, int32_t lConvTypeP)
{
    using C = ComplexOf<T>;
    // The old filter goes before the checks, so a false return leaves no usable filter behind.
    Discard();
    lConvType = lConvTypeP;
    if (pImpulse == nullptr) return false;
    // The block is twice the padded length for overlap-add and four times for the other type: 100
    // taps pad to 128 and give 256 or 512. Arithmetic in 64 bits keeps long inputs from wrapping
    // before the limit test.
    int64_t llPower = 1;
    while (llPower < lLengthP)
        llPower *= 2;
    int64_t llSize = lConvTypeP == 2 ? 2 * llPower : 4 * llPower;
    if (llSize < kMinSize) llSize = kMinSize;
    if (llSize > kMaxSize) return false;

    lSize = static_cast<int32_t>(llSize);
    // Here lLength takes the block size, not the number of taps.
    lLength = lSize;
    lHalf = lSize / 2;
    lHistory = lConvTypeP == 2 ? lSize / 2 : 3 * (lSize / 4);
    lSave = lSize - lHistory;
    lRespBins = lSpecBins = lSize / 2 + 1;
    T *pHistory = Sized<T>(History, lHistory);
    Sized<T>(Work, lSize);
    Sized<C>(FilterSpectrum, lSpecBins);
    Sized<C>(WorkSpectrum, lSpecBins);
    // Window is borrowed as scratch for the zero-padded impulse and freed after the transform. A
    // length of 0 or below leaves it all zero, which makes a silent filter.
    T *pScratch = Sized<T>(Window, lSize);
    std::memset(pScratch, 0, static_cast<size_t>(lSize) * sizeof(T));
    if (lLengthP > 0) std::memcpy(pScratch, pImpulse, static_cast<size_t>(lLengthP) * sizeof(T));
    pFFTA->FFTInitialize(lSize, true);
    Transform(pScratch, true);
    Window.Free();
    std::memset(pHistory, 0, static_cast<size_t>(lHistory) * sizeof(T));
    bReady = true;
    return true;
}

bool clFilter::SetImpulse(const double *dpImpulse, int32_t lLengthP, int32_t lConvTypeP)
{
    return SetImpulseT(dpImpulse, lLengthP, lConvTypeP);
}

bool clFilter::SetImpulse(const float *fpImpulse, int32_t lLengthP, int32_t lConvTypeP)
{
    return SetImpulseT(fpImpulse, lLengthP, lConvTypeP);
}

template <typename T>
bool clFilter::InitializeT(int32_t lLengthP, const T *pMagnitudes, T Overlap, T WindowParam,
                           int32_t lWindowType, int32_t lConvTypeP)
{
    using C = ComplexOf<T>;
    Discard();
    lConvType = lConvTypeP;
    if (lLengthP < 2 || (lLengthP & (lLengthP - 1)) != 0) return false;
    const int64_t llSize = (lConvTypeP == 2 ? 2 : 4) * int64_t{lLengthP};
    if (llSize > kMaxSize) return false;
    if (lWindowType < 0 || lWindowType > 3) return false;

    lLength = lLengthP;
    lSize = static_cast<int32_t>(llSize);
    lHalf = lSize / 2;
    if (lConvTypeP == 2) {
        lHistory = lSize / 2;
    } else {
        // N x overlap + 0.5 in the form's own precision, kept within the block.
        const T Kept = static_cast<T>(lSize) * Overlap + T(0.5);
        // With lSize 4096 and overlap 0.75 this keeps 3072 old samples and takes 1024 new ones per
        // block. The cap of lSize - 1 leaves at least one new sample, so the loop in PutT moves
        // forward.
        lHistory = Kept <= T(0)
                       ? 0
                       : (Kept >= static_cast<T>(lSize) ? lSize - 1 : static_cast<int32_t>(Kept));
    }
    lSave = lSize - lHistory;
    lSpecBins = lSize / 2 + 1;
    // The spectrum bins belong to the running transform, the response bins to the design: 1024
    // taps with overlap-add give lSize 2048, 1025 spectrum bins and 513 response bins.
    lRespBins = lLength / 2 + 1;
    T *pHistory = Sized<T>(History, lHistory);
    Sized<T>(Work, lSize);
    Sized<C>(FilterSpectrum, lSpecBins);
    Sized<C>(WorkSpectrum, lSpecBins);
    T *pWindow = Sized<T>(Window, lLength);
    switch (lWindowType) {
    case 0:
        for (int32_t i = 0; i < lLength; i++)
            pWindow[i] = T(1);
        break;
    case 1:
        pFFTA->WinKaiser(pWindow, WindowParam, lLength);
        break;
    case 2:
        pFFTA->WinKaiserAlpha(pWindow, WindowParam, lLength);
        break;
    default:
        pFFTA->WinDolphChebyshev(pWindow, WindowParam, lLength);
        break;
    }
    // A response is turned into taps at lLength and transformed again at lSize. The window carries
    // the ratio of the two, 2 for overlap-add and 4 otherwise, to make up for the different
    // lengths.
    pFFTA->Mul(pWindow, static_cast<T>(lSize / lLength), lLength);
    pFFTA->FFTInitialize(lSize, true);
    pFFTB->FFTInitialize(lLength, true);
    bReady = true;
    bDesigned = true;
    if (pMagnitudes != nullptr) {
        SetMagnitudesT(pMagnitudes);
    } else {
        // Without magnitudes the response is flat, so the filter acts as a delay until another
        // response is set.
        const std::vector<T> Flat(static_cast<size_t>(lRespBins), T(1));
        SetMagnitudesT(Flat.data());
    }
    std::memset(pHistory, 0, static_cast<size_t>(lHistory) * sizeof(T));
    InFifo.Clear();
    OutFifo.Clear();
    return true;
}

bool clFilter::Initialize(int32_t lLengthP, const double *dpMagnitudes, double dOverlap,
                          double dWindowParam, int32_t lWindowType, int32_t lConvTypeP)
{
    return InitializeT(lLengthP, dpMagnitudes, dOverlap, dWindowParam, lWindowType, lConvTypeP);
}

bool clFilter::Initialize(int32_t lLengthP, const float *fpMagnitudes, float fOverlap,
                          float fWindowParam, int32_t lWindowType, int32_t lConvTypeP)
{
    return InitializeT(lLengthP, fpMagnitudes, fOverlap, fWindowParam, lWindowType, lConvTypeP);
}

bool clFilter::Initialize(int32_t lLengthP, clSampleTag<float>)
{
    // A null pointer gives no sample type to deduce, so the template argument is spelled out.
    // Overlap-add takes no notice of the 0.75.
    return InitializeT<float>(lLengthP, nullptr, 0.75f, 5.9604644775390625e-08f, 3, 2);
}

bool clFilter::Initialize(int32_t lLengthP, clSampleTag<double>)
{
    return InitializeT<double>(lLengthP, nullptr, 0.75, 5.9604644775390625e-08, 3, 2);
}

// Turns lRespBins real gains into linear-phase taps: inverse transform, swap of halves, window,
// forward transform at lSize. The front of FilterSpectrum serves as input space, which fits
// because lRespBins is below lSpecBins; the last step overwrites it with the final spectrum.
template <typename T> void clFilter::SetMagnitudesT(const T *pMagnitudes)
{
    using C = ComplexOf<T>;
    C *pBins = static_cast<C *>(FilterSpectrum.GetPtr());
    for (int32_t k = 0; k < lRespBins; k++)
        pBins[k] = C{pMagnitudes[k], T(0)};
    clDSPAlloc TempBuf;
    T *pTemp = Sized<T>(TempBuf, lLength);
    pFFTB->FFTInverse(pTemp, pBins);
    T *pWork = static_cast<T *>(Work.GetPtr());
    std::memset(pWork, 0, static_cast<size_t>(lSize) * sizeof(T));
    // Gains without phase give an impulse centred on sample 0 and wrapped around the end. Swapping
    // the halves puts the centre at lLength / 2: for 8 taps the order becomes 4 5 6 7 0 1 2 3. The
    // window then tapers both ends, and the zeros behind lLength leave room for the convolution.
    const int32_t lMid = lLength / 2;
    std::memcpy(pWork, pTemp + lMid, static_cast<size_t>(lLength - lMid) * sizeof(T));
    std::memcpy(pWork + (lLength - lMid), pTemp, static_cast<size_t>(lMid) * sizeof(T));
    pFFTA->Mul(pWork, static_cast<const T *>(Window.GetPtr()), lLength);
    Transform(pWork, false);
}

// A complex spectrum brings its own phase, so the halves are not swapped here. Window holds the
// length ratio as well as the taper, so both are left out when bApplyWindow is false. That suits a
// spectrum read with GetSpectrumT, which already contains them.
template <typename T, typename C> void clFilter::SetSpectrumT(const C *pSpectrum, bool bApplyWindow)
{
    T *pWork = static_cast<T *>(Work.GetPtr());
    std::memset(pWork, 0, static_cast<size_t>(lSize) * sizeof(T));
    pFFTB->FFTInverse(pWork, pSpectrum);
    if (bApplyWindow) pFFTA->Mul(pWork, static_cast<const T *>(Window.GetPtr()), lLength);
    Transform(pWork, false);
}

// Rebuilds the taps in Work and transforms the first lLength of them, where a designed filter has
// all its taps. Work holds nothing between blocks, so overwriting it does not disturb a running
// stream.
template <typename T, typename C> void clFilter::GetSpectrumT(C *pSpectrum)
{
    T *pWork = static_cast<T *>(Work.GetPtr());
    pFFTA->FFTInverse(pWork, static_cast<const C *>(FilterSpectrum.GetPtr()));
    pFFTB->FFTForward(pSpectrum, pWork);
}

void clFilter::SetResponse(const clDSPComplexD *cdpSpectrum, bool bApplyWindow)
{
    CheckDesigned("SetResponse");
    SetSpectrumT<double>(cdpSpectrum, bApplyWindow);
}

void clFilter::SetResponse(const clDSPComplexF *cfpSpectrum, bool bApplyWindow)
{
    CheckDesigned("SetResponse");
    SetSpectrumT<float>(cfpSpectrum, bApplyWindow);
}

void clFilter::SetResponse(const double *dpMagnitudes)
{
    CheckDesigned("SetResponse");
    SetMagnitudesT(dpMagnitudes);
}

void clFilter::SetResponse(const float *fpMagnitudes)
{
    CheckDesigned("SetResponse");
    SetMagnitudesT(fpMagnitudes);
}

void clFilter::GetResponse(clDSPComplexD *cdpSpectrum)
{
    CheckDesigned("GetResponse");
    GetSpectrumT<double>(cdpSpectrum);
}

void clFilter::GetResponse(clDSPComplexF *cfpSpectrum)
{
    CheckDesigned("GetResponse");
    GetSpectrumT<float>(cfpSpectrum);
}

void clFilter::GetResponse(double *dpValues)
{
    CheckDesigned("GetResponse");
    // WorkSpectrum is free between blocks and has room for the lRespBins values. The result is the
    // signed real part, not the absolute value.
    auto *cdpBins = static_cast<clDSPComplexD *>(WorkSpectrum.GetPtr());
    GetSpectrumT<double>(cdpBins);
    for (int32_t k = 0; k < lRespBins; k++)
        dpValues[k] = cdpBins[k].re;
}

void clFilter::GetResponse(float *fpValues)
{
    CheckDesigned("GetResponse");
    auto *cfpBins = static_cast<clDSPComplexF *>(WorkSpectrum.GetPtr());
    GetSpectrumT<float>(cfpBins);
    for (int32_t k = 0; k < lRespBins; k++)
        fpValues[k] = cfpBins[k].re;
}

// Overlap-add hands out half a block at a time, the other type lSave samples. A block of 2048
// gives 1024 with overlap-add.
int32_t clFilter::GetDelay()
{
    return lConvType == 2 ? lSize / 2 : lSave;
}

void clFilter::Reset()
{
    // There is no history block before the first set-up. Filter and geometry stay as they are, so
    // Put can go on at once.
    if (History.GetPtr() != nullptr) History.Zero();
    InFifo.Clear();
    OutFifo.Clear();
}

// Queues the input and runs as many whole blocks as it holds; the rest waits for the next call.
// With overlap-add and lSize 2048, 1500 samples yield 1024 outputs and leave 476 queued. A
// spectrum from the caller needs lSpecBins bins of the matching complex type.
template <typename T> void clFilter::PutT(const T *pSrc, int32_t lCount, const void *vpSpectrum)
{
    using C = ComplexOf<T>;
    // An unset filter ends up here too. A caller's spectrum is accepted for type 1 alone.
    if (!bReady || (lConvType != 1 && lConvType != 2) || (vpSpectrum != nullptr && lConvType != 1))
        throw clXFilter(kUnsupported);
    if (lCount > 0) InFifo.Put(pSrc, lCount);
    T *pWork = static_cast<T *>(Work.GetPtr());
    T *pHistory = static_cast<T *>(History.GetPtr());
    C *pWorkBins = static_cast<C *>(WorkSpectrum.GetPtr());
    const C *pFilter = vpSpectrum != nullptr ? static_cast<const C *>(vpSpectrum)
                                             : static_cast<const C *>(FilterSpectrum.GetPtr());
    if (lConvType == 1) {
        // Overlap-save: the new samples go behind the space for the old ones. The next history,
        // the last lHistory samples of the block, must be saved before the inverse transform
        // overwrites pWork.
        while (InFifo.Get(pWork + lHistory, lSave)) {
            std::memcpy(pWork, pHistory, static_cast<size_t>(lHistory) * sizeof(T));
            std::memcpy(pHistory, pWork + lSave, static_cast<size_t>(lHistory) * sizeof(T));
            pFFTA->FFTForward(pWorkBins, pWork);
            pFFTA->Mul(pWorkBins, pFilter, lSpecBins);
            pFFTA->FFTInverse(pWork, pWorkBins);
            // Circular wrap-around spoils the start of the block, so output is taken further in.
            // With lSize 512, lHistory 384 and lSave 128 these are samples 192 to 319.
            OutFifo.Put(pWork + lHistory / 2, lSave);
        }
    } else {
        // Overlap-add: half a block of input plus zeros, so the tail of the convolution has
        // somewhere to go instead of wrapping around.
        while (InFifo.Get(pWork, lHalf)) {
            std::memset(pWork + lHalf, 0, static_cast<size_t>(lSize - lHalf) * sizeof(T));
            pFFTA->FFTForward(pWorkBins, pWork);
            pFFTA->Mul(pWorkBins, pFilter, lSpecBins);
            pFFTA->FFTInverse(pWork, pWorkBins);
            // The tail of the previous block is added before this block's tail replaces it in
            // History; the other order would lose it.
            pFFTA->Add(pWork, pHistory, lHalf);
            std::memcpy(pHistory, pWork + lHalf, static_cast<size_t>(lHalf) * sizeof(T));
            OutFifo.Put(pWork, lHalf);
        }
    }
}

void clFilter::Put(const double *dpSrc, int32_t lCount, const clDSPComplexD *cdpSpectrum)
{
    // PutT reads a null spectrum as a request for the filter's own, so null has to be stopped
    // here.
    if (cdpSpectrum == nullptr) throw clXFilter(kUnsupported);
    PutT(dpSrc, lCount, cdpSpectrum);
}

void clFilter::Put(const float *fpSrc, int32_t lCount, const clDSPComplexF *cfpSpectrum)
{
    if (cfpSpectrum == nullptr) throw clXFilter(kUnsupported);
    PutT(fpSrc, lCount, cfpSpectrum);
}

void clFilter::Put(const double *dpSrc, int32_t lCount)
{
    PutT(dpSrc, lCount, nullptr);
}

void clFilter::Put(const float *fpSrc, int32_t lCount)
{
    PutT(fpSrc, lCount, nullptr);
}

bool clFilter::Get(double *dpDest, int32_t lCount)
{
    // Unlike Put, reading from an unset filter reports no data instead of throwing.
    if (!bReady) return false;
    return OutFifo.Get(dpDest, lCount);
}

bool clFilter::Get(float *fpDest, int32_t lCount)
{
    if (!bReady) return false;
    return OutFifo.Get(fpDest, lCount);
}

bool clFilter::IsCuda()
{
    return false;
}

// ---- Designs

template <typename T> bool clFilter::BandT(T Pass, T Stop, T Attenuation, T Overlap, bool bLowPass)
{
    // Written as negated comparisons so that NaN edges are refused along with edges in the wrong
    // order.
    if (bLowPass ? !(Pass < Stop) : !(Pass > Stop)) return false;
    // Kaiser's formula for the window shape from the attenuation: 144.49 dB gives 0.1102 x 135.79
    // = 14.96. Below 21 dB Beta stays 0.
    T Beta = 0;
    if (Attenuation > T(50))
        Beta = T(0.1102) * (Attenuation - T(8.7));
    else if (Attenuation >= T(21))
        Beta =
            T(0.5842) * std::pow(Attenuation - T(21), T(0.4)) + T(0.07886) * (Attenuation - T(21));
    // Kaiser's length estimate as a power of two; the added 0.5 and the later cut round the
    // exponent to the nearest integer. Edges 0.2375 and 0.2625 at 144.49 dB give 136.49 / 0.0571 =
    // 2389, exponent 11.72 and so 2048 taps. Below 8 dB the logarithm is NaN, which the negated
    // test catches.
    const T Exponent =
        std::log2((Attenuation - T(8)) / (T(2.285) * std::fabs(Pass - Stop))) + T(0.5);
    // A length of 0 or 1 (8 dB or less, or a very wide transition) is no filter.
    if (!(Exponent >= T(1)) || Exponent >= T(27)) return false;
    const int32_t lLengthP = int32_t{1} << static_cast<int32_t>(Exponent);
    if (!InitializeT<T>(lLengthP, nullptr, Overlap, Beta, 1, 2)) return false;
    const int32_t lBins = lRespBins;
    // The cut lies midway between the edges; the window forms the slope around it. For 1025 bins
    // and edges 0.2375 and 0.2625 it is 256.25: a low-pass keeps bins 0 to 255, a high-pass clears
    // bins 0 to 256.
    const T Middle = static_cast<T>(lBins) * (Pass + Stop) / T(2);
    std::vector<T> Curve(static_cast<size_t>(lBins), bLowPass ? T(0) : T(1));
    const int64_t llEdge = static_cast<int64_t>(bLowPass ? std::floor(Middle) : std::ceil(Middle));
    for (int64_t k = 0; k < llEdge && k < lBins; k++)
        Curve[static_cast<size_t>(k)] = bLowPass ? T(1) : T(0);
    SetMagnitudesT(Curve.data());
    return true;
}

bool clFilter::InitializeLowPass(double dPass, double dStop, double dAttenuation, double dOverlap)
{
    return BandT(dPass, dStop, dAttenuation, dOverlap, true);
}

bool clFilter::InitializeLowPass(float fPass, float fStop, float fAttenuation, float fOverlap)
{
    return BandT(fPass, fStop, fAttenuation, fOverlap, true);
}

bool clFilter::InitializeHighPass(double dPass, double dStop, double dAttenuation, double dOverlap)
{
    return BandT(dPass, dStop, dAttenuation, dOverlap, false);
}

bool clFilter::InitializeHighPass(float fPass, float fStop, float fAttenuation, float fOverlap)
{
    return BandT(fPass, fStop, fAttenuation, fOverlap, false);
}

template <typename T> void clFilter::BrickWallT(T *pCutoff, bool bLowPass, bool bNoDC)
{
    CheckDesigned("SetResponse");
    const int32_t lBins = lRespBins;
    const T Scaled = *pCutoff * static_cast<T>(lBins);
    int64_t llEdge = static_cast<int64_t>(bLowPass ? std::floor(Scaled) : std::ceil(Scaled));
    llEdge = std::min<int64_t>(std::max<int64_t>(llEdge, 0), lBins);
    *pCutoff = static_cast<T>(llEdge) / static_cast<T>(lBins);
    std::vector<T> Curve(static_cast<size_t>(lBins), bLowPass ? T(0) : T(1));
    for (int64_t k = 0; k < llEdge; k++)
        Curve[static_cast<size_t>(k)] = bLowPass ? T(1) : T(0);
    if (bNoDC) Curve[0] = T(0);
    SetMagnitudesT(Curve.data());
}

void clFilter::SetLowPass(double *dpCutoff, bool bNoDC)
{
    BrickWallT(dpCutoff, true, bNoDC);
}

void clFilter::SetLowPass(float *fpCutoff, bool bNoDC)
{
    BrickWallT(fpCutoff, true, bNoDC);
}

void clFilter::SetHighPass(double *dpCutoff)
{
    BrickWallT(dpCutoff, false, false);
}

void clFilter::SetHighPass(float *fpCutoff)
{
    BrickWallT(fpCutoff, false, false);
}

// Gain falls with the square root of frequency above 20 Hz and is 1 below. The constant makes the
// parts meet: 4.472136 / sqrt(20) = 1, and 80 Hz gets 0.5. Bin 0 keeps 1, which avoids dividing by
// zero. The curve is float, so the filter must be set up in single precision.
void clFilter::SetPinkResponse(float fSampleRate)
{
    CheckDesigned("SetResponse");
    const int32_t lBins = lRespBins;
    const float fStep = 0.5f * fSampleRate / static_cast<float>(lBins);
    std::vector<float> Curve(static_cast<size_t>(lBins), 1.0f);
    for (int32_t k = 1; k < lBins; k++) {
        const float fFrequency = static_cast<float>(k) * fStep;
        Curve[static_cast<size_t>(k)] =
            fFrequency >= 20.0f ? 4.472136f / std::sqrt(fFrequency) : 1.0f;
    }
    SetMagnitudesT(Curve.data());
}

// Prefers a GPU filter; a missing table, a missing maker or a null result leads to the CPU filter
// instead. The caller owns the object and deletes it.
clFilter *filter_new()
{
    const clGpuMakers *pMakers = resampling_gpu_makers();
    if (pMakers != nullptr && pMakers->pfnFilter != nullptr) {
        if (clFilter *pGpu = pMakers->pfnFilter()) return pGpu;
    }
    return new clFilter;
}
