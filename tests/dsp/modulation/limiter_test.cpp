// The look-ahead limiters: delay, the exact full-scale sample at an event, the window's
// rescale and ramps, volume changes with SetGain and SetTarget, inverted polarity,
// non-finite samples, hostile peak sequences, and the refusals.
#include "dsp/modulation/limiter.h"

#include "dsp/dspop/dspop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Feeds known signals to the double forms of clLimiter and clLimiterRamp and compares what leaves
// with values worked out by hand, mostly with exact equality. Through pushes a whole signal into a
// limiter, whose ring and gain live on between calls, so a second call first gets the tail of the
// first one out. Window rebuilds the gain curve from which expected ramps are computed. The last
// tests run two equal limiters side by side, one by blocks and one by samples, and demand the same
// bits; any gain change must reach both twins at the same sample.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rising half of the limiters' window over 2a - 1 points, centre exactly 1.
std::vector<double> Window(int32_t a)
{
    std::unique_ptr<clDSPOp> pDSP(dspop_new());
    std::vector<double> w(static_cast<size_t>(2 * a - 1));
    pDSP->WinBlackmanHarris(w.data(), 2 * a - 1);
    // The expected outputs are compared with ==, so the centre may not be off by even one
    // rounding. For a = 48 there are 95 points and the centre is index 47; indices 0 to 46 are the
    // rise that the tests use.
    w[static_cast<size_t>(a - 1)] = 1.0;
    return w;
}

// Runs In through Lim in a single Process call, out of place. The output has the length of the
// input, so the last GetDelay() samples stay in the ring until a later call pushes them out. In
// must not be empty, because a count of 0 throws. bpEvent may be null when the caller does not
// need the event flag.
template <typename L>
std::vector<double> Through(L &Lim, const std::vector<double> &In, bool *bpEvent)
{
    std::vector<double> Out(In.size());
    const bool bEvent = Lim.Process(Out.data(), In.data(), static_cast<int32_t>(In.size()));
    if (bpEvent) *bpEvent = bEvent;
    return Out;
}

TEST(Limiter, WithinFullScaleOnlyDelays)
{
    clLimiter<double> Lim;
    clLimiterRamp<double> Ramp;
    Lim.SetSize(64);
    Ramp.SetSize(64);
    std::vector<double> In(300);
    for (size_t i = 0; i < In.size(); i++)
        In[i] = std::sin(0.1 * static_cast<double>(i));
    // Exactly +1 and -1 still count as within full scale: only a magnitude above 1 is an event, so
    // these two must come out untouched.
    In[100] = 1.0;
    In[101] = -1.0;
    // Both start as true, so the checks for false below prove that Process reported no event.
    bool bEvent = true, bRampEvent = true;
    const std::vector<double> Out = Through(Lim, In, &bEvent);
    const std::vector<double> OutRamp = Through(Ramp, In, &bRampEvent);
    EXPECT_FALSE(bEvent);
    EXPECT_FALSE(bRampEvent);
    EXPECT_EQ(Lim.GetDelay(), 63);
    EXPECT_EQ(Ramp.GetDelay(), 63);
    for (size_t i = 0; i < In.size(); i++) {
        // The ring starts out silent, so 63 zeros leave before In[0] does.
        ASSERT_EQ(Out[i], i < 63 ? 0.0 : In[i - 63]) << i;
        ASSERT_EQ(OutRamp[i], i < 63 ? 0.0 : In[i - 63]) << i;
    }
}

TEST(Limiter, SinglePeakLeavesAtExactlyFullScale)
{
    clLimiter<double> Lim;
    Lim.SetSize(64);
    std::vector<double> In(200, 0.0);
    // 2.0 needs a gain of 1 / 2 = 0.5, which a double holds exactly. The ten samples before it are
    // zero, so the ramp towards the peak cannot be seen here and the first non-zero output is the
    // peak itself, at 10 + 63 = 73.
    In[10] = 2.0;
    for (size_t i = 11; i < In.size(); i++)
        In[i] = 0.75;
    bool bEvent = false;
    const std::vector<double> Out = Through(Lim, In, &bEvent);
    EXPECT_TRUE(bEvent);
    EXPECT_EQ(Lim.GetGain(), 0.5);
    for (size_t i = 0; i < 73; i++)
        EXPECT_EQ(Out[i], 0.0) << i;
    EXPECT_EQ(Out[73], 1.0);
    // The gain stays where the event put it and does not recover afterwards: 0.75 * 0.5 = 0.375 up
    // to the end.
    for (size_t i = 74; i < In.size(); i++)
        EXPECT_EQ(Out[i], 0.375) << i;
}

