// The main window's engine: making, deleting and replacing it, following its
// two notifications (a stop request and a new position) on the GUI thread,
// the Stop action, and the controls that depend on the back-end and on the
// output mode.
#include "gui/mainwindow.h"

#include <QAction>
#include <QStatusBar>
#include <QTimer>

#include <exception>

#include "engine/qplayerengine.h"
#include "foundation/dirtree.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/gui_helpers.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "outputs/miniengine.h"
#include "sources/playlist.h"

namespace {

} // namespace

// Keeps at most one engine for the window and passes its state to the widgets, the QML model and
// the listeners of statusChanged and positionChanged. createEngine runs destroyEngine first, then
// builds and connects the new engine and fills the mode box; reinitEngine wraps this in saving and
// restoring the window's state. The engine's signals only post a zero timer, and the work follows
// in timerStop and updateDisplay. The engine may be gone by then, so both check pAurivaleEngine,
// which destroyEngine sets to null together with pPlayerEngine. iLastTrack, lLastSecond and
// lLastSerial hold what updateDisplay last handled, which lets it skip unchanged parts.
void clMainWindow::showProgressDialog()
{
    if (pProgressDialog == nullptr) pProgressDialog = new clDialogProgress(this);
    pProgressDialog->start();
}

void clMainWindow::deleteProgressDialog()
{
    if (pProgressDialog == nullptr) return;
    clDialogProgress *pDialog = pProgressDialog;
    // The member is cleared before the delete, so that code reached while the dialog is being
    // destroyed finds no dialog rather than a half-destroyed one.
    pProgressDialog = nullptr;
    delete pDialog;
}

// The order matters: stopTriggered reads the engine's state and playlist, so it runs while the
// engine still exists, and pending playlist additions are waited for before the delete. With no
// engine the stop is skipped and deleting null does nothing, so reinitEngine can call this after a
// failure at any step.
void clMainWindow::destroyEngine()
{
    deleteProgressDialog();
    if (pAurivaleEngine != nullptr) stopTriggered(false);
    if (pControlServer != nullptr) {
        // The server stays blocked until the end of createEngine, so its signals start nothing
        // while there is no engine. If createEngine throws, it remains blocked.
        pControlServer->blockSignals(true);
        pControlServer->dropClient();
    }
    waitForPlaylistAdditions();
    QPlayerEngine *pEngine = pPlayerEngine;
    pPlayerEngine = nullptr;
    pAurivaleEngine = nullptr;
    delete pEngine;
}

// Takes ownership: the next destroyEngine deletes the given engine. Unlike createEngine, it
// connects no signals, does not call Initialize and leaves the mode box as it is.
void clMainWindow::adoptEngineForTest(QPlayerEngine *pEngine)
{
    if (pPlayerEngine != nullptr) destroyEngine();
    pPlayerEngine = pEngine;
    pAurivaleEngine = pEngine;
}

