#pragma once
// Direct Fourier and cosine sums in extended precision, the references the transform
// tests measure against, and the error measure they use.
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace reference {

using Complex = std::complex<long double>;

// e^(2 pi i m / period) in extended precision, as the product of a coarse and a fine
// table (an error near 1e-19, far below every transform's own).
class UnitCircle {
public:
    explicit UnitCircle(int64_t period) : lPeriod(period)
    {
        lFine = 1;
        while (lFine * lFine < period)
            lFine *= 2;
        const long double ldStep = 2 * std::acos(-1.0L) / static_cast<long double>(period);
        for (int64_t m = 0; m < lFine; m++)
            Fine.emplace_back(std::cos(ldStep * m), std::sin(ldStep * m));
        for (int64_t m = 0; m * lFine < period; m++)
            Coarse.emplace_back(std::cos(ldStep * m * lFine), std::sin(ldStep * m * lFine));
    }
    int64_t Period() const { return lPeriod; }
    // e^(2 pi i m / period) for any integer m.
    Complex operator()(int64_t m) const
    {
        m %= lPeriod;
        if (m < 0) m += lPeriod;
        const Complex &a = Coarse[static_cast<size_t>(m / lFine)];
        const Complex &b = Fine[static_cast<size_t>(m % lFine)];
        return Complex(a.real() * b.real() - a.imag() * b.imag(),
                       a.real() * b.imag() + a.imag() * b.real());
    }

private:
    int64_t lPeriod;
    int64_t lFine;
    std::vector<Complex> Fine;
    std::vector<Complex> Coarse;
};

// A compensated sum, so that the references stay near one rounding of extended
// precision however many terms they add.
class KahanSum {
public:
    void Add(long double term)
    {
        const long double y = term - ldCarry;
        const long double t = ldSum + y;
        ldCarry = (t - ldSum) - y;
        ldSum = t;
    }
    long double Value() const { return ldSum; }

private:
    long double ldSum = 0;
    long double ldCarry = 0;
};

// sum_j x[j] e^(sign 2 pi i j k / N) over N interleaved points; circle has period N.
template <typename T>
Complex ComplexBin(const T *x, int64_t N, int64_t k, int sign, const UnitCircle &circle)
{
    KahanSum re, im;
    const int64_t step = sign >= 0 ? k % N : (N - k % N) % N;
    for (int64_t j = 0, m = 0; j < N; j++) {
        const Complex w = circle(m);
        const long double xr = x[2 * j], xi = x[2 * j + 1];
        re.Add(xr * w.real() - xi * w.imag());
        im.Add(xr * w.imag() + xi * w.real());
        m += step;
        if (m >= N) m -= N;
    }
    return Complex(re.Value(), im.Value());
}

// X[k] = sum_j x[j] e^(+2 pi i jk/n) of n real values; circle has period n.
template <typename T> Complex RealBin(const T *x, int64_t n, int64_t k, const UnitCircle &circle)
{
    KahanSum re, im;
    const int64_t step = k % n;
    for (int64_t j = 0, m = 0; j < n; j++) {
        const Complex w = circle(m);
        re.Add(x[j] * w.real());
        im.Add(x[j] * w.imag());
        m += step;
        if (m >= n) m -= n;
    }
    return Complex(re.Value(), im.Value());
}

// Root-mean-square of the differences, relative to the root-mean-square of the
// reference values.
class ErrorMeter {
public:
    void Add(Complex value, Complex ref)
    {
        ldErr += std::norm(value - ref);
        ldRef += std::norm(ref);
    }
    void Add(long double value, long double ref) { Add(Complex(value), Complex(ref)); }
    long double Relative() const { return ldRef > 0 ? std::sqrt(ldErr / ldRef) : std::sqrt(ldErr); }

private:
    long double ldErr = 0;
    long double ldRef = 0;
};

// count values uniform in [-1, 1), the same for every run.
template <typename T> std::vector<T> RandomValues(size_t count, uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<long double> dist(-1, 1);
    std::vector<T> values(count);
    for (T &value : values)
        value = static_cast<T>(dist(gen));
    return values;
}

} // namespace reference
