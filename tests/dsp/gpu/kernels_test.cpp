// Tests of the ten kernels on the CUDA emulation: every element of a launch over counts
// that are not multiples of the block size equals its element body run on the host, bit
// for bit; and the float kernels' denormal flushing.
#include "dsp/gpu/kernels.h"

#include "tests/support/cuda_emulation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace cuda_test;

namespace {

// The launches below use this as threads per block, so 65 elements take two blocks of 64, and 63
// of those 128 threads have an index past the count and must write nothing.
constexpr int32_t lBlock = 64;
// At 64 threads a block, 1 and 63 part-fill a single block, 65 puts one element into a second
// block, and 200 is three full blocks and 8 elements more.
const int32_t lCounts[] = {1, 63, 65, 200};

// The seed fixes the whole sequence, so a failure repeats exactly. Values are drawn in double and
// converted to T, and callers pass different seeds where two inputs must differ.
template <typename T> std::vector<T> Random(size_t uCount, uint32_t uSeed)
{
    std::mt19937 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-1.0, 1.0);
    std::vector<T> Values(uCount);
    for (T &Value : Values)
        Value = T(Dist(Gen));
    return Values;
}

// Comparing memory is stricter than ==: +0.0 and -0.0 count as different, and a NaN equals only a
// NaN of the same bits. The size test comes first so that memcmp stays inside both vectors.
template <typename T> bool SameBits(const std::vector<T> &A, const std::vector<T> &B)
{
    return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(T)) == 0;
}

// One launch on a stream with its queue synchronised; the launch and sync must succeed.
template <typename F> void RunOnStream(F fnLaunch)
{
    // ASSERT macros return from the function they stand in, so this helper has to return void. A
    // failure here ends only the helper; the calling test goes on to its comparison.
    clCudaStream Stream = nullptr;
    ASSERT_EQ(cuda_api().StreamCreate(&Stream), cuda::cudaSuccess);
    ASSERT_EQ(fnLaunch(Stream), cuda::cudaSuccess);
    // A launch is only queued on its stream, so results may be read back only after this wait.
    ASSERT_EQ(cuda_api().StreamSynchronize(Stream), cuda::cudaSuccess);
    ASSERT_EQ(cuda_api().StreamDestroy(Stream), cuda::cudaSuccess);
}

// An element-wise kernel over (a, b): the device result and the host bodies' result.
template <typename T, typename D, typename L, typename E>
void CheckBinary(const char *cpName, L fnLaunch, E fnElement)
{
    for (int32_t lCount : lCounts) {
        SCOPED_TRACE(std::string(cpName) + " n=" + std::to_string(lCount));
        // T is the scalar that is filled and compared, D the element the kernel sees. For
        // clGpuDouble2 over double, 65 elements are 130 scalars.
        size_t uValues = size_t(lCount) * sizeof(D) / sizeof(T);
        // The four extra scalars at the end of A are a guard: the kernels write a in place, and a
        // write just past the count would change them.
        std::vector<T> A = Random<T>(uValues + 4, 1), B = Random<T>(uValues, 2);
        T *pA = ToDevice(A);
        T *pB = ToDevice(B);
        RunOnStream([&](clCudaStream Stream) {
            return fnLaunch(Stream, reinterpret_cast<D *>(pA), reinterpret_cast<const D *>(pB),
                            lCount);
        });
        // Starting from A gives the element bodies the same in-place input as the device and
        // carries the guard values into the expected result. The loop runs four indices past
        // lCount, where the bodies must return without touching memory.
        std::vector<T> Expected = A;
        for (int32_t i = 0; i < lCount + 4; i++)
            fnElement(reinterpret_cast<D *>(Expected.data()), reinterpret_cast<const D *>(B.data()),
                      lCount, i);
        // All of A.size() is read back, so the guard values are compared along with the results.
        EXPECT_TRUE(SameBits(FromDevice(pA, A.size()), Expected));
        cuda_api().Free(pA);
        cuda_api().Free(pB);
    }
}

} // namespace

