// The built-in full-screen scene offscreen: its pages and their snapping, the
// tabs, the buttons, the keys and the two-way bindings with the model.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/fullscreen_scene.h"

void fullscreen_scene_init_resources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

class Scene : public ::testing::Test {
protected:
    void SetUp() override
    {
        pScene = std::make_unique<clFullScreenScene>();
        ASSERT_NE(pScene->pModel, nullptr) << "the scene did not load";
        ASSERT_TRUE(pScene->Show());
        pScene->Fill();
        pPages = pScene->Item("pages");
        ASSERT_NE(pPages, nullptr);
        iWidth = pScene->pView->rootObject()->width();
    }
    void TearDown() override
    {
        for (const std::string &strMessage : fullscreen_scene_messages())
            ADD_FAILURE() << "QML message: " << strMessage;
        pScene.reset();
    }
    qreal ContentX() const { return pPages->property("contentX").toReal(); }
    bool SettlesOn(int iPage)
    {
        return QTest::qWaitFor([&] { return qAbs(ContentX() - iPage * iWidth) < 0.5; }, 5000);
    }
    // A click (or double click) at the item's centre, through the window.
    void Click(QQuickItem *pItem, bool bDouble = false)
    {
        ASSERT_NE(pItem, nullptr);
        const QPoint At =
            pItem->mapToScene(QPointF(pItem->width() / 2, pItem->height() / 2)).toPoint();
        if (bDouble)
            QTest::mouseDClick(pScene->pView.get(), Qt::LeftButton, Qt::NoModifier, At);
        else
            QTest::mouseClick(pScene->pView.get(), Qt::LeftButton, Qt::NoModifier, At);
    }
    // A key press and release on the view (QTest's key clicks know no media keys).
    void Key(int iKey)
    {
        QKeyEvent Press(QEvent::KeyPress, iKey, Qt::NoModifier);
        QKeyEvent Release(QEvent::KeyRelease, iKey, Qt::NoModifier);
        QCoreApplication::sendEvent(pScene->pView.get(), &Press);
        QCoreApplication::sendEvent(pScene->pView.get(), &Release);
    }
    void GoTo(int iPage) { pPages->setProperty("contentX", iPage * iWidth); }
    std::unique_ptr<clFullScreenScene> pScene;
    QQuickItem *pPages = nullptr;
    qreal iWidth = 0;
};

} // namespace

TEST_F(Scene, OpensOnThePlayPageWithoutAWarning)
{
    EXPECT_EQ(ContentX(), iWidth);
    EXPECT_EQ(pPages->property("contentWidth").toReal(), 3 * iWidth);
    EXPECT_NE(pScene->Item("flowSearch"), nullptr);
}

TEST_F(Scene, MovementsSnapToTheNearestPage)
{
    const struct {
        double dAt;
        int iPage;
    } aCases[] = {{0.3, 0}, {0.5, 0}, {0.51, 1}, {1.49, 1}, {1.5, 2}, {1.8, 2}};
    for (const auto &C : aCases) {
        SCOPED_TRACE(C.dAt);
        pPages->setProperty("contentX", C.dAt * iWidth);
        QMetaObject::invokeMethod(pPages, "movementEnded");
        EXPECT_TRUE(SettlesOn(C.iPage)) << ContentX();
    }
}

TEST_F(Scene, EachTabGoesToThePageItNames)
{
    const struct {
        int iFrom;
        const char *cpTab;
        int iTo;
    } aCases[] = {{0, "tabAlbumToPlay", 1},
                  {1, "tabPlayToAlbum", 0},
                  {1, "tabPlayToTransport", 2},
                  {2, "tabTransportToPlay", 1}};
    for (const auto &C : aCases) {
        SCOPED_TRACE(C.cpTab);
        GoTo(C.iFrom);
        Click(pScene->Item(C.cpTab));
        EXPECT_TRUE(SettlesOn(C.iTo)) << ContentX();
    }
}

