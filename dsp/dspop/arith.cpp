// Element-wise addition, subtraction and multiplication of real and complex vectors.
//
// Every overload is one in-order loop over the elements, in the precision of its element
// type. The loops carry no `restrict`: a destination may be the very same array as a
// source, and Add and Sub keep the meaning of the plain in-order loop for any overlap at an
// offset. The compiler vectorises each loop and checks at run time that the vector form
// gives the in-order result (identical or disjoint arrays, the common case, take the vector
// form; a destination a few elements ahead of a source takes the element loop).
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/elementwise.h"

namespace {

using namespace dspop_detail;

// The element operations. Complex addition and subtraction act on each part; the complex
// product is (ar br - ai bi, ai br + ar bi); a complex times a real scales both parts.
struct AddOp {
    // Both operands share one T, so deduction rejects a complex value paired with a real one; only
    // MulOp accepts such a pair.
    template <typename T> T operator()(T A, T B) const
    {
        // The choice has to be made at compile time: with a plain if, both branches would be
        // compiled for every T, and a double has no re or im. The braces fill the result by
        // position, real part first.
        if constexpr (IsComplex<T>::value)
            return T{A.re + B.re, A.im + B.im};
        else
            return A + B;
    }
};

struct SubOp {
    // The first operand is the minuend, so swapping the arguments flips the sign: (5, 1) and (2,
    // 3) give (3, -2).
    template <typename T> T operator()(T A, T B) const
    {
        if constexpr (IsComplex<T>::value)
            return T{A.re - B.re, A.im - B.im};
        else
            return A - B;
    }
};

struct MulOp {
    // The result has the type of the first operand, so in a mixed pair the complex value must come
    // first. Both operands are copies and the product is built whole before it can be stored, so a
    // destination that is also a source still supplies its old real part to the imaginary sum.
    template <typename T, typename U> T operator()(T A, U B) const
    {
        // This test must come before the next one, which is also true for two complex operands and
        // would then multiply a part by a whole complex value. Example: (1, 2) times (3, 4) gives
        // 3 - 8 = -5 and 6 + 4 = 10.
        if constexpr (IsComplex<T>::value && IsComplex<U>::value)
            return T{A.re * B.re - A.im * B.im, A.im * B.re + A.re * B.im};
        else if constexpr (IsComplex<T>::value)
            return T{A.re * B, A.im * B};
        else
            return A * B;
    }
};

} // namespace

