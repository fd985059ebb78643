// The FFT convolution filter on a CUDA device: the device set-up per response, overlap-save
// and overlap-add blocks, the per-call spectrum and the read-back of the response.
#include "dsp/gpu/filtercuda.h"

#include "dsp/gpu/kernels.h"
#include "foundation/exception.h"

#include <stdexcept>
#include <type_traits>

namespace {

// Filters sample blocks by multiplying spectra on the GPU. TransformT builds the device state when
// the sample type or geometry no longer fits and leaves the response's spectrum in vpDevFilter;
// PutT takes whole blocks from InFifo, transforms, multiplies and transforms back on one stream,
// and puts the results into OutFifo. On the device, samples carry over between blocks in
// vpDevHistory, while vpDevWork and vpDevWorkSpectrum are scratch. PutT refuses to run without a
// stream, so a Transform must have succeeded first; ReleaseDevice returns the object to the state
// before it.
constexpr int32_t kBlockCap = 128;
constexpr size_t kAlign = 64;

// Set-up runs from TransformT, yet its errors carry Init's name.
const char kInit[] = "clFilterCuda::Init()";
const char kPut[] = "clFilterCuda::Put()";
const char kUnsupported[] = "clFilterCuda::Put(): unsupported convolution type";
const char kOtherType[] = "clFilterCuda::Put(): sample type differs from the set-up";

// The transforms and kernels of one sample type.
int32_t Forward(clCufftHandle Plan, double *dpIn, void *vpOut)
{
    // Overloading on the sample pointer picks the double or single transform, so the templates
    // below need no type switch. The void pointer must be a spectrum buffer of the same precision.
    return cuda_api().FftExecD2Z(Plan, dpIn, static_cast<double *>(vpOut));
}
int32_t Forward(clCufftHandle Plan, float *fpIn, void *vpOut)
{
    return cuda_api().FftExecR2C(Plan, fpIn, static_cast<float *>(vpOut));
}
int32_t Inverse(clCufftHandle Plan, void *vpIn, double *dpOut)
{
    return cuda_api().FftExecZ2D(Plan, static_cast<double *>(vpIn), dpOut);
}
int32_t Inverse(clCufftHandle Plan, void *vpIn, float *fpOut)
{
    return cuda_api().FftExecC2R(Plan, static_cast<float *>(vpIn), fpOut);
}
// The unnamed last pointer only selects the overload. Callers pass both scales, and each overload
// drops the one of the other precision.
int32_t CplxMul(clCudaStream Stream, int32_t lBlock, void *vpA, const void *vpB, double dScale,
                float fScale, int32_t lCount, double *)
{
    (void)fScale;
    return LaunchCplxMulDouble(Stream, lBlock, static_cast<clGpuDouble2 *>(vpA),
                               static_cast<const clGpuDouble2 *>(vpB), dScale, lCount);
}
int32_t CplxMul(clCudaStream Stream, int32_t lBlock, void *vpA, const void *vpB, double dScale,
                float fScale, int32_t lCount, float *)
{
    (void)dScale;
    return LaunchCplxMulFloat(Stream, lBlock, static_cast<clGpuFloat2 *>(vpA),
                              static_cast<const clGpuFloat2 *>(vpB), fScale, lCount);
}
int32_t Add(clCudaStream Stream, int32_t lBlock, double *dpA, const void *vpB, int32_t lCount)
{
    return LaunchAddDouble(Stream, lBlock, dpA, static_cast<const double *>(vpB), lCount);
}
int32_t Add(clCudaStream Stream, int32_t lBlock, float *fpA, const void *vpB, int32_t lCount)
{
    return LaunchAddFloat(Stream, lBlock, fpA, static_cast<const float *>(vpB), lCount);
}
int32_t Scale(clCudaStream Stream, int32_t lBlock, double *dpA, double dFactor, int32_t lCount)
{
    return LaunchScaleDouble(Stream, lBlock, dpA, dFactor, lCount);
}
// The factor stays double for float samples too: each sample is widened, multiplied, then rounded
// back to float.
int32_t Scale(clCudaStream Stream, int32_t lBlock, float *fpA, double dFactor, int32_t lCount)
{
    return LaunchScaleFloat(Stream, lBlock, fpA, dFactor, lCount);
}

// The DSP library's transforms run with the kernel e^(+2 pi i jk/n), cuFFT's with
// e^(-2 pi i jk/n): a spectrum moves between them conjugated.
template <typename C> void Conjugate(C *pDest, const C *pSrc, int32_t lBins)
{
    // The new value is complete before the store, so pDest may equal pSrc, as in PullResponse. A
    // second pass gives the input back: 3+4i becomes 3-4i, then 3+4i.
    for (int32_t k = 0; k < lBins; k++)
        pDest[k] = C{pSrc[k].re, -pSrc[k].im};
}

} // namespace

