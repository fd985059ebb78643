// The remote control end to end: the real window, engine and control server
// in one program, driven by a client over loopback with the commands a remote
// program sends. The data answers with the window's own lists and values, the
// covers the library names wherever they lie, a configuration load that
// drops the client and makes the engine again, commands while the server's
// signals are blocked; a playlist built, played, paused and stopped over the
// wire, slot failures answered with their text, the drive source that opens
// only the configured drive, and stream additions whose server stalls or
// trickles while the window plays.
#include "gui/mainwindow.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/remote/controlserver.h"
#include "gui/version.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "sources/playlist.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/cd_image.h"
#include "tests/support/control_client.h"
#include "tests/support/flac_writer.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/open_watch.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fixture.h"

namespace {

// The capture endpoint lets the tests play without a sound device. SetUp() looks for the text
// pdm_conv to insert the drive before it, so that attribute has to stay. The test of the
// configuration load writes this text unchanged as a second settings file.
const char *const kSettings = "<?xml version=\"1.0\"?>\n<settings>"
                              "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
                              "<wasapi endpoint=\"capture\"/></engine>"
                              "<interface verbose_fs=\"0\"/></settings>\n";

// The length is given because the bytes hold zeros, at which a plain C string would end. The 15
// covers the 14 written bytes and the literal's own terminator. strTag makes each cover distinct.
std::string Jpeg(const std::string &strTag)
{
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 15) + strTag;
}

// Encodes what would change the meaning of the URL: a # in a folder name becomes %23, where it
// would otherwise start the fragment and cut the path short.
std::string FileUrl(const std::string &strPath)
{
    return QUrl::fromLocalFile(QString::fromStdString(strPath)).toString().toUtf8().toStdString();
}

// A missing attribute gives a text of its own, so a test can tell it from one that is present and
// empty, as the arg of GetTransport is before there is an engine.
std::string Attribute(clXmlElement &Element, const char *cpName)
{
    clString *pValue = nullptr;
    return Element.TryGetAttribute(&pValue, cpName) ? std::string(pValue->c_str()) : "(absent)";
}

// Brings up the real window with its control server and one client. A test calls reinitEngine() if
// it needs an engine, since SetUp() makes none, then Connect(), and then talks through Exchange(),
// Reply() or Unanswered(). These share Client, so a reply left unread by one is read by the next.
class RemoteEndToEnd : public ::testing::Test, protected WindowFixture {
protected:
    // The library, the disc image and the settings are written before the window is made, so that
    // it finds them when it starts. Listening comes last and on a port the system chooses, which
    // keeps runs side by side apart.
    void SetUp() override
    {
        SetUpApplication(AURIVALE_VERSION);
        BuildLibrary();
        // The configured drive is a disc image: two tracks, 8 s in all.
        CdImage(1, 2, {{1, 0, 0, 2, 0}, {2, 0, 0, 5, 0}}, 0, 8, 0).Write(Root / "disc.img", 8 * 75);
        std::string strSettings = kSettings;
        // A replacement of length 0 is an insertion: the drive's attribute lands in the engine
        // element just before pdm_conv. The path is known at run time, as it lies in the temporary
        // folder.
        strSettings.replace(strSettings.find("pdm_conv"), 0,
                            "cd_drive=\"" + (Root / "disc.img") + "\" ");
        TempDir::WriteBytes(Root / "settings.xml", strSettings);
        MakeWindow();
        pWindow->initialize();
        pWindow->setupActions();
        // Borrowed from the window, so it is not to be used after TearDown().
        pServer = pWindow->controlServer();
        ASSERT_TRUE(pServer->listen(false, 0));
        iPort = pServer->listenPortIPv4();
    }
    void TearDown() override { EndWindow(); }

    // A folder with a FLAC file and a cover file; its library directory.
    void Directory(const std::string &strName, const std::string &strCoverFile,
                   const std::string &strCover, const std::string &strCoverAttribute)
    {
        const std::string strDir = Root / strName;
        ::mkdir(strDir.c_str(), 0755);
        stFlacSpec Spec;
        Spec.uFrames = 4410;
        Spec.vecComments = {"TITLE=Song of " + strName};
        WriteFlacFile(strDir + "/01.flac", Spec);
        // An empty name writes no cover file; Outside and Link use this, since their pictures lie
        // elsewhere.
        if (!strCoverFile.empty()) TempDir::WriteBytes(strDir + "/" + strCoverFile, strCover);
        auto *pDirectory = new clXmlElement("directory");
        pDirectory->SetAttribute("path", strDir.c_str());
        pDirectory->SetAttribute("album", strName.c_str());
        // The cover is stored as given, whether or not the file exists yet. For Link it does not:
        // the link is made after this call, which first has to create the folder.
        pDirectory->SetAttribute("cover", strCoverAttribute.c_str());
        Library.AddElement(pDirectory);
    }
    void BuildLibrary()
    {
        // Four places a cover can lie: in the album's folder, in a folder whose name needs
        // encoding, outside the folder, and behind a link that leads outside. Known and Hash #1
        // have pictures of their own; the other two share one, so the answers show which file was
        // read.
        Directory("Known", "cover.jpg", Jpeg("known"), FileUrl(Root / "Known/cover.jpg"));
        Directory("Hash #1", "cover.jpg", Jpeg("hash"), FileUrl(Root / "Hash #1/cover.jpg"));
        TempDir::WriteBytes(Root / "elsewhere.jpg", Jpeg("elsewhere"));
        Directory("Outside", "", "", FileUrl(Root / "elsewhere.jpg"));
        Directory("Link", "", "", FileUrl(Root / "Link/cover.jpg"));
        ::symlink((Root / "elsewhere.jpg").c_str(), (Root / "Link/cover.jpg").c_str());
        // Written once the four directories have been added, because the window reads the file and
        // not this element.
        Library.WriteFile((Root / "library.xml").c_str());
    }

