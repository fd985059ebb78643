// The window's playlist edits as a listener hears them: the real window,
// engine, control server and full-screen view, playing position-coded tones
// into the capture endpoint bit for bit (no volume, filter or dither). While
// track 2 of 3 plays, entries are removed, refused, added, moved and cleared,
// from the remote and from the full-screen view's buttons: what the endpoint
// recorded is track 2 from its start, sample after sample, with no restart and
// no other track; no jump is logged, no progress box shows, and the table's
// selection and the view's current track stay on the playing entry.
#include "gui/mainwindow.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QQuickItem>
#include <QQuickView>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/log.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "gui/startup.h"
#include "outputs/test_hooks.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "sources/playlist.h"
#include "tests/support/control_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/position_tones.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fixture.h"

static void InitResources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

// Volume control off, no filter and no dither: the 16-bit source reaches the
// endpoint unchanged, at its own rate.
const char *const kSettings =
    "<?xml version=\"1.0\"?>\n<settings><engine type=\"wasapi\" channels=\"2\" "
    "pdm_conv=\"10\" volume_limit=\"0\" volume_min=\"0\"><defaults filter=\"0\" dither=\"0\"/>"
    "<wasapi endpoint=\"capture\"/></engine><interface verbose_fs=\"0\"/></settings>\n";

// The album: track 2 long enough to play through every edit.
const double kSeconds[3] = {3.0, 30.0, 3.0};

// Counts the progress boxes shown anywhere in the program.
class clProgressWatch : public QObject {
public:
    clProgressWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~clProgressWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    int iShown = 0;

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Show && qobject_cast<clDialogProgress *>(pObject) != nullptr)
            iShown++;
        return false;
    }
};

