// Aurivale Desktop entry point. The window, the engine and the outputs come in
// later; for now the program reports what it is and what it cannot do yet.
#include <cstdio>

int main(int argc, char **argv)
{
    (void)argv;
    std::printf("Aurivale Desktop 3.25.6\n");
    std::printf("The player's foundation is built; playback, the main window and the "
                "remote control are not available yet.\n");
    return argc > 1 ? 1 : 0;
}
