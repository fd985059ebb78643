// The window's settings and library files: the first start, the older
// layouts, the processor check, export and import, the remote loads and
// clearing all data, with every dialog answered through the seam.
#include "gui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/cpu.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/dialogs/librarytree.h"
#include "gui/dialogseam.h"
#include "gui/remote/controlserver.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_env.h"

namespace {

// A small settings document with the root "settings". Tests use it where a start or a load has to
// succeed, and also as the wrong kind of file when a library is expected.
const char *const kSettings = "<?xml version=\"1.0\"?>\n"
                              "<settings><engine type=\"wasapi\" channels=\"2\"/>"
                              "<interface verbose_fs=\"0\"/></settings>\n";

// A window over a fresh data folder, with every dialog answered by the test.
class WindowFiles : public ::testing::Test {
protected:
    // Builds a window that has not been initialized yet, so a test can still write files or switch
    // options before initialize() reads them. The order matters: the application's names decide
    // which store QSettings() opens, so they are set before it is cleared.
    void SetUp() override
    {
        QApplication &Application = test_qt_application();
        Application.setOrganizationName("Virelmont");
        Application.setApplicationName("Aurivale Desktop");
        Application.setApplicationVersion("3.25.6");
        // Drops what an earlier test stored, such as the export folder, so that a test can expect
        // the value to be absent.
        QSettings().clear();
        // This switch and the next are process-wide, which is why TearDown() sets both back.
        mmcss_test_refuse(true);
        wasapi_test_hide(true, false);
        ::mkdir(Folder.c_str(), 0700);
        // The constructor works out paths of its own; the three assignments below move them into
        // the temporary folder, and that has to happen before initialize() opens the files.
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        pWindow->pathsForTest().strDataPath = (Folder + "/").c_str();
        pWindow->pathsForTest().strSettingsPath = (Folder + "/settings.xml").c_str();
        pWindow->pathsForTest().strLibraryPath = (Folder + "/library.xml").c_str();
        // Each request is recorded before it is answered. The answer is read from the fixture's
        // members at the moment of the call, so a test steers the next dialog by changing
        // strNextFile or eNextButton beforehand.
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecAsked.push_back(Request);
            clDialogAnswer Answer;
            Answer.strFile = strNextFile;
            Answer.eButton = eNextButton;
            return Answer;
        });
    }
    // Takes the answerer away first, because it captures this fixture, then lets the window do its
    // quit work before it is destroyed. The check for null covers a test that has already given up
    // its window.
    void TearDown() override
    {
        clDialogSeam::setAnswerer(nullptr);
        if (pWindow) pWindow->appAboutToQuit();
        pWindow.reset();
        mmcss_test_refuse(false);
        wasapi_test_reset();
        // False ends the injection that the processor check test may have left on.
        cpu_test_cpuid1_ecx(false, 0);
    }
    std::string File(const std::string &strName) const { return Folder + "/" + strName; }
    static std::string Read(const std::string &strPath) { return TempDir::ReadBytes(strPath); }
    static void Write(const std::string &strPath, const std::string &strBytes)
    {
        TempDir::WriteBytes(strPath, strBytes);
    }
    // Returns the root element with the tree below it. References from GetElement() point into
    // that tree, so the pointer must outlive them; a temporary used within a single expression
    // lives long enough.
    static std::unique_ptr<clXmlElement> Parse(const std::string &strPath)
    {
        auto pTree = std::make_unique<clXmlElement>();
        pTree->ParseFile(strPath.c_str());
        return pTree;
    }
    static std::string Attr(clXmlElement &Element, const char *cpName)
    {
        clString *pValue = nullptr;
        return Element.TryGetAttribute(&pValue, cpName) ? pValue->c_str() : "<none>";
    }
    // Opens a new QSettings each time, so it reports what was stored and not a value the window
    // merely holds. It is empty when the key is absent.
    static QString ExpImpDir()
    {
        QSettings Settings;
        return Settings.value("MainWindow/ExpImpDir").toString();
    }
    // A started window: files read, the control server made, an engine running.
    void Start()
    {
        // The settings must have been read before the engine can be made from them, so
        // initialize() comes first and reinitEngine() last.
        pWindow->initialize();
        pWindow->setupActions();
        pWindow->reinitEngine();
        // A fatal assertion leaves only this helper; the calling test goes on after it.
        ASSERT_NE(pWindow->playerEngine(), nullptr);
    }

    // Declared first and so destroyed last, which keeps the capture in place while the other
    // members go.
    LogCapture Log;
    TempDir Root;
    // Initialized from Root, so it has to stay declared after it.
    const std::string Folder = Root / "Aurivale";
    std::unique_ptr<clMainWindow> pWindow;
    // The dialogs in the order they were asked. Tests clear it between steps so that sizes and
    // indexes count from the step at hand.
    std::vector<clDialogRequest> vecAsked;
    // The path a file dialog returns; empty stands for a cancelled dialog.
    QString strNextFile;
    // The button a message box returns. Tests of a question set Yes or No before triggering it.
    QMessageBox::StandardButton eNextButton = QMessageBox::Ok;
};

} // namespace

