// The window's engine binding with the real engine: the mode list per
// output, failures of creation and rebuild, the Stop action's reset of the
// display, the position display with its mends, the output-mode controls (in
// Auto, those of the mode that plays), the progress box, the back-end menus,
// the offload status and a device reset.
#include "gui/mainwindow.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <QAction>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "gui/startup.h"
#include "platform/asio/asio.h"
#include "platform/asio/loopback.h"
#include "platform/asio/test_hooks.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/control_client.h"
#include "tests/support/flac_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_env.h"
#include "tests/support/screenshot.h"
#include "tests/support/window_fixture.h"

namespace {

std::string Settings(const std::string &strEngine)
{
    return "<?xml version=\"1.0\"?>\n<settings>" + strEngine +
           "<interface verbose_fs=\"0\"/></settings>\n";
}
const char *const kCapture = "<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
                             "<wasapi endpoint=\"capture\"/></engine>";

class WindowEngine : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        SetUpApplication();
        MakeWindow();
    }
    void TearDown() override { EndWindow(); }
    // A window started on these settings (no engine yet).
    void Start(const std::string &strEngine)
    {
        TempDir::WriteBytes(Root / "settings.xml", Settings(strEngine));
        pWindow->initialize();
        pWindow->setupActions();
    }
    std::vector<std::pair<QString, int>> Modes() const
    {
        std::vector<std::pair<QString, int>> vecModes;
        for (int i = 0; i < pWindow->comboBoxMode->count(); i++)
            vecModes.emplace_back(pWindow->comboBoxMode->itemText(i),
                                  pWindow->comboBoxMode->itemData(i).toInt());
        return vecModes;
    }
    QAction *Action(int iIndex) const { return pWindow->toolbarAction(iIndex); }

    LogCapture Log;
};

using tModes = std::vector<std::pair<QString, int>>;

} // namespace

TEST_F(WindowEngine, TheModeListFollowsTheOutput)
{
    struct Case {
        const char *cpEngine;
        tModes vecModes;
        int iSelected; // the entry of GetSDM's mode (automatic mode is off)
    };
    const Case aCases[] = {
        {kCapture, {{"Auto", -1}, {"PCM", 0}}, 1},
        {"<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
         "<wasapi endpoint=\"capture\" pack_sdm=\"1\"/></engine>",
         {{"Auto", -1}, {"PCM", 0}, {"SDM (DSD)", 1}},
         1},
        // The device-less output takes PCM.
        {"<engine type=\"null\" channels=\"2\" pdm_conv=\"10\"/>", {{"Auto", -1}, {"PCM", 0}}, 1},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpEngine);
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        pWindow->pathsForTest().strSettingsPath = (Root / "settings.xml").c_str();
        pWindow->pathsForTest().strLibraryPath = (Root / "library.xml").c_str();
        Start(C.cpEngine);
        pWindow->controlServer()->blockSignals(true);
        QSignalSpy Spy(pWindow->comboBoxMode, qOverload<int>(&QComboBox::currentIndexChanged));
        pWindow->createEngine();
        ASSERT_NE(pWindow->playerEngine(), nullptr);
        EXPECT_EQ(static_cast<clAurivaleEngine *>(pWindow->playerEngine()), pWindow->engine());
        EXPECT_EQ(Modes(), C.vecModes);
        // The selection follows the engine's mode and reaches modeChanged; the
        // refill itself reached nothing.
        ASSERT_FALSE(pWindow->engine()->GetAutoSDM());
        ASSERT_FALSE(pWindow->engine()->GetSDM());
        EXPECT_EQ(pWindow->comboBoxMode->currentIndex(), C.iSelected);
        ASSERT_GE(Spy.count(), 1);
        EXPECT_EQ(Spy.last().at(0).toInt(), C.iSelected);
        EXPECT_FALSE(pWindow->controlServer()->signalsBlocked());
        EXPECT_FALSE(pWindow->engineFailed());
        pWindow->appAboutToQuit();
    }
}

