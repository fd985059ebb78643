// The CPU emulation of the CUDA runtime and cuFFT that tests install.
#include "platform/cuda/backend.h"
#include "platform/cuda/test_hooks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <set>

using namespace cuda;

// A stream's queue of work; each item returns its error code.
struct clCudaStreamImpl {
    // Holds work queued but not yet run. RunQueue empties it, in order, when the stream or the
    // whole device is synchronised or the stream is destroyed.
    std::deque<std::function<int32_t()>> Queue;
};

namespace {

// Bumped by each installation, so that a thread's current device from an earlier
// emulation does not carry over.
std::atomic<uint64_t> g_uGeneration{0};

// The starting generation 0 matches no emulation, because the counter is incremented before its
// first use; such a thread is taken to be on device 0.
struct clThreadDevice {
    uint64_t uGeneration = 0;
    int32_t lDevice = 0;
};
thread_local clThreadDevice t_Device;

// One allocation. Data owns the bytes, and moving the block leaves their address unchanged, so the
// address can serve as the key in Arena.
struct clBlock {
    size_t uBytes;
    uint64_t uTag; // allocation number, for the messages
    std::unique_ptr<unsigned char[]> Data;
};

struct clPlan {
    int32_t lSize;
    FftType eType;
    clCudaStream Stream;
};

// Plays the device in host memory. Work for a created stream is checked at once but run later, in
// RunQueue, as real asynchronous work may be; work for the null stream runs immediately. The same
// object serves the stages as clCudaApi and the tests as clEmulation, and the clCudaApi calls that
// touch its state share one mutex.
class clCudaEmulation final : public clCudaApi, public cuda_test::clEmulation {
public:
    // The same seed gives the same block orders for the same launches. The new generation number
    // makes current devices set under an earlier emulation void.
    explicit clCudaEmulation(const cuda_test::clEmuConfig &ConfigIn)
        : Cfg(ConfigIn), Shuffle(ConfigIn.uSeed), uGeneration(++g_uGeneration)
    {
    }

    // clEmulation
    cuda_test::clEmuConfig &Config() override { return Cfg; }
    // Counts the calls that go through Enter; the observers here do not count themselves.
    int64_t CallCount() const override
    {
        std::lock_guard<std::recursive_mutex> Lock(Mutex);
        return lCalls;
    }
    int32_t CurrentDevice() const override { return ThreadDevice(); }
    int32_t LiveAllocations() const override
    {
        std::lock_guard<std::recursive_mutex> Lock(Mutex);
        return static_cast<int32_t>(Arena.size());
    }
    int32_t LiveStreams() const override
    {
        std::lock_guard<std::recursive_mutex> Lock(Mutex);
        return static_cast<int32_t>(Streams.size());
    }
    int32_t LivePlans() const override
    {
        std::lock_guard<std::recursive_mutex> Lock(Mutex);
        return static_cast<int32_t>(Plans.size());
    }
    int32_t Violations() const override
    {
        std::lock_guard<std::recursive_mutex> Lock(Mutex);
        return lViolations;
    }
    std::string LastViolation() const override
    {
        std::lock_guard<std::recursive_mutex> Lock(Mutex);
        return strLastViolation;
    }

