// The WASAPI output's render thread on the capture endpoint's manual clock
// and on an ALSA file PCM: what the device receives (prefill, bit-exact
// samples per container, dual wire, DoP), periods, format retries, failures,
// stop and stall behaviour, and that nothing of the layer stays alive.
#include "outputs/wasapi/winminiengine8.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "outputs/test_hooks.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/alsa_config.h"
#include "tests/support/fade_runs.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Steps the capture endpoint's manual clock from a thread of its own while
// running, as fast as the render thread takes the periods.
class Ticker {
public:
    Ticker() : Thread([this] { Run(); }) {}
    ~Ticker()
    {
        bRun = false;
        Thread.join();
    }
    void Pause(bool bPaused) { bPause = bPaused; }

private:
    void Run()
    {
        while (bRun) {
            if (bPause || !wasapi_test_capture_step(100))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<bool> bRun{true};
    std::atomic<bool> bPause{false};
    std::thread Thread;
};

// The limits of the waits on the render thread: far beyond what a loaded
// machine takes, so that only a fault reaches them.
constexpr uint32_t kStepMs = 10000;
constexpr std::chrono::seconds kPatience{30};

// Waits until fnHolds() is true, up to kPatience; whether it became true.
template <typename Condition> bool AwaitTrue(Condition fnHolds)
{
    const Clock::time_point tpEnd = Clock::now() + kPatience;
    while (!fnHolds()) {
        if (Clock::now() >= tpEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until the log holds the line (mark and text).
bool AwaitLine(const LogCapture &Log, char cMark, const std::string &strText)
{
    return AwaitTrue([&] { return Log.Has(cMark, strText); });
}

// Once the render thread has started the stream, steps its first period.
bool StepFirstPeriod()
{
    return AwaitTrue([] { return wasapi_test_capture_step(100); });
}

Bytes Concatenated(const std::vector<clCaptureBuffer> &vecRecord, size_t sizeFrom = 0)
{
    Bytes vecAll;
    for (size_t i = sizeFrom; i < vecRecord.size(); i++)
        vecAll.insert(vecAll.end(), vecRecord[i].vecBytes.begin(), vecRecord[i].vecBytes.end());
    return vecAll;
}

// The bytes a device container holds for one 32-bit sample.
Bytes DeviceSample(int32_t iSample, uint32_t uContainer)
{
    uint8_t aBytes[4];
    std::memcpy(aBytes, &iSample, 4);
    switch (uContainer) {
    case 32:
        return Bytes(aBytes, aBytes + 4);
    case 24:
        return Bytes(aBytes + 1, aBytes + 4);
    case 16:
        return Bytes(aBytes + 2, aBytes + 4);
    default:
        return Bytes{static_cast<uint8_t>(aBytes[3] ^ 0x80)};
    }
}

std::vector<int32_t> Pattern(size_t sizeFrames, uint32_t uChannels)
{
    std::vector<int32_t> vecSamples(sizeFrames * uChannels);
    uint32_t uState = 12345;
    for (int32_t &i : vecSamples) {
        uState = uState * 1664525u + 1013904223u;
        i = static_cast<int32_t>(uState | 0x01010101u); // no zero byte
    }
    return vecSamples;
}

// One block the engine pushes: PCM samples or SDM bytes (frames of
// uChannels items).
struct Block {
    const int32_t *pSamples;
    const unsigned char *pBytes;
    uint64_t uFrames;
};

// Plays deterministically on the manual clock. A pusher thread queues the
// blocks, its pushes waiting for room as the engine's do; the clock is
// stepped only while the next block cannot fit, so no block comes late, and
// a block that fits is waited for before the next period is taken. The fill
// of the FIFO is followed here (full of prefill, one period less per step
// that finds one, a block more once the pusher reports it), because a block
// the pusher has queued but not yet reported must not be taken for one that
// finds no room. Then iExtra more periods are stepped; then Stop runs on a
// thread of its own and the clock is stepped only once the FIFO is inactive.
// So the device sees short periods only where the blocks and the extra steps
// make them.
void PlayAndStop(clWinMiniEngine8 &Engine, const std::vector<Block> &vecBlocks, int iExtra = 0)
{
    const bool bSDM = Engine.bSDM.load();
    const auto Count = [&] {
        return bSDM ? Engine.queueSDM.GetCount() : Engine.queuePCM.GetCount();
    };
    const size_t sizeCapacity = bSDM ? Engine.queueSDM.GetSize() : Engine.queuePCM.GetSize();
    // Full: no block goes in before the first period is taken.
    size_t sizeFill = Count();
    EXPECT_EQ(sizeFill, sizeCapacity);
    std::atomic<size_t> sizeQueued{0};
    std::thread Pusher([&] {
        for (const Block &B : vecBlocks) {
            EXPECT_TRUE(B.pSamples != nullptr ? Engine.PushPCM(B.pSamples, B.uFrames)
                                              : Engine.PushSDM(B.pBytes, B.uFrames));
            sizeQueued++;
        }
    });
    bool bStuck = !StepFirstPeriod();
    // What one period takes (a short FIFO gives silence and takes nothing).
    const size_t sizePeriod =
        static_cast<size_t>(Engine.uPullFrames) * Engine.uChannels * (bSDM ? 2 : 1);
    const auto Taken = [&] {
        if (sizeFill >= sizePeriod) sizeFill -= sizePeriod;
    };
    if (!bStuck) Taken();
    for (size_t sizeIndex = 0; sizeIndex < vecBlocks.size() && !bStuck; sizeIndex++) {
        const size_t sizeNeed = vecBlocks[sizeIndex].uFrames * Engine.uChannels;
        // While the block cannot fit it is not queued, and nothing else moves.
        while (!bStuck && sizeCapacity - sizeFill < sizeNeed) {
            EXPECT_EQ(Count(), sizeFill) << "block " << sizeIndex;
            bStuck = sizeFill < sizePeriod || !wasapi_test_capture_step(kStepMs);
            Taken();
        }
        // The block fits: it goes in before the next period is taken.
        bStuck = bStuck || !AwaitTrue([&] { return sizeQueued > sizeIndex; });
        sizeFill += sizeNeed;
    }
    EXPECT_FALSE(bStuck);
    if (bStuck) Engine.Stop(); // releases the pusher
    Pusher.join();
    for (int i = 0; i < iExtra; i++)
        EXPECT_TRUE(wasapi_test_capture_step(kStepMs));
    std::atomic<bool> bStopped{false};
    std::thread Stopper([&] {
        Engine.Stop();
        bStopped = true;
    });
    EXPECT_TRUE(
        AwaitTrue([&] { return !Engine.queuePCM.IsActive() && !Engine.queueSDM.IsActive(); }));
    // The FIFO plays out, then the closing period ends the thread.
    const Clock::time_point tpEnd = Clock::now() + kPatience;
    while (!bStopped && Clock::now() < tpEnd)
        if (!wasapi_test_capture_step(100))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(bStopped);
    Stopper.join();
}

class WasapiRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        wasapi_test_reset();
        wasapi_test_hide(true, false);
        wasapi_test_capture_manual_clock(true);
        Settings.SetAttribute("endpoint", "capture");
    }
    void TearDown() override
    {
        wasapi_test_reset();
        EXPECT_EQ(wasapi_test_live_objects(), 0);
    }

    clXmlElement Settings{"wasapi"};
};

TEST_F(WasapiRender, DeviceGetsSilenceThenThePrefillThenTheSamplesBitExact)
{
    const uint32_t aPairs[][2] = {{32, 24}, {32, 32}, {24, 24}, {16, 16}, {8, 8}};
    for (const auto &Pair : aPairs) {
        SCOPED_TRACE(std::to_string(Pair[0]) + "/" + std::to_string(Pair[1]));
        wasapi_test_capture_clear();
        wasapi_test_script_capture("Out", {{Pair[0], Pair[1], 44100, 2}}, 30000, 100000);
        LogCapture Log;
        clWinMiniEngine8 Engine(&Settings);
        Engine.Initialize(clString(""), 2, 0);
        Engine.SetSampleRate(44100);
        Engine.SetBufferTime(1.5);
        Engine.Start();
        const std::vector<int32_t> vecData = Pattern(3 * 441, 2);
        const std::vector<int32_t> vecPadding(441 * 2, 0);
        PlayAndStop(Engine,
                    {{vecData.data(), nullptr, 3 * 441}, {vecPadding.data(), nullptr, 441}});
        EXPECT_EQ(Engine.uBufferFrames, 0u);
        EXPECT_TRUE(Log.Has(' ', "WinMiniEngine8 uninitialized"));
        EXPECT_TRUE(Log.Has('-', "WASAPI engine stopped"));

        const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
        // The silent buffer, 150 periods of prefill, 3 of data, 1 of
        // padding, and the silent period that ends the stream.
        ASSERT_EQ(vecRecord.size(), 156u);
        EXPECT_EQ(vecRecord.front().uFlags, AUDCLNT_BUFFERFLAGS_SILENT);
        EXPECT_EQ(vecRecord.back().uFlags, AUDCLNT_BUFFERFLAGS_SILENT);
        const size_t sizeFrame = 2 * Pair[0] / 8;
        // The silent buffer is recorded as zeros; the prefill is samples of
        // 0 in the container (0x80 for the 8-bit one).
        Bytes vecExpected(441 * sizeFrame, 0);
        const Bytes vecZero = DeviceSample(0, Pair[0]);
        for (size_t i = 0; i < 150 * 441 * 2; i++)
            vecExpected.insert(vecExpected.end(), vecZero.begin(), vecZero.end());
        for (int32_t iSample : vecData) {
            const Bytes vecOne = DeviceSample(iSample, Pair[0]);
            vecExpected.insert(vecExpected.end(), vecOne.begin(), vecOne.end());
        }
        for (int32_t iSample : vecPadding) {
            const Bytes vecOne = DeviceSample(iSample, Pair[0]);
            vecExpected.insert(vecExpected.end(), vecOne.begin(), vecOne.end());
        }
        vecExpected.insert(vecExpected.end(), 441 * sizeFrame, 0);
        ASSERT_EQ(Concatenated(vecRecord), vecExpected);
        for (const clCaptureBuffer &Buffer : vecRecord)
            EXPECT_EQ(Buffer.uFrames, 441u);
        EXPECT_TRUE(Log.Has(' ', "WASAPI engine started at 44.1 kHz / " + std::to_string(Pair[1]) +
                                     " bits / 2 channels, 441 frames buffer (2/2 channels)"));
    }
}

TEST_F(WasapiRender, DualWireSpreadsEachChannelOverTwoWires)
{
    Settings.SetAttribute("dualwire", "1");
    wasapi_test_script_capture("Out", {{32, 32, 192000, 4}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    ASSERT_TRUE(Engine.IsRateSupported(384000));
    Engine.SetSampleRate(384000);
    Engine.SetBufferTime(0.05); // 19200 frames: 5 periods of 3840
    Engine.Start();
    std::vector<int32_t> vecData(3840 * 2);
    for (size_t k = 0; k < 3840; k++) {
        vecData[2 * k] = static_cast<int32_t>(1000000 + k);
        vecData[2 * k + 1] = static_cast<int32_t>(2000000 + k);
    }
    PlayAndStop(Engine, {{vecData.data(), nullptr, 3840}});
    EXPECT_EQ(Engine.uPullFrames, 3840u);
    const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
    // Silent buffer, 5 of prefill, 1 of data, the closing silent one.
    ASSERT_EQ(vecRecord.size(), 8u);
    const clCaptureBuffer &Data = vecRecord[6];
    ASSERT_EQ(Data.uFrames, 1920u);
    ASSERT_EQ(Data.vecBytes.size(), 1920u * 4 * 4);
    std::vector<int32_t> vecFrames(1920 * 4);
    std::memcpy(vecFrames.data(), Data.vecBytes.data(), Data.vecBytes.size());
    for (size_t k = 0; k < 1920; k++) {
        ASSERT_EQ(vecFrames[4 * k + 0], static_cast<int32_t>(1000000 + 2 * k));
        ASSERT_EQ(vecFrames[4 * k + 1], static_cast<int32_t>(1000000 + 2 * k + 1));
        ASSERT_EQ(vecFrames[4 * k + 2], static_cast<int32_t>(2000000 + 2 * k));
        ASSERT_EQ(vecFrames[4 * k + 3], static_cast<int32_t>(2000000 + 2 * k + 1));
    }
}

// The top byte (the marker) of each 32-bit word of one wire.
std::vector<uint8_t> Markers(const clCaptureBuffer &Buffer, uint32_t uChannels, uint32_t uWire)
{
    std::vector<uint8_t> vecOut;
    for (size_t i = uWire * 4 + 3; i < Buffer.vecBytes.size(); i += uChannels * 4)
        vecOut.push_back(Buffer.vecBytes[i]);
    return vecOut;
}

TEST_F(WasapiRender, DoPOpensAtTheCarrierRateWithUnbrokenMarkers)
{
    LogCapture Log;
    Settings.SetAttribute("pack_sdm", "1");
    wasapi_test_script_capture("Out", {{24, 24, 176400, 2}, {32, 24, 176400, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    ASSERT_TRUE(Engine.SetSDM(true));
    ASSERT_TRUE(Engine.IsRateSupported(2822400));
    Engine.SetSampleRate(2822400);
    Engine.SetBufferTime(0.02); // 7056 bytes per channel: 2 periods of 1764 DoP frames
    Engine.Start();
    std::vector<unsigned char> vecBytes(2 * 2 * 1764);
    for (size_t i = 0; i < vecBytes.size(); i++)
        vecBytes[i] = static_cast<unsigned char>(i % 251);
    // The prefill, the data, then two periods from a short FIFO.
    PlayAndStop(Engine, {{nullptr, vecBytes.data(), vecBytes.size() / 2}}, 3);
    const WAVEFORMATEXTENSIBLE Opened = wasapi_test_capture_format();
    EXPECT_EQ(Opened.Format.nSamplesPerSec, 176400u);
    EXPECT_EQ(Opened.Format.wBitsPerSample, 32);
    EXPECT_EQ(Opened.Samples.wValidBitsPerSample, 24);
    EXPECT_TRUE(Log.Has(' ', "WASAPI engine started at 2822.4 kHz / 1 bits / 2 channels, 28224 "
                             "frames buffer (2/2 channels)"));
    const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
    // Silent buffer, 2 of prefill, the data, a short one, the closing one.
    ASSERT_EQ(vecRecord.size(), 6u);
    // Markers alternate 05/FA across every played period (the first buffer
    // is the silent one before the start).
    uint8_t ucExpected = 0x05;
    for (size_t b = 1; b < vecRecord.size(); b++) {
        EXPECT_EQ(vecRecord[b].uFlags, 0u);
        for (uint32_t uWire = 0; uWire < 2; uWire++) {
            const std::vector<uint8_t> vecMarkers = Markers(vecRecord[b], 2, uWire);
            uint8_t ucMarker = ucExpected;
            for (uint8_t ucGot : vecMarkers) {
                ASSERT_EQ(ucGot, ucMarker);
                ucMarker = ucMarker == 0x05 ? 0xFA : 0x05;
            }
        }
        if (vecRecord[b].uFrames % 2 == 1) ucExpected = ucExpected == 0x05 ? 0xFA : 0x05;
    }
    // Prefill periods carry AA AA; the data period carries the bytes.
    const clCaptureBuffer &Prefill = vecRecord[1];
    EXPECT_EQ(Prefill.vecBytes[0], 0x00);
    EXPECT_EQ(Prefill.vecBytes[1], 0xAA);
    EXPECT_EQ(Prefill.vecBytes[2], 0xAA);
    const clCaptureBuffer &Data = vecRecord[3];
    for (size_t k = 0; k < 1764; k++) {
        for (uint32_t c = 0; c < 2; c++) {
            const uint8_t *pWord = &Data.vecBytes[(2 * k + c) * 4];
            ASSERT_EQ(pWord[2], vecBytes[4 * k + c]) << k;     // first SDM frame
            ASSERT_EQ(pWord[1], vecBytes[4 * k + 2 + c]) << k; // second SDM frame
        }
    }
    // After the data a short FIFO gives DoP silence with the cycle running on.
    const clCaptureBuffer &Short = vecRecord[4];
    EXPECT_EQ(Short.vecBytes[1], 0xAA);
    EXPECT_EQ(Short.vecBytes[2], 0xAA);
}

TEST_F(WasapiRender, DualWireDoPCarriesThePairedMarkers)
{
    Settings.SetAttribute("pack_sdm", "1");
    Settings.SetAttribute("dualwire", "1");
    wasapi_test_script_capture("Out", {{32, 24, 176400, 4}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    ASSERT_TRUE(Engine.SetSDM(true));
    ASSERT_TRUE(Engine.IsRateSupported(5644800));
    Engine.SetSampleRate(5644800);
    Engine.SetBufferTime(0.02);
    Engine.Start();
    PlayAndStop(Engine, {}, 2);
    const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
    ASSERT_GE(vecRecord.size(), 3u);
    const clCaptureBuffer &Played = vecRecord[1];
    ASSERT_EQ(Played.uFrames, 1764u);
    // Each device frame's two wires carry one marker; frames alternate
    // 06 and F9 on every wire.
    for (uint32_t uWire = 0; uWire < 4; uWire++) {
        const std::vector<uint8_t> vecMarkers = Markers(Played, 4, uWire);
        ASSERT_EQ(vecMarkers.size(), 1764u);
        for (size_t k = 0; k < vecMarkers.size(); k++)
            ASSERT_EQ(vecMarkers[k], k % 2 == 0 ? 0x06 : 0xF9) << uWire << " " << k;
    }
}

TEST_F(WasapiRender, PeriodFromTheSettingTheDefaultAndTheFifo)
{
    struct Case {
        const char *cpPeriod; // null: no setting
        int64_t iPeriod;
        const char *cpLine;
        char cMark;
    };
    const Case aCases[] = {
        {"1", 30000, "Trying to use 3 ms for WASAPI period size.", ' '},
        {nullptr, 100000, "Using device default WASAPI period size", ' '},
        {"1200", 7500000, "Period time lowered to 750 ms: one period must fit in half the FIFO",
         '!'},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpLine);
        LogCapture Log;
        clXmlElement Own("wasapi");
        Own.SetAttribute("endpoint", "capture");
        if (C.cpPeriod != nullptr) Own.SetAttribute("period_time", C.cpPeriod);
        wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
        clWinMiniEngine8 Engine(&Own);
        Engine.Initialize(clString(""), 2, 0);
        Engine.SetSampleRate(44100);
        Engine.SetBufferTime(1.5);
        Ticker Tick;
        Engine.Start();
        ASSERT_TRUE(AwaitLine(Log, ' ', "WASAPI engine starting at: 44100"));
        Engine.Stop();
        EXPECT_EQ(Engine.iPeriod, C.iPeriod);
        EXPECT_TRUE(Log.Has(C.cMark, C.cpLine));
        EXPECT_TRUE(Log.Has(' ', "WASAPI device period (default/min, ms): 10/3"));
    }
}

TEST_F(WasapiRender, RateWithoutAFormatEndsTheThreadAndTheNextPushTimesOut)
{
    LogCapture Log;
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(48000);
    Engine.SetBufferTime(0.1);
    Engine.Start();
    ASSERT_TRUE(AwaitLine(Log, '-', "WASAPI engine stopped"));
    EXPECT_TRUE(Log.Has('#', "clWinMiniEngine8::Execute: clWinMiniEngine8::StartAudioClient(): no "
                             "formats available"));
    EXPECT_EQ(wasapi_test_live_objects(), 0);
    const uint32_t uOld = miniengine_push_timeout();
    miniengine_set_push_timeout(100);
    const std::vector<int32_t> vecData(2 * 480, 1);
    const Clock::time_point tpStart = Clock::now();
    EXPECT_FALSE(Engine.PushPCM(vecData.data(), 480));
    EXPECT_GE(Clock::now() - tpStart, std::chrono::milliseconds(90));
    miniengine_set_push_timeout(uOld);
    EXPECT_TRUE(Engine.IsActive());
    Engine.Stop();
    EXPECT_FALSE(Engine.IsActive());
}

TEST_F(WasapiRender, FailingInitializeIsRetriedWithTheNextFormatOfTheRate)
{
    LogCapture Log;
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}, {24, 24, 44100, 2}}, 30000, 100000);
    wasapi_test_capture_fail_initialize({{32, 32, 44100, 2}});
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.05);
    Ticker Tick;
    Engine.Start();
    ASSERT_TRUE(AwaitLine(Log, ' ', "WASAPI engine starting at: 44100"));
    Engine.Stop();
    EXPECT_TRUE(Log.Has('#', "Failed, trying another format (if available)"));
    EXPECT_EQ(Engine.iFormatIndex, 1);
    EXPECT_EQ(wasapi_test_capture_format().Format.wBitsPerSample, 24);
}

TEST_F(WasapiRender, StopWithLessThanAPeriodQueuedEndsAfterOnePass)
{
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.05); // 2205 frames: 5 periods
    Engine.Start();
    // Silent buffer and the prefill, then one short period.
    ASSERT_TRUE(StepFirstPeriod());
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(wasapi_test_capture_step(kStepMs));
    ASSERT_EQ(wasapi_test_capture_record().size(), 7u);
    std::atomic<bool> bStopped{false};
    std::thread Stopper([&] {
        Engine.Stop();
        bStopped = true;
    });
    EXPECT_TRUE(AwaitTrue([&] { return !Engine.queuePCM.IsActive(); }));
    // The render thread waits for the next period, however long that takes.
    EXPECT_FALSE(bStopped);
    EXPECT_TRUE(wasapi_test_capture_step(kStepMs));
    Stopper.join();
    EXPECT_TRUE(bStopped);
    EXPECT_EQ(wasapi_test_capture_record().size(), 8u);
    EXPECT_EQ(wasapi_test_capture_record().back().uFlags, AUDCLNT_BUFFERFLAGS_SILENT);
}

TEST_F(WasapiRender, StopDuringAStallReturnsWithinTwoSeconds)
{
    LogCapture Log;
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(1.5);
    wasapi_test_capture_stall(true);
    Engine.Start();
    ASSERT_TRUE(AwaitLine(Log, ' ', "WASAPI engine starting at: 44100"));
    const Clock::time_point tpStart = Clock::now();
    Engine.Stop();
    EXPECT_LT(Clock::now() - tpStart, std::chrono::seconds(2));
    EXPECT_TRUE(Log.Has('-', "Engine stalled..."));
    EXPECT_TRUE(Log.Has('-', "WASAPI engine stopped"));
}

TEST_F(WasapiRender, ModeSwitchWhilePlayingKeepsTheStreamAndStopJoinsIt)
{
    LogCapture Log;
    Settings.SetAttribute("pack_sdm", "1");
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.05);
    Ticker Tick;
    Engine.Start();
    ASSERT_TRUE(AwaitLine(Log, ' ', "WASAPI engine starting at: 44100"));
    ASSERT_TRUE(Engine.SetSDM(true));
    Engine.Stop();
    EXPECT_TRUE(Log.Has('-', "WASAPI engine stopped"));
    EXPECT_EQ(Log.CountPrefix("clWinMiniEngine8::Execute"), 0u);
    EXPECT_FALSE(Engine.queuePCM.IsActive());
    // Every period was PCM (silent buffer, prefill, short periods, the
    // closing one), none of them DoP.
    const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
    EXPECT_GE(vecRecord.size(), 7u);
    for (const clCaptureBuffer &Buffer : vecRecord)
        EXPECT_EQ(Buffer.vecBytes.size(), 441u * 8);
}

TEST_F(WasapiRender, StartWhileRunningStopsTheOldThreadFirst)
{
    LogCapture Log;
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.05);
    Ticker Tick;
    Engine.Start();
    ASSERT_TRUE(AwaitLine(Log, ' ', "WASAPI engine starting at: 44100"));
    Engine.Start();
    EXPECT_EQ(Log.CountPrefix("WASAPI engine stopped"), 1u);
    AwaitTrue([&] { return Log.CountPrefix("WASAPI engine running...") >= 2; });
    EXPECT_EQ(Log.CountPrefix("WASAPI engine running..."), 2u);
    Engine.Stop();
    EXPECT_EQ(Log.CountPrefix("WASAPI engine stopped"), 2u);
}

TEST_F(WasapiRender, FailingBuffersEndTheLoopWithTheirTexts)
{
    struct Case {
        const char *cpMethod;
        const char *cpText;
    };
    const Case aCases[] = {
        {"IAudioRenderClient::GetBuffer",
         "clWinMiniEngine8::Execute: IAudioRenderClient::GetBuffer(): Input/output error"},
        {"IAudioRenderClient::ReleaseBuffer",
         "clWinMiniEngine8::Execute: IAudioRenderClient::ReleaseBuffer(): Input/output error"},
        {"WaitForSingleObject",
         "clWinMiniEngine8::Execute: WaitForSingleObject(): Input/output error"},
        {"IAudioClient::Start",
         "clWinMiniEngine8::Execute: IAudioClient::Start(): Input/output error"},
        {"IAudioClient::Initialize",
         "clWinMiniEngine8::Execute: clWinMiniEngine8::StartAudioClient(): no formats available"},
        {"IAudioClient::GetDevicePeriod", "clWinMiniEngine8::Execute: "
                                          "clWinMiniEngine8::StartAudioClient(): "
                                          "IAudioClient::GetDevicePeriod(): Input/output error"},
    };
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpMethod);
        LogCapture Log;
        clWinMiniEngine8 Engine(&Settings);
        Engine.Initialize(clString(""), 2, 0);
        Engine.SetSampleRate(44100);
        Engine.SetBufferTime(0.05);
        // The first GetBuffer and ReleaseBuffer hand over the silent buffer,
        // whose results are not looked at; the loop's come second.
        const bool bSecond = std::string(C.cpMethod).rfind("IAudioRenderClient", 0) == 0;
        wasapi_test_fail(C.cpMethod, bSecond ? 2 : 1, HRESULT_FROM_ERRNO(EIO));
        Ticker Tick;
        Engine.Start();
        ASSERT_TRUE(AwaitLine(Log, '-', "WASAPI engine stopped"));
        EXPECT_TRUE(Log.Has('#', C.cpText));
        Engine.Stop();
        EXPECT_EQ(wasapi_test_live_objects(), 0);
    }
}