void clDSPOp::Add(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                  const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    ApplyArrays<AddOp>(cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::Add(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                  const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    ApplyArrays<AddOp>(cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::Add(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    ApplyArrays<AddOp>(dpDest, dpSrc1, dpSrc2, lCount);
}

// Sums stay in float, so 16777216 + 1 gives 16777216 here, while the double overload gives
// 16777217.
void clDSPOp::Add(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    ApplyArrays<AddOp>(fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Add(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    ApplyInPlace<AddOp>(cdpDest, cdpSrc, lCount);
}

void clDSPOp::Add(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    ApplyInPlace<AddOp>(cfpDest, cfpSrc, lCount);
}

// With a destination one element ahead of the source, the in-order rule makes this a running sum:
// for v = {1, 1, 1, 1}, Add(v + 1, v, 3) leaves {1, 2, 3, 4}.
void clDSPOp::Add(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ApplyInPlace<AddOp>(dpDest, dpSrc, lCount);
}

void clDSPOp::Add(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ApplyInPlace<AddOp>(fpDest, fpSrc, lCount);
}

// The value is a copy, so an element of the vector itself may be passed: with real numbers, adding
// v[0] to {1, 2} gives {2, 3}, not {2, 4}.
void clDSPOp::Add(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    ApplyScalarInPlace<AddOp>(cdpVect, cdValue, lCount);
}

void clDSPOp::Add(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    ApplyScalarInPlace<AddOp>(cfpVect, cfValue, lCount);
}

// A literal 0 as the value is ambiguous with the array overload above, because it also converts to
// a null pointer; write 0.0.
void clDSPOp::Add(double *dpVect, double dValue, int32_t lCount)
{
    ApplyScalarInPlace<AddOp>(dpVect, dValue, lCount);
}

void clDSPOp::Add(float *fpVect, float fValue, int32_t lCount)
{
    ApplyScalarInPlace<AddOp>(fpVect, fValue, lCount);
}

void clDSPOp::Sub(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                  const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    ApplyArrays<SubOp>(cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::Sub(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                  const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    ApplyArrays<SubOp>(cfpDest, cfpSrc1, cfpSrc2, lCount);
}

// Sub(v, v + 1, v, 2) forms differences in place, since each element is read before it is
// overwritten: {1, 4, 9} becomes {3, 5, 9}.
void clDSPOp::Sub(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    ApplyArrays<SubOp>(dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Sub(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    ApplyArrays<SubOp>(fpDest, fpSrc1, fpSrc2, lCount);
}

// Unlike Add, this depends on the destination element reaching SubOp as its first operand: 5 in
// the destination and 2 in the source must give 3.
void clDSPOp::Sub(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    ApplyInPlace<SubOp>(cdpDest, cdpSrc, lCount);
}

void clDSPOp::Sub(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    ApplyInPlace<SubOp>(cfpDest, cfpSrc, lCount);
}

void clDSPOp::Sub(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ApplyInPlace<SubOp>(dpDest, dpSrc, lCount);
}

void clDSPOp::Sub(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ApplyInPlace<SubOp>(fpDest, fpSrc, lCount);
}

void clDSPOp::Sub(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    ApplyScalarInPlace<SubOp>(cdpVect, cdValue, lCount);
}

void clDSPOp::Sub(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    ApplyScalarInPlace<SubOp>(cfpVect, cfValue, lCount);
}

void clDSPOp::Sub(double *dpVect, double dValue, int32_t lCount)
{
    ApplyScalarInPlace<SubOp>(dpVect, dValue, lCount);
}

void clDSPOp::Sub(float *fpVect, float fValue, int32_t lCount)
{
    ApplyScalarInPlace<SubOp>(fpVect, fValue, lCount);
}

// Neither operand is conjugated, so a vector times itself gives complex squares, not powers: (1,
// 2) gives (-3, 4), not 5.
void clDSPOp::Mul(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                  const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    ApplyArrays<MulOp>(cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                  const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    ApplyArrays<MulOp>(cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::Mul(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    ApplyArrays<MulOp>(dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Mul(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    ApplyArrays<MulOp>(fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Mul(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    ApplyInPlace<MulOp>(cdpDest, cdpSrc, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    ApplyInPlace<MulOp>(cfpDest, cfpSrc, lCount);
}

// The real source selects MulOp's scaling branch, which needs two products per element and no
// sums.
void clDSPOp::Mul(clDSPComplexD *cdpDest, const double *dpSrc, int32_t lCount)
{
    ApplyInPlace<MulOp>(cdpDest, dpSrc, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpDest, const float *fpSrc, int32_t lCount)
{
    ApplyInPlace<MulOp>(cfpDest, fpSrc, lCount);
}

void clDSPOp::Mul(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ApplyInPlace<MulOp>(dpDest, dpSrc, lCount);
}

void clDSPOp::Mul(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ApplyInPlace<MulOp>(fpDest, fpSrc, lCount);
}

void clDSPOp::Mul(double *dpDest, const double *dpSrc, double dValue, int32_t lCount)
{
    ApplyScalar<MulOp>(dpDest, dpSrc, dValue, lCount);
}

void clDSPOp::Mul(float *fpDest, const float *fpSrc, float fValue, int32_t lCount)
{
    ApplyScalar<MulOp>(fpDest, fpSrc, fValue, lCount);
}

// A value of magnitude 1 turns each element without scaling it: (0, 1) takes (1, 2) to (-2, 1).
void clDSPOp::Mul(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    ApplyScalarInPlace<MulOp>(cdpVect, cdValue, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    ApplyScalarInPlace<MulOp>(cfpVect, cfValue, lCount);
}

// This is not quite the same as passing (dValue, 0) to the complex overload: there an infinite
// part meets the zero and gives NaN. (infinity, 1) times 2 gives (infinity, 2) here, but a NaN
// imaginary part there.
void clDSPOp::Mul(clDSPComplexD *cdpVect, double dValue, int32_t lCount)
{
    ApplyScalarInPlace<MulOp>(cdpVect, dValue, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpVect, float fValue, int32_t lCount)
{
    ApplyScalarInPlace<MulOp>(cfpVect, fValue, lCount);
}

// dsp_cepstral_phase calls this with FFTGetScale after each raw inverse transform; without it the
// cepstrum and the final impulse would keep the gain of the raw transform pair.
void clDSPOp::Mul(double *dpVect, double dValue, int32_t lCount)
{
    ApplyScalarInPlace<MulOp>(dpVect, dValue, lCount);
}

void clDSPOp::Mul(float *fpVect, float fValue, int32_t lCount)
{
    ApplyScalarInPlace<MulOp>(fpVect, fValue, lCount);
}
