// The polyphase engine on a CUDA device: the device coefficient table, the history kept on
// the device, and one queue of copies and one dot-product launch per call.
#include "dsp/gpu/polyphasecuda.h"

#include "dsp/dspop/dspop.h"
#include "dsp/gpu/cudaalloc.h"
#include "dsp/gpu/kernels.h"
#include "dsp/resampling/polyphasedesign.h"
#include "foundation/alloc.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Rows start every 32 doubles (256 bytes) on the device.
constexpr int64_t kRowAlign = 32;
// The largest block size IntInit accepts when it binds the device.
constexpr int32_t kBlockCap = 256;
// Alignment in bytes of the two host arrays, the staging table and the items.
constexpr size_t kAlign = 64;

} // namespace

clPolyphaseCuda::clPolyphaseCuda()
    : llTableBytes(0), llHistoryBytes(0), llInputBytes(0), llOutputBytes(0), llItemBytes(0),
      vpInput(nullptr), vpOutput(nullptr), vpHistory(nullptr), vpItems(nullptr),
      pCudaTable(nullptr), lHistoryWidth(0)
{
}

clPolyphaseCuda::~clPolyphaseCuda()
{
    Release();
}

// Only the holder whose Release() ends the count deletes the table, so copies made by operator=
// keep working after this object lets go. The pointer is cleared in either case, which makes a
// second call do nothing.
void clPolyphaseCuda::ReleaseCudaTable() noexcept
{
    if (pCudaTable == nullptr) return;
    if (pCudaTable->Release()) delete pCudaTable; // the destructor frees the buffer
    pCudaTable = nullptr;
}

void clPolyphaseCuda::Release()
{
    // Queued copies and kernels may still use the buffers, so the stream is drained before any of
    // them is freed.
    Stream.Drain();
    cuda_free(vpItems);
    cuda_free(vpOutput);
    cuda_free(vpInput);
    cuda_free(vpHistory);
    llItemBytes = llOutputBytes = llInputBytes = llHistoryBytes = 0;
    // Null rows are what Run tests for: calls return 0 until a later set-up installs a table.
    dppRows.reset();
    ReleaseCudaTable();
    llTableBytes = 0;
    Stream.Destroy();
    cuda_api().DeviceSynchronize();
}

// The design stores its coefficients tap by tap across the phases. This turns them into one row
// per phase, and works entirely on new objects until the upload has finished, so a failure leaves
// the old table in use.
void clPolyphaseCuda::SetCoeffs(const clPolyphaseDesign &Design)
{
    const int32_t lNewTaps = Design.GetTaps();
    const int32_t lNewPhases = Design.GetPhases();
    // Rounds the row length up to a multiple of 32: 32 taps give (32 + 31) / 32 * 32 = 32, and 33
    // taps give 64.
    const int64_t llRow = (static_cast<int64_t>(lNewTaps) + kRowAlign - 1) / kRowAlign * kRowAlign;
    const int64_t llTable = llRow * lNewPhases;
    const int64_t llBytes = llTable * static_cast<int64_t>(sizeof(double));
    // Passing this test also makes the later narrowing of llTable to int32_t exact, since the
    // table then has fewer than 2^28 doubles.
    if (llBytes > INT32_MAX)
        throw std::range_error("clPolyphaseCuda::SetCoeffs(): table too large");

    // Zeroed memory, so the padding behind each row's last tap is 0 without being written.
    clDSPAlloc Staging;
    double *dpStaging =
        static_cast<double *>(Staging.SetSizeZero(static_cast<size_t>(llBytes), kAlign));
    const double *dpCoeffs = Design.GetCoeffs();
    for (int32_t p = 0; p < lNewPhases; p++) {
        double *dpRow = dpStaging + p * llRow;
        // Tap j of phase p lies at p + j * phases: with 3 phases, tap 2 of phase 1 is coefficient
        // 1 + 2 * 3 = 7.
        for (int32_t j = 0; j < lNewTaps; j++)
            dpRow[j] = dpCoeffs[p + static_cast<int64_t>(j) * lNewPhases];
        // Reverses just the taps and leaves the padding at the end, so taps a, b, c become c, b,
        // a, 0 and so on. The kernel can then walk window and row forwards together.
        pDSP->Reverse(dpRow, lNewTaps);
    }

    // Allocated ahead of the device table: if this throws, there is no table to give back.
    std::unique_ptr<const double *[]> NewRows(new const double *[static_cast<size_t>(lNewPhases)]);
    auto *pNewTable = new clWeakCudaAlloc;
    double *dpTable = nullptr;
    try {
        dpTable = static_cast<double *>(pNewTable->SetSize(static_cast<size_t>(llBytes)));
        Stream.Copy(dpTable, dpStaging, static_cast<size_t>(llBytes), cuda::cudaMemcpyHostToDevice,
                    "clPolyphaseCuda::SetCoeffs()");
        // The staging block dies with this call, so the upload must be complete before it returns.
        Stream.Wait("clPolyphaseCuda::SetCoeffs()");
    } catch (...) {
        pNewTable->Release(); // the creator's share: the count ends at 0
        delete pNewTable;
        throw;
    }
    // These are device addresses held in a host array. The host computes with them but must not
    // read through them.
    for (int32_t p = 0; p < lNewPhases; p++)
        NewRows[static_cast<size_t>(p)] = dpTable + p * llRow;

    // From here on nothing throws, so the table, its rows and the sizes that describe them change
    // together.
    ReleaseCudaTable();
    pCudaTable = pNewTable;
    dppRows = std::move(NewRows);
    lTaps = lNewTaps;
    lPhases = lNewPhases;
    lTableSize = static_cast<int32_t>(llTable);
    llTableBytes = llBytes;
}

