// The main window's answers to remote requests: product information, state
// and status, the volume range, the display mode, the current source, the
// library with its pictures and the playlist; and the status bar's texts.
#include "gui/mainwindow.h"

#include <QStatusBar>

void clMainWindow::getInfo() {}

void clMainWindow::stateRequested() {}

void clMainWindow::statusRequested() {}

void clMainWindow::volumeRange() {}

void clMainWindow::setDisplay(int) {}

void clMainWindow::getDisplay() {}

void clMainWindow::getTransport() {}

void clMainWindow::libraryGet(bool) {}

void clMainWindow::libraryPicture(QString) {}

void clMainWindow::playlistGet(bool) {}

void clMainWindow::showStatusMessage(const QString &strMessage)
{
    if (statusBarW != nullptr) statusBarW->showMessage(strMessage);
}
