// Tests of the cuFFT conventions the GPU stages rely on, on the CUDA emulation: the four
// plan types against a direct DFT (unnormalised, forward kernel e^(-2 pi i jk/n), C2R
// ignoring the imaginary parts of bins 0 and n/2), and failures that must not pass as sound.
#include "dsp/gpu/cudadevice.h"
#include "dsp/gpu/kernels.h"

#include "tests/support/cuda_emulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

using namespace cuda_test;

namespace {

// cuFFT's forward real transform by its definition, in long double.
std::vector<std::complex<long double>> DirectForward(const std::vector<long double> &x)
{
    const size_t n = x.size();
    const long double ldPi = std::acos(-1.0L);
    // A real input has a Hermitian spectrum, so bins 0 to n/2 hold all of it: 5 bins for n = 8.
    std::vector<std::complex<long double>> X(n / 2 + 1);
    // The kernel repeats every n steps, so jk is reduced modulo n to keep the angle small and
    // exact. For n = 8, j = 7, k = 4 the product 28 becomes 4 and the angle is -pi.
    for (size_t k = 0; k <= n / 2; k++)
        for (size_t j = 0; j < n; j++)
            X[k] += x[j] * std::polar(1.0L, -2 * ldPi * (long double)((j * k) % n) / n);
    return X;
}

// cuFFT's inverse: the Hermitian extension of bins 0 .. n/2, kernel e^(+2 pi i jk/n).
std::vector<long double> DirectInverse(std::vector<std::complex<long double>> X, size_t n)
{
    // Bins 0 and n/2 are their own mirror images and must be real. X is taken by value, so
    // clearing them leaves the caller's spectrum alone.
    X[0].imag(0);
    X[n / 2].imag(0);
    const long double ldPi = std::acos(-1.0L);
    std::vector<long double> x(n);
    for (size_t j = 0; j < n; j++)
        for (size_t k = 0; k < n; k++) {
            // Bins above n/2 are rebuilt from their mirror: for n = 8, k = 5 reads the conjugate
            // of X[3]. The imaginary parts of the full sum cancel, so only the real parts are
            // added, and there is no division by n.
            std::complex<long double> Bin = k <= n / 2 ? X[k] : std::conj(X[n - k]);
            x[j] += (Bin * std::polar(1.0L, 2 * ldPi * (long double)((j * k) % n) / n)).real();
        }
    return x;
}

// The plan types must match T: D2Z and Z2D for double, R2C and C2R for float, because T also picks
// the execution calls.
template <typename T>
void CheckPlans(cuda::FftType eForward, cuda::FftType eInverse, double dTolerance)
{
    clCudaApi &Api = cuda_api();
    // n = 2 is the edge case where bins 0 and n/2 are the whole spectrum, so every imaginary part
    // is ignored.
    for (int32_t n : {2, 8, 64, 512}) {
        SCOPED_TRACE(n);
        // Seeding with n gives each size its own data, repeated exactly on every run.
        std::mt19937 Gen{uint32_t(n)};
        std::uniform_real_distribution<double> Dist(-1.0, 1.0);
        // Bins are stored as interleaved real and imaginary values, so n/2 + 1 bins take n + 2
        // elements.
        std::vector<T> x(n), X(size_t(n) + 2);
        for (T &v : x)
            v = T(Dist(Gen));
        for (T &v : X)
            v = T(Dist(Gen)); // bins 0 and n/2 get imaginary parts that must be ignored
        clCudaStream Stream = nullptr;
        ASSERT_EQ(Api.StreamCreate(&Stream), cuda::cudaSuccess);
        clCufftHandle Forward = -1, Inverse = -1;
        ASSERT_EQ(Api.FftPlan1d(&Forward, n, eForward, 1), cuda::CUFFT_SUCCESS);
        ASSERT_EQ(Api.FftPlan1d(&Inverse, n, eInverse, 1), cuda::CUFFT_SUCCESS);
        ASSERT_EQ(Api.FftSetStream(Forward, Stream), cuda::CUFFT_SUCCESS);
        ASSERT_EQ(Api.FftSetStream(Inverse, Stream), cuda::CUFFT_SUCCESS);
        T *pReal = ToDevice(x), *pBins = ToDevice(std::vector<T>(size_t(n) + 2, T(0)));
        T *pInBins = ToDevice(X), *pOut = ToDevice(std::vector<T>(n, T(0)));
        int32_t lForward, lInverse;
        // The execution calls take different pointer types, so only the branch that fits T may be
        // compiled.
        if constexpr (sizeof(T) == sizeof(double)) {
            lForward = Api.FftExecD2Z(Forward, pReal, pBins);
            lInverse = Api.FftExecZ2D(Inverse, pInBins, pOut);
        } else {
            lForward = Api.FftExecR2C(Forward, pReal, pBins);
            lInverse = Api.FftExecC2R(Inverse, pInBins, pOut);
        }
        ASSERT_EQ(lForward, cuda::CUFFT_SUCCESS);
        ASSERT_EQ(lInverse, cuda::CUFFT_SUCCESS);
        // The transforms are queued on the stream, and their results may be read only once it has
        // finished.
        ASSERT_EQ(Api.StreamSynchronize(Stream), cuda::cudaSuccess);

        std::vector<long double> xl(x.begin(), x.end());
        auto Expected = DirectForward(xl);
        std::vector<T> Bins = FromDevice(pBins, size_t(n) + 2);
        // Rounding error grows with the size, so the forward tolerance is scaled by sqrt(n): at n
        // = 64 a tolerance of 1e-14 becomes 8e-14. The inverse check below scales by n instead.
        double dScale = std::sqrt(double(n));
        for (int32_t k = 0; k <= n / 2; k++) {
            EXPECT_NEAR(Bins[2 * k], double(Expected[k].real()), dTolerance * dScale) << k;
            EXPECT_NEAR(Bins[2 * k + 1], double(Expected[k].imag()), dTolerance * dScale) << k;
        }
        std::vector<std::complex<long double>> Xl(size_t(n) / 2 + 1);
        for (int32_t k = 0; k <= n / 2; k++)
            Xl[k] = {X[2 * k], X[2 * k + 1]};
        auto ExpectedOut = DirectInverse(Xl, size_t(n));
        std::vector<T> Out = FromDevice(pOut, size_t(n));
        for (int32_t j = 0; j < n; j++)
            EXPECT_NEAR(Out[j], double(ExpectedOut[j]), dTolerance * n) << j;
        // C2R and Z2D overwrite their input, as cuFFT may.
        EXPECT_TRUE(std::isnan(FromDevice(pInBins, 1)[0]));

        // Released in each round, because the double test expects no live plan or allocation
        // afterwards.
        for (T *p : {pReal, pBins, pInBins, pOut})
            Api.Free(p);
        EXPECT_EQ(Api.FftDestroy(Forward), cuda::CUFFT_SUCCESS);
        EXPECT_EQ(Api.FftDestroy(Inverse), cuda::CUFFT_SUCCESS);
        EXPECT_EQ(Api.StreamDestroy(Stream), cuda::cudaSuccess);
    }
}

} // namespace

