// Kaiser, Kaiser-Bessel-derived, Dolph-Chebyshev, Gaussian, Tukey, exponential, Bartlett and
// cosine-tapered windows of clDSPOp, and its cosine taper.
#include "dsp/dspop/dspop.h"
#include "dsp/transforms/transformt.h"
#include "foundation/cpu.h"
#include "tests/support/window_spectrum.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

std::unique_ptr<clDSPOp> NewOp()
{
    return std::unique_ptr<clDSPOp>(dspop_new());
}

template <typename T> constexpr double kEps = std::numeric_limits<T>::epsilon();

template <typename T> class KaiserWindows : public ::testing::Test {
};
using ElementTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(KaiserWindows, ElementTypes);

// The working precision of the Kaiser and Dolph-Chebyshev overloads: extended for double,
// double for float.
template <typename T>
using Wide = std::conditional_t<std::is_same_v<T, double>, long double, double>;

long double ReferenceI0(long double ldX)
{
    return std::cyl_bessel_il(0.0L, ldX);
}

// The periodic Kaiser window from the library's Bessel function.
std::vector<long double> ReferenceKaiser(long double ldBeta, int32_t lLength)
{
    std::vector<long double> Win(static_cast<size_t>(lLength));
    for (int32_t i = 0; i < lLength; i++) {
        const long double t = std::fabs(1 - 2.0L * i / lLength);
        Win[static_cast<size_t>(i)] =
            ReferenceI0(ldBeta * std::sqrt(1 - t * t)) / ReferenceI0(ldBeta);
    }
    return Win;
}

void ExpectRelativeNear(long double ldExpected, long double ldActual, double dRelative,
                        const std::string &Where)
{
    EXPECT_LE(std::fabs(ldActual - ldExpected), dRelative * std::fabs(ldExpected))
        << Where << ": expected " << static_cast<double>(ldExpected) << ", got "
        << static_cast<double>(ldActual);
}

TYPED_TEST(KaiserWindows, KaiserIsTheBesselRatio)
{
    using T = TypeParam;
    auto Op = NewOp();
    for (const double dBeta : {0.5, 5.0, 8.6, 20.0, 27.5}) {
        for (const int32_t lLength : {1, 7, 8, 64, 65}) {
            std::vector<T> Win(static_cast<size_t>(lLength));
            Op->WinKaiser(Win.data(), static_cast<T>(dBeta), lLength);
            const auto Expected = ReferenceKaiser(static_cast<T>(dBeta), lLength);
            const std::string Where =
                "beta " + std::to_string(dBeta) + " n " + std::to_string(lLength);
            for (int32_t i = 0; i < lLength; i++)
                ExpectRelativeNear(Expected[static_cast<size_t>(i)], Win[static_cast<size_t>(i)],
                                   2 * kEps<T>, Where + " i " + std::to_string(i));
            // w[0] = 1/I0(beta) stands alone; the rest mirrors about n/2.
            ExpectRelativeNear(1 / ReferenceI0(static_cast<T>(dBeta)), Win[0], 2 * kEps<T>,
                               Where + " w[0]");
            for (int32_t i = 1; i < lLength; i++)
                ExpectRelativeNear(Win[static_cast<size_t>(lLength - i)],
                                   Win[static_cast<size_t>(i)], 2 * kEps<T>,
                                   Where + " mirror " + std::to_string(i));
            const T Peak = *std::max_element(Win.begin(), Win.end());
            if (lLength % 2 == 0) {
                EXPECT_EQ(Win[static_cast<size_t>(lLength / 2)], T(1)) << Where;
                EXPECT_EQ(Peak, T(1)) << Where;
            } else {
                EXPECT_LT(Peak, T(1)) << Where;
            }
        }
    }
}

TYPED_TEST(KaiserWindows, KaiserOfZeroBetaIsAllOnes)
{
    using T = TypeParam;
    auto Op = NewOp();
    std::vector<T> Win(9, T(-1));
    Op->WinKaiser(Win.data(), T(0), 9);
    for (T Value : Win)
        EXPECT_EQ(Value, T(1));
}

