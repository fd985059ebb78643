// Tests of the FFT convolution filter on the emulated CUDA device: the CPU filter's output
// for impulses, designs and per-call spectra in both schemes and sample types, the response
// read-back, the refused calls and device failures.
#include "dsp/gpu/filtercuda.h"

#include "foundation/exception.h"
#include "tests/support/error_text.h"
#include "tests/support/gpu_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace cuda_test;

namespace {

// Sends the same seeded noise through a CPU filter and one on the emulated device, and bounds the
// largest difference between their outputs. Stream() does the feeding: it first puts as many zeros
// as the filter's delay, so each later Put() can be answered by a Get() of the same length. Where
// a signal is split in two, only the first part is primed, so the second runs on the history the
// first left. The remaining tests force device errors and move the processing to another thread.
template <typename T> std::vector<T> Noise(size_t uCount, uint64_t uSeed, double dScale = 0.9)
{
    std::mt19937_64 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-dScale, dScale);
    std::vector<T> Values(uCount);
    for (T &Value : Values)
        Value = static_cast<T>(Dist(Gen));
    return Values;
}

// An impulse whose absolute sum is 1: outputs stay within full scale.
template <typename T> std::vector<T> Impulse(size_t uLength, uint64_t uSeed)
{
    std::vector<T> h = Noise<T>(uLength, uSeed, 1.0);
    // Summed in double for float impulses as well, so that rounding in the sum doesn't disturb the
    // scaling.
    double dSum = 0;
    for (T v : h)
        dSum += std::fabs(double(v));
    for (T &v : h)
        v = static_cast<T>(double(v) / dSum);
    return h;
}

// Primes the filter with its delay in zeros, then puts the input in chunks and takes each
// chunk's worth back, which is then always ready.
template <typename T>
std::vector<T> Stream(clFilter &Filter, const std::vector<T> &Input, size_t uChunk,
                      const void *vpSpectrum = nullptr, bool bPrime = true)
{
    using C = std::conditional_t<std::is_same_v<T, double>, clDSPComplexD, clDSPComplexF>;
    // Pass false to continue a running stream. Priming again would put a run of zeros between the
    // two parts and shift the output.
    if (bPrime) {
        const std::vector<T> Zeros(static_cast<size_t>(Filter.GetDelay()), T(0));
        Filter.Put(Zeros.data(), static_cast<int32_t>(Zeros.size()));
    }
    std::vector<T> Out, Chunk(uChunk);
    // Only whole chunks are sent: 6000 samples in chunks of 333 make 18 chunks, and the last 6
    // samples are dropped. Both filters lose the same tail, so their outputs still line up.
    for (size_t uPos = 0; uPos + uChunk <= Input.size(); uPos += uChunk) {
        // The spectrum comes in as void so that one helper serves both precisions. It must hold
        // the complex type that belongs to T, as the cast can't check it.
        if (vpSpectrum)
            Filter.Put(Input.data() + uPos, int32_t(uChunk), static_cast<const C *>(vpSpectrum));
        else
            Filter.Put(Input.data() + uPos, int32_t(uChunk));
        EXPECT_TRUE(Filter.Get(Chunk.data(), int32_t(uChunk)));
        Out.insert(Out.end(), Chunk.begin(), Chunk.end());
    }
    return Out;
}

template <typename T> double WorstDifference(const std::vector<T> &a, const std::vector<T> &b)
{
    // A length mismatch is recorded as a failure, and the loop then stays within the shorter
    // vector.
    EXPECT_EQ(a.size(), b.size());
    double dWorst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        dWorst = std::max(dWorst, std::fabs(double(a[i]) - double(b[i])));
    return dWorst;
}

template <typename T> constexpr double Tolerance()
{
    return std::is_same_v<T, double> ? 1e-12 : 1e-5;
}