void clMainWindow::createEngine()
{
    destroyEngine();
    clXmlElement &Engine = pSettings->GetElement("engine");
    QPlayerEngine *pEngine = new QPlayerEngine(&Engine);
    // Stored before Initialize runs: if that throws, the handler in reinitEngine reaches the
    // half-made engine through these members and deletes it.
    pPlayerEngine = pEngine;
    pAurivaleEngine = pEngine;
    connect(pEngine, &QPlayerEngine::stopRequest, this, &clMainWindow::stopRequest);
    connect(pEngine, &QPlayerEngine::positionUpdated, this, &clMainWindow::positionUpdated);
    pAurivaleEngine->Initialize(strBackend);
    pAurivaleEngine->SetDisplayMode(iDisplayMode);

    // The output modes this output offers.
    disconnect(comboBoxMode, qOverload<int>(&QComboBox::currentIndexChanged), this,
               &clMainWindow::modeChanged);
    // Clearing the box and adding its first item both change the current index, which would call
    // modeChanged on a half-filled list; hence the disconnect around the refill.
    comboBoxMode->clear();
    // The negative value marks Auto, and other methods test CurrentValue(comboBoxMode) < 0 for it.
    comboBoxMode->addItem(tr("Auto"), QVariant(int(-1)));
    if (clMiniEngine *pOutput = pAurivaleEngine->GetOutputEngine()) {
        if (pOutput->HasPCM()) comboBoxMode->addItem("PCM", QVariant(int(0)));
        if (pOutput->HasSDM()) comboBoxMode->addItem("SDM (DSD)", QVariant(int(1)));
    }
    // The first addItem has already made index 0 current. Going back to -1 makes the selection
    // below a real change, so modeChanged runs for the engine's mode even when that is Auto at
    // index 0.
    comboBoxMode->setCurrentIndex(-1);
    connect(comboBoxMode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &clMainWindow::modeChanged);
    // A fixed mode is looked up by its value because its index varies: SDM is at index 2 when PCM
    // is offered too, but at 1 without PCM. If the output does not offer the engine's mode,
    // findData gives -1, the box stays without a selection and modeChanged is not called.
    if (pAurivaleEngine->GetAutoSDM())
        comboBoxMode->setCurrentIndex(0);
    else
        comboBoxMode->setCurrentIndex(comboBoxMode->findData(
            QVariant(int(pAurivaleEngine->GetSDM() ? 1 : 0)), Qt::UserRole, Qt::MatchExactly));

    if (pControlServer != nullptr) pControlServer->blockSignals(false);
    bEngineFailed = false;
}

void clMainWindow::reinitEngine()
{
    try {
        stopTriggered(false);
        // Saved before the selection and the track list are emptied below. The save is skipped
        // while bEngineFailed is set; createEngine clears that flag only when it has run to its
        // end.
        if (!bEngineFailed) saveUIState();
        treeTransports->setCurrentItem(nullptr);
        treeTransports->clearSelection();
        resetTrackList();
        createEngine();
        if (pAurivaleEngine->GetState() == STATE_STOPPED && CurrentValue(comboBoxMode) >= 0)
            updateRates(CurrentValue(comboBoxResampling), CurrentValue(comboBoxDither));
        if (pAurivaleEngine->IsConvolutionEnabled()) {
            // The action shows what Conv(true) returned, not what was asked for. It must be set
            // before reportMissingImpulses, which does nothing while the action is unchecked.
            apActions[ACTION_CONVOLUTION]->setChecked(pAurivaleEngine->Conv(true));
            reportMissingImpulses();
        }
        resetModelTrackInfo();
        setDefaults();
        restoreUIState();
    } catch (...) {
        // Leaves no engine behind, so the other methods return early until a later createEngine
        // succeeds. Whatever was thrown reaches the caller as a clException carrying its text.
        destroyEngine();
        throw clException(
            (clString("clMainWindow::reinitEngine(): ") + CurrentFailureText()).c_str());
    }
}

// The zero timer lets the engine's signal return first. timerStop may replace the engine, which
// must not be deleted in the middle of its own signal.
void clMainWindow::stopRequest()
{
    QTimer::singleShot(0, this, &clMainWindow::timerStop);
}

void clMainWindow::positionUpdated()
{
    QTimer::singleShot(0, this, &clMainWindow::updateDisplay);
}

void clMainWindow::timerStop()
{
    try {
        if (pAurivaleEngine == nullptr) return;
        clMiniEngine *pOutput = pAurivaleEngine->GetOutputEngine();
        // A driver reset goes before an ordinary stop, since reinitEngine stops the playback
        // itself. The return is needed because pOutput belonged to the engine just deleted.
        if (pOutput != nullptr && pOutput->CheckResetRequest()) {
            g_LogFile.Log('%', "Reset requested by the driver");
            reinitEngine();
            g_LogFile.Log('%', "Reset complete");
            return;
        }
        if (pAurivaleEngine->CheckStop()) stopTriggered(true);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::timerStop(): ");
    }
}

