// The built-in full-screen scene offscreen: its pages and their snapping, the
// tabs, the buttons, the keys and the two-way bindings with the model.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/audio_file_writer.h"
#include "tests/support/fullscreen_scene.h"

// Stands outside the unnamed namespace because Q_INIT_RESOURCE must not be used inside one.
void fullscreen_scene_init_resources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

class Scene : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use pScene, pPages
    // and iWidth without checking them again. The scene is shown and filled before the width is
    // read.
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
    // Makes any collected QML message fail the test that caused it. The list is read before the
    // scene is destroyed, so messages from the destruction are not counted.
    void TearDown() override
    {
        for (const std::string &strMessage : fullscreen_scene_messages())
            ADD_FAILURE() << "QML message: " << strMessage;
        pScene.reset();
    }
    qreal ContentX() const { return pPages->property("contentX").toReal(); }
    // Runs the event loop for up to five seconds until the page has arrived, since a movement may
    // still be under way. Half a pixel of tolerance is allowed: with a width of 1280, page 2 is
    // reached between 2559.5 and 2560.5.
    bool SettlesOn(int iPage)
    {
        return QTest::qWaitFor([&] { return qAbs(ContentX() - iPage * iWidth) < 0.5; }, 5000);
    }
    // A click (or double click) at the item's centre, through the window.
    void Click(QQuickItem *pItem, bool bDouble = false)
    {
        // This ASSERT leaves Click but not the calling test, which goes on with a failure
        // recorded.
        ASSERT_NE(pItem, nullptr);
        // Scene coordinates are also the view's window coordinates. The click goes to a place in
        // the window, not to the item, so the item's page has to be in view when Click is called.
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
        // sendEvent delivers at once and does not take ownership, so the events can live on the
        // stack and their effect can be checked as soon as Key returns.
        QKeyEvent Press(QEvent::KeyPress, iKey, Qt::NoModifier);
        QKeyEvent Release(QEvent::KeyRelease, iKey, Qt::NoModifier);
        QCoreApplication::sendEvent(pScene->pView.get(), &Press);
        QCoreApplication::sendEvent(pScene->pView.get(), &Release);
    }
    // Writes the position directly, without the movementEnded signal that a drag would end with.
    // Tests that need the page to be at rest first call SettlesOn afterwards.
    void GoTo(int iPage) { pPages->setProperty("contentX", iPage * iWidth); }
    std::unique_ptr<clFullScreenScene> pScene;
    QQuickItem *pPages = nullptr;
    // The width of one page; a qreal in spite of its prefix. Page n starts at n * iWidth.
    qreal iWidth = 0;
};

} // namespace

TEST_F(Scene, OpensOnThePlayPageWithoutAWarning)
{
    // Page 0 holds the albums, page 1 the play page and page 2 the library, so one width means the
    // play page.
    EXPECT_EQ(ContentX(), iWidth);
    EXPECT_EQ(pPages->property("contentWidth").toReal(), 3 * iWidth);
    EXPECT_NE(pScene->Item("flowSearch"), nullptr);
}

