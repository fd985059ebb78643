// The window's source browser over a generated library: the tree's groups,
// names and order (in a German collation), the model's map, the search mask
// and the field filters, the expansion of an album, clicks and double
// clicks, the selection by name, the CD, the remote SetTransport, and the
// start of playback from a selected entry.
#include "gui/mainwindow.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/aurivaleengine.h"
#include "foundation/dirtree.h"
#include "gui/dialogs/librarytree.h"
#include "gui/qmlmodel/listmodels.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/transporttreewidgetitem.h"
#include "tests/support/cd_image.h"
#include "tests/support/http_server.h"
#include "tests/support/window_library.h"

namespace {

// The browser and the model sort in the default locale's collation, which
// Qt's collator takes when a thread first compares: German from the start,
// where "Ärzte" comes right after the empty name, while code units put it
// last.
const bool g_bGerman = [] {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    return true;
}();

bool GermanCollation()
{
    return g_bGerman && QString::localeAwareCompare(QString::fromUtf8("Ärzte"), "Bach") < 0 &&
           QString("Ärzte") > QString("Bach");
}

std::vector<stLibraryFolder> Library()
{
    const auto fnFolder = [](const std::string &strFolder, const std::string &strArtist,
                             const std::string &strPerformer, const std::string &strAlbum,
                             const std::vector<std::string> &vecSongs) {
        stLibraryFolder Folder{strFolder, strArtist, strPerformer, strAlbum, "", {}};
        int i = 1;
        for (const std::string &strSong : vecSongs)
            Folder.vecTracks.push_back(TaggedTrack("0" + std::to_string(i++) + ".flac", strArtist,
                                                   strAlbum, strSong, strPerformer));
        return Folder;
    };
    std::vector<stLibraryFolder> vecFolders{
        fnFolder("Low", "David Bowie", "", "Low", {"Speed of Life", "Be My Wife"}),
        fnFolder("Live1", "David Bowie", "", "Live", {"Station to Station"}),
        fnFolder("Live2", "David Bowie", "", "Live", {"Heroes"}),
        fnFolder("Soul", "The", "", "Soul Mining", {"Uncertain Smile", "Oh Alive"}),
        fnFolder("Abbey", "The Beatles", "", "Abbey Road", {"Come Together"}),
        fnFolder("Zorba", "Theodorakis", "", "Zorba", {"Zorba's Dance"}),
        fnFolder("Tapes", "", "", "Tapes", {"C++ Blues", "Untitled"}),
        fnFolder("Cello #1", "Bach", "Yo-Yo Ma", "Cello Suites", {"Prelude"}),
        fnFolder("Diddley", "Bo Diddley", "", "Bo Diddley", {"Who Do You Love"}),
        fnFolder("Hard", "Muddy Waters", "", "Hard Again", {"Boogie Chillen"}),
        fnFolder("Ella", "Ella Fitzgerald", "", "Live at Home", {"Summertime"}),
        fnFolder("Aerzte", "Ärzte", "", "Debil", {"Paul"}),
    };
    // Long enough to be still playing when a test looks.
    for (stLibraryTrack &Track : vecFolders[0].vecTracks)
        Track.dSeconds = 5;
    return vecFolders;
}

class WindowBrowser : public ::testing::Test {
protected:
    // The library folders (names under the music root) the tree shows.
    std::set<std::string> Shown() const
    {
        std::set<std::string> setShown;
        const QString strRoot = QString::fromStdString(W.strMusic) + "/";
        for (QTreeWidgetItem *pItem : W.Entries())
            if (pItem->text(2).startsWith(strRoot))
                setShown.insert(pItem->text(2).mid(strRoot.size()).toStdString());
        return setShown;
    }
    std::vector<QString> Names(QTreeWidgetItem *pParent) const
    {
        std::vector<QString> vecNames;
        for (int i = 0; i < pParent->childCount(); i++)
            vecNames.push_back(pParent->child(i)->text(1));
        return vecNames;
    }
    // Types a text into a line and presses Return, as the listener does.
    static void Type(QLineEdit *pLine, const QString &strText)
    {
        pLine->clear();
        QTest::keyClicks(pLine, strText);
        QTest::keyClick(pLine, Qt::Key_Return);
    }
    void Show()
    {
        W.pWindow->resize(1200, 800);
        W.pWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(W.pWindow.get(), 10000));
    }
    void Click(QTreeWidgetItem *pItem, bool bDouble = false)
    {
        QTreeWidget *pTree = W.pWindow->treeTransports;
        pTree->scrollToItem(pItem);
        // The layout of freshly expanded entries is done by the event loop.
        QApplication::processEvents();
        const QPoint Where = pTree->visualItemRect(pItem).center();
        // A double click is a click, then the second press and its release.
        QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, Where);
        if (bDouble) {
            QTest::mouseDClick(pTree->viewport(), Qt::LeftButton, {}, Where);
            QTest::mouseRelease(pTree->viewport(), Qt::LeftButton, {}, Where);
        }
    }
    // Whether the status bar showed that message since the spy began.
    static bool Shown(const QSignalSpy &Spy, const QString &strMessage)
    {
        for (const QList<QVariant> &listArguments : Spy)
            if (listArguments.at(0).toString() == strMessage) return true;
        return false;
    }
    std::string TransportArg() const { return W.pWindow->engine()->GetTransportArg().c_str(); }

    WindowLibrary W;
};

} // namespace

