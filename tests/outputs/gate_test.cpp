// The output's listener controls at the device side: a pause fades out with a
// raised cosine and holds without taking anything, and resumes from exactly
// the next item with a fade-in; a discard drops what was queued before it,
// and a block stamped before it; a bitstream switches to its idle pattern at
// once with the DoP markers unbroken; the pushes keep the fill at the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "outputs/miniengine.h"
#include "outputs/test_hooks.h"

namespace {

// The fill target stays at its floor in these tests: a loaded machine that is
// slow between two pushes must not grow it under them.
[[maybe_unused]] const bool g_bUntimed = [] {
    miniengine_set_timed_production(false);
    return true;
}();

constexpr uint32_t kRate = 48000;
constexpr uint64_t kPeriod = 480;                           // frames of one pull
constexpr uint64_t kFade = 240;                             // 5 ms at 48 kHz
const double kMaxRampStep = std::sin(M_PI / (2.0 * kFade)); // of the raised cosine

// Frame k of the test stream: distinct values on both channels.
int32_t Value(uint64_t k, uint32_t c)
{
    const int32_t lBase = static_cast<int32_t>((k + 1) * 1000);
    return c == 0 ? lBase : -lBase;
}

std::vector<int32_t> Stream(uint64_t uFirst, uint64_t uFrames)
{
    std::vector<int32_t> vec(uFrames * 2);
    for (uint64_t k = 0; k < uFrames; k++)
        for (uint32_t c = 0; c < 2; c++)
            vec[k * 2 + c] = Value(uFirst + k, c);
    return vec;
}

// A started PCM output at 48 kHz, stereo, 1 s of FIFO, its start silence played.
struct clPcmOutput {
    clMiniEngine Out;
    clPcmOutput()
    {
        Out.SetChannels(2);
        Out.SetSampleRate(kRate);
        Out.SetLatencyTarget(0.1);
        Out.SetBufferTime(1.0);
        Out.Start();
        // The device side waits for the first block after the start's silence; then both
        // play, 4800 + 480 frames in whole periods.
        std::vector<int32_t> vec(kPeriod * 2, 0);
        EXPECT_EQ(Out.PullPCM(vec.data(), kPeriod), 1);
        EXPECT_EQ(Out.GetQueuedItems(), 4800u * 2);
        EXPECT_TRUE(Out.PushPCM(vec.data(), kPeriod));
        while (Out.GetQueuedItems() >= vec.size())
            EXPECT_EQ(Out.PullPCM(vec.data(), kPeriod), 0);
        EXPECT_EQ(Out.GetQueuedItems(), 0u);
    }
    // One period pulled; its status in *piStatus.
    std::vector<int32_t> Pull(int *piStatus = nullptr)
    {
        std::vector<int32_t> vec(kPeriod * 2, 12345);
        const int iStatus = Out.PullPCM(vec.data(), kPeriod);
        if (piStatus != nullptr) *piStatus = iStatus;
        return vec;
    }
};

TEST(OutputGate, StartLeavesOnlyTheStartTargetsSilence)
{
    clMiniEngine Out;
    Out.SetChannels(2);
    Out.SetSampleRate(kRate);
    Out.SetLatencyTarget(0.1);
    Out.SetBufferTime(1.5);
    // The floor is the block and 0.1 s: the silence lets the first block fit under it.
    EXPECT_NEAR(Out.GetLatencyTarget(), 0.2, 1e-9);
    EXPECT_EQ(Out.GetQueuedItems(), 4800u * 2);
    EXPECT_EQ(Out.GetPushedItems(), 4800u * 2);
    EXPECT_EQ(Out.queuePCM.GetSize(), 72000u * 2);
    // Without a target the FIFO starts full, as before.
    Out.SetLatencyTarget(0.0);
    Out.SetBufferTime(1.5);
    EXPECT_EQ(Out.GetQueuedItems(), 72000u * 2);
    EXPECT_NEAR(Out.GetLatencyTarget(), 1.5, 1e-9);
}

TEST(OutputGate, PauseFadesOutHoldsAndResumesFromTheNextItem)
{
    clPcmOutput P;
    const std::vector<int32_t> vecIn = Stream(0, 4800);
    ASSERT_TRUE(P.Out.PushPCM(vecIn.data(), 4800));
    std::vector<int32_t> vecHeard;
    for (int i = 0; i < 2; i++) {
        const std::vector<int32_t> v = P.Pull();
        vecHeard.insert(vecHeard.end(), v.begin(), v.end());
    }
    P.Out.SetPaused(true);
    int iStatus = -1;
    std::vector<int32_t> vecFade = P.Pull(&iStatus);
    EXPECT_EQ(iStatus, 0);
    const size_t sizeQueued = P.Out.GetQueuedItems();
    for (int i = 0; i < 3; i++) {
        const std::vector<int32_t> v = P.Pull(&iStatus);
        EXPECT_EQ(iStatus, 1);
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](int32_t x) { return x == 0; }));
    }
    EXPECT_EQ(P.Out.GetQueuedItems(), sizeQueued) << "a paused output takes nothing";
    P.Out.SetPaused(false);
    std::vector<int32_t> vecIn2 = P.Pull(&iStatus);
    EXPECT_EQ(iStatus, 0);
    std::vector<int32_t> vecAfter = P.Pull();

    // Bit for bit apart from the fades: the fade-out over the first 5 ms of the period
    // after the pause, zeros after it; the fade-in over the first 5 ms after the resume.
    vecHeard.insert(vecHeard.end(), vecFade.begin(), vecFade.end());
    vecHeard.insert(vecHeard.end(), vecIn2.begin(), vecIn2.end());
    vecHeard.insert(vecHeard.end(), vecAfter.begin(), vecAfter.end());
    for (uint64_t k = 0; k < vecHeard.size() / 2; k++) {
        for (uint32_t c = 0; c < 2; c++) {
            const double dOut = vecHeard[k * 2 + c];
            double dGain = 1.0;
            if (k >= 960 && k < 960 + kFade)
                dGain = 0.5 + 0.5 * std::cos(M_PI * (k - 960 + 0.5) / kFade);
            else if (k >= 960 + kFade && k < 1440)
                dGain = 0.0;
            else if (k >= 1440 && k < 1440 + kFade)
                dGain = 0.5 - 0.5 * std::cos(M_PI * (k - 1440 + 0.5) / kFade);
            // The silent frames of the period after the pause are no frames of the stream.
            if (dGain == 0.0) {
                EXPECT_EQ(dOut, 0.0) << k;
                continue;
            }
            const uint64_t uSource = k < 1440 ? k : k - (1440 - 960 - kFade);
            const double dWanted = Value(uSource, c) * dGain;
            ASSERT_NEAR(dOut, dWanted, 0.5) << "frame " << k << " channel " << c;
        }
    }
}

