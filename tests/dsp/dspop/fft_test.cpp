// clDSPOp's FFT and cosine transform: spectrum layout, sign and scaling against direct sums
// in extended precision, round trips over every length from 2 to 2^16 in both precisions,
// the set-ups' state, and their failures.
#include "dsp/dspop/dspop.h"

#include "dsp/transforms/transform.h"
#include "foundation/exception.h"
#include "tests/support/dspop_access.h"
#include "tests/support/reference_dft.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using reference::Complex;

std::unique_ptr<clDSPOp> NewOp()
{
    return std::unique_ptr<clDSPOp>(dspop_new());
}

template <typename T> struct ComplexOf;
template <> struct ComplexOf<float> {
    using Type = clDSPComplexF;
};
template <> struct ComplexOf<double> {
    using Type = clDSPComplexD;
};
template <typename T> using ComplexT = typename ComplexOf<T>::Type;

int32_t CeilLog2(int64_t llValue)
{
    int32_t lExp = 0;
    while ((int64_t{1} << lExp) < llValue)
        lExp++;
    return lExp;
}

// Largest relative RMS error allowed in a transform of n points: the rounding of a
// split-radix transform grows with the number of passes, each adding a few ulps at most.
constexpr long double kUlpsPerPass = 2;
template <typename T> long double Bound(int64_t llSize)
{
    return kUlpsPerPass * std::numeric_limits<T>::epsilon() * std::max(1, CeilLog2(llSize));
}

template <typename T> std::vector<ComplexT<T>> RandomComplex(int32_t lCount, uint64_t uSeed)
{
    const std::vector<T> Values =
        reference::RandomValues<T>(2 * static_cast<size_t>(lCount), uSeed);
    std::vector<ComplexT<T>> Result(static_cast<size_t>(lCount));
    for (size_t i = 0; i < Result.size(); i++)
        Result[i] = {Values[2 * i], Values[2 * i + 1]};
    return Result;
}

template <typename C> Complex ToComplex(const C &Value)
{
    return Complex(Value.re, Value.im);
}

template <typename C> bool SameBits(const std::vector<C> &A, const std::vector<C> &B)
{
    return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(C)) == 0;
}

// x[j] = (R0 + R(n/2) (-1)^j) / 2 + sum_{k=1}^{n/2-1} (Re_k cos(2 pi jk/n) + Im_k sin(2 pi jk/n)).
template <typename C>
std::vector<long double> ReferenceRealInverse(const std::vector<C> &Bins, int32_t lSize)
{
    const reference::UnitCircle Circle(lSize);
    const int32_t lHalf = lSize / 2;
    std::vector<long double> Result(static_cast<size_t>(lSize));
    for (int32_t j = 0; j < lSize; j++) {
        reference::KahanSum Sum;
        Sum.Add(0.5L *
                (Bins[0].re + ((j & 1) ? -1.0L : 1.0L) * Bins[static_cast<size_t>(lHalf)].re));
        for (int32_t k = 1; k < lHalf; k++) {
            const Complex w = Circle(static_cast<int64_t>(j) * k);
            Sum.Add(Bins[static_cast<size_t>(k)].re * w.real() +
                    Bins[static_cast<size_t>(k)].im * w.imag());
        }
        Result[static_cast<size_t>(j)] = Sum.Value();
    }
    return Result;
}

// C[k] = sum_j x[j] cos(pi j (k + 1/2) / n).
template <typename T> std::vector<long double> ReferenceCosine(const std::vector<T> &Input)
{
    const int64_t llSize = static_cast<int64_t>(Input.size());
    const reference::UnitCircle Circle(4 * llSize);
    std::vector<long double> Result(Input.size());
    for (int64_t k = 0; k < llSize; k++) {
        reference::KahanSum Sum;
        for (int64_t j = 0; j < llSize; j++)
            Sum.Add(Input[static_cast<size_t>(j)] * Circle(j * (2 * k + 1)).real());
        Result[static_cast<size_t>(k)] = Sum.Value();
    }
    return Result;
}

// A few bins of a length: both ends, the middle and some others.
std::vector<int64_t> SpotBins(int64_t llCount)
{
    std::vector<int64_t> Bins;
    for (int64_t k : {int64_t{0}, int64_t{1}, llCount / 3, llCount / 2, llCount - 1})
        if (k >= 0 && k < llCount && std::find(Bins.begin(), Bins.end(), k) == Bins.end())
            Bins.push_back(k);
    return Bins;
}

void ExpectNoTransform(const clDSPOp &Op)
{
    EXPECT_EQ(clDSPOpTestAccess::Size(Op), 0);
    EXPECT_EQ(clDSPOpTestAccess::Engine(Op), nullptr);
    EXPECT_TRUE(clDSPOpTestAccess::BuffersFreed(Op));
}

