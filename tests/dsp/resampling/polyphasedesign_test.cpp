// clPolyphaseDesign: the worked designs, their responses, the minimum-phase conversion, the
// window cache, the static checks and the refused designs.
#include "dsp/resampling/polyphasedesign.h"

#include "dsp/dspop/dspop.h"
#include "tests/support/error_text.h"
#include "tests/support/prototype_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<double> CoeffsOf(clPolyphaseDesign &Design)
{
    return std::vector<double>(Design.GetCoeffs(), Design.GetCoeffs() + Design.GetLength());
}

// Reaches the protected conversion.
class clDesignAccess : public clPolyphaseDesign {
public:
    using clPolyphaseDesign::MinimumPhase;
};

struct clWorkedRow {
    const char *cpName;
    bool bRates;
    int32_t lA; // ratio, or input rate
    int32_t lB; // output rate
    bool bShort;
    int32_t lUp, lDown, lPhases, lTaps, lLength, lDelay;
};

const clWorkedRow kWorked[] = {
    {"ratio 2", false, 2, 0, false, 2, 1, 2, 117, 234, 58},
    {"ratio 8 short", false, 8, 0, true, 8, 1, 8, 71, 568, 35},
    {"ratio -2", false, -2, 0, false, 1, 2, 1, 383, 383, 191},
    {"ratio -16", false, -16, 0, false, 1, 16, 1, 3057, 3057, 1528},
    {"44100 -> 352800", true, 44100, 352800, false, 8, 1, 8, 117, 936, 58},
    {"44100 -> 48000", true, 44100, 48000, false, 160, 147, 160, 117, 18720, 58},
    {"48000 -> 44100", true, 48000, 44100, false, 147, 160, 147, 209, 30723, 104},
    {"96000 -> 48000", true, 96000, 48000, false, 1, 2, 1, 383, 383, 191},
    {"96000 -> 44100 short", true, 96000, 44100, true, 147, 320, 147, 277, 40719, 138},
    {"44100 -> 44100", true, 44100, 44100, false, 1, 1, 1, 117, 117, 58},
};

TEST(PolyphaseDesign, WorkedDesigns)
{
    for (const clWorkedRow &Row : kWorked) {
        clPolyphaseDesign Design;
        if (Row.bRates)
            Design.Initialize(Row.lA, Row.lB, Row.bShort, false);
        else
            Design.Initialize(Row.lA, Row.bShort, false);
        int32_t lUp = 0, lDown = 0;
        Design.GetRatio(lUp, lDown);
        EXPECT_EQ(lUp, Row.lUp) << Row.cpName;
        EXPECT_EQ(lDown, Row.lDown) << Row.cpName;
        EXPECT_EQ(Design.GetPhases(), Row.lPhases) << Row.cpName;
        EXPECT_EQ(Design.GetTaps(), Row.lTaps) << Row.cpName;
        EXPECT_EQ(Design.GetLength(), Row.lLength) << Row.cpName;
        EXPECT_EQ(Design.GetDelay(), Row.lDelay) << Row.cpName;
        EXPECT_EQ(Design.IsDecimator(), Row.lDown > Row.lUp) << Row.cpName;
        // The middle phase has unit DC gain.
        std::vector<double> Phase(static_cast<size_t>(Design.GetTaps()));
        Design.GetPhase(Phase.data(), Design.GetPhases() / 2);
        double dSum = 0;
        for (double dValue : Phase)
            dSum += dValue;
        EXPECT_NEAR(dSum, 1.0, 1e-13) << Row.cpName;
    }
}

// Which window a design took shows in its coefficients: a fresh design by the window of
// the other kind at the same length differs.
TEST(PolyphaseDesign, WindowFollowsTheRemainder)
{
    // 44100 -> 48000 interpolates but has a remainder: Kaiser. Ratio 160 has the same
    // length and the Dolph-Chebyshev window; the two prototypes differ.
    clPolyphaseDesign Rational, Integer;
    Rational.Initialize(44100, 48000, false, false);
    Integer.Initialize(160, false, false);
    ASSERT_EQ(Rational.GetLength(), Integer.GetLength());
    EXPECT_NE(CoeffsOf(Rational), CoeffsOf(Integer));
    // Ratio 1 and equal rates: one Dolph-Chebyshev phase; ratio -1: 191 Kaiser taps.
    clPolyphaseDesign One, Equal, Minus;
    One.Initialize(1, false, false);
    Equal.Initialize(48000, 48000, false, false);
    Minus.Initialize(-1, false, false);
    EXPECT_EQ(CoeffsOf(One), CoeffsOf(Equal));
    EXPECT_EQ(Minus.GetTaps(), 191);
    EXPECT_TRUE(Minus.IsDecimator());
    EXPECT_FALSE(One.IsDecimator());
}

