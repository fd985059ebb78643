#pragma once
// clMainWindow: the program's main window. It owns the settings and library
// trees, the window's DSP object, the control server and the start-up timing
// for the whole run, the data folder's paths and the command line's files,
// and the current engine, which it hands to what needs it. Its start-up runs in two steps that main
// calls before the event loop (initialize, setupActions); the rest of the start follows the splash
// (splashDone). GUI thread only.
//
// One class in several source files by family: mainwindow.cpp (construction,
// the command line, shutdown), mainwindow_actions.cpp (the form's actions and
// every connection), mainwindow_files.cpp (settings and library files),
// mainwindow_engine.cpp (the engine binding), mainwindow_menus.cpp (the
// conversion lists), mainwindow_playback.cpp, mainwindow_browser.cpp,
// mainwindow_tracklist.cpp, mainwindow_fullscreen.cpp, mainwindow_requests.cpp,
// mainwindow_launchers.cpp and mainwindow_state.cpp.
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>
#include <QQuickView>
#include <QRegExp>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/text.h"
#include "gui/browsergroups.h"
#include "gui/windowpaths.h"
#include "ui_mainwindow.h"

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QNetworkAccessManager;
class QNetworkReply;
class QPlayerEngine;
class QSettings;
class QShortcut;
class QTreeWidgetItem;
class clAurivaleEngine;
class clControlServer;
class clDSPOp;
class clDialogProgress;
class clImageProvider;
class clPlayerModel;
class clPlaylistAdder;
struct clPlaylistAddition;
class clStartupTiming;
class clXmlElement;
class clLibraryTree;
class clReplyWorker;
class clLibraryLoader;

// Attach the QML view model to the main window, and detach it; nothing
// happens while no main window exists.
void connectPlayerModel(QObject *pModel);
void disconnectPlayerModel(QObject *pModel);

class clMainWindow : public QMainWindow, public Ui::mainWindow {
    Q_OBJECT
public:
    // Start modes of the window (the command line's "--maximized" and
    // "--fullscreen").
    enum : int { START_NORMAL = 0, START_MAXIMIZED = 1, START_FULLSCREEN = 2 };
    // Toolbar actions in toolbar order.
    enum : int {
        ACTION_PLAY,
        ACTION_PAUSE,
        ACTION_STOP,
        ACTION_PREVIOUS,
        ACTION_NEXT,
        ACTION_BACKWARD,
        ACTION_FORWARD,
        ACTION_CONVOLUTION,
        ACTION_INVERT,
        ACTION_REPEAT1,
        ACTION_REPEATALL,
        ACTION_RANDOM,
        ACTION_CLEARPLAYLIST,
        ACTION_OPENPLAYLIST,
        ACTION_SAVEPLAYLIST,
        ACTION_ACTIVATEPLAYLIST,
        ACTION_FULLSCREEN,
        ACTION_NETWORKCONTROL,
        ACTION_COUNT
    };
    enum : int { SHORTCUT_COUNT = 14 };

    // Reads the command line (the program's path first), fixes the data
    // folder and the settings and library paths, publishes the native
    // handle, makes the DSP object, the start-up timing and the cover
    // downloader. The window is not shown; the form is built by setupActions.
    explicit clMainWindow(const QStringList &listArguments, QWidget *pParent = nullptr,
                          Qt::WindowFlags Flags = Qt::WindowFlags());
    // Deletes an engine appAboutToQuit left (as it does), the settings tree and
    // the DSP object (a failure there is a Qt warning), then the Qt children.
    ~clMainWindow() override;

    // The one main window, or null.
    static clMainWindow *instance();

