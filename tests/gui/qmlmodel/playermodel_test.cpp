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
#include <sys/stat.h>
#include <vector>

#include "gui/mainwindow.h"
#include "gui/qmlmodel/imageitem.h"
#include "gui/startup.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/flac_writer.h"
#include "tests/support/player_model_recorder.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry a reference to
// a test's own list. The test that uses it clears it first.
std::vector<std::string> g_vecQtMessages;

void RecordQtMessage(QtMsgType, const QMessageLogContext &, const QString &strMessage)
{
    g_vecQtMessages.push_back(strMessage.toStdString());
}

class PlayerModel : public ::testing::Test {
protected:
    // The QML types must be registered before a component imports their module. Once for the whole
    // suite is enough, as the registration lasts for the process.
    static void SetUpTestSuite()
    {
        test_qt_application();
        aurivale_register_qml_types();
    }
};

} // namespace

// Loads a small scene through the real QML engine, so a type missing from the module, an unknown
// property or a failing binding shows up as a component error or as a recorded message.
TEST_F(PlayerModel, QmlCreatesTheModelAndAnImageItemWithoutWarnings)
{
    g_vecQtMessages.clear();
    qInstallMessageHandler(RecordQtMessage);
    // Declared before the created object so that it is destroyed after it.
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
    // Puts the default handler back before the first assertion that can leave the test, so that no
    // later test goes on recording into the global list.
    qInstallMessageHandler(nullptr);
    ASSERT_NE(pRoot, nullptr) << Component.errorString().toStdString();
    // front() on an empty list would be undefined, but the streamed part is evaluated only when
    // the expectation has failed, that is, when there is a message to show.
    EXPECT_TRUE(g_vecQtMessages.empty()) << g_vecQtMessages.front();
    auto *pModel = qvariant_cast<clPlayerModel *>(pRoot->property("model"));
    ASSERT_NE(pModel, nullptr);
    EXPECT_NE(pRoot->findChild<clImageItem *>("cover"), nullptr);
    // Empty state text, the separator, then -1 for no current track. The update below must
    // re-evaluate the binding through the state's change signal, with no read of the property from
    // this side.
    EXPECT_EQ(pRoot->property("shown").toString(), "|-1");
    pModel->updateState(2);
    EXPECT_EQ(pRoot->property("shown").toString(), "playing|-1");
}

// Runs each operation under a fresh spy on the signal it should cause and compares the whole
// argument list. The currentVolume case shows the conversion from row to value: row 12 of the
// default list, which starts at 0 and goes down, is sent as -12.0.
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
        // Has to be fatal, since takeFirst() below needs an entry.
        ASSERT_EQ(Spy.count(), 1);
        EXPECT_EQ(Spy.takeFirst(), C.listArguments);
    }
    // Writes outside their lists, and negative ones, store and emit nothing.
    QSignalSpy VolumeSpy(&Model, &clPlayerModel::volumeAdjusted);
    // Watches the property's own change signal: a write from the view does not send it, so the
    // view gets no echo of its own write.
    QSignalSpy NotifySpy(&Model, &clPlayerModel::currentVolumeChanged);
    // The default list has 97 rows, 0 to 96, so 97 is one past the end. The index is still
    // written: -1 is read back afterwards and not the 12 from the table above. It is the signals
    // that stay away.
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
    // Gives the state cases a track to keep or lose; without it the track would be -1 from the
    // start and the stop would show no change.
    Model.updateCurrentTrack(3);
    struct StateCase {
        int iState;
        const char *cpText;
        int iTrackAfter;
    };
    // Only 1 and 2 have a text. State 4 has an empty text just as 0 has, yet keeps the track at 3;
    // state 0 alone puts it back to -1 here.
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
    // The volume arrives as a value and is looked up as a row of the current range: -12.0 in 0 to
    // -60 is row 12. A value that is not in the list, such as -12.5, gives -1.
    Model.updateVolume(-12.0);
    EXPECT_EQ(Model.currentVolume(), 12);
    Model.updateVolume(-12.5);
    EXPECT_EQ(Model.currentVolume(), -1);
    Model.setVolumeRange(-3, 6);
    EXPECT_EQ(pVolumes->data(pVolumes->index(0, 0), Qt::UserRole).toString(), "6");
    // The same lookup with another top row: in 6 to -3 the value 0.0 stands at row 6.
    Model.updateVolume(0.0);
    EXPECT_EQ(Model.currentVolume(), 6);

    // The output rate 705600 is shown as 705.6k after the arrow, and an empty performer leaves out
    // the whole row, not just its text.
    Model.updateTrackInfo(QImage(), "", "Artist", "Album", "Song", 44100, 16, 2, false, 705600);
    EXPECT_TRUE(Model.info().contains("<td>44100 / 16 / 2 &#8594; 705.6k</td>"));
    EXPECT_FALSE(Model.info().contains("Performer"));
    // Track 2 of 9, then minutes and seconds of two times: 3 and 7 become "3:07", 1 and 0 become
    // "1:00". Seconds are padded to two digits, minutes are not.
    Model.updatePosition(2, 9, 3, 7, 1, 0, 5);
    EXPECT_TRUE(Model.info().contains("<td>2 / 9</td>"));
    EXPECT_TRUE(Model.info().contains("<td>3:07 / 1:00</td>"));
}

TEST_F(PlayerModel, TransportsListArtistsWithTheEmptyKeyAsUnknown)
{
    clPlayerModel Model;
    // Chosen before the library arrives, so that the test can show that new transports leave the
    // playlist's selection alone.
    Model.setCurrentPlaylistItem(0);
    tmapTransports mapTransports;
    mapTransports[""] = {clTransportItem("/m/a", "", "Tapes", "", "")};
    mapTransports["Bach"] = {clTransportItem("/m/b1", "Bach", "Suites", "Yo", "file:///c1.jpg"),
                             clTransportItem("/m/b2", "Bach", "Partitas", "", "")};
    QSignalSpy TransportsSpy(&Model, &clPlayerModel::transportsChanged);
    QSignalSpy ArtistsSpy(&Model, &clPlayerModel::artistsChanged);
    // One call fills two lists: transports takes every entry of every artist, 1 + 2 = 3 rows, and
    // artists takes one row per key. The albums stay empty until an artist is chosen.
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
    // Collects the names first, so that this test does not depend on which row an artist gets.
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
    // Row 2 is the last of three and is reported. Row 3 is past the end, so the count below stays
    // at 1.
    Model.setCurrentTransport(2);
    ASSERT_EQ(Selected.count(), 1);
    Model.setCurrentTransport(3);
    EXPECT_EQ(Selected.count(), 1);
}

