#pragma once
// What a listener would notice in a resampler's output, measured from the output signal:
// the level of a tone (passband ripple), the level of what is not the tone (images,
// aliases, distortion and noise: THD+N), and test sines. Shared by the resampling tests and
// the resampling benchmark.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace resample_analysis {

// count samples of amplitude * sin(2 pi f n / rate).
inline std::vector<double> Sine(size_t count, double dRate, double dFrequency,
                                double dAmplitude = 0.5)
{
    std::vector<double> Signal(count);
    const long double ldStep = 2 * std::acos(-1.0L) * dFrequency / dRate;
    for (size_t n = 0; n < count; n++)
        Signal[n] =
            static_cast<double>(dAmplitude * std::sin(ldStep * static_cast<long double>(n)));
    return Signal;
}

// The amplitude of the component at dFrequency in x[begin .. begin + count - 1], by a
// Kaiser-windowed (beta 28, side lobes near -260 dB) Fourier sum: components further than
// about 10 / (count / rate) Hz away do not reach it above -250 dB.
inline double ToneAmplitude(const double *dpSignal, size_t count, double dRate, double dFrequency)
{
    const double dBeta = 28.0;
    const double dNorm = std::cyl_bessel_i(0.0, dBeta);
    long double ldRe = 0, ldIm = 0, ldWeight = 0;
    const long double ldStep = 2 * std::acos(-1.0L) * dFrequency / dRate;
    for (size_t n = 0; n < count; n++) {
        const double t = 2.0 * static_cast<double>(n) / static_cast<double>(count - 1) - 1.0;
        const long double w =
            std::cyl_bessel_i(0.0, dBeta * std::sqrt(std::fmax(0.0, 1 - t * t))) / dNorm;
        const long double ldPhase = ldStep * static_cast<long double>(n);
        ldRe += w * dpSignal[n] * std::cos(ldPhase);
        ldIm += w * dpSignal[n] * std::sin(ldPhase);
        ldWeight += w;
    }
    return static_cast<double>(2 * std::sqrt(ldRe * ldRe + ldIm * ldIm) / ldWeight);
}

// The least-squares fit a sin + b cos + c at dFrequency over the stretch, and what is left:
// the RMS of the residual relative to the RMS of the fitted sine, in dB (THD+N over the
// whole band of the output, images and aliases included). *pdAmplitude, when given, gets the
// fitted amplitude.
inline double ThdNDb(const double *dpSignal, size_t count, double dRate, double dFrequency,
                     double *pdAmplitude = nullptr)
{
    const long double ldStep = 2 * std::acos(-1.0L) * dFrequency / dRate;
    long double M[3][3] = {{0}}, v[3] = {0};
    std::vector<long double> S(count), C(count);
    for (size_t n = 0; n < count; n++) {
        S[n] = std::sin(ldStep * static_cast<long double>(n));
        C[n] = std::cos(ldStep * static_cast<long double>(n));
        const long double f[3] = {S[n], C[n], 1};
        for (int i = 0; i < 3; i++) {
            v[i] += f[i] * dpSignal[n];
            for (int j = 0; j < 3; j++)
                M[i][j] += f[i] * f[j];
        }
    }
    // Gaussian elimination on the 3 x 3 normal equations.
    for (int i = 0; i < 3; i++) {
        for (int r = i + 1; r < 3; r++) {
            const long double q = M[r][i] / M[i][i];
            for (int j = i; j < 3; j++)
                M[r][j] -= q * M[i][j];
            v[r] -= q * v[i];
        }
    }
    long double x[3];
    for (int i = 2; i >= 0; i--) {
        long double ldSum = v[i];
        for (int j = i + 1; j < 3; j++)
            ldSum -= M[i][j] * x[j];
        x[i] = ldSum / M[i][i];
    }
    long double ldResidual = 0;
    for (size_t n = 0; n < count; n++) {
        const long double e = dpSignal[n] - (x[0] * S[n] + x[1] * C[n] + x[2]);
        ldResidual += e * e;
    }
    const long double ldAmplitude = std::sqrt(x[0] * x[0] + x[1] * x[1]);
    if (pdAmplitude != nullptr) *pdAmplitude = static_cast<double>(ldAmplitude);
    const long double ldSignalRms = ldAmplitude / std::sqrt(2.0L);
    const long double ldResidualRms = std::sqrt(ldResidual / static_cast<long double>(count));
    return static_cast<double>(20 * std::log10(ldResidualRms / ldSignalRms));
}

// The passband ripple of a resampler, in dB: the largest deviation of the output level of
// unit tones from the level at the first frequency, over the frequencies given. Process
// maps an input signal to its output; skip samples at the start are left out.
template <typename Process>
double RippleDb(Process &&Run, double dInRate, double dOutRate, const std::vector<double> &Tones,
                size_t uInputCount, size_t uSkip)
{
    double dReference = 0;
    double dWorst = 0;
    for (size_t t = 0; t < Tones.size(); t++) {
        const std::vector<double> Out = Run(Sine(uInputCount, dInRate, Tones[t]));
        double dAmplitude = 0;
        ThdNDb(Out.data() + uSkip, Out.size() - 2 * uSkip, dOutRate, Tones[t], &dAmplitude);
        if (t == 0) dReference = dAmplitude;
        dWorst = std::fmax(dWorst, std::fabs(20 * std::log10(dAmplitude / dReference)));
    }
    return dWorst;
}

} // namespace resample_analysis
