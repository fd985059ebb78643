// FIR design: the windowed-sinc low-pass and high-pass, the flat-top designs, the minimum-phase
// and intermediate-phase forms, the emphasis filters and the Lanczos kernel, measured by what
// a listener hears of the installed filter: gain at 0 Hz, passband ripple, stopband level,
// cut-off, phase and where the energy lies.
#include "dsp/dspop/dspop.h"
#include "tests/support/dspop_access.h"
#include "tests/support/fft_setup_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using OpPtr = std::unique_ptr<clDSPOp>;

OpPtr NewOp()
{
    return OpPtr(dspop_new());
}

constexpr double kEpsD = std::numeric_limits<double>::epsilon(); // 2^-52
constexpr double kEpsF = std::numeric_limits<float>::epsilon();  // 2^-23

// The installed coefficients, read back as the type the design installed.
template <typename T> std::vector<T> Installed(clDSPOp &Op)
{
    clAlignedAlloc Copy;
    const int32_t lLength = Op.FIRGetCoefficients(Copy);
    EXPECT_EQ(static_cast<size_t>(Copy.GetSize()), lLength * sizeof(T))
        << "element type of the installed filter";
    const T *pCoeffs = static_cast<const T *>(Copy.GetPtr());
    return std::vector<T>(pCoeffs, pCoeffs + lLength);
}

template <typename T> std::vector<double> Widened(const std::vector<T> &Values)
{
    return std::vector<double>(Values.begin(), Values.end());
}

double Decibels(double dRatio)
{
    return 20.0 * std::log10(dRatio);
}

// |H(f)| = |sum h[n] e^(-i pi f n)| with f a fraction of the Nyquist frequency, summed in
// extended precision. On the grid f = k / lGrid every angle is reduced exactly (integer
// products modulo the period), so the measure reaches far below the -300 dB of a double
// filter's rounding.
class clResponse {
public:
    clResponse(const std::vector<double> &Coeffs, int32_t lGrid) : Taps(Coeffs), lPoints(lGrid)
    {
        const int64_t llPeriod = 2 * int64_t{lGrid};
        const long double ldStep = 2 * std::acos(-1.0L) / static_cast<long double>(llPeriod);
        for (int64_t m = 0; m < llPeriod; m++)
            Unit.emplace_back(std::cos(ldStep * m), -std::sin(ldStep * m));
    }

    double AtGrid(int64_t k) const
    {
        const int64_t llPeriod = 2 * int64_t{lPoints};
        std::complex<long double> Sum = 0;
        int64_t m = 0;
        for (double dTap : Taps) {
            Sum += static_cast<long double>(dTap) * Unit[static_cast<size_t>(m)];
            m = (m + k) % llPeriod;
        }
        return static_cast<double>(std::abs(Sum));
    }

    // The largest and the smallest |H| on the grid points in [dLow, dHigh].
    double Max(double dLow, double dHigh) const { return Extreme(dLow, dHigh, true); }
    double Min(double dLow, double dHigh) const { return Extreme(dLow, dHigh, false); }

    // The largest |20 log10 |H|| in [dLow, dHigh]: the ripple of a unit-gain band.
    double RippleDB(double dLow, double dHigh) const
    {
        return std::max(std::fabs(Decibels(Max(dLow, dHigh))),
                        std::fabs(Decibels(Min(dLow, dHigh))));
    }

private:
    double Extreme(double dLow, double dHigh, bool bMax) const
    {
        const int64_t llFirst = static_cast<int64_t>(std::ceil(dLow * lPoints));
        const int64_t llLast = static_cast<int64_t>(std::floor(dHigh * lPoints));
        double dResult = bMax ? 0.0 : std::numeric_limits<double>::infinity();
        for (int64_t k = std::max<int64_t>(llFirst, 0); k <= std::min<int64_t>(llLast, lPoints);
             k++)
            dResult = bMax ? std::max(dResult, AtGrid(k)) : std::min(dResult, AtGrid(k));
        return dResult;
    }

    std::vector<double> Taps;
    int32_t lPoints;
    std::vector<std::complex<long double>> Unit;
};

