// The window's playback, volume and playlist actions with the real engine on
// the capture endpoint: every request's way to its slot and the engine, the
// start of playback, pause and the play key, the dial and its remote value,
// the selection of a source, the playlist commands, dropped files, the
// control server's listening, the address test, and the position slider's
// drag, whose seeks are held to one per 200 ms.
#include "gui/mainwindow.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QStyleOptionSlider>
#include <QTcpServer>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogseam.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "gui/startup.h"
#include "gui/uri.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/cd_image.h"
#include "tests/support/flac_writer.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"
#include "tests/support/window_fixture.h"

namespace {

std::vector<std::string> g_vecQtMessages;
QtMessageHandler g_pPreviousHandler = nullptr;

void CollectQtMessage(QtMsgType eType, const QMessageLogContext &Context, const QString &strText)
{
    g_vecQtMessages.push_back(strText.toStdString());
    if (g_pPreviousHandler != nullptr) g_pPreviousHandler(eType, Context, strText);
}

void MakeDir(const std::string &strPath)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strPath))) << strPath;
}

bool FileExists(const std::string &strPath)
{
    return QFileInfo(QString::fromStdString(strPath)).isFile();
}

// A FLAC file of the given length whose samples compress to almost nothing.
void WriteTrack(const std::string &strPath, double dSeconds)
{
    stFlacSpec Spec;
    Spec.uFrames = uint64_t(dSeconds * 44100);
    Spec.SampleAt = [](uint64_t k, uint32_t c) { return int32_t((k + c) % 64) - 32; };
    WriteFlacFile(strPath, Spec);
}

class WindowPlayback : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        SetUpApplication();
        g_vecQtMessages.clear();
        g_pPreviousHandler = qInstallMessageHandler(CollectQtMessage);
        MakeWindow();
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecAsked.push_back(Request);
            clDialogAnswer Answer;
            Answer.strFile = strNextFile;
            return Answer;
        });
    }
    void TearDown() override
    {
        clDialogSeam::setAnswerer(nullptr);
        EndWindow();
        qInstallMessageHandler(g_pPreviousHandler);
    }
    // A window with an engine on the capture endpoint; the engine element
    // takes the extra attributes.
    void Start(const std::string &strAttributes = std::string())
    {
        TempDir::WriteBytes(Root / "settings.xml",
                            "<?xml version=\"1.0\"?>\n<settings><engine type=\"wasapi\" "
                            "channels=\"2\" pdm_conv=\"10\" " +
                                strAttributes +
                                "><defaults/><wasapi endpoint=\"capture\"/></engine>"
                                "<interface verbose_fs=\"0\"/></settings>\n");
        pWindow->initialize();
        pWindow->setupActions();
        pWindow->reinitEngine();
        ASSERT_NE(pWindow->engine(), nullptr);
    }
    QAction *Action(int iIndex) const { return pWindow->toolbarAction(iIndex); }
    // A folder of three tracks; their paths in name order.
    std::vector<std::string> MakeAlbum(const std::string &strFolder, double dSeconds = 20)
    {
        MakeDir(strFolder);
        std::vector<std::string> vecPaths;
        for (const char *cpName : {"01 One.flac", "02 Two.flac", "03 Three.flac"}) {
            vecPaths.push_back(strFolder + "/" + cpName);
            WriteTrack(vecPaths.back(), dSeconds);
        }
        return vecPaths;
    }
    // The engine's playlist entries, by file location.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> vecEntries;
        clPlaylist *pList = pWindow->engine()->GetPlaylist();
        for (uint32_t u = 1; u <= pList->GetLastTrack(); u++) {
            // Local entries are held as "file://" locations.
            std::string strEntry = pList->GetTrackFileName(u).c_str();
            if (strEntry.rfind("file://", 0) == 0) strEntry.erase(0, 7);
            vecEntries.push_back(strEntry);
        }
        return vecEntries;
    }
    // The playlist with an album as the source, playing.
    void PlayAlbum()
    {
        pWindow->playlistAdd(QString::fromStdString(Music.Path() + "/album"));
        ASSERT_EQ(Entries().size(), 3u);
        Action(clMainWindow::ACTION_PLAY)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(int(pWindow->engine()->GetState()), int(STATE_PLAYING), 20000);
    }
    size_t Count(char cMark, const std::string &strText) const
    {
        size_t sizeCount = 0;
        for (const LogCapture::Line &L : Log.Lines())
            if (L.cMark == cMark && L.strText == strText) sizeCount++;
        return sizeCount;
    }
    bool QtMessage(const std::string &strText) const
    {
        for (const std::string &strMessage : g_vecQtMessages)
            if (strMessage == strText) return true;
        return false;
    }
    double EngineVolume() const { return pWindow->engine()->GetVolume(nullptr); }

    LogCapture Log;
    TempDir Music;
    std::vector<clDialogRequest> vecAsked;
    QString strNextFile;
};

// The QML view model bound to the window, as the full-screen view makes it.
std::unique_ptr<QObject> MakeModel(QQmlEngine &Engine)
{
    static bool bRegistered = false;
    if (!bRegistered) aurivale_register_qml_types();
    bRegistered = true;
    QQmlComponent Component(&Engine);
    Component.setData("import com.virelmont.aurivale 2.0\nPlayerModel {}\n", QUrl());
    return std::unique_ptr<QObject>(Component.create());
}

} // namespace

TEST(IsURI, SchemesAndLocalPaths)
{
    struct Case {
        const char *cpName;
        bool bURI;
    };
    const Case aCases[] = {
        {"http://h/x", true}, {"file:///x", true}, {"svn+ssh://h", true},
        {"a-b.c:x", true},    {"/a/b:c", false},   {"a b:c", false},
        {"c:x", false},       {"", false},         {"1ab:x", false},
        {"no colon", false},  {":x", false},       {"C:\\Music\\a.flac", false},
        {"ab/cd:x", false},   {"ab:", true},
    };
    for (const Case &C : aCases)
        EXPECT_EQ(isURI(QString::fromUtf8(C.cpName)), C.bURI) << C.cpName;
}

