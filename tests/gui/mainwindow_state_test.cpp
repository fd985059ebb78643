// The window's deferred start-up and its state between runs with the real
// engine on the capture endpoint: the layout keys, the listener's choices,
// the playlist file, the start modes, the failed start and its mends, and
// the command line's entries.
#include "gui/mainwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/dirtree.h"
#include "foundation/fileio.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogseam.h"
#include "gui/remote/controlserver.h"
#include "gui/startup.h"
#include "gui/startuptiming.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "sources/playlist.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/flac_writer.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/window_fixture.h"

namespace {

const char *const kCapture =
    "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\"><wasapi endpoint=\"capture\"/>"
    "<defaults filter=\"6\" oversampling=\"6\" dither=\"5\" modulator=\"6\" "
    "samplerate=\"192000\" bitrate=\"5644800\"/></engine>";
const char *const kNoDevice = "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
                              "<wasapi endpoint=\"no-such-endpoint\"/></engine>";

const char *const kLayoutKeys[] = {"geometry", "state", "splitter", "tracksgeo"};
const char *const kLayoutMessages[] = {
    "Failed to restore main window geometry", "Failed to restore main window state",
    "Failed to restore splitter state", "Failed to restore tracks geometry"};

// Whether a loopback client reaches the control port.
bool LoopbackConnects()
{
    QTcpSocket Socket;
    Socket.connectToHost(QHostAddress::LocalHost, 4321);
    return Socket.waitForConnected(5000);
}

// A playlist location as a path (entries added as files carry "file://").
std::string WithoutScheme(const std::string &strLocation)
{
    return strLocation.rfind("file://", 0) == 0 ? strLocation.substr(7) : strLocation;
}

class WindowState : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        SetUpApplication();
        aurivale_register_qml_types();
        QSettings().clear();
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecAsked.push_back(Request);
            return clDialogAnswer();
        });
        // Every dialog of the window is cancelled at once.
        clDialogSeam::setRunner([this](QDialog *pDialog) {
            vecDialogs.push_back(pDialog->metaObject()->className());
            return 0;
        });
    }
    void TearDown() override
    {
        Quit();
        clDialogSeam::setAnswerer(nullptr);
        clDialogSeam::setRunner(nullptr);
        mmcss_test_refuse(false);
        wasapi_test_reset();
        QSettings().clear();
    }
    // A window on these settings with these arguments, up to the splash (no
    // engine yet); both start-up delays 0.
    void Make(const std::string &strEngine, const QStringList &listArguments = {})
    {
        Quit();
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"} + listArguments);
        UseRoot(*pWindow);
        TempDir::WriteBytes(Root / "settings.xml",
                            "<?xml version=\"1.0\"?>\n<settings>" + strEngine +
                                "<interface verbose_fs=\"0\"/></settings>\n");
        pWindow->initialize();
        pWindow->setupActions();
        pWindow->startupTiming()->setDelays(0, 0);
    }
    // The window's end as at quit: the engine goes, then the window.
    void Quit()
    {
        if (!pWindow) return;
        pWindow->appAboutToQuit();
        pWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QSettings &Stored() const { return *pWindow->qtSettings(); }
    QAction *Network() const { return pWindow->toolbarAction(clMainWindow::ACTION_NETWORKCONTROL); }
    std::string PlaylistFile() const { return Root / "current.m3u8"; }

    LogCapture Log;
    std::vector<clDialogRequest> vecAsked;
    std::vector<std::string> vecDialogs;
};

} // namespace