TEST_F(Scene, MovementsSnapToTheNearestPage)
{
    // Positions in page widths. The ties are not rounded the same way: 0.5 goes to 0 while 1.5
    // goes to 2, so an exact half goes to the outer page and not to the play page in the middle.
    const struct {
        double dAt;
        int iPage;
    } aCases[] = {{0.3, 0}, {0.5, 0}, {0.51, 1}, {1.49, 1}, {1.5, 2}, {1.8, 2}};
    for (const auto &C : aCases) {
        SCOPED_TRACE(C.dAt);
        pPages->setProperty("contentX", C.dAt * iWidth);
        // Setting contentX from code is not a user movement and emits no movementEnded, so the
        // signal that starts the snapping is sent by hand.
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
        // The click before left another page in view, so each case first goes to the page that
        // holds its tab.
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
    // In state 1 both buttons show their pressed picture, in state 2 just the play button and in
    // state 0 neither.
    const struct {
        int iState;
        const char *cpPlay;
        const char *cpPause;
    } aStates[] = {{2, "images/playd.png", "images/pause.png"},
                   {1, "images/playd.png", "images/paused.png"},
                   {0, "images/play.png", "images/pause.png"}};
    for (const auto &S : aStates) {
        // The pictures are checked without waiting: the bindings on the state are evaluated during
        // this call.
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
        // Compares the complete recording with a list of one name, so a second signal from the
        // same click fails as well as a wrong one.
        EXPECT_EQ(pScene->pRecorder->Names(), QList<QByteArray>{B.cpSignal}) << B.cpButton;
    }
}

TEST_F(Scene, TheMediaKeysCallTheirOperationsAndVolumeKeysMoveTheSpinner)
{
    // Two keys lead to playClicked: the toggle key calls the same operation as the play key,
    // whatever the state.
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
    // Both keys are sent before the check; TearDown fails the test if either made QML log a
    // message.
    Key(Qt::Key_AudioRandomPlay);
    Key(Qt::Key_AudioRepeat);
    EXPECT_TRUE(pScene->pRecorder->Names().isEmpty());
    QQuickItem *pSpinner = pScene->Item("volumeList");
    ASSERT_NE(pSpinner, nullptr);
    // Eleven rows, so the valid indexes are 0 to 10.
    ASSERT_EQ(pSpinner->property("count").toInt(), 11);
    // The model's volume sets the spinner; the keys move it and the model follows.
    pScene->pModel->updateVolume(-5.0);
    // The row is read back instead of being worked out from -5.0, so the test does not depend on
    // the scale of the rows. It has to be at least 1 to leave Volume Up a row to move to.
    const int iRow = pScene->pModel->currentVolume();
    ASSERT_GE(iRow, 1);
    EXPECT_EQ(pSpinner->property("currentIndex").toInt(), iRow);
    // Louder rows have lower indexes: Volume Up takes the spinner from iRow to iRow - 1.
    Key(Qt::Key_VolumeUp);
    EXPECT_EQ(pSpinner->property("currentIndex").toInt(), iRow - 1);
    EXPECT_EQ(pScene->pModel->currentVolume(), iRow - 1);
    // Two steps down from iRow - 1 end at iRow + 1, one past the start, so the way down is tested
    // beyond merely undoing the step up.
    Key(Qt::Key_VolumeDown);
    Key(Qt::Key_VolumeDown);
    EXPECT_EQ(pScene->pModel->currentVolume(), iRow + 1);
    // At the top row Volume Up changes nothing.
    pSpinner->setProperty("currentIndex", 0);
    // Index 0 is the upper end: the step must neither give -1 nor wrap round to row 10.
    Key(Qt::Key_VolumeUp);
    EXPECT_EQ(pScene->pModel->currentVolume(), 0);
}

TEST_F(Scene, ACoverClickSelectsAndReturnsToPlayAndADoubleClickPlays)
{
    GoTo(0);
    QQuickItem *pGrid = pScene->Item("coverGrid");
    ASSERT_NE(pGrid, nullptr);
    // The grid's rows may arrive later than the scene, and a click before that would hit no cover.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pGrid->property("count").toInt() == 4; }, 5000));
    // The second cell: one cell to the right of the grid's first.
    const qreal dCell = pGrid->property("cellWidth").toReal();
    // With cells 200 wide the point is (300, 100), the middle of the second cell across. It is
    // worked out while page 0 is in view, because mapToScene includes the scrolling; it is valid
    // again after the second GoTo(0).
    const QPoint At = pGrid->mapToScene(QPointF(dCell * 1.5, dCell / 2)).toPoint();
    pScene->pRecorder->Clear();
    QTest::mouseClick(pScene->pView.get(), Qt::LeftButton, Qt::NoModifier, At);
    // An ASSERT, because the next statement reads element 0 of the same list.
    ASSERT_EQ(pScene->pRecorder->Of("transportSelected").size(), 1u);
    EXPECT_TRUE(pScene->pRecorder->Of("transportSelected")[0].listArguments[0].toString().endsWith(
        "/album1"));
    // Waits for the return to the play page to finish, so that this movement does not work against
    // the GoTo(0) that follows.
    EXPECT_TRUE(SettlesOn(1));
    GoTo(0);
    pScene->pRecorder->Clear();
    QTest::mouseDClick(pScene->pView.get(), Qt::LeftButton, Qt::NoModifier, At);
    // A double click also contains the events of a single one, so playClicked is looked up by name
    // instead of comparing the whole recording.
    EXPECT_EQ(pScene->pRecorder->Of("playClicked").size(), 1u);
}

TEST_F(Scene, TheTrackListFollowsTheModelAndAClickGoesToTheTrack)
{
    QQuickItem *pTracks = pScene->Item("trackList");
    ASSERT_NE(pTracks, nullptr);
    ASSERT_EQ(pTracks->property("count").toInt(), 3);
    // Makes the last of the three tracks current, so the index 1 checked at the end can come only
    // from the click.
    pScene->pModel->updateCurrentTrack(2);
    EXPECT_EQ(pTracks->property("currentIndex").toInt(), 2);
    // The second row, near the list's top.
    QQuickItem *pFirst = pTracks->property("currentItem").value<QQuickItem *>();
    // Despite its name this is the current row, here the third. Just its height is used, taken as
    // the height of every row.
    ASSERT_NE(pFirst, nullptr);
    const qreal dRow = pFirst->height();
    // One and a half row heights down is the middle of the second row: with rows of 40 that is y =
    // 60, between 40 and 80. This holds while the list is not scrolled.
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
        // Row 1 of three can move both up and down. It is chosen again for each button because the
        // previous operation may have changed the current row; Clear comes after it, so the choice
        // itself is not recorded.
        pScene->pModel->setCurrentPlaylistItem(1);
        pScene->pRecorder->Clear();
        Click(pScene->Item(B.cpButton));
        EXPECT_EQ(pScene->pRecorder->Of(B.cpSignal).size(), 1u) << B.cpButton;
    }
    GoTo(0);
    QQuickItem *pSearch = pScene->Item("flowSearch");
    ASSERT_NE(pSearch, nullptr);
    // Text set from code does not emit accepted, which a user causes with Return, so the signal is
    // sent by hand. The recorder is cleared in between, so a search caused by the text change
    // alone would not be counted.
    pSearch->setProperty("text", "Bram");
    pScene->pRecorder->Clear();
    QMetaObject::invokeMethod(pSearch, "accepted");
    ASSERT_EQ(pScene->pRecorder->Of("searchChanged").size(), 1u);
    EXPECT_EQ(pScene->pRecorder->Of("searchChanged")[0].listArguments[0].toString(), "Bram");
}

