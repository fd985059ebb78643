// FFT and cosine transform: the object's wrappers around its clTransformS engine.
//
// One transform is installed at a time (length lFFTSize, its engine, the integer work
// and coefficient tables of both precisions and the copy area FFTBuffer). The set-ups
// size and fill every table, so the transform operations never allocate. A set-up either
// installs its transform completely or, when it fails, leaves none installed.
//
// Every forward operation uses the kernel e^(+2 pi i jk/n), every inverse e^(-2 pi i jk/n).
// The spectrum of n real values is n/2 + 1 bins; bins 0 and n/2 have imaginary part 0.
// The engine's packed real spectrum is [R0, R(n/2), Re 1, Im 1, ..., Re n/2-1, Im n/2-1].
//
// With no transform installed (lFFTSize 0) the transform operations write nothing. Beyond
// that they check nothing: the length is a power of two (at least 2 for the real and
// cosine transforms), and an operation matches the kind of the installed set-up.
#include "dsp/dspop/dspop.h"

#include "dsp/transforms/transform.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

constexpr size_t kAlign = 64;
constexpr int kForward = 1;
constexpr int kBackward = -1;

// True for a power of two of at least lSmallest, the lengths the engine transforms.
bool IsTransformable(int32_t lSize, int32_t lSmallest)
{
    return lSize >= lSmallest && (lSize & (lSize - 1)) == 0;
}

// Sizes a block for llCount elements of T and returns it. A block the buffer class
// cannot hold (2^31 bytes or more) is refused as a negative size, the message the
// transforms' set-ups have always given for sizes they cannot take.
template <typename T> T *SizeFor(clDSPAlloc &Block, int64_t llCount)
{
    const bool bFits = llCount <= std::numeric_limits<int32_t>::max() / int64_t(sizeof(T));
    return AlignedBlockFor<T>(Block, bFits ? llCount : int64_t(-1), kAlign);
}

// The engine calls of one precision for the installed length, with that precision's
// tables.
template <typename T> struct clEngineCall {
    clTransformS *pTransform;
    int32_t lSize;
    int32_t *lpWork;
    T *tpTable;

    // n real values in place.
    void Real(int iSign, T *tpData) const
    {
        pTransform->RFFT(lSize, iSign, tpData, lpWork, tpTable);
    }
    // n complex points (2n scalars) in place.
    void Complex(int iSign, T *tpData) const
    {
        pTransform->CFFT(2 * lSize, iSign, tpData, lpWork, tpTable);
    }
    // n real values in place.
    void Cosine(int iSign, T *tpData) const
    {
        pTransform->DCT(lSize, iSign, tpData, lpWork, tpTable);
    }
};

template <typename T>
clEngineCall<T> EngineCall(clTransformS *pTransform, int32_t lSize, int32_t *lpWork, T *tpTable)
{
    return clEngineCall<T>{pTransform, lSize, lpWork, tpTable};
}

// The n/2 + 1 bins of a packed real spectrum; separate arrays.
template <typename T, typename C> void UnpackSpectrum(C *cpDest, const T *tpPacked, int32_t lSize)
{
    const int32_t lHalf = lSize / 2;
    cpDest[0].re = tpPacked[0];
    cpDest[0].im = 0;
    for (int32_t k = 1; k < lHalf; k++) {
        cpDest[k].re = tpPacked[2 * k];
        cpDest[k].im = tpPacked[2 * k + 1];
    }
    cpDest[lHalf].re = tpPacked[1];
    cpDest[lHalf].im = 0;
}

// The packed layout of n/2 + 1 bins; the imaginary parts of bins 0 and n/2 are not read.
// tpDest may be the very array of the bins: every value lands where it was read, except
// R(n/2), which is read from past the n packed values and written last.
template <typename T, typename C> void PackSpectrum(T *tpDest, const C *cpSrc, int32_t lSize)
{
    const int32_t lHalf = lSize / 2;
    tpDest[0] = cpSrc[0].re;
    for (int32_t k = 1; k < lHalf; k++) {
        tpDest[2 * k] = cpSrc[k].re;
        tpDest[2 * k + 1] = cpSrc[k].im;
    }
    tpDest[1] = cpSrc[lHalf].re;
}

