// clPolyphase: block-split invariance, the output counts, the stopband of a running
// converter, refused calls, reset, shared tables, the optional workers and the vector builds.
#include "dsp/resampling/polyphase.h"

#include "dsp/dspop/dspop.h"
#include "dsp/resampling/polyphasedesign.h"
#include "foundation/cpu.h"
#include "tests/support/error_text.h"
#include "tests/support/polyphase_ratios.h"
#include "tests/support/resample_analysis.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reaches the engine's table, worker count and worker start.
class clPolyphaseAccess : public clPolyphase {
public:
    int32_t TableRefCount() const { return static_cast<int32_t>(pTable.use_count()); }
    int32_t Workers() const { return lWorkers; }
    bool WorkersOn() const { return bUseWorkers; }
    std::vector<cpu_set_t> Pinned;
    std::mutex PinnedLock;

protected:
    void ThreadPoolInitThread(int32_t lThreadIdx) override
    {
        clPolyphase::ThreadPoolInitThread(lThreadIdx);
        cpu_set_t Set;
        CPU_ZERO(&Set);
        pthread_getaffinity_np(pthread_self(), sizeof(Set), &Set);
        std::lock_guard<std::mutex> Hold(PinnedLock);
        Pinned.push_back(Set);
    }
};

using namespace polyphase_ratios;

// The most one call may return: ceil(n up / down) + 1.
int32_t Room(int32_t lSrcLen, int32_t lUp, int32_t lDown)
{
    return static_cast<int32_t>((int64_t{lSrcLen} * lUp + lDown - 1) / lDown) + 1;
}

// Runs x through the engine in the given block sizes; checks each call's count bound.
template <typename T>
std::vector<T> RunBlocks(clPolyphase &Engine, const std::vector<T> &Input,
                         const std::vector<int32_t> &Blocks, int32_t lUp, int32_t lDown)
{
    std::vector<T> Output;
    size_t uPos = 0;
    size_t uBlock = 0;
    while (uPos < Input.size()) {
        const int32_t lLen = std::min<int32_t>(Blocks[uBlock++ % Blocks.size()],
                                               static_cast<int32_t>(Input.size() - uPos));
        const int32_t lRoom = Room(lLen, lUp, lDown);
        std::vector<T> Out(static_cast<size_t>(lRoom));
        const int32_t lGot = Engine.Process(Out.data(), lRoom, Input.data() + uPos, lLen);
        EXPECT_LE(lGot, lRoom);
        Output.insert(Output.end(), Out.begin(), Out.begin() + lGot);
        uPos += static_cast<size_t>(lLen);
    }
    return Output;
}

std::vector<int32_t> RandomBlocks(uint64_t uSeed, int32_t lMax)
{
    std::mt19937_64 Gen(uSeed);
    std::uniform_int_distribution<int32_t> Size(1, lMax);
    std::vector<int32_t> Blocks(64);
    for (int32_t &lSize : Blocks)
        lSize = Size(Gen);
    return Blocks;
}

template <typename T> std::vector<T> Noise(size_t count)
{
    std::mt19937_64 Gen(7);
    std::uniform_real_distribution<double> Dist(-1, 1);
    std::vector<T> Values(count);
    for (T &Value : Values)
        Value = static_cast<T>(Dist(Gen));
    return Values;
}

template <typename T> void ExpectSplitInvariant()
{
    const std::vector<T> Input = Noise<T>(6000);
    for (const clRatioCase &Case : kRatios) {
        const auto Design = DesignFor(Case);
        int32_t lUp = 0, lDown = 0;
        Design->GetRatio(lUp, lDown);
        std::unique_ptr<clPolyphase> Whole(polyphase_new());
        Whole->Initialize(*Design);
        const std::vector<T> Reference =
            RunBlocks(*Whole, Input, {static_cast<int32_t>(Input.size())}, lUp, lDown);
        for (const uint64_t uSeed : {1u, 2u, 3u}) {
            std::unique_ptr<clPolyphase> Split(polyphase_new());
            Split->Initialize(*Design);
            const std::vector<T> Output =
                RunBlocks(*Split, Input, RandomBlocks(uSeed, uSeed == 1 ? 3 : 700), lUp, lDown);
            EXPECT_EQ(Output, Reference) << Case.cpName << " seed " << uSeed;
        }
    }
}