TEST_F(WindowBrowser, TheTreeGroupsByArtistAndPerformerAndTheModelGetsTheMap)
{
    if (!GermanCollation()) GTEST_SKIP() << "no German collation";
    W.Start(Library(), "/dev/aurivale-test-cd");
    auto *pModel = qobject_cast<clPlayerModel *>(W.Model());
    ASSERT_NE(pModel, nullptr);
    W.pWindow->updateTransports("");
    QTreeWidget *pTree = W.pWindow->treeTransports;

    EXPECT_EQ(pTree->headerItem()->text(0), "");
    EXPECT_EQ(pTree->headerItem()->text(1), "Artist / Performer / Album / Song");
    EXPECT_EQ(pTree->headerItem()->text(2), "Path");
    EXPECT_EQ(pTree->sortColumn(), 1);
    EXPECT_EQ(pTree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(pTree->columnWidth(0), 96);
    // Every level in the locale's order, the CD among the artists.
    const std::vector<QString> vecTop{"",
                                      "Ärzte",
                                      "Bach",
                                      "Bo Diddley",
                                      "CD",
                                      "David Bowie",
                                      "Ella Fitzgerald",
                                      "Muddy Waters",
                                      "The",
                                      "The Beatles",
                                      "Theodorakis"};
    EXPECT_EQ(Names(pTree->invisibleRootItem()), vecTop);
    for (QTreeWidgetItem *pItem : W.Entries()) {
        EXPECT_EQ(pItem->type(), QTreeWidgetItem::UserType);
        EXPECT_NE(dynamic_cast<QTransportTreeWidgetItem *>(pItem), nullptr);
        EXPECT_FALSE(pItem->icon(0).isNull());
    }
    QTreeWidgetItem *pCD = W.Entry("CD");
    ASSERT_NE(pCD, nullptr);
    EXPECT_EQ(pCD->text(2), "/dev/aurivale-test-cd");
    EXPECT_EQ(pCD->childCount(), 0);

    // A repeated album name within a group, in library order.
    QTreeWidgetItem *pBowie = W.Entry("David Bowie");
    ASSERT_NE(pBowie, nullptr);
    EXPECT_EQ(Names(pBowie), (std::vector<QString>{"Live", "Live (2)", "Low"}));
    EXPECT_EQ(pBowie->child(0)->text(2), W.MusicQ("Live1"));
    EXPECT_EQ(pBowie->child(1)->text(2), W.MusicQ("Live2"));
    EXPECT_EQ(pBowie->child(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(pBowie->text(2), "");
    // A performer's own group under the artist.
    QTreeWidgetItem *pBach = W.Entry("Bach");
    ASSERT_EQ(pBach->childCount(), 1);
    EXPECT_EQ(pBach->child(0)->text(1), "Yo-Yo Ma");
    EXPECT_EQ(pBach->child(0)->text(2), "");
    ASSERT_EQ(pBach->child(0)->childCount(), 1);
    EXPECT_EQ(pBach->child(0)->child(0)->text(1), "Cello Suites");
    EXPECT_EQ(pBach->child(0)->child(0)->text(2), W.MusicQ("Cello #1"));
    // No artist: under an empty top-level entry.
    QTreeWidgetItem *pNone = pTree->topLevelItem(0);
    EXPECT_EQ(Names(pNone), (std::vector<QString>{"Tapes"}));

    // The model: artists in the locale's order, the empty key first as
    // "Unknown"; the album names as the library has them.
    auto *pArtists = static_cast<clArtistList *>(pModel->artists());
    std::vector<QString> vecArtists;
    for (int i = 0; i < pArtists->rowCount(); i++)
        vecArtists.push_back(pArtists->item(i)->key);
    EXPECT_EQ(vecArtists, (std::vector<QString>{"Unknown", "Ärzte", "Bach", "Bo Diddley",
                                                "David Bowie", "Ella Fitzgerald", "Muddy Waters",
                                                "The", "The Beatles", "Theodorakis"}));
    EXPECT_EQ(pArtists->item(0)->value.toString(), "");
    auto *pTransports = static_cast<clTransportList *>(pModel->transports());
    ASSERT_EQ(pTransports->rowCount(), 12);
    std::vector<QString> vecBowie;
    for (int i = 0; i < pTransports->rowCount(); i++) {
        const clTransportItem *pRow = pTransports->item(i);
        if (pRow->artist == "David Bowie") vecBowie.push_back(pRow->album + "|" + pRow->path);
        // No cover in the library: the view's default.
        EXPECT_EQ(pRow->cover, "qrc:/files/qml/images/default-cover2.png");
    }
    EXPECT_EQ(vecBowie, (std::vector<QString>{"Low|" + W.MusicQ("Low"), "Live|" + W.MusicQ("Live1"),
                                              "Live|" + W.MusicQ("Live2")}));
}

TEST_F(WindowBrowser, TheTransportsMapKeysFollowTheLocale)
{
    if (!GermanCollation()) GTEST_SKIP() << "no German collation";
    tmapTransports mapTransports;
    for (const char *cpKey : {"Zappa", "Ärzte", "abba", "", "Abba"})
        mapTransports[QString::fromUtf8(cpKey)].append(clTransportItem());
    QStringList listKeys;
    for (auto it = mapTransports.cbegin(); it != mapTransports.cend(); ++it)
        listKeys.append(it.key().text);
    // Names the collation ranks alike stay apart.
    EXPECT_EQ(listKeys, (QStringList{"", "abba", "Abba", "Ärzte", "Zappa"}));
}

TEST_F(WindowBrowser, TheSearchMaskAndTheFieldFilters)
{
    W.Start(Library());
    struct Case {
        const char *cpMask;
        std::set<std::string> setShown;
    };
    const Case aMasks[] = {
        {"",
         {"Low", "Live1", "Live2", "Soul", "Abbey", "Zorba", "Tapes", "Cello #1", "Diddley", "Hard",
          "Ella", "Aerzte"}},
        // Fields starting with it, or a song starting with it.
        {"bo", {"Diddley", "Hard"}},
        {"BO", {"Diddley", "Hard"}},
        // Four letters and more: anywhere.
        {"bowie", {"Low", "Live1", "Live2"}},
        {"bo bowie", {"Low", "Live1", "Live2", "Diddley", "Hard"}},
        {"   ", {}},
        // A wildcard matches whole fields, or inside a song.
        {"*live*", {"Live1", "Live2", "Ella", "Soul"}},
        {"live", {"Live1", "Live2", "Ella", "Soul"}},
        // A short word is taken as written.
        {"c++", {"Tapes"}},
        {"(a", {}},
    };
    for (const Case &C : aMasks) {
        SCOPED_TRACE(C.cpMask);
        Type(W.pWindow->lineEditSearch, C.cpMask);
        EXPECT_EQ(Shown(), C.setShown);
        EXPECT_EQ(W.pWindow->searchMask(), C.cpMask);
        // The CD stays whatever the mask.
        EXPECT_NE(W.Entry("CD"), nullptr);
    }

    struct Filter {
        QLineEdit *pLine;
        const char *cpText;
        std::set<std::string> setShown;
    };
    QLineEdit *pArtist = W.pWindow->lineEditArtistFilter;
    QLineEdit *pPerformer = W.pWindow->lineEditPerformerFilter;
    QLineEdit *pAlbum = W.pWindow->lineEditAlbumFilter;
    const Filter aFilters[] = {
        {pArtist, "#The.*", {"Soul", "Abbey", "Zorba"}},
        {pArtist, "#the.*", {"Soul", "Abbey", "Zorba"}},
        {pArtist, "The*", {"Soul", "Abbey", "Zorba"}},
        {pArtist, "The", {"Soul"}},
        {pArtist, "#^The", {"Soul"}},
        {pArtist,
         "",
         {"Low", "Live1", "Live2", "Soul", "Abbey", "Zorba", "Tapes", "Cello #1", "Diddley", "Hard",
          "Ella", "Aerzte"}},
        {pPerformer, "Yo*", {"Cello #1"}},
        {pPerformer,
         "",
         {"Low", "Live1", "Live2", "Soul", "Abbey", "Zorba", "Tapes", "Cello #1", "Diddley", "Hard",
          "Ella", "Aerzte"}},
        {pAlbum, "live*", {"Live1", "Live2", "Ella"}},
        // Songs play no part in a filter.
        {pAlbum, "*Blues*", {}},
        {pAlbum,
         "",
         {"Low", "Live1", "Live2", "Soul", "Abbey", "Zorba", "Tapes", "Cello #1", "Diddley", "Hard",
          "Ella", "Aerzte"}},
    };
    for (const Filter &F : aFilters) {
        SCOPED_TRACE(F.cpText);
        Type(F.pLine, F.cpText);
        EXPECT_EQ(Shown(), F.setShown);
    }
}

TEST_F(WindowBrowser, AFilterEditedAfterAMaskAppliesWithoutTheMask)
{
    W.Start(Library());
    Type(W.pWindow->lineEditSearch, "bowie");
    ASSERT_EQ(Shown(), (std::set<std::string>{"Low", "Live1", "Live2"}));
    // The filter rebuilds without the mask still in its line.
    Type(W.pWindow->lineEditArtistFilter, "The*");
    EXPECT_EQ(W.pWindow->lineEditSearch->text(), "bowie");
    EXPECT_EQ(Shown(), (std::set<std::string>{"Soul", "Abbey", "Zorba"}));
    // Editing the search again: the mask, without the filter.
    Type(W.pWindow->lineEditSearch, "bo");
    EXPECT_EQ(Shown(), (std::set<std::string>{"Diddley", "Hard"}));
    // The model's search does the same.
    auto *pModel = qobject_cast<clPlayerModel *>(W.Model());
    pModel->search("bowie");
    EXPECT_EQ(Shown(), (std::set<std::string>{"Low", "Live1", "Live2"}));
}

TEST_F(WindowBrowser, ExpandingReadsAnAlbumOnceAndCollapsingKeepsIt)
{
    W.Start(Library());
    W.pWindow->updateTransports("");
    QTreeWidget *pTree = W.pWindow->treeTransports;
    QTreeWidgetItem *pLow = W.EntryOf(W.MusicQ("Low"));
    ASSERT_NE(pLow, nullptr);
    EXPECT_EQ(pLow->childCount(), 0);
    pTree->expandItem(pLow);
    ASSERT_EQ(pLow->childCount(), 2);
    // Sorted by name; the location as a plain path.
    EXPECT_EQ(pLow->child(0)->text(1), "Be My Wife");
    EXPECT_EQ(pLow->child(0)->text(2), W.MusicQ("Low/02.flac"));
    EXPECT_EQ(pLow->child(1)->text(1), "Speed of Life");
    EXPECT_EQ(pLow->child(1)->text(2), W.MusicQ("Low/01.flac"));
    EXPECT_FALSE(pLow->child(0)->icon(0).isNull());
    // A file added later is not read again: the album is read once.
    WriteLibraryFolder(W.strMusic,
                       {"Low", "", "", "", "", {TaggedTrack("03.flac", "D", "Low", "Warszawa")}});
    pTree->collapseItem(pLow);
    EXPECT_EQ(pLow->childCount(), 2);
    pTree->expandItem(pLow);
    EXPECT_EQ(pLow->childCount(), 2);

    // A '#' in a folder name stays in the path.
    QTreeWidgetItem *pCello = W.EntryOf(W.MusicQ("Cello #1"));
    ASSERT_NE(pCello, nullptr);
    pTree->expandItem(pCello);
    ASSERT_EQ(pCello->childCount(), 1);
    EXPECT_EQ(pCello->child(0)->text(2), W.MusicQ("Cello #1/01.flac"));
    EXPECT_TRUE(clDirEntry::IsFile(pCello->child(0)->text(2).toUtf8().constData()));

    // A rebuild forgets the tracks.
    W.pWindow->updateTransports("");
    EXPECT_EQ(W.EntryOf(W.MusicQ("Low"))->childCount(), 0);
}

TEST_F(WindowBrowser, ClicksSelectOnceAndADoubleClickOnATrackPlaysIt)
{
    W.Start(Library());
    W.pWindow->updateTransports("");
    Show();
    ASSERT_GT(W.pWindow->comboBoxRate->count(), 0);
    QTreeWidgetItem *pLow = W.EntryOf(W.MusicQ("Low"));
    W.pWindow->treeTransports->expandItem(W.Entry("David Bowie"));
    QSignalSpy Status(W.pWindow->statusBarW, &QStatusBar::messageChanged);
    Click(pLow);
    EXPECT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);
    EXPECT_EQ(TransportArg(), W.Music("Low"));
    EXPECT_TRUE(Shown(Status, "FLAC transport"));
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 2);
    // A second click on the same entry selects nothing new.
    W.pWindow->setTransport2(TRANSPORT_PLAYLIST, "");
    ASSERT_TRUE(W.pWindow->engine()->IsPlaylist());
    Click(pLow);
    EXPECT_TRUE(W.pWindow->engine()->IsPlaylist());
    // A grouping entry selects nothing.
    Click(W.Entry("David Bowie"));
    EXPECT_TRUE(W.pWindow->engine()->IsPlaylist());

    // Another album, then a double click on one of its tracks: the first
    // click adds the file to the emptied playlist, the double click plays
    // the table's last row.
    QTreeWidgetItem *pLive = W.EntryOf(W.MusicQ("Live1"));
    Click(pLive);
    ASSERT_EQ(TransportArg(), W.Music("Live1"));
    W.pWindow->treeTransports->expandItem(pLow);
    ASSERT_EQ(pLow->childCount(), 2);
    Click(pLow->child(1), true);
    ASSERT_TRUE(W.pWindow->engine()->IsPlaylist());
    clPlaylist *pPlaylist = W.pWindow->engine()->GetPlaylist();
    ASSERT_EQ(pPlaylist->GetLastTrack(), 1u);
    EXPECT_EQ(std::string(pPlaylist->GetTrackFileName(1).c_str()),
              "file://" + W.Music("Low/01.flac"));
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 1);
    EXPECT_EQ(W.pWindow->tableTracks->currentRow(), 0);
    EXPECT_TRUE(W.Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_EQ(W.pWindow->engine()->GetState(), STATE_PLAYING);
    W.pWindow->stopTriggered(false);

    // A double click while the playlist's table is empty selects no track.
    W.pWindow->setTransport2(TRANSPORT_PLAYLIST, "");
    ASSERT_EQ(W.pWindow->tableTracks->rowCount(), 0);
    W.pWindow->transportSelected2(pLow->child(1), 1);
    EXPECT_EQ(W.pWindow->tableTracks->currentRow(), -1);
    EXPECT_EQ(W.pWindow->engine()->GetState(), STATE_STOPPED);
}

TEST_F(WindowBrowser, SelectionByNameTellsFilesFromAddresses)
{
    // A stream the playlist can read its tags from.
    WriteLibraryFolder(W.strMusic,
                       {"Stream", "", "", "", "", {TaggedTrack("s.flac", "S", "A", "Air")}});
    const std::string strStream = TempDir::ReadBytes(W.Music("Stream/s.flac"));
    ScriptedHttpServer Server([&](const HttpRequest &) {
        return MakeHttpReply(
            "200 OK",
            {"Content-Type: audio/flac", "Content-Length: " + std::to_string(strStream.size())},
            strStream);
    });
    W.Start(Library());
    W.pWindow->updateTransports("");
    const QString strFile = W.MusicQ("Low/01.flac");

    // A file: the playlist, emptied since another source was selected.
    W.pWindow->transportSelected(W.MusicQ("Live1"));
    ASSERT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);
    W.pWindow->transportSelected(strFile);
    ASSERT_TRUE(W.pWindow->engine()->IsPlaylist());
    clPlaylist *pPlaylist = W.pWindow->engine()->GetPlaylist();
    EXPECT_EQ(pPlaylist->GetLastTrack(), 1u);
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 1);
    // An address with a scheme: appended to the playlist, which stays.
    const std::string strURL = Server.Url("/s.flac");
    W.pWindow->transportSelected(QString::fromStdString(strURL));
    ASSERT_EQ(pPlaylist->GetLastTrack(), 2u);
    EXPECT_EQ(std::string(pPlaylist->GetTrackFileName(2).c_str()), strURL);
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 2);
    EXPECT_EQ(W.pWindow->tableTracks->item(1, 4)->text(), "Air");
    // One letter before ':' is no scheme: a missing file, so nothing.
    W.pWindow->transportSelected("C:\\Music\\a.flac");
    EXPECT_EQ(pPlaylist->GetLastTrack(), 2u);
    W.pWindow->transportSelected("");
    EXPECT_EQ(pPlaylist->GetLastTrack(), 2u);
    // A playlist file becomes the source.
    const std::string strList = W.Music("list.m3u");
    TempDir::WriteBytes(strList, W.Music("Live1/01.flac") + "\n" + W.Music("Live2/01.flac") + "\n");
    W.pWindow->statusBarW->clearMessage();
    QSignalSpy Status(W.pWindow->statusBarW, &QStatusBar::messageChanged);
    W.pWindow->transportSelected(QString::fromStdString(strList));
    EXPECT_TRUE(W.pWindow->engine()->IsPlaylist());
    EXPECT_EQ(pPlaylist->GetLastTrack(), 2u);
    EXPECT_EQ(std::string(pPlaylist->GetTrackFileName(1).c_str()), W.Music("Live1/01.flac"));
    EXPECT_TRUE(Shown(Status, "Playlist transport"));
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 2);
    // A folder: its reader.
    W.pWindow->transportSelected(W.MusicQ("Low"));
    EXPECT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 2);
    EXPECT_EQ(W.pWindow->labelAlbum->text().contains("00 / 00"), true);
}

