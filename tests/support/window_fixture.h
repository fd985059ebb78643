#pragma once
// WindowFixture: what every main-window test sets up the same way. The test
// program's QApplication in the fusion style under the names the program runs
// with (the window's Qt settings file follows them), the MMCSS registration
// refused and the ALSA cards hidden (the capture endpoint is the one output
// device), and a main window whose data folder, "settings.xml" and
// "library.xml" are in the fresh folder Root. A test fixture derives from it
// and calls SetUpApplication, MakeWindow and EndWindow where its own set-up
// and tear-down need them.
#include <QApplication>
#include <QStringList>

#include <memory>

#include "gui/mainwindow.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

class WindowFixture {
public:
    WindowFixture() = default;
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    // The application and the system hooks; cpVersion, when given, is the
    // application's version (the one the window reports).
    static void SetUpApplication(const char *cpVersion = nullptr)
    {
        QApplication &Application = test_qt_application();
        QApplication::setStyle("fusion");
        Application.setOrganizationName("Virelmont");
        Application.setApplicationName("Aurivale Desktop");
        if (cpVersion != nullptr) Application.setApplicationVersion(cpVersion);
        mmcss_test_refuse(true);
        wasapi_test_hide(true, false);
    }
    // A new window with the program's path alone as its command line, its
    // files in Root; not initialised.
    clMainWindow &MakeWindow()
    {
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        UseRoot(*pWindow);
        return *pWindow;
    }
    // Points the window's data folder, settings file and library file at Root.
    void UseRoot(clMainWindow &Window) const
    {
        clWindowPaths &Paths = Window.pathsForTest();
        Paths.strDataPath = (Root.Path() + "/").c_str();
        Paths.strSettingsPath = (Root / "settings.xml").c_str();
        Paths.strLibraryPath = (Root / "library.xml").c_str();
    }
    // The window's end as at quit (appAboutToQuit, then deleted; nothing
    // without one) and the system hooks back as they were.
    void EndWindow()
    {
        if (pWindow) pWindow->appAboutToQuit();
        pWindow.reset();
        mmcss_test_refuse(false);
        wasapi_test_reset();
    }

    TempDir Root;
    std::unique_ptr<clMainWindow> pWindow;
};
