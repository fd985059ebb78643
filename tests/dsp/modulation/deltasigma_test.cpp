// The PCM/DSD-to-DSD converter: the chains and their sizes in the rate and ratio forms,
// the rate checks, refusals, later channels that share channel 0's tables and count its
// seed, the drain length against a pulse's latency, priming, the DSD input and its
// integrators, the room checks, the meter, and a round trip through the DSD decoder.
#include "dsp/modulation/deltasigma.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/closedinterpolator.h"
#include "dsp/resampling/dsd.h"
#include "dsp/resampling/fftmultirate.h"
#include "dsp/resampling/polyphase.h"
#include "tests/support/band_power.h"
#include "tests/support/cpu_masks.h"
#include "tests/support/error_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/resample_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kDsd64 = 2822400;

// The converter with its chain in view, a fixed clock for the first seed and a record of
// every sample that reaches the modulator.
class clProbe : public clDeltaSigma {
public:
    uint32_t ulClock = 1000;
    bool bRecord = false;
    std::vector<double> Seen;

    uint32_t Seed() const { return ulSeed; }
    double FirstRatio() const { return dFirstRatio; }
    double Ratio() const { return dRatio; }
    int32_t SecondRatio() const { return lSecondRatio; }
    bool TwoStage() const { return bTwoStage; }
    bool EqualRates() const { return bEqualRates; }
    clPolyphase *Stage1() const { return pStage1; }
    clPolyphase *Stage2() const { return pStage2; }
    clClosedInterpolator *Closed() const { return pClosed; }
    clFFTInterpolator *FFT() const { return pFFT; }
    clDeltaSigmaModulator *Modulator() const { return pModulator; }
    double *Unpack(const unsigned char *src, int32_t count) { return UnpackDSD(src, count); }
    uint32_t StageMask() const { return ulStageMask; }
    uint32_t ModulatorMask() const { return ulModulatorMask; }

protected:
    uint32_t GetTimeSeed() override { return ulClock; }
    int32_t ModulatorProcess(unsigned char *dst, int32_t *lpDstLen, const double *src,
                             int32_t lCount) override
    {
        if (bRecord) Seen.insert(Seen.end(), src, src + lCount);
        return clDeltaSigma::ModulatorProcess(dst, lpDstLen, src, lCount);
    }
    int32_t ModulatorProcess(unsigned char *dst, int32_t *lpDstLen, const float *src,
                             int32_t lCount) override
    {
        if (bRecord) Seen.insert(Seen.end(), src, src + lCount);
        return clDeltaSigma::ModulatorProcess(dst, lpDstLen, src, lCount);
    }
};

// The coefficient table a polyphase engine holds (shared by its copies).
struct clPolyphaseTable : clPolyphase {
    static const clAlignedAlloc *Of(clPolyphase &Stage)
    {
        return (Stage.*(&clPolyphaseTable::pTable)).get();
    }
    // How many engines hold the table.
    static long Holders(clPolyphase &Stage)
    {
        return (Stage.*(&clPolyphaseTable::pTable)).use_count();
    }
};

// One block through MBM2SDM with room for exactly its output.
template <typename T>
int32_t Convert(clDeltaSigma &S, const std::vector<T> &In, bool *pReset = nullptr)
{
    const int32_t n = static_cast<int32_t>(In.size());
    std::vector<unsigned char> Out(static_cast<size_t>(S.GetOutputSize(n)) + 1);
    return S.MBM2SDM(Out.data(), S.GetOutputSize(n), In.data(), n, pReset);
}