// Every element of the Kaiser-alpha window, also those of the second half (copied from their
// mirror), is the formula at its own index with the operations the window names: the series
// of all 65 power-function terms (the window skips those too small to change the sum), in extended
// precision for doubles and in double precision with a product for the square for floats.
template <typename C, typename Square>
C AlphaElement(C Beta, int32_t lIndex, int32_t lLength, Square SquareOf)
{
    auto I0Half = [](C Half) {
        C Sum = 0;
        double dFactorial = 1.0;
        for (int32_t k = 0; k <= 64; k++) {
            if (k > 0) dFactorial *= k;
            Sum += std::pow(std::pow(Half, static_cast<C>(k)) / static_cast<C>(dFactorial), C(2));
        }
        return Sum;
    };
    const C Centre = static_cast<C>(lLength) / C(2);
    const C q = SquareOf((static_cast<C>(lIndex) - Centre) / Centre);
    return I0Half(Beta * std::sqrt(C(1) - q) / C(2)) / I0Half(Beta / C(2));
}

TYPED_TEST(KaiserWindows, KaiserAlphaEveryElementIsItsFormula)
{
    using T = TypeParam;
    auto Op = NewOp();
    for (const double dAlpha : {0.0, 0.5, 5.0, 8.75, 16.0}) {
        for (const int32_t lLength : {1, 2, 3, 4, 5, 16, 17, 64, 65, 1000, 1001}) {
            std::vector<T> Win(static_cast<size_t>(lLength));
            Op->WinKaiserAlpha(Win.data(), static_cast<T>(dAlpha), lLength);
            for (int32_t i = 0; i < lLength; i++) {
                T Expected;
                if constexpr (std::is_same_v<T, double>)
                    Expected = static_cast<T>(
                        AlphaElement(std::acos(-1.0L) * static_cast<long double>(dAlpha), i,
                                     lLength, [](long double v) { return std::pow(v, 2.0L); }));
                else
                    Expected = static_cast<T>(
                        AlphaElement(static_cast<double>(static_cast<float>(dAlpha)) *
                                         static_cast<double>(std::acos(-1.0L)),
                                     i, lLength, [](double v) { return v * v; }));
                ASSERT_EQ(Win[static_cast<size_t>(i)], Expected)
                    << "alpha " << dAlpha << " n " << lLength << " element " << i;
            }
        }
    }
}

// The extended-precision windows at a design's length, element by element against the
// series of every term, in the processor's build and in the baseline one: most elements are
// decided without the power function, the rest by the series, all with the series' bits.
TEST(KaiserWindowsDouble, LongWindowsAreTheirFormulaInEveryBuild)
{
    auto Op = NewOp();
    const long double ldPi = std::acos(-1.0L);
    auto I0Half = [](long double ldHalf) {
        long double ldSum = 0;
        double dFactorial = 1.0;
        for (int32_t k = 0; k <= 64; k++) {
            if (k > 0) dFactorial *= k;
            ldSum += std::pow(std::pow(ldHalf, static_cast<long double>(k)) /
                                  static_cast<long double>(dFactorial),
                              2.0L);
        }
        return ldSum;
    };
    struct {
        bool bAlpha;
        double dParam;
        int32_t lLength;
    } const Cases[] = {{true, 7.0, 18720}, {true, 16.0, 4001}, {false, 20.0, 4000}};
    for (const bool bBaseline : {false, true}) {
        cpu_force_baseline(bBaseline);
        for (const auto &Case : Cases) {
            std::vector<double> Win(static_cast<size_t>(Case.lLength));
            if (Case.bAlpha)
                Op->WinKaiserAlpha(Win.data(), Case.dParam, Case.lLength);
            else
                Op->WinKaiser(Win.data(), Case.dParam, Case.lLength);
            const long double ldBeta = Case.bAlpha ? ldPi * static_cast<long double>(Case.dParam)
                                                   : static_cast<long double>(Case.dParam);
            const long double ldNorm = I0Half(ldBeta / 2);
            const long double ldLength = Case.lLength;
            for (int32_t i = 0; i < Case.lLength; i++) {
                long double ldHalf;
                if (Case.bAlpha) {
                    const long double ldCentre = ldLength / 2;
                    const long double q = std::pow((i - ldCentre) / ldCentre, 2.0L);
                    ldHalf = ldBeta * std::sqrt(1 - q) / 2;
                } else {
                    const long double t = std::fabs(1 - 2 * static_cast<long double>(i) / ldLength);
                    ldHalf = ldBeta * std::sqrt(1 - t * t) / 2;
                }
                ASSERT_EQ(Win[static_cast<size_t>(i)], static_cast<double>(I0Half(ldHalf) / ldNorm))
                    << (bBaseline ? "baseline " : "") << (Case.bAlpha ? "alpha " : "beta ")
                    << Case.dParam << " n " << Case.lLength << " element " << i;
            }
        }
    }
    cpu_force_baseline(false);
}