TEST_F(WindowFiles, FirstStartWritesTheDefaultDocumentAndAnEmptyLibrary)
{
    pWindow->initialize();
    // The line is logged here too, although there was no earlier document to convert.
    EXPECT_TRUE(Log.Has(' ', "Migrated configuration to new format"));
    EXPECT_TRUE(Log.Has(' ', "Engine selected: "));
    std::unique_ptr<clXmlElement> pSettings = Parse(File("settings.xml"));
    EXPECT_EQ(std::string(pSettings->strName.c_str()), "settings");
    clXmlElement &Engine = pSettings->GetElement("engine");
    const std::vector<std::pair<const char *, const char *>> vecEngine = {
        {"cd_drive", "/dev/sr0"}, {"type", "wasapi"},    {"fft_size", "512"},
        {"channels", "2"},        {"volume_min", "-60"}, {"volume_limit", "0"}};
    for (const auto &[cpName, cpValue] : vecEngine)
        EXPECT_EQ(Attr(Engine, cpName), cpValue) << cpName;
    clXmlElement &Defaults = Engine.GetElement("defaults");
    const std::vector<std::pair<const char *, const char *>> vecDefaults = {
        {"filter", "6"},    {"oversampling", "6"},    {"dither", "5"},
        {"modulator", "6"}, {"samplerate", "192000"}, {"bitrate", "5644800"}};
    for (const auto &[cpName, cpValue] : vecDefaults)
        EXPECT_EQ(Attr(Defaults, cpName), cpValue) << cpName;
    EXPECT_EQ(Attr(pSettings->GetElement("log"), "enabled"), "0");
    EXPECT_EQ(Attr(pSettings->GetElement("interface"), "full_screen"), "0");
    EXPECT_EQ(Attr(pSettings->GetElement("interface"), "verbose_fs"), "0");
    EXPECT_EQ(std::string(Parse(File("library.xml"))->strName.c_str()), "library");
    // The log stays closed with "enabled" 0.
    EXPECT_FALSE(clFileIO::Exists(File("Aurivale.log").c_str()));
    // The window keeps hold of the interface element once the document is in force.
    EXPECT_NE(pWindow->interfaceElement(), nullptr);
}

TEST_F(WindowFiles, AnEnabledLogBeginsWithTheProgramsName)
{
    // The value 7 shows that a number other than 1 also switches the log on.
    Write(File("settings.xml"), "<settings><engine/><log enabled=\"7\"/></settings>");
    pWindow->initialize();
    const std::string strLog = Read(File("Aurivale.log"));
    const size_t uStarting = strLog.find(" Starting...");
    ASSERT_NE(uStarting, std::string::npos);
    // The index found is that of the space before "Starting...". The star stands 21 places before
    // it, which leaves 20 characters between the two.
    EXPECT_EQ(strLog[uStarting - 21], '*');
    // The search starts at the position found above, so the program's line must follow the
    // starting line. Its text is put together from the organization, name and version given in
    // SetUp().
    EXPECT_NE(strLog.find(" Virelmont Aurivale Desktop v3.25.6\n", uStarting), std::string::npos);
    // g_LogFile is global and outlives the window, so it is closed here and not carried into the
    // next test.
    g_LogFile.Close();
}

TEST_F(WindowFiles, BadNumbersAndDamagedFilesEndTheStart)
{
    Write(File("settings.xml"), "<settings><engine/><log enabled=\"yes\"/></settings>");
    try {
        pWindow->initialize();
        // Reached only when initialize() returns normally; it records a failure without leaving
        // the test.
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception &X) {
        EXPECT_EQ(std::string(X.what()), "clString::ToInt(): not an integer");
    }
    // A file that does not parse: the failure names it, and it stays as it was.
    struct Case {
        const char *cpFile;
        const char *cpText;
        const char *cpPrefix;
    };
    // Both texts leave elements open, so the parser fails at the end of the input. The prefix
    // tells which of the two files was being read.
    const Case aCases[] = {
        {"settings.xml", "<settings><engine>", "Failed to open or create config: "},
        {"library.xml", "<library><directory path=\"/m\">", "Failed to open the library: "},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpFile);
        // Good settings are written anew each round. The first case overwrites them with its
        // damaged text; the second needs them, since the start must get past the settings to reach
        // the library.
        Write(File("settings.xml"), kSettings);
        Write(File(C.cpFile), C.cpText);
        try {
            pWindow->initialize();
            ADD_FAILURE() << "nothing thrown";
        } catch (const clException &X) {
            // rfind() with position 0 matches only at the start of the text, so this checks the
            // prefix, the full path and the colon, and leaves the parser's own wording after them
            // open.
            EXPECT_EQ(std::string(X.what()).rfind(C.cpPrefix + File(C.cpFile) + ": ", 0), 0u)
                << X.what();
        }
        // A failed start must not replace the damaged file with defaults, as the user's data may
        // still be recovered from it.
        EXPECT_EQ(Read(File(C.cpFile)), C.cpText);
        // Offscreen there is no one to read a box: none is asked.
        EXPECT_TRUE(vecAsked.empty());
    }
}

