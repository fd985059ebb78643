// The main window's dialog launchers: the library, settings, DSD, convolution,
// pipeline, speaker, network naming, ASIO mapping and control panel, and
// About dialogs, and the engine-failure warning.
#include "gui/mainwindow.h"

void clMainWindow::pathsTriggered(bool) {}

void clMainWindow::settingsTriggered(bool) {}

void clMainWindow::dsdiffTriggered(bool) {}

void clMainWindow::convolverTriggered(bool) {}

void clMainWindow::pipelineTriggered(bool) {}

void clMainWindow::speakerTriggered(bool) {}

void clMainWindow::namingTriggered(bool) {}

void clMainWindow::mappingTriggered(bool) {}

void clMainWindow::asiocpTriggered(bool) {}

void clMainWindow::aboutTriggered(bool) {}

void clMainWindow::engineFailureWarning() {}
