// The delta-sigma modulator: its quantisers and loop-filter steps, the density window per
// rate, the byte stream as the delayed symbol stream, the room check, in-band SNR of every
// type, restarts that keep whole bytes, silence and NaN blocks, the bypassed limiter, and
// the environment and set-up refusals.
#include "dsp/modulation/deltasigma_modulator.h"

#include "dsp/dspop/dspop.h"
#include "dsp/modulation/loopfilter.h"
#include "foundation/environment.h"
#include "foundation/exception.h"
#include "tests/support/band_power.h"
#include "tests/support/cpu_masks.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

TEST(LoopFilter, Quantisers)
{
    double u = 7;
    EXPECT_EQ(sdm::QS(+0.0, &u), 0);
    EXPECT_EQ(u, 1.0);
    EXPECT_EQ(sdm::QS(1e-300, &u), 1);
    EXPECT_EQ(u, -1.0);
    EXPECT_EQ(sdm::QN(-0.0, &u), 0);
    EXPECT_EQ(u, 1.0);
    EXPECT_EQ(sdm::QN(+0.0, &u), 1);
    EXPECT_EQ(u, -1.0);
    EXPECT_EQ(sdm::QR(0.5, &u), 0);
    EXPECT_EQ(u, 0.5);
    EXPECT_EQ(sdm::QR(1.7, &u), 1);
    EXPECT_EQ(u, -1.5);
    EXPECT_EQ(sdm::QR(0.51, &u), 1);
    EXPECT_EQ(u, -0.5);
    EXPECT_EQ(sdm::QR(-0.8, &u), 0);
    EXPECT_EQ(u, 1.5);
    EXPECT_EQ(sdm::Q3(1.0 / 3.0, &u), 1);
    EXPECT_EQ(u, 0.0);
    EXPECT_EQ(sdm::Q3(-1.0 / 3.0, &u), 2);
    EXPECT_EQ(u, 0.0);
    EXPECT_EQ(sdm::Q3(-0.0, &u), 2);
    EXPECT_EQ(sdm::Q3(std::nextafter(1.0 / 3.0, 1.0), &u), 3);
    EXPECT_EQ(u, -1.0);
    EXPECT_EQ(sdm::Q3(std::nextafter(-1.0 / 3.0, -1.0), &u), 0);
    EXPECT_EQ(u, 1.0);
}

TEST(LoopFilter, TypeZeroFirstStepsFromRest)
{
    double b[12] = {};
    // x = 0 and no dither: q = 0, symbol 0, u = +1; then e = 1 and I1' = 1 give symbol 1.
    EXPECT_EQ(sdm::L5Fixed<false>(b, sdm::kR5Low, 0.0, 0.0), 0);
    EXPECT_EQ(b[sdm::kU], 1.0);
    EXPECT_EQ(b[sdm::kE], 1.0);
    EXPECT_EQ(sdm::L5Fixed<false>(b, sdm::kR5Low, 0.0, 0.0), 1);
    EXPECT_EQ(b[1], 1.0);
    EXPECT_EQ(b[2], 0.0);
    EXPECT_EQ(b[sdm::kU], -1.0);
    EXPECT_EQ(b[sdm::kE], -1.0);
}

// Types 5 and 10 take gains A5 up to |v| = 0.5 and B5 above; the dither vanishes there.
TEST(LoopFilter, AdaptiveGainsSwitchAtHalfScale)
{
    for (int iSplit = 0; iSplit < 2; iSplit++) {
        for (double v : {0.5, std::nextafter(0.5, 1.0), -0.5}) {
            double b[12] = {};
            b[1] = 1.0;
            double c[12] = {};
            c[1] = 1.0;
            if (iSplit) {
                sdm::L5A<true>(b, sdm::kR5Low, v, 0.9);
                sdm::L5A<true>(c, sdm::kR5Low, v, -0.9);
            } else {
                sdm::L5A<false>(b, sdm::kR5Low, v, 0.9);
                sdm::L5A<false>(c, sdm::kR5Low, v, -0.9);
            }
            const bool bA = std::fabs(v) <= 0.5;
            EXPECT_EQ(b[2], bA ? 10.0 / 21 : 2.0 / 5) << v;
            EXPECT_EQ(std::memcmp(b, c, sizeof(b)), 0) << v;
        }
    }
    // Below half scale the dither enters: q differs with r.
    double b[12] = {}, c[12] = {};
    sdm::L7A(b, sdm::kR7Low, 0.0, 0.9);
    sdm::L7A(c, sdm::kR7Low, 0.0, -0.9);
    EXPECT_NE(b[sdm::kU], c[sdm::kU]);
}