class PlaylistEditsHeard : public ::testing::Test, protected WindowFixture {
protected:
    void SetUp() override
    {
        wasapi_test_reset();
        // The record is compared sample for sample: a period a loaded machine
        // leaves short must come out as plain silence with no frame lost (left
        // out below), not shaped by the underrun's fades.
        miniengine_set_underrun_fades(false);
        SetUpApplication();
        InitResources();
        static bool bRegistered = false;
        if (!bRegistered) aurivale_register_qml_types();
        bRegistered = true;
        TempDir::WriteBytes(Root / "settings.xml", kSettings);
        MakeWindow();
        pWindow->initialize();
        pWindow->setupActions();
        pWindow->reinitEngine();
        ASSERT_NE(pWindow->engine(), nullptr);
        // PCM, whatever an earlier run left in the stored choices.
        pWindow->comboBoxMode->setCurrentIndex(
            pWindow->comboBoxMode->findData(QVariant(int(0)), Qt::UserRole, Qt::MatchExactly));
        ASSERT_FALSE(pWindow->engine()->GetSDM());
        pWindow->createFullScreenView();
        pView = pWindow->fullScreenView();
        ASSERT_NE(pView, nullptr);
        pView->resize(1280, 768);
        pView->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pView, 10000));
        pModel = pWindow->playerModel();
        ASSERT_NE(pModel, nullptr);
        pServer = pWindow->controlServer();
        ASSERT_TRUE(pServer->listen(false, 0));
        iPort = pServer->listenPortIPv4();

        ::mkdir((Root / "Album").c_str(), 0755);
        for (uint32_t t = 1; t <= 3; t++) {
            vecFiles.push_back(Root / ("Album/0" + std::to_string(t) + ".wav"));
            TempDir::WriteBytes(vecFiles.back(), position_tones::WavFile(t, kSeconds[t - 1]));
        }
    }
    void TearDown() override
    {
        Client.Close();
        EndWindow();
        miniengine_set_underrun_fades(true);
    }

    int Elapsed()
    {
        clPositionInfo Info;
        pWindow->engine()->GetPositionInfo(Info);
        return Info.lElapsedMinutes * 60 + Info.lElapsedSeconds;
    }
    // The album in the playlist over the wire, then track 2 chosen: it plays
    // from its start, and from here on nothing may jump.
    void PlayTrackTwo()
    {
        ServeWhile([&] { ASSERT_TRUE(Client.Connect(AF_INET, iPort)); });
        Command("<PlaylistAdd uri=\"" + (Root / "Album") + "\"/>", "PlaylistAdd");
        ASSERT_EQ(Entries(), (std::vector<int>{1, 2, 3}));
        wasapi_test_capture_clear();
        Command("<SelectTrack index=\"2\"/>", "SelectTrack");
        ASSERT_TRUE(ServeUntil(
            [this] { return pWindow->engine()->GetState() == STATE_PLAYING && Elapsed() >= 2; },
            30000));
        // The start showed its progress box and made its one jump; its first
        // position update took the box away.
        ASSERT_TRUE(ServeUntil([&] { return pWindow->progressDialog() == nullptr; }, 10000));
        sizeJumps = Log.CountPrefix("GoTo ");
        EXPECT_EQ(sizeJumps, 1u);
        pWatch = std::make_unique<clProgressWatch>();
        ExpectOnTrackTwo("the start", {1, 2, 3});
    }
    // Sends one command line and waits for its reply.
    void Command(const std::string &strLine, const std::string &strName)
    {
        ServeWhile([&] {
            ASSERT_TRUE(Client.Send(strLine + "\n"));
            for (int i = 0; i < 50; i++) {
                const std::string strReply = Client.ReadLine();
                ASSERT_FALSE(strReply.empty()) << strLine;
                if (strReply.find("<" + strName + " ") == std::string::npos) continue;
                EXPECT_NE(strReply.find("result=\"OK\""), std::string::npos) << strReply;
                return;
            }
            ADD_FAILURE() << "no reply to " << strLine;
        });
    }
    // The playlist's entries by album track number.
    std::vector<int> Entries()
    {
        std::vector<int> vecTracks;
        clPlaylist *pList = pWindow->engine()->GetPlaylist();
        for (uint32_t u = 1; u <= pList->GetLastTrack(); u++) {
            const std::string strFile = pList->GetTrackFileName(u).c_str();
            vecTracks.push_back(strFile.empty() ? 0 : strFile[strFile.size() - 5] - '0');
        }
        return vecTracks;
    }
    // After an edit: the entries as expected, track 2 playing, the table and
    // the view showing them with the playing row current and selected, and no
    // jump, no progress box.
    void ExpectOnTrackTwo(const std::string &strStep, const std::vector<int> &vecExpected)
    {
        SCOPED_TRACE(strStep);
        ASSERT_EQ(Entries(), vecExpected);
        EXPECT_EQ(pWindow->engine()->GetState(), STATE_PLAYING);
        clPlaylist *pList = pWindow->engine()->GetPlaylist();
        const int iRow = int(pList->GetTrack()) - 1;
        ASSERT_GE(iRow, 0);
        ASSERT_LT(iRow, int(vecExpected.size()));
        EXPECT_EQ(vecExpected[size_t(iRow)], 2) << "the playing entry";
        EXPECT_EQ(pWindow->tableTracks->rowCount(), int(vecExpected.size()));
        EXPECT_EQ(pWindow->tableTracks->currentRow(), iRow);
        const QList<QTableWidgetItem *> listSelected = pWindow->tableTracks->selectedItems();
        ASSERT_FALSE(listSelected.isEmpty());
        for (QTableWidgetItem *pItem : listSelected)
            EXPECT_EQ(pItem->row(), iRow);
        EXPECT_EQ(pModel->currentTrack(), iRow);
        const auto *pTracks = qobject_cast<const QAbstractItemModel *>(pModel->tracks());
        ASSERT_NE(pTracks, nullptr);
        EXPECT_EQ(pTracks->rowCount(), int(vecExpected.size()));
        const auto *pRows = qobject_cast<const QAbstractItemModel *>(pModel->playlist());
        ASSERT_NE(pRows, nullptr);
        EXPECT_EQ(pRows->rowCount(), int(vecExpected.size()));
        EXPECT_EQ(Log.CountPrefix("GoTo "), sizeJumps) << "a jump was logged";
        if (pWatch) {
            EXPECT_EQ(pWatch->iShown, 0) << "a progress box showed";
        }
        EXPECT_EQ(pWindow->progressDialog(), nullptr);
    }
    // The library page of the view, and a click on one of its buttons.
    void ShowLibraryPage()
    {
        QQuickItem *pPages = pView->rootObject()->findChild<QQuickItem *>("pages");
        ASSERT_NE(pPages, nullptr);
        pPages->setProperty("contentX", 2 * pView->rootObject()->width());
    }
    void Click(const char *cpButton)
    {
        QQuickItem *pItem = pView->rootObject()->findChild<QQuickItem *>(cpButton);
        ASSERT_NE(pItem, nullptr) << cpButton;
        const QPoint At =
            pItem->mapToScene(QPointF(pItem->width() / 2, pItem->height() / 2)).toPoint();
        ASSERT_TRUE(QRect(QPoint(0, 0), pView->size()).contains(At)) << cpButton;
        QTest::mouseClick(pView, Qt::LeftButton, Qt::NoModifier, At);
    }
    // The view's playlist row iRow made current, as a tap on it does.
    void SelectEntry(int iRow)
    {
        QQuickItem *pList = pView->rootObject()->findChild<QQuickItem *>("playlistList");
        ASSERT_NE(pList, nullptr);
        pList->setProperty("currentIndex", iRow);
        ASSERT_EQ(pModel->currentPlaylistItem(), iRow);
    }

    // Plays on until what was read after the edits has been heard, then checks
    // the record up to the stop: track 2 from its start, every sample in turn.
    void ExpectTheCaptureContinuous()
    {
        const int iEditsDone = Elapsed();
        // The output holds up to 1.5 s: 3 s read later, the end of the edits was heard.
        ASSERT_TRUE(ServeUntil([&] { return Elapsed() >= iEditsDone + 3; }, 30000));
        ExpectOnTrackTwo("before the stop", Entries());
        const std::vector<clCaptureBuffer> vecRecord = wasapi_test_capture_record();
        pWindow->toolbarAction(clMainWindow::ACTION_STOP)->trigger();
        const WAVEFORMATEXTENSIBLE Format = wasapi_test_capture_format();
        ASSERT_EQ(Format.Format.nChannels, 2);
        ASSERT_EQ(Format.Format.wBitsPerSample, 32);
        ASSERT_EQ(Format.Format.nSamplesPerSec, position_tones::kRate);
        std::vector<int32_t> vecWords;
        for (const clCaptureBuffer &Buffer : vecRecord) {
            const size_t sizeAt = vecWords.size();
            vecWords.resize(sizeAt + Buffer.vecBytes.size() / 4);
            if (!Buffer.vecBytes.empty())
                std::memcpy(vecWords.data() + sizeAt, Buffer.vecBytes.data(),
                            Buffer.vecBytes.size() / 4 * 4);
        }
        // The sound without the prefill's silence before it and without any
        // period the device found the output short and played as silence (a
        // frame of the tones is never silent on both channels): a late block
        // is no jump, and no sample may be lost or repeated around it.
        std::vector<int32_t> vecSound;
        size_t sizeSilent = 0;
        for (size_t f = 0; f + 1 < vecWords.size(); f += 2) {
            if (vecWords[f] == 0 && vecWords[f + 1] == 0) {
                if (!vecSound.empty()) sizeSilent++;
                continue;
            }
            vecSound.push_back(vecWords[f]);
            vecSound.push_back(vecWords[f + 1]);
        }
        const size_t sizeFrames = vecSound.size() / 2;
        const auto Word = [&](uint64_t k, uint32_t c) {
            return static_cast<int32_t>(static_cast<uint32_t>(position_tones::Sample(2, k, c))
                                        << 16);
        };
        // Half a second into the sound the record is placed in track 2 (a fade
        // at the start may shape the first milliseconds).
        const size_t sizeAnchor = position_tones::kRate / 2;
        const size_t sizeMatch = 64;
        ASSERT_LT(sizeAnchor + sizeMatch, sizeFrames) << "too little sound recorded";
        const uint64_t uTrackFrames = uint64_t(kSeconds[1] * position_tones::kRate);
        int64_t llSource = -1;
        for (uint64_t j = 0; j + sizeMatch <= uTrackFrames && llSource < 0; j++) {
            bool bSame = true;
            for (size_t i = 0; i < sizeMatch && bSame; i++)
                bSame = vecSound[2 * (sizeAnchor + i)] == Word(j + i, 0) &&
                        vecSound[2 * (sizeAnchor + i) + 1] == Word(j + i, 1);
            if (bSame) llSource = int64_t(j);
        }
        ASSERT_GE(llSource, 0) << "half a second into the sound, the record is no stretch of "
                                  "track 2 (a volume, dither or filter in the way?)";
        // Track 2 began at its start: the anchor lies half a second into it.
        EXPECT_NEAR(double(llSource), double(sizeAnchor), 441.0);
        // From there on, every frame recorded before the stop is the next one.
        size_t sizeSame = 0;
        for (size_t f = sizeAnchor; f < sizeFrames; f++, sizeSame++) {
            const uint64_t k = uint64_t(llSource) + (f - sizeAnchor);
            ASSERT_LT(k, uTrackFrames) << "track 2 played to its end";
            if (vecSound[2 * f] == Word(k, 0) && vecSound[2 * f + 1] == Word(k, 1)) continue;
            // What was heard there instead.
            std::vector<double> vecLeft;
            for (size_t g = f; g < std::min(sizeFrames, f + 4410); g++)
                vecLeft.push_back(double(vecSound[2 * g]));
            const position_tones::stPosition Heard =
                position_tones::Identify(vecLeft.data(), vecLeft.size(), position_tones::kRate);
            FAIL() << "the record leaves track 2 at its frame " << k << " (second " << k / 44100
                   << "): heard track " << Heard.uTrack << " second " << Heard.llSecond << " ("
                   << Heard.dHz << " Hz) instead";
        }
        std::printf("%zu silent frames of late blocks left out\n", sizeSilent);
        std::printf("%.2f s of track 2 recorded sample-continuous through the edits\n",
                    double(sizeSame + sizeAnchor) / position_tones::kRate);
        // Every sample read while the edits ran (before second iEditsDone + 1
        // of the track) was heard and checked.
        EXPECT_GE(uint64_t(llSource) + sizeSame, uint64_t(iEditsDone + 1) * position_tones::kRate);
    }

    LogCapture Log;
    std::vector<std::string> vecFiles;
    QQuickView *pView = nullptr;
    clPlayerModel *pModel = nullptr;
    clControlServer *pServer = nullptr;
    int iPort = 0;
    ControlClient Client;
    size_t sizeJumps = 0;
    std::unique_ptr<clProgressWatch> pWatch;
};

} // namespace

