// The converter's pipelined calls: the blocks of the unpipelined calls one call later, the
// split modulators' own pipeline at the engine's block, the room check that leaves the
// records alone, failures of either job, and the processors each worker runs on.
#include "dsp/modulation/deltasigma.h"

#include "dsp/dspop/dspop.h"
#include "foundation/cpu.h"
#include "foundation/environment.h"
#include "tests/support/band_power.h"
#include "tests/support/cpu_masks.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int32_t kDsd64 = 2822400;
// Bytes of a stream skipped before an SNR is measured: the chain's and the limiter's onset.
constexpr size_t kLead = 8192;
constexpr double kPi = 3.141592653589793;

// A fixed first seed, failures on demand in either job, and each worker's CPU mask as the
// worker itself reads it.
class clPipeProbe : public clDeltaSigma {
public:
    bool bFailStages = false;
    bool bFailModulator = false;
    std::atomic<uint32_t> ulSeen[2] = {0, 0};

    clDeltaSigmaModulator *Modulator() const { return pModulator; }

protected:
    uint32_t GetTimeSeed() override { return 1000; }
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override
    {
        ulSeen[lThreadIdx == 0 ? 0 : 1] = cpu_masks::OfThisThread();
        if (lThreadIdx == 0 && bFailStages) throw std::runtime_error("stages failed");
        clDeltaSigma::ThreadPoolExecute(lThreadIdx, vpArg);
    }
    int32_t ModulatorProcess(unsigned char *dst, int32_t *lpDstLen, const double *src,
                             int32_t lCount) override
    {
        if (bFailModulator) throw std::runtime_error("modulator failed");
        return clDeltaSigma::ModulatorProcess(dst, lpDstLen, src, lCount);
    }
};

template <typename T> std::vector<T> Sine(size_t n, double dAmplitude, double dCycles)
{
    std::vector<T> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<T>(dAmplitude * std::sin(2 * kPi * dCycles * static_cast<double>(i)));
    return v;
}

// One call of count samples (bytes for DSD) at src, pipelined or not, with room dstLen
// (GetOutputSize when negative); the bytes written, empty for a result below 0.
template <typename T>
std::vector<uint8_t> Call(clDeltaSigma &S, bool bPiped, const T *src, int32_t count,
                          int32_t *lpResult = nullptr, bool *pReset = nullptr, int32_t dstLen = -1)
{
    const int32_t n = std::is_same_v<T, unsigned char> ? 8 * count : count;
    if (dstLen < 0) dstLen = S.GetOutputSize(n);
    std::vector<uint8_t> Out(static_cast<size_t>(dstLen) + 16);
    int32_t lResult;
    if constexpr (std::is_same_v<T, unsigned char>)
        lResult = bPiped ? S.SDM2SDMPipelined(Out.data(), dstLen, src, count, pReset)
                         : S.SDM2SDM(Out.data(), dstLen, src, count, pReset);
    else
        lResult = bPiped ? S.MBM2SDMPipelined(Out.data(), dstLen, src, count, pReset)
                         : S.MBM2SDM(Out.data(), dstLen, src, count, pReset);
    if (lpResult != nullptr) *lpResult = lResult;
    Out.resize(static_cast<size_t>(std::max(lResult, 0)));
    return Out;
}

// n pipelined calls of equal blocks give the unpipelined calls' blocks one call later,
// bit for bit; the reference runs with flush-to-zero and denormals-are-zero set, as the
// workers do.
template <typename T>
void ExpectOneCallLater(int32_t lInRate, int32_t lOutRate, int32_t lOversampling,
                        const std::vector<T> &In, int32_t lBlock)
{
    clPipeProbe Piped, Plain;
    Piped.Initialize(lInRate, lOutRate, lOversampling, 6, 0, nullptr);
    Plain.Initialize(lInRate, lOutRate, lOversampling, 6, 0, nullptr);
    const clFlushDenormals Flush;
    std::vector<uint8_t> Before;
    const int32_t lCalls = static_cast<int32_t>(In.size()) / lBlock;
    for (int32_t k = 0; k < lCalls; k++) {
        const T *src = In.data() + static_cast<size_t>(k) * lBlock;
        int32_t lResult = -1;
        bool bReset = true;
        const std::vector<uint8_t> Got = Call(Piped, true, src, lBlock, &lResult, &bReset);
        if (k == 0) {
            EXPECT_EQ(lResult, 0);
            EXPECT_FALSE(bReset);
        } else {
            EXPECT_GT(lResult, 0);
            EXPECT_EQ(Got, Before) << "call " << k;
        }
        Before = Call(Plain, false, src, lBlock);
    }
}