// A plan of -1 means no plan, which is what ReleaseDevice tests for.
clFilterCuda::clFilterCuda()
    : uSampleWidth(0), uComplexWidth(0), lDevSize(0), lDevHistory(0), vpDevHistory(nullptr),
      vpDevWork(nullptr), vpDevFilter(nullptr), vpDevWorkSpectrum(nullptr), vpDevCall(nullptr),
      fScale(0.0f), dScale(0.0), ForwardPlan(-1), InversePlan(-1)
{
}

clFilterCuda::~clFilterCuda()
{
    // The plans and buffers are bare handles that no member's destructor frees.
    ReleaseDevice();
}

void clFilterCuda::OnDiscard()
{
    // With the stream gone, PutT refuses to run until a Transform has set the device up afresh.
    ReleaseDevice();
}

// Also cleans up after a set-up that stopped half-way, and may run twice in a row, since each
// handle is reset once it is released.
void clFilterCuda::ReleaseDevice() noexcept
{
    // Queued work may still use the plans and buffers, so it has to finish before they go.
    Stream.Drain();
    clCudaApi &Api = cuda_api();
    if (InversePlan != -1) Api.FftDestroy(InversePlan);
    if (ForwardPlan != -1) Api.FftDestroy(ForwardPlan);
    InversePlan = ForwardPlan = -1;
    cuda_free(vpDevCall);
    cuda_free(vpDevWorkSpectrum);
    cuda_free(vpDevFilter);
    cuda_free(vpDevWork);
    cuda_free(vpDevHistory);
    Stream.Destroy();
    uSampleWidth = uComplexWidth = 0;
    lDevSize = lDevHistory = 0;
    Api.DeviceSynchronize();
}

// The size and width fields are written last, so a throw on the way leaves them at the zeros from
// ReleaseDevice; TransformT's handler then frees whatever was already made.
void clFilterCuda::SetUpDevice(size_t uWidth)
{
    ReleaseDevice();
    Binding.Bind(clCudaKind::Filter, kBlockCap, kInit);
    Stream.Create(kInit);
    // A real transform of N samples has N/2 + 1 distinct bins: 1024 doubles give 513 bins of 16
    // bytes, 8208 bytes per spectrum.
    const size_t uBins = static_cast<size_t>(lSize) / 2 + 1;
    const size_t uComplex = 2 * uWidth;
    const char *cpNoRoom = "clFilterCuda::Init(): cudaMalloc";
    vpDevHistory = cuda_malloc(static_cast<size_t>(lHistory) * uWidth, cpNoRoom);
    vpDevWork = cuda_malloc(static_cast<size_t>(lSize) * uWidth, cpNoRoom);
    vpDevFilter = cuda_malloc(uBins * uComplex, cpNoRoom);
    vpDevWorkSpectrum = cuda_malloc(uBins * uComplex, cpNoRoom);

    clCudaApi &Api = cuda_api();
    const bool bDouble = uWidth == sizeof(double);
    if (Api.FftPlan1d(&ForwardPlan, lSize, bDouble ? cuda::CUFFT_D2Z : cuda::CUFFT_R2C, 1) !=
            cuda::CUFFT_SUCCESS ||
        Api.FftPlan1d(&InversePlan, lSize, bDouble ? cuda::CUFFT_Z2D : cuda::CUFFT_C2R, 1) !=
            cuda::CUFFT_SUCCESS)
        throw std::runtime_error("clFilterCuda::Init(): CUDA init error 1");
    // With both plans on the object's stream, the transforms run in queue order with the copies
    // and kernels around them.
    if (Api.FftSetStream(ForwardPlan, Stream.Get()) != cuda::CUFFT_SUCCESS ||
        Api.FftSetStream(InversePlan, Stream.Get()) != cuda::CUFFT_SUCCESS)
        throw std::runtime_error("clFilterCuda::Init(): CUDA init error 2");
    cuda_check(Api.DeviceSynchronize(), kInit, "cudaDeviceSynchronize()");
    // Fresh device memory is not zero: the first block must see a silent history.
    Stream.Zero(vpDevHistory, static_cast<size_t>(lHistory) * uWidth, kInit);
    uSampleWidth = uWidth;
    uComplexWidth = uComplex;
    lDevSize = lSize;
    lDevHistory = lHistory;
    // cuFFT leaves a forward and inverse pair N times too large; this factor, applied in the
    // spectral product, undoes it. For N = 1024 it is 0.0009765625.
    dScale = 1.0 / lSize;
    fScale = 1.0f / static_cast<float>(lSize);
}

