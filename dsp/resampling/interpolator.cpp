// The point interpolators: the five formulas in both precisions and the stepping loop.
#include "dsp/resampling/interpolator.h"

#include "foundation/exception.h"

#include <cmath>
#include <cstdint>

namespace {

// Only the two specialisations have a body. Each returns a constant of its own type, so the float
// cosine is evaluated without a detour through double.
template <typename T> T PiOf();
template <> double PiOf<double>()
{
    return 3.141592653589793;
}
template <> float PiOf<float>()
{
    return 3.1415927f;
}

// y[0] .. y[3] are y0 (oldest) .. y3 (newest); x is the phase past y1.
template <typename T> T Linear(const T *y, T x, T, T)
{
    // With y[1] = 2, y[2] = 4 and x = 0.25 the result is 0.75 x 2 + 0.25 x 4 = 2.5.
    return (T(1) - x) * y[1] + x * y[2];
}

template <typename T> T Cosine(const T *y, T x, T, T)
{
    // The weight m runs from 0 at x = 0 to 1 at x = 1 with zero slope at both ends. It is 0.5 at
    // the middle but about 0.146 at x = 0.25.
    const T m = (T(1) - std::cos(PiOf<T>() * x)) / T(2);
    return (T(1) - m) * y[1] + m * y[2];
}

// The curve meets y[1] at x = 0 and y[2] at x = 1, since the four coefficients add up to y[2]. For
// the ramp 0, 1, 2, 3 they are 2, -3, 2, 1, which gives 1.5 at x = 0.5.
template <typename T> T Cubic(const T *y, T x, T, T)
{
    const T a0 = y[3] - y[2] - y[0] + y[1];
    const T a1 = y[0] - y[1] - a0;
    const T a2 = y[2] - y[0];
    const T a3 = y[1];
    return a0 * x * x * x + a1 * x * x + a2 * x + a3;
}

template <typename T> T Hermite(const T *y, T x, T Tension, T Bias)
{
    // m0 and m1 are the slopes at y[1] and y[2]. Zero tension and bias give the central
    // difference, (y[2] - y[0]) / 2 for m0. Tension 1 makes both slopes zero, and bias 1 leaves
    // only the older of the two differences.
    const T m0 =
        ((y[1] - y[0]) * (T(1) + Bias) + (y[2] - y[1]) * (T(1) - Bias)) * (T(1) - Tension) / T(2);
    const T m1 =
        ((y[2] - y[1]) * (T(1) + Bias) + (y[3] - y[2]) * (T(1) - Bias)) * (T(1) - Tension) / T(2);
    const T x2 = x * x;
    const T x3 = x2 * x;
    return (T(2) * x3 - T(3) * x2 + T(1)) * y[1] + (x3 - T(2) * x2 + x) * m0 + (x3 - x2) * m1 +
           (T(3) * x2 - T(2) * x3) * y[2];
}

// The three weights add up to 1 for any x, so a constant signal keeps its level. The oldest sample
// y[0] is not used.
template <typename T> T Quadratic(const T *y, T x, T, T)
{
    const T c = (x + T(1)) / T(2);
    return (c + T(0.5) - c * c) * y[2] + (c * c / T(2)) * y[1] +
           ((T(1) - c) * (T(1) - c) / T(2)) * y[3];
}

// The default branch serves type 4. SetType refuses values outside 0 to 4 before it calls this.
template <typename T> clInterpolator::Kernel<T> KernelOf(int32_t lType)
{
    switch (lType) {
    case 0:
        return Linear<T>;
    case 1:
        return Cosine<T>;
    case 2:
        return Cubic<T>;
    case 3:
        return Hermite<T>;
    default:
        return Quadratic<T>;
    }
}

} // namespace

clInterpolator::clInterpolator()
    : lType(0), fTension(0), dTension(0), fBias(0), dBias(0), fRatio(1), dRatio(1), fStep(1),
      dStep(1), fPhase(0), dPhase(0), fHistory{0, 0, 0, 0}, dHistory{0, 0, 0, 0},
      pKernelF(Linear<float>), pKernelD(Linear<double>)
{
    // Room for 16 kept outputs is set aside now, so that a few of them cause no allocation inside
    // Process.
    CarryF.reserve(16);
    CarryD.reserve(16);
}

clInterpolator::~clInterpolator() = default;

void clInterpolator::Initialize(int32_t lTypeP, double dRatioP)
{
    SetType(lTypeP);
    SetParameters(0.0, 0.0);
    SetRatio(dRatioP);
    Reset();
}