    // The start-up checks and loading: DSP set-up, the settings file (or the
    // older one, or the default document), the log, the migration, the library
    // file, the processor and system checks and the GUI thread's scheduling
    // class. Throws on a failed check and on a settings file that cannot be read.
    // The library file is read before it returns, or, after
    // setLibraryLoadAside(true), on a worker (see there).
    void initialize();
    // The program's start: initialize reads the library file on a worker and
    // the window holds an empty library until the tree is handed over in the
    // event loop (the source browser is then built again). Meanwhile the
    // operations that need the library (the remote LibraryGet, LibraryPicture
    // and LibraryLoad, the library's export, import and dialog, the settings
    // import, whose migration may replace the library) wait and run
    // in their order once it is there; the remote replies keep their order on
    // the connection. A library file that does not parse is refused as
    // initialize refuses it (terminal line, box), and the event loop ends
    // with -1.
    void setLibraryLoadAside(bool bAside) { bLibraryAside = bAside; }
    // Whether the library file is still being read aside.
    bool libraryPending() const { return pLibraryLoader != nullptr; }
    // Builds the default settings document and writes it to the settings path;
    // a failure is logged and the tree built so far stays.
    void createConfig();
    // Brings an older settings layout up to date (convolution switch, root
    // name, library inside the settings) and writes it when anything changed;
    // a failure is logged and stops the migration.
    void migrateConfig();
    // The form, the toolbar, the shortcuts, the dial's palettes, every menu
    // and widget connection, the Qt settings group and the control server
    // with its connections (not listening yet).
    void setupActions();

    // The engine binding.
    // The engine from the settings' engine element, replacing the current one;
    // throws on failure (no engine, or one not initialised, is left then).
    void createEngine();
    // Stops and deletes the current engine without making another; the control
    // server's signals stay blocked and its client is dropped.
    void destroyEngine();
    // A new engine after a change of settings; throws clException on failure,
    // after deleting the engine.
    void reinitEngine();
    // The back-end dependent menu entries and the verbose full-screen flag;
    // throws when "verbose_fs" is not a number.
    void updateBackendMenus();
    // The conversion, volume and invert controls for the output mode in force.
    void updateSDMmode();
    // The GPU stages in the status bar and the log.
    void showOffloadStatus();

    // The conversion lists (called only while an engine exists).
    void updateResamplers();
    void updateDithers();
    void updateRates(int iFilterValue, int iDitherValue);
    // updateRates for the current items, only while stopped and not "Auto".
    void refreshRates();
    // The settings' defaults: conversion choices, rates, volume range, direct SDM.
    void setDefaults();

    // The source browser.
    // Rebuilds the source browser from the library for the search mask. A
    // small library is shown at once; a larger one is gathered on a thread
    // of its own and its artists are added in slices of the event loop (an
    // artist's entries made when it is opened), a newer rebuild dropping
    // what an older one has not shown yet.
    void updateTransports(const QString &strMask);
    // Whether a rebuild of the source browser has not ended yet.
    bool browserPending() const { return uBrowserPending != 0; }
    // For tests: the largest library (in elements) the browser is built
    // from in one step.
    void setBrowserOneStepForTest(size_t uElements) { uBrowserOneStep = uElements; }
    // For tests: the most artists one slice of a rebuild adds.
    void setBrowserSliceForTest(size_t uArtists) { uBrowserSlice = uArtists; }
    // Selects a source in the engine by name and refreshes the window for it.
    void setTransport(const clString &strName);
    // The common tail of every source selection (by name or by number): the
    // three playlist actions, the track table, the rate list while stopped
    // and not "Auto", and the SDM controls. Needs an engine; throws what the
    // engine throws.
    void updateTransportControls();

    // The track list and the track information.
    void resetTrackList();
    void updateTrackList();
    void updateTrackListMissing();
    void updateModelTracklist();
    void updateModelPlaylist();
    void fetchTrackInfo(unsigned uTrack);
    void updateTrackInfoLabel(const QString &strTrack);
    void updatePlaybackInfoLabel(const QString &strTime, unsigned uLimited, unsigned uOutputRate);
    void resetModelTrackInfo();
    // The rows of the playlist again after an edit of its entries, while it is
    // the source: table and model rebuilt with the table's signals blocked (no
    // selection reaches trackSelected) and the playing entry's row current.
    void refreshPlaylistRows();
    // While playing or paused, the row of the track the engine plays becomes
    // current in the table (its signals blocked) and in the model.
    void selectPlayingRow();
    // The full-screen view's stopped state: no track texts, no time, no
    // format, the default cover; a cover download still running is dropped.
    void showStoppedTrackInfo();

