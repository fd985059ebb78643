// The window's track list and track information over generated FLAC
// folders: the table's rows, the model's track and playlist rows, the row
// selection, the format texts, the two labels (also through the display
// update), the limiter warning, the covers (embedded, the library's, the
// default, a downloaded one) and the mends: escaped tags, stale downloads
// dropped, only web addresses fetched within a size.
#include "gui/mainwindow.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/aurivaleengine.h"
#include "gui/qmlmodel/listmodels.h"
#include "gui/qmlmodel/playermodel.h"
#include "tests/support/http_server.h"
#include "tests/support/window_library.h"

namespace {

// The Qt debug messages written while the object lives.
class DebugCapture {
public:
    DebugCapture()
    {
        pCurrent = this;
        fnBefore = qInstallMessageHandler(&DebugCapture::Handler);
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(fnBefore);
        pCurrent = nullptr;
    }
    std::vector<std::string> Messages() const
    {
        std::lock_guard<std::mutex> Lock(mtxMessages);
        return vecMessages;
    }
    size_t Count(const std::string &strPrefix) const
    {
        size_t n = 0;
        for (const std::string &strMessage : Messages())
            if (strMessage.rfind(strPrefix, 0) == 0) n++;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> Lock(mtxMessages);
        vecMessages.clear();
    }

private:
    static void Handler(QtMsgType, const QMessageLogContext &, const QString &strMessage)
    {
        if (pCurrent == nullptr) return;
        std::lock_guard<std::mutex> Lock(pCurrent->mtxMessages);
        pCurrent->vecMessages.push_back(strMessage.toStdString());
    }
    static inline DebugCapture *pCurrent = nullptr;
    QtMessageHandler fnBefore = nullptr;
    mutable std::mutex mtxMessages;
    std::vector<std::string> vecMessages;
};

stFlacPicture Picture(const char *cpMime, const std::string &strData)
{
    return {FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, cpMime, strData};
}

// A folder of one track with these comments and pictures.
stLibraryFolder OneTrack(const std::string &strFolder, std::vector<std::string> vecComments,
                         std::vector<stFlacPicture> vecPictures = {})
{
    stLibraryTrack Track;
    Track.strFile = "01.flac";
    Track.vecComments = std::move(vecComments);
    Track.vecPictures = std::move(vecPictures);
    return {strFolder, "One", "", strFolder, "", {Track}};
}

// Whether a picture's centre shows about that colour (JPEG is not exact).
bool Shows(const QImage &Picture, const QColor &Colour)
{
    if (Picture.isNull()) return false;
    const QColor Centre = Picture.pixelColor(Picture.width() / 2, Picture.height() / 2);
    return std::abs(Centre.red() - Colour.red()) < 24 &&
           std::abs(Centre.green() - Colour.green()) < 24 &&
           std::abs(Centre.blue() - Colour.blue()) < 24;
}

class WindowTrackList : public ::testing::Test {
protected:
    WindowTrackList()
        : strGreen(ColourPicture(Qt::green, "PNG")),
          Server([this](const HttpRequest &Request) { return Answer(Request); })
    {
        qRegisterMetaType<QNetworkReply *>();
    }

    HttpReply Answer(const HttpRequest &Request)
    {
        const std::string strLength = "Content-Length: " + std::to_string(strGreen.size());
        if (Request.strTarget == "/green.png")
            return MakeHttpReply("200 OK", {"Content-Type: image/png", strLength}, strGreen);
        if (Request.strTarget == "/slow.png") {
            // The headers and a little of the body, then a long wait.
            HttpReply Reply =
                MakeHttpReply("200 OK", {"Content-Type: image/png", strLength}, strGreen);
            Reply.sizeStallAt = Reply.strBytes.size() - strGreen.size() + 8;
            Reply.uStallMs = 20000;
            return Reply;
        }
        if (Request.strTarget == "/huge.png") {
            HttpReply Reply = MakeHttpReply(
                "200 OK", {"Content-Type: image/png", "Content-Length: 20000000"}, strGreen);
            Reply.bKeepOpen = true;
            Reply.uStallMs = 20000;
            return Reply;
        }
        return MakeHttpReply("404 Not Found", {"Content-Length: 0"});
    }