TEST(Limiter, RescalesTheNewestLookAheadSamplesAlongTheWindow)
{
    // Look-ahead 48: ring 64, delay 63, 95-point window over the newest 48 samples.
    clLimiter<double> Lim;
    // The ring is rounded up from 48 to 64 and the delay follows the ring, not the look-ahead. The
    // window keeps the length asked for, so the oldest samples in the ring are left alone at an
    // event.
    Lim.SetSize(48);
    EXPECT_EQ(Lim.GetDelay(), 63);
    const std::vector<double> w = Window(48);
    ASSERT_EQ(w.size(), 95u);
    std::vector<double> In(300, 0.5);
    In[150] = 4.0;
    const std::vector<double> Out = Through(Lim, In, nullptr);
    EXPECT_EQ(Lim.GetGain(), 0.25);
    // The triggering sample leaves at 150 + 63; the 47 before it carry the window.
    EXPECT_EQ(Out[150 + 63], 1.0);
    for (int i = 0; i < 47; i++) {
        // Input 103 + i leaves 63 samples later: i = 0 is output 166 and i = 46 is output 212,
        // just ahead of the peak at 213.
        const size_t n = static_cast<size_t>(150 - 47 + i + 63);
        // The gain runs from 1 to 0.25 along the window. The expression has the same form as the
        // ramp under test, since another order of operations could round differently and fail the
        // exact comparison.
        EXPECT_EQ(Out[n], 0.5 * (1.0 + (0.25 - 1.0) * w[static_cast<size_t>(i)])) << i;
    }
    // Samples 0 to 102 were already older than the look-ahead when the peak came in, so they leave
    // at unity.
    for (size_t n = 63; n < 150 - 47 + 63; n++)
        EXPECT_EQ(Out[n], 0.5) << n;
    for (size_t n = 150 + 64; n < In.size(); n++)
        EXPECT_EQ(Out[n], 0.125) << n;
}

TEST(Limiter, SecondPeakAlsoLeavesAtFullScale)
{
    // The gaps lie on both sides of the delay of 63: up to 63 the first peak has not left when the
    // second comes in, from 64 on it has.
    for (size_t lGap : {1, 2, 10, 47, 63, 64, 200}) {
        clLimiter<double> Lim;
        Lim.SetSize(64);
        std::vector<double> In(500, 0.2);
        In[100] = 1.05;
        In[100 + lGap] = 1.08;
        const std::vector<double> Out = Through(Lim, In, nullptr);
        // After the first event the second peak still measures 1.08 / 1.05, about 1.029, and so is
        // an event too. The final gain must be the reciprocal of the input peak, without the
        // rounding that a product of two gains could bring.
        EXPECT_EQ(Lim.GetGain(), 1.0 / 1.08) << lGap;
        EXPECT_EQ(Out[100 + lGap + 63], 1.0) << lGap;
        for (double v : Out)
            ASSERT_LE(std::fabs(v), 1.0) << lGap;
        // Far enough apart, the first peak left at full scale before the second came.
        if (lGap >= 64) {
            EXPECT_EQ(Out[163], 1.0);
        }
    }
}