TEST_F(WindowBrowser, TheCdIsSelectedByItsDriveName)
{
    TempDir Discs;
    const std::string strImage = Discs / "disc.img";
    CdImage(1, 2, {{1, 0, 0, 2, 0}, {2, 0, 0, 4, 0}}, 0, 6, 0).Write(strImage, 300);
    W.Start(Library(), strImage);
    W.pWindow->updateTransports("");
    Show();
    QTreeWidgetItem *pCD = W.Entry("CD");
    ASSERT_NE(pCD, nullptr);
    EXPECT_EQ(pCD->text(2).toStdString(), strImage);
    QSignalSpy Status(W.pWindow->statusBarW, &QStatusBar::messageChanged);
    Click(pCD);
    EXPECT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_CD);
    EXPECT_TRUE(Shown(Status, "CD transport"));
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 2);
    EXPECT_FALSE(W.Action(clMainWindow::ACTION_CLEARPLAYLIST)->isEnabled());
    EXPECT_TRUE(W.Action(clMainWindow::ACTION_ACTIVATEPLAYLIST)->isEnabled());
}

TEST_F(WindowBrowser, AnEmptyDriveNameSelectsNoCd)
{
    W.Start(Library(), "");
    W.pWindow->updateTransports("");
    W.pWindow->transportSelected(W.MusicQ("Low"));
    ASSERT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);
    // The CD entry names nothing.
    QTreeWidgetItem *pCD = W.Entry("CD");
    ASSERT_NE(pCD, nullptr);
    EXPECT_EQ(pCD->text(2), "");
    W.pWindow->transportSelected(pCD, 1);
    EXPECT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);
    // An empty name selects the playlist.
    W.pWindow->setTransport(clString());
    EXPECT_TRUE(W.pWindow->engine()->IsPlaylist());
    EXPECT_EQ(W.pWindow->statusBarW->currentMessage(), "Playlist transport");
}

