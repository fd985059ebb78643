// What the window and its full-screen view show after playback ends: after
// Stop, the stopped state (slider at the start, no track's texts, time or
// format in either); after the speaker set-up's test tone, the test signal,
// which the engine then holds, in the labels and the track table instead of
// the album played before. Pictures of both, saved under the build tree's
// "screenshots/": the view's only on an X display (offscreen its software
// picture is empty), the window's own rendering otherwise.
#include <QDialogButtonBox>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/dialogseam.h"
#include "gui/qmlmodel/playermodel.h"
#include "tests/support/screenshot.h"
#include "tests/support/window_library.h"

static void InitResources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

bool OnX()
{
    return QGuiApplication::platformName() == "xcb";
}

const char *const kTitles[] = {"Overture", "Second movement", "Finale"};

class PlaybackScreens : public ::testing::Test, public WindowLibrary {
protected:
    void SetUp() override
    {
        InitResources();
        static bool bRegistered = false;
        if (!bRegistered) aurivale_register_qml_types();
        bRegistered = true;
        stLibraryFolder Album{"Album", "Ada Quartet", "", "Evening Songs", "", {}};
        for (int i = 0; i < 3; i++) {
            Album.vecTracks.push_back(TaggedTrack("0" + std::to_string(i + 1) + ".flac",
                                                  "Ada Quartet", "Evening Songs", kTitles[i]));
            Album.vecTracks.back().dSeconds = 30;
        }
        Start({Album});
        ASSERT_NE(pWindow->engine(), nullptr);
        pWindow->createFullScreenView();
        pView = pWindow->fullScreenView();
        ASSERT_NE(pView, nullptr);
        pModel = pWindow->playerModel();
        ASSERT_NE(pModel, nullptr);
        // Side by side on the 1920 x 1080 screen.
        pWindow->resize(1000, 700);
        pWindow->move(0, 0);
        pWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pWindow.get(), 10000));
        pView->resize(900, 560);
        pView->setPosition(1010, 0);
        pView->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pView, 10000));
        pWindow->updateTransports("");
        pAlbum = EntryOf(MusicQ("Album"));
        ASSERT_NE(pAlbum, nullptr);
    }
    void TearDown() override { clDialogSeam::setRunner({}); }

    // The album chosen in the browser and its second track played until the
    // window and the view show it.
    void PlayTheAlbum()
    {
        emit pWindow->treeTransports->itemClicked(pAlbum, 0);
        ASSERT_EQ(pWindow->tableTracks->rowCount(), 3);
        pWindow->tableTracks->setCurrentCell(1, 0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return pWindow->horizontalSliderTime->value() >= 2 &&
                       pModel->info().contains("Second movement") &&
                       pWindow->labelTrack->text().contains("Second movement");
            },
            30000));
    }
    // Both pictures saved; on X each is checked to hold more than a blank.
    void Shoot(const char *cpName)
    {
        QTest::qWait(500);
        const QImage Window = OnX() ? pWindow->screen()->grabWindow(pWindow->winId()).toImage()
                                    : pWindow->grab().toImage();
        ASSERT_FALSE(Window.isNull());
        EXPECT_TRUE(Window.save(screenshot_path(QString(cpName) + "-window"), "PNG"));
        if (!OnX()) return;
        const QImage View = pView->screen()->grabWindow(pView->winId()).toImage();
        ASSERT_FALSE(View.isNull());
        EXPECT_TRUE(View.save(screenshot_path(QString(cpName) + "-fullscreen"), "PNG"));
        EXPECT_NE(View.pixel(View.width() / 2, View.height() / 2),
                  View.pixel(View.width() / 2, View.height() - 60));
    }
    // The rows of column 4 ("Song").
    std::vector<std::string> Songs() const
    {
        std::vector<std::string> vecSongs;
        for (int r = 0; r < pWindow->tableTracks->rowCount(); r++) {
            const QTableWidgetItem *pItem = pWindow->tableTracks->item(r, 4);
            vecSongs.push_back(pItem != nullptr ? pItem->text().toStdString() : "");
        }
        return vecSongs;
    }

    QQuickView *pView = nullptr;
    clPlayerModel *pModel = nullptr;
    QTreeWidgetItem *pAlbum = nullptr;
};

} // namespace

