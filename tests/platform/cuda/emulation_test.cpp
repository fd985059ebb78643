// Tests of the CUDA layer's CPU emulation: its devices, the checked device arena, stream
// order, launches over every block and thread, and fault injection.
#include "platform/cuda/cuda.h"
#include "platform/cuda/test_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace cuda;
using namespace cuda_test;

namespace {

// For tests that make bad accesses on purpose: a violation then returns an error and is counted in
// Violations(), and the test can go on.
clEmuConfig Counting()
{
    clEmuConfig Config;
    Config.bAbortOnViolation = false;
    return Config;
}

// A kernel whose element records the order in which the emulation runs the elements.
struct clRecordArgs {
    int32_t *lpOrder; // host memory: the emulation runs the body on the host
    // The next free slot in lpOrder, shared by all elements of the launch.
    int32_t *lpNext;
};

// Stores the element's own index at the next free slot. The increment is not atomic, so this
// relies on the emulation running one element at a time.
void RecordElement(const void *vpArgs, int32_t i)
{
    const auto &A = *static_cast<const clRecordArgs *>(vpArgs);
    A.lpOrder[(*A.lpNext)++] = i;
}

// Launches lGrid * lBlock elements and returns their indices in the order they ran. A slot still
// at -1 means that fewer elements ran than were asked for.
std::vector<int32_t> RunRecorded(clCudaStream Stream, int32_t lGrid, int32_t lBlock)
{
    std::vector<int32_t> Order(size_t(lGrid) * size_t(lBlock), -1);
    int32_t lNext = 0;
    clRecordArgs Args{Order.data(), &lNext};
    clCudaLaunch L{lGrid, lBlock, Stream, nullptr, RecordElement, &Args, sizeof(Args), nullptr, 0};
    EXPECT_EQ(cuda_api().Launch(L), cudaSuccess);
    // Must come before the return: the launch works through pointers to Order and lNext, which are
    // locals, so a launch still queued on a stream would write to dead memory.
    EXPECT_EQ(cuda_api().StreamSynchronize(Stream), cudaSuccess);
    return Order;
}

} // namespace

TEST(CudaEmulation, DevicesAndDriverAsConfigured)
{
    struct clCase {
        const char *cpName;
        clEmuConfig Config;
        int32_t lCountResult;
        int32_t lCount;
    };
    clEmuConfig Two;
    // Device 1 differs from device 0 in each value read back below, so properties taken from the
    // wrong device would show.
    Two.Devices = {clEmuDevice{"a", 6, 1, 1024, false}, clEmuDevice{"b", 8, 6, 512, false}};
    clEmuConfig Old;
    Old.bOldDriver = true;
    clEmuConfig None;
    // The default configuration has a device of its own, so the list must be emptied to get a
    // machine with none.
    None.Devices.clear();
    const clCase Cases[] = {
        {"two", Two, cudaSuccess, 2},
        {"old driver", Old, cudaErrorInsufficientDriver, 0},
        {"none", None, cudaErrorNoDevice, 0},
    };
    for (const clCase &Case : Cases) {
        SCOPED_TRACE(Case.cpName);
        clScopedEmulation Emu(Case.Config);
        // Starts at -1, so the zero expected from the two failing rows must have been written by
        // the call.
        int32_t lCount = -1;
        EXPECT_EQ(cuda_api().GetDeviceCount(&lCount), Case.lCountResult);
        EXPECT_EQ(lCount, Case.lCount);
    }
    clScopedEmulation Emu(Two);
    clCudaDeviceProp Prop{};
    ASSERT_EQ(cuda_api().GetDeviceProperties(&Prop, 1), cudaSuccess);
    EXPECT_STREQ(Prop.szName, "b");
    EXPECT_EQ(Prop.major, 8);
    EXPECT_EQ(Prop.minor, 6);
    EXPECT_EQ(Prop.maxThreadsPerBlock, 512);
    EXPECT_EQ(cuda_api().GetDeviceProperties(&Prop, 2), cudaErrorInvalidDevice);
    // Like the runtime: the closest match, even below the capability asked for.
    int32_t lChosen = -1;
    clCudaDeviceProp Want{};
    // 9 is above both devices, 6.1 and 8.6, so the nearer one, device 1, is expected.
    Want.major = 9;
    EXPECT_EQ(cuda_api().ChooseDevice(&lChosen, Want), cudaSuccess);
    EXPECT_EQ(lChosen, 1);
    // With two devices the valid numbers are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(cuda_api().SetDevice(2), cudaErrorInvalidDevice);
    EXPECT_EQ(cuda_api().SetDevice(1), cudaSuccess);
    EXPECT_EQ(Emu->CurrentDevice(), 1);
    // Changes made through Config() act on the calls that follow, with no need to start a new
    // emulation.
    Emu->Config().bFlagsRefused = true;
    EXPECT_EQ(cuda_api().SetDeviceFlags(0x14), cudaErrorInvalidValue);
    Emu->Config().bChooseFails = true;
    EXPECT_NE(cuda_api().ChooseDevice(&lChosen, Want), cudaSuccess);
}

