// Cosine-sum and flat-top windows.
//
// Every window is w[i] = a0 - a1 cos(2 pi i/N) + a2 cos(4 pi i/N) - ... for i = 0 .. n - 1,
// added left to right in the element precision with the object's pi of that precision; the
// period N is n (periodic: w[i] = w[n - i], peak at n/2) or n - 1 (symmetric: w[i] =
// w[n - 1 - i]). n <= 0 writes nothing. Each cosine is the maths library's scalar function
// of an angle formed directly from the index, so no error builds up along the window.
//
// The HFT flat-top windows, six to ten cosines per element, are OpenMP loops with the static
// schedule and the runtime's default team (short windows stay on the calling thread); each
// element depends on its index and n alone, so the values are the same whatever the number
// of threads.
#include "dsp/dspop/dspop.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// The coefficient sets a0, a1, ... Each is written once in decimal and made into double
// and into float literals, so the float overloads get the decimals rounded to float
// directly (not through double).
#define DSP_LITERAL_D(x) x
#define DSP_LITERAL_F(x) x##f

#define DSP_HANN(L) L(0.5), L(0.5)
#define DSP_HAMMING(L) L(0.54), L(0.46)
#define DSP_BLACKMAN(L) L(0.42), L(0.5), L(0.08)
#define DSP_NUTTALL(L) L(0.355768), L(0.487396), L(0.144232), L(0.012604)
#define DSP_BLACKMAN_HARRIS(L) L(0.35875), L(0.48829), L(0.14128), L(0.01168)
#define DSP_BLACKMAN_NUTTALL(L) L(0.3635819), L(0.4891775), L(0.1365995), L(0.0106411)
#define DSP_FLAT_TOP3(L) L(0.2810639), L(0.5208972), L(0.1980399)
#define DSP_FLAT_TOP(L) L(1.0), L(1.93), L(1.29), L(0.388), L(0.028)
#define DSP_HFT144D(L)                                                                             \
    L(1.0), L(1.96760033), L(1.57983607), L(0.81123644), L(0.22583558), L(0.02773848), L(0.0009036)
#define DSP_HFT169D(L)                                                                             \
    L(1.0), L(1.97441842), L(1.65409888), L(0.95788186), L(0.3367342), L(0.06364621),              \
        L(0.00521942), L(0.00010599)
#define DSP_HFT196D(L)                                                                             \
    L(1.0), L(1.97928042), L(1.710288951), L(1.081629853), L(0.448734314), L(0.112376628),         \
        L(0.015122992), L(0.000871252), L(0.000011896)
#define DSP_HFT223D(L)                                                                             \
    L(1.0), L(1.98298997309), L(1.75556083063), L(1.19037717712), L(0.56155440797),                \
        L(0.17296769663), L(0.03233247087), L(0.00324954578), L(0.0001380104), L(0.00000132725)
#define DSP_HFT248D(L)                                                                             \
    L(1.0), L(1.985844164102), L(1.791176438506), L(1.282075284005), L(0.667777530266),            \
        L(0.240160796576), L(0.056656381764), L(0.008134974479), L(0.00062454465),                 \
        L(0.000019808998), L(0.000000132974)

// One coefficient set in both element types.
#define DSP_COEFFS(Name, List)                                                                     \
    constexpr double k##Name##D[] = {List(DSP_LITERAL_D)};                                         \
    constexpr float k##Name##F[] = {List(DSP_LITERAL_F)};

DSP_COEFFS(Hann, DSP_HANN)
DSP_COEFFS(Hamming, DSP_HAMMING)
DSP_COEFFS(Blackman, DSP_BLACKMAN)
DSP_COEFFS(Nuttall, DSP_NUTTALL)
DSP_COEFFS(BlackmanHarris, DSP_BLACKMAN_HARRIS)
DSP_COEFFS(BlackmanNuttall, DSP_BLACKMAN_NUTTALL)
DSP_COEFFS(FlatTop3, DSP_FLAT_TOP3)
DSP_COEFFS(FlatTop, DSP_FLAT_TOP)
DSP_COEFFS(HFT144D, DSP_HFT144D)
DSP_COEFFS(HFT169D, DSP_HFT169D)
DSP_COEFFS(HFT196D, DSP_HFT196D)
DSP_COEFFS(HFT223D, DSP_HFT223D)
DSP_COEFFS(HFT248D, DSP_HFT248D)

// The float symmetric Blackman window keeps a0 one float step above 0.42f (0.42000002 is
// 0.4200000166893005), so its ends come out at +2^-26 where the periodic one has -2^-26.
constexpr float kBlackmanSymmetricF[] = {0.42000002f, 0.5f, 0.08f};