// |H| at an arbitrary frequency in cycles per sample, in extended precision.
double ResponseAt(const std::vector<double> &Coeffs, long double ldCyclesPerSample)
{
    const long double ldTwoPi = 2 * std::acos(-1.0L);
    std::complex<long double> Sum = 0;
    for (size_t uIndex = 0; uIndex < Coeffs.size(); uIndex++) {
        long double ldTurns = ldCyclesPerSample * static_cast<long double>(uIndex);
        ldTurns -= std::floor(ldTurns);
        Sum += static_cast<long double>(Coeffs[uIndex]) *
               std::complex<long double>(std::cos(ldTwoPi * ldTurns), -std::sin(ldTwoPi * ldTurns));
    }
    return static_cast<double>(std::abs(Sum));
}

long double SumOf(const std::vector<double> &Values)
{
    long double ldSum = 0;
    for (double dValue : Values)
        ldSum += dValue;
    return ldSum;
}

size_t PeakOf(const std::vector<double> &Values)
{
    size_t uPeak = 0;
    for (size_t uIndex = 1; uIndex < Values.size(); uIndex++)
        if (std::fabs(Values[uIndex]) > std::fabs(Values[uPeak])) uPeak = uIndex;
    return uPeak;
}

// The energy-weighted mean time in samples: where a listener hears the filter's impulse.
double EnergyCentroid(const std::vector<double> &Values)
{
    long double ldEnergy = 0, ldMoment = 0;
    for (size_t uIndex = 0; uIndex < Values.size(); uIndex++) {
        const long double ldSquare = static_cast<long double>(Values[uIndex]) * Values[uIndex];
        ldEnergy += ldSquare;
        ldMoment += ldSquare * static_cast<long double>(uIndex);
    }
    return static_cast<double>(ldMoment / ldEnergy);
}

// ---------------------------------------------------------------------------------------
// Windowed sinc: gain, taps and window.

enum class clDesign { kSinc, kFlatTop };

struct clSincCase {
    clDesign eDesign;
    bool bFloat;
    bool bFlag;
};

std::string Describe(const clSincCase &Case, double dCutoff, int32_t lTaps)
{
    return std::string(Case.eDesign == clDesign::kSinc ? "FIRDesign" : "FIRDesignHFT") +
           (Case.bFloat ? " float" : " double") + (Case.bFlag ? " flag" : "") + " cutoff " +
           std::to_string(dCutoff) + ", " + std::to_string(lTaps) + " taps";
}

// Designs and returns the installed coefficients, widened to double.
std::vector<double> DesignSinc(clDSPOp &Op, const clSincCase &Case, double dCutoff, int32_t lTaps)
{
    if (Case.eDesign == clDesign::kSinc) {
        if (Case.bFloat) {
            Op.FIRDesign(static_cast<float>(dCutoff), lTaps, Case.bFlag);
            return Widened(Installed<float>(Op));
        }
        Op.FIRDesign(dCutoff, lTaps, Case.bFlag);
        return Installed<double>(Op);
    }
    if (Case.bFloat) {
        Op.FIRDesignHFT(static_cast<float>(dCutoff), lTaps, Case.bFlag);
        return Widened(Installed<float>(Op));
    }
    Op.FIRDesignHFT(dCutoff, lTaps, Case.bFlag);
    return Installed<double>(Op);
}

const clSincCase kSincCases[] = {
    {clDesign::kSinc, false, false},    {clDesign::kSinc, false, true},
    {clDesign::kSinc, true, false},     {clDesign::kSinc, true, true},
    {clDesign::kFlatTop, false, false}, {clDesign::kFlatTop, false, true},
    {clDesign::kFlatTop, true, false},  {clDesign::kFlatTop, true, true},
};