    // Playback: applies a volume in dB steps of the dial.
    void updateVolumeLabel(int iVolume);
    // After a failed start: the progress dialog goes, the stop request
    // follows, and a stopped engine's controls are reset.
    void startFailed();
    // Queues an addition to the engine's playlist on the additions' thread;
    // the track list follows when it has been made. Needs an engine.
    void queuePlaylistAddition(const clPlaylistAddition &Addition);
    // Ends the playlist additions still queued or running (their waits on a
    // server at once) and waits for them; called before the engine they add
    // to is deleted.
    void waitForPlaylistAdditions();
    // Queued additions whose answer has not arrived yet.
    int pendingPlaylistAdditions() const;

    // The full-screen QML view, made once by splashDone.
    void createFullScreenView();

    // The window's state between runs.
    // Stores the listener's choices in the Qt settings and the engine's
    // playlist as "current.m3u8" of the data folder; a failure is logged.
    void saveUIState();
    // Restores the listener's choices from the Qt settings; a failure is
    // logged. Once the start is over it also makes a control server that does
    // not listen (a failed start, a busy port) listen again.
    void restoreUIState();
    // Whether splashDone has shown the window (and so restored its layout).
    bool startedUp() const { return bStartedUp; }
    // The stored playlist and the current source of restoreUIState: the
    // playlist file is read whatever the "transport" key says (the key only
    // chooses the source); a file not read whole is kept under a name of its
    // own (see keepUnreadPlaylist) and the status line and the log say where.
    void restoreTransport();
    // Moves "current.m3u8" aside as "current.m3u8.unreadable" (".2", ".3" and
    // so on beside an earlier one, never replacing it); the name used, empty
    // when it could not be moved (the close then leaves the file alone).
    QString keepUnreadPlaylist();

    // The engine-failure warning.
    void engineFailureWarning();

    // Short texts in the status bar.
    virtual void showStatusMessage(const QString &strMessage);

    // main hands over the splash view; the window deletes it if the run ends
    // before splashDone took it.
    void setSplashView(QQuickView *pView);
    QQuickView *splashView() const { return pSplashView; }
    clStartupTiming *startupTiming() const { return pStartupTiming; }
    clXmlElement *settingsTree() const { return pSettings; }
    clLibraryTree *libraryTree() const { return pLibrary.get(); }
    // The settings' interface element (null when it has none).
    clXmlElement *interfaceElement() const { return pInterface; }
    bool verboseFullScreen() const { return bVerboseFullScreen; }
    // The mask of the last rebuild of the source browser.
    QString searchMask() const { return strSearchMask; }
    clPlayerModel *playerModel() const { return pPlayerModel; }
    // The control server, a child of the window from setupActions on.
    clControlServer *controlServer() const { return pControlServer; }
    // The MMCSS registration of the GUI thread (null when refused).
    void *mmcssHandle() const { return hMMCSS; }
    // What the command line chose.
    const clString &backendName() const { return strBackend; }
    int startMode() const { return iStartMode; }
    bool skipState() const { return bSkipState; }
    QString fullScreenQmlFile() const { return strFullScreenQml; }
    bool engineFailed() const { return bEngineFailed; }
    // What setDefaults took from the settings: the convolution engine kind and
    // the direct-SDM flag.
    int convolutionEngineKind() const { return iConvolutionEngine; }
    bool directSDM() const { return bDirectSDM; }
    // The "Please wait..." box of a start of playback whose filter design is not cached
    // (clAurivaleEngine::IsDesignCached): made on first use with the window
    // as parent, then shown; deleted by the first position update, a stop and a rebuilt
    // engine. progressDialog() is null while none is shown.
    void showProgressDialog();
    clDialogProgress *progressDialog() const { return pProgressDialog; }
    // The Qt settings, in the group "MainWindow" (null before setupActions).
    QSettings *qtSettings() const { return pQtSettings; }
    // A toolbar action by its ACTION_ index, a shortcut by its creation index
    // (null before setupActions).
    QAction *toolbarAction(int iIndex) const { return apActions[iIndex]; }
    QShortcut *shortcut(int iIndex) const { return apShortcuts[iIndex]; }
    // The dial's three palettes: normal, caution, warning.
    const QPalette &dialPalette(int iIndex) const { return aDialPalettes[iIndex]; }
    QNetworkAccessManager *coverDownloader() const { return pCoverDownloader; }
    // The full-screen view (null before createFullScreenView), its image
    // provider (owned by the view's QML engine) and the default track image.
    QQuickView *fullScreenView() const { return pFullScreenView; }
    clImageProvider *imageProvider() const { return pImageProvider; }
    const QImage &defaultTrackImage() const { return imgDefaultTrack; }
    // For tests: the interface element the full-screen view reads.
    void setInterfaceElementForTest(clXmlElement *pElement) { pInterface = pElement; }
    // For tests: the direct-SDM and volume-control flags that setDefaults takes from the
    // settings.
    void setOutputFlagsForTest(bool bDirect, bool bVolume)
    {
        bDirectSDM = bDirect;
        bVolumeControl = bVolume;
    }
    // For tests: a library directory's cover URL as the source browser keeps it.
    void setCoverForTest(const QString &strPath, const QString &strCover)
    {
        coverByPath.Insert(strPath, strCover);
    }

