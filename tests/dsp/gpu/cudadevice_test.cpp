// Tests of the GPU device selection per stage kind, the binding of an object to its
// device, the result checks and the hybrid-graphics flag.
#include "dsp/gpu/cudadevice.h"

#include "dsp/dspop/dspop.h"
#include "foundation/environment.h"
#include "foundation/exception.h"
#include "foundation/thread.h"
#include "platform/cuda/test_hooks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

using namespace cuda_test;

namespace {

// Drives the three per-kind selection functions through environment variables and an emulated CUDA
// runtime, and compares the index each returns with the one it caches. A selection made while its
// kind is off puts the cache back to -1, and the fixture uses this to separate the tests. The
// binding tests depend on order: Bind() works from the cached index, so a selection has to run
// first. Failures are checked for what they leave behind as well: an empty cache and a free mutex.
const char *const cpVariables[] = {"DSP_USE_CUDA", "DSP_POLYPHASE_USE_CUDA",
                                   "DSP_CLOSEDINTERPOLATOR_USE_CUDA", "DSP_FILTER_USE_CUDA"};

// Each test starts with every variable removed and every cache reset.
class CudaDevice : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override
    {
        ResetAll();
        RemoveEmulation();
    }
    // Removing the variables alone would leave an index cached by an earlier selection. Each of
    // the three calls then finds its kind off, which sets that kind's cache to -1.
    static void ResetAll()
    {
        for (const char *cpName : cpVariables)
            clEnvironment::Remove(cpName);
        polyphase_cuda_device();
        closedinterpolator_cuda_device();
        filter_cuda_device();
    }
    // A null value removes the variable, while an empty string is really stored, so a case can
    // tell "not set" from "set to nothing".
    static void Set(const char *cpName, const char *cpValue)
    {
        if (cpValue)
            clEnvironment::SetValue(cpName, cpValue, true);
        else
            clEnvironment::Remove(cpName);
    }
};

// Whether another thread can take the DSP library's mutex now.
bool MutexFree()
{
    // The try is made on a second thread because a thread that already owns the mutex can't learn
    // anything from its own try. The join comes before bFree is read, so the read can't race with
    // the write.
    bool bFree = false;
    std::thread Other([&bFree] {
        clSafeMutex Lock(g_DSPMutex, false);
        bFree = Lock.TryLock();
    });
    Other.join();
    return bFree;
}

// The thread limit matters only to the binding tests, where it caps the block size; selection
// cases vary the capability version and leave it at 1024.
clEmuDevice Device(int32_t lMajor, int32_t lMinor, int32_t lMaxThreads = 1024)
{
    clEmuDevice D;
    D.lMajor = lMajor;
    D.lMinor = lMinor;
    D.lMaxThreadsPerBlock = lMaxThreads;
    return D;
}

} // namespace

