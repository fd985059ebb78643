// The main window's settings and library files: the start-up routine, the
// default document and the migration, export and import, clearing all data,
// and the remote loads of a settings or library file of the data folder.
#include "gui/mainwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <cerrno>
#include <csignal>
#include <exception>
#include <memory>
#include <unistd.h>

#include "dsp/dspop/dspop.h"
#include "foundation/cpu.h"
#include "foundation/dirtree.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/fileio.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogs/librarytree.h"
#include "gui/dialogseam.h"
#include "gui/gui_helpers.h"
#include "gui/libraryloader.h"
#include "gui/remote/controlserver.h"
#include "platform/mmcss/mmcss.h"
#include "platform/system/system.h"

namespace {

// CPUID leaf 1 ECX: SSE4.2 (bit 20) | POPCNT (bit 23).
constexpr uint32_t kRequiredFeatures = 0x900000;
const char *const kXmlFilter = "XML files (*.xml)";

clString DataFile(const clString &strDataPath, const char *cpName)
{
    return strDataPath + cpName;
}

// The first child of that name, or null.
clXmlElement *Child(clXmlElement &Parent, const char *cpName)
{
    clXmlElement *pChild = nullptr;
    Parent.TryGetElement(&pChild, cpName);
    return pChild;
}

// A settings file as a new tree: it parses, and its root is "settings" (or the
// older "xml") with an engine element. Throws clXXml for a parse failure and
// clException "not a settings file" otherwise; nothing of the window changes.
std::unique_ptr<clXmlElement> ParseSettingsFile(const clString &strPath)
{
    auto pTree = std::make_unique<clXmlElement>();
    pTree->ParseFile(strPath.c_str());
    if ((pTree->strName != "settings" && pTree->strName != "xml") ||
        Child(*pTree, "engine") == nullptr)
        throw clException("not a settings file");
    return pTree;
}

// A library file as a new tree; its root must be "library", or with
// bAnyRoot any root that holds library entries ("directory" children), so that
// another program's name for the root is taken and a settings file is not.
std::shared_ptr<clLibraryTree> ParseLibraryFile(const clString &strPath, bool bAnyRoot = false)
{
    auto pTree = std::make_shared<clLibraryTree>();
    pTree->ParseFile(strPath.c_str());
    if (pTree->IsNamed(clLibraryTree::kRoot, "library")) return pTree;
    if (bAnyRoot)
        for (clLibraryTree::tElement uChild : pTree->Children(clLibraryTree::kRoot))
            if (pTree->IsNamed(uChild, "directory")) return pTree;
    throw clException("not a library file");
}

// The data folder's file of a remote name: its base name and suffix only, so
// that folders and ".." in the name reach nothing outside the data folder.
clString RemoteFile(const clString &strDataPath, const QString &strName)
{
    const QFileInfo Info(strName);
    return DataFile(strDataPath,
                    Utf8(Info.completeBaseName() + "." + Info.completeSuffix()).c_str());
}

// Whether a process of that id runs this program (or is this process): its
// temporary files are its own.
bool OwnedByARunningCopy(long lPid)
{
    if (lPid <= 0) return false;
    if (lPid == static_cast<long>(::getpid())) return true;
    if (::kill(static_cast<pid_t>(lPid), 0) != 0 && errno != EPERM) return false;
    QFile Name(QString("/proc/%1/comm").arg(lPid));
    if (!Name.open(QIODevice::ReadOnly)) return false;
    return Name.readAll().startsWith("Aurivale");
}

// The id of the process that made a temporary file of the program's own naming
// in the data folder ("current.m3u8.tmp<pid>", "<xml file>.<pid>.<n>.tmp", the library
// tree's "library.xml.<pid>.l<n>.tmp"), 0
// for any other name.
long TemporaryFileOwner(const QString &strName)
{
    static const QRegularExpression List("^current\\.m3u8\\.tmp([0-9]{1,9})$");
    static const QRegularExpression Xml(
        "^(?:library|settings|Aurivale)\\.xml\\.([0-9]{1,9})\\.l?[0-9]{1,10}\\.tmp$");
    QRegularExpressionMatch Match = List.match(strName);
    if (!Match.hasMatch()) Match = Xml.match(strName);
    return Match.hasMatch() ? Match.captured(1).toLong() : 0;
}

// Removes the temporary files a killed run left in the data folder; those of a
// copy still running stay.
void RemoveLeftTemporaryFiles(const clString &strDataPath)
{
    if (strDataPath.IsEmpty()) return;
    const QDir Folder(QString::fromUtf8(strDataPath.c_str()));
    for (const QString &strName : Folder.entryList(QDir::Files | QDir::Hidden)) {
        const long lPid = TemporaryFileOwner(strName);
        if (lPid == 0 || OwnedByARunningCopy(lPid)) continue;
        const QString strPath = Folder.filePath(strName);
        if (QFile::remove(strPath))
            g_LogFile.Log(
                ' ', ("Removed a temporary file left by an earlier run: " + strPath.toStdString())
                         .c_str());
    }
}

// Ends the event loop with the code; outside one (before the start's loop
// runs) once it runs.
void ExitWhenLooping(int iCode)
{
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(iCode);
    else
        QTimer::singleShot(0, QCoreApplication::instance(), [iCode] { ExitWhenLooping(iCode); });
}

} // namespace

