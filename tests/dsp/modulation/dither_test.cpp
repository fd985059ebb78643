// Requantisation with dither: the codes of type none, the scales, the ten output forms, the
// noise statistics of each type, the noise shapers' spectra and their stability at full
// scale, NaN samples, and the refusals.
#include "dsp/modulation/dither.h"

#include "foundation/cpu.h"
#include "foundation/exception.h"
#include "tests/support/band_power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Drives clDither through its public calls and compares the codes with literals, closed formulas
// or a step-by-step model in the test. Small helpers build the input, run it through one object
// and reduce codes to statistics or band power. A clDither carries its generator, filter and error
// state from one block to the next, so the order and length of calls matter when two objects are
// compared. GetNoise and GetScale are read after processing, to rebuild the expected codes or take
// the signal out of the error.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// Converts the whole vector in one block through the right-justified 32-bit form. The call
// advances the state of D, so a second call continues where the first stopped; some tests call it
// just for that and drop the result.
std::vector<int32_t> Codes32(clDither &D, const std::vector<double> &In)
{
    std::vector<int32_t> Out(In.size());
    D.Process(Out.data(), In.data(), static_cast<int32_t>(In.size()));
    return Out;
}

// The frequency is in cycles per sample, so callers divide Hz by the rate: 1000.0 / 44100 is 1
// kHz. The phase starts at zero, and amplitudes above 1 are allowed, to build overs.
std::vector<double> Sine(size_t n, double dAmplitude, double dFrequency)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = dAmplitude * std::sin(2 * kPi * dFrequency * static_cast<double>(i));
    return v;
}

TEST(Dither, TypeNoneCodesAtEachDepth)
{
    // The scale of type none is 2^(bits - 1), so at 16 bits 1.0 becomes 32768, one above the
    // largest code, and clips to 32767, while -1.0 reaches -32768 exactly. The input
    // -3.0517578125e-05 is -1 / 32768 and gives code -1. NaN becomes 0 and is not clipped to
    // either end.
    struct {
        int32_t lBits;
        double dIn;
        int32_t lCode;
    } const Cases[] = {
        {16, 1.0, 32767},
        {16, -1.0, -32768},
        {16, 2.0, 32767},
        {16, kInf, 32767},
        {16, -kInf, -32768},
        {16, kNaN, 0},
        {16, 0.5, 16384},
        {16, -3.0517578125e-05, -1},
        {24, 1.0, 8388607},
        {24, -1.0, -8388608},
        {24, 2.0, 8388607},
        {24, kInf, 8388607},
        {24, -kInf, -8388608},
        {24, kNaN, 0},
        {32, 1.0, 2147483647},
        {32, -1.0, -2147483647 - 1},
        {32, 2.0, 2147483647},
        {32, kInf, 2147483647},
        {32, -kInf, -2147483647 - 1},
        {32, kNaN, 0},
        {32, 1e300, 2147483647},
        // Ties round to even.
        {16, 2.5 / 32768, 2},
        {16, 3.5 / 32768, 4},
        {16, -2.5 / 32768, -2},
    };
    for (const auto &C : Cases) {
        clDither D;
        D.Initialize(0, C.lBits, 1);
        EXPECT_EQ(Codes32(D, {C.dIn})[0], C.lCode) << C.lBits << " bits, input " << C.dIn;
        // Types above 8 are none.
        D.Initialize(9, C.lBits, 1);
        EXPECT_EQ(Codes32(D, {C.dIn})[0], C.lCode) << "type 9";
    }
}

TEST(Dither, ScalePerTypeAndDepth)
{
    // The margins are 2 and 3 codes off 2^(bits - 1). With 2, full scale plus one code of noise
    // still fits: 32766 + 1 = 32767 at 16 bits. The types that feed their error back give up one
    // code more.
    struct {
        int32_t lBits;
        double dNone, dMargin2, dMargin3;
    } const Depths[] = {{16, 32768, 32766, 32765},
                        {24, 8388608, 8388606, 8388605},
                        {32, 2147483648.0, 2147483646.0, 2147483645.0}};
    for (const auto &C : Depths) {
        clDither D;
        for (int32_t lType = 0; lType <= 9; lType++) {
            D.Initialize(lType, C.lBits, 1);
            // Type 6 is not in this list although its noise is filtered: it has no error feedback
            // margin and takes the 2-code scale like types 4, 5 and 8.
            const bool bShaper = lType == 1 || lType == 2 || lType == 3 || lType == 7;
            const double dExpected = (lType == 0 || lType == 9) ? C.dNone
                                     : bShaper                  ? C.dMargin3
                                                                : C.dMargin2;
            EXPECT_EQ(D.GetScale(), dExpected) << "type " << lType << " at " << C.lBits;
        }
    }
}