template <typename T> void clFilterCuda::TransformT(const T *pData, bool bRaw)
{
    const char *cpWhere = "clFilterCuda::Transform()";
    try {
        // The device's own copy of the sizes is compared with the host geometry. When everything
        // matches, vpDevFilter is rewritten in place and the history survives.
        if (!Stream.Exists() || uSampleWidth != sizeof(T) || lDevSize != lSize ||
            lDevHistory != lHistory)
            SetUpDevice(sizeof(T));
        // CUDA's current device is per host thread, and this call may come from another thread
        // than the set-up.
        Binding.MakeCurrent(cpWhere);
        T *pWork = static_cast<T *>(vpDevWork);
        Stream.Copy(pWork, pData, static_cast<size_t>(lSize) * sizeof(T),
                    cuda::cudaMemcpyHostToDevice, cpWhere);
        // Scaling on the device copy leaves pData untouched; for 1024 samples the factor is
        // 0.001953125.
        if (!bRaw)
            Stream.CheckLaunch(
                Scale(Stream.Get(), Binding.GetBlockSize(), pWork, 2.0 / lSize, lSize), cpWhere,
                "Scale");
        Stream.CheckFft(Forward(ForwardPlan, pWork, vpDevFilter),
                        "clFilterCuda::Transform(): CUDA exec error");
        // The queued copy may read pData until here. A failure of the queued work also shows here,
        // still inside the try.
        Stream.Wait(cpWhere);
    } catch (...) {
        // The stored response may be half written by now. Clearing bReady makes PutT throw until
        // the filter is set up again.
        ReleaseDevice();
        bReady = false;
        throw;
    }
}

void clFilterCuda::Transform(const double *dpData, bool bRaw)
{
    TransformT(dpData, bRaw);
}

void clFilterCuda::Transform(const float *fpData, bool bRaw)
{
    TransformT(fpData, bRaw);
}

void clFilterCuda::Uninitialize()
{
    ReleaseDevice();
    clFilter::Uninitialize();
}

void clFilterCuda::Reset()
{
    // The byte count comes from the device fields, which describe the buffer as allocated, not
    // from lHistory, which describes the host geometry.
    if (vpDevHistory != nullptr) {
        Stream.Zero(vpDevHistory, static_cast<size_t>(lDevHistory) * uSampleWidth,
                    "clFilterCuda::Reset()");
        Stream.Wait("clFilterCuda::Reset()");
    }
    clFilter::Reset();
}

