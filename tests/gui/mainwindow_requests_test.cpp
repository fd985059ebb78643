// The window's answers to remote requests, read over a real loopback
// connection: the single-element answers with and without an engine, the
// display mode, the status push, the library with the covers it names
// (pictures only, wherever they lie), a directory's picture, the current source's
// track list, and list answers that fail half-way and still end whole.
#include "gui/mainwindow.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogs/librarytree.h"
#include "gui/remote/controlserver.h"
#include "gui/version.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/control_client.h"
#include "tests/support/flac_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/open_watch.h"
#include "tests/support/qt_application.h"
#include "tests/support/stub_transport.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_engine.h"
#include "tests/support/window_fixture.h"

namespace {

const char *const kSettings = "<?xml version=\"1.0\"?>\n<settings>"
                              "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
                              "<wasapi endpoint=\"capture\"/></engine>"
                              "<interface verbose_fs=\"0\"/></settings>\n";

// A few real header bytes of each kind, then bytes that tell the files apart.
std::string Jpeg(const std::string &strTag)
{
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 15) + strTag;
}
std::string Png(const std::string &strTag)
{
    return std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16) + strTag;
}

std::string Base64(const std::string &strBytes)
{
    return QByteArray::fromStdString(strBytes).toBase64().toStdString();
}

// A file URL as the library scan stores it ("#" and "%" escaped).
std::string FileUrl(const std::string &strPath)
{
    return QUrl::fromLocalFile(QString::fromStdString(strPath)).toString().toUtf8().toStdString();
}

const char *const kAbsent = "(absent)";
// A tag text with markup characters and a line break: the answer stays one
// well-formed line.
const char *const kOddSong = "Rock & Roll <live> \"one\"\nsecond line";

std::string Attribute(clXmlElement &Element, const char *cpName)
{
    clString *pValue = nullptr;
    return Element.TryGetAttribute(&pValue, cpName) ? std::string(pValue->c_str()) : kAbsent;
}

std::vector<clXmlElement *> Children(clXmlElement &Element, const char *cpName)
{
    std::vector<clXmlElement *> vecChildren;
    for (clXmlElement *pChild : Element.listElements)
        if (pChild->strName == cpName) vecChildren.push_back(pChild);
    return vecChildren;
}

// One library directory of the fixture and what the two picture answers give.
struct DirectoryCase {
    std::string strPath;
    std::string strGet;     // bytes behind LibraryGet's cover text; empty: no cover text
    std::string strPicture; // bytes of LibraryPicture
};

// The engine with scripted answers, for the values of the answers.
class clScriptedEngine : public clTestEngine {
public:
    explicit clScriptedEngine(clXmlElement *pSettings) : clTestEngine(pSettings) {}
    ~clScriptedEngine() override { lState.store(STATE_STOPPED); }
    bool GetSDM() override { return true; }
    uint32_t GetSampleRate() override { return 5644800; }
    double GetVolume(bool *pbInvert) override
    {
        if (pbInvert != nullptr) *pbInvert = true;
        return -12.5;
    }
    bool GetConv() override { return true; }
    int32_t GetRepeat() override { return REPEAT_ALL; }
    int32_t GetTransportType() override { return TRANSPORT_WAV; }
    clString GetTransportArg() override { return clString("/Musik/\xC3\x84rger"); }
    void GetPositionInfo(clPositionInfo &Info) override { Info = Position; }
    bool IsPlaylist() override { return bPlaylist; }

    clPositionInfo Position{};
    bool bPlaylist = false;
};

// A source of three tracks whose second one cannot be named.
class clFailingSource : public clStubTransport {
public:
    clFailingSource()
    {
        for (const char *cpFile : {"a.flac", "b.flac", "c.flac"})
            Tracks().push_back(MakeTrack(cpFile, 44100, 44100, 0, cpFile));
        Folder() = "/music/";
    }
    const char *GetTrackName(uint32_t n) override
    {
        if (n == 2) throw clXTransport("clStubTransport::GetTrackName(): unreadable");
        return clStubTransport::GetTrackName(n);
    }
};

