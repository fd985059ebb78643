// Directory trees: listing one folder or a whole tree into sorted entries.
#include "foundation/dirtree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "foundation/log.h"

namespace {

// A folder by device and inode.
typedef std::pair<dev_t, ino_t> stFolderId;

// strFolder followed by one "/".
clString FolderPath(const clString &strFolder)
{
    const size_t uLength = strFolder.GetLength();
    if (uLength != 0 && strFolder.c_str()[uLength - 1] == '/') return strFolder;
    return strFolder + "/";
}

// Reads the folder into Entry; for a tree, then every subfolder below it.
// setWalked holds every folder the walk has read so far.
void ReadLevel(clDirEntry &Entry, const clString &strFolder, bool bTree,
               std::set<stFolderId> &setWalked)
{
    Entry.Clear();
    Entry.strPath = FolderPath(strFolder);
    if (strFolder.IsEmpty()) return;

    DIR *pDir = opendir(clDirEntry::TransformPath(Entry.strPath.c_str()).c_str());
    if (pDir == nullptr) {
        if (bTree) return;
        throw clXDirTree("clDirEntry::ReadDir(): opendir()");
    }
    // Closes the listing on every way out; a failure to close is reported by
    // the normal path below.
    struct stDirCloser {
        DIR *&pDir;
        ~stDirCloser()
        {
            if (pDir != nullptr) closedir(pDir);
        }
    } Closer{pDir};

    // A folder the walk has read already (an ancestor, or one reached through
    // another link) is listed empty, so that a cycle ends and no folder's
    // files appear twice.
    bool bCycle = false;
    if (bTree) {
        struct stat Stat;
        if (fstat(dirfd(pDir), &Stat) != 0) return;
        if (!setWalked.insert(stFolderId(Stat.st_dev, Stat.st_ino)).second) {
            bCycle = true;
            g_LogFile.Log('!', (std::string("clDirEntry::ReadTree(): ") + Entry.strPath.c_str() +
                                " is a folder already walked; skipped")
                                   .c_str());
        }
    }

    bool bReadError = false;
    while (!bCycle) {
        errno = 0;
        const struct dirent *pRecord = readdir(pDir);
        if (pRecord == nullptr) {
            // The end of the listing leaves errno alone; a failure sets it.
            bReadError = errno != 0;
            break;
        }
        const char *cpName = pRecord->d_name;
        if (std::strcmp(cpName, ".") == 0 || std::strcmp(cpName, "..") == 0) continue;
        // Links are followed; one that leads nowhere (or an entry that went
        // away meanwhile) is skipped.
        struct stat Stat;
        if (fstatat(dirfd(pDir), cpName, &Stat, 0) != 0) continue;
        const clString strEntryName(cpName);
        if (S_ISDIR(Stat.st_mode)) {
            std::unique_ptr<clDirEntry> pSub(new clDirEntry(strEntryName, strFolder));
            if (Entry.mapDirs.emplace(strEntryName, pSub.get()).second) pSub.release();
        } else if (S_ISREG(Stat.st_mode)) {
            std::unique_ptr<clFileEntry> pFile(
                new clFileEntry(strEntryName, static_cast<int64_t>(Stat.st_size)));
            if (Entry.mapFiles.emplace(strEntryName, pFile.get()).second) pFile.release();
        }
    }

    DIR *pClosing = pDir;
    pDir = nullptr;
    const bool bCloseError = closedir(pClosing) != 0;
    if (bReadError)
        throw clXDirTree(bTree ? "clDirEntry::ReadTree(): readdir()"
                               : "clDirEntry::ReadDir(): readdir()");
    if (bCloseError)
        throw clXDirTree(bTree ? "clDirEntry::ReadTree(): closedir()"
                               : "clDirEntry::ReadDir(): closedir()");
    if (!bTree || bCycle) return;

    // Depth first, with the listing closed, so that deep trees do not hold
    // one descriptor per level.
    for (auto &Sub : Entry.mapDirs)
        ReadLevel(*Sub.second, Entry.strPath + Sub.first, true, setWalked);
}

} // namespace

clDirEntry::clDirEntry() {}

clDirEntry::clDirEntry(const clString &strEntryName, const clString &strFolder)
    : strName(strEntryName), strPath(FolderPath(strFolder))
{
}

clDirEntry::~clDirEntry()
{
    try {
        Clear();
    } catch (...) {
    }
}

void clDirEntry::Clear()
{
    for (auto &Sub : mapDirs)
        delete Sub.second;
    mapDirs.clear();
    for (auto &File : mapFiles)
        delete File.second;
    mapFiles.clear();
}

void clDirEntry::ReadDir(const clString &strFolder)
{
    std::set<stFolderId> setWalked;
    ReadLevel(*this, strFolder, false, setWalked);
}

void clDirEntry::ReadTree(const clString &strFolder)
{
    std::set<stFolderId> setWalked;
    ReadLevel(*this, strFolder, true, setWalked);
}

clString clDirEntry::TransformPath(const char *cpPath)
{
    if (cpPath == nullptr) throw clXDirTree("clDirEntry::TransformPath(): cpPath == NULL");
    return clString(cpPath);
}

bool clDirEntry::IsFile(const clString &strPath)
{
    struct stat Stat;
    return !strPath.IsEmpty() && stat(strPath.c_str(), &Stat) == 0 && S_ISREG(Stat.st_mode);
}

bool clDirEntry::IsDirectory(const clString &strPath)
{
    struct stat Stat;
    return !strPath.IsEmpty() && stat(strPath.c_str(), &Stat) == 0 && S_ISDIR(Stat.st_mode);
}