TEST_F(WindowState, MissingOrDamagedLayoutValuesAreLoggedAndForgotten)
{
    for (bool bDamaged : {false, true}) {
        SCOPED_TRACE(bDamaged ? "damaged" : "first start");
        Make(kCapture);
        if (bDamaged)
            for (const char *cpKey : kLayoutKeys)
                Stored().setValue(cpKey, QByteArray("written by another Qt"));
        const size_t sizeBefore = Log.Lines().size();
        QPointer<QQuickView> pSplash = new QQuickView();
        pWindow->setSplashView(pSplash);
        pWindow->splashDone();
        const std::vector<LogCapture::Line> vecAll = Log.Lines();
        const std::vector<LogCapture::Line> vecLines(vecAll.begin() + sizeBefore, vecAll.end());
        const auto fnHas = [&](char cMark, const std::string &strText) {
            for (const LogCapture::Line &Line : vecLines)
                if (Line.cMark == cMark && Line.strText == strText) return true;
            return false;
        };
        EXPECT_TRUE(fnHas(' ', "Restore GUI state"));
        for (int i = 0; i < 4; i++) {
            EXPECT_TRUE(fnHas('#', kLayoutMessages[i])) << kLayoutMessages[i];
            EXPECT_FALSE(Stored().contains(kLayoutKeys[i])) << kLayoutKeys[i];
        }
        // The form's own size; the rest of the start went on.
        EXPECT_EQ(pWindow->size(), QSize(1024, 700));
        EXPECT_TRUE(pWindow->isVisible());
        EXPECT_TRUE(pWindow->toolBar->isVisible());
        EXPECT_TRUE(pWindow->startedUp());
        EXPECT_NE(pWindow->engine(), nullptr);
        EXPECT_FALSE(pWindow->engineFailed());
        EXPECT_TRUE(fnHas('*', "Control server started"));
        EXPECT_TRUE(LoopbackConnects());
        // "fsvisible" is true when absent: the full-screen view opens beside the window.
        ASSERT_NE(pWindow->fullScreenView(), nullptr);
        EXPECT_TRUE(pWindow->fullScreenView()->isVisible());
        EXPECT_TRUE(vecAsked.empty());
        // The splash view is hidden at once and deleted by the event loop.
        ASSERT_FALSE(pSplash.isNull());
        EXPECT_FALSE(pSplash->isVisible());
        EXPECT_EQ(pWindow->splashView(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(pSplash.isNull());
    }
}

TEST_F(WindowState, TheStoredLayoutComesBackAndNoStateReadsNone)
{
    Make(kCapture);
    pWindow->splashDone();
    pWindow->resize(900, 600);
    pWindow->treeTransports->setColumnWidth(1, 123);
    pWindow->close();
    for (const char *cpKey : kLayoutKeys)
        EXPECT_TRUE(Stored().contains(cpKey)) << cpKey;
    EXPECT_EQ(Stored().value("treetextwidth").toInt(), 123);
    EXPECT_EQ(Stored().value("fsvisible").toBool(), true);
    EXPECT_EQ(pWindow->fullScreenView(), nullptr);

    // A second run restores all of it, with no message.
    Make(kCapture);
    const size_t sizeBefore = Log.Lines().size();
    pWindow->splashDone();
    EXPECT_EQ(pWindow->size(), QSize(900, 600));
    EXPECT_EQ(pWindow->treeTransports->columnWidth(1), 123);
    const std::vector<LogCapture::Line> vecSecond = Log.Lines();
    for (size_t i = sizeBefore; i < vecSecond.size(); i++)
        EXPECT_NE(vecSecond[i].strText.rfind("Failed to restore", 0), 0u) << vecSecond[i].strText;
    pWindow->close();

    // "--nostate": nothing is read, logged or removed.
    Make(kCapture, {"--nostate"});
    Stored().setValue("geometry", QByteArray("damaged"));
    Stored().setValue("treetextwidth", 55);
    const size_t sizeNoState = Log.Lines().size();
    pWindow->splashDone();
    const std::vector<LogCapture::Line> vecThird = Log.Lines();
    for (size_t i = sizeNoState; i < vecThird.size(); i++) {
        EXPECT_NE(vecThird[i].strText, "Restore GUI state");
        EXPECT_NE(vecThird[i].strText.rfind("Failed to restore", 0), 0u);
    }
    EXPECT_EQ(Stored().value("geometry").toByteArray(), QByteArray("damaged"));
    EXPECT_NE(pWindow->treeTransports->columnWidth(1), 55);
    EXPECT_TRUE(pWindow->isVisible());
}

TEST_F(WindowState, TheDialGetsThePaletteOfItsValue)
{
    // A failed start leaves the dial where it was, so the start's own choice
    // shows; a full-screen scene without the view model leaves the dial alone.
    const std::string strScene = Root / "Plain.qml";
    TempDir::WriteBytes(strScene, "import QtQuick 2.0\nItem {}\n");
    struct Case {
        int iValue;
        int iPalette;
    };
    for (const Case &C : {Case{-5, 0}, Case{-2, 0}, Case{-1, 1}, Case{0, 2}, Case{3, 2}}) {
        SCOPED_TRACE(C.iValue);
        Make(kNoDevice, {QString::fromStdString("file://" + strScene)});
        pWindow->dialVolume->setRange(-10, 5);
        pWindow->dialVolume->setValue(C.iValue);
        pWindow->splashDone();
        EXPECT_EQ(pWindow->dialVolume->palette().color(QPalette::Button),
                  pWindow->dialPalette(C.iPalette).color(QPalette::Button));
    }
}

TEST_F(WindowState, StartModes)
{
    struct Case {
        const char *cpName;
        QStringList listArguments;
        QVariant varFullScreenVisible; // invalid: absent
        Qt::WindowState eWindow;
        bool bViewVisible;
        bool bViewFullScreen;
    };
    const Case aCases[] = {
        {"normal", {}, QVariant(), Qt::WindowNoState, true, false},
        {"normal, view closed last time", {}, QVariant(false), Qt::WindowNoState, false, false},
        {"maximized", {"--maximized"}, QVariant(true), Qt::WindowMaximized, false, false},
        {"fullscreen", {"--fullscreen"}, QVariant(false), Qt::WindowMinimized, true, true},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        Make(kCapture, C.listArguments);
        if (C.varFullScreenVisible.isValid())
            Stored().setValue("fsvisible", C.varFullScreenVisible);
        pWindow->splashDone();
        EXPECT_TRUE(pWindow->isVisible());
        EXPECT_EQ(pWindow->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized),
                  Qt::WindowStates(C.eWindow));
        ASSERT_NE(pWindow->fullScreenView(), nullptr);
        EXPECT_EQ(pWindow->fullScreenView()->isVisible(), C.bViewVisible);
        EXPECT_EQ(pWindow->fullScreenView()->windowState() == Qt::WindowFullScreen,
                  C.bViewFullScreen);
    }
}

TEST_F(WindowState, AFailedStartAndTheRemoteControlAfterTheRepair)
{
    Make(kNoDevice);
    Stored().setValue("volume", -7);
    Stored().setValue("network", true);
    TempDir::WriteBytes(PlaylistFile(), "#EXTM3U\r\nkept.flac\r\n");
    const size_t sizeBefore = Log.Lines().size();
    pWindow->splashDone();
    EXPECT_TRUE(pWindow->engineFailed());
    EXPECT_TRUE(pWindow->isVisible());
    EXPECT_EQ(Log.CountPrefix("createEngine(): "), 1u);
    bool bControlStarted = false;
    const std::vector<LogCapture::Line> vecLines = Log.Lines();
    for (size_t i = sizeBefore; i < vecLines.size(); i++) {
        if (vecLines[i].strText.rfind("createEngine(): ", 0) == 0) {
            EXPECT_EQ(vecLines[i].cMark, '!');
        }
        bControlStarted |= vecLines[i].strText == "Control server started";
    }
    EXPECT_FALSE(bControlStarted);
    EXPECT_FALSE(pWindow->controlServer()->isListening());
    // The warning, then the settings dialog (cancelled here).
    ASSERT_EQ(vecAsked.size(), 1u);
    EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::Warning);
    EXPECT_EQ(vecAsked[0].strTitle, "Warning");
    EXPECT_EQ(vecAsked[0].strText, "Failed to open audio device. Please check settings!");
    EXPECT_EQ(vecDialogs.size(), 1u);
    // The listener's choices were not restored.
    EXPECT_FALSE(Network()->isChecked());

    // The device is fixed: the rebuild brings the engine, the choices and the
    // remote control back.
    clXmlElement &Wasapi = pWindow->settingsTree()->GetElement("engine").GetElement("wasapi");
    Wasapi.SetAttribute("endpoint", "capture");
    pWindow->reinitEngine();
    EXPECT_FALSE(pWindow->engineFailed());
    EXPECT_TRUE(Network()->isChecked());
    EXPECT_TRUE(pWindow->controlServer()->isListening());
    EXPECT_TRUE(LoopbackConnects());
}

