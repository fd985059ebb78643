// FIR filter state and filtering.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::FIRInitialize(const double *dpCoeffs, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRInitialize", dpCoeffs, lCount);
}

void clDSPOp::FIRInitialize(const float *fpCoeffs, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRInitialize", fpCoeffs, lCount);
}

void clDSPOp::FIRReset()
{
    dsp_not_implemented("clDSPOp::FIRReset");
}

void clDSPOp::FIRSetCoefficients(const double *dpCoeffs)
{
    dsp_not_implemented("clDSPOp::FIRSetCoefficients", dpCoeffs);
}

void clDSPOp::FIRSetCoefficients(const float *fpCoeffs)
{
    dsp_not_implemented("clDSPOp::FIRSetCoefficients", fpCoeffs);
}

int32_t clDSPOp::FIRGetLength()
{
    dsp_not_implemented("clDSPOp::FIRGetLength");
}

int32_t clDSPOp::FIRPeakIndex(const double *dpCoeffs, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRPeakIndex", dpCoeffs, lCount);
}

int32_t clDSPOp::FIRPeakIndex(const float *fpCoeffs, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRPeakIndex", fpCoeffs, lCount);
}

int32_t clDSPOp::FIRGetCoefficients(clAlignedAlloc &Dest)
{
    dsp_not_implemented("clDSPOp::FIRGetCoefficients", Dest);
}

void clDSPOp::FIRFilter(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRFilter", dpDest, dpSrc, lCount);
}

void clDSPOp::FIRFilter(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRFilter", fpDest, fpSrc, lCount);
}

void clDSPOp::FIRFilter(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRFilter", dpVect, lCount);
}

void clDSPOp::FIRFilter(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRFilter", fpVect, lCount);
}

void clDSPOp::FIRFilterParallel(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRFilterParallel", dpDest, dpSrc, lCount);
}

void clDSPOp::FIRFilterParallel(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRFilterParallel", fpDest, fpSrc, lCount);
}

void clDSPOp::FIRFilterParallel(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRFilterParallel", dpVect, lCount);
}

void clDSPOp::FIRFilterParallel(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRFilterParallel", fpVect, lCount);
}

double clDSPOp::FIRFilterSample(double dSample)
{
    dsp_not_implemented("clDSPOp::FIRFilterSample", dSample);
}

float clDSPOp::FIRFilterSample(float fSample)
{
    dsp_not_implemented("clDSPOp::FIRFilterSample", fSample);
}

double clDSPOp::FIRFilterSample(double dSample, const double *dpCoeffs)
{
    dsp_not_implemented("clDSPOp::FIRFilterSample", dSample, dpCoeffs);
}

float clDSPOp::FIRFilterSample(float fSample, const float *fpCoeffs)
{
    dsp_not_implemented("clDSPOp::FIRFilterSample", fSample, fpCoeffs);
}

int32_t clDSPOp::FIRDecimate(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRDecimate", dpDest, dpSrc, lFactor, lCount);
}

int32_t clDSPOp::FIRDecimate(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRDecimate", fpDest, fpSrc, lFactor, lCount);
}

int32_t clDSPOp::FIRDecimate(double *dpVect, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRDecimate", dpVect, lFactor, lCount);
}

int32_t clDSPOp::FIRDecimate(float *fpVect, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::FIRDecimate", fpVect, lFactor, lCount);
}

void clDSPOp::FIRUninitialize()
{
    dsp_not_implemented("clDSPOp::FIRUninitialize");
}