// Each output form stores the code -2 (and +3) of type none as its table says.
TEST(Dither, TheTenOutputForms)
{
    // 12 bits is included because there left-justifying moves the code in the 16-bit words too; at
    // 16 bits that shift is 0 and both 16-bit forms give the same value.
    for (int32_t lBits : {12, 16, 24, 32}) {
        clDither D;
        D.Initialize(0, lBits, 1);
        // One code step is a power of two, so -2 and 3 steps are exact in double and in float, and
        // type none scales them back to exactly -2 and 3. No rounding can blur which form went
        // wrong.
        const double dStep = 1.0 / std::ldexp(1.0, lBits - 1);
        const std::vector<double> In = {-2 * dStep, 3 * dStep};
        const std::vector<float> InF(In.begin(), In.end());
        const int32_t lShift = (32 - lBits) % 32;
        const std::vector<int32_t> Right = {-2, 3};
        // The shift is done on the unsigned pattern of -2, since shifting a negative value left is
        // not portable. At 24 bits 0xFFFFFFFE becomes 0xFFFFFE00, and at 12 bits 0xFFE00000.
        const std::vector<int32_t> Left = {static_cast<int32_t>(0xFFFFFFFEu << lShift),
                                           static_cast<int32_t>(3u << lShift)};
        int32_t l32[2];
        D.Process(l32, In.data(), 2);
        EXPECT_EQ(std::vector<int32_t>(l32, l32 + 2), Right) << lBits;
        D.Process(l32, InF.data(), 2);
        EXPECT_EQ(std::vector<int32_t>(l32, l32 + 2), Right) << lBits;
        D.ProcessMsb(l32, In.data(), 2);
        EXPECT_EQ(std::vector<int32_t>(l32, l32 + 2), Left) << lBits;
        D.ProcessMsb(l32, InF.data(), 2);
        EXPECT_EQ(std::vector<int32_t>(l32, l32 + 2), Left) << lBits;

        // Packed: the top 24 bits of the left-justified value, least significant first,
        // three bytes a sample and nothing beyond.
        unsigned char ucPacked[7];
        for (int f = 0; f < 2; f++) {
            // Two samples take six bytes. The seventh keeps the fill value 0x5A and shows whether
            // a packed write ran past its end.
            std::memset(ucPacked, 0x5A, sizeof(ucPacked));
            if (f == 0)
                D.ProcessPacked(ucPacked, In.data(), 2);
            else
                D.ProcessPacked(ucPacked, InF.data(), 2);
            for (int s = 0; s < 2; s++) {
                // Byte 0 of the word is left out of the comparison because packing drops it. At 24
                // bits it is zero anyway, but at 32 bits the code 3 sits wholly inside it, so its
                // three packed bytes are 0.
                const uint32_t v = static_cast<uint32_t>(Left[s]);
                EXPECT_EQ(ucPacked[3 * s], static_cast<unsigned char>(v >> 8)) << lBits;
                EXPECT_EQ(ucPacked[3 * s + 1], static_cast<unsigned char>(v >> 16)) << lBits;
                EXPECT_EQ(ucPacked[3 * s + 2], static_cast<unsigned char>(v >> 24)) << lBits;
            }
            EXPECT_EQ(ucPacked[6], 0x5A);
        }
        // The same result in literal bytes, independent of the shifts above: -2 as a 24-bit value
        // is 0xFFFFFE, stored as FE FF FF.
        if (lBits == 24) {
            D.ProcessPacked(ucPacked, In.data(), 1);
            EXPECT_EQ(ucPacked[0], 0xFE);
            EXPECT_EQ(ucPacked[1], 0xFF);
            EXPECT_EQ(ucPacked[2], 0xFF);
        }

        if (lBits > 16) {
            // Codes wider than 16 bits cannot go into 16-bit words, so both forms must throw
            // before they touch the output. The 7 left in place shows that nothing was stored
            // first.
            int16_t iGuard[2] = {7, 7};
            EXPECT_THROW(D.Process(iGuard, In.data(), 2), clXDither);
            EXPECT_THROW(D.ProcessMsb(iGuard, InF.data(), 2), clXDither);
            EXPECT_EQ(iGuard[0], 7);
            continue;
        }
        int16_t i16[2];
        const std::vector<int16_t> Right16 = {-2, 3};
        // The cast to uint16_t cuts the bits shifted out at the top before the value is read as
        // signed. At 12 bits 0xFFFE << 4 is 0xFFFE0, cut to 0xFFE0 or -32, and 3 becomes 48.
        const std::vector<int16_t> Left16 = {
            static_cast<int16_t>(static_cast<uint16_t>(0xFFFEu << (16 - lBits))),
            static_cast<int16_t>(3 << (16 - lBits))};
        D.Process(i16, In.data(), 2);
        EXPECT_EQ(std::vector<int16_t>(i16, i16 + 2), Right16) << lBits;
        D.Process(i16, InF.data(), 2);
        EXPECT_EQ(std::vector<int16_t>(i16, i16 + 2), Right16) << lBits;
        D.ProcessMsb(i16, In.data(), 2);
        EXPECT_EQ(std::vector<int16_t>(i16, i16 + 2), Left16) << lBits;
        D.ProcessMsb(i16, InF.data(), 2);
        EXPECT_EQ(std::vector<int16_t>(i16, i16 + 2), Left16) << lBits;
    }
}