    // The current engine: its engine interface and its Qt face, both null or
    // both the same object, which the window owns (createEngine makes it).
    clAurivaleEngine *engine() const { return pAurivaleEngine; }
    QPlayerEngine *playerEngine() const { return pPlayerEngine; }
    // The data folder's paths and the command line's files (parseArguments).
    const clWindowPaths &paths() const { return Paths; }
    // For tests: the paths, to point the window's files elsewhere than where
    // the command line fixed them.
    clWindowPaths &pathsForTest() { return Paths; }
    // For tests: an engine interface the window uses without owning it; its Qt
    // face, if any, stays the window's. Null leaves the window without one.
    void setEngineForTest(clAurivaleEngine *pEngine) { pAurivaleEngine = pEngine; }
    // For tests: an engine made as createEngine makes it, which the window owns
    // from now on (one it owned before goes as destroyEngine deletes it).
    void adoptEngineForTest(QPlayerEngine *pEngine);

    // For tests: replaces the deletion of the engine at quit (by default a
    // plain delete through the Qt face); an empty function restores it.
    static void setEngineDeleter(std::function<void(QPlayerEngine *)> fnDeleter);

signals:
    void trackChanged(QImage imgCover, QString strPerformer, QString strArtist, QString strAlbum,
                      QString strSong, uint uRate, uint uBits, uint uChannels, bool bFloat,
                      uint uOutputRate, bool bVerbose, QString strMode, QString strFilter,
                      QString strShaper);
    void positionChanged(unsigned uTrack, unsigned uLastTrack, int iMinutes, int iSeconds,
                         int iMinutes2, int iSeconds2, unsigned uLimited);
    void statusChanged(int iState, unsigned uTrack, int iMinutes, int iSeconds, double dVolume,
                       unsigned uClips);
    void selectionsChanged(int iModeRow, int iFilterRow, int iDitherRow, double dVolume);

public slots:
    // Start-up and shutdown.
    // Shutdown: MMCSS reverted, the engine deleted (its thread joined).
    void appAboutToQuit();
    // The Exit action: closes the window.
    void exitTriggered(bool bChecked = false);
    // The end of the splash: the splash view goes and the window shows.
    void splashDone();

    // The engine binding: the engine's two notifications and their deferred halves.
    void stopRequest();
    void positionUpdated();
    void timerStop();
    void updateDisplay();
    // The toolbar's Stop action; true when the engine has stopped already.
    void stopTriggered(bool bChecked = false);

    // The settings and library files from the menu: export, import, clear.
    void exportSettingsTriggered(bool bChecked = false);
    void importSettingsTriggered(bool bChecked = false);
    void exportLibraryTriggered(bool bChecked = false);
    void importLibraryTriggered(bool bChecked = false);
    void clearDataTriggered(bool bChecked = false);
    // Remote loads of a file of the data folder by its base name.
    void configurationLoad(QString strName);
    void libraryLoad(QString strName);
    // The engine again after a remote configuration load.
    void timerRestart();