TEST(Polyphase, BlockSplitsGiveTheSameOutput)
{
    ExpectSplitInvariant<double>();
    ExpectSplitInvariant<float>();
}

// Totals after n inputs in any split: ceil((n - 1) up / down) + 1 interpolating,
// floor(((n + 1) up - 1) / down) decimating.
TEST(Polyphase, OutputCounts)
{
    for (const clRatioCase &Case : kRatios) {
        const auto Design = DesignFor(Case);
        int32_t lUp = 0, lDown = 0;
        Design->GetRatio(lUp, lDown);
        std::unique_ptr<clPolyphase> Engine(polyphase_new());
        Engine->Initialize(*Design);
        const std::vector<int32_t> Blocks = RandomBlocks(11, 300);
        std::vector<double> In(300, 0.25);
        int64_t llInputs = 0, llOutputs = 0;
        for (int32_t lLen : Blocks) {
            const int32_t lRoom = Room(lLen, lUp, lDown);
            std::vector<double> Out(static_cast<size_t>(lRoom));
            const int32_t lGot = Engine->Process(Out.data(), lRoom, In.data(), lLen);
            ASSERT_LE(lGot, lRoom) << Case.cpName;
            llInputs += lLen;
            llOutputs += lGot;
            const int64_t llExpected = Design->IsDecimator()
                                           ? ((llInputs + 1) * lUp - 1) / lDown
                                           : ((llInputs - 1) * lUp + lDown - 1) / lDown + 1;
            ASSERT_EQ(llOutputs, llExpected) << Case.cpName << " after " << llInputs;
        }
    }
    // Call by call: x2 gives 1, then 2 per sample; /2 gives 0, then 1 every second sample.
    clPolyphaseDesign Up, Down;
    Up.Initialize(2, false, false);
    Down.Initialize(-2, false, false);
    std::unique_ptr<clPolyphase> Twice(polyphase_new()), Half(polyphase_new());
    Twice->Initialize(Up);
    Half->Initialize(Down);
    double dIn = 1, dOut[4];
    EXPECT_EQ(Twice->Process(dOut, 4, &dIn, 1), 1);
    EXPECT_EQ(Twice->Process(dOut, 4, &dIn, 1), 2);
    EXPECT_EQ(Twice->Process(dOut, 4, &dIn, 1), 2);
    EXPECT_EQ(Half->Process(dOut, 4, &dIn, 1), 0);
    EXPECT_EQ(Half->Process(dOut, 4, &dIn, 1), 1);
    EXPECT_EQ(Half->Process(dOut, 4, &dIn, 1), 0);
    EXPECT_EQ(Half->Process(dOut, 4, &dIn, 1), 1);
}

// Tones through 44.1 -> 48 kHz: everything but the tone (images, aliases, the engine's own
// rounding) stays below the prototype's recorded stopband (206 dB from 24.1 kHz).
TEST(Polyphase, ConverterKeepsItsStopband)
{
    clPolyphaseDesign Design;
    Design.Initialize(44100, 48000, false, false);
    std::unique_ptr<clPolyphase> Engine(polyphase_new());
    for (const double dFrequency : {1000.0, 7000.0, 13000.0, 19000.0, 20000.0}) {
        Engine->Initialize(Design);
        const std::vector<double> In = resample_analysis::Sine(20000, 44100, dFrequency);
        const std::vector<double> Out = RunBlocks(*Engine, In, {4704}, 160, 147);
        const size_t uSkip = 500;
        const double dThdN = resample_analysis::ThdNDb(Out.data() + uSkip, Out.size() - 2 * uSkip,
                                                       48000, dFrequency);
        std::printf("%.0f Hz: everything but the tone at %.1f dB\n", dFrequency, dThdN);
        EXPECT_LT(dThdN, -206.0) << dFrequency;
    }
}

