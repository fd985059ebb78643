// The main window: construction and destruction, the start-up steps main
// calls, the end of the splash, the shutdown of the engine and the binding of
// the QML view model.
#include "gui/mainwindow.h"

#include <QDir>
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
#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "gui/startuptiming.h"
#include "platform/mmcss/mmcss.h"

QPlayerEngine *g_pPlayerEngine = nullptr;
clAurivaleEngine *g_pAurivaleEngine = nullptr;

clMainWindow *clMainWindow::pInstance = nullptr;

namespace {

std::function<void(QPlayerEngine *)> g_fnEngineDeleter;

} // namespace

clMainWindow::clMainWindow(const QStringList &listNewArguments, QWidget *pParent,
                           Qt::WindowFlags Flags)
    : QMainWindow(pParent, Flags), listArguments(listNewArguments)
{
    pInstance = this;
    // The data folder, created with its parents; relative names when it cannot be.
    const clString strFolder = clEnvironment::AppDataFolder();
    g_strDataPath.Clear();
    if (!strFolder.IsEmpty() && QDir().mkpath(QString::fromUtf8(strFolder.c_str())))
        g_strDataPath = strFolder + "/";
    g_strSettingsPath = g_strDataPath + "settings.xml";
    g_strLibraryPath = g_strDataPath + "library.xml";
    pStartupTiming = new clStartupTiming(this);
    pDSP = dspop_new();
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

void clMainWindow::setupActions()
{
    // The control server listens only once the deferred start-up has an engine.
    pControlServer = new clControlServer(this);
    connect(this, &clMainWindow::statusChanged, pControlServer, &clControlServer::onStatusChanged);
    connect(pControlServer, &clControlServer::configurationLoad, this,
            &clMainWindow::configurationLoad);
    connect(pControlServer, &clControlServer::libraryLoad, this, &clMainWindow::libraryLoad);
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

void connectPlayerModel(QObject *pModel)
{
    clMainWindow *pWindow = clMainWindow::instance();
    clPlayerModel *pPlayerModel = qobject_cast<clPlayerModel *>(pModel);
    if (pWindow == nullptr || pPlayerModel == nullptr) return;
    if (pWindow->pPlayerModel != nullptr) disconnectPlayerModel(pWindow->pPlayerModel);
    pWindow->pPlayerModel = pPlayerModel;
    QObject::connect(pWindow, &clMainWindow::trackChanged, pPlayerModel,
                     &clPlayerModel::updateTrackInfo);
    QObject::connect(pWindow, &clMainWindow::positionChanged, pPlayerModel,
                     &clPlayerModel::updatePosition);
}

void disconnectPlayerModel(QObject *pModel)
{
    clMainWindow *pWindow = clMainWindow::instance();
    if (pWindow == nullptr) return;
    if (pWindow->pPlayerModel != pModel)
        qDebug("WARNING: wrong model %p != %p", static_cast<void *>(pWindow->pPlayerModel),
               static_cast<void *>(pModel));
    QObject::disconnect(pModel, nullptr, pWindow, nullptr);
    QObject::disconnect(pWindow, nullptr, pModel, nullptr);
    pWindow->pPlayerModel = nullptr;
}
