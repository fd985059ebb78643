// Pictures of the main window as a listener sees it: shown on the X display,
// grabbed from what the X server shows, saved under the build tree's
// "screenshots/" and checked not to be blank. Without an X server (the
// sanitizer builds run this program offscreen) the window's own rendering is
// taken instead.
#include "gui/mainwindow.h"

#include <QScreen>
#include <QSet>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"

namespace {

bool OnX()
{
    return QGuiApplication::platformName() == "xcb";
}

// What the display shows of the window (the X server's picture of its native
// window, or its own rendering offscreen).
QImage Grab(clMainWindow &Window)
{
    if (!OnX()) return Window.grab().toImage();
    QScreen *pScreen = Window.screen();
    return pScreen->grabWindow(Window.winId()).toImage();
}

int ColourCount(const QImage &Picture, const QRect &Area)
{
    QSet<QRgb> setColours;
    for (int y = Area.top(); y <= Area.bottom(); y += 2)
        for (int x = Area.left(); x <= Area.right(); x += 2)
            setColours.insert(Picture.pixel(x, y) & 0xFFFFFF);
    return setColours.size();
}

// The average colour of a rectangle.
QRgb Average(const QImage &Picture, const QRect &Area)
{
    qint64 r = 0, g = 0, b = 0, n = 0;
    for (int y = Area.top(); y <= Area.bottom(); y++)
        for (int x = Area.left(); x <= Area.right(); x++) {
            const QRgb Pixel = Picture.pixel(x, y);
            r += qRed(Pixel);
            g += qGreen(Pixel);
            b += qBlue(Pixel);
            n++;
        }
    return n == 0 ? 0 : qRgb(int(r / n), int(g / n), int(b / n));
}

class WindowScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        QApplication::setStyle("fusion");
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        pWindow->setupActions();
    }
    // Shows the window at that size, grabs and saves it, and checks what the
    // picture holds: many colours, and a toolbar row unlike the central area.
    void Shoot(const QSize &Size, const char *cpName)
    {
        pWindow->resize(Size);
        pWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWindow.get(), 10000));
        // Let the window manager-less server settle the first paint.
        QTest::qWait(300);
        const QImage Picture = Grab(*pWindow);
        ASSERT_FALSE(Picture.isNull());
        ASSERT_TRUE(Picture.save(screenshot_path(cpName), "PNG"));
        EXPECT_EQ(Picture.size(), pWindow->size() * pWindow->devicePixelRatioF());
        EXPECT_GT(ColourCount(Picture, Picture.rect()), 8);
        const QRect ToolbarRow = pWindow->toolBar->geometry();
        const QRect Central = pWindow->centralWidget()->geometry();
        ASSERT_FALSE(ToolbarRow.isEmpty());
        ASSERT_FALSE(Central.isEmpty());
        EXPECT_GT(ColourCount(Picture, ToolbarRow), 4);
        EXPECT_NE(Picture.copy(ToolbarRow).scaled(64, 8), Picture.copy(Central).scaled(64, 8));
        EXPECT_NE(Average(Picture, ToolbarRow), Average(Picture, Central));
    }
    std::unique_ptr<clMainWindow> pWindow;
};

} // namespace

TEST_F(WindowScreens, TheWindowAtItsDefaultSize)
{
    Shoot(QSize(1024, 700), "window-default");
}

TEST_F(WindowScreens, TheWindowAtItsMinimumSize)
{
    Shoot(QSize(320, 240), "window-minimum");
    EXPECT_EQ(pWindow->size(), QSize(320, 240));
}