TEST(Dither, BitsRefusals)
{
    clDither D;
    // Gives the object a valid setting that differs in type, bits and seed from the calls below,
    // so any part of a refused call that took effect could be told from it.
    D.Initialize(5, 24, 1);
    for (int32_t lBits : {0, 1, 33, -5}) {
        try {
            D.Initialize(3, lBits, 9);
            FAIL() << lBits;
        } catch (const std::range_error &e) {
            EXPECT_STREQ(e.what(), "clDither::Initialize(): bits out of range");
        }
        // A refused Initialize must leave the former setting whole: the depth is tested before the
        // type is stored, or type 3 would show up here.
        EXPECT_EQ(D.GetBits(), 24);
        EXPECT_EQ(D.GetType(), 5u);
    }
    // The object is still at 24 bits after the refusals, which is what makes the 16-bit forms
    // refuse as well. The value 9 must survive both calls.
    int16_t iOut[1] = {9};
    const double dIn[1] = {0.5};
    for (int k = 0; k < 2; k++) {
        try {
            if (k == 0)
                D.Process(iOut, dIn, 1);
            else
                D.ProcessMsb(iOut, dIn, 1);
            FAIL();
        } catch (const clXDither &e) {
            EXPECT_STREQ(e.what(), k == 0 ? "clDither::Process(): bits > 16"
                                          : "clDither::ProcessMsb(): bits > 16");
        }
    }
    EXPECT_EQ(iOut[0], 9);
}

// An object without Initialize has no scale to work with, so the output must be silence whatever
// the input, overs and NaN included. The buffers start at 7 so that a form which returned without
// writing would be noticed. GenNoise, by contrast, has to throw.
TEST(Dither, BeforeInitializeEveryFormWritesZero)
{
    clDither D;
    const std::vector<double> In = {0.9, -1.0, 5.0, kNaN};
    const std::vector<float> InF(In.begin(), In.end());
    std::vector<int32_t> l32(4, 7);
    std::vector<int16_t> i16(4, 7);
    std::vector<unsigned char> uc(12, 7);
    D.Process(l32.data(), In.data(), 4);
    EXPECT_EQ(l32, std::vector<int32_t>(4, 0));
    l32.assign(4, 7);
    D.ProcessMsb(l32.data(), InF.data(), 4);
    EXPECT_EQ(l32, std::vector<int32_t>(4, 0));
    D.Process(i16.data(), InF.data(), 4);
    EXPECT_EQ(i16, std::vector<int16_t>(4, 0));
    i16.assign(4, 7);
    D.ProcessMsb(i16.data(), In.data(), 4);
    EXPECT_EQ(i16, std::vector<int16_t>(4, 0));
    D.ProcessPacked(uc.data(), In.data(), 4);
    EXPECT_EQ(uc, std::vector<unsigned char>(12, 0));
    try {
        D.GenNoise(4);
        FAIL();
    } catch (const clXDither &e) {
        EXPECT_STREQ(e.what(), "clDither::GenNoise(): BUG!");
    }
    // An empty block writes nothing, in any type.
    D.Initialize(5, 16, 3);
    // Zero and negative lengths are treated alike: the words keep their 7s even though the object
    // is now set up.
    l32.assign(4, 7);
    D.Process(l32.data(), In.data(), 0);
    D.Process(l32.data(), In.data(), -3);
    EXPECT_EQ(l32, std::vector<int32_t>(4, 7));
}

// Summary of a run of codes. dPower is the mean square without the mean taken off, so on silence
// with codes of -1, 0 and 1 it equals the share of non-zero codes.
struct clStats {
    double dMean = 0;
    double dPower = 0;
    int32_t lMin = 0;
    int32_t lMax = 0;
};

