#pragma once
// The side lobes of a window, from its spectrum W(f) = sum of w[i] e^(-2 pi i f i) on a fine
// grid, in extended precision: what the window tests measure a window's stopband by.
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace window_spectrum {

struct clSidelobes {
    double dHighest = 0;    // the largest |W(f)| / |W(0)| at or beyond the edge
    double dLowestPeak = 0; // the smallest local maximum there (equiripple windows: ~ dHighest)
    int32_t lPeaks = 0;     // local maxima found beyond the edge
};

// |W(f)| / |W(0)| for f from dEdge (cycles per sample) up to 1/2. The spectrum is sampled
// at multiples of 1/(n * lOversample), each angle reduced exactly (integer index products
// modulo the grid period); every local maximum of the grid within 6 dB of the highest is
// then refined by a golden-section search between its neighbours, since the lobes of some
// windows crowd together near the main lobe. The measure is good far below the 2^-53 level of a
// double window.
template <typename T>
clSidelobes MeasureSidelobes(const T *pWin, int32_t lLength, double dEdge, int32_t lOversample = 64)
{
    const int64_t lPeriod = static_cast<int64_t>(lLength) * lOversample;
    const long double ldTwoPi = 2 * std::acos(-1.0L);
    const long double ldStep = ldTwoPi / static_cast<long double>(lPeriod);
    std::vector<std::complex<long double>> Unit(static_cast<size_t>(lPeriod));
    for (int64_t m = 0; m < lPeriod; m++)
        Unit[static_cast<size_t>(m)] =
            std::complex<long double>(std::cos(ldStep * m), -std::sin(ldStep * m));

    auto AtBin = [&](int64_t lBin) {
        std::complex<long double> Sum = 0;
        for (int64_t i = 0; i < lLength; i++)
            Sum +=
                static_cast<long double>(pWin[i]) * Unit[static_cast<size_t>((lBin * i) % lPeriod)];
        return std::abs(Sum);
    };
    // At a frequency between the bins, f = lBin / period + fraction.
    auto AtFrequency = [&](long double ldFrequency) {
        std::complex<long double> Sum = 0;
        for (int64_t i = 0; i < lLength; i++) {
            long double ldTurns = ldFrequency * static_cast<long double>(i);
            ldTurns -= std::floor(ldTurns);
            Sum += static_cast<long double>(pWin[i]) *
                   std::complex<long double>(std::cos(ldTwoPi * ldTurns),
                                             -std::sin(ldTwoPi * ldTurns));
        }
        return std::abs(Sum);
    };

    const long double ldPeak = AtBin(0);
    const int64_t lFirst = static_cast<int64_t>(std::ceil(dEdge * static_cast<double>(lPeriod)));
    const int64_t lLast = lPeriod / 2;
    std::vector<long double> Level;
    for (int64_t lBin = lFirst - 1; lBin <= lLast + 1; lBin++)
        Level.push_back(AtBin(lBin));

    // Level[j] is bin lFirst - 1 + j; bins past period/2 mirror those below it.
    std::vector<size_t> Maxima;
    long double ldGridHighest = 0;
    for (size_t j = 1; j + 1 < Level.size(); j++) {
        ldGridHighest = std::fmax(ldGridHighest, Level[j]);
        if (Level[j] > Level[j - 1] && Level[j] >= Level[j + 1]) Maxima.push_back(j);
    }

    clSidelobes Result;
    Result.dHighest = static_cast<double>(ldGridHighest / ldPeak);
    Result.dLowestPeak = 1;
    Result.lPeaks = static_cast<int32_t>(Maxima.size());
    const long double ldRatio = (std::sqrt(5.0L) - 1) / 2;
    for (const size_t j : Maxima) {
        long double ldValue = Level[j];
        // Only lobes near the top are refined: the highest is among them, and so is every
        // lobe of an equiripple window.
        if (ldValue >= ldGridHighest / 2) {
            const long double ldBin =
                static_cast<long double>(lFirst - 1) + static_cast<long double>(j);
            long double ldLow = (ldBin - 1) / lPeriod;
            long double ldHigh = (ldBin + 1) / lPeriod;
            for (int iStep = 0; iStep < 32; iStep++) {
                const long double ldA = ldHigh - ldRatio * (ldHigh - ldLow);
                const long double ldB = ldLow + ldRatio * (ldHigh - ldLow);
                if (AtFrequency(ldA) < AtFrequency(ldB))
                    ldLow = ldA;
                else
                    ldHigh = ldB;
            }
            ldValue = std::fmax(ldValue, AtFrequency((ldLow + ldHigh) / 2));
        }
        Result.dHighest = std::fmax(Result.dHighest, static_cast<double>(ldValue / ldPeak));
        Result.dLowestPeak = std::fmin(Result.dLowestPeak, static_cast<double>(ldValue / ldPeak));
    }
    return Result;
}

inline double Decibels(double dRatio)
{
    return 20 * std::log10(dRatio);
}

} // namespace window_spectrum
