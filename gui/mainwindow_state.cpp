// The main window's state between runs: the layout keys and the listener's
// choices in the Qt settings, the playlist "current.m3u8", and closing.
#include "gui/mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>
#include <QVariant>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/qplayerengine.h"
#include "foundation/alloc.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "gui/remote/controlserver.h"

namespace {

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
        if (pAurivaleEngine != nullptr)
            pQtSettings->setValue("display", int(pAurivaleEngine->GetDisplay()));
        pQtSettings->setValue("network", apActions[ACTION_NETWORKCONTROL]->isChecked());
        if (pAurivaleEngine != nullptr) {
            const clString strPlaylistFile = Paths.strDataPath + "current.m3u8";
            clString strArg = pAurivaleEngine->GetTransportArg();
            // Written every time; the playlist writes a temporary file and
            // renames it, so a failed write keeps the previous list. A stored
            // list the start could not read whole nor move aside stays as it is.
            if (bKeepPlaylistFile)
                g_LogFile.Log('#', (clString("Playlist not stored, ") + strPlaylistFile +
                                    " was not read whole at the start")
                                       .c_str());
            else
                pAurivaleEngine->PlaylistSave(strPlaylistFile);
            if (strArg.IsEmpty()) strArg = strPlaylistFile;
            if (!pAurivaleEngine->PlaylistIsEmpty() || strArg != strPlaylistFile)
                pQtSettings->setValue("transport", QString::fromUtf8(strArg.c_str()));
            else
                pQtSettings->remove("transport");
            qDebug("store transport: %s", strArg.c_str());
        }
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::saveUIState(): ");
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
        if (pAurivaleEngine != nullptr) {
            pAurivaleEngine->SetDisplay(iDisplay);
            iDisplayMode = pAurivaleEngine->GetDisplay();
            if (iDisplayMode == 0)
                radioButtonTime->setChecked(true);
            else if (iDisplayMode == 1)
                radioButtonRemain->setChecked(true);
            else if (iDisplayMode == 2)
                radioButtonTotalRemain->setChecked(true);
        }

        // A change reaches networkControlToggled, which moves the listeners.
        apActions[ACTION_NETWORKCONTROL]->setChecked(StoredBool(*pQtSettings, "network"));

        if (pAurivaleEngine != nullptr) restoreTransport();
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::restoreUIState(): ");
    }
    // An engine made after the start (a rebuild once the device was fixed)
    // brings back the remote control that a failed start or a busy port left
    // closed; the start itself listens in splashDone.
    if (bStartedUp && pAurivaleEngine != nullptr && pControlServer != nullptr &&
        !pControlServer->isListening())
        listenControlServer(apActions[ACTION_NETWORKCONTROL]->isChecked());
}

namespace {

// The entry lines of a stored M3U list (not empty, not "#" lines), as the
// playlist reads them; -1 when it cannot be read or exceeds the playlist's bound.
long EntryLines(const QString &strPath)
{
    QFile File(strPath);
    if (!File.open(QIODevice::ReadOnly)) return -1;
    if (static_cast<uint64_t>(File.size()) > clPlaylist::uMaxListSize) return -1;
    const QByteArray baBytes = File.readAll();
    if (File.error() != QFileDevice::NoError) return -1;
    clAlloc Bytes;
    Bytes.SetSize(static_cast<size_t>(baBytes.size()));
    if (!baBytes.isEmpty()) std::memcpy(Bytes.GetPtr(), baBytes.constData(), baBytes.size());
    long lLines = 0;
    for (const clString &strLine : clString::SplitLines(Bytes))
        if (!strLine.StartsWith("#")) lLines++;
    return lLines;
}

} // namespace

void clMainWindow::restoreTransport()
{
    const clString strPlaylistFile = Paths.strDataPath + "current.m3u8";
    const QString strListFile = QString::fromUtf8(strPlaylistFile.c_str());
    const QString strKey =
        pQtSettings->contains("transport") ? pQtSettings->value("transport").toString() : QString();
    const clString strKeyUtf8(strKey.toUtf8().constData());
    const bool bFileThere = QFileInfo::exists(strListFile);
    const long lLines = bFileThere ? EntryLines(strListFile) : 0;
    const bool bKeyIsList = strKey.isEmpty() || strKeyUtf8 == strPlaylistFile;
    bool bListRead = false;
    if (!bKeyIsList) {
        setTransport(strKeyUtf8);
        qDebug("restore transport: %s", strKey.toUtf8().constData());
    }
    if (!bKeyIsList && pAurivaleEngine->GetTransport() != nullptr) {
        // Another source: the stored list goes into the playlist all the same,
        // unless the key's own list file is in it now.
        if (!pAurivaleEngine->IsPlaylist() && bFileThere && lLines != 0) {
            pAurivaleEngine->GetPlaylist()->Open(strPlaylistFile.c_str());
            bListRead = true;
        }
    } else if (bFileThere && lLines != 0) {
        // The stored list, also in place of a key that names nothing selectable.
        setTransport(strPlaylistFile);
        if (bKeyIsList && !strKey.isEmpty())
            qDebug("restore transport: %s", strKey.toUtf8().constData());
        bListRead = true;
    }
    if (!bListRead) return;
    const uint32_t uEntries = pAurivaleEngine->GetPlaylist()->GetLastTrack();
    if (lLines >= 0 && uEntries >= static_cast<uint32_t>(lLines)) return;
    // Not read whole (unreadable, too long, lines that gave no entry): the close
    // must not write the shorter list over it.
    const QString strKept = keepUnreadPlaylist();
    const QString strText =
        strKept.isEmpty()
            ? tr("The stored playlist %1 could not be read completely; it is left as it is")
                  .arg(strListFile)
            : tr("The stored playlist could not be read completely; it is kept as %1").arg(strKept);
    g_LogFile.Log('#', strText.toUtf8().constData());
    statusBarW->showMessage(strText);
}

QString clMainWindow::keepUnreadPlaylist()
{
    const QString strListFile = QString::fromUtf8((Paths.strDataPath + "current.m3u8").c_str());
    // QFile::rename never replaces an existing file.
    for (int i = 1; i <= 1000; i++) {
        const QString strKept =
            strListFile + ".unreadable" + (i > 1 ? "." + QString::number(i) : QString());
        if (QFileInfo::exists(strKept)) continue;
        if (QFile::rename(strListFile, strKept)) return strKept;
        break;
    }
    bKeepPlaylistFile = true;
    return QString();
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