// The reference is a plain clFilter and the other comes from filter_new(), so the caller must have
// the GPU selection on.
template <typename T> void ExpectImpulsesAsOnTheCpu()
{
    const std::vector<T> In = Noise<T>(6000, 5);
    const T One = 1;
    for (const int32_t lType : {1, 2}) {
        SCOPED_TRACE(lType);
        // A unit impulse passes the signal with the CPU filter's delay.
        clFilter Cpu;
        std::unique_ptr<clFilter> Gpu(filter_new());
        // Without this check the test could compare two CPU filters and pass.
        ASSERT_TRUE(Gpu->IsCuda());
        ASSERT_TRUE(Cpu.SetImpulse(&One, 1, lType));
        ASSERT_TRUE(Gpu->SetImpulse(&One, 1, lType));
        const std::vector<T> Out = Stream(*Gpu, In, 50);
        // Type 2 delays by 64 / 2 = 32 samples. Type 1 has B = 16 and H = 48, which gives 16 + 24
        // = 40.
        const size_t uDelay = lType == 2 ? 32 : 16 + 24; // N/2, or B + H/2 (N = 64)
        // A shorter output would skip the loop below and leave the worst difference at 0, which
        // would pass.
        ASSERT_GT(Out.size(), uDelay);
        double dWorst = 0;
        // Starts at the delay so that n - uDelay can't wrap below zero; output sample 40 is
        // compared with input sample 0 for type 1.
        for (size_t n = uDelay; n < Out.size(); n++)
            dWorst = std::max(dWorst, std::fabs(double(Out[n]) - double(In[n - uDelay])));
        EXPECT_LE(dWorst, Tolerance<T>());
        EXPECT_LE(WorstDifference(Out, Stream(Cpu, In, 50)), Tolerance<T>());

        // A random impulse.
        const std::vector<T> h = Impulse<T>(300, 9);
        ASSERT_TRUE(Cpu.SetImpulse(h.data(), 300, lType));
        ASSERT_TRUE(Gpu->SetImpulse(h.data(), 300, lType));
        // Chunks of 333 don't fall on the power-of-two block borders, so samples have to be
        // carried over from one call to the next.
        EXPECT_LE(WorstDifference(Stream(*Gpu, In, 333), Stream(Cpu, In, 333)), Tolerance<T>());
    }
    // Initialize(1024): a flat design.
    clFilter Cpu;
    clFilterCuda Gpu;
    // The tag carries no data; it picks the sample type the filter is set up for.
    ASSERT_TRUE(Cpu.Initialize(1024, clSampleTag<T>()));
    ASSERT_TRUE(Gpu.Initialize(1024, clSampleTag<T>()));
    EXPECT_LE(WorstDifference(Stream(Gpu, In, 500), Stream(Cpu, In, 500)), Tolerance<T>());
}

} // namespace

