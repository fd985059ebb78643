// clDSD and clCombFilter: bit expansion and its refusals, every decimator design decoding a
// modulated sine at its level and noise floor, the leading silence and exact block
// alignment of the FFT decimators, Reset against a fresh object, and the comb's settling.
#include "dsp/resampling/dsd.h"

#include "tests/support/band_power.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kDSDRate = 2822400.0;

// A mono DSD64 stream of a sine from a second-order delta-sigma loop (two integrators,
// 1-bit quantiser), packed most significant bit first.
std::vector<unsigned char> ModulatedSine(size_t uBytes, double dFrequency, double dAmplitude)
{
    std::vector<unsigned char> Bytes(uBytes, 0);
    double s1 = 0, s2 = 0, y = -1;
    const double dStep = 2 * std::acos(-1.0) * dFrequency / kDSDRate;
    for (size_t n = 0; n < uBytes * 8; n++) {
        const double x = dAmplitude * std::sin(dStep * static_cast<double>(n));
        s1 += x - y;
        s2 += s1 - y;
        y = s2 >= 0 ? 1.0 : -1.0;
        if (y > 0) Bytes[n / 8] |= static_cast<unsigned char>(0x80u >> (n % 8));
    }
    return Bytes;
}

// The whole stream through Convert and Process in blocks of lBlock DSD samples.
std::vector<double> Decode(clDSD &DSD, const std::vector<unsigned char> &Bytes, size_t uBlockBytes)
{
    std::vector<double> Out;
    std::vector<double> Buf(uBlockBytes * 8);
    for (size_t uPos = 0; uPos < Bytes.size(); uPos += uBlockBytes) {
        const size_t uNow = std::min(uBlockBytes, Bytes.size() - uPos);
        const int lCount = DSD.Convert(Buf.data(), Buf.size(), Bytes.data() + uPos, uNow, 1);
        const int lOut = DSD.Process(Buf.data(), lCount);
        Out.insert(Out.end(), Buf.begin(), Buf.begin() + lOut);
    }
    return Out;
}

// Level (dB against dAmplitude) and in-band (20 Hz - 20 kHz) signal-to-noise ratio of the
// tone in the stretch: the tone is fitted over whole periods and removed, the rest measured
// by its spectrum.
void ToneAndSnr(const double *dpSignal, size_t uCount, double dRate, double dFrequency,
                double dAmplitude, double *dpLevelDb, double *dpSnrDb)
{
    const double dStep = 2 * std::acos(-1.0) * dFrequency / dRate;
    double a = 0, b = 0, c = 0;
    for (size_t n = 0; n < uCount; n++) {
        a += dpSignal[n] * std::sin(dStep * static_cast<double>(n));
        b += dpSignal[n] * std::cos(dStep * static_cast<double>(n));
        c += dpSignal[n];
    }
    a *= 2.0 / static_cast<double>(uCount);
    b *= 2.0 / static_cast<double>(uCount);
    c /= static_cast<double>(uCount);
    const int32_t lLength = 32768;
    std::vector<double> Residual(static_cast<size_t>(lLength));
    for (int32_t n = 0; n < lLength; n++)
        Residual[static_cast<size_t>(n)] =
            dpSignal[n] - a * std::sin(dStep * n) - b * std::cos(dStep * n) - c;
    const std::vector<double> Power = band_power::PowerSpectrum(Residual.data(), lLength);
    const double dNoise = band_power::InBand(Power, lLength, 20.0 / dRate, 20000.0 / dRate);
    const double dTone = std::hypot(a, b);
    *dpLevelDb = 20 * std::log10(dTone / dAmplitude);
    *dpSnrDb = 10 * std::log10(dTone * dTone / 2 / dNoise);
}

TEST(DSD, ConvertExpandsBits)
{
    struct Case {
        std::vector<unsigned char> Bytes;
        size_t uChannels;
        bool bGain;
        std::vector<double> Expected;
    };
    const Case Cases[] = {
        {{0x80}, 1, false, {1, -1, -1, -1, -1, -1, -1, -1}},
        {{0x80}, 1, true, {2, -2, -2, -2, -2, -2, -2, -2}},
        {{0xFF, 0x00}, 2, false, {1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}},
        {{0x01, 0xA5}, 1, false, {-1, -1, -1, -1, -1, -1, -1, 1, 1, -1, 1, -1, -1, 1, -1, 1}},
    };
    for (const Case &C : Cases) {
        clDSD DSD;
        DSD.Initialize(10, 10, C.bGain, false);
        std::vector<double> Out(C.Expected.size(), 99.0);
        EXPECT_EQ(DSD.Convert(Out.data(), Out.size(), C.Bytes.data(), C.Bytes.size(), C.uChannels),
                  static_cast<int>(C.Expected.size()));
        EXPECT_EQ(Out, C.Expected);
    }
}

