// The main window's dialog launchers: the library, settings, DSD, convolution,
// pipeline, speaker, network naming, ASIO mapping and control panel, and
// About dialogs, and the engine-failure warning.
#include "gui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QSignalBlocker>

#include <exception>
#include <memory>

#include "engine/aurivaleengine.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogs/dialogabout.h"
#include "gui/dialogs/dialogasiomapping.h"
#include "gui/dialogs/dialogconvolution.h"
#include "gui/dialogs/dialogdsdsettings.h"
#include "gui/dialogs/dialogmatrix.h"
#include "gui/dialogs/dialognetworknaming.h"
#include "gui/dialogs/dialogpaths.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogs/dialogsettings.h"
#include "gui/dialogs/dialogspeakersetup.h"
#include "gui/dialogs/librarytree.h"
#include "gui/dialogs/tablesort.h"
#include "gui/dialogseam.h"
#include "gui/remote/controlserver.h"
#include "outputs/net/netminiengine.h"
#include "platform/asio/asio.h"

namespace {

// Above this many elements the library file is written on a worker: below it
// the write takes a few milliseconds.
constexpr size_t kAsideLibraryElements = 2000;

// The child cpName of the settings' engine element, made empty and added when
// it is missing, so that a dialog always edits a real element. Throws when
// there is no engine element.
clXmlElement *EngineChild(clXmlElement &Root, const char *cpName)
{
    clXmlElement &Engine = Root.GetElement("engine");
    clXmlElement *pChild = nullptr;
    if (!Engine.TryGetElement(&pChild, cpName)) {
        pChild = new clXmlElement(cpName);
        Engine.AddElement(pChild);
    }
    return pChild;
}

} // namespace

void clMainWindow::pathsTriggered(bool)
{
    if (deferUntilLibrary([this] { pathsTriggered(false); })) return;
    Guarded('!', "clMainWindow::pathsTriggered(): ", [&] {
        clLoadHold Hold(*this);
        // The dialog edits a copy: an answer being built off the GUI thread
        // keeps reading the tree it started on.
        auto pEdited = pLibrary ? std::make_shared<clLibraryTree>(*pLibrary) : nullptr;
        clDialogPaths Dialog(pEdited.get(), this);
        Dialog.realize();
        if (clDialogSeam::exec(&Dialog) == 0) return;
        if (!pEdited) return;
        pLibrary = pEdited;
        if (pEdited->ElementCount() > kAsideLibraryElements) {
            // Written on a worker while the event loop runs: the progress box
            // keeps the window from input, so no other write starts before
            // this one is done, and a quit meanwhile waits for it.
            clDialogProgress Progress(this);
            Progress.start();
            const clString strFile = Paths.strLibraryPath;
            runAside([pEdited, strFile] { pEdited->WriteFile(strFile.c_str()); });
        } else {
            pLibrary->WriteFile(Paths.strLibraryPath.c_str());
        }
        updateTransports(QString());
        resetModelTrackInfo();
    });
}

void clMainWindow::dsdiffTriggered(bool)
{
    Guarded('!', "clMainWindow::dsdiffTriggered(): ", [&] {
        clLoadHold Hold(*this);
        pSettings->GetElement("engine");
        clDialogDSDsettings Dialog(this);
        Dialog.XEConfig = pSettings;
        Dialog.realize();
        if (clDialogSeam::exec(&Dialog) == 0) return;
        pSettings->WriteFile(Paths.strSettingsPath.c_str());
        reinitEngine();
    });
}

void clMainWindow::convolverTriggered(bool)
{
    Guarded('!', "clMainWindow::convolverTriggered(): ", [&] {
        clLoadHold Hold(*this);
        clDialogConvolution Dialog(this);
        Dialog.XEConvolution = EngineChild(*pSettings, "convolution");
        Dialog.realize();
        if (clDialogSeam::exec(&Dialog) == 0) return;
        pSettings->WriteFile(Paths.strSettingsPath.c_str());
        reinitEngine();
        if (pAurivaleEngine != nullptr)
            apActions[ACTION_CONVOLUTION]->setChecked(
                pAurivaleEngine->Conv(pAurivaleEngine->IsConvolutionEnabled()));
    });
}

void clMainWindow::pipelineTriggered(bool)
{
    Guarded('!', "clMainWindow::pipelineTriggered(): ", [&] {
        clLoadHold Hold(*this);
        clDialogMatrix Dialog(this);
        Dialog.XEMatrix = EngineChild(*pSettings, "matrix");
        Dialog.XEConvolution = EngineChild(*pSettings, "convolution");
        Dialog.realize();
        if (clDialogSeam::exec(&Dialog) == 0) return;
        pSettings->WriteFile(Paths.strSettingsPath.c_str());
        reinitEngine();
    });
}