// Needs lTaps, bDecimate and the ratio already set, since they fix the history's size and the
// accumulator's start. Initialize and operator= therefore call it last.
void clPolyphaseCuda::IntInit()
{
    Binding.Bind(clCudaKind::Polyphase, kBlockCap, "clPolyphaseCuda::IntInit()");
    cuda_free(vpHistory);
    // Recorded as empty before the allocation, so a throw does not leave the size of a freed
    // buffer behind.
    llHistoryBytes = 0;
    // Eight bytes per tap hold a double or a float, which lets ConvertHistory change the type in
    // place. A negative tap count is taken as 0.
    const int64_t llBytes = static_cast<int64_t>(std::max(lTaps, 0)) * 8;
    vpHistory =
        cuda_malloc(static_cast<size_t>(llBytes), "clPolyphaseCuda::IntInit(): cudaMalloc()");
    llHistoryBytes = llBytes;
    Stream.Zero(vpHistory, static_cast<size_t>(llBytes), "clPolyphaseCuda::IntInit()");
    Stream.Wait("clPolyphaseCuda::IntInit()");
    lAccum = bDecimate ? lDown : lUp;
    // Zero bytes read as 0.0 in both types, so the first call of either type needs no conversion.
    lHistoryWidth = 0;
}

void clPolyphaseCuda::Initialize(const clPolyphaseDesign &Design)
{
    Release();
    try {
        Stream.Create("clPolyphaseCuda::Initialize()");
        int32_t lNewUp = 1;
        int32_t lNewDown = 1;
        Design.GetRatio(lNewUp, lNewDown);
        lUp = lNewUp;
        lDown = lNewDown;
        bDecimate = Design.IsDecimator();
        SetCoeffs(Design);
        IntInit();
    } catch (...) {
        Release();
        throw;
    }
}

// Everything this object holds is released before the source's type is checked. Afterwards the two
// objects share only the coefficient table; stream, history and work buffers are this object's
// own.
clPolyphase &clPolyphaseCuda::operator=(const clPolyphase &Other)
{
    // Without this test, self-assignment would release the very table it is about to share.
    if (this == &Other) return *this;
    Release();
    const auto *pOther = dynamic_cast<const clPolyphaseCuda *>(&Other);
    if (pOther == nullptr)
        throw std::runtime_error(
            "clPolyphaseCuda::operator=(): source is not type clPolyphaseCuda");
    try {
        Stream.Create("clPolyphaseCuda::operator=()");
        bDecimate = pOther->bDecimate;
        lTableSize = pOther->lTableSize;
        lTaps = pOther->lTaps;
        lPhases = pOther->lPhases;
        lUp = pOther->lUp;
        lDown = pOther->lDown;
        // A source without a table is accepted: this object then has no rows either, and its calls
        // return 0.
        if (pOther->pCudaTable != nullptr && pOther->dppRows != nullptr) {
            // Made before AddRef, so a failing allocation cannot leave the shared count one too
            // high. The copied addresses stay valid for as long as this object keeps its share.
            std::unique_ptr<const double *[]> NewRows(
                new const double *[static_cast<size_t>(lPhases)]);
            std::copy(pOther->dppRows.get(), pOther->dppRows.get() + lPhases, NewRows.get());
            pOther->pCudaTable->AddRef();
            pCudaTable = pOther->pCudaTable;
            llTableBytes = pOther->llTableBytes;
            dppRows = std::move(NewRows);
        }
        IntInit();
    } catch (...) {
        Release();
        throw;
    }
    return *this;
}