TEST(LimiterRamp, SetGainAndTheRampOfSetTarget)
{
    clLimiterRamp<double> Ramp;
    Ramp.SetSize(64);
    // SetGain works at once, without a ramp: the very first output is already zero.
    Ramp.SetGain(0);
    const std::vector<double> Half(200, 0.5);
    for (double v : Through(Ramp, Half, nullptr))
        ASSERT_EQ(v, 0.0);
    // False means that the target was taken in full. GetGain then gives the target straight away,
    // although the outputs are still on their way to it.
    EXPECT_FALSE(Ramp.SetTarget(1.0));
    EXPECT_EQ(Ramp.GetGain(), 1.0);
    const std::vector<double> w = Window(64);
    const std::vector<double> Out = Through(Ramp, Half, nullptr);
    // The ring still holds 0.5 from the call before, so sound leaves from k = 0. The ramp applies
    // to samples as they leave: from 0 to 1 the gain at step k is w[k], and it reaches 1 at k =
    // 63.
    for (size_t k = 0; k < 64; k++)
        EXPECT_EQ(Out[k], 0.5 * w[k]) << k;
    for (size_t k = 64; k < Out.size(); k++)
        EXPECT_EQ(Out[k], 0.5) << k;
    // Within 2^-52 of the base gain: nothing.
    EXPECT_FALSE(Ramp.SetTarget(1.0 + 1e-16));
    EXPECT_EQ(Ramp.GetGain(), 1.0);
}

TEST(LimiterRamp, SetTargetStopsWhereTheRingWouldPassFullScale)
{
    clLimiterRamp<double> Ramp;
    Ramp.SetSize(64);
    std::vector<double> In(64, 0.1);
    // The largest magnitude waiting in the ring sets the limit, whatever its sign: 1 / 0.8 = 1.25.
    // A target of 2 is cut down to that, and SetTarget returns true to say so.
    In[20] = -0.8;
    Through(Ramp, In, nullptr);
    EXPECT_TRUE(Ramp.SetTarget(2.0));
    EXPECT_EQ(Ramp.GetGain(), 1.25);
    const std::vector<double> Out = Through(Ramp, std::vector<double>(200, 0.1), nullptr);
    // The -0.8 leaves 19 samples into the ramp from 1 to 1.25.
    const std::vector<double> w = Window(64);
    // The first call has already let In[0] out, so output k of this call is In[k + 1] and In[20]
    // comes at k = 19.
    EXPECT_EQ(Out[19], -0.8 * (1.0 + 0.25 * w[19]));
    for (double v : Out)
        ASSERT_LE(std::fabs(v), 1.0);
    for (size_t k = 63 + 20; k < Out.size(); k++)
        ASSERT_EQ(Out[k], 0.125) << k;
}

TEST(LimiterRamp, EventDuringARampStillLeavesAtFullScale)
{
    clLimiterRamp<double> Ramp;
    Ramp.SetSize(64);
    Ramp.SetGain(0.2);
    Ramp.SetTarget(1.0);
    std::vector<double> In(300, 0.3);
    In[10] = 3.0;
    clLimiterRamp<double> Twice;
    Twice.SetSize(64);
    Twice.SetGain(0.2);
    Twice.SetTarget(1.0);
    // A peak during the SetTarget ramp, and one during that peak's own ramp.
    std::vector<double> In2 = In;
    // This peak comes in 20 samples after the 3.0, while that one is still in the ring. It drives
    // the gain on from 1 / 3 to 1 / 5 = 0.2, and the peak's own sign stays on the output but does
    // not enter the gain.
    In2[30] = -5.0;
    const std::vector<double> Out = Through(Ramp, In, nullptr);
    const std::vector<double> Out2 = Through(Twice, In2, nullptr);
    EXPECT_EQ(Out[10 + 63], 1.0);
    EXPECT_EQ(Ramp.GetGain(), 1.0 / 3.0);
    EXPECT_EQ(Out2[30 + 63], -1.0);
    EXPECT_EQ(Twice.GetGain(), 0.2);
    for (size_t k = 0; k < Out.size(); k++) {
        ASSERT_LE(std::fabs(Out[k]), 1.0);
        ASSERT_LE(std::fabs(Out2[k]), 1.0);
    }
}

