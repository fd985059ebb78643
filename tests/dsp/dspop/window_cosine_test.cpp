// Cosine-sum and flat-top windows of clDSPOp.
#include "dsp/dspop/dspop.h"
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
#include <numeric>
#include <string>
#include <vector>

namespace {

// Checks the cosine-sum windows of clDSPOp, in double and in float, against sums worked out
// independently in extended precision. Two tables pair the overloads of each window with its
// coefficients and kind of period; RunFamily calls the overload for the element type, and
// ReferenceValue computes the expected element from the same table row. Tests outside this scheme
// pin small windows by value, compare scaled with unscaled results, measure side lobes and confirm
// that empty lengths leave memory untouched. The last test changes the OpenMP thread count, which
// is process-wide state, so a guard object puts it back.
std::unique_ptr<clDSPOp> NewOp()
{
    return std::unique_ptr<clDSPOp>(dspop_new());
}

// The gap between 1 and the next value of T, held as a double so that tolerances are computed
// without float rounding: about 2.2e-16 for double and 1.2e-7 for float.
template <typename T> constexpr double kEps = std::numeric_limits<T>::epsilon();

using WindowD = std::function<void(clDSPOp &, double *, int32_t)>;
using WindowF = std::function<void(clDSPOp &, float *, int32_t)>;

// One window family: both overloads, its period and its coefficients as published
// (a0, a1, ...; the window is a0 - a1 cos + a2 cos - ...).
struct clFamily {
    const char *cpName;
    WindowD Double;
    WindowF Float;
    bool bPeriodic; // period n, else n - 1
    // Coefficients are stored as magnitudes, the index being the harmonic. ReferenceValue supplies
    // the alternating signs, so a negative entry here would flip a term and also break
    // CoeffMagnitude.
    std::vector<long double> Coeffs;
    // The fixed families leave this at 0; only the side-lobe test reads it, and that test walks
    // the HFT table alone.
    double dSidelobeDecibels = 0; // the highest side lobe (flat-top HFT windows only)
};

// Call is pasted after "Op.", so it must use the parameter names w and n exactly. Commas inside
// its parentheses do not split the macro argument, and the type of w selects the double or the
// float overload.
#define WINDOW_D(Call) [](clDSPOp &Op, double *w, int32_t n) { Op.Call; }
#define WINDOW_F(Call) [](clDSPOp &Op, float *w, int32_t n) { Op.Call; }

std::vector<clFamily> FixedFamilies()
{
    // The period flag matters as much as the coefficients: WinBlackman without a parameter is
    // expected to repeat over n, but with alpha over n - 1. Alpha 0.16 gives (1 - 0.16)/2 = 0.42,
    // 0.5 and 0.16/2 = 0.08, the same three terms. FlatTop is not normalised; its coefficients add
    // up to 4.636.
    return {
        {"Hann", WINDOW_D(WinHann(w, n)), WINDOW_F(WinHann(w, n)), true, {0.5L, 0.5L}},
        {"Hamming", WINDOW_D(WinHamming(w, n)), WINDOW_F(WinHamming(w, n)), true, {0.54L, 0.46L}},
        {"Blackman",
         WINDOW_D(WinBlackman(w, n)),
         WINDOW_F(WinBlackman(w, n)),
         true,
         {0.42L, 0.5L, 0.08L}},
        {"BlackmanSymmetric",
         WINDOW_D(WinBlackmanSymmetric(w, n)),
         WINDOW_F(WinBlackmanSymmetric(w, n)),
         false,
         {0.42L, 0.5L, 0.08L}},
        {"Blackman alpha 0.16",
         WINDOW_D(WinBlackman(w, n, 0.16)),
         WINDOW_F(WinBlackman(w, n, 0.16f)),
         false,
         {0.42L, 0.5L, 0.08L}},
        {"Nuttall",
         WINDOW_D(WinNuttall(w, n)),
         WINDOW_F(WinNuttall(w, n)),
         false,
         {0.355768L, 0.487396L, 0.144232L, 0.012604L}},
        {"BlackmanHarris",
         WINDOW_D(WinBlackmanHarris(w, n)),
         WINDOW_F(WinBlackmanHarris(w, n)),
         false,
         {0.35875L, 0.48829L, 0.14128L, 0.01168L}},
        {"BlackmanNuttall",
         WINDOW_D(WinBlackmanNuttall(w, n)),
         WINDOW_F(WinBlackmanNuttall(w, n)),
         false,
         {0.3635819L, 0.4891775L, 0.1365995L, 0.0106411L}},
        {"FlatTop3",
         WINDOW_D(WinFlatTop3(w, n)),
         WINDOW_F(WinFlatTop3(w, n)),
         true,
         {0.2810639L, 0.5208972L, 0.1980399L}},
        {"FlatTop",
         WINDOW_D(WinFlatTop(w, n)),
         WINDOW_F(WinFlatTop(w, n)),
         false,
         {1.0L, 1.93L, 1.29L, 0.388L, 0.028L}},
    };
}

// The HFT windows unscaled, with their highest side lobes: the published levels, except that
// HFT169D's coefficients, stored to 8 decimals, settle at -167.9 dB rather than the -169.5 dB
// published for the unrounded design (measured alike at n = 256 and n = 1024).
std::vector<clFamily> HFTFamilies()
{
    // The last argument is false throughout because these coefficients start at a0 = 1 and
    // describe the window before it is scaled to a peak of 1; with true the reference sums would
    // no longer match.
    return {
        {"HFT144D",
         WINDOW_D(WinHFT144D(w, n, false)),
         WINDOW_F(WinHFT144D(w, n, false)),
         true,
         {1.0L, 1.96760033L, 1.57983607L, 0.81123644L, 0.22583558L, 0.02773848L, 0.0009036L},
         -144.1},
        {"HFT169D",
         WINDOW_D(WinHFT169D(w, n, false)),
         WINDOW_F(WinHFT169D(w, n, false)),
         true,
         {1.0L, 1.97441842L, 1.65409888L, 0.95788186L, 0.3367342L, 0.06364621L, 0.00521942L,
          0.00010599L},
         -167.9},
        {"HFT196D",
         WINDOW_D(WinHFT196D(w, n, false)),
         WINDOW_F(WinHFT196D(w, n, false)),
         true,
         {1.0L, 1.97928042L, 1.710288951L, 1.081629853L, 0.448734314L, 0.112376628L, 0.015122992L,
          0.000871252L, 0.000011896L},
         -196.2},
        {"HFT223D",
         WINDOW_D(WinHFT223D(w, n, false)),
         WINDOW_F(WinHFT223D(w, n, false)),
         true,
         {1.0L, 1.98298997309L, 1.75556083063L, 1.19037717712L, 0.56155440797L, 0.17296769663L,
          0.03233247087L, 0.00324954578L, 0.0001380104L, 0.00000132725L},
         -223.0},
        {"HFT248D",
         WINDOW_D(WinHFT248D(w, n, false)),
         WINDOW_F(WinHFT248D(w, n, false)),
         true,
         {1.0L, 1.985844164102L, 1.791176438506L, 1.282075284005L, 0.667777530266L, 0.240160796576L,
          0.056656381764L, 0.008134974479L, 0.00062454465L, 0.000019808998L, 0.000000132974L},
         -248.4},
    };
}

std::vector<clFamily> AllFamilies()
{
    std::vector<clFamily> All = FixedFamilies();
    // The loop keeps the returned temporary vector alive until it ends, so its elements can be
    // moved from safely instead of copied.
    for (clFamily &Family : HFTFamilies())
        All.push_back(std::move(Family));
    return All;
}

// The cosine sum in extended precision with the exact pi.
long double ReferenceValue(const clFamily &Family, int32_t i, int32_t lLength)
{
    // A symmetric window reaches its last element one full turn after the first, hence n - 1. Such
    // a family needs a length of at least 2, or the period becomes 0 and the next line divides by
    // it.
    const long double ldPeriod = Family.bPeriodic ? lLength : lLength - 1;
    const long double ldTurn = 2 * std::acos(-1.0L) * i / ldPeriod;
    long double ldSum = 0;
    // Odd terms are subtracted and even ones added. For Hann with n = 4, element 1 is a quarter
    // turn: 0.5 - 0.5 * 0 = 0.5. Element 2 is half a turn: 0.5 - 0.5 * (-1) = 1. At half a turn
    // the cosine's sign cancels the alternating one in every term, so the plain sum of the
    // coefficients remains.
    for (size_t k = 0; k < Family.Coeffs.size(); k++)
        ldSum +=
            (k % 2 ? -1 : 1) * Family.Coeffs[k] * std::cos(static_cast<long double>(k) * ldTurn);
    return ldSum;
}

// With no negative coefficients, their sum is both the bound on any element's size and the value
// at the centre. The tests use it for both: to scale tolerances and as the expected peak.
long double CoeffMagnitude(const clFamily &Family)
{
    // The start value sets the type of the running sum. A plain 0 would make it an int and cut off
    // every fraction.
    return std::accumulate(Family.Coeffs.begin(), Family.Coeffs.end(), 0.0L);
}

template <typename T> std::vector<T> RunFamily(const clFamily &Family, clDSPOp &Op, int32_t lLength)
{
    // The -7 fill makes an element that the call failed to write show up as a mismatch.
    std::vector<T> Win(static_cast<size_t>(lLength), T(-7));
    // Must be decided at compile time: Win.data() is a T*, and the call for the other element type
    // would not compile.
    if constexpr (std::is_same_v<T, double>)
        Family.Double(Op, Win.data(), lLength);
    else
        Family.Float(Op, Win.data(), lLength);
    return Win;
}

// Holds no state; it exists so that each typed test below is instantiated once for double and once
// for float.
template <typename T> class CosineWindows : public ::testing::Test {
};
using ElementTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(CosineWindows, ElementTypes);

// Every element of every family against the cosine sum of its published coefficients: an
// error is a few roundings of the element type on the scale of the coefficients, and the
// mirror relation of its period holds to the same rounding. The float windows use the
// coefficients rounded to float (one relative eps each), within the same allowance.
TYPED_TEST(CosineWindows, EveryFamilyIsItsCosineSum)
{
    using T = TypeParam;
    auto Op = NewOp();
    for (const clFamily &Family : AllFamilies()) {
        // For Hann the coefficients add up to 1, which allows about 3.6e-15 in double and 1.9e-6
        // in float. HFT248D adds up to about 7.03 and gets seven times as much, as its larger
        // terms round more coarsely.
        const double dTolerance = 16 * kEps<T> * static_cast<double>(CoeffMagnitude(Family));
        // These lengths give both kinds of window an even and an odd period: 16 is a period of 16
        // or 15, 17 one of 17 or 16. Only an even period has a sample at the centre.
        for (const int32_t lLength : {16, 17, 64}) {
            const std::vector<T> Win = RunFamily<T>(Family, *Op, lLength);
            const std::string Where = std::string(Family.cpName) + " n " + std::to_string(lLength);
            for (int32_t i = 0; i < lLength; i++)
                EXPECT_NEAR(Win[static_cast<size_t>(i)],
                            static_cast<double>(ReferenceValue(Family, i, lLength)), dTolerance)
                    << Where << " i " << i;
            const int32_t lPeriod = Family.bPeriodic ? lLength : lLength - 1;
            // Starts at 1 because the partner of element 0 is element lPeriod, which in a periodic
            // window lies one past the end of the vector.
            for (int32_t i = 1; i < lPeriod; i++)
                EXPECT_NEAR(Win[static_cast<size_t>(i)], Win[static_cast<size_t>(lPeriod - i)],
                            dTolerance)
                    << Where << " mirror " << i;
            // The unscaled peak is the sum of the coefficients, where a sample lies at the centre.
            if (lPeriod % 2 == 0) {
                EXPECT_NEAR(Win[static_cast<size_t>(lPeriod / 2)],
                            static_cast<double>(CoeffMagnitude(Family)), dTolerance)
                    << Where;
                // max_element returns the first of equal maxima, so this also requires every
                // element before the centre to be strictly smaller.
                EXPECT_EQ(std::max_element(Win.begin(), Win.end()) - Win.begin(), lPeriod / 2)
                    << Where;
            }
        }
    }
}

// Small windows of known value, and the published values of each window's peak and end.
struct clKnownCase {
    const char *cpName;
    WindowD Double;
    WindowF Float;
    int32_t lLength;
    // Must hold lLength values, since the checking loop runs over the computed window and indexes
    // this vector with the same i.
    std::vector<double> Expected;
    double dScale; // the size of the coefficients, for the tolerance
};

TEST(CosineWindowValues, SmallLengths)
{
    // The lengths put samples on quarter or half turns, where the cosines are 0, 1 or -1 and the
    // values can be added up by hand. Blackman at n = 4, element 1: 0.42 - 0 - 0.08 = 0.34.
    // FlatTop at n = 5 has period 4, so element 1 is 1 - 0 - 1.29 - 0 + 0.028 = -0.262. For the
    // HFT windows at n = 2, element 0 is the alternating sum and element 1 the plain sum.
    const std::vector<clKnownCase> Cases = {
        {"Hann", WINDOW_D(WinHann(w, n)), WINDOW_F(WinHann(w, n)), 4, {0, 0.5, 1, 0.5}, 1},
        {"Hamming",
         WINDOW_D(WinHamming(w, n)),
         WINDOW_F(WinHamming(w, n)),
         4,
         {0.08, 0.54, 1, 0.54},
         1},
        {"Blackman",
         WINDOW_D(WinBlackman(w, n)),
         WINDOW_F(WinBlackman(w, n)),
         4,
         {0, 0.34, 1, 0.34},
         1},
        {"BlackmanSymmetric",
         WINDOW_D(WinBlackmanSymmetric(w, n)),
         WINDOW_F(WinBlackmanSymmetric(w, n)),
         5,
         {0, 0.34, 1, 0.34, 0},
         1},
        {"Blackman alpha 0.16",
         WINDOW_D(WinBlackman(w, n, 0.16)),
         WINDOW_F(WinBlackman(w, n, 0.16f)),
         5,
         {0, 0.34, 1, 0.34, 0},
         1},
        {"Nuttall", WINDOW_D(WinNuttall(w, n)), WINDOW_F(WinNuttall(w, n)), 3, {0, 1, 0}, 1},
        {"BlackmanHarris",
         WINDOW_D(WinBlackmanHarris(w, n)),
         WINDOW_F(WinBlackmanHarris(w, n)),
         3,
         {0.00006, 1, 0.00006},
         1},
        {"BlackmanNuttall",
         WINDOW_D(WinBlackmanNuttall(w, n)),
         WINDOW_F(WinBlackmanNuttall(w, n)),
         3,
         {0.0003628, 1, 0.0003628},
         1},
        {"FlatTop3",
         WINDOW_D(WinFlatTop3(w, n)),
         WINDOW_F(WinFlatTop3(w, n)),
         4,
         {-0.0417934, 0.083024, 1.000001, 0.083024},
         1},
        {"FlatTop",
         WINDOW_D(WinFlatTop(w, n)),
         WINDOW_F(WinFlatTop(w, n)),
         5,
         {0, -0.262, 4.636, -0.262, 0},
         4.636},
        // The published HFT peaks (to their printed digits) at the centre of an even length.
        {"HFT144D",
         WINDOW_D(WinHFT144D(w, n, false)),
         WINDOW_F(WinHFT144D(w, n, false)),
         2,
         {0, 5.6131505},
         6},
        {"HFT169D",
         WINDOW_D(WinHFT169D(w, n, false)),
         WINDOW_F(WinHFT169D(w, n, false)),
         2,
         {0.00000002, 5.99210498},
         6},
        {"HFT196D",
         WINDOW_D(WinHFT196D(w, n, false)),
         WINDOW_F(WinHFT196D(w, n, false)),
         2,
         {0, 6.34831631},
         7},
        {"HFT223D",
         WINDOW_D(WinHFT223D(w, n, false)),
         WINDOW_F(WinHFT223D(w, n, false)),
         2,
         {0, 6.69917144},
         7},
        {"HFT248D",
         WINDOW_D(WinHFT248D(w, n, false)),
         WINDOW_F(WinHFT248D(w, n, false)),
         2,
         {0, 7.03247006},
         8},
    };
    auto Op = NewOp();
    for (const clKnownCase &Case : Cases) {
        std::vector<double> Double(static_cast<size_t>(Case.lLength), -7);
        std::vector<float> Float(static_cast<size_t>(Case.lLength), -7);
        Case.Double(*Op, Double.data(), Case.lLength);
        Case.Float(*Op, Float.data(), Case.lLength);
        // The 5e-9 is half a unit in the eighth decimal and dominates in double. In float the
        // rounding term takes over: with a scale of 6 it is about 1.1e-5.
        for (size_t i = 0; i < Double.size(); i++) {
            // The examples are printed to 7 or 8 decimals; the arithmetic adds a few roundings.
            EXPECT_NEAR(Double[i], Case.Expected[i], 5e-9 + 16 * kEps<double> * Case.dScale)
                << Case.cpName << " double " << i;
            EXPECT_NEAR(Float[i], Case.Expected[i], 5e-9 + 16 * kEps<float> * Case.dScale)
                << Case.cpName << " float " << i;
        }
    }
}

TEST(CosineWindowValues, FloatBlackmanEndsOnEitherSideOfZero)
{
    // In steps of 2^-25, float 0.42 is 14092861, 0.5 is 16777216 and 0.08 is 2684354.5. That
    // leaves minus half a step, -2^-26, while a first coefficient one step higher leaves plus half
    // a step. The order counts too: 0.42 + 0.08 added first rounds to 0.5 and the result would be
    // 0. Hence the exact comparisons, which pin both the coefficient's rounding and the order of
    // the sum.
    auto Op = NewOp();
    float Symmetric[5];
    float Periodic[4];
    Op->WinBlackmanSymmetric(Symmetric, 5);
    Op->WinBlackman(Periodic, 4);
    // 0.42000002 - 0.5 + 0.08 and 0.42 - 0.5 + 0.08 in float, cos(0) being 1.
    EXPECT_EQ(Symmetric[0], std::ldexp(1.0f, -26));
    EXPECT_EQ(Periodic[0], -std::ldexp(1.0f, -26));
}

TYPED_TEST(CosineWindows, BlackmanWithParameter)
{
    using T = TypeParam;
    auto Op = NewOp();
    std::vector<T> ByAlpha(33), Symmetric(33);
    // An explicit alpha of 0.16 should reproduce the symmetric Blackman window, though the last
    // bits may differ, so a few eps are allowed.
    Op->WinBlackman(ByAlpha.data(), 33, T(0.16));
    Op->WinBlackmanSymmetric(Symmetric.data(), 33);
    for (size_t i = 0; i < 33; i++)
        EXPECT_NEAR(ByAlpha[i], Symmetric[i], 4 * kEps<T>) << i;

    // Alpha 0 picks the value that makes the second and the last but one element vanish too.
    std::vector<T> Zeroed(20);
    // With c = cos(2 pi/19), element 1 vanishes when alpha = 1/(2 (1 + c)), about 0.257 for n =
    // 20. Elements 0 and 19 are zero for any alpha, and 18 follows from 1 by symmetry.
    Op->WinBlackman(Zeroed.data(), 20, T(0));
    for (const size_t i : {0, 1, 18, 19})
        EXPECT_NEAR(Zeroed[i], 0, 4 * kEps<T>) << i;
    // Element 2 comes to about 0.0085 here. Without this check a window of nothing but zeros would
    // pass.
    EXPECT_GT(Zeroed[2], T(0.001));
}

TYPED_TEST(CosineWindows, CosineSumOfPublishedCoefficients)
{
    using T = TypeParam;
    auto Op = NewOp();
    const int32_t lLength = 37;
    std::vector<T> Sum(lLength), Fixed(lLength);
    const T HannCoeffs[] = {T(0.5), T(0.5)};
    // The coefficients go in as positive magnitudes, and the result is held to WinHann, so
    // WinCosineSum must apply the alternating signs itself and use period n.
    Op->WinCosineSum(Sum.data(), lLength, HannCoeffs, 2);
    Op->WinHann(Fixed.data(), lLength);
    for (int32_t i = 0; i < lLength; i++)
        EXPECT_NEAR(Sum[static_cast<size_t>(i)], Fixed[static_cast<size_t>(i)], 4 * kEps<T>) << i;
    const T BlackmanCoeffs[] = {T(0.42), T(0.5), T(0.08)};
    Op->WinCosineSum(Sum.data(), lLength, BlackmanCoeffs, 3);
    Op->WinBlackman(Fixed.data(), lLength);
    for (int32_t i = 0; i < lLength; i++)
        EXPECT_NEAR(Sum[static_cast<size_t>(i)], Fixed[static_cast<size_t>(i)], 4 * kEps<T>) << i;
    // No terms: zeros.
    for (const int32_t lTerms : {0, -2}) {
        // Filled with 3 so that zeros must really be written. A term count of zero or less clears
        // the vector, unlike a length of zero or less, which leaves it alone.
        std::vector<T> Empty(5, T(3));
        Op->WinCosineSum(Empty.data(), 5, BlackmanCoeffs, lTerms);
        for (T Value : Empty)
            EXPECT_EQ(Value, T(0)) << lTerms;
    }
}

// The HFT windows scaled to a peak of 1 at the centre.
TYPED_TEST(CosineWindows, ScaledFlatTopPeaksAtOne)
{
    using T = TypeParam;
    auto Op = NewOp();
    // The lambdas refer to Op rather than own it, so it has to outlive this table. Wrapping the
    // calls gives five different methods one signature that the loop can index.
    const std::vector<std::function<void(T *, int32_t, bool)>> Scaled = {
        [&](T *w, int32_t n, bool b) { Op->WinHFT144D(w, n, b); },
        [&](T *w, int32_t n, bool b) { Op->WinHFT169D(w, n, b); },
        [&](T *w, int32_t n, bool b) { Op->WinHFT196D(w, n, b); },
        [&](T *w, int32_t n, bool b) { Op->WinHFT223D(w, n, b); },
        [&](T *w, int32_t n, bool b) { Op->WinHFT248D(w, n, b); },
    };
    for (size_t uFamily = 0; uFamily < Scaled.size(); uFamily++) {
        T Natural[8];
        T Unit[8];
        Scaled[uFamily](Natural, 8, false);
        Scaled[uFamily](Unit, 8, true);
        // These windows have period n, so for 8 elements the centre is element 4.
        EXPECT_EQ(std::max_element(Unit, Unit + 8) - Unit, 4) << uFamily;
        EXPECT_NEAR(Unit[4], 1, kEps<T>) << uFamily;
        EXPECT_NEAR(Unit[1], Unit[7], 8 * kEps<T>) << uFamily;
        // The scaling is one factor, 1 / (natural peak), on every element.
        const T Factor = T(1) / Natural[4];
        // Exact equality holds only for multiplying by the rounded reciprocal. Dividing each
        // element by the peak could differ in the last bit and fail here.
        for (size_t i = 0; i < 8; i++)
            EXPECT_EQ(Unit[i], Natural[i] * Factor) << uFamily << " " << i;
        // Nothing is written, nor scaled, for an empty length.
        for (const int32_t lLength : {0, -5}) {
            // Scaling is switched on so that a scaling step running on an empty window would be
            // noticed as well.
            T Untouched[2] = {5, 5};
            Scaled[uFamily](Untouched, lLength, true);
            EXPECT_EQ(Untouched[0], T(5));
            EXPECT_EQ(Untouched[1], T(5));
        }
    }
}

// The highest side lobe of each HFT window at its published level: the spectrum beyond the
// main lobe, whose edge is the first zero at bin K + 1 of the K-cosine window. The levels
// reach -248 dB, so only the double overloads are measured; float ones carry rounding noise
// near -150 dB.
TEST(CosineWindowValues, FlatTopSidelobesAtThePublishedLevel)
{
    auto Op = NewOp();
    const int32_t lLength = 256;
    for (const clFamily &Family : HFTFamilies()) {
        const std::vector<double> Win = RunFamily<double>(Family, *Op, lLength);
        // The coefficient count is K + 1, since it includes a0, so this is the edge bin as a
        // fraction of the sampling rate. HFT144D has 7 coefficients and gives 7/256, about 0.027.
        const double dEdge = static_cast<double>(Family.Coeffs.size()) / lLength;
        const auto Lobes = window_spectrum::MeasureSidelobes(Win.data(), lLength, dEdge, 8);
        EXPECT_NEAR(window_spectrum::Decibels(Lobes.dHighest), Family.dSidelobeDecibels, 0.3)
            << Family.cpName;
    }
}

TYPED_TEST(CosineWindows, EmptyLengthsWriteNothing)
{
    using T = TypeParam;
    auto Op = NewOp();
    const T Coeffs[] = {T(0.5), T(0.5)};
    std::vector<std::function<void(T *, int32_t)>> Calls = {
        [&](T *w, int32_t n) { Op->WinBlackman(w, n, T(0)); },
        [&](T *w, int32_t n) { Op->WinCosineSum(w, n, Coeffs, 2); },
    };
    // Kept in a named vector because the lambdas added below hold references to its elements and
    // run only in the later loop. Looping over the returned temporary directly would leave them
    // dangling.
    const std::vector<clFamily> Families = AllFamilies();
    for (const clFamily &Family : Families)
        Calls.push_back([&](T *w, int32_t n) {
            if constexpr (std::is_same_v<T, double>)
                Family.Double(*Op, w, n);
            else
                Family.Float(*Op, w, n);
        });
    // The index printed on failure follows the order of insertion: 0 is Blackman with alpha 0, 1
    // is the cosine sum, and from 2 on come the families in table order, starting with Hann.
    for (size_t uCall = 0; uCall < Calls.size(); uCall++) {
        for (const int32_t lLength : {0, -3}) {
            T Win[3] = {9, 9, 9};
            Calls[uCall](Win, lLength);
            for (T Value : Win)
                EXPECT_EQ(Value, T(9)) << "operation " << uCall << " n " << lLength;
        }
    }
}

TEST(CosineWindowValues, FlatTopDoubleAndFloatAgree)
{
    auto Op = NewOp();
    const int32_t lLength = 1000;
    for (const bool bScale : {false, true}) {
        std::vector<double> Double(lLength);
        std::vector<float> Float(lLength);
        // Each lambda writes into the same two vectors, so a pair's results must be compared
        // before the next pair runs and overwrites them.
        const std::vector<std::pair<std::function<void()>, std::function<void()>>> Pairs = {
            {[&] { Op->WinHFT144D(Double.data(), lLength, bScale); },
             [&] { Op->WinHFT144D(Float.data(), lLength, bScale); }},
            {[&] { Op->WinHFT169D(Double.data(), lLength, bScale); },
             [&] { Op->WinHFT169D(Float.data(), lLength, bScale); }},
            {[&] { Op->WinHFT196D(Double.data(), lLength, bScale); },
             [&] { Op->WinHFT196D(Float.data(), lLength, bScale); }},
            {[&] { Op->WinHFT223D(Double.data(), lLength, bScale); },
             [&] { Op->WinHFT223D(Float.data(), lLength, bScale); }},
            {[&] { Op->WinHFT248D(Double.data(), lLength, bScale); },
             [&] { Op->WinHFT248D(Float.data(), lLength, bScale); }},
        };
        for (size_t uPair = 0; uPair < Pairs.size(); uPair++) {
            Pairs[uPair].first();
            Pairs[uPair].second();
            // The assertion is fatal, so a mismatch ends the test instead of reporting up to a
            // thousand elements. The limit is absolute: unscaled peaks lie between 5.6 and 7.1,
            // where floats are about 4.8e-7 apart, so it allows some twenty float steps.
            for (int32_t i = 0; i < lLength; i++)
                ASSERT_LT(std::fabs(Double[static_cast<size_t>(i)] - Float[static_cast<size_t>(i)]),
                          1e-5)
                    << uPair << " scale " << bScale << " i " << i;
        }
    }
}

// Restores the OpenMP default team size when a test is done with it.
class clTeamSize {
public:
    // omp_get_max_threads reports the setting that omp_set_num_threads changes, so the value read
    // here is the right one to hand back in the destructor.
    clTeamSize() : iSaved(omp_get_max_threads()) {}
    ~clTeamSize() { omp_set_num_threads(iSaved); }
    // A copy would restore the saved value a second time, at the end of its own lifetime, possibly
    // in the middle of a test.
    clTeamSize(const clTeamSize &) = delete;
    clTeamSize &operator=(const clTeamSize &) = delete;

private:
    int iSaved;
};

TYPED_TEST(CosineWindows, FlatTopsDoNotDependOnTheTeamSize)
{
    using T = TypeParam;
    auto Op = NewOp();
    clTeamSize Restore;
    // Not a multiple of 2, 8 or 13, so an even split among the threads is impossible and the
    // boundaries between their shares differ from run to run.
    const int32_t lLength = 4099;
    auto RunAll = [&](int iThreads) {
        omp_set_num_threads(iThreads);
        // The five windows lie end to end in one buffer, each at its own multiple of lLength, so a
        // single comparison covers them all. Scaled and unscaled calls alternate to exercise both
        // settings.
        std::vector<T> All(5 * static_cast<size_t>(lLength));
        Op->WinHFT144D(All.data(), lLength, true);
        Op->WinHFT169D(All.data() + lLength, lLength, false);
        Op->WinHFT196D(All.data() + 2 * lLength, lLength, true);
        Op->WinHFT223D(All.data() + 3 * lLength, lLength, false);
        Op->WinHFT248D(All.data() + 4 * lLength, lLength, true);
        return All;
    };
    // The single-thread result is the yardstick for the larger teams.
    const std::vector<T> One = RunAll(1);
    for (const int iThreads : {2, 8, 13}) {
        const std::vector<T> Many = RunAll(iThreads);
        // Compares bits, not values, so even a last-bit change or a zero of the other sign counts
        // as a dependence on the team size.
        EXPECT_EQ(0, std::memcmp(One.data(), Many.data(), One.size() * sizeof(T)))
            << iThreads << " threads";
    }
}

} // namespace