TEST_F(WindowBrowser, TheRemoteSetTransport)
{
    W.Start(Library());
    W.pWindow->updateTransports("");
    auto *pModel = qobject_cast<clPlayerModel *>(W.Model());
    // 2: a FLAC folder.
    W.pWindow->setTransport2(TRANSPORT_FLAC, W.MusicQ("Low"));
    EXPECT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);
    EXPECT_EQ(W.pWindow->statusBarW->currentMessage(), "FLAC transport");
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 2);
    // 240 with an empty argument: the playlist, emptied and selected.
    W.pWindow->transportSelected(W.MusicQ("Low/01.flac"));
    ASSERT_EQ(W.pWindow->engine()->GetPlaylist()->GetLastTrack(), 1u);
    ASSERT_EQ(static_cast<clPlayList *>(pModel->playlist())->rowCount(), 1);
    W.pWindow->setTransport2(TRANSPORT_PLAYLIST, "");
    EXPECT_TRUE(W.pWindow->engine()->IsPlaylist());
    EXPECT_EQ(W.pWindow->engine()->GetPlaylist()->GetLastTrack(), 0u);
    EXPECT_EQ(static_cast<clPlayList *>(pModel->playlist())->rowCount(), 0);
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 0);
    EXPECT_EQ(W.pWindow->statusBarW->currentMessage(), "Playlist transport");
    EXPECT_TRUE(W.Action(clMainWindow::ACTION_CLEARPLAYLIST)->isEnabled());
    EXPECT_TRUE(W.Action(clMainWindow::ACTION_SAVEPLAYLIST)->isEnabled());
    EXPECT_FALSE(W.Action(clMainWindow::ACTION_ACTIVATEPLAYLIST)->isEnabled());
    // Any other type: no source, the refusal logged, the status kept.
    W.pWindow->setTransport2(TRANSPORT_NOISE, "stereo");
    EXPECT_EQ(W.pWindow->engine()->GetTransport(), nullptr);
    // Nothing of the refused selection stays: the remote's GetTransport reads 0
    // and an empty argument, and the close does not store it.
    EXPECT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_NONE);
    EXPECT_TRUE(W.pWindow->engine()->GetTransportArg().IsEmpty());
    W.pWindow->saveUIState();
    EXPECT_NE(W.pWindow->qtSettings()->value("transport").toString(), "stereo");
    EXPECT_TRUE(
        W.Log.Has('#', "clMainWindow::setTransport2(): clAurivaleEngine::SetTransport(): failed"));
    EXPECT_EQ(W.pWindow->statusBarW->currentMessage(), "Playlist transport");
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 0);
}