    // Twelve numbered tracks, one without a number, a guest performer on
    // track 3, and two long tracks (at a low rate, so the files stay small).
    stLibraryFolder Twelve() const
    {
        stLibraryFolder Folder{"Twelve", "Twelve Artist", "", "Twelve", "", {}};
        for (int i = 1; i <= 12; i++) {
            char szName[16];
            std::snprintf(szName, sizeof(szName), "%02d.flac", i);
            stLibraryTrack Track = TaggedTrack(szName, "Twelve Artist", "Twelve",
                                               "Song " + std::to_string(i), i == 3 ? "Guest" : "");
            Track.vecComments.push_back("TRACKNUMBER=" + std::to_string(i));
            if (i == 5 || i == 6) {
                Track.uRate = 100;
                Track.dSeconds = i == 5 ? 185 : 3900;
            }
            Folder.vecTracks.push_back(Track);
        }
        Folder.vecTracks.push_back(TaggedTrack("zz.flac", "Twelve Artist", "Twelve", "Bonus"));
        return Folder;
    }

    std::vector<stLibraryFolder> Folders()
    {
        const std::string strBlue = W.Music("Blue #1/art.png");
        std::vector<stLibraryFolder> vecFolders{
            Twelve(),
            OneTrack("Red", {"TITLE=Red"}, {Picture("image/jpeg", ColourPicture(Qt::red, "JPEG"))}),
            OneTrack("Blue #1", {"TITLE=Blue"}),
            OneTrack("Plain", {"TITLE=Plain"}),
            OneTrack("Link", {"ARTIST=Linker", "PERFORMER=Band", "ALBUM=Links", "TITLE=Linked"},
                     {Picture("-->", Server.Url("/green.png"))}),
            OneTrack("Slow", {"TITLE=Slow"}, {Picture("-->", Server.Url("/slow.png"))}),
            OneTrack("Huge", {"TITLE=Huge"}, {Picture("-->", Server.Url("/huge.png"))}),
            OneTrack(
                "FileLink", {"TITLE=File"},
                {Picture("-->", QUrl::fromLocalFile(QString::fromStdString(W.Music("green.png")))
                                    .toString()
                                    .toStdString())}),
            OneTrack("FtpLink", {"TITLE=Ftp"},
                     {Picture("-->",
                              "ftp://127.0.0.1:" + std::to_string(Server.Port()) + "/green.png")}),
            OneTrack("BadJpeg", {"TITLE=Bad"}, {Picture("image/jpeg", "not a JPEG at all")}),
            OneTrack("Mqa", {"TITLE=M", "MQAENCODER=MQAEncoder v1", "ORIGINALSAMPLERATE=88200"}),
            OneTrack("Mqa0", {"TITLE=M0", "MQAENCODER=MQAEncoder v1"}),
            OneTrack("Markup", {"ARTIST=<b>AC&DC</b>", "ALBUM=a < b", "TITLE=<i>T</i> & more"}),
        };
        vecFolders[2].strCover =
            QUrl::fromLocalFile(QString::fromStdString(strBlue)).toString().toStdString();
        return vecFolders;
    }
    void Start()
    {
        W.Start(Folders());
        TempDir::WriteBytes(W.Music("Blue #1/art.png"), ColourPicture(Qt::blue, "PNG"));
        TempDir::WriteBytes(W.Music("green.png"), strGreen);
        W.pWindow->updateTransports("");
    }
    void Select(const std::string &strFolder) { W.pWindow->transportSelected(W.MusicQ(strFolder)); }
    QImage Cover() const { return W.pWindow->labelPicture->pixmap(Qt::ReturnByValue).toImage(); }
    QString Cell(int iRow, int iColumn) const
    {
        const QTableWidgetItem *pItem = W.pWindow->tableTracks->item(iRow, iColumn);
        return pItem != nullptr ? pItem->text() : QString("<none>");
    }
    size_t RequestsFor(const std::string &strTarget) const
    {
        size_t n = 0;
        for (const HttpRequest &Request : Server.Requests())
            if (Request.strTarget == strTarget) n++;
        return n;
    }

