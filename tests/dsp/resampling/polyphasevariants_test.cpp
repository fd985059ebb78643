// The polyphase design variants: the recipes' shapes and windows, the phase conversions of
// Ext types 8 and 9, the window cache across recipes, the half-band zeros, the static
// checks, measured stopbands and the refused designs.
#include "dsp/resampling/polyphasevariants.h"

#include "dsp/dspop/dspop.h"
#include "tests/support/error_text.h"
#include "tests/support/prototype_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Checks polyphase filter designs from the outside: each test sets up a design through its ratio
// or rate form of Initialize and compares what the getters then report with numbers or
// coefficients worked out separately. Recipe rebuilds a prototype from sinc, window and gain, and
// ExpectRecipe compares it with a design's coefficients, the window being handed in as a callable.
// Other tests compare a design object that is used again with a fresh one, or read the error text
// and the state left after a refusal. Coefficients are copied into vectors here, so a copy stays
// valid when the same object is initialised again.
std::vector<double> CoeffsOf(const clPolyphaseDesign &Design)
{
    return std::vector<double>(Design.GetCoeffs(), Design.GetCoeffs() + Design.GetLength());
}

// Reaches the protected conversion of a linear Ext design.
class clExtAccess : public clPolyphaseExt {
public:
    using clPolyphaseDesign::MinimumPhase;
};

using clWindowFill = std::function<void(clDSPOp &, double *, int32_t)>;

// The recipe by hand: the sinc of step dStep around N/2, times the window, normalised by
// the middle phase.
std::vector<double> Recipe(int32_t lLength, int32_t lPhases, double dStep, const clWindowFill &Fill)
{
    // The sinc is centred on N/2 and each coefficient belongs to phase k mod lPhases. For Ext 0 x4
    // the centre is 468 / 2 = 234, and 234 mod 4 = 2 = lPhases / 2, so the middle phase is the one
    // that holds the peak.
    auto Op = std::unique_ptr<clDSPOp>(dspop_new());
    std::vector<double> h(static_cast<size_t>(lLength)), w(static_cast<size_t>(lLength));
    const int32_t c = lLength / 2;
    // The centre is set to 1 directly, so Sinc is not called with 0 here.
    for (int32_t k = 0; k < lLength; k++)
        h[static_cast<size_t>(k)] =
            k == c ? 1.0 : clDSPOp::Sinc(static_cast<double>(k - c) * dStep);
    Fill(*Op, w.data(), lLength);
    double dGain = 0;
    for (int32_t k = 0; k < lLength; k++) {
        h[static_cast<size_t>(k)] *= w[static_cast<size_t>(k)];
    }
    // The sum runs after windowing, because the window changes the gain. With one phase it starts
    // at 0 with step 1 and covers the whole prototype, so a decimator with a single phase gets
    // unity gain overall.
    for (int32_t k = lPhases / 2; k < lLength; k += lPhases)
        dGain += h[static_cast<size_t>(k)];
    for (double &v : h)
        v *= 1.0 / dGain;
    return h;
}

// Length and phase count come from the design itself, so this checks coefficients only; the shapes
// need their own expectations. A failed ASSERT leaves just this helper, and the calling test goes
// on.
void ExpectRecipe(const clPolyphaseDesign &Design, double dStep, const clWindowFill &Fill,
                  const char *cpWhere)
{
    const std::vector<double> Expected =
        Recipe(Design.GetLength(), Design.GetPhases(), dStep, Fill);
    const std::vector<double> Got = CoeffsOf(Design);
    ASSERT_EQ(Got.size(), Expected.size()) << cpWhere;
    double dWorst = 0;
    for (size_t k = 0; k < Got.size(); k++)
        dWorst = std::max(dWorst, std::fabs(Got[k] - Expected[k]));
    // The bound is absolute and close to double rounding at 1, so a different cut-off or window
    // shows, while a last-bit difference in the order of operations does not.
    EXPECT_LT(dWorst, 1e-15) << cpWhere;
}

