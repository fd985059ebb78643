#pragma once
// Position-coded tones: every second of every track is a tone of its own, so
// that any stretch of what a device played says which track and which second
// of it was heard. Track t (from 1), second s (from 0) sounds at
// 200 Hz + s x 100 Hz + (t - 1) x 4000 Hz: a sine on the left channel and a
// cosine on the right, 8000 steps of 16 bits high, at 44.1 kHz. Each second
// holds a whole number of cycles, so the phase runs on without a step, and a
// frame is never silent on both channels. Tracks of up to 39 s keep their
// frequencies apart from the next track's. A pure tone repeats within its
// second, so the lowest bit of each channel is pseudo-random by track and
// frame (at -90 dBFS): a bit-exact record of 32 frames or more then lies at
// exactly one place of the tracks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/audio_file_writer.h"

namespace position_tones {

constexpr uint32_t kRate = 44100;
constexpr double kAmplitude = 8000.0;
constexpr double kBaseHz = 200.0;
constexpr double kSecondStepHz = 100.0;
constexpr double kTrackStepHz = 4000.0;
constexpr uint32_t kLongestSeconds = 39;

// The tone of second uSecond of track uTrack, in Hz.
inline double Frequency(uint32_t uTrack, uint64_t uSecond)
{
    return kBaseHz + kSecondStepHz * double(uSecond) + kTrackStepHz * double(uTrack - 1);
}

// The pseudo-random lowest bits of frame k of track uTrack (splitmix64).
inline uint64_t FrameBits(uint32_t uTrack, uint64_t k)
{
    uint64_t z = (uint64_t(uTrack) << 40) + k + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Frame k of track uTrack, channel c (0 left, 1 right), as a 16-bit value.
inline int32_t Sample(uint32_t uTrack, uint64_t k, uint32_t c)
{
    const uint64_t uSecond = k / kRate;
    const double dPhase =
        2.0 * M_PI * Frequency(uTrack, uSecond) * double(k - uSecond * kRate) / double(kRate);
    const double dTone = kAmplitude * (c == 0 ? std::sin(dPhase) : std::cos(dPhase));
    return static_cast<int32_t>(std::lround(dTone)) +
           static_cast<int32_t>((FrameBits(uTrack, k) >> c) & 1);
}

// A 16-bit stereo WAV of track uTrack, dSeconds long (at most kLongestSeconds).
inline std::string WavFile(uint32_t uTrack, double dSeconds)
{
    audiofile::stWavSpec Spec;
    Spec.uFrames = static_cast<uint64_t>(dSeconds * kRate);
    Spec.SampleAt = [uTrack](uint64_t k, uint32_t c) { return Sample(uTrack, k, c); };
    return audiofile::WavFile(Spec);
}

// Where a stretch of the left channel (any scale, at dRate Hz) lies: the
// track and second whose tone it is, found from its zero crossings (a stretch
// of 50 ms or more within one second gives the tone to a few Hz). uTrack is 0
// when the stretch holds no tone of these tracks.
struct stPosition {
    uint32_t uTrack = 0;
    int64_t llSecond = -1;
    double dHz = 0.0;
};
inline stPosition Identify(const double *dpLeft, size_t sizeCount, double dRate)
{
    stPosition Position;
    size_t sizeCrossings = 0;
    size_t sizeFirst = 0, sizeLast = 0;
    for (size_t k = 1; k < sizeCount; k++) {
        if ((dpLeft[k - 1] < 0.0) == (dpLeft[k] < 0.0)) continue;
        if (sizeCrossings == 0) sizeFirst = k;
        sizeLast = k;
        sizeCrossings++;
    }
    if (sizeCrossings < 3) return Position;
    // Two crossings a cycle, counted between the first and the last.
    Position.dHz = double(sizeCrossings - 1) / 2.0 * dRate / double(sizeLast - sizeFirst);
    const double dAbove = Position.dHz - kBaseHz;
    if (dAbove < -kSecondStepHz / 2) return Position;
    const int64_t llTrack =
        static_cast<int64_t>(std::floor((dAbove + kSecondStepHz / 2) / kTrackStepHz));
    const int64_t llSecond =
        std::llround((dAbove - double(llTrack) * kTrackStepHz) / kSecondStepHz);
    if (llSecond < 0 || llSecond > int64_t(kLongestSeconds)) return Position;
    Position.uTrack = static_cast<uint32_t>(llTrack + 1);
    Position.llSecond = llSecond;
    return Position;
}

} // namespace position_tones
