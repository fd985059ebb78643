// Element-wise addition, subtraction and multiplication of real and complex vectors.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::Add(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                  const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::Add(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                  const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::Add(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Add(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Add(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", cdpDest, cdpSrc, lCount);
}

void clDSPOp::Add(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", cfpDest, cfpSrc, lCount);
}

void clDSPOp::Add(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", dpDest, dpSrc, lCount);
}

void clDSPOp::Add(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", fpDest, fpSrc, lCount);
}

void clDSPOp::Add(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", cdpVect, cdValue, lCount);
}

void clDSPOp::Add(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", cfpVect, cfValue, lCount);
}

void clDSPOp::Add(double *dpVect, double dValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", dpVect, dValue, lCount);
}

void clDSPOp::Add(float *fpVect, float fValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Add", fpVect, fValue, lCount);
}

void clDSPOp::Sub(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                  const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::Sub(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                  const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::Sub(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Sub(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Sub(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", cdpDest, cdpSrc, lCount);
}

void clDSPOp::Sub(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", cfpDest, cfpSrc, lCount);
}

void clDSPOp::Sub(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", dpDest, dpSrc, lCount);
}

void clDSPOp::Sub(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", fpDest, fpSrc, lCount);
}

void clDSPOp::Sub(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", cdpVect, cdValue, lCount);
}

void clDSPOp::Sub(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", cfpVect, cfValue, lCount);
}

void clDSPOp::Sub(double *dpVect, double dValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", dpVect, dValue, lCount);
}

void clDSPOp::Sub(float *fpVect, float fValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sub", fpVect, fValue, lCount);
}

void clDSPOp::Mul(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                  const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                  const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::Mul(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Mul(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Mul(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cdpDest, cdpSrc, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cfpDest, cfpSrc, lCount);
}

void clDSPOp::Mul(clDSPComplexD *cdpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cdpDest, dpSrc, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cfpDest, fpSrc, lCount);
}

void clDSPOp::Mul(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", dpDest, dpSrc, lCount);
}

void clDSPOp::Mul(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", fpDest, fpSrc, lCount);
}

void clDSPOp::Mul(double *dpDest, const double *dpSrc, double dValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", dpDest, dpSrc, dValue, lCount);
}

void clDSPOp::Mul(float *fpDest, const float *fpSrc, float fValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", fpDest, fpSrc, fValue, lCount);
}

void clDSPOp::Mul(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cdpVect, cdValue, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cfpVect, cfValue, lCount);
}

void clDSPOp::Mul(clDSPComplexD *cdpVect, double dValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cdpVect, dValue, lCount);
}

void clDSPOp::Mul(clDSPComplexF *cfpVect, float fValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", cfpVect, fValue, lCount);
}

void clDSPOp::Mul(double *dpVect, double dValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", dpVect, dValue, lCount);
}

void clDSPOp::Mul(float *fpVect, float fValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mul", fpVect, fValue, lCount);
}
