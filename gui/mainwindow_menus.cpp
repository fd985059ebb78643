// The main window's conversion lists: the output mode, the filter or
// oversampling filter, the dither or modulator, the output rate, the
// settings' defaults, and the lists' remote listings.
#include "gui/mainwindow.h"

void clMainWindow::modeChanged(int) {}

void clMainWindow::resamplerChanged(int) {}

void clMainWindow::ditherChanged(int) {}

void clMainWindow::rateChanged(int) {}

void clMainWindow::modesGet() {}

void clMainWindow::resamplersGet() {}

void clMainWindow::dithersGet() {}

void clMainWindow::ratesGet() {}

void clMainWindow::updateResamplers() {}

void clMainWindow::updateDithers() {}

void clMainWindow::updateRates(int, int) {}

void clMainWindow::refreshRates() {}

void clMainWindow::setDefaults() {}
