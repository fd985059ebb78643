// The entry point of the DSP test programs: runs every test in the widest vector build the
// processor has, or, given --aurivale_baseline, with the baseline build forced, so that the
// suite covers each build the machine can run.
#include "foundation/cpu.h"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--aurivale_baseline") == 0) cpu_force_baseline(true);
    }
    return RUN_ALL_TESTS();
}