TEST(GpuKernels, ElementWiseKernelsEqualTheirHostBodies)
{
    clScopedEmulation Emu;
    // Products with this factor generally have to round, so a device path that multiplied in
    // another order or precision could show in the last bits.
    const double dS = 0.318309886183790671;
    CheckBinary<double, double>(
        "VecMul",
        [](clCudaStream S, double *a, const double *b, int32_t n) {
            return LaunchVecMul(S, lBlock, a, b, n);
        },
        VecMulElement);
    CheckBinary<double, double>(
        "AddMul",
        [dS](clCudaStream S, double *a, const double *b, int32_t n) {
            return LaunchAddMul(S, lBlock, a, b, dS, n);
        },
        [dS](double *a, const double *b, int32_t n, int32_t i) { AddMulElement(a, b, dS, n, i); });
    // Scaling has no second operand. CheckBinary still uploads b and passes it, and the lambdas
    // leave that parameter unnamed.
    CheckBinary<double, double>(
        "ScaleDouble",
        [dS](clCudaStream S, double *a, const double *, int32_t n) {
            return LaunchScaleDouble(S, lBlock, a, dS, n);
        },
        [dS](double *a, const double *, int32_t n, int32_t i) { ScaleDoubleElement(a, dS, n, i); });
    // The factor stays a double although the samples are float, for the launch and the element
    // body alike.
    CheckBinary<float, float>(
        "ScaleFloat",
        [dS](clCudaStream S, float *a, const float *, int32_t n) {
            return LaunchScaleFloat(S, lBlock, a, dS, n);
        },
        [dS](float *a, const float *, int32_t n, int32_t i) { ScaleFloatElement(a, dS, n, i); });
    CheckBinary<double, clGpuDouble2>(
        "CplxMulDouble",
        [dS](clCudaStream S, clGpuDouble2 *a, const clGpuDouble2 *b, int32_t n) {
            return LaunchCplxMulDouble(S, lBlock, a, b, dS, n);
        },
        [dS](clGpuDouble2 *a, const clGpuDouble2 *b, int32_t n, int32_t i) {
            CplxMulDoubleElement(a, b, dS, n, i);
        });
    // This kernel takes a float factor. As 0.25 is a power of two, the scaling itself adds no
    // rounding short of underflow.
    CheckBinary<float, clGpuFloat2>(
        "CplxMulFloat",
        [](clCudaStream S, clGpuFloat2 *a, const clGpuFloat2 *b, int32_t n) {
            return LaunchCplxMulFloat(S, lBlock, a, b, 0.25f, n);
        },
        [](clGpuFloat2 *a, const clGpuFloat2 *b, int32_t n, int32_t i) {
            CplxMulFloatElement(a, b, 0.25f, n, i);
        });
    CheckBinary<double, double>(
        "AddDouble",
        [](clCudaStream S, double *a, const double *b, int32_t n) {
            return LaunchAddDouble(S, lBlock, a, b, n);
        },
        AddDoubleElement);
    CheckBinary<float, float>(
        "AddFloat",
        [](clCudaStream S, float *a, const float *b, int32_t n) {
            return LaunchAddFloat(S, lBlock, a, b, n);
        },
        AddFloatElement);
    // CheckBinary frees both of its buffers for each count, so anything still alive here was
    // leaked by a launch or a helper.
    EXPECT_EQ(Emu->LiveAllocations(), 0);
}

TEST(GpuKernels, ElementBodiesComputeWhatTheyPromise)
{
    double a[2] = {3.0, -2.0};
    const double b[2] = {0.5, 4.0};
    // AddMul adds first and then multiplies: (3 + 0.5) * 2 = 7 and (-2 + 4) * 2 = 4. Taking it as
    // a + b * s would give 4 and 6.
    AddMulElement(a, b, 2.0, 2, 0);
    AddMulElement(a, b, 2.0, 2, 1);
    AddMulElement(a, b, 2.0, 2, 2); // past the count: nothing
    EXPECT_EQ(a[0], 7.0);
    EXPECT_EQ(a[1], 4.0);
    clGpuDouble2 c[1] = {{1.0, 2.0}};
    const clGpuDouble2 d[1] = {{3.0, -1.0}};
    CplxMulDoubleElement(c, d, 0.5, 1, 0); // (1 + 2i)(3 - i) = 5 + 5i
    // The factor 0.5 scales both parts of the product, 5 and 5, to 2.5.
    EXPECT_EQ(c[0].x, 2.5);
    EXPECT_EQ(c[0].y, 2.5);
    float f[1] = {1.5f};
    ScaleFloatElement(f, 1.0 / 3.0, 1, 0);
    EXPECT_EQ(f[0], float(1.5 * (1.0 / 3.0)));
}

