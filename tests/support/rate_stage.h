#pragma once
// Streaming helpers for the single-factor rate stages and their cascades: a signal pushed
// through an interpolator or decimator in blocks of a chosen size, the level of tones in the
// result, and the text of the exception a call throws.
#include "tests/support/error_text.h"
#include "tests/support/resample_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace rate_stage {

using ::ErrorText;

// In through an interpolator of lFactor in blocks of uBlock samples, each block's
// lFactor x block outputs taken at once (an empty output when one is not ready).
template <typename Stage>
std::vector<double> Upsample(Stage &Object, int32_t lFactor, const std::vector<double> &In,
                             size_t uBlock)
{
    std::vector<double> Out;
    std::vector<double> Buffer(uBlock * static_cast<size_t>(lFactor));
    for (size_t uPos = 0; uPos < In.size(); uPos += uBlock) {
        const size_t uCount = std::min(uBlock, In.size() - uPos);
        const size_t uOut = uCount * static_cast<size_t>(lFactor);
        Object.Put(In.data() + uPos, static_cast<int32_t>(uCount));
        if (!Object.Get(Buffer.data(), static_cast<int32_t>(uOut))) return {};
        Out.insert(Out.end(), Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(uOut));
    }
    return Out;
}

// In through a decimator of lFactor in blocks of uBlock samples, after each block every
// output the input so far allows.
template <typename Stage>
std::vector<double> Downsample(Stage &Object, int32_t lFactor, const std::vector<double> &In,
                               size_t uBlock)
{
    std::vector<double> Out;
    size_t uPut = 0;
    for (size_t uPos = 0; uPos < In.size(); uPos += uBlock) {
        const size_t uCount = std::min(uBlock, In.size() - uPos);
        Object.Put(In.data() + uPos, static_cast<int32_t>(uCount));
        uPut += uCount;
        const size_t uReady = uPut / static_cast<size_t>(lFactor) - Out.size();
        if (uReady == 0) continue;
        const size_t uOld = Out.size();
        Out.resize(uOld + uReady);
        if (!Object.Get(Out.data() + uOld, static_cast<int32_t>(uReady))) return {};
    }
    return Out;
}

// The level in dB relative to dAmplitude of the component at dFrequency (a fraction of the
// Nyquist frequency, rate 2) in Signal after uSkip samples.
inline double LevelDb(const std::vector<double> &Signal, size_t uSkip, double dFrequency,
                      double dAmplitude)
{
    const double dLevel = resample_analysis::ToneAmplitude(Signal.data() + uSkip,
                                                           Signal.size() - uSkip, 2.0, dFrequency);
    return 20 * std::log10(std::fmax(dLevel, 1e-300) / dAmplitude);
}

// A sine at dFrequency (a fraction of the Nyquist frequency) of uCount samples.
inline std::vector<double> Tone(size_t uCount, double dFrequency, double dAmplitude)
{
    return resample_analysis::Sine(uCount, 2.0, dFrequency, dAmplitude);
}

} // namespace rate_stage
