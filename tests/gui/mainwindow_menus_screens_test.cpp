// Pictures of the main window with its conversion lists open, in PCM and in
// SDM mode, on the capture endpoint with the engine's test signal as the
// source: grabbed from what the X server shows (the open list is a window of
// its own), or offscreen the window's and the list's own renderings put
// together. Saved under the build tree's "screenshots/".
#include "gui/mainwindow.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/qplayerengine.h"
#include "foundation/xml.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"
#include "tests/support/window_fixture.h"

namespace {

bool OnX()
{
    return QGuiApplication::platformName() == "xcb";
}

int ColourCount(const QImage &Picture)
{
    QSet<QRgb> setColours;
    for (int y = 0; y < Picture.height(); y += 2)
        for (int x = 0; x < Picture.width(); x += 2)
            setColours.insert(Picture.pixel(x, y) & 0xFFFFFF);
    return setColours.size();
}

class WindowMenusScreens : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        SetUpApplication();
        MakeWindow();
        TempDir::WriteBytes(
            Root / "settings.xml",
            "<?xml version=\"1.0\"?>\n<settings><engine type=\"wasapi\" channels=\"2\" "
            "pdm_conv=\"10\"><wasapi endpoint=\"capture\" pack_sdm=\"1\"/>"
            "<defaults filter=\"6\" oversampling=\"6\" dither=\"5\" modulator=\"6\" "
            "samplerate=\"192000\" bitrate=\"5644800\"/></engine>"
            "<interface verbose_fs=\"0\"/></settings>\n");
        pWindow->initialize();
        pWindow->setupActions();
        pWindow->createEngine();
        ASSERT_NE(pWindow->engine(), nullptr);
        ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_NOISE, "stereo"));
        pWindow->refreshRates();
        pWindow->resize(1024, 700);
        pWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWindow.get(), 10000));
    }
    void TearDown() override { EndWindow(); }
    // Opens the combo's list, saves the picture of the window with it and
    // checks that the list shows its items.
    void ShootOpen(QComboBox *pCombo, const char *cpName)
    {
        pCombo->showPopup();
        QWidget *pPopup = pCombo->view()->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pPopup, 10000));
        // Let the server settle the first paint of the list.
        QTest::qWait(300);
        const QRect Frame = pWindow->frameGeometry();
        const QRect List = pPopup->frameGeometry();
        const QRect Area = Frame.united(List);
        QImage Picture;
        if (OnX()) {
            Picture = screen_picture(Area);
        } else {
            Picture = QImage(Area.size(), QImage::Format_RGB32);
            Picture.fill(Qt::black);
            QPainter Painter(&Picture);
            Painter.drawPixmap(pWindow->geometry().topLeft() - Area.topLeft(), pWindow->grab());
            Painter.drawPixmap(pPopup->geometry().topLeft() - Area.topLeft(), pPopup->grab());
        }
        ASSERT_FALSE(Picture.isNull());
        ASSERT_TRUE(Picture.save(screenshot_path(cpName), "PNG"));
        EXPECT_GT(ColourCount(Picture), 8);
        // The open list covers part of the window and is not blank.
        const QImage ListPicture = Picture.copy(List.translated(-Area.topLeft()));
        EXPECT_GT(ColourCount(ListPicture), 4);
        EXPECT_GE(pCombo->view()->model()->rowCount(), 2);
        pCombo->hidePopup();
        QTRY_VERIFY_WITH_TIMEOUT(!pPopup->isVisible(), 10000);
    }

    LogCapture Log;
};

} // namespace

TEST_F(WindowMenusScreens, TheListsOpenInPCMMode)
{
    ASSERT_EQ(pWindow->comboBoxMode->currentText(), "PCM");
    ShootOpen(pWindow->comboBoxResampling, "window-menus-pcm-filters");
    ShootOpen(pWindow->comboBoxRate, "window-menus-pcm-rates");
}

TEST_F(WindowMenusScreens, TheListsOpenInSDMMode)
{
    pWindow->comboBoxMode->setCurrentIndex(2);
    ASSERT_EQ(pWindow->comboBoxMode->currentText(), "SDM (DSD)");
    ShootOpen(pWindow->comboBoxResampling, "window-menus-sdm-filters");
    ShootOpen(pWindow->comboBoxRate, "window-menus-sdm-rates");
}