// Unit gain at 0 Hz for the low-pass, none for the high-pass, which is the unit tap at the
// centre minus the low-pass; for even and odd counts, one tap included. The bound covers the
// rounding of N taps and the trimmed ends (each at most the epsilon of the installed type).
TEST(FIRDesignGain, LowPassSumsToOneHighPassToZero)
{
    OpPtr Op = NewOp();
    for (const clSincCase &Case : kSincCases) {
        for (int32_t lTaps : {1, 2, 3, 64, 65, 383, 384}) {
            for (double dCutoff : {0.5, 0.125}) {
                const std::string What = Describe(Case, dCutoff, lTaps);
                const int32_t lCount = lTaps % 2 == 0 ? lTaps - 1 : lTaps;
                const double dBound = 4.0 * lCount * (Case.bFloat ? kEpsF : kEpsD);

                const std::vector<double> LowPass = DesignSinc(*Op, Case, dCutoff, lTaps);
                ASSERT_GE(LowPass.size(), 1u) << What;
                EXPECT_LE(LowPass.size(), static_cast<size_t>(lCount)) << What;
                EXPECT_NEAR(static_cast<double>(SumOf(LowPass)), 1.0, dBound) << What;

                const std::vector<double> HighPass = DesignSinc(*Op, Case, -dCutoff, lTaps);
                EXPECT_NEAR(static_cast<double>(SumOf(HighPass)), 0.0, dBound)
                    << What << ", high-pass";
                // The complement: high-pass = unit tap at the centre (the low-pass peak) minus
                // the low-pass, tap by tap; both trim the same ends.
                ASSERT_EQ(HighPass.size(), LowPass.size()) << What;
                const size_t uCenter = PeakOf(LowPass);
                for (size_t i = 0; i < LowPass.size(); i++)
                    ASSERT_NEAR(HighPass[i] + LowPass[i], i == uCenter ? 1.0 : 0.0, dBound)
                        << What << ", tap " << i;
            }
        }
    }
}

// An even count designs one tap less; the Dolph-Chebyshev design is symmetric (linear phase).
TEST(FIRDesignTaps, EvenCountDesignsTheOddCountBelow)
{
    OpPtr Op = NewOp();
    Op->FIRDesign(0.3, 384, false);
    const std::vector<double> Even = Installed<double>(*Op);
    Op->FIRDesign(0.3, 383, false);
    const std::vector<double> Odd = Installed<double>(*Op);
    EXPECT_EQ(Even, Odd);
    ASSERT_EQ(Odd.size(), 383u);
    for (size_t uIndex = 0; uIndex < Odd.size(); uIndex++)
        EXPECT_NEAR(Odd[uIndex], Odd[Odd.size() - 1 - uIndex], 4 * kEpsD) << uIndex;
}

// The window follows the count after the odd correction and the flag: the installed kernel is
// the sinc times the window that the object's own window operation gives (Dolph-Chebyshev up
// to 1023 taps, Kaiser alpha 5 from 1025, alpha 7 with the flag; HFT248D for the double flat-top
// design with the flag, HFT196D for the float one, HFT144D without). Kernels built here in
// extended precision; the bound is the rounding of N double taps, plus the float rounding of
// the float designs.
TEST(FIRDesignWindows, ChoiceFollowsCountAndFlag)
{
    using WindowFn = std::function<void(clDSPOp &, double *, int32_t)>;
    struct Case {
        clSincCase Design;
        int32_t lTaps;
        WindowFn Window;
        const char *cpWindow;
    };
    const Case Cases[] = {
        {{clDesign::kSinc, false, false},
         1024,
         [](clDSPOp &Op, double *w, int32_t n) {
             Op.WinDolphChebyshev(w, 5.960464477539063e-08, n);
         },
         "Dolph-Chebyshev"},
        {{clDesign::kSinc, false, false},
         1025,
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinKaiserAlpha(w, 5.0, n); },
         "Kaiser alpha 5"},
        {{clDesign::kSinc, false, false},
         1026,
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinKaiserAlpha(w, 5.0, n); },
         "Kaiser alpha 5"},
        {{clDesign::kSinc, false, true},
         101,
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinKaiserAlpha(w, 7.0, n); },
         "Kaiser alpha 7"},
        {{clDesign::kSinc, true, true},
         101,
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinKaiserAlpha(w, 7.0, n); },
         "Kaiser alpha 7"},
        {{clDesign::kFlatTop, false, true},
         201,
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinHFT248D(w, n, true); },
         "HFT248D"},
        {{clDesign::kFlatTop, true, true},
         201,
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinHFT196D(w, n, true); },
         "HFT196D"},
        {{clDesign::kFlatTop, false, false},
         201,
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinHFT144D(w, n, true); },
         "HFT144D"},
        {{clDesign::kFlatTop, true, false},
         201,
         [](clDSPOp &Op, double *w, int32_t n) { Op.WinHFT144D(w, n, true); },
         "HFT144D"},
    };
    const double dCutoff = 0.375;
    OpPtr Op = NewOp();
    for (const Case &Row : Cases) {
        const std::string What = Describe(Row.Design, dCutoff, Row.lTaps) + " with " + Row.cpWindow;
        const int32_t lCount = Row.lTaps % 2 == 0 ? Row.lTaps - 1 : Row.lTaps;
        const int32_t lCenter = (lCount - 1) / 2;
        std::vector<double> Window(static_cast<size_t>(lCount));
        Row.Window(*Op, Window.data(), lCount);
        std::vector<long double> Kernel(static_cast<size_t>(lCount));
        const long double ldStep = std::acos(-1.0L) * dCutoff;
        long double ldSum = 0;
        for (int32_t i = 0; i < lCount; i++) {
            const long double ldX = static_cast<long double>(i - lCenter) * ldStep;
            Kernel[static_cast<size_t>(i)] =
                (i == lCenter ? 1.0L : std::sin(ldX) / ldX) * Window[static_cast<size_t>(i)];
            ldSum += Kernel[static_cast<size_t>(i)];
        }
        for (long double &ldTap : Kernel)
            ldTap /= ldSum;

        const std::vector<double> Taps = DesignSinc(*Op, Row.Design, dCutoff, Row.lTaps);
        const double dPeak = static_cast<double>(Kernel[static_cast<size_t>(lCenter)]);
        const double dBound =
            4.0 * lCount * kEpsD * dPeak + (Row.Design.bFloat ? kEpsF * dPeak : 0.0);
        // Trimmed ends are at most the epsilon of the installed type.
        const double dTrim = (Row.Design.bFloat ? kEpsF : kEpsD) + dBound;
        const size_t uOffset = static_cast<size_t>(lCenter) - PeakOf(Taps);
        ASSERT_LE(uOffset + Taps.size(), Kernel.size()) << What;
        for (size_t i = 0; i < Kernel.size(); i++) {
            const double dExpected = static_cast<double>(Kernel[i]);
            if (i < uOffset || i >= uOffset + Taps.size())
                ASSERT_LE(std::fabs(dExpected), dTrim) << What << ": trimmed tap " << i;
            else
                ASSERT_NEAR(Taps[i - uOffset], dExpected, dBound) << What << ": tap " << i;
        }
    }
}