TYPED_TEST(KaiserWindows, KaiserAlphaIsKaiserOfPiAlpha)
{
    using T = TypeParam;
    auto Op = NewOp();
    for (const double dAlpha : {5.0, 7.0, 8.75}) {
        for (const int32_t lLength : {64, 65}) {
            std::vector<T> ByAlpha(static_cast<size_t>(lLength)),
                ByBeta(static_cast<size_t>(lLength));
            Op->WinKaiserAlpha(ByAlpha.data(), static_cast<T>(dAlpha), lLength);
            // pi alpha rounded to the element type: the beta a caller of WinKaiser passes.
            Op->WinKaiser(ByBeta.data(), static_cast<T>(std::acos(-1.0L) * dAlpha), lLength);
            for (int32_t i = 0; i < lLength; i++)
                ExpectRelativeNear(ByBeta[static_cast<size_t>(i)], ByAlpha[static_cast<size_t>(i)],
                                   std::is_same_v<T, double> ? 1e-13 : 2e-5,
                                   "alpha " + std::to_string(dAlpha) + " n " +
                                       std::to_string(lLength));
            // The ends are 1/I0(pi alpha), the middle of an even length exactly 1.
            ExpectRelativeNear(1 / ReferenceI0(std::acos(-1.0L) * dAlpha), ByAlpha[0], 4 * kEps<T>,
                               "w[0]");
            if (lLength % 2 == 0) {
                EXPECT_EQ(ByAlpha[static_cast<size_t>(lLength / 2)], T(1));
            }
        }
    }
}

// The Kaiser-Bessel-derived window from the reference Kaiser window of length n/2 + 1.
std::vector<long double> ReferenceKBD(long double ldBeta, int32_t lLength)
{
    const int32_t lHalf = lLength / 2;
    const auto Inner = ReferenceKaiser(ldBeta, lHalf + 1);
    std::vector<long double> Partial(static_cast<size_t>(lHalf) + 1, 0);
    for (int32_t j = 0; j < lHalf; j++)
        Partial[static_cast<size_t>(j) + 1] =
            Partial[static_cast<size_t>(j)] + Inner[static_cast<size_t>(j)];
    std::vector<long double> Win(static_cast<size_t>(lLength), 0);
    for (int32_t i = 0; i < lHalf; i++) {
        Win[static_cast<size_t>(i)] =
            std::sqrt(Partial[static_cast<size_t>(i)] / Partial[static_cast<size_t>(lHalf)]);
        Win[static_cast<size_t>(lHalf + i)] = std::sqrt(
            Partial[static_cast<size_t>(lHalf - 1 - i)] / Partial[static_cast<size_t>(lHalf)]);
    }
    return Win;
}

TYPED_TEST(KaiserWindows, KaiserBesselDerivedShape)
{
    using T = TypeParam;
    auto Op = NewOp();
    for (const int32_t lLength : {1, 2, 8, 9, 64}) {
        std::vector<T> Win(static_cast<size_t>(lLength), T(5));
        Op->WinKaiserBesselDerived(Win.data(), T(4), lLength);
        const auto Expected = ReferenceKBD(T(4), lLength);
        const std::string Where = "n " + std::to_string(lLength);
        for (int32_t i = 0; i < lLength; i++)
            EXPECT_NEAR(static_cast<double>(Expected[static_cast<size_t>(i)]),
                        Win[static_cast<size_t>(i)], 8 * kEps<T>)
                << Where << " i " << i;
        EXPECT_EQ(Win[0], T(0)) << Where;
        const int32_t lHalf = lLength / 2;
        if (lHalf == 0) continue;
        EXPECT_EQ(Win[static_cast<size_t>(2 * lHalf - 1)], T(0)) << Where;
        if (lLength % 2 != 0) {
            EXPECT_EQ(Win[static_cast<size_t>(lLength - 1)], T(0)) << Where;
        }
        for (int32_t k = 0; k < lHalf; k++)
            EXPECT_EQ(Win[static_cast<size_t>(lHalf - 1 - k)], Win[static_cast<size_t>(lHalf + k)])
                << Where;
        if (lHalf >= 2) {
            const T Peak = *std::max_element(Win.begin(), Win.end());
            EXPECT_EQ(Peak, Win[static_cast<size_t>(lHalf)]) << Where;
            EXPECT_LT(Peak, T(1)) << Where;
        }
    }
}