template <typename T> class DSPFFT : public ::testing::Test {
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(DSPFFT, Precisions);

const int32_t kDirectSizes[] = {2, 4, 8, 16, 32, 64, 128, 256, 1024};

// The three real forward operations against the direct sum X[k] = sum_j x[j] e^(+2 pi i jk/n),
// scaled by 2/n where the operation scales; bins 0 and n/2 are real. The in-place form
// leaves the scaled packed spectrum in its source, the others leave the source alone.
TYPED_TEST(DSPFFT, RealForwardIsTheDirectSum)
{
    using T = TypeParam;
    using C = ComplexT<T>;
    enum class Form { kRaw, kScaled, kInPlace };
    const auto pOp = NewOp();
    for (const int32_t n : kDirectSizes) {
        const std::vector<T> Input = reference::RandomValues<T>(static_cast<size_t>(n), 100 + n);
        const reference::UnitCircle Circle(n);
        pOp->FFTInitialize(n, true);
        for (const Form eForm : {Form::kRaw, Form::kScaled, Form::kInPlace}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << ", form " << static_cast<int>(eForm));
            std::vector<T> Src = Input;
            std::vector<C> Dest(static_cast<size_t>(n / 2 + 1), C{T(7), T(7)});
            if (eForm == Form::kRaw) pOp->FFTForwardRaw(Dest.data(), Src.data());
            if (eForm == Form::kScaled) pOp->FFTForward(Dest.data(), Src.data());
            if (eForm == Form::kInPlace) pOp->FFTForwardInPlace(Dest.data(), Src.data());
            const long double ldScale = eForm == Form::kRaw ? 1.0L : 2.0L / n;
            reference::ErrorMeter Meter;
            for (int32_t k = 0; k <= n / 2; k++)
                Meter.Add(ToComplex(Dest[static_cast<size_t>(k)]),
                          ldScale * reference::RealBin(Input.data(), n, k, Circle));
            EXPECT_LE(Meter.Relative(), Bound<T>(n));
            EXPECT_EQ(Dest[0].im, T(0));
            EXPECT_EQ(Dest[static_cast<size_t>(n / 2)].im, T(0));
            if (eForm != Form::kInPlace) {
                EXPECT_EQ(Src, Input);
                continue;
            }
            EXPECT_EQ(Src[0], Dest[0].re);
            EXPECT_EQ(Src[1], Dest[static_cast<size_t>(n / 2)].re);
            for (int32_t k = 1; k < n / 2; k++) {
                EXPECT_EQ(Src[static_cast<size_t>(2 * k)], Dest[static_cast<size_t>(k)].re);
                EXPECT_EQ(Src[static_cast<size_t>(2 * k + 1)], Dest[static_cast<size_t>(k)].im);
            }
        }
    }
}

// The real inverse (both names of it) against its formula; the imaginary parts of bins 0 and
// n/2 are never read, and the spectrum is left unchanged.
TYPED_TEST(DSPFFT, RealInverseIsTheDirectSum)
{
    using T = TypeParam;
    using C = ComplexT<T>;
    const auto pOp = NewOp();
    for (const int32_t n : kDirectSizes) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        std::vector<C> Bins = RandomComplex<T>(n / 2 + 1, 200 + n);
        pOp->FFTInitialize(n, true);
        const std::vector<long double> Expected = ReferenceRealInverse(Bins, n);

        std::vector<T> Dest(static_cast<size_t>(n));
        const std::vector<C> Kept = Bins;
        pOp->FFTInverse(Dest.data(), Bins.data());
        EXPECT_TRUE(SameBits(Bins, Kept));
        reference::ErrorMeter Meter;
        for (int32_t j = 0; j < n; j++)
            Meter.Add(Dest[static_cast<size_t>(j)], Expected[static_cast<size_t>(j)]);
        EXPECT_LE(Meter.Relative(), Bound<T>(n));

        std::vector<T> Raw(static_cast<size_t>(n));
        pOp->FFTInverseRaw(Raw.data(), Bins.data());
        EXPECT_EQ(Raw, Dest);

        Bins[0].im = T(1e3);
        Bins[static_cast<size_t>(n / 2)].im = T(-5e2);
        std::vector<T> Ignored(static_cast<size_t>(n));
        pOp->FFTInverse(Ignored.data(), Bins.data());
        EXPECT_EQ(Ignored, Dest);
    }
}

// The four complex operations against the direct sums with e^(+2 pi i jk/n) forward and
// e^(-2 pi i jk/n) inverse; the scaled ones multiply by 1/n.
TYPED_TEST(DSPFFT, ComplexIsTheDirectSum)
{
    using T = TypeParam;
    using C = ComplexT<T>;
    struct Case {
        const char *cpName;
        void (clDSPOp::*pOperation)(C *, const C *);
        int iSign;
        bool bScaled;
    };
    const Case Cases[] = {
        {"FFTForwardRaw", &clDSPOp::FFTForwardRaw, 1, false},
        {"FFTForward", &clDSPOp::FFTForward, 1, true},
        {"FFTInverseRaw", &clDSPOp::FFTInverseRaw, -1, false},
        {"FFTInverse", &clDSPOp::FFTInverse, -1, true},
    };
    const auto pOp = NewOp();
    for (const int32_t n : {1, 2, 4, 8, 16, 32, 64, 128, 256, 1024}) {
        const std::vector<C> Input = RandomComplex<T>(n, 300 + n);
        const reference::UnitCircle Circle(n);
        pOp->FFTInitialize(n, false);
        for (const Case &Op : Cases) {
            SCOPED_TRACE(::testing::Message() << Op.cpName << ", n " << n);
            std::vector<C> Dest(static_cast<size_t>(n));
            ((*pOp).*Op.pOperation)(Dest.data(), Input.data());
            const long double ldScale = Op.bScaled ? 1.0L / n : 1.0L;
            reference::ErrorMeter Meter;
            for (int32_t k = 0; k < n; k++)
                Meter.Add(ToComplex(Dest[static_cast<size_t>(k)]),
                          ldScale * reference::ComplexBin(reinterpret_cast<const T *>(Input.data()),
                                                          n, k, Op.iSign, Circle));
            EXPECT_LE(Meter.Relative(), Bound<T>(n));
            if (n == 1) {
                EXPECT_TRUE(SameBits(Dest, Input));
            }
        }
    }
}