TEST(DeltaSigma, ChainsOfTheRateForm)
{
    struct Case {
        int32_t lIn, lOut, lType, lModulator;
        bool bTwoStage;
        double dFirst; // dFirstRatio (the whole ratio for one stage)
        int32_t lSecond;
        int32_t lInputs, lSamples, lBytes;
    };
    const Case Cases[] = {
        // 352800 in the middle: x 8, then Octa x 8.
        {44100, 2822400, 6, 6, true, 8.0, 8, 441, 28224, 3528},
        // k = 16 puts the middle at 705600: x 16, then x 32.
        {44100, 22579200, 22, 6, true, 16.0, 32, 441, 225792, 28224},
        // 48000 -> 705600 (14.7), then x 4.
        {48000, 2822400, 6, 6, true, 14.7, 4, 480, 28224, 3528},
        // The 2-bit modulator runs at 11289600: four symbols a byte, the bytes of a 1-bit
        // stream at 22579200.
        {2822400, 22579200, 255, 8, false, 4.0, 1, 1000, 4000, 1000},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lIn << " -> " << C.lOut << " type " << C.lType);
        clProbe S;
        S.Initialize(C.lIn, C.lOut, C.lType, C.lModulator, 0, nullptr);
        EXPECT_EQ(S.TwoStage(), C.bTwoStage);
        EXPECT_DOUBLE_EQ(S.FirstRatio(), C.dFirst);
        if (C.bTwoStage) {
            EXPECT_EQ(S.SecondRatio(), C.lSecond);
        }
        EXPECT_EQ(S.GetOutputSize(C.lInputs), C.lBytes);
        S.bRecord = true;
        const std::vector<double> In =
            resample_analysis::Sine(static_cast<size_t>(C.lInputs), C.lIn, 1000.0, 0.1);
        EXPECT_EQ(Convert(S, In), C.lBytes);
        EXPECT_EQ(S.Seen.size(), static_cast<size_t>(C.lSamples));
    }
    clProbe TwoBit;
    TwoBit.Initialize(kDsd64, 22579200, 255, 8, 0, nullptr);
    EXPECT_EQ(TwoBit.Modulator()->GetNBits(), 2u);
    EXPECT_EQ(TwoBit.Modulator()->GetWindow(), 28u * 4); // 28 per multiple of 2822400
    // (ceil(n x 11289600 / L) x 2 + 7) / 8 for an n that does not fill a byte.
    EXPECT_EQ(TwoBit.GetOutputSize(3), (12 * 2 + 7) / 8);
}

TEST(DeltaSigma, ChainsOfTheRatioForm)
{
    struct Case {
        int32_t lRatio, lType, lModulator;
        double dFirst;
        int32_t lSecond;
        uint64_t ullWindow; // 28 per multiple of 2822400 at the modulator
    };
    const Case Cases[] = {
        {64, 6, 6, 8.0, 8, 28},   // p = 3
        {64, 22, 6, 16.0, 4, 28}, // p = 2 for type 22
        {128, 6, 6, 8.0, 16, 56}, // p = 4; ceil(128 / 64) x 2822400
        {4, 6, 6, 4.0, 1, 28},    // p = 0: the second stage is x 1
        {2, 255, 6, 2.0, 1, 56},  // DSD input: the ratio times 2822400
        {128, 6, 8, 8.0, 8, 28},  // the 2-bit modulator halves the ratio
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << C.lRatio << " type " << C.lType);
        clProbe S;
        S.Initialize(C.lRatio, C.lType, C.lModulator, 0, nullptr);
        EXPECT_DOUBLE_EQ(S.FirstRatio(), C.dFirst);
        if (S.TwoStage()) {
            EXPECT_EQ(S.SecondRatio(), C.lSecond);
        }
        EXPECT_EQ(S.Modulator()->GetWindow(), C.ullWindow);
        S.bRecord = true;
        const std::vector<double> In = resample_analysis::Sine(441, 44100, 1000.0, 0.1);
        const int32_t lBytes = Convert(S, In);
        const int32_t lExpected =
            static_cast<int32_t>(441 * C.dFirst) * (S.TwoStage() ? C.lSecond : 1);
        // Whole bytes now; GetOutputSize counts the partial one too.
        const int32_t lBits = lExpected * static_cast<int32_t>(S.Modulator()->GetNBits());
        EXPECT_EQ(lBytes, lBits / 8);
        EXPECT_EQ(S.GetOutputSize(441), (lBits + 7) / 8);
        EXPECT_EQ(S.Seen.size(), static_cast<size_t>(lExpected));
    }
}

