// clFFTInterpolator and clFFTDecimator: the lengths of both set-up forms, refused set-ups
// and calls, the 1M-tap interpolator's passband, images and exact response through the
// chain, and the decimators' passband and alias rejection.
#include "dsp/resampling/fftmultirate.h"

#include "dsp/resampling/polyphasevariants.h"
#include "tests/support/error_text.h"
#include "tests/support/prototype_response.h"
#include "tests/support/resample_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const double *kNoDouble = nullptr;
const float *kNoFloat = nullptr;

TEST(FFTMultiRate, LengthsOfBothForms)
{
    struct Case {
        bool bPrototype;
        int32_t lFactor;
        int32_t lLength;
        bool bResult;
        int32_t lGetLength;
        int32_t lGetTaps;
    };
    const Case Cases[] = {
        {true, 16, 0, true, 1048576, 1048560},
        {true, 1, 0, true, 1048576, 1048575},
        {true, 0, 0, false, 0, 0},
        {false, 1, 4096, false, 0, 0},
        {false, 16, 4096, true, 4096, 4096},
        {false, 16, -4096, true, 4096, 4096},
        {false, 16, 0, true, 0, 0},
        // Not a power of two: the inner filter refuses.
        {false, 16, 3000, false, 0, 0},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.bPrototype << " " << C.lFactor << " " << C.lLength);
        clFFTInterpolator Interpolator;
        const bool bResult =
            C.bPrototype ? Interpolator.InitializePrototype(C.lFactor, C.lLength, kNoDouble, false)
                         : Interpolator.Initialize(C.lFactor, C.lLength, kNoDouble, false);
        EXPECT_EQ(bResult, C.bResult);
        if (!C.bResult) {
            double dSample = 0;
            EXPECT_EQ(ErrorText([&] { Interpolator.Put(&dSample, 1); }),
                      "clFFTInterpolator::Put(): !bInitialized");
            continue;
        }
        EXPECT_EQ(Interpolator.GetLength(), C.lGetLength);
        EXPECT_EQ(Interpolator.GetTaps(), C.lGetTaps);
        EXPECT_EQ(Interpolator.GetInputLength(), C.lGetLength / C.lFactor);
        EXPECT_FALSE(Interpolator.IsCuda());
    }
    clFFTInterpolator Proto;
    ASSERT_TRUE(Proto.InitializePrototype(16, 0, kNoFloat, false));
    EXPECT_EQ(Proto.GetInputLength(), 65536);
    // A factor that leaves no taps per phase: the design's refusal passes through.
    clFFTDecimator TooLong;
    EXPECT_EQ(ErrorText([&] { TooLong.InitializePrototype(524289, 0, kNoDouble, false); }),
              "clPolyphaseExt::Initialize(): filter too long");
    double dSample = 0;
    EXPECT_EQ(ErrorText([&] { TooLong.Put(&dSample, 1); }), "clFFTDecimator::Put(): !bInitialized");
}

TEST(FFTMultiRate, SecondInitializeUninitializesFirst)
{
    clFFTDecimator Decimator;
    ASSERT_TRUE(Decimator.Initialize(4, 256, kNoDouble, false));
    double dBuf[64] = {0};
    Decimator.Put(dBuf, 64);
    ASSERT_TRUE(Decimator.Initialize(2, 512, kNoFloat, true));
    EXPECT_EQ(Decimator.GetLength(), 512);
    // The second set-up starts empty: nothing of the first set-up's input is left.
    double dOut[8];
    EXPECT_FALSE(Decimator.Get(dOut, 8));
    EXPECT_FALSE(Decimator.Initialize(1, 512, kNoDouble, false));
    EXPECT_EQ(ErrorText([&] { Decimator.Get(dOut, 1); }), "clFFTDecimator::Get(): !bInitialized");
}

TEST(FFTMultiRate, CallsBeforeInitializeThrow)
{
    clFFTInterpolator Interpolator;
    clFFTDecimator Decimator;
    double dBuf[4] = {0};
    float fBuf[4] = {0};
    EXPECT_EQ(ErrorText([&] { Interpolator.Put(dBuf, 4); }),
              "clFFTInterpolator::Put(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Interpolator.Put(fBuf, 4); }),
              "clFFTInterpolator::Put(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Interpolator.Get(dBuf, 4); }),
              "clFFTInterpolator::Get(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Interpolator.Get(fBuf, 4); }),
              "clFFTInterpolator::Get(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Decimator.Put(dBuf, 4); }), "clFFTDecimator::Put(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Decimator.Put(fBuf, 4); }), "clFFTDecimator::Put(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Decimator.Get(dBuf, 4); }), "clFFTDecimator::Get(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { Decimator.Get(fBuf, 4); }), "clFFTDecimator::Get(): !bInitialized");
}

