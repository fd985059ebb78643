// The kernel launches: one launch record per call, with the device stub of a toolkit
// build and the host element body the emulation runs.
#include "dsp/gpu/kernels.h"

#include "dsp/gpu/kernelargs.h"
#include "dsp/resampling/polyphase.h"

#include <cstddef>
#include <initializer_list>

// Turns typed kernel calls into launch records for cuda_api().Launch. Each public function packs
// its arguments into a record from kernelargs.h and hands over the device stub, the host body and
// the memory ranges the kernel touches; a host body casts the record back and runs one element.
// The record travels as an untyped pointer, so record, stub and body must belong to the same
// kernel. The assertion lets polyphase items be read as clGpuItem without conversion.
static_assert(sizeof(clGpuItem) == 16 && sizeof(clPolyphase::_item) == sizeof(clGpuItem) &&
                  offsetof(clPolyphase::_item, dpRow) == offsetof(clGpuItem, dpRow),
              "the device item must have the layout of the polyphase item");

namespace {

#ifdef AURIVALE_CUDA_TOOLKIT
// Forms the address of a stub declared in kernelargs.h: MulAccDouble gives &MulAccDoubleDevice.
// Without the toolkit the null leaves the host body as the way to run the kernel.
#define AURIVALE_DEVICE_STUB(name) &name##Device
#else
#define AURIVALE_DEVICE_STUB(name) nullptr
#endif

template <typename A>
int32_t Launch(clCudaStream Stream, int32_t lBlock, int32_t lCount, const A &Args,
               void (*pfnDevice)(int32_t, int32_t, void *, const void *),
               void (*pfnElement)(const void *, int32_t), std::initializer_list<clCudaRange> Ranges)
{
    // Empty work succeeds before the block size is looked at, so a zero count does not fail on a
    // bad lBlock.
    if (lCount <= 0) return cuda::cudaSuccess;
    if (lBlock < 1) return cuda::cudaErrorInvalidConfiguration;
    clCudaLaunch L;
    // Rounds up: 513 elements in blocks of 128 give (513 + 127) / 128 = 5 blocks, or 640 threads,
    // of which the last 127 do nothing. The sum is 64-bit because a count near the int32_t limit
    // would overflow.
    L.lGrid = static_cast<int32_t>((int64_t(lCount) + lBlock - 1) / lBlock);
    L.lBlock = lBlock;
    L.Stream = Stream;
    L.pfnDevice = pfnDevice;
    L.pfnElement = pfnElement;
    // The record is a local of the calling function and the range list a temporary of its
    // statement, so these pointers must not be used once that function has returned.
    L.vpArgs = &Args;
    L.uArgsBytes = sizeof(A);
    L.pRanges = Ranges.begin();
    L.lRangeCount = static_cast<int32_t>(Ranges.size());
    return cuda_api().Launch(L);
}

template <typename T> clCudaRange Read(const T *pData, int32_t lCount)
{
    // Bytes are counted in 64 bits: 300 million doubles are 2.4 billion bytes, more than int32_t
    // holds. The last field tells a read from a write.
    return clCudaRange{pData, int64_t(lCount) * int64_t(sizeof(T)), false};
}

template <typename T> clCudaRange Write(T *pData, int32_t lCount)
{
    // Also used for operands updated in place, which the kernel both reads and writes.
    return clCudaRange{pData, int64_t(lCount) * int64_t(sizeof(T)), true};
}

// The emulation checks each item's window and row before the element reads them.
template <typename T> bool ItemInRange(const clGpuItem &Item, int32_t lTaps)
{
    // With no taps neither pointer is followed, so the item passes whatever it holds.
    if (lTaps <= 0) return true;
    clCudaApi &Api = cuda_api();
    // The launch's ranges cover the item array but not the addresses stored in it. For 100 float
    // taps the window is 400 bytes and the row 800, since coefficients are double for both sample
    // types.
    return Api.CheckRange(Item.dpWindow, int64_t(lTaps) * int64_t(sizeof(T)), false) &&
           Api.CheckRange(Item.dpRow, int64_t(lTaps) * int64_t(sizeof(double)), false);
}

void MulAccDoubleHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clMulAccDoubleArgs *>(vpArgs);
    // The count test comes first because idle threads of the last block have no item: pItems[i]
    // would lie past the array. An item that fails the check leaves its output element unwritten.
    if (i < A.lCount && !ItemInRange<double>(A.pItems[i], A.lTaps)) return;
    MulAccDoubleElement(A.dpOut, A.pItems, A.lTaps, A.lCount, i);
}

void MulAccFloatHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clMulAccFloatArgs *>(vpArgs);
    // dpWindow points to floats here despite its declared type, so the window is measured in
    // floats.
    if (i < A.lCount && !ItemInRange<float>(A.pItems[i], A.lTaps)) return;
    MulAccFloatElement(A.fpOut, A.pItems, A.lTaps, A.lCount, i);
}

void VecMulHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clVecMulArgs *>(vpArgs);
    // This body and those below need no count test of their own: the element function makes it
    // before touching memory.
    VecMulElement(A.dpA, A.dpB, A.lCount, i);
}

void AddMulHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clAddMulArgs *>(vpArgs);
    AddMulElement(A.dpA, A.dpB, A.dScale, A.lCount, i);
}

void ScaleDoubleHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clScaleDoubleArgs *>(vpArgs);
    ScaleDoubleElement(A.dpA, A.dScale, A.lCount, i);
}

void ScaleFloatHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clScaleFloatArgs *>(vpArgs);
    ScaleFloatElement(A.fpA, A.dScale, A.lCount, i);
}

void CplxMulDoubleHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clCplxMulDoubleArgs *>(vpArgs);
    CplxMulDoubleElement(A.cpA, A.cpB, A.dScale, A.lCount, i);
}

void CplxMulFloatHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clCplxMulFloatArgs *>(vpArgs);
    CplxMulFloatElement(A.cpA, A.cpB, A.fScale, A.lCount, i);
}

void AddDoubleHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clAddDoubleArgs *>(vpArgs);
    AddDoubleElement(A.dpA, A.dpB, A.lCount, i);
}

void AddFloatHost(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clAddFloatArgs *>(vpArgs);
    AddFloatElement(A.fpA, A.fpB, A.lCount, i);
}

} // namespace

int32_t LaunchMulAccDouble(clCudaStream Stream, int32_t lBlock, double *dpOut,
                           const clGpuItem *pItems, int32_t lTaps, int32_t lCount)
{
    // lCount goes in twice: in the record it bounds the element index, and as Launch's argument it
    // sets the number of blocks.
    clMulAccDoubleArgs A{dpOut, pItems, lTaps, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(MulAccDouble), MulAccDoubleHost,
                  {Write(dpOut, lCount), Read(pItems, lCount)});
}

int32_t LaunchMulAccFloat(clCudaStream Stream, int32_t lBlock, float *fpOut,
                          const clGpuItem *pItems, int32_t lTaps, int32_t lCount)
{
    clMulAccFloatArgs A{fpOut, pItems, lTaps, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(MulAccFloat), MulAccFloatHost,
                  {Write(fpOut, lCount), Read(pItems, lCount)});
}

int32_t LaunchVecMul(clCudaStream Stream, int32_t lBlock, double *dpA, const double *dpB,
                     int32_t lCount)
{
    // dpA is both factor and result, so it is listed once, as written.
    clVecMulArgs A{dpA, dpB, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(VecMul), VecMulHost,
                  {Write(dpA, lCount), Read(dpB, lCount)});
}

int32_t LaunchAddMul(clCudaStream Stream, int32_t lBlock, double *dpA, const double *dpB,
                     double dScale, int32_t lCount)
{
    // The sum is scaled, not just dpB: 3 and 5 with a scale of 0.5 store 4 in dpA.
    clAddMulArgs A{dpA, dpB, dScale, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(AddMul), AddMulHost,
                  {Write(dpA, lCount), Read(dpB, lCount)});
}

int32_t LaunchScaleDouble(clCudaStream Stream, int32_t lBlock, double *dpA, double dScale,
                          int32_t lCount)
{
    clScaleDoubleArgs A{dpA, dScale, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(ScaleDouble), ScaleDoubleHost,
                  {Write(dpA, lCount)});
}

int32_t LaunchScaleFloat(clCudaStream Stream, int32_t lBlock, float *fpA, double dScale,
                         int32_t lCount)
{
    // The scale stays double, unlike the one in the float complex product, so the multiplication
    // itself is done in double.
    clScaleFloatArgs A{fpA, dScale, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(ScaleFloat), ScaleFloatHost,
                  {Write(fpA, lCount)});
}

int32_t LaunchCplxMulDouble(clCudaStream Stream, int32_t lBlock, clGpuDouble2 *cpA,
                            const clGpuDouble2 *cpB, double dScale, int32_t lCount)
{
    // The product replaces cpA: (1+2i)(3+4i) is -5+10i, and a scale of 0.5 stores -2.5+5i. cpB is
    // only read, so one response can serve many blocks.
    clCplxMulDoubleArgs A{cpA, cpB, dScale, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(CplxMulDouble), CplxMulDoubleHost,
                  {Write(cpA, lCount), Read(cpB, lCount)});
}

int32_t LaunchCplxMulFloat(clCudaStream Stream, int32_t lBlock, clGpuFloat2 *cpA,
                           const clGpuFloat2 *cpB, float fScale, int32_t lCount)
{
    // Unlike the double version, this one flushes subnormals at each step, so very small bins
    // become zeros.
    clCplxMulFloatArgs A{cpA, cpB, fScale, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(CplxMulFloat), CplxMulFloatHost,
                  {Write(cpA, lCount), Read(cpB, lCount)});
}

int32_t LaunchAddDouble(clCudaStream Stream, int32_t lBlock, double *dpA, const double *dpB,
                        int32_t lCount)
{
    clAddDoubleArgs A{dpA, dpB, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(AddDouble), AddDoubleHost,
                  {Write(dpA, lCount), Read(dpB, lCount)});
}

int32_t LaunchAddFloat(clCudaStream Stream, int32_t lBlock, float *fpA, const float *fpB,
                       int32_t lCount)
{
    // Operands and sum are flushed, so two subnormal inputs add up to zero.
    clAddFloatArgs A{fpA, fpB, lCount};
    return Launch(Stream, lBlock, lCount, A, AURIVALE_DEVICE_STUB(AddFloat), AddFloatHost,
                  {Write(fpA, lCount), Read(fpB, lCount)});
}