TEST(DeltaSigma, CanConvertTable)
{
    struct Case {
        int32_t lIn, lOut, lType, lModulator;
        bool bExpected;
    };
    const Case Cases[] = {
        {44100, 2822400, 6, 6, true},
        {44100, 5644800, 6, 3, false}, // type 3 needs at least 10240000
        {44100, 11289600, 6, 3, true},
        {-44100, 2822400, 6, 6, false}, // a negative rate: false, at once
        {44100, -2822400, 0, 6, false},
        {0, 2822400, 0, 6, false},
        {2822400, 5644800, 255, 6, clPolyphaseOcta::CanConvert(2822400, 5644800, true)},
        {1411200, 2822400, 255, 6, false}, // DSD input below 2000000
        {44100, 2822400, 23, 6, true},     // x 64
        {44100, 2116800, 23, 6, false},    // x 48
        {44100, 2822400, 12, 6, true},
        {44100, 2116800, 12, 6, false},
        {44100, 22579200, 22, 6, true},
        {44100, 22579200, 8, 8, true}, // the 2-bit type checks the halved rate
        {44100, 2822400, 4, 6, true},
        {48000, 2822400, 4, 6, false}, // Lanczos: integer ratios only
    };
    clDeltaSigma S;
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << C.lIn << " -> " << C.lOut << " type " << C.lType
                                        << " modulator " << C.lModulator);
        EXPECT_EQ(S.CanConvert(C.lIn, C.lOut, C.lType, C.lModulator), C.bExpected);
    }
    EXPECT_EQ(ErrorText([&] { S.CanConvert(44100, 2822400, 30, 6); }),
              "clDeltaSigma::CanConvert(): invalid oversampler");
}

TEST(DeltaSigma, RefusalsCarryTheirTexts)
{
    clProbe S;
    unsigned char ucOut[64];
    const double dIn[8] = {};
    const float fIn[8] = {};
    const unsigned char ucIn[8] = {};
    // Calls before any Initialize.
    EXPECT_EQ(ErrorText([&] { S.MBM2SDM(ucOut, 64, dIn, 8, nullptr); }),
              "clDeltaSigma::MBM2SDM(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { S.MBM2SDM(ucOut, 64, fIn, 8, nullptr); }),
              "clDeltaSigma::MBM2SDM(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { S.SDM2SDM(ucOut, 64, ucIn, 8, nullptr); }),
              "clDeltaSigma::SDM2SDM(): !bInitialized");
    EXPECT_EQ(ErrorText([&] { S.Modulate(ucOut, 64, dIn, 8, nullptr); }),
              "clDeltaSigma::Modulate(): !bInitialized");

    const struct {
        const char *cpText;
        std::function<void()> Call;
    } Cases[] = {
        {"clDeltaSigma::Initialize(): invalid oversampler",
         [&] { S.Initialize(44100, 2822400, 30, 6, 0, nullptr); }},
        {"clDeltaSigma::Initialize(): invalid oversampler",
         [&] { S.Initialize(64, 30, 6, 0, nullptr); }},
        {"clDeltaSigma::Initialize(): invalid rate",
         [&] { S.Initialize(0, 2822400, 6, 6, 0, nullptr); }},
        {"clDeltaSigma::Initialize(): invalid rate",
         [&] { S.Initialize(44100, -2822400, 6, 6, 0, nullptr); }},
        {"clDeltaSigma::Initialize(): lOsRatio <= 0", [&] { S.Initialize(0, 6, 6, 0, nullptr); }},
        {"clDeltaSigma::Initialize(): lOsRatio <= 0", [&] { S.Initialize(-3, 6, 6, 0, nullptr); }},
        {"clDeltaSigma::Initialize(): lOutRate % lMidRate != 0",
         [&] { S.Initialize(44100, 2822401, 6, 6, 0, nullptr); }},
        // The ratio form gives the closed-form chain any factor; the stage refuses it.
        {"clClosedInterpolator::Initialize(): lFactor or lLength not a power of two",
         [&] { S.Initialize(48, 12, 6, 0, nullptr); }},
        {"clDeltaSigmaModulator::Initialize(): invalid modulator",
         [&] { S.Initialize(44100, 2822400, 0, 12, 0, nullptr); }},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.cpText);
        EXPECT_EQ(ErrorText(C.Call), C.cpText);
        // A failed set-up leaves no chain behind.
        EXPECT_EQ(S.Stage1(), nullptr);
        EXPECT_EQ(S.Closed(), nullptr);
        EXPECT_EQ(ErrorText([&] { S.MBM2SDM(ucOut, 64, dIn, 8, nullptr); }),
                  "clDeltaSigma::MBM2SDM(): !bInitialized");
    }
}