TEST_F(WindowPlayback, EveryRequestReachesItsSlotAndTheEngine)
{
    Start();
    MakeAlbum(Music / "album");
    QQmlEngine Engine;
    std::unique_ptr<QObject> pModel = MakeModel(Engine);
    ASSERT_EQ(pWindow->playerModel(), pModel.get());
    clControlServer *pServer = pWindow->controlServer();

    // The remote play starts through the "Play" action.
    pWindow->playlistAdd(QString::fromStdString(Music.Path() + "/album"));
    emit pServer->play();
    QTRY_COMPARE_WITH_TIMEOUT(int(pWindow->engine()->GetState()), int(STATE_PLAYING), 20000);
    EXPECT_TRUE(Action(clMainWindow::ACTION_PLAY)->isChecked());

    // Requests that end in one engine operation, seen in the engine's log.
    struct Case {
        const char *cpName;
        std::function<void()> fnRequest;
        const char *cpLogged;
    };
    const auto fnShortcut = [&](int i) {
        return [this, i] { emit pWindow->shortcut(i)->activated(); };
    };
    const Case aCases[] = {
        // Next and back again, so that every step stays inside the album.
        {"remote next", [&] { emit pServer->next(); }, "Next"},
        {"remote previous", [&] { emit pServer->previous(); }, "Prev"},
        {"QML nextClicked", [&] { QMetaObject::invokeMethod(pModel.get(), "nextClicked"); },
         "Next"},
        {"QML prevClicked", [&] { QMetaObject::invokeMethod(pModel.get(), "prevClicked"); },
         "Prev"},
        {"Media Next", fnShortcut(6), "Next"},
        {"Media Previous", fnShortcut(4), "Prev"},
        {"F9", fnShortcut(7), "Next"},
        {"F7", fnShortcut(5), "Prev"},
        {"remote backward", [&] { emit pServer->backward(); }, "Back"},
        {"QML backClicked", [&] { QMetaObject::invokeMethod(pModel.get(), "backClicked"); },
         "Back"},
        {"remote forward", [&] { emit pServer->forward(); }, "Forw"},
        {"QML forwClicked", [&] { QMetaObject::invokeMethod(pModel.get(), "forwClicked"); },
         "Forw"},
        {"remote seek", [&] { emit pServer->seek(3); }, "Seek to: 3"},
        {"slider moved", [&] { emit pWindow->horizontalSliderTime->sliderMoved(4); }, "Seek to: 4"},
        {"remote pause", [&] { emit pServer->pause(); }, "Pause"},
        {"QML pauseClicked", [&] { QMetaObject::invokeMethod(pModel.get(), "pauseClicked"); },
         "Pause"},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName + std::string(" in state ") +
                     std::to_string(pWindow->engine()->GetState()));
        const size_t sizeBefore = Count('&', C.cpLogged);
        C.fnRequest();
        EXPECT_EQ(Count('&', C.cpLogged), sizeBefore + 1);
    }
    // The two pauses toggled there and back.
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);

    // The toggles hand their values to the engine.
    emit pServer->setRepeat(1);
    EXPECT_EQ(pWindow->engine()->GetRepeat(), REPEAT_TRACK);
    pWindow->repeatAllActivated();
    EXPECT_TRUE(Action(clMainWindow::ACTION_REPEATALL)->isChecked());
    EXPECT_EQ(pWindow->engine()->GetRepeat(), REPEAT_TRACK); // "1" wins
    pWindow->repeat1Activated();
    EXPECT_EQ(pWindow->engine()->GetRepeat(), REPEAT_ALL);
    Action(clMainWindow::ACTION_REPEATALL)->trigger();
    EXPECT_EQ(pWindow->engine()->GetRepeat(), REPEAT_OFF);
    bool bInvert = false;
    emit pServer->setInvert(true);
    pWindow->engine()->GetVolume(&bInvert);
    EXPECT_TRUE(bInvert);
    pWindow->invertActivated();
    pWindow->engine()->GetVolume(&bInvert);
    EXPECT_FALSE(bInvert);
    EXPECT_FALSE(Action(clMainWindow::ACTION_INVERT)->isChecked());
    emit pServer->setRandom(true);
    EXPECT_TRUE(Action(clMainWindow::ACTION_RANDOM)->isChecked());
    // "Rnd" is disabled while playing: its request changes nothing.
    pWindow->randomActivated();
    EXPECT_TRUE(Action(clMainWindow::ACTION_RANDOM)->isChecked());
    EXPECT_FALSE(pWindow->engine()->GetRandom()); // read at the next start only
    // No convolution is configured: the action shows it is off.
    QMetaObject::invokeMethod(pModel.get(), "convClicked");
    EXPECT_FALSE(Action(clMainWindow::ACTION_CONVOLUTION)->isChecked());
    pWindow->radioButtonRemain->click();
    EXPECT_EQ(pWindow->engine()->GetDisplay(), DISPLAY_REMAINING);
    pWindow->radioButtonTotalRemain->click();
    EXPECT_EQ(pWindow->engine()->GetDisplay(), DISPLAY_TOTAL_REMAINING);
    pWindow->radioButtonTime->click();
    EXPECT_EQ(pWindow->engine()->GetDisplay(), DISPLAY_ELAPSED);
    // The dial's requests.
    emit pServer->volume(-20.4);
    EXPECT_EQ(pWindow->dialVolume->value(), -20);
    EXPECT_EQ(EngineVolume(), -20.0);
    QMetaObject::invokeMethod(pModel.get(), "volumeAdjusted", Q_ARG(double, -30));
    EXPECT_EQ(EngineVolume(), -30.0);
    emit pServer->volumeUp();
    EXPECT_EQ(EngineVolume(), -29.0);
    emit pWindow->shortcut(8)->activated(); // Volume Down
    emit pWindow->shortcut(9)->activated(); // F11
    EXPECT_EQ(EngineVolume(), -31.0);
    emit pWindow->shortcut(11)->activated(); // F12
    EXPECT_EQ(EngineVolume(), -30.0);
    emit pServer->volumeMute();
    EXPECT_EQ(pWindow->dialVolume->value(), pWindow->dialVolume->minimum());
    EXPECT_EQ(EngineVolume(), double(pWindow->dialVolume->minimum()));

    // Every stop takes the Stop action: remote, QML, Media Stop and Escape.
    const std::vector<std::function<void()>> vecStops = {
        [&] { emit pServer->stop(); },
        [&] { QMetaObject::invokeMethod(pModel.get(), "stopClicked"); },
        fnShortcut(2),
        fnShortcut(3),
    };
    for (size_t i = 0; i < vecStops.size(); i++) {
        SCOPED_TRACE(i);
        if (i > 0) {
            QMetaObject::invokeMethod(pModel.get(), "playClicked");
            QTRY_COMPARE_WITH_TIMEOUT(int(pWindow->engine()->GetState()), int(STATE_PLAYING),
                                      20000);
        }
        vecStops[i]();
        EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
        EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isChecked());
        EXPECT_TRUE(Action(clMainWindow::ACTION_PLAY)->isEnabled());
    }
    // The random choice reached the engine at the start after it was set.
    EXPECT_TRUE(pWindow->engine()->GetRandom());
    pModel.reset();
}

