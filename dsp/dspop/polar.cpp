// Complex magnitude, phase and polar form.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::CartToPolar(clDSPComplexD *cdpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CartToPolar", cdpVect, lCount);
}

void clDSPOp::CartToPolar(clDSPComplexF *cfpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CartToPolar", cfpVect, lCount);
}

void clDSPOp::CartToPolar(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CartToPolar", cdpDest, cdpSrc, lCount);
}

void clDSPOp::CartToPolar(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CartToPolar", cfpDest, cfpSrc, lCount);
}

void clDSPOp::CartToPolar(double *dpMagn, double *dpPhase, const clDSPComplexD *cdpSrc,
                          int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CartToPolar", dpMagn, dpPhase, cdpSrc, lCount);
}

void clDSPOp::CartToPolar(float *fpMagn, float *fpPhase, const clDSPComplexF *cfpSrc,
                          int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CartToPolar", fpMagn, fpPhase, cfpSrc, lCount);
}

void clDSPOp::CartToPolar(double *dpMagn, double *dpPhase, const double *dpReal,
                          const double *dpImag, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CartToPolar", dpMagn, dpPhase, dpReal, dpImag, lCount);
}

void clDSPOp::CartToPolar(float *fpMagn, float *fpPhase, const float *fpReal, const float *fpImag,
                          int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CartToPolar", fpMagn, fpPhase, fpReal, fpImag, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexD *cdpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PolarToCart", cdpVect, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexF *cfpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PolarToCart", cfpVect, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PolarToCart", cdpDest, cdpSrc, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PolarToCart", cfpDest, cfpSrc, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexD *cdpDest, const double *dpMagn, const double *dpPhase,
                          int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PolarToCart", cdpDest, dpMagn, dpPhase, lCount);
}

void clDSPOp::PolarToCart(clDSPComplexF *cfpDest, const float *fpMagn, const float *fpPhase,
                          int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PolarToCart", cfpDest, fpMagn, fpPhase, lCount);
}

void clDSPOp::PolarToCart(double *dpReal, double *dpImag, const double *dpMagn,
                          const double *dpPhase, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PolarToCart", dpReal, dpImag, dpMagn, dpPhase, lCount);
}

void clDSPOp::PolarToCart(float *fpReal, float *fpImag, const float *fpMagn, const float *fpPhase,
                          int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PolarToCart", fpReal, fpImag, fpMagn, fpPhase, lCount);
}

void clDSPOp::Magnitude(double *dpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Magnitude", dpDest, cdpSrc, lCount);
}

void clDSPOp::Magnitude(float *fpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Magnitude", fpDest, cfpSrc, lCount);
}

void clDSPOp::MagnitudeDB(double *dpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MagnitudeDB", dpDest, cdpSrc, lCount);
}

void clDSPOp::MagnitudeDB(float *fpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MagnitudeDB", fpDest, cfpSrc, lCount);
}

void clDSPOp::Phase(double *dpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Phase", dpDest, cdpSrc, lCount);
}

void clDSPOp::Phase(float *fpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Phase", fpDest, cfpSrc, lCount);
}

void clDSPOp::MagnitudeDBPhase(double *dpLevel, double *dpPhase, const clDSPComplexD *cdpSrc,
                               int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MagnitudeDBPhase", dpLevel, dpPhase, cdpSrc, lCount);
}

void clDSPOp::MagnitudeDBPhase(float *fpLevel, float *fpPhase, const clDSPComplexF *cfpSrc,
                               int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MagnitudeDBPhase", fpLevel, fpPhase, cfpSrc, lCount);
}
