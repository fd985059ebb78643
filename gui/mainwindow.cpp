// The main window: construction with the command line, destruction, the end
// of the splash and the shutdown of the engine.
#include "gui/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickView>
#include <QSettings>
#include <QStatusBar>
#include <QTcpServer>
#include <QtDebug>

#include <exception>
#include <functional>
#include <memory>

#include "dsp/dspop/dspop.h"
#include "engine/qplayerengine.h"
#include "foundation/dirtree.h"
#include "foundation/environment.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/playlistadder.h"
#include "gui/remote/controlserver.h"
#include "gui/startuptiming.h"
#include "gui/uri.h"
#include "outputs/Win/ASIO/mainwindow.h"
#include "platform/mmcss/mmcss.h"

clMainWindow *clMainWindow::pInstance = nullptr;

namespace {

std::function<void(QPlayerEngine *)> g_fnEngineDeleter;

} // namespace

namespace {

// The process's own arguments as the bytes it was given (a file name that is not
// valid UTF-8 reaches Qt's argument list with its bytes replaced or recoded).
QList<QByteArray> ProcessArguments()
{
    QFile CommandLine("/proc/self/cmdline");
    if (!CommandLine.open(QIODevice::ReadOnly)) return {};
    return CommandLine.readAll().split('\0');
}

// An argument as the bytes the process was given for it when they are found,
// else as UTF-8.
clString RawArgument(const QString &strArgument, const QList<QByteArray> &listRaw)
{
    for (const QByteArray &baRaw : listRaw)
        if (!baRaw.isEmpty() && QString::fromLocal8Bit(baRaw) == strArgument)
            return clString(baRaw.constData());
    return clString(strArgument.toUtf8().constData());
}

} // namespace

clMainWindow::clMainWindow(const QStringList &listNewArguments, QWidget *pParent,
                           Qt::WindowFlags Flags)
    : QMainWindow(pParent, Flags)
{
    pInstance = this;
    setAcceptDrops(true);
    pStartupTiming = new clStartupTiming(this);
    // The start plays the command line's files once this delay is over.
    connect(pStartupTiming, &clStartupTiming::playDelayElapsed, this, &clMainWindow::playActivated);
    try {
        listArguments = listNewArguments;
        if (!listArguments.isEmpty()) listArguments.removeFirst();
        strFullScreenQml = "qrc:/files/qml/FullScreen.qml";
        Paths.vecFileList.clear();
        Paths.strSettingsPath.Clear();
        parseArguments();
        hMainWindow = reinterpret_cast<void *>(winId());
        // The data folder, created with its parents; relative names when it cannot be.
        const clString strFolder = clEnvironment::AppDataFolder();
        Paths.strDataPath.Clear();
        if (!strFolder.IsEmpty() && QDir().mkpath(QString::fromUtf8(strFolder.c_str())))
            Paths.strDataPath = strFolder + "/";
        if (Paths.strSettingsPath.IsEmpty())
            Paths.strSettingsPath = Paths.strDataPath + "settings.xml";
        Paths.strLibraryPath = Paths.strDataPath + "library.xml";
        pDSP = dspop_new();
        pCoverDownloader = new QNetworkAccessManager(this);
        connect(pCoverDownloader, &QNetworkAccessManager::finished, this,
                &clMainWindow::networkReply);
    } catch (...) {
        qWarning("clMainWindow::clMainWindow(): exception");
    }
}

void clMainWindow::parseArguments()
{
    const QList<QByteArray> listRaw = ProcessArguments();
    for (const QString &strArgument : listArguments) {
        if (strArgument == "--wasapi")
            strBackend = "wasapi";
        else if (strArgument == "--asio")
            strBackend = "asio";
        else if (strArgument == "--alsa")
            strBackend = "alsa";
        else if (strArgument == "--oss")
            strBackend = "oss";
        else if (strArgument == "--coreaudio")
            strBackend = "coreaudio";
        else if (strArgument == "--net")
            strBackend = "network";
        else if (strArgument == "--maximized")
            iStartMode = START_MAXIMIZED;
        else if (strArgument == "--fullscreen")
            iStartMode = START_FULLSCREEN;
        else if (strArgument == "--nostate")
            bSkipState = true;
        else if (strArgument.endsWith(".xml", Qt::CaseInsensitive))
            Paths.strSettingsPath = clString(strArgument.toUtf8().constData());
        else if (strArgument.startsWith("file:", Qt::CaseInsensitive) &&
                 strArgument.endsWith(".qml", Qt::CaseInsensitive))
            strFullScreenQml = strArgument;
        else
            Paths.vecFileList.push_back(RawArgument(strArgument, listRaw));
    }
}

