// Pictures of the full-screen scene's three pages as the X server shows them,
// with a small library, a playing track and a cover; the scene also loads
// there without a QML message.
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/fullscreen_scene.h"
#include "tests/support/screenshot.h"

// Q_INIT_RESOURCE declares a function of its own and has to be used outside any namespace, so this
// stands before the unnamed one.
void fullscreen_scene_init_resources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

// Counts the distinct colours on every third row and column, with the alpha bits masked off. A
// blank window gives 1, so the tests' limit of more than 16 tells a drawn scene from an empty one.
int ColourCount(const QImage &Picture)
{
    QSet<QRgb> setColours;
    for (int y = 0; y < Picture.height(); y += 3)
        for (int x = 0; x < Picture.width(); x += 3)
            setColours.insert(Picture.pixel(x, y) & 0xFFFFFF);
    return setColours.size();
}

} // namespace

TEST(FullScreenScreens, TheThreePages)
{
    test_qt_application();
    // The pictures are read back from the screen, so the test is skipped on platforms such as
    // offscreen.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    clFullScreenScene Scene;
    ASSERT_NE(Scene.pModel, nullptr);
    ASSERT_TRUE(Scene.Show());
    Scene.Fill();
    QQuickItem *pPages = Scene.Item("pages");
    ASSERT_NE(pPages, nullptr);
    const qreal dWidth = Scene.pView->rootObject()->width();
    const struct {
        int iPage;
        const char *cpName;
    } aPages[] = {{0, "fullscreen-albums"}, {1, "fullscreen-play"}, {2, "fullscreen-library"}};
    for (const auto &P : aPages) {
        // Page n starts at n times the root's width: with 1280, page 2 is at 2560.
        pPages->setProperty("contentX", P.iPage * dWidth);
        // The covers load asynchronously; give them and the first paint time.
        QTest::qWait(800);
        // Grabs the window from the screen instead of rendering the scene again. The result is in
        // device pixels, hence the ratio in the size check below.
        const QImage Picture = Scene.pView->screen()->grabWindow(Scene.pView->winId()).toImage();
        ASSERT_FALSE(Picture.isNull()) << P.cpName;
        ASSERT_TRUE(Picture.save(screenshot_path(P.cpName), "PNG"));
        EXPECT_EQ(Picture.size(), Scene.pView->size() * Scene.pView->devicePixelRatio());
        EXPECT_GT(ColourCount(Picture), 16) << P.cpName;
    }
    for (const std::string &strMessage : fullscreen_scene_messages())
        ADD_FAILURE() << "QML message: " << strMessage;
}

TEST(FullScreenScreens, ThePlayPageAtTwoSizes)
{
    test_qt_application();
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    const struct {
        QSize Size;
        const char *cpName;
    } aSizes[] = {{QSize(1280, 768), "fullscreen-play-1280x768"},
                  {QSize(1920, 1080), "fullscreen-play-1920x1080"}};
    for (const auto &S : aSizes) {
        // A new scene for each size, so nothing is carried over from the previous one.
        clFullScreenScene Scene(S.Size);
        ASSERT_NE(Scene.pModel, nullptr);
        ASSERT_TRUE(Scene.Show());
        Scene.Fill();
        QTest::qWait(500);
        const QImage Picture = Scene.pView->screen()->grabWindow(Scene.pView->winId()).toImage();
        ASSERT_FALSE(Picture.isNull()) << S.cpName;
        ASSERT_TRUE(Picture.save(screenshot_path(S.cpName), "PNG"));
        EXPECT_EQ(Picture.size(), S.Size * Scene.pView->devicePixelRatio());
        EXPECT_GT(ColourCount(Picture), 16) << S.cpName;
        // Read inside the loop, while the scene of this size still exists.
        for (const std::string &strMessage : fullscreen_scene_messages())
            ADD_FAILURE() << "QML message: " << strMessage;
    }
}

TEST(FullScreenScreens, TheSplashAfterItsAnimation)
{
    test_qt_application();
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    // No clFullScreenScene is made here, so the test registers the resources itself, empties the
    // shared message list and installs the handler before setSource, which catches messages from
    // loading too.
    fullscreen_scene_init_resources();
    fullscreen_scene_messages().clear();
    const QtMessageHandler pPrevious = qInstallMessageHandler(fullscreen_scene_collect);
    QQuickView View;
    View.setSource(QUrl("qrc:/files/qml/SplashScreen.qml"));
    ASSERT_EQ(View.status(), QQuickView::Ready);
    View.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&View, 10000));
    // The animation runs for two seconds.
    QTest::qWait(2500);
    const QImage Picture = View.screen()->grabWindow(View.winId()).toImage();
    qInstallMessageHandler(pPrevious);
    ASSERT_FALSE(Picture.isNull());
    ASSERT_TRUE(Picture.save(screenshot_path("fullscreen-splash"), "PNG"));
    EXPECT_GT(ColourCount(Picture), 16);
    for (const std::string &strMessage : fullscreen_scene_messages())
        ADD_FAILURE() << "QML message: " << strMessage;
}
