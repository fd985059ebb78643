// The main window's state between runs: the layout keys and the listener's
// choices in the Qt settings, the playlist "current.m3u8", and closing.
#include "gui/mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QSettings>
#include <QVariant>
#include <QtDebug>

#include <algorithm>
#include <exception>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "gui/processwide.h"
#include "gui/remote/controlserver.h"

namespace {

void LogFailure(const char *cpPrefix, const std::exception *pFailure)
{
    g_LogFile.Log(
        '#', (clString(cpPrefix) + (pFailure != nullptr ? pFailure->what() : "unknown exception"))
                 .c_str());
}

// A stored integer; a missing value, or one that is not an integer (a
// hand-edited or damaged file), gives iDefault.
int StoredInt(const QSettings &Settings, const QString &strKey, int iDefault)
{
    const QVariant varValue = Settings.value(strKey);
    bool bOk = false;
    const int iValue = varValue.toInt(&bOk);
    return varValue.isValid() && bOk ? iValue : iDefault;
}

// A stored boolean: only "true" and "1" (as Qt writes it or as a number) are
// true; anything else, a damaged value included, is false.
bool StoredBool(const QSettings &Settings, const QString &strKey)
{
    const QVariant varValue = Settings.value(strKey);
    if (!varValue.isValid()) return false;
    if (varValue.type() == QVariant::Bool) return varValue.toBool();
    const QString strValue = varValue.toString().trimmed();
    return strValue.compare("true", Qt::CaseInsensitive) == 0 || strValue == "1";
}

} // namespace

void clMainWindow::saveUIState()
{
    if (pQtSettings == nullptr) return;
    try {
        pQtSettings->setValue("volume", iVolume);
        pQtSettings->setValue("mode", comboBoxMode->currentIndex());
        if (g_pAurivaleEngine != nullptr)
            pQtSettings->setValue("display", int(g_pAurivaleEngine->GetDisplay()));
        pQtSettings->setValue("network", apActions[ACTION_NETWORKCONTROL]->isChecked());
        if (g_pAurivaleEngine != nullptr) {
            const clString strPlaylistFile = g_strDataPath + "current.m3u8";
            clString strArg = g_pAurivaleEngine->GetTransportArg();
            // Written every time; the playlist writes a temporary file and
            // renames it, so a failed write keeps the previous list.
            g_pAurivaleEngine->PlaylistSave(strPlaylistFile);
            if (strArg.IsEmpty()) strArg = strPlaylistFile;
            if (!g_pAurivaleEngine->PlaylistIsEmpty() || strArg != strPlaylistFile)
                pQtSettings->setValue("transport", QString::fromUtf8(strArg.c_str()));
            else
                pQtSettings->remove("transport");
            qDebug("store transport: %s", strArg.c_str());
        }
    } catch (std::exception &X) {
        LogFailure("clMainWindow::saveUIState(): ", &X);
    } catch (...) {
        LogFailure("clMainWindow::saveUIState(): ", nullptr);
    }
}

void clMainWindow::restoreUIState()
{
    if (pQtSettings == nullptr) return;
    try {
        // The dial keeps the value within its range and reports a change.
        const int iStoredVolume = std::min(StoredInt(*pQtSettings, "volume", dialVolume->minimum()),
                                           dialVolume->maximum());
        dialVolume->setValue(iStoredVolume);
        iVolume = dialVolume->value();

        if (comboBoxMode->count() > 1) {
            int iMode = StoredInt(*pQtSettings, "mode", 0);
            // A mode the output no longer offers counts as absent.
            if (iMode < 0 || iMode >= comboBoxMode->count()) iMode = 0;
            comboBoxMode->setCurrentIndex(iMode);
        }

        const int iDisplay = StoredInt(*pQtSettings, "display", 0);
        if (g_pAurivaleEngine != nullptr) {
            g_pAurivaleEngine->SetDisplay(iDisplay);
            iDisplayMode = g_pAurivaleEngine->GetDisplay();
            if (iDisplayMode == 0)
                radioButtonTime->setChecked(true);
            else if (iDisplayMode == 1)
                radioButtonRemain->setChecked(true);
            else if (iDisplayMode == 2)
                radioButtonTotalRemain->setChecked(true);
        }

        // A change reaches networkControlToggled, which moves the listeners.
        apActions[ACTION_NETWORKCONTROL]->setChecked(StoredBool(*pQtSettings, "network"));

        if (g_pAurivaleEngine != nullptr && pQtSettings->contains("transport")) {
            const QString strTransport = pQtSettings->value("transport").toString();
            if (!strTransport.isEmpty()) setTransport(clString(strTransport.toUtf8().constData()));
            qDebug("restore transport: %s", strTransport.toUtf8().constData());
        }
    } catch (std::exception &X) {
        LogFailure("clMainWindow::restoreUIState(): ", &X);
    } catch (...) {
        LogFailure("clMainWindow::restoreUIState(): ", nullptr);
    }
    // An engine made after the start (a rebuild once the device was fixed)
    // brings back the remote control that a failed start or a busy port left
    // closed; the start itself listens in splashDone.
    if (bStartedUp && g_pAurivaleEngine != nullptr && pControlServer != nullptr &&
        !pControlServer->isListening())
        listenControlServer(apActions[ACTION_NETWORKCONTROL]->isChecked());
}

void clMainWindow::closeEvent(QCloseEvent *pEvent)
{
    g_LogFile.Log(' ', "Store GUI state");
    if (!bEngineFailed) saveUIState();
    if (pQtSettings != nullptr) {
        pQtSettings->setValue("geometry", saveGeometry());
        pQtSettings->setValue("state", saveState(1));
        pQtSettings->setValue("splitter", splitterTransport->saveState());
        pQtSettings->setValue("treetextwidth", treeTransports->columnWidth(1));
        pQtSettings->setValue("tracksgeo", tableTracks->saveGeometry());
    }
    if (pFullScreenView != nullptr) {
        if (pQtSettings != nullptr)
            pQtSettings->setValue("fsvisible", pFullScreenView->isVisible());
        // The view's QML engine owns the image provider.
        delete pFullScreenView;
        pFullScreenView = nullptr;
        pImageProvider = nullptr;
    }
    // On disk now: what follows the close (the engine's shutdown) cannot lose it.
    if (pQtSettings != nullptr) pQtSettings->sync();
    pEvent->accept();
}