// Works without a window: nothing carries out the moves here, so the index changes seen below are
// the model's own.
TEST_F(PlayerModel, PlaylistOperationsFollowThePlaylistRows)
{
    clPlayerModel Model;
    Model.setPlaylist({clKeyValue("One", "/m/1.flac"), clKeyValue("Two", "/m/2.flac")});
    QSignalSpy Down(&Model, &clPlayerModel::playlistMoveDown);
    QSignalSpy Up(&Model, &clPlayerModel::playlistMoveUp);
    Model.setCurrentPlaylistItem(1);
    Model.playlistMoveDownSong(); // the last row stays
    EXPECT_EQ(Down.count(), 0);
    // The signal carries the row before the move, 1, while the model's own index has already gone
    // to 0 when the call returns.
    Model.playlistMoveUpSong();
    ASSERT_EQ(Up.count(), 1);
    EXPECT_EQ(Up.takeFirst().at(0).toInt(), 1);
    EXPECT_EQ(Model.currentPlaylistItem(), 0);
    Model.playlistMoveUpSong(); // the first row stays
    EXPECT_EQ(Up.count(), 0);
    // Removing the only row left sets the index to -1.
    QObject::connect(&Model, &clPlayerModel::playlistRemove, &Model,
                     [&Model](int) { Model.setPlaylist({}); });
    // The connected function empties the playlist while the signal is being sent. The model
    // therefore finds no rows left when it corrects the index after sending, and that yields -1.
    Model.playlistRemoveSong();
    EXPECT_EQ(Model.currentPlaylistItem(), -1);
    // Without a chosen song or album nothing is added.
    QSignalSpy Add(&Model, &clPlayerModel::playlistAdd);
    // The true asks for playing as well, but with no song or album chosen there is nothing to add
    // and the signal stays away.
    Model.playlistAddSong(true);
    EXPECT_EQ(Add.count(), 0);
    Model.setTracks({clTrackListItem(1, "Intro", "1:05")});
    auto *pTracks = qobject_cast<QAbstractItemModel *>(Model.tracks());
    EXPECT_EQ(pTracks->data(pTracks->index(0, 0), Qt::UserRole).toUInt(), 1u);
    EXPECT_EQ(pTracks->data(pTracks->index(0, 0), Qt::UserRole + 2).toString(), "1:05");
}

// The model finds the window on its own at construction, so the window has to exist first. From
// then on the test talks to the model only through the window's signals.
TEST_F(PlayerModel, AttachesToTheWindowAndDetachesWhenDestroyed)
{
    clMainWindow Window(QStringList{"Aurivale-desktop"});
    auto pModel = std::make_unique<clPlayerModel>();
    EXPECT_EQ(Window.playerModel(), pModel.get());
    // The true after the channels marks floating point samples, which gives the "32f". The 0 that
    // follows is the output rate, and with 0 the arrow and the rate are left out.
    emit Window.trackChanged(QImage(), "Perf", "Art", "Alb", "Song", 96000, 32, 2, true, 0, false,
                             QString(), QString(), QString());
    EXPECT_TRUE(pModel->info().contains("<td>96000 / 32f / 2</td>"));
    EXPECT_TRUE(pModel->info().contains("<td>Perf</td>"));
    emit Window.positionChanged(1, 3, 0, 5, 2, 55, 0);
    EXPECT_TRUE(pModel->info().contains("<td>0:05 / 2:55</td>"));
    // Destroys the model while the window lives on. The window must forget its pointer, and the
    // signal sent at the end must find no receiver.
    pModel.reset();
    EXPECT_EQ(Window.playerModel(), nullptr);
    // Nothing is connected any more.
    emit Window.positionChanged(1, 3, 0, 6, 2, 54, 0);
}

namespace {

// A model made the way the full-screen scene makes it.
struct clQmlModel {
    // First member, so it is destroyed last, after the object created with it.
    QQmlEngine Engine;
    // Owns the created object; pModel is a typed view of the same object and must not be deleted
    // on its own.
    std::unique_ptr<QObject> pObject;
    clPlayerModel *pModel = nullptr;

    clQmlModel()
    {
        // The component is needed only for creating the object and may go at the end of the
        // constructor.
        QQmlComponent Component(&Engine);
        Component.setData("import com.virelmont.aurivale 2.0\nPlayerModel {}\n",
                          QUrl("qrc:/model.qml"));
        pObject.reset(Component.create());
        pModel = qobject_cast<clPlayerModel *>(pObject.get());
        // A fatal assertion cannot be used in a constructor, since it returns from the function
        // with a value. This records the failure and goes on with a null pModel, so a test that
        // needs the model to exist asserts that itself.
        if (pModel == nullptr) ADD_FAILURE() << Component.errorString().toStdString();
    }
    clPlayerModel &operator*() { return *pModel; }
    clPlayerModel *operator->() { return pModel; }
};

// Reads the property by name through the meta object, the way QML does, and not through the C++
// getter. The cast gives null if the property holds no item model.
QAbstractItemModel *ListOf(clPlayerModel &Model, const char *cpProperty)
{
    return qobject_cast<QAbstractItemModel *>(Model.property(cpProperty).value<QObject *>());
}

// Reads column 0. The list keeps ownership; the pointer is looked up anew for each call.
QVariant CellOf(clPlayerModel &Model, const char *cpProperty, int iRow, int iRole)
{
    QAbstractItemModel *pList = ListOf(Model, cpProperty);
    return pList->data(pList->index(iRow, 0), iRole);
}

// The table before any track is known: each row has its caption but no value cell, except Format
// with its three zeros. The Performer row is there too, although a later update with an empty
// performer drops it. Mode, Filter and Shaper rows are absent.
const char *const kInitialInfo =
    "<table><tr><td><b>Track: </b></td></tr><tr><td><b>Time: </b></td></tr><tr><td><b>Artist: "
    "</b></td></tr><tr><td><b>Performer: </b></td></tr><tr><td><b>Album: </b></td></tr><tr><td><b>"
    "Song: </b></td></tr><tr><td><b>Limited: </b></td></tr><tr><td><b>Format: </b></td><td>0 / 0 / "
    "0</td></tr></table>";

// The properties that hold a row number, with -1 for nothing chosen. currentTrack is the one among
// them that the view cannot write, so loops that write have to skip it.
const char *const kIndices[] = {
    "currentFilter", "currentDither", "currentMode", "currentVolume",       "currentTransport",
    "currentArtist", "currentAlbum",  "currentSong", "currentPlaylistItem", "currentTrack"};

// Two keys, one of them empty, and three entries. In key order the empty key comes first, so the
// transports are row 0 "/m/a", row 1 strFolder and row 2 "/m/b2".
tmapTransports TwoArtists(const std::string &strFolder = "/m/b1")
{
    tmapTransports mapTransports;
    mapTransports[""] = {clTransportItem("/m/a", "", "Tapes", "", "")};
    mapTransports["Bach"] = {
        clTransportItem(QString::fromStdString(strFolder), "Bach", "Suites", "Yo", ""),
        clTransportItem("/m/b2", "Bach", "Partitas", "", "")};
    return mapTransports;
}

// The row of the artist list named strName.
int ArtistRow(clPlayerModel &Model, const QString &strName)
{
    QAbstractItemModel *pArtists = ListOf(Model, "artists");
    for (int i = 0; i < pArtists->rowCount(); i++)
        if (pArtists->data(pArtists->index(i, 0), Qt::UserRole).toString() == strName) return i;
    // The same value that stands for no selection, so the result can be written to currentArtist
    // as it is.
    return -1;
}

} // namespace