TEST_F(CudaDevice, VariablesSwitchEachKind)
{
    // The first four fields are variable values, null for not set. The last three are the expected
    // results: -1 for a kind that is off, 0 for the index of the first device.
    struct clCase {
        const char *cpAll, *cpPolyphase, *cpClosed, *cpFilter;
        int32_t lPolyphase, lClosed, lFilter;
    };
    // A kind's own variable wins when it is set and not empty, otherwise DSP_USE_CUDA decides. In
    // the second row polyphase and closed interpolator take the general "1" and give 0, while the
    // filter's own "0" gives -1. Hexadecimal, octal and a leading blank are accepted, and any
    // nonzero value means on, not a device number: " 7" gives device 0.
    const clCase Cases[] = {
        {nullptr, nullptr, nullptr, nullptr, -1, -1, -1},
        {"1", nullptr, nullptr, "0", 0, 0, -1},
        {"0", nullptr, nullptr, "1", -1, -1, 0},
        {"0x2", nullptr, nullptr, nullptr, 0, 0, 0},
        {"010", "", nullptr, nullptr, 0, 0, 0}, // octal 8: on; empty is not given
        {"", "1", nullptr, nullptr, 0, -1, -1},
        {"1", "0", "0", "0", -1, -1, -1},
        {nullptr, nullptr, " 7", nullptr, -1, 0, -1},
    };
    clScopedEmulation Emu;
    for (const clCase &Case : Cases) {
        // Null pointers are shown as "-", since building a std::string from null is undefined. An
        // empty value stays blank, so the trace tells the two apart.
        SCOPED_TRACE(std::string(Case.cpAll ? Case.cpAll : "-") + " " +
                     (Case.cpPolyphase ? Case.cpPolyphase : "-") + " " +
                     (Case.cpClosed ? Case.cpClosed : "-") + " " +
                     (Case.cpFilter ? Case.cpFilter : "-"));
        // Without this, a row could be answered from the index cached by the row before it.
        ResetAll();
        Set("DSP_USE_CUDA", Case.cpAll);
        Set("DSP_POLYPHASE_USE_CUDA", Case.cpPolyphase);
        Set("DSP_CLOSEDINTERPOLATOR_USE_CUDA", Case.cpClosed);
        Set("DSP_FILTER_USE_CUDA", Case.cpFilter);
        EXPECT_EQ(polyphase_cuda_device(), Case.lPolyphase);
        EXPECT_EQ(closedinterpolator_cuda_device(), Case.lClosed);
        EXPECT_EQ(filter_cuda_device(), Case.lFilter);
        // The cache has to agree with the returned value in both directions, so a kind that is off
        // must also read -1 here.
        EXPECT_EQ(cuda_cached_device(clCudaKind::Polyphase), Case.lPolyphase);
        EXPECT_EQ(cuda_cached_device(clCudaKind::Filter), Case.lFilter);
    }
}

// The three values fail in different ways: no digits at all, 2^32 which doesn't fit 32 bits, and a
// digit followed by a stray letter. The filter reads both its own and the general variable, so
// either name leads to the same conversion error.
TEST_F(CudaDevice, ValueThatIsNotAnIntegerThrowsWithTheMutexReleased)
{
    clScopedEmulation Emu;
    for (const char *cpValue : {"yes", "4294967296", "1x"}) {
        SCOPED_TRACE(cpValue);
        for (const char *cpName : {"DSP_USE_CUDA", "DSP_FILTER_USE_CUDA"}) {
            ResetAll();
            Set(cpName, cpValue);
            try {
                filter_cuda_device();
                // Reached only when the selection returns normally. ADD_FAILURE records it and
                // lets the remaining values run.
                ADD_FAILURE() << "no exception for " << cpName;
            } catch (const clXString &X) {
                EXPECT_STREQ(X.what(), "clString::ToInt(): not an integer");
            }
            // A lock still held after the throw would block the next thread that takes the mutex.
            EXPECT_TRUE(MutexFree());
            EXPECT_EQ(cuda_cached_device(clCudaKind::Filter), -1);
        }
    }
}

// Each kind of failure has its own negative code: -1 for an old driver, -2 for no device, -3 for
// refused flags and -4 when no device is usable.
TEST_F(CudaDevice, MissingOrUnusableGpuGivesItsCodeAndCachesNothing)
{
    struct clCase {
        const char *cpName;
        clEmuConfig Config;
        int32_t lExpected;
    };
    clEmuConfig Old, None, Flags, OldCaps, OldCapsChooseFails, Unreadable;
    Old.bOldDriver = true;
    // A default configuration holds at least one device, so the list has to be emptied for this
    // case.
    None.Devices.clear();
    Flags.bFlagsRefused = true;
    OldCaps.Devices = {Device(2, 1), Device(6, 1)};
    // Copied after the device list is filled, so both cases offer the same two old devices and
    // differ only in whether the choice call fails.
    OldCapsChooseFails = OldCaps;
    OldCapsChooseFails.bChooseFails = true;
    Unreadable.Devices = {Device(8, 0)};
    Unreadable.Devices[0].bPropertiesFail = true;
    const clCase Cases[] = {
        {"old driver", Old, -1},
        {"no device", None, -2},
        {"flags refused", Flags, -3},
        {"capability 2.x and 6.x, closest match returned", OldCaps, -4},
        {"capability 2.x and 6.x, choice fails", OldCapsChooseFails, -4},
        {"properties unreadable", Unreadable, -4},
    };
    // No reset runs between the rows, so a result wrongly cached by one row would show up in the
    // next.
    Set("DSP_USE_CUDA", "1");
    for (const clCase &Case : Cases) {
        SCOPED_TRACE(Case.cpName);
        clScopedEmulation Emu(Case.Config);
        EXPECT_EQ(polyphase_cuda_device(), Case.lExpected);
        EXPECT_EQ(cuda_cached_device(clCudaKind::Polyphase), -1);
        // Nothing cached: the next selection asks the runtime again.
        int64_t lCalls = Emu->CallCount();
        EXPECT_EQ(polyphase_cuda_device(), Case.lExpected);
        // More runtime calls prove that the second answer was probed again. For the old driver
        // this is also what separates the failure from a kind switched off, as both return -1.
        EXPECT_GT(Emu->CallCount(), lCalls);
        EXPECT_TRUE(MutexFree());
    }
}

