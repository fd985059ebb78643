#pragma once
// The listener's controls measured where they are heard: the engine plays
// position-coded tones (track t: 1000 x (2t - 1) Hz before 8 s, 1000 x 2t Hz
// from 8 s on) through the WASAPI output into the built-in capture endpoint,
// and each control's effect is found in the recording by the tone it brings
// (or takes away), timed by the release times of the recorded buffers. PCM at
// 192 kHz (the default settings' filter and dither) or SDM at DSD256 (DoP).
// For the tests and bench_engine; no test framework in here.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wasapi/test_hooks.h"
#include "tests/support/flac_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engine.h"

namespace listener_latency {

using Clock = std::chrono::steady_clock;

// Seconds from each control to its effect on the capture; negative when not found.
struct clLatencies {
    double dPlay = -1;         // Play to the first sound
    double dStartSilence = -1; // the stream's start to the first sound
    double dVolume = -1;       // -20 dB to the tone 6 dB down
    double dSeek = -1;         // Seek to 8 s to the second half's tone
    double dNext = -1;         // Next to track 2's tone
    double dPause = -1;        // Pause to the tone gone (-20 dB)
    double dStop = -1;         // Stop to the tone gone
    double dTarget = 0;        // the output's fill target at the end, s
    uint64_t uUnderruns = 0;
    std::string strError; // empty when the run went through
};

constexpr double kAmplitude = 0.5;
constexpr uint32_t kSourceRate = 44100;

inline double ToneOf(uint32_t uTrack, bool bSecondHalf)
{
    return 1000.0 * (2.0 * uTrack - (bSecondHalf ? 0.0 : 1.0));
}

class clEngine : public clTestEngine {
public:
    explicit clEngine(clXmlElement *pSettings) : clTestEngine(pSettings)
    {
        bRealOutput = true;
        bRecordBlocks = false;
    }
    ~clEngine() override
    {
        try {
            Stop();
        } catch (...) {
        }
    }
    void ProcessBlock(const clBlockFormat &Format) override
    {
        clAurivaleEngine::ProcessBlock(Format);
    }
};

// The recording as one channel of doubles at its frame rate, with each frame's time.
struct clRecording {
    std::vector<double> vecLeft;
    std::vector<Clock::time_point> vecBufferTime; // per buffer
    std::vector<size_t> vecBufferStart;           // first frame of each buffer
    double dRate = 0;
    // Frames past the end are timed from the last buffer on.
    double TimeOf(size_t sizeFrame, Clock::time_point tpOrigin) const
    {
        const auto it = std::upper_bound(vecBufferStart.begin(), vecBufferStart.end(), sizeFrame);
        const size_t b = static_cast<size_t>(it - vecBufferStart.begin()) - 1;
        return std::chrono::duration<double>(vecBufferTime[b] - tpOrigin).count() +
               static_cast<double>(sizeFrame - vecBufferStart[b]) / dRate;
    }
    size_t FirstFrameAfter(Clock::time_point tp) const
    {
        for (size_t b = 0; b < vecBufferTime.size(); b++)
            if (vecBufferTime[b] >= tp) return vecBufferStart[b];
        return vecLeft.size();
    }
};

// PCM: the left channel's words at full scale 1.0; DoP: each word's 16 bits as the
// mean of +-1 (a boxcar, enough to tell a tone from its absence).
inline clRecording Record(bool bSDM)
{
    clRecording R;
    const WAVEFORMATEXTENSIBLE Format = wasapi_test_capture_format();
    R.dRate = Format.Format.nSamplesPerSec;
    const uint32_t uChannels = Format.Format.nChannels;
    const uint32_t uBytes = Format.Format.wBitsPerSample / 8;
    for (const clCaptureBuffer &B : wasapi_test_capture_record()) {
        R.vecBufferStart.push_back(R.vecLeft.size());
        R.vecBufferTime.push_back(B.tpReleased);
        for (uint32_t f = 0; f < B.uFrames; f++) {
            int32_t lWord = 0;
            const uint8_t *p = B.vecBytes.data() + static_cast<size_t>(f) * uChannels * uBytes;
            uint32_t uWord = 0;
            for (uint32_t i = 0; i < uBytes; i++)
                uWord |= uint32_t(p[i]) << (8 * (4 - uBytes + i));
            lWord = static_cast<int32_t>(uWord);
            if (!bSDM) {
                R.vecLeft.push_back(std::ldexp(static_cast<double>(lWord), -31));
            } else {
                const uint32_t uBits = (uWord >> 8) & 0xFFFF;
                R.vecLeft.push_back((2.0 * __builtin_popcount(uBits) - 16.0) / 16.0);
            }
        }
    }
    return R;
}

// The tone's amplitude in the 10 ms window from frame sizeFirst (Goertzel).
inline double Amplitude(const clRecording &R, size_t sizeFirst, double dFrequency)
{
    // Past the end of the recording the endpoint plays nothing: zeros.
    const size_t sizeWindow = static_cast<size_t>(R.dRate / 100);
    const double w = 2.0 * M_PI * dFrequency / R.dRate;
    const double dCoeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t k = 0; k < sizeWindow; k++) {
        const size_t sizeAt = sizeFirst + k;
        const double dValue = sizeAt < R.vecLeft.size() ? R.vecLeft[sizeAt] : 0.0;
        const double s0 = dValue + dCoeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double dPower = s1 * s1 + s2 * s2 - dCoeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(dPower, 0.0)) / static_cast<double>(sizeWindow);
}

