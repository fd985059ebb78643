// Convolution and correlation.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::Convolve(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convolve", dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Convolve(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convolve", fpDest, fpSrc1, fpSrc2, lCount);
}

double clDSPOp::Convolve(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convolve", dpSrc1, dpSrc2, lCount);
}

float clDSPOp::Convolve(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Convolve", fpSrc1, fpSrc2, lCount);
}

void clDSPOp::CrossCorr(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CrossCorr", dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::CrossCorr(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CrossCorr", fpDest, fpSrc1, fpSrc2, lCount);
}

double clDSPOp::CrossCorr(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CrossCorr", dpSrc1, dpSrc2, lCount);
}

float clDSPOp::CrossCorr(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CrossCorr", fpSrc1, fpSrc2, lCount);
}

void clDSPOp::AutoCorr(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AutoCorr", dpDest, dpSrc, lCount);
}

void clDSPOp::AutoCorr(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AutoCorr", fpDest, fpSrc, lCount);
}

double clDSPOp::AutoCorr(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AutoCorr", dpSrc, lCount);
}

float clDSPOp::AutoCorr(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AutoCorr", fpSrc, lCount);
}

double clDSPOp::CorrCoef(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CorrCoef", dpSrc1, dpSrc2, lCount);
}

float clDSPOp::CorrCoef(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CorrCoef", fpSrc1, fpSrc2, lCount);
}

void clDSPOp::CorrCoefLag(double *dpDest, const double *dpSrc1, const double *dpSrc2,
                          int32_t lLength, const int32_t *lpLags, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CorrCoefLag", dpDest, dpSrc1, dpSrc2, lLength, lpLags, lCount);
}

void clDSPOp::CorrCoefLag(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lLength,
                          const int32_t *lpLags, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::CorrCoefLag", fpDest, fpSrc1, fpSrc2, lLength, lpLags, lCount);
}

double clDSPOp::CorrCoefLag(const double *dpSrc1, const double *dpSrc2, int32_t lLag,
                            int32_t lLength)
{
    dsp_not_implemented("clDSPOp::CorrCoefLag", dpSrc1, dpSrc2, lLag, lLength);
}

float clDSPOp::CorrCoefLag(const float *fpSrc1, const float *fpSrc2, int32_t lLag, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::CorrCoefLag", fpSrc1, fpSrc2, lLag, lLength);
}