// Every pair of operations over every length 2 .. 2^16 (1 .. 2^16 complex): each returns its
// input times the factor that the scalings give, and spot bins of the raw forward transforms
// match the direct sum.
TYPED_TEST(DSPFFT, RoundTripsOverEveryLength)
{
    using T = TypeParam;
    using C = ComplexT<T>;
    const auto pOp = NewOp();
    for (int32_t lExp = 0; lExp <= 16; lExp++) {
        const int32_t n = 1 << lExp;
        const long double ldBound = 2 * Bound<T>(n); // two transforms
        SCOPED_TRACE(::testing::Message() << "n " << n);
        if (n >= 2) {
            const std::vector<T> Input =
                reference::RandomValues<T>(static_cast<size_t>(n), 400 + lExp);
            pOp->FFTInitialize(n, true);
            std::vector<C> Bins(static_cast<size_t>(n / 2 + 1));
            std::vector<T> Back(static_cast<size_t>(n));
            struct Pair {
                bool bScaled;
                long double ldFactor;
            };
            for (const Pair &P : {Pair{true, 1.0L}, Pair{false, n / 2.0L}}) {
                if (P.bScaled)
                    pOp->FFTForward(Bins.data(), Input.data());
                else
                    pOp->FFTForwardRaw(Bins.data(), Input.data());
                pOp->FFTInverse(Back.data(), Bins.data());
                reference::ErrorMeter Meter;
                for (int32_t j = 0; j < n; j++)
                    Meter.Add(Back[static_cast<size_t>(j)],
                              P.ldFactor * Input[static_cast<size_t>(j)]);
                EXPECT_LE(Meter.Relative(), ldBound) << "real, scaled " << P.bScaled;
            }
            const reference::UnitCircle Circle(n);
            reference::ErrorMeter Spot;
            for (int64_t k : SpotBins(n / 2 + 1))
                Spot.Add(ToComplex(Bins[static_cast<size_t>(k)]),
                         reference::RealBin(Input.data(), n, k, Circle));
            EXPECT_LE(Spot.Relative(), Bound<T>(n)) << "real bins";
        }

        const std::vector<C> Input = RandomComplex<T>(n, 500 + lExp);
        pOp->FFTInitialize(n, false);
        struct Pair {
            void (clDSPOp::*pForward)(C *, const C *);
            void (clDSPOp::*pInverse)(C *, const C *);
            long double ldFactor;
            const char *cpName;
        };
        const Pair Pairs[] = {
            {&clDSPOp::FFTForward, &clDSPOp::FFTInverseRaw, 1.0L, "FFTForward + FFTInverseRaw"},
            {&clDSPOp::FFTForwardRaw, &clDSPOp::FFTInverse, 1.0L, "FFTForwardRaw + FFTInverse"},
            {&clDSPOp::FFTForward, &clDSPOp::FFTInverse, 1.0L / n, "FFTForward + FFTInverse"},
            {&clDSPOp::FFTForwardRaw, &clDSPOp::FFTInverseRaw, static_cast<long double>(n),
             "FFTForwardRaw + FFTInverseRaw"},
        };
        std::vector<C> Bins(static_cast<size_t>(n));
        std::vector<C> Back(static_cast<size_t>(n));
        for (const Pair &P : Pairs) {
            ((*pOp).*P.pForward)(Bins.data(), Input.data());
            ((*pOp).*P.pInverse)(Back.data(), Bins.data());
            reference::ErrorMeter Meter;
            for (int32_t j = 0; j < n; j++)
                Meter.Add(ToComplex(Back[static_cast<size_t>(j)]),
                          P.ldFactor * ToComplex(Input[static_cast<size_t>(j)]));
            EXPECT_LE(Meter.Relative(), ldBound) << P.cpName;
        }
        const reference::UnitCircle Circle(n);
        reference::ErrorMeter Spot;
        for (int64_t k : SpotBins(n))
            Spot.Add(
                ToComplex(Bins[static_cast<size_t>(k)]),
                reference::ComplexBin(reinterpret_cast<const T *>(Input.data()), n, k, 1, Circle));
        EXPECT_LE(Spot.Relative(), Bound<T>(n)) << "complex bins";
    }
}