TEST(GpuKernels, DotProductsEqualFusedAccumulationInIndexOrder)
{
    clScopedEmulation Emu;
    // With 0 taps the sum is empty and each output must be 0.
    for (int32_t lTaps : {0, 1, 17, 64}) {
        for (int32_t lCount : lCounts) {
            SCOPED_TRACE("taps=" + std::to_string(lTaps) + " n=" + std::to_string(lCount));
            int32_t lSpan = lCount + lTaps;
            // The last window starts at lCount - 1 and ends at lCount + lTaps - 2, inside the
            // buffer. The + 1 on the coefficients keeps that table from being empty when lTaps is
            // 0.
            std::vector<double> In = Random<double>(size_t(lSpan) + 1, 3);
            std::vector<float> InF(In.begin(), In.end());
            std::vector<double> Coeffs = Random<double>(size_t(lTaps) * 3 + 1, 4);
            double *dpIn = ToDevice(In);
            float *fpIn = ToDevice(InF);
            double *dpCoeffs = ToDevice(Coeffs);
            // Items: sliding windows, rows cycling over three phases.
            std::vector<clGpuItem> ItemsD(lCount), ItemsF(lCount), HostD(lCount), HostF(lCount);
            for (int32_t i = 0; i < lCount; i++) {
                // An item pairs the first sample of a window with the first coefficient of its
                // row. With 17 taps, item 4 starts at sample 4 and uses phase 1, which begins at
                // coefficient 17.
                ItemsD[i] = {dpIn + i, dpCoeffs + (i % 3) * lTaps};
                // The item type holds a const double pointer for both kernels. The offset is added
                // while the pointer is still a float pointer, so each window moves by one float;
                // the cast only makes it fit the field.
                ItemsF[i] = {reinterpret_cast<const double *>(fpIn + i),
                             dpCoeffs + (i % 3) * lTaps};
                // The host items repeat the same offsets over the host vectors, so the element
                // bodies read the same values as the device does.
                HostD[i] = {In.data() + i, Coeffs.data() + (i % 3) * lTaps};
                HostF[i] = {reinterpret_cast<const double *>(InF.data() + i),
                            Coeffs.data() + (i % 3) * lTaps};
            }
            clGpuItem *pItemsD = ToDevice(ItemsD), *pItemsF = ToDevice(ItemsF);
            // The outputs start at 9, so an element that the kernel skipped cannot pass for a
            // result, even with 0 taps where the result is 0.
            double *dpOut = ToDevice(std::vector<double>(lCount, 9.0));
            float *fpOut = ToDevice(std::vector<float>(lCount, 9.0f));
            RunOnStream([&](clCudaStream S) {
                return LaunchMulAccDouble(S, lBlock, dpOut, pItemsD, lTaps, lCount);
            });
            RunOnStream([&](clCudaStream S) {
                return LaunchMulAccFloat(S, lBlock, fpOut, pItemsF, lTaps, lCount);
            });
            std::vector<double> ExpectedD(lCount);
            std::vector<float> ExpectedF(lCount);
            for (int32_t i = 0; i < lCount; i++) {
                MulAccDoubleElement(ExpectedD.data(), HostD.data(), lTaps, lCount, i);
                MulAccFloatElement(ExpectedF.data(), HostF.data(), lTaps, lCount, i);
                // The body is the fused accumulation in index order.
                double dAcc = 0.0;
                // fma rounds once per tap. A separate multiply and add would round twice, and
                // another order of summation would round differently, so this pins down both the
                // operation and the order.
                for (int32_t k = 0; k < lTaps; k++)
                    dAcc = std::fma(In[i + k], Coeffs[(i % 3) * lTaps + k], dAcc);
                ASSERT_EQ(ExpectedD[i], dAcc);
            }
            EXPECT_TRUE(SameBits(FromDevice(dpOut, size_t(lCount)), ExpectedD));
            EXPECT_TRUE(SameBits(FromDevice(fpOut, size_t(lCount)), ExpectedF));
            for (void *vp : {(void *)dpIn, (void *)fpIn, (void *)dpCoeffs, (void *)pItemsD,
                             (void *)pItemsF, (void *)dpOut, (void *)fpOut})
                cuda_api().Free(vp);
        }
    }
    EXPECT_EQ(Emu->LiveAllocations(), 0);
}

