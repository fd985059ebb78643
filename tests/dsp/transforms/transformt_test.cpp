// clTransformT<long double>: the extended-precision real transform, its precision, its
// arrays and its initialisation.
#include "dsp/transforms/transformt.h"

#include "tests/support/reference_dft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Transform = clTransformT<long double>;

// Taken as a long double root, since a value rounded to double would miss the 4 * LDBL_EPSILON
// tolerance used below.
const long double kC = std::sqrt(0.5L); // cos(pi/4)

// One transform of in.size() reals. The expected spectrum is packed into the same length: bin 0,
// then bin n/2, both real, then real and imaginary parts of bins 1 to n/2 - 1.
struct SmallCase {
    const char *cpName;
    std::vector<long double> in;
    std::vector<long double> out;
};

// The cases fix the packing and the sign of the exponent, which is positive for the forward
// direction. For 1, 2, 4, 8 the sum is 15, the alternating sum is -5, and bin 1 is 1 + 2i - 4 - 8i
// = -3 - 6i.
const SmallCase kSmall[] = {
    {"n2", {3, 5}, {8, -2}},
    {"n4", {1, 2, 4, 8}, {15, -5, -3, -6}},
    {"n8 impulse at 1", {0, 1, 0, 0, 0, 0, 0, 0}, {1, -1, kC, kC, 0, 1, -kC, kC}},
    {"n8 impulse at 0", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0, 1, 0}},
};

TEST(clTransformT, SmallCases)
{
    for (const SmallCase &c : kSmall) {
        const int n = static_cast<int>(c.in.size());
        Transform t;
        t.Initialize(n, true);
        // The buffer exists only after Initialize, so the input is copied in afterwards and
        // transformed in place.
        std::copy(c.in.begin(), c.in.end(), t.pldBuffer);
        t.RFFT(n, 1, t.pldBuffer, t.piWork, t.pldTable);
        for (int i = 0; i < n; i++)
            EXPECT_NEAR(static_cast<double>(t.pldBuffer[i] - c.out[i]), 0.0, 4 * LDBL_EPSILON)
                << c.cpName << " " << i;
    }
}

// The backward transform is unscaled and counts bin 0 at half weight, so a lone 2 there gives 1 at
// every position. The values are exact, hence EXPECT_EQ.
TEST(clTransformT, InverseOfDCSpectrum)
{
    Transform t;
    t.Initialize(8, true);
    const long double spectrum[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    std::copy(spectrum, spectrum + 8, t.pldBuffer);
    t.RFFT(8, -1, t.pldBuffer, t.piWork, t.pldTable);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(t.pldBuffer[i], 1.0L);
}

// The parameter is the number of reals, n.
class Sizes : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, Sizes, ::testing::Values(16, 32, 256, 2048, 1 << 16),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "n" + std::to_string(info.param);
                         });

// The spectrum matches the direct extended-precision sum far below double precision.
TEST_P(Sizes, ForwardMatchesDirectSumInExtendedPrecision)
{
    const int n = GetParam();
    Transform t;
    t.Initialize(n, true);
    const std::vector<long double> input =
        reference::RandomValues<long double>(static_cast<size_t>(n), 40 + n);
    std::copy(input.begin(), input.end(), t.pldBuffer);
    t.RFFT(n, 1, t.pldBuffer, t.piWork, t.pldTable);
    const reference::UnitCircle circle(n);
    reference::ErrorMeter meter;
    // Each reference bin is a sum over all n inputs, so the largest size is sampled: 65536 gives a
    // step of 257, which is odd and so visits both even and odd bins. The other sizes check every
    // bin.
    const int step = n > 4096 ? n / 256 + 1 : 1;
    for (int k = 0; k <= n / 2; k += step) {
        // Bins 0 and n/2 have no imaginary part and share the first two slots; the others sit at
        // 2k and 2k + 1.
        const reference::Complex value =
            k == 0       ? reference::Complex(t.pldBuffer[0], 0)
            : k == n / 2 ? reference::Complex(t.pldBuffer[1], 0)
                         : reference::Complex(t.pldBuffer[2 * k], t.pldBuffer[2 * k + 1]);
        meter.Add(value, reference::RealBin(input.data(), n, k, circle));
    }
    // The reference itself is only extended precision, so allow for both.
    EXPECT_LT(meter.Relative(), 4 * LDBL_EPSILON * std::log2(static_cast<long double>(n)));
    // Unlike the bound above, this one does not grow with LDBL_EPSILON, so it also fails where
    // long double is no wider than double.
    EXPECT_LT(meter.Relative(), 1e-17L); // far below what a double transform reaches
}

// Forward, inverse and ldScale return the input to about 1e-19.
TEST_P(Sizes, RoundTripWithScaleIsIdentity)
{
    const int n = GetParam();
    Transform t;
    t.Initialize(n, true);
    const std::vector<long double> input =
        reference::RandomValues<long double>(static_cast<size_t>(n), 70 + n);
    std::copy(input.begin(), input.end(), t.pldBuffer);
    t.RFFT(n, 1, t.pldBuffer, t.piWork, t.pldTable);
    t.RFFT(n, -1, t.pldBuffer, t.piWork, t.pldTable);
    reference::ErrorMeter meter;
    // Forward then backward multiplies the input by n/2, which ldScale = 2/n undoes.
    for (int i = 0; i < n; i++)
        meter.Add(t.pldBuffer[i] * t.ldScale, input[i]);
    EXPECT_LT(meter.Relative(), 2 * LDBL_EPSILON * std::log2(static_cast<long double>(n)));
    // With a 64-bit mantissa the bound above is about 8.7e-19 for n = 16 but 3.5e-18 for 65536, so
    // from 32 reals on this fixed limit is the stricter one.
    EXPECT_LT(meter.Relative(), 1e-18L);
}