TYPED_TEST(KaiserWindows, KaiserBesselDerivedNegativeSizeFails)
{
    using T = TypeParam;
    auto Op = NewOp();
    T Win[4] = {3, 3, 3, 3};
    try {
        Op->WinKaiserBesselDerived(Win, T(4), -4);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &Error) {
        EXPECT_EQ(std::string(Error.what()), "clAlignedAlloc::SetSize(): lAllocSize < 0");
    }
    for (T Value : Win)
        EXPECT_EQ(Value, T(3));
}

// The plain form of the Dolph-Chebyshev sums, element by element and term by term,
// with the same working precision and argument order; the library must agree bit for bit.
template <typename T> std::vector<T> DirectDolphChebyshev(T Ratio, int32_t lLength)
{
    using C = Wide<T>;
    const C Pi = std::is_same_v<T, double> ? std::acos(C(-1)) : static_cast<C>(std::acos(-1.0L));
    const C InvLength = std::is_same_v<T, double>
                            ? static_cast<C>(1.0 / lLength)
                            : static_cast<C>(1.0f / static_cast<float>(lLength));
    const C Length = lLength;
    const C Order = lLength - 1;
    const C X0 = std::cosh(std::acosh(C(1) / static_cast<C>(Ratio)) * (C(1) / Order));
    std::vector<T> Win(static_cast<size_t>(lLength));
#pragma omp parallel for schedule(dynamic, 16)
    for (int32_t i = 0; i < lLength; i++) {
        C Sum = 0;
        for (int32_t k = 1; k <= lLength / 2; k++) {
            const C y = X0 * std::cos(C(2) * Pi * C(k) / Length / C(2));
            const C Poly = std::fabs(y) <= 1 ? std::cos(Order * std::acos(y))
                                             : std::cosh(Order * std::acosh(y));
            Sum += Poly * std::cos(Pi * (C(2) * C(i) - Length + C(1)) / Length * C(k));
        }
        Win[static_cast<size_t>(i)] =
            static_cast<T>(InvLength * (C(1) + C(2) * static_cast<C>(Ratio) * Sum));
    }
    const T Scale = T(1) / *std::max_element(Win.begin(), Win.end());
    for (T &Value : Win)
        Value *= Scale;
    return Win;
}

// The float form sums directly and must agree bit for bit; the double form reduces its
// angles exactly, reads a cosine table and sums even and odd terms apart, so it may differ
// from the direct sums by the rounding of their large arguments and of the split sum:
// within 1e-12 of each value, or within 4e-18 of the peak (a fortieth of a double's step
// there). The smallest elements of the long 2^-32 windows (1e-8 to 1e-11 of the peak, next
// to the ends) come out of sums that cancel to that level, where the direct sums themselves
// are good only to about 1e-6 of their value (against a 113-bit evaluation).
constexpr double kDolphAgreement = 1e-12;
constexpr double kDolphFloor = 4e-18;
TYPED_TEST(KaiserWindows, DolphChebyshevEqualsTheDirectSum)
{
    using T = TypeParam;
    auto Op = NewOp();
    for (const int32_t lLength : {3, 64, 65, 101, 1000}) {
        for (const double dRatio : {std::ldexp(1.0, -24), std::ldexp(1.0, -32), 0.01}) {
            std::vector<T> Win(static_cast<size_t>(lLength));
            Op->WinDolphChebyshev(Win.data(), static_cast<T>(dRatio), lLength);
            const std::vector<T> Expected = DirectDolphChebyshev(static_cast<T>(dRatio), lLength);
            if (std::is_same_v<T, float>) {
                EXPECT_EQ(0, std::memcmp(Win.data(), Expected.data(), Win.size() * sizeof(T)))
                    << "n " << lLength << " r " << dRatio;
                continue;
            }
            for (size_t i = 0; i < Win.size(); i++)
                EXPECT_LE(std::fabs(static_cast<double>(Win[i] - Expected[i])),
                          kDolphAgreement * std::fabs(static_cast<double>(Expected[i])) +
                              kDolphFloor)
                    << "n " << lLength << " r " << dRatio << " i " << i;
        }
    }
}

