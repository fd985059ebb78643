// The program's run as aurivale_main gives it: the exit codes of the process
// set-up, the exception guard, the shutdown order, the splash, the
// floating-point state of the GUI thread and the GPU stage makers.
#include "gui/startup.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "dsp/gpu/gpufactories.h"
#include "dsp/resampling/filter.h"
#include "engine/qplayerengine.h"
#include "foundation/cpu.h"
#include "foundation/dirtree.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogs/librarytree.h"
#include "gui/dialogseam.h"
#include "gui/mainwindow.h"
#include "gui/remote/controlserver.h"
#include "gui/startuptiming.h"
#include "platform/mmcss/mmcss.h"
#include "platform/system/test_hooks.h"
#include "platform/wasapi/test_hooks.h"
#include "platform/wasapi/wasapi.h"
#include "tests/support/cuda_emulation.h"
#include "tests/support/flac_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_env.h"
#include "tests/support/screenshot.h"

namespace {

// The Qt messages of the run (debug and warnings), in order.
std::vector<std::string> g_vecQtMessages;

void RecordQtMessage(QtMsgType, const QMessageLogContext &, const QString &strMessage)
{
    g_vecQtMessages.push_back(strMessage.toStdString());
}

bool HasMessage(const std::string &strText)
{
    for (const std::string &strMessage : g_vecQtMessages)
        if (strMessage == strText) return true;
    return false;
}

// One run of the program with a plain command line, in a fresh working folder
// (no "translations" there) and fresh data and configuration folders.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_vecQtMessages.clear();
        qInstallMessageHandler(RecordQtMessage);
        ASSERT_EQ(::getcwd(szOldCwd, sizeof(szOldCwd)), szOldCwd);
        ASSERT_EQ(::chdir(Dirs.Root.Path().c_str()), 0);
        // The GUI thread stays at its own priority except where a test checks MMCSS.
        mmcss_test_refuse(true);
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecAsked.push_back(Request);
            return clDialogAnswer();
        });
    }
    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        clDialogSeam::setAnswerer(nullptr);
        mmcss_test_refuse(false);
        wasapi_test_reset();
        system_test_reset();
        cpu_test_cpuid1_ecx(false, 0);
        gpu_remove_factories();
        EXPECT_EQ(::chdir(szOldCwd), 0);
    }
    int Run(const clStartupHooks *pHooks, std::vector<std::string> vecArguments = {})
    {
        vecArguments.insert(vecArguments.begin(), "Aurivale-desktop");
        std::vector<char *> vecArgv;
        for (std::string &strArgument : vecArguments)
            vecArgv.push_back(&strArgument[0]);
        vecArgv.push_back(nullptr);
        return aurivale_main(int(vecArguments.size()), vecArgv.data(), pHooks);
    }
    // The Qt settings file of the run (Qt fixes its folder at the first use in
    // the process); only while the application exists.
    static std::string QtSettingsFile()
    {
        return QSettings("Virelmont", "Aurivale Desktop").fileName().toStdString();
    }
    // Ends the run once the splash is over (both delays shortened).
    static clStartupHooks QuitAfterSplash()
    {
        clStartupHooks Hooks;
        Hooks.fnWindowCreated = [](clMainWindow &Window) {
            Window.startupTiming()->setDelays(0, 0);
        };
        Hooks.fnBeforeLoop = [](clMainWindow &Window, QQuickView &) {
            QObject::connect(
                Window.startupTiming(), &clStartupTiming::splashElapsed, &Window, [&Window] {
                    QTimer::singleShot(0, &Window, [&Window] { Window.exitTriggered(); });
                });
        };
        return Hooks;
    }

    QtTestDirs Dirs;
    LogCapture Log;
    std::vector<clDialogRequest> vecAsked;
    char szOldCwd[4096] = {};
};

} // namespace