    // clCudaApi: devices
    int32_t GetDeviceCount(int32_t *lpCount) override
    {
        auto Lock = Enter();
        *lpCount = 0;
        // Tested before the device list, so an old driver is reported even when no device is
        // configured.
        if (Cfg.bOldDriver) return cudaErrorInsufficientDriver;
        if (Cfg.Devices.empty()) return cudaErrorNoDevice;
        *lpCount = static_cast<int32_t>(Cfg.Devices.size());
        return cudaSuccess;
    }
    int32_t SetDeviceFlags(uint32_t uFlags) override
    {
        auto Lock = Enter();
        if (Cfg.bOldDriver) return cudaErrorInsufficientDriver;
        if (Cfg.Devices.empty()) return cudaErrorNoDevice;
        // Accepts the low five bits: blocking sync with local-memory resize is 0x14 and passes,
        // 0x20 does not.
        if (Cfg.bFlagsRefused || (uFlags & ~0x1fu) != 0) return cudaErrorInvalidValue;
        return cudaSuccess;
    }
    // Like the runtime: the closest match (the highest capability), even when it is
    // below the one asked for.
    int32_t ChooseDevice(int32_t *lpDevice, const clCudaDeviceProp &Prop) override
    {
        auto Lock = Enter();
        (void)Prop;
        if (Cfg.bOldDriver) return cudaErrorInsufficientDriver;
        if (Cfg.Devices.empty()) return cudaErrorNoDevice;
        if (Cfg.bChooseFails) return cudaErrorInvalidValue;
        int32_t lBest = 0;
        for (int32_t l = 1; l < static_cast<int32_t>(Cfg.Devices.size()); l++) {
            const auto &D = Cfg.Devices[l], &B = Cfg.Devices[lBest];
            // Major counts tenfold, so 7.5 ranks 75 and 8.0 ranks 80; a tie keeps the lower index.
            if (D.lMajor * 10 + D.lMinor > B.lMajor * 10 + B.lMinor) lBest = l;
        }
        *lpDevice = lBest;
        return cudaSuccess;
    }
    int32_t GetDeviceProperties(clCudaDeviceProp *pProp, int32_t lDevice) override
    {
        auto Lock = Enter();
        if (!ValidDevice(lDevice) || Cfg.Devices[lDevice].bPropertiesFail)
            return cudaErrorInvalidDevice;
        const auto &D = Cfg.Devices[lDevice];
        std::memset(pProp, 0, sizeof(*pProp));
        std::snprintf(pProp->szName, sizeof(pProp->szName), "%s", D.strName.c_str());
        pProp->major = D.lMajor;
        pProp->minor = D.lMinor;
        pProp->maxThreadsPerBlock = D.lMaxThreadsPerBlock;
        pProp->unifiedAddressing = 1;
        pProp->managedMemory = 1;
        return cudaSuccess;
    }
    int32_t SetDevice(int32_t lDevice) override
    {
        auto Lock = Enter();
        if (!ValidDevice(lDevice)) return cudaErrorInvalidDevice;
        t_Device.uGeneration = uGeneration;
        t_Device.lDevice = lDevice;
        return cudaSuccess;
    }
    int32_t GetDevice(int32_t *lpDevice) override
    {
        auto Lock = Enter();
        *lpDevice = ThreadDevice();
        return cudaSuccess;
    }
    const char *GetErrorString(int32_t lError) override { return cuda_error_name(lError); }

    // clCudaApi: memory
    int32_t Malloc(void **vppDevice, size_t uBytes) override
    {
        auto Lock = Enter();
        *vppDevice = nullptr;
        // A negative limit switches this off. With 2, two allocations succeed and the third fails;
        // freed blocks still count, and once the limit is reached a request of zero bytes fails
        // too.
        if (Cfg.lMallocFailAfter >= 0 && lMallocs >= Cfg.lMallocFailAfter)
            return cudaErrorMemoryAllocation;
        // Success with a null address, and no use of the limit above.
        if (uBytes == 0) return cudaSuccess;
        // Sizes above 16 GiB get an error code here and do not reach operator new.
        if (uBytes > (size_t(1) << 34)) return cudaErrorMemoryAllocation;
        lMallocs++;
        clBlock Block{uBytes, ++uTags, std::unique_ptr<unsigned char[]>(new unsigned char[uBytes])};
        // Fresh device memory is not zero: a reader that relies on it shows.
        std::memset(Block.Data.get(), 0xa5, uBytes);
        *vppDevice = Block.Data.get();
        Arena.emplace(reinterpret_cast<uintptr_t>(Block.Data.get()), std::move(Block));
        return cudaSuccess;
    }
    int32_t Free(void *vpDevice) override
    {
        auto Lock = Enter();
        if (!vpDevice) return cudaSuccess;
        // An exact match is needed: an address inside a block, or one already freed, is a
        // violation.
        auto It = Arena.find(reinterpret_cast<uintptr_t>(vpDevice));
        if (It == Arena.end()) return Violation("cudaFree(): not the start of a live allocation");
        Arena.erase(It);
        return cudaSuccess;
    }
    int32_t Memset(void *vpDevice, int iValue, size_t uBytes) override
    {
        auto Lock = Enter();
        return Fill("cudaMemset()", vpDevice, iValue, uBytes);
    }
    int32_t Memcpy(void *vpDest, const void *vpSrc, size_t uBytes, CopyKind eKind) override
    {
        auto Lock = Enter();
        return Copy("cudaMemcpy()", vpDest, vpSrc, uBytes, eKind);
    }
    int32_t DeviceSynchronize() override
    {
        auto Lock = Enter();
        int32_t lResult = cudaSuccess;
        // Runs every queue even after a failure, and keeps the first error. The set is ordered by
        // address, so the order between streams is arbitrary.
        for (clCudaStream Stream : Streams) {
            int32_t lError = RunQueue(Stream);
            if (lResult == cudaSuccess) lResult = lError;
        }
        // The injected error replaces the result but not the work, which has already run.
        return Cfg.lSyncError != cudaSuccess ? Cfg.lSyncError : lResult;
    }

