// The main window's full-screen view: its creation with the built-in or a
// command-line scene, showing it at the stored or full-screen geometry,
// leaving it, and the two touch keyboards.
#include <QAction>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "gui/mainwindow.h"
#include "gui/qmlmodel/imageprovider.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/startup.h"
#include "platform/system/test_hooks.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

// Drives a real main window and its QML view, then checks what they leave behind: window state,
// stored settings, captured log lines and the programs asked for. The fixture registers the QML
// types once, routes Qt messages into a shared list, and builds a window on request with no stored
// geometry. Tests act either on the window directly or through the model inside the scene, the way
// the scene itself would. Teardown destroys the window first and only then puts back the message
// handler and the shell hook.
static void InitResources()
{
    // The macro declares an external function, so it has to be expanded outside any namespace;
    // inside the anonymous one below it would not link.
    Q_INIT_RESOURCE(aurivale);
}

namespace {

std::vector<std::string> g_vecMessages;
// Handler that was active before SetUp, kept so that TearDown can restore it.
QtMessageHandler g_pPrevious = nullptr;

// QML's own messages and those naming a scene file.
void Collect(QtMsgType, const QMessageLogContext &Context, const QString &strText)
{
    const QByteArray baCategory = Context.category != nullptr ? Context.category : "";
    // A scene's own errors carry a category or a source URL. Other Qt output is dropped here, so
    // platform noise cannot fail a test.
    if (baCategory == "qml" || baCategory == "js" || strText.contains("qrc:") ||
        strText.contains("file:"))
        g_vecMessages.push_back(strText.toStdString());
}

// True when one line has exactly this mark and contains the text anywhere, so callers need not
// know the line's prefix.
bool Logged(const std::vector<LogCapture::Line> &vecLines, char cMark, const std::string &strText)
{
    for (const LogCapture::Line &L : vecLines)
        if (L.cMark == cMark && L.strText.find(strText) != std::string::npos) return true;
    return false;
}

class FullScreenView : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        InitResources();
        // Static, because registration is per process while SetUp runs for each test.
        static bool bRegistered = false;
        if (!bRegistered) aurivale_register_qml_types();
        bRegistered = true;
        g_vecMessages.clear();
        g_pPrevious = qInstallMessageHandler(Collect);
    }
    void TearDown() override
    {
        // The window goes while Collect is still installed, so messages from its destruction do
        // not reach the previous handler.
        pWindow.reset();
        qInstallMessageHandler(g_pPrevious);
        system_test_shell(nullptr);
    }
    void Make(const QStringList &listArguments = {})
    {
        // The first list entry takes the place of the program name; the test's arguments follow
        // it. The new window is built before the assignment drops an old one, so tests that make
        // several reset the pointer in between.
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"} + listArguments);
        pWindow->setupActions();
        // Settings can outlive a window, so both geometry keys are cleared. A test that wants
        // stored values must write them after Make().
        pWindow->qtSettings()->remove("fssize");
        pWindow->qtSettings()->remove("fsposition");
        pWindow->createFullScreenView();
    }
    std::unique_ptr<clMainWindow> pWindow;
};

} // namespace

TEST_F(FullScreenView, IsMadeHiddenWithTheSceneAndTheModel)
{
    Make();
    QQuickView *pView = pWindow->fullScreenView();
    ASSERT_NE(pView, nullptr);
    EXPECT_FALSE(pView->isVisible());
    EXPECT_EQ(pView->status(), QQuickView::Ready);
    EXPECT_EQ(pView->resizeMode(), QQuickView::SizeRootObjectToView);
    EXPECT_EQ(pView->title(), pWindow->windowTitle());
    ASSERT_NE(pView->rootObject(), nullptr);
    clPlayerModel *pModel = pView->rootObject()->findChild<clPlayerModel *>();
    ASSERT_NE(pModel, nullptr);
    EXPECT_EQ(pWindow->playerModel(), pModel);
    // Without this check, two null images would compare equal below and prove nothing.
    ASSERT_FALSE(pWindow->defaultTrackImage().isNull());
    EXPECT_EQ(pModel->cover(), pWindow->defaultTrackImage());
    QSize Size;
    const QSize Asked = pWindow->defaultTrackImage().size();
    // The provider may answer in another pixel format, so the expected image is converted to the
    // format of the answer. Asking for the image's own size keeps scaling out of the comparison.
    EXPECT_EQ(pWindow->imageProvider()->requestImage("x", &Size, Asked),
              pWindow->defaultTrackImage().convertToFormat(
                  pWindow->imageProvider()->requestImage("x", &Size, Asked).format()));
    // Loading the built-in scene must be silent; each collected message counts as a failure.
    for (const std::string &strMessage : g_vecMessages)
        ADD_FAILURE() << "message while loading: " << strMessage;
}