// Seconds from tpCall to the first window after it (2.5 ms steps) where fnDone says
// that the effect is there, timed at the window's end; -1 when none is. Only what the
// device played before tpUntil counts: a later control's effect is not this one's.
inline double Effect(const clRecording &R, Clock::time_point tpCall,
                     const std::function<bool(size_t)> &fnDone,
                     Clock::time_point tpUntil = Clock::time_point::max())
{
    const size_t sizeStep = static_cast<size_t>(R.dRate / 400);
    const size_t sizeWindow = static_cast<size_t>(R.dRate / 100);
    const size_t sizeEnd = std::min(R.vecLeft.size(), R.FirstFrameAfter(tpUntil));
    for (size_t i = R.FirstFrameAfter(tpCall); i < sizeEnd; i += sizeStep)
        if (fnDone(i)) return R.TimeOf(i + sizeWindow, tpCall);
    return -1.0;
}

inline bool WaitUntil(const std::function<bool()> &fnDone, int iSeconds = 60)
{
    const Clock::time_point tpEnd = Clock::now() + std::chrono::seconds(iSeconds);
    while (!fnDone()) {
        if (Clock::now() > tpEnd) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The whole run: play, volume, seek, next, pause and resume, stop.
inline clLatencies Measure(bool bSDM)
{
    clLatencies L;
    wasapi_test_reset();
    TempDir Dir;
    for (uint32_t t = 1; t <= 3; t++) {
        stFlacSpec Spec;
        Spec.uBits = 24;
        Spec.uFrames = 12 * kSourceRate;
        Spec.SampleAt = [t](uint64_t k, uint32_t) {
            const double f = ToneOf(t, k >= 8 * kSourceRate);
            return static_cast<int32_t>(std::lround(
                8388608.0 * kAmplitude * std::sin(2.0 * M_PI * f * double(k) / kSourceRate)));
        };
        WriteFlacFile(Dir / (std::to_string(t) + ".flac"), Spec);
    }
    // The default settings: filter 6, dither 5, 192 kHz; DSD256 in SDM mode.
    clXmlElement Settings("engine");
    Settings.SetAttribute("type", "wasapi");
    Settings.SetAttribute("channels", "2");
    Settings.SetAttribute("volume_min", "-60");
    Settings.SetAttribute("volume_limit", "0");
    // With "direct_sdm" (the default) the modulators take no volume and the window's dial
    // is off in SDM mode: the volume is measured with it clear.
    if (bSDM) Settings.SetAttribute("direct_sdm", "0");
    clXmlElement *pWasapi = new clXmlElement("wasapi");
    pWasapi->SetAttribute("endpoint", "capture");
    if (bSDM) pWasapi->SetAttribute("pack_sdm", "1");
    Settings.AddElement(pWasapi);
    clXmlElement *pDefaults = new clXmlElement("defaults");
    pDefaults->SetAttribute("samplerate", "192000");
    pDefaults->SetAttribute("bitrate", "11289600");
    Settings.AddElement(pDefaults);

    Clock::time_point tpPlay, tpVolume, tpVolumeBack, tpSeek, tpNext, tpPause, tpStop;
    {
        clEngine Engine(&Settings);
        clString strType;
        Engine.Initialize(strType);
        if (bSDM && !Engine.SetSDM(true)) {
            L.strError = "no SDM output";
            return L;
        }
        Engine.SetFilter(6);
        Engine.SetDither(5);
        Engine.SetVolume(0.0, false, true);
        if (!Engine.SetTransport(TRANSPORT_FLAC, clString(Dir.Path().c_str()))) {
            L.strError = "the files do not open";
            return L;
        }
        const auto Heard = [&](int32_t lTrack, int32_t lSeconds) {
            return WaitUntil([&] {
                clPositionInfo Info;
                Engine.GetPositionInfo(Info);
                return Info.lTrack == lTrack && Info.lElapsedSeconds >= lSeconds;
            });
        };
        tpPlay = Clock::now();
        Engine.Play(-1, false);
        if (!Heard(1, 1)) L.strError = "track 1 was not heard";
        tpVolume = Clock::now();
        Engine.SetVolume(-20.0, false, true);
        if (L.strError.empty() && !Heard(1, 2)) L.strError = "track 1 stopped";
        tpVolumeBack = Clock::now();
        Engine.SetVolume(0.0, false, true);
        if (L.strError.empty() && !Heard(1, 3)) L.strError = "track 1 stopped";
        tpSeek = Clock::now();
        Engine.Seek(8);
        if (L.strError.empty() && !Heard(1, 9)) L.strError = "the seek was not heard";
        tpNext = Clock::now();
        Engine.Next();
        if (L.strError.empty() && !Heard(2, 1)) L.strError = "track 2 was not heard";
        tpPause = Clock::now();
        Engine.Pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Engine.Pause();
        if (L.strError.empty() && !Heard(2, 2)) L.strError = "track 2 did not resume";
        tpStop = Clock::now();
        Engine.Stop();
        L.dTarget = Engine.AEngine->GetLatencyTarget();
        L.uUnderruns = Engine.AEngine->GetUnderruns();
    }
    if (!L.strError.empty()) return L;
    const clRecording R = Record(bSDM);
    const double f1 = ToneOf(1, false), f1b = ToneOf(1, true), f2 = ToneOf(2, false);
    const double dFull = kAmplitude * (bSDM ? 0.5 : 1.0); // DSD256 modulates at -6 dB
    const auto Above = [&](double f, double dShare) {
        return [&R, f, dShare, dFull](size_t i) { return Amplitude(R, i, f) > dShare * dFull; };
    };
    const auto Below = [&](double f, double dShare) {
        return [&R, f, dShare, dFull](size_t i) { return Amplitude(R, i, f) < dShare * dFull; };
    };
    L.dPlay = Effect(R, tpPlay, Above(f1, 0.25));
    // The stream starts once the chain is set up; its silence before the first sound is
    // what the FIFO starts with.
    if (!R.vecBufferTime.empty() && L.dPlay >= 0)
        L.dStartSilence =
            L.dPlay - std::chrono::duration<double>(R.vecBufferTime.front() - tpPlay).count();
    L.dVolume = Effect(R, tpVolume, Below(f1, 0.5), tpVolumeBack);
    L.dSeek = Effect(R, tpSeek, Above(f1b, 0.5));
    L.dNext = Effect(R, tpNext, Above(f2, 0.5));
    L.dPause = Effect(R, tpPause, Below(f2, 0.1));
    L.dStop = Effect(R, tpStop, Below(f2, 0.1));
    return L;
}

} // namespace listener_latency
