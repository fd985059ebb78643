// clTransformS: the complex transform against direct sums for every size path, its
// tables, and the worker pool with its environment switch.
#include "dsp/transforms/transform.h"

#include "dsp/transforms/fftkernels.h"
#include "dsp/transforms/tables.h"
#include "foundation/cpu.h"
#include "foundation/environment.h"
#include "foundation/exception.h"
#include "tests/support/reference_dft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr const char *kPoolVariable = "DSP_USE_THREADPOOLS";

// Sets or removes DSP_USE_THREADPOOLS for the lifetime of the object.
class PoolSetting {
public:
    explicit PoolSetting(const char *cpValue)
    {
        if (cpValue)
            clEnvironment::SetValue(kPoolVariable, cpValue, true);
        else
            clEnvironment::Remove(kPoolVariable);
    }
    ~PoolSetting() { clEnvironment::Remove(kPoolVariable); }
};

// Caller-owned arrays sized as the object's user sizes them for a complex transform
// of n reals, zeroed work[0] and work[1].
template <typename T> struct ComplexArrays {
    explicit ComplexArrays(int n)
        : work(static_cast<size_t>(2 + (1 << (Log2(std::max(n / 2, 1)) / 2))), 0),
          table(static_cast<size_t>(std::max(n / 4, 1)), T(0))
    {
    }
    static int Log2(int v)
    {
        int e = 0;
        while ((1 << e) < v)
            e++;
        return e;
    }
    std::vector<int> work;
    std::vector<T> table;
};

template <typename T> long double Epsilon()
{
    return std::numeric_limits<T>::epsilon();
}

// The bins a size is checked at: all of them up to 4096 reals, otherwise both ends,
// the middle and a few others.
std::vector<int64_t> CheckedBins(int64_t N)
{
    std::vector<int64_t> bins;
    if (N <= 2048) {
        for (int64_t k = 0; k < N; k++)
            bins.push_back(k);
        return bins;
    }
    for (int64_t k :
         {int64_t(0), int64_t(1), int64_t(2), N / 4, N / 2 - 1, N / 2, N / 2 + 1, N - 1})
        bins.push_back(k);
    std::mt19937_64 gen(7);
    for (int i = 0; i < 8; i++)
        bins.push_back(static_cast<int64_t>(gen() % static_cast<uint64_t>(N)));
    return bins;
}

// The unit circle of period N, kept for the next size check of the same N.
const reference::UnitCircle &CircleOf(int64_t N)
{
    static std::unique_ptr<reference::UnitCircle> circle;
    if (!circle || circle->Period() != N) circle = std::make_unique<reference::UnitCircle>(N);
    return *circle;
}

// Relative RMS error of one transform of n reals against the direct sum.
template <typename T> long double ComplexError(int n, int sign)
{
    const int64_t N = n / 2;
    const std::vector<T> input = reference::RandomValues<T>(static_cast<size_t>(n), 1000 + n);
    std::vector<T> data = input;
    ComplexArrays<T> arrays(n);
    clTransformS transform;
    transform.CFFT(n, sign, data.data(), arrays.work.data(), arrays.table.data());
    const reference::UnitCircle &circle = CircleOf(N);
    reference::ErrorMeter meter;
    for (int64_t k : CheckedBins(N)) {
        const reference::Complex ref = reference::ComplexBin(input.data(), N, k, sign, circle);
        meter.Add(reference::Complex(data[2 * k], data[2 * k + 1]), ref);
    }
    return meter.Relative();
}

struct SizeCase {
    int n; // reals
};

class ComplexSizes : public ::testing::TestWithParam<SizeCase> {};

// 4 .. 32: the fixed paths; 64, 128: 8- and 16-point finishes; 256, 512: one leaf;
// 1024, 2048: leaves of 256 and 512; 2^18: the largest serial recursion; 2^19 and
// 2^21: two and four parts.
INSTANTIATE_TEST_SUITE_P(AllPaths, ComplexSizes,
                         ::testing::Values(SizeCase{4}, SizeCase{8}, SizeCase{16}, SizeCase{32},
                                           SizeCase{64}, SizeCase{128}, SizeCase{256},
                                           SizeCase{512}, SizeCase{1024}, SizeCase{2048},
                                           SizeCase{4096}, SizeCase{1 << 14}, SizeCase{1 << 18},
                                           SizeCase{1 << 19}, SizeCase{1 << 21}),
                         [](const ::testing::TestParamInfo<SizeCase> &info) {
                             return "n" + std::to_string(info.param.n);
                         });