TEST_F(WasapiRender, RefusedMmcssIsLoggedAndPlaybackGoesOn)
{
    LogCapture Log;
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.05);
    mmcss_test_refuse(true);
    Engine.Start();
    PlayAndStop(Engine, {}, 2);
    mmcss_test_refuse(false);
    EXPECT_TRUE(Log.Has('#', "clWinMiniEngine8::Execute(): AvSetMmThreadCharacteristics(): (" +
                                 std::to_string(EPERM) + ") " + std::strerror(EPERM)));
    // Silent buffer, 5 of prefill, the closing one.
    EXPECT_EQ(wasapi_test_capture_record().size(), 7u);
    EXPECT_TRUE(Log.Has('-', "WASAPI engine stopped"));
}

TEST_F(WasapiRender, PauseStopsTheStreamAndTheResumeGoesOnFromTheNextItem)
{
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.1); // 10 periods of 441 frames, full of prefill
    Engine.Start();
    const size_t sizeCapacity = Engine.queuePCM.GetSize();
    const std::vector<int32_t> vecData = Pattern(20 * 441, 2);
    const std::vector<int32_t> vecPadding(441 * 2, 0);
    std::atomic<bool> bPushed{false};
    std::thread Pusher([&] {
        for (size_t f = 0; f < 20; f++)
            EXPECT_TRUE(Engine.PushPCM(vecData.data() + f * 441 * 2, 441));
        // The fade-out took less than a period: silence after the data lets
        // a Stop play all of it.
        EXPECT_TRUE(Engine.PushPCM(vecPadding.data(), 441));
        bPushed = true;
    });
    const auto DataBuffers = [] {
        int iCount = 0;
        for (const clCaptureBuffer &Buffer : wasapi_test_capture_record())
            for (uint8_t uByte : Buffer.vecBytes)
                if (uByte != 0) {
                    iCount++;
                    break;
                }
        return iCount;
    };
    // Periods are stepped only while the FIFO is full (or all is queued), so
    // that none runs short, until all is queued and five periods of the data
    // have played.
    bool bStuck = !StepFirstPeriod();
    while (!bStuck && (!bPushed || DataBuffers() < 5)) {
        bStuck =
            !AwaitTrue([&] { return bPushed || Engine.queuePCM.GetCount() == sizeCapacity; }) ||
            !wasapi_test_capture_step(kStepMs);
    }
    ASSERT_FALSE(bStuck);
    Pusher.join();

    // The pause fades out, two silent periods follow, and the stream stops:
    // its clock is gone and no period is signalled or taken.
    Engine.SetPaused(true);
    int iSteps = 0;
    while (wasapi_test_capture_running() && iSteps < 100)
        if (wasapi_test_capture_step(kStepMs)) iSteps++;
    EXPECT_FALSE(wasapi_test_capture_running());
    EXPECT_EQ(iSteps, 3);
    const size_t sizeHeld = wasapi_test_capture_record().size();
    EXPECT_FALSE(wasapi_test_capture_step(100));
    EXPECT_EQ(wasapi_test_capture_record().size(), sizeHeld);

    // The resume restarts it; the rest plays out on Stop.
    Engine.SetPaused(false);
    EXPECT_TRUE(AwaitTrue([] { return wasapi_test_capture_running(); }));
    {
        Ticker Clock;
        Engine.Stop();
    }
    const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
    // The restart's silent buffer lies between the held periods and the fade-in.
    ASSERT_GT(vecRecord.size(), sizeHeld);
    EXPECT_EQ(vecRecord[sizeHeld].uFlags, AUDCLNT_BUFFERFLAGS_SILENT);

    // Without the silent frames the device got every frame once, in order:
    // bit for bit but for the fade-out and the fade-in, which only lower it.
    const Bytes vecAll = Concatenated(vecRecord);
    std::vector<int32_t> vecHeard;
    for (size_t i = 0; i + 8 <= vecAll.size(); i += 8) {
        int32_t aFrame[2];
        std::memcpy(aFrame, vecAll.data() + i, 8);
        if (aFrame[0] != 0 || aFrame[1] != 0) vecHeard.insert(vecHeard.end(), aFrame, aFrame + 2);
    }
    ExpectOnePauseFadeRun(vecHeard, vecData);
}