// Pins the whole meta object: names, types, order, writability and change signals. QML files and
// string-based connections bind to these names at run time, so a renamed member would still
// compile and fail only later.
TEST_F(PlayerModel, InterfaceAsQmlSeesIt)
{
    const QMetaObject &Meta = clPlayerModel::staticMetaObject;
    struct PropertyCase {
        const char *cpName;
        const char *cpType;
        bool bWritable;
    };
    const PropertyCase aProperties[] = {
        {"state", "QString", false},
        {"convState", "QString", false},
        {"info", "QString", false},
        {"cover", "QImage", true},
        {"filters", "QObject*", false},
        {"dithers", "QObject*", false},
        {"modes", "QObject*", false},
        {"volumes", "QObject*", false},
        {"currentFilter", "int", true},
        {"currentDither", "int", true},
        {"currentMode", "int", true},
        {"currentVolume", "int", true},
        {"transports", "QObject*", false},
        {"currentTransport", "int", true},
        {"currentTransportItem", "QObject*", true},
        {"artists", "QObject*", false},
        {"currentArtist", "int", true},
        {"albums", "QObject*", false},
        {"currentAlbum", "int", true},
        {"songs", "QObject*", false},
        {"currentSong", "int", true},
        {"playlist", "QObject*", false},
        {"currentPlaylistItem", "int", true},
        {"tracks", "QObject*", false},
        {"currentTrack", "int", false},
    };
    // The offset skips the properties inherited from QObject. The check is fatal because the loop
    // indexes the expected table with the same 25.
    ASSERT_EQ(Meta.propertyCount() - Meta.propertyOffset(), 25);
    for (int i = 0; i < 25; i++) {
        const QMetaProperty Property = Meta.property(Meta.propertyOffset() + i);
        const PropertyCase &C = aProperties[i];
        SCOPED_TRACE(C.cpName);
        EXPECT_STREQ(Property.name(), C.cpName);
        EXPECT_STREQ(Property.typeName(), C.cpType);
        EXPECT_EQ(Property.isWritable(), C.bWritable);
        ASSERT_TRUE(Property.hasNotifySignal());
        // Ties each property to a signal by a naming rule: "state" must announce itself with
        // stateChanged. A property wired to some other signal would leave its bindings stale.
        EXPECT_EQ(Property.notifySignal().name(), QByteArray(C.cpName) + "Changed");
    }

    const char *const aSignals[] = {"stateChanged()",
                                    "convStateChanged()",
                                    "infoChanged()",
                                    "coverChanged()",
                                    "filtersChanged()",
                                    "dithersChanged()",
                                    "modesChanged()",
                                    "volumesChanged()",
                                    "currentFilterChanged()",
                                    "currentDitherChanged()",
                                    "currentModeChanged()",
                                    "currentVolumeChanged()",
                                    "transportsChanged()",
                                    "currentTransportChanged()",
                                    "currentTransportItemChanged()",
                                    "artistsChanged()",
                                    "currentArtistChanged()",
                                    "albumsChanged()",
                                    "currentAlbumChanged()",
                                    "songsChanged()",
                                    "currentSongChanged()",
                                    "tracksChanged()",
                                    "currentTrackChanged()",
                                    "playlistChanged()",
                                    "currentPlaylistItemChanged()",
                                    "playClicked()",
                                    "pauseClicked()",
                                    "stopClicked()",
                                    "prevClicked()",
                                    "nextClicked()",
                                    "backClicked()",
                                    "forwClicked()",
                                    "convClicked()",
                                    "closeClicked()",
                                    "trackSelected(int)",
                                    "searchChanged(QString)",
                                    "playlistAdd(QString)",
                                    "playlistRemove(int)",
                                    "playlistMoveUp(int)",
                                    "playlistMoveDown(int)",
                                    "playlistClear()",
                                    "virtualKeyboardTriggered()",
                                    "filterSelected(int)",
                                    "ditherSelected(int)",
                                    "modeSelected(int)",
                                    "volumeAdjusted(double)",
                                    "transportSelected(QString)",
                                    "albumSelected(QString)",
                                    "songSelected(QString)",
                                    "playlistItemSelected(QString)"};
    // The nine parameters that are always given. The meta object lists one extra signature for
    // each trailing default parameter, so the full form with 14 parameters is followed by forms
    // with 13, 12, 11, 10 and 9. That makes six entries for one function.
    const char *const aTrackInfo = "updateTrackInfo(QImage,QString,QString,QString,QString,uint,"
                                   "uint,uint,bool";
    const std::string strTrackInfo = aTrackInfo;
    const std::vector<std::string> vecSlots = {"updateCurrentTrack(int)",
                                               strTrackInfo + ",uint,bool,QString,QString,QString)",
                                               strTrackInfo + ",uint,bool,QString,QString)",
                                               strTrackInfo + ",uint,bool,QString)",
                                               strTrackInfo + ",uint,bool)",
                                               strTrackInfo + ",uint)",
                                               strTrackInfo + ")",
                                               "updatePosition(uint,uint,int,int,int,int,uint)",
                                               "updateState(int)",
                                               "updateSelections(int,int,int,double)",
                                               "updateConvolution(bool)",
                                               "updateMode(uint)",
                                               "updateVolume(double)"};
    const char *const aInvokables[] = {"play()",
                                       "pause()",
                                       "stop()",
                                       "prev()",
                                       "next()",
                                       "back()",
                                       "forw()",
                                       "conv()",
                                       "close()",
                                       "gotoTrack(int)",
                                       "search(QString)",
                                       "playlistAddSong(bool)",
                                       "playlistAddSong()",
                                       "playlistRemoveSong()",
                                       "playlistMoveUpSong()",
                                       "playlistMoveDownSong()",
                                       "playlistClearSongs()",
                                       "launchVirtualKeyboard()"};
    // Joined in the order in which the meta object numbers its methods: signals, then slots, then
    // invokable methods. The comparison below is of whole vectors, so a member moved within its
    // group fails as well.
    std::vector<std::string> vecExpected;
    for (const char *cp : aSignals)
        vecExpected.push_back(cp);
    vecExpected.insert(vecExpected.end(), vecSlots.begin(), vecSlots.end());
    for (const char *cp : aInvokables)
        vecExpected.push_back(cp);
    std::vector<std::string> vecMethods;
    std::vector<QMetaMethod::MethodType> vecTypes;
    // Starts after the methods inherited from QObject.
    for (int i = Meta.methodOffset(); i < Meta.methodCount(); i++) {
        vecMethods.push_back(Meta.method(i).methodSignature().toStdString());
        vecTypes.push_back(Meta.method(i).methodType());
    }
    EXPECT_EQ(vecMethods, vecExpected);
    // 50 signals, 13 slots and 18 invokables, 81 in all. Being fatal, it also keeps the index into
    // vecMethods below meaningful.
    ASSERT_EQ(vecTypes.size(), 50u + 13u + 18u);
    // The boundaries follow from the counts: 0 to 49 are signals, 50 to 62 slots, 63 to 80
    // methods. A slot turned into an invokable keeps its signature, so only this check would
    // notice.
    for (size_t i = 0; i < vecTypes.size(); i++)
        EXPECT_EQ(vecTypes[i], i < 50   ? QMetaMethod::Signal
                               : i < 63 ? QMetaMethod::Slot
                                        : QMetaMethod::Method)
            << vecMethods[i];
}

TEST_F(PlayerModel, ConstructionWithoutAWindow)
{
    // The model attaches to an existing window at construction, so a window left over from
    // elsewhere would falsify everything below.
    ASSERT_EQ(clMainWindow::instance(), nullptr);
    clQmlModel Model;
    ASSERT_NE(Model.pModel, nullptr);
    EXPECT_EQ(Model->property("info").toString(), kInitialInfo);
    EXPECT_EQ(Model->property("state").toString(), "");
    EXPECT_EQ(Model->property("convState").toString(), "");
    EXPECT_TRUE(Model->property("cover").value<QImage>().isNull());
    EXPECT_EQ(Model->property("currentTransportItem").value<QObject *>(), nullptr);
    for (const char *cpIndex : kIndices)
        EXPECT_EQ(Model->property(cpIndex).toInt(), -1) << cpIndex;

    const char *const aChildren[][2] = {
        {"filters", "clFilterList"},       {"dithers", "clDitherList"},
        {"modes", "clModeList"},           {"volumes", "clVolumeList"},
        {"transports", "clTransportList"}, {"artists", "clArtistList"},
        {"albums", "clTransportList"},     {"songs", "clSongList"},
        {"playlist", "clPlayList"},        {"tracks", "clTrackList"}};
    // The lists are children of the model, which therefore deletes them. Their order is the order
    // in which they were attached to it, and the table above follows that order.
    const QObjectList listChildren = Model->children();
    ASSERT_EQ(listChildren.size(), 10);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(aChildren[i][0]);
        // Compares pointers: the property must hand out the child itself. Transports and albums
        // share a class, so the class name alone could not tell a mix-up of the two.
        EXPECT_EQ(Model->property(aChildren[i][0]).value<QObject *>(), listChildren[i]);
        EXPECT_STREQ(listChildren[i]->metaObject()->className(), aChildren[i][1]);
    }
    EXPECT_EQ(ListOf(*Model, "filters")->rowCount(), 15);
    EXPECT_EQ(ListOf(*Model, "volumes")->rowCount(), 97);

    // Unattached: the signals reach nobody but a recorder.
    clPlayerModelRecorder Recorder(*Model);
    QMetaObject::invokeMethod(Model.pModel, "play");
    // Called by name without an argument, which reaches the signature made for the default
    // parameter. With nothing chosen it sends no signal, so the recorder holds just the one from
    // play.
    QMetaObject::invokeMethod(Model.pModel, "playlistAddSong");
    EXPECT_EQ(Recorder.Names(), QList<QByteArray>{"playClicked"});
}