TEST(GpuKernels, FloatKernelsFlushDenormals)
{
    const float fTiny = FLT_MIN / 4; // subnormal
    // MulAccFloat: a subnormal sample counts as 0; a subnormal sum comes out as 0.
    const float In[2] = {fTiny, 1.0f};
    // Without flushing, the sum would be fTiny * 1 + 1 * 0 = fTiny, which is not 0.
    const double Coeffs[2] = {1.0, 0.0};
    const clGpuItem Item = {reinterpret_cast<const double *>(In), Coeffs};
    float fOut = 1.0f;
    MulAccFloatElement(&fOut, &Item, 2, 1, 0);
    EXPECT_EQ(fOut, 0.0f);
    // FLT_MIN is a normal number, so the sample itself is kept; its product with -0.25 is
    // subnormal as a float. The flushed result keeps the sign and is -0, which == cannot tell from
    // +0, hence the signbit check.
    const float InSmall[1] = {FLT_MIN};
    const double Half[1] = {-0.25};
    const clGpuItem Small = {reinterpret_cast<const double *>(InSmall), Half};
    MulAccFloatElement(&fOut, &Small, 1, 1, 0);
    EXPECT_EQ(fOut, 0.0f);
    EXPECT_TRUE(std::signbit(fOut));
    MulAccFloatElement(&fOut, &Small, 0, 1, 0); // no taps give 0
    EXPECT_EQ(fOut, 0.0f);

    float a[1] = {FLT_MIN};
    // Both operands are normal, but their sum is -0.25 * FLT_MIN, so here it is the result that
    // must be flushed.
    const float b[1] = {-FLT_MIN * 1.25f};
    AddFloatElement(a, b, 1, 0);
    EXPECT_EQ(a[0], 0.0f);
    clGpuFloat2 c[1] = {{FLT_MIN, 1.0f}};
    const clGpuFloat2 d[1] = {{0.5f, 0.0f}};
    // The real part is FLT_MIN * 0.5 - 1 * 0, which is subnormal and becomes 0. The imaginary
    // part, FLT_MIN * 0 + 1 * 0.5, stays 0.5.
    CplxMulFloatElement(c, d, 1.0f, 1, 0);
    EXPECT_EQ(c[0].x, 0.0f);
    EXPECT_EQ(c[0].y, 0.5f);

    // The same through the emulated launch.
    clScopedEmulation Emu;
    std::vector<clGpuItem> Items = {Item};
    std::vector<float> InV(In, In + 2);
    std::vector<double> CoeffV(Coeffs, Coeffs + 2);
    float *fpIn = ToDevice(InV);
    double *dpCoeffs = ToDevice(CoeffV);
    // The item uploaded next must hold device addresses, so samples and coefficients go to the
    // device first and replace the host pointers copied from Item.
    Items[0] = {reinterpret_cast<const double *>(fpIn), dpCoeffs};
    clGpuItem *pItems = ToDevice(Items);
    float *fpOut = ToDevice(std::vector<float>(1, 7.0f));
    RunOnStream([&](clCudaStream S) { return LaunchMulAccFloat(S, 32, fpOut, pItems, 2, 1); });
    EXPECT_EQ(FromDevice(fpOut, 1)[0], 0.0f);
    for (void *vp : {(void *)fpIn, (void *)dpCoeffs, (void *)pItems, (void *)fpOut})
        cuda_api().Free(vp);
}

TEST(GpuKernels, LaunchesCheckTheirArgumentsAndReportErrors)
{
    clEmuConfig Config;
    // Violations are provoked on purpose below, so they have to be counted rather than end the
    // process.
    Config.bAbortOnViolation = false;
    clScopedEmulation Emu(Config);
    double *dpA = ToDevice(std::vector<double>(10, 1.0));
    double *dpB = ToDevice(std::vector<double>(8, 2.0));
    // b is shorter than the count.
    EXPECT_NE(LaunchAddDouble(nullptr, 4, dpA, dpB, 10), cuda::cudaSuccess);
    EXPECT_EQ(Emu->Violations(), 1);
    // A window that reaches past its allocation is caught per element.
    std::vector<clGpuItem> Items = {{dpB + 4, dpA}};
    clGpuItem *pItems = ToDevice(Items);
    EXPECT_EQ(LaunchMulAccDouble(nullptr, 4, dpA, pItems, 5, 1), cuda::cudaSuccess);
    EXPECT_EQ(Emu->Violations(), 2);
    // Nothing to do launches nothing; a bad block size and an injected error are reported.
    EXPECT_EQ(LaunchVecMul(nullptr, 4, nullptr, nullptr, 0), cuda::cudaSuccess);
    EXPECT_EQ(LaunchVecMul(nullptr, 0, dpA, dpB, 8), cuda::cudaErrorInvalidConfiguration);
    // CUDA allows at most 1024 threads in a block, so 2048 is refused just as 0 is.
    EXPECT_EQ(LaunchVecMul(nullptr, 2048, dpA, dpB, 8), cuda::cudaErrorInvalidConfiguration);
    // The next launch has valid arguments, so the code it returns can only be the injected one.
    Emu->Config().lLaunchError = cuda::cudaErrorLaunchOutOfResources;
    EXPECT_EQ(LaunchVecMul(nullptr, 4, dpA, dpB, 8), cuda::cudaErrorLaunchOutOfResources);
    for (void *vp : {(void *)dpA, (void *)dpB, (void *)pItems})
        cuda_api().Free(vp);
}