TEST(OutputGate, NoStepLargerThanTheRampsAtAPauseAResumeOrADiscard)
{
    clPcmOutput P;
    // Full scale, constant: every step comes from a fade.
    const int32_t lFull = 0x7FFFFF00;
    std::vector<int32_t> vecIn(4800 * 2, lFull);
    ASSERT_TRUE(P.Out.PushPCM(vecIn.data(), 4800));
    std::vector<int32_t> vecHeard;
    const auto Take = [&] {
        const std::vector<int32_t> v = P.Pull();
        vecHeard.insert(vecHeard.end(), v.begin(), v.end());
    };
    Take();
    P.Out.SetPaused(true);
    Take();
    Take();
    P.Out.SetPaused(false);
    Take();
    P.Out.Discard();
    ASSERT_TRUE(P.Out.PushPCM(vecIn.data(), 2000));
    Take();
    Take();
    Take();
    P.Out.Discard();
    ASSERT_TRUE(P.Out.PushPCM(vecIn.data(), 4000));
    Take();
    double dLargest = 0.0;
    for (size_t i = 2; i < vecHeard.size(); i++)
        dLargest = std::max(dLargest, std::fabs(double(vecHeard[i]) - double(vecHeard[i - 2])));
    EXPECT_LE(dLargest, lFull * kMaxRampStep * 1.0001 + 1.0);
    EXPECT_GT(dLargest, 0.0);
}