    const std::string strGreen;
    WindowLibrary W;
    ScriptedHttpServer Server;
};

} // namespace

TEST_F(WindowTrackList, TheRowsOfAnAlbum)
{
    Start();
    auto *pModel = qobject_cast<clPlayerModel *>(W.Model());
    Select("Twelve");
    QTableWidget *pTable = W.pWindow->tableTracks;
    ASSERT_EQ(pTable->rowCount(), 13);
    const char *const apHeaders[] = {"#", "Length", "Performer / Artist", "Album", "Song"};
    for (int c = 0; c < 5; c++)
        EXPECT_EQ(pTable->horizontalHeaderItem(c)->text(), apHeaders[c]);
    // The track without a number sorts first and has no number cell.
    EXPECT_EQ(pTable->item(0, 0), nullptr);
    EXPECT_EQ(Cell(0, 4), "Bonus");
    for (int i = 1; i <= 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Cell(i, 0), QString("%1").arg(i, 2, 10, QChar('0')));
        EXPECT_EQ(Cell(i, 3), "Twelve");
        EXPECT_EQ(Cell(i, 4), "Song " + QString::number(i));
        // The performer, else the artist.
        EXPECT_EQ(Cell(i, 2), i == 3 ? "Guest" : "Twelve Artist");
    }
    EXPECT_EQ(Cell(1, 1), "0:00");
    EXPECT_EQ(Cell(5, 1), "3:05");
    EXPECT_EQ(Cell(6, 1), "65:00");
    // The model's rows: the track index, the title, the length.
    auto *pTracks = static_cast<clTrackList *>(pModel->tracks());
    ASSERT_EQ(pTracks->rowCount(), 13);
    EXPECT_EQ(pTracks->item(0)->track, 1u);
    EXPECT_EQ(pTracks->item(0)->song, "Bonus");
    EXPECT_EQ(pTracks->item(5)->track, 6u);
    EXPECT_EQ(pTracks->item(5)->time, "3:05");
    // A new source replaces the rows.
    Select("Red");
    EXPECT_EQ(pTable->rowCount(), 1);
    EXPECT_EQ(pTracks->rowCount(), 1);
}