TEST(Polyphase, RefusedCallsChangeNothing)
{
    for (const clRatioCase &Case : {kRatios[0], kRatios[3]}) {
        const auto Design = DesignFor(Case);
        std::unique_ptr<clPolyphase> Reference(polyphase_new()), Engine(polyphase_new());
        Reference->Initialize(*Design);
        Engine->Initialize(*Design);
        const std::vector<double> In = Noise<double>(64);
        std::vector<double> Expected(200), Got(200);
        const int32_t lFirst = Reference->Process(Expected.data(), 200, In.data(), 33);
        EXPECT_EQ(Engine->Process(Got.data(), 0, In.data(), 0), 0);
        EXPECT_EQ(Engine->Process(Got.data(), 200, In.data(), -5), 0);
        const std::string strText =
            ErrorText([&] { Engine->Process(Got.data(), std::max(lFirst - 1, 0), In.data(), 33); });
        EXPECT_EQ(strText, Design->IsDecimator()
                               ? "clPolyphase::Decimate(): lDstCount >= lDstLen"
                               : "clPolyphase::Interpolate(): lDstCount >= lDstLen")
            << Case.cpName;
        EXPECT_EQ(Engine->Process(Got.data(), 200, In.data(), 33), lFirst);
        EXPECT_TRUE(std::equal(Got.begin(), Got.begin() + lFirst, Expected.begin()));
        // The next blocks follow on as they would have.
        const int32_t lSecond = Reference->Process(Expected.data(), 200, In.data() + 33, 31);
        EXPECT_EQ(Engine->Process(Got.data(), 200, In.data() + 33, 31), lSecond);
        EXPECT_TRUE(std::equal(Got.begin(), Got.begin() + lSecond, Expected.begin()));
        // Reset starts again from the beginning.
        Engine->Reset();
        std::unique_ptr<clPolyphase> Fresh(polyphase_new());
        Fresh->Initialize(*Design);
        const int32_t lFresh = Fresh->Process(Expected.data(), 200, In.data(), 40);
        EXPECT_EQ(Engine->Process(Got.data(), 200, In.data(), 40), lFresh);
        EXPECT_TRUE(std::equal(Got.begin(), Got.begin() + lFresh, Expected.begin()));
    }
    // Before any Initialize the engine does nothing.
    std::unique_ptr<clPolyphase> Empty(polyphase_new());
    double dIn[4] = {1, 2, 3, 4}, dOut[8];
    EXPECT_EQ(Empty->Process(dOut, 8, dIn, 4), 0);
    Empty->Reset();
    EXPECT_EQ(Empty->Process(dOut, 8, dIn, 4), 0);
    EXPECT_EQ(Empty->GetLength(), 0);
}

TEST(Polyphase, CopiesShareTheTable)
{
    clPolyphaseDesign Design;
    Design.Initialize(44100, 48000, false, false);
    auto Source = std::make_unique<clPolyphaseAccess>();
    Source->Initialize(Design);
    const std::vector<double> In = Noise<double>(3000);
    RunBlocks(*Source, In, {100}, 160, 147); // the copy takes no history or position
    clPolyphaseAccess Copy;
    static_cast<clPolyphase &>(Copy) = *Source;
    EXPECT_EQ(Copy.TableRefCount(), 2);
    EXPECT_EQ(Source->TableRefCount(), 2);
    Source->Reset();
    const std::vector<double> Expected = RunBlocks(*Source, In, {777}, 160, 147);
    Source.reset();
    EXPECT_EQ(Copy.TableRefCount(), 1);
    EXPECT_EQ(RunBlocks(Copy, In, {777}, 160, 147), Expected);
    EXPECT_EQ(Copy.GetLength(), 117);
    EXPECT_FALSE(Copy.IsCuda());
}