TEST_F(WindowState, ClosingAfterAFailedStartKeepsTheChoicesAndThePlaylist)
{
    Make(kNoDevice);
    const std::pair<const char *, QVariant> aChoices[] = {{"volume", -7},
                                                          {"mode", 1},
                                                          {"display", 2},
                                                          {"network", true},
                                                          {"transport", "/music/album"}};
    for (const auto &Choice : aChoices)
        Stored().setValue(Choice.first, Choice.second);
    const std::string strList = "#EXTM3U\r\n/music/kept.flac\r\n";
    TempDir::WriteBytes(PlaylistFile(), strList);
    pWindow->splashDone();
    ASSERT_TRUE(pWindow->engineFailed());
    pWindow->close();
    EXPECT_TRUE(Log.Has(' ', "Store GUI state"));
    for (const auto &Choice : aChoices)
        EXPECT_EQ(Stored().value(Choice.first), Choice.second) << Choice.first;
    EXPECT_EQ(TempDir::ReadBytes(PlaylistFile()), strList);
    for (const char *cpKey : kLayoutKeys)
        EXPECT_TRUE(Stored().contains(cpKey)) << cpKey;
    EXPECT_TRUE(Stored().contains("treetextwidth"));
    EXPECT_TRUE(Stored().contains("fsvisible"));
}