TEST(DeltaSigma, LaterChannelsShareTablesAndCountSeeds)
{
    constexpr int kChannels = 8;
    std::vector<std::unique_ptr<clProbe>> Ch;
    for (int c = 0; c < kChannels; c++)
        Ch.emplace_back(new clProbe);
    Ch[0]->ulClock = 123456;
    Ch[0]->Initialize(44100, 2822400, 6, 6, 0, nullptr);
    EXPECT_EQ(Ch[0]->Seed(), 123456u);
    for (int c = 1; c < kChannels; c++) {
        Ch[static_cast<size_t>(c)]->ulClock = 99; // never read by a copy
        Ch[static_cast<size_t>(c)]->Initialize(44100, 2822400, 6, 6, 0, Ch[0].get());
        EXPECT_EQ(Ch[static_cast<size_t>(c)]->Seed(), 123456u + static_cast<uint32_t>(c));
    }
    const clAlignedAlloc *pFirst1 = clPolyphaseTable::Of(*Ch[0]->Stage1());
    const clAlignedAlloc *pFirst2 = clPolyphaseTable::Of(*Ch[0]->Stage2());
    ASSERT_NE(pFirst1, nullptr);
    EXPECT_EQ(clPolyphaseTable::Holders(*Ch[0]->Stage1()), kChannels);
    EXPECT_EQ(clPolyphaseTable::Holders(*Ch[0]->Stage2()), kChannels);
    for (int c = 1; c < kChannels; c++) {
        EXPECT_EQ(clPolyphaseTable::Of(*Ch[static_cast<size_t>(c)]->Stage1()), pFirst1);
        EXPECT_EQ(clPolyphaseTable::Of(*Ch[static_cast<size_t>(c)]->Stage2()), pFirst2);
        EXPECT_DOUBLE_EQ(Ch[static_cast<size_t>(c)]->FirstRatio(), 8.0);
        EXPECT_EQ(Ch[static_cast<size_t>(c)]->SecondRatio(), 8);
    }
    // A first object that was never set up, or set up for another chain.
    clProbe Fresh, Late;
    EXPECT_EQ(ErrorText([&] { Late.Initialize(44100, 2822400, 6, 6, 0, &Fresh); }),
              "clDeltaSigma::Initialize(): pFirst not initialized");
    EXPECT_EQ(ErrorText([&] { Late.Initialize(44100, 2822400, 0, 6, 0, Ch[0].get()); }),
              "clDeltaSigma::Initialize(): pFirst not initialized");
    EXPECT_EQ(Late.Stage1(), nullptr);
}

TEST(DeltaSigma, AffinitySplitsAtInitialize)
{
    if (dsp_cpu_count() < 4) GTEST_SKIP() << "needs four processors";
    if (clProbe().Modulator()->IsPipelined()) GTEST_SKIP() << "pipelined split types";
    struct Case {
        uint32_t ulMask, ulStage, ulModulator;
    };
    // None; one processor for both; else the lowest set bit for the modulator (one bit:
    // the split types take two only when pipelined).
    const Case Cases[] = {{0, 0, 0}, {0x4, 0x4, 0x4}, {0xA, 0x8, 0x2}, {0xE, 0xC, 0x2}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << "mask " << C.ulMask);
        clProbe S;
        S.SetAffinity(C.ulMask);
        EXPECT_EQ(S.StageMask(), 0u); // only at the next Initialize
        S.Initialize(kDsd64, kDsd64, 255, 9, 0, nullptr);
        EXPECT_EQ(S.StageMask(), C.ulStage);
        EXPECT_EQ(S.ModulatorMask(), C.ulModulator);
    }
}