clMainWindow::~clMainWindow()
{
    try {
        // The engine reads its settings element: it goes first.
        deleteEngine();
        delete pSettings;
        pSettings = nullptr;
        pLibrary.reset();
        delete pDSP;
        pDSP = nullptr;
    } catch (...) {
        qWarning("clMainWindow::~clMainWindow(): exception");
    }
    delete pSplashView.data();
    if (pInstance == this) pInstance = nullptr;
}

clMainWindow *clMainWindow::instance()
{
    return pInstance;
}

void clMainWindow::setEngineDeleter(std::function<void(QPlayerEngine *)> fnDeleter)
{
    g_fnEngineDeleter = std::move(fnDeleter);
}

void clMainWindow::setSplashView(QQuickView *pView)
{
    pSplashView = pView;
}

namespace {

// Runs one step of the start that follows the engine's creation; a failure
// is logged with '#' after the prefix and the start goes on.
template <typename tStep> void StartStep(const char *cpPrefix, tStep fnStep)
{
    try {
        fnStep();
    } catch (...) {
        LogCurrentFailure('#', cpPrefix);
    }
}

} // namespace

void clMainWindow::listenControlServer(bool bRemote)
{
    if (pControlServer == nullptr) return;
    strControlPortTaken.clear();
    if (pControlServer->listen(bRemote, 4321)) {
        g_LogFile.Log('*', "Control server started");
        return;
    }
    g_LogFile.Log('#', "Starting control server failed");
    // Most often another copy of the program on the same data folder holds the
    // port: said in the log, on the terminal and in the status line.
    QTcpServer Probe;
    if (!Probe.listen(QHostAddress::LocalHost, 4321) &&
        Probe.serverError() == QAbstractSocket::AddressInUseError) {
        strControlPortTaken =
            tr("Control port 4321 is taken (another copy of the program?): no remote control");
        g_LogFile.Log('#', strControlPortTaken.toUtf8().constData());
        qWarning("%s", strControlPortTaken.toUtf8().constData());
        statusBarW->showMessage(strControlPortTaken);
    }
}