TEST_F(WindowTrackList, PlaylistAdditionsAppendRows)
{
    Start();
    // The PCM mode: a start without stored choices restores "Auto", which
    // has no rate list to refresh.
    W.pWindow->comboBoxMode->setCurrentIndex(1);
    auto *pModel = qobject_cast<clPlayerModel *>(W.Model());
    W.pWindow->setTransport2(TRANSPORT_PLAYLIST, "");
    ASSERT_TRUE(W.pWindow->engine()->IsPlaylist());
    QTableWidget *pTable = W.pWindow->tableTracks;
    // The first entry of an empty playlist refreshes the rate list.
    QSignalSpy Rates(W.pWindow->comboBoxRate->model(), &QAbstractItemModel::rowsInserted);
    W.pWindow->transportSelected(W.MusicQ("Twelve/01.flac"));
    ASSERT_EQ(pTable->rowCount(), 1);
    EXPECT_GT(Rates.count(), 0);
    Rates.clear();
    W.pWindow->transportSelected(W.MusicQ("Twelve/02.flac"));
    W.pWindow->transportSelected(W.MusicQ("Twelve/03.flac"));
    ASSERT_EQ(pTable->rowCount(), 3);
    EXPECT_EQ(Rates.count(), 0);
    std::vector<QTableWidgetItem *> vecBefore;
    for (int r = 0; r < 3; r++)
        vecBefore.push_back(pTable->item(r, 4));
    // Two more: rows for entries 4 and 5, the rows before them kept.
    W.pWindow->transportSelected(W.MusicQ("Red/01.flac"));
    W.pWindow->transportSelected(W.MusicQ("Plain/01.flac"));
    ASSERT_EQ(pTable->rowCount(), 5);
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(pTable->item(r, 4), vecBefore[size_t(r)]);
    EXPECT_EQ(Cell(3, 4), "Red");
    EXPECT_EQ(Cell(4, 4), "Plain");
    // The model's playlist rows: title and bare path.
    auto *pPlaylist = static_cast<clPlayList *>(pModel->playlist());
    ASSERT_EQ(pPlaylist->rowCount(), 5);
    EXPECT_EQ(pPlaylist->item(0)->key, "Song 1");
    EXPECT_EQ(pPlaylist->item(0)->value.toString(), W.MusicQ("Twelve/01.flac"));
    EXPECT_EQ(pPlaylist->item(4)->value.toString(), W.MusicQ("Plain/01.flac"));
    EXPECT_EQ(static_cast<clTrackList *>(pModel->tracks())->rowCount(), 5);
    // Another source: the model keeps the playlist's rows.
    Select("Red");
    EXPECT_EQ(pPlaylist->rowCount(), 5);
}