namespace {

// The row delegate of a list's current row.
QQuickItem *current_row(QQuickItem *pList)
{
    // Gives null for a missing list and for a list without a current row, so callers have to check
    // the result or leave that to Click.
    return pList != nullptr ? pList->property("currentItem").value<QQuickItem *>() : nullptr;
}

// The first album's folder with two songs on disk (the songs list reads it).
std::string make_first_album(const TempDir &Dir)
{
    // The folder name has to match the path of the first album in the scene's library, as the
    // songs are looked up on disk there.
    const std::string strAlbum = Dir / "album0";
    ::mkdir(strAlbum.c_str(), 0755);
    for (const char *cpName : {"01.wav", "02.wav"}) {
        audiofile::stWavSpec Spec;
        // Enough for a valid file: at 44,100 frames a second it would last 10 ms.
        Spec.uFrames = 441;
        std::ofstream(strAlbum + "/" + cpName, std::ios::binary) << audiofile::WavFile(Spec);
    }
    return strAlbum;
}

// An item's rectangle in the coordinates of another (its ancestor, the page).
QRectF rect_in(QQuickItem *pItem, QQuickItem *pPage)
{
    // Because the target is the page itself, the result does not change with the scrolling of the
    // pages.
    return pItem->mapRectToItem(pPage, QRectF(0, 0, pItem->width(), pItem->height()));
}

} // namespace