TEST_F(WindowEngine, FailedCreationsLeaveTheServerBlocked)
{
    // A device that cannot be opened: the new engine stays, not initialised.
    Start("<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
          "<wasapi endpoint=\"no-such-endpoint\"/></engine>");
    EXPECT_ANY_THROW(pWindow->createEngine());
    EXPECT_NE(pWindow->playerEngine(), nullptr);
    EXPECT_TRUE(pWindow->controlServer()->signalsBlocked());
    // The rebuild: the engine goes and the cause follows the prefix.
    try {
        pWindow->reinitEngine();
        ADD_FAILURE() << "no exception";
    } catch (std::exception &X) {
        EXPECT_EQ(std::string(X.what()).rfind("clMainWindow::reinitEngine(): ", 0), 0u) << X.what();
    }
    EXPECT_EQ(pWindow->playerEngine(), nullptr);
    EXPECT_EQ(pWindow->engine(), nullptr);
    EXPECT_TRUE(pWindow->controlServer()->signalsBlocked());
    // No engine element: nothing is left.
    clXmlElement *pEngine = nullptr;
    ASSERT_TRUE(pWindow->settingsTree()->TryGetElement(&pEngine, "engine"));
    pWindow->settingsTree()->RemoveElement(pEngine);
    delete pEngine; // unlinked: the test owns it again
    EXPECT_ANY_THROW(pWindow->createEngine());
    EXPECT_EQ(pWindow->playerEngine(), nullptr);
    EXPECT_TRUE(pWindow->controlServer()->signalsBlocked());
}

TEST_F(WindowEngine, TheStopActionResetsTheDisplay)
{
    Start(kCapture);
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    QQmlEngine Engine;
    aurivale_register_qml_types();
    QQmlComponent Component(&Engine);
    Component.setData("import com.virelmont.aurivale 2.0\nPlayerModel {}\n", QUrl());
    std::unique_ptr<QObject> pModel(Component.create());
    ASSERT_EQ(pWindow->playerModel(), pModel.get());
    pModel->setProperty("currentTrack", 3);

    // What playback leaves behind.
    Action(clMainWindow::ACTION_RANDOM)->setEnabled(false);
    Action(clMainWindow::ACTION_PLAY)->setChecked(true);
    Action(clMainWindow::ACTION_PLAY)->setEnabled(false);
    Action(clMainWindow::ACTION_PAUSE)->setChecked(true);
    pWindow->comboBoxMode->setEnabled(false);
    pWindow->comboBoxRate->setEnabled(false);
    pWindow->tableTracks->setRowCount(3);
    pWindow->tableTracks->setCurrentCell(1, 0);
    pWindow->labelPicture->clear();
    pWindow->horizontalSliderTime->setRange(0, 245);
    pWindow->horizontalSliderTime->setValue(100);
    clPlayerModel *pPlayer = pWindow->playerModel();
    pPlayer->updateTrackInfo(QImage(), "Ada Quartet", "Ada Quartet", "Album 1", "Overture", 44100,
                             16, 2, false, 192000, false, "", "", "");
    pPlayer->updatePosition(2, 3, 1, 40, 2, 25, 0);
    ASSERT_TRUE(pPlayer->info().contains("Overture"));
    QSignalSpy Selection(pWindow->tableTracks, &QTableWidget::itemSelectionChanged);
    QSignalSpy State(pModel.get(), SIGNAL(stateChanged()));
    QSignalSpy Seeks(pWindow->horizontalSliderTime, &QSlider::sliderMoved);

    pWindow->stopTriggered(false);
    EXPECT_TRUE(Action(clMainWindow::ACTION_RANDOM)->isEnabled());
    EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_TRUE(Action(clMainWindow::ACTION_PLAY)->isEnabled());
    EXPECT_FALSE(Action(clMainWindow::ACTION_PAUSE)->isChecked());
    EXPECT_TRUE(pWindow->comboBoxMode->isEnabled());
    EXPECT_TRUE(pWindow->comboBoxRate->isEnabled());
    EXPECT_EQ(pWindow->tableTracks->currentRow(), -1);
    EXPECT_EQ(Selection.count(), 0);
    EXPECT_EQ(pWindow->labelPicture->pixmap(Qt::ReturnByValue).toImage(),
              QPixmap(":/cover.png").toImage());
    EXPECT_EQ(State.count(), 1);
    EXPECT_EQ(pModel->property("state").toString(), "");
    EXPECT_EQ(pModel->property("currentTrack").toInt(), -1);
    // The slider is back at the start, without a seek; the view shows no track,
    // no time and no format.
    EXPECT_EQ(pWindow->horizontalSliderTime->value(), 0);
    EXPECT_EQ(Seeks.count(), 0);
    const QString strInfo = pPlayer->info();
    for (const char *cpGone :
         {"Overture", "Ada Quartet", "Album 1", "1:40", "2:25", "44100", "192"})
        EXPECT_FALSE(strInfo.contains(cpGone)) << cpGone << " in " << strInfo.toStdString();
    EXPECT_TRUE(strInfo.contains("0 / 0</td>")) << strInfo.toStdString();
    EXPECT_TRUE(strInfo.contains("0:00 / 0:00")) << strInfo.toStdString();
    EXPECT_TRUE(strInfo.contains("0 / 0 / 0")) << strInfo.toStdString();
    EXPECT_TRUE(pWindow->labelTrack->text().contains("00:00"));
    EXPECT_TRUE(pWindow->labelAlbum->text().contains("00 / 00"));
    pModel.reset();
}