TEST_F(WindowBrowser, StartPlayTakesTheSelectedEntryNotClickedBefore)
{
    W.Start(Library());
    W.pWindow->updateTransports("");
    ASSERT_GT(W.pWindow->comboBoxRate->count(), 0);
    ASSERT_EQ(W.pWindow->tableTracks->rowCount(), 0);
    QTreeWidgetItem *pLow = W.EntryOf(W.MusicQ("Low"));
    W.pWindow->treeTransports->setCurrentItem(pLow);
    W.pWindow->startPlay(false);
    EXPECT_EQ(W.pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);
    EXPECT_EQ(TransportArg(), W.Music("Low"));
    EXPECT_EQ(W.pWindow->tableTracks->rowCount(), 2);
    EXPECT_EQ(W.pWindow->engine()->GetState(), STATE_PLAYING);
    EXPECT_EQ(W.Log.CountPrefix("clMainWindow::startPlay(): "), 0u);
    // The click that follows on the same entry selects nothing again.
    W.pWindow->transportSelected(pLow, 1);
    EXPECT_NE(W.pWindow->engine()->GetState(), STATE_STOPPED);
    W.pWindow->stopTriggered(false);
}

TEST_F(WindowBrowser, AFailedRebuildKeepsWhatItMadeAndItsConnections)
{
    W.Start(Library());
    auto *pModel = qobject_cast<clPlayerModel *>(W.Model());
    W.pWindow->updateTransports("");
    auto *pTransports = static_cast<clTransportList *>(pModel->transports());
    ASSERT_EQ(pTransports->rowCount(), 12);
    // A directory without "path" in the middle of the library.
    clLibraryTree *pLibrary = W.pWindow->libraryTree();
    const clLibraryTree Good = *pLibrary;
    {
        std::unique_ptr<clXmlElement> pRoot = pLibrary->ToElement();
        auto *pBad = new clXmlElement("directory");
        pBad->SetAttribute("artist", "Nobody");
        pRoot->AddElement(pBad);
        *pLibrary = clLibraryTree::FromElement(*pRoot);
    }
    W.pWindow->updateTransports("");
    EXPECT_TRUE(W.Log.Has(
        '!', "clMainWindow::updateTransports(): clXmlElement::GetAttribute(): not found"));
    // The CD alone; the model keeps its map.
    ASSERT_EQ(W.pWindow->treeTransports->topLevelItemCount(), 1);
    EXPECT_EQ(W.pWindow->treeTransports->topLevelItem(0)->text(1), "CD");
    EXPECT_EQ(pTransports->rowCount(), 12);
    *pLibrary = Good;
    // Without an engine element: nothing at all.
    clXmlElement *pEngine = nullptr;
    ASSERT_TRUE(W.pWindow->settingsTree()->TryGetElement(&pEngine, "engine"));
    W.pWindow->settingsTree()->RemoveElement(pEngine);
    W.pWindow->updateTransports("");
    EXPECT_TRUE(
        W.Log.Has('!', "clMainWindow::updateTransports(): clXmlElement::GetElement(): not found"));
    EXPECT_EQ(W.pWindow->treeTransports->topLevelItemCount(), 0);
    W.pWindow->settingsTree()->AddElement(pEngine);
    // The connections came back: an activated entry and the model's choice select.
    W.pWindow->updateTransports("");
    QTreeWidgetItem *pLow = W.EntryOf(W.MusicQ("Low"));
    emit W.pWindow->treeTransports->itemActivated(pLow, 1);
    EXPECT_EQ(TransportArg(), W.Music("Low"));
    pModel->setCurrentTransport(0);
    EXPECT_EQ(TransportArg(), pTransports->item(0)->path.toStdString());
}
