// Fill, copy and move.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::Zero(clDSPComplexD *cdpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Zero", cdpVect, lCount);
}

void clDSPOp::Zero(clDSPComplexF *cfpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Zero", cfpVect, lCount);
}

void clDSPOp::Zero(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Zero", dpVect, lCount);
}

void clDSPOp::Zero(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Zero", fpVect, lCount);
}

void clDSPOp::Set(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lStart, int32_t lEnd,
                  int32_t lLength)
{
    dsp_not_implemented("clDSPOp::Set", cdpVect, cdValue, lStart, lEnd, lLength);
}

void clDSPOp::Set(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lStart, int32_t lEnd,
                  int32_t lLength)
{
    dsp_not_implemented("clDSPOp::Set", cfpVect, cfValue, lStart, lEnd, lLength);
}

void clDSPOp::Set(double *dpVect, double dValue, int32_t lStart, int32_t lEnd, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::Set", dpVect, dValue, lStart, lEnd, lLength);
}

void clDSPOp::Set(float *fpVect, float fValue, int32_t lStart, int32_t lEnd, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::Set", fpVect, fValue, lStart, lEnd, lLength);
}

void clDSPOp::Set(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Set", cdpVect, cdValue, lCount);
}

void clDSPOp::Set(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Set", cfpVect, cfValue, lCount);
}

void clDSPOp::Set(double *dpVect, double dValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Set", dpVect, dValue, lCount);
}

void clDSPOp::Set(float *fpVect, float fValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Set", fpVect, fValue, lCount);
}

void clDSPOp::Copy(double *dpDest1, double *dpDest2, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Copy", dpDest1, dpDest2, dpSrc, lCount);
}

void clDSPOp::Copy(float *fpDest1, float *fpDest2, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Copy", fpDest1, fpDest2, fpSrc, lCount);
}

void clDSPOp::Copy(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Copy", cdpDest, cdpSrc, lCount);
}

void clDSPOp::Copy(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Copy", cfpDest, cfpSrc, lCount);
}

void clDSPOp::Copy(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Copy", dpDest, dpSrc, lCount);
}

void clDSPOp::Copy(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Copy", fpDest, fpSrc, lCount);
}

void clDSPOp::Move(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Move", cdpDest, cdpSrc, lCount);
}

void clDSPOp::Move(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Move", cfpDest, cfpSrc, lCount);
}

void clDSPOp::Move(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Move", dpDest, dpSrc, lCount);
}

void clDSPOp::Move(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Move", fpDest, fpSrc, lCount);
}
