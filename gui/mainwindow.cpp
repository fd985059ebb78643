// The main window: construction with the command line, destruction, the end
// of the splash and the shutdown of the engine.
#include "gui/mainwindow.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickView>
#include <QtDebug>

#include <exception>

#include "dsp/dspop/dspop.h"
#include "engine/qplayerengine.h"
#include "foundation/environment.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/processwide.h"
#include "gui/startuptiming.h"
#include "outputs/Win/ASIO/mainwindow.h"
#include "platform/mmcss/mmcss.h"

QPlayerEngine *g_pPlayerEngine = nullptr;
clAurivaleEngine *g_pAurivaleEngine = nullptr;

clMainWindow *clMainWindow::pInstance = nullptr;

namespace {

std::function<void(QPlayerEngine *)> g_fnEngineDeleter;

} // namespace

clMainWindow::clMainWindow(const QStringList &listNewArguments, QWidget *pParent,
                           Qt::WindowFlags Flags)
    : QMainWindow(pParent, Flags)
{
    pInstance = this;
    setAcceptDrops(true);
    pStartupTiming = new clStartupTiming(this);
    try {
        listArguments = listNewArguments;
        if (!listArguments.isEmpty()) listArguments.removeFirst();
        strFullScreenQml = "qrc:/files/qml/FullScreen.qml";
        g_vecFileList.clear();
        g_strSettingsPath.Clear();
        parseArguments();
        hMainWindow = reinterpret_cast<void *>(winId());
        // The data folder, created with its parents; relative names when it cannot be.
        const clString strFolder = clEnvironment::AppDataFolder();
        g_strDataPath.Clear();
        if (!strFolder.IsEmpty() && QDir().mkpath(QString::fromUtf8(strFolder.c_str())))
            g_strDataPath = strFolder + "/";
        if (g_strSettingsPath.IsEmpty()) g_strSettingsPath = g_strDataPath + "settings.xml";
        g_strLibraryPath = g_strDataPath + "library.xml";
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
            g_strSettingsPath = clString(strArgument.toUtf8().constData());
        else if (strArgument.startsWith("file:", Qt::CaseInsensitive) &&
                 strArgument.endsWith(".qml", Qt::CaseInsensitive))
            strFullScreenQml = strArgument;
        else
            g_vecFileList.push_back(clString(strArgument.toUtf8().constData()));
    }
}

clMainWindow::~clMainWindow()
{
    try {
        delete pSettings;
        pSettings = nullptr;
        delete pLibrary;
        pLibrary = nullptr;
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

void clMainWindow::splashDone()
{
    if (pSplashView != nullptr) {
        pSplashView->hide();
        pSplashView->deleteLater();
        pSplashView = nullptr;
    }
    show();
}

void clMainWindow::appAboutToQuit()
{
    g_LogFile.Log(' ', "Shutting down...");
    if (hMMCSS != nullptr) {
        AvRevertMmThreadCharacteristics(hMMCSS);
        hMMCSS = nullptr;
    }
    if (g_pPlayerEngine != nullptr) {
        waitForPlaylistAdditions();
        QPlayerEngine *pEngine = g_pPlayerEngine;
        g_pPlayerEngine = nullptr;
        g_pAurivaleEngine = nullptr;
        try {
            if (g_fnEngineDeleter)
                g_fnEngineDeleter(pEngine);
            else
                delete pEngine;
        } catch (clXAurivaleEngine &X) {
            g_LogFile.Log('!', (clString("clMainWindow::uninitialize(): ") + X.what()).c_str());
        }
    }
}

void clMainWindow::exitTriggered(bool)
{
    close();
}