TEST_F(WindowEngine, ThePositionDisplayWithItsMends)
{
    Start(kCapture);
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    // A playlist of three entries: the track list refills from it.
    ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_PLAYLIST, clString()));
    for (const char *cpName : {"a.flac", "b.flac", "c.flac"}) {
        stFlacSpec Spec;
        Spec.uFrames = 4410;
        WriteFlacFile(Root / cpName, Spec);
        ASSERT_TRUE(pWindow->engine()->PlaylistAddFile((Root / cpName).c_str()));
    }
    pWindow->tableTracks->setRowCount(5);
    QSignalSpy Status(pWindow.get(), &clMainWindow::statusChanged);
    QSignalSpy Position(pWindow.get(), &clMainWindow::positionChanged);
    // state, track, last, serial, queued, display m:s, elapsed m:s, length m:s, events
    const auto fnReport = [&](clPositionInfo Info) {
        pWindow->engine()->PositionUpdate(Info, nullptr);
        pWindow->updateDisplay();
    };
    // The very first update at second 0: the row moves to the new track, the
    // second is the one shown last at start, so nothing else refreshes.
    fnReport({STATE_PLAYING, 1, 3, 0, 0, 0, 0, 0, 0, 4, 5, 0});
    EXPECT_EQ(Status.count(), 1);
    EXPECT_EQ(Position.count(), 0);
    EXPECT_EQ(pWindow->tableTracks->currentRow(), 0);
    EXPECT_EQ(pWindow->horizontalSliderTime->maximum(), 245);
    // A new second refreshes; a second update within it does not.
    fnReport({STATE_PLAYING, 1, 3, 0, 0, 0, 7, 0, 7, 4, 5, 0});
    fnReport({STATE_PLAYING, 1, 3, 0, 0, 0, 7, 0, 7, 4, 5, 0});
    EXPECT_EQ(Status.count(), 3);
    ASSERT_EQ(Position.count(), 1);
    EXPECT_EQ(pWindow->horizontalSliderTime->value(), 7);
    // Mode 0's rest: 4:05 - 0:07.
    EXPECT_EQ(Position.last().at(4).toInt(), 3);
    EXPECT_EQ(Position.last().at(5).toInt(), 58);
    // Stopped or stopping: the status only.
    fnReport({STATE_STOPPING, 2, 3, 0, 0, 0, 9, 0, 9, 4, 5, 0});
    EXPECT_EQ(Status.count(), 4);
    EXPECT_EQ(Position.count(), 1);
    EXPECT_EQ(pWindow->tableTracks->currentRow(), 0);
    // The mend: a jump while paused within the same second moves the row.
    fnReport({STATE_PAUSED, 3, 3, 0, 0, 0, 7, 0, 7, 2, 0, 0});
    EXPECT_EQ(pWindow->tableTracks->currentRow(), 2);
    EXPECT_EQ(pWindow->horizontalSliderTime->maximum(), 120);
    // A track number beyond the table moves no row.
    fnReport({STATE_PLAYING, 9, 9, 0, 0, 0, 8, 0, 8, 2, 0, 0});
    EXPECT_EQ(pWindow->tableTracks->currentRow(), 2);
    // The slider stays where the listener holds it.
    pWindow->horizontalSliderTime->setSliderDown(true);
    fnReport({STATE_PLAYING, 9, 9, 0, 0, 0, 20, 0, 20, 2, 0, 0});
    EXPECT_EQ(pWindow->horizontalSliderTime->value(), 8);
    pWindow->horizontalSliderTime->setSliderDown(false);

    // The mend of mode 2: the rest of a middle track is the track's own rest
    // (45:10 left of the source, 1:00 into a 4:05 track).
    pWindow->engine()->SetDisplayMode(DISPLAY_TOTAL_REMAINING);
    fnReport({STATE_PLAYING, 2, 3, 0, 0, 45, 10, 1, 0, 4, 5, 0});
    EXPECT_EQ(Position.last().at(2).toInt(), 45);
    EXPECT_EQ(Position.last().at(4).toInt(), 3);
    EXPECT_EQ(Position.last().at(5).toInt(), 5);
    // A queued entry's new serial makes its track count as new again.
    const int iRangeBefore = pWindow->horizontalSliderTime->maximum();
    fnReport({STATE_PLAYING, 2, 3, 7, 1, 45, 9, 1, 1, 3, 0, 0});
    EXPECT_NE(pWindow->horizontalSliderTime->maximum(), iRangeBefore);
    EXPECT_EQ(pWindow->horizontalSliderTime->maximum(), 180);
    EXPECT_EQ(pWindow->tableTracks->currentRow(), 1);
    // Stopped after the playback: what the listener sees.
    pWindow->stopTriggered(false);
    pWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pWindow.get(), 10000));
    EXPECT_TRUE(save_widget_screenshot(*pWindow, "window-stopped"));
}