TEST_F(WindowFiles, OlderFilesAndLayouts)
{
    struct Case {
        const char *cpName;
        const char *cpSettings; // settings.xml, or null
        const char *cpOlder;    // Aurivale.xml, or null
        const char *cpLibrary;  // library.xml, or null
        bool bOwnSettingsPath;  // a command-line path that does not exist
    };
    // The cases pair the files present before the start with what must be found after it. Except
    // for the checks common to all rounds, the expectations below are picked by the case's name or
    // by which files it supplies, so renaming a case can switch its checks off.
    const Case aCases[] = {
        {"older file alone", nullptr,
         "<xml><engine type=\"asio\"/><interface verbose_fs=\"1\"/></xml>", nullptr, false},
        {"given path, older file", nullptr, "<xml><engine type=\"asio\"/></xml>", nullptr, true},
        {"given path alone", nullptr, nullptr, nullptr, true},
        {"convolution with child",
         "<settings><engine convolution=\"1\"><convolution/></engine></settings>", nullptr, nullptr,
         false},
        {"convolution without child", "<settings><engine convolution=\"1\"/></settings>", nullptr,
         nullptr, false},
        {"transport, no library file",
         "<settings><engine><transport><directory path=\"/m\"/></transport></engine></settings>",
         nullptr, nullptr, false},
        {"transport, library file kept",
         "<settings><engine><transport><directory path=\"/m\"/></transport></engine></settings>",
         nullptr, "<library><directory path=\"/old\"/></library>", false},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        // The rounds share one folder, so everything an earlier round may have read or written is
        // removed first.
        for (const char *cpName : {"settings.xml", "Aurivale.xml", "library.xml", "given.xml"})
            clFileIO::Delete(File(cpName).c_str());
        if (C.cpSettings != nullptr) Write(File("settings.xml"), C.cpSettings);
        if (C.cpOlder != nullptr) Write(File("Aurivale.xml"), C.cpOlder);
        if (C.cpLibrary != nullptr) Write(File("library.xml"), C.cpLibrary);
        // With a path given, the result is expected in "given.xml", even though the start finds no
        // such file and has to create it.
        const std::string strTarget = C.bOwnSettingsPath ? File("given.xml") : File("settings.xml");
        pWindow->pathsForTest().strSettingsPath = strTarget.c_str();
        // Taken before the start, so the comparisons further down can show that the older file and
        // an existing library file were not rewritten.
        const std::string strOlderBefore = Read(File("Aurivale.xml"));
        const std::string strLibraryBefore = Read(File("library.xml"));
        // Each round needs a window that has loaded nothing yet. The new one is fully built before
        // the assignment destroys the old one, so two exist for a moment. Its paths are its own
        // and have to be set again.
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        pWindow->pathsForTest().strDataPath = (Folder + "/").c_str();
        pWindow->pathsForTest().strSettingsPath = strTarget.c_str();
        pWindow->pathsForTest().strLibraryPath = File("library.xml").c_str();
        pWindow->initialize();
        std::unique_ptr<clXmlElement> pWritten = Parse(strTarget);
        EXPECT_EQ(std::string(pWritten->strName.c_str()), "settings");
        clXmlElement &Engine = pWritten->GetElement("engine");
        // Holds for all rounds: the older file is only read, and the converted document goes to
        // the target path.
        EXPECT_EQ(Read(File("Aurivale.xml")), strOlderBefore);
        const std::string strName = C.cpName;
        // The type "asio" differs from the default "wasapi", so finding it proves that the older
        // file was used, also when a path that does not exist was given.
        if (C.cpOlder != nullptr) {
            EXPECT_EQ(Attr(Engine, "type"), "asio");
        }
        // With neither file there, the default document is what gets written.
        if (C.cpOlder == nullptr && C.cpSettings == nullptr) {
            EXPECT_EQ(Attr(Engine, "type"), "wasapi");
        }
        // The older file's verbose_fs of 1 must reach the window's state and not just the new
        // file.
        if (strName == "older file alone") {
            EXPECT_TRUE(pWindow->verboseFullScreen());
        }
        // The old attribute convolution="1" becomes enabled="1" on the child element and leaves
        // the engine element.
        if (strName == "convolution with child") {
            EXPECT_EQ(Attr(Engine, "convolution"), "<none>");
            EXPECT_EQ(Attr(Engine.GetElement("convolution"), "enabled"), "1");
        }
        // Without a child to take the value, the attribute stays where it was.
        if (strName == "convolution without child") {
            EXPECT_EQ(Attr(Engine, "convolution"), "1");
        }
        // Matches both cases whose names begin with "transport". The entries move out of the
        // engine element into the library tree, whose root is then named "library".
        if (strName.rfind("transport", 0) == 0) {
            clXmlElement *pLeft = nullptr;
            EXPECT_FALSE(Engine.TryGetElement(&pLeft, "transport"));
            ASSERT_NE(pWindow->libraryTree(), nullptr);
            EXPECT_EQ(std::string(pWindow->libraryTree()->Name(clLibraryTree::kRoot)), "library");
            // The tree in memory holds "/m" in both cases, also where the library file on disk
            // says "/old".
            EXPECT_EQ(Attr(pWindow->libraryTree()->ToElement()->GetElement("directory"), "path"),
                      "/m");
            // An existing library file keeps its bytes, so memory and disk differ after this
            // start. Only when there was none is the moved tree written out as "library.xml".
            if (C.cpLibrary != nullptr) {
                EXPECT_EQ(Read(File("library.xml")), strLibraryBefore);
            } else {
                EXPECT_EQ(Attr(Parse(File("library.xml"))->GetElement("directory"), "path"), "/m");
            }
        }
    }
}