clStats CodeStats(const std::vector<int32_t> &Codes)
{
    clStats S;
    // The extremes start from the first code and not from 0, so a run that stays on one side of
    // zero is reported correctly. The vector must not be empty.
    S.lMin = S.lMax = Codes[0];
    for (int32_t c : Codes) {
        S.dMean += c;
        // The product is formed in double because 24-bit codes overflow int32_t when squared:
        // 8388608 squared is 2^46.
        S.dPower += static_cast<double>(c) * c;
        S.lMin = std::min(S.lMin, c);
        S.lMax = std::max(S.lMax, c);
    }
    S.dMean /= static_cast<double>(Codes.size());
    S.dPower /= static_cast<double>(Codes.size());
    return S;
}

// On silence the codes are Round (noise): TPDF gives +-1 with probability 1/4; gaussian
// noise (sigma 1/3, tails beyond 1 redrawn) gives +-1 with probability 0.1313; uniform 1/2.
TEST(Dither, NoisePowerOnSilence)
{
    // Each power is the chance that |noise| passes 0.5 and rounds away from 0. For the triangular
    // density on -1 to +1 each tail beyond 0.5 has the area 0.5 * 0.5 / 2 = 1/8, together 0.25.
    // For the uniform density it is half the range.
    struct {
        int32_t lType;
        double dPower;
    } const Cases[] = {{5, 0.25}, {8, 0.13130}, {4, 0.5}};
    const size_t n = 1 << 20;
    for (const auto &C : Cases) {
        clDither D;
        D.Initialize(C.lType, 16, 1234);
        const clStats S = CodeStats(Codes32(D, std::vector<double>(n, 0.0)));
        // With n = 2^20 the standard error of the mean is at most sqrt(0.5 / n), about 0.0007, so
        // 0.003 leaves more than four of them.
        EXPECT_NEAR(S.dMean, 0.0, 0.003) << C.lType;
        EXPECT_NEAR(S.dPower, C.dPower, 0.05 * C.dPower) << C.lType;
        EXPECT_GE(S.lMin, -1);
        EXPECT_LE(S.lMax, 1);
        // The noise of the last block stays readable after Process. The silence went through as
        // one block, so the buffer holds all n values.
        const double *dpNoise = D.GetNoise();
        double dLargest = 0;
        for (size_t i = 0; i < n; i++)
            dLargest = std::fmax(dLargest, std::fabs(dpNoise[i]));
        EXPECT_LE(dLargest, 1.0) << C.lType;
        // The lower bound catches noise that is scaled too small: with a million draws the largest
        // must come close to 1.
        EXPECT_GT(dLargest, 0.9) << C.lType;
    }
}

TEST(Dither, PlainTypesNeverLeaveTheMarginEvenBeyondFullScale)
{
    std::vector<double> In;
    // Cycles through both ends of the range and overs on both sides. The overs 1.7 and -40.0 must
    // be clamped to full scale before the noise is added, or the noise could no longer bring the
    // code back inside the margin.
    for (int i = 0; i < 20000; i++)
        In.push_back((i % 4 == 0) ? 1.0 : (i % 4 == 1) ? -1.0 : (i % 4 == 2) ? 1.7 : -40.0);
    for (int32_t lType : {4, 5, 8, 6}) {
        for (int32_t lBits : {16, 24}) {
            clDither D;
            D.Initialize(lType, lBits, 55);
            const clStats S = CodeStats(Codes32(D, In));
            // At 16 bits this is 32767. Input clamped to +-1 gives +-32766, and noise of at most
            // one code adds 1, so the plain types end at +-32767 and never reach the lowest code,
            // -32768.
            const int32_t lLimit = (1 << (lBits - 1)) - 1;
            if (lType == 6) {
                // Shaped noise can exceed one code; it is still clipped to the code range.
                EXPECT_GE(S.lMin, -lLimit - 1);
                EXPECT_LE(S.lMax, lLimit);
            } else {
                EXPECT_GE(S.lMin, -lLimit) << lType;
                EXPECT_LE(S.lMax, lLimit) << lType;
            }
        }
    }
}

