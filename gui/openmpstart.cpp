// The program's restart with OMP_WAIT_POLICY=PASSIVE.
#include "gui/openmpstart.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

void aurivale_start_openmp_passive(char **argv)
{
    if (argv == nullptr || argv[0] == nullptr || std::getenv("OMP_WAIT_POLICY") != nullptr) return;
    // The program's own path, so that the new image keeps the program's name (an exec of
    // /proc/self/exe would be named "exe"); that link itself when the path cannot be read.
    char cPath[PATH_MAX];
    const ssize_t sizePath = ::readlink("/proc/self/exe", cPath, sizeof(cPath) - 1);
    if (sizePath <= 0) return;
    cPath[sizePath] = '\0';
    // Set now, so the new image returns at once; on failure this one goes on.
    if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
    ::execv(cPath, argv);
    ::execv("/proc/self/exe", argv);
}
