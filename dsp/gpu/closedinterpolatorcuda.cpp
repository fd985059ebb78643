// The closed-form interpolator on a CUDA device: windowed block, short forward and long
// inverse transform, and the overlap of the normal and fast schemes, one stream wait a block.
#include "dsp/gpu/closedinterpolatorcuda.h"

#include "dsp/dspop/dspop.h"
#include "dsp/gpu/kernels.h"
#include "foundation/alloc.h"

#include <cstring>
#include <stdexcept>

namespace {

// Limits lFactor * lLength to 2^26 points, which keeps lBlock, lBins and the plan sizes within
// int32_t.
constexpr int64_t kMaxBlock = int64_t{1} << 26;
constexpr int32_t kBlockCap = 128;
constexpr size_t kAlign = 64;
constexpr double kTukeyAlpha = 0.5;

const char kWhereProcess[] = "clClosedInterpolatorCuda::Process()";
const char kNoRoom[] = "clClosedInterpolatorCuda::Initialize(): cudaMalloc()";
const char kInitError[] = "clClosedInterpolatorCuda::Initialize(): CUDA init error";

// llCount is in elements of T, not bytes. The result is a device address: host code may pass it to
// copies, launches and transforms but must not dereference it.
template <typename T> T *DeviceArray(int64_t llCount)
{
    return static_cast<T *>(cuda_malloc(static_cast<size_t>(llCount) * sizeof(T), kNoRoom));
}

} // namespace

clClosedInterpolatorCuda::clClosedInterpolatorCuda()
    : dpDevOverlap(nullptr), dpDevWork(nullptr), dpDevSpectrum(nullptr), dpDevWindow(nullptr),
      ForwardPlan(-1), InversePlan(-1)
{
}

clClosedInterpolatorCuda::~clClosedInterpolatorCuda()
{
    ReleaseDevice();
}

// The order matters: bReady falls first so that Process refuses work, then the stream is drained
// so that nothing queued still uses the plans or buffers being released. Plans at -1 and null
// pointers are skipped, so a partly built object can be released, and so can one already released.
void clClosedInterpolatorCuda::ReleaseDevice() noexcept
{
    bReady = false;
    Stream.Drain();
    clCudaApi &Api = cuda_api();
    if (InversePlan != -1) Api.FftDestroy(InversePlan);
    if (ForwardPlan != -1) Api.FftDestroy(ForwardPlan);
    InversePlan = ForwardPlan = -1;
    void *vpBuffers[] = {dpDevWindow, dpDevSpectrum, dpDevWork, dpDevOverlap};
    for (void *&vpBuffer : vpBuffers)
        cuda_free(vpBuffer);
    // The loop nulled only the copies held in vpBuffers; without this line the next release would
    // free the same addresses again.
    dpDevWindow = dpDevSpectrum = dpDevWork = dpDevOverlap = nullptr;
    Stream.Destroy();
    Api.DeviceSynchronize();
}