void clMainWindow::initialize()
{
    if (dsp_init() != 0) throw clException("dsp_init()");
    delete pSettings;
    pInterface = nullptr;
    pSettings = new clXmlElement("settings");
    try {
        if (clDirEntry::IsFile(Paths.strSettingsPath))
            pSettings->ParseFile(Paths.strSettingsPath.c_str());
        else if (clDirEntry::IsFile(DataFile(Paths.strDataPath, "Aurivale.xml")))
            pSettings->ParseFile(DataFile(Paths.strDataPath, "Aurivale.xml").c_str());
        else
            createConfig();
    } catch (clXXml &X) {
        refuseDamagedFile(tr("settings file"), "Failed to open or create config: ",
                          clDirEntry::IsFile(Paths.strSettingsPath)
                              ? Paths.strSettingsPath
                              : DataFile(Paths.strDataPath, "Aurivale.xml"),
                          X.what());
    }

    if (clXmlElement *pLog = Child(*pSettings, "log")) {
        clString *pEnabled = nullptr;
        if (pLog->TryGetAttribute(&pEnabled, "enabled") && pEnabled->ToInt() != 0) {
            // Held by another copy of the program (or not writable): this run
            // logs to the terminal instead.
            if (!g_LogFile.Open(DataFile(Paths.strDataPath, "Aurivale.log").c_str())) {
                qWarning("Failed to open log file!");
                if (g_LogFile.OpenStderr("Aurivale",
                                         static_cast<int>(QCoreApplication::applicationPid())))
                    qWarning("Logging to the terminal instead of %s",
                             DataFile(Paths.strDataPath, "Aurivale.log").c_str());
            }
            g_LogFile.Log('*', "Starting...");
            g_LogFile.Log(' ', Utf8(QCoreApplication::organizationName() + " " +
                                    QCoreApplication::applicationName() + " v" +
                                    QCoreApplication::applicationVersion())
                                   .c_str());
        }
    }
    RemoveLeftTemporaryFiles(Paths.strDataPath);
    takeInterface();
    migrateConfig();
    if (pLibrary == nullptr) {
        pLibrary = std::make_shared<clLibraryTree>("library");
        if (clDirEntry::IsFile(Paths.strLibraryPath) && bLibraryAside) {
            delete pLibraryLoader;
            pLibraryLoader = new clLibraryLoader(
                Paths.strLibraryPath,
                [this](std::shared_ptr<clLibraryTree> pTree, const QString &strFault) {
                    libraryReady(std::move(pTree), strFault);
                },
                this);
        } else if (clDirEntry::IsFile(Paths.strLibraryPath)) {
            try {
                pLibrary->ParseFile(Paths.strLibraryPath.c_str());
            } catch (clXXml &X) {
                refuseDamagedFile(tr("library file"),
                                  "Failed to open the library: ", Paths.strLibraryPath, X.what());
            }
        } else {
            try {
                pLibrary->WriteFile(Paths.strLibraryPath.c_str());
            } catch (std::exception &X) {
                LogFailure('!', "clMainWindow::initialize(): ", &X);
            }
        }
    }
    if (pInterface != nullptr) {
        clString *pVerbose = nullptr;
        if (pInterface->TryGetAttribute(&pVerbose, "verbose_fs"))
            bVerboseFullScreen = pVerbose->ToInt() != 0;
    }
    g_LogFile.Log(' ', (clString("Engine selected: ") + strBackend).c_str());

    if ((cpu_cpuid1_ecx() & kRequiredFeatures) == 0) {
        g_LogFile.Log(' ', "Instruction set features missing");
        clDialogSeam::critical(this, tr("Error"),
                               tr("Required CPU instruction set features not available!"));
        throw clException("cpuid failure");
    }
    if (!IsWindows7SP1OrGreater()) {
        g_LogFile.Log('!', "Windows version is too old");
        clDialogSeam::critical(this, tr("Error"),
                               tr("Windows version is too old! Windows 7 SP1 or newer required!"));
        throw clException("IsWindows7SP1OrGreater()");
    }
    DWORD uTaskIndex = 0;
    hMMCSS = AvSetMmThreadCharacteristicsW(u"Pro Audio", &uTaskIndex);
    if (hMMCSS == nullptr)
        g_LogFile.LogWin32('#', "AvSetMmThreadCharacteristics()", GetLastError());
    if (DwmEnableMMCSS(false) != 0) g_LogFile.Log('#', "DwmEnableMMCSS()");
}