TEST_F(WindowPlayback, TheStartOfPlayback)
{
    Start();
    MakeAlbum(Music / "album");
    pWindow->playlistAdd(QString::fromStdString(Music.Path() + "/album"));
    ASSERT_GT(pWindow->comboBoxRate->count(), 0);

    // No possible rate: "Play" is only unchecked.
    const int iRates = pWindow->comboBoxRate->count();
    std::vector<std::pair<QString, QVariant>> vecRates;
    for (int i = 0; i < iRates; i++)
        vecRates.emplace_back(pWindow->comboBoxRate->itemText(i),
                              pWindow->comboBoxRate->itemData(i));
    pWindow->comboBoxRate->blockSignals(true);
    pWindow->comboBoxRate->clear();
    Action(clMainWindow::ACTION_PLAY)->trigger();
    EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_EQ(Count('&', "Play"), 0u);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    for (const auto &Rate : vecRates)
        pWindow->comboBoxRate->addItem(Rate.first, Rate.second);
    pWindow->comboBoxRate->blockSignals(false);

    // A start: the choices, then the controls, then the engine.
    Action(clMainWindow::ACTION_REPEATALL)->setChecked(true);
    Action(clMainWindow::ACTION_RANDOM)->setChecked(true);
    Action(clMainWindow::ACTION_PLAY)->trigger();
    EXPECT_TRUE(Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isEnabled());
    EXPECT_TRUE(Action(clMainWindow::ACTION_PAUSE)->isEnabled());
    EXPECT_FALSE(Action(clMainWindow::ACTION_RANDOM)->isEnabled());
    for (QComboBox *pCombo : {pWindow->comboBoxMode, pWindow->comboBoxResampling,
                              pWindow->comboBoxDither, pWindow->comboBoxRate})
        EXPECT_FALSE(pCombo->isEnabled()) << pCombo->objectName().toStdString();
    EXPECT_EQ(pWindow->engine()->GetRepeat(), REPEAT_ALL);
    EXPECT_TRUE(pWindow->engine()->GetRandom());
    EXPECT_EQ(Count('&', "Play"), 1u);
    QTRY_COMPARE_WITH_TIMEOUT(int(pWindow->engine()->GetState()), int(STATE_PLAYING), 20000);
    // The progress box goes with the first position.
    QTRY_VERIFY_WITH_TIMEOUT(pWindow->findChildren<QDialog *>().isEmpty(), 20000);

    // What a listener sees while the album plays.
    pWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pWindow.get(), 10000));
    EXPECT_TRUE(save_widget_screenshot(*pWindow, "window-playing"));
    pWindow->stopTriggered(false);

    // A start the engine refuses (the playlist emptied): logged, the box goes
    // and the stop request follows.
    pWindow->engine()->PlaylistClear();
    Action(clMainWindow::ACTION_RANDOM)->setChecked(true);
    Action(clMainWindow::ACTION_PLAY)->trigger();
    EXPECT_EQ(Log.CountPrefix("clMainWindow::startPlay(): "), 1u);
    EXPECT_TRUE(pWindow->findChildren<QDialog *>().isEmpty());
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
    // The controls tell the truth: nothing plays, and "Play" can be asked again.
    EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_TRUE(Action(clMainWindow::ACTION_PLAY)->isEnabled());
    EXPECT_TRUE(Action(clMainWindow::ACTION_RANDOM)->isEnabled());
    EXPECT_TRUE(pWindow->comboBoxMode->isEnabled());
}

namespace {

// A source entry whose path, when read, empties the rate list: the source
// selection of a start that leaves no possible rate.
class clRateEmptyingItem : public QTreeWidgetItem {
public:
    clRateEmptyingItem(QTreeWidget *pTree, QComboBox *pRates)
        : QTreeWidgetItem(pTree), pRates(pRates)
    {
    }
    QVariant data(int iColumn, int iRole) const override
    {
        if (iColumn == 2 && iRole == Qt::DisplayRole) pRates->clear();
        return QTreeWidgetItem::data(iColumn, iRole);
    }

private:
    QComboBox *pRates;
};

} // namespace

