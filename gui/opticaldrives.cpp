// The optical drive list: a probe of the numbered drive nodes.
#include "gui/opticaldrives.h"

#include "foundation/fileio.h"

namespace {

clString &DriveFolder()
{
    static clString strFolder("/dev");
    return strFolder;
}

// The kernel numbers SCSI optical drives from 0; 256 covers every minor.
constexpr int kMaxDrives = 256;

} // namespace

std::vector<clString> listOpticalDrives()
{
    std::vector<clString> vecDrives;
    for (int iDrive = 0; iDrive < kMaxDrives; iDrive++) {
        clString strNumber;
        strNumber.FromInt(iDrive);
        const clString strPath = DriveFolder() + "/sr" + strNumber;
        if (clFileIO::Exists(strPath.c_str())) vecDrives.push_back(strPath);
    }
    return vecDrives;
}

void setOpticalDriveFolder(const clString &strFolder)
{
    DriveFolder() = strFolder.IsEmpty() ? clString("/dev") : strFolder;
}