class WindowRequests : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        SetUpApplication(AURIVALE_VERSION);
        Music = Root / "Music";
        ::mkdir(Music.c_str(), 0755);
        ::mkdir((Root / "Private").c_str(), 0755);
        BuildLibrary();
        MakeWindow();
        TempDir::WriteBytes(Root / "settings.xml", kSettings);
        pWindow->initialize();
        pWindow->setupActions();
        pServer = pWindow->controlServer();
        // Any free port: the window's own port is the deferred start-up's.
        ASSERT_TRUE(pServer->listen(false, 0));
        ASSERT_TRUE(Client.Connect(AF_INET, pServer->listenPortIPv4()));
        ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    }
    void TearDown() override
    {
        Client.Close();
        if (pWindow->playerEngine() == nullptr)
            pWindow->setEngineForTest(nullptr); // a scripted engine
        EndWindow();
    }

    std::string Dir(const std::string &strName) const { return Music + "/" + strName; }
    void Flac(const std::string &strFile, std::vector<std::string> vecComments,
              std::vector<stFlacPicture> vecPictures = {})
    {
        stFlacSpec Spec;
        Spec.uFrames = 4410;
        Spec.uBlockSize = 1152;
        Spec.vecComments = std::move(vecComments);
        Spec.vecPictures = std::move(vecPictures);
        WriteFlacFile(strFile, Spec);
    }
    // A library directory element: its path, its cover attribute (null:
    // none) and the case it makes.
    clXmlElement &AddDirectory(const std::string &strName, const char *cpCover,
                               const std::string &strGet, const std::string &strPicture)
    {
        const std::string strPath = strName.find('/') == 0 ? strName : Dir(strName);
        auto *pDirectory = new clXmlElement("directory");
        pDirectory->SetAttribute("path", strPath.c_str());
        pDirectory->SetAttribute("album", strName.c_str());
        if (cpCover != nullptr) pDirectory->SetAttribute("cover", cpCover);
        Library.AddElement(pDirectory);
        vecCases.push_back({strPath, strGet, strPicture});
        return *pDirectory;
    }
    // A folder of the music tree with one FLAC file and a cover file.
    std::string Folder(const std::string &strName, const std::string &strCoverName = "",
                       const std::string &strCover = "")
    {
        ::mkdir(Dir(strName).c_str(), 0755);
        Flac(Dir(strName) + "/01.flac", {"TITLE=One"});
        if (!strCoverName.empty()) TempDir::WriteBytes(Dir(strName) + "/" + strCoverName, strCover);
        return Dir(strName);
    }

    void BuildLibrary()
    {
        // A full directory: every attribute, two files, a cover file.
        ::mkdir(Dir("Album A").c_str(), 0755);
        Flac(Dir("Album A") + "/01.flac", {"TITLE=One", "ARTIST=Artist A"});
        Flac(Dir("Album A") + "/02.flac", {"TITLE=Two", "ARTIST=Artist A"});
        TempDir::WriteBytes(Dir("Album A") + "/cover.jpg", Jpeg("album A"));
        clXmlElement &Full = AddDirectory("Album A", FileUrl(Dir("Album A/cover.jpg")).c_str(),
                                          Jpeg("album A"), Jpeg("album A"));
        for (const auto &Attr :
             std::vector<std::pair<const char *, const char *>>{{"artist", "Artist A"},
                                                                {"performer", "Orchestra"},
                                                                {"genre", "Classical"},
                                                                {"date", "1999"},
                                                                {"rate", "96000"},
                                                                {"bits", "24"},
                                                                {"channels", "2"}})
            Full.SetAttribute(Attr.first, Attr.second);
        for (int i = 1; i <= 2; i++) {
            auto *pFile = new clXmlElement("file");
            pFile->SetAttribute("name", i == 1 ? "01.flac" : "02.flac");
            pFile->SetAttribute("song", i == 1 ? kOddSong : "Two");
            pFile->SetAttribute("artist", "Artist A");
            pFile->SetAttribute("performer", "Soloist");
            pFile->SetAttribute("genre", "Classical");
            pFile->SetAttribute("date", "1999");
            pFile->SetAttribute("length", i == 1 ? "0.1" : "215.25");
            pFile->SetAttribute("number", i == 1 ? "1" : "2");
            Full.AddElement(pFile);
        }
        Full.AddElement(new clXmlElement("notafile"));
        Library.AddElement(new clXmlElement("notadirectory"));

        // No cover: the first track's embedded picture, or nothing.
        ::mkdir(Dir("Embedded").c_str(), 0755);
        Flac(Dir("Embedded") + "/01.flac", {"TITLE=Pictured"},
             {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/jpeg", Jpeg("embedded")}});
        Flac(Dir("Embedded") + "/02.flac", {"TITLE=Second"},
             {{FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/jpeg", Jpeg("second")}});
        AddDirectory("Embedded", nullptr, Jpeg("embedded"), Jpeg("embedded"));
        Folder("Bare");
        AddDirectory("Bare", nullptr, "", "");
        // A cover file that is not there.
        Folder("Missing");
        AddDirectory("Missing", FileUrl(Dir("Missing/cover.jpg")).c_str(), "", "");
        // A plain path: only the picture answer reads it (the browser adds the scheme).
        Folder("Plain", "cover.png", Png("plain"));
        AddDirectory("Plain", Dir("Plain/cover.png").c_str(), "", Png("plain"));
        // Names outside ASCII, and names that a URL escapes.
        const std::string strUnicode = "\xC3\x9Cn\xC3\xAF"
                                       "c\xC3\xB8"
                                       "d\xC3\xA9 \xC3\x84";
        Folder(strUnicode, "cover.jpg", Jpeg("unicode"));
        AddDirectory(strUnicode, FileUrl(Dir(strUnicode + "/cover.jpg")).c_str(), Jpeg("unicode"),
                     Jpeg("unicode"));
        Folder("Hash #1", "cover.jpg", Jpeg("hash"));
        AddDirectory("Hash #1", FileUrl(Dir("Hash #1/cover.jpg")).c_str(), Jpeg("hash"),
                     Jpeg("hash"));
        Folder("Half 50%", "cover.jpg", Jpeg("percent"));
        AddDirectory("Half 50%", FileUrl(Dir("Half 50%/cover.jpg")).c_str(), Jpeg("percent"),
                     Jpeg("percent"));
        Folder("Upper", "Cover.JPG", Jpeg("upper"));
        AddDirectory("Upper", FileUrl(Dir("Upper/Cover.JPG")).c_str(), Jpeg("upper"),
                     Jpeg("upper"));
        // A link to a picture in the same folder is that picture.
        Folder("Link in", "real.png", Png("link in"));
        ::symlink("real.png", Dir("Link in/cover.png").c_str());
        AddDirectory("Link in", FileUrl(Dir("Link in/cover.png")).c_str(), Png("link in"),
                     Png("link in"));
        // A playlist entry's cover lies beside the playlist file.
        ::mkdir(Dir("Lists").c_str(), 0755);
        TempDir::WriteBytes(Dir("Lists/list.m3u"), "#EXTM3U\n");
        TempDir::WriteBytes(Dir("Lists/cover.png"), Png("list"));
        AddDirectory("Lists/list.m3u", FileUrl(Dir("Lists/cover.png")).c_str(), Png("list"),
                     Png("list"));

        // Named by the library outside the directory's folder: served wherever they lie.
        ::mkdir((Root / "Elsewhere").c_str(), 0755);
        TempDir::WriteBytes(Root / "Elsewhere/far.jpg", Jpeg("far"));
        TempDir::WriteBytes(Root / "Elsewhere/photo.png", Png("photo"));
        Folder("Outside");
        AddDirectory("Outside", FileUrl(Root / "Elsewhere/far.jpg").c_str(), Jpeg("far"),
                     Jpeg("far"));
        Folder("Link out");
        ::symlink((Root / "Elsewhere/photo.png").c_str(), Dir("Link out/cover.png").c_str());
        AddDirectory("Link out", FileUrl(Dir("Link out/cover.png")).c_str(), Png("photo"),
                     Png("photo"));
        Folder("Deeper");
        ::mkdir(Dir("Deeper/art").c_str(), 0755);
        TempDir::WriteBytes(Dir("Deeper/art/cover.jpg"), Jpeg("deeper"));
        AddDirectory("Deeper", FileUrl(Dir("Deeper/art/cover.jpg")).c_str(), Jpeg("deeper"),
                     Jpeg("deeper"));
        // The type is the signature's, whatever the name says.
        Folder("Named", "cover.txt", Jpeg("named"));
        AddDirectory("Named", FileUrl(Dir("Named/cover.txt")).c_str(), Jpeg("named"),
                     Jpeg("named"));

        // Refused: no cover. A picture that the library does not name is
        // never opened.
        TempDir::WriteBytes(Root / "Private/unnamed.jpg", Jpeg("unnamed"));
        Folder("Text", "cover.jpg", "just some text, not a picture");
        AddDirectory("Text", FileUrl(Dir("Text/cover.jpg")).c_str(), "", "");
        Folder("Fifo");
        ::mkfifo(Dir("Fifo/cover.jpg").c_str(), 0600);
        AddDirectory("Fifo", FileUrl(Dir("Fifo/cover.jpg")).c_str(), "", "");
        // Beyond the picture limit (a sparse file: nothing is written).
        Folder("Huge", "cover.jpg", Jpeg("huge"));
        ::truncate(Dir("Huge/cover.jpg").c_str(), (64 << 20) + 1);
        AddDirectory("Huge", FileUrl(Dir("Huge/cover.jpg")).c_str(), "", "");
        // The library names the private folder itself as a directory and a
        // key in it as the cover: only its first bytes are read, and it is no
        // picture.
        TempDir::WriteBytes(Root / "Private/id_key", "-----BEGIN PRIVATE KEY-----");
        AddDirectory(Root / "Private", FileUrl(Root / "Private/id_key").c_str(), "", "");

        Library.WriteFile((Root / "library.xml").c_str());
    }
    // What the source browser keeps for every directory.
    void FillCovers()
    {
        const std::unique_ptr<clXmlElement> pLibrary = pWindow->libraryTree()->ToElement();
        for (clXmlElement *pDirectory : Children(*pLibrary, "directory")) {
            const QString strPath = QString::fromUtf8(pDirectory->GetAttribute("path").c_str());
            clString *pCover = nullptr;
            QString strCover;
            if (pDirectory->TryGetAttribute(&pCover, "cover")) {
                strCover = QString::fromUtf8(pCover->c_str());
                if (!strCover.startsWith("file://")) strCover = "file://" + strCover;
            }
            pWindow->setCoverForTest(strPath, strCover);
        }
    }

    // Emits a request on the GUI thread and reads the reply line (empty: none).
    std::string Ask(const std::function<void()> &fnRequest)
    {
        fnRequest();
        std::string strLine;
        ServeWhile([&] { strLine = Client.ReadLine(); });
        return strLine;
    }
    // Whether nothing came within 200 ms of the request.
    bool Unanswered(const std::function<void()> &fnRequest)
    {
        fnRequest();
        bool bSilent = false;
        ServeWhile([&] { bSilent = Client.Silent(200); });
        return bSilent;
    }
    std::unique_ptr<clXmlElement> Parse(const std::string &strLine)
    {
        auto pReply = std::make_unique<clXmlElement>();
        EXPECT_FALSE(strLine.empty()) << "no reply";
        try {
            pReply->ParseString(clString(strLine.c_str()));
        } catch (const std::exception &X) {
            ADD_FAILURE() << "not one document: " << X.what() << ": " << strLine;
        }
        return pReply;
    }
    std::map<std::string, std::string> Attributes(const std::string &strLine)
    {
        std::map<std::string, std::string> mapOut;
        auto pReply = Parse(strLine);
        for (const auto &Attr : pReply->mapAttributes)
            mapOut[Attr.first.c_str()] = Attr.second.c_str();
        mapOut["(element)"] = pReply->strName.c_str();
        return mapOut;
    }
    // The picture answer for a path: its byte count line, then the bytes.
    std::string Picture(const std::string &strPath)
    {
        emit pServer->libraryPicture(QString::fromStdString(strPath));
        std::string strBytes = "(no answer)";
        ServeWhile([&] {
            clXmlElement Reply;
            if (!Client.ReadReply(Reply)) return;
            strBytes.clear();
            const std::string strSize = Attribute(Reply, "size");
            EXPECT_EQ(std::string(Reply.strName.c_str()), "LibraryPicture");
            if (!Client.ReadBytes(std::stoul(strSize), strBytes)) strBytes = "(short)";
        });
        return strBytes;
    }
    // A new connection (making an engine drops the client).
    void Reconnect()
    {
        Client.Close();
        ASSERT_TRUE(ServeUntil([&] { return !pServer->hasClient(); }));
        ASSERT_TRUE(Client.Connect(AF_INET, pServer->listenPortIPv4()));
        ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    }
    // The scripted engine becomes the window's engine.
    void UseScripted()
    {
        pScripted = std::make_unique<clScriptedEngine>(&EngineSettings);
        pWindow->setEngineForTest(pScripted.get());
    }

    LogCapture Log;
    std::string Music;
    clXmlElement Library{"library"};
    std::vector<DirectoryCase> vecCases;
    clXmlElement EngineSettings{"engine"};
    std::unique_ptr<clScriptedEngine> pScripted;
    clControlServer *pServer = nullptr;
    ControlClient Client;
};

// Fills a combo without reaching the window's selection slots.
void Fill(QComboBox *pCombo, int iItems, int iCurrent)
{
    pCombo->blockSignals(true);
    for (int i = 0; i < iItems; i++)
        pCombo->addItem(QString::number(i), QVariant(i));
    pCombo->setCurrentIndex(iCurrent);
    pCombo->blockSignals(false);
}

} // namespace

TEST_F(WindowRequests, TheSingleElementAnswersWithAndWithoutAnEngine)
{
    Fill(pWindow->comboBoxResampling, 4, 3);
    Fill(pWindow->comboBoxDither, 3, 1);
    pWindow->comboBoxRate->blockSignals(true);
    pWindow->comboBoxRate->clear();
    pWindow->comboBoxRate->blockSignals(false);
    pWindow->dialVolume->setRange(-80, 6);
    pWindow->dialVolume->setEnabled(false);
    pWindow->toolbarAction(clMainWindow::ACTION_RANDOM)->setChecked(true);
    const int iMode = pWindow->comboBoxMode->currentIndex();

    using tAnswer = std::map<std::string, std::string>;
    struct Case {
        const char *cpRequest;
        std::function<void()> fnRequest;
        tAnswer mapWithout; // empty: no answer
        tAnswer mapWith;
    };
    const std::string strMode = std::to_string(iMode);
    const Case aCases[] = {
        {"GetInfo",
         [&] { emit pServer->getInfo(); },
         {{"(element)", "GetInfo"},
          {"product", "Aurivale Desktop"},
          {"version", "3.25.6"},
          {"platform", "Linux"}},
         {{"(element)", "GetInfo"},
          {"product", "Aurivale Desktop"},
          {"version", "3.25.6"},
          {"platform", "Linux"}}},
        {"State",
         [&] { emit pServer->state(); },
         {{"(element)", "State"},
          {"state", "0"},
          {"mode", strMode},
          {"filter", "3"},
          {"shaper", "1"},
          {"rate", "-1"},
          {"volume", "0"},
          {"active_mode", "0"},
          {"active_rate", "0"},
          {"invert", "0"},
          {"convolution", "0"},
          {"repeat", "0"},
          {"random", "0"}},
         {{"(element)", "State"},
          {"state", "1"},
          {"mode", strMode},
          {"filter", "3"},
          {"shaper", "1"},
          {"rate", "-1"},
          {"volume", "-12.5"},
          {"active_mode", "1"},
          {"active_rate", "5644800"},
          {"invert", "1"},
          {"convolution", "1"},
          {"repeat", "2"},
          {"random", "1"}}},
        {"Status",
         [&] { emit pServer->status(); },
         {},
         {{"(element)", "Status"},
          {"state", "1"},
          {"track", "7"},
          {"min", "3"},
          {"sec", "41"},
          {"volume", "-12.5"},
          {"clips", "9"}}},
        {"VolumeRange",
         [&] { emit pServer->volumeRange(); },
         {{"(element)", "VolumeRange"}, {"min", "-80"}, {"max", "6"}, {"enabled", "0"}},
         {{"(element)", "VolumeRange"}, {"min", "-80"}, {"max", "6"}, {"enabled", "0"}}},
        {"GetDisplay",
         [&] { emit pServer->getDisplay(); },
         {},
         {{"(element)", "GetDisplay"}, {"value", "2"}}},
        {"GetTransport",
         [&] { emit pServer->getTransport(); },
         {{"(element)", "GetTransport"}, {"value", "0"}, {"arg", ""}},
         {{"(element)", "GetTransport"}, {"value", "4"}, {"arg", "/Musik/\xC3\x84rger"}}},
        {"PlaylistGet", [&] { emit pServer->playlistGet(true); }, {}, {}},
    };
    for (const bool bEngine : {false, true}) {
        if (bEngine) {
            UseScripted();
            pScripted->lState.store(STATE_PAUSED);
            pScripted->Position.lState = STATE_PAUSED;
            pScripted->Position.lTrack = 7;
            pScripted->Position.lDisplayMinutes = 3;
            pScripted->Position.lDisplaySeconds = 41;
            pScripted->Position.lElapsedMinutes = 1; // not in the answer
            pScripted->Position.lEvents = 9;
            pScripted->SetDisplay(2);
        }
        for (const Case &C : aCases) {
            SCOPED_TRACE(std::string(C.cpRequest) + (bEngine ? " with an engine" : " without"));
            const tAnswer &mapExpected = bEngine ? C.mapWith : C.mapWithout;
            if (std::string(C.cpRequest) == "PlaylistGet" && bEngine) continue; // below
            if (mapExpected.empty()) {
                EXPECT_TRUE(Unanswered(C.fnRequest));
                continue;
            }
            EXPECT_EQ(Attributes(Ask(C.fnRequest)), mapExpected);
        }
    }
    // The dial's state as it stands.
    pWindow->dialVolume->setEnabled(true);
    pWindow->dialVolume->setRange(-60, 0);
    EXPECT_EQ(
        Attributes(Ask([&] { emit pServer->volumeRange(); })),
        (tAnswer{{"(element)", "VolumeRange"}, {"min", "-60"}, {"max", "0"}, {"enabled", "1"}}));
    EXPECT_EQ(Log.CountPrefix("clMainWindow::"), 0u);
}

TEST_F(WindowRequests, AnEngineOperationThatFailsEndsTheAnswerWithItsLogLine)
{
    // An engine without an output: the state cannot be read.
    clXmlElement Settings("engine");
    clTestEngine Bare(&Settings);
    pWindow->setEngineForTest(&Bare);
    EXPECT_TRUE(Unanswered([&] { emit pServer->state(); }));
    ASSERT_EQ(Log.CountPrefix("clMainWindow::stateRequested(): "), 1u);
    // The connection goes on.
    EXPECT_EQ(Attributes(Ask([&] { emit pServer->getInfo(); }))["platform"], "Linux");
    pWindow->setEngineForTest(nullptr);
}

TEST_F(WindowRequests, SetDisplayKeepsTheModeModuloThreeAndChecksItsButton)
{
    pWindow->radioButtonTime->setChecked(true);
    // Without an engine nothing happens.
    EXPECT_TRUE(Unanswered([&] { emit pServer->setDisplay(1); }));
    EXPECT_TRUE(pWindow->radioButtonTime->isChecked());

    UseScripted();
    const struct {
        int iValue;
        int iStored;
        QRadioButton *pButton;
    } aCases[] = {{4, 1, pWindow->radioButtonRemain},
                  {0, 0, pWindow->radioButtonTime},
                  {5, 2, pWindow->radioButtonTotalRemain},
                  {-1, 0, pWindow->radioButtonTime},
                  {1, 1, pWindow->radioButtonRemain}};
    for (const auto &C : aCases) {
        SCOPED_TRACE(C.iValue);
        // The server confirms the command itself: the window sends nothing.
        EXPECT_TRUE(Unanswered([&] { emit pServer->setDisplay(C.iValue); }));
        EXPECT_EQ(pScripted->GetDisplay(), C.iStored);
        EXPECT_TRUE(C.pButton->isChecked());
    }
    // The window keeps the mode: the next engine starts with it.
    emit pServer->setDisplay(4);
    pWindow->setEngineForTest(nullptr);
    pWindow->createEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    EXPECT_EQ(pWindow->engine()->GetDisplay(), DISPLAY_REMAINING);
}

TEST_F(WindowRequests, TheStatusPushCarriesTheSixValuesAtEveryPositionUpdate)
{
    UseScripted();
    QSignalSpy Spy(pWindow.get(), &clMainWindow::statusChanged);
    const struct {
        int32_t lState, lTrack, lMinutes, lSeconds, lEvents;
    } aCases[] = {{STATE_STOPPED, 0, 0, 0, 0},
                  {STATE_PLAYING, 3, 2, 5, 0},
                  {STATE_PLAYING, 3, 2, 5, 1},
                  {STATE_PAUSED, 4, 0, 59, 17}};
    int iCount = 0;
    for (const auto &C : aCases) {
        pScripted->Position = clPositionInfo{};
        pScripted->Position.lState = C.lState;
        pScripted->Position.lTrack = C.lTrack;
        pScripted->Position.lLastTrack = 4;
        pScripted->Position.lDisplayMinutes = C.lMinutes;
        pScripted->Position.lDisplaySeconds = C.lSeconds;
        pScripted->Position.lEvents = C.lEvents;
        pWindow->updateDisplay();
        ASSERT_EQ(Spy.count(), ++iCount);
        const QList<QVariant> Args = Spy.last();
        ASSERT_EQ(Args.size(), 6);
        EXPECT_EQ(Args[0].toInt(), C.lState);
        EXPECT_EQ(Args[1].toUInt(), unsigned(C.lTrack));
        EXPECT_EQ(Args[2].toInt(), C.lMinutes);
        EXPECT_EQ(Args[3].toInt(), C.lSeconds);
        EXPECT_EQ(Args[4].toDouble(), -12.5);
        EXPECT_EQ(Args[5].toUInt(), unsigned(C.lEvents));
    }
}

TEST_F(WindowRequests, LibraryGetListsEveryDirectoryAndWithoutPicturesOpensNoFile)
{
    OpenWatch Watch;
    ASSERT_TRUE(Watch.Valid());
    for (const DirectoryCase &C : vecCases) {
        struct stat Stat;
        if (::stat(C.strPath.c_str(), &Stat) == 0 && S_ISDIR(Stat.st_mode)) {
            ASSERT_TRUE(Watch.Add(C.strPath)) << C.strPath;
        }
    }
    ASSERT_TRUE(Watch.Add(Dir("Lists")));
    Watch.Opened();

    const std::string strLine = Ask([&] { emit pServer->libraryGet(false); });
    EXPECT_EQ(Watch.Opened(), std::vector<std::string>{});
    auto pReply = Parse(strLine);
    EXPECT_EQ(std::string(pReply->strName.c_str()), "LibraryGet");
    const std::vector<clXmlElement *> vecDirectories = Children(*pReply, "LibraryDirectory");
    ASSERT_EQ(vecDirectories.size(), vecCases.size());
    for (size_t i = 0; i < vecCases.size(); i++) {
        EXPECT_EQ(Attribute(*vecDirectories[i], "path"), vecCases[i].strPath);
        EXPECT_EQ(Attribute(*vecDirectories[i], "cover"), kAbsent) << vecCases[i].strPath;
    }
    // The full directory with its files, as the library holds them.
    clXmlElement &Full = *vecDirectories[0];
    const std::map<std::string, std::string> mapFull = {
        {"path", Dir("Album A")}, {"artist", "Artist A"}, {"performer", "Orchestra"},
        {"album", "Album A"},     {"genre", "Classical"}, {"date", "1999"},
        {"rate", "96000"},        {"bits", "24"},         {"channels", "2"}};
    for (const auto &Attr : mapFull)
        EXPECT_EQ(Attribute(Full, Attr.first.c_str()), Attr.second) << Attr.first;
    const std::vector<clXmlElement *> vecFiles = Children(Full, "LibraryFile");
    ASSERT_EQ(vecFiles.size(), 2u);
    EXPECT_EQ(Full.listElements.size(), 2u);
    const std::map<std::string, std::string> mapFile = {
        {"name", "02.flac"},    {"song", "Two"},  {"artist", "Artist A"}, {"performer", "Soloist"},
        {"genre", "Classical"}, {"date", "1999"}, {"length", "215.25"},   {"number", "2"}};
    for (const auto &Attr : mapFile)
        EXPECT_EQ(Attribute(*vecFiles[1], Attr.first.c_str()), Attr.second) << Attr.first;
    EXPECT_EQ(Attribute(*vecFiles[0], "length"), "0.1");
    // The writers receive the tag text as it is; clients read it with its
    // markup as entity references.
    EXPECT_EQ(Attribute(*vecFiles[0], "song"),
              QString::fromUtf8(kOddSong).toHtmlEscaped().toStdString());
    // A directory with only a path and an album: no numbers, no files.
    EXPECT_EQ(Attribute(*vecDirectories[1], "rate"), kAbsent);
    EXPECT_TRUE(vecDirectories[1]->listElements.empty());
}

TEST_F(WindowRequests, LibraryGetWithPicturesReadsTheCoversTheLibraryNames)
{
    OpenWatch Watch;
    ASSERT_TRUE(Watch.Valid());
    ASSERT_TRUE(Watch.Add(Root / "Private"));
    const std::string strLine = Ask([&] { emit pServer->libraryGet(true); });
    // Of the private folder only the key that the library names was opened.
    EXPECT_EQ(Watch.Opened(), std::vector<std::string>{Root / "Private/id_key"});
    auto pReply = Parse(strLine);
    const std::vector<clXmlElement *> vecDirectories = Children(*pReply, "LibraryDirectory");
    ASSERT_EQ(vecDirectories.size(), vecCases.size());
    for (size_t i = 0; i < vecCases.size(); i++) {
        SCOPED_TRACE(vecCases[i].strPath);
        EXPECT_EQ(Attribute(*vecDirectories[i], "path"), vecCases[i].strPath);
        EXPECT_EQ(Attribute(*vecDirectories[i], "cover"),
                  vecCases[i].strGet.empty() ? kAbsent : Base64(vecCases[i].strGet));
    }
    // A missing cover, a refused one and a folder without pictures log nothing.
    EXPECT_EQ(Log.CountPrefix("clMainWindow::"), 0u);
    // The next request on the connection is answered.
    EXPECT_EQ(Attributes(Ask([&] { emit pServer->getInfo(); }))["product"], "Aurivale Desktop");
}

TEST_F(WindowRequests, LibraryPictureAnswersTheNamedCoverOrNone)
{
    FillCovers();
    OpenWatch Watch;
    ASSERT_TRUE(Watch.Valid());
    ASSERT_TRUE(Watch.Add(Root / "Private"));
    for (const DirectoryCase &C : vecCases) {
        SCOPED_TRACE(C.strPath);
        EXPECT_EQ(Picture(C.strPath), C.strPicture);
    }
    EXPECT_EQ(Watch.Opened(), std::vector<std::string>{Root / "Private/id_key"});
    ASSERT_TRUE(Watch.Add(Root / "Elsewhere"));
    // Not a library directory: zero bytes, with nothing opened, even for a
    // folder with a picture, a picture itself or a cover the library names.
    for (const std::string &strPath :
         {Dir("Embedded/"), Root / "Private/unnamed.jpg", Root / "Elsewhere/far.jpg",
          Root / "Elsewhere", std::string()}) {
        SCOPED_TRACE(strPath);
        EXPECT_EQ(Picture(strPath), "");
    }
    EXPECT_EQ(Watch.Opened(), std::vector<std::string>{});
    EXPECT_EQ(Log.CountPrefix("clMainWindow::"), 0u);
    EXPECT_EQ(Attributes(Ask([&] { emit pServer->getInfo(); }))["version"], "3.25.6");
}

TEST_F(WindowRequests, PlaylistGetListsTheCurrentSource)
{
    pWindow->createEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    Reconnect();
    ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_FLAC, clString(Dir("Embedded").c_str())));
    struct Entry {
        std::string strIndex, strUri, strSong, strPicture;
    };
    const std::vector<Entry> vecFolder = {
        {"1", FileUrl(Dir("Embedded/01.flac")), "Pictured", Base64(Jpeg("embedded"))},
        {"2", FileUrl(Dir("Embedded/02.flac")), "Second", Base64(Jpeg("second"))}};
    // The command as a client sends it: pictures unless "picture" is 0.
    for (const char *cpCommand : {"<PlaylistGet/>\n", "<PlaylistGet picture=\"0\"/>\n"}) {
        SCOPED_TRACE(cpCommand);
        const bool bPictures = std::string(cpCommand).find("\"0\"") == std::string::npos;
        std::string strLine;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(cpCommand));
            strLine = Client.ReadLine();
        });
        auto pReply = Parse(strLine);
        EXPECT_EQ(std::string(pReply->strName.c_str()), "PlaylistGet");
        EXPECT_EQ(Attribute(*pReply, "album"), "1");
        const std::vector<clXmlElement *> vecItems = Children(*pReply, "PlaylistItem");
        ASSERT_EQ(vecItems.size(), vecFolder.size());
        for (size_t i = 0; i < vecItems.size(); i++) {
            EXPECT_EQ(Attribute(*vecItems[i], "index"), vecFolder[i].strIndex);
            EXPECT_EQ(QUrl(QString::fromStdString(Attribute(*vecItems[i], "uri"))).toLocalFile(),
                      QUrl(QString::fromStdString(vecFolder[i].strUri)).toLocalFile());
            EXPECT_EQ(Attribute(*vecItems[i], "song"), vecFolder[i].strSong);
            EXPECT_EQ(Attribute(*vecItems[i], "length"), "0.100");
            EXPECT_EQ(Attribute(*vecItems[i], "picture"),
                      bPictures ? vecFolder[i].strPicture : kAbsent);
        }
    }

    // The playlist as the current source.
    pWindow->engine()->SetTransport(TRANSPORT_PLAYLIST, clString());
    ASSERT_TRUE(pWindow->engine()->IsPlaylist());
    ASSERT_TRUE(pWindow->engine()->PlaylistAddFile(clString(Dir("Album A/02.flac").c_str())));
    auto pReply = Parse(Ask([&] { emit pServer->playlistGet(true); }));
    EXPECT_EQ(Attribute(*pReply, "album"), "0");
    const std::vector<clXmlElement *> vecItems = Children(*pReply, "PlaylistItem");
    ASSERT_EQ(vecItems.size(), 1u);
    EXPECT_EQ(Attribute(*vecItems[0], "index"), "1");
    EXPECT_EQ(Attribute(*vecItems[0], "song"), "Two");
    EXPECT_EQ(Attribute(*vecItems[0], "artist"), "Artist A");
    EXPECT_EQ(Attribute(*vecItems[0], "picture"), kAbsent);

    // No source selected: an empty list.
    ASSERT_FALSE(pWindow->engine()->SetTransport(TRANSPORT_NONE, clString()));
    pReply = Parse(Ask([&] { emit pServer->playlistGet(true); }));
    EXPECT_EQ(Attribute(*pReply, "album"), "1");
    EXPECT_TRUE(pReply->listElements.empty());
}