TEST(DeltaSigmaModulator, WindowAndBandPerRate)
{
    struct {
        int32_t lRate, lType;
        uint64_t ullWindow;
        uint32_t ulMin, ulMax, ulBits;
    } const Cases[] = {
        {2822400, 6, 28, 4, 24, 1}, {22579200, 6, 224, 32, 192, 1}, {1411200, 0, 28, 4, 24, 1},
        {5644800, 5, 56, 8, 48, 1}, {11289600, 8, 112, 32, 192, 2},
    };
    for (const auto &C : Cases) {
        clDeltaSigmaModulator M;
        M.Initialize(C.lRate, C.lType, 1);
        EXPECT_EQ(M.GetWindow(), C.ullWindow) << C.lRate;
        EXPECT_EQ(M.GetMinOnes(), C.ulMin) << C.lRate;
        EXPECT_EQ(M.GetMaxOnes(), C.ulMax) << C.lRate;
        EXPECT_EQ(M.GetNBits(), C.ulBits) << C.lRate;
        EXPECT_EQ(M.GetBlocks(), 1u);
    }
}

// The modulator rebuilt from its parts: seeds, warm-up, limiter, loop filter, the ring
// delay of N - 1 symbols and the packing, for the unsplit types.
std::vector<uint8_t> ReferenceBytes(int32_t lRate, int32_t lType, uint32_t ulSeed,
                                    const std::vector<double> &In)
{
    clFastPRNG Seeder;
    Seeder.Seed(ulSeed);
    clFastPRNG2 Dither;
    Dither.Reseed(Seeder.Next());
    Seeder.Next();
    clLimiterRamp<double> Limiter;
    Limiter.SetSize(4096);
    const bool bHigh = lRate >= 10240000;
    const uint32_t c = std::max(1, lRate / 2822400);
    const size_t N = 28 * c;
    const int iBits = lType == 8 ? 2 : 1;
    double st[24] = {};
    uint32_t ulBank = 0;
    std::vector<int> Symbols;
    auto Step = [&](double x) {
        double v;
        Limiter.ProcessSample(&v, &x);
        const double r = Dither.NextDouble();
        switch (lType) {
        case 0:
            return sdm::L5Fixed<false>(st, bHigh ? sdm::kR5High : sdm::kR5Low, v * sdm::kScaleFixed,
                                       r);
        case 1:
            return sdm::L5R<1>(st, v, r);
        case 2:
            return sdm::L7Fixed<2>(st, v, r);
        case 3:
            return sdm::L5R<3>(st, v, r);
        case 4:
            return sdm::L7Fixed<4>(st, v, r);
        case 5:
            return sdm::L5A<false>(st, bHigh ? sdm::kR5High : sdm::kR5Low, v * 0.5, r);
        case 6:
            return sdm::L7A(st, bHigh ? sdm::kR7High : sdm::kR7Low, v * 0.5, r);
        case 7: {
            const uint32_t b = ulBank;
            ulBank ^= 1;
            return sdm::L7I(st + 12 * b, b ? sdm::kR7Low : sdm::kR7High, v, r);
        }
        default:
            return sdm::L7M(st, v, r);
        }
    };
    for (int i = 0; i < 1048576; i++)
        Symbols.push_back(Step(i == 0 ? 0.01 : Seeder.NextDouble() * std::ldexp(1.0, -23)));
    // The caller's samples go on from the state the warm-up left.
    const size_t lFirst = Symbols.size();
    for (double x : In)
        Symbols.push_back(Step(x));
    std::vector<uint8_t> Bytes;
    uint32_t ulByte = 0;
    int iFill = 0;
    for (size_t i = lFirst; i < Symbols.size(); i++) {
        ulByte = (ulByte << iBits) | static_cast<uint32_t>(Symbols[i - (N - 1)]);
        iFill += iBits;
        if (iFill == 8) {
            Bytes.push_back(static_cast<uint8_t>(ulByte));
            ulByte = 0;
            iFill = 0;
        }
    }
    return Bytes;
}