TEST_F(WindowEngine, TheOutputModeControls)
{
    TempDir Files;
    const std::string strDsf = Files / "signal.dsf";
    const std::string strWav = Files / "signal.wav";
    audiofile::stDSDSpec Dsd;
    Dsd.uBytesPerChannel = 2822400 / 8;
    TempDir::WriteBytes(strDsf, audiofile::DSFFile(Dsd));
    TempDir::WriteBytes(strWav, audiofile::WavFile(audiofile::stWavSpec()));
    Start("<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
          "<wasapi endpoint=\"capture\" pack_sdm=\"1\"/></engine>");
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    QComboBox *const apCombos[3] = {pWindow->comboBoxResampling, pWindow->comboBoxDither,
                                    pWindow->comboBoxRate};
    QAction *pConvolution = Action(clMainWindow::ACTION_CONVOLUTION);
    QAction *pInvert = Action(clMainWindow::ACTION_INVERT);
    const auto SetAll = [&](bool bEnabled) {
        for (QComboBox *pCombo : apCombos)
            pCombo->setEnabled(bEnabled);
        pConvolution->setEnabled(bEnabled);
        pWindow->dialVolume->setEnabled(bEnabled);
        pInvert->setEnabled(bEnabled);
    };

    // Without a source the engine is not ready: nothing changes.
    ASSERT_FALSE(pWindow->engine()->IsReady());
    SetAll(false);
    pWindow->setOutputFlagsForTest(false, true);
    pWindow->updateSDMmode();
    for (QComboBox *pCombo : apCombos)
        EXPECT_FALSE(pCombo->isEnabled());
    EXPECT_FALSE(pConvolution->isEnabled());
    EXPECT_FALSE(pWindow->dialVolume->isEnabled());

    struct Case {
        bool bSDM, bDirect, bDSD, bPlaylist, bAuto, bVolume;
        bool bCombos, bConversion, bDial;
    };
    const Case aCases[] = {
        // PCM output: every control on (the dial by the volume-control flag).
        {false, true, false, false, false, true, true, true, true},
        {false, true, true, false, false, true, true, true, true},
        {false, true, false, false, false, false, true, true, false},
        // "Auto": the three combos off, the rest as in the mode.
        {false, true, false, false, true, true, false, true, true},
        // SDM output with direct-SDM: no volume; a DSD source passes through unconverted.
        {true, true, false, false, false, true, true, true, false},
        {true, true, true, false, false, true, false, false, false},
        {true, true, true, false, true, true, false, false, false},
        // ... but not from the playlist, whose next entry may need converting.
        {true, true, true, true, false, true, true, true, false},
        // Direct-SDM off: the modulators convert everything, the volume reaches them.
        {true, false, true, false, false, true, true, true, true},
        {true, false, false, false, false, false, true, true, false},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(std::string("SDM ") + (C.bSDM ? "1" : "0") + ", direct " +
                     (C.bDirect ? "1" : "0") + ", DSD " + (C.bDSD ? "1" : "0") + ", playlist " +
                     (C.bPlaylist ? "1" : "0") + ", auto " + (C.bAuto ? "1" : "0") + ", volume " +
                     (C.bVolume ? "1" : "0"));
        ASSERT_TRUE(pWindow->engine()->SetSDM(C.bSDM) == C.bSDM);
        const std::string &strFile = C.bDSD ? strDsf : strWav;
        if (C.bPlaylist) {
            ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_PLAYLIST, clString("")));
            pWindow->engine()->PlaylistClear();
            ASSERT_TRUE(pWindow->engine()->PlaylistAddFile(clString(strFile.c_str())));
        } else {
            ASSERT_TRUE(pWindow->engine()->SetTransport(C.bDSD ? TRANSPORT_DSD : TRANSPORT_WAV,
                                                        clString(strFile.c_str())));
        }
        ASSERT_EQ(pWindow->engine()->IsPlaylist(), C.bPlaylist);
        ASSERT_EQ(pWindow->engine()->FullSDM(), C.bSDM && C.bDSD);
        // The mode entry without modeChanged, which would hand the mode to the engine.
        pWindow->comboBoxMode->blockSignals(true);
        pWindow->comboBoxMode->setCurrentIndex(pWindow->comboBoxMode->findData(
            QVariant(C.bAuto ? -1 : (C.bSDM ? 1 : 0)), Qt::UserRole, Qt::MatchExactly));
        pWindow->comboBoxMode->blockSignals(false);
        pWindow->setOutputFlagsForTest(C.bDirect, C.bVolume);
        for (const bool bBefore : {false, true}) {
            SetAll(bBefore);
            pWindow->updateSDMmode();
            for (QComboBox *pCombo : apCombos)
                EXPECT_EQ(pCombo->isEnabled(), C.bCombos) << pCombo->objectName().toStdString();
            EXPECT_EQ(pConvolution->isEnabled(), C.bConversion);
            EXPECT_EQ(pWindow->dialVolume->isEnabled(), C.bDial);
            EXPECT_EQ(pInvert->isEnabled(), C.bDial);
        }
    }
}