TEST_F(WindowRequests, AFailureInsideAListAnswerStillEndsTheDocument)
{
    // A track that cannot be read in the middle of the list.
    UseScripted();
    clFailingSource Source;
    pScripted->Transport = &Source;
    auto pReply = Parse(Ask([&] { emit pServer->playlistGet(true); }));
    EXPECT_EQ(std::string(pReply->strName.c_str()), "PlaylistGet");
    std::vector<clXmlElement *> vecItems = Children(*pReply, "PlaylistItem");
    ASSERT_EQ(vecItems.size(), 1u);
    EXPECT_EQ(Attribute(*vecItems[0], "index"), "1");
    EXPECT_TRUE(Log.Has('#', "clMainWindow::playlistGet(): "
                             "clStubTransport::GetTrackName(): unreadable"));
    EXPECT_EQ(Attributes(Ask([&] { emit pServer->getInfo(); }))["product"], "Aurivale Desktop");
    pScripted->Transport = nullptr;

    // A hand-edited library: a number that does not parse, once in a
    // directory's own attributes and once in a file inside an open directory.
    clXmlElement Tree("library");
    const auto Add = [&Tree](const char *cpPath, const char *cpRate) {
        auto *pDirectory = new clXmlElement("directory");
        pDirectory->SetAttribute("path", cpPath);
        pDirectory->SetAttribute("rate", cpRate);
        Tree.AddElement(pDirectory);
        return pDirectory;
    };
    struct Case {
        const char *cpBadRate;   // the second directory's rate
        const char *cpBadLength; // its second file's length
        size_t sizeDirectories;  // listed
        size_t sizeFiles;        // in the second directory
        const char *cpLog;
    } aCases[] = {
        {"fast", "1", 1, 0, "clMainWindow::libraryGet(): clString::ToUInt(): not an integer"},
        {"44100", "long", 2, 1, "clMainWindow::libraryGet(): clString::ToDouble(): not a double"},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpLog);
        Add("/first", "48000");
        clXmlElement *pSecond = Add("/second", C.cpBadRate);
        for (const char *cpLength : {"1", C.cpBadLength}) {
            auto *pFile = new clXmlElement("file");
            pFile->SetAttribute("name", "x.flac");
            pFile->SetAttribute("length", cpLength);
            pSecond->AddElement(pFile);
        }
        Add("/third", "44100");
        *pWindow->libraryTree() = clLibraryTree::FromElement(Tree);
        for (const bool bPictures : {false, true}) {
            pReply = Parse(Ask([&] { emit pServer->libraryGet(bPictures); }));
            EXPECT_EQ(std::string(pReply->strName.c_str()), "LibraryGet");
            const std::vector<clXmlElement *> vecDirectories =
                Children(*pReply, "LibraryDirectory");
            ASSERT_EQ(vecDirectories.size(), C.sizeDirectories);
            EXPECT_EQ(Attribute(*vecDirectories[0], "path"), "/first");
            if (C.sizeDirectories == 2) {
                EXPECT_EQ(Children(*vecDirectories[1], "LibraryFile").size(), C.sizeFiles);
            }
            // The connection goes on with whole documents.
            EXPECT_EQ(Attributes(Ask([&] { emit pServer->getInfo(); }))["platform"], "Linux");
        }
        EXPECT_EQ(Log.CountPrefix(C.cpLog), 2u);
        Tree.Clear();
    }
}

TEST_F(WindowRequests, ShowStatusMessageReplacesTheTextWithoutATimeOut)
{
    pWindow->statusBarW->showMessage("old", 5);
    pWindow->showStatusMessage("CD transport");
    EXPECT_EQ(pWindow->statusBarW->currentMessage(), "CD transport");
    // No time-out: the text outlasts a short one.
    QTest::qWait(50);
    EXPECT_EQ(pWindow->statusBarW->currentMessage(), "CD transport");
    pWindow->showStatusMessage("Playlist transport");
    EXPECT_EQ(pWindow->statusBarW->currentMessage(), "Playlist transport");
}