// Compares type 6 with type 5 under one seed, so that both start from the same generator sequence
// and the ratio of their spectra shows the filter alone.
TEST(Dither, ShapedNoiseHasNoEnergyAtLowFrequencies)
{
    const int32_t n = 1 << 16;
    clDither Shaped, Flat;
    Shaped.Initialize(6, 16, 77);
    Flat.Initialize(5, 16, 77);
    std::vector<int32_t> Out(static_cast<size_t>(n));
    const std::vector<double> Zero(static_cast<size_t>(n), 0.0);
    // The codes are thrown away; the calls are made to fill the noise buffers. Silence as input
    // has no influence on the noise read below.
    Shaped.Process(Out.data(), Zero.data(), n);
    Flat.Process(Out.data(), Zero.data(), n);
    // Copies are taken because the pointer belongs to the dither object; the sum and the spectra
    // then work on plain vectors.
    const std::vector<double> NoiseShaped(Shaped.GetNoise(), Shaped.GetNoise() + n);
    const std::vector<double> NoiseFlat(Flat.GetNoise(), Flat.GetNoise() + n);
    double dSum = 0;
    for (double d : NoiseShaped)
        dSum += d;
    // White noise of this power sums to about sqrt(n / 6) = 104; the high-pass leaves less
    // than its settling transient.
    EXPECT_LT(std::fabs(dSum), 1.0);
    const auto Ps = band_power::PowerSpectrum(NoiseShaped.data(), n);
    const auto Pf = band_power::PowerSpectrum(NoiseFlat.data(), n);
    // Below 1 kHz at 44.1 kHz the sixth-order high-pass at 16 kHz is below -90 dB.
    const double dLow = band_power::InBand(Ps, n, 0, 1000.0 / 44100);
    const double dLowFlat = band_power::InBand(Pf, n, 0, 1000.0 / 44100);
    // The factor 1e-8 is -80 dB, which leaves 10 dB of room above the filter's own figure for the
    // spectrum's leakage and the settling at the start.
    EXPECT_LT(dLow, dLowFlat * 1e-8);
    // Near half the rate it passes the triangular noise unchanged (power 1/6 overall).
    const double dHigh = band_power::InBand(Ps, n, 0.45, 0.5);
    const double dHighFlat = band_power::InBand(Pf, n, 0.45, 0.5);
    // The band from 0.45 to 0.5 is 19.8 to 22.05 kHz, above the 16 kHz corner. The tolerance of 15
    // percent covers what the filter still takes off there.
    EXPECT_NEAR(dHigh / dHighFlat, 1.0, 0.15);
}

// Power of the requantisation error (code - scaled input) from 0 to dEdge Hz at 44.1 kHz,
// with a quiet 1 kHz tone as programme.
double ErrorBelow(int32_t lType, double dEdge)
{
    const int32_t n = 1 << 17;
    clDither D;
    D.Initialize(lType, 16, 2024);
    const std::vector<double> In = Sine(static_cast<size_t>(n), 0.01, 1000.0 / 44100);
    const std::vector<int32_t> Out = Codes32(D, In);
    std::vector<double> Error(static_cast<size_t>(n));
    // GetScale has to be that of the type in use, 32765 for the shapers and 32766 for TPDF. With
    // the wrong one a remainder of the tone would stay in the error and be counted as noise.
    for (size_t i = 0; i < Error.size(); i++)
        Error[i] = Out[i] - In[i] * D.GetScale();
    return band_power::InBand(band_power::PowerSpectrum(Error.data(), n), n, 0, dEdge / 44100);
}

// Each shaper puts at least 3 dB less error than TPDF into the low band. NS1 and NS4 shape
// gently up to 4 kHz and beyond; NS9 and NS5 dig deep below 2 kHz and return part of that
// noise between 2.5 and 4 kHz (NS5 measures about +0.3 dB against TPDF over 0-4 kHz), so
// NS5 is judged below 2 kHz, where its noise lies 20 dB and more under TPDF's.
TEST(Dither, NoiseShapersMoveErrorOutOfTheLowBand)
{
    // The limits are power ratios to type 5 over the same band: 0.5 is -3 dB and 0.01 is -20 dB.
    // Type 3 is held to both, a mild limit up to 4 kHz and a strict one below 2 kHz.
    struct {
        int32_t lType;
        double dEdge;
        double dMostRatio;
    } const Cases[] = {
        {1, 4000, 0.5}, {2, 4000, 0.5}, {3, 4000, 0.5}, {3, 2000, 0.01}, {7, 2000, 0.01}};
    for (const auto &C : Cases) {
        const double dRatio = ErrorBelow(C.lType, C.dEdge) / ErrorBelow(5, C.dEdge);
        // Stores the measured ratio in dB with the test result, so the distance to the limit can
        // be read even when the test passes.
        RecordProperty("type" + std::to_string(C.lType) + "_below" +
                           std::to_string(static_cast<int>(C.dEdge)) + "_dB",
                       std::to_string(10 * std::log10(dRatio)));
        EXPECT_LT(dRatio, C.dMostRatio) << "type " << C.lType << " below " << C.dEdge
                                        << " Hz: " << 10 * std::log10(dRatio) << " dB";
    }
}

