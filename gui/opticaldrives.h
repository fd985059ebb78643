#pragma once
// The optical drives of this machine as the CD source names them: the drive
// nodes "/dev/sr0", "/dev/sr1", ... that are present now.
#include <vector>

#include "foundation/text.h"

// The drive nodes present, in number order ("/dev/sr2" before "/dev/sr10");
// empty when there is none. Looks at nodes 0 to 255 only; never throws.
std::vector<clString> listOpticalDrives();

// For tests: the folder searched instead of "/dev" (an empty one restores
// "/dev"). Process-wide.
void setOpticalDriveFolder(const clString &strFolder);