// Writes through the property system, as QML would. Each case expects the index to be stored as
// given, and a signal only where the value leads to something that can be reported.
TEST_F(PlayerModel, WritesStoreAndEmitOnlyTheirSelection)
{
    clQmlModel Model;
    // Both lists are filled before the cases run, so that rows such as transport 1 and playlist
    // item 1 exist. No artist is chosen, which leaves albums and songs empty.
    Model->setTransports(TwoArtists());
    Model->setPlaylist({clKeyValue("One", "/m/1.flac"), clKeyValue("Two", "/m/#2?.flac")});
    clPlayerModelRecorder Recorder(*Model);
    QObject Item;
    struct WriteCase {
        const char *cpProperty;
        QVariant varValue;
        QList<QByteArray> listSignals;
        QVariantList listArguments;
    };
    // The rules differ by property. Filter 99 is reported although the list has 15 rows, because
    // the index itself is the argument. Volume, transport, song, album, artist and playlist item
    // are silent when the row does not exist. The path with '#' and '?' must arrive unchanged, not
    // treated as part of a URL.
    const WriteCase aCases[] = {
        {"currentFilter", 3, {"filterSelected"}, {3}},
        {"currentFilter", 99, {"filterSelected"}, {99}},
        {"currentDither", 2, {"ditherSelected"}, {2}},
        {"currentMode", 1, {"modeSelected"}, {1}},
        {"currentVolume", 12, {"volumeAdjusted"}, {-12.0}},
        {"currentVolume", 96, {"volumeAdjusted"}, {-96.0}},
        {"currentVolume", 97, {}, {}},
        {"currentTransport", 1, {"transportSelected"}, {"/m/b1"}},
        {"currentTransport", 3, {}, {}},
        {"currentTransportItem", QVariant::fromValue<QObject *>(&Item), {}, {}},
        {"currentSong", 0, {}, {}},
        {"currentAlbum", 2, {}, {}},
        {"currentArtist", 2, {}, {}},
        {"currentPlaylistItem", 1, {"playlistItemSelected"}, {"/m/#2?.flac"}},
        {"currentPlaylistItem", 2, {}, {}},
    };
    for (const WriteCase &C : aCases) {
        SCOPED_TRACE(testing::Message()
                     << C.cpProperty << " " << C.varValue.toString().toStdString());
        Recorder.Clear();
        ASSERT_TRUE(Model->setProperty(C.cpProperty, C.varValue));
        // Holds for the silent cases too: volume 97 and transport 3 read back as written.
        EXPECT_EQ(Model->property(C.cpProperty), C.varValue);
        EXPECT_EQ(Recorder.Names(), C.listSignals);
        // Without this condition the cases that expect silence would index an empty vector.
        if (!C.listSignals.isEmpty()) {
            EXPECT_EQ(Recorder.vecSignals[0].listArguments, C.listArguments);
        }
    }
    for (const char *cpIndex : kIndices) {
        if (std::string(cpIndex) == "currentTrack") continue;
        SCOPED_TRACE(cpIndex);
        Recorder.Clear();
        // Writing -1 clears a selection and is not reported, whatever the property held before.
        ASSERT_TRUE(Model->setProperty(cpIndex, -1));
        EXPECT_EQ(Model->property(cpIndex).toInt(), -1);
        EXPECT_TRUE(Recorder.vecSignals.empty());
    }
    // The view cannot write the playing track.
    EXPECT_FALSE(Model->setProperty("currentTrack", 2));
}

// Shows how the output rate is shortened: up to 999999 it is divided by a thousand and marked k,
// from 1000000 on divided by a million and marked M, in six significant digits. So 999999 stays
// "999.999k", 1000000 becomes "1M" and 1234567 becomes "1.23457M". The source rate is printed in
// full.
TEST_F(PlayerModel, FormatTexts)
{
    clPlayerModel Model;
    struct FormatCase {
        uint uRate, uBits, uChannels;
        bool bFloat;
        uint uOutput;
        const char *cpText;
    };
    for (const FormatCase &C : {
             FormatCase{44100, 16, 2, false, 705600, "44100 / 16 / 2 &#8594; 705.6k"},
             FormatCase{2822400, 1, 2, false, 11289600, "2822400 / 1 / 2 &#8594; 11.2896M"},
             FormatCase{96000, 32, 2, true, 0, "96000 / 32f / 2"},
             FormatCase{48000, 24, 6, false, 1000000, "48000 / 24 / 6 &#8594; 1M"},
             FormatCase{48000, 24, 2, false, 999999, "48000 / 24 / 2 &#8594; 999.999k"},
             FormatCase{48000, 24, 2, false, 1234567, "48000 / 24 / 2 &#8594; 1.23457M"},
             FormatCase{4294967295u, 64, 255, true, 4294967295u,
                        "4294967295 / 64f / 255 &#8594; 4294.97M"},
         }) {
        SCOPED_TRACE(C.cpText);
        Model.updateTrackInfo(QImage(), "", "A", "B", "C", C.uRate, C.uBits, C.uChannels, C.bFloat,
                              C.uOutput);
        // The Format row closes the table here because the mode, filter and shaper arguments are
        // left at their defaults. Matching the end also shows that nothing is appended after it.
        EXPECT_TRUE(Model.info().endsWith(QString("<tr><td><b>Format: </b></td><td>") + C.cpText +
                                          "</td></tr></table>"))
            << Model.info().toStdString();
    }
}