TEST(DeltaSigmaPipeline, UnsplitBlocksArriveOneCallLater)
{
    const std::vector<double> In = Sine<double>(441 * 6, 0.5, 1000.0 / 44100);
    ExpectOneCallLater(44100, kDsd64, 6, In, 441);
    const std::vector<float> InF = Sine<float>(441 * 6, 0.5, 1000.0 / 44100);
    ExpectOneCallLater(44100, kDsd64, 6, InF, 441);
    // DSD input: the integrator, the rate conversion and the modulator in both forms.
    std::vector<unsigned char> Dsd(1024 * 5);
    for (size_t i = 0; i < Dsd.size(); i++)
        Dsd[i] = static_cast<unsigned char>(0x5A ^ (i * 37));
    ExpectOneCallLater(kDsd64, 2 * kDsd64, 255, Dsd, 1024);
}

TEST(DeltaSigmaPipeline, ResetAndUnpipelinedCallsEmptyTheRecords)
{
    clPipeProbe S;
    S.Initialize(44100, kDsd64, 6, 6, 0, nullptr);
    const std::vector<double> In = Sine<double>(441, 0.5, 1000.0 / 44100);
    int32_t lResult = -1;
    Call(S, true, In.data(), 441, &lResult);
    EXPECT_EQ(lResult, 0);
    Call(S, true, In.data(), 441, &lResult);
    EXPECT_EQ(lResult, 3528);
    // An unpipelined call between: the next pipelined call has no old block to give.
    Call(S, false, In.data(), 441, &lResult);
    EXPECT_EQ(lResult, 3528);
    Call(S, true, In.data(), 441, &lResult);
    EXPECT_EQ(lResult, 0);
    S.Reset();
    bool bReset = true;
    Call(S, true, In.data(), 441, &lResult, &bReset);
    EXPECT_EQ(lResult, 0);
    EXPECT_FALSE(bReset);
    Call(S, true, In.data(), 441, &lResult);
    EXPECT_EQ(lResult, 3528);
}

TEST(DeltaSigmaPipeline, ShortRoomLeavesRecordsAndSlot)
{
    clPipeProbe S, Twin;
    S.Initialize(44100, kDsd64, 6, 6, 0, nullptr);
    Twin.Initialize(44100, kDsd64, 6, 6, 0, nullptr);
    const std::vector<double> In = Sine<double>(441 * 4, 0.5, 1000.0 / 44100);
    int32_t lResult = 0;
    for (int32_t k = 0; k < 4; k++) {
        const double *src = In.data() + 441 * k;
        bool bReset = false;
        Call(S, true, src, 441, &lResult, &bReset, 3527);
        EXPECT_EQ(lResult, -1);
        // A shorter block still needs the room of the block waiting in the pipeline.
        if (k > 0) {
            Call(S, true, src, 220, &lResult, nullptr, 1800);
            EXPECT_EQ(lResult, -1);
        }
        EXPECT_EQ(Call(S, true, src, 441), Call(Twin, true, src, 441)) << k;
    }
    std::vector<unsigned char> Dsd(441, 0x69);
    Call(S, true, Dsd.data(), 441, &lResult, nullptr, S.GetOutputSize(8 * 441) - 1);
    EXPECT_EQ(lResult, -1);
}

