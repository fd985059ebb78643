// The main window's playback, volume and playlist actions: the toolbar's
// transport and toggle actions, the keys and the QML scene's buttons, the
// dial, the time buttons, the position slider, the playlist commands, the
// selection of a source in the engine, and files dropped on the window.
#include "gui/mainwindow.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QStatusBar>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include "dsp/dspop/dspop.h"
#include "engine/qplayerengine.h"
#include "foundation/dirtree.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/fileio.h"
#include "foundation/log.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogseam.h"
#include "gui/gui_helpers.h"
#include "gui/playlistadder.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "gui/uri.h"

namespace {

// The control server's fixed port.
constexpr quint16 kControlPort = 4321;

// The repeat mode the two repeat actions show: "1" wins over "Rpt".
int32_t CheckedRepeatMode(const QAction *pRepeat1, const QAction *pRepeatAll)
{
    if (pRepeat1->isChecked()) return REPEAT_TRACK;
    if (pRepeatAll->isChecked()) return REPEAT_ALL;
    return REPEAT_OFF;
}

// The engine's entry number of a 0-based playlist row; saturated to the
// int32 range, whose ends the playlist refuses as entries it does not hold.
int32_t PlaylistEntry(clAurivaleEngine &Engine, int iIndex)
{
    const int64_t llEntry = int64_t(iIndex) + Engine.GetPlaylist()->GetFirstTrack();
    return static_cast<int32_t>(std::clamp<int64_t>(llEntry, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// What a click on the action's toolbar button does: a checkable action
// toggles, then emits its signals; a disabled one does nothing.
void Click(QAction *pAction)
{
    if (pAction->isEnabled()) pAction->trigger();
}

bool IsPlaylistFileName(const QString &strName)
{
    return strName.endsWith(".m3u", Qt::CaseInsensitive) ||
           strName.endsWith(".m3u8", Qt::CaseInsensitive) ||
           strName.endsWith(".pls", Qt::CaseInsensitive);
}

// One engine addition of a dropped URL, logged " " prefix + path on success
// and "#" failure prefix + path otherwise.
void LogAddition(bool bAdded, const char *cpDone, const char *cpFailed, const QString &strPath)
{
    if (bAdded)
        g_LogFile.Log(' ', (clString(cpDone) + Utf8(strPath)).c_str());
    else
        g_LogFile.Log('#', (clString(cpFailed) + Utf8(strPath)).c_str());
}

} // namespace

void clMainWindow::startPlay(bool bPaused)
{
    // Without a possible output rate nothing can start.
    if (comboBoxRate->count() == 0) {
        apActions[ACTION_PLAY]->setChecked(false);
        return;
    }
    if (pAurivaleEngine == nullptr) return;
    try {
        // A source chosen in the browser but not clicked yet.
        if (tableTracks->rowCount() == 0) {
            const QList<QTreeWidgetItem *> listSelected = treeTransports->selectedItems();
            if (!listSelected.isEmpty()) {
                QTreeWidgetItem *pItem = listSelected.first();
                if (pItem != lastTransportItem) {
                    lastTransportItem = pItem;
                    if (!pItem->text(2).isEmpty()) transportSelected(pItem->text(2), false);
                }
            }
        }
        if (comboBoxRate->count() == 0) throw clException("no rates");

        pAurivaleEngine->SetConvolution(iConvolutionEngine != 0 ? 1 : 0);
        pAurivaleEngine->SetRepeat(
            CheckedRepeatMode(apActions[ACTION_REPEAT1], apActions[ACTION_REPEATALL]));
        pAurivaleEngine->SetRandom(apActions[ACTION_RANDOM]->isChecked());
        lastLimited = 0;
        updateVolumeLabel(iVolume);

        // The box only for a start that may design at length.
        if (!pAurivaleEngine->IsDesignCached()) showProgressDialog();

        comboBoxMode->setEnabled(false);
        comboBoxResampling->setEnabled(false);
        comboBoxDither->setEnabled(false);
        comboBoxRate->setEnabled(false);
        apActions[ACTION_RANDOM]->setEnabled(false);
        apActions[ACTION_PAUSE]->setEnabled(true);
        iLastTrack = -1;
        apActions[ACTION_PLAY]->setChecked(true);
        apActions[ACTION_PLAY]->setEnabled(false);

        pAurivaleEngine->Play(-1, bPaused);
        pAurivaleEngine->SetDisplayMode(iDisplayMode);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::startPlay(): ");
        ReportCurrentFailure(pControlServer);
        startFailed();
    }
}

void clMainWindow::startFailed()
{
    deleteProgressDialog();
    stopRequest();
    // The stop request completes only a stop the engine asked for; an engine
    // that never started has nothing to complete, so the controls the start
    // took are given back here, as after any stop.
    if (pAurivaleEngine != nullptr && pAurivaleEngine->GetState() == STATE_STOPPED)
        stopTriggered(true);
}

void clMainWindow::playTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::playTriggered(): ", [&] {
        startPlay(false);
        if (pPlayerModel != nullptr) pPlayerModel->updateState(pAurivaleEngine->GetState());
    });
}