TEST_F(Scene, TheButtonsShowTheStateAndCallTheirOperations)
{
    QQuickItem *pPlay = pScene->Item("playButton");
    QQuickItem *pPause = pScene->Item("pauseButton");
    ASSERT_NE(pPlay, nullptr);
    ASSERT_NE(pPause, nullptr);
    const struct {
        int iState;
        const char *cpPlay;
        const char *cpPause;
    } aStates[] = {{2, "images/playd.png", "images/pause.png"},
                   {1, "images/playd.png", "images/paused.png"},
                   {0, "images/play.png", "images/pause.png"}};
    for (const auto &S : aStates) {
        pScene->pModel->updateState(S.iState);
        EXPECT_TRUE(pPlay->property("source").toUrl().toString().endsWith(S.cpPlay)) << S.iState;
        EXPECT_TRUE(pPause->property("source").toUrl().toString().endsWith(S.cpPause)) << S.iState;
    }
    const struct {
        const char *cpButton;
        const char *cpSignal;
    } aButtons[] = {{"playButton", "playClicked"}, {"pauseButton", "pauseClicked"},
                    {"stopButton", "stopClicked"}, {"prevButton", "prevClicked"},
                    {"nextButton", "nextClicked"}, {"backButton", "backClicked"},
                    {"forwButton", "forwClicked"}, {"closeButton", "closeClicked"}};
    for (const auto &B : aButtons) {
        pScene->pRecorder->Clear();
        Click(pScene->Item(B.cpButton));
        EXPECT_EQ(pScene->pRecorder->Names(), QList<QByteArray>{B.cpSignal}) << B.cpButton;
    }
}

TEST_F(Scene, TheMediaKeysCallTheirOperationsAndVolumeKeysMoveTheSpinner)
{
    const struct {
        Qt::Key eKey;
        const char *cpSignal;
    } aKeys[] = {
        {Qt::Key_MediaPlay, "playClicked"},   {Qt::Key_MediaTogglePlayPause, "playClicked"},
        {Qt::Key_MediaStop, "stopClicked"},   {Qt::Key_MediaPrevious, "prevClicked"},
        {Qt::Key_MediaNext, "nextClicked"},   {Qt::Key_AudioRewind, "backClicked"},
        {Qt::Key_AudioForward, "forwClicked"}};
    for (const auto &K : aKeys) {
        pScene->pRecorder->Clear();
        Key(K.eKey);
        EXPECT_EQ(pScene->pRecorder->Names(), QList<QByteArray>{K.cpSignal}) << K.cpSignal;
    }
    // Random and repeat play: nothing is called and nothing logged.
    pScene->pRecorder->Clear();
    Key(Qt::Key_AudioRandomPlay);
    Key(Qt::Key_AudioRepeat);
    EXPECT_TRUE(pScene->pRecorder->Names().isEmpty());
    QQuickItem *pSpinner = pScene->Item("volumeList");
    ASSERT_NE(pSpinner, nullptr);
    ASSERT_EQ(pSpinner->property("count").toInt(), 11);
    // The model's volume sets the spinner; the keys move it and the model follows.
    pScene->pModel->updateVolume(-5.0);
    const int iRow = pScene->pModel->currentVolume();
    ASSERT_GE(iRow, 1);
    EXPECT_EQ(pSpinner->property("currentIndex").toInt(), iRow);
    Key(Qt::Key_VolumeUp);
    EXPECT_EQ(pSpinner->property("currentIndex").toInt(), iRow - 1);
    EXPECT_EQ(pScene->pModel->currentVolume(), iRow - 1);
    Key(Qt::Key_VolumeDown);
    Key(Qt::Key_VolumeDown);
    EXPECT_EQ(pScene->pModel->currentVolume(), iRow + 1);
    // At the top row Volume Up changes nothing.
    pSpinner->setProperty("currentIndex", 0);
    Key(Qt::Key_VolumeUp);
    EXPECT_EQ(pScene->pModel->currentVolume(), 0);
}

