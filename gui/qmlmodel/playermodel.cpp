// The player model: construction and attachment, the display slots, the
// browsing chain and the operations the full-screen scene invokes.
#include "gui/qmlmodel/playermodel.h"

#include <QtDebug>

#include <exception>

#include "foundation/failure.h"
#include "gui/mainwindow.h"
#include "sources/playlist.h"

namespace {

// Stands between the QML scene and the player's window and holds what the scene displays. Requests
// from the scene enter through the setCurrent setters and the plain operations, and leave as
// signals. News from the player enters through the update slots and the list setters, which store
// it and emit the matching change signals. The setCurrent setters emit no change signal for their
// own row; one is emitted where the model moves a selection by itself. Browsing is a chain: an
// artist fills the albums, an album fills the songs, and a chosen song or album can be added to
// the playlist.
const char *const kInitialInfo =
    "<table><tr><td><b>Track: </b></td></tr><tr><td><b>Time: </b></td></tr><tr><td><b>Artist: "
    "</b></td></tr><tr><td><b>Performer: </b></td></tr><tr><td><b>Album: </b></td></tr><tr><td><b>"
    "Song: </b></td></tr><tr><td><b>Limited: </b></td></tr><tr><td><b>Format: </b></td><td>0 / 0 / "
    "0</td></tr></table>";

// "m:ss", the seconds with at least two digits.
QString MinutesSeconds(int iMinutes, int iSeconds)
{
    // Minutes are not carried into hours: 75 minutes and 7 seconds give "75:07".
    return QString("%1:%2").arg(iMinutes).arg(iSeconds, 2, 10, QChar('0'));
}

// The playlist names a file "file://" followed by its raw path; the window
// takes the bare path. Only the literal prefix goes: the rest is no URL (a '#',
// '?' or '%' is part of the file name).
QString BareLocation(const QString &strURI)
{
    if (strURI.startsWith(QLatin1String("file://"))) return strURI.mid(7);
    if (strURI.startsWith(QLatin1String("file:"))) return strURI.mid(5);
    return strURI;
}

} // namespace

clPlayerModel::clPlayerModel(QObject *pParent) : QObject(pParent), strInfo(kInitialInfo)
{
    // Every list is a child of this object, so QObject's destructor deletes it and no delete is
    // needed here.
    pFilters = new clFilterList(this);
    pDithers = new clDitherList(this);
    pModes = new clModeList(this);
    pVolumes = new clVolumeList(this);
    pTransports = new clTransportList(this);
    pArtists = new clArtistList(this);
    pAlbums = new clTransportList(this);
    pSongs = new clSongList(this);
    pPlaylist = new clPlayList(this);
    pTracks = new clTrackList(this);
    // Comes last, so that every list exists by the time the window's code gets hold of the model.
    connectPlayerModel(this);
}

clPlayerModel::~clPlayerModel()
{
    // Done in the destructor's body, while the lists and the members are still alive; the child
    // lists go later, in the base class.
    disconnectPlayerModel(this);
}

void clPlayerModel::setCover(const QImage &imgNewCover)
{
    imgCover = imgNewCover;
    emit coverChanged();
}

void clPlayerModel::setCurrentFilter(int iRow)
{
    iCurrentFilter = iRow;
    // A negative row means no selection: it is stored but not announced. The signal carries the
    // row in the list, not the engine index stored as the row's value.
    if (iRow >= 0) emit filterSelected(iRow);
}

void clPlayerModel::setCurrentDither(int iRow)
{
    iCurrentDither = iRow;
    if (iRow >= 0) emit ditherSelected(iRow);
}

void clPlayerModel::setCurrentMode(int iRow)
{
    iCurrentMode = iRow;
    if (iRow >= 0) emit modeSelected(iRow);
}

void clPlayerModel::setCurrentVolume(int iRow)
{
    iCurrentVolume = iRow;
    // item gives null for -1 and for a row past the end, so such a row is stored silently. The
    // signal carries decibels instead of the row, because a row's meaning shifts with the volume
    // range.
    if (const clKeyValue *pRow = pVolumes->item(iRow)) emit volumeAdjusted(pRow->value.toDouble());
}

