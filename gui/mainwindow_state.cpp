// The main window's state between runs: the layout keys and the listener's
// choices in the Qt settings, the playlist "current.m3u8", and closing.
#include "gui/mainwindow.h"

#include <QCloseEvent>

#include <exception>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "gui/processwide.h"

void clMainWindow::saveUIState()
{
    if (g_pAurivaleEngine == nullptr) return;
    try {
        g_pAurivaleEngine->PlaylistSave(g_strDataPath + "current.m3u8");
    } catch (std::exception &X) {
        g_LogFile.Log('!', (clString("clMainWindow::saveUIState(): ") + X.what()).c_str());
    }
}

void clMainWindow::restoreUIState() {}

void clMainWindow::closeEvent(QCloseEvent *pEvent)
{
    QMainWindow::closeEvent(pEvent);
}
