// Sums, moments and levels.
// Every operation still throws "not implemented" until this family is built.
#include "dsp/dspop/dspop.h"
#include "dsp/dspop/dspop_internal.h"

double clDSPOp::Mean(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mean", dpSrc, lCount);
}

float clDSPOp::Mean(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Mean", fpSrc, lCount);
}

void clDSPOp::Standardize(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Standardize", dpDest, dpSrc, lCount);
}

void clDSPOp::Standardize(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Standardize", fpDest, fpSrc, lCount);
}

void clDSPOp::Standardize(double *dpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Standardize", dpVect, lCount);
}

void clDSPOp::Standardize(float *fpVect, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Standardize", fpVect, lCount);
}

double clDSPOp::Product(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Product", dpSrc, lCount);
}

float clDSPOp::Product(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Product", fpSrc, lCount);
}

void clDSPOp::StdDev(double *dpStdDev, double *dpMean, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::StdDev", dpStdDev, dpMean, dpSrc, lCount);
}

void clDSPOp::StdDev(float *fpStdDev, float *fpMean, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::StdDev", fpStdDev, fpMean, fpSrc, lCount);
}

double clDSPOp::Sum(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sum", dpSrc, lCount);
}

float clDSPOp::Sum(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Sum", fpSrc, lCount);
}

void clDSPOp::Integrate(double *dpDest, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Integrate", dpDest, dpSrc, lCount);
}

void clDSPOp::Integrate(float *fpDest, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Integrate", fpDest, fpSrc, lCount);
}

double clDSPOp::AlternatingSum(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AlternatingSum", dpSrc, lCount);
}

float clDSPOp::AlternatingSum(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::AlternatingSum", fpSrc, lCount);
}

double clDSPOp::Energy(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Energy", dpSrc, lCount);
}

float clDSPOp::Energy(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Energy", fpSrc, lCount);
}

double clDSPOp::RMS(const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::RMS", dpSrc, lCount);
}

float clDSPOp::RMS(const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::RMS", fpSrc, lCount);
}

double clDSPOp::Variance(double *dpVariance, double *dpMean, const double *dpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Variance", dpVariance, dpMean, dpSrc, lCount);
}

float clDSPOp::Variance(float *fpVariance, float *fpMean, const float *fpSrc, int32_t lCount)
{
    dsp_not_implemented("clDSPOp::Variance", fpVariance, fpMean, fpSrc, lCount);
}
