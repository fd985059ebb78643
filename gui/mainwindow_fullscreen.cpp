// The main window's full-screen touch view: its creation, showing it,
// leaving it, and the on-screen keyboard.
#include "gui/mainwindow.h"

void clMainWindow::createFullScreenView() {}

void clMainWindow::fullScreenTriggered(bool) {}

void clMainWindow::fullScreenActivated() {}

void clMainWindow::normalActivated() {}

void clMainWindow::virtualKeyboardTriggered() {}