// Real inverse, unscaled: x[j] = (R0 + R(n/2) (-1)^j)/2 + sum (Re_k cos + Im_k sin).
template <typename T, typename C>
void RealInverse(const clEngineCall<T> &Call, T *tpDest, const C *cpSrc)
{
    PackSpectrum(tpDest, cpSrc, Call.lSize);
    Call.Real(kBackward, tpDest);
}

// How a complex operation scales: not at all, its copy of the input, or its output.
enum class clScaling { kNone, kInput, kOutput };

// Complex transform of n points through the copy area cpBuffer (n points), so cpDest may
// be the very array of cpSrc.
template <typename T, typename C>
void ComplexTransform(clDSPOp &Op, const clEngineCall<T> &Call, int iSign, clScaling eScaling,
                      T tFactor, C *cpDest, const C *cpSrc, C *cpBuffer)
{
    const int32_t lSize = Call.lSize;
    T *tpBuffer = reinterpret_cast<T *>(cpBuffer);
    Op.Copy(cpBuffer, cpSrc, lSize);
    if (eScaling == clScaling::kInput) Op.Mul(cpBuffer, tFactor, lSize);
    Call.Complex(iSign, tpBuffer);
    if (eScaling == clScaling::kOutput)
        Op.Mul(reinterpret_cast<T *>(cpDest), tpBuffer, tFactor, 2 * lSize);
    else
        Op.Copy(cpDest, cpBuffer, lSize);
}

// Inverse of the forward cosine transform in place: the transposed (type-II) transform,
// then value 0 times 1/n and the others times 2/n (tScale), since the forward matrix
// times its transpose is diag(n, n/2, ..., n/2).
template <typename T>
void CosineInverse(clDSPOp &Op, const clEngineCall<T> &Call, T tScale, T *tpVect)
{
    const int32_t lSize = Call.lSize;
    Call.Cosine(kBackward, tpVect);
    tpVect[0] *= T(1) / static_cast<T>(lSize);
    Op.Mul(tpVect + 1, tScale, lSize - 1);
}

} // namespace

void clDSPOp::FFTRelease() noexcept
{
    lFFTSize = 0;
    delete pTransform;
    pTransform = nullptr;
    FFTWorkFBuf.Free();
    FFTWorkDBuf.Free();
    FFTTableFBuf.Free();
    FFTTableDBuf.Free();
    FFTBuffer.Free();
    lpFFTWorkF = nullptr;
    lpFFTWorkD = nullptr;
    fpFFTTable = nullptr;
    dpFFTTable = nullptr;
}