    // The conversion lists and their remote listings.
    void modeChanged(int iRow);
    void resamplerChanged(int iRow);
    void ditherChanged(int iRow);
    void rateChanged(int iRow);
    void modesGet();
    void resamplersGet();
    void dithersGet();
    void ratesGet();

    // The full-screen view.
    void fullScreenTriggered(bool bChecked = false);
    void fullScreenActivated();
    void normalActivated();
    void virtualKeyboardTriggered();

    // Playback, volume and playlist actions.
    void startPlay(bool bPaused = false);
    void playTriggered(bool bChecked = false);
    void pauseTriggered(bool bChecked = false);
    void previousTriggered(bool bChecked = false);
    void nextTriggered(bool bChecked = false);
    void backwardTriggered(bool bChecked = false);
    void forwardTriggered(bool bChecked = false);
    void convolutionTriggered(bool bChecked = false);
    void invertTriggered(bool bChecked = false);
    void repeatTriggered(bool bChecked = false);
    void repeatChanged(int iMode);
    void clearPlaylistTriggered(bool bChecked = false);
    void openPlaylistTriggered(bool bChecked = false);
    void savePlaylistTriggered(bool bChecked = false);
    void activatePlaylistTriggered(bool bChecked = false);
    void networkControlToggled(bool bChecked = false);
    void timeClicked(bool bChecked = false);
    void remainClicked(bool bChecked = false);
    void totalRemainClicked(bool bChecked = false);
    void volumeChanged(int iValue);
    void playlistAdd(QString strLocation, bool bQueued = false);
    void playlistRemove(int iIndex);
    void playlistMoveUp(int iIndex);
    void playlistMoveDown(int iIndex);
    void playlistClear();
    void playActivated();
    void pauseActivated();
    void stopActivated();
    void previousActivated();
    void nextActivated();
    void backwardActivated();
    void forwardActivated();
    void convolutionActivated();
    void invertActivated();
    void repeat1Activated();
    void repeatAllActivated();
    void randomActivated();
    void volumeDownActivated();
    void volumeUpActivated();
    void volumeMuteActivated();
    void volumeAdjusted(double dVolume);
    void positionValueChanged(int iSeconds);

    // The source browser.
    void searchMaskEdited();
    void searchChanged(QString strMask);
    void filterArtistEdited();
    void filterPerformerEdited();
    void filterAlbumEdited();
    void transportItemExpanded(QTreeWidgetItem *pItem);
    void transportItemCollapsed(QTreeWidgetItem *pItem);
    void transportSelected(QTreeWidgetItem *pItem, int iColumn);
    void transportSelected2(QTreeWidgetItem *pItem, int iColumn);
    void transportSelected(QString strName, bool bPlay = false);
    void setTransport2(int iType, QString strArg);

    // The track list.
    void networkReply(QNetworkReply *pReply);
    void trackSelected();
    void trackActivated(int iRow);
    void trackActivated2(int iTrack);

    // Answers to remote requests.
    void getInfo();
    void stateRequested();
    void statusRequested();
    void volumeRange();
    void setDisplay(int iMode);
    void getDisplay();
    void getTransport();
    void libraryGet(bool bPictures);
    void libraryPicture(QString strPath);
    void playlistGet(bool bPicture);

    // The dialog launchers.
    void pathsTriggered(bool bChecked = false);
    void settingsTriggered(bool bChecked = false);
    void dsdiffTriggered(bool bChecked = false);
    void convolverTriggered(bool bChecked = false);
    void pipelineTriggered(bool bChecked = false);
    void speakerTriggered(bool bChecked = false);
    void namingTriggered(bool bChecked = false);
    void mappingTriggered(bool bChecked = false);
    void asiocpTriggered(bool bChecked = false);
    void aboutTriggered(bool bChecked = false);

protected:
    void closeEvent(QCloseEvent *pEvent) override;
    void dragEnterEvent(QDragEnterEvent *pEvent) override;
    void dropEvent(QDropEvent *pEvent) override;

private:
    friend void connectPlayerModel(QObject *pModel);
    friend void disconnectPlayerModel(QObject *pModel);

    static clMainWindow *pInstance;