// sin(2 pi j/n) puts (0, +n/2) into bin 1 unscaled and (0, +1) scaled, nothing elsewhere.
TYPED_TEST(DSPFFT, SineHasPositiveImaginaryBinOne)
{
    using T = TypeParam;
    using C = ComplexT<T>;
    const auto pOp = NewOp();
    for (const int32_t n : {4, 8, 16, 64, 512, 4096}) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        std::vector<T> Sine(static_cast<size_t>(n));
        for (int32_t j = 0; j < n; j++)
            Sine[static_cast<size_t>(j)] = static_cast<T>(std::sin(2 * std::acos(-1.0L) * j / n));
        pOp->FFTInitialize(n, true);
        std::vector<C> Raw(static_cast<size_t>(n / 2 + 1));
        std::vector<C> Scaled(static_cast<size_t>(n / 2 + 1));
        pOp->FFTForwardRaw(Raw.data(), Sine.data());
        pOp->FFTForward(Scaled.data(), Sine.data());
        const long double ldTolerance = Bound<T>(n);
        for (int32_t k = 0; k <= n / 2; k++) {
            const long double ldIm = k == 1 ? 1.0L : 0.0L;
            EXPECT_NEAR(Raw[static_cast<size_t>(k)].re, 0, ldTolerance * n / 2) << "bin " << k;
            EXPECT_NEAR(Raw[static_cast<size_t>(k)].im, ldIm * n / 2, ldTolerance * n / 2)
                << "bin " << k;
            EXPECT_NEAR(Scaled[static_cast<size_t>(k)].re, 0, ldTolerance) << "bin " << k;
            EXPECT_NEAR(Scaled[static_cast<size_t>(k)].im, ldIm, ldTolerance) << "bin " << k;
        }
    }
}

// An impulse at index 0 has every bin (1, 0) unscaled and (2/n, 0) scaled.
TYPED_TEST(DSPFFT, ImpulseHasFlatSpectrum)
{
    using T = TypeParam;
    using C = ComplexT<T>;
    const auto pOp = NewOp();
    for (int32_t lExp = 1; lExp <= 14; lExp++) {
        const int32_t n = 1 << lExp;
        SCOPED_TRACE(::testing::Message() << "n " << n);
        std::vector<T> Impulse(static_cast<size_t>(n), T(0));
        Impulse[0] = T(1);
        pOp->FFTInitialize(n, true);
        std::vector<C> Raw(static_cast<size_t>(n / 2 + 1));
        std::vector<C> Scaled(static_cast<size_t>(n / 2 + 1));
        pOp->FFTForwardRaw(Raw.data(), Impulse.data());
        pOp->FFTForward(Scaled.data(), Impulse.data());
        const T tScale = T(2) / static_cast<T>(n);
        for (int32_t k = 0; k <= n / 2; k++) {
            EXPECT_NEAR(Raw[static_cast<size_t>(k)].re, 1, Bound<T>(n)) << "bin " << k;
            EXPECT_NEAR(Raw[static_cast<size_t>(k)].im, 0, Bound<T>(n)) << "bin " << k;
            EXPECT_NEAR(Scaled[static_cast<size_t>(k)].re, tScale, tScale * Bound<T>(n))
                << "bin " << k;
            EXPECT_NEAR(Scaled[static_cast<size_t>(k)].im, 0, tScale * Bound<T>(n)) << "bin " << k;
        }
    }
}

// With the 2/n scale a bin reads the amplitude of its cosine, bin 0 twice the mean; n = 2
// is the sum and the difference, and its inverse gives the input back.
TYPED_TEST(DSPFFT, ScaledSpectrumReadsAmplitudes)
{
    using T = TypeParam;
    using C = ComplexT<T>;
    const auto pOp = NewOp();
    const int32_t n = 256;
    const long double ldPi = std::acos(-1.0L);
    std::vector<T> Signal(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; j++)
        Signal[static_cast<size_t>(j)] =
            static_cast<T>(0.25L + 0.75L * std::cos(2 * ldPi * 10 * j / n + 0.5L));
    pOp->FFTInitialize(n, true);
    std::vector<C> Bins(static_cast<size_t>(n / 2 + 1));
    pOp->FFTForward(Bins.data(), Signal.data());
    EXPECT_NEAR(Bins[0].re, 0.5, Bound<T>(n));
    EXPECT_NEAR(std::hypot(Bins[10].re, Bins[10].im), 0.75, Bound<T>(n));
    EXPECT_NEAR(std::atan2(Bins[10].im, Bins[10].re), -0.5, 4 * Bound<T>(n));

    pOp->FFTInitialize(2, true);
    const T Pair[2] = {T(0.75), T(0.25)};
    C Two[2];
    pOp->FFTForward(Two, Pair);
    EXPECT_EQ(Two[0].re, T(1));
    EXPECT_EQ(Two[0].im, T(0));
    EXPECT_EQ(Two[1].re, T(0.5));
    EXPECT_EQ(Two[1].im, T(0));
    T Back[2];
    pOp->FFTInverse(Back, Two);
    EXPECT_EQ(Back[0], Pair[0]);
    EXPECT_EQ(Back[1], Pair[1]);
}

