// The player model as the QML scene and the window see it: the types in
// their module, the operations' signals, the display slots and properties,
// and the browsing chain.
#include "gui/qmlmodel/playermodel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/mainwindow.h"
#include "gui/qmlmodel/imageitem.h"
#include "gui/startup.h"
#include "tests/support/qt_application.h"

namespace {

std::vector<std::string> g_vecQtMessages;

void RecordQtMessage(QtMsgType, const QMessageLogContext &, const QString &strMessage)
{
    g_vecQtMessages.push_back(strMessage.toStdString());
}

class PlayerModel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test_qt_application();
        aurivale_register_qml_types();
    }
};

} // namespace

TEST_F(PlayerModel, QmlCreatesTheModelAndAnImageItemWithoutWarnings)
{
    g_vecQtMessages.clear();
    qInstallMessageHandler(RecordQtMessage);
    QQmlEngine Engine;
    QQmlComponent Component(&Engine);
    Component.setData(
        "import QtQuick 2.0\n"
        "import com.virelmont.aurivale 2.0\n"
        "Item {\n"
        "  property alias model: playerModel\n"
        "  property string shown: playerModel.state + '|' + playerModel.currentTrack\n"
        "  PlayerModel { id: playerModel }\n"
        "  ImageItem { objectName: 'cover'; image: playerModel.cover; width: 64; "
        "height: 64 }\n"
        "}\n",
        QUrl("qrc:/test.qml"));
    std::unique_ptr<QObject> pRoot(Component.create());
    qInstallMessageHandler(nullptr);
    ASSERT_NE(pRoot, nullptr) << Component.errorString().toStdString();
    EXPECT_TRUE(g_vecQtMessages.empty()) << g_vecQtMessages.front();
    auto *pModel = qvariant_cast<clPlayerModel *>(pRoot->property("model"));
    ASSERT_NE(pModel, nullptr);
    EXPECT_NE(pRoot->findChild<clImageItem *>("cover"), nullptr);
    EXPECT_EQ(pRoot->property("shown").toString(), "|-1");
    pModel->updateState(2);
    EXPECT_EQ(pRoot->property("shown").toString(), "playing|-1");
}

TEST_F(PlayerModel, EachOperationEmitsItsSignal)
{
    clPlayerModel Model;
    struct Case {
        const char *cpName;
        std::function<void()> fnCall;
        const char *cpSignal;
        QVariantList listArguments;
    };
    const Case aCases[] = {
        {"play", [&] { Model.play(); }, SIGNAL(playClicked()), {}},
        {"pause", [&] { Model.pause(); }, SIGNAL(pauseClicked()), {}},
        {"stop", [&] { Model.stop(); }, SIGNAL(stopClicked()), {}},
        {"prev", [&] { Model.prev(); }, SIGNAL(prevClicked()), {}},
        {"next", [&] { Model.next(); }, SIGNAL(nextClicked()), {}},
        {"back", [&] { Model.back(); }, SIGNAL(backClicked()), {}},
        {"forw", [&] { Model.forw(); }, SIGNAL(forwClicked()), {}},
        {"conv", [&] { Model.conv(); }, SIGNAL(convClicked()), {}},
        {"close", [&] { Model.close(); }, SIGNAL(closeClicked()), {}},
        {"gotoTrack", [&] { Model.gotoTrack(4); }, SIGNAL(trackSelected(int)), {4}},
        {"search", [&] { Model.search("Bach"); }, SIGNAL(searchChanged(QString)), {"Bach"}},
        {"playlistClearSongs", [&] { Model.playlistClearSongs(); }, SIGNAL(playlistClear()), {}},
        {"launchVirtualKeyboard",
         [&] { Model.launchVirtualKeyboard(); },
         SIGNAL(virtualKeyboardTriggered()),
         {}},
        {"currentVolume",
         [&] { Model.setCurrentVolume(12); },
         SIGNAL(volumeAdjusted(double)),
         {-12.0}},
        {"currentFilter", [&] { Model.setCurrentFilter(3); }, SIGNAL(filterSelected(int)), {3}},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        QSignalSpy Spy(&Model, C.cpSignal);
        C.fnCall();
        ASSERT_EQ(Spy.count(), 1);
        EXPECT_EQ(Spy.takeFirst(), C.listArguments);
    }
    // Writes outside their lists, and negative ones, store and emit nothing.
    QSignalSpy VolumeSpy(&Model, &clPlayerModel::volumeAdjusted);
    QSignalSpy NotifySpy(&Model, &clPlayerModel::currentVolumeChanged);
    Model.setCurrentVolume(97);
    Model.setCurrentVolume(-1);
    EXPECT_EQ(Model.currentVolume(), -1);
    EXPECT_EQ(VolumeSpy.count() + NotifySpy.count(), 0);
}

