// Complex magnitude, phase and polar form.
//
// Polar form: magnitude hypot(re, im) and angle atan2(im, re) in radians (-pi .. pi); a
// polar complex element holds the magnitude in re and the angle in im. Level: 20 log10 of
// the magnitude in decibels relative to 1, with no floor (a zero element gives -inf).
// The float overloads use the float forms of the functions throughout. Element i of every
// result comes from element i of the sources alone, in rising order, both parts of a
// source element read before either result of it is written.
#include "dsp/dspop/dspop.h"

#include <cmath>

namespace {

template <typename T> inline T MagnitudeOf(T Re, T Im)
{
    return std::hypot(Re, Im);
}

template <typename T> inline T AngleOf(T Re, T Im)
{
    return std::atan2(Im, Re);
}

template <typename T> inline T LevelOf(T Re, T Im)
{
    return T(20) * std::log10(std::hypot(Re, Im));
}

// Complex elements to polar form; pDest may be pSrc.
template <typename C> inline void ToPolar(C *pDest, const C *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const auto Re = pSrc[lIndex].re;
        const auto Im = pSrc[lIndex].im;
        pDest[lIndex] = C{MagnitudeOf(Re, Im), AngleOf(Re, Im)};
    }
}

// Split results from split or complex sources; reading both parts first lets magnitude be
// re and angle be im.
template <typename T>
inline void ToPolarSplit(T *pMagn, T *pPhase, const T *pRe, const T *pIm, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Re = pRe[lIndex];
        const T Im = pIm[lIndex];
        pMagn[lIndex] = MagnitudeOf(Re, Im);
        pPhase[lIndex] = AngleOf(Re, Im);
    }
}

template <typename T, typename C>
inline void ToPolarSplit(T *pMagn, T *pPhase, const C *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Re = pSrc[lIndex].re;
        const T Im = pSrc[lIndex].im;
        pMagn[lIndex] = MagnitudeOf(Re, Im);
        pPhase[lIndex] = AngleOf(Re, Im);
    }
}

// Polar elements (magnitude, angle) to Cartesian form; pDest may be pSrc.
template <typename C> inline void ToCartesian(C *pDest, const C *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const auto Magn = pSrc[lIndex].re;
        const auto Angle = pSrc[lIndex].im;
        pDest[lIndex] = C{Magn * std::cos(Angle), Magn * std::sin(Angle)};
    }
}

template <typename C, typename T>
inline void ToCartesian(C *pDest, const T *pMagn, const T *pPhase, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Magn = pMagn[lIndex];
        const T Angle = pPhase[lIndex];
        pDest[lIndex] = C{Magn * std::cos(Angle), Magn * std::sin(Angle)};
    }
}

// Reading both inputs first lets re be magnitude and im be angle.
template <typename T>
inline void ToCartesianSplit(T *pRe, T *pIm, const T *pMagn, const T *pPhase, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Magn = pMagn[lIndex];
        const T Angle = pPhase[lIndex];
        pRe[lIndex] = Magn * std::cos(Angle);
        pIm[lIndex] = Magn * std::sin(Angle);
    }
}

// dst[i] = Fn(src[i].re, src[i].im). dst may start at the address of src: result i lies at
// or before the real part of source element i, which is read first.
template <typename T, typename C, typename Fn>
inline void MapElements(T *pDest, const C *pSrc, int32_t lCount, Fn Map)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Re = pSrc[lIndex].re;
        const T Im = pSrc[lIndex].im;
        pDest[lIndex] = Map(Re, Im);
    }
}

template <typename T, typename C>
inline void LevelAndAngle(T *pLevel, T *pPhase, const C *pSrc, int32_t lCount)
{
    for (int32_t lIndex = 0; lIndex < lCount; lIndex++) {
        const T Re = pSrc[lIndex].re;
        const T Im = pSrc[lIndex].im;
        pLevel[lIndex] = LevelOf(Re, Im);
        pPhase[lIndex] = AngleOf(Re, Im);
    }
}

} // namespace