TEST(Polyphase, WorkersGiveTheSameOutput)
{
    clPolyphaseDesign Design;
    Design.Initialize(48000, 44100, false, false);
    const std::vector<float> InF = Noise<float>(5000);
    const std::vector<double> In = Noise<double>(5000);
    std::vector<double> Reference;
    std::vector<float> ReferenceF;
    {
        clScopedEnv Env("DSP_USE_THREADPOOLS", nullptr);
        clPolyphaseAccess Engine;
        EXPECT_FALSE(Engine.WorkersOn());
        Engine.Initialize(Design);
        Reference = RunBlocks(Engine, In, {1000, 17}, 147, 160);
        Engine.Reset();
        ReferenceF = RunBlocks(Engine, InF, {1000, 17}, 147, 160);
    }
    for (const char *cpValue : {"1", "8"}) {
        clScopedEnv Env("DSP_USE_THREADPOOLS", cpValue);
        clPolyphaseAccess Engine;
        EXPECT_TRUE(Engine.WorkersOn());
        Engine.Initialize(Design);
        EXPECT_EQ(RunBlocks(Engine, In, {1000, 17}, 147, 160), Reference) << cpValue;
        Engine.Reset();
        EXPECT_EQ(RunBlocks(Engine, InF, {1000, 17}, 147, 160), ReferenceF) << cpValue;
    }
    // The worker count: at least 2, at most one per processor. A row runs where the machine
    // has the processors it needs.
    struct clCount {
        const char *cpValue;
        int32_t lWorkers;
        int lProcessors;
    } const kCounts[] = {{"1", 2, 1}, {"2", 2, 1}, {"3", 3, 3}, {"8", 8, 8}, {"15", 15, 15}};
    for (const clCount &Case : kCounts) {
        if (dsp_cpu_count() < Case.lProcessors) continue;
        clScopedEnv Env("DSP_USE_THREADPOOLS", Case.cpValue);
        clPolyphaseAccess Engine;
        EXPECT_EQ(Engine.Workers(), Case.lWorkers) << Case.cpValue;
    }
    if (dsp_cpu_count() >= 2) {
        // More than the processors: one per processor.
        clScopedEnv Env("DSP_USE_THREADPOOLS", "100000");
        clPolyphaseAccess Engine;
        EXPECT_EQ(Engine.Workers(), dsp_cpu_count());
    }
    {
        clScopedEnv Env("DSP_USE_THREADPOOLS", "0");
        clPolyphaseAccess Engine;
        EXPECT_FALSE(Engine.WorkersOn());
    }
    {
        clScopedEnv Env("DSP_USE_THREADPOOLS", "two");
        EXPECT_EQ(ErrorText([] { std::unique_ptr<clPolyphase> Engine(polyphase_new()); }),
                  "clString::ToInt(): not an integer");
    }
}

// With 8 workers and a mask of 4 processors, each worker is pinned to all 4 (fewer bits
// than workers); with 2 workers each takes one processor of the mask.
TEST(Polyphase, WorkersFollowTheMask)
{
    cpu_set_t Allowed;
    CPU_ZERO(&Allowed);
    sched_getaffinity(0, sizeof(Allowed), &Allowed);
    std::vector<int> Cpus;
    for (int c = 0; c < 32 && Cpus.size() < 4; c++)
        if (CPU_ISSET(c, &Allowed)) Cpus.push_back(c);
    if (Cpus.size() < 4 || dsp_cpu_count() < 8) GTEST_SKIP() << "fewer than 8 processors";
    uint32_t uMask = 0;
    for (int c : Cpus)
        uMask |= 1u << c;

    clPolyphaseDesign Design;
    Design.Initialize(2, false, false);
    {
        clScopedEnv Env("DSP_USE_THREADPOOLS", "8");
        clPolyphaseAccess Engine;
        Engine.SetAffinity(uMask);
        Engine.Initialize(Design);
        ASSERT_EQ(Engine.Pinned.size(), 8u);
        for (const cpu_set_t &Set : Engine.Pinned) {
            EXPECT_EQ(CPU_COUNT(&Set), 4);
            for (int c : Cpus)
                EXPECT_TRUE(CPU_ISSET(c, &Set)) << c;
        }
    }
    {
        clScopedEnv Env("DSP_USE_THREADPOOLS", "2");
        clPolyphaseAccess Engine;
        Engine.SetAffinity(uMask);
        Engine.Initialize(Design);
        ASSERT_EQ(Engine.Pinned.size(), 2u);
        int lOnOne = 0;
        for (const cpu_set_t &Set : Engine.Pinned)
            lOnOne +=
                CPU_COUNT(&Set) == 1 && (CPU_ISSET(Cpus[0], &Set) || CPU_ISSET(Cpus[1], &Set));
        EXPECT_EQ(lOnOne, 2);
    }
}

} // namespace

namespace {

// The wide build of the dot product (AVX2 and FMA, where the processor has them) and the
// baseline agree to rounding, and each is the same across block splits.
TEST(Polyphase, VectorBuildsAgree)
{
    clPolyphaseDesign Design;
    Design.Initialize(44100, 48000, false, false);
    const std::vector<double> In = Noise<double>(3000);
    std::vector<std::vector<double>> Outputs;
    for (const bool bBaseline : {true, false}) {
        cpu_force_baseline(bBaseline);
        std::unique_ptr<clPolyphase> Whole(polyphase_new()), Split(polyphase_new());
        Whole->Initialize(Design);
        Split->Initialize(Design);
        Outputs.push_back(RunBlocks(*Whole, In, {3000}, 160, 147));
        EXPECT_EQ(RunBlocks(*Split, In, RandomBlocks(9, 200), 160, 147), Outputs.back())
            << bBaseline;
    }
    cpu_force_baseline(false);
    ASSERT_EQ(Outputs[0].size(), Outputs[1].size());
    for (size_t n = 0; n < Outputs[0].size(); n++)
        ASSERT_NEAR(Outputs[0][n], Outputs[1][n], 1e-15) << n;
}

} // namespace

