#pragma once
// The argument records of the ten kernel launches, shared by the host launchers and the
// device modules' launch stubs, and the stubs themselves (built with the toolkit only).
#include "dsp/gpu/kernelbody.h"

#include <stdint.h>

struct clMulAccDoubleArgs {
    double *dpOut;
    const clGpuItem *pItems;
    int32_t lTaps;
    int32_t lCount;
};
struct clMulAccFloatArgs {
    float *fpOut;
    const clGpuItem *pItems;
    int32_t lTaps;
    int32_t lCount;
};
struct clVecMulArgs {
    double *dpA;
    const double *dpB;
    int32_t lCount;
};
struct clAddMulArgs {
    double *dpA;
    const double *dpB;
    double dScale;
    int32_t lCount;
};
struct clScaleDoubleArgs {
    double *dpA;
    double dScale;
    int32_t lCount;
};
struct clScaleFloatArgs {
    float *fpA;
    double dScale;
    int32_t lCount;
};
struct clCplxMulDoubleArgs {
    clGpuDouble2 *cpA;
    const clGpuDouble2 *cpB;
    double dScale;
    int32_t lCount;
};
struct clCplxMulFloatArgs {
    clGpuFloat2 *cpA;
    const clGpuFloat2 *cpB;
    float fScale;
    int32_t lCount;
};
struct clAddDoubleArgs {
    double *dpA;
    const double *dpB;
    int32_t lCount;
};
struct clAddFloatArgs {
    float *fpA;
    const float *fpB;
    int32_t lCount;
};

// Host launch stubs of the device modules: queue lGrid blocks of lBlock threads of the
// kernel on the stream (a cudaStream_t) with the record's arguments.
#define AURIVALE_GPU_KERNELS(X)                                                                    \
    X(MulAccDouble)                                                                                \
    X(MulAccFloat)                                                                                 \
    X(VecMul)                                                                                      \
    X(AddMul)                                                                                      \
    X(ScaleDouble)                                                                                 \
    X(ScaleFloat)                                                                                  \
    X(CplxMulDouble)                                                                               \
    X(CplxMulFloat)                                                                                \
    X(AddDouble)                                                                                   \
    X(AddFloat)
#define AURIVALE_GPU_STUB(name)                                                                    \
    void name##Device(int32_t lGrid, int32_t lBlock, void *vpStream, const void *vpArgs);
AURIVALE_GPU_KERNELS(AURIVALE_GPU_STUB)
#undef AURIVALE_GPU_STUB