TEST_P(ComplexSizes, MatchesDirectSumInBothDirections)
{
    const int n = GetParam().n;
    const long double ldLog = std::log2(static_cast<long double>(n / 2));
    for (int sign : {1, -1}) {
        SCOPED_TRACE("sign " + std::to_string(sign));
        EXPECT_LT(ComplexError<double>(n, sign), 2 * Epsilon<double>() * ldLog);
        EXPECT_LT(ComplexError<float>(n, sign), 2 * Epsilon<float>() * ldLog);
    }
}

TEST_P(ComplexSizes, ForwardThenBackwardGivesNTimesInput)
{
    const int n = GetParam().n;
    const std::vector<double> input = reference::RandomValues<double>(static_cast<size_t>(n), 77);
    std::vector<double> data = input;
    ComplexArrays<double> arrays(n);
    clTransformS transform;
    transform.CFFT(n, 1, data.data(), arrays.work.data(), arrays.table.data());
    transform.CFFT(n, -1, data.data(), arrays.work.data(), arrays.table.data());
    reference::ErrorMeter meter;
    for (int i = 0; i < n; i++)
        meter.Add(static_cast<long double>(data[i]), static_cast<long double>(input[i]) * (n / 2));
    EXPECT_LT(meter.Relative(), 2 * Epsilon<double>() * std::log2(n / 2.0L));
}

TEST(clTransformS, SignZeroIsForward)
{
    clTransformS transform;
    for (int n = 4; n <= 4096; n *= 2) {
        std::vector<float> a = reference::RandomValues<float>(static_cast<size_t>(n), 5), b = a;
        ComplexArrays<float> arraysA(n), arraysB(n);
        transform.CFFT(n, 0, a.data(), arraysA.work.data(), arraysA.table.data());
        transform.CFFT(n, 1, b.data(), arraysB.work.data(), arraysB.table.data());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "n " << n;
    }
}

TEST(clTransformS, SizesBelowFourLeaveTheDataUnchanged)
{
    clTransformS transform;
    for (int n : {1, 2, 3}) {
        double data[4] = {0.25, -0.5, 0.75, 1.0};
        int work[4] = {0, 0, 0, 0};
        double table[2] = {0, 0};
        transform.CFFT(n, 1, data, work, table);
        transform.CFFT(n, -1, data, work, table);
        EXPECT_EQ(data[0], 0.25);
        EXPECT_EQ(data[1], -0.5);
        EXPECT_EQ(data[2], 0.75);
        EXPECT_EQ(data[3], 1.0);
    }
}

// For 16 and 32 reals the backward transform reads the forward result at -k, so the
// two agree bit for bit.
TEST(clTransformS, SmallBackwardIsForwardAtNegatedFrequency)
{
    clTransformS transform;
    for (int n : {16, 32}) {
        const int N = n / 2;
        const std::vector<double> input =
            reference::RandomValues<double>(static_cast<size_t>(n), 11);
        std::vector<double> fwd = input, bwd = input;
        ComplexArrays<double> arrays(n);
        transform.CFFT(n, 1, fwd.data(), arrays.work.data(), arrays.table.data());
        transform.CFFT(n, -1, bwd.data(), arrays.work.data(), arrays.table.data());
        for (int k = 0; k < N; k++) {
            const int r = (N - k) % N;
            EXPECT_EQ(bwd[2 * k], fwd[2 * r]) << "n " << n << " k " << k;
            EXPECT_EQ(bwd[2 * k + 1], fwd[2 * r + 1]) << "n " << n << " k " << k;
        }
    }
}