// Device 0 has capability 6.1 and is not usable; devices 1 and 2 both are, and index 1 is
// expected.
TEST_F(CudaDevice, ChoosesAUsableDeviceAndCachesIt)
{
    clEmuConfig Config;
    Config.Devices = {Device(6, 1), Device(8, 6), Device(7, 5)};
    clScopedEmulation Emu(Config);
    Set("DSP_USE_CUDA", "1");
    EXPECT_EQ(filter_cuda_device(), 1);
    int64_t lCalls = Emu->CallCount();
    EXPECT_EQ(filter_cuda_device(), 1);
    EXPECT_EQ(Emu->CallCount(), lCalls); // the cached index, no runtime call
    // Off resets the cache; on again probes again.
    Set("DSP_FILTER_USE_CUDA", "0");
    EXPECT_EQ(filter_cuda_device(), -1);
    EXPECT_EQ(cuda_cached_device(clCudaKind::Filter), -1);
    // With the filter's own variable gone, the general "1" applies again.
    Set("DSP_FILTER_USE_CUDA", nullptr);
    EXPECT_EQ(filter_cuda_device(), 1);
    EXPECT_GT(Emu->CallCount(), lCalls);

    // With the choice failing, the walk takes the first usable device in order.
    ResetAll();
    // The configuration is changed in the running emulation, so the next selection meets the
    // failing choice call and has to go through the devices itself. It passes over index 0, whose
    // capability is 6.1, and stops at index 1.
    Emu->Config().bChooseFails = true;
    Set("DSP_USE_CUDA", "1");
    EXPECT_EQ(closedinterpolator_cuda_device(), 1);
    EXPECT_EQ(polyphase_cuda_device(), 1);
}