TEST_F(Startup, ExitCodesOfTheProcessSetUpAndTheExceptionGuard)
{
    struct Case {
        const char *cpName;
        std::function<void()> fnArm;
        int iExpected;
        bool bWindowMade;
        const char *cpWarning;
    };
    const Case aCases[] = {
        {"COM fails",
         [] { wasapi_test_fail("CoInitializeEx", 1, static_cast<HRESULT>(0x80004005)); }, 1, false,
         nullptr},
        {"COM already initialised", [] { ASSERT_EQ(CoInitializeEx(nullptr, 0xE), S_OK); }, 1, false,
         nullptr},
        {"getrlimit fails", [] { system_test_fail("getrlimit", 1, EPERM); }, 2, false, nullptr},
        {"setrlimit fails", [] { system_test_fail("setrlimit", 1, EPERM); }, 2, false, nullptr},
        {"initialize throws", [] { cpu_test_cpuid1_ecx(true, 0); }, -1, true,
         "exception: main(): cpuid failure"},
        {"normal quit", [] {}, 0, true, nullptr},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        g_vecQtMessages.clear();
        C.fnArm();
        const size_t uLinesBefore = Log.Lines().size();
        QPointer<clMainWindow> pWindow;
        bool bApplicationDeleted = false;
        clStartupHooks Hooks = QuitAfterSplash();
        const auto fnQuit = Hooks.fnWindowCreated;
        Hooks.fnWindowCreated = [&](clMainWindow &Window) {
            pWindow = &Window;
            QObject::connect(qApp, &QObject::destroyed, [&] { bApplicationDeleted = true; });
            fnQuit(Window);
        };
        EXPECT_EQ(Run(&Hooks), C.iExpected);
        EXPECT_EQ(pWindow.isNull() && bApplicationDeleted, C.bWindowMade);
        EXPECT_TRUE(pWindow.isNull());
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        if (C.cpWarning != nullptr) {
            EXPECT_TRUE(HasMessage(C.cpWarning));
        }
        // "Exit" closes every run that got past the process set-up; nothing before it.
        const std::vector<LogCapture::Line> vecLines = Log.Lines();
        const bool bExitLogged = vecLines.size() > uLinesBefore && vecLines.back().cMark == '*' &&
                                 vecLines.back().strText == "Exit";
        EXPECT_EQ(bExitLogged, C.bWindowMade);
        if (C.iExpected == -1) {
            EXPECT_TRUE(Log.Has(' ', "Instruction set features missing"));
            ASSERT_EQ(vecAsked.size(), 1u);
            EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::Critical);
            EXPECT_EQ(vecAsked[0].strTitle, "Error");
            EXPECT_EQ(vecAsked[0].strText, "Required CPU instruction set features not available!");
            vecAsked.clear();
        }
        // A failed limit call leaves COM initialised until the process ends;
        // every run that got past the process set-up releases it.
        if (C.iExpected == 2) CoUninitialize();
        if (std::string(C.cpName) == "COM already initialised") {
            CoUninitialize();
            CoUninitialize();
        }
        if (C.bWindowMade) {
            EXPECT_EQ(CoInitializeEx(nullptr, 0xE), S_OK);
            CoUninitialize();
        }
        wasapi_test_reset();
        system_test_reset();
        cpu_test_cpuid1_ecx(false, 0);
    }
}

namespace {

// An engine handed to the window as the engine binding makes one: on the
// settings' engine element, its output on the capture endpoint. With bPlay it
// plays the stereo test signal into the capture endpoint.
void SetEngine(clMainWindow &Window, clXmlElement &Element, bool bPlay = false)
{
    Element.SetAttribute("type", "wasapi");
    QPlayerEngine *pEngine = new QPlayerEngine(&Element);
    QObject::connect(pEngine, &QObject::destroyed,
                     [] { g_LogFile.Log(' ', "test: engine deleted"); });
    Window.adoptEngineForTest(pEngine);
    if (!bPlay) return;
    clString strType;
    pEngine->Initialize(strType);
    ASSERT_TRUE(pEngine->SetTransport(TRANSPORT_NOISE, "stereo"));
    pEngine->Play(1, false);
}

} // namespace