// A 10 s full-scale programme at 16 bits: sines and clamped square waves beyond full scale.
TEST(Dither, ShapersStayStableAtFullScale)
{
    // 441000 samples are 100 blocks of 4410. The length must stay a multiple of the block, because
    // the loop below hands over full blocks and would otherwise read past the end of the
    // programme.
    const size_t n = 441000;
    std::vector<std::vector<double>> Programmes;
    Programmes.push_back(Sine(n, 1.0, 997.0 / 44100));
    Programmes.push_back(Sine(n, 1.0, 31.0 / 44100));
    // A sine of amplitude 4 clamped to +-1 is flat wherever |sin| exceeds 0.25, which gives a
    // square wave with steep but finite edges. Long stretches at full scale press the feedback
    // hardest.
    std::vector<double> Square = Sine(n, 4.0, 440.0 / 44100);
    for (double &v : Square)
        v = std::fmax(-1.0, std::fmin(1.0, v));
    Programmes.push_back(Square);
    Programmes.push_back(Sine(n, 1.5, 3000.0 / 44100));
    for (int32_t lType : {2, 3, 7, 1}) {
        for (size_t p = 0; p < Programmes.size(); p++) {
            // A new object for each programme, so that the state left by one cannot help or upset
            // the next.
            clDither D;
            D.Initialize(lType, 16, 31);
            const std::vector<double> &In = Programmes[p];
            double dLargestState = 0;
            size_t lWrong = 0;
            std::vector<int32_t> Out(4410);
            for (size_t lStart = 0; lStart < n; lStart += Out.size()) {
                D.Process(Out.data(), In.data() + lStart, static_cast<int32_t>(Out.size()));
                for (size_t i = 0; i < Out.size(); i++) {
                    const double x = In[lStart + i];
                    // A code of the wrong sign counts only for samples beyond half scale, over
                    // 16000 codes from zero. Ordinary shaped noise cannot turn the sign there; an
                    // unstable loop or an integer wrap can.
                    if ((x > 0.5 && Out[i] < 0) || (x < -0.5 && Out[i] > 0)) lWrong++;
                }
                // The state is looked at once per block, every 4410 samples or 0.1 s. That is
                // enough for a runaway, which grows and stays large, while a single peak inside a
                // block may go unseen.
                dLargestState = std::fmax(dLargestState, D.GetStateMagnitude());
            }
            EXPECT_EQ(lWrong, 0u) << "type " << lType << " programme " << p;
            // In normal operation the state holds a few codes of error; a runaway reaches
            // thousands within a fraction of a second.
            EXPECT_LT(dLargestState, 512.0) << "type " << lType << " programme " << p;
            RecordProperty("state_t" + std::to_string(lType) + "_p" + std::to_string(p),
                           std::to_string(dLargestState));
        }
    }
}

// In a shaper one NaN could enter the fed-back error and spoil all later samples. Each type must
// therefore give 0 for that sample, keep its state finite and go on with errors of the usual size.
TEST(Dither, NaNSampleGivesZeroAndNoClick)
{
    const size_t n = 8192;
    std::vector<double> In = Sine(n, 0.9, 440.0 / 44100);
    In[1000] = kNaN;
    for (int32_t lType = 0; lType <= 8; lType++) {
        clDither D;
        D.Initialize(lType, 16, 8);
        const std::vector<int32_t> Out = Codes32(D, In);
        EXPECT_EQ(Out[1000], 0) << lType;
        double dLargestBefore = 0, dLargestAfter = 0;
        for (size_t i = 0; i < n; i++) {
            // The NaN sample has no meaningful error, and it marks the border between the two
            // maxima.
            if (i == 1000) continue;
            const double dErr = std::fabs(Out[i] - In[i] * D.GetScale());
            (i < 1000 ? dLargestBefore : dLargestAfter) =
                std::fmax(i < 1000 ? dLargestBefore : dLargestAfter, dErr);
        }
        // The bound is relative to the type's own noise, as the shapers err by more codes than the
        // plain types. For type none, with at most half a code of error before the NaN, the limit
        // is 3 codes.
        EXPECT_LE(dLargestAfter, 2 * dLargestBefore + 2) << lType;
        EXPECT_TRUE(std::isfinite(D.GetStateMagnitude())) << lType;
    }
}

// A programme for the exactness tests: a loud sine with overs, silence, exact full scale,
// infinities and NaN among the samples.
std::vector<double> Awkward(size_t n, uint32_t uChannel)
{
    std::vector<double> v = Sine(n, 1.02, 0.0123 + 0.001 * uChannel);
    const double kSpecial[] = {0.0, -0.0, 1.0, -1.0, 1.5, -3.0, kInf, -kInf, kNaN, 1e-300};
    // Sample 0 is special in any block, even one of length 1: channel 0 starts with 0.0, channel 1
    // with -0.0. The step of 97 is prime, so the special values fall on changing positions within
    // a vector.
    for (size_t i = 0; i < n; i += 97)
        v[i] = kSpecial[(i / 97 + uChannel) % 10];
    // Written last, so the silence also replaces special values in its range. For n = 4701 it runs
    // from 1567 to 2036; below n = 10 it is empty.
    for (size_t i = n / 3; i < n / 3 + n / 10 && i < n; i++)
        v[i] = 0.0;
    return v;
}

