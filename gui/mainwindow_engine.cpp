// The main window's engine: making, deleting and replacing it, the Stop
// action, and the parts of the window that follow the settings.
#include "gui/mainwindow.h"

#include <exception>

#include "engine/qplayerengine.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/processwide.h"
#include "gui/remote/controlserver.h"

void clMainWindow::destroyEngine()
{
    if (pControlServer != nullptr) {
        pControlServer->blockSignals(true);
        pControlServer->dropClient();
    }
    QPlayerEngine *pEngine = g_pPlayerEngine;
    g_pPlayerEngine = nullptr;
    g_pAurivaleEngine = nullptr;
    delete pEngine;
}

void clMainWindow::createEngine()
{
    destroyEngine();
    clXmlElement &Engine = pSettings->GetElement("engine");
    QPlayerEngine *pEngine = new QPlayerEngine(&Engine);
    g_pPlayerEngine = pEngine;
    g_pAurivaleEngine = pEngine;
    try {
        g_pAurivaleEngine->Initialize(strBackend);
    } catch (...) {
        destroyEngine();
        throw;
    }
    if (pControlServer != nullptr) pControlServer->blockSignals(false);
}

void clMainWindow::reinitEngine()
{
    try {
        createEngine();
    } catch (std::exception &X) {
        destroyEngine();
        throw clException(X.what());
    } catch (...) {
        destroyEngine();
        throw clException("clMainWindow::reinitEngine(): unknown exception");
    }
}

void clMainWindow::stopTriggered(bool)
{
    if (g_pAurivaleEngine == nullptr) return;
    try {
        g_pAurivaleEngine->Stop();
    } catch (std::exception &X) {
        g_LogFile.Log('#', (clString("clMainWindow::stopTriggered(): ") + X.what()).c_str());
    }
}

void clMainWindow::updateBackendMenus()
{
    bVerboseFullScreen = false;
    if (pInterface == nullptr) return;
    clString *pVerbose = nullptr;
    if (pInterface->TryGetAttribute(&pVerbose, "verbose_fs"))
        bVerboseFullScreen = pVerbose->ToInt() != 0;
}

void clMainWindow::updateSDMmode() {}

void clMainWindow::showOffloadStatus() {}

void clMainWindow::stopRequest() {}

void clMainWindow::positionUpdated() {}

void clMainWindow::timerStop() {}

void clMainWindow::updateDisplay() {}

void clMainWindow::deleteProgressDialog() {}