TEST_F(PlayerModel, InformationTableRows)
{
    clPlayerModel Model;
    clPlayerModelRecorder Recorder(Model);
    // Nine arguments, so the output rate and the rest take their defaults: no arrow and no Mode,
    // Filter or Shaper rows. Track and time now have value cells with zeros, where the initial
    // table had bare captions.
    Model.updateTrackInfo(QImage(), "", "Artist", "Album", "Song", 44100, 16, 2, false);
    EXPECT_EQ(Model.info(),
              "<table><tr><td><b>Track: </b></td><td>0 / 0</td></tr><tr><td><b>Time: "
              "</b></td><td>0:00 / 0:00</td></tr><tr><td><b>Artist: </b></td><td>Artist</td></tr>"
              "<tr><td><b>Album: </b></td><td>Album</td></tr><tr><td><b>Song: "
              "</b></td><td>Song</td></tr><tr><td><b>Limited: </b></td><td>0</td></tr><tr><td><b>"
              "Format: </b></td><td>44100 / 16 / 2</td></tr></table>");
    // The text is announced before the cover, and each of them once, although no position update
    // has taken place.
    EXPECT_EQ(Recorder.Names(), (QList<QByteArray>{"infoChanged", "coverChanged"}));

    // The nine-parameter variant the window's older signal shapes reach.
    ASSERT_TRUE(QMetaObject::invokeMethod(
        &Model, "updateTrackInfo", Q_ARG(QImage, QImage()), Q_ARG(QString, "Perf"),
        Q_ARG(QString, "Art"), Q_ARG(QString, "Alb"), Q_ARG(QString, "Song"), Q_ARG(uint, 48000),
        Q_ARG(uint, 24), Q_ARG(uint, 2), Q_ARG(bool, false)));
    // Changes the track, the two times and the Limited count, here 4, and must leave the tags and
    // the format from the call before as they are.
    Model.updatePosition(3, 12, 3, 7, 10, 0, 4);
    EXPECT_EQ(Model.info(),
              "<table><tr><td><b>Track: </b></td><td>3 / 12</td></tr><tr><td><b>Time: "
              "</b></td><td>3:07 / 10:00</td></tr><tr><td><b>Artist: </b></td><td>Art</td></tr>"
              "<tr><td><b>Performer: </b></td><td>Perf</td></tr><tr><td><b>Album: "
              "</b></td><td>Alb</td></tr><tr><td><b>Song: </b></td><td>Song</td></tr><tr><td><b>"
              "Limited: </b></td><td>4</td></tr><tr><td><b>Format: </b></td><td>48000 / 24 / "
              "2</td></tr></table>");

    // The true after the output rate switches on three further rows behind Format, filled from the
    // three texts that follow it: mode, filter and shaper.
    Model.updateTrackInfo(QImage(), "", "A", "B", "C", 44100, 16, 2, false, 88200, true, "PCM",
                          "poly-hb", "NS5");
    EXPECT_TRUE(Model.info().endsWith(
        "<tr><td><b>Format: </b></td><td>44100 / 16 / 2 &#8594; 88.2k</td></tr><tr><td><b>Mode: "
        "</b></td><td>PCM</td></tr><tr><td><b>Filter: </b></td><td>poly-hb</td></tr><tr><td><b>"
        "Shaper: </b></td><td>NS5</td></tr></table>"))
        << Model.info().toStdString();
    EXPECT_FALSE(Model.info().contains('\n'));
}

// Tags come from audio files and land in a table that the view renders as rich text. Every text
// value is escaped on the way in, so "<b>x" is stored as "&lt;b&gt;x" and quotes become "&quot;".
TEST_F(PlayerModel, TagTextsAreShownAsTextNotMarkup)
{
    clPlayerModel Model;
    Model.updateTrackInfo(QImage(), "R&B <i>", "<b>x", "<img src=\"http://example.invalid/a\">",
                          "a < b & c", 44100, 16, 2, false, 705600, true, "<m>", "f&", "\"s\"");
    const QString strInfo = Model.info();
    EXPECT_TRUE(strInfo.contains("<td>&lt;b&gt;x</td>"));
    EXPECT_TRUE(strInfo.contains("<td>R&amp;B &lt;i&gt;</td>"));
    EXPECT_TRUE(strInfo.contains("<td>&lt;img src=&quot;http://example.invalid/a&quot;&gt;</td>"));
    EXPECT_TRUE(strInfo.contains("<td>a &lt; b &amp; c</td>"));
    EXPECT_TRUE(strInfo.contains("<td>&lt;m&gt;</td>"));
    EXPECT_TRUE(strInfo.contains("<td>f&amp;</td>"));
    EXPECT_TRUE(strInfo.contains("<td>&quot;s&quot;</td>"));
    EXPECT_FALSE(strInfo.contains("<img"));
    // The x is needed, because the table's own captions contain "<b>" and a search for the bare
    // tag would always hit.
    EXPECT_FALSE(strInfo.contains("<b>x"));
    // The arrow of the format text stays markup.
    EXPECT_TRUE(strInfo.contains("44100 / 16 / 2 &#8594; 705.6k"));
}

TEST_F(PlayerModel, StateConvolutionModeAndSelections)
{
    clPlayerModel Model;
    clPlayerModelRecorder Recorder(Model);
    // Any track other than -1 will do; it has to be set so that a stop has something to clear.
    Model.updateCurrentTrack(5);
    struct StateCase {
        int iState;
        const char *cpText;
        int iTrack;
        QList<QByteArray> listSignals;
    };
    // Every call announces the state, even when the text stays empty as from 0 to -7. On a stop
    // the track is cleared and announced before the state. The -7 case sends no track signal, as
    // the track is already -1 by then. States 3 and 5 have no text but keep the track.
    for (const StateCase &C : {
             StateCase{2, "playing", 5, {"stateChanged"}},
             StateCase{1, "paused", 5, {"stateChanged"}},
             StateCase{3, "", 5, {"stateChanged"}},
             StateCase{2, "playing", 5, {"stateChanged"}},
             StateCase{5, "", 5, {"stateChanged"}},
             StateCase{0, "", -1, {"currentTrackChanged", "stateChanged"}},
             StateCase{-7, "", -1, {"stateChanged"}},
         }) {
        SCOPED_TRACE(C.iState);
        Recorder.Clear();
        Model.updateState(C.iState);
        EXPECT_EQ(Model.state(), QString(C.cpText));
        EXPECT_EQ(Model.currentTrack(), C.iTrack);
        EXPECT_EQ(Recorder.Names(), C.listSignals);
    }

    // The second false changes nothing and is still announced, as with the state.
    for (bool bEnabled : {true, false, false}) {
        Recorder.Clear();
        Model.updateConvolution(bEnabled);
        EXPECT_EQ(Model.convState(), bEnabled ? "enabled" : "");
        EXPECT_EQ(Recorder.Names(), QList<QByteArray>{"convStateChanged"});
    }

    Recorder.Clear();
    // Swaps the two lists that depend on the mode and announces them. The current mode index is
    // not touched and not announced; that is the task of updateSelections.
    Model.updateMode(1);
    EXPECT_EQ(Recorder.Names(), (QList<QByteArray>{"filtersChanged", "dithersChanged"}));
    EXPECT_EQ(ListOf(Model, "filters")->rowCount(), 6);
    EXPECT_EQ(ListOf(Model, "dithers")->rowCount(), 5);
    Model.updateMode(0);
    EXPECT_EQ(ListOf(Model, "filters")->rowCount(), 15);
    EXPECT_EQ(ListOf(Model, "dithers")->rowCount(), 9);

    Recorder.Clear();
    // Arguments are mode, filter, dither and volume. The first three are stored as indices, while
    // the volume -20.0 is looked up and becomes row 20. Only the change signals follow and none of
    // filterSelected, modeSelected and the like, so showing the player's settings does not send
    // them back as a choice.
    Model.updateSelections(1, 4, 3, -20.0);
    EXPECT_EQ(Recorder.Names(),
              (QList<QByteArray>{"currentModeChanged", "currentFilterChanged",
                                 "currentDitherChanged", "currentVolumeChanged"}));
    EXPECT_EQ(Model.currentMode(), 1);
    EXPECT_EQ(Model.currentFilter(), 4);
    EXPECT_EQ(Model.currentDither(), 3);
    EXPECT_EQ(Model.currentVolume(), 20);

    Recorder.Clear();
    // A new range replaces the rows without any signal and without a new lookup. Index 20 stays
    // although 0 to -10 has just 11 rows, so updateVolume has to follow for the index to fit the
    // list again.
    Model.setVolumeRange(-10, 0);
    EXPECT_TRUE(Recorder.vecSignals.empty());
    EXPECT_EQ(Model.currentVolume(), 20); // left as it was
    // -20.0 is outside the new range and gives -1; -10.0 is its last row, 10.
    Model.updateVolume(-20.0);
    EXPECT_EQ(Model.currentVolume(), -1);
    Model.updateVolume(-10.0);
    EXPECT_EQ(Model.currentVolume(), 10);
    EXPECT_EQ(Recorder.Names(),
              (QList<QByteArray>{"currentVolumeChanged", "currentVolumeChanged"}));
}