TEST_F(WindowPlayback, NoRatesAfterTheSourceSelection)
{
    Start();
    MakeAlbum(Music / "album", 1);
    pWindow->playlistAdd(QString::fromStdString(Music.Path() + "/album"));
    ASSERT_GT(pWindow->comboBoxRate->count(), 0);
    pWindow->tableTracks->setRowCount(0);
    auto *pItem = new clRateEmptyingItem(pWindow->treeTransports, pWindow->comboBoxRate);
    pItem->setSelected(true);
    Action(clMainWindow::ACTION_PLAY)->trigger();
    EXPECT_TRUE(Log.Has('#', "clMainWindow::startPlay(): no rates"));
    EXPECT_TRUE(pWindow->findChildren<QDialog *>().isEmpty());
    EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_EQ(Count('&', "Play"), 0u);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_STOPPED);
}

TEST_F(WindowPlayback, PauseWhileStoppedAndThePlayKey)
{
    Start();
    MakeAlbum(Music / "album");
    pWindow->playlistAdd(QString::fromStdString(Music.Path() + "/album"));
    // "Pause" while stopped starts paused.
    Action(clMainWindow::ACTION_PAUSE)->trigger();
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PAUSED);
    EXPECT_TRUE(Action(clMainWindow::ACTION_PLAY)->isChecked());
    EXPECT_FALSE(Action(clMainWindow::ACTION_PLAY)->isEnabled());
    EXPECT_TRUE(Action(clMainWindow::ACTION_PAUSE)->isChecked());
    // A second "Pause" plays.
    Action(clMainWindow::ACTION_PAUSE)->trigger();
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
    EXPECT_FALSE(Action(clMainWindow::ACTION_PAUSE)->isChecked());
    // The play key while playing: the message, the same track, "Pause" unchecked.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            clPositionInfo Info;
            pWindow->engine()->GetPositionInfo(Info);
            return Info.lTrack == 1;
        }(),
        20000);
    Action(clMainWindow::ACTION_PAUSE)->setChecked(true);
    const size_t sizePlays = Count('&', "Play");
    emit pWindow->shortcut(0)->activated();
    EXPECT_TRUE(QtMessage("shortcut"));
    EXPECT_EQ(Count('&', "Play"), sizePlays + 1);
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
    EXPECT_EQ(pWindow->engine()->GetTransport()->GetTrack(), 1u);
    EXPECT_FALSE(Action(clMainWindow::ACTION_PAUSE)->isChecked());
    // While paused, F8 resumes.
    Action(clMainWindow::ACTION_PAUSE)->trigger();
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PAUSED);
    emit pWindow->shortcut(1)->activated();
    EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
    EXPECT_FALSE(Action(clMainWindow::ACTION_PAUSE)->isChecked());
}

TEST_F(WindowPlayback, TheDialAndItsLabel)
{
    Start();
    ASSERT_EQ(pWindow->dialVolume->minimum(), -60);
    ASSERT_EQ(pWindow->dialVolume->maximum(), 0);
    QSignalSpy Changes(pWindow->dialVolume, &QDial::valueChanged);
    // Halves go to the even neighbour.
    const std::pair<double, int> aRounding[] = {{-20.5, -20}, {-21.5, -22}, {-3.49, -3}};
    for (const auto &R : aRounding) {
        SCOPED_TRACE(R.first);
        pWindow->volumeAdjusted(R.first);
        EXPECT_EQ(pWindow->dialVolume->value(), R.second);
        EXPECT_EQ(EngineVolume(), double(R.second));
    }
    // The dial's own value calls nothing.
    const int iChanges = Changes.count();
    pWindow->statusBarW->clearMessage();
    pWindow->volumeAdjusted(-3.2);
    EXPECT_EQ(Changes.count(), iChanges);
    EXPECT_TRUE(pWindow->statusBarW->currentMessage().isEmpty());

    // The palettes and the label.
    struct Case {
        int iValue;
        int iPalette;
    };
    for (const Case &C : {Case{-2, 0}, Case{-1, 1}, Case{0, 2}, Case{-20, 0}}) {
        SCOPED_TRACE(C.iValue);
        pWindow->dialVolume->setValue(C.iValue);
        EXPECT_EQ(pWindow->dialVolume->palette().color(QPalette::Button),
                  pWindow->dialPalette(C.iPalette).color(QPalette::Button));
    }
    EXPECT_EQ(pWindow->statusBarW->currentMessage(), "Volume -20 dBFS  [+]");
    Action(clMainWindow::ACTION_INVERT)->trigger();
    EXPECT_EQ(pWindow->statusBarW->currentMessage(), "Volume -20 dBFS  [-]");
    pWindow->dialVolume->setValue(0);
    EXPECT_EQ(pWindow->statusBarW->currentMessage(), "Volume 0 dBFS  [-]");

    // The keys: one step, and mute to the lower end.
    pWindow->volumeDownActivated();
    EXPECT_EQ(pWindow->dialVolume->value(), -1);
    pWindow->volumeUpActivated();
    EXPECT_EQ(pWindow->dialVolume->value(), 0);
    pWindow->volumeMuteActivated();
    EXPECT_EQ(pWindow->dialVolume->value(), -60);
    EXPECT_EQ(EngineVolume(), -60.0);
}

TEST_F(WindowPlayback, NonFiniteAndHugeRemoteVolumes)
{
    Start();
    pWindow->volumeAdjusted(-30);
    ASSERT_EQ(EngineVolume(), -30.0);
    QSignalSpy Changes(pWindow->dialVolume, &QDial::valueChanged);
    const double dInf = std::numeric_limits<double>::infinity();
    for (double dValue : {std::numeric_limits<double>::quiet_NaN(), dInf, -dInf}) {
        SCOPED_TRACE(dValue);
        emit pWindow->controlServer()->volume(dValue);
        EXPECT_EQ(pWindow->dialVolume->value(), -30);
        EXPECT_EQ(EngineVolume(), -30.0);
    }
    EXPECT_EQ(Changes.count(), 0);
    EXPECT_EQ(Count('#', "clMainWindow::volumeAdjusted(): not a finite volume"), 3u);
    // Beyond the 64-bit range: the end the value points to.
    pWindow->volumeAdjusted(1e30);
    EXPECT_EQ(pWindow->dialVolume->value(), 0);
    EXPECT_EQ(EngineVolume(), 0.0);
    pWindow->volumeAdjusted(-1e30);
    EXPECT_EQ(pWindow->dialVolume->value(), -60);
    EXPECT_EQ(EngineVolume(), -60.0);
}