    // Reads the command line (the program's path removed) into the members,
    // the settings path and the file list.
    void parseArguments();
    // Takes the interface reference from the current settings tree.
    void takeInterface();
    // With convolution switched on, an impulse response file of the settings that
    // is missing is named in the status line and the log.
    void reportMissingImpulses();
    // A stored settings or library file that does not parse ends the start: a
    // terminal line "<cpPrefix><path>: <fault>", with a display also a box naming
    // the file and the fault; then throws clException with that line. The file
    // is left as it is.
    [[noreturn]] void refuseDamagedFile(const QString &strKind, const char *cpPrefix,
                                        const clString &strPath, const char *cpFault);
    // The "ExpImpDir" folder of the export and import dialogs.
    QString expImpDir() const;
    void storeExpImpDir(const QString &strChosenFile);
    // Deletes the progress dialog when one is shown.
    void deleteProgressDialog();
    // Makes the control server listen on port 4321, remotely or on the
    // loopback addresses only, and logs the result.
    void listenControlServer(bool bRemote);
    // The settings and naming launchers' first steps: the GUI state stored
    // (unless the engine failed), the progress box and the engine gone.
    void releaseEngineForDialog();
    // The remote settings and library loads: checked at once, and carried out
    // at once unless a dialog that holds a part of those trees is open.
    void applyConfiguration(std::unique_ptr<clXmlElement> pNew, const clString &strPath);
    void applyLibrary(std::shared_ptr<clLibraryTree> pNew, const clString &strPath);
    // While one lives, a dialog holding elements of the settings or library
    // tree is open: the remote loads wait and run when the last one ends.
    struct clLoadHold {
        explicit clLoadHold(clMainWindow &Owner);
        ~clLoadHold();
        clLoadHold(const clLoadHold &) = delete;
        clLoadHold &operator=(const clLoadHold &) = delete;
        clMainWindow &Window;
    };
    int iLoadHolds = 0;
    std::vector<std::function<void()>> vecHeldLoads;

    // Deletes the engine the window owns through the deleter of
    // setEngineDeleter; a failure of the engine is logged.
    void deleteEngine();