TEST(LimiterRamp, NegativeGainKeepsTheInvertedSign)
{
    // Reaches the gain of -0.5 in two ways: at once with SetGain, or with SetTarget followed by 64
    // zeros that use up the ramp before the signal starts.
    for (int iHow = 0; iHow < 2; iHow++) {
        clLimiterRamp<double> Ramp;
        Ramp.SetSize(64);
        if (iHow == 0) {
            Ramp.SetGain(-0.5);
        } else {
            EXPECT_FALSE(Ramp.SetTarget(-0.5));
            Through(Ramp, std::vector<double>(64, 0.0), nullptr);
        }
        std::vector<double> In(300);
        for (size_t i = 0; i < In.size(); i++)
            In[i] = 0.4 + 0.3 * std::sin(0.05 * static_cast<double>(i));
        // 3.0 * -0.5 = -1.5 passes full scale on the negative side. The new gain must be -1 / 3: a
        // positive one would flip the polarity in the middle of the signal. The other inputs lie
        // between 0.1 and 0.7, so each output from 63 on has to be below zero.
        In[100] = 3.0;
        bool bEvent = false;
        const std::vector<double> Out = Through(Ramp, In, &bEvent);
        EXPECT_TRUE(bEvent);
        EXPECT_EQ(Ramp.GetGain(), -1.0 / 3.0);
        EXPECT_EQ(Out[163], -1.0) << iHow;
        for (size_t i = 63; i < Out.size(); i++) {
            ASSERT_LT(Out[i], 0.0) << i;
            ASSERT_GE(Out[i], -1.0) << i;
        }
    }
}

// A SetTarget ramp up, then rising peaks closer together than the ramp, at several
// spacings; then a random signal at +20 dBFS.
TEST(Limiter, HostileSequencesNeverPassFullScale)
{
    for (int32_t lSpacing : {1, 2, 3, 7, 16, 31, 50, 63, 64, 65, 100}) {
        std::vector<double> In(4000, 0.05);
        double dPeak = 1.01;
        for (size_t i = 80; i < 3000; i += static_cast<size_t>(lSpacing)) {
            // The signs alternate from peak to peak, and each peak is 2 % above the last, so it
            // passes full scale even after the gain has followed the one before.
            In[i] = (i / static_cast<size_t>(lSpacing)) % 2 ? dPeak : -dPeak;
            dPeak *= 1.02;
            // A sample midway at 0.9 * 1.02 = 0.918 of the peak just written, so loud material
            // also lies inside the ramps. At a spacing of 1 the offset is 0 and this value
            // replaces the peak, which leaves a steadily rising run of positive samples.
            In[i + static_cast<size_t>(lSpacing) / 2] = 0.9 * dPeak;
        }
        clLimiter<double> Lim;
        Lim.SetSize(64);
        clLimiterRamp<double> Ramp;
        Ramp.SetSize(64);
        Ramp.SetGain(0.1);
        Through(Ramp, std::vector<double>(30, 0.05), nullptr);
        Ramp.SetTarget(1.0);
        double dLargest = 0, dLargestRamp = 0;
        for (double v : Through(Lim, In, nullptr))
            dLargest = std::fmax(dLargest, std::fabs(v));
        for (double v : Through(Ramp, In, nullptr))
            dLargestRamp = std::fmax(dLargestRamp, std::fabs(v));
        EXPECT_LE(dLargest, 1.0) << lSpacing;
        EXPECT_LE(dLargestRamp, 1.0) << lSpacing;
        // Staying below full scale is not enough: a limiter that turned down too far would pass
        // the bound above, so the loudest output has to be exactly 1.
        EXPECT_EQ(dLargest, 1.0) << lSpacing;
        EXPECT_EQ(dLargestRamp, 1.0) << lSpacing;
    }
    std::mt19937 Gen(7);
    std::normal_distribution<double> Normal(0.0, 10.0);
    std::vector<double> Loud(1 << 16);
    for (double &v : Loud)
        v = Normal(Gen);
    // With a deviation of 10 most samples are far above full scale, so new peaks keep arriving
    // within one look-ahead, from a short ring up to a long one.
    for (int32_t lSize : {16, 64, 4096}) {
        clLimiter<double> Lim;
        Lim.SetSize(lSize);
        clLimiterRamp<double> Ramp;
        Ramp.SetSize(lSize);
        for (double v : Through(Lim, Loud, nullptr))
            ASSERT_LE(std::fabs(v), 1.0) << lSize;
        for (double v : Through(Ramp, Loud, nullptr))
            ASSERT_LE(std::fabs(v), 1.0) << lSize;
    }
}