TEST(FilterCuda, ImpulsesAndDesignsFilterAsOnTheCpu)
{
    // Has to exist before the first filter is made, since the selection and the makers it provides
    // decide what filter_new() returns.
    clGpuStagesOn Gpu;
    ExpectImpulsesAsOnTheCpu<double>();
    ExpectImpulsesAsOnTheCpu<float>();
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(FilterCuda, PerCallSpectrumLeavesTheStoredResponse)
{
    clGpuStagesOn Gpu;
    const std::vector<double> In = Noise<double>(4000, 6);
    const std::vector<double> h1 = Impulse<double>(200, 1), h2 = Impulse<double>(150, 2);
    clFilter Cpu;
    clFilterCuda Device;
    ASSERT_TRUE(Cpu.SetImpulse(h1.data(), 200, 1));
    ASSERT_TRUE(Device.SetImpulse(h1.data(), 200, 1));
    // The per-call spectrum of h2 made with the library's own transform, unscaled.
    const int32_t lSize = 1024; // 4 x 256
    std::unique_ptr<clDSPOp> Op(dspop_new());
    // The spectrum must have the transform size of the filter that will use it. The 200 taps of h1
    // round up to a block of 256, and four blocks make 1024.
    Op->FFTInitialize(lSize, true);
    // h2 is padded with zeros to the full transform size before it is transformed, giving 1024 / 2
    // + 1 = 513 bins.
    std::vector<double> Padded(lSize, 0.0);
    std::copy(h2.begin(), h2.end(), Padded.begin());
    std::vector<clDSPComplexD> Spectrum(lSize / 2 + 1);
    Op->FFTForwardRaw(Spectrum.data(), Padded.data());

    // In chunks of 256 each half delivers 7 chunks, or 1792 samples. The other 208 are never put,
    // to either filter.
    const std::vector<double> First(In.begin(), In.begin() + 2000),
        Rest(In.begin() + 2000, In.end());
    EXPECT_LE(WorstDifference(Stream(Device, First, 256, Spectrum.data()),
                              Stream(Cpu, First, 256, Spectrum.data())),
              1e-12);
    // A plain Put after it filters with the stored response, as on the CPU.
    EXPECT_LE(WorstDifference(Stream(Device, Rest, 256, nullptr, false),
                              Stream(Cpu, Rest, 256, nullptr, false)),
              1e-12);

    // Type 2 refuses a per-call spectrum, and any type but 1 and 2 every Put.
    clFilterCuda Other;
    const double dOne = 1;
    ASSERT_TRUE(Other.SetImpulse(&dOne, 1, 2));
    EXPECT_EQ(ErrorText([&] { Other.Put(In.data(), 10, Spectrum.data()); }),
              "clFilterCuda::Put(): unsupported convolution type");
    // An unknown type is accepted at set-up and refused only by Put(), so a true result from
    // SetImpulse() doesn't mean the filter can run.
    ASSERT_TRUE(Other.SetImpulse(&dOne, 1, 3));
    EXPECT_EQ(ErrorText([&] { Other.Put(In.data(), 10); }),
              "clFilterCuda::Put(): unsupported convolution type");
    // One object serves the sample type it was set up with.
    std::vector<float> InF(10, 0.5f);
    // Device was set up from a double impulse, so float samples are refused instead of being
    // converted.
    EXPECT_EQ(ErrorText([&] { Device.Put(InF.data(), 10); }),
              "clFilterCuda::Put(): sample type differs from the set-up");
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(FilterCuda, ResponsesAndBandDesignsAsOnTheCpu)
{
    clGpuStagesOn Gpu;
    clFilter Cpu;
    clFilterCuda Device;
    // The typed null keeps the call on the double version while giving no design data.
    ASSERT_TRUE(Cpu.Initialize(256, static_cast<const double *>(nullptr), 0.75, 0.0, 0, 2));
    ASSERT_TRUE(Device.Initialize(256, static_cast<const double *>(nullptr), 0.75, 0.0, 0, 2));
    const std::vector<double> In = Noise<double>(6000, 7);
    const std::vector<double> First(In.begin(), In.begin() + 3000),
        Rest(In.begin() + 3000, In.end());
    EXPECT_LE(WorstDifference(Stream(Device, First, 300), Stream(Cpu, First, 300)), 1e-12);
    // A new response in mid-stream keeps the history on both.
    const std::vector<double> Magnitudes = Noise<double>(129, 8, 1.0);
    Cpu.SetResponse(Magnitudes.data());
    Device.SetResponse(Magnitudes.data());
    EXPECT_LE(WorstDifference(Stream(Device, Rest, 300, nullptr, false),
                              Stream(Cpu, Rest, 300, nullptr, false)),
              1e-12);
    // The response reads back as on the CPU.
    std::vector<clDSPComplexD> BackCpu(129), BackGpu(129);
    Cpu.GetResponse(BackCpu.data());
    Device.GetResponse(BackGpu.data());
    for (size_t k = 0; k < BackCpu.size(); k++) {
        EXPECT_NEAR(BackGpu[k].re, BackCpu[k].re, 1e-12) << k;
        EXPECT_NEAR(BackGpu[k].im, BackCpu[k].im, 1e-12) << k;
    }
    std::vector<float> ValuesCpu(129), ValuesGpu(129);
    clFilter CpuF;
    clFilterCuda DeviceF;
    ASSERT_TRUE(CpuF.InitializeLowPass(0.4f, 0.5f, 80.0f, 0.75f));
    ASSERT_TRUE(DeviceF.InitializeLowPass(0.4f, 0.5f, 80.0f, 0.75f));
    const std::vector<float> InF = Noise<float>(4000, 9);
    EXPECT_LE(WorstDifference(Stream(DeviceF, InF, 250), Stream(CpuF, InF, 250)), 1e-5);
    std::vector<float> RespCpu(1), RespGpu(1);
    // With a float buffer the response is read as one real value per bin, unlike the complex
    // read-back above.
    CpuF.GetResponse(ValuesCpu.data());
    DeviceF.GetResponse(ValuesGpu.data());
    EXPECT_LE(WorstDifference(ValuesGpu, ValuesCpu), 1e-5);
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(FilterCuda, DeviceFailuresThrowAndDeliverNothing)
{
    clGpuStagesOn Gpu;
    const std::vector<double> h = Impulse<double>(100, 3);
    const std::vector<double> In = Noise<double>(512, 4);
    std::vector<double> Out(512);
    clFilterCuda Filter;
    struct clCase {
        int32_t lMallocFailAfter, lPlanResult, lSetStreamResult;
        const char *cpText;
    };
    // Each row breaks one step of the set-up: an allocation, the making of a plan, or tying a plan
    // to the stream. A fail count of -1 lets every allocation through.
    const clCase Cases[] = {
        {1, cuda::CUFFT_SUCCESS, cuda::CUFFT_SUCCESS, "clFilterCuda::Init(): cudaMalloc"},
        {-1, cuda::CUFFT_ALLOC_FAILED, cuda::CUFFT_SUCCESS,
         "clFilterCuda::Init(): CUDA init error 1"},
        {-1, cuda::CUFFT_SUCCESS, cuda::CUFFT_INVALID_VALUE,
         "clFilterCuda::Init(): CUDA init error 2"},
    };
    for (const clCase &Case : Cases) {
        Gpu->Config().lMallocFailAfter = Case.lMallocFailAfter;
        Gpu->Config().lPlanResult = Case.lPlanResult;
        Gpu->Config().lSetStreamResult = Case.lSetStreamResult;
        EXPECT_EQ(ErrorText([&] { Filter.SetImpulse(h.data(), 100, 1); }), Case.cpText);
        // The emulation is made to work again before the next Put(), so the refusal that follows
        // comes from the filter's own state and not from the device.
        Gpu->Config() = ConfigWithTransforms(Gpu->Config());
        Gpu->Config().lMallocFailAfter = -1;
        Gpu->Config().lPlanResult = cuda::CUFFT_SUCCESS;
        Gpu->Config().lSetStreamResult = cuda::CUFFT_SUCCESS;
        // The filter must be set up again.
        EXPECT_EQ(ErrorText([&] { Filter.Put(In.data(), 512); }),
                  "clFilterCuda::Put(): unsupported convolution type");
        EXPECT_FALSE(Filter.Get(Out.data(), 1));
        // Buffers obtained before the failing step must be given back, even though the filter
        // object lives on.
        EXPECT_EQ(Gpu->LiveAllocations(), 0);
    }
    // 100 taps round up to a block of 128. The 128 samples put below therefore fill exactly one
    // block and start the transform at once.
    ASSERT_TRUE(Filter.SetImpulse(h.data(), 100, 1)); // N 512, B 128
    Gpu->Config().lExecResult = cuda::CUFFT_EXEC_FAILED;
    EXPECT_EQ(ErrorText([&] { Filter.Put(In.data(), 128); }),
              "clFilterCuda::Put(): CUDA exec error 1");
    Gpu->Config().lExecResult = cuda::CUFFT_SUCCESS;
    // The block that failed must not show up as output, not even a single sample of it.
    EXPECT_FALSE(Filter.Get(Out.data(), 1));
    Gpu->Config().lLaunchError = cuda::cudaErrorLaunchFailure;
    // rfind() with position 0 finds the text only at the very start, so this is a prefix test. The
    // rest of the message is the runtime's wording and is not fixed here.
    EXPECT_EQ(
        ErrorText([&] { Filter.Put(In.data(), 128); }).rfind("clFilterCuda::Put(): CplxMul: ", 0),
        0u);
    Gpu->Config().lLaunchError = cuda::cudaSuccess;
    EXPECT_FALSE(Filter.Get(Out.data(), 1));
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(FilterCuda, ProcessingThreadUsesTheChosenDevice)
{
    clEmuConfig Config = ConfigWithTransforms();
    clEmuDevice Second;
    Second.lMajor = 8;
    // Appended behind the configured device, so it gets index 1. A new thread starts on device 0,
    // which makes the two distinguishable.
    Config.Devices.push_back(Second);
    clGpuStagesOn Gpu(Config);
    ASSERT_EQ(filter_cuda_device(), 1);
    clFilterCuda Filter;
    const double dOne = 1;
    // One tap with type 2 gives the delay of 32, so the 64 samples put below leave 32 ready to
    // take.
    ASSERT_TRUE(Filter.SetImpulse(&dOne, 1, 2));
    const std::vector<double> In = Noise<double>(64, 4);
    int32_t lDevice = -1;
    bool bGot = false;
    // The set-up ran on the main thread, so Put() itself has to make the filter's device current
    // here. The device is read inside the worker because it is kept per thread; the main thread's
    // value would prove nothing.
    std::thread Worker([&] {
        std::vector<double> Out(32);
        Filter.Put(In.data(), 64);
        bGot = Filter.Get(Out.data(), 32);
        lDevice = Gpu->CurrentDevice();
    });
    Worker.join();
    EXPECT_TRUE(bGot);
    EXPECT_EQ(lDevice, 1);
}