// With bChecked false the engine is told to stop; timerStop passes true after CheckStop, and then
// only the window is brought to its stopped state.
void clMainWindow::stopTriggered(bool bChecked)
{
    deleteProgressDialog();
    if (pAurivaleEngine == nullptr) return;
    try {
        // No track has this number, so the first position report of the next playback counts as a
        // change of track and selects its row.
        iLastTrack = -1;
        if (!bChecked) pAurivaleEngine->Stop();
        updateSDMmode();
        comboBoxMode->setEnabled(true);
        comboBoxRate->setEnabled(true);
        apActions[ACTION_RANDOM]->setEnabled(true);
        apActions[ACTION_PLAY]->setChecked(false);
        apActions[ACTION_PAUSE]->setChecked(false);
        apActions[ACTION_PLAY]->setEnabled(true);
        for (QString *pText :
             {&trackArtist, &trackPerformer, &trackAlbum, &trackSong, &trackFormat})
            if (!pText->isEmpty()) pText->clear();
        updateTrackInfoLabel("00 / 00");
        updatePlaybackInfoLabel("00:00", 0, 0);
        // Blocked so that refilling the table and dropping its current row do not look like a
        // selection by the listener. The handler below unblocks it again, because a throw in
        // between would leave the table mute.
        tableTracks->blockSignals(true);
        if (pAurivaleEngine->IsPlaylist()) {
            resetTrackList();
            updateTrackList();
        }
        tableTracks->setCurrentCell(-1, 0);
        tableTracks->blockSignals(false);
        labelPicture->setPixmap(QPixmap(":/cover.png"));
        // The time shows 00:00: so does the slider (setValue reaches no seek).
        horizontalSliderTime->setValue(0);
        showStoppedTrackInfo();
        if (pPlayerModel != nullptr) pPlayerModel->updateState(pAurivaleEngine->GetState());
    } catch (...) {
        tableTracks->blockSignals(false);
        LogCurrentFailure('#', "clMainWindow::stopTriggered(): ");
        return;
    }
    lastLimited = 0;
}