// Feeds chosen register values to the check, so the outcome does not depend on the machine that
// runs the test.
TEST_F(WindowFiles, ProcessorCheckWithInjectedFeatures)
{
    struct Case {
        uint32_t uEcx;
        bool bPasses;
    };
    // Either bit 20 (0x100000) or bit 23 (0x800000) is enough: the first value has both, the next
    // two have one each. The last has bits 0 to 19, 21 and 22 set and lacks both, so the other
    // bits cannot make the check pass.
    for (const Case &C : {Case{0x900000, true}, Case{0x100000, true}, Case{0x800000, true},
                          Case{0x6fffff & ~0x100000u, false}}) {
        SCOPED_TRACE(C.uEcx);
        vecAsked.clear();
        // True puts the given value in place of the processor's own answer until it is changed
        // again.
        cpu_test_cpuid1_ecx(true, C.uEcx);
        if (C.bPasses) {
            EXPECT_NO_THROW(pWindow->initialize());
            EXPECT_TRUE(vecAsked.empty());
            continue;
        }
        try {
            pWindow->initialize();
            ADD_FAILURE() << "nothing thrown";
        } catch (const clException &X) {
            EXPECT_EQ(std::string(X.what()), "cpuid failure");
        }
        EXPECT_TRUE(Log.Has(' ', "Instruction set features missing"));
        // The size is asserted fatally because the lines below index the first element. Unlike a
        // damaged file, this failure does ask for a box before it throws.
        ASSERT_EQ(vecAsked.size(), 1u);
        EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::Critical);
        EXPECT_EQ(vecAsked[0].strTitle, "Error");
        EXPECT_EQ(vecAsked[0].strText, "Required CPU instruction set features not available!");
    }
}

TEST_F(WindowFiles, ExportAndLibraryImport)
{
    pWindow->initialize();
    const std::string strOut = Root / "out";
    ::mkdir(strOut.c_str(), 0700);
    // Cancelled: nothing written, the folder kept.
    strNextFile.clear();
    pWindow->exportSettingsTriggered();
    ASSERT_EQ(vecAsked.size(), 1u);
    EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::SaveFile);
    EXPECT_EQ(vecAsked[0].strTitle, "Export settings to file");
    EXPECT_EQ(vecAsked[0].strFilter, "XML files (*.xml)");
    // With no folder stored, the dialog opens in the home folder.
    EXPECT_EQ(vecAsked[0].strFolder, QDir::homePath());
    EXPECT_TRUE(ExpImpDir().isEmpty());
    // Done: the tree written, the canonical folder stored.
    strNextFile = QString::fromStdString(strOut + "/../out/exported.xml");
    // The answer holds "out/../out", while the stored folder must come out with that detour
    // resolved.
    pWindow->exportSettingsTriggered();
    EXPECT_EQ(std::string(Parse(strOut + "/exported.xml")->strName.c_str()), "settings");
    EXPECT_EQ(ExpImpDir(), QDir(QString::fromStdString(strOut)).canonicalPath());
    // strNextFile is unchanged, so this overwrites the same file; the root name turning from
    // "settings" to "library" shows that it was written again.
    pWindow->exportLibraryTriggered();
    EXPECT_EQ(std::string(Parse(strOut + "/exported.xml")->strName.c_str()), "library");

    // A settings file imported as the library is refused.
    QSettings().remove("MainWindow/ExpImpDir");
    const std::string strLibraryBefore = Read(File("library.xml"));
    // The same pointer afterwards means that the tree was not even replaced by an equal one.
    clLibraryTree *pLibraryBefore = pWindow->libraryTree();
    Write(strOut + "/settings-copy.xml", kSettings);
    strNextFile = QString::fromStdString(strOut + "/settings-copy.xml");
    vecAsked.clear();
    pWindow->importLibraryTriggered();
    // The first request is the file dialog, the second the warning about the refusal.
    ASSERT_EQ(vecAsked.size(), 2u);
    EXPECT_EQ(vecAsked[1].eKind, clDialogRequest::Warning);
    EXPECT_EQ(vecAsked[1].strTitle, "Warning");
    EXPECT_EQ(vecAsked[1].strText, "Import failed!");
    EXPECT_TRUE(Log.Has('!', "clMainWindow::importLibraryTriggered(): not a library file"));
    EXPECT_EQ(pWindow->libraryTree(), pLibraryBefore);
    EXPECT_EQ(Read(File("library.xml")), strLibraryBefore);
    // The key was removed just before the import, so this value comes from the refused attempt:
    // the folder is remembered once a file is chosen, whether or not it is accepted.
    EXPECT_EQ(ExpImpDir(), QDir(QString::fromStdString(strOut)).canonicalPath());
    // A good one replaces the tree and "library.xml".
    Write(strOut + "/good.xml", "<library><directory path=\"/new\"/></library>");
    strNextFile = QString::fromStdString(strOut + "/good.xml");
    pWindow->importLibraryTriggered();
    EXPECT_EQ(Attr(pWindow->libraryTree()->ToElement()->GetElement("directory"), "path"), "/new");
    EXPECT_EQ(Attr(Parse(File("library.xml"))->GetElement("directory"), "path"), "/new");
}