// What a listener hears of each window: a flat passband, the cut-off at -6 dB (half
// amplitude), and a stopband beyond the window's main lobe at about the attenuation the window
// was chosen for. The main lobe's half-width in bins (2/N of the Nyquist frequency) is the
// window's: Dolph-Chebyshev for 2^-24 about 5.5, Kaiser sqrt(1 + alpha^2), HFT144D 7 and
// HFT248D 11. The designed attenuation: 144.5 dB for the Dolph-Chebyshev window, Kaiser's
// estimate beta / 0.1102 + 8.7 dB for the Kaiser windows (151 and 208 dB), the side-lobe level
// of the flat-top windows. A windowed sinc lies a little above or well below it, never far.
TEST(FIRDesignResponse, PassbandCutoffAndStopband)
{
    struct Case {
        clSincCase Design;
        double dCutoff;
        int32_t lTaps;
        int32_t lLobeBins;     // the stopband starts this many bins past the cut-off
        double dAttenuationDB; // designed
        double dRippleDB;      // bound on the passband ripple
    };
    const Case Cases[] = {
        {{clDesign::kSinc, false, false}, 0.5, 383, 6, 144.5, 1e-5},
        {{clDesign::kSinc, false, false}, -0.5, 383, 6, 144.5, 1e-5},
        {{clDesign::kSinc, false, false}, 0.25, 1025, 6, 151.2, 1e-5},
        {{clDesign::kSinc, false, true}, 0.25, 255, 8, 208.2, 1e-5},
        {{clDesign::kFlatTop, false, false}, 0.5, 383, 8, 144.0, 1e-5},
        {{clDesign::kFlatTop, false, true}, 0.5, 383, 12, 248.0, 1e-5},
    };
    OpPtr Op = NewOp();
    for (const Case &Row : Cases) {
        const std::string What = Describe(Row.Design, Row.dCutoff, Row.lTaps);
        const std::vector<double> Taps = DesignSinc(*Op, Row.Design, Row.dCutoff, Row.lTaps);
        const int32_t lCount = Row.lTaps % 2 == 0 ? Row.lTaps - 1 : Row.lTaps;
        const clResponse Response(Taps, 8 * lCount);
        const double dEdge = std::fabs(Row.dCutoff);
        const double dLobe = Row.lLobeBins * 2.0 / lCount;

        EXPECT_NEAR(Response.Max(dEdge, dEdge), 0.5, 1e-3) << What << ": cut-off";
        const bool bHighPass = Row.dCutoff < 0;
        const double dPassRipple = bHighPass ? Response.RippleDB(dEdge + dLobe, 1.0)
                                             : Response.RippleDB(0.0, dEdge - dLobe);
        EXPECT_LE(dPassRipple, Row.dRippleDB) << What << ": passband ripple";
        const double dStopDB = Decibels(bHighPass ? Response.Max(0.0, dEdge - dLobe)
                                                  : Response.Max(dEdge + dLobe, 1.0));
        EXPECT_LE(dStopDB, -Row.dAttenuationDB + 3.0) << What << ": stopband";
        EXPECT_GE(dStopDB, -Row.dAttenuationDB - 25.0) << What << ": stopband";
    }
}