TEST_F(Scene, DoubleClicksOnAlbumAndSongRowsAddToThePlaylistAndSelectTheFirstNewTrack)
{
    // Written before any album is chosen, since choosing one makes the songs list read the folder.
    const std::string strAlbum = make_first_album(pScene->Dir);
    // The window's playlist: the three entries Fill showed.
    pScene->pRecorder->listPlaylist = {clKeyValue("Overture", "/music/1.flac"),
                                       clKeyValue("Second movement", "/music/2.flac"),
                                       clKeyValue("Finale", "/music/3.flac")};
    // The playlist now has indexes 0 to 2, so the first entry added below gets index 3.
    pScene->pRecorder->Push();
    GoTo(2);
    // The double clicks go to places in the window, so the library page must have stopped moving
    // first.
    ASSERT_TRUE(SettlesOn(2));
    QQuickItem *pArtists = pScene->Item("artistList");
    QQuickItem *pAlbums = pScene->Item("albumList");
    QQuickItem *pSongs = pScene->Item("songList");
    QQuickItem *pTracks = pScene->Item("trackList");
    ASSERT_NE(pArtists, nullptr);
    ASSERT_NE(pAlbums, nullptr);
    ASSERT_NE(pSongs, nullptr);
    ASSERT_NE(pTracks, nullptr);
    // Each list depends on the choice in the one before it: the artist gives one album, the album
    // gives two songs. Each count is awaited before the next index is set, because an index set on
    // an empty list would choose nothing.
    pArtists->setProperty("currentIndex", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pAlbums->property("count").toInt() == 1; }, 5000));
    pAlbums->setProperty("currentIndex", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pSongs->property("count").toInt() == 2; }, 5000));

    // An album row with no song chosen: its folder goes to the playlist.
    pScene->pRecorder->Clear();
    // No song has been chosen up to here, which is what makes the double click add the folder and
    // not a file.
    Click(current_row(pAlbums), true);
    ASSERT_EQ(pScene->pRecorder->Of("playlistAdd").size(), 1u);
    EXPECT_EQ(pScene->pRecorder->Of("playlistAdd")[0].listArguments[0].toString(),
              QString::fromStdString(strAlbum));
    ASSERT_EQ(pScene->pRecorder->Of("trackSelected").size(), 1u);
    // Index 3 is the first entry after the three old ones. The folder counts as one entry in this
    // playlist although it holds two songs, so the count becomes 4.
    EXPECT_EQ(pScene->pRecorder->Of("trackSelected")[0].listArguments[0].toInt(), 3);
    EXPECT_EQ(pTracks->property("count").toInt(), 4);

    // A song row: that song's file, then the next song becomes current.
    pSongs->setProperty("currentIndex", 0);
    // Cleared before each action, so the sizes and the [0] below refer to this double click alone.
    pScene->pRecorder->Clear();
    Click(current_row(pSongs), true);
    ASSERT_EQ(pScene->pRecorder->Of("playlistAdd").size(), 1u);
    EXPECT_TRUE(
        pScene->pRecorder->Of("playlistAdd")[0].listArguments[0].toString().endsWith("/01.wav"));
    ASSERT_EQ(pScene->pRecorder->Of("trackSelected").size(), 1u);
    // Four entries were there before, so the new one has index 4.
    EXPECT_EQ(pScene->pRecorder->Of("trackSelected")[0].listArguments[0].toInt(), 4);
    // The step from song 0 to song 1 is also what makes the "+" button below add 02.wav.
    EXPECT_EQ(pSongs->property("currentIndex").toInt(), 1);

    // The "+" button adds the current song without playing it.
    pScene->pRecorder->Clear();
    Click(pScene->Item("playlistAddButton"));
    ASSERT_EQ(pScene->pRecorder->Of("playlistAdd").size(), 1u);
    EXPECT_TRUE(
        pScene->pRecorder->Of("playlistAdd")[0].listArguments[0].toString().endsWith("/02.wav"));
    // This is the difference from the double click: the entry is added but no track is selected.
    EXPECT_TRUE(pScene->pRecorder->Of("trackSelected").empty());
    // Three entries at the start, then the folder and the two songs: 3 + 1 + 1 + 1 = 6.
    EXPECT_EQ(pTracks->property("count").toInt(), 6);
}

TEST_F(Scene, ADoubleClickOnAPlaylistRowGoesToThatTrack)
{
    GoTo(2);
    ASSERT_TRUE(SettlesOn(2));
    QQuickItem *pPlaylist = pScene->Item("playlistList");
    ASSERT_NE(pPlaylist, nullptr);
    ASSERT_EQ(pPlaylist->property("count").toInt(), 3);
    // Neither row is 0, so an index left at its default cannot pass, and going from 2 to 1 shows
    // that the second round does not reuse the first one's result.
    for (int iRow : {2, 1}) {
        SCOPED_TRACE(iRow);
        // Makes the row current so that current_row can return its delegate for the click.
        pPlaylist->setProperty("currentIndex", iRow);
        pScene->pRecorder->Clear();
        Click(current_row(pPlaylist), true);
        ASSERT_EQ(pScene->pRecorder->Of("trackSelected").size(), 1u);
        EXPECT_EQ(pScene->pRecorder->Of("trackSelected")[0].listArguments[0].toInt(), iRow);
        EXPECT_EQ(pScene->pModel->currentPlaylistItem(), iRow);
    }
}