// In "Auto" the engine picks the mode from each source as it starts playing:
// a DSD file plays in SDM, where the dial does nothing, a PCM file in PCM. The
// dial and the remote's volume range follow the mode of what plays, in both
// orders.
TEST_F(WindowEngine, InAutoTheDialFollowsTheModeThatPlays)
{
    const std::string strDsd = Root / "dsd", strPcm = Root / "pcm";
    ::mkdir(strDsd.c_str(), 0755);
    ::mkdir(strPcm.c_str(), 0755);
    audiofile::stDSDSpec Dsd;
    Dsd.uBytesPerChannel = 2822400 / 8 * 20;
    TempDir::WriteBytes(strDsd + "/signal.dsf", audiofile::DSFFile(Dsd));
    stFlacSpec Pcm;
    Pcm.uFrames = 44100 * 20;
    Pcm.SampleAt = [](uint64_t k, uint32_t c) { return int32_t((k + c) % 64) - 32; };
    WriteFlacFile(strPcm + "/signal.flac", Pcm);
    // Volume control on (the defaults' range), direct SDM on.
    Start("<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\"><defaults/>"
          "<wasapi endpoint=\"capture\" pack_sdm=\"1\"/></engine>");
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    pWindow->comboBoxMode->setCurrentIndex(
        pWindow->comboBoxMode->findData(QVariant(-1), Qt::UserRole, Qt::MatchExactly));
    ASSERT_TRUE(pWindow->engine()->GetAutoSDM());
    ASSERT_TRUE(pWindow->directSDM());
    clControlServer *pServer = pWindow->controlServer();
    ASSERT_TRUE(pServer->listen(false, 0));
    ControlClient Client;
    ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, pServer->listenPortIPv4())); });
    const auto RemoteEnabled = [&] {
        std::string strLine;
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send("<VolumeRange/>\n"));
            strLine = Client.ReadLine();
        });
        clXmlElement Reply;
        Reply.ParseString(clString(strLine.c_str()));
        clString *pValue = nullptr;
        return Reply.TryGetAttribute(&pValue, "enabled") ? std::string(pValue->c_str()) : "";
    };

    for (const bool bDSD : {true, false, true}) {
        SCOPED_TRACE(bDSD ? "DSD file" : "PCM file");
        pWindow->setTransport(clString((bDSD ? strDsd : strPcm).c_str()));
        ASSERT_EQ(pWindow->engine()->GetTransportType(), bDSD ? TRANSPORT_DSD : TRANSPORT_FLAC);
        Action(clMainWindow::ACTION_PLAY)->trigger();
        // The window has shown a position of the playing source.
        ASSERT_TRUE(ServeUntil(
            [&] {
                return pWindow->engine()->GetState() == STATE_PLAYING &&
                       pWindow->horizontalSliderTime->value() >= 1;
            },
            30000));
        EXPECT_EQ(pWindow->engine()->GetSDM(), bDSD);
        EXPECT_EQ(pWindow->dialVolume->isEnabled(), !bDSD);
        EXPECT_EQ(Action(clMainWindow::ACTION_INVERT)->isEnabled(), !bDSD);
        EXPECT_EQ(RemoteEnabled(), bDSD ? "0" : "1");
        Action(clMainWindow::ACTION_STOP)->trigger();
        ASSERT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    }
    Client.Close();
}

