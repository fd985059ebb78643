// Multiply-accumulate, affine maps and dot products.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

void clDSPOp::MulAdd(double *dpDest, const double *dpSrc, double dGain, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulAdd", dpDest, dpSrc, dGain, lCount);
}

void clDSPOp::MulAdd(float *fpDest, const float *fpSrc, float fGain, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulAdd", fpDest, fpSrc, fGain, lCount);
}

void clDSPOp::MulAdd(double *dpDest, const double *dpSrc, double dGain, double dOffset,
                     int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulAdd", dpDest, dpSrc, dGain, dOffset, lCount);
}

void clDSPOp::MulAdd(float *fpDest, const float *fpSrc, float fGain, float fOffset, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulAdd", fpDest, fpSrc, fGain, fOffset, lCount);
}

void clDSPOp::MulAdd(double *dpVect, double dGain, double dOffset, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulAdd", dpVect, dGain, dOffset, lCount);
}

void clDSPOp::MulAdd(float *fpVect, float fGain, float fOffset, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulAdd", fpVect, fGain, fOffset, lCount);
}

void clDSPOp::MulAddComplex(clDSPComplexD *cdpDest, const clDSPComplexD *cdpSrc1,
                            const clDSPComplexD *cdpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulAddComplex", cdpDest, cdpSrc1, cdpSrc2, lCount);
}

void clDSPOp::MulAddComplex(clDSPComplexF *cfpDest, const clDSPComplexF *cfpSrc1,
                            const clDSPComplexF *cfpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::MulAddComplex", cfpDest, cfpSrc1, cfpSrc2, lCount);
}

double clDSPOp::DotProduct(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::DotProduct", dpSrc1, dpSrc2, lCount);
}

float clDSPOp::DotProduct(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::DotProduct", fpSrc1, fpSrc2, lCount);
}

double clDSPOp::DotProductReverse(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::DotProductReverse", dpSrc1, dpSrc2, lCount);
}

float clDSPOp::DotProductReverse(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::DotProductReverse", fpSrc1, fpSrc2, lCount);
}

void clDSPOp::AddMul(double *dpDest, const double *dpSrc, double dGain, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AddMul", dpDest, dpSrc, dGain, lCount);
}

void clDSPOp::AddMul(float *fpDest, const float *fpSrc, float fGain, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AddMul", fpDest, fpSrc, fGain, lCount);
}

void clDSPOp::AddMul(double *dpDest, const double *dpSrc, double dOffset, double dGain,
                     int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AddMul", dpDest, dpSrc, dOffset, dGain, lCount);
}

void clDSPOp::AddMul(float *fpDest, const float *fpSrc, float fOffset, float fGain, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AddMul", fpDest, fpSrc, fOffset, fGain, lCount);
}

void clDSPOp::AddMul(double *dpVect, double dOffset, double dGain, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AddMul", dpVect, dOffset, dGain, lCount);
}

void clDSPOp::AddMul(float *fpVect, float fOffset, float fGain, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AddMul", fpVect, fOffset, fGain, lCount);
}

double clDSPOp::InnerProduct(const double *dpSrc1, const double *dpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::InnerProduct", dpSrc1, dpSrc2, lCount);
}

float clDSPOp::InnerProduct(const float *fpSrc1, const float *fpSrc2, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::InnerProduct", fpSrc1, fpSrc2, lCount);
}