// The split types at the engine's block (8/75 s at 44.1 kHz) with the modulator's own
// pipeline, through the unpipelined and the pipelined calls (two blocks of lag): every
// call writes one block's bytes, from the first one after Initialize and after Reset on,
// and the in-band SNR stays within 1 dB of the fully unpipelined form.
double SnrOfStream(const std::vector<uint8_t> &Bytes, int32_t lRate, double dCycles, int32_t n)
{
    std::vector<double> Levels(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        Levels[static_cast<size_t>(i)] =
            (Bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1 ? 1.0 : -1.0;
    const auto P = band_power::PowerSpectrum(Levels.data(), n);
    const double dSignal = band_power::InBand(P, n, dCycles - 3.5 / n, dCycles + 3.5 / n);
    const double dNoise = band_power::InBand(P, n, 20.0 / lRate, dCycles - 3.5 / n) +
                          band_power::InBand(P, n, dCycles + 3.5 / n, 20000.0 / lRate);
    return 10 * std::log10(dSignal / dNoise);
}

TEST(DeltaSigmaPipeline, SplitTypesAtTheEngineBlock)
{
    constexpr int32_t lBlock = 44100 * 8 / 75;
    constexpr int32_t lCalls = 6;
    constexpr int32_t n = 1 << 20;
    const double dCycles = std::round(1000.0 * n / kDsd64) / n;
    const std::vector<double> In =
        Sine<double>(static_cast<size_t>(lBlock) * lCalls, 0.5, dCycles * kDsd64 / 44100);
    for (int32_t lType : {9, 10, 11}) {
        // The reference: both pipelines off; its stream starts with the first call.
        std::vector<uint8_t> Reference;
        {
            clPipeProbe S;
            S.Initialize(44100, kDsd64, 6, lType, 0, nullptr);
            for (int32_t k = 0; k < lCalls; k++) {
                const std::vector<uint8_t> Got = Call(S, false, In.data() + lBlock * k, lBlock);
                Reference.insert(Reference.end(), Got.begin(), Got.end());
            }
        }
        clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
        for (bool bPiped : {false, true}) {
            clPipeProbe S;
            S.Initialize(44100, kDsd64, 6, lType, 0, nullptr);
            ASSERT_TRUE(S.Modulator()->RunsPipelined());
            const int32_t lBytes = S.GetOutputSize(lBlock);
            EXPECT_EQ(lBytes, 37632);
            std::vector<uint8_t> Stream;
            for (int32_t k = 0; k < lCalls; k++) {
                int32_t lResult = -1;
                const std::vector<uint8_t> Got =
                    Call(S, bPiped, In.data() + lBlock * k, lBlock, &lResult);
                EXPECT_EQ(lResult, bPiped && k == 0 ? 0 : lBytes) << lType << " call " << k;
                Stream.insert(Stream.end(), Got.begin(), Got.end());
            }
            // The modulator's priming block comes first (after the pipelined calls' empty
            // first call); then the stream lines up with the reference, whose onset both
            // skip.
            const size_t uSkip = static_cast<size_t>(lBytes) + kLead;
            ASSERT_GE(Stream.size(), uSkip + n / 8);
            ASSERT_GE(Reference.size(), kLead + n / 8);
            const std::vector<uint8_t> Aligned(Stream.begin() + static_cast<std::ptrdiff_t>(uSkip),
                                               Stream.end());
            const std::vector<uint8_t> Plain(Reference.begin() + kLead, Reference.end());
            const double dPlain = SnrOfStream(Plain, kDsd64, dCycles, n);
            const double dSnr = SnrOfStream(Aligned, kDsd64, dCycles, n);
            RecordProperty("snr_t" + std::to_string(lType) + (bPiped ? "_piped" : "_modpiped"),
                           std::to_string(dSnr) + " vs " + std::to_string(dPlain));
            EXPECT_GT(dSnr, dPlain - 1.0) << lType << (bPiped ? " pipelined" : "");
            S.Reset();
            int32_t lResult = -1;
            Call(S, bPiped, In.data(), lBlock, &lResult);
            EXPECT_EQ(lResult, bPiped ? 0 : lBytes);
            Call(S, bPiped, In.data(), lBlock, &lResult);
            EXPECT_EQ(lResult, lBytes);
        }
    }
}

TEST(DeltaSigmaPipeline, FailuresOfEitherJobReachTheCaller)
{
    const std::vector<double> In = Sine<double>(441, 0.5, 1000.0 / 44100);
    for (int32_t lJob : {0, 1}) {
        clPipeProbe S;
        S.Initialize(44100, kDsd64, 6, 6, 0, nullptr);
        int32_t lResult = -1;
        Call(S, true, In.data(), 441, &lResult);
        Call(S, true, In.data(), 441, &lResult);
        EXPECT_EQ(lResult, 3528);
        (lJob == 0 ? S.bFailStages : S.bFailModulator) = true;
        try {
            Call(S, true, In.data(), 441);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), lJob == 0 ? "stages failed" : "modulator failed");
        }
        S.bFailStages = S.bFailModulator = false;
        // No worker waits: the calls go on, the first as after Reset.
        Call(S, true, In.data(), 441, &lResult);
        EXPECT_EQ(lResult, 0);
        S.Reset();
        Call(S, true, In.data(), 441, &lResult);
        EXPECT_EQ(lResult, 0);
        Call(S, true, In.data(), 441, &lResult);
        EXPECT_EQ(lResult, 3528);
    }
}

TEST(DeltaSigmaPipeline, FourProcessorsSplitBetweenStagesAndModulator)
{
    const std::vector<uint32_t> Bits = cpu_masks::FirstUsable(4, dsp_cpu_count());
    if (Bits.size() < 4) GTEST_SKIP() << "fewer than four processors";

    clScopedEnv Pipes("DSP_USE_PIPELINES", "1");
    clPipeProbe S;
    S.SetAffinity(Bits[0] | Bits[1] | Bits[2] | Bits[3]);
    S.Initialize(44100, kDsd64, 6, 11, 0, nullptr);
    const std::vector<double> In = Sine<double>(441, 0.5, 1000.0 / 44100);
    Call(S, true, In.data(), 441);
    // Worker 0 runs the stages on the upper two, worker 1 the modulator on the lower two;
    // the modulator's own workers take one each (they read their masks back in its tests).
    EXPECT_EQ(S.ulSeen[0].load(), Bits[2] | Bits[3]);
    EXPECT_EQ(S.ulSeen[1].load(), Bits[0] | Bits[1]);
    EXPECT_EQ(S.Modulator()->GetAffinity(0), Bits[0]);
    EXPECT_EQ(S.Modulator()->GetAffinity(1), Bits[1]);
}

} // namespace