    // Sends the command lines and reads one reply line per expected reply.
    std::vector<std::string> Exchange(const std::string &strCommands, size_t sizeReplies)
    {
        // sizeReplies has to match what the commands really produce. With too few, the rest is
        // read as the reply to a later command; with too many, ReadLine() waits for a line that
        // does not come.
        std::vector<std::string> vecReplies;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(strCommands));
            for (size_t i = 0; i < sizeReplies; i++)
                vecReplies.push_back(Client.ReadLine());
        });
        return vecReplies;
    }
    // For commands with one reply line. The result is never null: a line that does not parse fails
    // the test and leaves an element on which the caller's checks can still run.
    std::unique_ptr<clXmlElement> Reply(const std::string &strCommand)
    {
        auto pReply = std::make_unique<clXmlElement>();
        const std::vector<std::string> vecLines = Exchange(strCommand + "\n", 1);
        try {
            pReply->ParseString(clString(vecLines[0].c_str()));
        } catch (const std::exception &X) {
            ADD_FAILURE() << strCommand << ": " << X.what() << ": " << vecLines[0];
        }
        return pReply;
    }
    // Listens for 200 ms after the command. A reply that came later would be taken for the answer
    // to the next command, so the tests send an answered command afterwards.
    bool Unanswered(const std::string &strCommand)
    {
        bool bSilent = false;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(strCommand + "\n"));
            bSilent = Client.Silent(200);
        });
        return bSilent;
    }
    void Connect()
    {
        // Closing first makes this usable for a second connection after the server has dropped the
        // client.
        Client.Close();
        ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, iPort)); });
        // The kernel completes a connection before the server accepts it, so the client's success
        // alone does not show that the server has it.
        ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    }
    // The rows of a combo as a list answer's items carry them.
    static std::vector<std::pair<std::string, std::string>> Rows(QComboBox *pCombo)
    {
        // The number is the row's item data, not its position. Both sides are compared as text, so
        // it is written in decimal as on the wire.
        std::vector<std::pair<std::string, std::string>> vecRows;
        for (int i = 0; i < pCombo->count(); i++)
            vecRows.emplace_back(pCombo->itemText(i).toStdString(),
                                 QString::number(pCombo->itemData(i).toInt()).toStdString());
        return vecRows;
    }
    // Checks the name and the index of each item on the way. The index counts from 0, so it equals
    // the number of items collected before it; the playlist's answer counts from 1 instead.
    static std::vector<std::pair<std::string, std::string>> Items(clXmlElement &List,
                                                                  const char *cpItem)
    {
        std::vector<std::pair<std::string, std::string>> vecItems;
        for (clXmlElement *pItem : List.listElements) {
            EXPECT_EQ(std::string(pItem->strName.c_str()), cpItem);
            EXPECT_EQ(Attribute(*pItem, "index"), std::to_string(vecItems.size()));
            vecItems.emplace_back(Attribute(*pItem, "name"), Attribute(*pItem, "value"));
        }
        return vecItems;
    }

    LogCapture Log;
    // Root of the library document. Directory() adds to it and BuildLibrary() writes it out.
    clXmlElement Library{"library"};
    clControlServer *pServer = nullptr;
    int iPort = 0;
    ControlClient Client;
};

} // namespace

// The one test here that never makes an engine, so the answers have to do without it. What the
// engine would supply reads 0, while the mode comes from the window's combo box.
TEST_F(RemoteEndToEnd, BeforeTheFirstEngineTheAnswersStandWithoutOne)
{
    Connect();
    auto pInfo = Reply("<GetInfo/>");
    EXPECT_EQ(Attribute(*pInfo, "product"), "Aurivale Desktop");
    EXPECT_EQ(Attribute(*pInfo, "version"), "3.25.6");
    EXPECT_EQ(Attribute(*pInfo, "platform"), "Linux");
    auto pState = Reply("<State/>");
    for (const char *cpName : {"state", "volume", "active_mode", "active_rate", "invert",
                               "convolution", "repeat", "random"})
        EXPECT_EQ(Attribute(*pState, cpName), "0") << cpName;
    EXPECT_EQ(Attribute(*pState, "mode"), std::to_string(pWindow->comboBoxMode->currentIndex()));
    // No answer at all, and the next reply still comes.
    EXPECT_TRUE(Unanswered("<GetDisplay/>"));
    EXPECT_TRUE(Unanswered("<Status subscribe=\"0\"/>"));
    EXPECT_TRUE(Unanswered("<PlaylistGet/>"));
    // Follows three commands that gave no answer, so a late reply to one of them would show up
    // here.
    auto pTransport = Reply("<GetTransport/>");
    EXPECT_EQ(Attribute(*pTransport, "value"), "0");
    EXPECT_EQ(Attribute(*pTransport, "arg"), "");
}