TEST(clTransformS, TableIsBuiltOnceAndServesSmallerSizes)
{
    clTransformS transform;
    const int nLarge = 1 << 14, nSmall = 1 << 10;
    std::vector<int> work(2 + 64, 0);
    // Room for the largest table; the two entries past nw - 2 must never be read, so
    // they hold NaN.
    std::vector<double> table(static_cast<size_t>(nLarge / 4),
                              std::numeric_limits<double>::quiet_NaN());

    std::vector<double> small = reference::RandomValues<double>(static_cast<size_t>(nSmall), 3);
    const std::vector<double> smallInput = small;
    transform.CFFT(nSmall, 1, small.data(), work.data(), table.data());
    EXPECT_EQ(work[0], nSmall / 4);
    EXPECT_EQ(work[1], 1);
    EXPECT_TRUE(std::isnan(table[nSmall / 4 - 2]));
    EXPECT_TRUE(std::isnan(table[nSmall / 4 - 1]));
    for (const double *p = small.data(); p != small.data() + nSmall; p++)
        ASSERT_FALSE(std::isnan(*p));

    // The same size again: nothing rebuilt.
    const std::vector<int> workBefore = work;
    const std::vector<double> tableBefore = table;
    std::vector<double> again = smallInput;
    transform.CFFT(nSmall, -1, again.data(), work.data(), table.data());
    EXPECT_EQ(work, workBefore);
    EXPECT_EQ(0, std::memcmp(table.data(), tableBefore.data(), table.size() * sizeof(double)));

    // A larger size rebuilds for itself.
    std::vector<double> large = reference::RandomValues<double>(static_cast<size_t>(nLarge), 4);
    transform.CFFT(nLarge, 1, large.data(), work.data(), table.data());
    EXPECT_EQ(work[0], nLarge / 4);
    EXPECT_NE(0, std::memcmp(table.data(), tableBefore.data(), (nSmall / 4 - 2) * sizeof(double)));

    // The small size on the large table: the same transform within rounding.
    const std::vector<int> workLarge = work;
    std::vector<double> viaLarge = smallInput;
    transform.CFFT(nSmall, 1, viaLarge.data(), work.data(), table.data());
    EXPECT_EQ(work, workLarge);
    reference::ErrorMeter meter;
    for (int i = 0; i < nSmall; i++)
        meter.Add(static_cast<long double>(viaLarge[i]), static_cast<long double>(small[i]));
    EXPECT_LT(meter.Relative(), 4 * Epsilon<double>() * 10);
}

// A kind-B block (frequencies shifted by half a bin) through its pass and a leaf with
// split 0: position k holds sum_j x[j] e^(2 pi i j (r(k) + 1/2) / M).
TEST(clTransformS, KindBLeafGivesHalfBinShiftedSumsInBitReversedOrder)
{
    for (int L : {256, 512}) {
        const int M = L / 2, bits = L == 512 ? 8 : 7;
        const int nw = L; // MiddlePassB of L reals reads the table for L entries
        std::vector<int> work(2 + 64, 0);
        std::vector<double> table(static_cast<size_t>(nw), 0);
        transforms::BuildTwiddleTable(nw, work.data(), table.data());
        const std::vector<double> input =
            reference::RandomValues<double>(static_cast<size_t>(L), 21);
        std::vector<double> block = input;
        transforms::MiddlePassB(L, block.data(), table.data() + nw - L);
        transforms::LeafTransform(L, 0, block.data(), nw, table.data());
        const reference::UnitCircle circle(2 * M);
        reference::ErrorMeter meter;
        for (int k = 0; k < M; k++) {
            int r = 0;
            for (int b = 0; b < bits; b++)
                r |= ((k >> b) & 1) << (bits - 1 - b);
            reference::Complex ref = 0;
            for (int j = 0; j < M; j++)
                ref += reference::Complex(input[2 * j], input[2 * j + 1]) *
                       circle(static_cast<int64_t>(j) * (2 * r + 1));
            meter.Add(reference::Complex(block[2 * k], block[2 * k + 1]), ref);
        }
        EXPECT_LT(meter.Relative(), 2 * Epsilon<double>() * bits) << "L " << L;
    }
}

struct PoolCase {
    const char *cpValue; // null: the variable is not defined
    bool bPool;
};

class PoolSwitch : public ::testing::TestWithParam<PoolCase> {};

// Reads the pool's worker count.
class TransformProbe : public clTransformS {
public:
    int32_t Workers() const { return lThreadCntr.load(); }
};

INSTANTIATE_TEST_SUITE_P(Values, PoolSwitch,
                         ::testing::Values(PoolCase{nullptr, false}, PoolCase{"", false},
                                           PoolCase{"0", false}, PoolCase{"1", true},
                                           PoolCase{"0x10", true}, PoolCase{"-1", true}));

TEST_P(PoolSwitch, NonZeroIntegerStartsFourWorkers)
{
    const PoolSetting setting(GetParam().cpValue);
    TransformProbe transform;
    EXPECT_EQ(transform.bUseThreadPools, GetParam().bPool);
    EXPECT_EQ(transform.Workers(), GetParam().bPool ? 4 : 0);
}

TEST(clTransformS, NonIntegerSwitchFailsTheConstruction)
{
    const PoolSetting setting("yes");
    std::unique_ptr<clTransformS> transform;
    try {
        transform = std::make_unique<clTransformS>();
        FAIL() << "construction succeeded";
    } catch (const clXString &x) {
        EXPECT_STREQ(x.what(), "clString::ToInt(): not an integer");
    }
}

