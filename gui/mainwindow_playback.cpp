// The main window's playback, volume and playlist actions: the toolbar's
// transport and toggle actions, the keys and the QML scene's buttons, the
// dial, the time buttons, the position slider, the playlist commands, the
// selection of a source in the engine, and files dropped on the window.
#include "gui/mainwindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>

void clMainWindow::startPlay(bool) {}

void clMainWindow::playTriggered(bool) {}

void clMainWindow::pauseTriggered(bool) {}

void clMainWindow::previousTriggered(bool) {}

void clMainWindow::nextTriggered(bool) {}

void clMainWindow::backwardTriggered(bool) {}

void clMainWindow::forwardTriggered(bool) {}

void clMainWindow::convolutionTriggered(bool) {}

void clMainWindow::invertTriggered(bool) {}

void clMainWindow::repeatTriggered(bool) {}

void clMainWindow::repeatChanged(int) {}

void clMainWindow::clearPlaylistTriggered(bool) {}

void clMainWindow::openPlaylistTriggered(bool) {}

void clMainWindow::savePlaylistTriggered(bool) {}

void clMainWindow::activatePlaylistTriggered(bool) {}

void clMainWindow::networkControlToggled(bool) {}

void clMainWindow::timeClicked(bool) {}

void clMainWindow::remainClicked(bool) {}

void clMainWindow::totalRemainClicked(bool) {}

void clMainWindow::volumeChanged(int) {}

void clMainWindow::updateVolumeLabel(int) {}

void clMainWindow::playlistAdd(QString, bool) {}

void clMainWindow::playlistRemove(int) {}

void clMainWindow::playlistMoveUp(int) {}

void clMainWindow::playlistMoveDown(int) {}

void clMainWindow::playlistClear() {}

void clMainWindow::playActivated() {}

void clMainWindow::pauseActivated() {}

void clMainWindow::stopActivated() {}

void clMainWindow::previousActivated() {}

void clMainWindow::nextActivated() {}

void clMainWindow::backwardActivated() {}

void clMainWindow::forwardActivated() {}

void clMainWindow::convolutionActivated() {}

void clMainWindow::invertActivated() {}

void clMainWindow::repeat1Activated() {}

void clMainWindow::repeatAllActivated() {}

void clMainWindow::randomActivated() {}

void clMainWindow::volumeDownActivated() {}

void clMainWindow::volumeUpActivated() {}

void clMainWindow::volumeMuteActivated() {}

void clMainWindow::volumeAdjusted(double) {}

void clMainWindow::positionValueChanged(int) {}

void clMainWindow::setTransport(const clString &) {}

void clMainWindow::dragEnterEvent(QDragEnterEvent *pEvent)
{
    QMainWindow::dragEnterEvent(pEvent);
}

void clMainWindow::dropEvent(QDropEvent *pEvent)
{
    QMainWindow::dropEvent(pEvent);
}