// Where an operation promises it, the result may go into the very array of the source:
// the complex operations, the real forward from a source (the array then holds n + 2
// values) and the real inverse into the array of its bins. Same bits as separate arrays.
TYPED_TEST(DSPFFT, ResultsMayReplaceTheirSource)
{
    using T = TypeParam;
    using C = ComplexT<T>;
    const int32_t n = 256;
    const auto pOp = NewOp();

    pOp->FFTInitialize(n, false);
    const std::vector<C> Input = RandomComplex<T>(n, 600);
    for (auto pOperation :
         {static_cast<void (clDSPOp::*)(C *, const C *)>(&clDSPOp::FFTForward),
          static_cast<void (clDSPOp::*)(C *, const C *)>(&clDSPOp::FFTForwardRaw),
          static_cast<void (clDSPOp::*)(C *, const C *)>(&clDSPOp::FFTInverse),
          static_cast<void (clDSPOp::*)(C *, const C *)>(&clDSPOp::FFTInverseRaw)}) {
        std::vector<C> Separate(static_cast<size_t>(n));
        ((*pOp).*pOperation)(Separate.data(), Input.data());
        std::vector<C> Same = Input;
        ((*pOp).*pOperation)(Same.data(), Same.data());
        EXPECT_TRUE(SameBits(Same, Separate));
    }

    pOp->FFTInitialize(n, true);
    const std::vector<T> Real = reference::RandomValues<T>(static_cast<size_t>(n), 601);
    for (const bool bScaled : {true, false}) {
        std::vector<C> Separate(static_cast<size_t>(n / 2 + 1));
        std::vector<C> Same(static_cast<size_t>(n / 2 + 1));
        std::memcpy(Same.data(), Real.data(), Real.size() * sizeof(T));
        if (bScaled) {
            pOp->FFTForward(Separate.data(), Real.data());
            pOp->FFTForward(Same.data(), reinterpret_cast<const T *>(Same.data()));
        } else {
            pOp->FFTForwardRaw(Separate.data(), Real.data());
            pOp->FFTForwardRaw(Same.data(), reinterpret_cast<const T *>(Same.data()));
        }
        EXPECT_TRUE(SameBits(Same, Separate)) << "scaled " << bScaled;

        std::vector<T> Back(static_cast<size_t>(n));
        pOp->FFTInverse(Back.data(), Separate.data());
        pOp->FFTInverse(reinterpret_cast<T *>(Same.data()), Same.data());
        EXPECT_EQ(std::memcmp(Same.data(), Back.data(), Back.size() * sizeof(T)), 0)
            << "scaled " << bScaled;
    }
}

// The forward cosine transform (both forms) is C[k] = sum_j x[j] cos(pi j (k + 1/2)/n),
// unscaled; n = 2 is (x0 + x1 cos(pi/4), x0 - x1 cos(pi/4)).
TYPED_TEST(DSPFFT, CosineTransformIsTheDirectSum)
{
    using T = TypeParam;
    const auto pOp = NewOp();
    for (const int32_t n : kDirectSizes) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        const std::vector<T> Input = reference::RandomValues<T>(static_cast<size_t>(n), 700 + n);
        const std::vector<long double> Expected = ReferenceCosine(Input);
        pOp->DCTInitialize(n);
        std::vector<T> Dest(static_cast<size_t>(n));
        pOp->DCT(Dest.data(), Input.data());
        std::vector<T> InPlace = Input;
        pOp->DCTInPlace(InPlace.data());
        EXPECT_EQ(InPlace, Dest);
        reference::ErrorMeter Meter;
        for (int32_t k = 0; k < n; k++)
            Meter.Add(Dest[static_cast<size_t>(k)], Expected[static_cast<size_t>(k)]);
        EXPECT_LE(Meter.Relative(), Bound<T>(n));
    }

    pOp->DCTInitialize(2);
    T Pair[2] = {T(0.5), T(-1.5)};
    const long double ldC = std::cos(std::acos(-1.0L) / 4);
    pOp->DCTInPlace(Pair);
    EXPECT_NEAR(Pair[0], 0.5L - 1.5L * ldC, 2 * std::numeric_limits<T>::epsilon());
    EXPECT_NEAR(Pair[1], 0.5L + 1.5L * ldC, 2 * std::numeric_limits<T>::epsilon());
}

// The inverse cosine operations undo the forward ones over every length 2 .. 2^16, and the
// forward ones undo the inverse; the source forms leave their source unchanged.
TYPED_TEST(DSPFFT, InverseCosineTransformUndoesTheForward)
{
    using T = TypeParam;
    const auto pOp = NewOp();
    for (int32_t lExp = 1; lExp <= 16; lExp++) {
        const int32_t n = 1 << lExp;
        SCOPED_TRACE(::testing::Message() << "n " << n);
        const std::vector<T> Input = reference::RandomValues<T>(static_cast<size_t>(n), 800 + lExp);
        pOp->DCTInitialize(n);
        std::vector<T> Coefficients(static_cast<size_t>(n));
        std::vector<T> Back(static_cast<size_t>(n));
        pOp->DCT(Coefficients.data(), Input.data());
        const std::vector<T> Kept = Coefficients;
        pOp->IDCT(Back.data(), Coefficients.data());
        EXPECT_EQ(Coefficients, Kept);
        std::vector<T> InPlace = Coefficients;
        pOp->IDCTInPlace(InPlace.data());
        EXPECT_EQ(InPlace, Back);
        reference::ErrorMeter Meter;
        for (int32_t j = 0; j < n; j++)
            Meter.Add(Back[static_cast<size_t>(j)], Input[static_cast<size_t>(j)]);
        EXPECT_LE(Meter.Relative(), 2 * Bound<T>(n)) << "forward, inverse";

        pOp->IDCT(Coefficients.data(), Input.data());
        pOp->DCT(Back.data(), Coefficients.data());
        reference::ErrorMeter Reverse;
        for (int32_t j = 0; j < n; j++)
            Reverse.Add(Back[static_cast<size_t>(j)], Input[static_cast<size_t>(j)]);
        EXPECT_LE(Reverse.Relative(), 2 * Bound<T>(n)) << "inverse, forward";
    }
}