TEST_F(PlayerModel, UpdateSlotsSetTheProperties)
{
    clPlayerModel Model;
    QSignalSpy StateSpy(&Model, &clPlayerModel::stateChanged);
    QSignalSpy TrackSpy(&Model, &clPlayerModel::currentTrackChanged);
    Model.updateCurrentTrack(3);
    struct StateCase {
        int iState;
        const char *cpText;
        int iTrackAfter;
    };
    for (const StateCase &C : {StateCase{1, "paused", 3}, StateCase{2, "playing", 3},
                               StateCase{4, "", 3}, StateCase{0, "", -1}}) {
        SCOPED_TRACE(C.iState);
        Model.updateState(C.iState);
        EXPECT_EQ(Model.state(), QString(C.cpText));
        EXPECT_EQ(Model.currentTrack(), C.iTrackAfter);
    }
    EXPECT_EQ(StateSpy.count(), 4);
    EXPECT_EQ(TrackSpy.count(), 2); // updateCurrentTrack, then the stop

    auto *pVolumes = qobject_cast<QAbstractItemModel *>(Model.volumes());
    Model.setVolumeRange(-60, 0);
    EXPECT_EQ(pVolumes->rowCount(), 61);
    Model.updateVolume(-12.0);
    EXPECT_EQ(Model.currentVolume(), 12);
    Model.updateVolume(-12.5);
    EXPECT_EQ(Model.currentVolume(), -1);
    Model.setVolumeRange(-3, 6);
    EXPECT_EQ(pVolumes->data(pVolumes->index(0, 0), Qt::UserRole).toString(), "6");
    Model.updateVolume(0.0);
    EXPECT_EQ(Model.currentVolume(), 6);

    Model.updateTrackInfo(QImage(), "", "Artist", "Album", "Song", 44100, 16, 2, false, 705600);
    EXPECT_TRUE(Model.info().contains("<td>44100 / 16 / 2 &#8594; 705.6k</td>"));
    EXPECT_FALSE(Model.info().contains("Performer"));
    Model.updatePosition(2, 9, 3, 7, 1, 0, 5);
    EXPECT_TRUE(Model.info().contains("<td>2 / 9</td>"));
    EXPECT_TRUE(Model.info().contains("<td>3:07 / 1:00</td>"));
}

TEST_F(PlayerModel, TransportsListArtistsWithTheEmptyKeyAsUnknown)
{
    clPlayerModel Model;
    Model.setCurrentPlaylistItem(0);
    QMap<QString, QList<clTransportItem>> mapTransports;
    mapTransports[""] = {clTransportItem("/m/a", "", "Tapes", "", "")};
    mapTransports["Bach"] = {clTransportItem("/m/b1", "Bach", "Suites", "Yo", "file:///c1.jpg"),
                             clTransportItem("/m/b2", "Bach", "Partitas", "", "")};
    QSignalSpy TransportsSpy(&Model, &clPlayerModel::transportsChanged);
    QSignalSpy ArtistsSpy(&Model, &clPlayerModel::artistsChanged);
    Model.setTransports(mapTransports);
    EXPECT_EQ(TransportsSpy.count(), 1);
    EXPECT_EQ(ArtistsSpy.count(), 1);
    auto *pArtists = qobject_cast<QAbstractItemModel *>(Model.artists());
    auto *pTransports = qobject_cast<QAbstractItemModel *>(Model.transports());
    auto *pAlbums = qobject_cast<QAbstractItemModel *>(Model.albums());
    ASSERT_EQ(pArtists->rowCount(), 2);
    EXPECT_EQ(pTransports->rowCount(), 3);
    EXPECT_EQ(pAlbums->rowCount(), 0);
    QStringList listNames;
    for (int i = 0; i < 2; i++)
        listNames << pArtists->data(pArtists->index(i, 0), Qt::UserRole).toString();
    EXPECT_TRUE(listNames.contains("Unknown"));
    EXPECT_TRUE(listNames.contains("Bach"));
    EXPECT_EQ(Model.currentArtist(), -1);
    EXPECT_EQ(Model.currentPlaylistItem(), 0);
    // Choosing the artist lists that artist's entries as albums.
    const int iBach = listNames.indexOf("Bach");
    Model.setCurrentArtist(iBach);
    ASSERT_EQ(pAlbums->rowCount(), 2);
    EXPECT_EQ(pAlbums->data(pAlbums->index(0, 0), Qt::UserRole + 2).toString(), "Suites");
    EXPECT_EQ(pAlbums->data(pAlbums->index(0, 0), Qt::UserRole + 3).toString(), "Yo");
    QSignalSpy Selected(&Model, &clPlayerModel::transportSelected);
    Model.setCurrentTransport(2);
    ASSERT_EQ(Selected.count(), 1);
    Model.setCurrentTransport(3);
    EXPECT_EQ(Selected.count(), 1);
}

