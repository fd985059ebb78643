// The process-wide objects, defined in their construction order.
#include "gui/processwide.h"

clString g_strDataPath;
clString g_strSettingsPath;
clString g_strLibraryPath;
std::vector<clString> g_vecFileList;