void clDSPOp::FFTInitialize(int32_t lSize, bool bReal)
{
    FFTUninitialize();
    // lFFTSize stays 0 until every table exists: a failed set-up leaves no transform.
    try {
        pTransform = new clTransformS;
        const int64_t llSize = lSize;
        fFFTScale = (bReal ? 2.0f : 1.0f) / static_cast<float>(lSize);
        dFFTScale = (bReal ? 2.0 : 1.0) / static_cast<double>(lSize);
        const int32_t lExp = TwosExp(lSize);

        // Both blocks are taken before either is filled, so that a refused second block
        // costs no filling of the first. Zeroed: the transforms run on them only to fill
        // the tables, and their results are discarded.
        clDSPAlloc ScratchF;
        clDSPAlloc ScratchD;
        SizeFor<clDSPComplexF>(ScratchF, llSize);
        SizeFor<clDSPComplexD>(ScratchD, llSize);
        ScratchF.Zero();
        ScratchD.Zero();

        const int64_t llWorkCount = 2 + (int64_t{1} << (lExp / 2));
        lpFFTWorkF = SizeFor<int32_t>(FFTWorkFBuf, llWorkCount);
        lpFFTWorkD = SizeFor<int32_t>(FFTWorkDBuf, llWorkCount);
        fpFFTTable = SizeFor<float>(FFTTableFBuf, llSize / 2);
        dpFFTTable = SizeFor<double>(FFTTableDBuf, llSize / 2);
        // 0 sizes of the twiddle and cosine tables: the engine builds them on its next call.
        lpFFTWorkF[0] = lpFFTWorkF[1] = 0;
        lpFFTWorkD[0] = lpFFTWorkD[1] = 0;

        // Only lengths the engine can transform have tables to build: running it on any
        // other length would reach past the scratch blocks and the tables.
        const clEngineCall<float> CallF = EngineCall(pTransform, lSize, lpFFTWorkF, fpFFTTable);
        const clEngineCall<double> CallD = EngineCall(pTransform, lSize, lpFFTWorkD, dpFFTTable);
        float *fpScratch = static_cast<float *>(ScratchF.GetPtr());
        double *dpScratch = static_cast<double *>(ScratchD.GetPtr());
        if (bReal && IsTransformable(lSize, 2)) {
            CallF.Real(kForward, fpScratch);
            CallD.Real(kForward, dpScratch);
        } else if (!bReal && IsTransformable(lSize, 1)) {
            CallF.Complex(kForward, fpScratch);
            CallD.Complex(kForward, dpScratch);
        }

        if (bReal)
            SizeFor<double>(FFTBuffer, llSize);
        else
            SizeFor<clDSPComplexD>(FFTBuffer, llSize);
        bFFTReal = bReal;
        lFFTSize = lSize;
    } catch (...) {
        FFTRelease();
        throw;
    }
}

void clDSPOp::FFTUninitialize()
{
    FFTRelease();
}

double clDSPOp::FFTGetScale()
{
    return dFFTScale;
}

void clDSPOp::FFTForwardInPlace(clDSPComplexD *cdpDest, double *dpSrc)
{
    if (lFFTSize <= 0) return;
    Mul(dpSrc, dFFTScale, lFFTSize);
    EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable).Real(kForward, dpSrc);
    UnpackSpectrum(cdpDest, dpSrc, lFFTSize);
}

void clDSPOp::FFTForwardInPlace(clDSPComplexF *cfpDest, float *fpSrc)
{
    if (lFFTSize <= 0) return;
    Mul(fpSrc, fFFTScale, lFFTSize);
    EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable).Real(kForward, fpSrc);
    UnpackSpectrum(cfpDest, fpSrc, lFFTSize);
}

void clDSPOp::FFTForward(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc)
{
    if (lFFTSize <= 0) return;
    ComplexTransform(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable), kForward,
                     clScaling::kInput, dFFTScale, cdpDest, cdpSrc,
                     static_cast<clDSPComplexD *>(FFTBuffer.GetPtr()));
}

void clDSPOp::FFTForward(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc)
{
    if (lFFTSize <= 0) return;
    ComplexTransform(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable), kForward,
                     clScaling::kInput, fFFTScale, cfpDest, cfpSrc,
                     static_cast<clDSPComplexF *>(FFTBuffer.GetPtr()));
}

void clDSPOp::FFTForward(clDSPComplexD *cdpDest, const double *dpSrc)
{
    if (lFFTSize <= 0) return;
    double *dpBuffer = static_cast<double *>(FFTBuffer.GetPtr());
    Mul(dpBuffer, dpSrc, dFFTScale, lFFTSize);
    EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable).Real(kForward, dpBuffer);
    UnpackSpectrum(cdpDest, dpBuffer, lFFTSize);
}