TEST_F(Scene, TheInformationAreaShowsInfoAsRichText)
{
    QQuickItem *pInfo = pScene->Item("infoText");
    ASSERT_NE(pInfo, nullptr);
    // A QML enum property arrives as a number, so both sides are compared as int.
    EXPECT_EQ(pInfo->property("textFormat").toInt(), static_cast<int>(Qt::RichText));
    // A title with markup in it arrives escaped and is shown as text.
    pScene->pModel->updateTrackInfo(QImage(), "", "Ada <b>Quartet</b>", "Album 1", "Fin<br>ale",
                                    44100, 16, 2, false, 0, false, "", "", "");
    EXPECT_EQ(pInfo->property("text").toString(), pScene->pModel->info());
    // The <br> inside the title must appear as &lt;br&gt;; unescaped it would break the line and
    // disappear from the text.
    EXPECT_TRUE(pInfo->property("text").toString().contains("Fin&lt;br&gt;ale"));
    // The table's rows are laid out as rows: one line per row, not one long line.
    const QFontMetricsF Metrics(pInfo->property("font").value<QFont>());
    // With a line height of 20 the content has to be taller than 100, which a table run together
    // into a line or two would not reach.
    EXPECT_GT(pInfo->property("contentHeight").toReal(), 5 * Metrics.height());
    // The comparison width is that of the whole markup string, tags included, set on one line;
    // laid out as rows the text needs less than half of it.
    EXPECT_LT(pInfo->property("contentWidth").toReal(),
              Metrics.horizontalAdvance(pScene->pModel->info()) / 2);
}

TEST_F(Scene, TheTransportPanesKeepTheirMargins)
{
    QQuickItem *pPage = pScene->Item("transportRect");
    ASSERT_NE(pPage, nullptr);
    const qreal dW = pPage->width();
    const qreal dH = pPage->height();
    make_first_album(pScene->Dir);
    // Every list gets a current row here, because the loop further down measures the rows through
    // current_row.
    pScene->Item("artistList")->setProperty("currentIndex", 0);
    pScene->Item("albumList")->setProperty("currentIndex", 0);
    pScene->Item("songList")->setProperty("currentIndex", 0);
    pScene->Item("playlistList")->setProperty("currentIndex", 0);
    // The frames hold their lists inset by 2.
    const QRectF Artists = rect_in(pScene->Item("artistList")->parentItem(), pPage);
    const QRectF Albums = rect_in(pScene->Item("albumList")->parentItem(), pPage);
    const QRectF Songs = rect_in(pScene->Item("songList")->parentItem(), pPage);
    const QRectF Playlist = rect_in(pScene->Item("playlistList")->parentItem(), pPage);
    // With a page 1280 wide the artists' frame runs from 16 to 328, the albums' from 336 to 636,
    // the songs' from 644 to 952 and the playlist's from 960 to 1272. That leaves gaps of 8
    // between neighbours.
    EXPECT_EQ(Artists, QRectF(16, 8, dW / 4 - 8, dH - 16));
    EXPECT_EQ(Albums.left(), Artists.right() + 8);
    EXPECT_EQ(Albums.right(), dW / 2 - 4);
    EXPECT_EQ(Songs.left(), dW / 2 + 4);
    EXPECT_EQ(Songs.right(), Playlist.left() - 8);
    EXPECT_EQ(Playlist.width(), dW / 4 - 8);
    EXPECT_EQ(Playlist.right(), dW - 8);
    EXPECT_EQ(Playlist.top(), 8);
    // The playlist is left out because its frame ends higher up, above the row of buttons.
    for (const QRectF &Pane : {Albums, Songs}) {
        EXPECT_EQ(Pane.top(), 8);
        EXPECT_EQ(Pane.bottom(), dH - 8);
    }
    for (const char *cpList : {"artistList", "albumList", "songList", "playlistList"}) {
        SCOPED_TRACE(cpList);
        QQuickItem *pList = pScene->Item(cpList);
        // Both rectangles are in page coordinates, so the inset of 2 is checked on all four sides
        // at once.
        EXPECT_EQ(rect_in(pList, pPage),
                  rect_in(pList->parentItem(), pPage).adjusted(2, 2, -2, -2));
        // Rows keep side margins of 8.
        QQuickItem *pRow = current_row(pList);
        ASSERT_NE(pRow, nullptr);
        const QList<QQuickItem *> listChildren = pRow->childItems();
        ASSERT_FALSE(listChildren.isEmpty());
        // The first child starts 8 in. Outside the album list it also ends 8 before the right
        // edge: a row 308 wide leaves it 292. An album row shares that space with the cover, its
        // second child.
        EXPECT_EQ(listChildren[0]->x(), 8);
        if (std::string(cpList) != "albumList")
            EXPECT_EQ(listChildren[0]->width(), pRow->width() - 16);
        else
            // The album's cover at the right, 8 from the edge, the height of the text.
            EXPECT_EQ(listChildren[1]->x() + listChildren[1]->width(), pRow->width() - 8);
    }
    // The five buttons under the playlist: the first and last at its edges.
    QQuickItem *pAdd = pScene->Item("playlistAddButton");
    QQuickItem *pClear = pScene->Item("playlistClearButton");
    ASSERT_NE(pAdd, nullptr);
    ASSERT_NE(pClear, nullptr);
    EXPECT_EQ(rect_in(pAdd, pPage).left(), Playlist.left());
    EXPECT_EQ(rect_in(pClear, pPage).right(), Playlist.right());
    // The buttons fill the strip from 8 below the playlist to 8 above the page's lower edge.
    EXPECT_EQ(rect_in(pAdd, pPage).top(), Playlist.bottom() + 8);
    EXPECT_EQ(rect_in(pAdd, pPage).bottom(), dH - 8);
}

