// The device module of the convolution filter: scaling, spectrum products and sums.
#include "dsp/gpu/kernelargs.h"

#include <cuda_runtime.h>

__global__ void ScaleDouble(double *a, double s, int32_t n)
{
    ScaleDoubleElement(a, s, n, blockIdx.x * blockDim.x + threadIdx.x);
}

__global__ void ScaleFloat(float *a, double s, int32_t n)
{
    ScaleFloatElement(a, s, n, blockIdx.x * blockDim.x + threadIdx.x);
}

__global__ void CplxMulDouble(double2 *a, const double2 *b, double s, int32_t n)
{
    CplxMulDoubleElement(reinterpret_cast<clGpuDouble2 *>(a),
                         reinterpret_cast<const clGpuDouble2 *>(b), s, n,
                         blockIdx.x * blockDim.x + threadIdx.x);
}

__global__ void CplxMulFloat(float2 *a, const float2 *b, float s, int32_t n)
{
    CplxMulFloatElement(reinterpret_cast<clGpuFloat2 *>(a),
                        reinterpret_cast<const clGpuFloat2 *>(b), s, n,
                        blockIdx.x * blockDim.x + threadIdx.x);
}

__global__ void AddDouble(double *a, const double *b, int32_t n)
{
    AddDoubleElement(a, b, n, blockIdx.x * blockDim.x + threadIdx.x);
}

__global__ void AddFloat(float *a, const float *b, int32_t n)
{
    AddFloatElement(a, b, n, blockIdx.x * blockDim.x + threadIdx.x);
}

namespace {

cudaStream_t Native(void *vpStream)
{
    return static_cast<cudaStream_t>(vpStream);
}

} // namespace

void ScaleDoubleDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clScaleDoubleArgs *>(vpArgs);
    ScaleDouble<<<lGrid, lBlock, 0, Native(vpStream)>>>(pA->dpA, pA->dScale, pA->lCount);
}

void ScaleFloatDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clScaleFloatArgs *>(vpArgs);
    ScaleFloat<<<lGrid, lBlock, 0, Native(vpStream)>>>(pA->fpA, pA->dScale, pA->lCount);
}

void CplxMulDoubleDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clCplxMulDoubleArgs *>(vpArgs);
    CplxMulDouble<<<lGrid, lBlock, 0, Native(vpStream)>>>(
        reinterpret_cast<double2 *>(pA->cpA), reinterpret_cast<const double2 *>(pA->cpB),
        pA->dScale, pA->lCount);
}

void CplxMulFloatDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clCplxMulFloatArgs *>(vpArgs);
    CplxMulFloat<<<lGrid, lBlock, 0, Native(vpStream)>>>(reinterpret_cast<float2 *>(pA->cpA),
                                                         reinterpret_cast<const float2 *>(pA->cpB),
                                                         pA->fScale, pA->lCount);
}

void AddDoubleDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clAddDoubleArgs *>(vpArgs);
    AddDouble<<<lGrid, lBlock, 0, Native(vpStream)>>>(pA->dpA, pA->dpB, pA->lCount);
}

void AddFloatDevice(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs)
{
    const auto *pA = static_cast<const clAddFloatArgs *>(vpArgs);
    AddFloat<<<lGrid, lBlock, 0, Native(vpStream)>>>(pA->fpA, pA->fpB, pA->lCount);
}