// Float and double operations alternate on one set-up, each with its own tables.
TEST(DSPFFTSetUp, PrecisionsAlternate)
{
    const int32_t n = 512;
    const std::vector<double> InputD = reference::RandomValues<double>(n, 900);
    const std::vector<float> InputF = reference::RandomValues<float>(n, 901);
    auto Run = [&](clDSPOp &Op, bool bDouble) {
        std::vector<clDSPComplexD> Bins(n / 2 + 1);
        if (bDouble) {
            Op.FFTForward(Bins.data(), InputD.data());
        } else {
            std::vector<clDSPComplexF> BinsF(n / 2 + 1);
            Op.FFTForward(BinsF.data(), InputF.data());
            for (size_t k = 0; k < Bins.size(); k++)
                Bins[k] = {BinsF[k].re, BinsF[k].im};
        }
        return Bins;
    };
    const auto pAlone = NewOp();
    pAlone->FFTInitialize(n, true);
    const auto FirstD = Run(*pAlone, true);
    pAlone->FFTInitialize(n, true);
    const auto FirstF = Run(*pAlone, false);

    const auto pOp = NewOp();
    pOp->FFTInitialize(n, true);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(SameBits(Run(*pOp, false), FirstF));
        EXPECT_TRUE(SameBits(Run(*pOp, true), FirstD));
    }
}

// The scale of each set-up: 2/n real, 1/n complex, 2/n cosine, each computed in its own
// precision.
TEST(DSPFFTSetUp, ScaleFollowsTheSetUp)
{
    struct Case {
        const char *cpName;
        std::function<void(clDSPOp &)> SetUp;
        double dScale;
        float fScale;
    };
    const Case Cases[] = {
        {"real", [](clDSPOp &Op) { Op.FFTInitialize(1024, true); }, 0.001953125, 0.001953125f},
        {"complex", [](clDSPOp &Op) { Op.FFTInitialize(1024, false); }, 1.0 / 1024, 1.0f / 1024},
        {"cosine", [](clDSPOp &Op) { Op.DCTInitialize(1024); }, 0.001953125, 0.001953125f},
        {"real, not a power of two", [](clDSPOp &Op) { Op.FFTInitialize(3, true); }, 2.0 / 3,
         2.0f / 3},
    };
    const auto pOp = NewOp();
    for (const Case &C : Cases) {
        C.SetUp(*pOp);
        EXPECT_EQ(pOp->FFTGetScale(), C.dScale) << C.cpName;
        EXPECT_EQ(clDSPOpTestAccess::ScaleF(*pOp), C.fScale) << C.cpName;
    }
}

// A set-up installs its length, kind and engine; the cosine set-up keeps the kind of the
// last FFT set-up; uninitialising (either name) returns to the empty state.
TEST(DSPFFTSetUp, InstallsAndRemoves)
{
    const auto pOp = NewOp();
    ExpectNoTransform(*pOp);
    pOp->FFTInitialize(256, true);
    EXPECT_EQ(clDSPOpTestAccess::Size(*pOp), 256);
    EXPECT_TRUE(clDSPOpTestAccess::Real(*pOp));
    EXPECT_NE(clDSPOpTestAccess::Engine(*pOp), nullptr);
    pOp->FFTUninitialize();
    ExpectNoTransform(*pOp);

    for (const bool bReal : {false, true}) {
        pOp->FFTInitialize(64, bReal);
        pOp->DCTInitialize(128);
        EXPECT_EQ(clDSPOpTestAccess::Size(*pOp), 128);
        EXPECT_EQ(clDSPOpTestAccess::Real(*pOp), bReal);
        EXPECT_NE(clDSPOpTestAccess::Engine(*pOp), nullptr);
        pOp->DCTUninitialize();
        ExpectNoTransform(*pOp);
    }
}