TEST(Limiter, NonFiniteSamplesCountAsSilence)
{
    for (double dBad : {kNaN, kInf, -kInf}) {
        std::vector<double> In(400);
        for (size_t i = 0; i < In.size(); i++)
            In[i] = 1.3 * std::sin(0.07 * static_cast<double>(i));
        std::vector<double> Zeroed = In;
        In[150] = dBad;
        // The twin gets a plain zero where the other gets the bad value. Outputs and gains have to
        // agree, and a NaN in the output would fail too, as it does not equal itself.
        Zeroed[150] = 0.0;
        clLimiter<double> A, B;
        clLimiterRamp<double> C, D;
        A.SetSize(32);
        B.SetSize(32);
        C.SetSize(32);
        D.SetSize(32);
        EXPECT_EQ(Through(A, In, nullptr), Through(B, Zeroed, nullptr));
        EXPECT_EQ(A.GetGain(), B.GetGain());
        EXPECT_EQ(Through(C, In, nullptr), Through(D, Zeroed, nullptr));
        EXPECT_EQ(C.GetGain(), D.GetGain());
        // The sine peaks at 1.3, so the gain ends near 1 / 1.3 = 0.77. An infinity taken as a peak
        // would have pulled it to 0.
        EXPECT_GT(A.GetGain(), 0.5);
    }
}

// Checks the refusals of one limiter type by their text; strName is the class name that its
// messages begin with. The order matters: the first calls need an object without a size, the later
// ones an object that has one.
template <typename L> void ExpectRefusals(const std::string &strName)
{
    L Lim;
    double d = 0.5;
    auto Text = [](auto &&Call) {
        try {
            Call();
        } catch (const std::exception &e) {
            return std::string(e.what());
        }
        // A call that does not throw gives this text, so the comparison fails with a readable
        // message.
        return std::string("no exception");
    };
    EXPECT_EQ(Text([&] { Lim.Process(&d, &d, 1); }), strName + "::Process(): !bInitialized");
    EXPECT_EQ(Text([&] { Lim.Process(&d, 1); }), strName + "::Process(): !bInitialized");
    EXPECT_EQ(Text([&] { Lim.ProcessSample(&d); }), strName + "::ProcessSample(): !bInitialized");
    EXPECT_EQ(Text([&] { Lim.ProcessSample(&d, &d); }),
              strName + "::ProcessSample(): !bInitialized");
    EXPECT_THROW(Lim.SetSize(0), std::runtime_error);
    EXPECT_EQ(Text([&] { Lim.SetSize(-3); }), strName + "::SetSize(): lNewSize <= 0");
    // From here on the object has a ring. The refused sizes and counts that follow must leave it
    // as it is.
    Lim.SetSize(4);
    EXPECT_THROW(Lim.SetSize((1 << 30) + 1), std::range_error);
    EXPECT_THROW(Lim.SetSize(0), std::runtime_error);
    EXPECT_EQ(Text([&] { Lim.Process(&d, &d, 0); }), strName + "::Process(): lCount <= 0");
    EXPECT_THROW(Lim.Process(&d, -1), std::range_error);
    // The old ring still works: delay 3.
    std::vector<double> In = {1, 0.5, 0.25, 0.125, 0};
    std::vector<double> Out(In.size());
    Lim.Process(Out.data(), In.data(), 5);
    // Three zeros and then the input: none of the refused calls pushed a sample into the ring or
    // changed its size or gain.
    EXPECT_EQ(Out, (std::vector<double>{0, 0, 0, 1, 0.5}));
}

TEST(Limiter, Refusals)
{
    ExpectRefusals<clLimiter<double>>("clLimiter");
    ExpectRefusals<clLimiterRamp<double>>("clLimiterRamp");
}