void clMainWindow::pauseTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::pauseTriggered(): ", [&] {
        // Started from the window: the engine toggles between playing and paused.
        if (apActions[ACTION_PLAY]->isChecked())
            pAurivaleEngine->Pause();
        else
            startPlay(true);
        if (pPlayerModel != nullptr) pPlayerModel->updateState(pAurivaleEngine->GetState());
    });
}

void clMainWindow::previousTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer,
            "clMainWindow::previousTriggered(): ", [this] { pAurivaleEngine->Prev(); });
}

void clMainWindow::nextTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::nextTriggered(): ", [this] { pAurivaleEngine->Next(); });
}

void clMainWindow::backwardTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer,
            "clMainWindow::backwardTriggered(): ", [this] { pAurivaleEngine->Back(); });
}

void clMainWindow::forwardTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer,
            "clMainWindow::forwardTriggered(): ", [this] { pAurivaleEngine->Forw(); });
}

void clMainWindow::convolutionTriggered(bool bChecked)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::convolutionTriggered(): ", [&] {
        // The action shows whether convolution really is active.
        apActions[ACTION_CONVOLUTION]->setChecked(pAurivaleEngine->Conv(bChecked));
        reportMissingImpulses();
    });
}

void clMainWindow::invertTriggered(bool bChecked)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::invertTriggered(): ", [&] {
        bInvert = bChecked;
        updateVolumeLabel(iVolume);
    });
}

void clMainWindow::repeatTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::repeatTriggered(): ", [&] {
        pAurivaleEngine->SetRepeat(
            CheckedRepeatMode(apActions[ACTION_REPEAT1], apActions[ACTION_REPEATALL]));
    });
}

void clMainWindow::repeatChanged(int iMode)
{
    // Setting a check triggers nothing: repeatTriggered does not run.
    apActions[ACTION_REPEAT1]->setChecked(iMode == REPEAT_TRACK);
    apActions[ACTION_REPEATALL]->setChecked(iMode == REPEAT_ALL);
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::repeatChanged(): ", [&] {
        pAurivaleEngine->SetRepeat(
            CheckedRepeatMode(apActions[ACTION_REPEAT1], apActions[ACTION_REPEATALL]));
    });
}

namespace {

// The steps of the "Clear playlist" action, logged under the slot that runs them.
void ClearPlaylist(clMainWindow &Window, const char *cpPrefix)
{
    clAurivaleEngine *pEngine = Window.engine();
    if (pEngine == nullptr) return;
    try {
        pEngine->PlaylistClear();
        if (pEngine->IsPlaylist()) {
            // While playing, the playing entry stays and goes on.
            Window.refreshPlaylistRows();
        } else {
            // The emptied playlist becomes the source.
            Window.activatePlaylistTriggered(false);
        }
    } catch (...) {
        LogCurrentFailure('#', cpPrefix);
        ReportCurrentFailure(Window.controlServer());
    }
}

} // namespace

void clMainWindow::clearPlaylistTriggered(bool)
{
    ClearPlaylist(*this, "clMainWindow::clearPlaylistTriggered(): ");
}

void clMainWindow::playlistClear()
{
    ClearPlaylist(*this, "clMainWindow::playlistClear(): ");
}