// The three sizes are in bytes.
void clPolyphaseCuda::CheckBufSizes(int64_t llInput, int64_t llOutput, int64_t llItems)
{
    // Nothing is queued here (every call ends waiting for its stream). A buffer grows when
    // a call needs more and is kept for smaller calls: each allocation waits for the whole
    // device.
    auto Grow = [](void *&vpBuffer, int64_t &llSize, int64_t llNeeded) {
        if (llNeeded <= llSize) return;
        cuda_free(vpBuffer);
        // If the allocation below throws, the size of 0 makes the next call allocate again instead
        // of using the freed buffer.
        llSize = 0;
        vpBuffer = cuda_malloc(static_cast<size_t>(llNeeded),
                               "clPolyphaseCuda::CheckBufSizes(): cudaMalloc");
        llSize = llNeeded;
    };
    Grow(vpInput, llInputBytes, llInput);
    Grow(vpOutput, llOutputBytes, llOutput);
    Grow(vpItems, llItemBytes, llItems);
}

// Checks and phase stepping run first on the host; only then is the whole job queued in stream
// order. The input buffer holds lTaps samples of history followed by the lSrcLen new ones, so
// windows can reach back across the call boundary without a special case.
template <typename T>
int32_t clPolyphaseCuda::Run(bool bDecimateRule, T *pDest, int32_t lDstLen, const T *pSrc,
                             int32_t lSrcLen)
{
    constexpr bool bFloat = std::is_same_v<T, float>;
    const char *cpWhere =
        bDecimateRule ? "clPolyphaseCuda::Decimate()" : "clPolyphaseCuda::Interpolate()";
    if (lSrcLen <= 0 || dppRows == nullptr || lTaps <= 0) return 0;
    const char *cpCountError = bDecimateRule
                                   ? "clPolyphaseCuda::Decimate(): lDstCount >= lDstLen"
                                   : "clPolyphaseCuda::Interpolate(): lDstCount >= lDstLen";
    const char *cpWindowError =
        bFloat ? (bDecimateRule ? "clPolyphaseCuda::Decimate(): fpPos > fpEnd"
                                : "clPolyphaseCuda::Interpolate(): fpPos > fpEnd")
               : (bDecimateRule ? "clPolyphaseCuda::Decimate(): dpPos > dpEnd"
                                : "clPolyphaseCuda::Interpolate(): dpPos > dpEnd");
    // CUDA keeps its current device per host thread, and the caller's thread may differ from the
    // one that ran the set-up.
    Binding.MakeCurrent(cpWhere);
    if (lHistoryWidth != 0 && lHistoryWidth != static_cast<int32_t>(sizeof(T)))
        ConvertHistory<T>(cpWhere);

    const int64_t w = static_cast<int64_t>(sizeof(T));
    const int64_t llDst = std::max(lDstLen, 0);
    // History and new samples share one buffer: 64 taps and 1000 doubles need (1000 + 64) * 8 =
    // 8512 bytes. Each possible output has one item.
    CheckBufSizes((static_cast<int64_t>(lSrcLen) + lTaps) * w, llDst * w,
                  llDst * static_cast<int64_t>(sizeof(_item)));
    auto *pItems =
        static_cast<_item *>(Items.SetSize(static_cast<size_t>(llDst) * sizeof(_item), kAlign));

    // The accumulator moves in a copy, committed only when the call succeeds.
    T *pInput = static_cast<T *>(vpInput);
    int32_t lPhase = lAccum;
    int32_t lPos = 0;
    // Runs before the first copy, so a range error leaves the stream empty and the history and
    // lAccum as they were. The items are built from device addresses, since pInput points into the
    // device buffer.
    const int32_t lCount = StepItems(bDecimateRule, static_cast<const T *>(pInput), pItems, lDstLen,
                                     lSrcLen, lPhase, lPos, cpCountError, cpWindowError);

    const size_t uHistory = static_cast<size_t>(lTaps) * sizeof(T);
    Stream.Copy(pInput + lTaps, pSrc, static_cast<size_t>(lSrcLen) * sizeof(T),
                cuda::cudaMemcpyHostToDevice, cpWhere);
    // The old history must be copied out before the next copy overwrites it; the stream's order
    // guarantees that.
    Stream.Copy(pInput, vpHistory, uHistory, cuda::cudaMemcpyDeviceToDevice, cpWhere);
    // The lTaps samples from lPos on become the next call's history: with 4 taps and lPos = 10,
    // these are entries 10 to 13 of the input buffer. They can include new samples, so this copy
    // has to follow the upload.
    Stream.Copy(vpHistory, pInput + lPos, uHistory, cuda::cudaMemcpyDeviceToDevice, cpWhere);
    Stream.Copy(vpItems, pItems, static_cast<size_t>(lCount) * sizeof(_item),
                cuda::cudaMemcpyHostToDevice, cpWhere);
    // The kernel reads the host's _item bytes as clGpuItem, so the two types must keep the same
    // layout.
    const auto *pDeviceItems = static_cast<const clGpuItem *>(vpItems);
    if constexpr (bFloat)
        Stream.CheckLaunch(LaunchMulAccFloat(Stream.Get(), Binding.GetBlockSize(),
                                             static_cast<float *>(vpOutput), pDeviceItems, lTaps,
                                             lCount),
                           cpWhere, "MulAccFloat");
    else
        Stream.CheckLaunch(LaunchMulAccDouble(Stream.Get(), Binding.GetBlockSize(),
                                              static_cast<double *>(vpOutput), pDeviceItems, lTaps,
                                              lCount),
                           cpWhere, "MulAccDouble");
    Stream.Copy(pDest, vpOutput, static_cast<size_t>(lCount) * sizeof(T),
                cuda::cudaMemcpyDeviceToHost, cpWhere);
    // After this wait the results are in pDest, the caller may reuse pSrc, and the next call may
    // regrow buffers that no queued work uses.
    Stream.Wait(cpWhere);
    lAccum = lPhase;
    lHistoryWidth = static_cast<int32_t>(sizeof(T));
    return lCount;
}