TEST(FFTMultiRate, GetBeforeEnoughInputWritesNothing)
{
    clFFTInterpolator Interpolator;
    ASSERT_TRUE(Interpolator.Initialize(4, 1024, kNoDouble, false));
    std::vector<double> In(16, 1.0), Out(64, 7.0);
    Interpolator.Put(In.data(), 16);
    EXPECT_FALSE(Interpolator.Get(Out.data(), 64));
    for (double d : Out)
        ASSERT_EQ(d, 7.0);
    clFFTDecimator Decimator;
    ASSERT_TRUE(Decimator.Initialize(4, 1024, kNoDouble, false));
    Decimator.Put(In.data(), 16);
    EXPECT_FALSE(Decimator.Get(Out.data(), 4));
    for (double d : Out)
        ASSERT_EQ(d, 7.0);
}

// The primed prototype interpolator x16 fed an impulse: the first 2^20 outputs answer the
// priming zeros and are exactly silent; the next 2^20 are the prototype itself, so the
// delay is exactly the priming plus the prototype's own.
TEST(FFTMultiRate, PrototypeInterpolatorResponse)
{
    const int32_t lFactor = 16;
    clFFTInterpolator Interpolator;
    ASSERT_TRUE(Interpolator.InitializePrototype(lFactor, 0, kNoDouble, false));
    const int32_t lIn = Interpolator.GetInputLength();
    const int32_t lOut = lIn * lFactor;
    std::vector<double> In(static_cast<size_t>(lIn), 0.0), Out(static_cast<size_t>(lOut));
    Interpolator.Put(In.data(), lIn);
    In[0] = 1.0;
    Interpolator.Put(In.data(), lIn);
    ASSERT_TRUE(Interpolator.Get(Out.data(), lOut));
    for (int32_t i = 0; i < lOut; i++)
        ASSERT_EQ(Out[static_cast<size_t>(i)], 0.0) << i;
    In[0] = 0.0;
    Interpolator.Put(In.data(), lIn);
    ASSERT_TRUE(Interpolator.Get(Out.data(), lOut));

    clPolyphaseExt Design;
    Design.Initialize(lFactor, 2u);
    const double *dpProto = Design.GetCoeffs();
    double dWorst = 0;
    for (int32_t i = 0; i < lOut; i++) {
        const double dWant = i < Design.GetLength() ? dpProto[i] : 0.0;
        dWorst = std::fmax(dWorst, std::fabs(Out[static_cast<size_t>(i)] - dWant));
    }
    // Double-precision fast convolution of 2^21 points: errors near 1e-15 of the peak.
    EXPECT_LT(dWorst, 1e-13);

    const prototype_response::clResponse Response =
        prototype_response::Measure(Out.data(), lOut, 44100.0 * lFactor, 1);
    EXPECT_LT(Response.RippleDb(20000.0, lFactor), 0.001);
    // Images of content up to 20 kHz begin at 44.1 - 20 kHz.
    EXPECT_GT(Response.AttenuationDb(24100.0, 22050.0 * lFactor, lFactor), 250.0);
}