// Compares the answers with the widgets and the engine, not with fixed values, so it holds for
// whatever modes, filters and rates the window offers.
TEST_F(RemoteEndToEnd, TheDataAnswersCarryTheWindowsListsAndValues)
{
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    Connect();
    auto pState = Reply("<State/>");
    EXPECT_EQ(Attribute(*pState, "state"), "0");
    EXPECT_EQ(Attribute(*pState, "mode"), std::to_string(pWindow->comboBoxMode->currentIndex()));
    EXPECT_EQ(Attribute(*pState, "filter"),
              std::to_string(pWindow->comboBoxResampling->currentIndex()));
    EXPECT_EQ(Attribute(*pState, "shaper"),
              std::to_string(pWindow->comboBoxDither->currentIndex()));
    // The rate is the row chosen in the combo box; the active rate next to it is the engine's
    // sample rate itself.
    EXPECT_EQ(Attribute(*pState, "rate"), std::to_string(pWindow->comboBoxRate->currentIndex()));
    EXPECT_EQ(Attribute(*pState, "active_rate"),
              std::to_string(pWindow->engine()->GetSampleRate()));

    const struct {
        const char *cpCommand;
        const char *cpItem;
        QComboBox *pCombo;
    } aLists[] = {{"<GetModes/>", "ModesItem", pWindow->comboBoxMode},
                  {"<GetFilters/>", "FiltersItem", pWindow->comboBoxResampling},
                  {"<GetShapers/>", "ShapersItem", pWindow->comboBoxDither}};
    // Names, values and order have to agree with the combo box.
    for (const auto &L : aLists) {
        SCOPED_TRACE(L.cpCommand);
        auto pList = Reply(L.cpCommand);
        // An empty answer would equal an empty combo box and prove nothing.
        EXPECT_FALSE(pList->listElements.empty());
        EXPECT_EQ(Items(*pList, L.cpItem), Rows(L.pCombo));
    }
    auto pRates = Reply("<GetRates/>");
    // The loop below steps through the combo box once per item, so unequal counts have to stop the
    // test first.
    ASSERT_EQ(pRates->listElements.size(), size_t(pWindow->comboBoxRate->count()));
    int i = 0;
    for (clXmlElement *pItem : pRates->listElements)
        EXPECT_EQ(Attribute(*pItem, "rate"),
                  std::to_string(pWindow->comboBoxRate->itemData(i++).toUInt()));

    auto pRange = Reply("<VolumeRange/>");
    EXPECT_EQ(Attribute(*pRange, "min"), std::to_string(pWindow->dialVolume->minimum()));
    EXPECT_EQ(Attribute(*pRange, "max"), std::to_string(pWindow->dialVolume->maximum()));
    EXPECT_EQ(Attribute(*pRange, "enabled"), pWindow->dialVolume->isEnabled() ? "1" : "0");

    // The library with pictures: a cover in its folder, also in one whose
    // name holds "#", a cover outside and one that links out.
    auto pLibrary = Reply("<LibraryGet pictures=\"1\"/>");
    // Keyed by album, so the order of the directories in the answer does not matter.
    std::map<std::string, std::string> mapCovers;
    for (clXmlElement *pDirectory : pLibrary->listElements)
        mapCovers[Attribute(*pDirectory, "album")] = Attribute(*pDirectory, "cover");
    // With pictures asked for, the cover attribute carries the picture's bytes in Base64 in place
    // of the URL that the library file holds.
    const auto Base64 = [](const std::string &s) {
        return QByteArray::fromStdString(s).toBase64().toStdString();
    };
    EXPECT_EQ(mapCovers, (std::map<std::string, std::string>{{"Known", Base64(Jpeg("known"))},
                                                             {"Hash #1", Base64(Jpeg("hash"))},
                                                             {"Outside", Base64(Jpeg("elsewhere"))},
                                                             {"Link", Base64(Jpeg("elsewhere"))}}));
    // The two switches reach their toolbar actions.
    QAction *pInvert = pWindow->toolbarAction(clMainWindow::ACTION_INVERT);
    QAction *pRandom = pWindow->toolbarAction(clMainWindow::ACTION_RANDOM);
    // Turns both switches on and then off, since one direction alone could pass because the action
    // already stood that way. The actions are read right after the replies: an OK is sent once the
    // slot has returned.
    for (const bool bOn : {true, false}) {
        const std::string strValue = bOn ? "1" : "0";
        const std::vector<std::string> vecOk = Exchange(
            "<SetInvert value=\"" + strValue + "\"/>\n<SetRandom value=\"" + strValue + "\"/>\n",
            2);
        EXPECT_NE(vecOk[0].find("<SetInvert result=\"OK\"/>"), std::string::npos) << vecOk[0];
        EXPECT_NE(vecOk[1].find("<SetRandom result=\"OK\"/>"), std::string::npos) << vecOk[1];
        EXPECT_EQ(pInvert->isChecked(), bOn);
        EXPECT_EQ(pRandom->isChecked(), bOn);
    }

    // An unknown path: zero bytes, and the connection goes on.
    const std::vector<std::string> vecLines =
        Exchange("<LibraryPicture path=\"/no/such/album\"/>\n<GetInfo/>\n", 2);
    // An unknown path is not an error: the reply has a size of 0. The GetInfo reply as the very
    // next line shows that no stray bytes followed it.
    EXPECT_NE(vecLines[0].find("<LibraryPicture size=\"0\"/>"), std::string::npos) << vecLines[0];
    EXPECT_NE(vecLines[1].find("<GetInfo "), std::string::npos) << vecLines[1];
}