void clPlayerModel::setCurrentTransport(int iRow)
{
    iCurrentTransport = iRow;
    if (const clTransportItem *pRow = pTransports->item(iRow)) emit transportSelected(pRow->path);
}

void clPlayerModel::setCurrentTransportItem(QObject *pItem)
{
    pCurrentTransportItem = pItem;
}

void clPlayerModel::setCurrentArtist(int iRow)
{
    iCurrentArtist = iRow;
    const clKeyValue *pRow = pArtists->item(iRow);
    if (pRow == nullptr) return;
    // Copied before the signals below: pRow points into the list's rows and would dangle if a
    // handler replaced them.
    const QString strKey = pRow->value.toString();
    iCurrentAlbum = -1;
    emit currentAlbumChanged();
    iCurrentSong = -1;
    emit currentSongChanged();
    // The key is the raw artist text, not the name displayed. A key missing from the map yields an
    // empty list, and so no albums.
    pAlbums->setItems(mapTransports.value(strKey));
    emit albumsChanged();
}

void clPlayerModel::setCurrentAlbum(int iRow)
{
    iCurrentAlbum = iRow;
    const clTransportItem *pRow = pAlbums->item(iRow);
    if (pRow == nullptr) return;
    // A copy for the same reason as in setCurrentArtist: a handler of albumSelected could replace
    // the album rows.
    const QString strPath = pRow->path;
    emit albumSelected(strPath);
    try {
        clPlaylist Folder;
        Folder.AddDirectory(strPath.toUtf8().constData());
        QList<clKeyValue> listSongs;
        // Tracks count from 1, so the last one is included. When GetLastTrack is 0 the loop is
        // skipped and the song list becomes empty.
        for (uint32_t n = 1; n <= Folder.GetLastTrack(); n++) {
            // The name stays valid only until the playlist's next read: copied at once.
            const QString strName = QString::fromUtf8(Folder.GetTrackName(n));
            const QString strFile =
                BareLocation(QString::fromUtf8(Folder.GetTrackFileName(n).c_str()));
            listSongs.append(clKeyValue(strName, strFile));
        }
        // The rows were gathered in a local list, so a failure while reading the folder skips this
        // step and leaves the displayed songs and the current song as they were.
        pSongs->setItems(listSongs);
        emit songsChanged();
        iCurrentSong = -1;
        emit currentSongChanged();
    } catch (...) {
        qDebug("clPlayerModel::setCurrentAlbum(): %s", CurrentFailureText().c_str());
    }
}

void clPlayerModel::setCurrentSong(int iRow)
{
    iCurrentSong = iRow;
    if (const clKeyValue *pRow = pSongs->item(iRow)) emit songSelected(pRow->value.toString());
}

void clPlayerModel::setCurrentPlaylistItem(int iRow)
{
    iCurrentPlaylistItem = iRow;
    if (const clKeyValue *pRow = pPlaylist->item(iRow))
        emit playlistItemSelected(pRow->value.toString());
}

void clPlayerModel::setTransports(const tmapTransports &mapNewTransports)
{
    QList<clTransportItem> listEntries;
    // Joins the lists of all keys in the map's order: two albums under the first key and three
    // under the second give five entries, the first key's two in front.
    for (auto it = mapNewTransports.cbegin(); it != mapNewTransports.cend(); ++it)
        listEntries.append(it.value());
    setTransports(mapNewTransports, listEntries);
}