bool clMainWindow::deferUntilLibrary(std::function<void()> fnLater)
{
    if (pLibraryLoader == nullptr) return false;
    vecAfterLibrary.push_back(std::move(fnLater));
    return true;
}

void clMainWindow::libraryReady(std::shared_ptr<clLibraryTree> pTree, const QString &strFault)
{
    pLibraryLoader->deleteLater();
    pLibraryLoader = nullptr;
    if (!pTree) {
        vecAfterLibrary.clear();
        try {
            refuseDamagedFile(tr("library file"),
                              "Failed to open the library: ", Paths.strLibraryPath,
                              strFault.toUtf8().constData());
        } catch (std::exception &X) {
            qWarning("exception: main(): %s", X.what());
        }
        ExitWhenLooping(-1);
        return;
    }
    pLibrary = std::move(pTree);
    // Before the splash's end the browser is built there, from this tree;
    // what waited for the library reads the browser's cover map now.
    if (bStartedUp || !vecAfterLibrary.empty()) updateTransports(strSearchMask);
    std::vector<std::function<void()>> vecLater;
    vecLater.swap(vecAfterLibrary);
    for (const std::function<void()> &fnLater : vecLater)
        fnLater();
}

void clMainWindow::refuseDamagedFile(const QString &strKind, const char *cpPrefix,
                                     const clString &strPath, const char *cpFault)
{
    const clString strLine = clString(cpPrefix) + strPath + ": " + cpFault;
    qWarning("%s", strLine.c_str());
    // A listener who started the program from a menu sees no terminal: with a
    // display, a box says it before the program ends.
    const QString strPlatform = QGuiApplication::platformName();
    if (strPlatform != "offscreen" && strPlatform != "minimal")
        clDialogSeam::critical(
            this, tr("Error"),
            tr("The %1 %2 cannot be read:\n%3\n\nThe file is kept as it is. "
               "Aurivale Desktop ends now.")
                .arg(strKind, QString::fromUtf8(strPath.c_str()), QString::fromUtf8(cpFault)));
    throw clException(strLine.c_str());
}