TEST(CufftConventions, DoublePlansMatchTheDirectTransform)
{
    clScopedEmulation Emu(ConfigWithTransforms());
    CheckPlans<double>(cuda::CUFFT_D2Z, cuda::CUFFT_Z2D, 1e-14);
    EXPECT_EQ(Emu->LivePlans(), 0);
    EXPECT_EQ(Emu->LiveAllocations(), 0);
}

TEST(CufftConventions, SinglePlansMatchTheDirectTransform)
{
    clScopedEmulation Emu(ConfigWithTransforms());
    CheckPlans<float>(cuda::CUFFT_R2C, cuda::CUFFT_C2R, 2e-6);
}

TEST(CufftConventions, ExecutionFailureAndLaunchErrorThrow)
{
    clScopedEmulation Emu(ConfigWithTransforms());
    clCudaApi &Api = cuda_api();
    clCufftHandle Plan = -1;
    ASSERT_EQ(Api.FftPlan1d(&Plan, 16, cuda::CUFFT_D2Z, 1), cuda::CUFFT_SUCCESS);
    double *dpIn = ToDevice(std::vector<double>(16, 1.0));
    // 16 real samples give 9 bins, which take 18 doubles.
    double *dpOut = ToDevice(std::vector<double>(18, 0.0));
    // Set after the plan is made, so only the execution fails.
    Emu->Config().lExecResult = cuda::CUFFT_EXEC_FAILED;
    int32_t lResult = Api.FftExecD2Z(Plan, dpIn, dpOut);
    EXPECT_EQ(lResult, cuda::CUFFT_EXEC_FAILED);
    EXPECT_THROW(cufft_check(lResult, "clFilterCuda::Put(): CUDA exec error"), std::runtime_error);
    EXPECT_TRUE(std::isnan(FromDevice(dpOut, 1)[0])); // what a failed transform leaves
    // A plan of the wrong type or a buffer too small is refused.
    Emu->Config().lExecResult = cuda::CUFFT_SUCCESS;
    // The plan is D2Z. The forced result was put back to success first, so a refusal here can only
    // come from the mismatch.
    EXPECT_NE(Api.FftExecZ2D(Plan, dpOut, dpIn), cuda::CUFFT_SUCCESS);

    // The launch reports its failure as a return code, and nothing is thrown until cuda_check()
    // sees it.
    Emu->Config().lLaunchError = cuda::cudaErrorLaunchFailure;
    EXPECT_THROW(cuda_check(LaunchScaleDouble(nullptr, 32, dpIn, 2.0, 16), "clFilterCuda::Put()",
                            "ScaleDouble"),
                 std::runtime_error);
    Api.Free(dpIn);
    Api.Free(dpOut);
    Api.FftDestroy(Plan);
}