// Each set-up replaces the last one completely, whatever the sizes and kinds before it:
// the transform that follows is right (no table of an earlier size is used), and nothing
// leaks (the sanitizer build checks).
TEST(DSPFFTSetUp, EachSetUpReplacesTheLast)
{
    enum class Kind { kReal, kComplex, kCosine };
    struct Step {
        Kind eKind;
        int32_t lSize;
    };
    const Step Steps[] = {{Kind::kReal, 8},     {Kind::kReal, 4096},   {Kind::kComplex, 16},
                          {Kind::kCosine, 512}, {Kind::kReal, 2},      {Kind::kComplex, 2048},
                          {Kind::kCosine, 2},   {Kind::kComplex, 1},   {Kind::kReal, 64},
                          {Kind::kReal, 64},    {Kind::kCosine, 4096}, {Kind::kComplex, 8}};
    const auto pOp = NewOp();
    for (const Step &S : Steps) {
        const int32_t n = S.lSize;
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(S.eKind) << ", n " << n);
        reference::ErrorMeter Meter;
        if (S.eKind == Kind::kReal) {
            pOp->FFTInitialize(n, true);
            const std::vector<double> Input = reference::RandomValues<double>(n, 1000 + n);
            std::vector<clDSPComplexD> Bins(n / 2 + 1);
            pOp->FFTForwardRaw(Bins.data(), Input.data());
            const reference::UnitCircle Circle(n);
            for (int64_t k : SpotBins(n / 2 + 1))
                Meter.Add(ToComplex(Bins[k]), reference::RealBin(Input.data(), n, k, Circle));
        } else if (S.eKind == Kind::kComplex) {
            pOp->FFTInitialize(n, false);
            const std::vector<clDSPComplexD> Input = RandomComplex<double>(n, 1100 + n);
            std::vector<clDSPComplexD> Bins(n);
            pOp->FFTForwardRaw(Bins.data(), Input.data());
            const reference::UnitCircle Circle(n);
            for (int64_t k : SpotBins(n))
                Meter.Add(ToComplex(Bins[k]),
                          reference::ComplexBin(reinterpret_cast<const double *>(Input.data()), n,
                                                k, 1, Circle));
        } else {
            pOp->DCTInitialize(n);
            const std::vector<double> Input = reference::RandomValues<double>(n, 1200 + n);
            std::vector<double> Coefficients(n);
            pOp->DCT(Coefficients.data(), Input.data());
            const std::vector<long double> Expected = ReferenceCosine(Input);
            for (int64_t k : SpotBins(n))
                Meter.Add(Coefficients[k], Expected[k]);
        }
        EXPECT_LE(Meter.Relative(), Bound<double>(n));
        EXPECT_EQ(clDSPOpTestAccess::Size(*pOp), n);
    }
}

// Lengths the engine cannot transform (not a power of two, or below its smallest) are
// accepted and kept, and set up without touching memory the object does not own (the
// sanitizer build checks); transforms of them are outside the contract. Length 0 installs
// nothing to run, so the operations write nothing.
TEST(DSPFFTSetUp, LengthsTheEngineCannotTransform)
{
    struct Case {
        const char *cpSetUp;
        int32_t lSize;
    };
    const Case Cases[] = {{"real", 1},       {"cosine", 1},   {"real", 3},
                          {"real", 100},     {"complex", 3},  {"complex", 100},
                          {"complex", 1000}, {"cosine", 100}, {"cosine", 3000}};
    const auto pOp = NewOp();
    for (const Case &C : Cases) {
        const std::string strSetUp = C.cpSetUp;
        if (strSetUp == "cosine")
            pOp->DCTInitialize(C.lSize);
        else
            pOp->FFTInitialize(C.lSize, strSetUp == "real");
        EXPECT_EQ(clDSPOpTestAccess::Size(*pOp), C.lSize) << C.cpSetUp;
    }
    for (const bool bReal : {true, false}) {
        pOp->FFTInitialize(0, bReal);
        EXPECT_EQ(clDSPOpTestAccess::Size(*pOp), 0);
    }
    pOp->DCTInitialize(0);
    EXPECT_EQ(clDSPOpTestAccess::Size(*pOp), 0);
    double dValues[4] = {1, 2, 3, 4};
    clDSPComplexD cdBins[2] = {{5, 6}, {7, 8}};
    pOp->FFTForward(cdBins, dValues);
    pOp->FFTInverse(dValues, cdBins);
    pOp->DCTInPlace(dValues);
    pOp->IDCTInPlace(dValues);
    EXPECT_EQ(dValues[0], 1);
    EXPECT_EQ(dValues[3], 4);
    EXPECT_EQ(cdBins[0].re, 5);
    EXPECT_EQ(cdBins[1].im, 8);
}

// What a set-up that fails leaves behind: no transform at all (the one before was removed
// first), so a later transform call writes nothing instead of running on missing tables;
// a later set-up works.
void ExpectFailedSetUpLeavesNothing(clDSPOp &Op)
{
    ExpectNoTransform(Op);
    std::vector<double> Values(64, 0.5);
    std::vector<clDSPComplexD> Bins(64, clDSPComplexD{0.25, -0.25});
    const std::vector<double> KeptValues = Values;
    const std::vector<clDSPComplexD> KeptBins = Bins;
    Op.FFTForward(Bins.data(), Values.data());
    Op.FFTForward(Bins.data(), Bins.data());
    Op.FFTInverse(Values.data(), Bins.data());
    Op.DCT(Values.data(), KeptValues.data());
    Op.IDCTInPlace(Values.data());
    EXPECT_EQ(Values, KeptValues);
    EXPECT_TRUE(SameBits(Bins, KeptBins));

    Op.FFTInitialize(64, true);
    Op.FFTForwardRaw(Bins.data(), Values.data());
    EXPECT_EQ(Bins[0].re, 32.0);
    EXPECT_EQ(clDSPOpTestAccess::Size(Op), 64);
}