TEST_F(WindowEngine, TheProgressDialogGoesWithTheFirstUpdateAStopAndANewEngine)
{
    Start(kCapture);
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    EXPECT_EQ(pWindow->progressDialog(), nullptr);
    const std::pair<const char *, std::function<void()>> aDeleters[] = {
        {"createEngine", [&] { pWindow->createEngine(); }},
        {"reinitEngine", [&] { pWindow->reinitEngine(); }},
        {"stopTriggered", [&] { pWindow->stopTriggered(false); }},
        {"updateDisplay", [&] { pWindow->updateDisplay(); }},
    };
    for (const auto &Deleter : aDeleters) {
        SCOPED_TRACE(Deleter.first);
        // Made on first use as the window's child, shown; a second use keeps the one box.
        pWindow->showProgressDialog();
        clDialogProgress *pDialog = pWindow->progressDialog();
        ASSERT_NE(pDialog, nullptr);
        EXPECT_EQ(pDialog->parent(), pWindow.get());
        EXPECT_TRUE(pDialog->isVisible());
        pWindow->showProgressDialog();
        EXPECT_EQ(pWindow->progressDialog(), pDialog);
        EXPECT_EQ(pWindow->findChildren<clDialogProgress *>().size(), 1);
        const QPointer<clDialogProgress> pWatch(pDialog);
        Deleter.second();
        EXPECT_EQ(pWindow->progressDialog(), nullptr);
        EXPECT_TRUE(pWatch.isNull()) << "the box was not deleted";
        ASSERT_NE(pWindow->playerEngine(), nullptr);
    }
}

// The "Please wait..." box shows for a start whose resampling filter has to be designed,
// and not for the same start again once the design is in the cache.
TEST_F(WindowEngine, TheProgressBoxShowsOnlyForADesignNotCached)
{
    // A design cache of this test's own, empty.
    const TempDir Cache;
    clScopedEnv Env("XDG_CACHE_HOME", Cache.Path().c_str());
    // The default windowed-sinc filter at the automatic rate, up to 96 kHz: a 44.1 kHz file
    // is converted.
    stFlacSpec Spec;
    Spec.uFrames = 44100 * 10;
    const std::string strFolder = Root / "music";
    ::mkdir(strFolder.c_str(), 0755);
    WriteFlacFile(strFolder + "/tone.flac", Spec);
    Start("<engine type=\"wasapi\" channels=\"2\" pdm_conv=\"10\">"
          "<defaults filter=\"6\" dither=\"0\" samplerate=\"96000\"/>"
          "<wasapi endpoint=\"capture\"/></engine>");
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->engine(), nullptr);
    pWindow->comboBoxMode->setCurrentIndex(
        pWindow->comboBoxMode->findData(QVariant(int(0)), Qt::UserRole, Qt::MatchExactly));
    pWindow->setTransport(clString(strFolder.c_str()));
    ASSERT_EQ(pWindow->engine()->GetTransportType(), TRANSPORT_FLAC);

    int iShown = 0;
    struct clWatch : QObject {
        int *piShown;
        explicit clWatch(int *piCount) : piShown(piCount)
        {
            QCoreApplication::instance()->installEventFilter(this);
        }
        ~clWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
        bool eventFilter(QObject *pObject, QEvent *pEvent) override
        {
            if (pEvent->type() == QEvent::Show && qobject_cast<clDialogProgress *>(pObject))
                (*piShown)++;
            return false;
        }
    } Watch(&iShown);
    for (const bool bCached : {false, true}) {
        SCOPED_TRACE(bCached ? "cached" : "not cached");
        EXPECT_EQ(pWindow->engine()->IsDesignCached(), bCached);
        iShown = 0;
        Action(clMainWindow::ACTION_PLAY)->trigger();
        ASSERT_TRUE(ServeUntil(
            [&] {
                return pWindow->engine()->GetState() == STATE_PLAYING &&
                       pWindow->horizontalSliderTime->value() >= 1;
            },
            60000));
        EXPECT_EQ(pWindow->engine()->GetSampleRate(), 96000u);
        EXPECT_EQ(iShown, bCached ? 0 : 1);
        EXPECT_EQ(pWindow->progressDialog(), nullptr);
        Action(clMainWindow::ACTION_STOP)->trigger();
        ASSERT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    }
}

