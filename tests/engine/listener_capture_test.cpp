// What the capture endpoint receives around the listener's controls, bit for
// bit (a 16-bit source passed through at its own rate): a pause and a resume
// lose and repeat nothing apart from the 5 ms raised-cosine fades, and no
// pause, resume, jump or stop puts a step on the device larger than the
// ramp's. Also: with busy loops on every core the fill target grows and the
// device never runs short; and, when AURIVALE_LONG_RUN_MINUTES is set, the
// long looped run stays bit-exact without a gap while the position is read
// every 100 ms as the remote Status reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "outputs/test_hooks.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/flac_writer.h"
#include "tests/support/listener_latency.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRate = 44100;
const double kTone = 0.84; // the 1 kHz tone at -1.5 dBFS

// Track t, frame k, channel c: the tone on the left; on the right a value that is never
// near 0, so that a frame of zeros is only ever the output's silence.
int32_t Sample(uint32_t t, uint64_t k, uint32_t c)
{
    if (c == 0)
        return static_cast<int32_t>(
            std::lround(32767.0 * kTone * std::sin(2.0 * M_PI * 1000.0 * double(k) / kRate)));
    const int32_t lMagnitude = 12000 + static_cast<int32_t>((k * 7919 + t * 131) % 8000);
    return (k % 2 == 0) ? lMagnitude : -lMagnitude;
}

// What a frame of the source becomes on the device: the 16 bits at the top of the word.
int32_t Word(uint32_t t, uint64_t k, uint32_t c)
{
    return static_cast<int32_t>(static_cast<uint32_t>(Sample(t, k, c)) << 16);
}

struct clSession {
    TempDir Dir;
    clXmlElement Settings{"engine"};
    std::unique_ptr<listener_latency::clEngine> pEngine;
    // bPassThrough: 44.1 kHz out unchanged; else the default settings' 192 kHz PCM, or
    // with bSDM DSD256.
    explicit clSession(uint32_t uTracks, uint64_t uFrames, bool bPassThrough = true,
                       bool bSDM = false)
    {
        mmcss_test_refuse(true);
        wasapi_test_reset();
        for (uint32_t t = 1; t <= uTracks; t++) {
            stFlacSpec Spec;
            Spec.uFrames = uFrames;
            Spec.SampleAt = [t](uint64_t k, uint32_t c) { return Sample(t, k, c); };
            WriteFlacFile(Dir / (std::to_string(t) + ".flac"), Spec);
        }
        Settings.SetAttribute("type", "wasapi");
        Settings.SetAttribute("channels", "2");
        if (bPassThrough) {
            Settings.SetAttribute("volume_limit", "0");
            Settings.SetAttribute("volume_min", "0");
        }
        clXmlElement *pWasapi = new clXmlElement("wasapi");
        pWasapi->SetAttribute("endpoint", "capture");
        if (bSDM) pWasapi->SetAttribute("pack_sdm", "1");
        Settings.AddElement(pWasapi);
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pDefaults->SetAttribute("samplerate", "192000");
        pDefaults->SetAttribute("bitrate", "11289600");
        Settings.AddElement(pDefaults);
        pEngine.reset(new listener_latency::clEngine(&Settings));
        clString strType;
        pEngine->Initialize(strType);
        if (bSDM) {
            EXPECT_TRUE(pEngine->SetSDM(true));
        }
        pEngine->SetFilter(bPassThrough ? 0 : 6);
        pEngine->SetDither(bPassThrough ? 0 : 5);
        EXPECT_TRUE(pEngine->SetTransport(TRANSPORT_FLAC, clString(Dir.Path().c_str())));
    }
    ~clSession()
    {
        pEngine.reset();
        mmcss_test_refuse(false);
    }
    bool Heard(int32_t lTrack, int32_t lSeconds)
    {
        return listener_latency::WaitUntil([&] {
            clPositionInfo Info;
            pEngine->GetPositionInfo(Info);
            return Info.lTrack == lTrack && Info.lElapsedSeconds >= lSeconds;
        });
    }
};

// The recording as interleaved stereo words.
std::vector<int32_t> Recorded()
{
    std::vector<int32_t> vec;
    for (const clCaptureBuffer &B : wasapi_test_capture_record()) {
        const size_t sizeWords = B.vecBytes.size() / 4;
        const size_t sizeAt = vec.size();
        vec.resize(sizeAt + sizeWords);
        std::memcpy(vec.data() + sizeAt, B.vecBytes.data(), sizeWords * 4);
    }
    return vec;
}