void clClosedInterpolatorCuda::Initialize(int32_t lFactor, int32_t lLengthP, int32_t bNormalP)
{
    ReleaseDevice();
    if (lFactor < 1) throw std::range_error("clClosedInterpolatorCuda::Initialize(): lFactor <= 0");
    if (!IsPowerOfTwo(lFactor) || !IsPowerOfTwo(lLengthP) || lLengthP < 4)
        throw std::range_error(
            "clClosedInterpolatorCuda::Initialize(): lFactor or lLength not a power of two");
    // Multiplied in 64 bits because a product such as 65536 * 65536 does not fit in int32_t and
    // would defeat the limit test below.
    const int64_t llBlock = int64_t{lFactor} * lLengthP;
    if (llBlock > kMaxBlock)
        throw std::range_error(
            "clClosedInterpolatorCuda::Initialize(): lFactor * lLength too large");

    try {
        Binding.Bind(clCudaKind::ClosedInterpolator, kBlockCap,
                     "clClosedInterpolatorCuda::Initialize()");
        bNormal = bNormalP;
        bPrimed = false;
        lLength = lLengthP;
        lBlock = static_cast<int32_t>(llBlock);
        // The normal scheme advances by L/4 and the fast one by L/2, and lShift matches, so each
        // block yields its new input times lFactor. With L = 1024 and factor 4, normal takes 256
        // samples and gives 4096 >> 2 = 1024; fast takes 512 and gives 2048.
        lKeep = bNormal != 0 ? (lLength / 4) * 3 : lLength / 2;
        lShift = bNormal != 0 ? 2 : 1;
        lBins = lBlock / 2 + 1;
        Work.SetSize(static_cast<size_t>(lBlock) * sizeof(double), kAlign);
        Tail.SetSize(static_cast<size_t>(lKeep) * sizeof(double), kAlign);

        Stream.Create("clClosedInterpolatorCuda::Initialize()");
        dpDevOverlap = DeviceArray<double>(lBlock >> lShift);
        dpDevWork = DeviceArray<double>(lBlock);
        dpDevSpectrum = DeviceArray<double>(2 * static_cast<int64_t>(lBins));
        dpDevWindow = DeviceArray<double>(lLength);
        clCudaApi &Api = cuda_api();
        cuda_check(Api.DeviceSynchronize(), "clClosedInterpolatorCuda::Initialize()",
                   "cudaDeviceSynchronize()");
        // Needs the sizes, stream and buffers set above. cudaMalloc leaves memory uninitialised,
        // and the normal scheme reads dpDevOverlap before any block has filled it.
        Reset();

        if (Api.FftPlan1d(&ForwardPlan, lLength, cuda::CUFFT_D2Z, 1) != cuda::CUFFT_SUCCESS ||
            Api.FftPlan1d(&InversePlan, lBlock, cuda::CUFFT_Z2D, 1) != cuda::CUFFT_SUCCESS ||
            Api.FftSetStream(ForwardPlan, Stream.Get()) != cuda::CUFFT_SUCCESS ||
            Api.FftSetStream(InversePlan, Stream.Get()) != cuda::CUFFT_SUCCESS)
            throw std::runtime_error(kInitError);

        clDSPAlloc Window;
        auto *dpWindow = static_cast<double *>(
            Window.SetSize(static_cast<size_t>(lLength) * sizeof(double), kAlign));
        pDSP->WinTukey(dpWindow, kTukeyAlpha, lLength);
        // cuFFT does not normalise. A constant 1 with L = 8 gives a zero-frequency bin of 8, which
        // the inverse turns into 8 at every output point whatever its length; the factor 1/8
        // restores 1.
        pDSP->Mul(dpWindow, 1.0 / lLength, lLength);
        Stream.Copy(dpDevWindow, dpWindow, static_cast<size_t>(lLength) * sizeof(double),
                    cuda::cudaMemcpyHostToDevice, "clClosedInterpolatorCuda::Initialize()");
        // Window is host memory that goes away with this scope, so the queued upload has to finish
        // first.
        Stream.Wait("clClosedInterpolatorCuda::Initialize()");
    } catch (...) {
        ReleaseDevice();
        throw;
    }
    bReady = true;
}