const clWindowFill kNuttall = [](clDSPOp &Op, double *w, int32_t n) { Op.WinNuttall(w, n); };
const clWindowFill kHFT = [](clDSPOp &Op, double *w, int32_t n) { Op.WinHFT248D(w, n, true); };
// The parameter is captured by value because the returned callable outlives this call. The same
// holds for Dolph.
clWindowFill Kaiser(double dAlpha)
{
    return [dAlpha](clDSPOp &Op, double *w, int32_t n) { Op.WinKaiserAlpha(w, dAlpha, n); };
}
clWindowFill Dolph(double dLevel)
{
    return [dLevel](clDSPOp &Op, double *w, int32_t n) { Op.WinDolphChebyshev(w, dLevel, n); };
}

TEST(PolyphaseVariants, DesignShapes)
{
    // About 0.9535, the cut-off as a fraction of 22050, half of 44100. Dividing it by the up
    // factor turns it into a fraction of the prototype's own Nyquist frequency: 0.2384 for x4.
    const double kNormal = 21025.0 / 22050.0;
    // Make is a factory and not a finished design, so each design is built in its own loop pass
    // and released at the end of it. Some rows have over a million coefficients.
    struct clCase {
        const char *cpName;
        std::function<std::unique_ptr<clPolyphaseDesign>()> Make;
        int32_t lPhases, lTaps, lLength;
        bool bDecimator;
    };
    // The number of arguments picks the overload: two for ratio and type, three for input rate,
    // output rate and type. The inner lambda copies them, since it runs long after this call has
    // returned.
    auto Ext = [](auto... Args) {
        return [=] {
            auto Design = std::make_unique<clPolyphaseExt>();
            Design->Initialize(Args...);
            return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
        };
    };
    // In each row the length is phases times taps, and the phases are the reduced up factor: 48000
    // / 44100 = 160 / 147 gives 160. The type 2 rows fit 2^20 / phases - 1 taps, rounded down:
    // 65535 for 16 phases, 349524 for 3 and 1048575 for 1.
    const clCase Cases[] = {
        {"Ext 0 x4", Ext(4, 0u), 4, 117, 468, false},
        {"Ext 0 44.1 -> 48 kHz", Ext(44100, 48000, 0u), 160, 117, 18720, false},
        {"Ext 1 /3", Ext(-3, 1u), 1, 1533, 1533, true},
        {"Ext 1 /2", Ext(-2, 1u), 1, 1021, 1021, true},
        {"Ext 1 96 -> 48 kHz", Ext(96000, 48000, 1u), 1, 1021, 1021, true},
        {"Ext 2 x3", Ext(3, 2u), 3, 349524, 1048572, false},
        {"Ext 2 x16", Ext(16, 2u), 16, 65535, 1048560, false},
        {"Ext 2 /2", Ext(-2, 2u), 1, 1048575, 1048575, true},
        {"Ext 7 44.1 -> 48 kHz", Ext(44100, 48000, 7u), 160, 207, 33120, false},
        {"Halfband x2",
         [] {
             auto Design = std::make_unique<clPolyphaseHalfband>();
             Design->Initialize(2, 7.0);
             return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
         },
         2, 255, 510, false},
        {"Halfband /2",
         [] {
             // The same 510 coefficients as for x2, but counted as one phase of 510 taps and not
             // as two of 255.
             auto Design = std::make_unique<clPolyphaseHalfband>();
             Design->Initialize(-2, 7.0);
             return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
         },
         1, 510, 510, true},
        {"MQA 44.1 -> 48 kHz",
         [] {
             auto Design = std::make_unique<clPolyphaseMQA>();
             Design->Initialize(44100, 48000, false);
             return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
         },
         160, 47, 7520, false},
        {"Xtr /2",
         [] {
             // The ratio form gives 577 x 2 = 1154 taps, while the rate form of the same 2:1
             // reduction in the next row gives one more, 1155. The two forms are not
             // interchangeable here.
             auto Design = std::make_unique<clPolyphaseXtr>();
             Design->Initialize(-2, false);
             return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
         },
         1, 1154, 1154, true},
        {"Xtr 88.2 -> 44.1 kHz",
         [] {
             auto Design = std::make_unique<clPolyphaseXtr>();
             Design->Initialize(88200, 44100, false);
             return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
         },
         1, 1155, 1155, true},
        {"Lanczos x2",
         [] {
             // 23 is the kernel's half width in input samples: 2 x 23 + 1 = 47 taps per phase.
             auto Design = std::make_unique<clPolyphaseLanczos>();
             Design->Initialize(2, 23, false);
             return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
         },
         2, 47, 94, false},
        {"Octa 352.8 -> 2822.4 kHz",
         [] {
             auto Design = std::make_unique<clPolyphaseOcta>();
             Design->Initialize(352800, 2822400, false, false);
             return std::unique_ptr<clPolyphaseDesign>(std::move(Design));
         },
         8, 15, 120, false},
    };
    for (const clCase &Case : Cases) {
        const auto Design = Case.Make();
        EXPECT_EQ(Design->GetPhases(), Case.lPhases) << Case.cpName;
        EXPECT_EQ(Design->GetTaps(), Case.lTaps) << Case.cpName;
        EXPECT_EQ(Design->GetLength(), Case.lLength) << Case.cpName;
        EXPECT_EQ(Design->IsDecimator(), Case.bDecimator) << Case.cpName;
    }

    // The recipes' cut-offs and windows, against the same steps by hand.
    clPolyphaseExt Ext0, Ext1, Ext7, Ext7Down;
    Ext0.Initialize(4, 0u);
    ExpectRecipe(Ext0, kNormal / 4, kNuttall, "Ext 0 x4");
    Ext1.Initialize(-2, 1u);
    // A decimator by 2 has one phase, so the step is scaled by the rate reduction and not by a
    // phase count: 0.9535 x 0.5 = 0.4768.
    ExpectRecipe(Ext1, kNormal * 0.5, kHFT, "Ext 1 /2");
    Ext7.Initialize(8, 7u);
    // Type 7 changes its window with the direction: Dolph-Chebyshev when interpolating, Kaiser
    // when decimating. That is why both directions are compared.
    ExpectRecipe(Ext7, 20512.5 / 22050.0 / 8, Dolph(std::ldexp(1.0, -32)), "Ext 7 x8");
    Ext7Down.Initialize(-2, 7u);
    ExpectRecipe(Ext7Down, 20512.5 / 22050.0 * 0.5, Kaiser(7.0), "Ext 7 /2");
    clPolyphaseHalfband Half;
    Half.Initialize(2, 7.0);
    // The step is exactly one half with no margin below it, which is what puts zeros at the even
    // distances from the centre.
    ExpectRecipe(Half, 0.5, Kaiser(7.0), "Halfband x2");
    clPolyphaseMQA MQA;
    MQA.Initialize(4, false);
    ExpectRecipe(MQA, 19000.0 / 22050.0 / 4, kNuttall, "MQA x4");
    clPolyphaseXtr Xtr;
    Xtr.Initialize(2, false);
    // 253 / 256 of 22050 is about 21791 Hz, the 21.8 kHz cut that the stopband measurement below
    // relies on.
    ExpectRecipe(Xtr, 253.0 / 256.0 / 2, Kaiser(8.75), "Xtr x2");
    clPolyphaseOcta Octa, Narrow, NarrowHFT;
    Octa.Initialize(352800, 2822400, false, false);
    ExpectRecipe(Octa, 0.9 / 8, Dolph(std::ldexp(1.0, -32)), "Octa");
    // In the narrow designs the last flag selects the window: true gives Kaiser 8.75, false gives
    // HFT248D. The decimator by 2 has 2 x 19 + 1 = 39 taps and uses the step 0.1125 as it is,
    // while x4 has 19 taps and divides the step by its four phases.
    Narrow.Initialize(-2, true, true);
    EXPECT_EQ(Narrow.GetTaps(), 39);
    ExpectRecipe(Narrow, 0.1125, Kaiser(8.75), "Octa narrow /2");
    NarrowHFT.Initialize(4, true, false);
    EXPECT_EQ(NarrowHFT.GetTaps(), 19);
    ExpectRecipe(NarrowHFT, 0.1125 / 4, kHFT, "Octa narrow HFT x4");

    // Lanczos: the kernel spans the prototype, h[0] = 0, the centre the largest.
    clPolyphaseLanczos Lanczos;
    Lanczos.Initialize(2, 23, false);
    EXPECT_EQ(Lanczos.GetCoeffs()[0], 0.0);
    auto Op = std::unique_ptr<clDSPOp>(dspop_new());
    EXPECT_EQ(Op->PeakIndex(Lanczos.GetCoeffs(), 94), 47);
    // The peak at 47 lies 23.5 input samples in at two phases per sample; the delay is reported as
    // the whole number 23.
    EXPECT_EQ(Lanczos.GetDelay(), 23);
}