void clMainWindow::speakerTriggered(bool)
{
    Guarded('!', "clMainWindow::speakerTriggered(): ", [&] {
        clLoadHold Hold(*this);
        clDialogSpeakerSetup Dialog(this);
        Dialog.XESpeakers = EngineChild(*pSettings, "speakers");
        Dialog.pEngine = pAurivaleEngine;
        Dialog.realize();
        // The test tone replaces the engine's source by the test signal.
        const clAurivaleEngine *pEngineBefore = pAurivaleEngine;
        const clAudioTransport *pSourceBefore =
            pAurivaleEngine != nullptr ? pAurivaleEngine->GetTransport() : nullptr;
        const int iResult = clDialogSeam::exec(&Dialog);
        if (iResult != 0) {
            pSettings->WriteFile(Paths.strSettingsPath.c_str());
            reinitEngine();
        }
        if (pAurivaleEngine == nullptr) return;
        // Ends the test tone the dialog may have started, and the window's
        // display of it.
        stopTriggered(false);
        if (pAurivaleEngine == pEngineBefore && pAurivaleEngine->GetTransport() != pSourceBefore) {
            // The window shows the source the engine holds now: no entry of
            // the browser (a click on the one shown before selects it again),
            // the test signal's tracks in the table.
            treeTransports->setCurrentItem(nullptr);
            treeTransports->clearSelection();
            lastTransportItem = nullptr;
            transportCover.clear();
            const QSignalBlocker Blocker(tableTracks);
            resetTrackList();
            updateTransportControls();
        }
    });
}

void clMainWindow::mappingTriggered(bool)
{
    Guarded('!', "clMainWindow::mappingTriggered(): ", [&] {
        clLoadHold Hold(*this);
        clDialogASIOmapping Dialog(this);
        Dialog.XEASIO = EngineChild(*pSettings, "asio");
        Dialog.pEngine = pAurivaleEngine;
        Dialog.realize();
        if (clDialogSeam::exec(&Dialog) == 0) return;
        pSettings->WriteFile(Paths.strSettingsPath.c_str());
        reinitEngine();
    });
}

void clMainWindow::releaseEngineForDialog()
{
    if (!bEngineFailed) saveUIState();
    deleteProgressDialog();
    if (pAurivaleEngine != nullptr) {
        try {
            stopTriggered(false);
        } catch (...) {
            LogCurrentFailure('#', "clMainWindow::stopTriggered(): ");
        }
    }
    destroyEngine();
}

void clMainWindow::settingsTriggered(bool)
{
    Guarded('!', "clMainWindow::settingsTriggered(): ", [&] {
        releaseEngineForDialog();
        {
            clDialogSettings Dialog(this, strBackend, pSettings, nullptr, nullptr);
            // The temporary output engine the dialog made to list devices goes
            // before the dialog, also when the dialog's run fails.
            struct clDeviceEngineRelease {
                clDialogSettings &Dialog;
                ~clDeviceEngineRelease()
                {
                    delete Dialog.pDeviceEngine;
                    Dialog.pDeviceEngine = nullptr;
                }
            } Release{Dialog};
            Dialog.realize();
            if (clDialogSeam::exec(&Dialog) != 0) {
                pSettings->WriteFile(Paths.strSettingsPath.c_str());
                strBackend.Clear();
            }
        }
        reinitEngine();
        updateBackendMenus();
        updateTransports(QString());
        takeInterface();
    });
}

void clMainWindow::namingTriggered(bool)
{
    const char *const cpPrefix = "clMainWindow::namingTriggered(): ";
    Guarded('!', cpPrefix, [&] {
        if (pAurivaleEngine != nullptr &&
            dynamic_cast<clNetMiniEngine *>(pAurivaleEngine->GetOutputEngine()) == nullptr)
            throw clException("incorrect engine");
        releaseEngineForDialog();
        clXmlElement &Network = pSettings->GetElement("engine").GetElement("network");
        clDialogNetworkNaming Dialog(this, new clNetMiniEngine(&Network));
        clDialogSeam::exec(&Dialog);
        try {
            reinitEngine();
        } catch (clException &X) {
            LogFailure('#', cpPrefix, &X);
            engineFailureWarning();
        }
    });
}

void clMainWindow::asiocpTriggered(bool)
{
    if (strBackend == "asio") ASIOControlPanel();
}

void clMainWindow::aboutTriggered(bool)
{
    clDialogAbout Dialog(this);
    Dialog.labelTitle->setText(QCoreApplication::applicationName() + " version " +
                               QCoreApplication::applicationVersion());
    Dialog.pApplication = qobject_cast<QApplication *>(QCoreApplication::instance());
    clDialogSeam::exec(&Dialog);
}

void clMainWindow::engineFailureWarning()
{
    bEngineFailed = true;
    clDialogSeam::warning(this, tr("Warning"),
                          tr("Failed to open audio device. Please check settings!"));
    settingsTriggered(false);
}
