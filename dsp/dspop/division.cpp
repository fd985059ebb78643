// Division, reciprocals and conjugate products of real and complex vectors.
//
// Every overload is one in-order loop in the precision of its element type; element i of a
// result depends only on element i of the operands, so a result may be the very same array
// as an operand. Every quotient is a true IEEE division, also by a scalar (a / x, never
// a * (1 / x)); nothing tests a divisor, so division by zero gives the IEEE infinities and
// NaNs. Complex division goes through the squared magnitude of the divisor with no range
// scaling: a divisor whose squared magnitude overflows or underflows gives zeros or NaNs.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/elementwise.h"

namespace {

using namespace dspop_detail;

// a * conj(b) = (ar br + ai bi, ai br - ar bi).
struct MulConjOp {
    template <typename T> T operator()(T A, T B) const
    {
        return T{A.re * B.re + A.im * B.im, A.im * B.re - A.re * B.im};
    }
};

// a / b; for complex b, a * conj(b) with both parts divided by m = br^2 + bi^2.
struct DivOp {
    template <typename T> T operator()(T A, T B) const
    {
        if constexpr (IsComplex<T>::value) {
            const auto Magnitude2 = B.re * B.re + B.im * B.im;
            return T{(A.re * B.re + A.im * B.im) / Magnitude2,
                     (A.im * B.re - A.re * B.im) / Magnitude2};
        } else {
            return A / B;
        }
    }
};

// v[i] = v[i] / x for a real x.
template <typename T> inline void DivideByReal(T *pVect, T Value, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pVect[lIndex] = pVect[lIndex] / Value;
}

// v[i] = v[i] / x for a complex x: x and its squared magnitude are taken once, before the
// first element; each element still gets two divisions by m.
template <typename T> inline void DivideByComplex(T *pVect, T Value, int32_t lCount)
{
    const auto Re = Value.re;
    const auto Im = Value.im;
    const auto Magnitude2 = Re * Re + Im * Im;
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Element = pVect[lIndex];
        pVect[lIndex] = T{(Element.re * Re + Element.im * Im) / Magnitude2,
                          (Element.im * Re - Element.re * Im) / Magnitude2};
    }
}

// dst1[i] = src1[i] * w[i] is stored before src2[i] and w[i] are read for
// dst2[i] = src2[i] * w[i], so dst1 may be src1 and dst2 may be src1, src2 or w.
template <typename T>
inline void MulPairArrays(T *pDest1, T *pDest2, const T *pSrc1, const T *pSrc2, const T *pWin,
                          int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        pDest1[lIndex] = pSrc1[lIndex] * pWin[lIndex];
        pDest2[lIndex] = pSrc2[lIndex] * pWin[lIndex];
    }
}

// a[i] *= w[i], b[i] *= w[i]; w, a and b are three distinct arrays.
template <typename T>
inline void MulPairInPlace(T *pVect1, T *pVect2, const T *pWin, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Weight = pWin[lIndex];
        pVect1[lIndex] = pVect1[lIndex] * Weight;
        pVect2[lIndex] = pVect2[lIndex] * Weight;
    }
}

// dst[i] = 1 / src[i], one division each; dst may be src.
template <typename T> inline void ReciprocalOf(T *pDest, const T *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++)
        pDest[lIndex] = T(1) / pSrc[lIndex];
}

} // namespace

void clDSPOp::MulConj(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                      const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    ApplyArrays<MulConjOp>(cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::MulConj(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                      const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    ApplyArrays<MulConjOp>(cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::MulConj(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    ApplyInPlace<MulConjOp>(cdpDest, cdpSrc, lCount);
}

void clDSPOp::MulConj(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    ApplyInPlace<MulConjOp>(cfpDest, cfpSrc, lCount);
}

void clDSPOp::MulPair(double *dpDest1, double *dpDest2, const double *dpSrc1, const double *dpSrc2,
                      const double *dpWin, int32_t lCount)
{
    MulPairArrays(dpDest1, dpDest2, dpSrc1, dpSrc2, dpWin, lCount);
}

void clDSPOp::MulPair(float *fpDest1, float *fpDest2, const float *fpSrc1, const float *fpSrc2,
                      const float *fpWin, int32_t lCount)
{
    MulPairArrays(fpDest1, fpDest2, fpSrc1, fpSrc2, fpWin, lCount);
}

void clDSPOp::MulPair(double *dpVect1, double *dpVect2, const double *dpWin, int32_t lCount)
{
    MulPairInPlace(dpVect1, dpVect2, dpWin, lCount);
}

void clDSPOp::MulPair(float *fpVect1, float *fpVect2, const float *fpWin, int32_t lCount)
{
    MulPairInPlace(fpVect1, fpVect2, fpWin, lCount);
}

void clDSPOp::Div(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                  const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    ApplyArrays<DivOp>(cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::Div(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                  const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    ApplyArrays<DivOp>(cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::Div(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    ApplyArrays<DivOp>(dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Div(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    ApplyArrays<DivOp>(fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Div(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    ApplyInPlace<DivOp>(cdpDest, cdpSrc, lCount);
}

void clDSPOp::Div(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    ApplyInPlace<DivOp>(cfpDest, cfpSrc, lCount);
}

void clDSPOp::Div(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ApplyInPlace<DivOp>(dpDest, dpSrc, lCount);
}

void clDSPOp::Div(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ApplyInPlace<DivOp>(fpDest, fpSrc, lCount);
}

void clDSPOp::Div(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    DivideByComplex(cdpVect, cdValue, lCount);
}

void clDSPOp::Div(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    DivideByComplex(cfpVect, cfValue, lCount);
}

void clDSPOp::Div(double *dpVect, double dValue, int32_t lCount)
{
    DivideByReal(dpVect, dValue, lCount);
}

void clDSPOp::Div(float *fpVect, float fValue, int32_t lCount)
{
    DivideByReal(fpVect, fValue, lCount);
}

void clDSPOp::Reciprocal(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ReciprocalOf(dpDest, dpSrc, lCount);
}

void clDSPOp::Reciprocal(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ReciprocalOf(fpDest, fpSrc, lCount);
}

void clDSPOp::Reciprocal(double *dpVect, int32_t lCount)
{
    ReciprocalOf(dpVect, dpVect, lCount);
}

void clDSPOp::Reciprocal(float *fpVect, int32_t lCount)
{
    ReciprocalOf(fpVect, fpVect, lCount);
}
