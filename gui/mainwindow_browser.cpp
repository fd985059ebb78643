// The main window's source browser: the library tree with its search and
// filters, the selection of a source by a click, a double click or a name,
// and the remote SetTransport.
#include "gui/mainwindow.h"

#include "foundation/text.h"

void clMainWindow::updateTransports(const QString &strMask)
{
    strSearchMask = strMask;
}

void clMainWindow::searchMaskEdited() {}

void clMainWindow::searchChanged(QString) {}

void clMainWindow::filterArtistEdited() {}

void clMainWindow::filterPerformerEdited() {}

void clMainWindow::filterAlbumEdited() {}

void clMainWindow::transportItemExpanded(QTreeWidgetItem *) {}

// The tracks of a collapsed album stay in the tree.
void clMainWindow::transportItemCollapsed(QTreeWidgetItem *) {}

void clMainWindow::transportSelected(QTreeWidgetItem *, int) {}

void clMainWindow::transportSelected2(QTreeWidgetItem *, int) {}

void clMainWindow::transportSelected(QString, bool) {}

void clMainWindow::setTransport2(int, QString) {}
