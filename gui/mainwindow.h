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

    // The start-up checks and loading: DSP set-up, the processor check and the
    // GUI thread's scheduling class. Throws on a failed check.
    void initialize();
    // The form's widgets, actions and connections.
    void setupActions();

    // main hands over the splash view; the window deletes it if the run ends
    // before splashDone took it.
    void setSplashView(QQuickView *pView);
    QQuickView *splashView() const { return pSplashView; }
    clStartupTiming *startupTiming() const { return pStartupTiming; }
    clXmlElement *settingsTree() const { return pSettings; }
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

private:
    friend void connectPlayerModel(QObject *pModel);
    friend void disconnectPlayerModel(QObject *pModel);

    static clMainWindow *pInstance;

    QStringList listArguments;
    void *hMMCSS = nullptr;
    clXmlElement *pSettings = nullptr;
    clDSPOp *pDSP = nullptr;
    clStartupTiming *pStartupTiming = nullptr;
    QPointer<QQuickView> pSplashView;
    clPlayerModel *pPlayerModel = nullptr;
    clControlServer *pControlServer = nullptr;
};
