// Extremes, ordering and normalisation.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::MinMax(double *dpMin, double *dpMax, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MinMax", dpMin, dpMax, dpSrc, lCount);
}

void clDSPOp_SSE::MinMax(double *dpMin, double *dpMax, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::MinMax", dpMin, dpMax, dpSrc, lCount);
}

void clDSPOp::MinMax(float *fpMin, float *fpMax, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MinMax", fpMin, fpMax, fpSrc, lCount);
}

void clDSPOp_SSE::MinMax(float *fpMin, float *fpMax, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::MinMax", fpMin, fpMax, fpSrc, lCount);
}

int32_t clDSPOp::FirstNonZero(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FirstNonZero", dpSrc, lCount);
}

int32_t clDSPOp::FirstNonZero(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FirstNonZero", fpSrc, lCount);
}

int32_t clDSPOp::LastNonZero(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::LastNonZero", dpSrc, lCount);
}

int32_t clDSPOp::LastNonZero(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::LastNonZero", fpSrc, lCount);
}

int32_t clDSPOp::PeakIndex(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PeakIndex", dpSrc, lCount);
}

int32_t clDSPOp::PeakIndex(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PeakIndex", fpSrc, lCount);
}

double clDSPOp::Median(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Median", dpSrc, lCount);
}

float clDSPOp::Median(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Median", fpSrc, lCount);
}

void clDSPOp::Reverse(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reverse", cdpDest, cdpSrc, lCount);
}

void clDSPOp::Reverse(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reverse", cfpDest, cfpSrc, lCount);
}

void clDSPOp::Reverse(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reverse", dpDest, dpSrc, lCount);
}

void clDSPOp::Reverse(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reverse", fpDest, fpSrc, lCount);
}

void clDSPOp::Reverse(clDSPComplexD *cdpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reverse", cdpVect, lCount);
}

void clDSPOp::Reverse(clDSPComplexF *cfpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reverse", cfpVect, lCount);
}

void clDSPOp::Reverse(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reverse", dpVect, lCount);
}

void clDSPOp::Reverse(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Reverse", fpVect, lCount);
}

void clDSPOp::NormalizeBipolar(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::NormalizeBipolar", dpDest, dpSrc, lCount);
}

void clDSPOp::NormalizeBipolar(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::NormalizeBipolar", fpDest, fpSrc, lCount);
}

void clDSPOp::NormalizeBipolar(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::NormalizeBipolar", dpVect, lCount);
}

void clDSPOp::NormalizeBipolar(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::NormalizeBipolar", fpVect, lCount);
}

void clDSPOp::Normalize(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Normalize", dpDest, dpSrc, lCount);
}

void clDSPOp::Normalize(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Normalize", fpDest, fpSrc, lCount);
}

void clDSPOp::Normalize(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Normalize", dpVect, lCount);
}

void clDSPOp::Normalize(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Normalize", fpVect, lCount);
}

void clDSPOp::Sort(int32_t *lpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sort", lpVect, lCount);
}

void clDSPOp::Sort(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sort", dpVect, lCount);
}

void clDSPOp::Sort(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sort", fpVect, lCount);
}

int32_t clDSPOp::TruncateZeros(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::TruncateZeros", dpDest, dpSrc, lCount);
}

int32_t clDSPOp::TruncateZeros(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::TruncateZeros", fpDest, fpSrc, lCount);
}

int32_t clDSPOp::TruncateZeros(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::TruncateZeros", dpVect, lCount);
}

int32_t clDSPOp::TruncateZeros(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::TruncateZeros", fpVect, lCount);
}

double clDSPOp::PeakLevel(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PeakLevel", dpSrc, lCount);
}

float clDSPOp::PeakLevel(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::PeakLevel", fpSrc, lCount);
}