TEST_F(Scene, TheVolumeSpinnerListsInsideItsBorderAndTheScrollHandleIsInset)
{
    QQuickItem *pSpinList = pScene->Item("volumeList");
    ASSERT_NE(pSpinList, nullptr);
    const QQuickItem *pSpin = pSpinList->parentItem();
    // One unit is left free on each side for the border: a spinner of 60 x 40 holds a list of 58 x
    // 38 at (1, 1).
    EXPECT_EQ(QRectF(pSpinList->x(), pSpinList->y(), pSpinList->width(), pSpinList->height()),
              QRectF(1, 1, pSpin->width() - 2, pSpin->height() - 2));

    // Enough albums for the grid to scroll.
    tmapTransports mapMany;
    // Sixty artists with one album each. Every item has its own path and its own map key, so none
    // replaces another.
    for (int i = 0; i < 60; i++)
        mapMany["Artist " + QString::number(i)].append(clTransportItem(
            "/music/a" + QString::number(i), "Artist " + QString::number(i), "Album", "", ""));
    pScene->pModel->setTransports(mapMany);
    QQuickItem *pGrid = pScene->Item("coverGrid");
    QQuickItem *pBar = pScene->Item("coverScrollBar");
    QQuickItem *pHandle = pScene->Item("scrollHandle");
    ASSERT_NE(pGrid, nullptr);
    ASSERT_NE(pBar, nullptr);
    ASSERT_NE(pHandle, nullptr);
    // The handle's formulas need content taller than the bar, and the new rows may take a while to
    // be laid out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pGrid->property("contentHeight").toReal() > pBar->height(); }, 5000));
    for (qreal dShare : {0.0, 0.25}) {
        SCOPED_TRACE(dShare);
        const qreal dContent = pGrid->property("contentHeight").toReal();
        pGrid->setProperty("contentY", dShare * dContent);
        // Read back from the grid, so the expected place follows the position the grid really
        // holds.
        const qreal dY = pGrid->property("contentY").toReal();
        const qreal dBar = pBar->height();
        const qreal dRadius = pHandle->property("radius").toReal();
        EXPECT_TRUE(pHandle->isVisible());
        EXPECT_EQ(dRadius, pBar->width() / 2);
        // The handle's share of the bar equals the visible share of the content, shortened by a
        // radius at each end but not below 24. With a bar of 400, content of 1600 and a radius of
        // 4 that is 400 / 1600 * 400 - 8 = 92.
        EXPECT_NEAR(pHandle->height(), qMax(dBar / dContent * dBar - 2 * dRadius, 24.0), 0.01);
        // In the same example a quarter of the content is a contentY of 400, which puts the handle
        // at 400 / 1600 * 400 + 4 = 104; at the start it stands at 4, one radius in.
        EXPECT_NEAR(pHandle->y(), dY / dContent * dBar + dRadius, 0.01);
    }
}