TEST_F(WindowPlayback, WithoutVolumeControlTheDialChangesNothing)
{
    Start("volume_min=\"0\" volume_limit=\"0\"");
    ASSERT_TRUE(Log.Has('&', "Volume control disabled"));
    const double dBefore = EngineVolume();
    pWindow->statusBarW->clearMessage();
    pWindow->dialVolume->setRange(-60, 0);
    pWindow->dialVolume->setValue(-12);
    EXPECT_EQ(EngineVolume(), dBefore);
    EXPECT_TRUE(pWindow->statusBarW->currentMessage().isEmpty());
    EXPECT_FALSE(pWindow->dialVolume->isEnabled());
    // A disabled action's request does what a click on it would: nothing.
    EXPECT_FALSE(Action(clMainWindow::ACTION_INVERT)->isEnabled());
    pWindow->invertActivated();
    EXPECT_FALSE(Action(clMainWindow::ACTION_INVERT)->isChecked());
    bool bInvert = true;
    pWindow->engine()->GetVolume(&bInvert);
    EXPECT_FALSE(bInvert);
}

TEST_F(WindowPlayback, SelectingASourceByName)
{
    Start();
    const std::string strFlac = Music / "flac";
    MakeAlbum(strFlac, 1);
    const std::string strWav = Music / "wav";
    MakeDir(strWav);
    audiofile::stWavSpec Wav;
    TempDir::WriteBytes(strWav + "/01.wav", audiofile::WavFile(Wav));
    const std::string strDsd = Music / "dsd";
    MakeDir(strDsd);
    TempDir::WriteBytes(strDsd + "/01.dsf", audiofile::DSFFile(audiofile::stDSDSpec()));
    const std::string strList = Music / "list.m3u8";
    TempDir::WriteBytes(strList,
                        "#EXTM3U\n" + strFlac + "/01 One.flac\n" + strFlac + "/02 Two.flac\n");

    struct Case {
        std::string strName;
        const char *cpStatus;
        int32_t lType;
        size_t sizeEntries; // of the playlist, when it is the source
    };
    const Case aCases[] = {
        {strList, "Playlist transport", TRANSPORT_PLAYLIST, 2},
        // An empty name selects the playlist; the engine opens it without entries.
        {"", "Playlist transport", TRANSPORT_PLAYLIST, 0},
        {strDsd, "DSDIFF/DSF transport", TRANSPORT_DSD, 0},
        {strFlac, "FLAC transport", TRANSPORT_FLAC, 0},
        {strWav, "RIFF/AIFF transport", TRANSPORT_WAV, 0},
        // An empty or missing name only activates the playlist: its entries stay.
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.strName);
        pWindow->setTransport(clString(C.strName.c_str()));
        EXPECT_EQ(pWindow->statusBarW->currentMessage(), C.cpStatus);
        EXPECT_EQ(pWindow->engine()->GetTransportType(), C.lType);
        const bool bPlaylist = C.lType == TRANSPORT_PLAYLIST;
        EXPECT_EQ(Action(clMainWindow::ACTION_CLEARPLAYLIST)->isEnabled(), bPlaylist);
        EXPECT_EQ(Action(clMainWindow::ACTION_SAVEPLAYLIST)->isEnabled(), bPlaylist);
        EXPECT_EQ(Action(clMainWindow::ACTION_ACTIVATEPLAYLIST)->isEnabled(), !bPlaylist);
        if (bPlaylist) {
            EXPECT_EQ(Entries().size(), C.sizeEntries);
        }
    }

    // Refused sources: a file that is no playlist, a folder without audio and
    // a missing name.
    pWindow->setTransport(clString(strFlac.c_str()));
    MakeDir(Music / "empty");
    TempDir::WriteBytes(Music / "notes.txt", "text\n");
    for (const std::string &strName : {Music / "notes.txt", Music / "empty", Music / "missing"}) {
        SCOPED_TRACE(strName);
        const size_t sizeBefore =
            Count('#', "clMainWindow::setTransport(): clAurivaleEngine::SetTransport(): failed");
        pWindow->setTransport(clString(strName.c_str()));
        EXPECT_EQ(
            Count('#', "clMainWindow::setTransport(): clAurivaleEngine::SetTransport(): failed"),
            sizeBefore + 1);
        EXPECT_EQ(pWindow->statusBarW->currentMessage(), "FLAC transport");
        EXPECT_FALSE(Action(clMainWindow::ACTION_CLEARPLAYLIST)->isEnabled());
        EXPECT_TRUE(Action(clMainWindow::ACTION_ACTIVATEPLAYLIST)->isEnabled());
    }
}