TEST_F(FullScreenView, ShowsAtTheStoredOrTheFullScreenGeometry)
{
    struct Case {
        const char *cpFullScreen; // null: no attribute
        QVariant varSize;         // invalid: not stored
        QVariant varPosition;
        bool bFullScreen;
        // An invalid size, as in QSize(), skips the geometry checks for that row.
        QSize Size;
        QPoint Position;
        bool bLogged;
    };
    // Unusable stored values such as "big" and "left" give the defaults, 1280 x 768 at (0, 0),
    // without a log line. An attribute of "yes" is logged and the view opens windowed.
    const std::vector<Case> vecCases = {
        {nullptr, {}, {}, false, QSize(1280, 768), QPoint(0, 0), false},
        {"0", QSize(800, 600), QPoint(20, 30), false, QSize(800, 600), QPoint(20, 30), false},
        {nullptr, QString("big"), QString("left"), false, QSize(1280, 768), QPoint(0, 0), false},
        {"1", QSize(800, 600), QPoint(20, 30), true, QSize(), QPoint(), false},
        {"yes", QSize(800, 600), QPoint(20, 30), false, QSize(), QPoint(), true},
    };
    for (const Case &C : vecCases) {
        SCOPED_TRACE(C.cpFullScreen != nullptr ? C.cpFullScreen : "(none)");
        // Created before the window so that it also covers its construction.
        LogCapture Log;
        Make();
        clXmlElement Interface;
        if (C.cpFullScreen != nullptr) Interface.SetAttribute("full_screen", C.cpFullScreen);
        pWindow->setInterfaceElementForTest(&Interface);
        if (C.varSize.isValid()) pWindow->qtSettings()->setValue("fssize", C.varSize);
        if (C.varPosition.isValid()) pWindow->qtSettings()->setValue("fsposition", C.varPosition);
        pWindow->fullScreenActivated();
        QQuickView *pView = pWindow->fullScreenView();
        EXPECT_TRUE(pView->isVisible());
        EXPECT_EQ((pView->windowState() & Qt::WindowFullScreen) != 0, C.bFullScreen);
        if (C.Size.isValid()) {
            EXPECT_EQ(pView->size(), C.Size);
            // The platform keeps a window's frame on the screen: at the top-left
            // corner the client area starts inside the frame.
            const QMargins Frame = pView->frameMargins();
            // With frame margins of 4 left and 28 top, a stored (0, 0) is expected at (4, 28),
            // while (20, 30) is expected unchanged.
            const QPoint Inside =
                C.Position == QPoint(0, 0) ? QPoint(Frame.left(), Frame.top()) : QPoint(0, 0);
            EXPECT_EQ(pView->position(), C.Position + Inside);
        }
        EXPECT_EQ(Logged(Log.Lines(), '#', "clMainWindow::fullScreenTriggered(): "), C.bLogged);
        // The element is local to this pass, so the window must let go of it before it is
        // destroyed.
        pWindow->setInterfaceElementForTest(nullptr);
        pWindow.reset();
    }
}

TEST_F(FullScreenView, LeavingStoresTheGeometryAndHides)
{
    Make();
    pWindow->fullScreenTriggered(false);
    QQuickView *pView = pWindow->fullScreenView();
    // Values unlike the defaults, so the settings can only match if they were read from the view.
    pView->resize(900, 500);
    pView->setPosition(40, 50);
    pWindow->normalActivated();
    EXPECT_FALSE(pView->isVisible());
    EXPECT_EQ(pWindow->qtSettings()->value("fssize").toSize(), QSize(900, 500));
    EXPECT_EQ(pWindow->qtSettings()->value("fsposition").toPoint(), QPoint(40, 50));
}