// The longest windows of the player (polyphase prototypes of up to ~10^5 points) against
// the direct sums at 10^4 points, and their side lobes at 59,904 points, measured on a
// 2^20-point extended-precision spectrum (about 17 points per lobe, so a lobe's top is
// missed by under 0.02 dB) at and beyond the main lobe's edge; the elements' rounding moves
// a lobe by a few 1e-5 dB.
TEST(DolphChebyshevLong, DirectSumsAndSidelobes)
{
    auto Op = NewOp();
    {
        const int32_t lLength = 10000;
        std::vector<double> Win(lLength);
        Op->WinDolphChebyshev(Win.data(), std::ldexp(1.0, -32), lLength);
        const std::vector<double> Expected = DirectDolphChebyshev(std::ldexp(1.0, -32), lLength);
        for (size_t i = 0; i < Win.size(); i++)
            EXPECT_LE(std::fabs(Win[i] - Expected[i]),
                      kDolphAgreement * std::fabs(Expected[i]) + kDolphFloor)
                << i;
    }
    const int32_t lLength = 59904;
    const double dRatio = std::ldexp(1.0, -32);
    std::vector<double> Win(lLength);
    Op->WinDolphChebyshev(Win.data(), dRatio, lLength);
    const int32_t lSize = 1 << 20;
    clTransformT<long double> Transform;
    Transform.Initialize(lSize, true);
    long double *ldpData = Transform.pldBuffer;
    for (int32_t i = 0; i < lSize; i++)
        ldpData[i] = i < lLength ? Win[static_cast<size_t>(i)] : 0.0L;
    Transform.RFFT(lSize, 1, ldpData, Transform.piWork, Transform.pldTable);
    const long double ldPeak = std::fabs(ldpData[0]);
    const double dX0 = std::cosh(std::acosh(1 / dRatio) / (lLength - 1));
    const double dEdge = std::acos(1 / dX0) / std::acos(-1.0);
    const int32_t lFirst = static_cast<int32_t>(std::ceil(dEdge * lSize));
    long double ldHighest = 0;
    for (int32_t k = lFirst; k < lSize / 2; k++)
        ldHighest = std::fmax(ldHighest, std::hypot(ldpData[2 * k], ldpData[2 * k + 1]));
    const double dLevel = window_spectrum::Decibels(static_cast<double>(ldHighest / ldPeak));
    const double dDesigned = window_spectrum::Decibels(dRatio);
    EXPECT_NEAR(dLevel, dDesigned, 0.02);
}

TYPED_TEST(KaiserWindows, DolphChebyshevShape)
{
    using T = TypeParam;
    auto Op = NewOp();
    T One[1] = {0};
    Op->WinDolphChebyshev(One, T(0.001), 1);
    EXPECT_EQ(One[0], T(1));
    T Two[2] = {0, 0};
    Op->WinDolphChebyshev(Two, static_cast<T>(std::ldexp(1.0, -24)), 2);
    EXPECT_NEAR(Two[0], 1, 2 * kEps<T>);
    EXPECT_NEAR(Two[1], 1, 2 * kEps<T>);

    std::vector<T> Win(101);
    Op->WinDolphChebyshev(Win.data(), static_cast<T>(std::ldexp(1.0, -24)), 101);
    EXPECT_EQ(std::max_element(Win.begin(), Win.end()) - Win.begin(), 50);
    EXPECT_NEAR(Win[50], 1, kEps<T>);
    for (size_t i = 0; i < 101; i++)
        EXPECT_EQ(Win[i], Win[100 - i]) << i;
    EXPECT_GT(Win[0], T(0));
    EXPECT_LT(Win[0], T(0.01));
}

// Every side lobe of the Dolph-Chebyshev window sits at the designed level r: its spectrum
// is r T(n-1)(x0 cos(pi f)) over the peak, which stays within r beyond the main lobe's edge
// at acos(1/x0)/pi and touches it at every lobe.
struct clDolphCase {
    int32_t lLength;
    int iRatioExponent; // r = 2^exponent
    bool bDouble;
};

class DolphChebyshevSidelobes : public ::testing::TestWithParam<clDolphCase> {};

template <typename T> void ExpectDesignedSidelobes(const clDolphCase &Case)
{
    auto Op = NewOp();
    const double dRatio = std::ldexp(1.0, Case.iRatioExponent);
    std::vector<T> Win(static_cast<size_t>(Case.lLength));
    Op->WinDolphChebyshev(Win.data(), static_cast<T>(dRatio), Case.lLength);
    const double dX0 = std::cosh(std::acosh(1 / dRatio) / (Case.lLength - 1));
    const double dEdge = std::acos(1 / dX0) / std::acos(-1.0);
    const auto Lobes = window_spectrum::MeasureSidelobes(Win.data(), Case.lLength, dEdge);
    const double dDesigned = window_spectrum::Decibels(dRatio);
    // Elements within a relative eps of their exact values move the spectrum by at most
    // eps W(0), which is eps/r of a side lobe; the search itself is good to 1e-6 dB.
    const double dTolerance = window_spectrum::Decibels(1 + 2 * kEps<T> / dRatio) + 1e-6;
    EXPECT_NEAR(window_spectrum::Decibels(Lobes.dHighest), dDesigned, dTolerance);
    EXPECT_NEAR(window_spectrum::Decibels(Lobes.dLowestPeak), dDesigned, dTolerance);
    EXPECT_GE(Lobes.lPeaks, Case.lLength / 3);
}

