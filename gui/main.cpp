// Aurivale Desktop's entry point: the whole start-up, run and shutdown is
// aurivale_main's (gui/startup.h).
#include "gui/startup.h"

int main(int argc, char **argv)
{
    return aurivale_main(argc, argv);
}