void clMainWindow::activatePlaylistTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer,
            "clMainWindow::activatePlaylistTriggered(): ", [&] { setTransport(clString()); });
}

void clMainWindow::openPlaylistTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::openPlaylistTriggered(): ", [&] {
        const QString strFolder = pQtSettings->value("PlaylistDir", QDir::homePath()).toString();
        const QString strFile = clDialogSeam::getOpenFileName(
            this, tr("Open playlist"), strFolder, "Playlists (*.pls *.m3u *.m3u8);;All files (*)");
        if (strFile.isEmpty()) return;
        const QFileInfo Info(strFile);
        if (!Info.isFile()) return;
        pQtSettings->setValue("PlaylistDir", Info.absoluteDir().canonicalPath());
        clearPlaylistTriggered(false);
        setTransport(Utf8(QDir::toNativeSeparators(strFile)));
    });
}

void clMainWindow::savePlaylistTriggered(bool)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::savePlaylistTriggered(): ", [&] {
        const QString strFolder = pQtSettings->value("PlaylistDir", QDir::homePath()).toString();
        QString strFile = clDialogSeam::getSaveFileName(this, tr("Save playlist"), strFolder,
                                                        "M3U8 files (*.m3u8)");
        if (strFile.isEmpty()) return;
        if (!strFile.endsWith(".m3u8", Qt::CaseInsensitive)) strFile += ".m3u8";
        // The file may not exist yet: its folder's path (a folder that does not
        // exist has none, and the last good folder stays).
        const QString strSaveFolder = QFileInfo(strFile).absoluteDir().canonicalPath();
        if (!strSaveFolder.isEmpty()) pQtSettings->setValue("PlaylistDir", strSaveFolder);
        if (!pAurivaleEngine->PlaylistSave(Utf8(QDir::toNativeSeparators(strFile))))
            clDialogSeam::warning(this, tr("Error"), tr("Playlist save error!"));
    });
}

void clMainWindow::networkControlToggled(bool bChecked)
{
    if (pControlServer == nullptr) return;
    // A failure leaves the action in its new state.
    if (!pControlServer->listen(bChecked, kControlPort))
        g_LogFile.Log('#', "Starting control server failed");
    else if (bChecked)
        g_LogFile.Log('*', "Control server started for remote control");
    else
        g_LogFile.Log('*', "Control server started for local control");
}

namespace {

void SetDisplayMode(clAurivaleEngine &Engine, int &iDisplayMode, int iMode)
{
    iDisplayMode = iMode;
    Engine.SetDisplayMode(iMode);
}

} // namespace

void clMainWindow::timeClicked(bool bChecked)
{
    if (pAurivaleEngine == nullptr || !bChecked) return;
    Guarded(pControlServer, "clMainWindow::timeClicked(): ", [&] {
        SetDisplayMode(*pAurivaleEngine, iDisplayMode, DISPLAY_ELAPSED);
    });
}

void clMainWindow::remainClicked(bool bChecked)
{
    if (pAurivaleEngine == nullptr || !bChecked) return;
    Guarded(pControlServer, "clMainWindow::remainClicked(): ", [&] {
        SetDisplayMode(*pAurivaleEngine, iDisplayMode, DISPLAY_REMAINING);
    });
}

void clMainWindow::totalRemainClicked(bool bChecked)
{
    if (pAurivaleEngine == nullptr || !bChecked) return;
    Guarded(pControlServer, "clMainWindow::totalRemainClicked(): ", [&] {
        SetDisplayMode(*pAurivaleEngine, iDisplayMode, DISPLAY_TOTAL_REMAINING);
    });
}

void clMainWindow::volumeChanged(int iValue)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::volumeChanged(): ", [&] { updateVolumeLabel(iValue); });
}

void clMainWindow::updateVolumeLabel(int iNewVolume)
{
    if (!bVolumeControl || pAurivaleEngine == nullptr) return;
    pAurivaleEngine->SetVolume(double(iNewVolume), bInvert, true);
    iVolume = iNewVolume;
    statusBarW->showMessage(
        tr("Volume ") + QString::number(iNewVolume) + " dBFS  " + (bInvert ? "[-]" : "[+]"), 2000);
    if (pPlayerModel != nullptr) pPlayerModel->updateVolume(double(iNewVolume));
    dialVolume->setPalette(aDialPalettes[iNewVolume < -1 ? 0 : iNewVolume == -1 ? 1 : 2]);
}