// Decimating Ext recipes multiply by the reduced down factor: at 4 -> 3 (up 3, down 4)
// type 7 has 207 x 4 + 1 taps; 48 -> 44.1 kHz (down 160) gives 33121 x 147 = 4,868,787
// coefficients the same way, a design the benchmark times.
TEST(PolyphaseVariants, RationalDecimatingExt)
{
    clPolyphaseExt Ext;
    Ext.Initialize(4, 3, 7u);
    EXPECT_EQ(Ext.GetTaps(), 829);
    EXPECT_EQ(Ext.GetPhases(), 3);
    EXPECT_EQ(Ext.GetLength(), 2487);
    EXPECT_TRUE(Ext.IsDecimator());
    // The step is first divided by the up factor 3, then scaled by 3 / 4 because the output rate
    // is the lower one: 0.9303 / 3 x 0.75 is about 0.2326.
    ExpectRecipe(Ext, 20512.5 / 22050.0 / 3 * 0.75, Kaiser(7.0), "Ext 7 4 -> 3");
}

TEST(PolyphaseVariants, PhaseConversionsOfExt8And9)
{
    // The rate form gives the linear prototype of both types; the ratio form converts it
    // after normalising, without normalising again.
    clPolyphaseExt Mixed, Minimum;
    // Type 8 comes out four times as long as its linear prototype (4 x 414 = 1656), while type 9
    // keeps the 414.
    Mixed.Initialize(2, 8u);
    Minimum.Initialize(2, 9u);
    EXPECT_EQ(Mixed.GetTaps(), 828);
    EXPECT_EQ(Mixed.GetLength(), 1656);
    EXPECT_EQ(Minimum.GetTaps(), 207);
    EXPECT_EQ(Minimum.GetLength(), 414);
    clExtAccess Linear8, Linear9;
    // The rates 1 and 2 give the same up factor as the ratio 2 above, so the prototypes match and
    // only the conversion is left to compare.
    Linear8.Initialize(1, 2, 8u);
    Linear9.Initialize(1, 2, 9u);
    EXPECT_EQ(CoeffsOf(Linear8), CoeffsOf(Linear9));
    EXPECT_EQ(Linear8.GetLength(), 414);
    Linear8.MinimumPhase(0.75);
    Linear9.MinimumPhase(0.0);
    // Exact equality is intended: both sides must go through the same steps in the same order, and
    // a second normalisation would change the gain or the last bits.
    EXPECT_EQ(CoeffsOf(Linear8), CoeffsOf(Mixed));
    EXPECT_EQ(CoeffsOf(Linear9), CoeffsOf(Minimum));
    auto Op = std::unique_ptr<clDSPOp>(dspop_new());
    // The linear prototype of 414 coefficients would peak at 207; the minimum phase moves the
    // energy to the front.
    EXPECT_LT(Op->PeakIndex(Minimum.GetCoeffs(), 414), 40);
    // The delay point 0.75 x 16384/4 = 3072 sits 0.75 x 828 = 621 samples in.
    const int32_t lPeak = Op->PeakIndex(Mixed.GetCoeffs(), 1656);
    EXPECT_GE(lPeak, 621);
    EXPECT_LE(lPeak, 621 + 40);
}

