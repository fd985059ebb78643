#pragma once
// clPlayerModel: the object through which the full-screen QML view shows and
// drives playback, registered as "PlayerModel" 2.0 of "com.virelmont.aurivale".
// The scene creates it; it then attaches itself to the main window
// (connectPlayerModel), which pushes the track, position, state, volume,
// library and playlist into it and carries out the signals it emits. Rows
// are 0-based everywhere; -1 is "none". GUI thread only.
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "gui/qmlmodel/listmodels.h"
#include "gui/tracklistitem.h"
#include "gui/transportitem.h"

class clPlayerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString convState READ convState NOTIFY convStateChanged)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(QImage cover READ cover WRITE setCover NOTIFY coverChanged)
    Q_PROPERTY(QObject *filters READ filters NOTIFY filtersChanged)
    Q_PROPERTY(QObject *dithers READ dithers NOTIFY dithersChanged)
    Q_PROPERTY(QObject *modes READ modes NOTIFY modesChanged)
    Q_PROPERTY(QObject *volumes READ volumes NOTIFY volumesChanged)
    Q_PROPERTY(
        int currentFilter READ currentFilter WRITE setCurrentFilter NOTIFY currentFilterChanged)
    Q_PROPERTY(
        int currentDither READ currentDither WRITE setCurrentDither NOTIFY currentDitherChanged)
    Q_PROPERTY(int currentMode READ currentMode WRITE setCurrentMode NOTIFY currentModeChanged)
    Q_PROPERTY(
        int currentVolume READ currentVolume WRITE setCurrentVolume NOTIFY currentVolumeChanged)
    Q_PROPERTY(QObject *transports READ transports NOTIFY transportsChanged)
    Q_PROPERTY(int currentTransport READ currentTransport WRITE setCurrentTransport NOTIFY
                   currentTransportChanged)
    Q_PROPERTY(QObject *currentTransportItem READ currentTransportItem WRITE setCurrentTransportItem
                   NOTIFY currentTransportItemChanged)
    Q_PROPERTY(QObject *artists READ artists NOTIFY artistsChanged)
    Q_PROPERTY(
        int currentArtist READ currentArtist WRITE setCurrentArtist NOTIFY currentArtistChanged)
    Q_PROPERTY(QObject *albums READ albums NOTIFY albumsChanged)
    Q_PROPERTY(int currentAlbum READ currentAlbum WRITE setCurrentAlbum NOTIFY currentAlbumChanged)
    Q_PROPERTY(QObject *songs READ songs NOTIFY songsChanged)
    Q_PROPERTY(int currentSong READ currentSong WRITE setCurrentSong NOTIFY currentSongChanged)
    Q_PROPERTY(QObject *playlist READ playlist NOTIFY playlistChanged)
    Q_PROPERTY(int currentPlaylistItem READ currentPlaylistItem WRITE setCurrentPlaylistItem NOTIFY
                   currentPlaylistItemChanged)
    Q_PROPERTY(QObject *tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(int currentTrack READ currentTrack NOTIFY currentTrackChanged)

public:
    // The lists filled with their fixed rows, every index -1; attaches itself to
    // the main window when one exists.
    explicit clPlayerModel(QObject *pParent = nullptr);
    // Detaches from the window first.
    ~clPlayerModel() override;

    QString state() const { return strState; }
    QString convState() const { return strConvState; }
    QString info() const { return strInfo; }
    QImage cover() const { return imgCover; }
    QObject *filters() const { return pFilters; }
    QObject *dithers() const { return pDithers; }
    QObject *modes() const { return pModes; }
    QObject *volumes() const { return pVolumes; }
    QObject *transports() const { return pTransports; }
    QObject *artists() const { return pArtists; }
    QObject *albums() const { return pAlbums; }
    QObject *songs() const { return pSongs; }
    QObject *playlist() const { return pPlaylist; }
    QObject *tracks() const { return pTracks; }
    int currentFilter() const { return iCurrentFilter; }
    int currentDither() const { return iCurrentDither; }
    int currentMode() const { return iCurrentMode; }
    int currentVolume() const { return iCurrentVolume; }
    int currentTransport() const { return iCurrentTransport; }
    QObject *currentTransportItem() const { return pCurrentTransportItem; }
    int currentArtist() const { return iCurrentArtist; }
    int currentAlbum() const { return iCurrentAlbum; }
    int currentSong() const { return iCurrentSong; }
    int currentPlaylistItem() const { return iCurrentPlaylistItem; }
    int currentTrack() const { return iCurrentTrack; }

    // The WRITE accessors: each stores the value and, for a row of its list,
    // emits its selection signal; none emits the property's own NOTIFY signal.
    void setCover(const QImage &imgNewCover);
    void setCurrentFilter(int iRow);
    void setCurrentDither(int iRow);
    void setCurrentMode(int iRow);
    // A row of the volume list emits volumeAdjusted with that row's dB value.
    void setCurrentVolume(int iRow);
    void setCurrentTransport(int iRow);
    void setCurrentTransportItem(QObject *pItem);
    // A row of the artist list lists that artist's entries in the albums.
    void setCurrentArtist(int iRow);
    // A row of the album list emits albumSelected with its path.
    void setCurrentAlbum(int iRow);
    void setCurrentSong(int iRow);
    void setCurrentPlaylistItem(int iRow);

    // The library entries by artist (keys in the locale's order): every entry
    // becomes a transport row, every key an artist row (the empty key shown as
    // "Unknown"); albums and songs are emptied and the browsing indices reset.
    void setTransports(const tmapTransports &mapNewTransports);
    // The same with the transport rows given: every entry of the map in the
    // map's order (made by the caller, for example off the GUI thread).
    void setTransports(const tmapTransports &mapNewTransports,
                       const QList<clTransportItem> &listEntries);
    // New track rows; the current track becomes -1.
    void setTracks(const QList<clTrackListItem> &listTracks);
    // New playlist rows (title, location); the playlist index is kept.
    void setPlaylist(const QList<clKeyValue> &listEntries);
    // The volume rows from iMax down to iMin dB; no signal of the model.
    void setVolumeRange(int iMin, int iMax);

    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void prev();
    Q_INVOKABLE void next();
    Q_INVOKABLE void back();
    Q_INVOKABLE void forw();
    Q_INVOKABLE void conv();
    Q_INVOKABLE void close();
    Q_INVOKABLE void gotoTrack(int iRow);
    Q_INVOKABLE void search(const QString &strMask);
    // Adds the chosen song, else the chosen album's folder; walks the song
    // choice down one row; with bPlay also selects the first added track.
    Q_INVOKABLE void playlistAddSong(bool bPlay = false);
    Q_INVOKABLE void playlistRemoveSong();
    Q_INVOKABLE void playlistMoveUpSong();
    Q_INVOKABLE void playlistMoveDownSong();
    Q_INVOKABLE void playlistClearSongs();
    Q_INVOKABLE void launchVirtualKeyboard();

signals:
    void stateChanged();
    void convStateChanged();
    void infoChanged();
    void coverChanged();
    void filtersChanged();
    void dithersChanged();
    void modesChanged();
    void volumesChanged();
    void currentFilterChanged();
    void currentDitherChanged();
    void currentModeChanged();
    void currentVolumeChanged();
    void transportsChanged();
    void currentTransportChanged();
    void currentTransportItemChanged();
    void artistsChanged();
    void currentArtistChanged();
    void albumsChanged();
    void currentAlbumChanged();
    void songsChanged();
    void currentSongChanged();
    void tracksChanged();
    void currentTrackChanged();
    void playlistChanged();
    void currentPlaylistItemChanged();

    void playClicked();
    void pauseClicked();
    void stopClicked();
    void prevClicked();
    void nextClicked();
    void backClicked();
    void forwClicked();
    void convClicked();
    void closeClicked();
    void trackSelected(int iRow);
    void searchChanged(QString strMask);
    void playlistAdd(QString strLocation);
    void playlistRemove(int iRow);
    void playlistMoveUp(int iRow);
    void playlistMoveDown(int iRow);
    void playlistClear();
    void virtualKeyboardTriggered();
    void filterSelected(int iRow);
    void ditherSelected(int iRow);
    void modeSelected(int iRow);
    void volumeAdjusted(double dDb);
    void transportSelected(QString strPath);
    void albumSelected(QString strPath);
    void songSelected(QString strFile);
    void playlistItemSelected(QString strPath);

public slots:
    void updateCurrentTrack(int iRow);
    // The texts of a new track; the information table then shows them with
    // zero counters. uOutputRate 0: no conversion rate shown.
    void updateTrackInfo(QImage imgNewCover, QString strNewPerformer, QString strNewArtist,
                         QString strNewAlbum, QString strNewSong, uint uRate, uint uBits,
                         uint uChannels, bool bFloat, uint uOutputRate = 0,
                         bool bNewVerbose = false, QString strNewMode = QString(),
                         QString strNewFilter = QString(), QString strNewShaper = QString());
    // Rebuilds the information table with these counters. The track's texts
    // (artist, performer, album, song, mode, filter, shaper) are inserted
    // HTML-escaped, so tags and stream titles never become markup.
    void updatePosition(uint uTrack, uint uLastTrack, int iMinutes, int iSeconds, int iMinutes2,
                        int iSeconds2, uint uLimited);
    // Engine state 1 "paused", 2 "playing", anything else empty (0 also clears
    // the current track).
    void updateState(int iState);
    void updateSelections(int iMode, int iFilter, int iDither, double dVolume);
    void updateConvolution(bool bEnabled);
    void updateMode(uint uMode);
    // Selects the volume row of that level (-1 when it has none).
    void updateVolume(double dVolume);

private:
    tmapTransports mapTransports;
    QImage imgCover;
    QString strFormat;
    QString strPerformer;
    QString strArtist;
    QString strAlbum;
    QString strSong;
    bool bVerbose = false;
    QString strMode;
    QString strFilter;
    QString strShaper;
    QString strState;
    QString strConvState;
    QString strInfo;
    clFilterList *pFilters = nullptr;
    clDitherList *pDithers = nullptr;
    clModeList *pModes = nullptr;
    clVolumeList *pVolumes = nullptr;
    clTransportList *pTransports = nullptr;
    clArtistList *pArtists = nullptr;
    clTransportList *pAlbums = nullptr;
    clSongList *pSongs = nullptr;
    clPlayList *pPlaylist = nullptr;
    clTrackList *pTracks = nullptr;
    int iCurrentFilter = -1;
    int iCurrentDither = -1;
    int iCurrentMode = -1;
    int iCurrentVolume = -1;
    int iCurrentTransport = -1;
    int iCurrentArtist = -1;
    int iCurrentAlbum = -1;
    int iCurrentSong = -1;
    int iCurrentPlaylistItem = -1;
    int iCurrentTrack = -1;
    QObject *pCurrentTransportItem = nullptr;
};
