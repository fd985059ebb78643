// The complex split-radix kernels of clTransformS (see fftkernels.h for the block
// kinds and the table addressing). Every kernel exists for float and double with the
// same steps, and in two builds (fftkernelbody.h): one for any x86-64 processor and one
// for processors with AVX2, chosen once at run time. The AVX2 build enables neither
// FMA nor any other change of the arithmetic, so both builds give the same bits.
#include "dsp/transforms/fftkernels.h"

#include <atomic>

#define FFT_INLINE inline __attribute__((always_inline))

// The explicit instantiations of one build, so that every kernel is compiled under the
// target options in force where its build is included.
#define TRANSFORMS_BODY_INSTANTIATE(T)                                                             \
    template void FirstPassForward<T>(int, T *, const T *);                                        \
    template void FirstPassBackward<T>(int, T *, const T *);                                       \
    template void MiddlePassA<T>(int, T *, const T *);                                             \
    template void MiddlePassB<T>(int, T *, const T *);                                             \
    template void LeafTransform<T>(int, int, T *, int, const T *);                                 \
    template void Butterfly16A<T>(T *, const T *);                                                 \
    template void Butterfly16B<T>(T *, const T *);                                                 \
    template void Butterfly8A<T>(T *, const T *);                                                  \
    template void Butterfly8B<T>(T *, const T *);                                                  \
    template void RadixFourRecursion<T>(int, T *, int, const T *);                                 \
    template int TreeStep<T>(int, int, int, T *, int, const T *);                                  \
    template void RecursionJobA<T>(int, int, T *, int, const T *);                                 \
    template void RecursionJobB<T>(int, int, T *, int, const T *);                                 \
    template void BitReverse<T>(int, const int *, T *);                                            \
    template void BitReverseConj<T>(int, const int *, T *);                                        \
    template void BitReverse16<T>(T *);                                                            \
    template void BitReverse16Neg<T>(T *);                                                         \
    template void BitReverse8<T>(T *);                                                             \
    template void BitReverse8Neg<T>(T *);                                                          \
    template void Transform8Forward<T>(T *);                                                       \
    template void Transform8Backward<T>(T *);                                                      \
    template void Transform4<T>(T *);

namespace transforms {
namespace {

namespace base {
#define FFT_WIDE 0
#include "dsp/transforms/fftkernelbody.h"
#undef FFT_WIDE
TRANSFORMS_BODY_INSTANTIATE(float)
TRANSFORMS_BODY_INSTANTIATE(double)
} // namespace base

#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
#define FFT_WIDE 1
#include "dsp/transforms/fftkernelbody.h"
#undef FFT_WIDE
TRANSFORMS_BODY_INSTANTIATE(float)
TRANSFORMS_BODY_INSTANTIATE(double)
} // namespace wide
#pragma GCC pop_options

// -1 until the first transform asks; then 1 to run the AVX2 build, 0 for the baseline.
std::atomic<int> g_lWidePath{-1};

bool ProcessorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

FFT_INLINE bool RunWide()
{
    int lPath = g_lWidePath.load(std::memory_order_relaxed);
    if (lPath < 0) {
        lPath = ProcessorHasAvx2() ? 1 : 0;
        g_lWidePath.store(lPath, std::memory_order_relaxed);
    }
    return lPath != 0;
}

} // namespace

bool WideKernelsSupported()
{
    return ProcessorHasAvx2();
}

bool WideKernelsSelected()
{
    return RunWide();
}

void SelectWideKernels(bool bWide)
{
    g_lWidePath.store(bWide && ProcessorHasAvx2() ? 1 : 0, std::memory_order_relaxed);
}

// Every entry point runs the build chosen for this processor.
#define TRANSFORMS_DISPATCH(R, NAME, PARAMS, ARGS)                                                 \
    template <typename T> R NAME PARAMS                                                            \
    {                                                                                              \
        if (RunWide()) return wide::NAME ARGS;                                                     \
        return base::NAME ARGS;                                                                    \
    }