TEST(PolyphaseDesign, RateFormEqualsRatioForm)
{
    clPolyphaseDesign ByRates, ByRatio;
    ByRates.Initialize(96000, 48000, false, false);
    ByRatio.Initialize(-2, false, false);
    ASSERT_EQ(ByRates.GetLength(), ByRatio.GetLength());
    EXPECT_EQ(0, std::memcmp(ByRates.GetCoeffs(), ByRatio.GetCoeffs(),
                             sizeof(double) * static_cast<size_t>(ByRates.GetLength())));
}

// One object redesigning Kaiser -> Dolph-Chebyshev -> Kaiser at the same length gives what
// fresh objects give, so the cache never serves the wrong window.
TEST(PolyphaseDesign, WindowCacheKeepsDesignsExact)
{
    clPolyphaseDesign Reused, FreshKaiser, FreshDolph;
    FreshKaiser.Initialize(44100, 48000, false, false);
    FreshDolph.Initialize(160, false, false);
    Reused.Initialize(44100, 48000, false, false);
    EXPECT_EQ(CoeffsOf(Reused), CoeffsOf(FreshKaiser));
    Reused.Initialize(160, false, false);
    EXPECT_EQ(CoeffsOf(Reused), CoeffsOf(FreshDolph));
    Reused.Initialize(44100, 48000, false, false);
    EXPECT_EQ(CoeffsOf(Reused), CoeffsOf(FreshKaiser));
    Reused.Initialize(44100, 48000, false, false);
    EXPECT_EQ(CoeffsOf(Reused), CoeffsOf(FreshKaiser));
}

// The prototypes run at input rate x up; their gain there is up (each phase sums to ~1).
// Ripple to 20 kHz and attenuation from the first frequency that folds onto 20 kHz (the
// lower rate minus 20 kHz) up to the prototype's Nyquist frequency. The 117-tap phases
// roll off from about 19 kHz towards their cut-off at 21,025 Hz (0.27 dB at 20 kHz); the
// decimator's longer phases stay flat. Baselines: the measured values (0.266, 0.284,
// 0.0068 dB; 211.3, 207.6, 211.9 dB) rounded outward by about 1.5 dB of stopband, well
// inside the windows' side-lobe levels (Kaiser alpha 7 near -208 dB, Dolph-Chebyshev
// 2^-32 at -192.7 dB) and far above the double coefficients' rounding floor.
struct clResponseCase {
    const char *cpName;
    bool bRates;
    int32_t lA, lB;
    double dInRate;
    double dMaxRippleDb;
    double dMinStopDb;
};

TEST(PolyphaseDesign, Responses)
{
    const clResponseCase Cases[] = {
        {"ratio 2 at 44.1 kHz", false, 2, 0, 44100, 0.27, 210},
        {"44.1 -> 48 kHz", true, 44100, 48000, 44100, 0.29, 206},
        {"48 -> 44.1 kHz", true, 48000, 44100, 48000, 0.0075, 210},
    };
    for (const clResponseCase &Case : Cases) {
        clPolyphaseDesign Design;
        if (Case.bRates)
            Design.Initialize(Case.lA, Case.lB, false, false);
        else
            Design.Initialize(Case.lA, false, false);
        int32_t lUp = 0, lDown = 0;
        Design.GetRatio(lUp, lDown);
        const double dRate = Case.dInRate * lUp;
        const double dLower = std::min(Case.dInRate, Case.dInRate * lUp / lDown);
        const auto Response =
            prototype_response::Measure(Design.GetCoeffs(), Design.GetLength(), dRate);
        const double dGain = lUp;
        const double dRipple = Response.RippleDb(20000, dGain);
        const double dStop = Response.AttenuationDb(dLower - 20000, dRate / 2, dGain);
        std::printf("%s: ripple %.3g dB, stopband %.2f dB\n", Case.cpName, dRipple, dStop);
        EXPECT_LE(dRipple, Case.dMaxRippleDb) << Case.cpName;
        EXPECT_GE(dStop, Case.dMinStopDb) << Case.cpName;
    }
}

