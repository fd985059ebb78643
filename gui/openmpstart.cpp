// The program's restart with OMP_WAIT_POLICY=PASSIVE.
#include "gui/openmpstart.h"

#include <unistd.h>

#include <cstdlib>

void aurivale_start_openmp_passive(char **argv)
{
    if (argv == nullptr || argv[0] == nullptr || std::getenv("OMP_WAIT_POLICY") != nullptr) return;
    if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
    // Set now, so the new image returns at once; on failure this one goes on.
    ::execv("/proc/self/exe", argv);
}
