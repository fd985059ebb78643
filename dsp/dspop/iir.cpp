// IIR filtering: a direct-form filter of order N >= 1 or a single second-order section, in
// float or double, with its input and output history kept in the object between calls, so a
// signal filtered block by block or sample by sample gives the output of one call.
//
// General filter (direct form I, the output history holding the finished outputs):
//   y[n] = A[0] * (sum_{k=0..N} B[k] x[n-k] - sum_{k=1..N} A[k] y[n-k])
// Second-order section (the feedback coefficients added with their own sign):
//   y[n] = c0 x[n] + c1 x[n-1] + c2 x[n-2] + c3 y[n-1] + c4 y[n-2]
//
// The latest initialisation decides what is installed (one form, one precision). Calls that
// do not fit the installed buffers (nothing installed, or a form or precision whose arrays
// would be larger than what is there) throw std::runtime_error instead of reading outside
// them.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr size_t kAlign = 64;

// Sizes Buffer to llCount elements of T (a byte size beyond 32 bits is refused by the
// allocator).
template <typename T> T *SizeBuffer(clDSPAlloc &Buffer, int64_t llCount)
{
    return AlignedBlockFor<T>(Buffer, llCount, kAlign);
}

// True when pArray is the block of Buffer and the block holds at least llCount elements of T.
template <typename T> bool Holds(const clDSPAlloc &Buffer, const T *pArray, int64_t llCount)
{
    return pArray != nullptr && pArray == Buffer.GetPtr() &&
           static_cast<int64_t>(Buffer.GetSize()) >= llCount * static_cast<int64_t>(sizeof(T));
}

[[noreturn]] void ThrowNotInstalled(const char *cpWhere)
{
    throw std::runtime_error(std::string(cpWhere) + ": no filter of this kind installed");
}

// The general filter of one precision T: coefficients and histories, oldest first.
template <typename T> struct General {
    const T *pB; // B[0 .. N]
    const T *pA; // A[0 .. N]
    T *pX;       // x[n-N] .. x[n]
    T *pY;       // y[n-N] .. y[n-1]
    int32_t lOrder;
};

// The general filter as installed, checked against its buffers.
template <typename T>
General<T> GeneralOf(int32_t lOrder, const clDSPAlloc &BufA, const clDSPAlloc &BufB,
                     const clDSPAlloc &BufX, const clDSPAlloc &BufY, T *pA, T *pB, T *pX, T *pY,
                     const char *cpWhere)
{
    const int64_t llTerms = int64_t(lOrder) + 1;
    if (lOrder < 1 || !Holds(BufA, pA, llTerms) || !Holds(BufB, pB, llTerms) ||
        !Holds(BufX, pX, llTerms) || !Holds(BufY, pY, lOrder))
        ThrowNotInstalled(cpWhere);
    return General<T>{pB, pA, pX, pY, lOrder};
}

// The second-order section of one precision T.
template <typename T> struct Section {
    const T *pC; // c0 .. c4
    T *pX;       // x[n-2], x[n-1], x[n]
    T *pY;       // y[n-2], y[n-1]
};

template <typename T>
Section<T> SectionOf(int32_t lOrder, const clDSPAlloc &BufX, const clDSPAlloc &BufY, const T *pC,
                     T *pX, T *pY, const char *cpWhere)
{
    if (lOrder < 1 || !Holds(BufX, pX, 3) || !Holds(BufY, pY, 2)) ThrowNotInstalled(cpWhere);
    return Section<T>{pC, pX, pY};
}

template <typename T>
void InstallGeneral(clDSPAlloc &BufA, clDSPAlloc &BufB, clDSPAlloc &BufX, clDSPAlloc &BufY, T *&pA,
                    T *&pB, T *&pX, T *&pY, const T *pCoeffs, int32_t lOrder)
{
    const int64_t llTerms = int64_t(lOrder) + 1;
    pA = SizeBuffer<T>(BufA, llTerms);
    pB = SizeBuffer<T>(BufB, llTerms);
    pX = SizeBuffer<T>(BufX, llTerms);
    pY = SizeBuffer<T>(BufY, lOrder);
    std::memcpy(pB, pCoeffs, static_cast<size_t>(llTerms) * sizeof(T));
    std::memcpy(pA, pCoeffs + llTerms, static_cast<size_t>(llTerms) * sizeof(T));
    std::memset(pX, 0, static_cast<size_t>(llTerms) * sizeof(T));
    std::memset(pY, 0, static_cast<size_t>(lOrder) * sizeof(T));
}