TEST(SplashScreen, EndsWithTheLogosAndTheNoticeAtTheirPlaces)
{
    test_qt_application();
    // This test uses no Scene fixture, so it does that work itself: resources, an empty message
    // list, and the handler installed before the source is loaded.
    fullscreen_scene_init_resources();
    fullscreen_scene_messages().clear();
    const QtMessageHandler pPrevious = qInstallMessageHandler(fullscreen_scene_collect);
    QQuickView View;
    View.setSource(QUrl("qrc:/files/qml/SplashScreen.qml"));
    ASSERT_EQ(View.status(), QQuickView::Ready);
    QQuickItem *pRoot = View.rootObject();
    auto *pLogo = pRoot->findChild<QQuickItem *>("companyLogo");
    auto *pProduct = pRoot->findChild<QQuickItem *>("productLogo");
    auto *pIcon = pRoot->findChild<QQuickItem *>("productIcon");
    auto *pNotice = pRoot->findChild<QQuickItem *>("notice");
    ASSERT_NE(pLogo, nullptr);
    ASSERT_NE(pProduct, nullptr);
    ASSERT_NE(pIcon, nullptr);
    ASSERT_NE(pNotice, nullptr);
    const qreal dW = pRoot->width();
    const qreal dH = pRoot->height();
    // The places below are worked out from these two values, so the centre line is at y = 240.
    EXPECT_EQ(QSizeF(dW, dH), QSizeF(640, 480));
    // Before the animation: the maker's logo above the top, the rest below the bottom.
    EXPECT_LE(pLogo->y() + pLogo->height(), 0);
    EXPECT_GE(pProduct->y(), dH);
    EXPECT_GE(pNotice->y(), dH);
    // Shown only after the starting places have been read, because the animation moves the items
    // away from them.
    View.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waits for the end state instead of a fixed time. An icon 100 high puts the product
            // logo at 240 + 50 = 290; a notice 20 high ends at 480 - 20 - 8 = 452.
            return qAbs(pProduct->y() - (dH / 2 + pIcon->height() / 2)) < 0.01 &&
                   pProduct->opacity() == 1.0 && pLogo->opacity() == 1.0 &&
                   qAbs(pNotice->y() - (dH - pNotice->height() - 8)) < 0.01;
        },
        10000))
        << pProduct->y() << " " << pNotice->y();
    // The elastic easing settles exactly on the targets; nothing moves afterwards.
    QTest::qWait(200);
    // The logo is centred in the upper half: with a height of 80 its top is at (240 - 80) / 2 =
    // 80.
    EXPECT_NEAR(pLogo->y(), (dH / 2 - pLogo->height()) / 2, 0.01);
    EXPECT_NEAR(pLogo->x(), (dW - pLogo->width()) / 2, 0.01);
    EXPECT_NEAR(pProduct->y(), dH / 2 + pIcon->height() / 2, 0.01);
    EXPECT_NEAR(pProduct->x(), (dW - pProduct->width()) / 2, 0.01);
    EXPECT_NEAR(pNotice->y(), dH - pNotice->height() - 8, 0.01);
    EXPECT_NEAR(pNotice->x() + pNotice->width(), dW - 8, 0.01);
    // Pictures that failed to load could have no height and still satisfy the formulas above, so
    // the sizes are checked as well.
    EXPECT_GT(pLogo->height(), 0);
    EXPECT_GT(pIcon->height(), 0);
    qInstallMessageHandler(pPrevious);
    for (const std::string &strMessage : fullscreen_scene_messages())
        ADD_FAILURE() << "QML message: " << strMessage;
}