// Runs a correct round trip first to show that it counts no violation, then makes one bad access
// at a time and expects the count to rise by exactly one for each.
TEST(CudaEmulation, CopiesAndFillsAreCheckedAgainstLiveAllocationsAndDirection)
{
    clScopedEmulation Emu(Counting());
    clCudaApi &Api = cuda_api();
    void *vpDevice = nullptr;
    ASSERT_EQ(Api.Malloc(&vpDevice, 64), cudaSuccess);
    std::vector<unsigned char> Host(64, 7), Back(64, 0);
    EXPECT_EQ(Api.Memcpy(vpDevice, Host.data(), 64, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(Api.Memcpy(Back.data(), vpDevice, 64, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(Back, Host);
    EXPECT_EQ(Emu->Violations(), 0);

    auto *ucpDevice = static_cast<unsigned char *>(vpDevice);
    struct clBad {
        const char *cpName;
        void *vpDest;
        const void *vpSrc;
        size_t uBytes;
        CopyKind eKind;
    };
    // The first row starts 8 bytes in and copies 57, ending at 65 of 64. The others stay within 64
    // bytes but have a pointer on the wrong side for the stated direction.
    const clBad Bad[] = {
        {"past the end", ucpDevice + 8, Host.data(), 57, cudaMemcpyHostToDevice},
        {"host as device destination", Back.data(), Host.data(), 8, cudaMemcpyHostToDevice},
        {"device as host destination", ucpDevice, ucpDevice, 8, cudaMemcpyDeviceToHost},
        {"host as device source", ucpDevice, Host.data(), 8, cudaMemcpyDeviceToDevice},
    };
    int32_t lExpected = 0;
    for (const clBad &Case : Bad) {
        SCOPED_TRACE(Case.cpName);
        EXPECT_NE(Api.Memcpy(Case.vpDest, Case.vpSrc, Case.uBytes, Case.eKind), cudaSuccess);
        EXPECT_EQ(Emu->Violations(), ++lExpected);
    }
    // Filling 64 bytes from offset 1 also ends at byte 65, one past the allocation.
    EXPECT_NE(Api.Memset(ucpDevice + 1, 0, 64), cudaSuccess);
    EXPECT_EQ(Emu->Violations(), ++lExpected);
    EXPECT_EQ(Api.Free(vpDevice), cudaSuccess);
    EXPECT_EQ(Emu->LiveAllocations(), 0);
    // Freed memory is no longer device memory.
    EXPECT_NE(Api.Memset(vpDevice, 0, 1), cudaSuccess);
    // A second free of the same pointer is a violation too. With the fill before it that makes two
    // more, seven in the whole test.
    EXPECT_NE(Api.Free(vpDevice), cudaSuccess);
    EXPECT_EQ(Emu->Violations(), lExpected + 2);
}

// Queues write, partial fill, read back and second write on one stream. The value read back shows
// whether they ran in that order, and the zero before synchronising shows that queueing alone runs
// nothing.
TEST(CudaEmulation, StreamsRunTheirQueueInOrderAtSynchronisation)
{
    clScopedEmulation Emu;
    clCudaApi &Api = cuda_api();
    clCudaStream Stream = nullptr;
    ASSERT_EQ(Api.StreamCreate(&Stream), cudaSuccess);
    void *vpDevice = nullptr;
    ASSERT_EQ(Api.Malloc(&vpDevice, 4), cudaSuccess);
    const uint32_t uFirst = 0x11111111, uSecond = 0x22222222;
    uint32_t uBack = 0;
    ASSERT_EQ(Api.MemcpyAsync(vpDevice, &uFirst, 4, cudaMemcpyHostToDevice, Stream), cudaSuccess);
    // Clears just the first two of the four bytes, so the value read back proves that the fill ran
    // after the first copy and before the read.
    ASSERT_EQ(Api.MemsetAsync(vpDevice, 0, 2, Stream), cudaSuccess);
    ASSERT_EQ(Api.MemcpyAsync(&uBack, vpDevice, 4, cudaMemcpyDeviceToHost, Stream), cudaSuccess);
    // Queued behind the read back, so uSecond must not show in uBack until the separate copy made
    // after synchronising.
    ASSERT_EQ(Api.MemcpyAsync(vpDevice, &uSecond, 4, cudaMemcpyHostToDevice, Stream), cudaSuccess);
    EXPECT_EQ(uBack, 0u); // nothing has run yet
    ASSERT_EQ(Api.StreamSynchronize(Stream), cudaSuccess);
    uint32_t uExpected = uFirst;
    // Applies the same two-byte fill to a host copy, which keeps the expected value right for
    // either byte order.
    std::memset(&uExpected, 0, 2);
    EXPECT_EQ(uBack, uExpected);
    EXPECT_EQ(Api.Memcpy(&uBack, vpDevice, 4, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(uBack, uSecond);
    EXPECT_EQ(Api.StreamDestroy(Stream), cudaSuccess);
    EXPECT_EQ(Api.Free(vpDevice), cudaSuccess);
    EXPECT_EQ(Emu->LiveStreams(), 0);
}

// Runs 9 blocks of 32 threads twice, each time in a fresh emulation with the same seed, so both
// runs start from the same state and must give the same order.
TEST(CudaEmulation, LaunchRunsEveryBlockAndThreadWithBlocksInSeededShuffledOrder)
{
    clEmuConfig Config;
    Config.uSeed = 42;
    std::vector<int32_t> First, Again;
    for (std::vector<int32_t> *pOrder : {&First, &Again}) {
        clScopedEmulation Emu(Config);
        *pOrder = RunRecorded(nullptr, 9, 32);
    }
    std::vector<int32_t> Sorted = First;
    std::sort(Sorted.begin(), Sorted.end());
    // Once sorted, the record must be exactly 0 to 287: a missing element, or one run twice, would
    // break the sequence.
    for (int32_t i = 0; i < 9 * 32; i++)
        ASSERT_EQ(Sorted[i], i);
    EXPECT_EQ(First, Again);
    // Sorted output would mean the blocks ran in index order. The seed is fixed, so this result
    // does not vary between runs.
    EXPECT_FALSE(std::is_sorted(First.begin(), First.end()));
    // Threads of one block run together, in order.
    for (size_t l = 0; l < First.size(); l += 32)
        for (size_t t = 1; t < 32; t++)
            EXPECT_EQ(First[l + t], First[l] + int32_t(t));
}

// Goes through the ways a launch can fail: a bad shape, a range outside its buffer, a buffer freed
// while the launch is queued, and injected errors. lNext staying 0 shows that no element ran in
// the first three.
TEST(CudaEmulation, LaunchChecksConfigurationRangesAndInjectedErrors)
{
    clEmuConfig Config = Counting();
    Config.Devices[0].lMaxThreadsPerBlock = 64;
    clScopedEmulation Emu(Config);
    clCudaApi &Api = cuda_api();
    int32_t lOrder[1], lNext = 0;
    clRecordArgs Args{lOrder, &lNext};
    // 65 threads is one above the limit of 64 set on the device. lOrder has one slot, which is
    // enough because no launch in this test may reach its body.
    clCudaLaunch L{1, 65, nullptr, nullptr, RecordElement, &Args, sizeof(Args), nullptr, 0};
    EXPECT_EQ(Api.Launch(L), cudaErrorInvalidConfiguration);
    L.lBlock = 1;
    L.lGrid = 0;
    EXPECT_EQ(Api.Launch(L), cudaErrorInvalidConfiguration);

    void *vpDevice = nullptr;
    ASSERT_EQ(Api.Malloc(&vpDevice, 16), cudaSuccess);
    // 9 bytes from offset 8 end at 17, one past the 16-byte buffer.
    const clCudaRange Past{static_cast<char *>(vpDevice) + 8, 9, true};
    L.lGrid = 1;
    L.pRanges = &Past;
    L.lRangeCount = 1;
    EXPECT_NE(Api.Launch(L), cudaSuccess);
    // Exactly one: the two launches refused for their shape did not count as violations.
    EXPECT_EQ(Emu->Violations(), 1);
    EXPECT_EQ(lNext, 0);
    EXPECT_FALSE(Api.CheckRange(vpDevice, 17, false));
    EXPECT_TRUE(Api.CheckRange(vpDevice, 16, true));

    // A buffer freed between the launch and its execution.
    clCudaStream Stream = nullptr;
    ASSERT_EQ(Api.StreamCreate(&Stream), cudaSuccess);
    const clCudaRange Whole{vpDevice, 16, true};
    L.pRanges = &Whole;
    L.Stream = Stream;
    // Accepted, because the buffer is still live at this point. The range has to be checked again
    // when the queue runs, and that is where the error below comes from.
    ASSERT_EQ(Api.Launch(L), cudaSuccess);
    ASSERT_EQ(Api.Free(vpDevice), cudaSuccess);
    EXPECT_EQ(Api.StreamSynchronize(Stream), cudaErrorIllegalAddress);
    EXPECT_EQ(lNext, 0);

    Emu->Config().lLaunchError = cudaErrorLaunchOutOfResources;
    // The range is dropped because its buffer is freed, and it would fail the launch for another
    // reason than the injected one.
    L.pRanges = nullptr;
    L.lRangeCount = 0;
    EXPECT_EQ(Api.Launch(L), cudaErrorLaunchOutOfResources);
    // cudaSuccess switches the injected launch error off, so that only the synchronisation error
    // remains.
    Emu->Config().lLaunchError = cudaSuccess;
    Emu->Config().lSyncError = cudaErrorLaunchFailure;
    EXPECT_EQ(Api.StreamSynchronize(Stream), cudaErrorLaunchFailure);
    EXPECT_EQ(Api.DeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(Api.StreamDestroy(Stream), cudaSuccess);
}

TEST(CudaEmulation, AllocationAndPlanFaults)
{
    clEmuConfig Config;
    // One allocation succeeds and the next one fails.
    Config.lMallocFailAfter = 1;
    clScopedEmulation Emu(Config);
    clCudaApi &Api = cuda_api();
    void *vpFirst = nullptr, *vpSecond = nullptr;
    EXPECT_EQ(Api.Malloc(&vpFirst, 8), cudaSuccess);
    EXPECT_EQ(Api.Malloc(&vpSecond, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(vpSecond, nullptr);
    EXPECT_EQ(Api.Free(vpFirst), cudaSuccess);

    // Without transforms to compute with, and for sizes cuFFT's emulation does not take.
    clCufftHandle Plan = 0;
    // A failed setup changes the handle from 0 to -1. The two calls after it change one argument
    // each, the size to 48 or the batch to 2, and get their own errors, so those arguments are
    // checked before the missing transforms matter.
    EXPECT_EQ(Api.FftPlan1d(&Plan, 64, CUFFT_D2Z, 1), CUFFT_SETUP_FAILED);
    EXPECT_EQ(Plan, -1);
    EXPECT_EQ(Api.FftPlan1d(&Plan, 48, CUFFT_D2Z, 1), CUFFT_INVALID_SIZE);
    EXPECT_EQ(Api.FftPlan1d(&Plan, 64, CUFFT_D2Z, 2), CUFFT_INVALID_VALUE);
    // The injected result takes the place of the setup failure that this call would otherwise
    // give.
    Emu->Config().lPlanResult = CUFFT_ALLOC_FAILED;
    EXPECT_EQ(Api.FftPlan1d(&Plan, 64, CUFFT_R2C, 1), CUFFT_ALLOC_FAILED);
    EXPECT_EQ(Emu->LivePlans(), 0);
}

TEST(CudaEmulation, WithoutTheEmulationTheBuildsOwnBackEndServes)
{
    // Remembers the table in use before the emulation, to check that the scope swaps it and puts
    // it back.
    clCudaApi *pOwn = &cuda_api();
    {
        clScopedEmulation Emu;
        EXPECT_NE(&cuda_api(), pOwn);
    }
    EXPECT_EQ(&cuda_api(), pOwn);
    int32_t lCount = 0;
    int32_t lResult = cuda_api().GetDeviceCount(&lCount);
    // With the toolkit built in, the result depends on the machine's hardware and driver, so it is
    // checked just for builds without it.
    if (!cuda_toolkit_built()) {
        EXPECT_EQ(lResult, cudaErrorNoDevice);
        EXPECT_EQ(lCount, 0);
    }
    EXPECT_STRNE(cuda_api().GetErrorString(cudaErrorNoDevice), "");
}
