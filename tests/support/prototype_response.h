#pragma once
// The magnitude response of a long FIR prototype on a fine grid, from one zero-padded
// extended-precision real transform: what the resampling tests measure passband ripple
// and stopband attenuation by.
#include "dsp/transforms/transformt.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace prototype_response {

// |H(f)| at f = k x dRate / size for k = 0 .. size/2, size the smallest power of two of at
// least lOversample x n points.
struct clResponse {
    std::vector<long double> Magnitude;
    double dBinHz = 0;

    // Largest |20 log10(|H| / dGain)| over [0, dHigh] Hz.
    double RippleDb(double dHigh, double dGain) const
    {
        double dWorst = 0;
        for (size_t k = 0; k < Magnitude.size() && k * dBinHz <= dHigh; k++)
            dWorst = std::max(
                dWorst, std::fabs(20 * std::log10(static_cast<double>(Magnitude[k] / dGain))));
        return dWorst;
    }
    // Smallest attenuation -20 log10(|H| / dGain) over [dLow, dHigh] Hz.
    double AttenuationDb(double dLow, double dHigh, double dGain) const
    {
        long double ldHighest = 0;
        for (size_t k = 0; k < Magnitude.size(); k++) {
            const double dHz = static_cast<double>(k) * dBinHz;
            if (dHz >= dLow && dHz <= dHigh) ldHighest = std::max(ldHighest, Magnitude[k]);
        }
        return -20 * std::log10(static_cast<double>(ldHighest / dGain));
    }
};

inline clResponse Measure(const double *dpCoeffs, int32_t lLength, double dRate,
                          int32_t lOversample = 16)
{
    int32_t lSize = 2;
    while (lSize < static_cast<int64_t>(lLength) * lOversample)
        lSize *= 2;
    clTransformT<long double> Transform;
    Transform.Initialize(lSize, true);
    long double *ldpData = Transform.pldBuffer;
    for (int32_t i = 0; i < lSize; i++)
        ldpData[i] = i < lLength ? dpCoeffs[i] : 0.0L;
    Transform.RFFT(lSize, 1, ldpData, Transform.piWork, Transform.pldTable);
    clResponse Result;
    Result.dBinHz = dRate / lSize;
    Result.Magnitude.resize(static_cast<size_t>(lSize / 2 + 1));
    Result.Magnitude[0] = std::fabs(ldpData[0]);
    Result.Magnitude[static_cast<size_t>(lSize / 2)] = std::fabs(ldpData[1]);
    for (int32_t k = 1; k < lSize / 2; k++)
        Result.Magnitude[static_cast<size_t>(k)] = std::hypot(ldpData[2 * k], ldpData[2 * k + 1]);
    return Result;
}

} // namespace prototype_response