TEST_F(WindowState, TheTransportKeyFollowsThePlaylist)
{
    Make(kCapture);
    pWindow->createEngine();
    stFlacSpec Spec;
    const std::string strFile = Root / "one.flac";
    WriteFlacFile(strFile, Spec);
    // An empty playlist, argument empty: removed.
    Stored().setValue("transport", "stale");
    ASSERT_TRUE(pWindow->engine()->GetTransportArg().IsEmpty());
    pWindow->saveUIState();
    EXPECT_FALSE(Stored().contains("transport"));
    EXPECT_TRUE(clDirEntry::IsFile(PlaylistFile().c_str()));
    // The playlist selected (its argument becomes the playlist file once
    // saved), still empty: removed.
    pWindow->setTransport(clString());
    pWindow->saveUIState();
    ASSERT_EQ(std::string(pWindow->engine()->GetTransportArg().c_str()), PlaylistFile());
    Stored().setValue("transport", "stale");
    pWindow->saveUIState();
    EXPECT_FALSE(Stored().contains("transport"));
    // Not empty: the playlist file is the source to restore.
    ASSERT_TRUE(pWindow->engine()->PlaylistAddFile(strFile.c_str()));
    pWindow->saveUIState();
    EXPECT_EQ(Stored().value("transport").toString().toStdString(), PlaylistFile());
    EXPECT_NE(TempDir::ReadBytes(PlaylistFile()).find(strFile), std::string::npos);
    // The next run selects it again.
    pWindow->close();
    Make(kCapture);
    pWindow->createEngine();
    pWindow->restoreUIState();
    EXPECT_TRUE(pWindow->engine()->IsPlaylist());
    ASSERT_EQ(pWindow->engine()->GetPlaylist()->GetLastTrack(), 1u);
}

TEST_F(WindowState, AFailedPlaylistWriteKeepsTheOldList)
{
    Make(kCapture);
    pWindow->createEngine();
    const std::string strOld = "#EXTM3U\r\n/music/kept.flac\r\n";
    TempDir::WriteBytes(PlaylistFile(), strOld);
    // The list is written beside its file first: a folder in that place makes it fail.
    ASSERT_EQ(::mkdir((PlaylistFile() + ".tmp" + std::to_string(::getpid())).c_str(), 0700), 0);
    pWindow->saveUIState();
    EXPECT_EQ(TempDir::ReadBytes(PlaylistFile()), strOld);
    EXPECT_EQ(Log.CountPrefix("clPlaylist::Save(\""), 1u);
    // The choices before it were stored.
    EXPECT_TRUE(Stored().contains("volume"));
    EXPECT_TRUE(Stored().contains("network"));
}

TEST_F(WindowState, StoredChoicesComeBackWithinTheirRanges)
{
    Make(kCapture);
    pWindow->createEngine();
    pWindow->dialVolume->setRange(-96, 0);
    struct Case {
        QVariant varStored; // invalid: absent
        int iVolume;
    };
    const Case aCases[] = {{10, 0},           {-200, -96}, {"abc", -96},
                           {QVariant(), -96}, {-20, -20},  {"-3", -3}};
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.varStored.toString().toStdString());
        pWindow->dialVolume->setValue(-50);
        if (C.varStored.isValid())
            Stored().setValue("volume", C.varStored);
        else
            Stored().remove("volume");
        pWindow->restoreUIState();
        EXPECT_EQ(pWindow->dialVolume->value(), C.iVolume);
        // What is stored next is what the dial shows.
        pWindow->saveUIState();
        EXPECT_EQ(Stored().value("volume").toInt(), C.iVolume);
    }
}

TEST_F(WindowState, TheModeListWithOnlyAutoStays)
{
    Make(kCapture);
    pWindow->createEngine();
    ASSERT_GT(pWindow->comboBoxMode->count(), 1);
    Stored().setValue("mode", 1);
    pWindow->restoreUIState();
    EXPECT_EQ(pWindow->comboBoxMode->currentIndex(), 1);
    // A stored index the list does not hold counts as absent.
    Stored().setValue("mode", 7);
    pWindow->restoreUIState();
    EXPECT_EQ(pWindow->comboBoxMode->currentIndex(), 0);
    // Only "Auto": nothing changes.
    pWindow->comboBoxMode->blockSignals(true);
    pWindow->comboBoxMode->clear();
    pWindow->comboBoxMode->addItem("Auto", QVariant(-1));
    pWindow->comboBoxMode->blockSignals(false);
    QSignalSpy Spy(pWindow->comboBoxMode, qOverload<int>(&QComboBox::currentIndexChanged));
    Stored().setValue("mode", 1);
    pWindow->restoreUIState();
    EXPECT_EQ(pWindow->comboBoxMode->count(), 1);
    EXPECT_EQ(pWindow->comboBoxMode->currentIndex(), 0);
    EXPECT_EQ(Spy.count(), 0);
}