void clDSPOp::FFTForward(clDSPComplexF *cfpDest, const float *fpSrc)
{
    if (lFFTSize <= 0) return;
    float *fpBuffer = static_cast<float *>(FFTBuffer.GetPtr());
    Mul(fpBuffer, fpSrc, fFFTScale, lFFTSize);
    EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable).Real(kForward, fpBuffer);
    UnpackSpectrum(cfpDest, fpBuffer, lFFTSize);
}

void clDSPOp::FFTInverse(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc)
{
    if (lFFTSize <= 0) return;
    ComplexTransform(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable), kBackward,
                     clScaling::kOutput, 1.0 / lFFTSize, cdpDest, cdpSrc,
                     static_cast<clDSPComplexD *>(FFTBuffer.GetPtr()));
}

void clDSPOp::FFTInverse(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc)
{
    if (lFFTSize <= 0) return;
    ComplexTransform(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable), kBackward,
                     clScaling::kOutput, 1.0f / static_cast<float>(lFFTSize), cfpDest, cfpSrc,
                     static_cast<clDSPComplexF *>(FFTBuffer.GetPtr()));
}

void clDSPOp::FFTInverse(double *dpDest, const clDSPComplexD *cdpSrc)
{
    if (lFFTSize <= 0) return;
    RealInverse(EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable), dpDest, cdpSrc);
}

void clDSPOp::FFTInverse(float *fpDest, const clDSPComplexF *cfpSrc)
{
    if (lFFTSize <= 0) return;
    RealInverse(EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable), fpDest, cfpSrc);
}

void clDSPOp::FFTForwardRaw(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc)
{
    if (lFFTSize <= 0) return;
    ComplexTransform(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable), kForward,
                     clScaling::kNone, 1.0, cdpDest, cdpSrc,
                     static_cast<clDSPComplexD *>(FFTBuffer.GetPtr()));
}

void clDSPOp::FFTForwardRaw(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc)
{
    if (lFFTSize <= 0) return;
    ComplexTransform(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable), kForward,
                     clScaling::kNone, 1.0f, cfpDest, cfpSrc,
                     static_cast<clDSPComplexF *>(FFTBuffer.GetPtr()));
}

void clDSPOp::FFTForwardRaw(clDSPComplexD *cdpDest, const double *dpSrc)
{
    if (lFFTSize <= 0) return;
    double *dpBuffer = static_cast<double *>(FFTBuffer.GetPtr());
    Copy(dpBuffer, dpSrc, lFFTSize);
    EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable).Real(kForward, dpBuffer);
    UnpackSpectrum(cdpDest, dpBuffer, lFFTSize);
}

void clDSPOp::FFTForwardRaw(clDSPComplexF *cfpDest, const float *fpSrc)
{
    if (lFFTSize <= 0) return;
    float *fpBuffer = static_cast<float *>(FFTBuffer.GetPtr());
    Copy(fpBuffer, fpSrc, lFFTSize);
    EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable).Real(kForward, fpBuffer);
    UnpackSpectrum(cfpDest, fpBuffer, lFFTSize);
}

void clDSPOp::FFTInverseRaw(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc)
{
    if (lFFTSize <= 0) return;
    ComplexTransform(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable), kBackward,
                     clScaling::kNone, 1.0, cdpDest, cdpSrc,
                     static_cast<clDSPComplexD *>(FFTBuffer.GetPtr()));
}

void clDSPOp::FFTInverseRaw(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc)
{
    if (lFFTSize <= 0) return;
    ComplexTransform(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable), kBackward,
                     clScaling::kNone, 1.0f, cfpDest, cfpSrc,
                     static_cast<clDSPComplexF *>(FFTBuffer.GetPtr()));
}

void clDSPOp::FFTInverseRaw(double *dpDest, const clDSPComplexD *cdpSrc)
{
    if (lFFTSize <= 0) return;
    RealInverse(EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable), dpDest, cdpSrc);
}

void clDSPOp::FFTInverseRaw(float *fpDest, const clDSPComplexF *cfpSrc)
{
    if (lFFTSize <= 0) return;
    RealInverse(EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable), fpDest, cfpSrc);
}

