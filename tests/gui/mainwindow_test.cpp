// The main window's construction: the command line as the listener typed it,
// the data folder and the file names built from it, and the native handle
// the ASIO output hands its driver.
#include "gui/mainwindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "outputs/Win/ASIO/mainwindow.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

// Copies the window's file list in its order, so one vector comparison checks count, order and
// content, empty strings included.
std::vector<std::string> FileList(const clMainWindow &Window)
{
    std::vector<std::string> vecFiles;
    for (const clString &strFile : Window.paths().vecFileList)
        vecFiles.push_back(strFile.c_str());
    return vecFiles;
}

// Each test may change XDG_DATA_HOME and constructs windows that set the global hMainWindow. Both
// outlive a test, so the fixture puts them back.
class WindowConstruction : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A Qt widget can only be constructed once an application object exists, so this comes
        // before any window.
        test_qt_application();
        const char *cpData = std::getenv("XDG_DATA_HOME");
        // Copied into a string because a later setenv may invalidate the pointer getenv returned.
        // An unset variable is kept as "" and comes back as an empty value.
        strSavedData = cpData != nullptr ? cpData : "";
    }
    void TearDown() override
    {
        ::setenv("XDG_DATA_HOME", strSavedData.c_str(), 1);
        // The test's windows are locals and already destroyed here, so their handle must not stay
        // behind for the next test.
        hMainWindow = nullptr;
    }
    std::string strSavedData;
};

} // namespace

TEST_F(WindowConstruction, TheCommandLineAsOneTable)
{
    // The variable must be set at this point: a std::string cannot be built from a null pointer.
    const std::string strData = std::string(std::getenv("XDG_DATA_HOME")) + "/Aurivale/";
    struct Case {
        QStringList listArguments; // after the program's path
        const char *cpBackend;
        // 0 without an option, 1 for "--maximized", 2 for "--fullscreen"; with both, the later one
        // wins.
        int iStartMode;
        bool bSkipState;
        std::string strSettings; // empty: the data folder's "settings.xml"
        const char *cpQml;       // null: the built-in scene
        std::vector<std::string> vecFiles;
    };
    // Options match by exact case, so "--WASAPI" ends up as a file name, while the ".xml" and
    // ".qml" endings match in either case. Of two backends the last counts: "--asio", "--net"
    // gives "network".
    const std::vector<Case> vecCases = {
        {{}, "", 0, false, "", nullptr, {}},
        {{"--WASAPI"}, "", 0, false, "", nullptr, {"--WASAPI"}},
        {{"--wasapi"}, "wasapi", 0, false, "", nullptr, {}},
        {{"--alsa"}, "alsa", 0, false, "", nullptr, {}},
        {{"--oss"}, "oss", 0, false, "", nullptr, {}},
        {{"--coreaudio"}, "coreaudio", 0, false, "", nullptr, {}},
        {{"/conf/MY.XML"}, "", 0, false, "/conf/MY.XML", nullptr, {}},
        // The ".xml" test comes before the ".qml" test.
        {{"file:///conf/a.xml"}, "", 0, false, "file:///conf/a.xml", nullptr, {}},
        {{"file:///x/scene.QML"}, "", 0, false, "", "file:///x/scene.QML", {}},
        // A scene must be a file URL.
        {{"/x/scene.qml"}, "", 0, false, "", nullptr, {"/x/scene.qml"}},
        {{"file:///music/a.flac", "http://radio.example/stream"},
         "",
         0,
         false,
         "",
         nullptr,
         {"file:///music/a.flac", "http://radio.example/stream"}},
        {{"--asio", "--net"}, "network", 0, false, "", nullptr, {}},
        {{"--fullscreen", "--maximized"}, "", 1, false, "", nullptr, {}},
        {{"--maximized", "--fullscreen"}, "", 2, false, "", nullptr, {}},
        {{"--nostate"}, "", 0, true, "", nullptr, {}},
        {{"", "/no/such/file.wav", "Ünïcode ♪.flac"},
         "",
         0,
         false,
         "",
         nullptr,
         {"", "/no/such/file.wav", "Ünïcode ♪.flac"}},
    };
    for (const Case &C : vecCases) {
        SCOPED_TRACE(C.listArguments.join(' ').toStdString());
        QStringList listArguments = C.listArguments;
        // The constructor expects the program's path first, as in argv; the expected file lists
        // show that it is not taken for a file.
        listArguments.prepend("/usr/bin/Aurivale-desktop");
        // Destroyed at the end of each pass, so the cases never have two windows alive at once.
        clMainWindow Window(listArguments);
        EXPECT_STREQ(Window.backendName().c_str(), C.cpBackend);
        EXPECT_EQ(Window.startMode(), C.iStartMode);
        EXPECT_EQ(Window.skipState(), C.bSkipState);
        EXPECT_EQ(std::string(Window.paths().strSettingsPath.c_str()),
                  C.strSettings.empty() ? strData + "settings.xml" : C.strSettings);
        // A settings file on the command line moves only the settings path; the library stays in
        // the data folder.
        EXPECT_EQ(std::string(Window.paths().strLibraryPath.c_str()), strData + "library.xml");
        EXPECT_EQ(std::string(Window.paths().strDataPath.c_str()), strData);
        EXPECT_EQ(Window.fullScreenQmlFile(),
                  C.cpQml == nullptr ? QString("qrc:/files/qml/FullScreen.qml") : QString(C.cpQml));
        // Names are kept unchecked and in order: the empty one and the missing file are still
        // listed.
        EXPECT_EQ(FileList(Window), C.vecFiles);
    }
}

TEST_F(WindowConstruction, ADataFolderThatCannotBeCreatedGivesRelativeNames)
{
    // A regular file where a folder of the path must be: not even root can
    // create the folder below it.
    TempDir Root;
    TempDir::WriteBytes(Root / "plain", "x");
    ::setenv("XDG_DATA_HOME", (Root / "plain").c_str(), 1);
    // The variable has to be changed before this line, since the paths are built during
    // construction.
    clMainWindow Window(QStringList{"Aurivale-desktop"});
    // With an empty folder prefix the two names below stay bare and resolve against the working
    // directory.
    EXPECT_STREQ(Window.paths().strDataPath.c_str(), "");
    EXPECT_STREQ(Window.paths().strSettingsPath.c_str(), "settings.xml");
    EXPECT_STREQ(Window.paths().strLibraryPath.c_str(), "library.xml");
}

TEST_F(WindowConstruction, TheNativeHandleIsPublishedForTheAsioOutput)
{
    // Cleared first, so a non-null value below can only come from this window's constructor.
    hMainWindow = nullptr;
    clMainWindow Window(QStringList{"Aurivale-desktop"});
    ASSERT_NE(hMainWindow.load(), nullptr);
    EXPECT_EQ(hMainWindow.load(), reinterpret_cast<void *>(Window.winId()));
    EXPECT_EQ(clMainWindow::instance(), &Window);
    EXPECT_TRUE(Window.acceptDrops());
}