TEST_F(Startup, ShutdownRunsInItsFixedOrder)
{
    mmcss_test_refuse(false);
    wasapi_test_hide(true, false);
    void *hMMCSS = nullptr;
    int iRegistrationWhileRunning = -1;
    bool bPlayedBeforeQuit = false;
    const int iPolicyBefore = sched_getscheduler(0);
    clStartupHooks Hooks;
    Hooks.fnWindowCreated = [&](clMainWindow &Window) {
        Window.startupTiming()->setDelays(0, 0);
        QObject::connect(&Window, &QObject::destroyed,
                         [] { g_LogFile.Log(' ', "test: window deleted"); });
        QObject::connect(qApp, &QObject::destroyed,
                         [] { g_LogFile.Log(' ', "test: application deleted"); });
    };
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &) {
        hMMCSS = Window.mmcssHandle();
        iRegistrationWhileRunning = mmcss_test_registration(hMMCSS);
        // The engine's workers stay at their own priority (they keep their
        // registrations until the process ends).
        mmcss_test_refuse(true);
        QObject::connect(Window.controlServer(), &QObject::destroyed,
                         [] { g_LogFile.Log(' ', "test: control server deleted"); });
        // Connected after the window's own handler, so it runs after it.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&, pWindow = &Window] {
            // Reverted: the handle is gone and the thread's own policy is back.
            const bool bReverted =
                pWindow->mmcssHandle() == nullptr && sched_getscheduler(0) == iPolicyBefore;
            g_LogFile.Log(
                ' ', (std::string("test: after quit, MMCSS ") + (bReverted ? "0" : "kept") +
                      ", engine " +
                      (pWindow->playerEngine() == nullptr && pWindow->engine() == nullptr ? "none"
                                                                                          : "left"))
                         .c_str());
        });
        // After the end of the splash, which made the engine on the default
        // endpoint (the capture endpoint here): it plays the stereo test signal.
        QObject::connect(Window.startupTiming(), &clStartupTiming::splashElapsed, &Window,
                         [&, pWindow = &Window] {
                             ASSERT_NE(pWindow->playerEngine(), nullptr);
                             QObject::connect(pWindow->playerEngine(), &QObject::destroyed,
                                              [] { g_LogFile.Log(' ', "test: engine deleted"); });
                             ASSERT_TRUE(
                                 pWindow->engine()->SetTransport(TRANSPORT_NOISE, "stereo"));
                             pWindow->engine()->Play(1, false);
                             // Playing: the engine thread runs and its output has opened the
                             // capture endpoint (the output's thread does that).
                             for (int i = 0; i < 1000 && wasapi_test_live_objects() == 0; i++)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             bPlayedBeforeQuit = pWindow->engine()->GetState() == STATE_PLAYING &&
                                                 wasapi_test_live_objects() > 0;
                             QTimer::singleShot(0, pWindow, [pWindow] {
                                 g_LogFile.Log(' ', "test: closing the window");
                                 pWindow->exitTriggered();
                             });
                         });
    };
    EXPECT_EQ(Run(&Hooks), 0);
    EXPECT_NE(iRegistrationWhileRunning, 0);
    EXPECT_TRUE(bPlayedBeforeQuit);
    // The engine's deletion ended its thread and the output's: nothing of the
    // WASAPI layer is left.
    EXPECT_EQ(wasapi_test_live_objects(), 0);
    std::vector<std::string> vecOrder;
    for (const std::string &strText : Log.Texts())
        if (strText.rfind("test: ", 0) == 0 || strText == "Shutting down..." || strText == "Exit")
            vecOrder.push_back(strText);
    const std::vector<std::string> vecExpected = {
        "test: closing the window",  "Shutting down...",
        "test: engine deleted",      "test: after quit, MMCSS 0, engine none",
        "test: window deleted",      "test: control server deleted",
        "test: application deleted", "Exit"};
    EXPECT_EQ(vecOrder, vecExpected);
    // COM was released: the next initialisation is the thread's first again.
    EXPECT_EQ(CoInitializeEx(nullptr, 0xE), S_OK);
    CoUninitialize();
}