std::vector<double> Sine(size_t n, double dAmplitude, double dCycles)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = dAmplitude * std::sin(2 * kPi * dCycles * static_cast<double>(i));
    return v;
}

std::vector<uint8_t> Modulate(clDeltaSigmaModulator &M, const std::vector<double> &In,
                              int32_t *lpResult = nullptr)
{
    std::vector<uint8_t> Out(In.size() * M.GetNBits() / 8 + 1);
    int32_t lLen = static_cast<int32_t>(Out.size());
    const int32_t lResult =
        M.Process(Out.data(), &lLen, In.data(), static_cast<int32_t>(In.size()), false);
    if (lpResult) *lpResult = lResult;
    Out.resize(static_cast<size_t>(lLen));
    return Out;
}

TEST(DeltaSigmaModulator, BytesAreTheDelayedSymbolStream)
{
    struct {
        int32_t lRate, lType;
    } const Cases[] = {{2822400, 0}, {2822400, 1}, {2822400, 2},  {11289600, 3}, {11289600, 4},
                       {2822400, 5}, {2822400, 6}, {11289600, 6}, {11289600, 7}, {11289600, 8}};
    const std::vector<double> In = Sine(4096, 0.4, 0.003);
    for (const auto &C : Cases) {
        clDeltaSigmaModulator M;
        M.Initialize(C.lRate, C.lType, 99);
        EXPECT_EQ(Modulate(M, In), ReferenceBytes(C.lRate, C.lType, 99, In)) << "type " << C.lType;
    }
}

TEST(DeltaSigmaModulator, TwoBitSymbolsPackFourToAByte)
{
    // Four delayed symbols a byte, the first in the top bits (3, 1, 2, 0 give 0xD8).
    clDeltaSigmaModulator M;
    M.Initialize(11289600, 8, 5);
    const std::vector<double> In = Sine(1 << 16, 0.6, 0.0007);
    const std::vector<uint8_t> Bytes = Modulate(M, In);
    ASSERT_EQ(Bytes.size(), In.size() / 4);
    EXPECT_EQ(Bytes, ReferenceBytes(11289600, 8, 5, In));
}

TEST(DeltaSigmaModulator, EmptyBlocksAndTheRoomCheck)
{
    clDeltaSigmaModulator M, Twin;
    M.Initialize(2822400, 6, 3);
    Twin.Initialize(2822400, 6, 3);
    uint8_t ucOut[16] = {};
    int32_t lLen = 16;
    EXPECT_EQ(M.Process(ucOut, &lLen, static_cast<const double *>(nullptr), 0, false), 0);
    EXPECT_EQ(lLen, 0);
    EXPECT_EQ(M.GetBlocks(), 2u);
    const std::vector<double> In = Sine(64, 0.3, 0.01);
    lLen = 7;
    try {
        M.Process(ucOut, &lLen, In.data(), 64, false);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "(*lpDstLen << 3) < lLength * ulNBits");
    }
    EXPECT_EQ(lLen, 7);
    const std::vector<uint8_t> Bytes = Modulate(M, In);
    EXPECT_EQ(Bytes, Modulate(Twin, In));
    EXPECT_EQ(Bytes.size(), 8u);
    // Float samples give the bytes of the same values in double.
    const std::vector<float> InF(In.begin(), In.end());
    const std::vector<double> Widened(InF.begin(), InF.end());
    uint8_t ucF[8];
    lLen = 8;
    M.Process(ucF, &lLen, InF.data(), 64, false);
    EXPECT_EQ(std::vector<uint8_t>(ucF, ucF + 8), Modulate(Twin, Widened));
}