TEST(PolyphaseVariants, WindowCacheAcrossRecipes)
{
    // Ext 7 and Ext 8 at 44.1 -> 48 kHz have the same length: the second takes HFT248D.
    clPolyphaseExt Reused, Fresh8, Fresh7;
    // Both lengths are 33120, so a window kept by length alone would leave type 8 with the
    // Dolph-Chebyshev window of type 7. Going back to type 7 afterwards tests the other direction,
    // each time against an object that never held another window.
    Reused.Initialize(44100, 48000, 7u);
    Reused.Initialize(44100, 48000, 8u);
    Fresh8.Initialize(44100, 48000, 8u);
    EXPECT_EQ(CoeffsOf(Reused), CoeffsOf(Fresh8));
    Reused.Initialize(44100, 48000, 7u);
    Fresh7.Initialize(44100, 48000, 7u);
    EXPECT_EQ(CoeffsOf(Reused), CoeffsOf(Fresh7));
}

TEST(PolyphaseVariants, HalfbandZerosAtEvenDistances)
{
    clPolyphaseHalfband Half;
    Half.Initialize(2, 7.0);
    const double *h = Half.GetCoeffs();
    // Zero within rounding: the sine of a rounded multiple of pi is some 1e-16.
    const int32_t c = 255;
    // At distance d the sinc's argument is d / 2, a whole number for even d. The last d is 254,
    // reaching indices 509 and 1; index 0 has no partner because the length is even.
    for (int32_t d = 2; c + d < 510; d += 2) {
        EXPECT_NEAR(h[c + d], 0.0, 5e-16) << d;
        EXPECT_NEAR(h[c - d], 0.0, 5e-16) << d;
    }
    // The neighbour of the centre is about sinc(0.5) = 2 / pi = 0.64. Without this line an
    // all-zero design would pass the loop.
    EXPECT_GT(std::fabs(h[c + 1]), 0.1);
}

