// Aurivale Desktop's entry point: the whole start-up, run and shutdown is
// aurivale_main's (gui/startup.h), after the OpenMP runtime's restart with its
// wait policy (gui/openmpstart.h).
#include "gui/openmpstart.h"
#include "gui/startup.h"

int main(int argc, char **argv)
{
    aurivale_start_openmp_passive(argv);
    return aurivale_main(argc, argv);
}