TEST_F(Startup, AThrowingEngineDeletionIsLoggedAndShutdownGoesOn)
{
    clXmlElement EngineElement("engine");
    clMainWindow::setEngineDeleter([](QPlayerEngine *pEngine) {
        delete pEngine;
        throw clXAurivaleEngine("clAurivaleEngine::~clAurivaleEngine(): test failure");
    });
    clStartupHooks Hooks = QuitAfterSplash();
    const auto fnQuit = Hooks.fnBeforeLoop;
    bool bEngineLeft = true;
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &Splash) {
        SetEngine(Window, EngineElement);
        // Connected after the window's own handler, so it runs after it.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&bEngineLeft, pWindow = &Window] {
            bEngineLeft = pWindow->playerEngine() != nullptr;
        });
        fnQuit(Window, Splash);
    };
    EXPECT_EQ(Run(&Hooks), 0);
    clMainWindow::setEngineDeleter(nullptr);
    EXPECT_TRUE(Log.Has('!', "clMainWindow::uninitialize(): "
                             "clAurivaleEngine::~clAurivaleEngine(): test failure"));
    EXPECT_TRUE(Log.Has(' ', "test: engine deleted"));
    EXPECT_FALSE(bEngineLeft);
    EXPECT_EQ(Log.Texts().back(), "Exit");
}

TEST_F(Startup, SplashShowsAloneUntilItsTimerFiresOnce)
{
    std::unique_ptr<QSignalSpy> pSpy;
    int iFired = -1;
    bool bWindowHiddenDuringSplash = false;
    QPointer<QQuickView> pSplash;
    clStartupHooks Hooks;
    Hooks.fnWindowCreated = [&](clMainWindow &Window) {
        Window.startupTiming()->setDelays(200, 1000);
        pSpy =
            std::make_unique<QSignalSpy>(Window.startupTiming(), &clStartupTiming::splashElapsed);
    };
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &Splash) {
        pSplash = &Splash;
        EXPECT_EQ(Splash.source(), QUrl("qrc:/files/qml/SplashScreen.qml"));
        EXPECT_EQ(Splash.flags() & Qt::SplashScreen, Qt::SplashScreen);
        EXPECT_EQ(Splash.status(), QQuickView::Ready);
        EXPECT_TRUE(Splash.errors().isEmpty());
        EXPECT_TRUE(Splash.isVisible());
        ASSERT_NE(Splash.rootObject(), nullptr);
        EXPECT_EQ(Splash.rootObject()->width(), 640);
        EXPECT_EQ(Splash.rootObject()->height(), 480);
        bWindowHiddenDuringSplash = !Window.isVisible();
        EXPECT_EQ(Window.splashView(), &Splash);
        // A second firing would come well within a further second.
        QObject::connect(
            Window.startupTiming(), &clStartupTiming::splashElapsed, &Window, [&Window] {
                QTimer::singleShot(1000, &Window, [&Window] { Window.exitTriggered(); });
            });
        // A bound, not a pace: a loaded machine under the sanitizers is slow.
        QTimer::singleShot(120000, qApp, [] { QCoreApplication::exit(3); });
    };
    EXPECT_EQ(Run(&Hooks), 0);
    ASSERT_NE(pSpy, nullptr);
    iFired = pSpy->count();
    pSpy.reset();
    EXPECT_EQ(iFired, 1);
    EXPECT_TRUE(bWindowHiddenDuringSplash);
    EXPECT_TRUE(pSplash.isNull());
    // Neither translation was installed, and Qt's own was not tried.
    EXPECT_FALSE(HasMessage("application translation loaded"));
    for (const std::string &strMessage : g_vecQtMessages)
        EXPECT_EQ(strMessage.find("QML"), std::string::npos) << strMessage;
}

TEST_F(Startup, NoTranslationIsInstalledOrTriedWithoutFiles)
{
    int iTranslators = -1;
    clStartupHooks Hooks = QuitAfterSplash();
    const auto fnQuit = Hooks.fnBeforeLoop;
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &Splash) {
        // A tried but failed Qt translation would stay a child of the application.
        iTranslators = qApp->findChildren<QTranslator *>().size();
        fnQuit(Window, Splash);
    };
    EXPECT_EQ(Run(&Hooks), 0);
    EXPECT_EQ(iTranslators, 0);
}