template <typename T>
void InstallSection(clDSPAlloc &BufX, clDSPAlloc &BufY, T (&Biquad)[5], T *&pX, T *&pY,
                    const T *pCoeffs)
{
    std::memcpy(Biquad, pCoeffs, sizeof(Biquad));
    pX = SizeBuffer<T>(BufX, 3);
    pY = SizeBuffer<T>(BufY, 2);
    std::memset(pX, 0, 3 * sizeof(T));
    std::memset(pY, 0, 2 * sizeof(T));
}

// Filters lCount samples of type E through the general filter of precision T: each input is
// converted to T before it enters the history, the output history keeps T, and only the
// delivered value is converted back to E. Each input is read before its output is written.
template <typename E, typename T>
void GeneralFilter(const General<T> &Filter, E *pDest, const E *pSrc, int32_t lCount)
{
    const int32_t lOrder = Filter.lOrder;
    const T *pB = Filter.pB;
    const T *pA = Filter.pA;
    T *pX = Filter.pX;
    T *pY = Filter.pY;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Input = static_cast<T>(pSrc[lIndex]);
        for (int32_t lTap = 0; lTap < lOrder; lTap++)
            pX[lTap] = pX[lTap + 1];
        pX[lOrder] = Input;

        T Forward = 0;
        for (int32_t lTap = 0; lTap <= lOrder; lTap++)
            Forward += pB[lTap] * pX[lOrder - lTap];
        T Feedback = 0;
        for (int32_t lTap = 1; lTap <= lOrder; lTap++)
            Feedback += pA[lTap] * pY[lOrder - lTap];
        const T Output = (Forward - Feedback) * pA[0];

        for (int32_t lTap = 0; lTap < lOrder - 1; lTap++)
            pY[lTap] = pY[lTap + 1];
        pY[lOrder - 1] = Output;
        pDest[lIndex] = static_cast<E>(Output);
    }
}

template <typename T>
void SectionFilter(const Section<T> &Filter, T *pDest, const T *pSrc, int32_t lCount)
{
    const T *pC = Filter.pC;
    T *pX = Filter.pX;
    T *pY = Filter.pY;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        pX[0] = pX[1];
        pX[1] = pX[2];
        pX[2] = pSrc[lIndex];
        const T Output =
            pC[0] * pX[2] + pC[1] * pX[1] + pC[2] * pX[0] + pC[3] * pY[1] + pC[4] * pY[0];
        pY[0] = pY[1];
        pY[1] = Output;
        pDest[lIndex] = Output;
    }
}

void CheckOrder(int32_t lOrder)
{
    // Order 0 would leave the output history without an element.
    if (lOrder < 1) throw std::range_error("clDSPOp::IIRInitialize(): order < 1");
}

} // namespace

void clDSPOp::IIRInitialize(const double *dpCoeffs, int32_t lOrder)
{
    CheckOrder(lOrder);
    lIIROrder = lOrder;
    InstallGeneral(IIRBufA, IIRBufB, IIRBufX, IIRBufY, dpIIRA, dpIIRB, dpIIRX, dpIIRY, dpCoeffs,
                   lOrder);
}

void clDSPOp::IIRInitialize(const float *fpCoeffs, int32_t lOrder)
{
    CheckOrder(lOrder);
    lIIROrder = lOrder;
    InstallGeneral(IIRBufA, IIRBufB, IIRBufX, IIRBufY, fpIIRA, fpIIRB, fpIIRX, fpIIRY, fpCoeffs,
                   lOrder);
}

void clDSPOp::IIRInitialize(const double *dpCoeffs)
{
    lIIROrder = 2;
    InstallSection(IIRBufX, IIRBufY, dBiquad, dpIIRX, dpIIRY, dpCoeffs);
}

void clDSPOp::IIRInitialize(const float *fpCoeffs)
{
    lIIROrder = 2;
    InstallSection(IIRBufX, IIRBufY, fBiquad, fpIIRX, fpIIRY, fpCoeffs);
}

void clDSPOp::IIRFilter(double *dpDest, const double *dpSrc, int32_t lCount)
{
    if (lCount <= 0) return;
    GeneralFilter(GeneralOf(lIIROrder, IIRBufA, IIRBufB, IIRBufX, IIRBufY, dpIIRA, dpIIRB, dpIIRX,
                            dpIIRY, "clDSPOp::IIRFilter()"),
                  dpDest, dpSrc, lCount);
}