void clPlayerModel::setTransports(const tmapTransports &mapNewTransports,
                                  const QList<clTransportItem> &listEntries)
{
    // The selections are dropped before any list is replaced, so a handler never meets an old row
    // number together with new rows.
    iCurrentTransport = -1;
    emit currentTransportChanged();
    pCurrentTransportItem = nullptr;
    emit currentTransportItemChanged();
    iCurrentArtist = -1;
    emit currentArtistChanged();
    iCurrentAlbum = -1;
    emit currentAlbumChanged();
    iCurrentSong = -1;
    emit currentSongChanged();
    // Kept for setCurrentArtist, which looks the chosen artist's albums up in it.
    mapTransports = mapNewTransports;
    // The map's keys are in the locale's order already.
    QList<clKeyValue> listArtists;
    for (auto it = mapTransports.cbegin(); it != mapTransports.cend(); ++it) {
        const QString &strKey = it.key().text;
        // Only the displayed name is replaced for an empty key. The row's value keeps the key
        // itself, so that choosing "Unknown" still finds its albums.
        listArtists.append(clKeyValue(strKey.isEmpty() ? tr("Unknown") : strKey, strKey));
    }
    pTransports->setItems(listEntries);
    emit transportsChanged();
    pArtists->setItems(listArtists);
    emit artistsChanged();
    // Albums and songs stay empty until an artist and then an album are chosen.
    pAlbums->setItems(QList<clTransportItem>());
    emit albumsChanged();
    pSongs->setItems(QList<clKeyValue>());
    emit songsChanged();
}

void clPlayerModel::setTracks(const QList<clTrackListItem> &listTracks)
{
    iCurrentTrack = -1;
    emit currentTrackChanged();
    pTracks->setItems(listTracks);
    emit tracksChanged();
}

void clPlayerModel::setPlaylist(const QList<clKeyValue> &listEntries)
{
    // The current playlist row is left alone: the operations that remove, move or clear entries
    // adjust it themselves after their signal.
    pPlaylist->setItems(listEntries);
    emit playlistChanged();
}

void clPlayerModel::setVolumeRange(int iMin, int iMax)
{
    // The rows move but iCurrentVolume keeps its number; updateVolume or updateSelections finds
    // the matching row again.
    pVolumes->setRange(iMin, iMax);
}

void clPlayerModel::play()
{
    // Only a request, like the other buttons below: strState changes when updateState reports the
    // new state.
    emit playClicked();
}

void clPlayerModel::pause()
{
    emit pauseClicked();
}

void clPlayerModel::stop()
{
    emit stopClicked();
}

void clPlayerModel::prev()
{
    emit prevClicked();
}

void clPlayerModel::next()
{
    emit nextClicked();
}

void clPlayerModel::back()
{
    emit backClicked();
}

void clPlayerModel::forw()
{
    emit forwClicked();
}

void clPlayerModel::conv()
{
    emit convClicked();
}

void clPlayerModel::close()
{
    emit closeClicked();
}

void clPlayerModel::gotoTrack(int iRow)
{
    // iCurrentTrack does not move here; it follows through updateCurrentTrack.
    emit trackSelected(iRow);
}

void clPlayerModel::search(const QString &strMask)
{
    emit searchChanged(strMask);
}

void clPlayerModel::playlistAddSong(bool bPlay)
{
    // Rows count from 0, so the old count is the row of the first track added: with 12 tracks
    // before, that is row 12.
    const int iTracksBefore = pTracks->rowCount();
    QString strLocation;
    // A chosen song takes precedence over the album it belongs to. Without a song the whole
    // album's location is added, and without either nothing happens.
    if (iCurrentSong >= 0) {
        const clKeyValue *pRow = pSongs->item(iCurrentSong);
        if (pRow == nullptr) return;
        strLocation = pRow->value.toString();
    } else if (iCurrentAlbum >= 0) {
        const clTransportItem *pRow = pAlbums->item(iCurrentAlbum);
        if (pRow == nullptr) return;
        strLocation = pRow->path;
    } else {
        return;
    }
    // The window adds the location and refreshes the lists before this returns.
    emit playlistAdd(strLocation);
    // Steps to the next song, so that repeated calls add an album song by song. On the last song
    // the selection stays where it is.
    if (iCurrentSong >= 0 && iCurrentSong < pSongs->rowCount() - 1) {
        iCurrentSong++;
        emit currentSongChanged();
    }
    // Playback is asked for only if the track list has grown by the time the signal returns;
    // otherwise row iTracksBefore would not exist.
    if (bPlay && iTracksBefore < pTracks->rowCount()) emit trackSelected(iTracksBefore);
}