// The runs of frames that are not all zero: [first, end) frame indices.
std::vector<std::pair<size_t, size_t>> Segments(const std::vector<int32_t> &vec)
{
    std::vector<std::pair<size_t, size_t>> vecRuns;
    const size_t sizeFrames = vec.size() / 2;
    for (size_t f = 0; f < sizeFrames;) {
        while (f < sizeFrames && vec[2 * f] == 0 && vec[2 * f + 1] == 0)
            f++;
        const size_t sizeFirst = f;
        while (f < sizeFrames && !(vec[2 * f] == 0 && vec[2 * f + 1] == 0))
            f++;
        if (f > sizeFirst) vecRuns.push_back({sizeFirst, f});
    }
    return vecRuns;
}

double FadeIn(uint64_t k, uint64_t n)
{
    return 0.5 - 0.5 * std::cos(M_PI * (double(k) + 0.5) / double(n));
}

TEST(ListenerCapture, PauseAndResumeLoseNothingAndNoControlStepsHarderThanTheRamp)
{
    clSession S(2, 20 * kRate);
    listener_latency::clEngine &E = *S.pEngine;
    E.Play(-1, false);
    ASSERT_TRUE(S.Heard(1, 2));
    for (int32_t lSecond : {3, 4}) {
        E.Pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        E.Pause();
        ASSERT_TRUE(S.Heard(1, lSecond));
    }
    E.Seek(10);
    ASSERT_TRUE(S.Heard(1, 11));
    E.Next();
    ASSERT_TRUE(S.Heard(2, 1));
    E.Stop();
    const uint64_t uUnderruns = E.AEngine->GetUnderruns();

    const std::vector<int32_t> vec = Recorded();
    const std::vector<std::pair<size_t, size_t>> vecRuns = Segments(vec);
    // Played, resumed twice, the seek's and the next track's: five stretches of sound.
    ASSERT_EQ(vecRuns.size(), 5u) << uUnderruns << " underruns";
    const uint64_t n = static_cast<uint64_t>(std::lround(clMiniEngine::kFadeSeconds * kRate));
    // Track 1 from its first frame through the two resumes: every frame where it belongs,
    // only the fades at each end of a stretch scaled.
    uint64_t uSource = 0;
    for (size_t r = 0; r < 3; r++) {
        const size_t sizeLength = vecRuns[r].second - vecRuns[r].first;
        ASSERT_GT(sizeLength, 2 * n);
        for (size_t i = 0; i < sizeLength; i++) {
            const size_t f = vecRuns[r].first + i;
            double dGain = 1.0;
            if (r > 0 && i < n) dGain = FadeIn(i, n);
            if (i >= sizeLength - n) dGain = FadeIn(sizeLength - 1 - i, n);
            for (uint32_t c = 0; c < 2; c++) {
                const int32_t lWanted = Word(1, uSource + i, c);
                if (dGain == 1.0)
                    ASSERT_EQ(vec[2 * f + c], lWanted) << "stretch " << r << " frame " << i;
                else
                    ASSERT_NEAR(vec[2 * f + c], std::lround(lWanted * dGain), 1.0)
                        << "stretch " << r << " frame " << i;
            }
        }
        uSource += sizeLength;
    }
    // The seek lands at 10 s (to the source's seek granularity), the next track on its
    // first frame; from there each stretch goes on frame by frame.
    const auto Lands = [&](size_t r, uint32_t t, uint64_t uFrom, uint64_t uTo) {
        const size_t sizeFirst = vecRuns[r].first;
        for (uint64_t o = uFrom; o <= uTo; o++) {
            bool bSame = true;
            for (uint64_t j = n; j < vecRuns[r].second - sizeFirst - n && bSame; j++)
                bSame = vec[2 * (sizeFirst + j)] == Word(t, o + j, 0) &&
                        vec[2 * (sizeFirst + j) + 1] == Word(t, o + j, 1);
            if (bSame) {
                std::printf("stretch %zu: track %u from frame %llu\n", r, t,
                            static_cast<unsigned long long>(o));
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(Lands(3, 1, 10 * kRate, 10 * kRate + 8192)) << "the seek";
    EXPECT_TRUE(Lands(4, 2, 0, 0)) << "the next track";
    // At every edge of a stretch the device starts or ends within the ramp's first step,
    // and no step inside a fade is larger than the signal's own plus the ramp's.
    const double dRampStep = std::sin(M_PI / (2.0 * double(n)));
    const double dEdge = 0.5 * (1.0 - std::cos(M_PI / (2.0 * double(n))));
    const double dTonePeak = kTone * 2147418112.0;
    const double dToneStep = dTonePeak * 2.0 * std::sin(M_PI * 1000.0 / kRate);
    for (size_t r = 0; r < vecRuns.size(); r++) {
        const size_t sizeFirst = vecRuns[r].first, sizeLast = vecRuns[r].second - 1;
        for (uint32_t c = 0; c < 2; c++) {
            const double dPeak = c == 0 ? dTonePeak : 20000.0 * 65536.0;
            if (r > 0) {
                EXPECT_LE(std::fabs(double(vec[2 * sizeFirst + c])), dPeak * dEdge + 2) << r;
            }
            EXPECT_LE(std::fabs(double(vec[2 * sizeLast + c])), dPeak * dEdge + 2) << r;
        }
        // The tone's steps through both fades.
        for (size_t f = sizeFirst + 1; f <= sizeLast; f++) {
            if (f >= sizeFirst + n && f + n <= sizeLast) continue;
            const double dStep = std::fabs(double(vec[2 * f]) - double(vec[2 * f - 2]));
            EXPECT_LE(dStep, dToneStep + dTonePeak * dRampStep + 2) << r << " " << f;
        }
    }
    std::printf("five stretches, %llu underruns, fade %llu frames\n",
                static_cast<unsigned long long>(uUnderruns), static_cast<unsigned long long>(n));
}

// The end of the list: the last track plays to its last sample bit for bit, and then
// playback stops promptly instead of playing the FIFO's capacity of silence first.
TEST(ListenerCapture, AtTheEndOfTheListPlaybackStopsOnceTheLastSampleHasPlayed)
{
    constexpr uint64_t kFrames = 3 * kRate;
    clSession S(1, kFrames);
    listener_latency::clEngine &E = *S.pEngine;
    E.Play(-1, false);
    // As the window does: a stop request is completed at once.
    Clock::time_point tpStopped;
    ASSERT_TRUE(listener_latency::WaitUntil([&] {
        if (E.GetState() == STATE_STOPPING) E.CheckStop();
        if (E.GetState() != STATE_STOPPED) return false;
        tpStopped = Clock::now();
        return true;
    }));
    const std::vector<int32_t> vec = Recorded();
    const std::vector<std::pair<size_t, size_t>> vecRuns = Segments(vec);
    ASSERT_EQ(vecRuns.size(), 1u);
    ASSERT_EQ(vecRuns[0].second - vecRuns[0].first, kFrames);
    for (uint64_t k = 0; k < kFrames; k++)
        for (uint32_t c = 0; c < 2; c++)
            ASSERT_EQ(vec[2 * (vecRuns[0].first + k) + c], Word(1, k, c)) << k;
    // What the device played after the last sample, and the time from it to the stop.
    const listener_latency::clRecording R = listener_latency::Record(false);
    const double dSilence = double(vec.size() / 2 - vecRuns[0].second) / kRate;
    const double dToStop = -R.TimeOf(vecRuns[0].second, tpStopped);
    std::printf("after the last sample: %.0f ms of silence played, stopped %.0f ms later\n",
                dSilence * 1e3, dToStop * 1e3);
    // Aim: a block (107 ms) and a device period; generous bounds (the capacity is 1.5 s).
    EXPECT_LT(dSilence, 0.75);
    EXPECT_LT(dToStop, 1.0);
}

TEST(ListenerCapture, WithBusyLoopsOnEveryCoreTheTargetGrowsAndTheDeviceNeverRunsShort)
{
    // The default settings' 192 kHz PCM.
    clSession S(1, 60 * kRate, false);
    listener_latency::clEngine &E = *S.pEngine;
    E.Play(-1, false);
    ASSERT_TRUE(S.Heard(1, 3));
    const double dIdle = E.AEngine->GetLatencyTarget();
    const uint64_t uBefore = E.AEngine->GetUnderruns();
    // The load slows the blocks' making only as far as the scheduler lets it: the hook
    // makes each block 30 ms late as well, so that the target grows in any case (to the
    // block and four times the slowest production at least) while the chain still runs
    // well ahead of real time.
    constexpr uint32_t kLateMs = 30;
    miniengine_set_production_delay(kLateMs);
    // Busy loops on every core for a bounded time.
    const unsigned uCores = std::max(1u, std::thread::hardware_concurrency());
    const Clock::time_point tpEnd = Clock::now() + std::chrono::seconds(10);
    std::vector<std::thread> vecLoad;
    for (unsigned i = 0; i < uCores; i++)
        vecLoad.emplace_back([tpEnd] {
            volatile uint64_t uSpin = 0;
            while (Clock::now() < tpEnd)
                for (int j = 0; j < 10000; j++)
                    uSpin = uSpin + 1;
        });
    double dLoaded = dIdle;
    while (Clock::now() < tpEnd) {
        dLoaded = std::max(dLoaded, E.AEngine->GetLatencyTarget());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread &T : vecLoad)
        T.join();
    miniengine_set_production_delay(0);
    clPositionInfo Info;
    E.GetPositionInfo(Info);
    const uint64_t uAfter = E.AEngine->GetUnderruns();
    E.Stop();
    std::printf("fill target idle %.0f ms, under %u busy loops up to %.0f ms; underruns %llu\n",
                dIdle * 1e3, uCores, dLoaded * 1e3,
                static_cast<unsigned long long>(uAfter - uBefore));
    const double dBlock = 8.0 / 75;
    // Above its floor (the block and 0.1 s); an idle target that a slow stretch grew
    // already is never undercut.
    EXPECT_GE(dLoaded, dBlock + 4.0 * kLateMs * 1e-3 - 1e-6);
    EXPECT_GE(dLoaded, dIdle);
    EXPECT_EQ(uAfter, uBefore) << "the device ran short";
    // The endpoint's clock thread is loaded too and may play late, never short.
    EXPECT_GE(Info.lElapsedSeconds, 8) << "playback did not go on";
}

// Minutes from AURIVALE_LONG_RUN_MINUTES (20 for the full run); 0 skips.
TEST(ListenerCapture, TheLongLoopedRunStaysBitExactWhileThePositionIsPolled)
{
    const char *cpMinutes = std::getenv("AURIVALE_LONG_RUN_MINUTES");
    const int iMinutes = cpMinutes != nullptr ? std::atoi(cpMinutes) : 0;
    if (iMinutes <= 0) GTEST_SKIP() << "set AURIVALE_LONG_RUN_MINUTES (20) to run it";
    constexpr uint32_t kTracks = 3;
    constexpr uint64_t kLength = 30 * kRate;
    clSession S(kTracks, kLength);
    listener_latency::clEngine &E = *S.pEngine;
    E.SetRepeat(REPEAT_ALL);
    E.Play(-1, false);
    // The remote's Status every 100 ms: the volume and the position record.
    std::atomic<bool> bPoll{true};
    std::atomic<uint64_t> uPolls{0};
    std::thread Poller([&] {
        while (bPoll.load()) {
            clPositionInfo Info;
            E.GetVolume(nullptr);
            E.GetPositionInfo(Info);
            uPolls++;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The recording checked piece by piece: after the start's silence, track 1, 2, 3, 1...
    // frame by frame, with no gap.
    uint64_t uChecked = 0;
    bool bStarted = false;
    std::string strFault;
    const uint64_t uWanted = static_cast<uint64_t>(iMinutes) * 60 * kRate;
    // A generous bound: on a loaded machine the simulated device plays slower than real time.
    const Clock::time_point tpLimit = Clock::now() + std::chrono::minutes(2 * iMinutes + 5);
    while (strFault.empty() && uChecked < uWanted && Clock::now() < tpLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (const clCaptureBuffer &B : wasapi_test_capture_take()) {
            const int32_t *pWords = reinterpret_cast<const int32_t *>(B.vecBytes.data());
            for (size_t f = 0; f < B.vecBytes.size() / 8 && strFault.empty(); f++) {
                if (!bStarted) {
                    if (pWords[2 * f] == 0 && pWords[2 * f + 1] == 0) continue;
                    bStarted = true;
                }
                const uint32_t t = static_cast<uint32_t>((uChecked / kLength) % kTracks) + 1;
                const uint64_t k = uChecked % kLength;
                if (pWords[2 * f] != Word(t, k, 0) || pWords[2 * f + 1] != Word(t, k, 1))
                    strFault = "track " + std::to_string(t) + " frame " + std::to_string(k);
                uChecked++;
            }
        }
    }
    const uint64_t uUnderruns = E.AEngine->GetUnderruns();
    const double dTarget = E.AEngine->GetLatencyTarget();
    bPoll = false;
    Poller.join();
    E.Stop();
    std::printf("%.1f min checked bit for bit, %llu polls, fill target %.0f ms, %llu underruns\n",
                double(uChecked) / kRate / 60.0, static_cast<unsigned long long>(uPolls.load()),
                dTarget * 1e3, static_cast<unsigned long long>(uUnderruns));
    EXPECT_TRUE(strFault.empty()) << "the recording differs at " << strFault;
    EXPECT_GE(uChecked, uWanted);
    EXPECT_EQ(uUnderruns, 0u);
}

} // namespace
