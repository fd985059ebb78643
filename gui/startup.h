#pragma once
// The program's whole run: process set-up, the Qt application, the main
// window with its start-up steps, the splash, the event loop and the
// shutdown in its fixed order. main is a call of aurivale_main; tests call it
// with their own arguments and hooks.
#include <functional>

class QQuickView;
class clMainWindow;

// Test seams into the start-up; the program passes none.
struct clStartupHooks {
    // Right after the window's construction, before its initialisation.
    std::function<void(clMainWindow &Window)> fnWindowCreated;
    // After the splash is shown and its timer started, before the event loop.
    std::function<void(clMainWindow &Window, QQuickView &Splash)> fnBeforeLoop;
};

// The QML types of "com.virelmont.aurivale" 2.0: PlayerModel and ImageItem.
void aurivale_register_qml_types();

// Returns the process exit code: 1 when COM initialisation does not give
// S_OK, 2 when the memory-lock limit cannot be raised, -1 when an exception
// ended the start or the run before the event loop returned (a Qt warning
// "exception: main(): ..." says which), else the event loop's result. The
// window and the application are deleted, COM released and "Exit" logged
// whenever the process got past the memory-lock step.
int aurivale_main(int argc, char **argv, const clStartupHooks *pHooks = nullptr);
