// The engine benchmarks' entry. The OpenMP runtime waits as it does in the player
// (OMP_WAIT_POLICY=PASSIVE, set and the program run again before anything else runs), so
// that the CPU time the benchmarks count holds no spinning of idle OpenMP workers.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gui/openmpstart.h"

namespace {

// Runs before every static object of the program (theirs have the default priority), so
// that the image replaced by the new one has made nothing yet (no folder, no thread).
// glibc passes the program's arguments to its constructors.
__attribute__((constructor(101))) void StartOpenMPPassive(int, char **argv, char **)
{
    aurivale_start_openmp_passive(argv);
}

} // namespace

int main(int argc, char **argv)
{
    const char *cpPolicy = std::getenv("OMP_WAIT_POLICY");
    benchmark::AddCustomContext("OMP_WAIT_POLICY", cpPolicy != nullptr ? cpPolicy : "");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
