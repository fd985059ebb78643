// The program's run from the process set-up to the last log line.
#include "gui/startup.h"

#include <QApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QSocketNotifier>
#include <QUrl>
#include <QtDebug>

#include <exception>
#include <optional>

#include "dsp/gpu/gpufactories.h"
#include "foundation/cpu.h"
#include "foundation/environment.h"
#include "foundation/log.h"
#include "foundation/signalpipe.h"
#include "foundation/socket.h"
#include "gui/mainwindow.h"
#include "gui/qmlmodel/imageitem.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/startuptiming.h"
#include "gui/translations.h"
#include "gui/version.h"
#include "platform/system/system.h"
#include "platform/wasapi/wasapi.h"

namespace {

// COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY.
constexpr DWORD kCoInitFlags = 0xE;
// 64-bit precision, round to nearest, every exception masked.
constexpr uint16_t kX87Control = 0x137F;

// SIGTERM and SIGINT (a logout, a kill, Ctrl+C) end the run through the
// event loop: once the start is over they close the window as the Exit action
// does, so the state is stored; before it nothing was restored, so they quit
// without the close handler, which would store the hidden form's layout over
// the listener's. Without a pipe the signals keep their default action.
void WatchTermination(std::optional<clSignalPipe> &Termination, clMainWindow &Window)
{
    try {
        Termination.emplace();
    } catch (std::exception &X) {
        g_LogFile.Log('#', X.what());
        return;
    }
    QSocketNotifier *pNotifier =
        new QSocketNotifier(Termination->ReadDescriptor(), QSocketNotifier::Read, &Window);
    clSignalPipe *pPipe = &*Termination;
    QObject::connect(pNotifier, &QSocketNotifier::activated, &Window, [pPipe, &Window] {
        const int iSignal = pPipe->Drain();
        if (iSignal == 0) return;
        g_LogFile.Log(' ',
                      (clString("Termination requested by signal ") + clString(iSignal)).c_str());
        if (Window.startedUp())
            Window.exitTriggered();
        else
            QCoreApplication::quit();
    });
}

} // namespace

// The compiled-in resources (gui/qml/aurivale.qrc) of this static library. Outside
// every namespace, as Q_INIT_RESOURCE declares the initialiser where it stands.
static void RegisterResources()
{
    Q_INIT_RESOURCE(aurivale);
}

void aurivale_register_qml_types()
{
    qmlRegisterType<clPlayerModel>("com.virelmont.aurivale", 2, 0, "PlayerModel");
    qmlRegisterType<clImageItem>("com.virelmont.aurivale", 2, 0, "ImageItem");
}

int aurivale_main(int argc, char **argv, const clStartupHooks *pHooks)
{
    cpu_flush_denormals();
    cpu_set_x87_control(kX87Control);
    if (CoInitializeEx(nullptr, kCoInitFlags) != S_OK) return 1;
    if (!EnableLockMemoryPrivilege()) return 2;

    int iExitCode = -1;
    QApplication *pApplication = nullptr;
    clMainWindow *pWindow = nullptr;
    // Outlives the window, so a request during its deletion still finds the pipe.
    std::optional<clSignalPipe> Termination;
    try {
        std::optional<clWin32Socket> Winsock;
        RegisterResources();
        // Qt::AA_X11InitThreads and Qt::AA_EnableHighDpiScaling, by number: the
        // first has no name left in this Qt.
        QCoreApplication::setAttribute(static_cast<Qt::ApplicationAttribute>(10), true);
        QCoreApplication::setAttribute(static_cast<Qt::ApplicationAttribute>(20), true);
        pApplication = new QApplication(argc, argv);
        QApplication::setStyle("fusion");
        clEnvironment::SetValue("QT_QUICK_CONTROLS_STYLE", "Flat", true);
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + "/imageformats");
        aurivale_register_qml_types();
        logLocale();
        if (loadAppTranslation()) loadSystemTranslation();
        QCoreApplication::setOrganizationDomain("virelmont.example");
        QCoreApplication::setOrganizationName("Virelmont");
        QCoreApplication::setApplicationName("Aurivale Desktop");
        QCoreApplication::setApplicationVersion(AURIVALE_VERSION);

        // The GPU forms of the resampling stages, before anything builds a stage.
        gpu_install_factories();
        pWindow = new clMainWindow(QCoreApplication::arguments());
        if (pHooks != nullptr && pHooks->fnWindowCreated) pHooks->fnWindowCreated(*pWindow);
        Winsock.emplace();
        // The library file is read aside while the start goes on.
        pWindow->setLibraryLoadAside(true);
        pWindow->initialize();
        pWindow->setupActions();
        QObject::connect(pApplication, &QCoreApplication::aboutToQuit, pWindow,
                         &clMainWindow::appAboutToQuit);
        WatchTermination(Termination, *pWindow);

        QQuickView *pSplash = new QQuickView(QUrl("qrc:/files/qml/SplashScreen.qml"),
                                             static_cast<QWindow *>(nullptr));
        pSplash->setFlags(Qt::SplashScreen);
        pWindow->setSplashView(pSplash);
        pSplash->show();
        QObject::connect(pWindow->startupTiming(), &clStartupTiming::splashElapsed, pWindow,
                         &clMainWindow::splashDone);
        pWindow->startupTiming()->startSplash();
        if (pHooks != nullptr && pHooks->fnBeforeLoop) pHooks->fnBeforeLoop(*pWindow, *pSplash);

        iExitCode = QApplication::exec();
        Winsock.reset();
    } catch (std::exception &X) {
        qWarning("exception: main(): %s", X.what());
    } catch (...) {
        qWarning("exception: main(): unknown");
    }
    delete pWindow;
    delete pApplication;
    CoUninitialize();
    g_LogFile.Log('*', "Exit");
    return iExitCode;
}
