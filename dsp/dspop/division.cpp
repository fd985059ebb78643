// Division, reciprocals and conjugate products.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::MulConj(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                      const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulConj", cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::MulConj(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                      const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulConj", cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::MulConj(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulConj", cdpDest, cdpSrc, lCount);
}

void clDSPOp::MulConj(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulConj", cfpDest, cfpSrc, lCount);
}

void clDSPOp::MulPair(double *dpDest1, double *dpDest2, const double *dpSrc1, const double *dpSrc2,
                      const double *dpWin, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulPair", dpDest1, dpDest2, dpSrc1, dpSrc2, dpWin, lCount);
}

void clDSPOp::MulPair(float *fpDest1, float *fpDest2, const float *fpSrc1, const float *fpSrc2,
                      const float *fpWin, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulPair", fpDest1, fpDest2, fpSrc1, fpSrc2, fpWin, lCount);
}

void clDSPOp::MulPair(double *dpVect1, double *dpVect2, const double *dpWin, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulPair", dpVect1, dpVect2, dpWin, lCount);
}

void clDSPOp::MulPair(float *fpVect1, float *fpVect2, const float *fpWin, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulPair", fpVect1, fpVect2, fpWin, lCount);
}

void clDSPOp::Div(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                  const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::Div(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                  const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", cfpDest, cfpSrc1, cfpSrc2, lCount);
}

void clDSPOp::Div(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Div(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Div(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", cdpDest, cdpSrc, lCount);
}

void clDSPOp::Div(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", cfpDest, cfpSrc, lCount);
}

void clDSPOp::Div(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", dpDest, dpSrc, lCount);
}

void clDSPOp::Div(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", fpDest, fpSrc, lCount);
}

void clDSPOp::Div(clDSPComplexD *cdpVect, clDSPComplexD cdValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", cdpVect, cdValue, lCount);
}

void clDSPOp::Div(clDSPComplexF *cfpVect, clDSPComplexF cfValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", cfpVect, cfValue, lCount);
}

void clDSPOp::Div(double *dpVect, double dValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", dpVect, dValue, lCount);
}

void clDSPOp::Div(float *fpVect, float fValue, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Div", fpVect, fValue, lCount);
}

void clDSPOp::Reciprocal(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reciprocal", dpDest, dpSrc, lCount);
}

void clDSPOp::Reciprocal(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reciprocal", fpDest, fpSrc, lCount);
}

void clDSPOp::Reciprocal(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reciprocal", dpVect, lCount);
}

void clDSPOp::Reciprocal(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reciprocal", fpVect, lCount);
}