TEST_F(WasapiRender, StartedPausedTheStreamStopsAndStopEndsItWithoutAPeriod)
{
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    LogCapture Log;
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.1);
    Engine.SetPaused(true);
    Engine.Start();
    ASSERT_TRUE(StepFirstPeriod());
    int iSteps = 1;
    while (wasapi_test_capture_running() && iSteps < 100)
        if (wasapi_test_capture_step(kStepMs)) iSteps++;
    EXPECT_EQ(iSteps, 2);
    EXPECT_FALSE(wasapi_test_capture_running());
    // No clock runs: the Stop ends the thread without another period.
    Engine.Stop();
    EXPECT_TRUE(Log.Has('-', "WASAPI engine stopped"));
    EXPECT_FALSE(Log.Has('!', "IAudioClient::Stop()"));
    // The silent buffer and the two held periods.
    EXPECT_EQ(wasapi_test_capture_record().size(), 3u);
}

TEST_F(WasapiRender, CaptureFileGetsTheFramesRawWithZerosWhenSilent)
{
    TempDir Dir;
    const std::string strFile = Dir / "capture.raw";
    setenv("AURIVALE_CAPTURE_FILE", strFile.c_str(), 1);
    wasapi_test_script_capture("Out", {{24, 24, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.02);
    Engine.Start();
    const std::vector<int32_t> vecData = Pattern(441, 2);
    PlayAndStop(Engine, {{vecData.data(), nullptr, 441}}, 1);
    unsetenv("AURIVALE_CAPTURE_FILE");
    const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
    const Bytes vecAll = Concatenated(vecRecord);
    const std::string strRaw = TempDir::ReadBytes(strFile);
    ASSERT_EQ(strRaw.size(), vecAll.size());
    EXPECT_EQ(Bytes(strRaw.begin(), strRaw.end()), vecAll);
    // The silent first buffer is zeros in the file.
    EXPECT_EQ(strRaw.substr(0, 441 * 6), std::string(441 * 6, '\0'));
}

TEST_F(WasapiRender, RealClockSignalsEveryPeriodWithoutDrift)
{
    wasapi_test_capture_manual_clock(false);
    // 3 ms at 44100: periods of 132 frames (2.993 ms).
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 30000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.3); // 13230 frames: 100 whole periods
    const Clock::time_point tpStart = Clock::now();
    Engine.Start();
    Engine.Stop(); // plays the FIFO out on the endpoint's own clock
    const double dSeconds = std::chrono::duration<double>(Clock::now() - tpStart).count();
    const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
    // The silent buffer, 100 periods, the closing one after the first short pull.
    ASSERT_EQ(vecRecord.size(), 102u);
    EXPECT_EQ(vecRecord[1].uFrames, 132u);
    // 101 signalled periods can come no sooner than their deadlines.
    EXPECT_GE(dSeconds, 101 * 132 / 44100.0 - 0.005);
    EXPECT_LT(dSeconds, 10.0);
}

TEST_F(WasapiRender, ComInitialisationFailureEndsTheThreadAtOnce)
{
    LogCapture Log;
    wasapi_test_script_capture("Out", {{32, 32, 44100, 2}}, 30000, 100000);
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.05);
    wasapi_test_fail("CoInitializeEx", 1, S_FALSE);
    Engine.Start();
    ASSERT_TRUE(AwaitLine(Log, '#', "clWinMiniEngine8::Execute: CoInitializeEx()"));
    Engine.Stop();
    EXPECT_FALSE(Log.Has('-', "WASAPI engine stopped"));
}