// Read aside at the start, the library is not there until the event loop
// hands it over: an export asked for meanwhile waits for it and writes the
// library, never the empty tree held until then.
TEST_F(WindowFiles, AnExportWhileTheLibraryIsReadAsideWaitsForIt)
{
    // Written in the very form the export produces, with its declaration, CRLF line ends, tabs and
    // attribute order, so that the bytes can be compared directly below.
    const std::string strLibrary = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library>\r\n"
                                   "\t<directory album=\"One\" path=\"/music/one\"/>\r\n"
                                   "</library>\r\n";
    Write(File("settings.xml"), kSettings);
    Write(File("library.xml"), strLibrary);
    // Has to be set before initialize(), which decides there whether to read the library at once
    // or aside.
    pWindow->setLibraryLoadAside(true);
    pWindow->initialize();
    // The handover needs the event loop, which has not run yet, so the library is still pending
    // here however fast the reading was.
    ASSERT_TRUE(pWindow->libraryPending());
    const std::string strOut = Root / "exported.xml";
    strNextFile = QString::fromStdString(strOut);
    pWindow->exportLibraryTriggered();
    // The call has returned without a dialog: the request is held back, not refused.
    EXPECT_TRUE(vecAsked.empty());
    QElapsedTimer Clock;
    Clock.start();
    // Runs the loop in short slices until the library has arrived. The limit of 30 seconds turns a
    // handover that does not come into a failure instead of a hang.
    while (pWindow->libraryPending() && Clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(pWindow->libraryPending());
    // The export held back has now asked its one dialog and written its file.
    ASSERT_EQ(vecAsked.size(), 1u);
    EXPECT_EQ(vecAsked[0].strTitle, "Export library to file");
    EXPECT_EQ(Read(strOut), strLibrary);
    EXPECT_EQ(Read(File("library.xml")), strLibrary);
}

TEST_F(WindowFiles, SettingsImportRefusesALibraryAndTakesASettingsFile)
{
    Start();
    // Kept to show that a refused file is turned down before the running engine is touched.
    QPlayerEngine *pEngine = pWindow->playerEngine();
    const std::string strSettingsBefore = Read(File("settings.xml"));
    Write(Root / "library-copy.xml", "<library><directory path=\"/m\"/></library>");
    strNextFile = QString::fromStdString(Root / "library-copy.xml");
    pWindow->importSettingsTriggered();
    EXPECT_EQ(Read(File("settings.xml")), strSettingsBefore);
    EXPECT_EQ(pWindow->playerEngine(), pEngine);
    EXPECT_TRUE(Log.Has('!', "clMainWindow::importSettingsTriggered(): not a settings file"));
    // The file dialog and then the warning.
    ASSERT_EQ(vecAsked.size(), 2u);
    EXPECT_EQ(vecAsked[1].strText, "Import failed!");
    EXPECT_EQ(ExpImpDir(), QDir(QString::fromStdString(Root.Path())).canonicalPath());

    Write(Root / "other-settings.xml",
          "<xml><engine type=\"wasapi\"/><interface verbose_fs=\"1\"/></xml>");
    strNextFile = QString::fromStdString(Root / "other-settings.xml");
    // Sets a search mask so that its reset by the accepted import can be seen below.
    pWindow->updateTransports("mask");
    // Unlike a remote load, this migrates the document: the root "xml" is "settings" in the
    // written file. The engine is also there again as soon as the call returns.
    pWindow->importSettingsTriggered();
    EXPECT_NE(pWindow->playerEngine(), nullptr);
    EXPECT_EQ(std::string(Parse(File("settings.xml"))->strName.c_str()), "settings");
    EXPECT_TRUE(pWindow->verboseFullScreen());
    EXPECT_EQ(Attr(*pWindow->interfaceElement(), "verbose_fs"), "1");
    EXPECT_TRUE(pWindow->searchMask().isEmpty());

    // A settings path that cannot be written keeps the tree in force and the engine.
    clXmlElement *pTreeBefore = pWindow->settingsTree();
    // strNextFile still names the file accepted a moment ago, so the failure can only come from
    // writing to a folder that does not exist.
    pWindow->pathsForTest().strSettingsPath = (Root / "no-such-folder/settings.xml").c_str();
    vecAsked.clear();
    pWindow->importSettingsTriggered();
    // The new tree takes over only after it has been written, so a failed write leaves the old one
    // in use.
    EXPECT_EQ(pWindow->settingsTree(), pTreeBefore);
    EXPECT_NE(pWindow->playerEngine(), nullptr);
    ASSERT_EQ(vecAsked.size(), 2u);
    EXPECT_EQ(vecAsked[1].strText, "Import failed!");
}

TEST_F(WindowFiles, RemoteLoadsTakeTheDataFoldersFileOfTheBaseName)
{
    Start();
    Write(File("other.xml"), "<xml><engine type=\"wasapi\"><transport/></engine>"
                             "<interface verbose_fs=\"1\"/></xml>");
    pWindow->updateTransports("mask");
    // Only the last part of the name counts: "../../x/other.xml" is read as "other.xml" in the
    // data folder.
    pWindow->configurationLoad("../../x/other.xml");
    EXPECT_EQ(pWindow->playerEngine(), nullptr); // made again one event-loop turn later
    EXPECT_TRUE(Log.Has(' ', "Configuration loaded from: " + File("other.xml")));
    // Used as it is, without migration.
    EXPECT_EQ(std::string(pWindow->settingsTree()->strName.c_str()), "xml");
    // Migration would have moved the transport element into the library, so its presence shows
    // that the step was skipped.
    clXmlElement *pTransport = nullptr;
    EXPECT_TRUE(
        pWindow->settingsTree()->GetElement("engine").TryGetElement(&pTransport, "transport"));
    EXPECT_EQ(Attr(*pWindow->interfaceElement(), "verbose_fs"), "1");
    // One turn of the loop runs the remaking of the engine that the load put off.
    QCoreApplication::processEvents();
    EXPECT_NE(pWindow->playerEngine(), nullptr);
    EXPECT_TRUE(pWindow->verboseFullScreen());
    EXPECT_TRUE(pWindow->searchMask().isEmpty());

    // A name without a dot gets one; an empty name does nothing.
    Write(File("plain."), kSettings);
    pWindow->configurationLoad("plain");
    EXPECT_TRUE(Log.Has(' ', "Configuration loaded from: " + File("plain.")));
    QCoreApplication::processEvents();
    // Both calls with an empty name must return without logging a line, be it a success or a
    // refusal.
    const size_t uLines = Log.Lines().size();
    pWindow->configurationLoad("");
    pWindow->libraryLoad("");
    EXPECT_EQ(Log.Lines().size(), uLines);

    Write(File("lib2.xml"), "<library><directory path=\"/lib2\"/></library>");
    // The folder "/elsewhere" is dropped in the same way, and the data folder's "lib2.xml" is
    // read.
    pWindow->libraryLoad("/elsewhere/lib2.xml");
    EXPECT_EQ(Attr(pWindow->libraryTree()->ToElement()->GetElement("directory"), "path"), "/lib2");
    EXPECT_TRUE(Log.Has(' ', "Library loaded from: " + File("lib2.xml")));

    // Any root whose children are library entries; none that holds none.
    struct Case {
        const char *cpFile;
        bool bLoaded;
    };
    // An empty root is accepted only under the name "library"; "collection" needs children that
    // are library entries. The settings document fails because its children are not.
    const Case aCases[] = {
        {"<collection><directory path=\"/other\"/></collection>", true},
        {"<xml><file name=\"x\"/><directory path=\"/mixed\"/></xml>", true},
        {"<library/>", true},
        {"<settings><engine type=\"wasapi\"/><log enabled=\"0\"/></settings>", false},
        {"<collection/>", false},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpFile);
        Write(File("lib3.xml"), C.cpFile);
        clLibraryTree *pBefore = pWindow->libraryTree();
        // Counted before the load, since the log gathers lines over all rounds; a refusal must add
        // exactly one and a success none.
        const size_t uRefused = Log.CountPrefix("clMainWindow::libraryLoad(): not a library file");
        pWindow->libraryLoad("lib3.xml");
        EXPECT_EQ(pWindow->libraryTree() != pBefore, C.bLoaded);
        EXPECT_EQ(Log.CountPrefix("clMainWindow::libraryLoad(): not a library file"),
                  uRefused + (C.bLoaded ? 0 : 1));
    }
}

