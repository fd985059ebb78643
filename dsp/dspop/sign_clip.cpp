// Sign, magnitude, roots, squares and clipping of real vectors.
//
// Abs and Negate touch the sign bit alone (no arithmetic, so flush-to-zero and
// denormals-are-zero leave denormals and NaN payloads alone). Sqrt is the correctly rounded
// IEEE square root, Square x * x rounded once. The clamps compare and select: clDSPOp's own
// forms with "less than / greater than" tests, clDSPOp_SSE's with the processor's min/max
// rule, max(a, b) = a > b ? a : b and min(a, b) = a < b ? a : b, applied as
// min(hi, max(lo, x)). The order of the operands decides what a NaN gives: a NaN element
// stays NaN and a NaN bound is ignored.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/element_map.h"

#include <cmath>

#include <emmintrin.h>

namespace {

// The processor's scalar maximum and minimum: when the comparison is false (a NaN on
// either side, or two zeros) the second operand is taken.
template <typename T> T MaxOf(T First, T Second)
{
    return First > Second ? First : Second;
}

template <typename T> T MinOf(T First, T Second)
{
    return First < Second ? First : Second;
}

// The element rules of the clamps, as clDSPOp_SSE applies them.
template <typename T> auto ClampMinMax(T Low, T High)
{
    return [Low, High](T Value) { return MinOf(High, MaxOf(Low, Value)); };
}

template <typename T> auto LimitMinMax(T Limit)
{
    return [Limit](T Value) { return MinOf(Limit, Value); };
}

template <typename T> auto ZeroMinMax()
{
    return [](T Value) { return MaxOf(T(0), Value); };
}

// The same clamps as clDSPOp's own compare-and-select forms. They differ from the min/max
// ones only when lo > hi: an element below lo then becomes lo, any other hi.
template <typename T> auto ClampSelect(T Low, T High)
{
    return [Low, High](T Value) { return Value < Low ? Low : (Value > High ? High : Value); };
}

template <typename T> auto LimitSelect(T Limit)
{
    return [Limit](T Value) { return Value > Limit ? Limit : Value; };
}

template <typename T> auto ZeroSelect()
{
    return [](T Value) { return Value < T(0) ? T(0) : Value; };
}

// g++ turns fabs into a sign-bit mask and unary minus into a sign-bit flip.
template <typename T> void AbsKernel(T *pDest, const T *pSrc, int32_t lCount)
{
    dsp_map_elements(pDest, pSrc, lCount, [](T Value) { return std::fabs(Value); });
}

template <typename T> void NegateKernel(T *pDest, const T *pSrc, int32_t lCount)
{
    dsp_map_elements(pDest, pSrc, lCount, [](T Value) { return -Value; });
}

template <typename T> void SquareKernel(T *pDest, const T *pSrc, int32_t lCount)
{
    dsp_map_elements(pDest, pSrc, lCount, [](T Value) { return Value * Value; });
}

template <typename T, typename Rule>
void ClipKernel(T *pDest, const T *pSrc, int32_t lCount, Rule ClipRule)
{
    dsp_map_elements(pDest, pSrc, lCount, ClipRule);
}

// The packed square roots of SSE2 (std::sqrt would keep errno and so a call per element):
// sqrt(-0) = -0, a negative input gives the default quiet NaN, nothing is reported.
template <typename T> struct clSqrtLanes;

template <> struct clSqrtLanes<double> {
    static constexpr int32_t kWidth = 2;
    static void Step(double *dpDest, const double *dpSrc)
    {
        _mm_storeu_pd(dpDest, _mm_sqrt_pd(_mm_loadu_pd(dpSrc)));
    }
    static double One(double dValue)
    {
        const __m128d Value = _mm_set_sd(dValue);
        return _mm_cvtsd_f64(_mm_sqrt_sd(Value, Value));
    }
};

template <> struct clSqrtLanes<float> {
    static constexpr int32_t kWidth = 4;
    static void Step(float *fpDest, const float *fpSrc)
    {
        _mm_storeu_ps(fpDest, _mm_sqrt_ps(_mm_loadu_ps(fpSrc)));
    }
    static float One(float fValue) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(fValue))); }
};

template <typename T> void SqrtKernel(T *pDest, const T *pSrc, int32_t lCount)
{
    using Lanes = clSqrtLanes<T>;
    if (lCount <= 0) return;
    int32_t lIndex = 0;
    if (dsp_block_safe(pDest, pSrc, lCount))
        for (; lCount - lIndex >= Lanes::kWidth; lIndex += Lanes::kWidth)
            Lanes::Step(pDest + lIndex, pSrc + lIndex);
    for (; lIndex < lCount; lIndex++)
        pDest[lIndex] = Lanes::One(pSrc[lIndex]);
}

} // namespace