TEST_F(WindowPlayback, ThePlaylistCommands)
{
    Start();
    const std::vector<std::string> vecAlbum = MakeAlbum(Music / "album", 1);
    // Repeat by number.
    for (const auto &R :
         {std::pair<int, int32_t>{3, REPEAT_OFF}, {1, REPEAT_TRACK}, {2, REPEAT_ALL}}) {
        SCOPED_TRACE(R.first);
        pWindow->repeatChanged(R.first);
        EXPECT_EQ(Action(clMainWindow::ACTION_REPEAT1)->isChecked(), R.second == REPEAT_TRACK);
        EXPECT_EQ(Action(clMainWindow::ACTION_REPEATALL)->isChecked(), R.second == REPEAT_ALL);
        EXPECT_EQ(pWindow->engine()->GetRepeat(), R.second);
    }

    // Additions: a folder, a file whose name holds ": " by its absolute path, a URI.
    pWindow->setTransport(clString((Music / "album").c_str()));
    pWindow->playlistAdd(QString::fromStdString(Music / "album"));
    EXPECT_TRUE(pWindow->engine()->IsPlaylist());
    EXPECT_EQ(Entries(), vecAlbum);
    const std::string strLive = Music / "Live: 1999.flac";
    WriteTrack(strLive, 1);
    pWindow->playlistAdd(QString::fromStdString(strLive));
    ASSERT_EQ(Entries().size(), 4u);
    EXPECT_EQ(Entries()[3], strLive);
    EXPECT_TRUE(Log.Has('&', "Playlist add file: " + strLive));
    const std::string strWav = audiofile::WavFile(audiofile::stWavSpec());
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        return MakeHttpReply(
            "200 OK",
            {"Content-Type: audio/wav", "Content-Length: " + std::to_string(strWav.size())},
            Request.strMethod == "HEAD" ? std::string() : strWav);
    });
    const std::string strUrl = Server.Url("/stream.wav");
    pWindow->playlistAdd(QString::fromStdString(strUrl));
    QTRY_COMPARE_WITH_TIMEOUT(pWindow->pendingPlaylistAdditions(), 0, 30000);
    EXPECT_TRUE(Log.Has('&', "Playlist add URI: " + strUrl));
    ASSERT_EQ(Entries().size(), 5u);
    EXPECT_EQ(Entries()[4], strUrl);

    // Row 0 is entry 1; rows outside the list change nothing.
    pWindow->playlistRemove(0);
    ASSERT_EQ(Entries().size(), 4u);
    EXPECT_EQ(Entries()[0], vecAlbum[1]);
    for (int iRow : {-1, 99, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(iRow);
        pWindow->playlistRemove(iRow);
        pWindow->playlistMoveUp(iRow);
        pWindow->playlistMoveDown(iRow);
        EXPECT_EQ(Entries().size(), 4u);
    }
    pWindow->playlistMoveDown(0);
    EXPECT_EQ(Entries()[1], vecAlbum[1]);
    pWindow->playlistMoveUp(1);
    EXPECT_EQ(Entries()[0], vecAlbum[1]);

    // Saving: the extension is added unless it is there in any letter case.
    for (const auto &S : {std::pair<std::string, std::string>{"saved", "saved.m3u8"},
                          {"Saved.M3U8", "Saved.M3U8"}}) {
        SCOPED_TRACE(S.first);
        strNextFile = QString::fromStdString(Music / S.first);
        Action(clMainWindow::ACTION_SAVEPLAYLIST)->trigger();
        EXPECT_TRUE(FileExists(Music / S.second));
        ASSERT_FALSE(vecAsked.empty());
        EXPECT_EQ(vecAsked.back().eKind, clDialogRequest::SaveFile);
        EXPECT_EQ(vecAsked.back().strTitle, "Save playlist");
        EXPECT_EQ(vecAsked.back().strFilter, "M3U8 files (*.m3u8)");
    }
    EXPECT_EQ(pWindow->qtSettings()->value("PlaylistDir").toString(),
              QDir(QString::fromStdString(Music.Path())).canonicalPath());
    // A save that fails tells the listener.
    strNextFile = QString::fromStdString(Music / "no-such-folder/list");
    Action(clMainWindow::ACTION_SAVEPLAYLIST)->trigger();
    ASSERT_FALSE(vecAsked.empty());
    EXPECT_EQ(vecAsked.back().eKind, clDialogRequest::Warning);
    EXPECT_EQ(vecAsked.back().strTitle, "Error");
    EXPECT_EQ(vecAsked.back().strText, "Playlist save error!");

    // Opening replaces the entries and starts in the last folder.
    strNextFile = QString::fromStdString(Music / "saved.m3u8");
    Action(clMainWindow::ACTION_OPENPLAYLIST)->trigger();
    EXPECT_EQ(vecAsked.back().eKind, clDialogRequest::OpenFile);
    EXPECT_EQ(vecAsked.back().strTitle, "Open playlist");
    EXPECT_EQ(vecAsked.back().strFolder,
              QDir(QString::fromStdString(Music.Path())).canonicalPath());
    EXPECT_EQ(vecAsked.back().strFilter, "Playlists (*.pls *.m3u *.m3u8);;All files (*)");
    EXPECT_EQ(Entries().size(), 4u);
    EXPECT_EQ(pWindow->statusBarW->currentMessage(), "Playlist transport");

    // Clearing keeps the playlist as the source; from a folder source it
    // becomes the source.
    pWindow->playlistClear();
    EXPECT_TRUE(Entries().empty());
    EXPECT_TRUE(pWindow->engine()->IsPlaylist());
    pWindow->setTransport(clString((Music / "album").c_str()));
    ASSERT_FALSE(pWindow->engine()->IsPlaylist());
    pWindow->playlistAdd(QString::fromStdString(strLive));
    pWindow->setTransport(clString((Music / "album").c_str()));
    // Activated from another source, the playlist starts without entries.
    Action(clMainWindow::ACTION_ACTIVATEPLAYLIST)->trigger();
    EXPECT_TRUE(pWindow->engine()->IsPlaylist());
    EXPECT_TRUE(Entries().empty());
    pWindow->playlistAdd(QString::fromStdString(strLive));
    ASSERT_EQ(Entries().size(), 1u);
    pWindow->setTransport(clString((Music / "album").c_str()));
    pWindow->clearPlaylistTriggered(false);
    EXPECT_TRUE(pWindow->engine()->IsPlaylist());
    EXPECT_TRUE(Entries().empty());
}