TEST_F(Startup, GuiThreadFloatingPointStateAndTheGpuMakers)
{
    cuda_test::clScopedEmulation Emulation(cuda_test::ConfigWithTransforms());
    clScopedEnv FilterOnGpu("DSP_FILTER_USE_CUDA", "1");
    {
        // Before the program runs, the factories hand out the CPU filter only.
        std::unique_ptr<clFilter> pBefore(filter_new());
        EXPECT_FALSE(pBefore->IsCuda());
    }
    // A thread state the program must replace.
    cpu_set_fp_control(cpu_fp_control() & ~kCpuDenormalModes);
    const uint16_t uX87Before = cpu_x87_control();
    cpu_set_x87_control(0x027F);
    uint32_t uMxcsr = 0;
    uint16_t uX87 = 0;
    bool bGpuFilter = false;
    clStartupHooks Hooks = QuitAfterSplash();
    const auto fnQuit = Hooks.fnBeforeLoop;
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &Splash) {
        uMxcsr = cpu_fp_control();
        uX87 = cpu_x87_control();
        std::unique_ptr<clFilter> pFilter(filter_new());
        bGpuFilter = pFilter->IsCuda();
        fnQuit(Window, Splash);
    };
    EXPECT_EQ(Run(&Hooks), 0);
    EXPECT_EQ(uMxcsr & kCpuDenormalModes, kCpuDenormalModes);
    EXPECT_EQ(uX87 & 0x0F3F, 0x033F);
    EXPECT_TRUE(bGpuFilter);
    cpu_set_x87_control(uX87Before);
}

// Under a real X server only (tests/CMakeLists.txt runs it under xvfb-run).
TEST_F(Startup, SplashScreenshotAfterItsAnimation)
{
    const char *cpPlatform = std::getenv("QT_QPA_PLATFORM");
    if (cpPlatform == nullptr || std::string(cpPlatform) != "xcb")
        GTEST_SKIP() << "the splash shows only on an X server";
    QImage Picture;
    clStartupHooks Hooks;
    Hooks.fnWindowCreated = [](clMainWindow &Window) {
        Window.startupTiming()->setDelays(3000, 0);
    };
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &Splash) {
        // Both phases of the animation take 2000 ms.
        QTimer::singleShot(2500, &Window, [&] {
            Picture = screen_picture(Splash.geometry());
            save_screen_screenshot("splash", Splash.geometry());
            Window.exitTriggered();
            QCoreApplication::exit(0);
        });
    };
    EXPECT_EQ(Run(&Hooks), 0);
    ASSERT_FALSE(Picture.isNull());
    ASSERT_EQ(Picture.size(), QSize(640, 480));
    // The upper gradient starts light grey, the lower one ends black; the icon and
    // the name stand in the lower half.
    EXPECT_GT(qGray(Picture.pixel(4, 4)), 200);
    EXPECT_LT(qGray(Picture.pixel(4, 476)), 16);
    int iBright = 0;
    for (int y = 250; y < 400; y++)
        for (int x = 0; x < 640; x++)
            if (qGray(Picture.pixel(x, y)) > 160) iBright++;
    EXPECT_GT(iBright, 200);
}