// A transform smaller than lSize on the object's tables and an array of the caller's:
// the factor is 2/n, not ldScale.
TEST(clTransformT, SmallerTransformOnTheSameTables)
{
    Transform t;
    t.Initialize(4096, true);
    const int n = 256;
    // The first two work entries must stay as Initialize(4096) left them, which shows that the
    // smaller size did not set up tables of its own.
    const std::vector<int> workBefore(t.piWork, t.piWork + 2);
    const std::vector<long double> input = reference::RandomValues<long double>(n, 9);
    std::vector<long double> data = input;
    t.RFFT(n, 1, data.data(), t.piWork, t.pldTable);
    t.RFFT(n, -1, data.data(), t.piWork, t.pldTable);
    EXPECT_EQ(std::vector<int>(t.piWork, t.piWork + 2), workBefore);
    reference::ErrorMeter meter;
    // ldScale is 2/4096 here and would leave the result 16 times too small. The product is formed
    // first, so 2 / n is never an integer division.
    for (int i = 0; i < n; i++)
        meter.Add(data[i] * 2 / n, input[i]);
    EXPECT_LT(meter.Relative(), 1e-18L);
}

// In real mode, n reals take n/2 table entries, n buffer entries and 2 + 2^(e/2) work entries,
// where 2^e = n/2. For 1024, e is 9 and the halving rounds down to 4, giving 2 + 16.
TEST(clTransformT, InitializeSizesItsArrays)
{
    Transform t;
    EXPECT_EQ(t.lSize, 0);
    EXPECT_EQ(t.pldBuffer, nullptr);
    t.Initialize(1024, true);
    EXPECT_EQ(t.lSize, 1024);
    EXPECT_EQ(t.ldScale, 2.0L / 1024);
    EXPECT_EQ(t.piWork[0], 256);
    EXPECT_EQ(t.piWork[1], 256);
    EXPECT_EQ(t.allocWork.GetSize(), static_cast<int32_t>((2 + 16) * sizeof(int))); // e = 9
    EXPECT_EQ(t.allocTable.GetSize(), static_cast<int32_t>(512 * sizeof(long double)));
    EXPECT_EQ(t.allocBuffer.GetSize(), static_cast<int32_t>(1024 * sizeof(long double)));
    EXPECT_EQ(t.piWork, t.allocWork.GetPtr());
    EXPECT_EQ(t.pldTable, t.allocTable.GetPtr());
    EXPECT_EQ(t.pldBuffer, t.allocBuffer.GetPtr());
    for (const void *p :
         {static_cast<const void *>(t.piWork), static_cast<const void *>(t.pldTable),
          static_cast<const void *>(t.pldBuffer)})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
}

// In complex mode the size counts complex points, so 64 means 128 reals in the buffer, the scale
// is 1/n instead of 2/n, and e is the exponent of n itself.
TEST(clTransformT, ComplexModeSizes)
{
    Transform t;
    t.Initialize(64, false);
    EXPECT_EQ(t.ldScale, 1.0L / 64);
    EXPECT_EQ(t.piWork[0], 32);
    EXPECT_EQ(t.piWork[1], 1);
    EXPECT_EQ(t.allocWork.GetSize(), static_cast<int32_t>((2 + 8) * sizeof(int))); // e = 6
    EXPECT_EQ(t.allocTable.GetSize(), static_cast<int32_t>(32 * sizeof(long double)));
    EXPECT_EQ(t.allocBuffer.GetSize(), static_cast<int32_t>(128 * sizeof(long double)));
}

// Going from large to small shows that the arrays are replaced and not merely reused when big
// enough: the sizes must shrink to those of 64 reals.
TEST(clTransformT, InitializeAgainKeepsOnlyTheNewArrays)
{
    Transform t;
    t.Initialize(4096, true);
    t.Initialize(64, true);
    EXPECT_EQ(t.lSize, 64);
    EXPECT_EQ(t.ldScale, 2.0L / 64);
    EXPECT_EQ(t.piWork[0], 16);
    EXPECT_EQ(t.piWork[1], 16);
    EXPECT_EQ(t.allocTable.GetSize(), static_cast<int32_t>(32 * sizeof(long double)));
    EXPECT_EQ(t.allocBuffer.GetSize(), static_cast<int32_t>(64 * sizeof(long double)));
    EXPECT_EQ(t.allocWork.GetSize(), static_cast<int32_t>((2 + 4) * sizeof(int))); // e = 5
}

// The first Initialize gives the object arrays to lose, so the null pointers and zero sizes at the
// end prove they were released.
TEST(clTransformT, TooLargeComplexSizeThrowsAndHoldsNoArrays)
{
    Transform t;
    t.Initialize(256, true);
    // The next power of two is 2^31, one more than a 32-bit int can hold.
    const int n = (1 << 30) + 1;
    try {
        t.Initialize(n, false);
        FAIL() << "no exception";
    } catch (const std::range_error &x) {
        EXPECT_STREQ(x.what(), "clDSPOp::TwosExp(): overflow");
    }
    // The size and scale already describe the failed request, so after the exception only the null
    // pointers show that the object cannot be used.
    EXPECT_EQ(t.lSize, n);
    EXPECT_EQ(t.ldScale, 1.0L / n);
    EXPECT_EQ(t.piWork, nullptr);
    EXPECT_EQ(t.pldTable, nullptr);
    EXPECT_EQ(t.pldBuffer, nullptr);
    EXPECT_EQ(t.allocWork.GetSize(), 0);
    EXPECT_EQ(t.allocTable.GetSize(), 0);
    EXPECT_EQ(t.allocBuffer.GetSize(), 0);
}

} // namespace