TEST_F(PlayerModel, CoverFallsBackToTheProgramIcon)
{
    clPlayerModel Model;
    clPlayerModelRecorder Recorder(Model);
    const QImage Icon(":/files/qml/images/aurivale-icon.png");
    // Two null images compare equal, so a missing resource would let the comparison below pass
    // without showing anything.
    ASSERT_FALSE(Icon.isNull());
    Model.updateTrackInfo(QImage(), "", "A", "B", "C", 44100, 16, 2, false);
    EXPECT_EQ(Model.cover(), Icon);
    ASSERT_EQ(Recorder.Of("coverChanged").size(), 1u);
    EXPECT_EQ(Recorder.Names().back(), "coverChanged");

    QImage Own(8, 8, QImage::Format_RGB32);
    Own.fill(Qt::blue);
    Model.updateTrackInfo(Own, "", "A", "B", "C", 44100, 16, 2, false);
    EXPECT_EQ(Model.cover(), Own);
    Recorder.Clear();
    // The program icon is put in by updateTrackInfo alone; a null image written to the property
    // stays null.
    ASSERT_TRUE(Model.setProperty("cover", QImage()));
    EXPECT_TRUE(Model.cover().isNull()); // setCover stores what it is given
    EXPECT_EQ(Recorder.Names(), QList<QByteArray>{"coverChanged"});
}

TEST_F(PlayerModel, TransportsResetTheBrowsingChain)
{
    clQmlModel Model;
    Model->setTransports(TwoArtists());
    Model->setPlaylist({clKeyValue("One", "/m/1.flac")});
    Model->setProperty("currentPlaylistItem", 0);
    Model->setTracks({clTrackListItem(1, "One", "1:00")});
    Model->updateCurrentTrack(0);
    QObject Item;
    Model->setProperty("currentTransport", 1);
    Model->setProperty("currentTransportItem", QVariant::fromValue<QObject *>(&Item));
    Model->setProperty("currentArtist", ArtistRow(*Model, "Bach"));
    // Rows that do not exist are accepted silently, which is enough here: the reset only needs
    // values other than -1 to start from.
    Model->setProperty("currentAlbum", 5);
    Model->setProperty("currentSong", 4);

    clPlayerModelRecorder Recorder(*Model);
    // A search just passes its text on. The lists stay as they are until someone answers with
    // setTransports, which the next step does by hand.
    Model->search("Ba");
    EXPECT_EQ(Recorder.Names(), QList<QByteArray>{"searchChanged"});
    Recorder.Clear();
    tmapTransports mapOne;
    mapOne["Bach"] = {clTransportItem("/m/b1", "Bach", "Suites", "", "")};
    Model->setTransports(mapOne);
    // The five selections are announced first and the four lists after them. A view that binds to
    // both relies on this order, so it must be kept when setTransports is changed.
    EXPECT_EQ(Recorder.Names(),
              (QList<QByteArray>{"currentTransportChanged", "currentTransportItemChanged",
                                 "currentArtistChanged", "currentAlbumChanged",
                                 "currentSongChanged", "transportsChanged", "artistsChanged",
                                 "albumsChanged", "songsChanged"}));
    for (const char *cpIndex : {"currentTransport", "currentArtist", "currentAlbum", "currentSong"})
        EXPECT_EQ(Model->property(cpIndex).toInt(), -1) << cpIndex;
    EXPECT_EQ(Model->property("currentTransportItem").value<QObject *>(), nullptr);
    EXPECT_EQ(ListOf(*Model, "transports")->rowCount(), 1);
    EXPECT_EQ(ListOf(*Model, "artists")->rowCount(), 1);
    EXPECT_EQ(ListOf(*Model, "albums")->rowCount(), 0);
    EXPECT_EQ(ListOf(*Model, "songs")->rowCount(), 0);
    // The playlist and the tracks stay.
    EXPECT_EQ(Model->property("currentPlaylistItem").toInt(), 0);
    // The playlist and the playing track do not come from the library, so a narrower search result
    // must not disturb them.
    EXPECT_EQ(ListOf(*Model, "playlist")->rowCount(), 1);
    EXPECT_EQ(Model->property("currentTrack").toInt(), 0);
}

TEST_F(PlayerModel, UnknownArtistFindsItsEntries)
{
    clQmlModel Model;
    Model->setTransports(TwoArtists());
    // Transports: every entry, artist by artist in key order.
    QAbstractItemModel *pTransports = ListOf(*Model, "transports");
    ASSERT_EQ(pTransports->rowCount(), 3);
    EXPECT_EQ(CellOf(*Model, "transports", 0, Qt::UserRole).toString(), "/m/a");
    EXPECT_EQ(CellOf(*Model, "transports", 2, Qt::UserRole).toString(), "/m/b2");
    const int iUnknown = ArtistRow(*Model, "Unknown");
    ASSERT_EQ(iUnknown, 0);
    // The list shows "Unknown" but keeps the empty key in its second role. The lookup goes by that
    // key: searching for the shown name would find no entries.
    EXPECT_EQ(CellOf(*Model, "artists", iUnknown, Qt::UserRole + 1).toString(), "");
    clPlayerModelRecorder Recorder(*Model);
    // The artist's own change is not announced to the view that wrote it. Album and song are
    // announced as cleared even though both were -1 already.
    Model->setProperty("currentArtist", iUnknown);
    EXPECT_EQ(Recorder.Names(),
              (QList<QByteArray>{"currentAlbumChanged", "currentSongChanged", "albumsChanged"}));
    ASSERT_EQ(ListOf(*Model, "albums")->rowCount(), 1);
    EXPECT_EQ(CellOf(*Model, "albums", 0, Qt::UserRole + 2).toString(), "Tapes");
    Model->setProperty("currentArtist", ArtistRow(*Model, "Bach"));
    EXPECT_EQ(ListOf(*Model, "albums")->rowCount(), 2);
    EXPECT_EQ(ListOf(*Model, "transports")->rowCount(), 3); // independent of the albums
}

namespace {

// A library entry folder: two FLAC files with titles (one named with '#'),
// WAV files without tags (names with '?', '%' and non-ASCII letters) and a
// text file the playlist does not take.
struct clEntryFolder {
    // Holds the files for as long as the struct lives, so it has to stay in scope until the last
    // read of the folder.
    TempDir Dir;
    clEntryFolder()
    {
        stFlacSpec Spec;
        Spec.uFrames = 441;
        Spec.vecComments = {"TITLE=First"};
        WriteFlacFile(Dir / "Track #1.flac", Spec);
        Spec.vecComments = {"TITLE=Second"};
        WriteFlacFile(Dir / "Track 2.flac", Spec);
        audiofile::stWavSpec Wav;
        Wav.uFrames = 441;
        // In a URL '?' starts the query, '#' starts the fragment and '%' starts an escape. These
        // names therefore break as soon as a plain path is treated as a URL on its way to the
        // songs list.
        TempDir::WriteBytes(Dir / "what?.wav", audiofile::WavFile(Wav));
        // The bytes c3 9c are UTF-8 for a capital U with umlaut. The escape ends before the m
        // because m is not a hexadecimal digit; a letter from a to f there would be swallowed.
        TempDir::WriteBytes(Dir / "100% \xc3\x9cml.wav", audiofile::WavFile(Wav));
        TempDir::WriteBytes(Dir / "notes.txt", "text");
    }
};

// The songs rows as (name, file) pairs.
std::vector<std::pair<std::string, std::string>> SongsOf(clPlayerModel &Model)
{
    std::vector<std::pair<std::string, std::string>> vecRows;
    QAbstractItemModel *pSongs = ListOf(Model, "songs");
    for (int i = 0; i < pSongs->rowCount(); i++)
        vecRows.emplace_back(
            pSongs->data(pSongs->index(i, 0), Qt::UserRole).toString().toStdString(),
            pSongs->data(pSongs->index(i, 0), Qt::UserRole + 1).toString().toStdString());
    // Sorted by file, so that the comparison does not depend on the order in which the folder was
    // read. Names could not serve as the key, since some are titles and others are locations.
    std::sort(vecRows.begin(), vecRows.end(),
              [](const auto &A, const auto &B) { return A.second < B.second; });
    return vecRows;
}

} // namespace