void clDSPOp::Abs(double *dpDest, const double *dpSrc, int32_t lCount)
{
    AbsKernel(dpDest, dpSrc, lCount);
}

void clDSPOp::Abs(float *fpDest, const float *fpSrc, int32_t lCount)
{
    AbsKernel(fpDest, fpSrc, lCount);
}

void clDSPOp::Abs(double *dpVect, int32_t lCount)
{
    AbsKernel(dpVect, dpVect, lCount);
}

void clDSPOp::Abs(float *fpVect, int32_t lCount)
{
    AbsKernel(fpVect, fpVect, lCount);
}

void clDSPOp::Sqrt(double *dpDest, const double *dpSrc, int32_t lCount)
{
    SqrtKernel(dpDest, dpSrc, lCount);
}

void clDSPOp::Sqrt(float *fpDest, const float *fpSrc, int32_t lCount)
{
    SqrtKernel(fpDest, fpSrc, lCount);
}

void clDSPOp::Sqrt(double *dpVect, int32_t lCount)
{
    SqrtKernel(dpVect, dpVect, lCount);
}

void clDSPOp::Sqrt(float *fpVect, int32_t lCount)
{
    SqrtKernel(fpVect, fpVect, lCount);
}

void clDSPOp::Clip(double *dpDest, const double *dpSrc, double dLow, double dHigh, int32_t lCount)
{
    ClipKernel(dpDest, dpSrc, lCount, ClampSelect(dLow, dHigh));
}

void clDSPOp_SSE::Clip(double *dpDest, const double *dpSrc, double dLow, double dHigh,
                       int32_t lCount)
{
    ClipKernel(dpDest, dpSrc, lCount, ClampMinMax(dLow, dHigh));
}

void clDSPOp::Clip(float *fpDest, const float *fpSrc, float fLow, float fHigh, int32_t lCount)
{
    ClipKernel(fpDest, fpSrc, lCount, ClampSelect(fLow, fHigh));
}

void clDSPOp_SSE::Clip(float *fpDest, const float *fpSrc, float fLow, float fHigh, int32_t lCount)
{
    ClipKernel(fpDest, fpSrc, lCount, ClampMinMax(fLow, fHigh));
}

void clDSPOp::Clip(double *dpVect, double dLow, double dHigh, int32_t lCount)
{
    ClipKernel(dpVect, dpVect, lCount, ClampSelect(dLow, dHigh));
}

void clDSPOp_SSE::Clip(double *dpVect, double dLow, double dHigh, int32_t lCount)
{
    ClipKernel(dpVect, dpVect, lCount, ClampMinMax(dLow, dHigh));
}

void clDSPOp::Clip(float *fpVect, float fLow, float fHigh, int32_t lCount)
{
    ClipKernel(fpVect, fpVect, lCount, ClampSelect(fLow, fHigh));
}

void clDSPOp_SSE::Clip(float *fpVect, float fLow, float fHigh, int32_t lCount)
{
    ClipKernel(fpVect, fpVect, lCount, ClampMinMax(fLow, fHigh));
}

void clDSPOp::Clip(double *dpDest, const double *dpSrc, double dLimit, int32_t lCount)
{
    ClipKernel(dpDest, dpSrc, lCount, LimitSelect(dLimit));
}

void clDSPOp_SSE::Clip(double *dpDest, const double *dpSrc, double dLimit, int32_t lCount)
{
    ClipKernel(dpDest, dpSrc, lCount, LimitMinMax(dLimit));
}

void clDSPOp::Clip(float *fpDest, const float *fpSrc, float fLimit, int32_t lCount)
{
    ClipKernel(fpDest, fpSrc, lCount, LimitSelect(fLimit));
}

void clDSPOp_SSE::Clip(float *fpDest, const float *fpSrc, float fLimit, int32_t lCount)
{
    ClipKernel(fpDest, fpSrc, lCount, LimitMinMax(fLimit));
}

void clDSPOp::Clip(double *dpVect, double dLimit, int32_t lCount)
{
    ClipKernel(dpVect, dpVect, lCount, LimitSelect(dLimit));
}

void clDSPOp_SSE::Clip(double *dpVect, double dLimit, int32_t lCount)
{
    ClipKernel(dpVect, dpVect, lCount, LimitMinMax(dLimit));
}