struct SizeFailure {
    const char *cpSetUp; // "real", "complex" or "cosine"
    int32_t lSize;
    bool bRange; // std::range_error rather than a plain std::runtime_error
    const char *cpMessage;
};

class DSPFFTSizeErrors : public ::testing::TestWithParam<SizeFailure> {};

// Lengths above 2^30 fail the power-of-two check before any buffer is taken; lengths whose
// blocks reach 2^31 bytes, and negative lengths, are refused by the buffer class (never
// wrapped to a smaller block).
TEST_P(DSPFFTSizeErrors, FailsWithTheMessageAndLeavesNoTransform)
{
    const SizeFailure &F = GetParam();
    const auto pOp = NewOp();
    pOp->FFTInitialize(128, false);
    const std::string strSetUp = F.cpSetUp;
    std::string strWhat;
    bool bRange = false;
    try {
        if (strSetUp == "cosine")
            pOp->DCTInitialize(F.lSize);
        else
            pOp->FFTInitialize(F.lSize, strSetUp == "real");
        ADD_FAILURE() << "no exception";
    } catch (const std::range_error &Error) {
        bRange = true;
        strWhat = Error.what();
    } catch (const std::runtime_error &Error) {
        strWhat = Error.what();
    }
    EXPECT_EQ(strWhat, F.cpMessage);
    EXPECT_EQ(bRange, F.bRange);
    ExpectFailedSetUpLeavesNothing(*pOp);
}

constexpr const char *kOverflow = "clDSPOp::TwosExp(): overflow";
constexpr const char *kRefused = "clAlignedAlloc::SetSize(): lAllocSize < 0";
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(Lengths, DSPFFTSizeErrors,
                         ::testing::Values(SizeFailure{"real", (1 << 30) + 1, true, kOverflow},
                                           SizeFailure{"complex", (1 << 30) + 1, true, kOverflow},
                                           SizeFailure{"real", kMax, true, kOverflow},
                                           SizeFailure{"real", 1 << 30, false, kRefused},
                                           SizeFailure{"complex", 1 << 29, false, kRefused},
                                           SizeFailure{"real", 1 << 28, false, kRefused},
                                           SizeFailure{"complex", 1 << 28, false, kRefused},
                                           SizeFailure{"real", -1, false, kRefused},
                                           SizeFailure{"complex", -1024, false, kRefused},
                                           SizeFailure{"real", kMin, false, kRefused},
                                           SizeFailure{"cosine", 1 << 29, false, kRefused},
                                           SizeFailure{"cosine", 1 << 30, false, kRefused},
                                           SizeFailure{"cosine", kMax, false, kRefused},
                                           SizeFailure{"cosine", -2, false, kRefused},
                                           SizeFailure{"cosine", kMin, false, kRefused}));

// An engine that cannot be made (a DSP_USE_THREADPOOLS that is not a number) fails the
// set-up with the conversion's error and leaves no transform.
TEST(DSPFFTSetUp, EngineFailureLeavesNoTransform)
{
    for (const bool bCosine : {false, true}) {
        const auto pOp = NewOp();
        pOp->FFTInitialize(128, true);
        {
            clScopedEnv Pool("DSP_USE_THREADPOOLS", "four");
            if (bCosine)
                EXPECT_THROW(pOp->DCTInitialize(64), clXString);
            else
                EXPECT_THROW(pOp->FFTInitialize(64, false), clXString);
        }
        ExpectFailedSetUpLeavesNothing(*pOp);
    }
}

// With DSP_USE_THREADPOOLS the engine of each set-up runs large transforms on its pool; the
// results are the very bits of the engine without one.
TEST(DSPFFTSetUp, PooledEngineGivesTheSameBits)
{
    struct Case {
        bool bReal;
        int32_t lSize;
    };
    for (const Case &C : {Case{false, 1 << 20}, Case{true, 1 << 19}}) {
        SCOPED_TRACE(::testing::Message() << "real " << C.bReal << ", n " << C.lSize);
        const int32_t n = C.lSize;
        const int32_t lOut = C.bReal ? n / 2 + 1 : n;
        const std::vector<double> Input =
            reference::RandomValues<double>(2 * static_cast<size_t>(n), 1300);
        auto Run = [&](const char *cpPool) {
            clScopedEnv Pool("DSP_USE_THREADPOOLS", cpPool);
            const auto pOp = NewOp();
            pOp->FFTInitialize(n, C.bReal);
            EXPECT_EQ(clDSPOpTestAccess::Engine(*pOp)->bUseThreadPools, cpPool != nullptr);
            std::vector<clDSPComplexD> Bins(static_cast<size_t>(lOut));
            if (C.bReal)
                pOp->FFTForwardRaw(Bins.data(), Input.data());
            else
                pOp->FFTForwardRaw(Bins.data(),
                                   reinterpret_cast<const clDSPComplexD *>(Input.data()));
            return Bins;
        };
        EXPECT_TRUE(SameBits(Run("1"), Run(nullptr)));
    }
}

} // namespace