TEST(DSD, ConvertRefusals)
{
    clDSD DSD;
    const unsigned char ucBytes[3] = {0xF0, 0x0F, 0xFF};
    std::vector<double> Out(24, 99.0);
    EXPECT_EQ(DSD.Convert(Out.data(), 24, ucBytes, 3, 1), 24);
    std::fill(Out.begin(), Out.end(), 99.0);
    EXPECT_EQ(ErrorText([&] { DSD.Convert(Out.data(), 23, ucBytes, 3, 1); }),
              "clDSD::Convert(): sizeDst < (sizeSrc << 3)");
    EXPECT_EQ(ErrorText([&] { DSD.Convert(Out.data(), 24, ucBytes, 3, 0); }),
              "clDSD::Convert(): invalid channel count");
    for (double d : Out)
        ASSERT_EQ(d, 99.0);
    // Stereo with a trailing half frame: only the whole frame is expanded and counted.
    EXPECT_EQ(DSD.Convert(Out.data(), 24, ucBytes, 3, 2), 16);
    EXPECT_EQ(Out[0], 1.0);
    EXPECT_EQ(Out[1], -1.0);
    EXPECT_EQ(Out[15], 1.0);
    for (size_t i = 16; i < 24; i++)
        ASSERT_EQ(Out[i], 99.0);
    bool bCaught = false;
    try {
        DSD.Convert(Out.data(), 0, ucBytes, 1, 1);
    } catch (const clXDSD &) {
        bCaught = true;
    }
    EXPECT_TRUE(bCaught);
}

TEST(DSD, EveryConversionTypeDecodesASine)
{
    struct Case {
        int32_t lConv;
        int32_t lFilter;
        double dMinSnr;
    };
    // Recorded: 71.7 dB for every type, the test modulator's own floor (harmonics and
    // noise of a second-order 1-bit loop); a decimator that let its aliases or its own
    // errors into the band would fall below it.
    const Case Cases[] = {
        {0, 10, 70.0}, {1, 10, 70.0}, {2, 10, 70.0}, {3, 10, 70.0}, {4, 10, 70.0},
        {5, 10, 70.0}, {6, 10, 70.0}, {7, 10, 70.0}, {8, 10, 70.0}, {9, 10, 70.0},
        {0, 0, 70.0},  {1, 4, 70.0},  {9, 9, 70.0},  {3, 8, 70.0},  {4, 7, 70.0},
    };
    const std::vector<unsigned char> Bytes = ModulatedSine(size_t{1} << 17, 1000.0, 0.5);
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << "conversion " << C.lConv << " filter " << C.lFilter);
        clDSD DSD;
        DSD.Initialize(C.lConv, C.lFilter, false, true);
        const std::vector<double> Out = Decode(DSD, Bytes, 2048);
        EXPECT_EQ(Out.size(), Bytes.size() * 8 / 16);
        // The last 200 periods of 1 kHz at 176.4 kHz, well past every decimator's delay.
        const size_t uCount = 35280;
        ASSERT_GE(Out.size(), uCount + 16384);
        double dLevel = 0, dSnr = 0;
        ToneAndSnr(Out.data() + (Out.size() - uCount), uCount, kDSDRate / 16, 1000.0, 0.5, &dLevel,
                   &dSnr);
        EXPECT_NEAR(dLevel, 0.0, 0.1);
        EXPECT_GE(dSnr, C.dMinSnr);
    }
}

TEST(DSD, SilenceAndCounts)
{
    std::vector<double> Buf(1024, 0.25);
    // Type 1 before the FFT decimator can answer: count / 16 zeros.
    clDSD Fft;
    Fft.Initialize(1, 10, false, true);
    for (int b = 0; b < 2; b++) {
        std::fill(Buf.begin(), Buf.end(), 0.25);
        ASSERT_EQ(Fft.Process(Buf.data(), 1024), 64);
        for (int i = 0; i < 64; i++)
            ASSERT_EQ(Buf[static_cast<size_t>(i)], 0.0);
    }
    // Decimation off with a post-filter type: silence of the block's length.
    clDSD Off;
    Off.Initialize(1, 4, false, false);
    std::fill(Buf.begin(), Buf.end(), 0.25);
    EXPECT_EQ(Off.Process(Buf.data(), 1024), 1024);
    for (double d : Buf)
        ASSERT_EQ(d, 0.0);
    // Decimation off with a pre-filter: the block low-passed at the DSD rate, same length.
    clDSD Integrator;
    Integrator.Initialize(10, 9, true, false);
    std::fill(Buf.begin(), Buf.end(), 0.25);
    EXPECT_EQ(Integrator.Process(Buf.data(), 1024), 1024);
    EXPECT_NEAR(Buf[1023], 0.25, 1e-15);
    // A count of 0 or below: 0, the buffer untouched.
    std::fill(Buf.begin(), Buf.end(), 0.25);
    EXPECT_EQ(Fft.Process(Buf.data(), 0), 0);
    EXPECT_EQ(Fft.Process(Buf.data(), -5), 0);
    for (double d : Buf)
        ASSERT_EQ(d, 0.25);
}