TEST_F(PlaybackScreens, AfterStopTheWindowAndTheViewShowTheStoppedState)
{
    ASSERT_NO_FATAL_FAILURE(PlayTheAlbum());
    Action(clMainWindow::ACTION_STOP)->trigger();
    ASSERT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    QTest::qWait(300);
    EXPECT_EQ(pWindow->horizontalSliderTime->value(), 0);
    EXPECT_TRUE(pWindow->labelTrack->text().contains("00:00"));
    EXPECT_TRUE(pWindow->labelAlbum->text().contains("00 / 00"));
    const QString strInfo = pModel->info();
    for (const char *cpGone : {"Second movement", "Ada Quartet", "Evening Songs", "44100", "192"})
        EXPECT_FALSE(strInfo.contains(cpGone)) << cpGone << " in " << strInfo.toStdString();
    EXPECT_TRUE(strInfo.contains("0:00 / 0:00")) << strInfo.toStdString();
    EXPECT_EQ(pModel->state(), "");
    EXPECT_EQ(pModel->currentTrack(), -1);
    // The album stays the source, its tracks listed.
    EXPECT_EQ(Songs(), (std::vector<std::string>{kTitles[0], kTitles[1], kTitles[2]}));
    Shoot("playback-stopped");
}

TEST_F(PlaybackScreens, AfterTheTestToneBothShowTheTestSignal)
{
    ASSERT_NO_FATAL_FAILURE(PlayTheAlbum());
    bool bToneShown = false;
    clDialogSeam::setRunner([&](QDialog *pDialog) {
        pWindow->engine()->PlayTestSignal(1);
        bToneShown = QTest::qWaitFor(
            [&] { return pWindow->labelTrack->text().contains("Pink noise on all channels"); },
            30000);
        for (QDialogButtonBox *pBox : pDialog->findChildren<QDialogButtonBox *>())
            if (QPushButton *pButton = pBox->button(QDialogButtonBox::Cancel)) pButton->click();
        return pDialog->result();
    });
    pWindow->speakerTriggered();
    EXPECT_TRUE(bToneShown);
    ASSERT_NE(pWindow->engine(), nullptr);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    ASSERT_EQ(pWindow->engine()->GetTransportType(), TRANSPORT_NOISE);
    // The table lists what Play would play now; the labels show no album.
    EXPECT_EQ(Songs(),
              (std::vector<std::string>{"Pink noise on all channels", "Rotating pink noise"}));
    for (QLabel *pLabel : {pWindow->labelAlbum, pWindow->labelTrack})
        for (const char *cpGone : {"Second movement", "Ada Quartet", "Evening Songs"})
            EXPECT_FALSE(pLabel->text().contains(cpGone)) << cpGone;
    EXPECT_TRUE(pWindow->labelAlbum->text().contains("00 / 00"));
    EXPECT_EQ(pWindow->horizontalSliderTime->value(), 0);
    EXPECT_TRUE(pWindow->treeTransports->selectedItems().isEmpty());
    const auto *pTracks = qobject_cast<const QAbstractItemModel *>(pModel->tracks());
    ASSERT_NE(pTracks, nullptr);
    EXPECT_EQ(pTracks->rowCount(), 2);
    EXPECT_FALSE(pModel->info().contains("Pink noise"));
    EXPECT_FALSE(pModel->info().contains("Second movement"));
    Shoot("testtone-stopped");

    // A click on the album's entry selects it again.
    emit pWindow->treeTransports->itemClicked(pAlbum, 0);
    EXPECT_EQ(pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);
    EXPECT_EQ(Songs(), (std::vector<std::string>{kTitles[0], kTitles[1], kTitles[2]}));
}