void clMainWindow::playlistAdd(QString strLocation, bool bQueued)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::playlistAdd(): ", [&] {
        const clString strName = Utf8(strLocation);
        if (!pAurivaleEngine->IsPlaylist()) {
            pAurivaleEngine->PlaylistClear();
            setTransport(clString());
        }
        // The engine's results are seen in the track list and the log. A
        // network entry is added on the additions' thread; so is a local one
        // asked for while earlier additions still run, to keep their order.
        clPlaylistAddition Addition{clPlaylistAddition::ADD_FILE, strName, bQueued,
                                    "clMainWindow::playlistAdd(): "};
        if (isURI(strLocation))
            Addition.eKind = clPlaylistAddition::ADD_URI;
        else if (clDirEntry::IsDirectory(strName))
            Addition.eKind = clPlaylistAddition::ADD_DIRECTORY;
        if (Addition.eKind == clPlaylistAddition::ADD_URI || pendingPlaylistAdditions() > 0) {
            queuePlaylistAddition(Addition);
            return;
        }
        if (Addition.eKind == clPlaylistAddition::ADD_DIRECTORY)
            pAurivaleEngine->PlaylistAddDirectory(strName);
        else
            pAurivaleEngine->PlaylistAddFile(strName);
        updateTrackListMissing();
    });
}

void clMainWindow::queuePlaylistAddition(const clPlaylistAddition &Addition)
{
    if (pPlaylistAdder == nullptr) {
        pPlaylistAdder = new clPlaylistAdder(this);
        // The track list follows every addition that has been made.
        connect(pPlaylistAdder, &clPlaylistAdder::finished, this, [this] {
            Guarded(nullptr, "clMainWindow::updateTrackListMissing(): ", [this] {
                if (pAurivaleEngine != nullptr) updateTrackListMissing();
            });
        });
    }
    pPlaylistAdder->add(pAurivaleEngine, Addition);
}

void clMainWindow::waitForPlaylistAdditions()
{
    if (pPlaylistAdder == nullptr) return;
    // A server that keeps an addition waiting must not hold up the close.
    if (pAurivaleEngine != nullptr && pPlaylistAdder->pending() > 0)
        pAurivaleEngine->PlaylistAbortAdditions();
    pPlaylistAdder->waitForAll();
}

int clMainWindow::pendingPlaylistAdditions() const
{
    return pPlaylistAdder != nullptr ? pPlaylistAdder->pending() : 0;
}

void clMainWindow::playlistRemove(int iIndex)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::playlistRemove(): ", [&] {
        // A refused entry number changes nothing, not even the table.
        if (pAurivaleEngine->PlaylistRemove(PlaylistEntry(*pAurivaleEngine, iIndex)))
            refreshPlaylistRows();
    });
}

void clMainWindow::playlistMoveUp(int iIndex)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::playlistMoveUp(): ", [&] {
        // A refused entry number changes nothing, not even the table.
        if (pAurivaleEngine->PlaylistMoveUp(PlaylistEntry(*pAurivaleEngine, iIndex)))
            refreshPlaylistRows();
    });
}

void clMainWindow::playlistMoveDown(int iIndex)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::playlistMoveDown(): ", [&] {
        // A refused entry number changes nothing, not even the table.
        if (pAurivaleEngine->PlaylistMoveDown(PlaylistEntry(*pAurivaleEngine, iIndex)))
            refreshPlaylistRows();
    });
}

void clMainWindow::playActivated()
{
    if (!apActions[ACTION_PLAY]->isChecked()) {
        Click(apActions[ACTION_PLAY]);
        return;
    }
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::playActivated(): ", [&] {
        qDebug("shortcut");
        // Resumes a paused engine; nothing happens while it plays.
        pAurivaleEngine->Play(-1, false);
        apActions[ACTION_PAUSE]->setChecked(false);
    });
}

void clMainWindow::pauseActivated()
{
    Click(apActions[ACTION_PAUSE]);
}

void clMainWindow::stopActivated()
{
    Click(apActions[ACTION_STOP]);
}