// Sends three refused loads and then an accepted one. A refusal has to leave both the engine and
// the connection alone; an acceptance ends the connection and replaces the engine.
TEST_F(RemoteEndToEnd, AConfigurationLoadDropsTheClientAndMakesTheEngineAgain)
{
    pWindow->reinitEngine();
    QPlayerEngine *pFirst = pWindow->playerEngine();
    ASSERT_NE(pFirst, nullptr);
    // A complete settings file beside the configured one, so that it can be loaded by its bare
    // name.
    TempDir::WriteBytes(Root / "other.xml", kSettings);
    Connect();
    // Refused: the error reply, the client stays, nothing changed.
    for (const char *cpCommand :
         {"<ConfigurationLoad value=\"../../etc/passwd\"/>",
          "<ConfigurationLoad value=\"library.xml\"/>", "<LibraryLoad value=\"settings.xml\"/>"}) {
        SCOPED_TRACE(cpCommand);
        auto pReply = Reply(cpCommand);
        EXPECT_EQ(Attribute(*pReply, "result"), "Error");
        EXPECT_FALSE(std::string(pReply->strText.c_str()).empty());
        // The same address shows that the refusal came before the engine was touched.
        EXPECT_EQ(pWindow->playerEngine(), pFirst);
    }
    EXPECT_EQ(Attribute(*Reply("<LibraryLoad value=\"settings.xml\"/>"), "result"), "Error");
    EXPECT_NE(std::string(Reply("<LibraryLoad value=\"settings.xml\"/>")->strText.c_str())
                  .find("not a library file"),
              std::string::npos);

    // Accepted: OK, then the end of the connection.
    ServeWhile([&] {
        // The OK has to be on the wire before the server drops the client, so it is read before
        // the end of file.
        ASSERT_TRUE(Client.Send("<ConfigurationLoad value=\"other.xml\"/>\n"));
        EXPECT_NE(Client.ReadLine().find("<ConfigurationLoad result=\"OK\"/>"), std::string::npos);
        EXPECT_TRUE(Client.ReadsEndOfFile());
    });
    // The new engine is made from the event loop after the drop, so it is waited for. The test
    // asks for a non-null pointer and not for a new address, since memory that was freed can be
    // handed out again.
    ASSERT_TRUE(ServeUntil([&] { return pWindow->playerEngine() != nullptr; }, 30000));
    // destroyEngine() leaves the server's signals blocked; if they stayed so, the State below
    // would never be answered.
    EXPECT_FALSE(pServer->signalsBlocked());
    Connect();
    EXPECT_EQ(Attribute(*Reply("<State/>"), "state"), "0");
}

// Holds the window in the state between two engines by calling destroyEngine() and createEngine()
// separately.
TEST_F(RemoteEndToEnd, WhileTheSignalsAreBlockedCommandsGetOkOrNothing)
{
    pWindow->reinitEngine();
    // As between the drop of a configuration load and the new engine.
    pWindow->destroyEngine();
    ASSERT_TRUE(pServer->signalsBlocked());
    Connect();
    // Four commands, three replies: State needs a slot, so nothing comes for it. The load of a
    // missing library gets OK, because the slot that would refuse it does not run.
    const std::vector<std::string> vecLines =
        Exchange("<Play/>\n<State/>\n<LibraryLoad value=\"missing\"/>\n<Stop/>\n", 3);
    EXPECT_NE(vecLines[0].find("<Play result=\"OK\"/>"), std::string::npos) << vecLines[0];
    EXPECT_NE(vecLines[1].find("<LibraryLoad result=\"OK\"/>"), std::string::npos) << vecLines[1];
    EXPECT_NE(vecLines[2].find("<Stop result=\"OK\"/>"), std::string::npos) << vecLines[2];
    EXPECT_TRUE(Unanswered("<GetDisplay/>"));
    // The engine in place: the data answers come again.
    pWindow->createEngine();
    Connect();
    EXPECT_EQ(Attribute(*Reply("<GetDisplay/>"), "value"), "0");
}

// Plays a tone and meanwhile puts the server through a request that is not XML, a burst of
// connections, an endless line and a client that never reads. After them the volume, the sound and
// the service to the next client have to be as before.
TEST_F(RemoteEndToEnd, TheServersRefusalsLeaveThePlayingWindowAlone)
{
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    // A minute of sound into the capture endpoint.
    audiofile::stWavSpec Spec;
    Spec.uFrames = 60 * 44100;
    // A 1 kHz sine of amplitude 8000, one period in 44.1 frames. The channel number is ignored, so
    // the channels carry the same signal.
    Spec.SampleAt = [](uint64_t k, uint32_t) {
        return static_cast<int32_t>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * double(k) / 44100.0));
    };
    const std::string strFile = Root / "tone.wav";
    TempDir::WriteBytes(strFile, audiofile::WavFile(Spec));
    ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_WAV, clString(strFile.c_str())));
    pWindow->engine()->Play(-1, false);
    // Turns the position into whole seconds, so 1 minute and 5 seconds give 65.
    const auto Elapsed = [this] {
        clPositionInfo Info;
        pWindow->engine()->GetPositionInfo(Info);
        return Info.lElapsedMinutes * 60 + Info.lElapsedSeconds;
    };
    // Waits for a second of sound, so that what follows meets a window that is really playing.
    ASSERT_TRUE(ServeUntil([&] { return Elapsed() >= 1; }, 30000));
    // Kept from both places a volume command would change, the dial and the engine. The request
    // below carries a volume of 0 in its body.
    const int iDial = pWindow->dialVolume->value();
    const double dVolume = pWindow->engine()->GetVolume(nullptr);

    // A browser's POST: dropped, the volume as it was.
    ServeWhile([&] {
        ControlClient Browser;
        ASSERT_TRUE(Browser.Connect(AF_INET, iPort));
        ASSERT_TRUE(Browser.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Type: "
                                 "text/plain\r\nContent-Length: 40\r\n\r\n"
                                 "<?xml version=\"1.0\"?><Volume value=\"0\"/>"));
        EXPECT_TRUE(Browser.ReadsEndOfFile());
    });
    EXPECT_EQ(pWindow->dialVolume->value(), iDial);
    EXPECT_EQ(pWindow->engine()->GetVolume(nullptr), dVolume);

    // A burst of connections, each replacing the one before; a timer started
    // meanwhile still fires.
    std::atomic<int> iServed{0};
    // Stays -1 until the timer fires. The count is atomic because it is raised inside ServeWhile()
    // and read by the timer.
    int iServedWhenFired = -1;
    QTimer::singleShot(0, [&] { iServedWhenFired = iServed.load(); });
    ServeWhile([&] {
        for (int i = 0; i < 40; i++) {
            ControlClient Burst;
            // A connection that fails is passed over: the point is the load on the window, not
            // that all 40 are served.
            if (!Burst.Connect(AF_INET, iPort)) continue;
            Burst.Send("<GetInfo/>\n");
            if (!Burst.ReadLine().empty()) iServed++;
        }
    });
    // At least 0 means that the timer fired, less than 40 that it did so before the burst was
    // over. A window busy with connections alone would fail one of the two.
    EXPECT_GE(iServedWhenFired, 0);
    EXPECT_LT(iServedWhenFired, 40);
    // A line of 2 MiB without its end: the client is dropped.
    ServeWhile([&] {
        ControlClient Flood;
        ASSERT_TRUE(Flood.Connect(AF_INET, iPort));
        // Not checked, as the server may close the connection before the whole 2 MiB are sent.
        Flood.Send("<GetInfo a=\"" + std::string(2 << 20, 'x'));
        EXPECT_TRUE(Flood.ReadsEndOfFile());
    });
    // A subscribed client that never reads, with a small window; the pushes
    // pile up at the server while the sound goes on.
    ControlClient Sleeper;
    ServeWhile([&] {
        ASSERT_TRUE(Sleeper.Connect(AF_INET, iPort, nullptr, 4096));
        ASSERT_TRUE(Sleeper.Send("<Status/>\n"));
    });
    // Two more seconds have to play while Sleeper leaves its pushes unread; a server that waited
    // for it to read would hold up the window.
    const int iBefore = Elapsed();
    EXPECT_TRUE(ServeUntil([&] { return Elapsed() >= iBefore + 2; }, 30000));
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
    // The next client is served.
    Connect();
    EXPECT_EQ(Attribute(*Reply("<State/>"), "state"), std::to_string(STATE_PLAYING));
    Sleeper.Close();
    pWindow->engine()->Stop();
}

