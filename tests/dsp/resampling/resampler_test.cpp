// clReSampler: counts and delays per ratio, the shared table, both precisions, converter
// quality, the low-pass delay, refused ratios and the rounding edges of long streams.
#include "dsp/resampling/resampler.h"

#include "tests/support/error_text.h"
#include "tests/support/resample_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Drives clReSampler through its public calls, Initialize with a ratio and then Process block by
// block, and judges the returned counts and samples. The small subclass opens the inherited table
// pointer and the shared buffer to the test of table sharing. Most streams pass through RunBlocks,
// which sizes each output buffer with Room and joins what Process returns. An object carries its
// stream state from one Process call to the next, so comparisons use separate objects, or Reset,
// to start from the same point.
class clReSamplerAccess : public clReSampler {
public:
    const double *Table() const { return pTable; }
    static const void *SharedTable() { return TableBuffer.GetPtr(); }
};

// The fixed seed makes a run repeatable, and two objects can be fed identical input. Values lie in
// [-0.5, 0.5).
std::vector<double> Noise(size_t count, uint64_t uSeed)
{
    std::mt19937_64 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-0.5, 0.5);
    std::vector<double> Values(count);
    for (double &Value : Values)
        Value = Dist(Gen);
    return Values;
}

// Rounds up so that a fractional product still has space for its last output: 500 inputs at
// 160/147 make 544.2, hence 545.
int32_t Room(int32_t lSrcLen, double dRatio)
{
    return static_cast<int32_t>(std::ceil(lSrcLen * dRatio));
}

// Runs x in blocks of lBlock with the engine's dstLen; returns every output.
template <typename R>
std::vector<double> RunBlocks(R &Object, const std::vector<double> &In, int32_t lBlock,
                              double dRatio)
{
    std::vector<double> Out;
    std::vector<double> Buffer;
    // lBlock must be positive, or the loop would not advance properly. The last block is cut to
    // what is left of the input.
    for (size_t uPos = 0; uPos < In.size(); uPos += static_cast<size_t>(lBlock)) {
        const int32_t lLen = static_cast<int32_t>(std::min<size_t>(lBlock, In.size() - uPos));
        Buffer.resize(static_cast<size_t>(Room(lLen, dRatio)));
        const int32_t lGot = Object.Process(Buffer.data(), static_cast<int32_t>(Buffer.size()),
                                            In.data() + uPos, lLen);
        // Process may return fewer outputs than the buffer holds, so just the first lGot values
        // join the stream. Nothing is flushed after the last block, so the delayed tail of the
        // input stays in the object.
        Out.insert(Out.end(), Buffer.begin(), Buffer.begin() + lGot);
    }
    return Out;
}

TEST(ReSampler, CountsAndDelay)
{
    const std::vector<double> In = Noise(2000, 1);
    std::vector<double> Out(8000);
    clReSampler One;
    One.Initialize(1.0);
    EXPECT_EQ(One.GetDelay(), 63);
    std::vector<double> Stream;
    for (size_t uPos = 0; uPos < In.size(); uPos += 100) {
        ASSERT_EQ(One.Process(Out.data(), 100, In.data() + uPos, 100), 100);
        Stream.insert(Stream.end(), Out.begin(), Out.begin() + 100);
    }
    // Starts at 63 because n - 63 is unsigned and would wrap below that. At ratio 1 the output is
    // the input shifted by the delay, across the block borders too.
    for (size_t n = 63; n < Stream.size(); n++)
        ASSERT_NEAR(Stream[n], In[n - 63], 1e-12) << n;

    clReSampler Twice;
    Twice.Initialize(2.0);
    // The first call falls one short of 100 x 2 and later calls give the full 200, so the running
    // total stays one behind: 199, 399, 599.
    EXPECT_EQ(Twice.Process(Out.data(), 200, In.data(), 100), 199);
    EXPECT_EQ(Twice.Process(Out.data(), 200, In.data(), 100), 200);
    EXPECT_EQ(Twice.Process(Out.data(), 200, In.data(), 100), 200);

    clReSampler Half;
    Half.Initialize(0.5);
    EXPECT_EQ(Half.Process(Out.data(), 50, In.data(), 100), 50);
    EXPECT_EQ(Half.Process(Out.data(), 50, In.data(), 100), 50);
    // 101 inputs at ratio 0.5 are worth 50.5 outputs, so two calls must share 101 as 50 and 51.
    // Either order is accepted.
    const int32_t lA = Half.Process(Out.data(), 51, In.data(), 101);
    const int32_t lB = Half.Process(Out.data(), 51, In.data(), 101);
    EXPECT_EQ(lA + lB, 101);
    EXPECT_EQ(std::abs(lA - lB), 1);

    clReSampler Preload;
    Preload.Initialize(2.0);
    // A single input is not enough for an output yet, and an empty call is accepted without
    // disturbing the state: the next input brings two outputs.
    EXPECT_EQ(Preload.Process(Out.data(), 2, In.data(), 1), 0);
    EXPECT_EQ(Preload.Process(Out.data(), 2, In.data(), 0), 0);
    EXPECT_EQ(Preload.Process(Out.data(), 2, In.data(), 1), 2);

    // Reset starts over: the same outputs as a fresh object.
    Twice.Reset();
    clReSampler Fresh;
    Fresh.Initialize(2.0);
    // Both start as zeros, so an entry that neither call writes, such as the last one after a
    // count of 199, still compares equal.
    std::vector<double> A(200), B(200);
    EXPECT_EQ(Twice.Process(A.data(), 200, In.data(), 100),
              Fresh.Process(B.data(), 200, In.data(), 100));
    EXPECT_EQ(A, B);

    // Before Initialize nothing happens.
    clReSampler Never;
    EXPECT_EQ(Never.Process(Out.data(), 10, In.data(), 10), 0);
}