template <typename T, typename C>
void clFilterCuda::PutT(const T *pSrc, int32_t lCount, const C *pSpectrum)
{
    // These refusals come before InFifo.Put, so a refused call adds no samples. A per-call
    // spectrum is accepted for type 1 alone.
    if (!bReady || !Stream.Exists() || (lConvType != 1 && lConvType != 2) ||
        (pSpectrum != nullptr && lConvType != 1))
        throw clXFilter(kUnsupported);
    if (uSampleWidth != sizeof(T)) throw clXFilter(kOtherType);
    Binding.MakeCurrent(kPut);
    // With no new samples the loops below still run and process any whole block waiting in InFifo.
    if (lCount > 0) InFifo.Put(pSrc, lCount);

    const clCudaStream S = Stream.Get();
    const int32_t lThreads = Binding.GetBlockSize();
    const int32_t lBins = lSize / 2 + 1;
    const size_t w = sizeof(T);
    T *pStage = static_cast<T *>(Work.GetPtr());
    T *pWork = static_cast<T *>(vpDevWork);
    T *pHistory = static_cast<T *>(vpDevHistory);
    const void *vpResponse = vpDevFilter;
    // Captures by reference, so it sees vpResponse switched to vpDevCall. The result replaces
    // pWork, and the inverse may destroy its input because that spectrum is scratch. Transform
    // results are checked after all three steps are queued, forward first, so error 1 is reported
    // when both fail.
    auto Filter = [&] {
        const int32_t lForward = Forward(ForwardPlan, pWork, vpDevWorkSpectrum);
        Stream.CheckLaunch(
            CplxMul(S, lThreads, vpDevWorkSpectrum, vpResponse, dScale, fScale, lBins, pWork), kPut,
            "CplxMul");
        const int32_t lInverse = Inverse(InversePlan, vpDevWorkSpectrum, pWork);
        Stream.CheckFft(lForward, "clFilterCuda::Put(): CUDA exec error 1");
        Stream.CheckFft(lInverse, "clFilterCuda::Put(): CUDA exec error 2");
    };
    if (lConvType == 1) {
        // Overlap-save: the window is lHistory old samples followed by lSave new ones.
        while (InFifo.Get(pStage, lSave)) {
            // vpResponse doubles as the done flag: the first block uploads the spectrum and later
            // blocks of the call skip it. A call that completes no block uploads nothing.
            if (pSpectrum != nullptr && vpResponse == vpDevFilter) {
                // The caller's bins, for this call only: the stored response stays.
                if (vpDevCall == nullptr)
                    vpDevCall = cuda_malloc(static_cast<size_t>(lBins) * sizeof(C),
                                            "clFilterCuda::Put(): cudaMalloc");
                C *pStaging = static_cast<C *>(
                    CallStaging.SetSize(static_cast<size_t>(lBins) * sizeof(C), kAlign));
                Conjugate(pStaging, pSpectrum, lBins);
                Stream.Copy(vpDevCall, pStaging, static_cast<size_t>(lBins) * sizeof(C),
                            cuda::cudaMemcpyHostToDevice, kPut);
                vpResponse = vpDevCall;
            }
            Stream.Copy(pWork + lHistory, pStage, static_cast<size_t>(lSave) * w,
                        cuda::cudaMemcpyHostToDevice, kPut);
            Stream.Copy(pWork, pHistory, static_cast<size_t>(lHistory) * w,
                        cuda::cudaMemcpyDeviceToDevice, kPut);
            // The next history is the window's tail. It is taken before Filter overwrites pWork,
            // and after the old history is in place because a long history reaches back into it:
            // with lHistory 6 and lSave 2 the tail is samples 2 to 7, of which 2 to 5 are old.
            Stream.Copy(pHistory, pWork + lSave, static_cast<size_t>(lHistory) * w,
                        cuda::cudaMemcpyDeviceToDevice, kPut);
            Filter();
            // The output comes from the middle: with lHistory 4 and lSave 4 it is samples 2 to 5
            // of 8, dropping two at each end, where circular convolution can wrap round.
            Stream.Copy(pStage, pWork + lHistory / 2, static_cast<size_t>(lSave) * w,
                        cuda::cudaMemcpyDeviceToHost, kPut);
            // pStage holds the output only once the queue is done, and the next turn reuses it for
            // input.
            Stream.Wait(kPut);
            OutFifo.Put(pStage, lSave);
        }
    } else {
        while (InFifo.Get(pStage, lHalf)) {
            // pWork still holds the previous result. The zeros also give the convolution's tail
            // room; without them it would wrap round into the head.
            Stream.Zero(pWork + lHalf, static_cast<size_t>(lSize - lHalf) * w, kPut);
            Stream.Copy(pWork, pStage, static_cast<size_t>(lHalf) * w, cuda::cudaMemcpyHostToDevice,
                        kPut);
            Filter();
            // The previous block's tail joins this block's head before pHistory takes the new
            // tail. With lHalf 4, samples 4 to 7 of this result are held back and added to samples
            // 0 to 3 of the next.
            Stream.CheckLaunch(Add(S, lThreads, pWork, pHistory, lHalf), kPut, "Add");
            Stream.Copy(pHistory, pWork + lHalf, static_cast<size_t>(lHalf) * w,
                        cuda::cudaMemcpyDeviceToDevice, kPut);
            Stream.Copy(pStage, pWork, static_cast<size_t>(lHalf) * w, cuda::cudaMemcpyDeviceToHost,
                        kPut);
            Stream.Wait(kPut);
            OutFifo.Put(pStage, lHalf);
        }
    }
}

