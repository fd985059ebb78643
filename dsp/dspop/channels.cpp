// Channel mixing, interleaving, re-blocking and sine.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::Sine(double *dpDest, double dStep, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sine", dpDest, dStep, lCount);
}

void clDSPOp::Sine(float *fpDest, float fStep, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sine", fpDest, fStep, lCount);
}

double clDSPOp::Sine(double dStep)
{
    dsp_not_implemented("clDSPOp::Sine", dStep);
}

float clDSPOp::Sine(float fStep)
{
    dsp_not_implemented("clDSPOp::Sine", fStep);
}

void clDSPOp::Mix(double *dpDest, const double *dpSrc, int32_t lChannels, int32_t lFrames)
{
    dsp_not_implemented("clDSPOp::Mix", dpDest, dpSrc, lChannels, lFrames);
}

void clDSPOp::Mix(float *fpDest, const float *fpSrc, int32_t lChannels, int32_t lFrames)
{
    dsp_not_implemented("clDSPOp::Mix", fpDest, fpSrc, lChannels, lFrames);
}

void clDSPOp::Mix(double *dpDest, const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mix", dpDest, dpSrc1, dpSrc2, lCount);
}

void clDSPOp::Mix(float *fpDest, const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mix", fpDest, fpSrc1, fpSrc2, lCount);
}

void clDSPOp::Mix(double *dpDest, const double *dpSrc, int32_t lFrames)
{
    dsp_not_implemented("clDSPOp::Mix", dpDest, dpSrc, lFrames);
}

void clDSPOp::Mix(float *fpDest, const float *fpSrc, int32_t lFrames)
{
    dsp_not_implemented("clDSPOp::Mix", fpDest, fpSrc, lFrames);
}

void clDSPOp::Differential(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Differential", dpDest, dpSrc, lCount);
}

void clDSPOp::Differential(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Differential", fpDest, fpSrc, lCount);
}

void clDSPOp::Differential(double *dpDest, double *dpInverted, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Differential", dpDest, dpInverted, dpSrc, lCount);
}

void clDSPOp::Differential(float *fpDest, float *fpInverted, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Differential", fpDest, fpInverted, fpSrc, lCount);
}

void clDSPOp::Extract(double *dpDest, const double *dpSrc, int32_t lChannel, int32_t lChannels,
                      int32_t lTotal)
{
    dsp_not_implemented("clDSPOp::Extract", dpDest, dpSrc, lChannel, lChannels, lTotal);
}

void clDSPOp::Extract(float *fpDest, const float *fpSrc, int32_t lChannel, int32_t lChannels,
                      int32_t lTotal)
{
    dsp_not_implemented("clDSPOp::Extract", fpDest, fpSrc, lChannel, lChannels, lTotal);
}

void clDSPOp::Pack(double *dpDest, const double *dpSrc, int32_t lChannel, int32_t lChannels,
                   int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Pack", dpDest, dpSrc, lChannel, lChannels, lCount);
}

void clDSPOp::Pack(float *fpDest, const float *fpSrc, int32_t lChannel, int32_t lChannels,
                   int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Pack", fpDest, fpSrc, lChannel, lChannels, lCount);
}

int32_t clDSPOp::ReBuffer(double *dpDest, const double *dpSrc, int32_t lDestLength,
                          int32_t lSrcLength)
{
    dsp_not_implemented("clDSPOp::ReBuffer", dpDest, dpSrc, lDestLength, lSrcLength);
}

int32_t clDSPOp::ReBuffer(float *fpDest, const float *fpSrc, int32_t lDestLength,
                          int32_t lSrcLength)
{
    dsp_not_implemented("clDSPOp::ReBuffer", fpDest, fpSrc, lDestLength, lSrcLength);
}