// Follows one album from its folder on disk to the rows of the songs list, then shows what
// choosing the artist again clears and what it leaves, and last what an album without playable
// files does.
TEST_F(PlayerModel, ChosenAlbumListsItsAudioFilesByBarePath)
{
    clEntryFolder Folder;
    TempDir Empty;
    TempDir::WriteBytes(Empty / "cover.jpg", "not audio");
    tmapTransports mapTransports;
    // Three albums, rows 0 to 2: one with four audio files, one that holds only a picture, and one
    // whose folder does not exist.
    mapTransports["A"] = {
        clTransportItem(QString::fromStdString(Folder.Dir.Path()), "A", "Full", "", ""),
        clTransportItem(QString::fromStdString(Empty.Path()), "A", "Empty", "", ""),
        clTransportItem(QString::fromStdString(Empty / "missing"), "A", "Gone", "", "")};
    clQmlModel Model;
    Model->setTransports(mapTransports);
    Model->setProperty("currentArtist", 0);
    clPlayerModelRecorder Recorder(*Model);

    // Reports the folder first, then fills the songs and clears the song selection. The write of
    // the album index itself is not announced.
    Model->setProperty("currentAlbum", 0);
    EXPECT_EQ(Recorder.Names(),
              (QList<QByteArray>{"albumSelected", "songsChanged", "currentSongChanged"}));
    EXPECT_EQ(Recorder.vecSignals[0].listArguments.at(0).toString().toStdString(),
              Folder.Dir.Path());
    const std::string strDir = Folder.Dir.Path() + "/";
    // The name is the playlist's: the title, else the name its reader opened.
    const std::vector<std::pair<std::string, std::string>> vecExpected = {
        {"file://" + strDir + "100% \xc3\x9cml.wav", strDir + "100% \xc3\x9cml.wav"},
        {"First", strDir + "Track #1.flac"},
        {"Second", strDir + "Track 2.flac"},
        {"file://" + strDir + "what?.wav", strDir + "what?.wav"}};
    EXPECT_EQ(SongsOf(*Model), vecExpected);
    EXPECT_EQ(Model->property("currentSong").toInt(), -1);
    EXPECT_TRUE(Recorder.Of("currentAlbumChanged").empty());

    // A song's file reaches the view as it is.
    Recorder.Clear();
    // Stays valid to the end of the test, because the model refills the same list object and does
    // not replace it.
    QAbstractItemModel *pSongs = ListOf(*Model, "songs");
    // Searched by title, since the row of a file depends on the order in which the folder was
    // read.
    int iHash = -1;
    for (int i = 0; i < pSongs->rowCount(); i++)
        if (pSongs->data(pSongs->index(i, 0), Qt::UserRole).toString() == "First") iHash = i;
    ASSERT_GE(iHash, 0);
    Model->setProperty("currentSong", iHash);
    ASSERT_EQ(Recorder.Names(), QList<QByteArray>{"songSelected"});
    EXPECT_EQ(Recorder.vecSignals[0].listArguments.at(0).toString().toStdString(),
              strDir + "Track #1.flac");

    // Choosing the artist again clears album and song; the songs stay listed.
    Recorder.Clear();
    // Writing the value that is already set is not ignored: it clears album and song again. The
    // songs list is left alone and keeps its four rows.
    Model->setProperty("currentArtist", 0);
    EXPECT_EQ(Model->property("currentAlbum").toInt(), -1);
    EXPECT_EQ(Model->property("currentSong").toInt(), -1);
    EXPECT_EQ(pSongs->rowCount(), 4);
    EXPECT_TRUE(Recorder.Of("songsChanged").empty());
    EXPECT_TRUE(Recorder.Of("currentArtistChanged").empty());

    // No supported file, and a folder that is not there: no songs.
    for (int iAlbum : {1, 2}) {
        SCOPED_TRACE(iAlbum);
        // Sets something to be cleared, so that the -1 below is a real change. On the second pass
        // the list is already empty and the index is stored all the same.
        Model->setProperty("currentSong", 2);
        Model->setProperty("currentAlbum", iAlbum);
        EXPECT_EQ(pSongs->rowCount(), 0);
        EXPECT_EQ(Model->property("currentSong").toInt(), -1);
    }
}

// Shows what an add takes, in order of preference: a chosen song, else the chosen album's folder,
// else nothing. After a song the selection moves one row down, so that repeated adds walk through
// the album.
TEST_F(PlayerModel, AddingWalksDownTheSongs)
{
    clEntryFolder Folder;
    tmapTransports mapTransports;
    mapTransports["A"] = {
        clTransportItem(QString::fromStdString(Folder.Dir.Path()), "A", "Full", "", "")};
    clQmlModel Model;
    clPlayerModelRecorder Recorder(*Model);
    Model->setTransports(mapTransports);
    Model->setProperty("currentArtist", 0);

    // Neither a song nor an album: nothing.
    Recorder.Clear();
    QMetaObject::invokeMethod(Model.pModel, "playlistAddSong", Q_ARG(bool, true));
    EXPECT_TRUE(Recorder.vecSignals.empty());

    // Only the album: its folder.
    Model->setProperty("currentAlbum", 0);
    Recorder.Clear();
    // Uses the default argument, which adds without playing; that is why no trackSelected follows.
    Model->playlistAddSong();
    ASSERT_EQ(Recorder.Of("playlistAdd").size(), 1u);
    EXPECT_EQ(Recorder.Of("playlistAdd")[0].listArguments.at(0).toString().toStdString(),
              Folder.Dir.Path());
    EXPECT_TRUE(Recorder.Of("trackSelected").empty());

    // Songs: each add takes the chosen one and moves on; the last stays chosen.
    const int iLast = ListOf(*Model, "songs")->rowCount() - 1;
    ASSERT_EQ(iLast, 3);
    // Starts one row before the end, at row 2 of 0 to 3. The first add moves on to row 3, and the
    // two after it find no further row and take the last song again, without announcing a change.
    Model->setProperty("currentSong", iLast - 1);
    for (bool bMoves : {true, false, false}) {
        Recorder.Clear();
        // Has to be read before the add, since the call moves the selection and the row would then
        // name the next song.
        const QString strChosen =
            CellOf(*Model, "songs", Model->currentSong(), Qt::UserRole + 1).toString();
        Model->playlistAddSong();
        ASSERT_EQ(Recorder.Of("playlistAdd").size(), 1u);
        EXPECT_EQ(Recorder.Of("playlistAdd")[0].listArguments.at(0).toString(), strChosen);
        EXPECT_EQ(Model->currentSong(), iLast);
        EXPECT_EQ(Recorder.Of("currentSongChanged").size(), bMoves ? 1u : 0u);
    }
    // One add of the album's folder and three of songs, at one entry each; the last song is in the
    // list twice, as repeats are not filtered out.
    EXPECT_EQ(Recorder.listPlaylist.size(), 4);

    // A chosen song beyond the list: nothing.
    Model->setProperty("currentSong", 9);
    // The index 9 is stored, so a song counts as chosen, and the add does not fall back to the
    // album's folder.
    Recorder.Clear();
    Model->playlistAddSong(true);
    EXPECT_TRUE(Recorder.vecSignals.empty());
}