namespace {

// A prototype of any taps, phases and ratio, with random coefficients.
class clFixedDesign : public clPolyphaseDesign {
public:
    clFixedDesign(int32_t lTapsP, int32_t lUpP, int32_t lDownP, uint64_t uSeed)
        : lFixedTaps(lTapsP), lFixedUp(lUpP), lFixedDown(lDownP)
    {
        std::mt19937_64 Gen(uSeed);
        std::uniform_real_distribution<double> Dist(-1, 1);
        Values.resize(static_cast<size_t>(lTapsP) * lUpP);
        for (double &dValue : Values)
            dValue = Dist(Gen);
    }
    int32_t GetTaps() const override { return lFixedTaps; }
    int32_t GetPhases() const override { return lFixedUp; }
    int32_t GetLength() const override { return static_cast<int32_t>(Values.size()); }
    void GetRatio(int32_t &lUpP, int32_t &lDownP) const override
    {
        lUpP = lFixedUp;
        lDownP = lFixedDown;
    }
    const double *GetCoeffs() const override { return Values.data(); }
    bool IsDecimator() const override { return lFixedDown > lFixedUp; }

private:
    int32_t lFixedTaps, lFixedUp, lFixedDown;
    std::vector<double> Values;
};

// The engine's outputs of a call worked out one item at a time: the items of the stepping
// rule over a copy of the history and the input, each the dot product of its window and
// row in the build in use. Leaves the engine as it was.
class clItemReference : public clPolyphase {
public:
    std::vector<double> Expected(bool bDecimateRule, const std::vector<double> &Input,
                                 int32_t lDstLen)
    {
        std::vector<double> Work(static_cast<size_t>(lTaps) + Input.size());
        std::copy_n(static_cast<const double *>(History.GetPtr()), lTaps, Work.begin());
        std::copy(Input.begin(), Input.end(), Work.begin() + lTaps);
        std::vector<_item> ItemList(static_cast<size_t>(lDstLen) + 1);
        int32_t lPhase = lAccum, lPos = 0;
        const int32_t lCount =
            StepItems(bDecimateRule, Work.data(), ItemList.data(), lDstLen,
                      static_cast<int32_t>(Input.size()), lPhase, lPos, "count", "window");
        const clPolyphaseDot pDot = polyphase_dot();
        std::vector<double> Result;
        for (int32_t k = 0; k < lCount; k++) {
            const _item &Item = ItemList[static_cast<size_t>(k)];
            Result.push_back(pDot != nullptr ? pDot(Item.dpWindow, Item.dpRow, lTaps)
                                             : pDSP->DotProduct(Item.dpWindow, Item.dpRow, lTaps));
        }
        return Result;
    }
};

// Every output equals the single dot product of the window and row that the stepping rule
// gives it, in both vector builds, whatever the taps (every remainder of the blocks of 16
// and 4), the ratio, the block sizes and the workers; Interpolate on a decimating design
// (the state the closed form does not cover) too.
void ExpectEachOutputIsItsItem()
{
    struct clShape {
        int32_t lUp, lDown;
    };
    const clShape kShapes[] = {{1, 1}, {2, 1}, {16, 1}, {160, 147}, {147, 160}, {1, 3}, {3, 2}};
    std::vector<int32_t> TapCounts;
    for (int32_t lTapCount = 1; lTapCount <= 37; lTapCount++)
        TapCounts.push_back(lTapCount);
    for (const int32_t lTapCount : {63, 64, 65, 66, 117, 130})
        TapCounts.push_back(lTapCount);
    const std::vector<double> In = Noise<double>(700);
    for (const char *cpWorkers : {static_cast<const char *>(nullptr), "3"}) {
        clScopedEnv Env("DSP_USE_THREADPOOLS", cpWorkers);
        for (const clShape &Shape : kShapes) {
            for (const int32_t lTapCount : TapCounts) {
                if (cpWorkers != nullptr && lTapCount % 8 != 1) continue;
                const clFixedDesign Design(lTapCount, Shape.lUp, Shape.lDown,
                                           static_cast<uint64_t>(lTapCount));
                for (const bool bCrossRule : {false, true}) {
                    if (bCrossRule && !Design.IsDecimator()) continue;
                    clItemReference Engine;
                    Engine.Initialize(Design);
                    const std::vector<int32_t> Blocks = RandomBlocks(lTapCount, 150);
                    size_t uPos = 0;
                    for (size_t uBlock = 0; uPos < In.size(); uBlock++) {
                        const int32_t lLen = std::min<int32_t>(
                            Blocks[uBlock % Blocks.size()], static_cast<int32_t>(In.size() - uPos));
                        const std::vector<double> Part(In.begin() + static_cast<ptrdiff_t>(uPos),
                                                       In.begin() +
                                                           static_cast<ptrdiff_t>(uPos + lLen));
                        const int32_t lRoom = lLen * Shape.lUp + 2;
                        const bool bDecimateRule = Design.IsDecimator() && !bCrossRule;
                        const std::vector<double> Expected =
                            Engine.Expected(bDecimateRule, Part, lRoom);
                        std::vector<double> Got(static_cast<size_t>(lRoom));
                        std::vector<float> GotF(static_cast<size_t>(lRoom));
                        const int32_t lGot =
                            bCrossRule ? Engine.Interpolate(Got.data(), lRoom, Part.data(), lLen)
                                       : Engine.Process(Got.data(), lRoom, Part.data(), lLen);
                        ASSERT_EQ(lGot, static_cast<int32_t>(Expected.size()))
                            << Shape.lUp << "/" << Shape.lDown << " taps " << lTapCount;
                        Got.resize(static_cast<size_t>(lGot));
                        ASSERT_EQ(Got, Expected)
                            << Shape.lUp << "/" << Shape.lDown << " taps " << lTapCount;
                        uPos += static_cast<size_t>(lLen);
                    }
                }
            }
        }
    }
}

TEST(Polyphase, EachOutputIsTheDotProductOfItsItem)
{
    // Without the wide build, forcing the baseline changes nothing: restored as found.
    const bool bWasBaseline = !cpu_features().bAVX2;
    for (const bool bBaseline : {true, false}) {
        cpu_force_baseline(bBaseline);
        ExpectEachOutputIsItsItem();
    }
    cpu_force_baseline(bWasBaseline);
}

// At up > down (integer and near-integer ratios, where neighbouring phases share a window
// index) every output, double and float, equals the single dot product of its item: taps
// around the blocks of 16 and 4, calls of 1 sample on (any start phase, odd and even; one
// tap and one sample make a work run shorter than its four copies) and workers that split
// a call anywhere.
TEST(Polyphase, UpsamplingRatiosGiveEachItemsDotProduct)
{
    struct clShape {
        int32_t lUp, lDown;
    };
    const clShape kShapes[] = {{3, 1}, {4, 1}, {5, 1}, {8, 1}, {16, 1}, {5, 2}, {7, 3}, {4, 3}};
    const int32_t kTapCounts[] = {1, 2, 3, 4, 5, 7, 15, 16, 17, 19, 31, 33, 35, 47, 117, 118, 130};
    const std::vector<float> InF = Noise<float>(500);
    const std::vector<double> In(InF.begin(), InF.end());
    for (const char *cpWorkers : {static_cast<const char *>(nullptr), "3"}) {
        clScopedEnv Env("DSP_USE_THREADPOOLS", cpWorkers);
        for (const clShape &Shape : kShapes) {
            for (const int32_t lTapCount : kTapCounts) {
                const clFixedDesign Design(lTapCount, Shape.lUp, Shape.lDown,
                                           static_cast<uint64_t>(lTapCount) * 31 + Shape.lUp);
                clItemReference Engine;
                Engine.Initialize(Design);
                std::unique_ptr<clPolyphase> Single(polyphase_new());
                Single->Initialize(Design);
                std::vector<int32_t> Blocks = RandomBlocks(lTapCount + 100 * Shape.lUp, 90);
                Blocks[0] = 1;
                Blocks[1] = 2;
                size_t uPos = 0;
                for (size_t uBlock = 0; uPos < In.size(); uBlock++) {
                    const int32_t lLen = std::min<int32_t>(Blocks[uBlock % Blocks.size()],
                                                           static_cast<int32_t>(In.size() - uPos));
                    const auto itFrom = In.begin() + static_cast<ptrdiff_t>(uPos);
                    const std::vector<double> Part(itFrom, itFrom + lLen);
                    const int32_t lRoom = Room(lLen, Shape.lUp, Shape.lDown);
                    const std::vector<double> Expected = Engine.Expected(false, Part, lRoom);
                    std::vector<double> Got(static_cast<size_t>(lRoom));
                    std::vector<float> GotF(static_cast<size_t>(lRoom));
                    const int32_t lGot = Engine.Process(Got.data(), lRoom, Part.data(), lLen);
                    const int32_t lGotF =
                        Single->Process(GotF.data(), lRoom, InF.data() + uPos, lLen);
                    ASSERT_EQ(lGot, static_cast<int32_t>(Expected.size()))
                        << Shape.lUp << "/" << Shape.lDown << " taps " << lTapCount;
                    ASSERT_EQ(lGotF, lGot);
                    Got.resize(static_cast<size_t>(lGot));
                    ASSERT_EQ(Got, Expected)
                        << Shape.lUp << "/" << Shape.lDown << " taps " << lTapCount;
                    for (int32_t k = 0; k < lGot; k++)
                        ASSERT_EQ(GotF[static_cast<size_t>(k)],
                                  static_cast<float>(Expected[static_cast<size_t>(k)]))
                            << Shape.lUp << "/" << Shape.lDown << " taps " << lTapCount << " at "
                            << k;
                    uPos += static_cast<size_t>(lLen);
                }
            }
        }
    }
}

// The float path rounds the same double sums.
TEST(Polyphase, FloatOutputsAreTheDoubleOutputsRounded)
{
    const clFixedDesign Design(117, 160, 147, 5);
    const std::vector<float> InF = Noise<float>(3000);
    const std::vector<double> In(InF.begin(), InF.end());
    std::unique_ptr<clPolyphase> Double(polyphase_new()), Single(polyphase_new());
    Double->Initialize(Design);
    Single->Initialize(Design);
    const std::vector<double> Wide = RunBlocks(*Double, In, {333}, 160, 147);
    const std::vector<float> Narrow = RunBlocks(*Single, InF, {333}, 160, 147);
    ASSERT_EQ(Wide.size(), Narrow.size());
    for (size_t n = 0; n < Wide.size(); n++)
        ASSERT_EQ(Narrow[n], static_cast<float>(Wide[n])) << n;
}

// The wide dot product in the order its header states, modelled one operation at a time:
// sixteen partial sums with fused multiply-adds, the blocks of four into the first four,
// the pairwise sums, then the last products (two rounded and added, an odd one fused).
double OrderModel(const double *a, const double *b, int32_t n)
{
    double s[16] = {};
    int32_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int32_t m = 0; m < 16; m++)
            s[m] = std::fma(a[i + m], b[i + m], s[m]);
    for (; i + 4 <= n; i += 4)
        for (int32_t l = 0; l < 4; l++)
            s[l] = std::fma(a[i + l], b[i + l], s[l]);
    double v[4];
    for (int32_t l = 0; l < 4; l++)
        v[l] = (s[l] + s[4 + l]) + (s[8 + l] + s[12 + l]);
    double d = (v[0] + v[2]) + (v[1] + v[3]);
    if (n - i >= 2) {
        // Each product rounded on its own before the sum takes it.
        volatile double p0 = a[i] * b[i];
        volatile double p1 = a[i + 1] * b[i + 1];
        d = d + p0;
        d = d + p1;
        i += 2;
    }
    if (i < n) d = std::fma(a[i], b[i], d);
    return d;
}

TEST(Polyphase, WideDotProductKeepsItsOrder)
{
    const clPolyphaseDot pDot = polyphase_dot();
    if (pDot == nullptr) GTEST_SKIP() << "no AVX2 and FMA build here";
    const std::vector<double> A = Noise<double>(300);
    std::vector<double> B = Noise<double>(301);
    B.erase(B.begin());
    for (int32_t n = 0; n <= 140; n++)
        ASSERT_EQ(pDot(A.data(), B.data(), n), OrderModel(A.data(), B.data(), n)) << n;
}

} // namespace