// TPDF into left-justified 32-bit words as the engine uses it, for several channels seeded as
// the engine seeds them, in blocks of odd and mixed lengths: every code is Round (I + d) of
// the sample and a noise made of pairs of the generator's outputs one by one.
TEST(Dither, TpdfCodesFollowTheGeneratorOneValueAtATime)
{
    // The lengths mix single samples, both neighbours of 1024 and long runs. Neither the dither
    // nor the model is seeded again between them, so a block that drew one value too many would
    // shift all that follow.
    const int32_t kBlocks[] = {1, 3, 64, 1023, 1024, 1025, 4701, 75264, 5, 8191, 37};
    for (uint32_t uChannels : {1u, 3u, 8u}) {
        for (int32_t lBits : {16, 24, 32}) {
            for (uint32_t c = 0; c < uChannels; c++) {
                clDither D;
                const uint32_t uSeed = 1700000000u + c;
                D.Initialize(kDitherTPDF, lBits, uSeed);
                clFastPRNG Model;
                Model.Seed(uSeed);
                const double dScale = std::ldexp(1.0, lBits - 1) - 2.0;
                // The limits are 64-bit because at 32 bits 1 << 31 does not fit an int32_t.
                const int64_t llLow = -(int64_t(1) << (lBits - 1));
                const int64_t llHigh = (int64_t(1) << (lBits - 1)) - 1;
                for (int32_t lBlock : kBlocks) {
                    const std::vector<double> In = Awkward(static_cast<size_t>(lBlock), c);
                    std::vector<int32_t> Out(In.size());
                    D.ProcessMsb(Out.data(), In.data(), lBlock);
                    for (size_t i = 0; i < In.size(); i++) {
                        // Two outputs are taken for each sample before the sample is looked at, so
                        // a NaN uses up its noise too and the next sample keeps its place in the
                        // sequence.
                        const double a = clFastPRNG::ToDouble(Model.Next());
                        const double b = clFastPRNG::ToDouble(Model.Next());
                        const double d = 0.5 * (a + b);
                        ASSERT_EQ(D.GetNoise()[i], d) << lBits << " " << c << " " << i;
                        const double x = In[i];
                        int64_t y = 0;
                        // False for NaN alone, which leaves the code at 0 with no noise added.
                        // Infinities pass and are clamped to full scale.
                        if (x == x) {
                            const double I = std::fmin(std::fmax(x, -1.0), 1.0) * dScale;
                            y = static_cast<int64_t>(std::nearbyint(I + d));
                            y = std::min(std::max(y, llLow), llHigh);
                        }
                        // The cast to unsigned keeps the low 32 bits of a negative code, so the
                        // shift is well defined: -1 at 24 bits becomes 0xFFFFFF00.
                        const int32_t lWord =
                            static_cast<int32_t>(static_cast<uint32_t>(y) << ((32 - lBits) & 31));
                        ASSERT_EQ(Out[i], lWord) << "bits " << lBits << " channel " << c
                                                 << " block " << lBlock << " sample " << i;
                    }
                }
            }
        }
    }
}

