// Impulse phase analysis: the same magnitude response with minimum, linear or blended phase,
// cut out of the circular result; what it does with silence and impulses, with inputs of a
// known minimum-phase twin, and with the object's transform.
#include "dsp/dspop/dspop.h"
#include "tests/support/dspop_access.h"
#include "tests/support/fft_setup_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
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

std::vector<double> Phase(clDSPOp &Op, const std::vector<double> &Input, double dPhase)
{
    std::vector<double> Output(Input.size(), 7.0);
    Op.ImpulsePhase(Output.data(), Input.data(), static_cast<int32_t>(Input.size()), dPhase);
    return Output;
}

// |X(f)| in extended precision, f in cycles per sample.
double Magnitude(const std::vector<double> &Values, long double ldFrequency)
{
    const long double ldTwoPi = 2 * std::acos(-1.0L);
    std::complex<long double> Sum = 0;
    for (size_t n = 0; n < Values.size(); n++) {
        long double ldTurns = ldFrequency * static_cast<long double>(n);
        ldTurns -= std::floor(ldTurns);
        Sum += static_cast<long double>(Values[n]) *
               std::complex<long double>(std::cos(ldTwoPi * ldTurns), -std::sin(ldTwoPi * ldTurns));
    }
    return static_cast<double>(std::abs(Sum));
}

size_t PeakOf(const std::vector<double> &Values)
{
    size_t uPeak = 0;
    for (size_t n = 1; n < Values.size(); n++)
        if (std::fabs(Values[n]) > std::fabs(Values[uPeak])) uPeak = n;
    return uPeak;
}

// A unit impulse (either polarity) stays one, minimum or linear phase: the result is cut out
// from one sample before the impulse, so it lands at index 1.
TEST(ImpulsePhase, UnitImpulseStaysAnImpulse)
{
    OpPtr Op = NewOp();
    for (size_t uCount : {3u, 8u}) {
        for (double dSign : {1.0, -1.0}) {
            for (double dPhase : {0.0, 1.0}) {
                std::vector<double> Input(uCount, 0.0);
                Input[0] = dSign;
                const std::vector<double> Output = Phase(*Op, Input, dPhase);
                for (size_t n = 0; n < uCount; n++)
                    EXPECT_NEAR(Output[n], n == 1 ? 1.0 : 0.0, 1e-12)
                        << uCount << " samples, sign " << dSign << ", phase " << dPhase << ", at "
                        << n;
            }
        }
    }
}

// Silence has no energy in any bin and stays silent: a bin without energy counts as the
// magnitude floor 2^-52, not as 1 (which would turn silence into a unit impulse).
TEST(ImpulsePhase, SilenceStaysSilent)
{
    OpPtr Op = NewOp();
    for (size_t uCount : {4u, 16u}) {
        for (double dPhase : {0.0, 0.5, 1.0}) {
            const std::vector<double> Output = Phase(*Op, std::vector<double>(uCount, 0.0), dPhase);
            for (size_t n = 0; n < uCount; n++)
                EXPECT_LE(std::fabs(Output[n]), 2 * kEpsD)
                    << uCount << " samples, phase " << dPhase << ", at " << n;
        }
    }
}

// A maximum-phase input becomes its minimum-phase twin with the same magnitude: {0.5, 1}
// becomes {1, 0.5}, and the time-reversed decay 0.7^(19 - n) (zeros at radius 0.7, all
// inside the unit circle once reversed back) becomes 0.7^n. The cepstrum of such short inputs
// decays like 0.7^n, so its time aliasing over 64 times the length is far below rounding.
TEST(ImpulsePhase, MaximumPhaseBecomesMinimumPhase)
{
    OpPtr Op = NewOp();
    const std::vector<double> Pair = Phase(*Op, {0.5, 1.0, 0.0, 0.0}, 0.0);
    const double PairExpected[] = {0.0, 1.0, 0.5, 0.0};
    for (size_t n = 0; n < 4; n++)
        EXPECT_NEAR(Pair[n], PairExpected[n], 1e-12) << n;

    std::vector<double> Reversed(24, 0.0);
    for (int n = 0; n < 20; n++)
        Reversed[static_cast<size_t>(n)] = std::pow(0.7, 19 - n);
    const std::vector<double> Minimum = Phase(*Op, Reversed, 0.0);
    EXPECT_NEAR(Minimum[0], 0.0, 1e-12);
    for (int n = 0; n < 20; n++)
        EXPECT_NEAR(Minimum[static_cast<size_t>(n + 1)], std::pow(0.7, n), 1e-12) << n;
    for (size_t n = 21; n < 24; n++)
        EXPECT_NEAR(Minimum[n], 0.0, 1e-12) << n;
}

// Every phase keeps the magnitude response (to the 2^-32 flatness where the result is cut);
// linear phase (1) is symmetric about its peak, minimum phase (0) starts at once.
TEST(ImpulsePhase, KeepsTheMagnitudeAtEveryPhase)
{
    std::vector<double> Input(160, 0.0);
    for (int n = 0; n < 20; n++)
        Input[static_cast<size_t>(n)] = std::pow(0.7, 19 - n) * (n % 3 == 0 ? -1.0 : 1.0);
    OpPtr Op = NewOp();
    for (double dPhase : {0.0, 0.5, 1.0}) {
        const std::vector<double> Output = Phase(*Op, Input, dPhase);
        for (int k = 0; k <= 64; k++) {
            const long double ldFrequency = k / 128.0L;
            EXPECT_NEAR(Magnitude(Output, ldFrequency), Magnitude(Input, ldFrequency), 1e-8)
                << "phase " << dPhase << ", at " << static_cast<double>(ldFrequency);
        }
        const size_t uPeak = PeakOf(Output);
        if (dPhase == 0.0) {
            EXPECT_LE(uPeak, 3u);
        }
        if (dPhase == 1.0) {
            ASSERT_GT(uPeak, 20u);
            for (size_t k = 1; k <= uPeak && uPeak + k < Output.size(); k++)
                EXPECT_NEAR(Output[uPeak - k], Output[uPeak + k], 1e-9) << k;
        }
    }
}