// The float designs are the double designs rounded to float (trimmed with the float epsilon).
TEST(FIRDesignFloat, IsTheDoubleDesignRounded)
{
    struct Case {
        const char *cpName;
        bool bTrims; // the windowed-sinc designs trim their ends with the installed type's epsilon
        std::function<void(clDSPOp &)> Double;
        std::function<void(clDSPOp &)> Float;
    };
    const Case Cases[] = {
        {"FIRDesign", true, [](clDSPOp &Op) { Op.FIRDesign(0.25, 129, false); },
         [](clDSPOp &Op) { Op.FIRDesign(0.25f, 129, false); }},
        {"FIRDesign Kaiser", true, [](clDSPOp &Op) { Op.FIRDesign(0.25, 129, true); },
         [](clDSPOp &Op) { Op.FIRDesign(0.25f, 129, true); }},
        {"FIRDesignHFT", true, [](clDSPOp &Op) { Op.FIRDesignHFT(-0.25, 129, false); },
         [](clDSPOp &Op) { Op.FIRDesignHFT(-0.25f, 129, false); }},
        {"FIRDesignMinimumPhase", false,
         [](clDSPOp &Op) { Op.FIRDesignMinimumPhase(0.25, 127, 0.5, false); },
         [](clDSPOp &Op) { Op.FIRDesignMinimumPhase(0.25f, 127, 0.5f, false); }},
        {"FIRDesignEmphasis", false, [](clDSPOp &Op) { Op.FIRDesignEmphasis(44100.0, 257); },
         [](clDSPOp &Op) { Op.FIRDesignEmphasis(44100.0f, 257); }},
        {"FIRDesignDeemphasis", false, [](clDSPOp &Op) { Op.FIRDesignDeemphasis(48000.0, 128); },
         [](clDSPOp &Op) { Op.FIRDesignDeemphasis(48000.0f, 128); }},
        {"FIRDesignLanczos", false, [](clDSPOp &Op) { Op.FIRDesignLanczos(0.0, 3, 5); },
         [](clDSPOp &Op) { Op.FIRDesignLanczos(0.0f, 3, 5); }},
    };
    OpPtr Op = NewOp();
    for (const Case &Row : Cases) {
        Row.Double(*Op);
        std::vector<float> Expected;
        for (double dTap : Installed<double>(*Op))
            Expected.push_back(static_cast<float>(dTap));
        Row.Float(*Op);
        const std::vector<float> Actual = Installed<float>(*Op);
        if (Row.bTrims) {
            // The float epsilon may trim more of the ends than the double one did.
            auto First = std::find_if(Expected.begin(), Expected.end(),
                                      [](float f) { return std::fabs(f) > kEpsF; });
            auto Last = std::find_if(Expected.rbegin(), Expected.rend(),
                                     [](float f) { return std::fabs(f) > kEpsF; });
            Expected = std::vector<float>(First, Last.base());
        }
        EXPECT_EQ(Actual, Expected) << Row.cpName;
    }
}