// LimitBlock against one Limit call a sample on a twin: the same bits and the same events,
// whatever the chunking, through quiet runs, events, ramps, SetTarget, non-finite samples
// and float input, across the ring's wrap.
TEST(LimiterRamp, BlockFormMatchesTheSampleForm)
{
    std::mt19937 Gen(7);
    std::uniform_real_distribution<double> Noise(-1.0, 1.0);
    const int32_t n = 20000;
    std::vector<double> In(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        double x = 0.6 * std::sin(0.01 * i) + 0.05 * Noise(Gen);
        if (i % 3001 == 17) x = 2.5;  // an event
        // The later conditions overwrite the earlier ones where they meet. The first -7.0 comes at
        // 11 and the first 2.5 at 17, well within the ramp over 512 samples.
        if (i % 4999 == 11) x = -7.0; // an event during a ramp
        if (i % 997 == 3) x = kNaN;
        if (i % 1999 == 5) x = -kInf;
        if (i >= 12000 && i < 12100) x = 1e308; // a run of events
        In[static_cast<size_t>(i)] = x;
    }
    const std::vector<float> InF(In.begin(), In.end());
    const int32_t Chunks[] = {1, 7, 8, 64, 512, 4096};
    for (const bool bFloat : {false, true}) {
        for (const int32_t lChunk : Chunks) {
            SCOPED_TRACE(testing::Message() << "chunk " << lChunk << (bFloat ? " float" : ""));
            clLimiterRamp<double> Block, Sample;
            Block.SetSize(512);
            Sample.SetSize(512);
            std::vector<double> Out(static_cast<size_t>(lChunk));
            std::vector<uint8_t> Events(static_cast<size_t>(lChunk));
            for (int32_t lAt = 0; lAt < n; lAt += lChunk) {
                const int32_t lCount = std::min(lChunk, n - lAt);
                // True just for the chunk that holds sample 6000, so the target is set once per
                // run. It takes effect from the start of that chunk, which moves with the chunk
                // length; the twin therefore gets it at the same place.
                if (lAt <= 6000 && lAt + lCount > 6000) {
                    Block.SetTarget(0.5);
                    Sample.SetTarget(0.5);
                }
                if (lAt <= 9000 && lAt + lCount > 9000) {
                    Block.SetTarget(-1.5);
                    Sample.SetTarget(-1.5);
                }
                const int32_t lEvents =
                    bFloat ? Block.LimitBlock(Out.data(), Events.data(), InF.data() + lAt, lCount)
                           : Block.LimitBlock(Out.data(), Events.data(), In.data() + lAt, lCount);
                int32_t lExpected = 0;
                for (int32_t i = 0; i < lCount; i++) {
                    const double x = bFloat ? static_cast<double>(InF[static_cast<size_t>(lAt + i)])
                                            : In[static_cast<size_t>(lAt + i)];
                    double y;
                    const int iEvent = Sample.Limit(&y, &x);
                    lExpected += iEvent;
                    // Compares the bytes, as == would let -0.0 pass for 0.0 and would reject two
                    // equal NaNs.
                    ASSERT_EQ(std::memcmp(&y, &Out[static_cast<size_t>(i)], sizeof(y)), 0)
                        << "sample " << lAt + i << ": " << y << " " << Out[static_cast<size_t>(i)];
                    ASSERT_EQ(Events[static_cast<size_t>(i)], iEvent) << "sample " << lAt + i;
                }
                // LimitBlock returns the number of events in the block, which has to be the sum of
                // what Limit returned for each sample, beside the flag per sample checked above.
                EXPECT_EQ(lEvents, lExpected);
            }
            EXPECT_EQ(Block.GetGain(), Sample.GetGain());
        }
    }
}