TEST_F(WindowState, TheDisplayComesBackWithItsButton)
{
    Make(kCapture);
    pWindow->createEngine();
    QRadioButton *const apButtons[] = {pWindow->radioButtonTime, pWindow->radioButtonRemain,
                                       pWindow->radioButtonTotalRemain};
    for (int iDisplay : {2, 1, 0, 2}) {
        SCOPED_TRACE(iDisplay);
        Stored().setValue("display", iDisplay);
        pWindow->restoreUIState();
        EXPECT_EQ(pWindow->engine()->GetDisplay(), iDisplay);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(apButtons[i]->isChecked(), i == iDisplay) << i;
        Stored().remove("display");
        pWindow->saveUIState();
        EXPECT_EQ(Stored().value("display").toInt(), iDisplay);
    }
}

TEST_F(WindowState, OnlyATrueNetworkValueOpensThePortToTheNetwork)
{
    Make(kCapture);
    pWindow->splashDone();
    ASSERT_TRUE(pWindow->controlServer()->isListening());
    struct Case {
        QVariant varStored;
        bool bRemote;
    };
    const Case aCases[] = {{true, true},     {"yes", false},      {"1", true},
                           {"false", false}, {"true", true},      {"2", false},
                           {"TRUE", true},   {QVariant(), false}, {"on", false}};
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.varStored.toString().toStdString());
        if (C.varStored.isValid())
            Stored().setValue("network", C.varStored);
        else
            Stored().remove("network");
        pWindow->restoreUIState();
        EXPECT_EQ(Network()->isChecked(), C.bRemote);
        // Listening locally or for the network, as the action says.
        EXPECT_TRUE(pWindow->controlServer()->isListening());
        EXPECT_TRUE(LoopbackConnects());
    }
    Stored().setValue("network", false);
    pWindow->restoreUIState();
    Stored().setValue("network", true);
    pWindow->restoreUIState();
    EXPECT_TRUE(Log.Has('*', "Control server started for remote control"));
}

TEST_F(WindowState, AStaleTransportSelectsNothingAndIsLogged)
{
    Make(kCapture);
    pWindow->createEngine();
    Stored().setValue("transport", (Root / "gone").c_str());
    pWindow->restoreUIState();
    EXPECT_EQ(pWindow->engine()->GetTransport(), nullptr);
    EXPECT_EQ(Log.CountPrefix("clMainWindow::setTransport(): "), 1u);
}

TEST_F(WindowState, ANonNumberVerboseFlagIsLoggedAndTheStartGoesOn)
{
    // The start's reading of the settings takes the flag strictly; here the
    // tree changed before the engine's creation read it again.
    Make(kCapture);
    pWindow->interfaceElement()->SetAttribute("verbose_fs", "abc");
    pWindow->splashDone();
    EXPECT_TRUE(
        Log.Has('#', "clMainWindow::updateBackendMenus(): clString::ToInt(): not an integer"));
    EXPECT_EQ(Log.CountPrefix("createEngine(): "), 0u);
    EXPECT_FALSE(pWindow->engineFailed());
    EXPECT_TRUE(vecAsked.empty());
    EXPECT_TRUE(vecDialogs.empty());
    EXPECT_TRUE(Log.Has('*', "Control server started"));
    EXPECT_TRUE(LoopbackConnects());
    // The choices are stored at close.
    pWindow->close();
    EXPECT_TRUE(Stored().contains("volume"));
    EXPECT_TRUE(clDirEntry::IsFile(PlaylistFile().c_str()));
}