namespace {

// A 16-bit stereo WAV of a 1 kHz tone, dSeconds long, at 44.1 kHz.
void WriteTone(const std::string &strPath, double dSeconds)
{
    audiofile::stWavSpec Spec;
    // The fraction of a frame is cut off; 3.0 seconds make 132300 frames.
    Spec.uFrames = static_cast<uint64_t>(dSeconds * 44100.0);
    Spec.SampleAt = [](uint64_t k, uint32_t) {
        return static_cast<int32_t>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * double(k) / 44100.0));
    };
    TempDir::WriteBytes(strPath, audiofile::WavFile(Spec));
}

// Reads reply lines (status pushes among them) until one holds strNeedle;
// the lines read go to vecSeen. False when none came within the client's
// own limits.
bool ReadUntil(ControlClient &Client, const std::string &strNeedle,
               std::vector<std::string> &vecSeen, int iLimitLines = 200)
{
    // The bound on lines ends a search through pushes that would otherwise go on as long as the
    // engine plays. An empty line means that the client's read gave up.
    for (int i = 0; i < iLimitLines; i++) {
        const std::string strLine = Client.ReadLine();
        if (strLine.empty()) return false;
        vecSeen.push_back(strLine);
        if (strLine.find(strNeedle) != std::string::npos) return true;
    }
    return false;
}

// The attribute of a one-element reply line, or "(absent)".
std::string LineAttribute(const std::string &strLine, const char *cpName)
{
    clXmlElement Element;
    try {
        Element.ParseString(clString(strLine.c_str()));
    } catch (const std::exception &) {
        // A text of its own, so a failed comparison shows whether the line was broken or the
        // attribute was missing.
        return "(unparsed)";
    }
    return Attribute(Element, cpName);
}

} // namespace

// One session as a remote program would run it: add a folder, read the list back, choose a track,
// subscribe, play, pause and stop. Replies and pushes share the connection from the subscription
// on, so later replies are searched for with ReadUntil() and not taken as the next line.
TEST_F(RemoteEndToEnd, APlaylistBuiltOverTheWirePlaysPausesAndStops)
{
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    const std::string strAlbum = Root / "Album";
    ::mkdir(strAlbum.c_str(), 0755);
    // The lengths differ, so the answer shows that each belongs to its file. The second track, the
    // one played, is long enough not to end while the pushes are read.
    const std::vector<std::pair<std::string, double>> vecTracks = {
        {"01.wav", 3.0}, {"02.wav", 30.0}, {"03.wav", 4.0}};
    for (const auto &T : vecTracks)
        WriteTone(strAlbum + "/" + T.first, T.second);
    Connect();
    const std::vector<std::string> vecAdd =
        Exchange("<PlaylistAdd uri=\"" + strAlbum + "\"/>\n", 1);
    // The one command names the folder; its three files become three entries.
    EXPECT_NE(vecAdd[0].find("<PlaylistAdd result=\"OK\"/>"), std::string::npos) << vecAdd[0];

    auto pList = Reply("<PlaylistGet/>");
    EXPECT_EQ(Attribute(*pList, "album"), "0");
    ASSERT_EQ(pList->listElements.size(), vecTracks.size());
    size_t k = 0;
    for (clXmlElement *pItem : pList->listElements) {
        SCOPED_TRACE(vecTracks[k].first);
        // Entries count from 1.
        EXPECT_EQ(Attribute(*pItem, "index"), std::to_string(k + 1));
        // The folder was added as a plain path, but the entries come back as file URLs.
        EXPECT_EQ(Attribute(*pItem, "uri"), FileUrl(strAlbum + "/" + vecTracks[k].first));
        // Seconds with three decimals, so 3.0 is expected as 3.000.
        EXPECT_EQ(Attribute(*pItem, "length"),
                  QString::number(vecTracks[k].second, 'f', 3).toStdString());
        k++;
    }

    // Subscribed: the pushes arrive while the capture endpoint plays.
    std::vector<std::string> vecSeen;
    ServeWhile([&] {
        // The track is chosen before the subscription and the start, so pushes of a playing engine
        // have to name track 2 from the first one on.
        ASSERT_TRUE(Client.Send("<SelectTrack index=\"2\"/>\n"));
        ASSERT_TRUE(ReadUntil(Client, "<SelectTrack result=\"OK\"/>", vecSeen));
        ASSERT_TRUE(Client.Send("<Status/>\n<Play/>\n"));
        ASSERT_TRUE(ReadUntil(Client, "<Play result=\"OK\"/>", vecSeen));
        // Pushes of a playing engine whose position moves on.
        std::string strFirstSecond;
        // Skips other lines and pushes from before the start, remembers the first second seen and
        // ends as soon as a push names another. If the first playing push says 0, the one that
        // says 1 ends the loop. After 400 lines without a change the test fails.
        for (int i = 0; i < 400; i++) {
            const std::string strLine = Client.ReadLine();
            ASSERT_FALSE(strLine.empty());
            if (strLine.find("<Status ") == std::string::npos) continue;
            if (LineAttribute(strLine, "state") != std::to_string(STATE_PLAYING)) continue;
            EXPECT_EQ(LineAttribute(strLine, "track"), "2") << strLine;
            const std::string strSecond = LineAttribute(strLine, "sec");
            if (strFirstSecond.empty()) strFirstSecond = strSecond;
            if (strSecond != strFirstSecond) return;
        }
        ADD_FAILURE() << "no push with a later position";
    });
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);

    ServeWhile([&] {
        // The OK says that the slot has returned, not that the engine has stopped moving, so the
        // state is waited for afterwards.
        ASSERT_TRUE(Client.Send("<Pause/>\n"));
        ASSERT_TRUE(ReadUntil(Client, "<Pause result=\"OK\"/>", vecSeen));
    });
    EXPECT_TRUE(
        ServeUntil([this] { return pWindow->engine()->GetState() == STATE_PAUSED; }, 30000));
    ServeWhile([&] {
        ASSERT_TRUE(Client.Send("<Stop/>\n"));
        ASSERT_TRUE(ReadUntil(Client, "<Stop result=\"OK\"/>", vecSeen));
    });
    EXPECT_TRUE(
        ServeUntil([this] { return pWindow->engine()->GetState() == STATE_STOPPED; }, 30000));
    // Covers the lines ReadUntil() collected; those read in the loop over the pushes are not among
    // them.
    for (const std::string &strLine : vecSeen)
        EXPECT_EQ(strLine.find("result=\"Error\""), std::string::npos) << strLine;
}

