// Tests of the polyphase engine on the emulated CUDA device: the CPU engine's results
// within double rounding, the device element function bit for bit, the history across
// calls, copies sharing the device table, range errors and device failures.
#include "dsp/gpu/polyphasecuda.h"

#include "dsp/gpu/kernelbody.h"
#include "dsp/resampling/polyphasedesign.h"
#include "tests/support/error_text.h"
#include "tests/support/gpu_stages.h"
#include "tests/support/polyphase_ratios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace cuda_test;

namespace {

using namespace polyphase_ratios;

// Gives the outputs for lSrcLen samples, rounded up, plus one spare for the phase carried over
// from earlier calls. At a ratio of 3/2, 100 samples give (300 + 1) / 2 = 150, so the room is 151.
// The product is formed in 64 bits because it can exceed an int32_t.
int32_t Room(int32_t lSrcLen, const clPolyphaseDesign &Design)
{
    int32_t lUp = 1, lDown = 1;
    Design.GetRatio(lUp, lDown);
    return static_cast<int32_t>((int64_t{lSrcLen} * lUp + lDown - 1) / lDown) + 1;
}

// Feeds the whole input through the engine, cycling through the block sizes, and joins the
// outputs. With sizes {250}, 600 samples go in as 250, 250 and 100. Blocks must not be empty, and
// its sizes must be positive: a size of 0 does not advance the position.
template <typename T>
std::vector<T> RunBlocks(clPolyphase &Engine, const clPolyphaseDesign &Design,
                         const std::vector<T> &Input, const std::vector<int32_t> &Blocks)
{
    std::vector<T> Output;
    size_t uPos = 0, uBlock = 0;
    while (uPos < Input.size()) {
        const int32_t lLen = std::min<int32_t>(Blocks[uBlock++ % Blocks.size()],
                                               static_cast<int32_t>(Input.size() - uPos));
        const int32_t lRoom = Room(lLen, Design);
        std::vector<T> Out(static_cast<size_t>(lRoom));
        // A call may deliver fewer outputs than the room it was given, so only the first lGot are
        // kept.
        const int32_t lGot = Engine.Process(Out.data(), lRoom, Input.data() + uPos, lLen);
        Output.insert(Output.end(), Out.begin(), Out.begin() + lGot);
        uPos += static_cast<size_t>(lLen);
    }
    return Output;
}

// Sizes run from 1 to lMax. The lower limit of 1 guarantees that RunBlocks advances on every call.
std::vector<int32_t> RandomBlocks(uint64_t uSeed, int32_t lMax)
{
    std::mt19937_64 Gen(uSeed);
    std::uniform_int_distribution<int32_t> Size(1, lMax);
    std::vector<int32_t> Blocks(64);
    for (int32_t &lSize : Blocks)
        lSize = Size(Gen);
    return Blocks;
}

// Uniform noise in [-1, 1] that is exactly representable in float (no denormals).
std::vector<double> Noise(size_t uCount, uint64_t uSeed = 7)
{
    std::mt19937_64 Gen(uSeed);
    std::uniform_real_distribution<double> Dist(-1, 1);
    std::vector<double> Values(uCount);
    // Rounding each value through float lets a test narrow this input to float without changing
    // it, which the comparisons of float and double runs depend on.
    for (double &dValue : Values)
        dValue = static_cast<float>(Dist(Gen));
    return Values;
}

// The device's own arithmetic on the host: the CPU engine's stepping and rows, each output
// computed by the device element function over a host copy of history and input.
class clElementReference : public clPolyphase {
public:
    // Runs one call: history and input are joined, StepItems lays out a window and coefficient row
    // for each output, and the element function computes the outputs. The history and phase are
    // then saved for the next call. Initialize must have run first, because lTaps and the
    // coefficients come from the base class.
    std::vector<double> Run(const std::vector<double> &Input, int32_t lDstLen)
    {
        // The history is created on the first call, when lTaps is known, and starts as silence.
        if (Window.empty()) Window.assign(static_cast<size_t>(lTaps), 0.0);
        std::vector<double> Work(Window);
        Work.insert(Work.end(), Input.begin(), Input.end());
        std::vector<_item> Items(static_cast<size_t>(lDstLen));
        // StepItems advances these local copies; the phase goes back into lAccum only after the
        // outputs are computed.
        int32_t lPhase = lAccum, lPos = 0;
        const int32_t lCount =
            StepItems(bDecimate, Work.data(), Items.data(), lDstLen,
                      static_cast<int32_t>(Input.size()), lPhase, lPos, "count", "window");
        std::vector<double> Out(static_cast<size_t>(lCount));
        // The cast relies on _item and clGpuItem having the same layout.
        const auto *pItems = reinterpret_cast<const clGpuItem *>(Items.data());
        for (int32_t i = 0; i < lCount; i++)
            MulAccDoubleElement(Out.data(), pItems, lTaps, lCount, i);
        // lPos is how far the window has moved through Work, so the lTaps samples from there on
        // are the next call's history. Work is lTaps longer than the input, so the range fits as
        // long as lPos does not exceed the input length.
        Window.assign(Work.begin() + lPos, Work.begin() + lPos + lTaps);
        lAccum = lPhase;
        return Out;
    }

private:
    std::vector<double> Window;
};

// The largest sum of |coefficient| over one phase row.
double MaxRowSum(const clPolyphaseDesign &Design)
{
    // The taps of one phase lie GetPhases() apart in the table: with 4 phases, row 1 is made of
    // entries 1, 5, 9 and so on. Absolute values are summed because this bounds the output for
    // inputs within [-1, 1].
    double dMax = 0;
    for (int32_t p = 0; p < Design.GetPhases(); p++) {
        double dSum = 0;
        for (int32_t j = 0; j < Design.GetTaps(); j++)
            dSum += std::fabs(Design.GetCoeffs()[p + int64_t{j} * Design.GetPhases()]);
        dMax = std::max(dMax, dSum);
    }
    return dMax;
}

} // namespace