TEST(DeltaSigma, AFailedPinIsLoggedAsAWarning)
{
    // A mask of processors this process may not run on: every worker's pin fails.
    uint32_t ulUnusable = 0;
    const std::vector<uint32_t> Usable = cpu_masks::FirstUsable(32, 32);
    for (uint32_t ulBit = 1u << 31; ulBit != 0 && ulUnusable == 0; ulBit >>= 1)
        if (std::find(Usable.begin(), Usable.end(), ulBit) == Usable.end()) ulUnusable = ulBit;
    if (ulUnusable == 0) GTEST_SKIP() << "every processor below 32 is usable";

    LogCapture Log;
    testing::internal::CaptureStderr();
    {
        clProbe S;
        S.SetAffinity(ulUnusable);
        S.Initialize(kDsd64, kDsd64, 255, 9, 0, nullptr);
        // The converter's two workers and the modulator's two pin themselves as they start.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Log.CountPrefix("cpu_set_affinity() failed") < 4 &&
               std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string strStderr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Log.CountPrefix("cpu_set_affinity() failed"), 4u);
    EXPECT_TRUE(Log.Has('!', "cpu_set_affinity() failed"));
    EXPECT_EQ(strStderr.find("cpu_set_affinity"), std::string::npos) << strStderr;
}

// GetDelay by the formula of its chain kind.
int32_t DelayByFormula(clProbe &S)
{
    int64_t d = 0;
    if (S.Stage1() != nullptr)
        d = S.Stage1()->GetLength();
    else if (S.Closed() != nullptr)
        d = S.Closed()->GetLength();
    else if (S.FFT() != nullptr)
        // The FFT filter's output-rate taps and block, in input samples.
        d = static_cast<int64_t>(
            std::ceil((S.FFT()->GetTaps() + 2.0 * S.FFT()->GetLength()) / S.FirstRatio()));
    if (S.TwoStage())
        d += static_cast<int64_t>(std::ceil(S.Stage2()->GetLength() / S.FirstRatio()));
    return static_cast<int32_t>(d + S.Modulator()->GetDelay());
}

TEST(DeltaSigma, DelayCoversThePulseLatency)
{
    struct Case {
        int32_t lType, lModulator;
        bool bFloat;
    };
    // One polyphase stage, two stages, the split modulator's low-pass, closed form, FFT;
    // float blocks as well where the chain keeps its own float path.
    const Case Cases[] = {{0, 6, false},  {6, 6, false}, {6, 6, true},   {6, 9, false},
                          {12, 6, false}, {12, 6, true}, {23, 6, false}, {23, 6, true}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(testing::Message() << "type " << C.lType << " modulator " << C.lModulator
                                        << (C.bFloat ? " float" : " double"));
        clProbe S;
        S.Initialize(44100, 2822400, C.lType, C.lModulator, 0, nullptr);
        const int32_t lDelay = S.GetDelay();
        EXPECT_EQ(lDelay, DelayByFormula(S));
        // The drain follows the filters' lengths at the input rate: about a second at most
        // for these chains (the FFT chain's 2^20-tap filter counted at the output rate
        // would ask for 71 s of silence).
        EXPECT_LT(lDelay, 2 * 44100);
        if (C.lModulator == 9) {
            EXPECT_GT(S.Modulator()->GetDelay(), 0);
        }
        double dLevels[3];
        S.GetLevels(&dLevels[0], &dLevels[1], &dLevels[2]);
        EXPECT_EQ(dLevels[0], -386.0);
        EXPECT_EQ(dLevels[1], -386.0);
        EXPECT_EQ(dLevels[2], -386.0);

        // A pulse right after the set-up, then zeros until it has come out.
        S.bRecord = true;
        const int32_t lBlock = 4096;
        std::vector<double> In(static_cast<size_t>(lBlock), 0.0);
        In[0] = 0.5;
        double dPeak = 0;
        size_t uPeak = 0;
        for (int32_t lFed = 0; lFed <= lDelay; lFed += lBlock) {
            if (C.bFloat)
                Convert(S, std::vector<float>(In.begin(), In.end()));
            else
                Convert(S, In);
            In[0] = 0.0;
            for (size_t i = 0; i < S.Seen.size(); i++)
                if (std::fabs(S.Seen[i]) > dPeak) dPeak = std::fabs(S.Seen[i]), uPeak = i;
            // Past the peak by a whole block: the pulse has come out.
            if (dPeak > 0.01 && S.Seen.size() > uPeak + static_cast<size_t>(lBlock * 64)) break;
        }
        // The chain keeps the pulse's size (unit gain, no stray scaling of float blocks).
        EXPECT_GT(dPeak, 0.5 / 64 * 0.5);
        EXPECT_LT(dPeak, 0.5 * 1.5);
        ASSERT_GT(dPeak, 0.01);
        EXPECT_LE(static_cast<double>(uPeak) / S.Ratio(), lDelay);
    }
}

