// The widths of the AVX2 build (32-byte registers, no FMA, so the arithmetic is that of
// the baseline): float runs two and four points per vector, double two; the real passes
// step over four float or two double points. Included by fftkernels.cpp after
// fftvectors.h; no include guard on purpose.

template <> constexpr bool kPairs<float> = true;
template <> struct Vec2<float> {
    typedef float V __attribute__((vector_size(16)));
    typedef int M __attribute__((vector_size(16)));
};
template <> constexpr bool kPairs<double> = true;
template <> struct Vec2<double> {
    typedef double V __attribute__((vector_size(32)));
    typedef long long M __attribute__((vector_size(32)));
};

template <> constexpr bool kQuads<float> = true;
template <> struct Vec4<float> {
    typedef float V __attribute__((vector_size(32)));
    typedef int M __attribute__((vector_size(32)));
};

template <typename T> constexpr int kRealPoints = 2;
template <> constexpr int kRealPoints<float> = 4;
