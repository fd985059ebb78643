// clTransformS: the object, its pool, the complex entry point and the drivers that
// run the kernels of fftkernels.h in the order of a split-radix transform.
#include "dsp/transforms/transform.h"

#include "dsp/transforms/fftkernels.h"
#include "dsp/transforms/poolsetting.h"
#include "dsp/transforms/tables.h"
#include "foundation/cpu.h"

namespace {

// The largest complex transform (in reals) whose recursion runs in one piece, and
// the largest that is cut in two rather than four.
constexpr int kSerialLimit = 1 << 18;
constexpr int kTwoPartLimit = 1 << 20;

} // namespace

clTransformS::clTransformS() : clThreadPool(), bUseThreadPools(false)
{
    int32_t lValue = 0;
    if (dsp_threadpools_setting(&lValue)) bUseThreadPools = lValue != 0;
    if (bUseThreadPools) ThreadPoolCreate(4);
}

clTransformS::~clTransformS()
{
    if (bUseThreadPools) {
        try {
            ThreadPoolDestroy();
        } catch (...) {
            // The base destructor stops whatever is left.
        }
    }
}

void clTransformS::ThreadPoolInitThread(int32_t /*lThreadIdx*/)
{
    cpu_flush_denormals();
}

void clTransformS::ThreadPoolExecute(int32_t lThreadIdx, void *vpArg)
{
    const TransformJob *pJob = static_cast<const TransformJob *>(vpArg);
    const bool bJobB = lThreadIdx == pJob->selector;
    if (pJob->elementSize == static_cast<int64_t>(sizeof(float))) {
        float *fpData = static_cast<float *>(pJob->partData);
        const float *fpTable = static_cast<const float *>(pJob->table);
        if (bJobB)
            transforms::RecursionJobB(pJob->n, pJob->part, fpData, pJob->nw, fpTable);
        else
            transforms::RecursionJobA(pJob->n, pJob->part, fpData, pJob->nw, fpTable);
    } else {
        double *dpData = static_cast<double *>(pJob->partData);
        const double *dpTable = static_cast<const double *>(pJob->table);
        if (bJobB)
            transforms::RecursionJobB(pJob->n, pJob->part, dpData, pJob->nw, dpTable);
        else
            transforms::RecursionJobA(pJob->n, pJob->part, dpData, pJob->nw, dpTable);
    }
}

void clTransformS::CFFT(int n, int sign, float *data, int *work, float *table)
{
    Complex(n, sign, data, work, table);
}

void clTransformS::CFFT(int n, int sign, double *data, int *work, double *table)
{
    Complex(n, sign, data, work, table);
}

template <typename T> void clTransformS::Complex(int n, int sign, T *data, int *work, T *table)
{
    int nw = work[0];
    if (4 * nw < n) {
        nw = n >> 2;
        transforms::BuildTwiddleTable(nw, work, table);
    }
    if (sign >= 0)
        ComplexForward(n, data, work, nw, table);
    else
        ComplexBackward(n, data, work, nw, table);
}

// Cuts the recursion below the first pass into two or four parts; job i covers
// [part * i, part * (i + 1)).
template <typename T> void clTransformS::ParallelRecursion(int n, T *a, int nw, T *table)
{
    const int lJobs = n <= kTwoPartLimit ? 2 : 4;
    const int lPart = n / lJobs;
    TransformJob Jobs[4];
    void *vpArgs[4];
    for (int i = 0; i < lJobs; i++) {
        Jobs[i].n = n;
        Jobs[i].part = lPart;
        Jobs[i].partData = a + static_cast<int64_t>(lPart) * i;
        Jobs[i].nw = nw;
        Jobs[i].table = table;
        Jobs[i].selector = lJobs == 2 ? 0 : 1;
        Jobs[i].elementSize = static_cast<int64_t>(sizeof(T));
        vpArgs[i] = &Jobs[i];
    }
    if (bUseThreadPools) {
        ThreadPoolSubmit(lJobs, vpArgs);
    } else {
        for (int i = 0; i < lJobs; i++)
            ThreadPoolExecute(i, vpArgs[i]);
    }
}

// The passes between the first pass and the bit reversal, the same in both directions
// for n >= 64.
template <typename T> void clTransformS::MiddlePasses(int n, T *a, int nw, T *table)
{
    using namespace transforms;
    if (n > kSerialLimit) {
        ParallelRecursion(n, a, nw, table);
    } else if (n > 512) {
        RadixFourRecursion(n, a, nw, table);
    } else {
        LeafTransform(n, 1, a, nw, table);
    }
}

template <typename T> void clTransformS::ComplexForward(int n, T *a, int *work, int nw, T *table)
{
    using namespace transforms;
    if (n > 32) {
        FirstPassForward(n, a, table + nw - (n >> 2));
        MiddlePasses(n, a, nw, table);
        BitReverse(n, work, a);
    } else if (n == 32) {
        Butterfly16A(a, table + nw - 8);
        BitReverse16(a);
    } else if (n > 8) {
        Butterfly8A(a, table);
        BitReverse8(a);
    } else if (n == 8) {
        Transform8Forward(a);
    } else if (n == 4) {
        Transform4(a);
    }
}

// conj(forward(conj(x))) for n >= 64: the first pass reads conjugated and the bit
// reversal writes conjugated. For 16 and 32 the forward result is read at the negated
// frequency instead.
template <typename T>
void clTransformS::ComplexBackward(int n, T *a, int *work, int nw, T *table, int lLow)
{
    using namespace transforms;
    if (n > 32) {
        if (lLow > 0)
            FirstPassBackwardLow(n, a, table + nw - (n >> 2), lLow);
        else
            FirstPassBackward(n, a, table + nw - (n >> 2));
        MiddlePasses(n, a, nw, table);
        BitReverseConj(n, work, a);
    } else if (n == 32) {
        Butterfly16A(a, table + nw - 8);
        BitReverse16Neg(a);
    } else if (n > 8) {
        Butterfly8A(a, table);
        BitReverse8Neg(a);
    } else if (n == 8) {
        Transform8Backward(a);
    } else if (n == 4) {
        Transform4(a);
    }
}

// The real and cosine transforms (realtransform.cpp) run the same drivers.
template void clTransformS::ComplexForward<float>(int, float *, int *, int, float *);
template void clTransformS::ComplexForward<double>(int, double *, int *, int, double *);
template void clTransformS::ComplexBackward<float>(int, float *, int *, int, float *, int);
template void clTransformS::ComplexBackward<double>(int, double *, int *, int, double *, int);