TEST_F(PlaylistEditsHeard, FromTheRemote)
{
    ASSERT_NO_FATAL_FAILURE(PlayTrackTwo());
    const std::string strA = vecFiles[0], strC = vecFiles[2];
    const struct {
        std::string strLine;
        const char *cpName;
        std::vector<int> vecEntries;
    } aEdits[] = {
        {"<PlaylistRemove index=\"2\"/>", "PlaylistRemove", {1, 2}},
        {"<PlaylistRemove index=\"0\"/>", "PlaylistRemove", {2}},
        // Refused: nothing changes.
        {"<PlaylistRemove index=\"-5\"/>", "PlaylistRemove", {2}},
        {"<PlaylistRemove index=\"99\"/>", "PlaylistRemove", {2}},
        {"<PlaylistAdd uri=\"" + strA + "\"/>", "PlaylistAdd", {2, 1}},
        {"<PlaylistAdd uri=\"" + strC + "\"/>", "PlaylistAdd", {2, 1, 3}},
        // The playing entry down, another one up past it, one up before it,
        // the playing entry up.
        {"<PlaylistMoveDown index=\"0\"/>", "PlaylistMoveDown", {1, 2, 3}},
        {"<PlaylistMoveUp index=\"2\"/>", "PlaylistMoveUp", {1, 3, 2}},
        {"<PlaylistMoveUp index=\"1\"/>", "PlaylistMoveUp", {3, 1, 2}},
        {"<PlaylistMoveUp index=\"2\"/>", "PlaylistMoveUp", {3, 2, 1}},
        {"<PlaylistMoveDown index=\"2\"/>", "PlaylistMoveDown", {3, 2, 1}},
        {"<PlaylistMoveUp index=\"-5\"/>", "PlaylistMoveUp", {3, 2, 1}},
        {"<PlaylistMoveDown index=\"99\"/>", "PlaylistMoveDown", {3, 2, 1}},
        // The playing entry stays alone.
        {"<PlaylistClear/>", "PlaylistClear", {2}},
    };
    for (const auto &E : aEdits) {
        Command(E.strLine, E.cpName);
        ASSERT_NO_FATAL_FAILURE(ExpectOnTrackTwo(E.strLine, E.vecEntries));
    }
    ExpectTheCaptureContinuous();
}

