// The widths of the baseline build (any x86-64 processor, 16-byte registers): float
// runs two points per vector and its real passes two points per step; double runs
// point by point (two double points fill no more of a register than one). Included by
// fftkernels.cpp after fftvectors.h; no include guard on purpose.

template <> constexpr bool kPairs<float> = true;
template <> struct Vec2<float> {
    typedef float V __attribute__((vector_size(16)));
    typedef int M __attribute__((vector_size(16)));
};

template <typename T> constexpr int kRealPoints = 1;
template <> constexpr int kRealPoints<float> = 2;