void clMainWindow::createConfig()
{
    try {
        delete pSettings;
        pInterface = nullptr;
        pSettings = new clXmlElement("xml");
        clXmlElement *pEngine = new clXmlElement("engine");
        pSettings->AddElement(pEngine);
        pEngine->SetAttribute("cd_drive", "/dev/sr0");
        pEngine->SetAttribute("type", "wasapi");
        pEngine->SetAttribute("fft_size", "512");
        pEngine->SetAttribute("channels", "2");
        pEngine->SetAttribute("volume_min", "-60");
        pEngine->SetAttribute("volume_limit", "0");
        clXmlElement *pDefaults = new clXmlElement("defaults");
        pEngine->AddElement(pDefaults);
        pDefaults->SetAttribute("filter", clString(6).c_str());
        pDefaults->SetAttribute("oversampling", clString(6).c_str());
        pDefaults->SetAttribute("dither", clString(5).c_str());
        pDefaults->SetAttribute("modulator", clString(6).c_str());
        pDefaults->SetAttribute("samplerate", "192000");
        pDefaults->SetAttribute("bitrate", "5644800");
        clXmlElement *pLog = new clXmlElement("log");
        pSettings->AddElement(pLog);
        pLog->SetAttribute("enabled", "0");
        clXmlElement *pNewInterface = new clXmlElement("interface");
        pSettings->AddElement(pNewInterface);
        pNewInterface->SetAttribute("full_screen", "0");
        pNewInterface->SetAttribute("verbose_fs", "0");
        pSettings->WriteFile(Paths.strSettingsPath.c_str());
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::createConfig(): ");
    }
}

void clMainWindow::migrateConfig()
{
    try {
        bool bMigrated = false;
        clXmlElement &Engine = pSettings->GetElement("engine");
        auto itConvolution = Engine.mapAttributes.find("convolution");
        clXmlElement *pConvolution = Child(Engine, "convolution");
        if (itConvolution != Engine.mapAttributes.end() && pConvolution != nullptr) {
            pConvolution->SetAttribute("enabled", itConvolution->second.c_str());
            Engine.mapAttributes.erase(itConvolution);
            bMigrated = true;
        }
        if (pSettings->strName == "xml") {
            pSettings->strName = "settings";
            bMigrated = true;
        }
        if (clXmlElement *pTransport = Child(Engine, "transport")) {
            pLibrary.reset();
            Engine.RemoveElement(pTransport);
            pTransport->strName = "library";
            const std::unique_ptr<clXmlElement> pMoved(pTransport);
            pLibrary = std::make_shared<clLibraryTree>(clLibraryTree::FromElement(*pMoved));
            if (!clDirEntry::IsFile(Paths.strLibraryPath))
                pLibrary->WriteFile(Paths.strLibraryPath.c_str());
            bMigrated = true;
        }
        if (bMigrated) {
            pSettings->WriteFile(Paths.strSettingsPath.c_str());
            g_LogFile.Log(' ', "Migrated configuration to new format");
        }
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::migrateConfig(): ");
    }
}

void clMainWindow::takeInterface()
{
    pInterface = pSettings != nullptr ? Child(*pSettings, "interface") : nullptr;
}

QString clMainWindow::expImpDir() const
{
    QSettings Settings;
    Settings.beginGroup("MainWindow");
    return Settings.value("ExpImpDir", QDir::homePath()).toString();
}

void clMainWindow::storeExpImpDir(const QString &strChosenFile)
{
    QSettings Settings;
    Settings.beginGroup("MainWindow");
    Settings.setValue("ExpImpDir", QFileInfo(strChosenFile).canonicalPath());
}

void clMainWindow::exportSettingsTriggered(bool)
{
    try {
        const QString strFile = clDialogSeam::getSaveFileName(this, tr("Export settings to file"),
                                                              expImpDir(), kXmlFilter);
        if (strFile.isEmpty()) return;
        pSettings->WriteFile(Utf8(QDir::toNativeSeparators(strFile)).c_str());
        storeExpImpDir(strFile);
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::exportSettingsTriggered(): ");
    }
}