// A 1 kHz sine at 44.1 kHz through the primed interpolator x16, in both sample types:
// level and THD+N (images included) of the 705.6 kHz output.
TEST(FFTMultiRate, PrototypeInterpolatorSine)
{
    const int32_t lFactor = 16;
    for (bool bFloat : {false, true}) {
        SCOPED_TRACE(bFloat ? "float" : "double");
        clFFTInterpolator Interpolator;
        ASSERT_TRUE(bFloat ? Interpolator.InitializePrototype(lFactor, 0, kNoFloat, false)
                           : Interpolator.InitializePrototype(lFactor, 0, kNoDouble, false));
        const int32_t lIn = Interpolator.GetInputLength();
        const int32_t lOut = lIn * lFactor;
        const std::vector<double> Sine =
            resample_analysis::Sine(static_cast<size_t>(4 * lIn), 44100.0, 1000.0, 0.5);
        std::vector<double> Out(static_cast<size_t>(lOut));
        std::vector<float> FloatIn(static_cast<size_t>(lIn)), FloatOut(static_cast<size_t>(lOut));
        std::vector<double> Zeros(static_cast<size_t>(lIn), 0.0);
        std::vector<double> Result;
        for (int32_t b = -1; b < 4; b++) {
            const double *dpIn = b < 0 ? Zeros.data() : Sine.data() + static_cast<size_t>(b) * lIn;
            if (bFloat) {
                for (int32_t i = 0; i < lIn; i++)
                    FloatIn[static_cast<size_t>(i)] = static_cast<float>(dpIn[i]);
                Interpolator.Put(FloatIn.data(), lIn);
            } else {
                Interpolator.Put(dpIn, lIn);
            }
            if (b < 0) continue;
            if (bFloat) {
                ASSERT_TRUE(Interpolator.Get(FloatOut.data(), lOut));
                for (int32_t i = 0; i < lOut; i++)
                    Out[static_cast<size_t>(i)] = FloatOut[static_cast<size_t>(i)];
            } else {
                ASSERT_TRUE(Interpolator.Get(Out.data(), lOut));
            }
            Result.insert(Result.end(), Out.begin(), Out.end());
        }
        // The sine starts at output lOut (after the priming); every output from 2 lOut on
        // sees only sine under the whole filter.
        const size_t uStart = 2 * static_cast<size_t>(lOut);
        const size_t uCount = static_cast<size_t>(lOut);
        double dAmplitude = 0;
        const double dThdN = resample_analysis::ThdNDb(Result.data() + uStart, uCount,
                                                       44100.0 * lFactor, 1000.0, &dAmplitude);
        EXPECT_NEAR(20 * std::log10(dAmplitude / 0.5), 0.0, 0.001);
        // Recorded: near -273 dB in double, -132 dB in float.
        EXPECT_LT(dThdN, bFloat ? -128.0 : -260.0);
    }
}

// The decimators by 16 as the DSD converter sets them up (lengths 4096, 2048 and the band
// design) at 2.8224 MHz: passband level at 1 and 20 kHz, and the level of what tones
// above the stop edge fold down to.
TEST(FFTMultiRate, DecimatorPassbandAndAliases)
{
    const double dRate = 2822400.0;
    const int32_t lFactor = 16;
    const int32_t lBlock = 16384;
    struct Case {
        int32_t lLength;
        double dRippleDb;
        double dRejectionDb;
    };
    // Recorded rejections: 222, 205 and 170 dB at the worst of the three tones.
    const Case Cases[] = {{4096, 1e-6, 215.0}, {2048, 1e-6, 200.0}, {0, 1e-6, 165.0}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.lLength);
        auto Run = [&](double dFrequency) {
            clFFTDecimator Decimator;
            EXPECT_TRUE(Decimator.Initialize(lFactor, C.lLength, kNoDouble, false));
            std::vector<double> Zeros(static_cast<size_t>(Decimator.GetFilterDelay()), 0.0);
            Decimator.Put(Zeros.data(), static_cast<int32_t>(Zeros.size()));
            const std::vector<double> In =
                resample_analysis::Sine(static_cast<size_t>(8 * lBlock), dRate, dFrequency, 0.5);
            std::vector<double> Out;
            std::vector<double> Block(static_cast<size_t>(lBlock / lFactor));
            for (int32_t b = 0; b < 8; b++) {
                Decimator.Put(In.data() + static_cast<size_t>(b) * lBlock, lBlock);
                EXPECT_TRUE(Decimator.Get(Block.data(), lBlock / lFactor));
                Out.insert(Out.end(), Block.begin(), Block.end());
            }
            // Leave out the first half: priming, filter delay and the start transient.
            return std::vector<double>(Out.begin() + static_cast<long>(Out.size() / 2), Out.end());
        };
        for (double dTone : {1000.0, 20000.0}) {
            const std::vector<double> Out = Run(dTone);
            double dAmplitude = 0;
            resample_analysis::ThdNDb(Out.data(), Out.size(), dRate / lFactor, dTone, &dAmplitude);
            EXPECT_NEAR(20 * std::log10(dAmplitude / 0.5), 0.0, C.dRippleDb) << dTone;
        }
        for (double dTone : {100000.0, 300000.0, 1000000.0}) {
            const std::vector<double> Out = Run(dTone);
            double dPower = 0;
            for (double d : Out)
                dPower += d * d;
            const double dRms = std::sqrt(dPower / static_cast<double>(Out.size()));
            EXPECT_LT(20 * std::log10(dRms / (0.5 / std::sqrt(2.0))), -C.dRejectionDb) << dTone;
        }
    }
}

} // namespace