TEST(PolyphaseVariants, StaticChecks)
{
    struct clExtCheck {
        int32_t lIn, lOut;
        uint32_t uType;
        bool bExpected;
    };
    // The check is stricter than Initialize: type 0 refuses 44100 -> 48000 here, although
    // DesignShapes builds that design. The rows also cover a zero and a negative rate, the unknown
    // type 14, and a ratio of 1048577, one above 2^20.
    const clExtCheck ExtChecks[] = {
        {44100, 48000, 0, false},  {44100, 88200, 0, true},   {44100, 44100, 0, true},
        {48000, 44100, 0, false},  {48000, 44100, 1, true},   {44100, 48000, 1, true},
        {88200, 44100, 4, true},   {48000, 44100, 4, false},  {48000, 44100, 5, true},
        {48000, 44100, 6, false},  {96000, 48000, 6, true},   {96000, 48000, 10, false},
        {44100, 48000, 10, false}, {44100, 176400, 13, true}, {44100, 48000, 7, true},
        {0, 48000, 1, false},      {44100, -1, 1, false},     {44100, 48000, 14, false},
        {1, 1048577, 1, false},
    };
    for (const clExtCheck &Check : ExtChecks)
        EXPECT_EQ(clPolyphaseExt::CanConvert(Check.lIn, Check.lOut, Check.uType), Check.bExpected)
            << Check.lIn << " -> " << Check.lOut << " type " << Check.uType;
    EXPECT_FALSE(clPolyphaseMQA::CanConvert(44100, 48000));
    EXPECT_TRUE(clPolyphaseMQA::CanConvert(44100, 352800));
    EXPECT_TRUE(clPolyphaseMQA::CanConvert(44100, 88200));
    // 384000 / 44100 is 1280 / 147, about 8.7, so a whole ratio is not required here, unlike for
    // Lanczos below.
    EXPECT_TRUE(clPolyphaseMQA::CanConvert(44100, 384000));
    EXPECT_FALSE(clPolyphaseMQA::CanConvert(48000, 44100));
    EXPECT_TRUE(clPolyphaseLanczos::CanConvert(44100, 88200));
    EXPECT_FALSE(clPolyphaseLanczos::CanConvert(44100, 48000));
    EXPECT_FALSE(clPolyphaseLanczos::CanConvert(88200, 44100));
    EXPECT_TRUE(clPolyphaseOcta::CanConvert(352800, 2822400, false));
    // 2822400 / 384000 is 7.35, not a whole number, and passes only with the last flag set.
    EXPECT_FALSE(clPolyphaseOcta::CanConvert(384000, 2822400, false));
    EXPECT_TRUE(clPolyphaseOcta::CanConvert(384000, 2822400, true));
    EXPECT_FALSE(clPolyphaseOcta::CanConvert(2822400, 352800, false));
    EXPECT_FALSE(clPolyphaseOcta::CanConvert(0, 352800, true));
    EXPECT_FALSE(clPolyphaseOcta::CanConvert(1, 1048577, true));
    // The MQA design serves a pair its check refuses, and one it accepts.
    clPolyphaseMQA MQA;
    MQA.Initialize(44100, 48000, false);
    MQA.Initialize(44100, 352800, true);
    // The second Initialize replaces the first one's 160 phases with 352800 / 44100 = 8.
    EXPECT_EQ(MQA.GetPhases(), 8);
}