void clMainWindow::exportLibraryTriggered(bool)
{
    if (deferUntilLibrary([this] { exportLibraryTriggered(false); })) return;
    try {
        const QString strFile = clDialogSeam::getSaveFileName(this, tr("Export library to file"),
                                                              expImpDir(), kXmlFilter);
        if (strFile.isEmpty()) return;
        pLibrary->WriteFile(Utf8(QDir::toNativeSeparators(strFile)).c_str());
        storeExpImpDir(strFile);
    } catch (...) {
        LogCurrentFailure('!', "clMainWindow::exportLibraryTriggered(): ");
    }
}

void clMainWindow::importSettingsTriggered(bool)
{
    // Its migration may replace the library: not while the library is read aside.
    if (deferUntilLibrary([this] { importSettingsTriggered(false); })) return;
    const char *const cpPrefix = "clMainWindow::importSettingsTriggered(): ";
    try {
        const QString strFile = clDialogSeam::getOpenFileName(this, tr("Import settings file"),
                                                              expImpDir(), kXmlFilter);
        if (strFile.isEmpty()) return;
        // The file is read and checked before anything is stored or stopped: a
        // refused file leaves the settings, the engine and the playback as they were.
        std::unique_ptr<clXmlElement> pNew;
        try {
            pNew = ParseSettingsFile(Utf8(strFile));
        } catch (clException &X) {
            LogFailure('!', cpPrefix, &X);
            clDialogSeam::warning(this, tr("Warning"), tr("Import failed!"));
            storeExpImpDir(strFile);
            return;
        }
        saveUIState();
        stopTriggered(false);
        destroyEngine();
        try {
            pNew->WriteFile(Paths.strSettingsPath.c_str());
            delete pSettings;
            pSettings = pNew.release();
            takeInterface();
            migrateConfig();
        } catch (clException &X) {
            // Not stored: the old tree stays in force, and the engine comes back on it.
            LogFailure('!', cpPrefix, &X);
            clDialogSeam::warning(this, tr("Warning"), tr("Import failed!"));
        }
        reinitEngine();
        updateBackendMenus();
        updateTransports(QString());
        storeExpImpDir(strFile);
    } catch (...) {
        LogCurrentFailure('!', cpPrefix);
    }
}

void clMainWindow::importLibraryTriggered(bool)
{
    if (deferUntilLibrary([this] { importLibraryTriggered(false); })) return;
    const char *const cpPrefix = "clMainWindow::importLibraryTriggered(): ";
    try {
        const QString strFile =
            clDialogSeam::getOpenFileName(this, tr("Import library file"), expImpDir(), kXmlFilter);
        if (strFile.isEmpty()) return;
        try {
            std::shared_ptr<clLibraryTree> pNew = ParseLibraryFile(Utf8(strFile));
            pNew->WriteFile(Paths.strLibraryPath.c_str());
            pLibrary = std::move(pNew);
            updateTransports(QString());
        } catch (clException &X) {
            LogFailure('!', cpPrefix, &X);
            clDialogSeam::warning(this, tr("Warning"), tr("Import failed!"));
        }
        storeExpImpDir(strFile);
    } catch (...) {
        LogCurrentFailure('!', cpPrefix);
    }
}

void clMainWindow::clearDataTriggered(bool)
{
    try {
        // No is the default: Enter alone never wipes the listener's data.
        if (clDialogSeam::question(
                this, tr("Confirmation"),
                tr("Are you sure you want to remove all settings, library and state data?"),
                QMessageBox::No) != QMessageBox::Yes)
            return; // No keeps everything, and the program running.
        g_LogFile.Close();
        for (const char *cpName :
             {"current.m3u8", "Aurivale.xml", "library.xml", "settings.xml", "Aurivale.log"}) {
            const clString strPath = DataFile(Paths.strDataPath, cpName);
            if (clFileIO::Exists(strPath.c_str()) && !clFileIO::Delete(strPath.c_str()))
                throw clException((clString("clFileIO::Delete(): ") + cpName).c_str());
        }
        QSettings().clear();
        // Not through the close handling: nothing is stored again.
        QCoreApplication::quit();
    } catch (...) {
        // A failure ends the program with 1; quitting with 0 after it would
        // report success.
        QCoreApplication::exit(1);
    }
}