TEST_P(DolphChebyshevSidelobes, AtTheDesignedLevel)
{
    if (GetParam().bDouble)
        ExpectDesignedSidelobes<double>(GetParam());
    else
        ExpectDesignedSidelobes<float>(GetParam());
}

// The callers' levels, 2^-24 (about -144.5 dB) and 2^-32 (about -192.7 dB), in double; float
// elements carry their own rounding noise near -150 dB, so they are measured at 2^-16.
INSTANTIATE_TEST_SUITE_P(Levels, DolphChebyshevSidelobes,
                         ::testing::Values(clDolphCase{101, -24, true}, clDolphCase{128, -24, true},
                                           clDolphCase{129, -32, true}, clDolphCase{200, -32, true},
                                           clDolphCase{101, -16, false},
                                           clDolphCase{128, -16, false}));

// Known values of the small windows: the table's element type is double; the float
// overloads are held to the same values within float rounding. The tolerance allows a few
// roundings of the element type on the value's own scale (a logarithm, an exponential or a
// cosine and the arithmetic around it).
struct clSmallCase {
    const char *cpName;
    std::function<void(clDSPOp &, double *, int32_t)> Double;
    std::function<void(clDSPOp &, float *, int32_t)> Float;
    int32_t lLength;
    std::vector<double> Expected;
};