void clMainWindow::previousActivated()
{
    Click(apActions[ACTION_PREVIOUS]);
}

void clMainWindow::nextActivated()
{
    Click(apActions[ACTION_NEXT]);
}

void clMainWindow::backwardActivated()
{
    Click(apActions[ACTION_BACKWARD]);
}

void clMainWindow::forwardActivated()
{
    Click(apActions[ACTION_FORWARD]);
}

void clMainWindow::convolutionActivated()
{
    Click(apActions[ACTION_CONVOLUTION]);
}

void clMainWindow::invertActivated()
{
    Click(apActions[ACTION_INVERT]);
}

void clMainWindow::repeat1Activated()
{
    Click(apActions[ACTION_REPEAT1]);
}

void clMainWindow::repeatAllActivated()
{
    Click(apActions[ACTION_REPEATALL]);
}

void clMainWindow::randomActivated()
{
    Click(apActions[ACTION_RANDOM]);
}

void clMainWindow::volumeDownActivated()
{
    dialVolume->triggerAction(QAbstractSlider::SliderSingleStepSub);
}

void clMainWindow::volumeUpActivated()
{
    dialVolume->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void clMainWindow::volumeMuteActivated()
{
    dialVolume->triggerAction(QAbstractSlider::SliderToMinimum);
}

void clMainWindow::volumeAdjusted(double dVolume)
{
    // A remote value that is no number says nothing about a loudness; rounded
    // as it stands it would come out as the 64-bit minimum, which the dial
    // would take as 0 dBFS, its loudest setting.
    if (!std::isfinite(dVolume)) {
        g_LogFile.Log('#', "clMainWindow::volumeAdjusted(): not a finite volume");
        return;
    }
    // Clamped while still a double, so that a value beyond the 64-bit range
    // lands on the dial's end it points to.
    const double dClamped =
        std::clamp(dVolume, double(dialVolume->minimum()), double(dialVolume->maximum()));
    const int64_t llRounded =
        pDSP != nullptr ? pDSP->Round(dClamped) : static_cast<int64_t>(std::nearbyint(dClamped));
    // The dial emits valueChanged only when the value changes.
    dialVolume->setValue(static_cast<int>(llRounded));
}

void clMainWindow::positionValueChanged(int iSeconds)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::positionValueChanged(): ", [&] {
        pAurivaleEngine->Seek(int32_t(iSeconds));
    });
}

void clMainWindow::setTransport(const clString &strName)
{
    if (pAurivaleEngine == nullptr) return;
    Guarded(pControlServer, "clMainWindow::setTransport(): ", [&] {
        stopTriggered(false);
        transportCover.clear();
        resetTrackList();

        const char *const cpRefused = "clAurivaleEngine::SetTransport(): failed";
        const char *cpStatus = nullptr;
        bool bPlaylist = false;
        if (!cdDrive.IsEmpty() && strName == cdDrive) {
            if (!pAurivaleEngine->SetTransport(TRANSPORT_CD, strName)) throw clException(cpRefused);
            cpStatus = QT_TR_NOOP("CD transport");
        } else if (!strName.IsEmpty() && clFileIO::Exists(strName.c_str())) {
            if (clDirEntry::IsFile(strName)) {
                // The playlist takes playlist files only; any other file is refused.
                pAurivaleEngine->PlaylistClear();
                if (!pAurivaleEngine->SetTransport(TRANSPORT_PLAYLIST, strName))
                    throw clException(cpRefused);
                cpStatus = QT_TR_NOOP("Playlist transport");
                bPlaylist = true;
            } else {
                // A folder: the first reader that finds its kind of files in it.
                struct Reader {
                    int32_t lType;
                    const char *cpStatus;
                };
                const Reader aReaders[] = {{TRANSPORT_DSD, QT_TR_NOOP("DSDIFF/DSF transport")},
                                           {TRANSPORT_FLAC, QT_TR_NOOP("FLAC transport")},
                                           {TRANSPORT_WAV, QT_TR_NOOP("RIFF/AIFF transport")}};
                for (const Reader &R : aReaders) {
                    if (pAurivaleEngine->SetTransport(R.lType, strName)) {
                        cpStatus = R.cpStatus;
                        break;
                    }
                }
                if (cpStatus == nullptr) throw clException(cpRefused);
            }
        } else {
            // An empty name only activates the playlist; it keeps its entries.
            if (!pAurivaleEngine->SetTransport(TRANSPORT_PLAYLIST, strName))
                throw clException(cpRefused);
            cpStatus = QT_TR_NOOP("Playlist transport");
            bPlaylist = true;
        }
        statusBarW->showMessage(tr(cpStatus));
        if (bPlaylist) updateModelPlaylist();
        updateTransportControls();
    });
}

