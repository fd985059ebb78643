// The GPU stages' kernels on a real CUDA device against the same element bodies on the
// host. Runs its cases only when the device selection picks a device; otherwise every
// case says that none was selected.
#include "dsp/gpu/kernels.h"
#include "dsp/gpu/cudadevice.h"
#include "foundation/environment.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The device chosen for the convolution filter's kind, with GPU use switched on.
int32_t SelectedDevice()
{
    static const int32_t lDevice = [] {
        clEnvironment::SetValue("DSP_USE_CUDA", "1", false);
        return filter_cuda_device();
    }();
    return lDevice;
}

void BM_CplxMulDouble_Device(benchmark::State &State)
{
    if (SelectedDevice() < 0 || !cuda_toolkit_built()) {
        State.SkipWithError("no CUDA device selected");
        return;
    }
    const int32_t lCount = static_cast<int32_t>(State.range(0));
    clCudaApi &Api = cuda_api();
    clCudaBinding Binding;
    Binding.Bind(clCudaKind::Filter, 128, "bench");
    clCudaStream Stream = nullptr;
    void *vpA = nullptr, *vpB = nullptr;
    cuda_check(Api.StreamCreate(&Stream), "bench", "cudaStreamCreate()");
    cuda_check(Api.Malloc(&vpA, size_t(lCount) * sizeof(clGpuDouble2)), "bench", "cudaMalloc()");
    cuda_check(Api.Malloc(&vpB, size_t(lCount) * sizeof(clGpuDouble2)), "bench", "cudaMalloc()");
    cuda_check(Api.Memset(vpA, 0, size_t(lCount) * sizeof(clGpuDouble2)), "bench", "cudaMemset()");
    cuda_check(Api.Memset(vpB, 0, size_t(lCount) * sizeof(clGpuDouble2)), "bench", "cudaMemset()");
    for (auto _ : State) {
        cuda_check(LaunchCplxMulDouble(Stream, Binding.GetBlockSize(),
                                       static_cast<clGpuDouble2 *>(vpA),
                                       static_cast<const clGpuDouble2 *>(vpB), 1.0, lCount),
                   "bench", "CplxMulDouble");
        cuda_check(Api.StreamSynchronize(Stream), "bench", "cudaStreamSynchronize()");
    }
    Api.Free(vpA);
    Api.Free(vpB);
    Api.StreamDestroy(Stream);
    State.SetItemsProcessed(State.iterations() * lCount);
}

void BM_CplxMulDouble_Host(benchmark::State &State)
{
    const int32_t lCount = static_cast<int32_t>(State.range(0));
    std::vector<clGpuDouble2> A(size_t(lCount), clGpuDouble2{1.0, 0.5});
    std::vector<clGpuDouble2> B(size_t(lCount), clGpuDouble2{0.5, -1.0});
    for (auto _ : State) {
        for (int32_t i = 0; i < lCount; i++)
            CplxMulDoubleElement(A.data(), B.data(), 1.0, lCount, i);
        benchmark::DoNotOptimize(A.data());
    }
    State.SetItemsProcessed(State.iterations() * lCount);
}

} // namespace

BENCHMARK(BM_CplxMulDouble_Device)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_CplxMulDouble_Host)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK_MAIN();