TEST_F(PlayerModel, PlaylistOperationsFollowThePlaylistRows)
{
    clPlayerModel Model;
    Model.setPlaylist({clKeyValue("One", "/m/1.flac"), clKeyValue("Two", "/m/2.flac")});
    QSignalSpy Down(&Model, &clPlayerModel::playlistMoveDown);
    QSignalSpy Up(&Model, &clPlayerModel::playlistMoveUp);
    Model.setCurrentPlaylistItem(1);
    Model.playlistMoveDownSong(); // the last row stays
    EXPECT_EQ(Down.count(), 0);
    Model.playlistMoveUpSong();
    ASSERT_EQ(Up.count(), 1);
    EXPECT_EQ(Up.takeFirst().at(0).toInt(), 1);
    EXPECT_EQ(Model.currentPlaylistItem(), 0);
    Model.playlistMoveUpSong(); // the first row stays
    EXPECT_EQ(Up.count(), 0);
    // Removing the only row left sets the index to -1.
    QObject::connect(&Model, &clPlayerModel::playlistRemove, &Model,
                     [&Model](int) { Model.setPlaylist({}); });
    Model.playlistRemoveSong();
    EXPECT_EQ(Model.currentPlaylistItem(), -1);
    // Without a chosen song or album nothing is added.
    QSignalSpy Add(&Model, &clPlayerModel::playlistAdd);
    Model.playlistAddSong(true);
    EXPECT_EQ(Add.count(), 0);
    Model.setTracks({clTrackListItem(1, "Intro", "1:05")});
    auto *pTracks = qobject_cast<QAbstractItemModel *>(Model.tracks());
    EXPECT_EQ(pTracks->data(pTracks->index(0, 0), Qt::UserRole).toUInt(), 1u);
    EXPECT_EQ(pTracks->data(pTracks->index(0, 0), Qt::UserRole + 2).toString(), "1:05");
}

TEST_F(PlayerModel, AttachesToTheWindowAndDetachesWhenDestroyed)
{
    clMainWindow Window(QStringList{"Aurivale-desktop"});
    auto pModel = std::make_unique<clPlayerModel>();
    EXPECT_EQ(Window.playerModel(), pModel.get());
    emit Window.trackChanged(QImage(), "Perf", "Art", "Alb", "Song", 96000, 32, 2, true, 0, false,
                             QString(), QString(), QString());
    EXPECT_TRUE(pModel->info().contains("<td>96000 / 32f / 2</td>"));
    EXPECT_TRUE(pModel->info().contains("<td>Perf</td>"));
    emit Window.positionChanged(1, 3, 0, 5, 2, 55, 0);
    EXPECT_TRUE(pModel->info().contains("<td>0:05 / 2:55</td>"));
    pModel.reset();
    EXPECT_EQ(Window.playerModel(), nullptr);
    // Nothing is connected any more.
    emit Window.positionChanged(1, 3, 0, 6, 2, 54, 0);
}