TEST_F(WindowTrackList, RowSelectionJumpsToTheTrack)
{
    Start();
    Select("Twelve");
    ASSERT_GT(W.pWindow->comboBoxRate->count(), 0);
    QTableWidget *pTable = W.pWindow->tableTracks;
    // SelectTrack 0 is no track.
    W.pWindow->trackActivated2(0);
    EXPECT_EQ(pTable->currentRow(), -1);
    EXPECT_FALSE(W.Action(clMainWindow::ACTION_PLAY)->isChecked());
    // SelectTrack 1: row 0, which starts its track.
    W.pWindow->trackActivated2(1);
    EXPECT_EQ(pTable->currentRow(), 0);
    EXPECT_TRUE(W.Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_FALSE(W.Action(clMainWindow::ACTION_PAUSE)->isChecked());
    EXPECT_NE(W.pWindow->engine()->GetState(), STATE_STOPPED);
    EXPECT_FALSE(W.pWindow->comboBoxRate->isEnabled());
    EXPECT_FALSE(W.Action(clMainWindow::ACTION_RANDOM)->isEnabled());
    W.pWindow->trackActivated2(0);
    EXPECT_EQ(pTable->currentRow(), 0);
    // The model's choice: a row.
    W.pWindow->trackActivated(6);
    EXPECT_EQ(pTable->currentRow(), 6);
    W.pWindow->stopTriggered(false);
    // Without a possible rate nothing starts.
    W.pWindow->comboBoxRate->clear();
    W.pWindow->trackActivated(2);
    EXPECT_FALSE(W.Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_EQ(W.pWindow->engine()->GetState(), STATE_STOPPED);
}

TEST_F(WindowTrackList, TrackInformationAndItsFourteenValues)
{
    Start();
    Select("Link");
    QSignalSpy Changed(W.pWindow.get(), &clMainWindow::trackChanged);
    // Outside the source's tracks nothing happens.
    for (unsigned uTrack : {0u, 2u, 4294967295u})
        W.pWindow->fetchTrackInfo(uTrack);
    EXPECT_EQ(Changed.count(), 0);
    W.pWindow->fetchTrackInfo(1);
    ASSERT_GE(Changed.count(), 1);
    const QList<QVariant> listValues = Changed.first();
    ASSERT_EQ(listValues.size(), 14);
    EXPECT_EQ(listValues.at(1).toString(), "Band");
    EXPECT_EQ(listValues.at(2).toString(), "Linker");
    EXPECT_EQ(listValues.at(3).toString(), "Links");
    EXPECT_EQ(listValues.at(4).toString(), "Linked");
    EXPECT_EQ(listValues.at(5).toUInt(), 44100u);
    EXPECT_EQ(listValues.at(6).toUInt(), 16u);
    EXPECT_EQ(listValues.at(7).toUInt(), 2u);
    EXPECT_FALSE(listValues.at(8).toBool());
    EXPECT_EQ(listValues.at(9).toUInt(), W.pWindow->engine()->GetSampleRate());
    EXPECT_FALSE(listValues.at(10).toBool());
    EXPECT_EQ(listValues.at(11).toString(), W.pWindow->comboBoxMode->currentText());
    EXPECT_EQ(listValues.at(12).toString(), W.pWindow->comboBoxResampling->currentText());
    EXPECT_EQ(listValues.at(13).toString(), W.pWindow->comboBoxDither->currentText());
    // The downloaded cover replaces the one shown and is announced again.
    QTRY_VERIFY_WITH_TIMEOUT(Shows(Cover(), Qt::green), 20000);
    ASSERT_GE(Changed.count(), 2);
    EXPECT_TRUE(Shows(Changed.last().at(0).value<QImage>(), Qt::green));
    EXPECT_EQ(Changed.last().at(4).toString(), "Linked");
}

TEST_F(WindowTrackList, TheFormatTexts)
{
    Start();
    struct Case {
        const char *cpFolder;
        unsigned uOutputRate;
        const char *cpFormat;
    };
    const Case aCases[] = {
        {"Plain", 0, "44.1k / 16 / 2</body></html>"},
        {"Mqa", 0, "44.1k / 16 / 2 [MQA 88.2k]</body></html>"},
        {"Mqa0", 0, "44.1k / 16 / 2 [MQA]</body></html>"},
        {"Plain", 96000, "44.1k / 16 / 2 &#8594; 96k</body></html>"},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpFolder);
        Select(C.cpFolder);
        W.pWindow->updatePlaybackInfoLabel("1:02", 7, C.uOutputRate);
        const QString strText = W.pWindow->labelTrack->text();
        EXPECT_TRUE(strText.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\""));
        EXPECT_TRUE(strText.contains("<b>Time: </b>1:02</font><br><b>Song: </b>"));
        EXPECT_TRUE(strText.contains("<br><b>Limited: </b>7<br><b>Format: </b>"));
        EXPECT_TRUE(strText.endsWith(C.cpFormat)) << strText.toStdString();
    }
}

TEST_F(WindowTrackList, ARisingLimiterCountTurnsTheDialRed)
{
    Start();
    QDial *pDial = W.pWindow->dialVolume;
    const QPalette &Warning = W.pWindow->dialPalette(2);
    const QPalette &Normal = W.pWindow->dialPalette(0);
    ASSERT_NE(Warning.color(QPalette::Button), Normal.color(QPalette::Button));
    pDial->setPalette(Normal);
    W.pWindow->updatePlaybackInfoLabel("0:01", 0, 0);
    EXPECT_EQ(pDial->palette().color(QPalette::Button), Normal.color(QPalette::Button));
    W.pWindow->updatePlaybackInfoLabel("0:02", 3, 0);
    EXPECT_EQ(pDial->palette().color(QPalette::Button), Warning.color(QPalette::Button));
    // An unchanged count leaves the dial as the volume display set it.
    pDial->setPalette(Normal);
    W.pWindow->updatePlaybackInfoLabel("0:03", 3, 0);
    EXPECT_EQ(pDial->palette().color(QPalette::Button), Normal.color(QPalette::Button));
    W.pWindow->updatePlaybackInfoLabel("0:04", 4, 0);
    EXPECT_EQ(pDial->palette().color(QPalette::Button), Warning.color(QPalette::Button));
}