#undef DSP_COEFFS
#undef DSP_HFT248D
#undef DSP_HFT223D
#undef DSP_HFT196D
#undef DSP_HFT169D
#undef DSP_HFT144D
#undef DSP_FLAT_TOP
#undef DSP_FLAT_TOP3
#undef DSP_BLACKMAN_NUTTALL
#undef DSP_BLACKMAN_HARRIS
#undef DSP_NUTTALL
#undef DSP_BLACKMAN
#undef DSP_HAMMING
#undef DSP_HANN
#undef DSP_LITERAL_F
#undef DSP_LITERAL_D

// A fixed cosine sum of period N: c_k = cos(2k pi i/N), the angle formed from 2k, pi and
// the index for each k, and a0 - a1 c1 + a2 c2 - ... added left to right.
template <typename T, size_t K>
void FixedCosineSum(T *pWin, int32_t lLength, int32_t lPeriod, const T (&Coeffs)[K], T Pi)
{
    const T Period = static_cast<T>(lPeriod);
    for (int32_t i = 0; i < lLength; i++) {
        const T Index = static_cast<T>(i);
        T Sum = Coeffs[0];
        for (size_t k = 1; k < K; k++) {
            const T Cosine = std::cos(static_cast<T>(2 * k) * Pi * Index / Period);
            Sum = (k % 2 != 0) ? Sum - Coeffs[k] * Cosine : Sum + Coeffs[k] * Cosine;
        }
        pWin[i] = Sum;
    }
}

// The symmetric generalised Blackman window, w[i] = ((1 - alpha) - cos(2 pi i/(n - 1)) +
// alpha cos(4 pi i/(n - 1))) / 2. Alpha exactly 0 asks for 0.5/(1 + cos(2 pi/(n - 1))), the
// value that makes w[1] and w[n - 2] zero as well as the ends.
template <typename T> void BlackmanAlpha(T *pWin, int32_t lLength, T Alpha, T Pi)
{
    if (lLength <= 0) return;
    const T Period = static_cast<T>(lLength - 1);
    if (Alpha == T(0)) Alpha = T(0.5) / (T(1) + std::cos(T(2) * Pi / Period));
    for (int32_t i = 0; i < lLength; i++) {
        const T Index = static_cast<T>(i);
        pWin[i] = T(0.5) * ((T(1) - Alpha) - std::cos(T(2) * Pi * Index / Period) +
                            Alpha * std::cos(T(4) * Pi * Index / Period));
    }
}

// Below this length an HFT window is computed on the calling thread alone: waking a team
// costs more than the cosines. The values are the same either way.
constexpr int32_t kHFTParallelMin = 2048;

// An HFT flat-top window, periodic over n with a0 = 1: theta = 2 pi i/n once per element,
// then 1 - a1 cos(theta) + a2 cos(2 theta) - ... left to right. The unscaled peak is the
// sum of the coefficients, at i = n/2 for even n.
template <typename T, size_t K> void HFTSum(T *pWin, int32_t lLength, const T (&Coeffs)[K], T Pi)
{
    const T Length = static_cast<T>(lLength);
#pragma omp parallel for schedule(static) if (lLength >= kHFTParallelMin)
    for (int32_t i = 0; i < lLength; i++) {
        const T Theta = Pi * T(2) * static_cast<T>(i) / Length;
        T Sum = Coeffs[0];
        for (size_t k = 1; k < K; k++) {
            const T Cosine = std::cos(static_cast<T>(k) * Theta);
            Sum = (k % 2 != 0) ? Sum - Coeffs[k] * Cosine : Sum + Coeffs[k] * Cosine;
        }
        pWin[i] = Sum;
    }
}

// The HFT window, then, when asked, its peak scaled to 1 by the object's MinMax and
// in-place Mul with 1/M in the element precision.
template <typename T, size_t K>
void HFTWindow(clDSPOp &Op, T *pWin, int32_t lLength, bool bScale, const T (&Coeffs)[K], T Pi)
{
    if (lLength <= 0) return;
    HFTSum(pWin, lLength, Coeffs, Pi);
    if (!bScale) return;
    T Min;
    T Max;
    Op.MinMax(&Min, &Max, pWin, lLength);
    Op.Mul(pWin, T(1) / Max, lLength);
}

