// Sign, magnitude, roots, squares and clipping.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::Abs(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Abs", dpDest, dpSrc, lCount);
}

void clDSPOp::Abs(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Abs", fpDest, fpSrc, lCount);
}

void clDSPOp::Abs(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Abs", dpVect, lCount);
}

void clDSPOp::Abs(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Abs", fpVect, lCount);
}

void clDSPOp::Sqrt(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sqrt", dpDest, dpSrc, lCount);
}

void clDSPOp::Sqrt(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sqrt", fpDest, fpSrc, lCount);
}

void clDSPOp::Sqrt(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sqrt", dpVect, lCount);
}

void clDSPOp::Sqrt(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sqrt", fpVect, lCount);
}

void clDSPOp::Clip(double *dpDest, const double *dpSrc, double dLow, double dHigh, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Clip", dpDest, dpSrc, dLow, dHigh, lCount);
}

void clDSPOp_SSE::Clip(double *dpDest, const double *dpSrc, double dLow, double dHigh,
                       int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::Clip", dpDest, dpSrc, dLow, dHigh, lCount);
}

void clDSPOp::Clip(float *fpDest, const float *fpSrc, float fLow, float fHigh, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Clip", fpDest, fpSrc, fLow, fHigh, lCount);
}

void clDSPOp_SSE::Clip(float *fpDest, const float *fpSrc, float fLow, float fHigh, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::Clip", fpDest, fpSrc, fLow, fHigh, lCount);
}

void clDSPOp::Clip(double *dpVect, double dLow, double dHigh, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Clip", dpVect, dLow, dHigh, lCount);
}

void clDSPOp_SSE::Clip(double *dpVect, double dLow, double dHigh, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::Clip", dpVect, dLow, dHigh, lCount);
}

void clDSPOp::Clip(float *fpVect, float fLow, float fHigh, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Clip", fpVect, fLow, fHigh, lCount);
}

void clDSPOp_SSE::Clip(float *fpVect, float fLow, float fHigh, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::Clip", fpVect, fLow, fHigh, lCount);
}

void clDSPOp::Clip(double *dpDest, const double *dpSrc, double dLimit, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Clip", dpDest, dpSrc, dLimit, lCount);
}

void clDSPOp_SSE::Clip(double *dpDest, const double *dpSrc, double dLimit, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::Clip", dpDest, dpSrc, dLimit, lCount);
}

void clDSPOp::Clip(float *fpDest, const float *fpSrc, float fLimit, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Clip", fpDest, fpSrc, fLimit, lCount);
}

void clDSPOp_SSE::Clip(float *fpDest, const float *fpSrc, float fLimit, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::Clip", fpDest, fpSrc, fLimit, lCount);
}

void clDSPOp::Clip(double *dpVect, double dLimit, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Clip", dpVect, dLimit, lCount);
}

void clDSPOp_SSE::Clip(double *dpVect, double dLimit, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::Clip", dpVect, dLimit, lCount);
}

void clDSPOp::Clip(float *fpVect, float fLimit, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Clip", fpVect, fLimit, lCount);
}

void clDSPOp_SSE::Clip(float *fpVect, float fLimit, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::Clip", fpVect, fLimit, lCount);
}

void clDSPOp::ClipZero(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ClipZero", dpDest, dpSrc, lCount);
}

void clDSPOp_SSE::ClipZero(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::ClipZero", dpDest, dpSrc, lCount);
}

void clDSPOp::ClipZero(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ClipZero", fpDest, fpSrc, lCount);
}

void clDSPOp_SSE::ClipZero(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::ClipZero", fpDest, fpSrc, lCount);
}

void clDSPOp::ClipZero(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ClipZero", dpVect, lCount);
}

void clDSPOp_SSE::ClipZero(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::ClipZero", dpVect, lCount);
}

void clDSPOp::ClipZero(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ClipZero", fpVect, lCount);
}

void clDSPOp_SSE::ClipZero(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::ClipZero", fpVect, lCount);
}

void clDSPOp::ClipUnit(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ClipUnit", dpDest, dpSrc, lCount);
}

void clDSPOp_SSE::ClipUnit(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::ClipUnit", dpDest, dpSrc, lCount);
}

void clDSPOp::ClipUnit(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ClipUnit", fpDest, fpSrc, lCount);
}

void clDSPOp_SSE::ClipUnit(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::ClipUnit", fpDest, fpSrc, lCount);
}

void clDSPOp::ClipUnit(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ClipUnit", dpVect, lCount);
}

void clDSPOp_SSE::ClipUnit(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::ClipUnit", dpVect, lCount);
}

void clDSPOp::ClipUnit(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::ClipUnit", fpVect, lCount);
}

void clDSPOp_SSE::ClipUnit(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp_SSE::ClipUnit", fpVect, lCount);
}

void clDSPOp::Negate(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Negate", dpDest, dpSrc, lCount);
}

void clDSPOp::Negate(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Negate", fpDest, fpSrc, lCount);
}

void clDSPOp::Negate(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Negate", dpVect, lCount);
}

void clDSPOp::Negate(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Negate", fpVect, lCount);
}

void clDSPOp::Square(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Square", dpDest, dpSrc, lCount);
}

void clDSPOp::Square(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Square", fpDest, fpSrc, lCount);
}

void clDSPOp::Square(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Square", dpVect, lCount);
}

void clDSPOp::Square(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Square", fpVect, lCount);
}