TEST_F(Scene, ACoverClickSelectsAndReturnsToPlayAndADoubleClickPlays)
{
    GoTo(0);
    QQuickItem *pGrid = pScene->Item("coverGrid");
    ASSERT_NE(pGrid, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pGrid->property("count").toInt() == 4; }, 5000));
    // The second cell: one cell to the right of the grid's first.
    const qreal dCell = pGrid->property("cellWidth").toReal();
    const QPoint At = pGrid->mapToScene(QPointF(dCell * 1.5, dCell / 2)).toPoint();
    pScene->pRecorder->Clear();
    QTest::mouseClick(pScene->pView.get(), Qt::LeftButton, Qt::NoModifier, At);
    ASSERT_EQ(pScene->pRecorder->Of("transportSelected").size(), 1u);
    EXPECT_TRUE(pScene->pRecorder->Of("transportSelected")[0].listArguments[0].toString().endsWith(
        "/album1"));
    EXPECT_TRUE(SettlesOn(1));
    GoTo(0);
    pScene->pRecorder->Clear();
    QTest::mouseDClick(pScene->pView.get(), Qt::LeftButton, Qt::NoModifier, At);
    EXPECT_EQ(pScene->pRecorder->Of("playClicked").size(), 1u);
}

TEST_F(Scene, TheTrackListFollowsTheModelAndAClickGoesToTheTrack)
{
    QQuickItem *pTracks = pScene->Item("trackList");
    ASSERT_NE(pTracks, nullptr);
    ASSERT_EQ(pTracks->property("count").toInt(), 3);
    pScene->pModel->updateCurrentTrack(2);
    EXPECT_EQ(pTracks->property("currentIndex").toInt(), 2);
    // The second row, near the list's top.
    QQuickItem *pFirst = pTracks->property("currentItem").value<QQuickItem *>();
    ASSERT_NE(pFirst, nullptr);
    const qreal dRow = pFirst->height();
    const QPoint At = pTracks->mapToScene(QPointF(pTracks->width() / 2, dRow * 1.5)).toPoint();
    pScene->pRecorder->Clear();
    QTest::mouseClick(pScene->pView.get(), Qt::LeftButton, Qt::NoModifier, At);
    ASSERT_EQ(pScene->pRecorder->Of("trackSelected").size(), 1u);
    EXPECT_EQ(pScene->pRecorder->Of("trackSelected")[0].listArguments[0].toInt(), 1);
}

TEST_F(Scene, ThePlaylistButtonsAndTheSearchFieldCallTheModel)
{
    GoTo(2);
    pScene->pModel->setCurrentPlaylistItem(1);
    const struct {
        const char *cpButton;
        const char *cpSignal;
    } aButtons[] = {{"playlistRemoveButton", "playlistRemove"},
                    {"playlistMoveUpButton", "playlistMoveUp"},
                    {"playlistMoveDownButton", "playlistMoveDown"},
                    {"playlistClearButton", "playlistClear"}};
    for (const auto &B : aButtons) {
        pScene->pModel->setCurrentPlaylistItem(1);
        pScene->pRecorder->Clear();
        Click(pScene->Item(B.cpButton));
        EXPECT_EQ(pScene->pRecorder->Of(B.cpSignal).size(), 1u) << B.cpButton;
    }
    GoTo(0);
    QQuickItem *pSearch = pScene->Item("flowSearch");
    ASSERT_NE(pSearch, nullptr);
    pSearch->setProperty("text", "Bram");
    pScene->pRecorder->Clear();
    QMetaObject::invokeMethod(pSearch, "accepted");
    ASSERT_EQ(pScene->pRecorder->Of("searchChanged").size(), 1u);
    EXPECT_EQ(pScene->pRecorder->Of("searchChanged")[0].listArguments[0].toString(), "Bram");
}