    QStringList listArguments;
    clWindowPaths Paths;
    // The current engine (see engine()); pPlayerEngine is owned.
    QPlayerEngine *pPlayerEngine = nullptr;
    clAurivaleEngine *pAurivaleEngine = nullptr;
    // The last track-change serial that refreshed the track list, and the last
    // displayed second: 0 at start and never reset.
    int32_t lLastSerial = 0;
    int32_t lLastSecond = 0;
    void *hMMCSS = nullptr;
    clXmlElement *pSettings = nullptr;
    // Shared so that an answer built off the GUI thread keeps the tree it reads.
    std::shared_ptr<clLibraryTree> pLibrary;
    // Builds the long remote answers off the GUI thread; a child, made when first needed.
    clReplyWorker *pReplyWorker = nullptr;
    // The library file being read aside (a child), or null.
    clLibraryLoader *pLibraryLoader = nullptr;
    bool bLibraryAside = false;
    // What waits for the library read aside, in order.
    std::vector<std::function<void()>> vecAfterLibrary;
    // Queues fnLater while the library is read aside (true), else false.
    bool deferUntilLibrary(std::function<void()> fnLater);
    // Builds the LibraryGet answer on the reply worker into the deferred reply.
    void startLibraryAnswer(QPointer<clControlServer> pServer, quint64 uTicket, bool bPictures);
    // The library read aside: handed over, or the start refused.
    void libraryReady(std::shared_ptr<clLibraryTree> pTree, const QString &strFault);
    clXmlElement *pInterface = nullptr;
    // The output back-end: the command line's choice, else the settings' type
    // once the first engine was made.
    clString strBackend;
    int iStartMode = START_NORMAL;
    bool bSkipState = false;
    bool bEngineFailed = false;
    bool bStartedUp = false;
    // The stored playlist could not be read whole nor moved aside: the close
    // does not write over it.
    bool bKeepPlaylistFile = false;
    // Why the control server does not listen when another program holds its port.
    QString strControlPortTaken;
    bool bVerboseFullScreen = false;
    bool bDirectSDM = true;
    bool bInvert = false;
    bool bVolumeControl = false;
    // Remembered conversion choices (FilterType, OversamplingType, DitherType,
    // ModulatorType) and the default rates in Hz.
    int iFilter = 6;
    int iOversampling = 6;
    int iDither = 5;
    int iModulator = 6;
    int iDefaultRatePCM = 192000;
    int iDefaultRateSDM = 2822400;
    int iConvolutionEngine = 1;
    // The volume in dB steps of the dial.
    int iVolume = 0;
    // Track number last shown in the track table; -1 for none.
    int iLastTrack = -1;
    // Output rate last chosen in the rate list, Hz (0 = automatic).
    int iChosenRate = 0;
    int treeTextWidth = 0;
    int lastLimited = 0;
    // DisplayMode of the three time buttons.
    int iDisplayMode = 0;
    QString trackArtist;
    QString trackPerformer;
    QString trackAlbum;
    QString trackSong;
    QString trackFormat;
    QString strFullScreenQml;
    QImage trackImage;
    QImage imgDefaultTrack;
    QString transportCover;
    clCoverMap coverByPath;
    QTreeWidgetItem *lastTransportItem = nullptr;
    // The source browser's rebuild: its number (a newer one drops what an
    // older one has not shown), that number while it has not ended (else
    // 0), its gathering (a child) and its groups, the next artist to add
    // and what waits for its cover map.
    quint64 uBrowserBuild = 0;
    quint64 uBrowserPending = 0;
    clBrowserGatherer *pBrowserGatherer = nullptr;
    std::shared_ptr<clBrowserGroups> pBrowserGroups;
    size_t uBrowserNext = 0;
    size_t uBrowserOneStep = 2000;
    size_t uBrowserSlice = SIZE_MAX;
    std::vector<std::function<void()>> vecAfterCovers;
    // What the view model shows from the last rebuild, held so that the
    // model's letting go of it at the next one frees nothing on the GUI
    // thread: that goes to the release thread.
    tmapTransports mapModelTransports;
    QList<clTransportItem> listModelTransports;
    clBackgroundRelease BrowserRelease;
    // Queues fnLater while the browser's cover map is being gathered (true), else false.
    bool deferUntilCovers(std::function<void()> fnLater);
    void runAfterCovers();
    // The gathered groups of rebuild uBuild: the cover map, then the artists.
    void browserGathered(quint64 uBuild, std::shared_ptr<clBrowserGroups> pGroups,
                         std::exception_ptr pFailure);
    // Adds the next artists of rebuild uBuild for about one slice of the
    // event loop; the last slice ends the rebuild.
    void addBrowserArtists(quint64 uBuild);
    // The sort, the column widths and the view model's map of a complete rebuild.
    void finishBrowser(clPlayerModel *pModel);
    // An artist's entry (not attached), its entries made at once or when opened.
    QTreeWidgetItem *makeBrowserArtist(size_t uArtist, bool bLater, const QIcon &icoDir);
    // The entries of the artist below its entry.
    void makeBrowserChildren(QTreeWidgetItem *pArtist, size_t uArtist);
    QRegExp artistFilter;
    QRegExp performerFilter;
    QRegExp albumFilter;
    clString cdDrive;
    QString strSearchMask;

    QShortcut *apShortcuts[SHORTCUT_COUNT] = {};
    QAction *apActions[ACTION_COUNT] = {};
    // Normal, caution and warning.
    QPalette aDialPalettes[3];
    QQuickView *pFullScreenView = nullptr;
    clDialogProgress *pProgressDialog = nullptr;
    QSettings *pQtSettings = nullptr;
    clControlServer *pControlServer = nullptr;
    QNetworkAccessManager *pCoverDownloader = nullptr;
    // The cover download of the track shown now (null when none runs).
    QPointer<QNetworkReply> pCoverReply;
    clDSPOp *pDSP = nullptr;
    clImageProvider *pImageProvider = nullptr;
    clPlayerModel *pPlayerModel = nullptr;
    clStartupTiming *pStartupTiming = nullptr;
    // The playlist's network additions (made at the first one).
    clPlaylistAdder *pPlaylistAdder = nullptr;
    QPointer<QQuickView> pSplashView;
};