TEST_F(PlaylistEditsHeard, FromTheFullScreenViewsButtons)
{
    ASSERT_NO_FATAL_FAILURE(PlayTrackTwo());
    ShowLibraryPage();
    const struct {
        int iRow; // the playlist row tapped first; -1 none
        const char *cpButton;
        std::vector<int> vecEntries;
    } aEdits[] = {
        {2, "playlistRemoveButton", {1, 2}},
        {0, "playlistRemoveButton", {2}},
    };
    for (const auto &E : aEdits) {
        SelectEntry(E.iRow);
        Click(E.cpButton);
        ASSERT_NO_FATAL_FAILURE(
            ExpectOnTrackTwo(std::string(E.cpButton) + " " + std::to_string(E.iRow), E.vecEntries));
    }
    // A row the list does not hold: refused, nothing changes.
    pModel->setCurrentPlaylistItem(99);
    Click("playlistRemoveButton");
    ASSERT_NO_FATAL_FAILURE(ExpectOnTrackTwo("remove row 99", {2}));
    // Additions from the window.
    pWindow->playlistAdd(QString::fromStdString(vecFiles[0]));
    pWindow->playlistAdd(QString::fromStdString(vecFiles[2]));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTrackTwo("two additions", {2, 1, 3}));
    const struct {
        int iRow;
        const char *cpButton;
        std::vector<int> vecEntries;
    } aMoves[] = {
        {0, "playlistMoveDownButton", {1, 2, 3}}, {2, "playlistMoveUpButton", {1, 3, 2}},
        {1, "playlistMoveUpButton", {3, 1, 2}},   {2, "playlistMoveUpButton", {3, 2, 1}},
        {1, "playlistMoveDownButton", {3, 1, 2}},
    };
    for (const auto &E : aMoves) {
        SelectEntry(E.iRow);
        Click(E.cpButton);
        ASSERT_NO_FATAL_FAILURE(
            ExpectOnTrackTwo(std::string(E.cpButton) + " " + std::to_string(E.iRow), E.vecEntries));
    }
    Click("playlistClearButton");
    ASSERT_NO_FATAL_FAILURE(ExpectOnTrackTwo("the view's clear", {2}));
    // And the window's own "Clear playlist".
    pWindow->playlistAdd(QString::fromStdString(vecFiles[2]));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTrackTwo("an addition", {2, 3}));
    pWindow->toolbarAction(clMainWindow::ACTION_CLEARPLAYLIST)->trigger();
    ASSERT_NO_FATAL_FAILURE(ExpectOnTrackTwo("the window's clear", {2}));
    ExpectTheCaptureContinuous();
}