TRANSFORMS_DISPATCH(void, FirstPassForward, (int n, T *a, const T *t), (n, a, t))
TRANSFORMS_DISPATCH(void, FirstPassBackward, (int n, T *a, const T *t), (n, a, t))
TRANSFORMS_DISPATCH(void, MiddlePassA, (int m, T *a, const T *t), (m, a, t))
TRANSFORMS_DISPATCH(void, MiddlePassB, (int m, T *a, const T *t), (m, a, t))
TRANSFORMS_DISPATCH(void, LeafTransform, (int l, int split, T *a, int nw, const T *table),
                    (l, split, a, nw, table))
TRANSFORMS_DISPATCH(void, Butterfly16A, (T * a, const T *t), (a, t))
TRANSFORMS_DISPATCH(void, Butterfly16B, (T * a, const T *t), (a, t))
TRANSFORMS_DISPATCH(void, Butterfly8A, (T * a, const T *t), (a, t))
TRANSFORMS_DISPATCH(void, Butterfly8B, (T * a, const T *t), (a, t))
TRANSFORMS_DISPATCH(void, RadixFourRecursion, (int n, T *a, int nw, const T *table),
                    (n, a, nw, table))
TRANSFORMS_DISPATCH(int, TreeStep, (int l, int j, int k, T *a, int nw, const T *table),
                    (l, j, k, a, nw, table))
TRANSFORMS_DISPATCH(void, RecursionJobA, (int n, int part, T *a, int nw, const T *table),
                    (n, part, a, nw, table))
TRANSFORMS_DISPATCH(void, RecursionJobB, (int n, int part, T *a, int nw, const T *table),
                    (n, part, a, nw, table))
TRANSFORMS_DISPATCH(void, BitReverse, (int n, const int *work, T *a), (n, work, a))
TRANSFORMS_DISPATCH(void, BitReverseConj, (int n, const int *work, T *a), (n, work, a))
TRANSFORMS_DISPATCH(void, BitReverse16, (T * a), (a))
TRANSFORMS_DISPATCH(void, BitReverse16Neg, (T * a), (a))
TRANSFORMS_DISPATCH(void, BitReverse8, (T * a), (a))
TRANSFORMS_DISPATCH(void, BitReverse8Neg, (T * a), (a))
TRANSFORMS_DISPATCH(void, Transform8Forward, (T * a), (a))
TRANSFORMS_DISPATCH(void, Transform8Backward, (T * a), (a))
TRANSFORMS_DISPATCH(void, Transform4, (T * a), (a))

#define TRANSFORMS_INSTANTIATE(T)                                                                  \
    template void FirstPassForward<T>(int, T *, const T *);                                        \
    template void FirstPassBackward<T>(int, T *, const T *);                                       \
    template void MiddlePassA<T>(int, T *, const T *);                                             \
    template void MiddlePassB<T>(int, T *, const T *);                                             \
    template void LeafTransform<T>(int, int, T *, int, const T *);                                 \
    template void Butterfly16A<T>(T *, const T *);                                                 \
    template void Butterfly16B<T>(T *, const T *);                                                 \
    template void Butterfly8A<T>(T *, const T *);                                                  \
    template void Butterfly8B<T>(T *, const T *);                                                  \
    template void RadixFourRecursion<T>(int, T *, int, const T *);                                 \
    template int TreeStep<T>(int, int, int, T *, int, const T *);                                  \
    template void RecursionJobA<T>(int, int, T *, int, const T *);                                 \
    template void RecursionJobB<T>(int, int, T *, int, const T *);                                 \
    template void BitReverse<T>(int, const int *, T *);                                            \
    template void BitReverseConj<T>(int, const int *, T *);                                        \
    template void BitReverse16<T>(T *);                                                            \
    template void BitReverse16Neg<T>(T *);                                                         \
    template void BitReverse8<T>(T *);                                                             \
    template void BitReverse8Neg<T>(T *);                                                          \
    template void Transform8Forward<T>(T *);                                                       \
    template void Transform8Backward<T>(T *);                                                      \
    template void Transform4<T>(T *);

TRANSFORMS_INSTANTIATE(float)
TRANSFORMS_INSTANTIATE(double)

} // namespace transforms
