// Pictures of the library dialogs as X shows them (run under xvfb-run on
// Qt's xcb platform; elsewhere the cases skip themselves).
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/dialogs/dialogprogress.h"
#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"

namespace {

bool on_x_server()
{
    const char *cpPlatform = std::getenv("QT_QPA_PLATFORM");
    return cpPlatform != nullptr && std::string(cpPlatform) == "xcb";
}

// Lets the event loop run for the given time.
void run_events(int iMs)
{
    QElapsedTimer Timer;
    Timer.start();
    while (Timer.elapsed() < iMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// What X shows of the widget's window, saved under the name.
QImage grab_window(QWidget &Widget, const QString &strName)
{
    QScreen *pScreen = QGuiApplication::primaryScreen();
    if (pScreen == nullptr) return QImage();
    const QImage Picture = pScreen->grabWindow(Widget.winId()).toImage();
    if (!Picture.isNull()) Picture.save(screenshot_path(strName), "PNG");
    return Picture;
}

class DialogsScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_x_server()) GTEST_SKIP() << "pictures are taken on an X server only";
        test_qt_application();
    }
};

TEST_F(DialogsScreens, ProgressBoxHalfway)
{
    clDialogProgress Box;
    Box.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Box, 5000));
    for (int i = 0; i < 50; i++)
        Box.updateTimeout();
    run_events(300);
    const QImage Picture = grab_window(Box, "progress");
    ASSERT_FALSE(Picture.isNull());
    EXPECT_EQ(Picture.size(), QSize(393, 41) * Box.devicePixelRatioF());
}

} // namespace