// Uses positions the playlist does not have. A failure has to come back as the command's own
// reply, and the GetInfo sent with it shows that the replies after it stay in step.
TEST_F(RemoteEndToEnd, ASlotsFailureIsAnsweredWithItsTextAndTheNextCommandNormally)
{
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    const std::string strAlbum = Root / "Two";
    ::mkdir(strAlbum.c_str(), 0755);
    WriteTone(strAlbum + "/01.wav", 1.0);
    WriteTone(strAlbum + "/02.wav", 1.0);
    Connect();
    Exchange("<PlaylistAdd uri=\"" + strAlbum + "\"/>\n", 1);
    clPlaylist *pList = pWindow->engine()->GetPlaylist();
    ASSERT_EQ(pList->GetLastTrack(), 2u);
    // Copied into a string of its own, so it can still be compared after the list has been worked
    // on.
    const std::string strFirst = pList->GetTrackFileName(1).c_str();

    // Entry 0, which the playlist refuses: the error reply with its text, on one line.
    const std::vector<std::string> vecRemove =
        Exchange("<PlaylistRemove index=\"-1\"/>\n<GetInfo/>\n", 2);
    // The index on the wire counts from 0 and the playlist from 1, so -1 becomes entry 0.
    EXPECT_NE(vecRemove[0].find("<PlaylistRemove result=\"Error\">"), std::string::npos)
        << vecRemove[0];
    EXPECT_NE(vecRemove[0].find("clPlaylist::Remove(): uRemoveIdx == 0"), std::string::npos)
        << vecRemove[0];
    EXPECT_NE(vecRemove[1].find("<GetInfo "), std::string::npos) << vecRemove[1];
    EXPECT_EQ(pList->GetLastTrack(), 2u);

    // The largest position: no entry of the list, nothing changes, no overflow.
    for (const char *cpCommand : {"PlaylistRemove", "PlaylistMoveUp", "PlaylistMoveDown"}) {
        SCOPED_TRACE(cpCommand);
        const std::vector<std::string> vecLines =
            Exchange(std::string("<") + cpCommand + " index=\"2147483647\"/>\n<GetInfo/>\n", 2);
        // Whether the reply is OK or an error is left open here; there has to be one, and the list
        // has to stay as it was. Adding 1 to this index would overflow a 32-bit int, which is why
        // this value was chosen.
        EXPECT_NE(vecLines[0].find(std::string("<") + cpCommand + " result="), std::string::npos)
            << vecLines[0];
        EXPECT_NE(vecLines[1].find("<GetInfo "), std::string::npos) << vecLines[1];
        EXPECT_EQ(pList->GetLastTrack(), 2u);
        EXPECT_EQ(pList->GetTrackFileName(1).c_str(), strFirst);
    }
}