void clMainWindow::configurationLoad(QString strName)
{
    const char *const cpPrefix = "clMainWindow::configurationLoad(): ";
    try {
        if (strName.isEmpty()) return;
        const clString strPath = RemoteFile(Paths.strDataPath, strName);
        // Read and checked first: a mistyped remote command must not silence the
        // player nor lock out the remote clients.
        std::unique_ptr<clXmlElement> pNew;
        try {
            pNew = ParseSettingsFile(strPath);
        } catch (clException &X) {
            LogFailure('!', cpPrefix, &X);
            if (pControlServer != nullptr)
                pControlServer->commandFailed(QString::fromUtf8(X.what()));
            return;
        }
        if (iLoadHolds > 0) {
            // An open dialog edits elements of the present tree.
            g_LogFile.Log('#',
                          (clString(cpPrefix) + "waiting for the open dialog: " + strPath).c_str());
            auto spTree = std::make_shared<std::unique_ptr<clXmlElement>>(std::move(pNew));
            vecHeldLoads.push_back(
                [this, spTree, strPath]() { applyConfiguration(std::move(*spTree), strPath); });
            return;
        }
        applyConfiguration(std::move(pNew), strPath);
    } catch (...) {
        LogCurrentFailure('#', cpPrefix);
    }
}

void clMainWindow::applyConfiguration(std::unique_ptr<clXmlElement> pNew, const clString &strPath)
{
    const char *const cpPrefix = "clMainWindow::configurationLoad(): ";
    try {
        saveUIState();
        stopTriggered(false);
        destroyEngine();
        delete pSettings;
        pSettings = pNew.release();
        takeInterface();
        g_LogFile.Log(' ', (clString("Configuration loaded from: ") + strPath).c_str());
        QTimer::singleShot(0, this, &clMainWindow::timerRestart);
    } catch (...) {
        LogCurrentFailure('#', cpPrefix);
    }
}

void clMainWindow::timerRestart()
{
    try {
        reinitEngine();
        updateBackendMenus();
        updateTransports(QString());
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::timerRestart(): ");
    }
}

void clMainWindow::libraryLoad(QString strName)
{
    if (deferUntilLibrary([this, strName] { libraryLoad(strName); })) return;
    const char *const cpPrefix = "clMainWindow::libraryLoad(): ";
    try {
        if (strName.isEmpty()) return;
        const clString strPath = RemoteFile(Paths.strDataPath, strName);
        std::shared_ptr<clLibraryTree> pNew;
        try {
            pNew = ParseLibraryFile(strPath, true);
        } catch (clException &X) {
            LogFailure('!', cpPrefix, &X);
            if (pControlServer != nullptr)
                pControlServer->commandFailed(QString::fromUtf8(X.what()));
            return;
        }
        if (iLoadHolds > 0) {
            g_LogFile.Log('#',
                          (clString(cpPrefix) + "waiting for the open dialog: " + strPath).c_str());
            vecHeldLoads.push_back([this, pNew, strPath]() { applyLibrary(pNew, strPath); });
            return;
        }
        applyLibrary(std::move(pNew), strPath);
    } catch (...) {
        LogCurrentFailure('#', cpPrefix);
    }
}

void clMainWindow::applyLibrary(std::shared_ptr<clLibraryTree> pNew, const clString &strPath)
{
    const char *const cpPrefix = "clMainWindow::libraryLoad(): ";
    try {
        pLibrary = std::move(pNew);
        g_LogFile.Log(' ', (clString("Library loaded from: ") + strPath).c_str());
        updateTransports(QString());
    } catch (...) {
        LogCurrentFailure('#', cpPrefix);
    }
}

clMainWindow::clLoadHold::clLoadHold(clMainWindow &Owner) : Window(Owner)
{
    Window.iLoadHolds++;
}

clMainWindow::clLoadHold::~clLoadHold()
{
    if (--Window.iLoadHolds > 0) return;
    // In arrival order; a load may open nothing that holds again.
    std::vector<std::function<void()>> vecLoads;
    vecLoads.swap(Window.vecHeldLoads);
    for (std::function<void()> &fnLoad : vecLoads)
        fnLoad();
}