    // clCudaApi: streams
    int32_t StreamCreate(clCudaStream *pStream) override
    {
        auto Lock = Enter();
        *pStream = new clCudaStreamImpl;
        Streams.insert(*pStream);
        return cudaSuccess;
    }
    int32_t StreamDestroy(clCudaStream Stream) override
    {
        auto Lock = Enter();
        // Null is not in the set, so destroying the default stream is a violation as well.
        if (!Streams.count(Stream))
            return Violation("cudaStreamDestroy(): not a live stream",
                             cudaErrorInvalidResourceHandle);
        // The runtime finishes the queued work of a destroyed stream.
        RunQueue(Stream);
        Streams.erase(Stream);
        delete Stream;
        return cudaSuccess;
    }
    int32_t StreamSynchronize(clCudaStream Stream) override
    {
        auto Lock = Enter();
        if (Stream && !Streams.count(Stream))
            return Violation("cudaStreamSynchronize(): not a live stream",
                             cudaErrorInvalidResourceHandle);
        int32_t lResult = Stream ? RunQueue(Stream) : cudaSuccess;
        return Cfg.lSyncError != cudaSuccess ? Cfg.lSyncError : lResult;
    }
    int32_t MemcpyAsync(void *vpDest, const void *vpSrc, size_t uBytes, CopyKind eKind,
                        clCudaStream Stream) override
    {
        auto Lock = Enter();
        // Checked now so that a bad argument fails at the call itself; Copy checks again when the
        // work runs, as a buffer can be freed in between.
        int32_t lResult = CheckCopy("cudaMemcpyAsync()", vpDest, vpSrc, uBytes, eKind);
        if (lResult != cudaSuccess) return lResult;
        // The lambda holds addresses, not data: host memory must stay alive and, for a source,
        // unchanged until the stream is synchronised.
        return Queue(Stream, [this, vpDest, vpSrc, uBytes, eKind] {
            return Copy("cudaMemcpyAsync()", vpDest, vpSrc, uBytes, eKind);
        });
    }
    int32_t MemsetAsync(void *vpDevice, int iValue, size_t uBytes, clCudaStream Stream) override
    {
        auto Lock = Enter();
        if (!InArena(vpDevice, uBytes))
            return Violation("cudaMemsetAsync(): the range is not in a live allocation");
        return Queue(Stream, [this, vpDevice, iValue, uBytes] {
            return Fill("cudaMemsetAsync()", vpDevice, iValue, uBytes);
        });
    }
    int32_t Launch(const clCudaLaunch &L) override
    {
        auto Lock = Enter();
        // An injected launch error comes before the checks and queues nothing.
        if (Cfg.lLaunchError != cudaSuccess) return Cfg.lLaunchError;
        int32_t lDevice = ThreadDevice();
        if (!ValidDevice(lDevice)) return cudaErrorInvalidDevice;
        if (L.lGrid < 1 || L.lBlock < 1 || L.lBlock > Cfg.Devices[lDevice].lMaxThreadsPerBlock)
            return cudaErrorInvalidConfiguration;
        if (!L.pfnElement) return Violation("kernel launch: no host body");
        std::vector<clCudaRange> Ranges(L.pRanges, L.pRanges + L.lRangeCount);
        for (const clCudaRange &R : Ranges)
            if (!InArena(R.vpDevice, R.lBytes))
                return Violation("kernel launch: an argument range is not in a live allocation");
        // The arguments are taken by value at launch, so the caller may change or discard its
        // record at once. Sharing them keeps copies of the std::function cheap.
        auto Args = std::make_shared<std::vector<unsigned char>>(
            static_cast<const unsigned char *>(L.vpArgs),
            static_cast<const unsigned char *>(L.vpArgs) + L.uArgsBytes);
        std::vector<int32_t> Order(L.lGrid);
        std::iota(Order.begin(), Order.end(), 0);
        // Blocks run in a random order while threads within a block run upwards, so a kernel that
        // relies on the order of blocks can give results that differ from one launch to the next.
        std::shuffle(Order.begin(), Order.end(), Shuffle);
        auto pfnElement = L.pfnElement;
        int32_t lBlock = L.lBlock;
        return Queue(L.Stream, [this, Args, Ranges, Order, pfnElement, lBlock] {
            // A buffer freed between launch and execution is a fault too.
            for (const clCudaRange &R : Ranges)
                if (!InArena(R.vpDevice, R.lBytes))
                    return Violation("kernel: an argument range was freed before it ran",
                                     cudaErrorIllegalAddress);
            // With 4 threads a block, thread 3 of block 1 becomes element 7, and 10 elements need
            // 3 blocks, so the body receives indices up to 11.
            for (int32_t lB : Order)
                for (int32_t lT = 0; lT < lBlock; lT++)
                    pfnElement(Args->data(), lB * lBlock + lT);
            return static_cast<int32_t>(cudaSuccess);
        });
    }
    bool CheckRange(const void *vpDevice, int64_t lBytes, bool bWrite) override
    {
        // Taken directly, not through Enter, so checks made by kernel bodies do not add to the
        // call count. The body runs while its thread already holds the mutex, which is why the
        // mutex is recursive.
        std::lock_guard<std::recursive_mutex> Lock(Mutex);
        (void)bWrite;
        if (InArena(vpDevice, lBytes)) return true;
        Violation("kernel: an element reads or writes outside a live allocation");
        return false;
    }

