// Pictures of the library dialogs as X shows them (run under xvfb-run on
// Qt's xcb platform); without an X server (the sanitizer builds) the
// widgets' own rendering.
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/dialogs/dialogpaths.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogseam.h"
#include "tests/support/library_fixture.h"
#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"

namespace {

bool on_x_server()
{
    return QGuiApplication::platformName() == "xcb";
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
    QImage Picture;
    if (!on_x_server()) {
        Picture = Widget.grab().toImage();
    } else if (QScreen *pScreen = QGuiApplication::primaryScreen()) {
        Picture = pScreen->grabWindow(Widget.winId()).toImage();
    }
    if (!Picture.isNull()) Picture.save(screenshot_path(strName), "PNG");
    return Picture;
}

class DialogsScreens : public ::testing::Test {
protected:
    void SetUp() override { test_qt_application(); }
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

TEST_F(DialogsScreens, LibraryDialogAfterAScan)
{
    LibraryFixture Tree;
    clLibraryTree Library("library");
    clDialogPaths Dialog(&Library);
    Dialog.realize();
    clDialogSeam::setAnswerer([&](const clDialogRequest &) {
        clDialogAnswer Answer;
        Answer.strFile = QString::fromStdString(Tree.strRoot);
        return Answer;
    });
    Dialog.clickedScanTree();
    clDialogSeam::setAnswerer(nullptr);
    ASSERT_EQ(Dialog.tableWidgetPaths->rowCount(), 6);
    Dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog, 5000));
    run_events(300);
    const QImage Picture = grab_window(Dialog, "library-dialog");
    ASSERT_FALSE(Picture.isNull());
    EXPECT_EQ(Picture.size(), QSize(639, 400) * Dialog.devicePixelRatioF());
    // One selected row, as the listener sees a selection.
    Dialog.tableWidgetPaths->selectRow(1);
    run_events(200);
    EXPECT_FALSE(grab_window(Dialog, "library-dialog-selected").isNull());
    Dialog.hide();
}

} // namespace
