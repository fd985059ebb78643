#pragma once
// The Qt side of GUI tests: the user's data and configuration folders moved
// into a fresh folder (so no test touches the user's files), and the one
// QApplication a test program needs. Tests without a display run on Qt's
// offscreen platform unless the environment chose another one (the screenshot
// tests run under xvfb-run with "xcb").
#include <QApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

// XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR (private, 0700: Qt warns
// about a missing or open one) inside a TempDir for the object's life.
class QtTestDirs {
public:
    QtTestDirs()
        : Data(Root / "data"), Config(Root / "config"), Runtime(Root / "runtime"),
          DataEnv("XDG_DATA_HOME", Data.c_str()), ConfigEnv("XDG_CONFIG_HOME", Config.c_str()),
          RuntimeEnv("XDG_RUNTIME_DIR", Runtime.c_str())
    {
        ::mkdir(Data.c_str(), 0700);
        ::mkdir(Config.c_str(), 0700);
        ::mkdir(Runtime.c_str(), 0700);
        ::chmod(Runtime.c_str(), 0700);
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (std::getenv("QT_QUICK_BACKEND") == nullptr) ::setenv("QT_QUICK_BACKEND", "software", 1);
    }
    QtTestDirs(const QtTestDirs &) = delete;
    QtTestDirs &operator=(const QtTestDirs &) = delete;

    // The program's data folder under XDG_DATA_HOME ("<data>/Aurivale"), not created.
    std::string AppData() const { return Data + "/Aurivale"; }

    TempDir Root;
    const std::string Data;
    const std::string Config;
    const std::string Runtime;

private:
    clScopedEnv DataEnv;
    clScopedEnv ConfigEnv;
    clScopedEnv RuntimeEnv;
};

// The test program's one QApplication (made at the first call, with the test
// folders above, and kept until the program ends). The application is never
// destroyed (Qt's teardown at exit is not safe after the tests), but its
// folders are removed when the program ends, by the process that made them
// (a forked child that exits leaves them).
inline QApplication &test_qt_application()
{
    struct clHolder {
        QtTestDirs Dirs;
        int iArgc = 1;
        char szName[16] = "aurivale-test";
        char *apArgv[2] = {szName, nullptr};
        std::unique_ptr<QApplication> pApplication;
    };
    static clHolder *pHolder = [] {
        clHolder *pNew = new clHolder;
        pNew->pApplication = std::make_unique<QApplication>(pNew->iArgc, pNew->apArgv);
        static const pid_t pidOwner = ::getpid();
        std::atexit([] {
            if (::getpid() == pidOwner) pHolder->Dirs.Root.Remove();
        });
        return pNew;
    }();
    return *pHolder->pApplication;
}