void clPlayerModel::playlistRemoveSong()
{
    const int iRow = iCurrentPlaylistItem;
    if (iRow < 0) return;
    emit playlistRemove(iRow);
    const int iCount = pPlaylist->rowCount();
    // The row number is kept, so the entry after the removed one becomes current. If row 4 of five
    // entries goes, the count of 4 pulls the selection back to 3; once the list is empty it
    // becomes -1.
    if (iCurrentPlaylistItem >= iCount) {
        iCurrentPlaylistItem = iCount - 1;
        emit currentPlaylistItemChanged();
    }
}

void clPlayerModel::playlistMoveUpSong()
{
    if (iCurrentPlaylistItem <= 0) return;
    // The signal names the entry's old row; only then does the selection move, so that it stays on
    // the same entry. Row 0 and no selection were turned away above.
    emit playlistMoveUp(iCurrentPlaylistItem);
    iCurrentPlaylistItem--;
    emit currentPlaylistItemChanged();
}

void clPlayerModel::playlistMoveDownSong()
{
    // The count is an int, so an empty list gives -1 here and every row is refused.
    if (iCurrentPlaylistItem < 0 || iCurrentPlaylistItem >= pPlaylist->rowCount() - 1) return;
    emit playlistMoveDown(iCurrentPlaylistItem);
    iCurrentPlaylistItem++;
    emit currentPlaylistItemChanged();
}

void clPlayerModel::playlistClearSongs()
{
    emit playlistClear();
    iCurrentPlaylistItem = -1;
    emit currentPlaylistItemChanged();
}

void clPlayerModel::launchVirtualKeyboard()
{
    emit virtualKeyboardTriggered();
}

void clPlayerModel::updateCurrentTrack(int iRow)
{
    iCurrentTrack = iRow;
    emit currentTrackChanged();
}

void clPlayerModel::updateTrackInfo(QImage imgNewCover, QString strNewPerformer,
                                    QString strNewArtist, QString strNewAlbum, QString strNewSong,
                                    uint uRate, uint uBits, uint uChannels, bool bFloat,
                                    uint uOutputRate, bool bNewVerbose, QString strNewMode,
                                    QString strNewFilter, QString strNewShaper)
{
    imgCover = imgNewCover;
    strPerformer = strNewPerformer;
    strArtist = strNewArtist;
    strAlbum = strNewAlbum;
    strSong = strNewSong;
    // Gives for example "44100 / 16 / 2", or "96000 / 32f / 2" for float samples.
    strFormat = QString::number(uRate) + " / " + QString::number(uBits) + (bFloat ? "f" : "") +
                " / " + QString::number(uChannels);
    // An output rate of 0 leaves the arrow and the rate out. Otherwise 192000 is written as "192k"
    // and 2822400 as "2.8224M".
    if (uOutputRate != 0) {
        strFormat += " &#8594; ";
        if (uOutputRate >= 1000000)
            strFormat += QString::number(uOutputRate / 1000000.0, 'g', 6) + "M";
        else
            strFormat += QString::number(uOutputRate / 1000.0, 'g', 6) + "k";
    }
    bVerbose = bNewVerbose;
    strMode = strNewMode;
    strFilter = strNewFilter;
    strShaper = strNewShaper;
    // Must follow the assignments above, because it builds the table from those members. The zeros
    // stand until the next position report.
    updatePosition(0, 0, 0, 0, 0, 0, 0);
    // Without a cover of its own the track shows the program's icon, taken from
    // the compiled-in resources rather than from the working directory.
    if (imgCover.isNull()) imgCover.load(QStringLiteral(":/files/qml/images/aurivale-icon.png"));
    // Emitted after the fallback, so that a handler gets the icon instead of a null picture.
    emit coverChanged();
}