TEST_F(WindowState, CommandLineEntriesGoIntoThePlaylistAndPlayAfterTheDelay)
{
    stFlacSpec Spec;
    Spec.uFrames = 5 * Spec.uRate;
    const std::string strListed = Root / "listed.flac";
    const std::string strAddressed = Root / "addressed.flac";
    const std::string strFolder = Root / "album";
    const std::string strInFolder = strFolder + "/inside.flac";
    const std::string strLast = Root / "last.flac";
    ASSERT_EQ(::mkdir(strFolder.c_str(), 0700), 0);
    for (const std::string &strFile : {strListed, strAddressed, strInFolder, strLast})
        WriteFlacFile(strFile, Spec);
    const std::string strList = Root / "list.M3U8";
    TempDir::WriteBytes(strList, "#EXTM3U\n" + strListed + "\n");
    // A playlist file first: its entries open the list.
    Make(kCapture,
         {QString::fromStdString(strList), QString::fromStdString("file://" + strAddressed),
          QString::fromStdString(strFolder), QString::fromStdString(strLast)});
    pWindow->startupTiming()->setDelays(0, 100);
    QSignalSpy Delay(pWindow->startupTiming(), &clStartupTiming::playDelayElapsed);
    pWindow->splashDone();
    ASSERT_NE(pWindow->engine(), nullptr);
    EXPECT_TRUE(pWindow->engine()->IsPlaylist());
    clPlaylist *pList = pWindow->engine()->GetPlaylist();
    const std::vector<std::string> vecExpected = {strListed, strAddressed, strInFolder, strLast};
    ASSERT_EQ(pList->GetLastTrack(), vecExpected.size());
    for (uint32_t n = 1; n <= pList->GetLastTrack(); n++)
        EXPECT_EQ(WithoutScheme(pList->GetTrackURI(n).c_str()), vecExpected[n - 1]);
    EXPECT_EQ(pWindow->tableTracks->rowCount(), 4);
    // Playback waits for the delay.
    EXPECT_EQ(Delay.count(), 0);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    const bool bPlaying =
        QTest::qWaitFor([this] { return pWindow->engine()->GetState() == STATE_PLAYING; }, 20000);
    EXPECT_TRUE(bPlaying);
    if (!bPlaying)
        for (const LogCapture::Line &Line : Log.Lines())
            std::printf("%c %s\n", Line.cMark, Line.strText.c_str());
    EXPECT_EQ(Delay.count(), 1);
}

// A network entry first on the command line, its server slow to answer the
// probe, then a local file: the window does not wait for the server, the two
// entries come in their order, and playback starts once the list holds one.
TEST_F(WindowState, ANetworkEntryFirstOnTheCommandLinePlaysOnceItIsAdded)
{
    const std::string strFile = Root / "local.flac";
    stFlacSpec Spec;
    Spec.uFrames = 5 * Spec.uRate;
    WriteFlacFile(strFile, Spec);
    ScriptedHttpServer Server([](const HttpRequest &Request) {
        audiofile::stWavSpec Stream;
        Stream.uFrames = 5 * 44100;
        const std::string strBody = audiofile::WavFile(Stream);
        HttpReply Reply =
            MakeHttpReply("200 OK", {"Content-Type: audio/wav", "Accept-Ranges: bytes"},
                          Request.strMethod == "HEAD" ? std::string() : strBody);
        if (Request.strMethod == "HEAD") {
            Reply.sizeStallAt = 0;
            Reply.uStallMs = 1500;
        }
        return Reply;
    });
    const std::string strUrl = Server.Url("/first.wav");
    Make(kCapture, {QString::fromStdString(strUrl), QString::fromStdString(strFile)});
    pWindow->startupTiming()->setDelays(0, 100);
    QSignalSpy Delay(pWindow->startupTiming(), &clStartupTiming::playDelayElapsed);
    pWindow->splashDone();
    ASSERT_NE(pWindow->engine(), nullptr);
    // The server's probe answer is still held back.
    EXPECT_EQ(pWindow->engine()->GetPlaylist()->GetLastTrack(), 0u);
    EXPECT_EQ(pWindow->pendingPlaylistAdditions(), 2);
    const bool bPlaying =
        QTest::qWaitFor([&] { return pWindow->engine()->GetState() == STATE_PLAYING; }, 20000);
    EXPECT_TRUE(bPlaying);
    if (!bPlaying)
        for (const LogCapture::Line &Line : Log.Lines())
            std::printf("%c %s\n", Line.cMark, Line.strText.c_str());
    EXPECT_EQ(Delay.count(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pWindow->pendingPlaylistAdditions() == 0; }, 20000));
    clPlaylist *pList = pWindow->engine()->GetPlaylist();
    ASSERT_EQ(pList->GetLastTrack(), 2u);
    EXPECT_EQ(std::string(pList->GetTrackURI(1).c_str()), strUrl);
    EXPECT_EQ(WithoutScheme(pList->GetTrackURI(2).c_str()), strFile);
}