void clMainWindow::updateTransportControls()
{
    const bool bPlaylist = pAurivaleEngine->IsPlaylist();
    apActions[ACTION_CLEARPLAYLIST]->setEnabled(bPlaylist);
    apActions[ACTION_SAVEPLAYLIST]->setEnabled(bPlaylist);
    apActions[ACTION_ACTIVATEPLAYLIST]->setEnabled(!bPlaylist);
    updateTrackList();
    if (pAurivaleEngine->GetState() == STATE_STOPPED && CurrentValue(comboBoxMode) >= 0)
        updateRates(CurrentValue(comboBoxResampling), CurrentValue(comboBoxDither));
    updateSDMmode();
}

void clMainWindow::dragEnterEvent(QDragEnterEvent *pEvent)
{
    if (pEvent->mimeData()->hasUrls()) pEvent->acceptProposedAction();
}

void clMainWindow::dropEvent(QDropEvent *pEvent)
{
    if (pAurivaleEngine == nullptr || !pEvent->mimeData()->hasUrls()) return;
    pEvent->acceptProposedAction();
    try {
        if (!pAurivaleEngine->IsPlaylist()) {
            pAurivaleEngine->PlaylistClear();
            setTransport(clString());
        }
        // A playlist file replaces what the earlier URLs of the same drop
        // added. Network entries are added on the additions' thread, and so is
        // everything after one, to keep the drop's order.
        const auto fnAdd = [this](clPlaylistAddition::Kind eKind, const QString &strPath,
                                  const char *cpDone, const char *cpFailed) {
            clPlaylistAddition Addition{
                eKind, Utf8(strPath), false, "clMainWindow::dropEvent(): ", cpDone, cpFailed};
            if (eKind == clPlaylistAddition::ADD_URI || pendingPlaylistAdditions() > 0) {
                queuePlaylistAddition(Addition);
                return;
            }
            bool bAdded = false;
            if (eKind == clPlaylistAddition::ADD_DIRECTORY)
                bAdded = pAurivaleEngine->PlaylistAddDirectory(Addition.strName);
            else if (eKind == clPlaylistAddition::LOAD_LIST)
                bAdded = pAurivaleEngine->PlaylistLoad(Addition.strName);
            else
                bAdded = pAurivaleEngine->PlaylistAddFile(Addition.strName);
            LogAddition(bAdded, cpDone, cpFailed, strPath);
        };
        for (const QUrl &Url : pEvent->mimeData()->urls()) {
            g_LogFile.Log(' ', (clString("Drop event: ") + Utf8(Url.toString())).c_str());
            if (Url.scheme() == "file") {
                const QString strPath = QDir::toNativeSeparators(Url.toLocalFile());
                const clString strName = Utf8(strPath);
                if (clDirEntry::IsDirectory(strName))
                    fnAdd(clPlaylistAddition::ADD_DIRECTORY, strPath,
                          "Playlist add directory: ", "Playlist add directory failed: ");
                else if (!clFileIO::Exists(strName.c_str()))
                    continue;
                else if (IsPlaylistFileName(strPath))
                    fnAdd(clPlaylistAddition::LOAD_LIST, strPath,
                          "Load playlist: ", "Load playlist failed: ");
                else
                    fnAdd(clPlaylistAddition::ADD_FILE, strPath,
                          "Playlist add file: ", "Playlist add file failed: ");
            } else {
                fnAdd(clPlaylistAddition::ADD_URI, Url.toString(),
                      "Playlist add URI: ", "Playlist add URI failed: ");
            }
        }
        updateTrackListMissing();
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::dropEvent(): ");
    }
}