bool clClosedInterpolatorCuda::Process(double *dpDest, int32_t lDstLen, const double *dpSrc,
                                       int32_t lSrcLen)
{
    if (!bReady) return false;
    Binding.MakeCurrent(kWhereProcess);
    if (lSrcLen < 0) lSrcLen = 0;
    const int32_t lNew = lLength - lKeep;
    if (!bPrimed) {
        // On the first call, zeros go in ahead of a short input so that one block can be formed at
        // once: with lNew = 256 and 100 samples, 156 zeros precede them.
        if (lNew - lSrcLen >= 1) {
            clDSPAlloc Zeros;
            const auto *dpZeros = static_cast<const double *>(
                Zeros.SetSizeZero(static_cast<size_t>(lNew - lSrcLen) * sizeof(double), kAlign));
            InFifo.Put(dpZeros, lNew - lSrcLen);
        }
        bPrimed = true;
    }
    InFifo.Put(dpSrc, lSrcLen);

    clCudaApi &Api = cuda_api();
    auto *dpWork = static_cast<double *>(Work.GetPtr());
    auto *dpTail = static_cast<double *>(Tail.GetPtr());
    const int32_t lQuarter = lBlock / 4;
    const int32_t lCount = lBlock >> lShift;
    const size_t uCount = static_cast<size_t>(lCount) * sizeof(double);
    const int32_t lThreads = Binding.GetBlockSize();
    while (InFifo.Get(dpWork + lKeep, lNew)) {
        std::memcpy(dpWork, dpTail, static_cast<size_t>(lKeep) * sizeof(double));
        // The last lKeep samples become the head of the next block. This must follow the copy
        // above, which still needs the old tail.
        std::memcpy(dpTail, dpWork + lNew, static_cast<size_t>(lKeep) * sizeof(double));
        Stream.Copy(dpDevWork, dpWork, static_cast<size_t>(lLength) * sizeof(double),
                    cuda::cudaMemcpyHostToDevice, kWhereProcess);
        // The forward transform writes only lLength / 2 + 1 of the lBins bins. The rest must be
        // zero for the longer inverse to interpolate, and they are cleared for each block because
        // the inverse may overwrite its input.
        Stream.Zero(dpDevSpectrum, static_cast<size_t>(lBins) * 2 * sizeof(double), kWhereProcess);
        Stream.CheckLaunch(LaunchVecMul(Stream.Get(), lThreads, dpDevWork, dpDevWindow, lLength),
                           kWhereProcess, "VecMul");
        const int32_t lForward = Api.FftExecD2Z(ForwardPlan, dpDevWork, dpDevSpectrum);
        const int32_t lInverse = Api.FftExecZ2D(InversePlan, dpDevSpectrum, dpDevWork);
        Stream.CheckFft(lForward, "clClosedInterpolatorCuda::Process(): CUDA exec error 1");
        Stream.CheckFft(lInverse, "clClosedInterpolatorCuda::Process(): CUDA exec error 2");
        // Blocks advance by a quarter, so the second quarter of this block covers the same time as
        // the third quarter of the previous one, held in dpDevOverlap. The two estimates are
        // combined with weight 0.5.
        if (bNormal != 0) {
            Stream.CheckLaunch(LaunchAddMul(Stream.Get(), lThreads, dpDevOverlap,
                                            dpDevWork + lQuarter, 0.5, lCount),
                               kWhereProcess, "AddMul");
            Stream.Copy(dpWork, dpDevOverlap, uCount, cuda::cudaMemcpyDeviceToHost, kWhereProcess);
            // Queued after the copy to the host, since it replaces the values being delivered with
            // this block's third quarter for the next round.
            Stream.Copy(dpDevOverlap, dpDevWork + 2 * lQuarter, uCount,
                        cuda::cudaMemcpyDeviceToDevice, kWhereProcess);
        } else {
            Stream.Copy(dpWork, dpDevWork + lQuarter, uCount, cuda::cudaMemcpyDeviceToHost,
                        kWhereProcess);
        }
        // dpWork is both the upload source and the download target, so the stream must be idle
        // before the result is read or the next block overwrites it.
        Stream.Wait(kWhereProcess);
        OutFifo.Put(dpWork, lCount);
    }
    return OutFifo.Get(dpDest, lDstLen);
}

bool clClosedInterpolatorCuda::Process(float *, int32_t, const float *, int32_t)
{
    throw std::runtime_error("clClosedInterpolatorCuda::Initialize(): float not supported");
}

void clClosedInterpolatorCuda::Reset()
{
    InFifo.Reset();
    OutFifo.Reset();
    Work.Zero();
    Tail.Zero();
    if (!Stream.Exists()) return;
    const char *cpWhere = "clClosedInterpolatorCuda::Reset()";
    clCudaApi &Api = cuda_api();
    // Sizes are in the same order as vpBuffers. The window is left out because only Initialize
    // uploads it.
    const size_t uSizes[] = {static_cast<size_t>(lBlock >> lShift) * sizeof(double),
                             static_cast<size_t>(lBlock) * sizeof(double),
                             static_cast<size_t>(lBins) * 2 * sizeof(double)};
    void *vpBuffers[] = {dpDevOverlap, dpDevWork, dpDevSpectrum};
    for (int32_t i = 0; i < 3; i++) {
        if (vpBuffers[i] == nullptr) continue;
        if (Api.MemsetAsync(vpBuffers[i], 0, uSizes[i], Stream.Get()) != cuda::cudaSuccess) {
            Stream.Drain();
            throw std::runtime_error("clClosedInterpolatorCuda::Reset(): cudaMemset()");
        }
    }
    Stream.Wait(cpWhere);
}

bool clClosedInterpolatorCuda::IsCuda()
{
    return true;
}
