#pragma once
// clDirEntry reads a folder of the file system into a tree of owned objects:
// one clDirEntry per folder, one clFileEntry per regular file, each level
// keyed by name in byte order (capitals before lower-case letters). Entries
// are snapshots; nothing follows later changes of the file system.
//
// The full path of a file in an entry that was read is the entry's strPath
// followed by the file's strName.
//
// No lock: one thread builds and reads a tree; the static helpers keep no
// state and may run on any thread.
#include <cstdint>
#include <map>

#include "foundation/exception.h"
#include "foundation/text.h"

class clFileEntry {
public:
    clFileEntry() : size(0) {}
    clFileEntry(const clString &strFileName, int64_t llSize) : strName(strFileName), size(llSize) {}
    virtual ~clFileEntry() {}

    clString strName;
    // Bytes, as the listing reported them (symbolic links followed).
    int64_t size;
};

class clDirEntry {
public:
    // A root: empty name and path, nothing listed.
    clDirEntry();
    // An entry named strEntryName in the folder strFolder; strPath becomes
    // the folder followed by "/".
    clDirEntry(const clString &strEntryName, const clString &strFolder);
    // Deletes the subtree; never throws.
    virtual ~clDirEntry();

    clDirEntry(const clDirEntry &) = delete;
    clDirEntry &operator=(const clDirEntry &) = delete;

    // Reads the folder's entries into this entry, one level deep: subfolders
    // (symbolic links to folders included) into mapDirs, unread; regular
    // files (links to them included) into mapFiles. Devices, pipes, sockets
    // and dangling links are skipped; hidden entries are read. strPath
    // becomes strFolder followed by "/" (no second "/" when strFolder ends
    // in one); an empty strFolder lists nothing. Throws clXDirTree when the
    // folder cannot be opened, read or closed; entries read before a failure
    // stay in the maps.
    void ReadDir(const clString &strFolder);
    // As ReadDir, and reads every subfolder the same way, to any depth. A
    // folder that cannot be opened is left empty without a failure; a read
    // or close failure throws and ends the whole walk, leaving what was read.
    // A folder already walked (same device and inode: an ancestor, or one
    // reached through another link) is listed but left empty, with a '!' log
    // line, so cycles end and no folder's files are listed twice.
    void ReadTree(const clString &strFolder);
    // Deletes every subfolder entry and file entry; strName and strPath stay.
    void Clear();

    // The path as the platform takes it: unchanged on POSIX. Throws
    // clXDirTree for a null cpPath.
    static clString TransformPath(const char *cpPath);
    // True when the path names a regular file (links followed); false for an
    // empty or missing path, a folder or a device. Never throws.
    static bool IsFile(const clString &strPath);
    // True when the path names a folder (links followed). Never throws.
    static bool IsDirectory(const clString &strPath);

    clString strName;
    // A folder path ending in "/": the entry's own folder after a read, or
    // the folder that holds it for an unread entry.
    clString strPath;
    std::map<clString, clDirEntry *> mapDirs;
    std::map<clString, clFileEntry *> mapFiles;
};