void clMainWindow::updateDisplay()
{
    deleteProgressDialog();
    if (pAurivaleEngine == nullptr) return;
    try {
        const double dVolume = pAurivaleEngine->GetVolume(nullptr);
        clPositionInfo Info;
        pAurivaleEngine->GetPositionInfo(Info);
        // Sent before the return below, so listeners also learn of the stopped and stopping
        // states. The labels are left alone in those states, or a late report would overwrite what
        // stopTriggered has reset.
        emit statusChanged(Info.lState, unsigned(Info.lTrack), Info.lDisplayMinutes,
                           Info.lDisplaySeconds, dVolume, unsigned(Info.lEvents));
        if (Info.lState == STATE_STOPPED || Info.lState == STATE_STOPPING) return;
        // In "Auto" the engine thread picks the output mode from the format of
        // what it plays, at the start and at every change of format: the
        // volume and conversion controls follow the mode in force.
        if (CurrentValue(comboBoxMode) < 0) updateSDMmode();
        // Only the low byte of lQueued counts: 0x100 gives 0 and rebuilds nothing. The serial is
        // not stored then, so a later report with the same serial and a nonzero low byte still
        // rebuilds the list. Resetting iLastTrack makes the code below select the row again in the
        // new table.
        if (Info.lSerial != lLastSerial && (Info.lQueued & 0xFF) != 0) {
            lLastSerial = Info.lSerial;
            tableTracks->blockSignals(true);
            resetTrackList();
            updateTrackList();
            tableTracks->blockSignals(false);
            iLastTrack = -1;
        }
        // The track first: a change of track within the same displayed second
        // (a jump while paused, a short track) must still move the row; the
        // labels, the slider and the position refresh once per second.
        const bool bSameSecond = Info.lDisplaySeconds == lLastSecond;
        lLastSecond = Info.lDisplaySeconds;
        // A record made before an edit of the playing playlist may name the
        // playing entry by its old number: the edit has put the row on the
        // entry already, and the engine reports the new number next.
        const int32_t lRunning = pAurivaleEngine->GetState();
        // For example, a report naming track 5 while the playlist already says 4 is passed over,
        // and iLastTrack keeps its value; the next report naming 4 is handled normally.
        const bool bRenumbered = (lRunning == STATE_PLAYING || lRunning == STATE_PAUSED) &&
                                 pAurivaleEngine->IsPlaylist() &&
                                 Info.lTrack != int32_t(pAurivaleEngine->GetPlaylist()->GetTrack());
        if (Info.lTrack != iLastTrack && !bRenumbered) {
            iLastTrack = Info.lTrack;
            // A track number outside the table moves no row; fetchTrackInfo
            // checks its own range.
            tableTracks->blockSignals(true);
            // Tracks count from 1 and rows from 0, so track 1 selects row 0.
            if (Info.lTrack >= 1 && Info.lTrack <= tableTracks->rowCount()) {
                tableTracks->setCurrentCell(Info.lTrack - 1, 0);
                if (pPlayerModel != nullptr) pPlayerModel->updateCurrentTrack(Info.lTrack - 1);
            }
            tableTracks->blockSignals(false);
            // The range is in whole seconds, 4:05 giving 245. It is set before the slider's value
            // further down, because a slider clamps its value to its range.
            horizontalSliderTime->setRange(0, Info.lLengthMinutes * 60 + Info.lLengthSeconds);
            fetchTrackInfo(unsigned(Info.lTrack));
        }
        if (bSameSecond) return;
        const QString strTrack = QString::number(unsigned(Info.lTrack)) + " / " +
                                 QString::number(unsigned(Info.lLastTrack));
        const QString strTime = QString::number(Info.lDisplayMinutes) +
                                (Info.lDisplaySeconds >= 10 ? ":" : ":0") +
                                QString::number(Info.lDisplaySeconds);
        updateTrackInfoLabel(strTrack);
        updatePlaybackInfoLabel(strTime, unsigned(Info.lEvents), pAurivaleEngine->GetSampleRate());
        // While the listener drags the handle, playback must not pull it away.
        if (!horizontalSliderTime->isSliderDown())
            horizontalSliderTime->setValue(Info.lElapsedMinutes * 60 + Info.lElapsedSeconds);
        // The time left in the track. In the whole-source mode the displayed time
        // is what is left of the source, so the track's rest comes from the
        // elapsed time there.
        int iRest;
        // The seconds may differ negatively and the sum evens it out: length 4:10 and elapsed 1:30
        // give 3 * 60 - 20 = 160, sent below as 2 and 40.
        if (pAurivaleEngine->GetDisplay() == DISPLAY_TOTAL_REMAINING)
            iRest = (Info.lLengthMinutes - Info.lElapsedMinutes) * 60 +
                    (Info.lLengthSeconds - Info.lElapsedSeconds);
        else
            iRest = (Info.lLengthMinutes - Info.lDisplayMinutes) * 60 +
                    (Info.lLengthSeconds - Info.lDisplaySeconds);
        emit positionChanged(unsigned(Info.lTrack), unsigned(Info.lLastTrack), Info.lDisplayMinutes,
                             Info.lDisplaySeconds, iRest / 60, iRest % 60, unsigned(Info.lEvents));
    } catch (...) {
        tableTracks->blockSignals(false);
        LogCurrentFailure('#', "clMainWindow::updateDisplay(): ");
    }
}

