// The main window's track list and track information: the track table, the
// QML model's track and playlist rows, the two information labels, the cover
// and its download, and the selection of a row.
#include "gui/mainwindow.h"

#include <QNetworkReply>

void clMainWindow::resetTrackList() {}

void clMainWindow::updateTrackList() {}

void clMainWindow::updateTrackListMissing() {}

void clMainWindow::updateModelTracklist() {}

void clMainWindow::updateModelPlaylist() {}

void clMainWindow::fetchTrackInfo(unsigned) {}

void clMainWindow::updateTrackInfoLabel(const QString &) {}

void clMainWindow::updatePlaybackInfoLabel(const QString &, unsigned, unsigned) {}

void clMainWindow::resetModelTrackInfo() {}

void clMainWindow::networkReply(QNetworkReply *pReply)
{
    if (pReply != nullptr) pReply->deleteLater();
}

void clMainWindow::trackSelected() {}

void clMainWindow::trackActivated(int) {}

void clMainWindow::trackActivated2(int) {}
