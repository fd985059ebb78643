// Numeric helpers and rounding: the static scalar helpers of clDSPOp and Round.
#include "dsp/dspop/dspop.h"
#include "dsp/transforms/exponent.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <immintrin.h>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int32_t kLargestExponent = 30;
constexpr int32_t kLargestFactor = 0x100000;

// The answer of the processor's conversion for NaN, infinities and out-of-range values.
constexpr int64_t kIntegerIndefinite = std::numeric_limits<int64_t>::min();

// Halves away from zero, with the processor's answer for what does not fit.
template <typename T> int64_t RoundHalfAway(T Value)
{
    const T Rounded = std::round(Value);
    // -2^63 is exact in both types; 2^63 is the first value that no longer fits.
    constexpr T Lowest = static_cast<T>(-9223372036854775808.0);
    if (!(Rounded >= Lowest && Rounded < -Lowest)) return kIntegerIndefinite;
    return static_cast<int64_t>(Rounded);
}

} // namespace

int64_t clDSPOp::Round(double dValue)
{
    return RoundHalfAway(dValue);
}

int64_t clDSPOp::Round(float fValue)
{
    return RoundHalfAway(fValue);
}

// cvtsd2si / cvtss2si: nearest under the thread's rounding mode (ties to even, as the
// program never changes it); NaN and out-of-range values give 0x8000000000000000.
int64_t clDSPOp_SSE::Round(double dValue)
{
    return _mm_cvtsd_si64(_mm_set_sd(dValue));
}

int64_t clDSPOp_SSE::Round(float fValue)
{
    return _mm_cvtss_si64(_mm_set_ss(fValue));
}

void clDSPOp::ComplexToPolar(double *dpMagnitude, double *dpAngle, const clDSPComplexD *cdpValue)
{
    *dpMagnitude = std::hypot(cdpValue->re, cdpValue->im);
    *dpAngle = std::atan2(cdpValue->im, cdpValue->re);
}

long double clDSPOp::ComplexAbsL(const clDSPComplexL *clpValue)
{
    return std::hypot(clpValue->re, clpValue->im);
}

void clDSPOp::ComplexExpL(clDSPComplexL *clpResult, const clDSPComplexL *clpValue)
{
    const long double ldExp = std::exp(clpValue->re);
    const long double ldIm = clpValue->im;
    clpResult->re = std::cos(ldIm) * ldExp;
    clpResult->im = std::sin(ldIm) * ldExp;
}

int32_t clDSPOp::TwosExp(int32_t lValue)
{
    return transforms::TwosExp(lValue);
}

int32_t clDSPOp::ToPowerOfTwo(int32_t lValue)
{
    int32_t lPower = 1;
    for (int32_t lExp = 0; lExp <= kLargestExponent; lExp++) {
        if (lPower >= lValue) return lPower;
        if (lExp < kLargestExponent) lPower *= 2;
    }
    throw std::range_error("clDSPOp::ToPowerOfTwo(): overflow");
}

void clDSPOp::SmallestCommonMultiple(int32_t lValueA, int32_t lValueB, int32_t *lpFactorA,
                                     int32_t *lpFactorB)
{
    if (lValueA <= 0 || lValueB <= 0)
        throw std::range_error("clDSPOp::SmallestCommonMultiple(): either input is 0");
    if (lValueA % lValueB == 0) {
        *lpFactorA = 1;
        *lpFactorB = lValueA / lValueB;
        return;
    }
    for (int64_t iFactor = 2; iFactor <= kLargestFactor; iFactor++) {
        const int64_t iMultiple = iFactor * lValueA;
        if (iMultiple % lValueB == 0) {
            *lpFactorA = static_cast<int32_t>(iFactor);
            *lpFactorB = static_cast<int32_t>(iMultiple / lValueB);
            return;
        }
    }
    throw std::range_error("clDSPOp::SmallestCommonMultiple(): maximum factor exceeded");
}

double clDSPOp::Sinc(double dX)
{
    const double dY = kPi * dX;
    return std::sin(dY) / dY;
}

double clDSPOp::Lanczos(double dX, double dA)
{
    if (dX == 0.0) return 1.0;
    if (std::fabs(dX) >= dA) return 0.0;
    const double dY = kPi * dX;
    return dA * std::sin(dY) * std::sin(dY / dA) / (dY * dY);
}
