#pragma once
// clWindowPaths: where the main window keeps its files and what the command
// line handed it to play. The window fixes them once from the command line and
// the environment (see clMainWindow::paths()).
#include <vector>

#include "foundation/text.h"

struct clWindowPaths {
    // The data folder with a trailing '/', or empty when it can neither be
    // found nor created (the names built from it are then relative).
    clString strDataPath;
    // The settings file: the command line's ".xml" argument, else the data
    // folder's "settings.xml".
    clString strSettingsPath;
    // The data folder's "library.xml".
    clString strLibraryPath;
    // Every command-line argument after the program's path that is neither an
    // option nor a settings or QML file, in command-line order (UTF-8).
    std::vector<clString> vecFileList;
};
