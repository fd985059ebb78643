// clTransformS: the real transform and the cosine transform against direct sums, their
// small exact cases, and when their tables are rebuilt.
#include "dsp/transforms/transform.h"

#include "foundation/environment.h"
#include "tests/support/reference_dft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

template <typename T> long double Epsilon()
{
    return std::numeric_limits<T>::epsilon();
}

int CeilLog2(int v)
{
    int e = 0;
    while ((1 << e) < v)
        e++;
    return e;
}

// Arrays as the object's user sizes them, work[0] = work[1] = 0.
template <typename T> struct RealArrays {
    explicit RealArrays(int n)
        : work(static_cast<size_t>(2 + (1 << (CeilLog2(n) / 2))), 0),
          table(static_cast<size_t>(std::max(n / 2, 1)), T(0))
    {
    }
    std::vector<int> work;
    std::vector<T> table;
};

template <typename T> struct CosineArrays {
    explicit CosineArrays(int n)
        : work(static_cast<size_t>(std::ceil(2 + std::sqrt(n / 2.0))), 0),
          table(static_cast<size_t>(5 * n / 4), T(0))
    {
    }
    std::vector<int> work;
    std::vector<T> table;
};

// Indices checked for a size: all up to 4096 values, otherwise a spread with both
// ends and the middle.
std::vector<int64_t> CheckedIndices(int64_t count)
{
    std::vector<int64_t> indices;
    if (count <= 4096) {
        for (int64_t k = 0; k < count; k++)
            indices.push_back(k);
        return indices;
    }
    for (int64_t k : {int64_t(0), int64_t(1), count / 4, count / 2 - 1, count / 2, count - 1})
        indices.push_back(k);
    std::mt19937_64 gen(3);
    for (int i = 0; i < 16; i++)
        indices.push_back(static_cast<int64_t>(gen() % static_cast<uint64_t>(count)));
    return indices;
}

// The packed spectrum entry of bin k: (R[k], I[k]); bins 0 and n/2 have I = 0.
template <typename T> reference::Complex PackedBin(const std::vector<T> &a, int n, int64_t k)
{
    if (k == 0) return reference::Complex(a[0], 0);
    if (k == n / 2) return reference::Complex(a[1], 0);
    return reference::Complex(a[2 * k], a[2 * k + 1]);
}

template <typename T> long double RealForwardError(int n)
{
    const std::vector<T> input = reference::RandomValues<T>(static_cast<size_t>(n), 500 + n);
    std::vector<T> data = input;
    RealArrays<T> arrays(n);
    clTransformS transform;
    transform.RFFT(n, 1, data.data(), arrays.work.data(), arrays.table.data());
    const reference::UnitCircle circle(n);
    reference::ErrorMeter meter;
    for (int64_t k : CheckedIndices(n / 2 + 1))
        meter.Add(PackedBin(data, n, k), reference::RealBin(input.data(), n, k, circle));
    return meter.Relative();
}

template <typename T> long double RealBackwardError(int n)
{
    const std::vector<T> input = reference::RandomValues<T>(static_cast<size_t>(n), 600 + n);
    std::vector<T> data = input;
    RealArrays<T> arrays(n);
    clTransformS transform;
    transform.RFFT(n, -1, data.data(), arrays.work.data(), arrays.table.data());
    const reference::UnitCircle circle(n);
    reference::ErrorMeter meter;
    for (int64_t j : CheckedIndices(n)) {
        long double ref =
            0.5L * (input[0] + (j % 2 == 0 ? 1 : -1) * static_cast<long double>(input[1]));
        for (int64_t k = 1; k < n / 2; k++) {
            const reference::Complex w = circle(j * k);
            ref += input[2 * k] * w.real() + input[2 * k + 1] * w.imag();
        }
        meter.Add(static_cast<long double>(data[j]), ref);
    }
    return meter.Relative();
}

class RealSizes : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Sizes, RealSizes,
                         ::testing::Values(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                           1 << 20),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "n" + std::to_string(info.param);
                         });