TEST_F(WindowEngine, TheBackendMenusAndTheVerboseFlag)
{
    Start(kCapture);
    struct Case {
        const char *cpBackend;
        bool bAsio, bNetwork;
    };
    for (const Case &C :
         {Case{"asio", true, false}, Case{"network", false, true}, Case{"network6", false, true},
          Case{"wasapi", false, false}, Case{"ASIO", false, false}, Case{"null", false, false}}) {
        SCOPED_TRACE(C.cpBackend);
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        pWindow->initialize();
        pWindow->setupActions();
        // The back-end name as the command line or the first engine left it.
        const_cast<clString &>(pWindow->backendName()) = C.cpBackend;
        pWindow->updateBackendMenus();
        EXPECT_EQ(pWindow->actionASIOchannelMappings->isVisible(), C.bAsio);
        EXPECT_EQ(pWindow->actionASIOcontrolPanel->isVisible(), C.bAsio);
        EXPECT_EQ(pWindow->actionNetworkNaming->isVisible(), C.bNetwork);
    }
    // "verbose_fs": a number sets the flag, a non-number throws, absent keeps it.
    pWindow->interfaceElement()->SetAttribute("verbose_fs", "1");
    pWindow->updateBackendMenus();
    EXPECT_TRUE(pWindow->verboseFullScreen());
    pWindow->interfaceElement()->SetAttribute("verbose_fs", "yes");
    EXPECT_ANY_THROW(pWindow->updateBackendMenus());
    EXPECT_TRUE(pWindow->verboseFullScreen());
}

TEST_F(WindowEngine, TheOffloadStatus)
{
    Start(kCapture);
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    pWindow->showOffloadStatus();
    EXPECT_EQ(pWindow->statusBarW->currentMessage(),
              "Offload: resampler=disabled convolution=disabled");
    EXPECT_TRUE(Log.Has(' ', "Offload: resampler=disabled convolution=disabled"));
}

namespace {

const char *const kLoopback = "<engine type=\"asio\" channels=\"2\" pdm_conv=\"10\">"
                              "<asio device=\"Loopback\"/></engine>";

// Plays the engine's stereo test signal and waits until the thread runs.
bool PlayTestSignal(clAurivaleEngine &Engine)
{
    if (!Engine.SetTransport(TRANSPORT_NOISE, "stereo")) return false;
    Engine.Play(1, false);
    for (int i = 0; i < 1000 && Engine.GetState() != STATE_PLAYING; i++)
        QTest::qWait(10);
    return Engine.GetState() == STATE_PLAYING;
}

} // namespace

TEST_F(WindowEngine, AReinitStopsTheOldEngineAndClearsTheSourceTree)
{
    Start(kCapture);
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    ASSERT_TRUE(PlayTestSignal(*pWindow->engine()));
    auto *pItem = new QTreeWidgetItem(pWindow->treeTransports, QStringList{"source"});
    pWindow->treeTransports->setCurrentItem(pItem);
    pItem->setSelected(true);
    const QPointer<QPlayerEngine> pBefore(pWindow->playerEngine());
    pWindow->reinitEngine();
    EXPECT_TRUE(pBefore.isNull()) << "the old engine is left";
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    EXPECT_EQ(pWindow->treeTransports->currentItem(), nullptr);
    EXPECT_TRUE(pWindow->treeTransports->selectedItems().isEmpty());
    // The stop reset the display; the new engine's mode list is there, the server open.
    EXPECT_TRUE(Action(clMainWindow::ACTION_PLAY)->isEnabled());
    EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_EQ(Modes(), (tModes{{"Auto", -1}, {"PCM", 0}}));
    EXPECT_FALSE(pWindow->controlServer()->signalsBlocked());
    EXPECT_FALSE(pWindow->engineFailed());
}