// Measured stopbands: Xtr and Ext 7 at 44.1 -> 48 kHz, from the first frequency that folds
// onto 20 kHz (Xtr, cut at 21.8 kHz: from 22.5 kHz) to the prototype's Nyquist frequency.
// Baselines from the first run (Xtr 256.3 dB, ripple 7e-13 dB; Ext 7 208.1 dB, 0.456 dB at
// 20 kHz from its cut-off at 20.5 kHz) rounded outward by about 1.5 dB (Xtr: Kaiser alpha
// 8.75, 577 taps per phase; Ext 7: Dolph-Chebyshev 2^-32, 207 taps).
TEST(PolyphaseVariants, MeasuredStopbands)
{
    clPolyphaseXtr Xtr;
    Xtr.Initialize(44100, 48000, false);
    clPolyphaseExt Ext7;
    Ext7.Initialize(44100, 48000, 7u);
    struct clMeasure {
        const char *cpName;
        const clPolyphaseDesign *pDesign;
        // For Ext 7 this is 44100 - 20000 = 24100 Hz, the lowest image of the band up to 20 kHz.
        double dFrom;
        double dMinStopDb;
        double dMaxRippleDb;
    };
    const clMeasure Cases[] = {
        {"Xtr", &Xtr, 22500, 254.5, 1e-11},
        {"Ext 7", &Ext7, 24100, 206.5, 0.46},
    };
    for (const clMeasure &Case : Cases) {
        // The prototype runs at the input rate times its 160 phases, 7.056 MHz. With the middle
        // phase summing to 1, its gain at 0 Hz is near 160, the same figure that both measurements
        // below are given.
        const double dRate = 44100.0 * 160;
        const auto Response = prototype_response::Measure(Case.pDesign->GetCoeffs(),
                                                          Case.pDesign->GetLength(), dRate, 8);
        const double dStop = Response.AttenuationDb(Case.dFrom, dRate / 2, 160);
        const double dRipple = Response.RippleDb(20000, 160);
        std::printf("%s: ripple %.3g dB to 20 kHz, stopband %.2f dB from %.0f Hz\n", Case.cpName,
                    dRipple, dStop, Case.dFrom);
        EXPECT_GE(dStop, Case.dMinStopDb) << Case.cpName;
        EXPECT_LE(dRipple, Case.dMaxRippleDb) << Case.cpName;
    }
}