TEST(OutputGate, DiscardDropsWhatWasQueuedAndFadesInWhatFollows)
{
    clPcmOutput P;
    const std::vector<int32_t> vecOld = Stream(0, 4800);
    ASSERT_TRUE(P.Out.PushPCM(vecOld.data(), 4800));
    P.Pull();
    EXPECT_EQ(P.Out.Discard(), P.Out.GetPushedItems());
    const std::vector<int32_t> vecNew = Stream(100000, 2400);
    ASSERT_TRUE(P.Out.PushPCM(vecNew.data(), 2400));
    const std::vector<int32_t> vecFade = P.Pull();
    // The fade over the old stream, where it was.
    for (uint64_t k = 0; k < kPeriod; k++) {
        const double dGain = k < kFade ? 0.5 + 0.5 * std::cos(M_PI * (k + 0.5) / kFade) : 0.0;
        ASSERT_NEAR(vecFade[k * 2], Value(kPeriod + k, 0) * dGain, 0.5) << k;
    }
    // Then the new stream from its first frame, faded in.
    const std::vector<int32_t> vecIn = P.Pull();
    for (uint64_t k = 0; k < kPeriod; k++) {
        const double dGain = k < kFade ? 0.5 - 0.5 * std::cos(M_PI * (k + 0.5) / kFade) : 1.0;
        ASSERT_NEAR(vecIn[k * 2 + 1], Value(100000 + k, 1) * dGain, 0.5) << k;
    }
    EXPECT_EQ(P.Out.GetQueuedItems(), (2400 - kPeriod) * 2);
    EXPECT_EQ(P.Out.GetUnderruns(), 0u);
}

// A FIFO that runs short while it plays: what it still holds (up to a fade's length)
// fades out, then silence; the restart fades in from the next item. Nothing is lost
// or repeated, and a stopped FIFO's last items still play exactly.
TEST(OutputGate, AnUnderrunFadesOutWhatIsLeftAndTheRestartFadesIn)
{
    // Frames left in the FIFO when a period finds it short: fewer than a fade, a whole
    // fade, more than one.
    for (uint64_t uLeft : {uint64_t{40}, kFade, uint64_t{400}}) {
        SCOPED_TRACE(uLeft);
        clPcmOutput P;
        const uint64_t uFirst = 2 * kPeriod + uLeft;
        const std::vector<int32_t> vecIn = Stream(0, uFirst);
        ASSERT_TRUE(P.Out.PushPCM(vecIn.data(), uFirst));
        std::vector<int32_t> vecHeard;
        int iStatus = -1;
        for (int i = 0; i < 3; i++) {
            const std::vector<int32_t> v = P.Pull(&iStatus);
            EXPECT_EQ(iStatus, 0) << i;
            vecHeard.insert(vecHeard.end(), v.begin(), v.end());
        }
        EXPECT_EQ(P.Out.GetUnderruns(), 1u);
        const uint64_t uFaded = std::min(uLeft, kFade);
        EXPECT_EQ(P.Out.GetQueuedItems(), (uLeft - uFaded) * 2);
        // Still short: silence, counted.
        const std::vector<int32_t> vecQuiet = P.Pull(&iStatus);
        EXPECT_EQ(iStatus, 1);
        EXPECT_TRUE(
            std::all_of(vecQuiet.begin(), vecQuiet.end(), [](int32_t x) { return x == 0; }));
        EXPECT_EQ(P.Out.GetUnderruns(), 2u);
        const std::vector<int32_t> vecMore = Stream(uFirst, 2400);
        ASSERT_TRUE(P.Out.PushPCM(vecMore.data(), 2400));
        for (int i = 0; i < 2; i++) {
            const std::vector<int32_t> v = P.Pull(&iStatus);
            EXPECT_EQ(iStatus, 0);
            vecHeard.insert(vecHeard.end(), v.begin(), v.end());
        }
        EXPECT_EQ(P.Out.GetUnderruns(), 2u);
        // Frame by frame: exact up to the short period, the fade over what was left, its
        // silence, then the next item on, faded in.
        uint64_t uSource = 0;
        for (uint64_t f = 0; f < vecHeard.size() / 2; f++) {
            double dGain = 1.0;
            bool bSilence = false;
            if (f >= 2 * kPeriod && f < 3 * kPeriod) {
                const uint64_t i = f - 2 * kPeriod;
                bSilence = i >= uFaded;
                dGain = 0.5 + 0.5 * std::cos(M_PI * (double(i) + 0.5) / double(uFaded));
            } else if (f >= 3 * kPeriod && f - 3 * kPeriod < kFade) {
                dGain = 0.5 - 0.5 * std::cos(M_PI * (double(f - 3 * kPeriod) + 0.5) / kFade);
            }
            for (uint32_t c = 0; c < 2; c++) {
                if (bSilence) {
                    ASSERT_EQ(vecHeard[f * 2 + c], 0) << f;
                } else {
                    ASSERT_NEAR(vecHeard[f * 2 + c], Value(uSource, c) * dGain, 0.5) << f;
                }
            }
            if (!bSilence) uSource++;
        }
        // A stopped FIFO drains its last items as they are, unfaded.
        P.Out.Stop();
        while (P.Out.GetQueuedItems() >= kPeriod * 2)
            EXPECT_EQ(P.Out.PullPCM(vecHeard.data(), kPeriod), 0);
        const std::vector<int32_t> vecEnd = P.Pull(&iStatus);
        EXPECT_EQ(iStatus, 3);
        EXPECT_EQ(P.Out.GetUnderruns(), 2u);
    }
}