TEST_F(WasapiRender, AlsaFilePcmReceivesThePrefillThenTheSamples)
{
    // The null device runs free: it empties the FIFO before the first push comes, an
    // underrun of the test's own, whose restart is not to fade the samples compared.
    struct clPlainUnderruns {
        clPlainUnderruns() { miniengine_set_underrun_fades(false); }
        ~clPlainUnderruns() { miniengine_set_underrun_fades(true); }
    } PlainUnderruns;
    AlsaTestConfig Config;
    LogCapture Log;
    Settings.SetAttribute("endpoint", "alsa:aurivale_file");
    clWinMiniEngine8 Engine(&Settings);
    Engine.Initialize(clString(""), 2, 0);
    ASSERT_TRUE(Engine.IsRateSupported(44100));
    Engine.SetSampleRate(44100);
    Engine.SetBufferTime(0.1);
    Engine.Start();
    const std::vector<int32_t> vecData = Pattern(3 * 441, 2);
    const std::vector<int32_t> vecPadding(441 * 2, 0);
    ASSERT_TRUE(Engine.PushPCM(vecData.data(), 3 * 441));
    ASSERT_TRUE(Engine.PushPCM(vecPadding.data(), 441));
    Engine.Stop();
    EXPECT_FALSE(Log.Has('#', "clWinMiniEngine8::Execute: clWinMiniEngine8::StartAudioClient(): no "
                              "formats available"));
    EXPECT_TRUE(Log.Has(' ', "WASAPI engine started at 44.1 kHz / 32 bits / 2 channels, 441 frames "
                             "buffer (2/2 channels)"));
    const std::string strPlayed = Config.Played();
    // The first (32,32) format opens: 8 bytes a frame.
    const size_t sizeData = vecData.size() * 4;
    const size_t sizeFirst = strPlayed.find_first_not_of('\0');
    ASSERT_NE(sizeFirst, std::string::npos);
    // At least the silent buffer and the 4410 frames of prefill come first.
    EXPECT_GE(sizeFirst, (441 + 4410) * 8u);
    ASSERT_GE(strPlayed.size(), sizeFirst + sizeData);
    EXPECT_EQ(std::memcmp(strPlayed.data() + sizeFirst, vecData.data(), sizeData), 0);
    EXPECT_EQ(wasapi_test_live_objects(), 0);
}

} // namespace