TEST(DeltaSigma, UnpacksDSDMostSignificantBitFirst)
{
    clProbe S;
    const unsigned char ucBytes[2] = {0x80, 0xAA};
    const double *dp = S.Unpack(ucBytes, 2);
    const double dExpected[16] = {2, -2, -2, -2, -2, -2, -2, -2, 2, -2, 2, -2, 2, -2, 2, -2};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(dp[i], dExpected[i]) << i;
}

TEST(DeltaSigma, EqualRatesAndRoomChecks)
{
    // DSD64 to DSD64: count bytes give count bytes.
    clProbe Same;
    Same.Initialize(kDsd64, kDsd64, 255, 6, 0, nullptr);
    EXPECT_TRUE(Same.EqualRates());
    std::vector<unsigned char> Src(4096, 0xAA), Dst(4096);
    EXPECT_EQ(Same.GetOutputSize(8 * 4096), 4096);
    EXPECT_EQ(Same.SDM2SDM(Dst.data(), 4096, Src.data(), 4096, nullptr), 4096);
    bool bReset = true;
    EXPECT_EQ(Same.SDM2SDM(Dst.data(), 4096, Src.data(), 0, &bReset), 0);
    EXPECT_FALSE(bReset);
    // Modulate: 8 x dstLen + 1 samples do not fit.
    const std::vector<double> Zeros(8 * 16 + 1, 0.0);
    EXPECT_EQ(Same.Modulate(Dst.data(), 16, Zeros.data(), 8 * 16 + 1, nullptr), -1);
    EXPECT_EQ(Same.Modulate(Dst.data(), 17, Zeros.data(), 8 * 16 + 1, nullptr), 16);

    // One below GetOutputSize: -1, and the next call as if the short one had not been made.
    clProbe A, B;
    A.Initialize(44100, 2822400, 6, 6, 0, nullptr);
    B.Initialize(44100, 2822400, 6, 6, 0, nullptr);
    const std::vector<double> In = resample_analysis::Sine(441, 44100, 1000.0, 0.5);
    const int32_t lRoom = A.GetOutputSize(441);
    std::vector<unsigned char> OutA(static_cast<size_t>(lRoom)), OutB(OutA.size());
    bReset = true;
    EXPECT_EQ(A.MBM2SDM(OutA.data(), lRoom - 1, In.data(), 441, &bReset), -1);
    EXPECT_TRUE(bReset); // not written
    std::vector<unsigned char> DsdIn(64, 0x69);
    EXPECT_EQ(A.SDM2SDM(OutA.data(), A.GetOutputSize(8 * 64) - 1, DsdIn.data(), 64, &bReset), -1);
    for (int b = 0; b < 3; b++) {
        EXPECT_EQ(A.MBM2SDM(OutA.data(), lRoom, In.data(), 441, nullptr), lRoom);
        EXPECT_EQ(B.MBM2SDM(OutB.data(), lRoom, In.data(), 441, nullptr), lRoom);
        EXPECT_EQ(OutA, OutB);
    }
}