void clPlayerModel::updatePosition(uint uTrack, uint uLastTrack, int iMinutes, int iSeconds,
                                   int iMinutes2, int iSeconds2, uint uLimited)
{
    const QString strEnd = "</td></tr>";
    QString strTable = "<table>";
    strTable += tr("<tr><td><b>Track: </b></td><td>") + QString::number(uTrack) + " / " +
                QString::number(uLastTrack) + strEnd;
    strTable += tr("<tr><td><b>Time: </b></td><td>") + MinutesSeconds(iMinutes, iSeconds) + " / " +
                MinutesSeconds(iMinutes2, iSeconds2) + strEnd;
    // The table is rich text, and the texts come from file tags and stream titles:
    // they are shown as text, never read as markup. The format text's arrow is
    // meant as markup and stays as it is.
    strTable += tr("<tr><td><b>Artist: </b></td><td>") + strArtist.toHtmlEscaped() + strEnd;
    // The performer's row appears only when there is one; the artist, album and song rows stay
    // even when blank.
    if (!strPerformer.isEmpty())
        strTable +=
            tr("<tr><td><b>Performer: </b></td><td>") + strPerformer.toHtmlEscaped() + strEnd;
    strTable += tr("<tr><td><b>Album: </b></td><td>") + strAlbum.toHtmlEscaped() + strEnd;
    strTable += tr("<tr><td><b>Song: </b></td><td>") + strSong.toHtmlEscaped() + strEnd;
    strTable += tr("<tr><td><b>Limited: </b></td><td>") + QString::number(uLimited) + strEnd;
    strTable += tr("<tr><td><b>Format: </b></td><td>") + strFormat + strEnd;
    if (bVerbose) {
        strTable += tr("<tr><td><b>Mode: </b></td><td>") + strMode.toHtmlEscaped() + strEnd;
        strTable += tr("<tr><td><b>Filter: </b></td><td>") + strFilter.toHtmlEscaped() + strEnd;
        strTable += tr("<tr><td><b>Shaper: </b></td><td>") + strShaper.toHtmlEscaped() + strEnd;
    }
    strTable += "</table>";
    // The table is rebuilt whole on each report, and stored before the signal so that a handler
    // reads the new text.
    strInfo = strTable;
    emit infoChanged();
}

void clPlayerModel::updateState(int iState)
{
    if (iState == 1) {
        strState = "paused";
    } else if (iState == 2) {
        strState = "playing";
    } else {
        // Only state 0 drops the current track. Any other value besides 1 and 2 blanks the state
        // text but keeps the track.
        if (iState == 0) {
            iCurrentTrack = -1;
            emit currentTrackChanged();
        }
        strState = QString();
    }
    emit stateChanged();
}

void clPlayerModel::updateSelections(int iMode, int iFilter, int iDither, double dVolume)
{
    // Only change signals are emitted, not modeSelected and its like, so a report from the player
    // is not sent back to it as a new request. Filter and dither are rows of the tables that
    // updateMode chose last.
    iCurrentMode = iMode;
    emit currentModeChanged();
    iCurrentFilter = iFilter;
    emit currentFilterChanged();
    iCurrentDither = iDither;
    emit currentDitherChanged();
    // Becomes -1, no selection, when no row holds this volume.
    iCurrentVolume = pVolumes->indexOf(dVolume);
    emit currentVolumeChanged();
}

void clPlayerModel::updateConvolution(bool bEnabled)
{
    strConvState = bEnabled ? "enabled" : "";
    emit convStateChanged();
}

void clPlayerModel::updateMode(uint uMode)
{
    // The current filter and dither rows keep their numbers, which now count in the new tables:
    // filter row 0 is "none" for PCM but "poly" for SDM. updateSelections sets them anew.
    pFilters->setMode(static_cast<int>(uMode));
    emit filtersChanged();
    pDithers->setMode(static_cast<int>(uMode));
    emit dithersChanged();
}

void clPlayerModel::updateVolume(double dVolume)
{
    // Sets the row directly instead of through setCurrentVolume, which would emit volumeAdjusted
    // and echo the value as a request.
    iCurrentVolume = pVolumes->indexOf(dVolume);
    emit currentVolumeChanged();
}