void clDSPOp::Clip(float *fpVect, float fLimit, int32_t lCount)
{
    ClipKernel(fpVect, fpVect, lCount, LimitSelect(fLimit));
}

void clDSPOp_SSE::Clip(float *fpVect, float fLimit, int32_t lCount)
{
    ClipKernel(fpVect, fpVect, lCount, LimitMinMax(fLimit));
}

// ClipZero is max(+0, x): negative elements become +0, -0 and NaN stay.
void clDSPOp::ClipZero(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ClipKernel(dpDest, dpSrc, lCount, ZeroSelect<double>());
}

void clDSPOp_SSE::ClipZero(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ClipKernel(dpDest, dpSrc, lCount, ZeroMinMax<double>());
}

void clDSPOp::ClipZero(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ClipKernel(fpDest, fpSrc, lCount, ZeroSelect<float>());
}

void clDSPOp_SSE::ClipZero(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ClipKernel(fpDest, fpSrc, lCount, ZeroMinMax<float>());
}

void clDSPOp::ClipZero(double *dpVect, int32_t lCount)
{
    ClipKernel(dpVect, dpVect, lCount, ZeroSelect<double>());
}

void clDSPOp_SSE::ClipZero(double *dpVect, int32_t lCount)
{
    ClipKernel(dpVect, dpVect, lCount, ZeroMinMax<double>());
}

void clDSPOp::ClipZero(float *fpVect, int32_t lCount)
{
    ClipKernel(fpVect, fpVect, lCount, ZeroSelect<float>());
}

void clDSPOp_SSE::ClipZero(float *fpVect, int32_t lCount)
{
    ClipKernel(fpVect, fpVect, lCount, ZeroMinMax<float>());
}

// ClipUnit is the range clamp to [-1, 1].
void clDSPOp::ClipUnit(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ClipKernel(dpDest, dpSrc, lCount, ClampSelect(-1.0, 1.0));
}

void clDSPOp_SSE::ClipUnit(double *dpDest, const double *dpSrc, int32_t lCount)
{
    ClipKernel(dpDest, dpSrc, lCount, ClampMinMax(-1.0, 1.0));
}

void clDSPOp::ClipUnit(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ClipKernel(fpDest, fpSrc, lCount, ClampSelect(-1.0f, 1.0f));
}

void clDSPOp_SSE::ClipUnit(float *fpDest, const float *fpSrc, int32_t lCount)
{
    ClipKernel(fpDest, fpSrc, lCount, ClampMinMax(-1.0f, 1.0f));
}

void clDSPOp::ClipUnit(double *dpVect, int32_t lCount)
{
    ClipKernel(dpVect, dpVect, lCount, ClampSelect(-1.0, 1.0));
}

void clDSPOp_SSE::ClipUnit(double *dpVect, int32_t lCount)
{
    ClipKernel(dpVect, dpVect, lCount, ClampMinMax(-1.0, 1.0));
}

void clDSPOp::ClipUnit(float *fpVect, int32_t lCount)
{
    ClipKernel(fpVect, fpVect, lCount, ClampSelect(-1.0f, 1.0f));
}

void clDSPOp_SSE::ClipUnit(float *fpVect, int32_t lCount)
{
    ClipKernel(fpVect, fpVect, lCount, ClampMinMax(-1.0f, 1.0f));
}

void clDSPOp::Negate(double *dpDest, const double *dpSrc, int32_t lCount)
{
    NegateKernel(dpDest, dpSrc, lCount);
}

void clDSPOp::Negate(float *fpDest, const float *fpSrc, int32_t lCount)
{
    NegateKernel(fpDest, fpSrc, lCount);
}

void clDSPOp::Negate(double *dpVect, int32_t lCount)
{
    NegateKernel(dpVect, dpVect, lCount);
}

void clDSPOp::Negate(float *fpVect, int32_t lCount)
{
    NegateKernel(fpVect, fpVect, lCount);
}

void clDSPOp::Square(double *dpDest, const double *dpSrc, int32_t lCount)
{
    SquareKernel(dpDest, dpSrc, lCount);
}

void clDSPOp::Square(float *fpDest, const float *fpSrc, int32_t lCount)
{
    SquareKernel(fpDest, fpSrc, lCount);
}

void clDSPOp::Square(double *dpVect, int32_t lCount)
{
    SquareKernel(dpVect, dpVect, lCount);
}

void clDSPOp::Square(float *fpVect, int32_t lCount)
{
    SquareKernel(fpVect, fpVect, lCount);
}
