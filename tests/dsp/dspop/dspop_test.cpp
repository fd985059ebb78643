// The clDSPOp object, its factory and the process-wide set-up.
//
// What only the first set-up of a process does is checked in child processes started by
// gtest's "threadsafe" death-test style, which runs each child from a fresh exec: there no
// dsp_init has happened yet, whatever the parent ran before.
#include "dsp/dspop/dspop.h"
#include "foundation/cpu.h"

#include "dsp/dspop/dspop_internal.h"
#include "foundation/exception.h"
#include "foundation/thread.h"
#include "tests/support/dspop_access.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <omp.h>
#include <unistd.h>

namespace {

// The mask covers both flush-to-zero and denormals-are-zero. Tests compare the masked value with
// the whole mask, because a mere nonzero test would pass with one of the two bits set.
constexpr uint32_t kControlBits = kCpuDenormalModes;

// In a child process: a failed check ends it with status 1 and the reason on stderr,
// which gtest shows.
void Require(bool bCondition, const char *cpWhat)
{
    // Ends the child with _exit, which skips exit handlers and static destructors, so the status
    // that gtest sees comes from the check alone.
    if (bCondition) return;
    std::fprintf(stderr, "failed: %s\n", cpWhat);
    std::fflush(stderr);
    _exit(1);
}

// The substitute text keeps an absent variable distinct from one that is set but empty. It also
// avoids building a std::string from a null pointer, which is undefined.
std::string EnvText(const char *cpName)
{
    const char *cpValue = std::getenv(cpName);
    return cpValue ? cpValue : "(unset)";
}

class DSPSetup : public testing::Test {
protected:
    // The style has to be chosen before EXPECT_EXIT runs, and SetUp comes before each test body.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DSPSetup, FirstInitSetsControlBitsAndOpenMPDefaultsOnlyOnce)
{
    // The environment is prepared outside EXPECT_EXIT so that the child inherits it at its start.
    // The OpenMP runtime may read its variables before any code of the test runs, so changing them
    // inside the child could come too late.
    clScopedEnv Nested("OMP_NESTED", nullptr);
    clScopedEnv Levels("OMP_MAX_ACTIVE_LEVELS", nullptr);
    clScopedEnv Wait("OMP_WAIT_POLICY", nullptr);
    // The block clears the control bits first so that the call has something to change, and keeps
    // the other bits for comparison. Before the second call it clears the bits and removes two
    // variables again, since a repeated set-up would otherwise leave no trace. Reaching _exit(0)
    // means that every check passed.
    EXPECT_EXIT(
        {
            cpu_set_fp_control(cpu_fp_control() & ~kControlBits);
            const uint32_t uOther = cpu_fp_control();
            Require(dsp_init() == 0, "first dsp_init returns 0");
            Require((cpu_fp_control() & kControlBits) == kControlBits, "FTZ and DAZ set");
            Require((cpu_fp_control() & ~kControlBits) == (uOther & ~kControlBits),
                    "no other MXCSR bit changed");
            Require(EnvText("OMP_NESTED") == "1", "OMP_NESTED=1");
            Require(EnvText("OMP_MAX_ACTIVE_LEVELS") == "4", "OMP_MAX_ACTIVE_LEVELS=4");
            Require(EnvText("OMP_WAIT_POLICY") == "PASSIVE", "OMP_WAIT_POLICY=PASSIVE");
            // The runtime read its environment before: the depth must reach it anyway.
            Require(omp_get_max_active_levels() == 4, "runtime max active levels 4");

            cpu_set_fp_control(cpu_fp_control() & ~kControlBits);
            unsetenv("OMP_NESTED");
            unsetenv("OMP_WAIT_POLICY");
            Require(dsp_init() == 0, "second dsp_init returns 0");
            Require((cpu_fp_control() & kControlBits) == 0, "second call leaves MXCSR alone");
            Require(std::getenv("OMP_NESTED") == nullptr, "second call sets no variable");
            Require(std::getenv("OMP_WAIT_POLICY") == nullptr, "second call sets no variable");
            Require(dsp_pack24_routine() == &dsp_pack24_le, "little-endian pack installed");
            Require(dsp_unpack24_routine() == &dsp_unpack24_le, "little-endian unpack installed");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DSPSetup, VariablesAlreadyPresentKeepTheirValues)
{
    clScopedEnv Nested("OMP_NESTED", nullptr);
    // A depth of 2 differs from the 4 that dsp_init sets when the variable is absent, so an
    // overwritten value would show both in the environment and in the runtime.
    clScopedEnv Levels("OMP_MAX_ACTIVE_LEVELS", "2");
    clScopedEnv Wait("OMP_WAIT_POLICY", "ACTIVE");
    // The runtime's depth is checked before dsp_init as well, which proves that the preset was
    // really read and that the later check compares against it.
    EXPECT_EXIT(
        {
            Require(omp_get_max_active_levels() == 2, "runtime read the preset depth");
            Require(dsp_init() == 0, "dsp_init returns 0");
            Require(EnvText("OMP_WAIT_POLICY") == "ACTIVE", "OMP_WAIT_POLICY kept");
            Require(EnvText("OMP_MAX_ACTIVE_LEVELS") == "2", "OMP_MAX_ACTIVE_LEVELS kept");
            Require(omp_get_max_active_levels() == 2, "runtime depth kept");
            Require(EnvText("OMP_NESTED") == "1", "absent OMP_NESTED still set");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DSPSetup, AUsersNestingChoiceStaysWithTheRuntime)
{
    // With OMP_NESTED already present, dsp_init still fills in the absent depth variable but must
    // not pass that depth on to the running OpenMP runtime.
    clScopedEnv Nested("OMP_NESTED", "false");
    clScopedEnv Levels("OMP_MAX_ACTIVE_LEVELS", nullptr);
    // The level is read before the call and compared afterwards, as its starting value is up to
    // the runtime.
    EXPECT_EXIT(
        {
            const int iLevels = omp_get_max_active_levels();
            Require(dsp_init() == 0, "dsp_init returns 0");
            Require(EnvText("OMP_NESTED") == "false", "OMP_NESTED kept");
            Require(EnvText("OMP_MAX_ACTIVE_LEVELS") == "4", "absent depth still set");
            Require(omp_get_max_active_levels() == iLevels, "runtime depth left to the user");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DSPSetup, EmptyVariablesCountAsPresent)
{
    clScopedEnv Wait("OMP_WAIT_POLICY", "");
    EXPECT_EXIT(
        {
            Require(dsp_init() == 0, "dsp_init returns 0");
            Require(EnvText("OMP_WAIT_POLICY").empty(), "empty OMP_WAIT_POLICY kept");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(DSPSetup, FactoryRunsTheSetUpInTheCallingThreadOnly)
{
    clScopedEnv Nested("OMP_NESTED", nullptr);
    // MXCSR belongs to each thread, so the set-up done by the worker cannot reach the main thread.
    // After the join the main thread's bits are still clear, and they remain so after its own
    // dspop_new(), because the set-up has already been done in this process.
    EXPECT_EXIT(
        {
            cpu_set_fp_control(cpu_fp_control() & ~kControlBits);
            bool bWorkerOk = false;
            std::thread Worker([&] {
                // A new thread may start with its creator's control bits or with others, so the
                // worker clears its own before it looks for a change.
                cpu_set_fp_control(cpu_fp_control() & ~kControlBits);
                std::unique_ptr<clDSPOp> pOp(dspop_new());
                // The result is passed through a plain bool, which is read only after join(), so
                // the two threads do not race on it.
                bWorkerOk = pOp && (cpu_fp_control() & kControlBits) == kControlBits;
            });
            Worker.join();
            Require(bWorkerOk, "dspop_new set FTZ and DAZ in its own thread");
            Require((cpu_fp_control() & kControlBits) == 0, "other threads untouched");
            Require(EnvText("OMP_NESTED") != "(unset)", "set-up ran");
            // Already set up: a later factory call changes nothing.
            std::unique_ptr<clDSPOp> pOp(dspop_new());
            Require((cpu_fp_control() & kControlBits) == 0, "no second set-up");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// This test runs in the shared test process, where an earlier test may already have done the
// set-up. It can therefore check only what holds for any call, and not the effects of the first
// one.
TEST(DSPSetupRepeat, InitIsIdempotentInAnyOrder)
{
    // Whatever ran before in this process, every further call succeeds.
    EXPECT_EQ(dsp_init(), 0);
    EXPECT_EQ(dsp_init(), 0);
    std::unique_ptr<clDSPOp> pOp(dspop_new());
    EXPECT_EQ(dsp_init(), 0);
    // The installed routines are compared by address, so they must be these very functions and not
    // just equivalent ones.
    EXPECT_EQ(dsp_pack24_routine(), &dsp_pack24_le);
    EXPECT_EQ(dsp_unpack24_routine(), &dsp_unpack24_le);
}

struct ThreadCase {
    const char *cpValue; // nullptr: variable not set
    int32_t lRequested;  // what the text reads as (the count is then capped)
};

// Turns the number in the variable into the count that the object should hold. On 4 processors a
// request for 8 gives 4, and requests for 0, 1 or -3 give 2. The upper bound is raised to at least
// 2 because std::clamp is undefined when its lower bound exceeds the upper, as it would on a
// single processor.
int32_t Expected(int32_t lRequested)
{
    const int32_t lProcessors = std::max(dsp_cpu_count(), 2);
    return std::clamp(lRequested, 2, lProcessors);
}

class DSPThreadCount : public testing::TestWithParam<ThreadCase> {};

TEST_P(DSPThreadCount, ComesFromTheEnvironment)
{
    // The variable must be set before the object is created, since that is when it is read.
    // Declared first, it is also restored last, after the object has been destroyed.
    clScopedEnv Threads("DSP_USE_THREADPOOLS", GetParam().cpValue);
    std::unique_ptr<clDSPOp> pOp(dspop_new());
    ASSERT_NE(pOp, nullptr);
    EXPECT_EQ(clDSPOpTestAccess::ThreadCount(*pOp), Expected(GetParam().lRequested));
    clDSPOpTestAccess::ExpectConstructedState(*pOp);
}

// The texts follow C integer syntax: 0x10 is hexadecimal 16, 010 is octal 8, and a leading space
// or plus sign is accepted. An absent variable counts as 2. Values below 2 or above the processor
// count are parsed normally and limited afterwards.
INSTANTIATE_TEST_SUITE_P(Values, DSPThreadCount,
                         testing::Values(ThreadCase{nullptr, 2}, ThreadCase{"", 2},
                                         ThreadCase{"0", 0}, ThreadCase{"1", 1},
                                         ThreadCase{"-3", -3}, ThreadCase{"2", 2},
                                         ThreadCase{"3", 3}, ThreadCase{"8", 8},
                                         ThreadCase{" 8", 8}, ThreadCase{"+8", 8},
                                         ThreadCase{"0x10", 16}, ThreadCase{"010", 8},
                                         ThreadCase{"2000000000", 2000000000}));

TEST(DSPThreadCountCap, HugeValuesAreCappedAtTheProcessorCount)
{
    // This is the largest 32-bit signed value, so it still parses, and the cap alone brings it
    // down.
    clScopedEnv Threads("DSP_USE_THREADPOOLS", "0x7fffffff");
    std::unique_ptr<clDSPOp> pOp(dspop_new());
    EXPECT_EQ(clDSPOpTestAccess::ThreadCount(*pOp), std::max(dsp_cpu_count(), 2));
}

TEST(DSPThreadCountFailure, TextThatIsNotAWholeNumberFailsTheFactory)
{
    // Under the sanitizer build the leak checker also proves nothing is left behind.
    // Out of the 32-bit range counts as not a whole number too.
    for (const char *cpValue : {"8x", "8 ", "x", "0x", "1.5", "eight", "99999999999"}) {
        clScopedEnv Threads("DSP_USE_THREADPOOLS", cpValue);
        // If the factory throws, the pointer stays null and the delete below does nothing. If it
        // returns an object against expectation, the delete frees it.
        clDSPOp *pOp = nullptr;
        try {
            pOp = dspop_new();
            ADD_FAILURE() << "no exception for '" << cpValue << "'";
        } catch (const clXString &Error) {
            // The text is compared as well as the type, so a clXString raised for some other
            // reason does not pass.
            EXPECT_STREQ(Error.what(), "clString::ToInt(): not an integer") << cpValue;
        }
        delete pOp;
    }
    // The variable is read at every creation: a good value afterwards works again.
    clScopedEnv Threads("DSP_USE_THREADPOOLS", "3");
    std::unique_ptr<clDSPOp> pOp(dspop_new());
    EXPECT_EQ(clDSPOpTestAccess::ThreadCount(*pOp), Expected(3));
}

TEST(DSPObject, ObjectsAreIndependentAndDestroyCleanly)
{
    clScopedEnv Threads("DSP_USE_THREADPOOLS", nullptr);
    std::unique_ptr<clDSPOp> pFirst(dspop_new());
    std::unique_ptr<clDSPOp> pSecond(dspop_new());
    ASSERT_NE(pFirst.get(), pSecond.get());
    // The factory returns a base-class pointer, and the cast shows that the object behind it is a
    // clDSPOp_SSE.
    EXPECT_NE(dynamic_cast<clDSPOp_SSE *>(pFirst.get()), nullptr);
    clDSPOpTestAccess::ExpectConstructedState(*pFirst);
    // The first object is destroyed while the second is alive. If they shared state or buffers,
    // the check of the second one afterwards could show it.
    pFirst.reset();
    clDSPOpTestAccess::ExpectConstructedState(*pSecond);
}

TEST(DSPProcessors, CountsComeFromTheFoundationAndAreCached)
{
    const int iLogical = dsp_cpu_count();
    const int iCores = dsp_core_count();
    EXPECT_GT(iLogical, 0);
    EXPECT_GT(iCores, 0);
    // A core runs one or more logical processors, so the core count cannot be the larger one.
    EXPECT_LE(iCores, iLogical);
    EXPECT_EQ(iLogical, static_cast<int>(cpu_count_logical()));
    EXPECT_EQ(iCores, cpu_count_cores());
    // Repeated calls must give the values read at the start, whatever has been called in between.
    for (int iRound = 0; iRound < 3; iRound++) {
        EXPECT_EQ(dsp_cpu_count(), iLogical);
        EXPECT_EQ(dsp_core_count(), iCores);
    }
}

TEST(DSPPacked24, RoutinesMoveBitsEightToThirtyOne)
{
    struct Case {
        int32_t lWord;
        unsigned char ucLittle[3];
    };
    // Bits 0 to 7 of the word are dropped and the other three bytes are stored lowest first.
    // 0x12345678 loses 0x78 and becomes 56 34 12, and -256, which is 0xffffff00, becomes ff ff ff.
    // The second row has its only low-order bits in the dropped byte.
    const Case Cases[] = {{0x12345678, {0x56, 0x34, 0x12}},
                          {static_cast<int32_t>(0x800000ffu), {0x00, 0x00, 0x80}},
                          {-256, {0xff, 0xff, 0xff}},
                          {0x7fffff00, {0xff, 0xff, 0x7f}},
                          {0, {0, 0, 0}}};
    for (const Case &C : Cases) {
        unsigned char ucBytes[3];
        dsp_pack24_le(ucBytes, &C.lWord);
        EXPECT_EQ(0, std::memcmp(ucBytes, C.ucLittle, 3)) << std::hex << C.lWord;
        // Packing loses the low byte, so the round trip gives the word with that byte cleared:
        // 0x12345678 comes back as 0x12345600. The mask is applied to an unsigned value to keep
        // the sign bit out of the arithmetic.
        const int32_t lLeftAligned = static_cast<int32_t>(static_cast<uint32_t>(C.lWord) & ~0xffu);
        // The preset low byte is nonzero, so unpacking has to clear it and not just fill in the
        // upper three.
        int32_t lWord = 0x5a;
        dsp_unpack24_le(&lWord, ucBytes);
        EXPECT_EQ(lWord, lLeftAligned);

        // The big-endian form holds the same three bytes in reverse order, so the expected value
        // is derived from the little-endian one.
        const unsigned char ucBig[3] = {C.ucLittle[2], C.ucLittle[1], C.ucLittle[0]};
        dsp_pack24_be(ucBytes, &C.lWord);
        EXPECT_EQ(0, std::memcmp(ucBytes, ucBig, 3)) << std::hex << C.lWord;
        // The word still holds the right answer from the little-endian check. Without this reset,
        // a big-endian unpack that wrote nothing would pass.
        lWord = 0x5a;
        dsp_unpack24_be(&lWord, ucBytes);
        EXPECT_EQ(lWord, lLeftAligned);
    }
}

} // namespace
