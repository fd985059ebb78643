// IIR filtering: direct form of order N and second-order sections.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::IIRInitialize(const double *dpCoeffs, int32_t lOrder)
{
    dsp_not_implemented("clDSPOp::IIRInitialize", dpCoeffs, lOrder);
}

void clDSPOp::IIRInitialize(const float *fpCoeffs, int32_t lOrder)
{
    dsp_not_implemented("clDSPOp::IIRInitialize", fpCoeffs, lOrder);
}

void clDSPOp::IIRInitialize(const double *dpCoeffs)
{
    dsp_not_implemented("clDSPOp::IIRInitialize", dpCoeffs);
}

void clDSPOp::IIRInitialize(const float *fpCoeffs)
{
    dsp_not_implemented("clDSPOp::IIRInitialize", fpCoeffs);
}

void clDSPOp::IIRFilter(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilter", dpDest, dpSrc, lCount);
}

void clDSPOp::IIRFilter(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilter", fpDest, fpSrc, lCount);
}

void clDSPOp::IIRFilter(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilter", dpVect, lCount);
}

void clDSPOp::IIRFilter(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilter", fpVect, lCount);
}

double clDSPOp::IIRFilterSample(double dSample)
{
    dsp_not_implemented("clDSPOp::IIRFilterSample", dSample);
}

float clDSPOp::IIRFilterSample(float fSample)
{
    dsp_not_implemented("clDSPOp::IIRFilterSample", fSample);
}

void clDSPOp::IIRFilterHiPrec(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilterHiPrec", fpDest, fpSrc, lCount);
}

void clDSPOp::IIRFilterHiPrec(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilterHiPrec", fpVect, lCount);
}

float clDSPOp::IIRFilterSampleHiPrec(float fSample)
{
    dsp_not_implemented("clDSPOp::IIRFilterSampleHiPrec", fSample);
}

void clDSPOp::IIRFilterBiquad(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilterBiquad", dpDest, dpSrc, lCount);
}

void clDSPOp::IIRFilterBiquad(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilterBiquad", fpDest, fpSrc, lCount);
}

void clDSPOp::IIRFilterBiquad(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilterBiquad", dpVect, lCount);
}

void clDSPOp::IIRFilterBiquad(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::IIRFilterBiquad", fpVect, lCount);
}

void clDSPOp::IIRReset()
{
    dsp_not_implemented("clDSPOp::IIRReset");
}

void clDSPOp::IIRUninitialize()
{
    dsp_not_implemented("clDSPOp::IIRUninitialize");
}