// In-band SNR (20 Hz - 20 kHz) of the tone at dCycles per symbol in the first n symbols of
// a packed stream (type 8: 3 -> +1, 1 and 2 -> 0, 0 -> -1), one Hann-windowed FFT; the tone
// sits on a bin.
double SnrOfBytes(const std::vector<uint8_t> &Bytes, uint32_t ulBits, int32_t lRate, int32_t n,
                  double dCycles)
{
    std::vector<double> Levels(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        if (ulBits == 1) {
            Levels[static_cast<size_t>(i)] =
                (Bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1 ? 1.0 : -1.0;
        } else {
            const int y = (Bytes[static_cast<size_t>(i / 4)] >> (6 - 2 * (i % 4))) & 3;
            Levels[static_cast<size_t>(i)] = y == 3 ? 1.0 : (y == 0 ? -1.0 : 0.0);
        }
    }
    const auto P = band_power::PowerSpectrum(Levels.data(), n);
    const double f = dCycles;
    const double dSignal = band_power::InBand(P, n, f - 3.5 / n, f + 3.5 / n);
    const double dNoise = band_power::InBand(P, n, 20.0 / lRate, f - 3.5 / n) +
                          band_power::InBand(P, n, f + 3.5 / n, 20000.0 / lRate);
    return 10 * std::log10(dSignal / dNoise);
}

// The limiter's ring and the symbol ring delay a tone's onset: analyses skip this many
// samples.
constexpr int32_t kLead = 8192;

// In-band SNR of a -6 dBFS tone near 1 kHz modulated in one call.
double InBandSnr(int32_t lRate, int32_t lType, int32_t n)
{
    clDeltaSigmaModulator M;
    M.Initialize(lRate, lType, 2468);
    const double dCycles = std::round(1000.0 * n / lRate) / n;
    const std::vector<double> In = Sine(static_cast<size_t>(n + kLead), 0.5, dCycles);
    int32_t lResult = 0;
    std::vector<uint8_t> Bytes = Modulate(M, In, &lResult);
    EXPECT_EQ(lResult, 0);
    Bytes.erase(Bytes.begin(), Bytes.begin() + kLead * static_cast<int32_t>(M.GetNBits()) / 8);
    return SnrOfBytes(Bytes, M.GetNBits(), lRate, n, dCycles);
}

TEST(DeltaSigmaModulator, EveryTypeReachesItsInBandSnr)
{
    // Baselines measured on this implementation, each a few dB below the figure found.
    struct {
        int32_t lRate, lType;
        double dBaseline;
    } const Cases[] = {
        {2822400, 0, 111},  {2822400, 1, 110},  {2822400, 2, 125},  {2822400, 5, 111},
        {2822400, 6, 135},  {2822400, 9, 108},  {2822400, 10, 108}, {2822400, 11, 133},
        {11289600, 3, 170}, {11289600, 4, 176}, {11289600, 7, 151}, {11289600, 8, 154},
        {11289600, 9, 140},
    };
    for (const auto &C : Cases) {
        const int32_t n = C.lRate >= 10240000 ? (1 << 20) : (1 << 19);
        const double dSnr = InBandSnr(C.lRate, C.lType, n);
        RecordProperty("snr_t" + std::to_string(C.lType) + "_" + std::to_string(C.lRate),
                       std::to_string(dSnr));
        EXPECT_GE(dSnr, C.dBaseline) << "type " << C.lType << " at " << C.lRate;
    }
}

TEST(DeltaSigmaModulator, SplitTypesUseTheirLowPass)
{
    struct {
        int32_t lRate, lType, lTaps;
        double dCutoff;
        const double *dpRes;
    } const Cases[] = {{11289600, 9, 255, 50000, sdm::kR5High},
                       {11289600, 10, 255, 50000, sdm::kR5High},
                       {2822400, 9, 255, 75000, sdm::kR5Low},
                       {2822400, 11, 383, 67500, sdm::kR7Low},
                       {11289600, 11, 383, 50000, sdm::kR7High}};
    for (const auto &C : Cases) {
        clDeltaSigmaModulator M;
        M.Initialize(C.lRate, C.lType, 1);
        std::unique_ptr<clDSPOp> pDSP(dspop_new());
        pDSP->FIRDesignHFT(C.dCutoff / 1411200, C.lTaps, false);
        EXPECT_EQ(M.GetDelay(), pDSP->FIRPeakIndex(static_cast<const double *>(nullptr), 0));
        EXPECT_GT(M.GetDelay(), C.lTaps / 3);
        EXPECT_EQ(M.GetResonators(), C.dpRes);
    }
    clDeltaSigmaModulator Plain;
    Plain.Initialize(2822400, 6, 1);
    EXPECT_EQ(Plain.GetDelay(), 0);
}

TEST(DeltaSigmaModulator, OverloadRestartsKeepWholeBytes)
{
    // The limiter bypassed and the input driven to 1.4 times full scale: the loop leaves its
    // band now and then, inside bytes.
    clScopedEnv NoLimit("DSP_SDM_NOLIM", "");
    clDeltaSigmaModulator M;
    M.Initialize(2822400, 6, 17);
    M.dGain = 1.4;
    const std::vector<double> In = Sine(2048, 1.0, 0.0013);
    int32_t lTotal = 0;
    size_t lDone = 0;
    for (int32_t lBlock : {1024, 8 * 7, 968}) {
        std::vector<uint8_t> Out(static_cast<size_t>(lBlock) / 8);
        int32_t lLen = static_cast<int32_t>(Out.size());
        lTotal += M.Process(Out.data(), &lLen, In.data() + lDone, lBlock, false);
        EXPECT_EQ(lLen, lBlock / 8);
        lDone += static_cast<size_t>(lBlock);
    }

    // Each sample beyond full scale counts once; restarts add to that.
    size_t lBeyond = 0;
    for (double x : In)
        lBeyond += std::fabs(1.4 * x) > 1.0;
    EXPECT_GT(static_cast<size_t>(lTotal), lBeyond);
}

TEST(DeltaSigmaModulator, BypassedLimiterCountsSamplesBeyondFullScale)
{
    clScopedEnv NoLimit("DSP_SDM_NOLIM", "1");
    clDeltaSigmaModulator M;
    M.Initialize(2822400, 6, 17);
    std::vector<double> In = Sine(8192, 0.2, 0.001);
    for (size_t i : {100, 2000, 2001, 5000, 8000})
        In[i] = 1.05;
    int32_t lResult = -1;
    Modulate(M, In, &lResult);
    EXPECT_EQ(lResult, 5);
}

TEST(DeltaSigmaModulator, SilenceAndNaNBlocksRunWithoutRestarts)
{
    const std::vector<double> Silence(1 << 17, 0.0);
    const std::vector<double> NaNs(1 << 16, std::numeric_limits<double>::quiet_NaN());
    for (int32_t lType = 0; lType <= 11; lType++) {
        const bool bHighOnly = lType == 3 || lType == 4 || lType == 7 || lType == 8;
        const int32_t lRate = bHighOnly ? 11289600 : 2822400;
        clDeltaSigmaModulator M, Zero;
        M.Initialize(lRate, lType, 4);
        Zero.Initialize(lRate, lType, 4);
        int32_t lResult = -1;
        const std::vector<uint8_t> Bytes = Modulate(M, NaNs, &lResult);
        EXPECT_EQ(lResult, 0) << "NaN, type " << lType;
        EXPECT_EQ(Bytes, Modulate(Zero, std::vector<double>(NaNs.size(), 0.0))) << lType;
        Modulate(M, Silence, &lResult);
        EXPECT_EQ(lResult, 0) << "silence, type " << lType;
    }
}

TEST(DeltaSigmaModulator, SeedsAndRefusals)
{
    const std::vector<double> In = Sine(4096, 0.5, 0.002);
    clDeltaSigmaModulator A, B, C;
    A.Initialize(2822400, 11, 77);
    B.Initialize(2822400, 11, 77);
    C.Initialize(2822400, 11, 78);
    const std::vector<uint8_t> Bytes = Modulate(A, In);
    EXPECT_EQ(Bytes, Modulate(B, In));
    EXPECT_NE(Bytes, Modulate(C, In));

    clDeltaSigmaModulator M;
    uint8_t ucOut[8];
    int32_t lLen = 8;
    auto Text = [&]() {
        try {
            M.Process(ucOut, &lLen, In.data(), 64, false);
        } catch (const std::runtime_error &e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(Text(), "clDeltaSigmaModulator::Process(): !bInitialized");
    M.Reset();
    M.Initialize(2822400, 6, 1);
    for (int32_t lType : {12, -1, 255}) {
        try {
            M.Initialize(2822400, lType, 1);
            FAIL();
        } catch (const std::range_error &e) {
            EXPECT_STREQ(e.what(), "clDeltaSigmaModulator::Initialize(): invalid modulator");
        }
        EXPECT_EQ(Text(), "clDeltaSigmaModulator::Process(): !bInitialized");
    }
}

TEST(DeltaSigmaModulator, EnvironmentChoosesThePipeline)
{
    {
        clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
        clDeltaSigmaModulator M, Unsplit;
        EXPECT_TRUE(M.IsPipelined());
        M.Initialize(2822400, 10, 9);
        EXPECT_TRUE(M.RunsPipelined());
        // The unsplit types run unpipelined whatever the setting, with the same bytes.
        Unsplit.Initialize(2822400, 6, 9);
        EXPECT_FALSE(Unsplit.RunsPipelined());
        clScopedEnv NoPipe("DSP_SDM_NOPIPE", "");
        clDeltaSigmaModulator Plain, Plain6;
        EXPECT_FALSE(Plain.IsPipelined());
        Plain.Initialize(2822400, 10, 9);
        EXPECT_FALSE(Plain.RunsPipelined());
        Plain6.Initialize(2822400, 6, 9);
        const std::vector<double> In = Sine(2048, 0.5, 0.002);
        EXPECT_EQ(Modulate(Unsplit, In), Modulate(Plain6, In));
    }
    {
        clScopedEnv Zero("DSP_USE_PIPELINES", "0");
        clDeltaSigmaModulator M;
        EXPECT_FALSE(M.IsPipelined());
    }
    clScopedEnv Bad("DSP_USE_PIPELINES", "many");
    EXPECT_THROW(clDeltaSigmaModulator M, clXString);
}

// Calls of lBlock samples each, every one given room for exactly one block (rounded up);
// checks that each call writes that many bytes and adds up the results. Returns the bytes
// of all calls after the first lSkip.
std::vector<uint8_t> RunBlocks(clDeltaSigmaModulator &M, const std::vector<double> &In,
                               int32_t lBlock, int32_t lSkip, int32_t *lpResult)
{
    const int32_t lRoom = (lBlock * static_cast<int32_t>(M.GetNBits()) + 7) / 8;
    std::vector<uint8_t> Stream;
    std::vector<uint8_t> Out(static_cast<size_t>(lRoom));
    *lpResult = 0;
    const int32_t lCalls = static_cast<int32_t>(In.size()) / lBlock;
    for (int32_t k = 0; k < lCalls; k++) {
        int32_t lLen = lRoom;
        *lpResult += M.Process(Out.data(), &lLen, In.data() + static_cast<size_t>(k) * lBlock,
                               lBlock, false);
        EXPECT_EQ(lLen, lRoom) << "call " << k;
        if (k >= lSkip) Stream.insert(Stream.end(), Out.begin(), Out.begin() + lLen);
    }
    return Stream;
}

// The engine's block (8/75 s) at DSD64 and DSD256: the pipeline runs from the first call
// after Initialize and after Reset with one block's room, and keeps the in-band SNR of the
// unpipelined form.
TEST(DeltaSigmaModulatorPipeline, SplitTypesKeepTheirSnrAtTheEngineBlock)
{
    struct {
        int32_t lRate, lType;
    } const Cases[] = {{2822400, 9},  {2822400, 10},  {2822400, 11},
                       {11289600, 9}, {11289600, 10}, {11289600, 11}};
    for (const auto &C : Cases) {
        const int32_t n = C.lRate >= 10240000 ? (1 << 20) : (1 << 19);
        const double dPlain = InBandSnr(C.lRate, C.lType, n);

        clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
        clDeltaSigmaModulator M;
        M.Initialize(C.lRate, C.lType, 2468);
        ASSERT_TRUE(M.RunsPipelined());
        const int32_t lBlock = C.lRate / 75 * 8;
        const int32_t lCalls = 1 + (n + kLead + lBlock - 1) / lBlock;
        const double dCycles = std::round(1000.0 * n / C.lRate) / n;
        const std::vector<double> In =
            Sine(static_cast<size_t>(lCalls) * static_cast<size_t>(lBlock), 0.5, dCycles);
        int32_t lResult = -1;
        // The first call's bytes are the priming block; the tone starts with the second.
        std::vector<uint8_t> Stream = RunBlocks(M, In, lBlock, 1, &lResult);
        EXPECT_EQ(lResult, 0);
        Stream.erase(Stream.begin(), Stream.begin() + kLead / 8);
        const double dPiped = SnrOfBytes(Stream, 1, C.lRate, n, dCycles);
        RecordProperty("snr_piped_t" + std::to_string(C.lType) + "_" + std::to_string(C.lRate),
                       std::to_string(dPiped));
        EXPECT_GT(dPiped, dPlain - 1.0) << "type " << C.lType << " at " << C.lRate;

        M.Reset();
        const std::vector<double> Short(In.begin(), In.begin() + lBlock);
        RunBlocks(M, Short, lBlock, 0, &lResult);
        EXPECT_EQ(lResult, 0);
    }
}

TEST(DeltaSigmaModulatorPipeline, CallsLagOneBlockAndCheckBothRooms)
{
    clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
    clDeltaSigmaModulator M, Twin, Floats, Doubles;
    for (clDeltaSigmaModulator *p : {&M, &Twin, &Floats, &Doubles})
        p->Initialize(2822400, 9, 5);
    const std::vector<double> In = Sine(8192, 0.5, 0.0017);
    const std::vector<float> InF(In.begin(), In.end());
    const std::vector<double> Widened(InF.begin(), InF.end());
    std::vector<uint8_t> Out(1024), OutF(1024);
    auto Call = [&](clDeltaSigmaModulator &X, const double *src, int32_t n, int32_t lRoom) {
        int32_t lLen = lRoom;
        X.Process(Out.data(), &lLen, src, n, false);
        return std::vector<uint8_t>(Out.begin(), Out.begin() + lLen);
    };
    auto Refused = [&](int32_t n, int32_t lRoom) {
        int32_t lLen = lRoom;
        try {
            M.Process(Out.data(), &lLen, In.data(), n, false);
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(lLen, lRoom);
            return std::string(e.what()) == "(*lpDstLen << 3) < lLength * ulNBits";
        }
        return false;
    };

    // The first call after Initialize needs room for its own block only.
    EXPECT_TRUE(Refused(4096, 511));
    EXPECT_EQ(Call(M, In.data(), 4096, 512).size(), 512u);
    EXPECT_EQ(Call(Twin, In.data(), 4096, 512).size(), 512u);
    // The previous block of 4096 samples needs 512 bytes, whatever the new block's length.
    EXPECT_TRUE(Refused(1024, 128));
    EXPECT_TRUE(Refused(1024, 511));
    // Refused calls changed nothing: M and its twin go on alike.
    const std::vector<uint8_t> First = Call(M, In.data() + 4096, 1024, 512);
    EXPECT_EQ(First.size(), 512u);
    EXPECT_EQ(First, Call(Twin, In.data() + 4096, 1024, 512));
    EXPECT_EQ(Call(M, In.data() + 5120, 1024, 128), Call(Twin, In.data() + 5120, 1024, 128));
    // An empty block still delivers the one before, and then nothing.
    EXPECT_EQ(Call(M, nullptr, 0, 128).size(), 128u);
    EXPECT_EQ(Call(M, nullptr, 0, 128).size(), 0u);

    // Float samples give the bytes of the same values in double, call for call.
    for (int32_t k = 0; k < 4; k++) {
        int32_t lLen = 256;
        Floats.Process(OutF.data(), &lLen, InF.data() + 2048 * k, 2048, false);
        EXPECT_EQ(std::vector<uint8_t>(OutF.begin(), OutF.begin() + lLen),
                  Call(Doubles, Widened.data() + 2048 * k, 2048, 256))
            << k;
    }

    // After Reset the pipeline is empty again.
    M.Reset();
    EXPECT_TRUE(Refused(4096, 511));
    EXPECT_EQ(Call(M, In.data(), 4096, 512).size(), 512u);
}

TEST(DeltaSigmaModulatorPipeline, RestartFoundByTheSecondWorker)
{
    // The limiter bypassed and the input driven far beyond full scale: the second loop
    // leaves its band. The restart is counted in the call that packs the block, the bytes
    // per call stay the same, and the loop runs warmed up and stable afterwards.
    clScopedEnv NoLimit("DSP_SDM_NOLIM", "");
    clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
    for (int32_t lType : {9, 10, 11}) {
        clDeltaSigmaModulator M;
        M.Initialize(2822400, lType, 17);
        const int32_t lBlock = 65536;
        const double dCycles = std::round(1000.0 * lBlock / 2822400) / lBlock;
        const std::vector<double> Quiet = Sine(static_cast<size_t>(lBlock), 0.5, dCycles);
        const std::vector<double> Loud = Sine(static_cast<size_t>(lBlock), 1.0, dCycles);
        std::vector<uint8_t> Out(lBlock / 8);
        auto Call = [&](const std::vector<double> &Src, double dGain) {
            M.dGain = dGain;
            int32_t lLen = lBlock / 8;
            const int32_t lResult = M.Process(Out.data(), &lLen, Src.data(), lBlock, false);
            EXPECT_EQ(lLen, lBlock / 8);
            return lResult;
        };
        EXPECT_EQ(Call(Quiet, 1.0), 0);
        // The loud block's samples beyond full scale count when it enters; its restart
        // when it is packed, one call later.
        size_t lBeyond = 0;
        for (double x : Loud)
            lBeyond += std::fabs(4.0 * x) > 1.0;
        EXPECT_EQ(static_cast<size_t>(Call(Loud, 4.0)), lBeyond) << lType;
        EXPECT_EQ(Call(Quiet, 1.0), 1) << lType;
        // The next block was modulated by the warmed-up loop: no restart, and the tone
        // comes out clean.
        EXPECT_EQ(Call(Quiet, 1.0), 0) << lType;
        std::vector<uint8_t> Bytes = Out;
        EXPECT_EQ(Call(Quiet, 1.0), 0) << lType;
        Bytes.insert(Bytes.end(), Out.begin(), Out.end());
        EXPECT_GT(SnrOfBytes(Bytes, 1, 2822400, 2 * lBlock, dCycles), 90.0) << lType;
    }
}

// Fails a chosen job after it has run: -1 none, 0 or 1 that worker, 2 both.
class clFailingModulator : public clDeltaSigmaModulator {
public:
    int32_t lFail = -1;

protected:
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override
    {
        clDeltaSigmaModulator::ThreadPoolExecute(lThreadIdx, vpArg);
        if (lFail == 2 || lFail == lThreadIdx)
            throw std::runtime_error("job " + std::to_string(lThreadIdx));
    }
};

TEST(DeltaSigmaModulatorPipeline, JobFailuresReachTheCallerOnce)
{
    clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
    const std::vector<double> In = Sine(4096, 0.5, 0.001);
    for (int32_t lFail : {0, 1, 2}) {
        clFailingModulator M;
        M.Initialize(2822400, 11, 3);
        std::vector<uint8_t> Out(512);
        auto Call = [&]() {
            int32_t lLen = 512;
            EXPECT_EQ(M.Process(Out.data(), &lLen, In.data(), 4096, false), 0);
            return lLen;
        };
        EXPECT_EQ(Call(), 512);
        M.lFail = lFail;
        int32_t lLen = 512;
        try {
            M.Process(Out.data(), &lLen, In.data(), 4096, false);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), lFail == 1 ? "job 1" : "job 0");
        }
        // No worker is left waiting: the next calls run, with or without Reset.
        M.lFail = -1;
        EXPECT_EQ(Call(), 512);
        M.Reset();
        EXPECT_EQ(Call(), 512);
        EXPECT_EQ(Call(), 512);
    }
}

// Reads each worker's CPU mask on the worker itself while it runs its job.
class clAffinityProbe : public clDeltaSigmaModulator {
public:
    std::atomic<uint32_t> ulSeen[2] = {0, 0};

protected:
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override
    {
        ulSeen[lThreadIdx == 0 ? 0 : 1] = cpu_masks::OfThisThread();
        clDeltaSigmaModulator::ThreadPoolExecute(lThreadIdx, vpArg);
    }
};

TEST(DeltaSigmaModulatorPipeline, WorkersRunOnTheirOwnCpus)
{
    // The first three processors this process may use (below 32 and the processor count).
    const std::vector<uint32_t> Bits = cpu_masks::FirstUsable(3, dsp_cpu_count());
    if (Bits.size() < 3) GTEST_SKIP() << "fewer than three processors";

    clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
    const std::vector<double> In = Sine(4096, 0.5, 0.001);
    struct {
        uint32_t ulMask, ulFirst, ulSecond;
    } const Cases[] = {{Bits[0] | Bits[1], Bits[0], Bits[1]},
                       {Bits[0] | Bits[1] | Bits[2], Bits[0], Bits[1] | Bits[2]},
                       {Bits[2], Bits[2], Bits[2]}};
    for (const auto &C : Cases) {
        clAffinityProbe M;
        M.SetAffinity(C.ulMask);
        M.Initialize(2822400, 10, 1);
        std::vector<uint8_t> Out(512);
        int32_t lLen = 512;
        M.Process(Out.data(), &lLen, In.data(), 4096, false);
        EXPECT_EQ(M.ulSeen[0].load(), C.ulFirst) << C.ulMask;
        EXPECT_EQ(M.ulSeen[1].load(), C.ulSecond) << C.ulMask;
    }
}

} // namespace
