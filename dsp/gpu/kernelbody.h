#pragma once
// The element bodies of the GPU stages' ten kernels: element i of each kernel, one
// thread per element, a thread whose i is not below the count doing nothing. The same
// inline functions run on the device (compiled by nvcc, where they are __host__
// __device__), in the CPU emulation and in the tests' references, so all give the same
// bits. The device modules are compiled without contraction to fused multiply-add; the
// two dot products use fma explicitly, in index order.
#include <float.h>
#include <math.h>
#include <stdint.h>

#ifdef __CUDACC__
#define AURIVALE_HD __host__ __device__
#else
#define AURIVALE_HD
#endif

// One output item of a polyphase call as the device reads it: the window's first input
// sample (double or float samples, by the call), then its coefficient row (doubles).
struct clGpuItem {
    const double *dpWindow;
    const double *dpRow;
};

struct clGpuDouble2 {
    double x, y;
};
struct clGpuFloat2 {
    float x, y;
};

// A single-precision subnormal becomes a zero of its sign.
AURIVALE_HD inline float gpu_flush(float f)
{
    return fabsf(f) < FLT_MIN ? copysignf(0.0f, f) : f;
}

AURIVALE_HD inline void MulAccDoubleElement(double *dpOut, const clGpuItem *pItems, int32_t lTaps,
                                            int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    const double *dpIn = pItems[i].dpWindow;
    const double *dpCoeff = pItems[i].dpRow;
    double dAcc = 0.0;
    for (int32_t k = 0; k < lTaps; k++)
        dAcc = fma(dpIn[k], dpCoeff[k], dAcc);
    dpOut[i] = dAcc;
}

// Float samples widened to double (subnormals flushed first), double coefficients and
// accumulator; the sum rounded to the nearest float and flushed. No taps give 0.
AURIVALE_HD inline void MulAccFloatElement(float *fpOut, const clGpuItem *pItems, int32_t lTaps,
                                           int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    const float *fpIn = reinterpret_cast<const float *>(pItems[i].dpWindow);
    const double *dpCoeff = pItems[i].dpRow;
    double dAcc = 0.0;
    for (int32_t k = 0; k < lTaps; k++)
        dAcc = fma(static_cast<double>(gpu_flush(fpIn[k])), dpCoeff[k], dAcc);
    fpOut[i] = gpu_flush(static_cast<float>(dAcc));
}

AURIVALE_HD inline void VecMulElement(double *dpA, const double *dpB, int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    dpA[i] = dpB[i] * dpA[i];
}

AURIVALE_HD inline void AddMulElement(double *dpA, const double *dpB, double dScale, int32_t lCount,
                                      int32_t i)
{
    if (i < 0 || i >= lCount) return;
    dpA[i] = (dpA[i] + dpB[i]) * dScale;
}

AURIVALE_HD inline void ScaleDoubleElement(double *dpA, double dScale, int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    dpA[i] = dpA[i] * dScale;
}

AURIVALE_HD inline void ScaleFloatElement(float *fpA, double dScale, int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    fpA[i] = static_cast<float>(static_cast<double>(fpA[i]) * dScale);
}

AURIVALE_HD inline void CplxMulDoubleElement(clGpuDouble2 *cpA, const clGpuDouble2 *cpB,
                                             double dScale, int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    clGpuDouble2 a = cpA[i], b = cpB[i];
    double dRe = a.x * b.x - a.y * b.y;
    double dIm = a.x * b.y + a.y * b.x;
    cpA[i] = clGpuDouble2{dRe * dScale, dIm * dScale};
}

// Single precision with every operand and every intermediate result flushed, as a
// device running with flush-to-zero computes it.
AURIVALE_HD inline void CplxMulFloatElement(clGpuFloat2 *cpA, const clGpuFloat2 *cpB, float fScale,
                                            int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    float ar = gpu_flush(cpA[i].x), ai = gpu_flush(cpA[i].y);
    float br = gpu_flush(cpB[i].x), bi = gpu_flush(cpB[i].y);
    float s = gpu_flush(fScale);
    float fRe = gpu_flush(gpu_flush(ar * br) - gpu_flush(ai * bi));
    float fIm = gpu_flush(gpu_flush(ar * bi) + gpu_flush(ai * br));
    cpA[i] = clGpuFloat2{gpu_flush(fRe * s), gpu_flush(fIm * s)};
}

AURIVALE_HD inline void AddDoubleElement(double *dpA, const double *dpB, int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    dpA[i] = dpB[i] + dpA[i];
}

AURIVALE_HD inline void AddFloatElement(float *fpA, const float *fpB, int32_t lCount, int32_t i)
{
    if (i < 0 || i >= lCount) return;
    fpA[i] = gpu_flush(gpu_flush(fpB[i]) + gpu_flush(fpA[i]));
}
