#pragma once
// The process-wide objects the window's code shares: the data folder, the
// settings and library paths and the command-line file list. Constructed
// before main in this order and destroyed after it in the reverse order; the
// log is the foundation's g_LogFile.
#include <vector>

#include "foundation/text.h"

// The data folder with a trailing '/', or empty when it can neither be found
// nor created (the names built from it are then relative).
extern clString g_strDataPath;
// The settings file: the command line's ".xml" argument, else the data
// folder's "settings.xml".
extern clString g_strSettingsPath;
// The data folder's "library.xml".
extern clString g_strLibraryPath;
// Every command-line argument after the program's path that is neither an
// option nor a settings or QML file, in command-line order (UTF-8).
extern std::vector<clString> g_vecFileList;
