#pragma once
// The launches of the GPU stages' ten kernels. Each queues, on the object's stream, a
// grid of ceil(n / lBlock) blocks of lBlock threads, one thread per element (the element
// bodies are in dsp/gpu/kernelbody.h), behind the copies already queued there, and
// returns the launch error (cuda::cudaSuccess when queued; the caller checks it and the
// stream synchronisation that ends its call). A count of 0 or less launches nothing.
// Every pointer is a device address of the running back end; a is changed in place.
#include "dsp/gpu/kernelbody.h"
#include "platform/cuda/cuda.h"

#include <cstdint>

// out[i] = the dot product of items[i]'s window and row over lTaps, in index order with
// fused multiply-add (float samples accumulate in double).
int32_t LaunchMulAccDouble(clCudaStream Stream, int32_t lBlock, double *dpOut,
                           const clGpuItem *pItems, int32_t lTaps, int32_t lCount);
int32_t LaunchMulAccFloat(clCudaStream Stream, int32_t lBlock, float *fpOut,
                          const clGpuItem *pItems, int32_t lTaps, int32_t lCount);
// a[i] = b[i] * a[i].
int32_t LaunchVecMul(clCudaStream Stream, int32_t lBlock, double *dpA, const double *dpB,
                     int32_t lCount);
// a[i] = (a[i] + b[i]) * s.
int32_t LaunchAddMul(clCudaStream Stream, int32_t lBlock, double *dpA, const double *dpB,
                     double dScale, int32_t lCount);
// a[i] = a[i] * s (the float form computes in double and rounds).
int32_t LaunchScaleDouble(clCudaStream Stream, int32_t lBlock, double *dpA, double dScale,
                          int32_t lCount);
int32_t LaunchScaleFloat(clCudaStream Stream, int32_t lBlock, float *fpA, double dScale,
                         int32_t lCount);
// a[i] = a[i] * b[i] * s over lCount interleaved (re, im) pairs.
int32_t LaunchCplxMulDouble(clCudaStream Stream, int32_t lBlock, clGpuDouble2 *cpA,
                            const clGpuDouble2 *cpB, double dScale, int32_t lCount);
int32_t LaunchCplxMulFloat(clCudaStream Stream, int32_t lBlock, clGpuFloat2 *cpA,
                           const clGpuFloat2 *cpB, float fScale, int32_t lCount);
// a[i] = b[i] + a[i].
int32_t LaunchAddDouble(clCudaStream Stream, int32_t lBlock, double *dpA, const double *dpB,
                        int32_t lCount);
int32_t LaunchAddFloat(clCudaStream Stream, int32_t lBlock, float *fpA, const float *fpB,
                       int32_t lCount);