TEST_F(WindowState, WithoutCommandLineEntriesNothingPlays)
{
    Make(kCapture);
    QSignalSpy Delay(pWindow->startupTiming(), &clStartupTiming::playDelayElapsed);
    pWindow->splashDone();
    QTest::qWait(100);
    EXPECT_EQ(Delay.count(), 0);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
}

// A stored playlist the start cannot read whole is never written over by the close:
// it stays, byte for byte, under a name that says so, and the status line and the log
// say where. The list is read whatever the "transport" key says.
TEST_F(WindowState, AStoredPlaylistThatIsNotReadWholeIsKept)
{
    stFlacSpec Spec;
    const std::string strOne = Root / "one.flac", strTwo = Root / "two.flac";
    WriteFlacFile(strOne, Spec);
    WriteFlacFile(strTwo, Spec);
    // The list as the close writes it.
    std::string strStored;
    {
        clPlaylist List;
        ASSERT_TRUE(List.AddFile(strOne.c_str()));
        ASSERT_TRUE(List.AddFile(strTwo.c_str()));
        const std::string strFile = Root / "stored.m3u8";
        ASSERT_TRUE(List.Save(strFile.c_str()));
        strStored = TempDir::ReadBytes(strFile);
    }
    std::string strGarbage;
    for (int i = 0; i < 4096; i++)
        strGarbage.push_back(static_cast<char>((i * 7919 + 13) % 256));
    const std::string strOverLong = strStored + std::string(clPlaylist::uMaxListSize, '#');
    const std::string strMissing = strStored + (Root / "gone.flac") + "\r\n";
    struct Case {
        const char *cpName;
        std::string strFile; // the stored list; empty: a folder in its place
        QVariant varKey;     // the "transport" key; invalid: absent
        bool bKept;          // moved aside
        bool bEarlierKept;   // a list kept by an earlier run is there already
        uint32_t uEntries;   // entries of the playlist after the start
    };
    const QString strListKey = QString::fromStdString(PlaylistFile());
    const Case aCases[] = {
        {"unreadable (a folder in its place)", "", strListKey, true, false, 0},
        {"garbage", strGarbage, strListKey, true, false, 0},
        {"over-long", strOverLong, strListKey, true, false, 0},
        {"an entry that no longer opens", strMissing, strListKey, true, true, 2},
        {"damaged Qt settings key", strStored, QString("\x01garbage@@"), false, false, 2},
        {"key names a folder that is gone", strStored, QString::fromStdString(Root / "gone"), false,
         false, 2},
        {"no key", strStored, QVariant(), false, false, 2},
        {"read whole", strStored, strListKey, false, false, 2},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        for (const char *cpName :
             {"current.m3u8", "current.m3u8.unreadable", "current.m3u8.unreadable.2"}) {
            const std::string strPath = Root / cpName;
            std::remove((strPath + "/inside").c_str());
            std::remove(strPath.c_str());
        }
        if (C.strFile.empty()) {
            ASSERT_EQ(::mkdir(PlaylistFile().c_str(), 0700), 0);
            TempDir::WriteBytes(PlaylistFile() + "/inside", strStored);
        } else {
            TempDir::WriteBytes(PlaylistFile(), C.strFile);
        }
        const std::string strEarlier = "#EXTM3U\r\n/earlier/run.flac\r\n";
        if (C.bEarlierKept) TempDir::WriteBytes(PlaylistFile() + ".unreadable", strEarlier);
        const std::string strKept =
            PlaylistFile() + (C.bEarlierKept ? ".unreadable.2" : ".unreadable");

        // One window and engine for all: each case is a restore as at a start,
        // then a close.
        if (!pWindow) {
            Make(kCapture);
            pWindow->createEngine();
        }
        pWindow->engine()->SetTransport(TRANSPORT_NONE, clString());
        pWindow->engine()->GetPlaylist()->Clear();
        if (C.varKey.isValid())
            Stored().setValue("transport", C.varKey);
        else
            Stored().remove("transport");
        const size_t sizeBefore = Log.Lines().size();
        pWindow->restoreUIState();
        EXPECT_EQ(pWindow->engine()->GetPlaylist()->GetLastTrack(), C.uEntries);
        if (C.uEntries > 0) {
            EXPECT_TRUE(pWindow->engine()->IsPlaylist());
        }
        const std::string strMessage = pWindow->statusBarW->currentMessage().toStdString();
        bool bLogged = false;
        const std::vector<LogCapture::Line> vecLines = Log.Lines();
        for (size_t i = sizeBefore; i < vecLines.size(); i++)
            bLogged |=
                vecLines[i].cMark == '#' &&
                vecLines[i].strText ==
                    "The stored playlist could not be read completely; it is kept as " + strKept;
        EXPECT_EQ(bLogged, C.bKept);
        EXPECT_EQ(strMessage.find(strKept) != std::string::npos, C.bKept) << strMessage;
        pWindow->close();

        // What the listener stored is there, byte for byte.
        if (C.strFile.empty()) {
            EXPECT_EQ(TempDir::ReadBytes(strKept + "/inside"), strStored);
        } else {
            EXPECT_EQ(TempDir::ReadBytes(C.bKept ? strKept : PlaylistFile()), C.strFile);
        }
        if (C.bEarlierKept) {
            EXPECT_EQ(TempDir::ReadBytes(PlaylistFile() + ".unreadable"), strEarlier);
        }
        if (!C.bKept) {
            EXPECT_FALSE(clFileIO::Exists((PlaylistFile() + ".unreadable").c_str()));
        }
        // The close wrote what the playlist held.
        EXPECT_TRUE(clDirEntry::IsFile(PlaylistFile().c_str()));
        EXPECT_EQ(TempDir::ReadBytes(PlaylistFile()).find(strTwo) != std::string::npos,
                  C.uEntries == 2);
    }
}

