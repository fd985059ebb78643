// The device module of the closed-form interpolator: spectrum products and sums.
#include "dsp/gpu/kernelargs.h"

#include <cuda_runtime.h>

__global__ void VecMul(double *a, const double *b, int32_t n)
{
    VecMulElement(a, b, n, blockIdx.x * blockDim.x + threadIdx.x);
}

__global__ void AddMul(double *a, const double *b, double s, int32_t n)
{
    AddMulElement(a, b, s, n, blockIdx.x * blockDim.x + threadIdx.x);
}

void VecMulDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clVecMulArgs *>(vpArgs);
    VecMul<<<lGrid, lBlock, 0, static_cast<cudaStream_t>(vpStream)>>>(pA->dpA, pA->dpB, pA->lCount);
}

void AddMulDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clAddMulArgs *>(vpArgs);
    AddMul<<<lGrid, lBlock, 0, static_cast<cudaStream_t>(vpStream)>>>(pA->dpA, pA->dpB, pA->dScale,
                                                                      pA->lCount);
}