// Needs a history written in the other type; Run calls it only when the recorded width is neither
// 0 nor sizeof(T).
template <typename T> void clPolyphaseCuda::ConvertHistory(const char *cpWhere)
{
    // The history holds the last call's samples in the other type: T's values of them.
    using Other = std::conditional_t<std::is_same_v<T, float>, double, float>;
    const size_t uTaps = static_cast<size_t>(lTaps);
    std::vector<Other> Old(uTaps);
    std::vector<T> New(uTaps);
    Stream.Copy(Old.data(), vpHistory, uTaps * sizeof(Other), cuda::cudaMemcpyDeviceToHost,
                cpWhere);
    // The host reads Old next, so the download must have finished.
    Stream.Wait(cpWhere);
    std::copy(Old.begin(), Old.end(), New.begin());
    Stream.Copy(vpHistory, New.data(), uTaps * sizeof(T), cuda::cudaMemcpyHostToDevice, cpWhere);
    // New is a local vector, so the upload must end before it is destroyed.
    Stream.Wait(cpWhere);
    lHistoryWidth = static_cast<int32_t>(sizeof(T));
}

// The four conversion calls share one accumulator and one history, so each continues where the
// last one stopped, whatever its sample type.
int32_t clPolyphaseCuda::Interpolate(double *dpDest, int32_t lDstLen, const double *dpSrc,
                                     int32_t lSrcLen)
{
    return Run(false, dpDest, lDstLen, dpSrc, lSrcLen);
}

int32_t clPolyphaseCuda::Interpolate(float *fpDest, int32_t lDstLen, const float *fpSrc,
                                     int32_t lSrcLen)
{
    return Run(false, fpDest, lDstLen, fpSrc, lSrcLen);
}

int32_t clPolyphaseCuda::Decimate(double *dpDest, int32_t lDstLen, const double *dpSrc,
                                  int32_t lSrcLen)
{
    return Run(true, dpDest, lDstLen, dpSrc, lSrcLen);
}

int32_t clPolyphaseCuda::Decimate(float *fpDest, int32_t lDstLen, const float *fpSrc,
                                  int32_t lSrcLen)
{
    return Run(true, fpDest, lDstLen, fpSrc, lSrcLen);
}

void clPolyphaseCuda::Reset()
{
    // A released object has no history buffer; only the host fields are then set.
    if (vpHistory != nullptr) {
        Stream.Zero(vpHistory, static_cast<size_t>(llHistoryBytes), "clPolyphaseCuda::Reset()");
        Stream.Wait("clPolyphaseCuda::Reset()");
    }
    lAccum = bDecimate ? lDown : lUp;
    lHistoryWidth = 0;
}

bool clPolyphaseCuda::IsCuda()
{
    return true;
}