TEST(ReSampler, SharedTable)
{
    clReSamplerAccess First, Second;
    First.Initialize(1.5);
    const void *pShared = clReSamplerAccess::SharedTable();
    // A ratio below 1 after one above 1 must neither replace the buffer nor give the second object
    // a table of its own.
    Second.Initialize(0.75);
    EXPECT_EQ(clReSamplerAccess::SharedTable(), pShared);
    EXPECT_EQ(First.Table(), Second.Table());
    // The centre of the table is at 64000, with 1000 entries per input sample. It is exactly 1
    // there and practically 0 at whole-sample distances up to 63, from entry 1000 to 127000, which
    // is why ratio 1 can hand the input through unchanged.
    EXPECT_EQ(First.Table()[64000], 1.0);
    for (int32_t m = 1; m <= 63; m++) {
        EXPECT_NEAR(First.Table()[64000 + 1000 * m], 0.0, 2e-16) << m;
        EXPECT_NEAR(First.Table()[64000 - 1000 * m], 0.0, 2e-16) << m;
    }
}

TEST(ReSampler, FloatAndDoubleCallsAlternate)
{
    const std::vector<double> In = Noise(4000, 2);
    std::vector<float> InF(In.begin(), In.end());
    clReSampler Double, Mixed;
    Double.Initialize(160.0 / 147);
    Mixed.Initialize(160.0 / 147);
    // The reference gets the float values widened to double, not the original noise, so both
    // objects see identical input and differ just in how outputs are stored.
    std::vector<double> Expected =
        RunBlocks(Double, std::vector<double>(InF.begin(), InF.end()), 500, 160.0 / 147);
    std::vector<double> Got;
    for (size_t uPos = 0; uPos < In.size(); uPos += 500) {
        const int32_t lRoom = Room(500, 160.0 / 147);
        // Even blocks go through the float call and odd ones through the double call on the same
        // object, so the history left by one precision must serve the other.
        if ((uPos / 500) % 2 == 0) {
            std::vector<float> Out(static_cast<size_t>(lRoom));
            const int32_t lGot = Mixed.Process(Out.data(), lRoom, InF.data() + uPos, 500);
            Got.insert(Got.end(), Out.begin(), Out.begin() + lGot);
        } else {
            std::vector<double> Out(static_cast<size_t>(lRoom));
            const std::vector<double> Block(InF.begin() + static_cast<std::ptrdiff_t>(uPos),
                                            InF.begin() + static_cast<std::ptrdiff_t>(uPos + 500));
            const int32_t lGot = Mixed.Process(Out.data(), lRoom, Block.data(), 500);
            Got.insert(Got.end(), Out.begin(), Out.begin() + lGot);
        }
    }
    ASSERT_EQ(Got.size(), Expected.size());
    for (size_t n = 0; n < Got.size(); n++)
        ASSERT_NEAR(Got[n], Expected[n], 1e-7) << n; // float rounding of half the outputs
}

// 44.1 <-> 48 kHz: passband ripple of tones to 20 kHz and everything but a tone (images
// and aliases, the table's interpolation noise) as recorded on the first run, rounded
// outward: the 127-tap table with linear interpolation between its 1000 points per sample
// leaves about -130 dB.
TEST(ReSampler, ConverterQuality)
{
    struct clCase {
        double dIn, dOut;
        double dMaxRippleDb, dMaxSpuriousDb;
    };
    const clCase Cases[] = {{44100, 48000, 0.05, -110}, {48000, 44100, 0.05, -110}};
    for (const clCase &Case : Cases) {
        const double dRatio = Case.dOut / Case.dIn;
        // Builds a new object for each signal, so no history of one tone leaks into the next
        // measurement.
        auto Run = [&](const std::vector<double> &In) {
            clReSampler Object;
            Object.Initialize(dRatio);
            return RunBlocks(Object, In, 4704, dRatio);
        };
        const size_t uCount = 30000;
        const double dRipple = resample_analysis::RippleDb(
            Run, Case.dIn, Case.dOut, {1000, 5000, 10000, 15000, 20000}, uCount, 1000);
        // Starts far below the -110 dB limit so that the maximum comes from the measured tones.
        double dWorst = -400;
        for (const double dFrequency : {1000.0, 10000.0, 19000.0}) {
            const std::vector<double> Out =
                Run(resample_analysis::Sine(uCount, Case.dIn, dFrequency));
            // Leaves out 1000 outputs at each end, which keeps the filter's fill-up at the start
            // out of the noise figure.
            dWorst =
                std::max(dWorst, resample_analysis::ThdNDb(Out.data() + 1000, Out.size() - 2000,
                                                           Case.dOut, dFrequency));
        }
        std::printf("%.0f -> %.0f: ripple %.4f dB, everything but the tone %.1f dB\n", Case.dIn,
                    Case.dOut, dRipple, dWorst);
        EXPECT_LE(dRipple, Case.dMaxRippleDb);
        EXPECT_LE(dWorst, Case.dMaxSpuriousDb);
    }
}

