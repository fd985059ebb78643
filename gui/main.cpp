// Aurivale Desktop entry point. The window, the engine and the outputs come in
// later; for now the program reports what it is and what it cannot do yet.
#include "gui/version.h"

#include <cstdio>

int main(int argc, char **argv)
{
    std::printf("Aurivale Desktop %s\n", AURIVALE_VERSION);
    std::printf("The player's foundation and signal-processing library are built; playback, "
                "the main window and the remote control are not available yet.\n");
    if (argc > 1) {
        // Files, folders and URLs on the command line cannot be played yet: say so
        // instead of pretending to have played them.
        for (int i = 1; i < argc; i++)
            std::fprintf(stderr, "cannot play yet: %s\n", argv[i]);
        return 1;
    }
    return 0;
}
