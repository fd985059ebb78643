// Fill, copy and move.
//
// Every operation moves elements as unchanged bit patterns: the loops only load and store,
// so signed zeros, NaN payloads and denormals arrive as they were whatever the thread's
// flush-to-zero and denormals-are-zero modes.
#include "dsp/dspop/dspop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Below this count the element loop is cheaper than a call to the block copy.
constexpr int32_t kBlockCopyMinCount = 12;

// Stores Value in pVect[lBegin .. lEnd - 1].
template <typename T> inline void FillRange(T *pVect, T Value, int64_t lBegin, int64_t lEnd)
{
    for (int64_t lIndex = lBegin; lIndex < lEnd; lIndex++)
        pVect[lIndex] = Value;
}

template <typename T> inline void ZeroElements(T *pVect, int32_t lCount)
{
    // All-zero bytes: +0.0 in every part.
    if (lCount > 0) std::memset(pVect, 0, static_cast<size_t>(lCount) * sizeof(T));
}

template <typename T> inline void SetElements(T *pVect, T Value, int32_t lCount)
{
    FillRange(pVect, Value, 0, lCount);
}

// The ranged fill: lCount elements from index lFirst, cut to the vector's length; the part
// below index 0 is skipped. Nothing is written when the range is empty.
template <typename T>
inline void SetRange(T *pVect, T Value, int32_t lFirst, int32_t lCount, int32_t lLength)
{
    const int64_t lEnd =
        std::min(static_cast<int64_t>(lFirst) + lCount, static_cast<int64_t>(lLength));
    FillRange(pVect, Value, std::max<int64_t>(lFirst, 0), lEnd);
}

// pDest[i] = pSrc[i] for i rising. Ranges that lie wholly apart go to the block copy, which
// gives the same result; overlapping ones keep the meaning of the in-order loop.
template <typename T> inline void CopyElements(T *pDest, const T *pSrc, int32_t lCount)
{
    if (lCount <= 0) return;
    const size_t uBytes = static_cast<size_t>(lCount) * sizeof(T);
    const uintptr_t uDest = reinterpret_cast<uintptr_t>(pDest);
    const uintptr_t uSrc = reinterpret_cast<uintptr_t>(pSrc);
    const uintptr_t uDistance = uDest > uSrc ? uDest - uSrc : uSrc - uDest;
    if (lCount > kBlockCopyMinCount && uDistance > uBytes) {
        std::memcpy(pDest, pSrc, uBytes);
        return;
    }
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = pSrc[lIndex];
}

// Each source element is read once and stored to pDest2, then to pDest1; any two of the
// three arrays may be the same.
template <typename T> inline void CopyTwice(T *pDest1, T *pDest2, const T *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Value = pSrc[lIndex];
        pDest2[lIndex] = Value;
        pDest1[lIndex] = Value;
    }
}

// The overlap-safe copy: the destination ends up equal to the source as it was before the
// call, whichever way the two ranges overlap.
template <typename T> inline void MoveElements(T *pDest, const T *pSrc, int32_t lCount)
{
    if (lCount > 0) std::memmove(pDest, pSrc, static_cast<size_t>(lCount) * sizeof(T));
}

} // namespace

void clDSPOp::Zero(clDSPComplexD *cdpVect, int32_t lCount)
{
    ZeroElements(cdpVect, lCount);
}

void clDSPOp::Zero(clDSPComplexF *cfpVect, int32_t lCount)
{
    ZeroElements(cfpVect, lCount);
}

void clDSPOp::Zero(double *dpVect, int32_t lCount)
{
    ZeroElements(dpVect, lCount);
}

void clDSPOp::Zero(float *fpVect, int32_t lCount)
{
    ZeroElements(fpVect, lCount);
}

// The ranged Set: lStart is the first element to fill and lEnd the number of elements, so
// the fill covers max(lStart, 0) .. min(lStart + lEnd, lLength) - 1.
void clDSPOp::Set(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lStart, int32_t lEnd,
                  int32_t lLength)
{
    SetRange(cdpVect, cdValue, lStart, lEnd, lLength);
}

void clDSPOp::Set(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lStart, int32_t lEnd,
                  int32_t lLength)
{
    SetRange(cfpVect, cfValue, lStart, lEnd, lLength);
}

void clDSPOp::Set(double *dpVect, double dValue, int32_t lStart, int32_t lEnd, int32_t lLength)
{
    SetRange(dpVect, dValue, lStart, lEnd, lLength);
}

void clDSPOp::Set(float *fpVect, float fValue, int32_t lStart, int32_t lEnd, int32_t lLength)
{
    SetRange(fpVect, fValue, lStart, lEnd, lLength);
}

void clDSPOp::Set(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    SetElements(cdpVect, cdValue, lCount);
}

void clDSPOp::Set(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    SetElements(cfpVect, cfValue, lCount);
}

void clDSPOp::Set(double *dpVect, double dValue, int32_t lCount)
{
    SetElements(dpVect, dValue, lCount);
}

void clDSPOp::Set(float *fpVect, float fValue, int32_t lCount)
{
    SetElements(fpVect, fValue, lCount);
}

void clDSPOp::Copy(double *dpDest1, double *dpDest2, const double *dpSrc, int32_t lCount)
{
    CopyTwice(dpDest1, dpDest2, dpSrc, lCount);
}

void clDSPOp::Copy(float *fpDest1, float *fpDest2, const float *fpSrc, int32_t lCount)
{
    CopyTwice(fpDest1, fpDest2, fpSrc, lCount);
}

void clDSPOp::Copy(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    CopyElements(cdpDest, cdpSrc, lCount);
}

void clDSPOp::Copy(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    CopyElements(cfpDest, cfpSrc, lCount);
}

void clDSPOp::Copy(double *dpDest, const double *dpSrc, int32_t lCount)
{
    CopyElements(dpDest, dpSrc, lCount);
}

void clDSPOp::Copy(float *fpDest, const float *fpSrc, int32_t lCount)
{
    CopyElements(fpDest, fpSrc, lCount);
}

void clDSPOp::Move(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    MoveElements(cdpDest, cdpSrc, lCount);
}

void clDSPOp::Move(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    MoveElements(cfpDest, cfpSrc, lCount);
}

void clDSPOp::Move(double *dpDest, const double *dpSrc, int32_t lCount)
{
    MoveElements(dpDest, dpSrc, lCount);
}

void clDSPOp::Move(float *fpDest, const float *fpSrc, int32_t lCount)
{
    MoveElements(fpDest, fpSrc, lCount);
}