TEST_F(Startup, SigtermDuringTheSplashQuitsAndLeavesTheStoredLayout)
{
    const std::string strStored = "[MainWindow]\ngeometry=@ByteArray(x)\nvolume=-7\n";
    std::string strQtFile;
    bool bEngineMade = true;
    clStartupHooks Hooks;
    Hooks.fnWindowCreated = [&](clMainWindow &Window) {
        Window.startupTiming()->setDelays(60000, 0);
        // What an earlier run stored.
        strQtFile = QtSettingsFile();
        QDir().mkpath(QFileInfo(QString::fromStdString(strQtFile)).path());
        TempDir::WriteBytes(strQtFile, strStored);
    };
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &) {
        QTimer::singleShot(100, &Window, [] { ::raise(SIGTERM); });
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&bEngineMade, pWindow = &Window] {
            bEngineMade = pWindow->playerEngine() != nullptr;
        });
        QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(3); });
    };
    EXPECT_EQ(Run(&Hooks), 0);
    EXPECT_FALSE(bEngineMade);
    EXPECT_TRUE(Log.Has(' ', "Termination requested by signal 15"));
    EXPECT_FALSE(Log.Has(' ', "Restore GUI state"));
    EXPECT_FALSE(Log.Has(' ', "Store GUI state"));
    EXPECT_EQ(TempDir::ReadBytes(strQtFile), strStored);
    EXPECT_FALSE(clDirEntry::IsFile((Dirs.AppData() + "/current.m3u8").c_str()));
    // The default action is back once the run is over.
    struct sigaction saNow {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &saNow), 0);
    EXPECT_EQ(saNow.sa_handler, SIG_DFL);
}

TEST_F(Startup, SigtermDuringPlaybackStoresTheStateLikeExit)
{
    wasapi_test_hide(true, false);
    // A short file on the command line plays on the default endpoint, the
    // capture endpoint here.
    stFlacSpec Spec;
    Spec.uFrames = 10 * Spec.uRate;
    const std::string strFile = Dirs.Root / "played.flac";
    WriteFlacFile(strFile, Spec);
    int iStateAtSignal = -1;
    std::string strQtFile;
    clStartupHooks Hooks;
    Hooks.fnWindowCreated = [&](clMainWindow &Window) {
        Window.startupTiming()->setDelays(0, 0);
        strQtFile = QtSettingsFile();
        std::remove(strQtFile.c_str());
    };
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &) {
        QTimer *pPoll = new QTimer(&Window);
        QObject::connect(
            pPoll, &QTimer::timeout, &Window, [&iStateAtSignal, pWindow = &Window, pPoll] {
                if (pWindow->engine() == nullptr || pWindow->engine()->GetState() != STATE_PLAYING)
                    return;
                pPoll->stop();
                iStateAtSignal = pWindow->engine()->GetState();
                ::raise(SIGTERM);
            });
        pPoll->start(20);
        QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(3); });
    };
    EXPECT_EQ(Run(&Hooks, {strFile}), 0);
    EXPECT_EQ(iStateAtSignal, STATE_PLAYING);
    EXPECT_TRUE(Log.Has(' ', "Termination requested by signal 15"));
    EXPECT_TRUE(Log.Has(' ', "Store GUI state"));
    // The playlist went to its file and the current source names it.
    const std::string strPlaylist = Dirs.AppData() + "/current.m3u8";
    EXPECT_NE(TempDir::ReadBytes(strPlaylist).find(strFile), std::string::npos);
    QSettings Stored(QString::fromStdString(strQtFile), QSettings::IniFormat);
    Stored.beginGroup("MainWindow");
    EXPECT_EQ(Stored.value("transport").toString().toStdString(), strPlaylist);
    for (const char *cpKey : {"geometry", "state", "splitter", "tracksgeo", "volume", "network"})
        EXPECT_TRUE(Stored.contains(cpKey)) << cpKey;
}

