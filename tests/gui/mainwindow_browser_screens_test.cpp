// Pictures of the source browser over a generated library and of a playing
// track's labels and cover, as a listener sees them: shown on the X display,
// grabbed from what the X server shows (the window's own rendering when the
// program runs offscreen), saved under the build tree's "screenshots/" and
// checked not to be blank.
#include "gui/mainwindow.h"

#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/aurivaleengine.h"
#include "tests/support/screenshot.h"
#include "tests/support/window_library.h"

namespace {

// Both routes give a picture in device pixels, which can be larger than the window's logical size,
// so areas are scaled before use. On X the screen itself is read, so the window has to be exposed
// first.
QImage Grab(QWidget &Window)
{
    if (QGuiApplication::platformName() != "xcb") return Window.grab().toImage();
    return Window.screen()->grabWindow(Window.winId()).toImage();
}

// Looks at every second pixel in both directions and drops the alpha byte, so equal colours count
// once. The area has to lie inside the picture; an empty one gives 0.
int ColourCount(const QImage &Picture, const QRect &Area)
{
    QSet<QRgb> setColours;
    for (int y = Area.top(); y <= Area.bottom(); y += 2)
        for (int x = Area.left(); x <= Area.right(); x += 2)
            setColours.insert(Picture.pixel(x, y) & 0xFFFFFF);
    return setColours.size();
}

// The rectangle a child widget covers in the window's picture.
QRect AreaOf(QWidget &Window, QWidget &Child, const QImage &Picture)
{
    // Logical to device pixels: a 1200 wide window grabbed 2400 wide gives 2, so a child at x 100
    // starts at 200 in the picture.
    const qreal dRatio = qreal(Picture.width()) / Window.width();
    const QRect Area(Child.mapTo(&Window, QPoint(0, 0)), Child.size());
    return QRect(int(Area.x() * dRatio), int(Area.y() * dRatio), int(Area.width() * dRatio),
                 int(Area.height() * dRatio));
}

// Small folders for the browser's different cases: an album name used twice by one artist, artists
// with a performer, and one folder with neither. "Red" has to stay last, because the playing
// album's length and cover are set through back().
std::vector<stLibraryFolder> Library()
{
    const auto fnFolder = [](const std::string &strFolder, const std::string &strArtist,
                             const std::string &strPerformer, const std::string &strAlbum,
                             const std::vector<std::string> &vecSongs) {
        stLibraryFolder Folder{strFolder, strArtist, strPerformer, strAlbum, "", {}};
        int i = 1;
        for (const std::string &strSong : vecSongs) {
            stLibraryTrack Track = TaggedTrack("0" + std::to_string(i) + ".flac", strArtist,
                                               strAlbum, strSong, strPerformer);
            // The number moves on only here, after the file name has used it: the second song gets
            // "02.flac" and TRACKNUMBER=2.
            Track.vecComments.push_back("TRACKNUMBER=" + std::to_string(i++));
            Folder.vecTracks.push_back(Track);
        }
        return Folder;
    };
    std::vector<stLibraryFolder> vecFolders{
        fnFolder("Low", "David Bowie", "", "Low",
                 {"Speed of Life", "Breaking Glass", "Be My Wife"}),
        fnFolder("Live1", "David Bowie", "", "Live", {"Station to Station"}),
        fnFolder("Live2", "David Bowie", "", "Live", {"Heroes"}),
        fnFolder("Abbey", "The Beatles", "", "Abbey Road", {"Come Together", "Something"}),
        fnFolder("Cello", "Bach", "Yo-Yo Ma", "Cello Suites", {"Prelude", "Allemande"}),
        fnFolder("Tapes", "", "", "Tapes", {"Untitled"}),
        fnFolder("Red", "The Reds", "Scarlet Band", "Crimson", {"Red Light", "Ruby"}),
    };
    // The album that plays: long enough tracks and an embedded cover.
    for (stLibraryTrack &Track : vecFolders.back().vecTracks) {
        // Playback must still be running when the picture is taken, some time after the first
        // second has shown.
        Track.dSeconds = 30;
        Track.vecPictures = {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/jpeg",
                              ColourPicture(QColor(200, 30, 30), "JPEG", 200)}};
    }
    return vecFolders;
}

class WindowBrowserScreens : public ::testing::Test {
protected:
    void Show()
    {
        W.pWindow->resize(1200, 800);
        W.pWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(W.pWindow.get(), 10000));
        // Exposure alone does not mean that everything is painted; this runs the event loop a
        // little longer.
        QTest::qWait(300);
    }
    WindowLibrary W;
};

} // namespace

TEST_F(WindowBrowserScreens, TheBrowserOverALibrary)
{
    W.Start(Library());
    W.pWindow->updateTransports("");
    QTreeWidget *pTree = W.pWindow->treeTransports;
    // Parents are opened before their children, since opening an entry makes the ones below it:
    // "Yo-Yo Ma" is found under "Bach", and "Low" under "David Bowie".
    pTree->expandItem(W.Entry("David Bowie"));
    pTree->expandItem(W.Entry("Bach"));
    pTree->expandItem(W.Entry("Yo-Yo Ma"));
    pTree->expandItem(W.EntryOf(W.MusicQ("Low")));
    ASSERT_EQ(W.EntryOf(W.MusicQ("Low"))->childCount(), 3);
    W.pWindow->transportSelected(W.MusicQ("Low"));
    Show();
    const QImage Picture = Grab(*W.pWindow);
    ASSERT_FALSE(Picture.isNull());
    // Saved before the colour checks, so the picture is there to look at when one of them fails.
    ASSERT_TRUE(Picture.save(screenshot_path("browser-library"), "PNG"));
    // A blank area has hardly more than one colour, while icons and smoothed text bring many.
    EXPECT_GT(ColourCount(Picture, AreaOf(*W.pWindow, *pTree, Picture)), 8);
    EXPECT_GT(ColourCount(Picture, AreaOf(*W.pWindow, *W.pWindow->tableTracks, Picture)), 8);
}

TEST_F(WindowBrowserScreens, APlayingTracksLabelsAndCover)
{
    W.Start(Library());
    W.pWindow->updateTransports("");
    ASSERT_GT(W.pWindow->comboBoxRate->count(), 0);
    // "Red" has two tracks, hence the "1 / 2" awaited below; "0:01" shows that the time is
    // advancing.
    W.pWindow->transportSelected(W.MusicQ("Red"));
    Show();
    W.pWindow->startPlay(false);
    // The display update shows the playing track.
    QTRY_VERIFY_WITH_TIMEOUT(W.pWindow->labelAlbum->text().contains("1 / 2") &&
                                 W.pWindow->labelTrack->text().contains("0:01"),
                             30000);
    const QImage Picture = Grab(*W.pWindow);
    ASSERT_FALSE(Picture.isNull());
    ASSERT_TRUE(Picture.save(screenshot_path("track-playing"), "PNG"));
    const QRect Cover = AreaOf(*W.pWindow, *W.pWindow->labelPicture, Picture);
    const QColor Centre = Picture.pixelColor(Cover.center());
    // The cover was made as (200, 30, 30); the limits leave room for JPEG loss and scaling, yet a
    // grey or white placeholder fails one of them.
    EXPECT_GT(Centre.red(), 150);
    EXPECT_LT(Centre.green(), 90);
    EXPECT_GT(ColourCount(Picture, AreaOf(*W.pWindow, *W.pWindow->labelAlbum, Picture)), 2);
    W.pWindow->stopTriggered(false);
}