TEST(DSD, CombSettlesAfterItsLength)
{
    clCombFilter<double> Comb;
    Comb.Initialize(8, 8);
    EXPECT_EQ(Comb.GetGain(), 1.0 / 16777216.0);
    std::vector<double> Data(100, 1.0);
    Comb.Process(Data.data(), 100);
    // Eight sums of eight: the response to a step is complete after 8 x 7 + 1 samples.
    EXPECT_LT(Data[55], 1.0);
    for (size_t i = 56; i < 100; i++)
        ASSERT_EQ(Data[i], 1.0) << i;
    Comb.Release();
    EXPECT_EQ(Comb.GetLength(), 0);
    EXPECT_EQ(Comb.GetStages(), 0);
}

// After Reset every type answers a block exactly as a fresh object does: no tail of what
// came before survives in any stage.
TEST(DSD, ResetMatchesAFreshObject)
{
    std::mt19937 Random(7);
    std::uniform_int_distribution<int> Bit(0, 1);
    std::vector<double> Before(8192), Block(8192);
    for (double &d : Before)
        d = Bit(Random) ? 1.0 : -1.0;
    for (double &d : Block)
        d = Bit(Random) ? 1.0 : -1.0;
    struct Case {
        int32_t lConv;
        int32_t lFilter;
        bool bDecimate;
    };
    std::vector<Case> Cases;
    for (int32_t i = 0; i <= 9; i++) {
        Cases.push_back({i, i, true});
        Cases.push_back({i, 9 - i, false});
    }
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lConv << " " << C.lFilter << " " << C.bDecimate);
        // The set-up's first answer is a fresh object's.
        clDSD DSD;
        DSD.Initialize(C.lConv, C.lFilter, false, C.bDecimate);
        std::vector<double> Fresh = Block;
        const int lFresh = DSD.Process(Fresh.data(), 8192);
        for (int i = 0; i < 2; i++) {
            std::vector<double> A = Before;
            DSD.Process(A.data(), 8192);
        }
        DSD.Reset();
        std::vector<double> After = Block;
        ASSERT_EQ(DSD.Process(After.data(), 8192), lFresh);
        for (int i = 0; i < lFresh; i++)
            ASSERT_EQ(After[static_cast<size_t>(i)], Fresh[static_cast<size_t>(i)]) << i;
    }
}

// Blocks of odd sizes through the FFT decimators give the same samples as blocks of 16k,
// and every call delivers what the total input allows, so nothing piles up.
TEST(DSD, OddBlocksStayAligned)
{
    const std::vector<unsigned char> Bytes = ModulatedSine(size_t{1} << 15, 3000.0, 0.5);
    std::vector<double> Stream(Bytes.size() * 8);
    {
        clDSD Expand;
        Expand.Convert(Stream.data(), Stream.size(), Bytes.data(), Bytes.size(), 1);
    }
    const int Sizes[] = {1013, 7, 333, 1, 4099, 15, 17, 2048, 65};
    for (int32_t lConv : {1, 2, 9}) {
        SCOPED_TRACE(lConv);
        clDSD Even, Odd;
        Even.Initialize(lConv, 0, false, true);
        Odd.Initialize(lConv, 0, false, true);
        std::vector<double> EvenOut, OddOut, Buf;
        for (size_t uPos = 0; uPos < Stream.size(); uPos += 16384) {
            Buf.assign(Stream.begin() + static_cast<long>(uPos),
                       Stream.begin() + static_cast<long>(uPos + 16384));
            const int lOut = Even.Process(Buf.data(), 16384);
            EvenOut.insert(EvenOut.end(), Buf.begin(), Buf.begin() + lOut);
        }
        size_t uPos = 0;
        for (size_t k = 0; uPos < Stream.size(); k++) {
            const size_t uNow = std::min(static_cast<size_t>(Sizes[k % 9]), Stream.size() - uPos);
            Buf.assign(Stream.begin() + static_cast<long>(uPos),
                       Stream.begin() + static_cast<long>(uPos + uNow));
            uPos += uNow;
            const int lOut = Odd.Process(Buf.data(), static_cast<int>(uNow));
            OddOut.insert(OddOut.end(), Buf.begin(), Buf.begin() + lOut);
            ASSERT_EQ(OddOut.size(), uPos / 16);
        }
        ASSERT_EQ(OddOut.size(), EvenOut.size());
        double dWorst = 0;
        for (size_t i = 0; i < OddOut.size(); i++)
            dWorst = std::fmax(dWorst, std::fabs(OddOut[i] - EvenOut[i]));
        EXPECT_LT(dWorst, 1e-12);
    }
}

} // namespace