// The float overload runs the double one: its result is the double result rounded.
TEST(ImpulsePhase, FloatIsTheDoubleResultRounded)
{
    std::vector<float> Input(40, 0.0f);
    for (size_t n = 0; n < 12; n++)
        Input[n] = static_cast<float>(std::sin(0.9 * static_cast<double>(n)) *
                                      std::pow(0.8, 11.0 - static_cast<double>(n)));
    OpPtr Op = NewOp();
    for (float fPhase : {0.0f, 0.25f, 1.0f}) {
        std::vector<float> Output(Input.size());
        Op->ImpulsePhase(Output.data(), Input.data(), static_cast<int32_t>(Input.size()), fPhase);
        const std::vector<double> Wide =
            Phase(*Op, std::vector<double>(Input.begin(), Input.end()), fPhase);
        for (size_t n = 0; n < Input.size(); n++)
            EXPECT_EQ(Output[n], static_cast<float>(Wide[n])) << "phase " << fPhase << ", at " << n;
    }
}

// Counts without samples write nothing.
TEST(ImpulsePhase, NoSamplesWriteNothing)
{
    OpPtr Op = NewOp();
    for (int32_t lCount : {0, -3}) {
        double dSrc[2] = {1.0, 0.5}, dDst[2] = {7.0, 7.0};
        float fSrc[2] = {1.0f, 0.5f}, fDst[2] = {7.0f, 7.0f};
        Op->ImpulsePhase(dDst, dSrc, lCount, 0.0);
        Op->ImpulsePhase(fDst, fSrc, lCount, 1.0f);
        EXPECT_EQ(dDst[0], 7.0);
        EXPECT_EQ(dDst[1], 7.0);
        EXPECT_EQ(fDst[0], 7.0f);
        EXPECT_EQ(fDst[1], 7.0f);
    }
}

// The object's transform is borrowed and handed back (none, real, complex or cosine, of its
// size), also when the call fails: a NaN input leaves no centre to find; 2^22 samples need a
// time buffer of 2^31 bytes, beyond the buffer class; 2^21 samples get their buffers (never
// touched) but a transform of 2^27 points needs a 2^31-byte scratch block, so the set-up fails
// after the object's own transform was removed (tried with the cosine set-up, the one whose
// kind no flag records). A failure leaves dst as it was.
TEST(ImpulsePhase, RestoresTheTransformSetupAndFailsCleanly)
{
    const int32_t lHuge = 1 << 22;
    const std::vector<double> HugeInput(static_cast<size_t>(lHuge), 0.0);
    std::vector<double> HugeOutput(static_cast<size_t>(lHuge), 7.0);
    auto ExpectSizeRefused = [&](clDSPOp &Op, int32_t lCount) {
        try {
            Op.ImpulsePhase(HugeOutput.data(), HugeInput.data(), lCount, 0.0);
            ADD_FAILURE() << lCount << " samples were analysed";
        } catch (const std::runtime_error &Error) {
            EXPECT_STREQ(Error.what(), "clAlignedAlloc::SetSize(): lAllocSize < 0") << lCount;
        }
        EXPECT_EQ(HugeOutput.front(), 7.0);
        EXPECT_EQ(HugeOutput[static_cast<size_t>(lCount) - 1], 7.0);
    };
    for (const fft_setup::clSetupCase &Setup : fft_setup::Cases()) {
        OpPtr Op = NewOp();
        fft_setup::Apply(*Op, Setup);
        Phase(*Op, {0.5, 1.0, 0.25}, 0.0);
        EXPECT_TRUE(fft_setup::HasSetup(*Op, Setup, clDSPOpTestAccess::Transform(*Op)))
            << Setup.cpName;
        float fOut[5];
        const float fIn[5] = {1.0f, -0.5f, 0.25f, 0.0f, 0.0f};
        Op->ImpulsePhase(fOut, fIn, 5, 0.5f);
        EXPECT_TRUE(fft_setup::HasSetup(*Op, Setup, clDSPOpTestAccess::Transform(*Op)))
            << Setup.cpName;

        const std::vector<double> Broken = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
        double dOut[3] = {7.0, 7.0, 7.0};
        try {
            Op->ImpulsePhase(dOut, Broken.data(), 3, 0.0);
            ADD_FAILURE() << "a NaN input gave a result";
        } catch (const std::runtime_error &Error) {
            EXPECT_STREQ(Error.what(), "clDSPOp::ImpulsePhase(): center not found");
        }
        for (double dValue : dOut)
            EXPECT_EQ(dValue, 7.0);
        EXPECT_TRUE(fft_setup::HasSetup(*Op, Setup, clDSPOpTestAccess::Transform(*Op)))
            << Setup.cpName << ", after NaN";

        for (int32_t lCount : {lHuge, lHuge / 2}) {
            // The set-up that fails locks a 2^30-byte block first; once is enough.
            if (lCount == lHuge / 2 && Setup.eKind != fft_setup::clKind::kCosine) continue;
            ExpectSizeRefused(*Op, lCount);
            EXPECT_TRUE(fft_setup::HasSetup(*Op, Setup, clDSPOpTestAccess::Transform(*Op)))
                << Setup.cpName << ", after " << lCount << " samples";
        }
    }
}

} // namespace