TEST(OutputGate, ABlockStampedBeforeADiscardIsDroppedWaitingOrNot)
{
    clPcmOutput P;
    const std::vector<int32_t> vecBlock = Stream(0, 4800);
    P.Out.StampBlock();
    P.Out.Discard();
    ASSERT_TRUE(P.Out.PushPCM(vecBlock.data(), 4800));
    EXPECT_EQ(P.Out.GetQueuedItems(), 0u);
    // The stamp is used up: the next pushes go in, up to the target of 0.2 s.
    ASSERT_TRUE(P.Out.PushPCM(vecBlock.data(), 4800));
    ASSERT_TRUE(P.Out.PushPCM(vecBlock.data(), 4800));
    EXPECT_EQ(P.Out.GetQueuedItems(), 19200u);
    // At the target a stamped push waits (or, after the discard, does not begin to);
    // the discard lets it return unqueued.
    std::atomic<int> iResult{-1};
    P.Out.StampBlock();
    std::thread Pusher([&] { iResult = P.Out.PushPCM(vecBlock.data(), 4800) ? 1 : 0; });
    P.Out.Discard();
    Pusher.join();
    EXPECT_EQ(iResult.load(), 1);
    EXPECT_EQ(P.Out.GetQueuedItems(), 19200u) << "nothing of the dropped block";
}

TEST(OutputGate, PushesKeepTheFillAtTheTargetAndAPauseNeverTimesThemOut)
{
    miniengine_set_push_timeout(200);
    clPcmOutput P;
    const std::vector<int32_t> vecBlock = Stream(0, 4800);
    ASSERT_TRUE(P.Out.PushPCM(vecBlock.data(), 4800));
    ASSERT_TRUE(P.Out.PushPCM(vecBlock.data(), 4800));
    EXPECT_EQ(P.Out.GetQueuedItems(), 19200u);
    P.Out.SetPaused(true);
    P.Pull(); // the fade-out: a period taken
    std::atomic<int> iResult{-1};
    std::thread Pusher([&] { iResult = P.Out.PushPCM(vecBlock.data(), 4800) ? 1 : 0; });
    // Past the push time-out while paused the push still waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(iResult.load(), -1);
    P.Out.SetPaused(false);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (iResult.load() == -1 && std::chrono::steady_clock::now() < tEnd)
        P.Pull();
    Pusher.join();
    EXPECT_EQ(iResult.load(), 1);
    EXPECT_LE(P.Out.GetQueuedItems(), 19200u);
    // Without pulls and without a pause a wait times out as before: the target is full
    // after at most two more blocks.
    int iPushed = 0;
    while (iPushed < 3 && P.Out.PushPCM(vecBlock.data(), 4800))
        iPushed++;
    EXPECT_LT(iPushed, 3);
    EXPECT_LE(P.Out.GetQueuedItems(), 19200u);
    // A stop ends a waiting push at once.
    std::thread Stopper([&] { P.Out.Stop(); });
    Stopper.join();
    EXPECT_FALSE(P.Out.PushPCM(vecBlock.data(), 4800));
    miniengine_set_push_timeout(10000);
}