TEST_F(CudaDevice, BindingSetsBlockSizeAndMakesTheDeviceCurrentOnEveryThread)
{
    clEmuConfig Config;
    Config.Devices = {Device(6, 1), Device(8, 6, 192)};
    clScopedEmulation Emu(Config);
    Set("DSP_USE_CUDA", "1");
    // The selections must come before Bind(), which takes its device from the cache they fill.
    ASSERT_EQ(polyphase_cuda_device(), 1);
    ASSERT_EQ(filter_cuda_device(), 1);

    clCudaBinding Polyphase, Filter, Off;
    Polyphase.Bind(clCudaKind::Polyphase, 256, "clPolyphaseCuda::Initialize()");
    Filter.Bind(clCudaKind::Filter, 128, "clFilterCuda::Initialize()");
    // The block size is the smaller of the requested size and the device limit: 256 is cut to 192,
    // while the filter's 128 is below the limit and stays.
    EXPECT_EQ(Polyphase.GetBlockSize(), 192);
    EXPECT_EQ(Filter.GetBlockSize(), 128);
    EXPECT_EQ(Emu->CurrentDevice(), 1);
    // The closed interpolator was never selected in this test, so its cached index is still -1.
    // Binding then keeps the requested 128 and has no device.
    Off.Bind(clCudaKind::ClosedInterpolator, 128, "clClosedInterpolatorCuda::Initialize()");
    EXPECT_EQ(Off.GetDevice(), -1);
    EXPECT_EQ(Off.GetBlockSize(), 128);

    int32_t lBefore = -1, lAfter = -1;
    // CUDA keeps the current device per host thread, so the binding made on the main thread
    // doesn't reach this one. It starts on device 0 and moves to 1 only through MakeCurrent().
    std::thread Worker([&] {
        lBefore = Emu->CurrentDevice();
        Polyphase.MakeCurrent("clPolyphaseCuda::Put()");
        lAfter = Emu->CurrentDevice();
    });
    Worker.join();
    EXPECT_EQ(lBefore, 0);
    EXPECT_EQ(lAfter, 1);

    // Unreadable properties keep the constructor's block size.
    ResetAll();
    Emu->Config().Devices[1].bPropertiesFail = true;
    Emu->Config().bChooseFails = true;
    Emu->Config().Devices.push_back(Device(7, 5, 64));
    Set("DSP_USE_CUDA", "1");
    // With the choice failing, device 0 is too old and device 1 unreadable, so the walk ends at
    // the device just added.
    ASSERT_EQ(polyphase_cuda_device(), 2);
    // The properties are made unreadable only after the selection, which would otherwise have
    // refused this device too. The 128 expected below is neither the 256 asked for nor the
    // device's limit of 64.
    Emu->Config().Devices[2].bPropertiesFail = true;
    clCudaBinding Unreadable;
    Unreadable.Bind(clCudaKind::Polyphase, 256, "clPolyphaseCuda::Initialize()");
    EXPECT_EQ(Unreadable.GetBlockSize(), 128);
    // A device that vanished cannot be made current.
    Emu->Config().Devices.resize(1);
    try {
        // The binding still holds index 2, but only device 0 is left, so the runtime refuses the
        // ordinal. The message starts with the caller's name passed in here.
        Unreadable.MakeCurrent("clPolyphaseCuda::Put()");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &X) {
        EXPECT_EQ(std::string(X.what()),
                  "clPolyphaseCuda::Put(): cudaSetDevice(): invalid device ordinal");
    }
}

TEST_F(CudaDevice, WithoutADeviceEveryKindFallsBack)
{
    // The build's own back end on this machine: the real runtime (no device here) or none.
    int32_t lCount = 0;
    // No emulation is installed in this test. A real device would be selected and give an index of
    // 0 or more, so the test is skipped there.
    if (cuda_api().GetDeviceCount(&lCount) == cuda::cudaSuccess && lCount > 0)
        GTEST_SKIP() << "a CUDA device is present";
    Set("DSP_USE_CUDA", "1");
    for (int32_t lResult :
         {polyphase_cuda_device(), closedinterpolator_cuda_device(), filter_cuda_device()}) {
        // -1 and -2 are both right, depending on whether the runtime is unusable or works and
        // finds no device.
        EXPECT_TRUE(lResult == -1 || lResult == -2) << lResult;
    }
}

TEST(CudaChecks, OnlySuccessPasses)
{
    EXPECT_NO_THROW(cuda_check(cuda::cudaSuccess, "clX::Y()", "cudaMemcpyAsync()"));
    try {
        cuda_check(cuda::cudaErrorIllegalAddress, "clX::Y()", "cudaStreamSynchronize()");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &X) {
        // The text joins the caller, the runtime call and the runtime's own wording. The last part
        // is asked from the active back end, because it may differ between back ends.
        EXPECT_EQ(std::string(X.what()),
                  std::string("clX::Y(): cudaStreamSynchronize(): ") +
                      cuda_api().GetErrorString(cuda::cudaErrorIllegalAddress));
    }
    EXPECT_NO_THROW(cufft_check(cuda::CUFFT_SUCCESS, "CUDA exec error"));
    EXPECT_THROW(cufft_check(cuda::CUFFT_EXEC_FAILED, "CUDA exec error"), std::runtime_error);
    EXPECT_EQ(NvOptimusEnablementCuda, 1);
}
