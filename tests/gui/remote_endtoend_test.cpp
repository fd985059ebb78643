// The remote control end to end: the real window, engine and control server
// in one program, driven by a client over loopback with the commands a remote
// program sends. The data answers with the window's own lists and values, the
// library's covers confined to their folders, a configuration load that
// drops the client and makes the engine again, and commands while the
// server's signals are blocked.
#include "gui/mainwindow.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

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
#include "gui/processwide.h"
#include "gui/remote/controlserver.h"
#include "gui/version.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/control_client.h"
#include "tests/support/flac_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

const char *const kSettings = "<?xml version=\"1.0\"?>\n<settings>"
                              "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
                              "<wasapi endpoint=\"capture\"/></engine>"
                              "<interface verbose_fs=\"0\"/></settings>\n";

std::string Jpeg(const std::string &strTag)
{
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 15) + strTag;
}

std::string FileUrl(const std::string &strPath)
{
    return QUrl::fromLocalFile(QString::fromStdString(strPath)).toString().toUtf8().toStdString();
}

std::string Attribute(clXmlElement &Element, const char *cpName)
{
    clString *pValue = nullptr;
    return Element.TryGetAttribute(&pValue, cpName) ? std::string(pValue->c_str()) : "(absent)";
}

class RemoteEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QApplication &Application = test_qt_application();
        QApplication::setStyle("fusion");
        Application.setOrganizationName("Virelmont");
        Application.setApplicationName("Aurivale Desktop");
        Application.setApplicationVersion(AURIVALE_VERSION);
        mmcss_test_refuse(true);
        wasapi_test_hide(true, false);
        BuildLibrary();
        TempDir::WriteBytes(Root / "settings.xml", kSettings);
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        g_strDataPath = (Root.Path() + "/").c_str();
        g_strSettingsPath = (Root / "settings.xml").c_str();
        g_strLibraryPath = (Root / "library.xml").c_str();
        pWindow->initialize();
        pWindow->setupActions();
        pServer = pWindow->controlServer();
        ASSERT_TRUE(pServer->listen(false, 0));
        iPort = pServer->listenPortIPv4();
    }
    void TearDown() override
    {
        if (pWindow) pWindow->appAboutToQuit();
        pWindow.reset();
        mmcss_test_refuse(false);
        wasapi_test_reset();
    }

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
        if (!strCoverFile.empty()) TempDir::WriteBytes(strDir + "/" + strCoverFile, strCover);
        auto *pDirectory = new clXmlElement("directory");
        pDirectory->SetAttribute("path", strDir.c_str());
        pDirectory->SetAttribute("album", strName.c_str());
        pDirectory->SetAttribute("cover", strCoverAttribute.c_str());
        Library.AddElement(pDirectory);
    }
    void BuildLibrary()
    {
        Directory("Known", "cover.jpg", Jpeg("known"), FileUrl(Root / "Known/cover.jpg"));
        Directory("Hash #1", "cover.jpg", Jpeg("hash"), FileUrl(Root / "Hash #1/cover.jpg"));
        TempDir::WriteBytes(Root / "elsewhere.jpg", Jpeg("elsewhere"));
        Directory("Outside", "", "", FileUrl(Root / "elsewhere.jpg"));
        Directory("Link", "", "", FileUrl(Root / "Link/cover.jpg"));
        ::symlink((Root / "elsewhere.jpg").c_str(), (Root / "Link/cover.jpg").c_str());
        Library.WriteFile((Root / "library.xml").c_str());
    }

    // Sends the command lines and reads one reply line per expected reply.
    std::vector<std::string> Exchange(const std::string &strCommands, size_t sizeReplies)
    {
        std::vector<std::string> vecReplies;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(strCommands));
            for (size_t i = 0; i < sizeReplies; i++)
                vecReplies.push_back(Client.ReadLine());
        });
        return vecReplies;
    }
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
        Client.Close();
        ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, iPort)); });
        ASSERT_TRUE(ServeUntil([&] { return pServer->hasClient(); }));
    }
    // The rows of a combo as a list answer's items carry them.
    static std::vector<std::pair<std::string, std::string>> Rows(QComboBox *pCombo)
    {
        std::vector<std::pair<std::string, std::string>> vecRows;
        for (int i = 0; i < pCombo->count(); i++)
            vecRows.emplace_back(pCombo->itemText(i).toStdString(),
                                 QString::number(pCombo->itemData(i).toInt()).toStdString());
        return vecRows;
    }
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
    TempDir Root;
    clXmlElement Library{"library"};
    std::unique_ptr<clMainWindow> pWindow;
    clControlServer *pServer = nullptr;
    int iPort = 0;
    ControlClient Client;
};

} // namespace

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
    auto pTransport = Reply("<GetTransport/>");
    EXPECT_EQ(Attribute(*pTransport, "value"), "0");
    EXPECT_EQ(Attribute(*pTransport, "arg"), "");
}