// Sends commands over a real socket to the window's own server. Client and server share this
// thread, so each wait has to run the event loop for the server to answer at all.
TEST_F(WindowFiles, AFailedRemoteLoadKeepsTheEngineAndTheClient)
{
    Start();
    clControlServer *pServer = pWindow->controlServer();
    // Port 0 lets the system pick a free one, which is read back for the connection below.
    ASSERT_TRUE(pServer->listen(false, 0));
    QTcpSocket Client;
    Client.connectToHost(QHostAddress::LocalHost, pServer->listenPortIPv4());
    ASSERT_TRUE(Client.waitForConnected(10000));
    // These three pointers must be unchanged after each failed load: nothing is torn down before
    // the new file has been accepted.
    QPlayerEngine *pEngine = pWindow->playerEngine();
    clXmlElement *pSettings = pWindow->settingsTree();
    clLibraryTree *pLibrary = pWindow->libraryTree();
    Write(File("broken.xml"), "<settings><engine>");
    // Sends one command, for example LibraryLoad with the value "missing.xml", ended by a newline,
    // and returns what has arrived once it holds a newline.
    const auto fnSend = [&](const char *cpCommand, const char *cpName) {
        Client.write(QByteArray("<?xml version=\"1.0\"?><") + cpCommand + " value=\"" + cpName +
                     "\"/>\n");
        Client.flush();
        QByteArray baReply;
        // Alternates between the server's events and the client's socket. 200 rounds of at most 50
        // ms for each wait bound it to about 20 seconds, after which the reply is returned as far
        // as it came.
        for (int i = 0; i < 200 && !baReply.contains('\n'); i++) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            Client.waitForReadyRead(50);
            baReply += Client.readAll();
        }
        return baReply;
    };
    struct Case {
        const char *cpCommand;
        const char *cpName;
        const char *cpLogged;
        const char *cpReplyText; // what the error reply holds
    };
    for (const Case &C :
         {Case{"ConfigurationLoad", "broken.xml", "clMainWindow::configurationLoad(): ", ""},
          Case{"ConfigurationLoad", "library.xml",
               "clMainWindow::configurationLoad(): not a settings file", ">not a settings file<"},
          // The base name is looked up in the data folder, where there is none.
          Case{"ConfigurationLoad", "../../etc/passwd",
               "clMainWindow::configurationLoad(): ", "No such file or directory"},
          Case{"ConfigurationLoad", "missing.xml",
               "clMainWindow::configurationLoad(): ", "No such file or directory"},
          Case{"LibraryLoad", "settings.xml", "clMainWindow::libraryLoad(): not a library file",
               ">not a library file<"},
          Case{"LibraryLoad", "missing.xml",
               "clMainWindow::libraryLoad(): ", "No such file or directory"}}) {
        SCOPED_TRACE(C.cpName);
        const size_t uBefore = Log.CountPrefix(C.cpLogged);
        const QByteArray baReply = fnSend(C.cpCommand, C.cpName);
        // The client learns that the load was refused.
        EXPECT_TRUE(baReply.contains(QByteArray("<") + C.cpCommand + " result=\"Error\">"))
            << baReply.toStdString();
        EXPECT_TRUE(baReply.contains(C.cpReplyText)) << baReply.toStdString();
        // One newline means one reply, so a failure is not reported twice or followed by an OK.
        EXPECT_EQ(baReply.count('\n'), 1);
        // Gives work that a load might have put off a turn to run, so the checks below would also
        // notice an engine replaced late.
        QCoreApplication::processEvents();
        EXPECT_EQ(Log.CountPrefix(C.cpLogged), uBefore + 1);
        EXPECT_EQ(pWindow->playerEngine(), pEngine);
        EXPECT_EQ(pWindow->settingsTree(), pSettings);
        EXPECT_EQ(pWindow->libraryTree(), pLibrary);
        // Signals left blocked would cut the server off from the window for later commands.
        EXPECT_FALSE(pServer->signalsBlocked());
        EXPECT_EQ(Client.state(), QAbstractSocket::ConnectedState);
    }
    EXPECT_NE(std::string(pWindow->settingsTree()->strName.c_str()), "");

    // Accepted: OK, then the end of the connection, the engine made again on
    // the next turn of the event loop, and a new connection is served.
    Write(File("other.xml"), kSettings);
    const QByteArray baReply = fnSend("ConfigurationLoad", "other.xml");
    EXPECT_TRUE(baReply.contains("<ConfigurationLoad result=\"OK\"/>")) << baReply.toStdString();
    // The server ends the connection after its OK, which the client only notices while events are
    // run.
    for (int i = 0; i < 200 && Client.state() == QAbstractSocket::ConnectedState; i++) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        Client.waitForReadyRead(50);
    }
    EXPECT_NE(Client.state(), QAbstractSocket::ConnectedState);
    for (int i = 0; i < 200 && pWindow->playerEngine() == nullptr; i++)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_NE(pWindow->playerEngine(), nullptr);
    EXPECT_FALSE(pServer->signalsBlocked());
    // Returns the socket to its unconnected state at once, so it can be used for a second
    // connection.
    Client.abort();
    Client.connectToHost(QHostAddress::LocalHost, pServer->listenPortIPv4());
    ASSERT_TRUE(Client.waitForConnected(10000));
    // A missing file is enough to prove that the new connection is served, as the command is
    // answered but changes nothing.
    EXPECT_TRUE(fnSend("LibraryLoad", "missing.xml").contains("result=\"Error\""));
}