TEST_F(WindowPlayback, DroppedFiles)
{
    const std::string strImage = Music / "disc.img";
    CdImage(1, 2, {{1, 0, 0, 2, 0}, {2, 0, 0, 5, 0}}, 0, 8, 0).Write(strImage, 8 * 75);
    Start("cd_drive=\"" + strImage + "\"");
    const std::vector<std::string> vecAlbum = MakeAlbum(Music / "album", 1);
    ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_CD, clString(strImage.c_str())));
    pWindow->playlistAdd(QString::fromStdString(vecAlbum[0]));
    ASSERT_TRUE(pWindow->engine()->SetTransport(TRANSPORT_CD, clString(strImage.c_str())));
    ASSERT_FALSE(pWindow->engine()->IsPlaylist());

    const auto fnDrop = [&](const QList<QUrl> &listUrls) {
        QMimeData Data;
        Data.setUrls(listUrls);
        QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction, &Data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(pWindow.get(), &Enter);
        EXPECT_TRUE(Enter.isAccepted());
        QDropEvent Drop(QPointF(10, 10), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pWindow.get(), &Drop);
    };
    // A folder while the CD plays the source: the emptied playlist takes its files.
    fnDrop({QUrl::fromLocalFile(QString::fromStdString(Music / "album"))});
    EXPECT_TRUE(pWindow->engine()->IsPlaylist());
    EXPECT_EQ(Entries(), vecAlbum);
    EXPECT_TRUE(Log.Has(' ', "Playlist add directory: " + Music / "album"));

    // A ".pls" among other files replaces what came before it in the same drop.
    const std::string strPls = Music / "two.PLS";
    TempDir::WriteBytes(strPls, "[playlist]\nFile1=" + vecAlbum[2] + "\nFile2=" + vecAlbum[1] +
                                    "\nNumberOfEntries=2\nVersion=2\n");
    const std::string strUrl = "noscheme://127.0.0.1:1/x.flac";
    fnDrop({QUrl::fromLocalFile(QString::fromStdString(vecAlbum[0])),
            QUrl::fromLocalFile(QString::fromStdString(strPls)),
            QUrl::fromLocalFile(QString::fromStdString(Music / "missing.flac")),
            QUrl(strUrl.c_str())});
    QTRY_COMPARE_WITH_TIMEOUT(pWindow->pendingPlaylistAdditions(), 0, 30000);
    EXPECT_EQ(Entries(), (std::vector<std::string>{vecAlbum[2], vecAlbum[1]}));
    EXPECT_TRUE(Log.Has(' ', "Playlist add file: " + vecAlbum[0]));
    EXPECT_TRUE(Log.Has(' ', "Load playlist: " + strPls));
    EXPECT_TRUE(Log.Has('#', "Playlist add URI failed: " + strUrl));
    EXPECT_TRUE(Log.Has(' ', "Drop event: " + strUrl));
    EXPECT_EQ(Log.CountPrefix("Drop event: "), 5u);

    // Data without URLs is refused.
    QMimeData Text;
    Text.setText("x");
    QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction, &Text, Qt::LeftButton, Qt::NoModifier);
    Enter.setAccepted(false);
    QApplication::sendEvent(pWindow.get(), &Enter);
    EXPECT_FALSE(Enter.isAccepted());
}

TEST_F(WindowPlayback, NetworkControlListensRemotelyAndLocally)
{
    Start();
    QAction *pNetwork = Action(clMainWindow::ACTION_NETWORKCONTROL);
    pNetwork->trigger();
    EXPECT_TRUE(Log.Has('*', "Control server started for remote control"));
    EXPECT_EQ(pWindow->controlServer()->listenPortIPv4(), 4321);
    pNetwork->trigger();
    EXPECT_TRUE(Log.Has('*', "Control server started for local control"));
    EXPECT_EQ(pWindow->controlServer()->listenPortIPv4(), 4321);

    // The port held by another listener: logged, the action keeps its new state.
    pWindow->controlServer()->listen(false, 0);
    QTcpServer Holder;
    ASSERT_TRUE(Holder.listen(QHostAddress::Any, 4321));
    pNetwork->trigger();
    EXPECT_TRUE(Log.Has('#', "Starting control server failed"));
    EXPECT_TRUE(pNetwork->isChecked());
}

