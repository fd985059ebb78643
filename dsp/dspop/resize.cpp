// Decimation, interpolation and resizing.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::Decimate(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Decimate", dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::Decimate(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Decimate", fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::DecimateAverage(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::DecimateAverage", dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::DecimateAverage(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::DecimateAverage", fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::Interpolate(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Interpolate", dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::Interpolate(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Interpolate", fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::InterpolateLinear(double *dpDest, const double *dpSrc, int32_t lFactor,
                                int32_t lCount)
{
    dsp_not_implemented("clDSPOp::InterpolateLinear", dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::InterpolateLinear(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::InterpolateLinear", fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::InterpolateHold(double *dpDest, const double *dpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::InterpolateHold", dpDest, dpSrc, lFactor, lCount);
}

void clDSPOp::InterpolateHold(float *fpDest, const float *fpSrc, int32_t lFactor, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::InterpolateHold", fpDest, fpSrc, lFactor, lCount);
}

void clDSPOp::ResizeNearest(double *dpDest, int32_t lDestCount, const double *dpSrc,
                            int32_t lSrcCount)
{
    dsp_not_implemented("clDSPOp::ResizeNearest", dpDest, lDestCount, dpSrc, lSrcCount);
}

void clDSPOp::ResizeNearest(float *fpDest, int32_t lDestCount, const float *fpSrc,
                            int32_t lSrcCount)
{
    dsp_not_implemented("clDSPOp::ResizeNearest", fpDest, lDestCount, fpSrc, lSrcCount);
}

void clDSPOp::ResizeLinear(double *dpDest, int32_t lDestCount, const double *dpSrc,
                           int32_t lSrcCount)
{
    dsp_not_implemented("clDSPOp::ResizeLinear", dpDest, lDestCount, dpSrc, lSrcCount);
}

void clDSPOp::ResizeLinear(float *fpDest, int32_t lDestCount, const float *fpSrc, int32_t lSrcCount)
{
    dsp_not_implemented("clDSPOp::ResizeLinear", fpDest, lDestCount, fpSrc, lSrcCount);
}