TEST_F(WindowEngine, ADeviceResetWhilePlayingRebuildsTheEngine)
{
    Start(kLoopback);
    pWindow->reinitEngine();
    const std::shared_ptr<clLoopbackRecord> pRecord = asio_test::RecordOf("Loopback");
    ASSERT_NE(pRecord, nullptr);
    const std::string strFailure = "clMainWindow::timerStop(): clMainWindow::reinitEngine(): ";
    // The rebuild, then one that fails because the settings lost their engine element.
    for (const bool bFails : {false, true}) {
        SCOPED_TRACE(bFails ? "the rebuild fails" : "the rebuild");
        ASSERT_NE(pWindow->playerEngine(), nullptr);
        // The old engine is deleted by the rebuild (a new one may reuse its address).
        const QPointer<QPlayerEngine> pBefore(pWindow->playerEngine());
        const size_t sizeRequested = Log.CountPrefix("Reset requested by the driver");
        const size_t sizeComplete = Log.CountPrefix("Reset complete");
        const int64_t iSwitches = pRecord->SwitchCount();
        ASSERT_TRUE(PlayTestSignal(*pWindow->engine()));
        // The engine reports playing before its thread has started the device; a driver's
        // message reaches the host only once the stream runs (before, the driver has no
        // callbacks, and the start clears a request made while it starts).
        QTRY_VERIFY_WITH_TIMEOUT(pRecord->SwitchCount() > iSwitches + 2, 30000);
        if (bFails) {
            clXmlElement *pEngine = nullptr;
            ASSERT_TRUE(pWindow->settingsTree()->TryGetElement(&pEngine, "engine"));
            pWindow->settingsTree()->RemoveElement(pEngine);
            delete pEngine; // unlinked: the test owns it again
        }
        // The driver asks for a reset: the next push fails and the request stays
        // pending for the window.
        ASSERT_EQ(asio_test::InjectMessage(kAsioResetRequest, 0), 1);
        QTRY_VERIFY_WITH_TIMEOUT(Log.CountPrefix("Reset complete") > sizeComplete ||
                                     Log.CountPrefix(strFailure) != 0,
                                 30000);
        EXPECT_EQ(Log.CountPrefix("Reset requested by the driver"), sizeRequested + 1);
        EXPECT_TRUE(pBefore.isNull()) << "the old engine is left";
        if (bFails) {
            EXPECT_EQ(Log.CountPrefix("Reset complete"), sizeComplete);
            bool bCause = false;
            for (const LogCapture::Line &L : Log.Lines())
                if (L.cMark == '#' && L.strText.rfind(strFailure, 0) == 0)
                    bCause = L.strText.size() > strFailure.size();
            EXPECT_TRUE(bCause) << "the cause follows the prefix";
            EXPECT_EQ(pWindow->playerEngine(), nullptr);
            EXPECT_TRUE(pWindow->controlServer()->signalsBlocked());
            break;
        }
        ASSERT_NE(pWindow->playerEngine(), nullptr);
        EXPECT_EQ(Log.CountPrefix(strFailure), 0u);
        // Playback does not resume by itself.
        QTest::qWait(200);
        EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
        EXPECT_FALSE(pWindow->controlServer()->signalsBlocked());
    }
}

TEST_F(WindowEngine, AStopTheEngineRequestedResetsTheDisplayWithoutASecondStop)
{
    Start(kCapture);
    pWindow->reinitEngine();
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    ASSERT_TRUE(PlayTestSignal(*pWindow->engine()));
    Action(clMainWindow::ACTION_PLAY)->setChecked(true);
    Action(clMainWindow::ACTION_PLAY)->setEnabled(false);
    // The engine asks for its stop, as at the end of a source.
    pWindow->engine()->StopRequest();
    QTRY_VERIFY_WITH_TIMEOUT(Action(clMainWindow::ACTION_PLAY)->isEnabled(), 30000);
    EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    EXPECT_FALSE(Log.Has('%', "Reset requested by the driver"));
}