// A damaged settings or library file ends the start with -1 (exit code 255): the
// terminal line names the file, and on a display a box names it and the fault
// before the program ends; the file stays as it was. Under a real X server only
// (tests/CMakeLists.txt runs it under xvfb-run), where the box is photographed.
TEST_F(Startup, DamagedFileBoxScreenshot)
{
    const char *cpPlatform = std::getenv("QT_QPA_PLATFORM");
    if (cpPlatform == nullptr || std::string(cpPlatform) != "xcb")
        GTEST_SKIP() << "the box shows only on a display";
    clDialogSeam::setAnswerer(nullptr);
    struct Case {
        const char *cpName;
        const char *cpFile;
        const char *cpText;
        const char *cpPrefix;
    };
    const Case aCases[] = {
        {"settings", "settings.xml", "<settings><engine>", "Failed to open or create config: "},
        {"library", "library.xml", "<library><directory path=\"/m\">",
         "Failed to open the library: "},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        g_vecQtMessages.clear();
        const std::string strPath = Dirs.AppData() + "/" + C.cpFile;
        QDir().mkpath(QString::fromStdString(Dirs.AppData()));
        if (std::string(C.cpFile) == "library.xml")
            TempDir::WriteBytes(Dirs.AppData() + "/settings.xml",
                                "<settings><engine type=\"wasapi\"/><log enabled=\"0\"/>"
                                "<interface verbose_fs=\"0\"/></settings>");
        TempDir::WriteBytes(strPath, C.cpText);
        QString strBoxText;
        QImage Picture;
        clStartupHooks Hooks;
        Hooks.fnWindowCreated = [&](clMainWindow &Window) {
            QTimer *pPoll = new QTimer(&Window);
            QObject::connect(pPoll, &QTimer::timeout, [&, pPoll] {
                auto *pBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (pBox == nullptr || !pBox->isVisible()) return;
                pPoll->stop();
                // Drawn once before it is taken.
                QTimer::singleShot(300, pBox, [&, pBox] {
                    strBoxText = pBox->text();
                    Picture = screen_picture(pBox->frameGeometry());
                    Picture.save(screenshot_path(QString("damaged-") + C.cpName), "PNG");
                    QTest::keyClick(pBox, Qt::Key_Return);
                });
            });
            pPoll->start(20);
        };
        EXPECT_EQ(Run(&Hooks), -1);
        EXPECT_NE(strBoxText.indexOf(QString::fromStdString(strPath)), -1)
            << strBoxText.toStdString();
        EXPECT_NE(strBoxText.indexOf("kept as it is"), -1);
        ASSERT_FALSE(Picture.isNull());
        EXPECT_GT(Picture.width(), 200);
        bool bNamed = false;
        for (const std::string &strMessage : g_vecQtMessages)
            bNamed |= strMessage.rfind(C.cpPrefix + strPath + ": ", 0) == 0;
        EXPECT_TRUE(bNamed);
        EXPECT_EQ(TempDir::ReadBytes(strPath), C.cpText);
    }
}

namespace {

// The library file of two entries the start tests read aside.
const char *const kAsideLibrary =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library>\r\n"
    "\t<directory album=\"One\" artist=\"A\" path=\"/music/a/one\"/>\r\n"
    "\t<directory album=\"Two\" artist=\"B\" path=\"/music/b/two\"/>\r\n</library>\r\n";

} // namespace

