// The entry point of the DSP test programs: runs every test in the widest vector build the
// processor has, or, given --aurivale_baseline, with the baseline build forced, so that the
// suite covers each build the machine can run.
#include "foundation/cpu.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sets the program's build again before every test: a test that switches builds itself
// and releases the forced baseline at its end must not move the tests after it (in one
// run of the whole program) into the other build.
class clBuildAtEveryTest : public testing::EmptyTestEventListener {
public:
    explicit clBuildAtEveryTest(bool bBaseline) : bBaseline(bBaseline) {}
    void OnTestStart(const testing::TestInfo &) override { cpu_force_baseline(bBaseline); }

private:
    bool bBaseline;
};

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    bool bBaseline = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--aurivale_baseline") == 0) bBaseline = true;
    }
    cpu_force_baseline(bBaseline);
    testing::UnitTest::GetInstance()->listeners().Append(new clBuildAtEveryTest(bBaseline));
    return RUN_ALL_TESTS();
}