void clDSPOp::CartToPolar(clDSPComplexD *cdpVect, int32_t lCount)
{
    ToPolar(cdpVect, cdpVect, lCount);
}

void clDSPOp::CartToPolar(clDSPComplexF *cfpVect, int32_t lCount)
{
    ToPolar(cfpVect, cfpVect, lCount);
}

void clDSPOp::CartToPolar(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    ToPolar(cdpDest, cdpSrc, lCount);
}

void clDSPOp::CartToPolar(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    ToPolar(cfpDest, cfpSrc, lCount);
}

void clDSPOp::CartToPolar(double *dpMagn, double *dpPhase, const clDSPComplexD *cdpSrc,
                          int32_t lCount)
{
    ToPolarSplit(dpMagn, dpPhase, cdpSrc, lCount);
}

void clDSPOp::CartToPolar(float *fpMagn, float *fpPhase, const clDSPComplexF *cfpSrc,
                          int32_t lCount)
{
    ToPolarSplit(fpMagn, fpPhase, cfpSrc, lCount);
}

void clDSPOp::CartToPolar(double *dpMagn, double *dpPhase, const double *dpReal,
                          const double *dpImag, int32_t lCount)
{
    ToPolarSplit(dpMagn, dpPhase, dpReal, dpImag, lCount);
}

void clDSPOp::CartToPolar(float *fpMagn, float *fpPhase, const float *fpReal, const float *fpImag,
                          int32_t lCount)
{
    ToPolarSplit(fpMagn, fpPhase, fpReal, fpImag, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexD *cdpVect, int32_t lCount)
{
    ToCartesian(cdpVect, cdpVect, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexF *cfpVect, int32_t lCount)
{
    ToCartesian(cfpVect, cfpVect, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    ToCartesian(cdpDest, cdpSrc, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    ToCartesian(cfpDest, cfpSrc, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexD *cdpDest, const double *dpMagn, const double *dpPhase,
                          int32_t lCount)
{
    ToCartesian(cdpDest, dpMagn, dpPhase, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexF *cfpDest, const float *fpMagn, const float *fpPhase,
                          int32_t lCount)
{
    ToCartesian(cfpDest, fpMagn, fpPhase, lCount);
}

void clDSPOp::PolarToCart(double *dpReal, double *dpImag, const double *dpMagn,
                          const double *dpPhase, int32_t lCount)
{
    ToCartesianSplit(dpReal, dpImag, dpMagn, dpPhase, lCount);
}

void clDSPOp::PolarToCart(float *fpReal, float *fpImag, const float *fpMagn, const float *fpPhase,
                          int32_t lCount)
{
    ToCartesianSplit(fpReal, fpImag, fpMagn, fpPhase, lCount);
}

void clDSPOp::Magnitude(double *dpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    MapElements(dpDest, cdpSrc, lCount, MagnitudeOf<double>);
}

void clDSPOp::Magnitude(float *fpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    MapElements(fpDest, cfpSrc, lCount, MagnitudeOf<float>);
}

void clDSPOp::MagnitudeDB(double *dpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    MapElements(dpDest, cdpSrc, lCount, LevelOf<double>);
}

void clDSPOp::MagnitudeDB(float *fpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    MapElements(fpDest, cfpSrc, lCount, LevelOf<float>);
}

void clDSPOp::Phase(double *dpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    MapElements(dpDest, cdpSrc, lCount, AngleOf<double>);
}

void clDSPOp::Phase(float *fpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    MapElements(fpDest, cfpSrc, lCount, AngleOf<float>);
}

void clDSPOp::MagnitudeDBPhase(double *dpLevel, double *dpPhase, const clDSPComplexD *cdpSrc,
                               int32_t lCount)
{
    LevelAndAngle(dpLevel, dpPhase, cdpSrc, lCount);
}

void clDSPOp::MagnitudeDBPhase(float *fpLevel, float *fpPhase, const clDSPComplexF *cfpSrc,
                               int32_t lCount)
{
    LevelAndAngle(fpLevel, fpPhase, cfpSrc, lCount);
}