TEST(PolyphaseVariants, RefusedDesigns)
{
    clPolyphaseExt Ext;
    EXPECT_EQ(ErrorText([&] { Ext.Initialize(0, 1u); }),
              "clPolyphaseExt::Initialize(): lRatioP == 0");
    EXPECT_EQ(ErrorText([&] { Ext.Initialize(-4, 0u); }),
              "clPolyphaseExt::Initialize(): lRatioP < 0");
    EXPECT_EQ(ErrorText([&] { Ext.Initialize(48000, 44100, 0u); }),
              "clPolyphaseExt::Initialize(): decimation");
    // All three refusals came before any coefficients were made, so the object is still empty.
    EXPECT_EQ(Ext.GetLength(), 0);
    // An unknown type comes after the ratio fields.
    EXPECT_EQ(ErrorText([&] { Ext.Initialize(-3, 14u); }),
              "clPolyphaseExt::Initialize(): unknown filter");
    int32_t lUp = 0, lDown = 0;
    Ext.GetRatio(lUp, lDown);
    EXPECT_EQ(lUp, 1);
    EXPECT_EQ(lDown, 3);
    EXPECT_TRUE(Ext.IsDecimator());
    EXPECT_EQ(Ext.GetCoeffs(), nullptr);
    // Type 2 above up 524288 has no taps; a huge decimation too many.
    Ext.Initialize(4, 0u);
    // A copy, since comparing through the object's own pointer later would compare the
    // coefficients with themselves.
    const std::vector<double> Kept = CoeffsOf(Ext);
    // By the type 2 rule 2^20 / 524289 rounds down to 1, and less 1 that leaves 0 taps.
    EXPECT_EQ(ErrorText([&] { Ext.Initialize(1, 524289, 2u); }),
              "clPolyphaseExt::Initialize(): filter too long");
    // The ratio reduces to 2,000,000:1, and at roughly 510 taps per unit of down factor this would
    // be about a billion taps.
    EXPECT_EQ(ErrorText([&] { Ext.Initialize(2000000000, 1000, 1u); }),
              "clPolyphaseExt::Initialize(): filter too long");
    // With 2^30 phases, two taps per phase would already exceed the range of int32_t.
    EXPECT_EQ(ErrorText([&] { Ext.Initialize(1 << 30, 3u); }),
              "clPolyphaseExt::Initialize(): filter too long");
    EXPECT_EQ(CoeffsOf(Ext), Kept);

    clPolyphaseHalfband Half;
    EXPECT_EQ(ErrorText([&] { Half.Initialize(0, 7.0); }),
              "clPolyphaseHalfBand::Initialize(): lRatioP == 0");
    clPolyphaseMQA MQA;
    EXPECT_EQ(ErrorText([&] { MQA.Initialize(0, false); }),
              "clPolyphaseMQA::Initialize(): lRatioP == 0");
    EXPECT_EQ(ErrorText([&] { MQA.Initialize(-2, false); }),
              "clPolyphaseMQA::Initialize(): lRatioP < 0");
    EXPECT_EQ(ErrorText([&] { MQA.Initialize(48000, 44100, false); }),
              "clPolyphaseMQA::Initialize(): decimation");
    clPolyphaseXtr Xtr;
    EXPECT_EQ(ErrorText([&] { Xtr.Initialize(0, false); }),
              "clPolyphaseXtr::Initialize(): lRatioP == 0");
    clPolyphaseLanczos Lanczos;
    EXPECT_EQ(ErrorText([&] { Lanczos.Initialize(0, 23, false); }), "lRatioP <= 0");
    EXPECT_EQ(ErrorText([&] { Lanczos.Initialize(-2, 23, false); }), "lRatioP <= 0");
    EXPECT_EQ(ErrorText([&] { Lanczos.Initialize(48000, 44100, 23, false); }),
              "lInRate > lOutRate");
    // The refused calls left the phase count at 0.
    EXPECT_EQ(Lanczos.GetPhases(), 0);
    clPolyphaseOcta Octa;
    EXPECT_EQ(ErrorText([&] { Octa.Initialize(0, false, false); }),
              "clPolyphaseOcta::Initialize(): lRatioP == 0");
    EXPECT_EQ(ErrorText([&] { Octa.Initialize(-2, false, false); }),
              "clPolyphaseOcta::Initialize(): lRatioP < 0");
    EXPECT_EQ(ErrorText([&] { Octa.Initialize(2822400, 352800, false, false); }),
              "clPolyphaseOcta::Initialize(): decimation");
    // The negative rate is reported by the helper that works on the two rates, so the text carries
    // clDSPOp's name and not this class's.
    EXPECT_EQ(ErrorText([&] { Octa.Initialize(-44100, 48000, true, true); }),
              "clDSPOp::SmallestCommonMultiple(): either input is 0");
}

} // namespace