TEST_F(WindowFiles, ClearDataDeletesTheFiveFilesOrCancels)
{
    pWindow->initialize();
    // "library.xml" and "settings.xml" were written by initialize(); these are the other files,
    // among them one that clearing has to spare.
    for (const char *cpName : {"current.m3u8", "Aurivale.xml", "Aurivale.log", "endpoint.key"})
        Write(File(cpName), "x");
    QSettings().setValue("MainWindow/ExpImpDir", "/somewhere");
    // Returns the loop's exit code: 0 when the slot asked the application to quit, 99 when nothing
    // ended the loop within a second.
    const auto fnRun = [&] {
        QEventLoop Loop;
        // Started from within the loop, because a quit asked for before a loop runs has no effect
        // on it.
        QTimer::singleShot(0, pWindow.get(), [&] { pWindow->clearDataTriggered(); });
        // Long enough for a quit the slot asked for to have ended the loop.
        QTimer::singleShot(1000, &Loop, [&] { Loop.exit(99); });
        return Loop.exec();
    };
    // No: everything stays and the program goes on running.
    eNextButton = QMessageBox::No;
    EXPECT_EQ(fnRun(), 99);
    ASSERT_EQ(vecAsked.size(), 1u);
    EXPECT_EQ(vecAsked[0].eKind, clDialogRequest::Question);
    EXPECT_EQ(vecAsked[0].strTitle, "Confirmation");
    EXPECT_EQ(vecAsked[0].strText,
              "Are you sure you want to remove all settings, library and state data?");
    for (const char *cpName : {"current.m3u8", "Aurivale.xml", "library.xml", "settings.xml",
                               "Aurivale.log", "endpoint.key"})
        EXPECT_TRUE(clFileIO::Exists(File(cpName).c_str())) << cpName;
    // Yes: the five go, the endpoint key stays, the Qt settings are cleared.
    eNextButton = QMessageBox::Yes;
    clFileIO::Delete(File("Aurivale.xml").c_str()); // a missing one is no failure
    EXPECT_EQ(fnRun(), 0);
    for (const char *cpName :
         {"current.m3u8", "Aurivale.xml", "library.xml", "settings.xml", "Aurivale.log"})
        EXPECT_FALSE(clFileIO::Exists(File(cpName).c_str())) << cpName;
    EXPECT_TRUE(clFileIO::Exists(File("endpoint.key").c_str()));
    EXPECT_FALSE(QSettings().contains("MainWindow/ExpImpDir"));
    // The log was closed first.
    EXPECT_FALSE(g_LogFile.Log(' ', "after clearing"));
}