void clDSPOp::IIRFilter(float *fpDest, const float *fpSrc, int32_t lCount)
{
    if (lCount <= 0) return;
    GeneralFilter(GeneralOf(lIIROrder, IIRBufA, IIRBufB, IIRBufX, IIRBufY, fpIIRA, fpIIRB, fpIIRX,
                            fpIIRY, "clDSPOp::IIRFilter()"),
                  fpDest, fpSrc, lCount);
}

void clDSPOp::IIRFilter(double *dpVect, int32_t lCount)
{
    clDSPOp::IIRFilter(dpVect, dpVect, lCount);
}

void clDSPOp::IIRFilter(float *fpVect, int32_t lCount)
{
    clDSPOp::IIRFilter(fpVect, fpVect, lCount);
}

double clDSPOp::IIRFilterSample(double dSample)
{
    double dOutput;
    GeneralFilter(GeneralOf(lIIROrder, IIRBufA, IIRBufB, IIRBufX, IIRBufY, dpIIRA, dpIIRB, dpIIRX,
                            dpIIRY, "clDSPOp::IIRFilterSample()"),
                  &dOutput, &dSample, 1);
    return dOutput;
}

float clDSPOp::IIRFilterSample(float fSample)
{
    float fOutput;
    GeneralFilter(GeneralOf(lIIROrder, IIRBufA, IIRBufB, IIRBufX, IIRBufY, fpIIRA, fpIIRB, fpIIRX,
                            fpIIRY, "clDSPOp::IIRFilterSample()"),
                  &fOutput, &fSample, 1);
    return fOutput;
}

void clDSPOp::IIRFilterHiPrec(float *fpDest, const float *fpSrc, int32_t lCount)
{
    if (lCount <= 0) return;
    GeneralFilter(GeneralOf(lIIROrder, IIRBufA, IIRBufB, IIRBufX, IIRBufY, dpIIRA, dpIIRB, dpIIRX,
                            dpIIRY, "clDSPOp::IIRFilterHiPrec()"),
                  fpDest, fpSrc, lCount);
}

void clDSPOp::IIRFilterHiPrec(float *fpVect, int32_t lCount)
{
    clDSPOp::IIRFilterHiPrec(fpVect, fpVect, lCount);
}

float clDSPOp::IIRFilterSampleHiPrec(float fSample)
{
    float fOutput;
    GeneralFilter(GeneralOf(lIIROrder, IIRBufA, IIRBufB, IIRBufX, IIRBufY, dpIIRA, dpIIRB, dpIIRX,
                            dpIIRY, "clDSPOp::IIRFilterSampleHiPrec()"),
                  &fOutput, &fSample, 1);
    return fOutput;
}

void clDSPOp::IIRFilterBiquad(double *dpDest, const double *dpSrc, int32_t lCount)
{
    if (lCount <= 0) return;
    SectionFilter(SectionOf(lIIROrder, IIRBufX, IIRBufY, dBiquad, dpIIRX, dpIIRY,
                            "clDSPOp::IIRFilterBiquad()"),
                  dpDest, dpSrc, lCount);
}

void clDSPOp::IIRFilterBiquad(float *fpDest, const float *fpSrc, int32_t lCount)
{
    if (lCount <= 0) return;
    SectionFilter(SectionOf(lIIROrder, IIRBufX, IIRBufY, fBiquad, fpIIRX, fpIIRY,
                            "clDSPOp::IIRFilterBiquad()"),
                  fpDest, fpSrc, lCount);
}

void clDSPOp::IIRFilterBiquad(double *dpVect, int32_t lCount)
{
    clDSPOp::IIRFilterBiquad(dpVect, dpVect, lCount);
}

void clDSPOp::IIRFilterBiquad(float *fpVect, int32_t lCount)
{
    clDSPOp::IIRFilterBiquad(fpVect, fpVect, lCount);
}

void clDSPOp::IIRReset()
{
    IIRBufX.Zero();
    IIRBufY.Zero();
}

void clDSPOp::IIRUninitialize()
{
    lIIROrder = 0;
    IIRBufA.Free();
    IIRBufB.Free();
    IIRBufX.Free();
    IIRBufY.Free();
}