void clFilterCuda::Put(const double *dpSrc, int32_t lCount, const clDSPComplexD *cdpSpectrum)
{
    // PutT reads a null spectrum as a request for the stored response, so null is refused here
    // rather than quietly filtered with that.
    if (cdpSpectrum == nullptr) throw clXFilter(kUnsupported);
    PutT(dpSrc, lCount, cdpSpectrum);
}

void clFilterCuda::Put(const float *fpSrc, int32_t lCount, const clDSPComplexF *cfpSpectrum)
{
    if (cfpSpectrum == nullptr) throw clXFilter(kUnsupported);
    PutT(fpSrc, lCount, cfpSpectrum);
}

void clFilterCuda::Put(const double *dpSrc, int32_t lCount)
{
    // The typed null fixes the bin type C and selects the stored response.
    PutT(dpSrc, lCount, static_cast<const clDSPComplexD *>(nullptr));
}

void clFilterCuda::Put(const float *fpSrc, int32_t lCount)
{
    PutT(fpSrc, lCount, static_cast<const clDSPComplexF *>(nullptr));
}

void clFilterCuda::PullResponse()
{
    CheckDesigned("GetResponse");
    // Without a device set-up, FilterSpectrum is left as it is.
    if (!Stream.Exists()) return;
    const char *cpWhere = "clFilterCuda::GetResponse()";
    const int32_t lBins = lSize / 2 + 1;
    Stream.Copy(FilterSpectrum.GetPtr(), vpDevFilter, static_cast<size_t>(lBins) * uComplexWidth,
                cuda::cudaMemcpyDeviceToHost, cpWhere);
    Stream.Wait(cpWhere);
    // The set-up's sample type decides the bin layout, whatever type the caller asks for. The
    // conjugation must follow the wait, since the bins may not have arrived before it.
    if (uSampleWidth == sizeof(double)) {
        auto *pBins = static_cast<clDSPComplexD *>(FilterSpectrum.GetPtr());
        Conjugate(pBins, pBins, lBins);
    } else {
        auto *pBins = static_cast<clDSPComplexF *>(FilterSpectrum.GetPtr());
        Conjugate(pBins, pBins, lBins);
    }
}

void clFilterCuda::GetResponse(clDSPComplexD *cdpSpectrum)
{
    // Refreshes the host copy before the base method uses it; the other overloads follow the same
    // order.
    PullResponse();
    clFilter::GetResponse(cdpSpectrum);
}

void clFilterCuda::GetResponse(clDSPComplexF *cfpSpectrum)
{
    PullResponse();
    clFilter::GetResponse(cfpSpectrum);
}

void clFilterCuda::GetResponse(double *dpValues)
{
    PullResponse();
    clFilter::GetResponse(dpValues);
}

void clFilterCuda::GetResponse(float *fpValues)
{
    PullResponse();
    clFilter::GetResponse(fpValues);
}

bool clFilterCuda::IsCuda()
{
    return true;
}