// The parts of a large transform give the same bits on the pool as on the calling
// thread, in both directions.
TEST(clTransformS, PooledEqualsUnpooled)
{
    std::optional<clTransformS> serial, pooled;
    {
        const PoolSetting off(nullptr);
        serial.emplace();
    }
    {
        const PoolSetting on("1");
        pooled.emplace();
    }
    ASSERT_FALSE(serial->bUseThreadPools);
    ASSERT_TRUE(pooled->bUseThreadPools);
    for (int n : {1 << 19, 1 << 21}) {
        for (int sign : {1, -1}) {
            const std::vector<double> input =
                reference::RandomValues<double>(static_cast<size_t>(n), 99);
            std::vector<double> a = input, b = input;
            ComplexArrays<double> arraysA(n), arraysB(n);
            serial->CFFT(n, sign, a.data(), arraysA.work.data(), arraysA.table.data());
            pooled->CFFT(n, sign, b.data(), arraysB.work.data(), arraysB.table.data());
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)))
                << n << " " << sign;

            std::vector<float> af(input.begin(), input.end()), bf = af;
            ComplexArrays<float> arraysC(n), arraysD(n);
            serial->CFFT(n, sign, af.data(), arraysC.work.data(), arraysC.table.data());
            pooled->CFFT(n, sign, bf.data(), arraysD.work.data(), arraysD.table.data());
            EXPECT_EQ(0, std::memcmp(af.data(), bf.data(), af.size() * sizeof(float)))
                << n << " " << sign;
        }
    }
}

// The workers run with denormals-are-zero: after the first pass (on this thread,
// which keeps the default mode) a signal of subnormal values reaches the parts as
// zeros, while the calling thread alone keeps it.
TEST(clTransformS, WorkersTreatDenormalsAsZero)
{
    const int n = 1 << 19;
    std::optional<clTransformS> serial, pooled;
    {
        const PoolSetting off(nullptr);
        serial.emplace();
    }
    {
        const PoolSetting on("1");
        pooled.emplace();
    }
    const double dTiny = std::numeric_limits<double>::denorm_min() * 1024;
    ASSERT_LT(dTiny, DBL_MIN);
    std::vector<double> a(static_cast<size_t>(n), dTiny), b = a;
    ComplexArrays<double> arraysA(n), arraysB(n);
    serial->CFFT(n, 1, a.data(), arraysA.work.data(), arraysA.table.data());
    pooled->CFFT(n, 1, b.data(), arraysB.work.data(), arraysB.table.data());
    EXPECT_NE(a[0], 0.0);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](double v) { return v == 0.0; }));
}

} // namespace

// The AVX2 build of the kernels gives the bits of the SSE2 build on every size path,
// kind and direction (both run explicitly; the processor picks one of them for the
// other tests).
TEST(clTransformS, WideKernelsGiveTheBitsOfTheBaselineKernels)
{
    if (!cpu_features().bAVX2)
        GTEST_SKIP() << "the processor has no AVX2; only the SSE2 build runs";
    // Restores the processor's choice however the test ends.
    struct Restore {
        ~Restore() { cpu_force_baseline(false); }
    } restore;
    const PoolSetting off(nullptr);
    clTransformS transform;
    enum Kind { Complex, Real, Cosine };
    const auto run = [&transform](Kind kind, int n, int sign, bool bWide, auto *data) {
        using T = std::remove_pointer_t<decltype(data)>;
        cpu_force_baseline(!bWide);
        std::vector<int> work(2 + 1024, 0);
        std::vector<T> table(static_cast<size_t>(2 * n), T(0));
        if (kind == Complex)
            transform.CFFT(n, sign, data, work.data(), table.data());
        else if (kind == Real)
            transform.RFFT(n, sign, data, work.data(), table.data());
        else
            transform.DCT(n, sign, data, work.data(), table.data());
    };
    for (Kind kind : {Complex, Real, Cosine}) {
        for (int e = 2; e <= 19; e++) {
            const int n = 1 << e;
            for (int sign : {1, -1}) {
                const std::vector<double> input =
                    reference::RandomValues<double>(static_cast<size_t>(n), 7 + e);
                std::vector<double> a = input, b = input;
                run(kind, n, sign, false, a.data());
                run(kind, n, sign, true, b.data());
                EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)))
                    << "double kind " << kind << " n " << n << " sign " << sign;
                std::vector<float> af(input.begin(), input.end()), bf = af;
                run(kind, n, sign, false, af.data());
                run(kind, n, sign, true, bf.data());
                EXPECT_EQ(0, std::memcmp(af.data(), bf.data(), af.size() * sizeof(float)))
                    << "float kind " << kind << " n " << n << " sign " << sign;
            }
        }
    }
}