// Does nothing until the engine is ready, leaving the controls as they were. Both flags start as
// true, so if a query throws, whatever was not yet ruled out stays enabled.
void clMainWindow::updateSDMmode()
{
    if (pAurivaleEngine == nullptr || !pAurivaleEngine->IsReady()) return;
    bool bVolumeEnabled = true;
    bool bConversionEnabled = true;
    try {
        if (pAurivaleEngine->GetSDM() && bDirectSDM) bVolumeEnabled = false;
        // Conversion is ruled out only when all three conditions hold; a playlist keeps it
        // available even if FullSDM() is true.
        if (pAurivaleEngine->FullSDM() && bDirectSDM && !pAurivaleEngine->IsPlaylist())
            bConversionEnabled = false;
    } catch (clException &X) {
        LogFailure('#', "clMainWindow::updateSDMmode(): ", &X);
    }
    // In Auto these three boxes are disabled whatever the flags say, while convolution, volume and
    // inversion still follow the flags.
    if (CurrentValue(comboBoxMode) < 0) {
        comboBoxResampling->setEnabled(false);
        comboBoxDither->setEnabled(false);
        comboBoxRate->setEnabled(false);
    } else {
        comboBoxResampling->setEnabled(bConversionEnabled);
        comboBoxDither->setEnabled(bConversionEnabled);
        comboBoxRate->setEnabled(bConversionEnabled);
    }
    apActions[ACTION_CONVOLUTION]->setEnabled(bConversionEnabled);
    const bool bVolume = bVolumeEnabled && bVolumeControl;
    dialVolume->setEnabled(bVolume);
    apActions[ACTION_INVERT]->setEnabled(bVolume);
}

void clMainWindow::updateBackendMenus()
{
    // This one check stands for all three actions, so they have to be created together.
    if (actionASIOchannelMappings != nullptr) {
        const bool bAsio = strBackend == "asio";
        actionASIOchannelMappings->setVisible(bAsio);
        actionASIOcontrolPanel->setVisible(bAsio);
        actionNetworkNaming->setVisible(strBackend == "network" || strBackend == "network6");
    }
    if (pInterface == nullptr) return;
    clString *pVerbose = nullptr;
    // Without the attribute, bVerboseFullScreen keeps its present value.
    if (pInterface->TryGetAttribute(&pVerbose, "verbose_fs"))
        bVerboseFullScreen = pVerbose->ToInt() != 0;
}

void clMainWindow::showOffloadStatus()
{
    if (pAurivaleEngine == nullptr) return;
    try {
        const uint32_t uOffload = pAurivaleEngine->GetOffload();
        // Bit 0 stands for the resampler and bit 1 for the convolution: a value of 2 reports the
        // resampler disabled and the convolution enabled. The status bar text is translated, the
        // log line is not.
        const bool bResampler = (uOffload & 1) != 0;
        const bool bConvolution = (uOffload & 2) != 0;
        statusBarW->showMessage(
            tr("Offload: resampler=") + (bResampler ? tr("enabled") : tr("disabled")) +
                tr(" convolution=") + (bConvolution ? tr("enabled") : tr("disabled")),
            10000);
        g_LogFile.Log(' ',
                      (clString("Offload: resampler=") + (bResampler ? "enabled" : "disabled") +
                       " convolution=" + (bConvolution ? "enabled" : "disabled"))
                          .c_str());
    } catch (clException &X) {
        LogFailure('#', "clMainWindow::showOffloadStatus(): ", &X);
    } catch (...) {
        LogFailure('#', "clMainWindow::showOffloadStatus(): ", nullptr);
    }
}

void clMainWindow::reportMissingImpulses()
{
    if (!apActions[ACTION_CONVOLUTION]->isChecked() || pSettings == nullptr) return;
    clXmlElement *pEngine = nullptr;
    clXmlElement *pConvolution = nullptr;
    if (!pSettings->TryGetElement(&pEngine, "engine") ||
        !pEngine->TryGetElement(&pConvolution, "convolution"))
        return;
    // The engine plays on without a response it cannot read, and says so only in
    // its log: the listener sees it here.
    for (clXmlElement *pChild : pConvolution->listElements) {
        clString *pWav = nullptr;
        // Passes over other elements, impulses without a file name and files that exist. The first
        // missing file ends the search, so the status bar names one file even if several are
        // missing; with no timeout given, the message stays until another replaces it or it is
        // cleared.
        if (!(pChild->strName == "impulse") || !pChild->TryGetAttribute(&pWav, "wav") ||
            pWav->IsEmpty() || clDirEntry::IsFile(*pWav))
            continue;
        const QString strText = tr("Convolution: impulse response file missing: %1")
                                    .arg(QString::fromUtf8(pWav->c_str()));
        g_LogFile.Log('#', strText.toUtf8().constData());
        statusBarW->showMessage(strText);
        return;
    }
}