// The start reads the library aside: a State is answered at once, before the
// tree is there; a LibraryGet and a LibraryPicture wait for it and are
// answered in their places, the State after them behind them.
TEST_F(Startup, TheLibraryIsReadAsideAndItsRequestsWaitForItInOrder)
{
    QDir().mkpath(QString::fromStdString(Dirs.AppData()));
    TempDir::WriteBytes(Dirs.AppData() + "/settings.xml",
                        "<settings><engine type=\"wasapi\"/><log enabled=\"0\"/>"
                        "<interface verbose_fs=\"0\"/></settings>");
    TempDir::WriteBytes(Dirs.AppData() + "/library.xml", kAsideLibrary);
    QBuffer Output;
    Output.open(QIODevice::WriteOnly);
    bool bPendingAtFirst = false;
    QByteArray baAtOnce;
    QByteArray baAnswers;
    bool bPendingAtEnd = true;
    size_t uElements = 0;
    clStartupHooks Hooks;
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &) {
        bPendingAtFirst = Window.libraryPending();
        clControlServer *pServer = Window.controlServer();
        pServer->attachTestClient(&Output);
        pServer->feedTestInput(
            "<State/>\n<LibraryGet/>\n<LibraryPicture path=\"/music/a/one\"/>\n<State/>\n");
        baAtOnce = Output.buffer();
        auto *pPoll = new QTimer(&Window);
        QObject::connect(pPoll, &QTimer::timeout, [&, pPoll] {
            const QByteArray &baOut = Output.buffer();
            const int iGet = baOut.indexOf("</LibraryGet>");
            if (iGet < 0 || baOut.indexOf("<State ", iGet) < 0) return;
            pPoll->stop();
            baAnswers = baOut;
            bPendingAtEnd = Window.libraryPending();
            if (Window.libraryTree() != nullptr) uElements = Window.libraryTree()->ElementCount();
            QCoreApplication::exit(0);
        });
        pPoll->start(10);
        QTimer::singleShot(60000, &Window, [] { QCoreApplication::exit(1); });
    };
    EXPECT_EQ(Run(&Hooks), 0);
    EXPECT_TRUE(bPendingAtFirst);
    EXPECT_FALSE(bPendingAtEnd);
    // The root and its two entries.
    EXPECT_EQ(uElements, 3u);
    // Only the first State went out before the library was there.
    EXPECT_EQ(baAtOnce.count("<State "), 1) << baAtOnce.toStdString();
    EXPECT_EQ(baAtOnce.indexOf("LibraryGet"), -1) << baAtOnce.toStdString();
    const int iFirstState = baAnswers.indexOf("<State ");
    const int iGet = baAnswers.indexOf("<LibraryGet");
    const int iPicture = baAnswers.indexOf("<LibraryPicture");
    const int iSecondState = baAnswers.indexOf("<State ", iFirstState + 1);
    ASSERT_GE(iFirstState, 0) << baAnswers.toStdString();
    EXPECT_LT(iFirstState, iGet);
    EXPECT_LT(iGet, iPicture);
    EXPECT_LT(iPicture, iSecondState);
    EXPECT_NE(baAnswers.indexOf("/music/a/one"), -1) << baAnswers.toStdString();
    EXPECT_NE(baAnswers.indexOf("/music/b/two"), -1);
    EXPECT_EQ(TempDir::ReadBytes(Dirs.AppData() + "/library.xml"), kAsideLibrary);
}

// Read aside, a damaged library file still ends the start with -1: the
// terminal line names the file and the fault, the file stays as it was, and
// the requests that waited for it are not answered.
TEST_F(Startup, ADamagedLibraryReadAsideEndsTheStart)
{
    QDir().mkpath(QString::fromStdString(Dirs.AppData()));
    TempDir::WriteBytes(Dirs.AppData() + "/settings.xml",
                        "<settings><engine type=\"wasapi\"/><log enabled=\"0\"/>"
                        "<interface verbose_fs=\"0\"/></settings>");
    const std::string strPath = Dirs.AppData() + "/library.xml";
    const char *const cpDamaged = "<library><directory path=\"/m\">";
    TempDir::WriteBytes(strPath, cpDamaged);
    QBuffer Output;
    Output.open(QIODevice::WriteOnly);
    clStartupHooks Hooks;
    Hooks.fnBeforeLoop = [&](clMainWindow &Window, QQuickView &) {
        Window.controlServer()->attachTestClient(&Output);
        Window.controlServer()->feedTestInput("<LibraryGet/>\n");
        // Not reached when the start ends as it should.
        QTimer::singleShot(60000, &Window, [&Window] { Window.exitTriggered(); });
    };
    EXPECT_EQ(Run(&Hooks), -1);
    bool bNamed = false;
    for (const std::string &strMessage : g_vecQtMessages)
        bNamed |= strMessage.rfind("Failed to open the library: " + strPath + ": ", 0) == 0;
    EXPECT_TRUE(bNamed);
    EXPECT_EQ(TempDir::ReadBytes(strPath), cpDamaged);
    EXPECT_EQ(Output.buffer().indexOf("LibraryGet"), -1);
    // Offscreen there is no one to read a box: none is asked; on a display one
    // box names the file.
    const char *cpPlatform = std::getenv("QT_QPA_PLATFORM");
    if (cpPlatform != nullptr && std::string(cpPlatform) == "offscreen") {
        EXPECT_TRUE(vecAsked.empty());
    } else {
        ASSERT_EQ(vecAsked.size(), 1u);
        EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::Critical);
        EXPECT_NE(vecAsked[0].strText.indexOf(QString::fromStdString(strPath)), -1);
    }
}