    // clCudaApi: cuFFT
    int32_t FftPlan1d(clCufftHandle *pPlan, int32_t lSize, FftType eType, int32_t lBatch) override
    {
        auto Lock = Enter();
        *pPlan = -1;
        if (Cfg.lPlanResult != CUFFT_SUCCESS) return Cfg.lPlanResult;
        if (lBatch != 1) return CUFFT_INVALID_VALUE;
        // Powers of two from 2 to 2^26. A power of two shares no bit with the number below it:
        // 1024 & 1023 is 0, while 1000 & 999 is 992 and is refused.
        if (lSize < 2 || (lSize & (lSize - 1)) != 0 || lSize > (1 << 26)) return CUFFT_INVALID_SIZE;
        bool bDouble = eType == CUFFT_D2Z || eType == CUFFT_Z2D;
        if (!bDouble && eType != CUFFT_R2C && eType != CUFFT_C2R) return CUFFT_INVALID_VALUE;
        // The emulation has no transform of its own; the configuration must supply both directions
        // of the precision asked for, even if the plan uses just one.
        if (bDouble ? !(Cfg.TransformD.fnForward && Cfg.TransformD.fnInverse)
                    : !(Cfg.TransformF.fnForward && Cfg.TransformF.fnInverse))
            return CUFFT_SETUP_FAILED;
        *pPlan = ++lPlanHandles;
        // Handles count up from 1 and are not reused, so a destroyed plan's handle stays invalid.
        Plans[*pPlan] = clPlan{lSize, eType, nullptr};
        return CUFFT_SUCCESS;
    }
    int32_t FftSetStream(clCufftHandle Plan, clCudaStream Stream) override
    {
        auto Lock = Enter();
        auto It = Plans.find(Plan);
        if (It == Plans.end()) return CUFFT_INVALID_PLAN;
        if (Cfg.lSetStreamResult != CUFFT_SUCCESS) return Cfg.lSetStreamResult;
        if (Stream && !Streams.count(Stream))
            return Violation("cufftSetStream(): not a live stream", CUFFT_INVALID_VALUE);
        // Applies to later executions; queued transforms carry their own copy of the plan, and so
        // survive FftDestroy too.
        It->second.Stream = Stream;
        return CUFFT_SUCCESS;
    }
    int32_t FftDestroy(clCufftHandle Plan) override
    {
        auto Lock = Enter();
        return Plans.erase(Plan) ? CUFFT_SUCCESS : CUFFT_INVALID_PLAN;
    }
    int32_t FftExecD2Z(clCufftHandle Plan, double *dpIn, double *dpOut) override
    {
        return Exec(Plan, CUFFT_D2Z, dpIn, dpOut, Cfg.TransformD);
    }
    int32_t FftExecZ2D(clCufftHandle Plan, double *dpIn, double *dpOut) override
    {
        return Exec(Plan, CUFFT_Z2D, dpIn, dpOut, Cfg.TransformD);
    }
    int32_t FftExecR2C(clCufftHandle Plan, float *fpIn, float *fpOut) override
    {
        return Exec(Plan, CUFFT_R2C, fpIn, fpOut, Cfg.TransformF);
    }
    int32_t FftExecC2R(clCufftHandle Plan, float *fpIn, float *fpOut) override
    {
        return Exec(Plan, CUFFT_C2R, fpIn, fpOut, Cfg.TransformF);
    }