std::vector<clSmallCase> SmallCases()
{
    const double dPi = std::acos(-1.0);
    return {
        {"Tukey 0.5",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinTukey(w, 0.5, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinTukey(w, 0.5f, n); },
         8,
         {0, 0.5, 1, 1, 1, 1, 0.5, 0}},
        {"Tukey 0", [](clDSPOp &Op, double *w, int32_t n) { Op.WinTukey(w, 0.0, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinTukey(w, 0.0f, n); }, 10,
         std::vector<double>(10, 1.0)},
        {"Tukey 1",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinTukey(w, 1.0, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinTukey(w, 1.0f, n); },
         4,
         {0, 0.5, 0.5, 0}},
        {"TaperedCosine 0.5",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinTaperedCosine(w, n, 0.5); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinTaperedCosine(w, n, 0.5f); },
         8,
         {0, 0.5, 1, 1, 1, 1, 1, 0.5}},
        {"TaperedCosine 0",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinTaperedCosine(w, n, 0.0); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinTaperedCosine(w, n, 0.0f); }, 5,
         std::vector<double>(5, 1.0)},
        {"Bartlett 5",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinBartlett(w, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinBartlett(w, n); },
         5,
         {0, 0.5, 1, 0.5, 0}},
        {"Bartlett 4",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinBartlett(w, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinBartlett(w, n); },
         4,
         {0, 2.0 / 3, 2.0 / 3, 0}},
        {"Exponential 4",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinExponential(w, 3.0, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinExponential(w, 3.0f, n); },
         4,
         {0, 3, 3, 0}},
        {"Exponential 5",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinExponential(w, 3.0, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinExponential(w, 3.0f, n); },
         5,
         {0, std::pow(4.0, 0.4) - 1, std::pow(4.0, 0.8) - 1, std::pow(4.0, 0.4) - 1, 0}},
        {"Gaussian 5",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinGaussian(w, 0.5, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinGaussian(w, 0.5f, n); },
         5,
         {std::exp(-2.0), std::exp(-0.5), 1, std::exp(-0.5), std::exp(-2.0)}},
        // Even n peaks at n/2 - 1 and is not symmetric: w[5] = exp(-(3/2)^2/2) != w[0].
        {"Gaussian 6",
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinGaussian(w, 1.0, n); },
         [](clDSPOp &Op, float *w, int32_t n) { Op.WinGaussian(w, 1.0f, n); },
         6,
         {std::exp(-0.5), std::exp(-0.125), 1, std::exp(-0.125), std::exp(-0.5), std::exp(-1.125)}},
        // The cosine taper of ones is its factor (1 - cos(2 pi i/n))/2; n = 20 gives m = 2:
        // elements 0, 1 and 19 out of place, 0, 1, 18 and 19 in place.
        {"CosineTaper copy",
         [](clDSPOp &Op, double *w, int32_t n) {
             const std::vector<double> Ones(static_cast<size_t>(n), 1.0);
             Op.CosineTaper(w, Ones.data(), n);
         },
         [](clDSPOp &Op, float *w, int32_t n) {
             const std::vector<float> Ones(static_cast<size_t>(n), 1.0f);
             Op.CosineTaper(w, Ones.data(), n);
         },
         20,
         {0, (1 - std::cos(dPi / 10)) / 2,     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
          1, (1 - std::cos(19 * dPi / 10)) / 2}},
        {"CosineTaper in place",
         [](clDSPOp &Op, double *w, int32_t n) {
             std::fill(w, w + n, 1.0);
             Op.CosineTaper(w, n);
         },
         [](clDSPOp &Op, float *w, int32_t n) {
             std::fill(w, w + n, 1.0f);
             Op.CosineTaper(w, n);
         },
         20,
         {0,
          (1 - std::cos(dPi / 10)) / 2,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          1,
          (1 - std::cos(18 * dPi / 10)) / 2,
          (1 - std::cos(19 * dPi / 10)) / 2}},
        // Round(2.5) = 2 and Round(3.5) = 4: halves go to the even neighbour.
        {"CosineTaper 25",
         [](clDSPOp &Op, double *w, int32_t n) {
             std::fill(w, w + n, 1.0);
             Op.CosineTaper(w, n);
         },
         [](clDSPOp &Op, float *w, int32_t n) {
             std::fill(w, w + n, 1.0f);
             Op.CosineTaper(w, n);
         },
         25,
         [&] {
             std::vector<double> Expected(25, 1.0);
             for (int i : {0, 1, 23, 24})
                 Expected[static_cast<size_t>(i)] = (1 - std::cos(2 * dPi * i / 25)) / 2;
             return Expected;
         }()},
        {"CosineTaper 35",
         [](clDSPOp &Op, double *w, int32_t n) {
             std::fill(w, w + n, 1.0);
             Op.CosineTaper(w, n);
         },
         [](clDSPOp &Op, float *w, int32_t n) {
             std::fill(w, w + n, 1.0f);
             Op.CosineTaper(w, n);
         },
         35,
         [&] {
             std::vector<double> Expected(35, 1.0);
             for (int i : {0, 1, 2, 3, 31, 32, 33, 34})
                 Expected[static_cast<size_t>(i)] = (1 - std::cos(2 * dPi * i / 35)) / 2;
             return Expected;
         }()},
        // m = 0: nothing tapered.
        {"CosineTaper 4",
         [](clDSPOp &Op, double *w, int32_t n) {
             const std::vector<double> Src = {1, 2, 3, 4};
             Op.CosineTaper(w, Src.data(), n);
             Op.CosineTaper(w, n);
         },
         [](clDSPOp &Op, float *w, int32_t n) {
             const std::vector<float> Src = {1, 2, 3, 4};
             Op.CosineTaper(w, Src.data(), n);
             Op.CosineTaper(w, n);
         },
         4,
         {1, 2, 3, 4}},
    };
}

TEST(SmallWindows, KnownValues)
{
    auto Op = NewOp();
    for (const clSmallCase &Case : SmallCases()) {
        const size_t uCount = static_cast<size_t>(Case.lLength);
        std::vector<double> Double(uCount, -7);
        std::vector<float> Float(uCount, -7);
        Case.Double(*Op, Double.data(), Case.lLength);
        Case.Float(*Op, Float.data(), Case.lLength);
        for (size_t i = 0; i < uCount; i++) {
            const double dScale = std::max(1.0, std::fabs(Case.Expected[i]));
            EXPECT_NEAR(Double[i], Case.Expected[i], 8 * kEps<double> * dScale)
                << Case.cpName << " double, element " << i;
            EXPECT_NEAR(Float[i], Case.Expected[i], 8 * kEps<float> * dScale)
                << Case.cpName << " float, element " << i;
        }
    }
}