TEST(DeltaSigma, MeterLevels)
{
    clProbe S;
    S.Initialize(kDsd64, kDsd64, 255, 6, 0, nullptr);
    S.SetMetering(true);
    S.SetGain(0.7071067811865475);
    std::vector<unsigned char> Dst(1024);
    double dHold, dPeak, dRms;
    const std::vector<double> Zeros(4096, 0.0), Ones(4096, 1.0);
    S.Modulate(Dst.data(), 1024, Zeros.data(), 4096, nullptr);
    S.GetLevels(&dHold, &dPeak, &dRms);
    EXPECT_EQ(dPeak, -386.0);
    EXPECT_EQ(dRms, -386.0);
    S.Modulate(Dst.data(), 1024, Ones.data(), 4096, nullptr);
    S.GetLevels(&dHold, &dPeak, &dRms);
    EXPECT_NEAR(dPeak, -3.0103, 1e-4);
    EXPECT_NEAR(dRms, -3.0103, 1e-4);
    EXPECT_NEAR(dHold, -3.0103, 1e-4);
    // Float samples: single-precision products and logarithms.
    const std::vector<float> Half(4096, 0.5f);
    S.Modulate(Dst.data(), 1024, Half.data(), 4096, nullptr);
    S.GetLevels(&dHold, &dPeak, &dRms);
    EXPECT_NEAR(dPeak, -9.0309, 1e-4);
    EXPECT_NEAR(dHold, -3.0103, 1e-4); // the hold only rises
    // Reset primes the chain again, which clears the levels.
    S.Reset();
    S.GetLevels(&dHold, &dPeak, &dRms);
    EXPECT_EQ(dHold, -386.0);
    EXPECT_EQ(dPeak, -386.0);
    EXPECT_EQ(dRms, -386.0);
}

TEST(DeltaSigma, ClosedFormChainStillFillingModulatesZeros)
{
    clProbe S;
    S.Initialize(44100, 2822400, 12, 6, 0, nullptr);
    S.bRecord = true;
    const std::vector<double> In(64, 0.5);
    EXPECT_EQ(Convert(S, In), 64 * 64 / 8);
    ASSERT_EQ(S.Seen.size(), 64u * 64);
    EXPECT_TRUE(std::all_of(S.Seen.begin(), S.Seen.end(), [](double d) { return d == 0.0; }));
}

TEST(DeltaSigma, IntegratorsKeepStateAcrossBlocks)
{
    // A fixed pattern of bits, then all ones (+2).
    std::vector<unsigned char> Bytes(2048);
    uint32_t u = 12345;
    for (size_t i = 0; i < 1024; i++) {
        u = u * 1664525u + 1013904223u;
        Bytes[i] = static_cast<unsigned char>(u >> 24);
    }
    std::fill(Bytes.begin() + 1024, Bytes.end(), 0xFF);
    for (int32_t lIntegrator : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "integrator " << lIntegrator);
        clProbe Whole, Split;
        Whole.Initialize(kDsd64, kDsd64, 255, 6, lIntegrator, nullptr);
        Split.Initialize(kDsd64, kDsd64, 255, 6, lIntegrator, nullptr);
        Whole.bRecord = Split.bRecord = true;
        std::vector<unsigned char> Dst(2048);
        EXPECT_EQ(Whole.SDM2SDM(Dst.data(), 2048, Bytes.data(), 2048, nullptr), 2048);
        for (size_t lAt = 0; lAt < 2048; lAt += 512)
            EXPECT_EQ(Split.SDM2SDM(Dst.data(), 512, Bytes.data() + lAt, 512, nullptr), 512);
        ASSERT_EQ(Whole.Seen.size(), 2048u * 8);
        EXPECT_EQ(Whole.Seen, Split.Seen);
        // Each integrator passes DC at unit gain: a settled run of +2.
        EXPECT_NEAR(Whole.Seen.back(), 2.0, 1e-9);
    }
}