// The recorder plays the window's part: it answers playlistAdd by putting entries into the
// playlist before the signal call returns. Only for that reason can the model tell right
// afterwards whether something was added and where.
TEST_F(PlayerModel, AddAndPlaySelectsTheFirstAddedTrack)
{
    tmapTransports mapTransports;
    mapTransports["A"] = {clTransportItem("/m/a", "A", "Full", "", "")};
    clQmlModel Model;
    clPlayerModelRecorder Recorder(*Model);
    // Adding the folder gives three entries.
    Recorder.fnEntriesOf = [](const QString &strLocation) {
        return QList<clKeyValue>{clKeyValue("1", strLocation + "/1.flac"),
                                 clKeyValue("2", strLocation + "/2.flac"),
                                 clKeyValue("3", strLocation + "/3.flac")};
    };
    Model->setTransports(mapTransports);
    Model->setProperty("currentArtist", 0);
    Model->setProperty("currentAlbum", 0); // the folder cannot be read: no songs
    Recorder.Clear();
    // The order matters: trackSelected has to come after the entries exist. The selected row is
    // the number of rows before the add, 0 here and 3 for the second add, and not the last row.
    Model->playlistAddSong(true);
    EXPECT_EQ(Recorder.Names().first(), "playlistAdd");
    EXPECT_EQ(Recorder.Names().last(), "trackSelected");
    EXPECT_EQ(Recorder.Of("trackSelected")[0].listArguments, QVariantList{0});
    EXPECT_EQ(ListOf(*Model, "tracks")->rowCount(), 3);
    // Again: the first row of the second add.
    Recorder.Clear();
    Model->playlistAddSong(true);
    EXPECT_EQ(Recorder.Of("trackSelected")[0].listArguments, QVariantList{3});
    // When the window adds nothing, nothing is selected.
    Recorder.bAnswer = false;
    Recorder.Clear();
    // The row count does not change this time, and that is how the model sees that there is
    // nothing to play.
    Model->playlistAddSong(true);
    EXPECT_EQ(Recorder.Names(), QList<QByteArray>{"playlistAdd"});
}

TEST_F(PlayerModel, PlaylistIndexFollowsRemovesAndMoves)
{
    clQmlModel Model;
    clPlayerModelRecorder Recorder(*Model);
    // Brings model and recorder to a known state for one case: entries named by their original
    // row, "0", "1", "2", then the wanted selection. Clearing comes last so that the setup's own
    // signals are not counted. The names let a test see which entry ended up in a row.
    auto Fill = [&](int iRows, int iCurrent) {
        Recorder.listPlaylist.clear();
        for (int i = 0; i < iRows; i++)
            Recorder.listPlaylist.append(
                clKeyValue(QString::number(i), QString("/m/%1.flac").arg(i)));
        Recorder.Push();
        Model->setProperty("currentPlaylistItem", iCurrent);
        Recorder.Clear();
    };
    struct RemoveCase {
        const char *cpName;
        int iRows, iCurrent, iAfter;
        bool bNotified;
        const char *cpFirstLeft;
    };
    // The index is kept and limited to the rows that are left. Removing row 2 of 3 leaves rows 0
    // and 1, so it becomes 1 and is announced; removing row 1 of 3 keeps 1, with no announcement.
    // With no rows left it becomes -1. Without a selection no removal is sent at all.
    for (const RemoveCase &C : {RemoveCase{"last row", 3, 2, 1, true, "0"},
                                RemoveCase{"only row", 1, 0, -1, true, nullptr},
                                RemoveCase{"middle row", 3, 1, 1, false, "0"},
                                RemoveCase{"first row", 3, 0, 0, false, "1"},
                                RemoveCase{"none chosen", 3, -1, -1, false, "0"}}) {
        SCOPED_TRACE(C.cpName);
        Fill(C.iRows, C.iCurrent);
        Model->playlistRemoveSong();
        EXPECT_EQ(Model->currentPlaylistItem(), C.iAfter);
        EXPECT_EQ(Recorder.Of("currentPlaylistItemChanged").size(), C.bNotified ? 1u : 0u);
        // Also fixes that one call sends one removal, since a second would take the entry that
        // moved up into the same row.
        EXPECT_EQ(Recorder.Of("playlistRemove").size(), C.iCurrent >= 0 ? 1u : 0u);
        if (C.cpFirstLeft != nullptr) {
            EXPECT_EQ(CellOf(*Model, "playlist", 0, Qt::UserRole).toString(), C.cpFirstLeft);
        }
    }
    // A middle removal now marks the row that followed the removed one.
    Fill(3, 1);
    Model->playlistRemoveSong();
    EXPECT_EQ(CellOf(*Model, "playlist", Model->currentPlaylistItem(), Qt::UserRole).toString(),
              "2");

    struct MoveCase {
        const char *cpName;
        bool bUp;
        int iRows, iCurrent, iAfter;
        const char *cpSignal;
    };
    // A move is sent only if both the chosen row and its neighbour exist. Up from 0, down from 2
    // of 3 and moves from -1 do nothing, and an index beyond the list, 5 here, is left as it is
    // and not corrected.
    for (const MoveCase &C : {MoveCase{"first up", true, 3, 0, 0, nullptr},
                              MoveCase{"last down", false, 3, 2, 2, nullptr},
                              MoveCase{"none up", true, 3, -1, -1, nullptr},
                              MoveCase{"none down", false, 3, -1, -1, nullptr},
                              MoveCase{"beyond down", false, 3, 5, 5, nullptr},
                              MoveCase{"middle up", true, 3, 1, 0, "playlistMoveUp"},
                              MoveCase{"middle down", false, 3, 1, 2, "playlistMoveDown"}}) {
        SCOPED_TRACE(C.cpName);
        Fill(C.iRows, C.iCurrent);
        if (C.bUp)
            Model->playlistMoveUpSong();
        else
            Model->playlistMoveDownSong();
        EXPECT_EQ(Model->currentPlaylistItem(), C.iAfter);
        if (C.cpSignal == nullptr) {
            EXPECT_TRUE(Recorder.vecSignals.empty());
            continue;
        }
        ASSERT_EQ(Recorder.Of(C.cpSignal).size(), 1u);
        // The argument is the row before the move. The window needs this one, as the model's index
        // already points at the new place when the call is over.
        EXPECT_EQ(Recorder.Of(C.cpSignal)[0].listArguments, QVariantList{C.iCurrent});
        // The index is announced after the move has been sent and the recorder has refilled the
        // list, so a view that reads the row at this point finds the moved entry.
        EXPECT_EQ(Recorder.Names().last(), "currentPlaylistItemChanged");
        // The moved entry stays chosen.
        EXPECT_EQ(CellOf(*Model, "playlist", C.iAfter, Qt::UserRole).toString(), "1");
    }

    Fill(3, 1);
    // The request goes out first and the index is cleared last, whether or not the list changed in
    // between. The clearing of the rows is the recorder's answer.
    Model->playlistClearSongs();
    EXPECT_EQ(Model->currentPlaylistItem(), -1);
    EXPECT_EQ(ListOf(*Model, "playlist")->rowCount(), 0);
    EXPECT_EQ(Recorder.Names().first(), "playlistClear");
    EXPECT_EQ(Recorder.Names().last(), "currentPlaylistItemChanged");
}