TYPED_TEST(KaiserWindows, TukeyAndTaperedCosineAtTheLengthCallersUse)
{
    using T = TypeParam;
    auto Op = NewOp();
    const double dPi = std::acos(-1.0);
    std::vector<T> Tukey(100), Tapered(100);
    Op->WinTukey(Tukey.data(), T(0.5), 100);
    Op->WinTaperedCosine(Tapered.data(), 100, T(0.5));
    // Tukey: L = 25, a flat part 25 .. 74, the rising flank (1 - cos(2 pi i/(alpha n)))/2.
    for (int i = 0; i < 100; i++) {
        const size_t u = static_cast<size_t>(i);
        EXPECT_NEAR(Tukey[u], Tukey[99 - u], 8 * kEps<T>) << i;
        if (i >= 25 && i < 75) {
            EXPECT_EQ(Tukey[u], T(1)) << i;
        } else if (i < 25) {
            EXPECT_NEAR(Tukey[u], (1 - std::cos(2 * dPi * i / 50)) / 2, 8 * kEps<T>) << i;
        }
    }
    EXPECT_NEAR(Tukey[0], 0, kEps<T>);
    EXPECT_NEAR(Tukey[99], 0, kEps<T>);
    // Tapered cosine: periodic over 100, so w[99] mirrors w[1] and is not 0.
    EXPECT_NEAR(Tapered[0], 0, kEps<T>);
    for (size_t i = 1; i < 100; i++)
        EXPECT_NEAR(Tapered[i], Tapered[100 - i], 8 * kEps<T>) << i;
    EXPECT_NEAR(Tapered[99], (1 - std::cos(0.04 * dPi)) / 2, 8 * kEps<T>);
}

// Every window, and the cosine taper, leaves the vector as it was for n <= 0.
TYPED_TEST(KaiserWindows, EmptyLengthsWriteNothing)
{
    using T = TypeParam;
    auto Op = NewOp();
    const std::vector<std::function<void(T *, int32_t)>> Calls = {
        [&](T *w, int32_t n) { Op->WinBartlett(w, n); },
        [&](T *w, int32_t n) { Op->WinTaperedCosine(w, n, T(0.5)); },
        [&](T *w, int32_t n) { Op->CosineTaper(w, w, n); },
        [&](T *w, int32_t n) { Op->CosineTaper(w, n); },
        [&](T *w, int32_t n) { Op->WinExponential(w, T(3), n); },
        [&](T *w, int32_t n) { Op->WinKaiser(w, T(5), n); },
        [&](T *w, int32_t n) { Op->WinKaiserBesselDerived(w, T(5), n); },
        [&](T *w, int32_t n) { Op->WinKaiserAlpha(w, T(5), n); },
        [&](T *w, int32_t n) { Op->WinTukey(w, T(0.5), n); },
        [&](T *w, int32_t n) { Op->WinDolphChebyshev(w, T(0.001), n); },
        [&](T *w, int32_t n) { Op->WinGaussian(w, T(0.5), n); },
    };
    for (size_t uCall = 0; uCall < Calls.size(); uCall++) {
        for (const int32_t lLength : {0, -3}) {
            T Win[4] = {9, 9, 9, 9};
            Calls[uCall](Win, lLength);
            for (T Value : Win)
                EXPECT_EQ(Value, T(9)) << "operation " << uCall << " n " << lLength;
        }
    }
}

// Restores the OpenMP default team size when a test is done with it.
class clTeamSize {
public:
    clTeamSize() : iSaved(omp_get_max_threads()) {}
    ~clTeamSize() { omp_set_num_threads(iSaved); }
    clTeamSize(const clTeamSize &) = delete;
    clTeamSize &operator=(const clTeamSize &) = delete;

private:
    int iSaved;
};

TYPED_TEST(KaiserWindows, ParallelWindowsDoNotDependOnTheTeamSize)
{
    using T = TypeParam;
    auto Op = NewOp();
    clTeamSize Restore;
    const int32_t lLength = 1001;
    auto Run = [&](int iThreads) {
        omp_set_num_threads(iThreads);
        std::vector<T> All(3 * static_cast<size_t>(lLength));
        Op->WinKaiser(All.data(), T(12), lLength);
        Op->WinKaiserAlpha(All.data() + lLength, T(8.75), lLength);
        Op->WinDolphChebyshev(All.data() + 2 * lLength, static_cast<T>(std::ldexp(1.0, -32)),
                              lLength);
        return All;
    };
    const std::vector<T> One = Run(1);
    for (const int iThreads : {2, 8, 13}) {
        const std::vector<T> Many = Run(iThreads);
        EXPECT_EQ(0, std::memcmp(One.data(), Many.data(), One.size() * sizeof(T)))
            << iThreads << " threads";
    }
}

} // namespace