// A server that answers only when the test lets it: the addition runs while
// the GUI thread goes on, and the entry and the track list follow it.
TEST_F(WindowPlayback, ANetworkAdditionDoesNotHoldTheWindow)
{
    Start();
    std::atomic<bool> bRelease{false};
    const std::string strWav = audiofile::WavFile(audiofile::stWavSpec());
    ScriptedHttpServer Server([&](const HttpRequest &Request) {
        for (int i = 0; i < 3000 && !bRelease; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return MakeHttpReply(
            "200 OK",
            {"Content-Type: audio/wav", "Content-Length: " + std::to_string(strWav.size())},
            Request.strMethod == "HEAD" ? std::string() : strWav);
    });
    const std::string strUrl = Server.Url("/held.wav");
    const std::string strFile = Music / "after.flac";
    WriteTrack(strFile, 1);
    emit pWindow->controlServer()->playlistAdd(QString::fromStdString(strUrl), false);
    // Returned while the server holds its answer.
    EXPECT_EQ(pWindow->pendingPlaylistAdditions(), 1);
    EXPECT_TRUE(pWindow->engine()->IsPlaylist());
    // A local file asked for meanwhile waits behind the stream, not on the
    // GUI thread.
    pWindow->playlistAdd(QString::fromStdString(strFile));
    EXPECT_EQ(pWindow->pendingPlaylistAdditions(), 2);
    EXPECT_TRUE(Entries().empty());
    bRelease = true;
    QTRY_COMPARE_WITH_TIMEOUT(pWindow->pendingPlaylistAdditions(), 0, 30000);
    EXPECT_EQ(Entries(), (std::vector<std::string>{strUrl, strFile}));
    // An address nothing answers at: refused, and nothing waits for it.
    pWindow->playlistAdd("http://127.0.0.1:1/none.flac");
    QTRY_COMPARE_WITH_TIMEOUT(pWindow->pendingPlaylistAdditions(), 0, 30000);
    EXPECT_EQ(Entries().size(), 2u);
}

namespace {

// Where a slider draws its handle, from a style option filled as the slider
// fills its own.
QRect HandleRect(const QSlider &Slider)
{
    QStyleOptionSlider Option;
    Option.initFrom(&Slider);
    Option.subControls = QStyle::SC_None;
    Option.activeSubControls = QStyle::SC_None;
    Option.orientation = Slider.orientation();
    Option.maximum = Slider.maximum();
    Option.minimum = Slider.minimum();
    Option.tickPosition = Slider.tickPosition();
    Option.tickInterval = Slider.tickInterval();
    Option.upsideDown = Slider.orientation() == Qt::Horizontal
                            ? Slider.invertedAppearance() != (Option.direction == Qt::RightToLeft)
                            : !Slider.invertedAppearance();
    Option.direction = Slider.layoutDirection();
    Option.sliderPosition = Slider.sliderPosition();
    Option.sliderValue = Slider.value();
    Option.singleStep = Slider.singleStep();
    Option.pageStep = Slider.pageStep();
    if (Slider.orientation() == Qt::Horizontal) Option.state |= QStyle::State_Horizontal;
    return Slider.style()->subControlRect(QStyle::CC_Slider, &Option, QStyle::SC_SliderHandle,
                                          &Slider);
}

// The mouse moved to At with the left button held.
void DragTo(QWidget &Widget, const QPoint &At)
{
    QMouseEvent Move(QEvent::MouseMove, QPointF(At), QPointF(Widget.mapToGlobal(At)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Widget, &Move);
}

} // namespace

TEST_F(WindowPlayback, ASliderDragSeeksAtMostEvery200MsAndOnceWhereItIsLetGo)
{
    Start();
    MakeAlbum(Music / "album", 120);
    ASSERT_NO_FATAL_FAILURE(PlayAlbum());
    QSlider *pSlider = pWindow->horizontalSliderTime;
    QTRY_VERIFY_WITH_TIMEOUT(pSlider->maximum() >= 100, 20000);
    pWindow->resize(1024, 700);
    pWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pWindow.get(), 10000));
    // The positions of the engine's seeks, in order.
    const auto Seeks = [&] {
        std::vector<int> vecSeconds;
        for (const LogCapture::Line &L : Log.Lines())
            if (L.cMark == '&' && L.strText.rfind("Seek to: ", 0) == 0)
                vecSeconds.push_back(std::stoi(L.strText.substr(9)));
        return vecSeconds;
    };
    const size_t sizeBefore = Seeks().size();

    // A press and release on the handle without a move asks for no seek.
    QPoint At = HandleRect(*pSlider).center();
    QTest::mousePress(pSlider, Qt::LeftButton, Qt::NoModifier, At);
    ASSERT_TRUE(pSlider->isSliderDown());
    QTest::mouseRelease(pSlider, Qt::LeftButton, Qt::NoModifier, At);
    EXPECT_EQ(Seeks().size(), sizeBefore);

    // A drag of 40 moves, one every 25 ms or so, across 40 % of the track.
    At = HandleRect(*pSlider).center();
    const int iStep = std::max(1, pSlider->width() / 100);
    QTest::mousePress(pSlider, Qt::LeftButton, Qt::NoModifier, At);
    ASSERT_TRUE(pSlider->isSliderDown());
    QElapsedTimer Clock;
    Clock.start();
    int iFirst = -1;
    for (int i = 1; i <= 40; i++) {
        DragTo(*pSlider, At + QPoint(i * iStep, 0));
        if (i == 1) iFirst = pSlider->sliderPosition();
        QTest::qWait(25);
    }
    const qint64 llDragMs = Clock.elapsed();
    const std::vector<int> vecAfterDrag = Seeks();
    const std::vector<int> vecDuring(vecAfterDrag.begin() + std::ptrdiff_t(sizeBefore),
                                     vecAfterDrag.end());
    const int iLetGo = pSlider->sliderPosition();
    QTest::mouseRelease(pSlider, Qt::LeftButton, Qt::NoModifier, At + QPoint(40 * iStep, 0));
    EXPECT_FALSE(pSlider->isSliderDown());
    const std::vector<int> vecAfterRelease = Seeks();
    const std::vector<int> vecAll(vecAfterRelease.begin() + std::ptrdiff_t(sizeBefore),
                                  vecAfterRelease.end());
    std::printf("a drag of %lld ms to %d s: %zu seeks while it moved, %zu in all\n",
                static_cast<long long>(llDragMs), iLetGo, vecDuring.size(), vecAll.size());
    // The first move seeks at once; then at most one seek in every 200 ms.
    ASSERT_FALSE(vecDuring.empty());
    EXPECT_EQ(vecDuring.front(), iFirst);
    EXPECT_GE(vecDuring.size(), 2u);
    EXPECT_LE(vecDuring.size(), size_t(llDragMs / 200 + 1));
    for (size_t i = 1; i < vecDuring.size(); i++)
        EXPECT_GT(vecDuring[i], vecDuring[i - 1]);
    // Letting go seeks once to where the handle is, unless the last seek went there.
    ASSERT_GE(vecAll.size(), vecDuring.size());
    EXPECT_LE(vecAll.size(), vecDuring.size() + 1);
    EXPECT_EQ(vecAll.back(), iLetGo);
    // Nothing follows once the drag is over.
    QTest::qWait(400);
    EXPECT_EQ(Seeks().size(), sizeBefore + vecAll.size());

    // The remote's seeks are not held back.
    pWindow->positionValueChanged(7);
    pWindow->positionValueChanged(9);
    const std::vector<int> vecRemote = Seeks();
    ASSERT_GE(vecRemote.size(), 2u);
    EXPECT_EQ(std::vector<int>(vecRemote.end() - 2, vecRemote.end()), (std::vector<int>{7, 9}));
}
