#pragma once
// Records which files of watched folders are opened (inotify IN_OPEN), so a
// test can tell that an operation opened no file, or none of some folder.
// Events are queued by the kernel when the open happens, so Opened() right
// after the operation sees all of them.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

class OpenWatch {
public:
    OpenWatch() : iFD(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch()
    {
        if (iFD >= 0) close(iFD);
    }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    bool Valid() const { return iFD >= 0; }
    // Watches the files directly inside the folder (and the folder itself).
    bool Add(const std::string &strFolder)
    {
        const int iWatch = inotify_add_watch(iFD, strFolder.c_str(), IN_OPEN);
        if (iWatch < 0) return false;
        mapFolders[iWatch] = strFolder;
        return true;
    }
    // The paths opened since the last call ("<folder>/<name>"; the folder
    // itself for an open of the folder), in the order of the opens.
    std::vector<std::string> Opened()
    {
        std::vector<std::string> vecOpened;
        alignas(inotify_event) char acBuffer[16384];
        for (;;) {
            const ssize_t iRead = read(iFD, acBuffer, sizeof(acBuffer));
            if (iRead <= 0) break;
            for (ssize_t i = 0; i < iRead;) {
                const auto *pEvent = reinterpret_cast<const inotify_event *>(acBuffer + i);
                std::string strPath = mapFolders[pEvent->wd];
                if (pEvent->len > 0) strPath += "/" + std::string(pEvent->name);
                vecOpened.push_back(strPath);
                i += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
        return vecOpened;
    }

private:
    int iFD;
    std::map<int, std::string> mapFolders;
};