// Mix 0 keeps the magnitude response, moves the energy to the front and lowers the delay.
TEST(PolyphaseDesign, MinimumPhaseKeepsTheMagnitude)
{
    clPolyphaseDesign Linear, Minimum;
    Linear.Initialize(44100, 352800, false, false);
    Minimum.Initialize(44100, 352800, false, true);
    ASSERT_EQ(Minimum.GetLength(), Linear.GetLength());
    ASSERT_EQ(Minimum.GetTaps(), Linear.GetTaps());
    const double dRate = 352800;
    const auto LinearResponse =
        prototype_response::Measure(Linear.GetCoeffs(), Linear.GetLength(), dRate);
    const auto MinimumResponse =
        prototype_response::Measure(Minimum.GetCoeffs(), Minimum.GetLength(), dRate);
    const long double ldLinear0 = LinearResponse.Magnitude[0];
    const long double ldMinimum0 = MinimumResponse.Magnitude[0];
    long double ldWorst = 0;
    for (size_t k = 0; k < LinearResponse.Magnitude.size(); k++)
        ldWorst = std::max(ldWorst, std::fabs(MinimumResponse.Magnitude[k] / ldMinimum0 -
                                              LinearResponse.Magnitude[k] / ldLinear0));
    EXPECT_LT(20 * std::log10(static_cast<double>(ldWorst)), -120.0);
    auto Op = std::unique_ptr<clDSPOp>(dspop_new());
    EXPECT_LT(Op->PeakIndex(Minimum.GetCoeffs(), Minimum.GetLength()), 8 * 8);
    EXPECT_LT(Minimum.GetDelay(), 8);
    EXPECT_EQ(Linear.GetDelay(), 58);
    // The middle phase of the converted design sums to 1 as well.
    std::vector<double> Phase(static_cast<size_t>(Minimum.GetTaps()));
    Minimum.GetPhase(Phase.data(), 4);
    double dSum = 0;
    for (double dValue : Phase)
        dSum += dValue;
    EXPECT_NEAR(dSum, 1.0, 1e-13);
}

// Mix 0.75 on a ratio-2 design (taps 117, N 234, c 8192): taps and N quadruple and the
// 936 coefficients are the mixed response read from E = 1536 - 351 = 1185, so the delay
// point 0.75 x c/4 = 1536 lands 351 samples in, and the magnitude is kept.
TEST(PolyphaseDesign, MixedPhaseQuadruplesAndReadsFromE)
{
    clDesignAccess Mixed;
    Mixed.Initialize(2, false, false);
    clPolyphaseDesign Linear;
    Linear.Initialize(2, false, false);
    Mixed.MinimumPhase(0.75);
    EXPECT_EQ(Mixed.GetTaps(), 468);
    EXPECT_EQ(Mixed.GetLength(), 936);
    EXPECT_EQ(Mixed.GetPhases(), 2);
    auto Op = std::unique_ptr<clDSPOp>(dspop_new());
    const int32_t lPeak = Op->PeakIndex(Mixed.GetCoeffs(), Mixed.GetLength());
    // The minimum-phase part keeps a quarter of its phase: its peak, a few samples from
    // the front, moves the sum's peak a little past the delay point.
    EXPECT_GE(lPeak, 351);
    EXPECT_LE(lPeak, 351 + 40);
    const auto LinearResponse = prototype_response::Measure(Linear.GetCoeffs(), 234, 2.0, 64);
    const auto MixedResponse = prototype_response::Measure(Mixed.GetCoeffs(), 936, 2.0, 16);
    ASSERT_EQ(LinearResponse.Magnitude.size(), MixedResponse.Magnitude.size());
    // Passband and transition agree closely; the window of 936 samples keeps the mixed
    // response's tails down to the prototype's stopband.
    for (size_t k = 0; k < LinearResponse.Magnitude.size(); k += 7) {
        const long double ldDiff =
            std::fabs(MixedResponse.Magnitude[k] - LinearResponse.Magnitude[k]);
        EXPECT_LT(static_cast<double>(ldDiff), 1e-6) << k;
    }
}