TEST(DeltaSigma, LaterChannelsWriteEqualByteCounts)
{
    constexpr int kChannels = 6;
    std::vector<std::unique_ptr<clDeltaSigma>> Ch;
    for (int c = 0; c < kChannels; c++) {
        Ch.emplace_back(new clDeltaSigma);
        Ch.back()->Initialize(48000, 2822400, 6, 6, 0, c == 0 ? nullptr : Ch[0].get());
        Ch.back()->SetGain(0.7071067811865475);
    }
    // Blocks of several sizes, then an overload well beyond full scale.
    const int32_t Sizes[] = {480, 1000, 3, 4800, 17, 6400};
    int32_t lBlock = 0;
    bool bLimited = false;
    for (double dAmplitude : {0.5, 3.0}) {
        for (int32_t n : Sizes) {
            SCOPED_TRACE(testing::Message() << "block " << lBlock++ << " amplitude " << dAmplitude);
            const std::vector<double> In =
                resample_analysis::Sine(static_cast<size_t>(n), 48000, 997.0, dAmplitude);
            int32_t lFirst = -2;
            for (int c = 0; c < kChannels; c++) {
                bool bReset = false;
                const int32_t lBytes = Convert(*Ch[static_cast<size_t>(c)], In, &bReset);
                bLimited = bLimited || bReset;
                if (c == 0) lFirst = lBytes;
                EXPECT_EQ(lBytes, lFirst) << "channel " << c;
                EXPECT_GE(lBytes, 0);
            }
        }
    }
    EXPECT_TRUE(bLimited);
}

TEST(DeltaSigma, RoundTripThroughTheDecoder)
{
    // 44.1 kHz -6 dBFS 1 kHz through type 6 to DSD64, decoded to 176.4 kHz by clDSD.
    clDeltaSigma S;
    S.Initialize(44100, kDsd64, 6, 6, 0, nullptr);
    const double dGain = 0.7071067811865475;
    S.SetGain(dGain);
    const size_t uInputs = 65536;
    const std::vector<double> In = resample_analysis::Sine(uInputs, 44100, 1000.0, 0.5);
    std::vector<unsigned char> Dsd;
    const int32_t lBlock = 4410;
    for (size_t lAt = 0; lAt < uInputs; lAt += lBlock) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(lBlock, uInputs - lAt));
        std::vector<unsigned char> Out(static_cast<size_t>(S.GetOutputSize(n)));
        const int32_t lBytes =
            S.MBM2SDM(Out.data(), static_cast<int32_t>(Out.size()), In.data() + lAt, n, nullptr);
        ASSERT_GE(lBytes, 0);
        Dsd.insert(Dsd.end(), Out.begin(), Out.begin() + lBytes);
    }
    clDSD Decoder;
    Decoder.Initialize(0, 10, false, true);
    std::vector<double> Pcm(Dsd.size() * 8);
    Decoder.Convert(Pcm.data(), Pcm.size(), Dsd.data(), Dsd.size(), 1);
    const int lDecoded = Decoder.Process(Pcm.data(), static_cast<int>(Pcm.size()));
    const int32_t lCount = 131072;
    ASSERT_GE(lDecoded, lCount + 16384);
    const double *dpTail = Pcm.data() + (lDecoded - lCount);
    const double dRate = kDsd64 / 16.0;
    // Type 6 modulates half its input: the decoded tone is 0.5 x gain x 0.5.
    const double dAmplitude = resample_analysis::ToneAmplitude(dpTail, lCount, dRate, 1000.0);
    EXPECT_NEAR(20 * std::log10(dAmplitude / (0.5 * dGain * 0.5)), 0.0, 0.1);
    // The noise of 20 Hz - 20 kHz outside the tone's window skirt (700 - 1300 Hz), which
    // the Hann window would leak into the neighbouring bins.
    const std::vector<double> P = band_power::PowerSpectrum(dpTail, lCount);
    const double dTone = band_power::InBand(P, lCount, 990.0 / dRate, 1010.0 / dRate);
    const double dNoise = band_power::InBand(P, lCount, 20.0 / dRate, 700.0 / dRate) +
                          band_power::InBand(P, lCount, 1300.0 / dRate, 20000.0 / dRate);
    // The modulator alone reaches 135 dB at -6 dBFS; the gain puts this tone 3 dB lower
    // at its input (recorded: 136.5 dB).
    EXPECT_GE(10 * std::log10(dTone / dNoise), 132.0);
}

} // namespace