TEST_P(RealSizes, MatchesDirectSumsInBothDirections)
{
    const int n = GetParam();
    const long double ldLog = std::max(1.0L, std::log2(static_cast<long double>(n)));
    EXPECT_LT(RealForwardError<double>(n), Epsilon<double>() * ldLog);
    EXPECT_LT(RealForwardError<float>(n), Epsilon<float>() * ldLog);
    EXPECT_LT(RealBackwardError<double>(n), Epsilon<double>() * ldLog);
    EXPECT_LT(RealBackwardError<float>(n), Epsilon<float>() * ldLog);
}

TEST_P(RealSizes, ForwardThenBackwardGivesHalfNTimesInput)
{
    const int n = GetParam();
    const std::vector<double> input = reference::RandomValues<double>(static_cast<size_t>(n), 8);
    std::vector<double> data = input;
    RealArrays<double> arrays(n);
    clTransformS transform;
    transform.RFFT(n, 1, data.data(), arrays.work.data(), arrays.table.data());
    transform.RFFT(n, -1, data.data(), arrays.work.data(), arrays.table.data());
    reference::ErrorMeter meter;
    for (int i = 0; i < n; i++)
        meter.Add(static_cast<long double>(data[i]), static_cast<long double>(input[i]) * (n / 2));
    EXPECT_LT(meter.Relative(),
              Epsilon<double>() * std::max(1.0L, std::log2(static_cast<long double>(n))));
}

struct SmallCase {
    const char *cpName;
    int sign;
    std::vector<long double> in;
    std::vector<long double> out;
};

const long double kC = std::sqrt(0.5L); // cos(pi/4)