TEST_F(WindowTrackList, TheLabelsFollowTheDisplayUpdate)
{
    Start();
    Select("Twelve");
    QSignalSpy Changed(W.pWindow.get(), &clMainWindow::trackChanged);
    // state, track, last, serial, queued, display m:s, elapsed m:s, length m:s, events
    const auto fnReport = [&](clPositionInfo Info) {
        W.pWindow->engine()->PositionUpdate(Info, nullptr);
        W.pWindow->updateDisplay();
    };
    // Two seconds, so that one of them is new whatever was shown before.
    fnReport({STATE_PLAYING, 4, 12, 0, 0, 4, 4, 0, 4, 5, 0, 0});
    fnReport({STATE_PLAYING, 4, 12, 0, 0, 4, 5, 0, 5, 5, 0, 0});
    ASSERT_EQ(Changed.count(), 1);
    EXPECT_EQ(Changed.last().at(4).toString(), "Song 3");
    EXPECT_EQ(Changed.last().at(1).toString(), "Guest");
    EXPECT_TRUE(W.pWindow->labelAlbum->text().contains(
        "<b>Track: </b>4 / 12</font><br><b>Artist: </b>Twelve Artist<br><b>Performer: "
        "</b>Guest<br><b>Album: </b>Twelve</body></html>"));
    EXPECT_TRUE(
        W.pWindow->labelTrack->text().contains("<b>Time: </b>4:05</font><br><b>Song: </b>Song 3"));
    // Another track: its texts.
    fnReport({STATE_PLAYING, 5, 12, 0, 0, 4, 6, 0, 6, 5, 0, 0});
    ASSERT_EQ(Changed.count(), 2);
    EXPECT_EQ(Changed.last().at(4).toString(), "Song 4");
    // A stop empties the texts and shows zeros.
    W.pWindow->stopTriggered(false);
    EXPECT_TRUE(W.pWindow->labelAlbum->text().contains(
        "<b>Track: </b>00 / 00</font><br><b>Artist: </b><br><b>Performer: </b><br><b>Album: "
        "</b></body></html>"));
    EXPECT_TRUE(W.pWindow->labelTrack->text().contains(
        "<b>Time: </b>00:00</font><br><b>Song: </b><br><b>Limited: </b>0<br><b>Format: "
        "</b></body>"));
}

TEST_F(WindowTrackList, CoversEmbeddedFromTheLibraryAndTheDefault)
{
    Start();
    DebugCapture Debug;
    Select("Red");
    EXPECT_TRUE(Shows(Cover(), Qt::red));
    // No picture of its own: the library's cover file, in a folder with '#'.
    Select("Blue #1");
    EXPECT_TRUE(Shows(Cover(), Qt::blue));
    // Neither: the compiled-in default.
    Select("Plain");
    EXPECT_EQ(Cover(), QPixmap::fromImage(QImage(":/back.jpg")).toImage());
    // Bytes that do not decode leave the cover shown.
    Select("Red");
    Select("BadJpeg");
    EXPECT_TRUE(Shows(Cover(), Qt::red));
    EXPECT_EQ(Debug.Count("failed to load JPEG track image"), 1u);
    // A link: the cover stays until the download replaces it.
    Select("Link");
    EXPECT_TRUE(Shows(Cover(), Qt::red));
    QTRY_VERIFY_WITH_TIMEOUT(Shows(Cover(), Qt::green), 20000);
    EXPECT_EQ(RequestsFor("/green.png"), 1u);
}

TEST_F(WindowTrackList, TagsAreShownAsWritten)
{
    Start();
    Select("Markup");
    W.pWindow->updateTrackInfoLabel("1 / 1");
    W.pWindow->updatePlaybackInfoLabel("0:01", 0, 0);
    const QString strAlbum = W.pWindow->labelAlbum->text();
    EXPECT_TRUE(strAlbum.contains("<b>Artist: </b>&lt;b&gt;AC&amp;DC&lt;/b&gt;<br>"));
    QTextDocument Album;
    Album.setHtml(strAlbum);
    EXPECT_TRUE(Album.toPlainText().contains("Artist: <b>AC&DC</b>"));
    EXPECT_TRUE(Album.toPlainText().contains("Album: a < b"));
    QTextDocument Track;
    Track.setHtml(W.pWindow->labelTrack->text());
    EXPECT_TRUE(Track.toPlainText().contains("Song: <i>T</i> & more"));
}