// The block forms (which take runs at rest a run at a time) against the sample forms, bit for
// bit, in place and apart: rings of 16 to 128 (runs that end at the ring's end), unity and
// other gains at rest, ramps of SetTarget, events, non-finite samples and block lengths that
// start runs anywhere in the ring.
template <typename L> void CompareBlockAndSampleForms(int32_t lLookAhead, bool bInPlace)
{
    std::mt19937 Gen(11);
    std::uniform_real_distribution<double> Noise(-1.0, 1.0);
    const int32_t n = 30000;
    std::vector<double> In(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        // Stays below 0.7 + 0.2 = 0.9, so at unity gain there are long stretches at rest between
        // the events.
        double x = 0.7 * std::sin(0.003 * i) + 0.2 * Noise(Gen);
        if (i % 5003 == 4000) x = 1.8;
        if (i % 7001 == 6000) x = kNaN;
        if (i % 6007 == 3) x = -kInf;
        // Negative zeros show whether the block form keeps the sign bit that the sample form
        // gives.
        if (i >= 20000 && i < 20040) x = -0.0;
        In[static_cast<size_t>(i)] = x;
    }
    // One round adds up to 5259 samples, so the chunks start at changing places in a ring whose
    // length is a power of two.
    const int32_t kChunks[] = {3, 16, 17, 63, 64, 1000, 4096};
    L Block, Sample;
    Block.SetSize(lLookAhead);
    Sample.SetSize(lLookAhead);
    int32_t lAt = 0;
    for (int32_t k = 0; lAt < n; k++) {
        const int32_t lCount = std::min(kChunks[k % 7], n - lAt);
        // For clLimiter this branch is not instantiated, so only the ramp type needs a SetTarget.
        if constexpr (std::is_same_v<L, clLimiterRamp<double>>) {
            // Unity at rest, a lower gain, a ramp up past unity, an inverted gain.
            const double kTargets[] = {1.0, 1.0, 0.5, 0.5, 1.0, 2.0, 1.0, -1.0, 1.0, 1.0};
            // Chosen by the sample at which the chunk starts, so a long chunk can pass over an
            // entry: the one from 11681 to 15777 goes from entry 3 straight to entry 5. As this
            // runs before every chunk, it also brings the gain back up after an event.
            const double dTarget = kTargets[(lAt / 3000) % 10];
            Block.SetTarget(dTarget);
            Sample.SetTarget(dTarget);
        }
        // Filled with the input for the in-place form; the other form reads from In and overwrites
        // it. The twin always reads from In, which stays unchanged.
        std::vector<double> Out(In.begin() + lAt, In.begin() + lAt + lCount);
        const bool bEvent = bInPlace ? Block.Process(Out.data(), lCount)
                                     : Block.Process(Out.data(), In.data() + lAt, lCount);
        bool bExpected = false;
        for (int32_t i = 0; i < lCount; i++) {
            double y;
            bExpected |= Sample.ProcessSample(&y, &In[static_cast<size_t>(lAt + i)]);
            ASSERT_EQ(std::memcmp(&y, &Out[static_cast<size_t>(i)], sizeof(y)), 0)
                << "look-ahead " << lLookAhead << " sample " << lAt + i << ": " << y << " "
                << Out[static_cast<size_t>(i)];
        }
        // Process gives one flag for the whole block: true if at least one of its samples was an
        // event.
        ASSERT_EQ(bEvent, bExpected) << "look-ahead " << lLookAhead << " at " << lAt;
        lAt += lCount;
    }
    EXPECT_EQ(Block.GetGain(), Sample.GetGain());
}

TEST(Limiter, BlockFormMatchesTheSampleFormAtRestAndAfterEvents)
{
    // 48 has a ring longer than its window, while 64 fills its ring, so both layouts are covered.
    for (int32_t lLookAhead : {1, 16, 17, 48, 64, 128})
        for (bool bInPlace : {false, true})
            CompareBlockAndSampleForms<clLimiter<double>>(lLookAhead, bInPlace);
}

TEST(LimiterRamp, ProcessMatchesTheSampleFormAtRestAndInRamps)
{
    for (int32_t lLookAhead : {1, 16, 17, 48, 64, 128})
        for (bool bInPlace : {false, true})
            CompareBlockAndSampleForms<clLimiterRamp<double>>(lLookAhead, bInPlace);
}

} // namespace