TEST(PolyphaseCuda, MatchesTheCpuEngineAndTheElementFunction)
{
    clGpuStagesOn Gpu;
    const std::vector<double> Input = Noise(3000);
    for (const clRatioCase &Case : kRatios) {
        SCOPED_TRACE(Case.cpName);
        const auto Design = DesignFor(Case);
        clPolyphase Cpu;
        Cpu.Initialize(*Design);
        // The reference takes all 3000 samples in one call, so the runs below also show that the
        // result does not depend on how the input is divided.
        const std::vector<double> Reference = RunBlocks(Cpu, *Design, Input, {3000});
        // Each product and sum rounds once: the CPU's other summation order differs by at
        // most taps x eps x the row's absolute sum for inputs within [-1, 1].
        const double dBound = 2.0 * Design->GetTaps() * DBL_EPSILON * MaxRowSum(*Design);
        for (const uint64_t uSeed : {1u, 2u}) {
            std::unique_ptr<clPolyphase> Gpu1(polyphase_new());
            // polyphase_new() chooses the engine. Without this check the test could end up
            // comparing the CPU engine with itself.
            ASSERT_TRUE(Gpu1->IsCuda());
            Gpu1->Initialize(*Design);
            // Seed 1 gives calls of 1 to 5 samples, where nearly everything depends on the carried
            // history and phase; seed 2 gives calls of up to 700.
            const std::vector<int32_t> Blocks = RandomBlocks(uSeed, uSeed == 1 ? 5 : 700);
            const std::vector<double> Output = RunBlocks(*Gpu1, *Design, Input, Blocks);
            // The sizes must agree before the loop indexes both vectors.
            ASSERT_EQ(Output.size(), Reference.size());
            double dWorst = 0;
            for (size_t i = 0; i < Output.size(); i++)
                dWorst = std::max(dWorst, std::fabs(Output[i] - Reference[i]));
            EXPECT_LE(dWorst, dBound) << "seed " << uSeed;
        }
        // Bit for bit against the element function, call by call.
        clElementReference Host;
        Host.Initialize(*Design);
        clPolyphaseCuda Device;
        Device.Initialize(*Design);
        size_t uPos = 0;
        for (int32_t lLen : RandomBlocks(5, 400)) {
            // The 64 random blocks can add up to more than the input holds, so the run stops at
            // the first one that would not fit whole.
            if (uPos + size_t(lLen) > Input.size()) break;
            const std::vector<double> In(Input.begin() + uPos, Input.begin() + uPos + lLen);
            const int32_t lRoom = Room(lLen, *Design);
            std::vector<double> Out(static_cast<size_t>(lRoom));
            const int32_t lGot = Device.Process(Out.data(), lRoom, In.data(), lLen);
            Out.resize(static_cast<size_t>(lGot));
            // Both sides get the same samples and room on each call and keep their own history, so
            // a wrong carry-over shows at the first call that uses it.
            ASSERT_EQ(Out, Host.Run(In, lRoom)) << "at " << uPos;
            uPos += size_t(lLen);
        }
    }
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(PolyphaseCuda, FloatCallsGiveTheDoubleResultsRounded)
{
    clGpuStagesOn Gpu;
    const std::vector<double> Input = Noise(2000, 3);
    const std::vector<float> InputF(Input.begin(), Input.end());
    for (const clRatioCase &Case : {kRatios[1], kRatios[3]}) {
        const auto Design = DesignFor(Case);
        clPolyphaseCuda Double, Float;
        Double.Initialize(*Design);
        Float.Initialize(*Design);
        const std::vector<int32_t> Blocks = RandomBlocks(9, 300);
        const std::vector<double> D = RunBlocks(Double, *Design, Input, Blocks);
        const std::vector<float> F = RunBlocks(Float, *Design, InputF, Blocks);
        ASSERT_EQ(D.size(), F.size()) << Case.cpName;
        // Exact equality needs the float path to accumulate in double and narrow once at the end.
        // gpu_flush applies to the narrowed double result the flushing that the float kernel does.
        for (size_t i = 0; i < D.size(); i++)
            ASSERT_EQ(F[i], gpu_flush(static_cast<float>(D[i]))) << Case.cpName << " " << i;
    }
}

TEST(PolyphaseCuda, MixedSampleTypesFollowTheCpuEngine)
{
    clGpuStagesOn Gpu;
    const std::vector<double> Input = Noise(1800, 4);
    const auto Design = DesignFor(kRatios[1]);
    clPolyphase Cpu;
    clPolyphaseCuda Device;
    Cpu.Initialize(*Design);
    Device.Initialize(*Design);
    const int32_t lRoom = Room(300, *Design);
    // Calls alternate double, float, float, double...: the history crosses the types.
    for (int32_t lCall = 0; lCall < 6; lCall++) {
        const double *dpIn = Input.data() + lCall * 300;
        // Calls 0 and 3 are double and the other four are float, so the history passes from double
        // to float and back. Six calls of 300 use up all 1800 samples.
        if (lCall % 3 == 0) {
            std::vector<double> A(static_cast<size_t>(lRoom)), B(A.size());
            ASSERT_EQ(Device.Process(A.data(), lRoom, dpIn, 300),
                      Cpu.Process(B.data(), lRoom, dpIn, 300));
            for (size_t i = 0; i < A.size(); i++)
                ASSERT_NEAR(A[i], B[i], 1e-6) << lCall << " " << i; // the history rounded to float
        } else {
            const std::vector<float> In(dpIn, dpIn + 300);
            std::vector<float> A(static_cast<size_t>(lRoom)), B(A.size());
            ASSERT_EQ(Device.Process(A.data(), lRoom, In.data(), 300),
                      Cpu.Process(B.data(), lRoom, In.data(), 300));
            for (size_t i = 0; i < A.size(); i++)
                ASSERT_NEAR(A[i], B[i], 1e-6) << lCall << " " << i;
        }
    }
}

TEST(PolyphaseCuda, HistoryAcrossEmptyCallsAndResets)
{
    clGpuStagesOn Gpu;
    const auto Design = DesignFor(kRatios[1]);
    const std::vector<double> Input = Noise(800);
    const int32_t lRoom = Room(400, *Design);
    // Each run builds its own engine, so the empty calls are the only difference between the two
    // results.
    auto Run = [&](bool bEmptyCalls) {
        clPolyphaseCuda Engine;
        Engine.Initialize(*Design);
        std::vector<double> Out(static_cast<size_t>(lRoom)), All;
        // Alternating block sizes make the device buffers change between calls.
        for (int32_t lPart = 0; lPart < 2; lPart++) {
            const int32_t lLen = lPart == 0 ? 400 : 100;
            int32_t lGot = Engine.Process(Out.data(), lRoom, Input.data() + lPart * 400, lLen);
            All.insert(All.end(), Out.begin(), Out.begin() + lGot);
            if (bEmptyCalls) {
                // An empty call must return 0 and leave history and phase alone; otherwise the 100
                // samples that follow would come out differently.
                EXPECT_EQ(Engine.Process(Out.data(), lRoom, Input.data(), 0), 0);
                EXPECT_EQ(Engine.Process(Out.data(), lRoom, Input.data(), 0), 0);
            }
        }
        return All;
    };
    EXPECT_EQ(Run(true), Run(false));

    // Reset gives the start again.
    clPolyphaseCuda Engine;
    Engine.Initialize(*Design);
    std::vector<double> First(static_cast<size_t>(lRoom)), Again(First.size());
    const int32_t lGot = Engine.Process(First.data(), lRoom, Input.data(), 400);
    // Reset must clear the history and phase but keep the coefficients, since the engine is used
    // again without another Initialize.
    Engine.Reset();
    EXPECT_EQ(Engine.Process(Again.data(), lRoom, Input.data(), 400), lGot);
    EXPECT_EQ(First, Again);
}

TEST(PolyphaseCuda, CopiesShareTheDeviceTable)
{
    clGpuStagesOn Gpu;
    const auto Design = DesignFor(kRatios[1]);
    const auto Other = DesignFor(kRatios[0]);
    const std::vector<double> Input = Noise(600);
    const std::vector<int32_t> Blocks = {600};
    clPolyphaseCuda Fresh;
    Fresh.Initialize(*Design);
    const std::vector<double> Expected = RunBlocks(Fresh, *Design, Input, Blocks);

    auto pSource = std::make_unique<clPolyphaseCuda>();
    pSource->Initialize(*Design);
    // Counted after the source's set-up, so the difference below is the cost of the copy alone.
    const int32_t lBefore = Gpu->LiveAllocations();
    clPolyphaseCuda Copy;
    Copy = *pSource;
    // Only the copy's own history is new: the table is shared.
    EXPECT_EQ(Gpu->LiveAllocations(), lBefore + 1);
    EXPECT_EQ(Copy.GetLength(), Design->GetTaps());
    // Setting the source up again, then deleting it, leaves the copy's table intact.
    pSource->Initialize(*Other);
    EXPECT_EQ(RunBlocks(Copy, *Design, Input, Blocks), Expected);
    pSource.reset();
    // The previous run left history and phase in the copy, and Expected was made from a fresh
    // start.
    Copy.Reset();
    EXPECT_EQ(RunBlocks(Copy, *Design, Input, Blocks), Expected);

    // A copy of an object never set up has no table; a later set-up of either is its own.
    clPolyphaseCuda Empty, EmptyCopy;
    EmptyCopy = Empty;
    std::vector<double> Out(64);
    // Processing without a set-up is not an error: it delivers 0 outputs.
    EXPECT_EQ(EmptyCopy.Process(Out.data(), 64, Input.data(), 16), 0);
    Empty.Initialize(*Design);
    // Assignment leaves no lasting link between the objects, so setting up Empty must not give
    // EmptyCopy a table.
    EXPECT_EQ(EmptyCopy.Process(Out.data(), 64, Input.data(), 16), 0);
    EmptyCopy.Initialize(*Other);
    EXPECT_EQ(RunBlocks(Empty, *Design, Input, Blocks), Expected);

    // From a CPU engine: the text, and the copy is left released.
    clPolyphase Cpu;
    Cpu.Initialize(*Design);
    // The assignment compiles for any clPolyphase, so the type of the source is checked at run
    // time.
    EXPECT_EQ(ErrorText([&] { Copy = Cpu; }),
              "clPolyphaseCuda::operator=(): source is not type clPolyphaseCuda");
    // The copy had a working table before the failed assignment; returning 0 shows that it was
    // given up.
    EXPECT_EQ(Copy.Process(Out.data(), 64, Input.data(), 16), 0);
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(PolyphaseCuda, RangeErrorsThrowBeforeAnythingIsQueued)
{
    clGpuStagesOn Gpu;
    const std::vector<double> Input = Noise(200);
    const std::vector<float> InputF(Input.begin(), Input.end());
    for (const clRatioCase &Case : {kRatios[0], kRatios[3]}) {
        const auto Design = DesignFor(Case);
        const std::string strText = std::string("clPolyphaseCuda::") +
                                    (Design->IsDecimator() ? "Decimate" : "Interpolate") +
                                    "(): lDstCount >= lDstLen";
        // Twin never sees the failing calls, so any state they moved in Engine would make the two
        // differ.
        clPolyphaseCuda Engine, Twin;
        Engine.Initialize(*Design);
        Twin.Initialize(*Design);
        std::vector<double> Out(400), TwinOut(400);
        std::vector<float> OutF(400);
        // The room of 2 is too small for what 100 samples produce at these ratios. Both sample
        // types are tried, and the text is the same for each.
        EXPECT_EQ(ErrorText([&] { Engine.Process(Out.data(), 2, Input.data(), 100); }), strText);
        EXPECT_EQ(ErrorText([&] { Engine.Process(OutF.data(), 2, InputF.data(), 100); }), strText);
        // Nothing moved: the next call continues as if the failed ones had not been made.
        const int32_t lGot = Engine.Process(Out.data(), 400, Input.data(), 100);
        EXPECT_EQ(Twin.Process(TwinOut.data(), 400, Input.data(), 100), lGot);
        // Comparing all 400 entries also covers those past lGot, which must still be 0.
        EXPECT_EQ(Out, TwinOut);
    }
}

TEST(PolyphaseCuda, DeviceFailuresThrowAndDeliverNothing)
{
    clGpuStagesOn Gpu;
    const auto Design = DesignFor(kRatios[0]);
    const std::vector<double> Input = Noise(100);
    std::vector<double> Out(256, 7.0);
    {
        clPolyphaseCuda Engine;
        // The table and the history are the set-up's two allocations.
        Gpu->Config().lMallocFailAfter = Gpu->LiveAllocations() + 1;
        // The table is allocated and the history is refused, so the set-up fails half way with one
        // allocation already made.
        EXPECT_EQ(ErrorText([&] { Engine.Initialize(*Design); }),
                  "clPolyphaseCuda::IntInit(): cudaMalloc()");
        // The failed set-up leaves the engine as if never set up, so it delivers nothing and does
        // not throw.
        EXPECT_EQ(Engine.Process(Out.data(), 256, Input.data(), 100), 0);
        Gpu->Config().lMallocFailAfter = -1;
    }
    // The engine is gone by now, so a table kept from the half-finished set-up would show here as
    // a leak.
    EXPECT_EQ(Gpu->LiveAllocations(), 0);
    clPolyphaseCuda Engine;
    Engine.Initialize(*Design);
    // A limit of 0 refuses the very next allocation, and -1 turns the injection off. The engine is
    // already set up, so the failure falls on the buffers that Process itself needs.
    Gpu->Config().lMallocFailAfter = 0;
    EXPECT_EQ(ErrorText([&] { Engine.Process(Out.data(), 256, Input.data(), 100); }),
              "clPolyphaseCuda::CheckBufSizes(): cudaMalloc");
    Gpu->Config().lMallocFailAfter = -1;
    Gpu->Config().lLaunchError = cuda::cudaErrorLaunchFailure;
    // rfind with position 0 matches only at the start, so 0u means that the text begins with this
    // prefix. The description of the CUDA error that follows it is not compared.
    EXPECT_EQ(ErrorText([&] {
                  Engine.Process(Out.data(), 256, Input.data(), 100);
              }).rfind("clPolyphaseCuda::Interpolate(): MulAccDouble: ", 0),
              0u);
    Gpu->Config().lLaunchError = cuda::cudaSuccess;
    // The launch succeeds this time and the wait fails, which has to be reported under its own
    // name.
    Gpu->Config().lSyncError = cuda::cudaErrorLaunchFailure;
    EXPECT_EQ(ErrorText([&] {
                  Engine.Process(Out.data(), 256, Input.data(), 100);
              }).rfind("clPolyphaseCuda::Interpolate(): cudaStreamSynchronize(): ", 0),
              0u);
    Gpu->Config().lSyncError = cuda::cudaSuccess;
    EXPECT_EQ(Gpu->Violations(), 0);
}

TEST(PolyphaseCuda, ProcessingThreadUsesTheChosenDevice)
{
    clEmuConfig Config = ConfigWithTransforms();
    clEmuDevice Second;
    Second.lMajor = 8;
    Second.lMaxThreadsPerBlock = 192;
    // The second device differs from the default in its version and thread limit, and the test
    // needs it to be the one chosen, so that index 1 can be told from a thread's initial device 0.
    Config.Devices.push_back(Second);
    clGpuStagesOn Gpu(Config);
    ASSERT_EQ(polyphase_cuda_device(), 1);
    const auto Design = DesignFor(kRatios[1]);
    clPolyphaseCuda Engine;
    Engine.Initialize(*Design);
    const std::vector<double> Input = Noise(300);
    int32_t lDevice = -1, lGot = 0;
    // CUDA keeps the current device per host thread, and a new thread starts on device 0. Process
    // therefore has to select the engine's device itself, whatever the thread that ran Initialize
    // had selected.
    std::thread Worker([&] {
        std::vector<double> Out(static_cast<size_t>(Room(300, *Design)));
        lGot = Engine.Process(Out.data(), static_cast<int32_t>(Out.size()), Input.data(), 300);
        // Read on the worker, because the main thread has a current device of its own.
        lDevice = Gpu->CurrentDevice();
    });
    // The join makes the worker's writes to lGot and lDevice visible here, so neither needs to be
    // atomic.
    Worker.join();
    EXPECT_GT(lGot, 0);
    EXPECT_EQ(lDevice, 1);
}
