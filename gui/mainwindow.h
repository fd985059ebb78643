#pragma once
// clMainWindow: the program's main window. It owns the settings and library
// trees, the window's DSP object, the control server and the start-up timing
// for the whole run, and the current engine through the two process-wide
// engine pointers. Its start-up runs in two steps that main calls before the
// event loop (initialize, setupActions); the rest of the start follows the
// splash (splashDone). GUI thread only.
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QQuickView>
#include <QString>
#include <QStringList>

#include <functional>

#include "foundation/text.h"

class QPlayerEngine;
class clAurivaleEngine;
class clControlServer;
class clDSPOp;
class clPlayerModel;
class clStartupTiming;
class clXmlElement;

// The current engine: its Qt face and its engine interface, both null or both
// set to the same object.
extern QPlayerEngine *g_pPlayerEngine;
extern clAurivaleEngine *g_pAurivaleEngine;

// Attach the QML view model to the main window, and detach it; nothing
// happens while no main window exists.
void connectPlayerModel(QObject *pModel);
void disconnectPlayerModel(QObject *pModel);

class clMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Keeps the application's argument list; makes the window's DSP object and
    // its start-up timing. The window is not shown.
    explicit clMainWindow(const QStringList &listArguments, QWidget *pParent = nullptr,
                          Qt::WindowFlags Flags = Qt::WindowFlags());
    // Deletes the settings tree and the DSP object (a failure there is a Qt
    // warning), then the Qt children. The engine is appAboutToQuit's.
    ~clMainWindow() override;

    // The one main window, or null.
    static clMainWindow *instance();

    // The start-up checks and loading: DSP set-up, the settings file (or the
    // older one, or the default document), the log, the migration, the library
    // file, the processor and system checks and the GUI thread's scheduling
    // class. Throws on a failed check and on a settings file that cannot be read.
    void initialize();
    // Builds the default settings document and writes it to the settings path;
    // a failure is logged and the tree built so far stays.
    void createConfig();
    // Brings an older settings layout up to date (convolution switch, root
    // name, library inside the settings) and writes it when anything changed;
    // a failure is logged and stops the migration.
    void migrateConfig();

    // The engine from the settings' engine element, replacing the current one;
    // throws on failure (no engine is left then).
    void createEngine();
    // Stops and deletes the current engine without making another; the control
    // server's signals stay blocked and its client is dropped.
    void destroyEngine();
    // A new engine after a change of settings; throws clException on failure.
    void reinitEngine();
    // The back-end dependent menu entries and the verbose full-screen flag.
    void updateBackendMenus();
    // Rebuilds the source browser from the library for the search mask.
    void updateTransports(const QString &strMask);
    // Stores the listener's choices and the playlist.
    void saveUIState();
    // The form's widgets, actions and connections.
    void setupActions();

    // main hands over the splash view; the window deletes it if the run ends
    // before splashDone took it.
    void setSplashView(QQuickView *pView);
    QQuickView *splashView() const { return pSplashView; }
    clStartupTiming *startupTiming() const { return pStartupTiming; }
    clXmlElement *settingsTree() const { return pSettings; }
    clXmlElement *libraryTree() const { return pLibrary; }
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

public slots:
    // Shutdown: MMCSS reverted, the engine deleted (its thread joined).
    void appAboutToQuit();
    // The Exit action: closes the window.
    void exitTriggered(bool bChecked = false);
    // The end of the splash: the splash view goes and the window shows.
    void splashDone();
    // The toolbar's Stop action.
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

private:
    friend void connectPlayerModel(QObject *pModel);
    friend void disconnectPlayerModel(QObject *pModel);

    static clMainWindow *pInstance;

    // Takes the interface reference from the current settings tree.
    void takeInterface();
    // The "ExpImpDir" folder of the export and import dialogs.
    QString expImpDir() const;
    void storeExpImpDir(const QString &strChosenFile);

    QStringList listArguments;
    void *hMMCSS = nullptr;
    clXmlElement *pSettings = nullptr;
    clXmlElement *pLibrary = nullptr;
    clXmlElement *pInterface = nullptr;
    bool bVerboseFullScreen = false;
    // The output back-end: the command line's choice, else the settings' type
    // once the first engine was made.
    clString strBackend;
    QString strSearchMask;
    clDSPOp *pDSP = nullptr;
    clStartupTiming *pStartupTiming = nullptr;
    QPointer<QQuickView> pSplashView;
    clPlayerModel *pPlayerModel = nullptr;
    clControlServer *pControlServer = nullptr;
};