TEST(ReSampler, DelayOfTheLowPass)
{
    for (const double dRatio : {0.999, 0.5}) {
        clReSampler Object;
        Object.Initialize(dRatio);
        const int32_t lDelay = Object.GetDelay();
        // Below ratio 1 the delay exceeds the 63 samples of ratio 1, by 95 at 0.999 and by 190 at
        // 0.5.
        EXPECT_EQ(lDelay, dRatio > 0.9 ? 158 : 253);
        // A pulse at input n0 peaks at output (n0 + delay) x ratio.
        std::vector<double> In(4000, 0.0);
        const size_t uPulse = 1000;
        In[uPulse] = 1.0;
        const std::vector<double> Out = RunBlocks(Object, In, 4000, dRatio);
        // Compares magnitudes, so a negative peak would be found as well.
        const size_t uPeak = static_cast<size_t>(
            std::max_element(Out.begin(), Out.end(),
                             [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
            Out.begin());
        // Dividing by the ratio turns the output index back into input samples. At 0.5 the peak is
        // due at (1000 + 253) x 0.5 = 626.5; index 626 measures 252 and 627 measures 254, both
        // inside the tolerance of 2.5.
        const double dMeasured = static_cast<double>(uPeak) / dRatio - static_cast<double>(uPulse);
        EXPECT_NEAR(dMeasured, lDelay, 1.0 / dRatio + 0.5) << dRatio;
    }
}

TEST(ReSampler, RefusedRatios)
{
    const std::string strText = "clDSPOp::FIRDesign(): lTaps <= 0";
    clReSampler Object;
    // A valid setup comes first, so that the refused calls have a state they could damage.
    Object.Initialize(2.0);
    for (const double dRatio :
         {0.0, -1.0, std::nan(""), 1e-12, std::numeric_limits<double>::infinity()})
        EXPECT_EQ(ErrorText([&] { Object.Initialize(dRatio); }), strText) << dRatio;
    // Nothing changed: still the x2 object.
    std::vector<double> In(10, 0.1), Out(20);
    // 19 is the first-call count at x2, one short of 20. It shows that both the ratio and the
    // untouched start of the stream survived the refusals.
    EXPECT_EQ(Object.Process(Out.data(), 20, In.data(), 10), 19);
}

// Ratio 6 (8 -> 48 kHz) and 160/147 in the engine's blocks (8/75 s) with dstLen =
// ceil(srcLen x ratio): no call throws or loses an output, and the stream equals one long
// call's (which may still hold an output or two at its end).
TEST(ReSampler, RoundingEdgesLoseNothing)
{
    struct clCase {
        double dIn, dOut;
        int32_t lBlocks;
    };
    const clCase Cases[] = {{8000, 48000, 600}, {32000, 192000, 100}, {44100, 48000, 100}};
    for (const clCase &Case : Cases) {
        const double dRatio = Case.dOut / Case.dIn;
        // The cast drops the fraction: 8000 Hz gives 853 samples, 32000 Hz gives 3413, and 44100
        // Hz gives exactly 4704.
        const int32_t lBlock = static_cast<int32_t>(Case.dIn * 8 / 75);
        const std::vector<double> In = Noise(static_cast<size_t>(lBlock) * Case.lBlocks, 3);
        clReSampler Split, Whole;
        Split.Initialize(dRatio);
        Whole.Initialize(dRatio);
        std::vector<double> Got;
        ASSERT_NO_THROW(Got = RunBlocks(Split, In, lBlock, dRatio)) << dRatio;
        const std::vector<double> Expected =
            RunBlocks(Whole, In, static_cast<int32_t>(In.size()), dRatio);
        // The sizes are unsigned, so the slack of two is added on the smaller side; subtracting it
        // could wrap.
        ASSERT_GE(Got.size() + 2, Expected.size());
        ASSERT_GE(Expected.size() + 2, Got.size());
        const size_t uCommon = std::min(Got.size(), Expected.size());
        // Exact equality, without a tolerance: where the stream is cut into blocks must not change
        // the arithmetic behind any output.
        for (size_t n = 0; n < uCommon; n++)
            ASSERT_EQ(Got[n], Expected[n]) << dRatio << " at " << n;
    }
}

} // namespace