TEST_F(RemoteEndToEnd, TheDataAnswersCarryTheWindowsListsAndValues)
{
    pWindow->reinitEngine();
    ASSERT_NE(g_pAurivaleEngine, nullptr);
    Connect();
    auto pState = Reply("<State/>");
    EXPECT_EQ(Attribute(*pState, "state"), "0");
    EXPECT_EQ(Attribute(*pState, "mode"), std::to_string(pWindow->comboBoxMode->currentIndex()));
    EXPECT_EQ(Attribute(*pState, "filter"),
              std::to_string(pWindow->comboBoxResampling->currentIndex()));
    EXPECT_EQ(Attribute(*pState, "shaper"),
              std::to_string(pWindow->comboBoxDither->currentIndex()));
    EXPECT_EQ(Attribute(*pState, "rate"), std::to_string(pWindow->comboBoxRate->currentIndex()));
    EXPECT_EQ(Attribute(*pState, "active_rate"),
              std::to_string(g_pAurivaleEngine->GetSampleRate()));

    const struct {
        const char *cpCommand;
        const char *cpItem;
        QComboBox *pCombo;
    } aLists[] = {{"<GetModes/>", "ModesItem", pWindow->comboBoxMode},
                  {"<GetFilters/>", "FiltersItem", pWindow->comboBoxResampling},
                  {"<GetShapers/>", "ShapersItem", pWindow->comboBoxDither}};
    for (const auto &L : aLists) {
        SCOPED_TRACE(L.cpCommand);
        auto pList = Reply(L.cpCommand);
        EXPECT_FALSE(pList->listElements.empty());
        EXPECT_EQ(Items(*pList, L.cpItem), Rows(L.pCombo));
    }
    auto pRates = Reply("<GetRates/>");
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
    // name holds "#"; a cover outside and one that links out are none.
    auto pLibrary = Reply("<LibraryGet pictures=\"1\"/>");
    std::map<std::string, std::string> mapCovers;
    for (clXmlElement *pDirectory : pLibrary->listElements)
        mapCovers[Attribute(*pDirectory, "album")] = Attribute(*pDirectory, "cover");
    const auto Base64 = [](const std::string &s) {
        return QByteArray::fromStdString(s).toBase64().toStdString();
    };
    EXPECT_EQ(mapCovers, (std::map<std::string, std::string>{{"Known", Base64(Jpeg("known"))},
                                                             {"Hash #1", Base64(Jpeg("hash"))},
                                                             {"Outside", "(absent)"},
                                                             {"Link", "(absent)"}}));
    // The two switches reach their toolbar actions.
    QAction *pInvert = pWindow->toolbarAction(clMainWindow::ACTION_INVERT);
    QAction *pRandom = pWindow->toolbarAction(clMainWindow::ACTION_RANDOM);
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
    EXPECT_NE(vecLines[0].find("<LibraryPicture size=\"0\"/>"), std::string::npos) << vecLines[0];
    EXPECT_NE(vecLines[1].find("<GetInfo "), std::string::npos) << vecLines[1];
}