void clMainWindow::splashDone()
{
    createFullScreenView();

    if (!bSkipState) {
        g_LogFile.Log(' ', "Restore GUI state");
        // A stored layout that no longer applies (another Qt, a damaged file)
        // is logged and forgotten.
        const auto fnRestore = [this](const char *cpKey, const char *cpFailure,
                                      const std::function<bool(const QByteArray &)> &fnApply) {
            if (!fnApply(pQtSettings->value(cpKey).toByteArray())) {
                g_LogFile.Log('#', cpFailure);
                pQtSettings->remove(cpKey);
            }
        };
        fnRestore("geometry", "Failed to restore main window geometry",
                  [this](const QByteArray &baValue) { return restoreGeometry(baValue); });
        fnRestore("state", "Failed to restore main window state",
                  [this](const QByteArray &baValue) { return restoreState(baValue, 1); });
        fnRestore(
            "splitter", "Failed to restore splitter state",
            [this](const QByteArray &baValue) { return splitterTransport->restoreState(baValue); });
        treeTextWidth = pQtSettings->value("treetextwidth").toInt();
        if (treeTextWidth > 0) treeTransports->setColumnWidth(1, treeTextWidth);
        fnRestore(
            "tracksgeo", "Failed to restore tracks geometry",
            [this](const QByteArray &baValue) { return tableTracks->restoreGeometry(baValue); });
        toolBar->setVisible(true);
    }

    const int iDialValue = dialVolume->value();
    dialVolume->setPalette(aDialPalettes[iDialValue <= -2 ? 0 : (iDialValue == -1 ? 1 : 2)]);
    resetTrackList();

    // Only a failed creation counts as a failed start: what follows it reads
    // settings, and a bad value there is logged on its own while the engine
    // plays on.
    try {
        createEngine();
    } catch (...) {
        LogCurrentFailure('!', "createEngine(): ");
        bEngineFailed = true;
    }
    if (!bEngineFailed) {
        StartStep("clMainWindow::updateBackendMenus(): ", [this] { updateBackendMenus(); });
        StartStep("clMainWindow::setDefaults(): ", [this] { setDefaults(); });
        listenControlServer(false);
        restoreUIState();
        StartStep("clMainWindow::splashDone(): ", [this] {
            if (pAurivaleEngine != nullptr && pAurivaleEngine->IsConvolutionEnabled()) {
                apActions[ACTION_CONVOLUTION]->setChecked(pAurivaleEngine->Conv(true));
                reportMissingImpulses();
            }
        });
    }

    updateTransports(QString());

    if (pSplashView != nullptr) {
        pSplashView->hide();
        pSplashView->deleteLater();
        pSplashView = nullptr;
    }

    if (iStartMode == START_MAXIMIZED) {
        showMaximized();
    } else if (iStartMode == START_FULLSCREEN) {
        showMinimized();
        if (pFullScreenView != nullptr) pFullScreenView->showFullScreen();
    } else {
        show();
        if (pQtSettings->value("fsvisible", true).toBool()) fullScreenTriggered(false);
    }
    bStartedUp = true;

    // The restored source's status text does not hide a taken control port.
    if (!strControlPortTaken.isEmpty()) statusBarW->showMessage(strControlPortTaken);
    if (bEngineFailed) engineFailureWarning();

    if (Paths.vecFileList.empty() || pAurivaleEngine == nullptr) return;
    try {
        setTransport(clString());
        // In command-line order: a playlist file's entries are appended where it
        // stands (the file addition reads list files), replacing nothing before it.
        // A network entry is added on the additions' threads, and so is every
        // entry after one, to keep the order: no server holds up the window.
        static const char acNotAdded[] = "Command-line entry not added: ";
        for (const clString &strEntry : Paths.vecFileList) {
            const QString strName = QString::fromUtf8(strEntry.c_str());
            const bool bURI = isURI(strName);
            const bool bNetwork =
                bURI && !strName.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
            clPlaylistAddition::Kind eKind = clPlaylistAddition::ADD_FILE;
            if (bURI)
                eKind = clPlaylistAddition::ADD_URI;
            else if (clDirEntry::IsDirectory(strEntry))
                eKind = clPlaylistAddition::ADD_DIRECTORY;
            if (bNetwork || pendingPlaylistAdditions() > 0) {
                queuePlaylistAddition(
                    {eKind, strEntry, false, "clMainWindow::splashDone(): ", nullptr, acNotAdded});
                continue;
            }
            bool bAdded = false;
            if (eKind == clPlaylistAddition::ADD_URI)
                bAdded = pAurivaleEngine->PlaylistAddURI(strEntry, false);
            else if (eKind == clPlaylistAddition::ADD_DIRECTORY)
                bAdded = pAurivaleEngine->PlaylistAddDirectory(strEntry);
            else
                bAdded = pAurivaleEngine->PlaylistAddFile(strEntry);
            if (!bAdded) g_LogFile.Log('#', (clString(acNotAdded) + strEntry).c_str());
        }
        updateTrackListMissing();
        if (!pAurivaleEngine->PlaylistIsEmpty() || pendingPlaylistAdditions() == 0) {
            pStartupTiming->startPlayDelay();
        } else {
            // Nothing to play yet: the delay starts once an addition has added
            // an entry, so that the start does not play an empty list.
            // Answers already queued arrive after the disconnect too: hence the flag.
            struct stWait {
                QMetaObject::Connection Connection;
                bool bOver = false;
            };
            auto pWait = std::make_shared<stWait>();
            pWait->Connection = connect(
                pPlaylistAdder, &clPlaylistAdder::finished, this, [this, pWait](bool bAdded) {
                    // The adder counts this answer off first.
                    if (pWait->bOver || (!bAdded && pendingPlaylistAdditions() > 0)) return;
                    pWait->bOver = true;
                    disconnect(pWait->Connection);
                    if (bAdded) pStartupTiming->startPlayDelay();
                });
        }
    } catch (clException &X) {
        g_LogFile.Log('#', X.what());
    } catch (...) {
        g_LogFile.Log('#', "unknown exception");
    }
}

void clMainWindow::appAboutToQuit()
{
    g_LogFile.Log(' ', "Shutting down...");
    if (hMMCSS != nullptr) {
        AvRevertMmThreadCharacteristics(hMMCSS);
        hMMCSS = nullptr;
    }
    deleteEngine();
}

void clMainWindow::deleteEngine()
{
    if (pPlayerEngine == nullptr) return;
    waitForPlaylistAdditions();
    QPlayerEngine *pEngine = pPlayerEngine;
    pPlayerEngine = nullptr;
    pAurivaleEngine = nullptr;
    try {
        if (g_fnEngineDeleter)
            g_fnEngineDeleter(pEngine);
        else
            delete pEngine;
    } catch (clXAurivaleEngine &X) {
        g_LogFile.Log('!', (clString("clMainWindow::uninitialize(): ") + X.what()).c_str());
    }
}

void clMainWindow::exitTriggered(bool)
{
    close();
}