// A design asked for no taps throws before anything changes: the installed filter stays.
TEST(FIRDesignErrors, NoTapsLeavesTheFilterAlone)
{
    struct Case {
        const char *cpText;
        std::function<void(clDSPOp &, int32_t)> Design;
    };
    const Case Cases[] = {
        {"clDSPOp::FIRDesign(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesign(0.5, n, false); }},
        {"clDSPOp::FIRDesign(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesign(0.5f, n, true); }},
        {"clDSPOp::FIRDesign(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesignHFT(0.5, n, true); }},
        {"clDSPOp::FIRDesign(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesignHFT(0.5f, n, false); }},
        {"clDSPOp::FIRDesign(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesignMinimumPhase(0.5, n, 0.0, false); }},
        {"clDSPOp::FIRDesign(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesignMinimumPhase(0.5f, n, 0.0f, false); }},
        {"clDSPOp::FIRDesignEmphasis(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesignEmphasis(44100.0, n); }},
        {"clDSPOp::FIRDesignEmphasis(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesignEmphasis(44100.0f, n); }},
        {"clDSPOp::FIRDesignDeemphasis(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesignDeemphasis(44100.0, n); }},
        {"clDSPOp::FIRDesignDeemphasis(): lTaps <= 0",
         [](clDSPOp &Op, int32_t n) { Op.FIRDesignDeemphasis(44100.0f, n); }},
    };
    const std::vector<double> Filter = {0.25, 0.5, 0.25};
    OpPtr Op = NewOp();
    Op->FFTInitialize(4096, true);
    for (const Case &Row : Cases) {
        for (int32_t lTaps : {0, -5}) {
            Op->FIRInitialize(Filter.data(), 3);
            try {
                Row.Design(*Op, lTaps);
                ADD_FAILURE() << Row.cpText << " not thrown for " << lTaps << " taps";
            } catch (const std::range_error &Error) {
                EXPECT_STREQ(Error.what(), Row.cpText);
            }
            EXPECT_EQ(Installed<double>(*Op), Filter) << Row.cpText;
        }
    }
    EXPECT_TRUE(fft_setup::HasSetup(*Op, fft_setup::Cases()[1], clDSPOpTestAccess::Transform(*Op)));
}

// ---------------------------------------------------------------------------------------
// Minimum phase and intermediate phase.

// The minimum-phase form keeps what a listener hears of the magnitude (the same response to
// within the cepstrum's time aliasing, and the stopband) and moves the energy to the start:
// the linear-phase filter is centred at (L - 1)/2, the minimum-phase one within its first
// tenth. The aliasing shrinks with the transform length, 32 times the filter length.
TEST(FIRDesignMinimumPhase, KeepsTheMagnitudeAndMovesTheEnergyForward)
{
    struct Case {
        double dCutoff;
        int32_t lTaps;
        double dMagnitudeBound; // |H_min - H_linear|
        double dStopDB;         // beyond the Dolph-Chebyshev main lobe (6 bins)
    };
    const Case Cases[] = {{0.5, 127, 1e-3, -120.0}, {0.25, 383, 3e-4, -130.0}};
    OpPtr Op = NewOp();
    for (const Case &Row : Cases) {
        Op->FIRDesign(Row.dCutoff, Row.lTaps, false);
        const std::vector<double> Linear = Installed<double>(*Op);
        Op->FIRDesignMinimumPhase(Row.dCutoff, Row.lTaps, 0.0, false);
        const std::vector<double> Minimum = Installed<double>(*Op);

        const int32_t lGrid = 8 * Row.lTaps;
        const clResponse Lin(Linear, lGrid), Min(Minimum, lGrid);
        double dWorst = 0;
        for (int64_t k = 0; k <= lGrid; k++)
            dWorst = std::max(dWorst, std::fabs(Min.AtGrid(k) - Lin.AtGrid(k)));
        EXPECT_LE(dWorst, Row.dMagnitudeBound) << Row.lTaps << " taps: magnitude";
        EXPECT_LE(Decibels(Min.Max(Row.dCutoff + 12.0 / Row.lTaps, 1.0)), Row.dStopDB)
            << Row.lTaps << " taps: stopband";
        EXPECT_NEAR(static_cast<double>(SumOf(Minimum)), 1.0, 1e-6)
            << Row.lTaps << " taps: gain at 0 Hz";

        EXPECT_NEAR(EnergyCentroid(Linear), (Linear.size() - 1) / 2.0, 1e-6);
        EXPECT_LT(EnergyCentroid(Minimum), Row.lTaps / 10.0) << Row.lTaps << " taps: energy";
        // Every start of the minimum-phase filter holds at least the energy of the same start
        // of the linear-phase one (the property that defines minimum phase), to the aliasing.
        long double ldMin = 0, ldLin = 0;
        for (size_t n = 0; n < std::max(Linear.size(), Minimum.size()); n++) {
            if (n < Minimum.size()) ldMin += static_cast<long double>(Minimum[n]) * Minimum[n];
            if (n < Linear.size()) ldLin += static_cast<long double>(Linear[n]) * Linear[n];
            ASSERT_GE(static_cast<double>(ldMin - ldLin), -2 * Row.dMagnitudeBound)
                << Row.lTaps << " taps, at " << n;
        }
    }
}

// Mix 1 gives the zero-phase response, delayed: a symmetric filter with the same magnitude.
TEST(FIRDesignMinimumPhase, FullMixIsLinearPhase)
{
    OpPtr Op = NewOp();
    Op->FIRDesign(0.5, 127, false);
    const std::vector<double> Linear = Installed<double>(*Op);
    Op->FIRDesignMinimumPhase(0.5, 127, 1.0, false);
    const std::vector<double> Mixed = Installed<double>(*Op);
    const size_t uPeak = PeakOf(Mixed);
    ASSERT_GE(uPeak, 63u);
    ASSERT_LT(uPeak + 63, Mixed.size());
    for (size_t k = 1; k <= uPeak && uPeak + k < Mixed.size(); k++)
        EXPECT_NEAR(Mixed[uPeak - k], Mixed[uPeak + k], 1e-9) << k;
    const clResponse Lin(Linear, 1024), Mix(Mixed, 1024);
    for (int64_t k = 0; k <= 1024; k++)
        ASSERT_NEAR(Mix.AtGrid(k), Lin.AtGrid(k), 1e-7) << k;
}

// The minimum-phase high-pass keeps 0 Hz out. Its linear-phase design sums to zero within
// rounding, so the 0 Hz bin of its spectrum can be at or below 2^-52; such a bin must count
// as (nearly) no energy, not as gain 1, or the high-pass would pass low frequencies.
TEST(FIRDesignMinimumPhase, HighPassKeepsLowFrequenciesOut)
{
    struct Case {
        double dCutoff;
        int32_t lTaps;
    };
    const Case Cases[] = {{-0.5, 127}, {-0.25, 127}, {-0.25, 255}, {-0.25, 383}, {-0.25, 1025}};
    OpPtr Op = NewOp();
    for (const Case &Row : Cases) {
        Op->FIRDesignMinimumPhase(Row.dCutoff, Row.lTaps, 0.0, false);
        const std::vector<double> Taps = Installed<double>(*Op);
        for (long double ldFrequency : {0.0L, 0.001L, 0.005L})
            EXPECT_LE(Decibels(ResponseAt(Taps, ldFrequency)), -120.0)
                << Row.lTaps << " taps, cut-off " << Row.dCutoff << ", at "
                << static_cast<double>(ldFrequency);
        EXPECT_NEAR(Decibels(ResponseAt(Taps, 0.45L)), 0.0, 0.01) << Row.lTaps << " taps: passband";
    }
}

// The object's transform is borrowed and handed back: none, real, complex or cosine, of its
// size; also when the design fails after its transforms (a NaN cut-off leaves no centre).
TEST(FIRDesignMinimumPhase, RestoresTheTransformSetup)
{
    for (const fft_setup::clSetupCase &Setup : fft_setup::Cases()) {
        OpPtr Op = NewOp();
        fft_setup::Apply(*Op, Setup);
        Op->FIRDesignMinimumPhase(0.5, 127, 0.0, false);
        EXPECT_TRUE(fft_setup::HasSetup(*Op, Setup, clDSPOpTestAccess::Transform(*Op)))
            << Setup.cpName;
        Op->FIRDesignMinimumPhase(0.25f, 64, 0.5f, true);
        EXPECT_TRUE(fft_setup::HasSetup(*Op, Setup, clDSPOpTestAccess::Transform(*Op)))
            << Setup.cpName;

        try {
            Op->FIRDesignMinimumPhase(std::numeric_limits<double>::quiet_NaN(), 31, 0.0, false);
            ADD_FAILURE() << "a NaN cut-off designed a filter";
        } catch (const std::runtime_error &Error) {
            EXPECT_STREQ(Error.what(), "clDSPOp::FIRDesignMinimumPhase(): center not found");
        }
        EXPECT_TRUE(fft_setup::HasSetup(*Op, Setup, clDSPOpTestAccess::Transform(*Op)))
            << Setup.cpName << ", after the failure";
    }
}

// ---------------------------------------------------------------------------------------
// Emphasis, de-emphasis and Lanczos.

// The 50/15 us de-emphasis curve, 10 log10((1 + (2 pi f 15us)^2) / (1 + (2 pi f 50us)^2)):
// -0.370 dB at 1 kHz, -7.602 dB at 10 kHz, -9.489 dB at 20 kHz; emphasis is its negative.
double DeemphasisDB(double dFrequency)
{
    const double dG = 2 * std::acos(-1.0) * 15e-6 * dFrequency;
    const double dP = 2 * std::acos(-1.0) * 50e-6 * dFrequency;
    return 10.0 * std::log10((1.0 + dG * dG) / (1.0 + dP * dP));
}

// The installed filters follow the analytic curve. The Kaiser window smooths the sampled curve
// over a few bins, most where the curve bends (around 1 to 5 kHz): about 0.012 dB at 257 taps,
// a quarter of that at 511. A spectrum mirrored one bin off moves the curve by 0.03 to 0.09 dB
// at 1, 5 and 10 kHz. Time 0 of the kernel sits at tap N/2.
TEST(FIRDesignEmphasis, FollowsTheAnalyticCurve)
{
    struct Case {
        double dSampleRate;
        int32_t lTaps;
        double dBoundDB;
    };
    const Case Cases[] = {{44100.0, 257, 0.02}, {44100.0, 256, 0.02}, {48000.0, 511, 0.006}};
    EXPECT_NEAR(DeemphasisDB(1000.0), -0.370, 5e-4);
    EXPECT_NEAR(DeemphasisDB(10000.0), -7.602, 5e-4);
    EXPECT_NEAR(DeemphasisDB(20000.0), -9.489, 5e-4);
    OpPtr Op = NewOp();
    for (const Case &Row : Cases) {
        for (const double dSign : {-1.0, 1.0}) {
            const char *cpName = dSign < 0 ? "de-emphasis" : "emphasis";
            if (dSign < 0)
                Op->FIRDesignDeemphasis(Row.dSampleRate, Row.lTaps);
            else
                Op->FIRDesignEmphasis(Row.dSampleRate, Row.lTaps);
            const std::vector<double> Taps = Installed<double>(*Op);
            ASSERT_EQ(Taps.size(), static_cast<size_t>(Row.lTaps));
            EXPECT_EQ(PeakOf(Taps), static_cast<size_t>(Row.lTaps / 2)) << cpName;
            for (double dFrequency : {1000.0, 5000.0, 10000.0, 20000.0}) {
                const double dLevel = Decibels(ResponseAt(Taps, dFrequency / Row.dSampleRate));
                EXPECT_NEAR(dLevel, dSign * -DeemphasisDB(dFrequency), Row.dBoundDB)
                    << cpName << ", " << Row.lTaps << " taps at " << Row.dSampleRate << " Hz, "
                    << dFrequency << " Hz";
            }
        }
    }
}

// Two lobes of two samples: nine taps, the values of a sin(pi x) sin(pi x / a) / (pi x)^2 at
// x = -2 .. 2 in steps of 1/2 (sin(pi) in double is 1.2e-16, not 0, hence the third tap).
TEST(FIRDesignLanczos, TwoLobesOfTwoSamples)
{
    OpPtr Op = NewOp();
    Op->FIRDesignLanczos(0.0, 2, 2);
    const std::vector<double> Taps = Installed<double>(*Op);
    const double Expected[] = {0.0, -0.0636843520278618, 0.0, 0.5731591682507563, 1.0};
    ASSERT_EQ(Taps.size(), 9u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_NEAR(Taps[i], Expected[i], 1e-16) << i;
        EXPECT_EQ(Taps[8 - i], Taps[i]) << i;
    }
    EXPECT_NE(Taps[2], 0.0);
    EXPECT_LT(std::fabs(Taps[2]), 1e-16);

    // b samples per lobe: the taps sum to about b (the kernel's integral is about 1).
    Op->FIRDesignLanczos(0.0, 3, 8);
    const std::vector<double> Wide = Installed<double>(*Op);
    EXPECT_EQ(Wide.size(), 49u);
    EXPECT_NEAR(static_cast<double>(SumOf(Wide)), 8.0, 0.1);
}

} // namespace