// Temporary files a killed run left are removed at the next start; those of a
// copy still running (this process stands for one) stay, and so do other names.
TEST_F(WindowFiles, TheStartRemovesTemporaryFilesNoRunningCopyOwns)
{
    // A process that has ended, and one that runs but is not the program.
    const pid_t pidEnded = ::fork();
    // Leaves without running the exit handlers and destructors copied from the test process.
    if (pidEnded == 0) ::_exit(0);
    ASSERT_GT(pidEnded, 0);
    // Until it is waited for, an ended child still occupies its number and would look like an
    // existing process.
    ASSERT_EQ(::waitpid(pidEnded, nullptr, 0), pidEnded);
    QProcess Other;
    // A live process of another name: its number being in use is not enough to keep a file.
    Other.start("sleep", {"60"});
    ASSERT_TRUE(Other.waitForStarted(10000));
    const std::string strEnded = std::to_string(pidEnded);
    const std::string strOther = std::to_string(Other.processId());
    const std::string strOwn = std::to_string(::getpid());
    struct Case {
        std::string strName;
        bool bRemoved;
    };
    // The names cover both forms, the number after ".tmp" and the number before a counter and
    // ".tmp", with "l4" as a further counter form. "tmpx" and "notes" carry the ended process's
    // number but fit no known name, so they stay.
    const Case aCases[] = {
        {"current.m3u8.tmp" + strEnded, true},         {"library.xml." + strEnded + ".0.tmp", true},
        {"settings.xml." + strEnded + ".3.tmp", true}, {"library.xml." + strOther + ".1.tmp", true},
        {"current.m3u8.tmp" + strOwn, false},          {"library.xml." + strOwn + ".2.tmp", false},
        {"library.xml." + strEnded + ".l4.tmp", true}, {"current.m3u8.tmpx" + strEnded, false},
        {"notes." + strEnded + ".0.tmp", false},
    };
    for (const Case &C : aCases)
        Write(File(C.strName.c_str()), "partial");
    pWindow->initialize();
    for (const Case &C : aCases)
        EXPECT_EQ(clFileIO::Exists(File(C.strName.c_str()).c_str()), !C.bRemoved) << C.strName;
    // One line for each of the five names marked true above.
    EXPECT_EQ(Log.CountPrefix("Removed a temporary file left by an earlier run: "), 5u);
    // The sleep would otherwise outlast the test; it is waited for so that the process object is
    // not destroyed while it still runs.
    Other.kill();
    Other.waitForFinished(10000);
}

// The listener's own box: No is its default button, so Enter keeps every file.
TEST_F(WindowFiles, ClearDataAsksWithNoAsTheDefault)
{
    pWindow->initialize();
    Write(File("current.m3u8"), "x");
    // Without an answerer the request reaches the real message box.
    clDialogSeam::setAnswerer(nullptr);
    QString strDefault;
    QTimer Poll;
    // The box runs a loop of its own and blocks the slot until it is closed, so a timer running
    // inside that loop has to find it and press the key.
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        auto *pBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (pBox == nullptr) return;
        // Stopped before the key is sent, so a further tick cannot send a second one.
        Poll.stop();
        if (pBox->defaultButton() != nullptr) strDefault = pBox->defaultButton()->text();
        QTest::keyClick(pBox, Qt::Key_Return);
    });
    Poll.start(20);
    QEventLoop Loop;
    QTimer::singleShot(0, pWindow.get(), [&] { pWindow->clearDataTriggered(); });
    QTimer::singleShot(3000, &Loop, [&] { Loop.exit(99); });
    // Enter must have meant No: a Yes would have quit with another code before the timer's 99.
    EXPECT_EQ(Loop.exec(), 99);
    // Takes out the mark for the keyboard shortcut that the button's text may carry. If no box had
    // appeared, the text would be empty and the test would fail here.
    EXPECT_EQ(strDefault.remove('&'), "No");
    for (const char *cpName : {"current.m3u8", "library.xml", "settings.xml"})
        EXPECT_TRUE(clFileIO::Exists(File(cpName).c_str())) << cpName;
}

TEST_F(WindowFiles, ClearDataThatCannotDeleteEndsWithOne)
{
    pWindow->initialize();
    // A folder with something in it cannot be deleted as a file, not even by root.
    clFileIO::Delete(File("library.xml").c_str());
    ::mkdir(File("library.xml").c_str(), 0700);
    // The folder in place of "library.xml" now has content, which makes its deletion fail.
    Write(File("library.xml") + "/inside", "x");
    eNextButton = QMessageBox::Yes;
    QEventLoop Loop;
    QTimer::singleShot(0, pWindow.get(), [&] { pWindow->clearDataTriggered(); });
    QTimer::singleShot(3000, &Loop, [&] { Loop.exit(99); });
    // The program still quits, and the exit code tells the outcomes apart: 1 for a file that could
    // not be deleted, 0 for success, 99 for no quit at all.
    EXPECT_EQ(Loop.exec(), 1);
}

// Uses windows of its own, since the paths are worked out from the environment in the constructor
// and the fixture's window has had its paths replaced.
TEST_F(WindowFiles, TheDataFolderFollowsTheXdgRule)
{
    struct Case {
        const char *cpData; // null: unset
        bool bUnderHome;
    };
    const std::string strHome = Root / "home";
    // Puts the home folder inside the temporary one, so the cases that fall back to it leave the
    // real one alone.
    clScopedEnv Home("HOME", strHome.c_str());
    const std::string strData = Root / "xdg";
    // Only an absolute path is taken as given. Unset, empty and relative values all lead to
    // ".local/share" under the home folder.
    for (const Case &C : {Case{strData.c_str(), false}, Case{nullptr, true}, Case{"", true},
                          Case{"relative", true}}) {
        SCOPED_TRACE(C.cpData == nullptr ? "unset" : C.cpData);
        // Declared before the window, so the variable is in force when the constructor reads it.
        const clScopedEnv Data("XDG_DATA_HOME", C.cpData);
        clMainWindow Window(QStringList{"Aurivale-desktop"});
        const std::string strExpected =
            (C.bUnderHome ? strHome + "/.local/share" : strData) + "/Aurivale/";
        EXPECT_EQ(std::string(Window.paths().strDataPath.c_str()), strExpected);
        EXPECT_EQ(std::string(Window.paths().strSettingsPath.c_str()),
                  strExpected + "settings.xml");
        EXPECT_EQ(std::string(Window.paths().strLibraryPath.c_str()), strExpected + "library.xml");
        struct stat Info;
        // The test itself makes neither "home" nor "xdg", so the folder's existence shows that the
        // constructor created the whole path, parents included.
        EXPECT_EQ(::stat(strExpected.c_str(), &Info), 0);
    }
}