void ExpectSame(clPolyphaseDesign &Design, const std::vector<double> &Coeffs, int32_t lTaps,
                int32_t lPhases, bool bDecimator, const char *cpWhere)
{
    EXPECT_EQ(CoeffsOf(Design), Coeffs) << cpWhere;
    EXPECT_EQ(Design.GetTaps(), lTaps) << cpWhere;
    EXPECT_EQ(Design.GetPhases(), lPhases) << cpWhere;
    EXPECT_EQ(Design.IsDecimator(), bDecimator) << cpWhere;
}

TEST(PolyphaseDesign, RefusedDesignsChangeNothing)
{
    clPolyphaseDesign Design;
    EXPECT_EQ(Design.GetDelay(), 0);
    EXPECT_EQ(Design.GetLength(), 0);
    EXPECT_EQ(Design.GetCoeffs(), nullptr);
    Design.Initialize(2, false, false);
    const std::vector<double> Coeffs = CoeffsOf(Design);

    EXPECT_EQ(ErrorText([&] { Design.Initialize(0, false, false); }), "lRatioP == 0");
    ExpectSame(Design, Coeffs, 117, 2, false, "ratio 0");
    EXPECT_EQ(ErrorText([&] { Design.Initialize(0, 44100, false, false); }),
              "lInRate == 0 || lOutRate == 0");
    EXPECT_EQ(ErrorText([&] { Design.Initialize(44100, 0, false, false); }),
              "lInRate == 0 || lOutRate == 0");
    ExpectSame(Design, Coeffs, 117, 2, false, "rate 0");
    // 117 x 2^22 coefficients pass the allocator's 32-bit byte size.
    EXPECT_EQ(ErrorText([&] { Design.Initialize(1 << 22, false, false); }),
              "clPolyphaseDesign::Initialize(): filter too long");
    EXPECT_EQ(ErrorText([&] { Design.Initialize(INT32_MIN, false, false); }),
              "clPolyphaseDesign::Initialize(): filter too long");
    ExpectSame(Design, Coeffs, 117, 2, false, "ratio too long");
    // Decimating by 2,000,000: 382,000,001 taps. The rate form has set its ratio fields.
    EXPECT_EQ(ErrorText([&] { Design.Initialize(2000000000, 1000, false, false); }),
              "clPolyphaseDesign::Initialize(): filter too long");
    ExpectSame(Design, Coeffs, 117, 2, true, "rates too long");

    EXPECT_EQ(ErrorText([&] { Design.Initialize(-44100, 48000, false, false); }),
              "clDSPOp::SmallestCommonMultiple(): either input is 0");
    EXPECT_EQ(ErrorText([&] { Design.Initialize(1, 1048577, false, false); }),
              "clDSPOp::SmallestCommonMultiple(): maximum factor exceeded");
    // After a refused rate form the design is initialised again and is whole.
    Design.Initialize(2, false, false);
    ExpectSame(Design, Coeffs, 117, 2, false, "again");
}

TEST(PolyphaseDesign, StaticChecks)
{
    EXPECT_FALSE(clPolyphaseDesign::CanConvert(0, 44100));
    EXPECT_FALSE(clPolyphaseDesign::CanConvert(44100, -1));
    EXPECT_FALSE(clPolyphaseDesign::CanConvert(1, 1048577));
    EXPECT_TRUE(clPolyphaseDesign::CanConvert(44100, 48000));
    EXPECT_TRUE(clPolyphaseDesign::CanConvert(1, 1048576));

    EXPECT_EQ(clPolyphaseDesign::GetMidRate(44100, 2822400, 8), 352800);
    EXPECT_EQ(clPolyphaseDesign::GetMidRate(44100, 705600, 8), 352800);
    EXPECT_EQ(clPolyphaseDesign::GetMidRate(44100, 705599, 8), 705599);
    for (const int32_t lIn : {0, -1, 1 << 27})
        EXPECT_EQ(clPolyphaseDesign::GetMidRate(lIn, 2822400, 8), 2822400) << lIn;
    EXPECT_EQ(clPolyphaseDesign::GetMidRate(44100, 2822400, 0), 2822400);
    EXPECT_EQ(clPolyphaseDesign::GetMidRate(44100, 2822400, -8), 2822400);
}

} // namespace
