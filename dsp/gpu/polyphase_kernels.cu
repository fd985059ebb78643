// The device module of the polyphase resampler: the two dot-product kernels.
#include "dsp/gpu/kernelargs.h"

#include <cuda_runtime.h>

__global__ void MulAccDouble(double *out, const clGpuItem *items, int32_t taps, int32_t count)
{
    MulAccDoubleElement(out, items, taps, count, blockIdx.x * blockDim.x + threadIdx.x);
}

__global__ void MulAccFloat(float *out, const clGpuItem *items, int32_t taps, int32_t count)
{
    MulAccFloatElement(out, items, taps, count, blockIdx.x * blockDim.x + threadIdx.x);
}

void MulAccDoubleDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clMulAccDoubleArgs *>(vpArgs);
    MulAccDouble<<<lGrid, lBlock, 0, static_cast<cudaStream_t>(vpStream)>>>(pA->dpOut, pA->pItems,
                                                                            pA->lTaps, pA->lCount);
}

void MulAccFloatDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clMulAccFloatArgs *>(vpArgs);
    MulAccFloat<<<lGrid, lBlock, 0, static_cast<cudaStream_t>(vpStream)>>>(pA->fpOut, pA->pItems,
                                                                           pA->lTaps, pA->lCount);
}