// Another program (most often a second copy) holds the control port: the start
// goes on without remote control and says why in the log and the status line.
TEST_F(WindowState, ATakenControlPortIsNamed)
{
    QTcpServer Holder, Holder6;
    ASSERT_TRUE(Holder.listen(QHostAddress::LocalHost, 4321));
    ASSERT_TRUE(Holder6.listen(QHostAddress::LocalHostIPv6, 4321));
    Make(kCapture);
    pWindow->splashDone();
    EXPECT_FALSE(pWindow->controlServer()->isListening());
    const std::string strText =
        "Control port 4321 is taken (another copy of the program?): no remote control";
    EXPECT_TRUE(Log.Has('#', strText));
    EXPECT_EQ(pWindow->statusBarW->currentMessage().toStdString(), strText);
}

// Every command-line entry goes into the playlist in order: a playlist file in the
// middle adds its entries where it stands and replaces none before it.
TEST_F(WindowState, APlaylistInTheMiddleOfTheCommandLineKeepsTheOrder)
{
    stFlacSpec Spec;
    const std::string strFirst = Root / "first.flac", strListed1 = Root / "listed1.flac",
                      strListed2 = Root / "listed2.flac", strLast = Root / "last.flac";
    for (const std::string &strFile : {strFirst, strListed1, strListed2, strLast})
        WriteFlacFile(strFile, Spec);
    const std::string strList = Root / "middle.m3u";
    TempDir::WriteBytes(strList, "#EXTM3U\n" + strListed1 + "\n" + strListed2 + "\n");
    const std::string strMissing = Root / "missing.flac";
    Make(kCapture, {QString::fromStdString(strFirst), QString::fromStdString(strList),
                    QString::fromStdString(strMissing), QString::fromStdString(strLast)});
    pWindow->startupTiming()->setDelays(0, 60000);
    pWindow->splashDone();
    ASSERT_NE(pWindow->engine(), nullptr);
    clPlaylist *pList = pWindow->engine()->GetPlaylist();
    const std::vector<std::string> vecExpected = {strFirst, strListed1, strListed2, strLast};
    ASSERT_EQ(pList->GetLastTrack(), vecExpected.size());
    for (uint32_t n = 1; n <= pList->GetLastTrack(); n++)
        EXPECT_EQ(WithoutScheme(pList->GetTrackURI(n).c_str()), vecExpected[n - 1]);
    // An entry that is not added is logged.
    EXPECT_TRUE(Log.Has('#', "Command-line entry not added: " + strMissing));
}

// Convolution switched on with an impulse response file that is missing plays
// without it; the status line and the log say so.
TEST_F(WindowState, AMissingImpulseResponseIsNamedInTheStatusLine)
{
    const std::string strMissing = Root / "gone.wav";
    Make(std::string("<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\"><wasapi "
                     "endpoint=\"capture\"/><convolution enabled=\"1\"><impulse channel=\"0\" "
                     "wav=\"") +
         strMissing + "\"/></convolution></engine>");
    pWindow->splashDone();
    ASSERT_NE(pWindow->engine(), nullptr);
    const std::string strText = "Convolution: impulse response file missing: " + strMissing;
    EXPECT_EQ(pWindow->statusBarW->currentMessage().toStdString(), strText);
    EXPECT_TRUE(Log.Has('#', strText));
}