TEST_F(WindowTrackList, AStaleDownloadLeavesTheNewCover)
{
    Start();
    QSignalSpy Finished(W.pWindow->coverDownloader(), &QNetworkAccessManager::finished);
    Select("Slow");
    QTRY_VERIFY_WITH_TIMEOUT(RequestsFor("/slow.png") == 1u, 20000);
    // Another track is loaded before the reply is complete.
    Select("Red");
    ASSERT_TRUE(Shows(Cover(), Qt::red));
    QTRY_VERIFY_WITH_TIMEOUT(Finished.count() == 1, 20000);
    QApplication::processEvents();
    EXPECT_TRUE(Shows(Cover(), Qt::red));
}

TEST_F(WindowTrackList, OnlyWebAddressesAreFetchedWithinASize)
{
    Start();
    // The outcome of every reply the window's manager finishes.
    std::vector<QNetworkReply::NetworkError> vecErrors;
    QObject::connect(W.pWindow->coverDownloader(), &QNetworkAccessManager::finished,
                     [&vecErrors](QNetworkReply *pReply) { vecErrors.push_back(pReply->error()); });
    Select("Red");
    // "file:" and "ftp:" links fetch nothing and keep the cover.
    Select("FileLink");
    EXPECT_TRUE(Shows(Cover(), Qt::red));
    Select("FtpLink");
    EXPECT_TRUE(Shows(Cover(), Qt::red));
    // A reply larger than the limit is given up.
    Select("Huge");
    QTRY_VERIFY_WITH_TIMEOUT(vecErrors.size() == 1, 20000);
    ASSERT_EQ(vecErrors.size(), 1u);
    EXPECT_EQ(vecErrors[0], QNetworkReply::OperationCanceledError);
    QApplication::processEvents();
    EXPECT_TRUE(Shows(Cover(), Qt::red));
    // A web address is fetched; it is the only reply besides the huge one.
    Select("Link");
    QTRY_VERIFY_WITH_TIMEOUT(Shows(Cover(), Qt::green), 20000);
    ASSERT_EQ(vecErrors.size(), 2u);
    EXPECT_EQ(vecErrors[1], QNetworkReply::NoError);
    EXPECT_EQ(Server.Requests().size(), 2u);
}

TEST_F(WindowTrackList, TheModelGoesBackToNoTracks)
{
    Start();
    auto *pModel = qobject_cast<clPlayerModel *>(W.Model());
    W.pWindow->setTransport2(TRANSPORT_PLAYLIST, "");
    W.pWindow->transportSelected(W.MusicQ("Red/01.flac"));
    ASSERT_EQ(static_cast<clPlayList *>(pModel->playlist())->rowCount(), 1);
    QSignalSpy Changed(W.pWindow.get(), &clMainWindow::trackChanged);
    W.pWindow->resetModelTrackInfo();
    ASSERT_EQ(Changed.count(), 1);
    EXPECT_EQ(Changed.last().at(0).value<QImage>(), QImage(":/back.jpg"));
    for (int i = 1; i <= 4; i++)
        EXPECT_EQ(Changed.last().at(i).toString(), "");
    EXPECT_EQ(Changed.last().at(5).toUInt(), 0u);
    // Then the current source's rows again.
    EXPECT_EQ(static_cast<clTrackList *>(pModel->tracks())->rowCount(), 1);
    EXPECT_EQ(static_cast<clPlayList *>(pModel->playlist())->rowCount(), 1);
}