void clInterpolator::SetType(int32_t lTypeP)
{
    if (lTypeP < 0 || lTypeP > 4) throw clXInterpolator("clInterpolator::SetType(): unknown type");
    lType = lTypeP;
    pKernelF = KernelOf<float>(lTypeP);
    pKernelD = KernelOf<double>(lTypeP);
}

void clInterpolator::SetRatio(double dRatioP)
{
    // NaN fails the comparison; an infinite ratio would never advance the phase.
    if (!(dRatioP >= 1.0) || !std::isfinite(dRatioP))
        throw clXInterpolator("clInterpolator::SetRatio(): incorrect ratio");
    dRatio = dRatioP;
    dStep = 1.0 / dRatioP;
    fRatio = static_cast<float>(dRatioP);
    fStep = static_cast<float>(dStep);
}

void clInterpolator::SetParameters(double dTensionP, double dBiasP)
{
    dTension = dTensionP;
    dBias = dBiasP;
    fTension = static_cast<float>(dTensionP);
    fBias = static_cast<float>(dBiasP);
}

// One body serves both precisions. Phase, pHistory and Carry refer to the members of the matching
// precision, so changes to them last until the next call. At entry Phase lies in 0 .. 1, with 1
// excluded.
template <typename T>
int32_t clInterpolator::ProcessT(T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen, T Ratio,
                                 T Step, T &Phase, T *pHistory, Kernel<T> pKernel, T Tension,
                                 T Bias, std::vector<T> &Carry)
{
    if (lSrcLen <= 0) return 0;
    // Three inputs at ratio 1.6 need room for ceil(4.8) = 5 outputs. The test stands before any
    // change of state, so a caller may retry with a larger buffer.
    const T Need = std::ceil(static_cast<T>(lSrcLen) * Ratio);
    if (static_cast<T>(lDstLen) < Need)
        throw clXInterpolator("clInterpolator::Process(): destination too short");
    int32_t lCount = 0;
    size_t uCarried = 0;
    // Outputs kept by the previous call are older than anything computed below and must go out
    // first.
    while (uCarried < Carry.size() && lCount < lDstLen)
        pDest[lCount++] = Carry[uCarried++];
    Carry.erase(Carry.begin(), Carry.begin() + static_cast<std::ptrdiff_t>(uCarried));
    for (int32_t i = 0; i < lSrcLen; i++) {
        pHistory[0] = pHistory[1];
        pHistory[1] = pHistory[2];
        pHistory[2] = pHistory[3];
        pHistory[3] = pSrc[i];
        // Each input gives at least one output. At ratio 1.6 the step is 0.625: the first input
        // yields phases 0.625 and 1.25, then 0.25 is carried over, and the second yields 0.875 and
        // 1.5. As the step is at most 1, the loop ends below phase 2 and the subtraction restores
        // the range 0 .. 1.
        do {
            Phase += Step;
            const T Value = pKernel(pHistory, Phase, Tension, Bias);
            // Once something is waiting in Carry, later values must queue behind it, or the output
            // order would break.
            if (lCount < lDstLen && Carry.empty())
                pDest[lCount++] = Value;
            else
                Carry.push_back(Value);
        } while (Phase < T(1));
        Phase -= T(1);
    }
    return lCount;
}

int32_t clInterpolator::Process(double *dpDest, int32_t lDstLen, const double *dpSrc,
                                int32_t lSrcLen)
{
    return ProcessT(dpDest, lDstLen, dpSrc, lSrcLen, dRatio, dStep, dPhase, dHistory, pKernelD,
                    dTension, dBias, CarryD);
}

int32_t clInterpolator::Process(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen)
{
    return ProcessT(fpDest, lDstLen, fpSrc, lSrcLen, fRatio, fStep, fPhase, fHistory, pKernelF,
                    fTension, fBias, CarryF);
}

void clInterpolator::Reset()
{
    fPhase = 0;
    dPhase = 0;
    for (int32_t i = 0; i < 4; i++) {
        fHistory[i] = 0;
        dHistory[i] = 0;
    }
    CarryF.clear();
    CarryD.clear();
}

clInterpolator &clInterpolator::operator=(const clInterpolator &Other)
{
    if (this == &Other) return *this;
    const int32_t lOtherType = Other.lType;
    const double dOtherRatio = Other.dRatio;
    const double dOtherTension = Other.dTension;
    const double dOtherBias = Other.dBias;
    // Initialize sets tension and bias to 0, so the other object's values have to be installed
    // after it.
    Initialize(lOtherType, dOtherRatio);
    SetParameters(dOtherTension, dOtherBias);
    return *this;
}
