// Cosine-sum and flat-top windows.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::WinBlackman(double *dpWin, int32_t lLength, double dAlpha)
{
    dsp_not_implemented("clDSPOp::WinBlackman", dpWin, lLength, dAlpha);
}

void clDSPOp::WinBlackman(float *fpWin, int32_t lLength, float fAlpha)
{
    dsp_not_implemented("clDSPOp::WinBlackman", fpWin, lLength, fAlpha);
}

void clDSPOp::WinBlackman(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBlackman", dpWin, lLength);
}

void clDSPOp::WinBlackman(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBlackman", fpWin, lLength);
}

void clDSPOp::WinNuttall(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinNuttall", dpWin, lLength);
}

void clDSPOp::WinNuttall(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinNuttall", fpWin, lLength);
}

void clDSPOp::WinBlackmanHarris(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBlackmanHarris", dpWin, lLength);
}

void clDSPOp::WinBlackmanHarris(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBlackmanHarris", fpWin, lLength);
}

void clDSPOp::WinBlackmanNuttall(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBlackmanNuttall", dpWin, lLength);
}

void clDSPOp::WinBlackmanNuttall(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBlackmanNuttall", fpWin, lLength);
}

void clDSPOp::WinBlackmanSymmetric(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBlackmanSymmetric", dpWin, lLength);
}

void clDSPOp::WinBlackmanSymmetric(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinBlackmanSymmetric", fpWin, lLength);
}

void clDSPOp::WinFlatTop3(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinFlatTop3", dpWin, lLength);
}

void clDSPOp::WinFlatTop3(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinFlatTop3", fpWin, lLength);
}

void clDSPOp::WinFlatTop(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinFlatTop", dpWin, lLength);
}

void clDSPOp::WinFlatTop(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinFlatTop", fpWin, lLength);
}

void clDSPOp::WinHFT144D(double *dpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT144D", dpWin, lLength, bScale);
}

void clDSPOp::WinHFT144D(float *fpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT144D", fpWin, lLength, bScale);
}

void clDSPOp::WinHFT169D(double *dpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT169D", dpWin, lLength, bScale);
}

void clDSPOp::WinHFT169D(float *fpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT169D", fpWin, lLength, bScale);
}

void clDSPOp::WinHFT196D(double *dpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT196D", dpWin, lLength, bScale);
}

void clDSPOp::WinHFT196D(float *fpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT196D", fpWin, lLength, bScale);
}

void clDSPOp::WinHFT223D(double *dpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT223D", dpWin, lLength, bScale);
}

void clDSPOp::WinHFT223D(float *fpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT223D", fpWin, lLength, bScale);
}

void clDSPOp::WinHFT248D(double *dpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT248D", dpWin, lLength, bScale);
}

void clDSPOp::WinHFT248D(float *fpWin, int32_t lLength, bool bScale)
{
    dsp_not_implemented("clDSPOp::WinHFT248D", fpWin, lLength, bScale);
}

void clDSPOp::WinCosineSum(double *dpWin, int32_t lLength, const double *dpCoeffs, int32_t lTerms)
{
    dsp_not_implemented("clDSPOp::WinCosineSum", dpWin, lLength, dpCoeffs, lTerms);
}

void clDSPOp::WinCosineSum(float *fpWin, int32_t lLength, const float *fpCoeffs, int32_t lTerms)
{
    dsp_not_implemented("clDSPOp::WinCosineSum", fpWin, lLength, fpCoeffs, lTerms);
}

void clDSPOp::WinHamming(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinHamming", dpWin, lLength);
}

void clDSPOp::WinHamming(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinHamming", fpWin, lLength);
}

void clDSPOp::WinHann(double *dpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinHann", dpWin, lLength);
}

void clDSPOp::WinHann(float *fpWin, int32_t lLength)
{
    dsp_not_implemented("clDSPOp::WinHann", fpWin, lLength);
}
