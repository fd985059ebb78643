#pragma once
// For the GPU tests: an emulation configuration whose cuFFT plans are computed with the
// project's own real transforms (clDSPOp's unscaled real forms), and the device-buffer
// helpers the tests share. Header only: the including test links the DSP libraries.
#include "dsp/dspop/dspop.h"
#include "platform/cuda/test_hooks.h"

#include <memory>
#include <vector>

namespace cuda_test {

// One real transform object per precision, set up again when the size changes.
template <typename T, typename C> clEmuRealTransform<T> DSPRealTransform()
{
    struct clState {
        std::unique_ptr<clDSPOp> pDSP{dspop_new()};
        int32_t lSize = 0;
        void SetUp(int32_t n)
        {
            if (n != lSize) pDSP->FFTInitialize(n, true);
            lSize = n;
        }
    };
    auto pState = std::make_shared<clState>();
    clEmuRealTransform<T> Transform;
    Transform.fnForward = [pState](int32_t n, const T *x, T *X) {
        pState->SetUp(n);
        pState->pDSP->FFTForwardRaw(reinterpret_cast<C *>(X), x);
    };
    // clDSPOp's real inverse is half the sum over the Hermitian spectrum.
    Transform.fnInverse = [pState](int32_t n, const T *X, T *x) {
        pState->SetUp(n);
        pState->pDSP->FFTInverseRaw(x, reinterpret_cast<const C *>(X));
        for (int32_t j = 0; j < n; j++)
            x[j] *= T(2);
    };
    return Transform;
}

inline clEmuConfig ConfigWithTransforms(clEmuConfig Config = clEmuConfig())
{
    Config.TransformD = DSPRealTransform<double, clDSPComplexD>();
    Config.TransformF = DSPRealTransform<float, clDSPComplexF>();
    return Config;
}

// Copies host values to a new device buffer of the running back end (null for none).
template <typename T> T *ToDevice(const std::vector<T> &Values)
{
    void *vpDevice = nullptr;
    clCudaApi &Api = cuda_api();
    Api.Malloc(&vpDevice, Values.size() * sizeof(T));
    Api.Memcpy(vpDevice, Values.data(), Values.size() * sizeof(T), cuda::cudaMemcpyHostToDevice);
    return static_cast<T *>(vpDevice);
}

template <typename T> std::vector<T> FromDevice(const T *pDevice, size_t uCount)
{
    std::vector<T> Values(uCount);
    cuda_api().Memcpy(Values.data(), pDevice, uCount * sizeof(T), cuda::cudaMemcpyDeviceToHost);
    return Values;
}

} // namespace cuda_test