// The caller's cosine sum, periodic over n: w[i] = sum over k = 0 .. K - 1 of
// (-1)^k a[k] cos(k (2 pi i)/n), the terms added in rising k to a sum that starts at 0
// (K <= 0 gives zeros).
template <typename T>
void CosineSum(T *pWin, int32_t lLength, const T *pCoeffs, int32_t lTerms, T Pi)
{
    const T Length = static_cast<T>(lLength);
    for (int32_t i = 0; i < lLength; i++) {
        const T Angle = static_cast<T>(i) * T(2) * Pi;
        T Sum = 0;
        for (int32_t k = 0; k < lTerms; k++) {
            const T Sign = std::pow(T(-1), static_cast<T>(k));
            Sum += Sign * pCoeffs[k] * std::cos(static_cast<T>(k) * Angle / Length);
        }
        pWin[i] = Sum;
    }
}

} // namespace

// Symmetric, with parameter alpha.
void clDSPOp::WinBlackman(double *dpWin, int32_t lLength, double dAlpha)
{
    BlackmanAlpha(dpWin, lLength, dAlpha, dPi);
}

void clDSPOp::WinBlackman(float *fpWin, int32_t lLength, float fAlpha)
{
    BlackmanAlpha(fpWin, lLength, fAlpha, fPi);
}

// Periodic, 0.42 / 0.5 / 0.08.
void clDSPOp::WinBlackman(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength, kBlackmanD, dPi);
}

void clDSPOp::WinBlackman(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength, kBlackmanF, fPi);
}

void clDSPOp::WinNuttall(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength - 1, kNuttallD, dPi);
}

void clDSPOp::WinNuttall(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength - 1, kNuttallF, fPi);
}

void clDSPOp::WinBlackmanHarris(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength - 1, kBlackmanHarrisD, dPi);
}

void clDSPOp::WinBlackmanHarris(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength - 1, kBlackmanHarrisF, fPi);
}

void clDSPOp::WinBlackmanNuttall(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength - 1, kBlackmanNuttallD, dPi);
}

void clDSPOp::WinBlackmanNuttall(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength - 1, kBlackmanNuttallF, fPi);
}

void clDSPOp::WinBlackmanSymmetric(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength - 1, kBlackmanD, dPi);
}

void clDSPOp::WinBlackmanSymmetric(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength - 1, kBlackmanSymmetricF, fPi);
}

void clDSPOp::WinFlatTop3(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength, kFlatTop3D, dPi);
}

void clDSPOp::WinFlatTop3(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength, kFlatTop3F, fPi);
}

void clDSPOp::WinFlatTop(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength - 1, kFlatTopD, dPi);
}

void clDSPOp::WinFlatTop(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength - 1, kFlatTopF, fPi);
}

void clDSPOp::WinHFT144D(double *dpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, dpWin, lLength, bScale, kHFT144DD, dPi);
}

void clDSPOp::WinHFT144D(float *fpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, fpWin, lLength, bScale, kHFT144DF, fPi);
}

void clDSPOp::WinHFT169D(double *dpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, dpWin, lLength, bScale, kHFT169DD, dPi);
}

void clDSPOp::WinHFT169D(float *fpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, fpWin, lLength, bScale, kHFT169DF, fPi);
}

void clDSPOp::WinHFT196D(double *dpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, dpWin, lLength, bScale, kHFT196DD, dPi);
}

void clDSPOp::WinHFT196D(float *fpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, fpWin, lLength, bScale, kHFT196DF, fPi);
}

void clDSPOp::WinHFT223D(double *dpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, dpWin, lLength, bScale, kHFT223DD, dPi);
}

void clDSPOp::WinHFT223D(float *fpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, fpWin, lLength, bScale, kHFT223DF, fPi);
}

void clDSPOp::WinHFT248D(double *dpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, dpWin, lLength, bScale, kHFT248DD, dPi);
}

void clDSPOp::WinHFT248D(float *fpWin, int32_t lLength, bool bScale)
{
    HFTWindow(*this, fpWin, lLength, bScale, kHFT248DF, fPi);
}

void clDSPOp::WinCosineSum(double *dpWin, int32_t lLength, const double *dpCoeffs, int32_t lTerms)
{
    CosineSum(dpWin, lLength, dpCoeffs, lTerms, dPi);
}

void clDSPOp::WinCosineSum(float *fpWin, int32_t lLength, const float *fpCoeffs, int32_t lTerms)
{
    CosineSum(fpWin, lLength, fpCoeffs, lTerms, fPi);
}

void clDSPOp::WinHamming(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength, kHammingD, dPi);
}

void clDSPOp::WinHamming(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength, kHammingF, fPi);
}

void clDSPOp::WinHann(double *dpWin, int32_t lLength)
{
    FixedCosineSum(dpWin, lLength, lLength, kHannD, dPi);
}

void clDSPOp::WinHann(float *fpWin, int32_t lLength)
{
    FixedCosineSum(fpWin, lLength, lLength, kHannF, fPi);
}