// Watches which files are opened while the remote asks for the drive source with two different
// arguments. The configured image has to be opened, the file named in the argument must not be,
// and GetTransport has to report the image.
TEST_F(RemoteEndToEnd, SetTransportOfTheDriveOpensTheConfiguredDriveNeverItsArgument)
{
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    // A file of the listener's that the argument names: never opened.
    const std::string strSecret = Root / "Private";
    ::mkdir(strSecret.c_str(), 0755);
    WriteTone(strSecret + "/secret.wav", 1.0);
    // Watches two folders: the one with the file that must stay closed, and the one with the
    // image, whose opening shows that the watch works.
    OpenWatch Watch;
    ASSERT_TRUE(Watch.Add(strSecret));
    ASSERT_TRUE(Watch.Add(Root.Path()));
    Connect();
    for (const std::string &strArg : {std::string("/etc/passwd"), strSecret + "/secret.wav"}) {
        SCOPED_TRACE(strArg);
        // Called for its effect: it takes what was seen so far, so the call after the command
        // reports the openings of that command.
        Watch.Opened();
        const std::vector<std::string> vecLines =
            Exchange("<SetTransport value=\"1\" arg=\"" + strArg + "\"/>\n", 1);
        EXPECT_NE(vecLines[0].find("<SetTransport result=\"OK\"/>"), std::string::npos)
            << vecLines[0];
        const std::vector<std::string> vecOpened = Watch.Opened();
        EXPECT_NE(std::find(vecOpened.begin(), vecOpened.end(), Root / "disc.img"),
                  vecOpened.end());
        EXPECT_EQ(std::find(vecOpened.begin(), vecOpened.end(), strSecret + "/secret.wav"),
                  vecOpened.end());
        auto pTransport = Reply("<GetTransport/>");
        EXPECT_EQ(Attribute(*pTransport, "value"), std::to_string(TRANSPORT_CD));
        // Reports the configured image, not the argument that was sent.
        EXPECT_EQ(Attribute(*pTransport, "arg"), Root / "disc.img");
    }
    // A source the engine refuses: the error reply with the window's text.
    auto pRefused = Reply("<SetTransport value=\"" + std::to_string(TRANSPORT_FLAC) + "\" arg=\"" +
                          (Root / "no such folder") + "\"/>");
    // The folder does not exist, so the engine refuses the source. The whole text is compared, as
    // it is what a remote user gets to read.
    EXPECT_EQ(Attribute(*pRefused, "result"), "Error");
    EXPECT_EQ(std::string(pRefused->strText.c_str()), "clAurivaleEngine::SetTransport(): failed");
    // The connection goes on after the refusal.
    EXPECT_EQ(Attribute(*Reply("<GetInfo/>"), "platform"), "Linux");
}

namespace {

// A WAV of a second of silence as a stream server sends it.
std::string StreamWav()
{
    audiofile::stWavSpec Spec;
    // One second at 44.1 kHz.
    Spec.uFrames = 44100;
    return audiofile::WavFile(Spec);
}

} // namespace

// For additions from a slow server while the window plays. A test calls StartPlaying() and then
// AddWhileAsking(), which measures how long the window takes to answer while the addition is still
// open.
class RemoteNetworkAdd : public RemoteEndToEnd {
protected:
    // A minute of tone, played from the playlist into the capture endpoint.
    void StartPlaying()
    {
        // A fatal check in this helper returns from the helper alone, so the tests call it inside
        // ASSERT_NO_FATAL_FAILURE.
        pWindow->reinitEngine();
        ASSERT_NE(pWindow->engine(), nullptr);
        strTone = Root / "tone.wav";
        WriteTone(strTone, 60.0);
        Connect();
        const std::vector<std::string> vecLines =
            Exchange("<PlaylistAdd uri=\"" + strTone + "\"/>\n<Play/>\n", 2);
        ASSERT_NE(vecLines[1].find("<Play result=\"OK\"/>"), std::string::npos) << vecLines[1];
        ASSERT_TRUE(ServeUntil([this] { return Elapsed() >= 1; }, 30000));
    }
    // Whole seconds, so the difference between two calls can be off by nearly one; the tests leave
    // room for that.
    int Elapsed()
    {
        clPositionInfo Info;
        pWindow->engine()->GetPositionInfo(Info);
        return Info.lElapsedMinutes * 60 + Info.lElapsedSeconds;
    }
    // Adds strUrl over the wire, then sends Status requests until fnDone
    // holds or uMs have passed since the server got its request; the longest
    // wait for a Status answer, in ms.
    double AddWhileAsking(const std::string &strUrl, const std::atomic<bool> &bRequested,
                          unsigned uMs)
    {
        double dLongest = 0;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send("<PlaylistAdd uri=\"" + strUrl + "\"/>\n"));
            const std::string strOk = Client.ReadLine();
            EXPECT_NE(strOk.find("<PlaylistAdd result=\"OK\"/>"), std::string::npos) << strOk;
            const auto tStart = std::chrono::steady_clock::now();
            // Waits up to 10 s for the server's handler to set the flag. Measuring earlier could
            // time a window that has not begun to wait for the server.
            while (!bRequested &&
                   std::chrono::steady_clock::now() - tStart < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(bRequested);
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uMs);
            while (std::chrono::steady_clock::now() < tEnd) {
                const auto tAsk = std::chrono::steady_clock::now();
                // Asks without subscribing, so with the engine playing one answer comes for each
                // request and no push can be mistaken for it.
                ASSERT_TRUE(Client.Send("<Status subscribe=\"0\"/>\n"));
                const std::string strLine = Client.ReadLine();
                ASSERT_NE(strLine.find("<Status "), std::string::npos) << strLine;
                EXPECT_EQ(LineAttribute(strLine, "state"), std::to_string(STATE_PLAYING));
                // The time from before the send to after the read, so it holds any delay in the
                // window. The pause of 50 ms below is outside it.
                dLongest = std::max(dLongest, std::chrono::duration<double, std::milli>(
                                                  std::chrono::steady_clock::now() - tAsk)
                                                  .count());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        return dLongest;
    }
    std::string strTone;
};