// Every type, form and source type gives the same codes in the vector build as in the
// baseline build, block after block (the noise, the shapers' state and the filter of type 6
// run on across blocks).
TEST(Dither, EveryTypeAndFormAgreesWithTheBaselineBuild)
{
    // Read before anything is forced, so that the setting found at the start can be put back after
    // each pair of runs.
    const bool bWide = cpu_features().bAVX2;
    const int32_t kBlocks[] = {2049, 7, 4096, 333};
    for (int32_t lType = 0; lType <= 8; lType++) {
        for (int32_t lBits : {16, 24, 32}) {
            std::vector<int32_t> Words[2];
            std::vector<int16_t> Shorts[2];
            std::vector<unsigned char> Packed[2];
            for (int b = 0; b < 2; b++) {
                // The first pass runs with the baseline not forced, the second with it forced. The
                // switch comes before the dither object is created, so set-up and processing run
                // under the same choice.
                cpu_force_baseline(b == 1);
                clDither D;
                D.Initialize(lType, lBits, 99u + static_cast<uint32_t>(lType));
                // One object serves all the forms in turn, so each call continues the noise and
                // state of the one before. Both passes must make the same calls in the same order,
                // or their sequences would part.
                for (int32_t lBlock : kBlocks) {
                    const std::vector<double> In = Awkward(static_cast<size_t>(lBlock), 1);
                    const std::vector<float> InF(In.begin(), In.end());
                    std::vector<int32_t> W(In.size());
                    D.ProcessMsb(W.data(), In.data(), lBlock);
                    Words[b].insert(Words[b].end(), W.begin(), W.end());
                    D.Process(W.data(), InF.data(), lBlock);
                    Words[b].insert(Words[b].end(), W.begin(), W.end());
                    D.ProcessMsb(W.data(), InF.data(), lBlock);
                    Words[b].insert(Words[b].end(), W.begin(), W.end());
                    std::vector<unsigned char> P(3 * In.size());
                    D.ProcessPacked(P.data(), In.data(), lBlock);
                    Packed[b].insert(Packed[b].end(), P.begin(), P.end());
                    // The 16-bit form throws above 16 bits, so Shorts stays empty there and its
                    // comparison passes trivially.
                    if (lBits <= 16) {
                        std::vector<int16_t> S(In.size());
                        D.ProcessMsb(S.data(), In.data(), lBlock);
                        Shorts[b].insert(Shorts[b].end(), S.begin(), S.end());
                    }
                }
            }
            // Restored before the assertions, because a failed ASSERT leaves the test at once and
            // would otherwise keep the baseline forced for the tests that follow.
            cpu_force_baseline(!bWide);
            ASSERT_EQ(Words[0], Words[1]) << "type " << lType << " bits " << lBits;
            ASSERT_EQ(Shorts[0], Shorts[1]) << "type " << lType << " bits " << lBits;
            ASSERT_EQ(Packed[0], Packed[1]) << "type " << lType << " bits " << lBits;
        }
    }
}

TEST(Dither, NS1FeedsBackNineTenthsOfTheLastError)
{
    clDither D;
    D.Initialize(1, 16, 11);
    // 0.3 of a code at the scale of type 1. A level below half a code lets the noise and the
    // fed-back error decide each code.
    const std::vector<double> In(64, 0.3 / 32765);
    const std::vector<int32_t> Out = Codes32(D, In);
    // Fetched after Codes32, since the buffer describes the block processed last.
    const double *dpNoise = D.GetNoise();
    double e = 0;
    for (size_t i = 0; i < In.size(); i++) {
        const double I = In[i] * 32765;
        // The order of the additions matters: codes are compared exactly, and another grouping can
        // round differently next to a tie.
        const double dTarget = (0.9 * e + I) + dpNoise[i];
        ASSERT_EQ(Out[i], static_cast<int32_t>(std::nearbyint(dTarget))) << i;
        // The error is input minus code, so it contains the added noise as well as the rounding.
        // With I = 0.3 and noise 0.4 the target 0.7 gives code 1 and e = -0.7, and the next target
        // starts from 0.3 - 0.63 = -0.33.
        e = I - Out[i];
        // This type draws noise of half a code at most, where the plain types reach a whole one.
        ASSERT_LE(std::fabs(dpNoise[i]), 0.5);
    }
}

TEST(Dither, InitializeClearsStateAndSeedZeroKeepsTheGenerator)
{
    const std::vector<double> A = Sine(3000, 0.7, 0.013);
    const std::vector<double> B = Sine(2000, 0.4, 0.021);
    // NS9 -> NS5 through Initialize: the same as a fresh NS5.
    clDither Switched, Fresh;
    Switched.Initialize(3, 16, 5);
    // Run only to leave error in the shaper's state and to move the generator on, so that
    // Initialize has something to clear.
    Codes32(Switched, A);
    Switched.Initialize(7, 16, 6);
    EXPECT_EQ(Switched.GetStateMagnitude(), 0.0);
    Fresh.Initialize(7, 16, 6);
    EXPECT_EQ(Codes32(Switched, B), Codes32(Fresh, B));

    // Seed 0 continues the generator where it was.
    clDither One, Two;
    One.Initialize(5, 16, 42);
    Two.Initialize(5, 16, 42);
    Codes32(One, A);
    // One is set up again with seed 0 in mid-sequence while Two simply runs on. Equal codes for B
    // show that the generator was neither restarted nor moved by the call.
    One.Initialize(5, 16, 0);
    Codes32(Two, A);
    EXPECT_EQ(Codes32(One, B), Codes32(Two, B));
    // Different seeds give different noise.
    clDither Three;
    Three.Initialize(5, 16, 43);
    // A non-zero seed does restart the sequence, so both objects begin at sample 0 and just the
    // seeds 42 and 43 differ.
    Two.Initialize(5, 16, 42);
    EXPECT_NE(Codes32(Two, A), Codes32(Three, A));
}

} // namespace