TEST_F(RemoteEndToEnd, AConfigurationLoadDropsTheClientAndMakesTheEngineAgain)
{
    pWindow->reinitEngine();
    QPlayerEngine *pFirst = g_pPlayerEngine;
    ASSERT_NE(pFirst, nullptr);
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
        EXPECT_EQ(g_pPlayerEngine, pFirst);
    }
    EXPECT_EQ(Attribute(*Reply("<LibraryLoad value=\"settings.xml\"/>"), "result"), "Error");
    EXPECT_NE(std::string(Reply("<LibraryLoad value=\"settings.xml\"/>")->strText.c_str())
                  .find("not a library file"),
              std::string::npos);

    // Accepted: OK, then the end of the connection.
    ServeWhile([&] {
        ASSERT_TRUE(Client.Send("<ConfigurationLoad value=\"other.xml\"/>\n"));
        EXPECT_NE(Client.ReadLine().find("<ConfigurationLoad result=\"OK\"/>"), std::string::npos);
        EXPECT_TRUE(Client.ReadsEndOfFile());
    });
    ASSERT_TRUE(ServeUntil([&] { return g_pPlayerEngine != nullptr; }, 30000));
    EXPECT_FALSE(pServer->signalsBlocked());
    Connect();
    EXPECT_EQ(Attribute(*Reply("<State/>"), "state"), "0");
}

TEST_F(RemoteEndToEnd, WhileTheSignalsAreBlockedCommandsGetOkOrNothing)
{
    pWindow->reinitEngine();
    // As between the drop of a configuration load and the new engine.
    pWindow->destroyEngine();
    ASSERT_TRUE(pServer->signalsBlocked());
    Connect();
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

TEST_F(RemoteEndToEnd, TheServersRefusalsLeaveThePlayingWindowAlone)
{
    pWindow->reinitEngine();
    ASSERT_NE(g_pAurivaleEngine, nullptr);
    // A minute of sound into the capture endpoint.
    audiofile::stWavSpec Spec;
    Spec.uFrames = 60 * 44100;
    Spec.SampleAt = [](uint64_t k, uint32_t) {
        return static_cast<int32_t>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * double(k) / 44100.0));
    };
    const std::string strFile = Root / "tone.wav";
    TempDir::WriteBytes(strFile, audiofile::WavFile(Spec));
    ASSERT_TRUE(g_pAurivaleEngine->SetTransport(TRANSPORT_WAV, clString(strFile.c_str())));
    g_pAurivaleEngine->Play(-1, false);
    const auto Elapsed = [] {
        clPositionInfo Info;
        g_pAurivaleEngine->GetPositionInfo(Info);
        return Info.lElapsedMinutes * 60 + Info.lElapsedSeconds;
    };
    ASSERT_TRUE(ServeUntil([&] { return Elapsed() >= 1; }, 30000));
    const int iDial = pWindow->dialVolume->value();
    const double dVolume = g_pAurivaleEngine->GetVolume(nullptr);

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
    EXPECT_EQ(g_pAurivaleEngine->GetVolume(nullptr), dVolume);

    // A burst of connections, each replacing the one before; a timer started
    // meanwhile still fires.
    std::atomic<int> iServed{0};
    int iServedWhenFired = -1;
    QTimer::singleShot(0, [&] { iServedWhenFired = iServed.load(); });
    ServeWhile([&] {
        for (int i = 0; i < 40; i++) {
            ControlClient Burst;
            if (!Burst.Connect(AF_INET, iPort)) continue;
            Burst.Send("<GetInfo/>\n");
            if (!Burst.ReadLine().empty()) iServed++;
        }
    });
    EXPECT_GE(iServedWhenFired, 0);
    EXPECT_LT(iServedWhenFired, 40);
    // A line of 2 MiB without its end: the client is dropped.
    ServeWhile([&] {
        ControlClient Flood;
        ASSERT_TRUE(Flood.Connect(AF_INET, iPort));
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
    const int iBefore = Elapsed();
    EXPECT_TRUE(ServeUntil([&] { return Elapsed() >= iBefore + 2; }, 30000));
    EXPECT_EQ(g_pAurivaleEngine->GetState(), STATE_PLAYING);
    // The next client is served.
    Connect();
    EXPECT_EQ(Attribute(*Reply("<State/>"), "state"), std::to_string(STATE_PLAYING));
    Sleeper.Close();
    g_pAurivaleEngine->Stop();
}