    ~clCudaEmulation() override
    {
        // Work still queued is discarded without running; blocks and plans release themselves with
        // their maps.
        for (clCudaStream Stream : Streams)
            delete Stream;
    }

private:
    std::unique_lock<std::recursive_mutex> Enter()
    {
        // The caller must keep the returned lock in a named variable, or the mutex is released
        // before its work starts.
        std::unique_lock<std::recursive_mutex> Lock(Mutex);
        lCalls++;
        return Lock;
    }
    int32_t ThreadDevice() const
    {
        return t_Device.uGeneration == uGeneration ? t_Device.lDevice : 0;
    }
    bool ValidDevice(int32_t lDevice) const
    {
        return lDevice >= 0 && lDevice < static_cast<int32_t>(Cfg.Devices.size());
    }

    // Records a broken rule of device use; ends the process unless asked to count it.
    int32_t Violation(const char *cpWhat, int32_t lCode = cudaErrorInvalidValue)
    {
        std::fprintf(stderr, "CUDA emulation: %s\n", cpWhat);
        if (Cfg.bAbortOnViolation) std::abort();
        lViolations++;
        strLastViolation = cpWhat;
        return lCode;
    }
    // The live allocation that holds vpAddress, or null.
    const clBlock *BlockOf(const void *vpAddress) const
    {
        auto uAddress = reinterpret_cast<uintptr_t>(vpAddress);
        // Finds the first block that starts beyond the address; the one before it is the sole
        // candidate. For 256 bytes at 0x1000, 0x10ff belongs to the block and 0x1100 does not.
        auto It = Arena.upper_bound(uAddress);
        if (It == Arena.begin()) return nullptr;
        --It;
        return uAddress < It->first + It->second.uBytes ? &It->second : nullptr;
    }
    bool InArena(const void *vpAddress, int64_t lBytes) const
    {
        // An empty range passes with whatever address, null included, so callers need no case of
        // their own for zero bytes.
        if (lBytes == 0) return true;
        if (lBytes < 0 || !vpAddress) return false;
        const clBlock *pBlock = BlockOf(vpAddress);
        if (!pBlock) return false;
        auto uOffset = reinterpret_cast<uintptr_t>(vpAddress) -
                       reinterpret_cast<uintptr_t>(pBlock->Data.get());
        // The whole range must lie in one block: at offset 90 of 100 bytes, 10 bytes pass and 11
        // fail, even if another block follows directly in memory.
        return uOffset + static_cast<uint64_t>(lBytes) <= pBlock->uBytes;
    }
    // Host memory: not a device address (the emulation cannot see the host's bounds).
    bool OnHost(const void *vpAddress, size_t uBytes) const
    {
        return uBytes == 0 || (vpAddress && !BlockOf(vpAddress));
    }
    int32_t CheckCopy(const char *cpWhat, void *vpDest, const void *vpSrc, size_t uBytes,
                      CopyKind eKind)
    {
        // The direction decides which side must be device memory; the other side must then not be,
        // so a device address passed as host memory is caught.
        bool bDestDevice = eKind != cudaMemcpyDeviceToHost;
        bool bSrcDevice = eKind != cudaMemcpyHostToDevice;
        if (eKind != cudaMemcpyHostToDevice && eKind != cudaMemcpyDeviceToHost &&
            eKind != cudaMemcpyDeviceToDevice)
            return Violation((std::string(cpWhat) + ": unknown direction").c_str());
        if (bDestDevice ? !InArena(vpDest, uBytes) : !OnHost(vpDest, uBytes))
            return Violation((std::string(cpWhat) + ": the destination is not " +
                              (bDestDevice ? "in a live allocation" : "host memory"))
                                 .c_str());
        if (bSrcDevice ? !InArena(vpSrc, uBytes) : !OnHost(vpSrc, uBytes))
            return Violation((std::string(cpWhat) + ": the source is not " +
                              (bSrcDevice ? "in a live allocation" : "host memory"))
                                 .c_str());
        return cudaSuccess;
    }
    int32_t Copy(const char *cpWhat, void *vpDest, const void *vpSrc, size_t uBytes, CopyKind eKind)
    {
        int32_t lResult = CheckCopy(cpWhat, vpDest, vpSrc, uBytes, eKind);
        if (lResult == cudaSuccess && uBytes) std::memmove(vpDest, vpSrc, uBytes);
        return lResult;
    }
    int32_t Fill(const char *cpWhat, void *vpDevice, int iValue, size_t uBytes)
    {
        if (!InArena(vpDevice, uBytes))
            return Violation(
                (std::string(cpWhat) + ": the range is not in a live allocation").c_str());
        if (uBytes) std::memset(vpDevice, iValue, uBytes);
        return cudaSuccess;
    }
    // Queues work on a stream; the default stream (null) runs it at once.
    int32_t Queue(clCudaStream Stream, std::function<int32_t()> fnWork)
    {
        // Here the caller gets the work's own error; queued work reports its error at the next
        // synchronisation instead.
        if (!Stream) return fnWork();
        if (!Streams.count(Stream))
            return Violation("asynchronous call: not a live stream",
                             cudaErrorInvalidResourceHandle);
        Stream->Queue.push_back(std::move(fnWork));
        return cudaSuccess;
    }
    // Runs a stream's queue in order; the first failure is the result.
    int32_t RunQueue(clCudaStream Stream)
    {
        int32_t lResult = cudaSuccess;
        while (!Stream->Queue.empty()) {
            auto fnWork = std::move(Stream->Queue.front());
            Stream->Queue.pop_front();
            int32_t lError = fnWork();
            if (lResult == cudaSuccess) lResult = lError;
        }
        return lResult;
    }