TEST_F(FullScreenView, LeavingAFullScreenStartClosesTheWindowOneTurnLater)
{
    Make({"--fullscreen"});
    pWindow->show();
    ASSERT_TRUE(pWindow->isVisible());
    // The scene's close button reaches the window through the model.
    QMetaObject::invokeMethod(pWindow->playerModel(), "close");
    // Still visible right after the call: closing waits for the event loop, which qWaitFor then
    // runs for up to 10 seconds.
    EXPECT_TRUE(pWindow->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pWindow->isVisible(); }, 10000));
}

TEST_F(FullScreenView, TheKeyboardsAsOneTable)
{
    struct Case {
        int iFirst;  // start result of the first choice (0 = started)
        int iSecond; // and of the second
        std::vector<std::string> vecPrograms;
        std::vector<std::string> vecLines;
    };
    // The second program is tried only when the first returns nonzero. For 2 then 0, both attempts
    // are logged, the second with 42; for 13 then 2, the hook's own results appear.
    const std::vector<Case> vecCases = {
        {0, 0, {"onboard"}, {}},
        {2, 0, {"onboard", "xvkbd"}, {"ShellExecute() [1]: 2", "ShellExecute() [2]: 42"}},
        {13, 2, {"onboard", "xvkbd"}, {"ShellExecute() [1]: 13", "ShellExecute() [2]: 2"}},
    };
    Make();
    for (const Case &C : vecCases) {
        LogCapture Log;
        std::vector<std::string> vecPrograms;
        // The hook refers to locals of this pass; the next pass or TearDown replaces it before
        // another call can come.
        system_test_shell([&](const std::string &strProgram) {
            vecPrograms.push_back(strProgram);
            return vecPrograms.size() == 1 ? C.iFirst : C.iSecond;
        });
        // The scene asks through its model.
        QMetaObject::invokeMethod(pWindow->playerModel(), "launchVirtualKeyboard");
        EXPECT_EQ(vecPrograms, C.vecPrograms);
        std::vector<std::string> vecLines;
        // Cuts off whatever precedes the call's name, so the table holds only the stable part.
        for (const LogCapture::Line &L : Log.Lines())
            if (L.cMark == ' ' && L.strText.find("ShellExecute()") != std::string::npos)
                vecLines.push_back(L.strText.substr(L.strText.find("ShellExecute()")));
        EXPECT_EQ(vecLines, C.vecLines);
    }
}

TEST_F(FullScreenView, ACommandLineSceneConnectsAndADamagedOneLeavesTheWindowWorking)
{
    TempDir Dir;
    const std::string strGood = Dir / "scene.qml";
    const std::string strBad = Dir / "damaged.qml";
    {
        QFile Good(QString::fromStdString(strGood));
        ASSERT_TRUE(Good.open(QIODevice::WriteOnly));
        Good.write("import QtQuick 2.0\nimport com.virelmont.aurivale 2.0\n"
                   "Rectangle { PlayerModel { } }\n");
        QFile Bad(QString::fromStdString(strBad));
        ASSERT_TRUE(Bad.open(QIODevice::WriteOnly));
        // The missing value and brace make this scene fail to parse.
        Bad.write("import QtQuick 2.0\nRectangle { width: \n");
    }
    Make({QString::fromStdString("file://" + strGood)});
    ASSERT_NE(pWindow->playerModel(), nullptr);
    // The cover shows that the window found the model in a foreign scene and filled it.
    EXPECT_EQ(pWindow->playerModel()->cover(), pWindow->defaultTrackImage());
    pWindow.reset();

    LogCapture Log;
    Make({QString::fromStdString("file://" + strBad)});
    EXPECT_EQ(pWindow->playerModel(), nullptr);
    EXPECT_EQ(pWindow->fullScreenView()->status(), QQuickView::Error);
    EXPECT_TRUE(Logged(Log.Lines(), '!', "damaged.qml"));
    QSize Size;
    // The image provider must still deliver when no scene could be loaded.
    EXPECT_FALSE(pWindow->imageProvider()->requestImage("x", &Size, QSize(8, 8)).isNull());
    pWindow->fullScreenTriggered(false);
    EXPECT_TRUE(pWindow->fullScreenView()->isVisible());
    pWindow->normalActivated();
    EXPECT_FALSE(pWindow->fullScreenView()->isVisible());
}