// A server that accepts and then says nothing for 8 s: the remote Status is
// answered at once, the sound goes on, the entry appears after the stall.
TEST_F(RemoteNetworkAdd, AStalledServerHoldsNeitherTheWindowNorTheSound)
{
    const std::string strWav = StreamWav();
    std::atomic<bool> bRequested{false};
    // Counts the requests, so that the first one stalls and those after it are served at once.
    std::atomic<int> iStalls{0};
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        // A HEAD request gets the same headers, with the full length, but no body.
        HttpReply Reply = MakeHttpReply(
            "200 OK",
            {"Content-Type: audio/wav", "Content-Length: " + std::to_string(strWav.size())},
            Request.strMethod == "HEAD" ? std::string() : strWav);
        if (iStalls++ == 0) {
            // Stalls before the first byte, so the reader has not even a status line for 8 s.
            Reply.sizeStallAt = 0;
            Reply.uStallMs = 8000;
        }
        bRequested = true;
        return Reply;
    });
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    const std::string strUrl = Server.Url("/stream.wav");
    const int iBefore = Elapsed();
    // Asks for 6 s, which ends well inside the 8 s stall, so the requests all meet an open
    // addition.
    const double dLongest = AddWhileAsking(strUrl, bRequested, 6000);
    const int iDuring = Elapsed() - iBefore;
    std::printf("longest Status answer during the stall: %.1f ms; %d s played\n", dLongest,
                iDuring);
    // A window that waited for the stalled server would answer seconds later, far beyond this
    // limit.
    EXPECT_LT(dLongest, 1000.0);
    EXPECT_GE(iDuring, 3); // about 6 s of sound while the server stalled
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
    // The entry can appear once the stall is over; the track list in the window follows in a wait
    // of its own.
    ASSERT_TRUE(ServeUntil([this] { return pWindow->engine()->GetPlaylist()->GetLastTrack() == 2; },
                           30000));
    // The listener sees it appear in the track list.
    EXPECT_TRUE(ServeUntil([&] { return pWindow->tableTracks->rowCount() == 2; }, 10000));
    auto pList = Reply("<PlaylistGet/>");
    ASSERT_EQ(pList->listElements.size(), 2u);
    EXPECT_EQ(Attribute(*pList->listElements.back(), "uri"), strUrl);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
    pWindow->engine()->Stop();
}

// A server that trickles its reply head one byte a second and then gives up:
// only the addition waits for it, and it is refused with the reader's text.
TEST_F(RemoteNetworkAdd, ATricklingServerHoldsNothingUpAndIsRefused)
{
    std::atomic<bool> bRequested{false};
    ScriptedHttpServer Server([&](const HttpRequest &) {
        HttpReply Reply;
        // Five bytes at one a second keep the reader busy for about 5 s with a head that is never
        // complete. The 3 s of asking below lie within that time.
        Reply.strBytes = "HTTP/";
        Reply.sizeStallAt = Reply.strBytes.size();
        Reply.uByteIntervalMs = 1000;
        Reply.uStallMs = 1;
        bRequested = true;
        return Reply;
    });
    ASSERT_NO_FATAL_FAILURE(StartPlaying());
    const std::string strUrl = Server.Url("/slow.wav");
    const int iBefore = Elapsed();
    const double dLongest = AddWhileAsking(strUrl, bRequested, 3000);
    std::printf("longest Status answer while trickling: %.1f ms\n", dLongest);
    EXPECT_LT(dLongest, 1000.0);
    EXPECT_GE(Elapsed() - iBefore, 1);
    // The address is part of the prefix, so a message about another entry does not count.
    const std::string strPrefix = "clPlaylist::AddURI(\"" + strUrl + "\"): ";
    ASSERT_TRUE(ServeUntil([&] { return Log.CountPrefix(strPrefix) > 0; }, 30000));
    // A refused addition also has to leave the count of pending ones; the playlist then still
    // holds just the tone.
    EXPECT_TRUE(ServeUntil([&] { return pWindow->pendingPlaylistAdditions() == 0; }, 30000));
    EXPECT_EQ(pWindow->engine()->GetPlaylist()->GetLastTrack(), 1u);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
    pWindow->engine()->Stop();
}

// A stalled stream added over the wire before a local file stands before it,
// though the file is read long before the stream.
TEST_F(RemoteNetworkAdd, AStalledStreamAddedBeforeALocalFileStaysBeforeIt)
{
    const std::string strWav = StreamWav();
    std::atomic<bool> bRequested{false};
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        HttpReply Reply = MakeHttpReply(
            "200 OK",
            {"Content-Type: audio/wav", "Content-Length: " + std::to_string(strWav.size())},
            Request.strMethod == "HEAD" ? std::string() : strWav);
        // exchange() sets the flag and returns its old value in one step, so exactly one request
        // finds it false and stalls.
        if (!bRequested.exchange(true)) {
            Reply.sizeStallAt = 0;
            Reply.uStallMs = 3000;
        }
        return Reply;
    });
    // Nothing is played here, as the order of the entries is all that matters; an engine is still
    // needed for its playlist.
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    const std::string strFile = Root / "local.wav";
    WriteTone(strFile, 1.0);
    const std::string strUrl = Server.Url("/first.wav");
    Connect();
    const std::vector<std::string> vecLines = Exchange(
        "<PlaylistAdd uri=\"" + strUrl + "\"/>\n<PlaylistAdd uri=\"" + strFile + "\"/>\n", 2);
    // OK means that the addition was taken on. The stream's entry does not exist yet at that
    // point.
    for (const std::string &strLine : vecLines)
        EXPECT_NE(strLine.find("<PlaylistAdd result=\"OK\"/>"), std::string::npos) << strLine;
    // Waits for both entries. Looking earlier would find a list in which the order cannot be
    // judged.
    ASSERT_TRUE(ServeUntil([this] { return pWindow->engine()->GetPlaylist()->GetLastTrack() == 2; },
                           30000));
    auto pList = Reply("<PlaylistGet/>");
    ASSERT_EQ(pList->listElements.size(), 2u);
    // The stream stays in front although its first reply came 3 s late. It keeps the address as
    // sent, while the local path comes back as a file URL.
    EXPECT_EQ(Attribute(*pList->listElements.front(), "uri"), strUrl);
    EXPECT_EQ(Attribute(*pList->listElements.back(), "uri"), FileUrl(strFile));
}