    template <typename T>
    int32_t Exec(clCufftHandle Handle, FftType eType, T *pIn, T *pOut,
                 const cuda_test::clEmuRealTransform<T> &Transform)
    {
        auto Lock = Enter();
        auto It = Plans.find(Handle);
        if (It == Plans.end()) return CUFFT_INVALID_PLAN;
        const clPlan Plan = It->second;
        if (Plan.eType != eType) return CUFFT_INVALID_VALUE;
        bool bForward = eType == CUFFT_D2Z || eType == CUFFT_R2C;
        // lSize / 2 + 1 bins of two values make lSize + 2: a size of 8 has 5 bins, hence 10
        // values.
        int64_t lReals = Plan.lSize, lComplex = Plan.lSize + 2;
        int64_t lInBytes = (bForward ? lReals : lComplex) * int64_t(sizeof(T));
        int64_t lOutBytes = (bForward ? lComplex : lReals) * int64_t(sizeof(T));
        if (!InArena(pIn, lInBytes) || !InArena(pOut, lOutBytes))
            return Violation("cufftExec(): an argument is not in a live allocation",
                             CUFFT_INVALID_VALUE);
        // Read at the call, so a later change of the configuration does not reach a transform
        // already queued.
        int32_t lInjected = Cfg.lExecResult;
        int32_t lQueued = Queue(Plan.Stream, [=] {
            int32_t n = Plan.lSize;
            if (!InArena(pIn, lInBytes) || !InArena(pOut, lOutBytes))
                return Violation("cufft transform: an argument was freed before it ran",
                                 cudaErrorIllegalAddress);
            if (lInjected != CUFFT_SUCCESS) {
                // Acts out a failed transform: the output is filled with NaN so that a caller that
                // ignores the result code sees it in the data. The work itself reports success,
                // since Exec returns the injected code.
                std::fill(pOut, pOut + lOutBytes / int64_t(sizeof(T)),
                          std::numeric_limits<T>::quiet_NaN());
                return static_cast<int32_t>(cudaSuccess);
            }
            // Works from a copy, which allows pIn and pOut to be the same buffer.
            std::vector<T> In(pIn, pIn + lInBytes / int64_t(sizeof(T)));
            if (bForward) {
                // cuFFT's forward kernel is e^(-2 pi i jk/n): the conjugate.
                std::vector<T> Out(lComplex);
                Transform.fnForward(n, In.data(), Out.data());
                for (int64_t l = 1; l < lComplex; l += 2)
                    Out[l] = -Out[l];
                std::copy(Out.begin(), Out.end(), pOut);
            } else {
                // The inverse kernel is e^(+2 pi i jk/n); the input is overwritten.
                for (int64_t l = 1; l < lComplex; l += 2)
                    In[l] = -In[l];
                std::vector<T> Out(lReals);
                Transform.fnInverse(n, In.data(), Out.data());
                // Marking the input must come before the output is written: in an in-place
                // transform the other order would destroy the result. The last two values then
                // stay NaN, as lReals is 2 less than lComplex.
                std::fill(pIn, pIn + lComplex, std::numeric_limits<T>::quiet_NaN());
                std::copy(Out.begin(), Out.end(), pOut);
            }
            return static_cast<int32_t>(cudaSuccess);
        });
        // On the default stream this includes a fault of the transform itself; on a created stream
        // it means that queuing failed.
        if (lQueued != cudaSuccess) return CUFFT_EXEC_FAILED;
        return lInjected;
    }

    cuda_test::clEmuConfig Cfg;
    std::mt19937_64 Shuffle;
    const uint64_t uGeneration;
    mutable std::recursive_mutex Mutex;
    int64_t lCalls = 0;
    int32_t lMallocs = 0;
    uint64_t uTags = 0;
    int32_t lViolations = 0;
    std::string strLastViolation;
    std::map<uintptr_t, clBlock> Arena;
    std::set<clCudaStream> Streams;
    std::map<clCufftHandle, clPlan> Plans;
    clCufftHandle lPlanHandles = 0;
};

std::unique_ptr<clCudaEmulation> g_pEmulation;

} // namespace

namespace cuda_test {

clEmulation &InstallEmulation(const clEmuConfig &Config)
{
    auto pNew = std::make_unique<clCudaEmulation>(Config);
    // The new back end goes in first; the assignment below destroys the old one, which must no
    // longer be installed by then. References to the old emulation end here.
    cuda_set_backend(pNew.get());
    g_pEmulation = std::move(pNew);
    return *g_pEmulation;
}

void RemoveEmulation()
{
    // Must precede the reset, or cuda_api would hand out a destroyed object in between.
    cuda_set_backend(nullptr);
    g_pEmulation.reset();
}

} // namespace cuda_test