void clDSPOp::DCTInitialize(int32_t lSize)
{
    DCTUninitialize();
    // As in FFTInitialize, lFFTSize is set only once the tables exist.
    try {
        pTransform = new clTransformS;
        const int64_t llSize = lSize;

        clDSPAlloc ScratchF;
        clDSPAlloc ScratchD;
        SizeFor<float>(ScratchF, llSize);
        SizeFor<double>(ScratchD, llSize);
        ScratchF.Zero();
        ScratchD.Zero();

        fFFTScale = 2.0f / static_cast<float>(lSize);
        dFFTScale = 2.0 / static_cast<double>(lSize);

        // lSize >= 0 here: a negative one was refused as a scratch size.
        const int64_t llWorkCount =
            static_cast<int64_t>(std::ceil(2.0 + std::sqrt(static_cast<double>(lSize / 2))));
        lpFFTWorkF = SizeFor<int32_t>(FFTWorkFBuf, llWorkCount);
        lpFFTWorkD = SizeFor<int32_t>(FFTWorkDBuf, llWorkCount);
        fpFFTTable = SizeFor<float>(FFTTableFBuf, 5 * llSize / 4);
        dpFFTTable = SizeFor<double>(FFTTableDBuf, 5 * llSize / 4);
        lpFFTWorkF[0] = lpFFTWorkF[1] = 0;
        lpFFTWorkD[0] = lpFFTWorkD[1] = 0;

        if (IsTransformable(lSize, 2)) {
            EngineCall(pTransform, lSize, lpFFTWorkF, fpFFTTable)
                .Cosine(kForward, static_cast<float *>(ScratchF.GetPtr()));
            EngineCall(pTransform, lSize, lpFFTWorkD, dpFFTTable)
                .Cosine(kForward, static_cast<double *>(ScratchD.GetPtr()));
        }

        SizeFor<double>(FFTBuffer, llSize);
        lFFTSize = lSize;
    } catch (...) {
        FFTRelease();
        throw;
    }
}

void clDSPOp::DCTUninitialize()
{
    FFTUninitialize();
}

void clDSPOp::DCTInPlace(double *dpVect)
{
    if (lFFTSize <= 0) return;
    EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable).Cosine(kForward, dpVect);
}

void clDSPOp::DCTInPlace(float *fpVect)
{
    if (lFFTSize <= 0) return;
    EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable).Cosine(kForward, fpVect);
}

void clDSPOp::DCT(double *dpDest, const double *dpSrc)
{
    if (lFFTSize <= 0) return;
    Copy(dpDest, dpSrc, lFFTSize);
    EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable).Cosine(kForward, dpDest);
}

void clDSPOp::DCT(float *fpDest, const float *fpSrc)
{
    if (lFFTSize <= 0) return;
    Copy(fpDest, fpSrc, lFFTSize);
    EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable).Cosine(kForward, fpDest);
}

void clDSPOp::IDCTInPlace(double *dpVect)
{
    if (lFFTSize <= 0) return;
    CosineInverse(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable), dFFTScale,
                  dpVect);
}

void clDSPOp::IDCTInPlace(float *fpVect)
{
    if (lFFTSize <= 0) return;
    CosineInverse(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable), fFFTScale,
                  fpVect);
}

void clDSPOp::IDCT(double *dpDest, const double *dpSrc)
{
    if (lFFTSize <= 0) return;
    Copy(dpDest, dpSrc, lFFTSize);
    CosineInverse(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkD, dpFFTTable), dFFTScale,
                  dpDest);
}

void clDSPOp::IDCT(float *fpDest, const float *fpSrc)
{
    if (lFFTSize <= 0) return;
    Copy(fpDest, fpSrc, lFFTSize);
    CosineInverse(*this, EngineCall(pTransform, lFFTSize, lpFFTWorkF, fpFFTTable), fFFTScale,
                  fpDest);
}