const SmallCase kRealSmall[] = {
    {"n2 forward", 1, {3, 5}, {8, -2}},
    {"n2 backward", -1, {3, 5}, {4, -1}},
    {"n4 forward", 1, {1, 2, 4, 8}, {15, -5, -3, -6}},
    {"n8 impulse at 1", 1, {0, 1, 0, 0, 0, 0, 0, 0}, {1, -1, kC, kC, 0, 1, -kC, kC}},
    {"n8 impulse at 0", 1, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0, 1, 0}},
    {"n8 DC backward", -1, {2, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
};

template <typename T> void CheckSmall(const SmallCase &c, bool bCosine)
{
    const int n = static_cast<int>(c.in.size());
    std::vector<T> data(c.in.begin(), c.in.end());
    RealArrays<T> real(n);
    CosineArrays<T> cosine(n);
    clTransformS transform;
    if (bCosine)
        transform.DCT(n, c.sign, data.data(), cosine.work.data(), cosine.table.data());
    else
        transform.RFFT(n, c.sign, data.data(), real.work.data(), real.table.data());
    for (int i = 0; i < n; i++)
        EXPECT_NEAR(static_cast<double>(data[i]), static_cast<double>(c.out[i]), 8 * Epsilon<T>())
            << c.cpName << " index " << i;
}

TEST(clTransformS, RealSmallCases)
{
    for (const SmallCase &c : kRealSmall) {
        CheckSmall<double>(c, false);
        CheckSmall<float>(c, false);
    }
}

const SmallCase kCosineSmall[] = {
    {"n2 forward", 1, {3, 5}, {3 + 5 * kC, 3 - 5 * kC}},
    {"n2 backward", -1, {3, 5}, {8, -2 * kC}},
    {"n8 ones backward", -1, {1, 1, 1, 1, 1, 1, 1, 1}, {8, 0, 0, 0, 0, 0, 0, 0}},
    {"n8 impulse forward", 1, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
};

TEST(clTransformS, CosineSmallCases)
{
    for (const SmallCase &c : kCosineSmall) {
        CheckSmall<double>(c, true);
        CheckSmall<float>(c, true);
    }
}

// Relative RMS error of the cosine transform of n values against the direct sums:
// sign >= 0: C[k] = sum_j a[j] cos(pi j (2k + 1) / 2n); sign < 0: sum_j a[j] cos(pi (2j + 1) k /
// 2n).
template <typename T> long double CosineError(int n, int sign)
{
    const std::vector<T> input = reference::RandomValues<T>(static_cast<size_t>(n), 900 + n);
    std::vector<T> data = input;
    CosineArrays<T> arrays(n);
    clTransformS transform;
    transform.DCT(n, sign, data.data(), arrays.work.data(), arrays.table.data());
    const reference::UnitCircle circle(4 * static_cast<int64_t>(n));
    reference::ErrorMeter meter;
    for (int64_t k = 0; k < n; k++) {
        long double ref = 0;
        for (int64_t j = 0; j < n; j++)
            ref += input[j] * circle(sign >= 0 ? j * (2 * k + 1) : (2 * j + 1) * k).real();
        meter.Add(static_cast<long double>(data[k]), ref);
    }
    return meter.Relative();
}

TEST(clTransformS, CosineMatchesDirectSumsInBothDirections)
{
    for (int n = 2; n <= 4096; n *= 2) {
        const long double ldLog = std::log2(static_cast<long double>(n));
        for (int sign : {1, -1}) {
            EXPECT_LT(CosineError<double>(n, sign), 2 * Epsilon<double>() * ldLog)
                << n << " " << sign;
            EXPECT_LT(CosineError<float>(n, sign), 2 * Epsilon<float>() * ldLog)
                << n << " " << sign;
        }
    }
}

// Halving a[0], the sign >= 0 transform and 2/n undo the sign < 0 transform.
TEST(clTransformS, CosineTransformsInvertEachOther)
{
    const int n = 512;
    const std::vector<double> input = reference::RandomValues<double>(n, 4);
    std::vector<double> data = input;
    CosineArrays<double> arrays(n);
    clTransformS transform;
    transform.DCT(n, -1, data.data(), arrays.work.data(), arrays.table.data());
    data[0] *= 0.5;
    transform.DCT(n, 1, data.data(), arrays.work.data(), arrays.table.data());
    for (int i = 0; i < n; i++)
        EXPECT_NEAR(data[i] * 2 / n, input[i], 64 * Epsilon<double>());
}

TEST(clTransformS, RealTablesRebuildOnlyForLargerSizes)
{
    clTransformS transform;
    RealArrays<double> arrays(4096);
    std::vector<double> data = reference::RandomValues<double>(4096, 1);
    transform.RFFT(1024, 1, data.data(), arrays.work.data(), arrays.table.data());
    EXPECT_EQ(arrays.work[0], 256);
    EXPECT_EQ(arrays.work[1], 256);
    const std::vector<int> work = arrays.work;
    const std::vector<double> table = arrays.table;
    transform.RFFT(256, 1, data.data(), arrays.work.data(), arrays.table.data());
    transform.RFFT(256, -1, data.data(), arrays.work.data(), arrays.table.data());
    EXPECT_EQ(arrays.work, work);
    EXPECT_EQ(0, std::memcmp(arrays.table.data(), table.data(), table.size() * sizeof(double)));
    transform.RFFT(4096, 1, data.data(), arrays.work.data(), arrays.table.data());
    EXPECT_EQ(arrays.work[0], 1024);
    EXPECT_EQ(arrays.work[1], 1024);
    // Twiddles and cosines both moved: the cosine table now starts at 1024.
    EXPECT_NE(arrays.table[2], table[2]);
    EXPECT_NEAR(arrays.table[1024], std::sqrt(0.5), 1e-16); // c[0] = cos(pi/4)
    EXPECT_NEAR(arrays.table[1025], 0.5 * std::cos(std::acos(-1.0) / 2048), 1e-16);
}

// One pair of arrays serving real and cosine transforms in turn: a cosine table left by
// either kind serves the other within its reach, and the results stay right.
TEST(clTransformS, CosineAndRealTransformsShareTables)
{
    clTransformS transform;
    std::vector<int> work(2 + 64, 0);
    std::vector<double> table(5 * 1024 / 4, 0);

    std::vector<double> data = reference::RandomValues<double>(1024, 2);
    transform.RFFT(1024, 1, data.data(), work.data(), table.data()); // nw = 256, nc = 256
    const std::vector<int> afterReal = work;

    // A cosine transform of 256 values fits in the real transform's tables.
    const std::vector<double> cosineInput = reference::RandomValues<double>(256, 3);
    std::vector<double> cosine = cosineInput;
    transform.DCT(256, 1, cosine.data(), work.data(), table.data());
    EXPECT_EQ(work, afterReal);
    std::vector<double> fresh = cosineInput;
    CosineArrays<double> own(256);
    transform.DCT(256, 1, fresh.data(), own.work.data(), own.table.data());
    for (int i = 0; i < 256; i++)
        EXPECT_NEAR(cosine[i], fresh[i], 1e-12);

    // A cosine transform of 1024 needs nc = 1024: only the cosine table is rebuilt.
    data = reference::RandomValues<double>(1024, 5);
    transform.DCT(1024, 1, data.data(), work.data(), table.data());
    EXPECT_EQ(work[0], 256);
    EXPECT_EQ(work[1], 1024);

    // That table serves a real transform of 1024 values unchanged.
    const std::vector<int> afterCosine = work;
    const std::vector<double> realInput = reference::RandomValues<double>(1024, 6);
    std::vector<double> real = realInput;
    transform.RFFT(1024, 1, real.data(), work.data(), table.data());
    EXPECT_EQ(work, afterCosine);
    std::vector<double> realFresh = realInput;
    RealArrays<double> ownReal(1024);
    transform.RFFT(1024, 1, realFresh.data(), ownReal.work.data(), ownReal.table.data());
    for (int i = 0; i < 1024; i++)
        EXPECT_NEAR(real[i], realFresh[i], 1e-12);
}

} // namespace

namespace {

// RFFTBackwardLow on a spectrum whose values from lZeroFrom on are zero, with NaN there
// instead (the function takes them as zeros and must not read them), against RFFT on the
// spectrum with the zeros written: the same bits, signs of zero included.
template <typename T> void CheckBackwardLow(int n, int lZeroFrom, int lKind)
{
    std::mt19937 gen(static_cast<uint32_t>(n + 7 * lZeroFrom + lKind));
    std::normal_distribution<double> dist(0.0, 1.0);
    std::vector<T> zeros(static_cast<size_t>(n), T(0));
    for (int i = 0; i < lZeroFrom; i++) {
        // 0: random values; 1: all zeros (every sign of zero the passes make counts);
        // 2: one bin only.
        if (lKind == 0) zeros[i] = static_cast<T>(dist(gen));
        if (lKind == 2 && (i == 2 || i == 3)) zeros[i] = T(1);
    }
    std::vector<T> garbage = zeros;
    std::fill(garbage.begin() + lZeroFrom, garbage.end(), std::numeric_limits<T>::quiet_NaN());
    RealArrays<T> full(n), low(n);
    clTransformS transform;
    transform.RFFT(n, -1, zeros.data(), full.work.data(), full.table.data());
    transform.RFFTBackwardLow(n, garbage.data(), low.work.data(), low.table.data(), lZeroFrom);
    ASSERT_EQ(std::memcmp(zeros.data(), garbage.data(), zeros.size() * sizeof(T)), 0)
        << "n " << n << " from " << lZeroFrom << " kind " << lKind;
}

TEST(clTransformS, BackwardLowMatchesTheFullInverseBitForBit)
{
    // Bands of every width the passes meet: none (the zeros written), ends inside a
    // vector of the first pass, zeros from bin 1, the interpolator's L + 2 for factors
    // 2 to 64, and lengths whose first pass is a fixed network.
    const struct {
        int n, lZeroFrom;
    } kCases[] = {{8, 2},       {16, 6},      {32, 10},      {64, 2},        {64, 18},
                  {128, 3},     {128, 23},    {256, 66},     {512, 130},     {1024, 2},
                  {1024, 258},  {1024, 514},  {2048, 37},    {4096, 1026},   {4096, 66},
                  {8192, 4098}, {16384, 258}, {65536, 4098}, {262144, 16386}};
    for (const auto &c : kCases)
        for (int lKind = 0; lKind < 3; lKind++) {
            CheckBackwardLow<double>(c.n, c.lZeroFrom, lKind);
            CheckBackwardLow<float>(c.n, c.lZeroFrom, lKind);
        }
}

} // namespace