TEST(OutputGate, ALateBlockGrowsTheTargetAndTheFillFollowsIt)
{
    miniengine_set_timed_production(true);
    clPcmOutput P;
    const std::vector<int32_t> vecBlock = Stream(0, 4800);
    ASSERT_TRUE(P.Out.PushPCM(vecBlock.data(), 4800));
    // A block that comes 0.1 s after the last push: the target allows four times that
    // on top of the block (0.5 s), within the ceiling of the capacity less a block.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(P.Out.PushPCM(vecBlock.data(), 4800));
    const double dTarget = P.Out.GetLatencyTarget();
    EXPECT_GE(dTarget, 0.5 - 1e-9);
    EXPECT_LE(dTarget, 0.9 + 1e-9);
    // The pushes now fill up to the grown target, and no further.
    miniengine_set_push_timeout(200);
    while (P.Out.PushPCM(vecBlock.data(), 4800)) {
        ASSERT_LE(P.Out.GetQueuedItems(), 2 * kRate * P.Out.GetLatencyTarget() + 1e-6);
    }
    EXPECT_GE(P.Out.GetQueuedItems(), 2 * kRate * (dTarget - 0.1) - 1e-6);
    miniengine_set_push_timeout(10000);
    miniengine_set_timed_production(false);
}

TEST(OutputGate, ABitstreamSwitchesToItsIdlePatternAtOnceWithTheDoPMarkersUnbroken)
{
    clMiniEngine Out;
    Out.iPackSDM = 1;
    Out.bSDM.store(true);
    Out.SetChannels(2);
    Out.SetSampleRate(2822400);
    Out.SetLatencyTarget(0.1);
    Out.SetBufferTime(1.0);
    Out.Start();
    // Bytes 0..255 repeating, pushed after the start silence (0.1 s, 70560 bytes: 392
    // pulls of 45 DoP frames), which plays first.
    std::vector<unsigned char> vecBytes(4096 * 2);
    for (size_t i = 0; i < vecBytes.size(); i++)
        vecBytes[i] = static_cast<unsigned char>(i / 2);
    ASSERT_TRUE(Out.PushSDM(vecBytes.data(), 4096));
    std::vector<uint32_t> vecWords(45 * 2);
    for (int i = 0; i < 392; i++)
        ASSERT_EQ(Out.PullDoP(vecWords.data(), 45), 0);
    std::vector<uint32_t> vecAll;
    const auto Take = [&] {
        EXPECT_NE(Out.PullDoP(vecWords.data(), 45), 3);
        vecAll.insert(vecAll.end(), vecWords.begin(), vecWords.end());
    };
    Take();
    Out.SetPaused(true);
    Take();
    Take();
    Out.SetPaused(false);
    Take();
    // Markers alternate 05 / FA word by word across every switch (392 pulls of an even
    // count before).
    for (size_t f = 0; f < vecAll.size() / 2; f++) {
        EXPECT_EQ(vecAll[f * 2] >> 24, f % 2 == 0 ? 0x05u : 0xFAu) << f;
        EXPECT_EQ(vecAll[f * 2 + 1] >> 24, vecAll[f * 2] >> 24) << f;
    }
    // The first period: bytes 0..89; the paused periods: the idle pattern in every data
    // byte; then the stream goes on at byte 90.
    for (size_t f = 0; f < 45; f++)
        EXPECT_EQ((vecAll[f * 2] >> 16) & 0xFF, 2 * f) << f;
    for (size_t w = 90; w < 270; w++)
        EXPECT_EQ(vecAll[w] & 0xFFFFFF, 0xAAAA00u) << w;
    for (size_t f = 0; f < 45; f++) {
        const uint32_t uWord = vecAll[(135 + f) * 2];
        EXPECT_EQ((uWord >> 16) & 0xFF, 90 + 2 * f) << f;
        EXPECT_EQ((uWord >> 8) & 0xFF, 91 + 2 * f) << f;
    }
}

} // namespace
