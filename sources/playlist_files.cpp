// clPlaylist: reading M3U, M3U8 and PLS lists from files and streams, with
// nested lists bounded, and writing the list as M3U.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formats/streamreader.h"
#include "foundation/dirtree.h"
#include "foundation/fileio.h"
#include "foundation/ini.h"
#include "foundation/log.h"
#include "sources/playlist.h"

namespace {

void LogError(const std::string &strText)
{
    g_LogFile.Log('#', strText.c_str());
}

// The lists being read on this thread, by identity (device and inode of a
// file, the text of a URL), outermost first.
std::vector<std::string> &ListsBeingRead()
{
    thread_local std::vector<std::string> vecReading;
    return vecReading;
}

// Marks one list as being read for its lifetime; refuses a list already
// being read and a nesting deeper than the bound.
class clListGuard {
public:
    clListGuard(const std::string &strIdentity, const char *cpWhere)
    {
        std::vector<std::string> &vecReading = ListsBeingRead();
        bool bRefused = vecReading.size() >= size_t(clPlaylist::iMaxNesting);
        for (const std::string &strOther : vecReading)
            if (strOther == strIdentity) bRefused = true;
        if (bRefused) throw clXTransport((std::string(cpWhere) + ": nesting refused").c_str());
        vecReading.push_back(strIdentity);
    }
    ~clListGuard() { ListsBeingRead().pop_back(); }
    clListGuard(const clListGuard &) = delete;
    clListGuard &operator=(const clListGuard &) = delete;
};

// A file's identity for the nesting guard; its path when it cannot be read.
std::string FileIdentity(const char *cpPath)
{
    struct stat Stat;
    if (stat(cpPath, &Stat) != 0) return std::string("path:") + cpPath;
    return "file:" + std::to_string(Stat.st_dev) + ":" + std::to_string(Stat.st_ino);
}

// The folder of a list file's path, ending in '/'; empty without one.
std::string FolderOf(const clString &strPath)
{
    const std::string strText = strPath.c_str();
    const size_t uSlash = strText.rfind('/');
    return uSlash == std::string::npos ? std::string() : strText.substr(0, uSlash + 1);
}

// The location without a leading "file://", else without "file:".
std::string StripFileScheme(const std::string &strURI)
{
    if (strURI.compare(0, 7, "file://") == 0) return strURI.substr(7);
    if (strURI.compare(0, 5, "file:") == 0) return strURI.substr(5);
    return strURI;
}

// An absolute form of a local path: relative paths against the current
// directory.
std::string AbsolutePath(const std::string &strPath)
{
    if (strPath.empty() || strPath[0] == '/') return strPath;
    char szDir[4096];
    if (getcwd(szDir, sizeof(szDir)) == nullptr) return strPath;
    return std::string(szDir) + "/" + strPath;
}

// A text for an "#EXTINF:" line: line breaks and NUL would split the line.
std::string OneLine(const clString &strText)
{
    std::string strLine = strText.c_str();
    for (char &c : strLine)
        if (c == '\r' || c == '\n') c = ' ';
    return strLine;
}

} // namespace

void clPlaylist::ReadListFile(const char *cpPath, clAlloc &Bytes)
{
    clFileIO File(cpPath, 0, clFileIO::openSequential);
    const int64_t llSize = File.Size();
    if (llSize < 0 || static_cast<uint64_t>(llSize) > uMaxListSize)
        throw clXTransport("playlist too large");
    Bytes.SetSize(static_cast<size_t>(llSize));
    const uint64_t uRead =
        llSize > 0 ? File.Read(Bytes.GetPtr(), static_cast<uint64_t>(llSize)) : 0;
    // A file that shrank since its size was taken keeps what it still had.
    if (uRead < static_cast<uint64_t>(llSize)) Bytes.Resize(static_cast<size_t>(uRead));
}

void clPlaylist::ReadListStream(clStreamReader &Stream, clAlloc &Bytes, const char *cpWhere)
{
    // Read to the end in pieces: the size a server states may be missing or
    // wrong, and must not decide an allocation.
    std::string strData;
    char aPiece[65536];
    for (;;) {
        const size_t uGot = Stream.Read(aPiece, sizeof(aPiece));
        if (uGot == 0) break;
        strData.append(aPiece, uGot);
        if (strData.size() > uMaxListSize)
            throw clXTransport((std::string(cpWhere) + ": playlist too large").c_str());
    }
    Bytes.SetSize(strData.size());
    if (!strData.empty()) std::memcpy(Bytes.GetPtr(), strData.data(), strData.size());
}

bool clPlaylist::AddListLine(const clString &strLine, const clString &strBase, bool bRemote,
                             const char *cpWhere)
{
    const std::string strText = strLine.c_str();
    if (strText.compare(0, 5, "http:") == 0) return AddURI(strText.c_str(), false);
    if (bRemote) {
        // A list from the web never names a local file, device or service.
        g_LogFile.Log('!', (std::string(cpWhere) +
                            ": local location in a remote list refused: " + strText.substr(0, 200))
                               .c_str());
        return false;
    }
    // Locations of other programs' lists are relative to the list's folder.
    if (strText.compare(0, 5, "file:") != 0 && strText[0] != '/' && !strBase.IsEmpty())
        return AddURI((FolderOf(strBase) + strText).c_str(), false);
    return AddURI(strText.c_str(), false);
}

bool clPlaylist::LoadM3UBytes(clAlloc &Bytes, const clString &strBase, bool bRemote)
{
    bool bAdded = false;
    try {
        for (const clString &strLine : clString::SplitLines(Bytes)) {
            if (strLine.StartsWith("#")) continue;
            if (AddListLine(strLine, strBase, bRemote, "clPlaylist::LoadM3U()")) bAdded = true;
        }
    } catch (const std::exception &X) {
        LogError(std::string("clPlaylist::LoadM3U(): ") + X.what());
        return false;
    }
    return bAdded;
}

bool clPlaylist::LoadPLSBytes(clAlloc &Bytes, const clString &strBase, bool bRemote)
{
    bool bAdded = false;
    try {
        clIniFile Ini;
        Ini.Parse(Bytes, true);
        const auto itSection = Ini.mapSections.find(clString("playlist"));
        if (itSection == Ini.mapSections.end())
            throw clXString("clString::ToUInt(): not an integer");
        const auto itCount = itSection->second.mapKeys.find(clString("numberofentries"));
        if (itCount == itSection->second.mapKeys.end())
            throw clXString("clString::ToUInt(): not an integer");
        const uint32_t uCount = itCount->second.ToUInt();
        // Only the "file<N>" keys present are visited, in the order of N:
        // a count far beyond them costs nothing.
        std::map<uint32_t, clString> mapFiles;
        for (const auto &Key : itSection->second.mapKeys) {
            const std::string strKey = Key.first.c_str();
            if (strKey.compare(0, 4, "file") != 0 || strKey.size() < 5 || strKey.size() > 14 ||
                strKey[4] == '0')
                continue;
            if (strKey.find_first_not_of("0123456789", 4) != std::string::npos) continue;
            const unsigned long long ullNumber = std::stoull(strKey.substr(4));
            if (ullNumber >= 1 && ullNumber <= uCount)
                mapFiles.emplace(static_cast<uint32_t>(ullNumber), Key.second);
        }
        for (const auto &File : mapFiles) {
            if (File.second.IsEmpty()) continue;
            if (AddListLine(File.second, strBase, bRemote, "clPlaylist::LoadPLS()")) bAdded = true;
        }
    } catch (const std::exception &X) {
        LogError(std::string("clPlaylist::LoadPLS(): ") + X.what());
        return false;
    }
    return bAdded;
}

bool clPlaylist::LoadM3U(const char *cpPath)
{
    try {
        clListGuard Guard(FileIdentity(cpPath), "clPlaylist::LoadM3U()");
        clAlloc Bytes;
        ReadListFile(cpPath, Bytes);
        return LoadM3UBytes(Bytes, clString(AbsolutePath(cpPath).c_str()), false);
    } catch (const std::exception &X) {
        LogError(std::string("clPlaylist::LoadM3U(\"") + cpPath + "\"): " + X.what());
    }
    return false;
}

bool clPlaylist::LoadPLS(const char *cpPath)
{
    try {
        clListGuard Guard(FileIdentity(cpPath), "clPlaylist::LoadPLS()");
        clAlloc Bytes;
        ReadListFile(cpPath, Bytes);
        return LoadPLSBytes(Bytes, clString(AbsolutePath(cpPath).c_str()), false);
    } catch (const std::exception &X) {
        LogError(std::string("clPlaylist::LoadPLS(\"") + cpPath + "\"): " + X.what());
    }
    return false;
}

bool clPlaylist::Open(const char *cpPath)
{
    Close();
    const clString strPath(cpPath);
    if (strPath.IsEmpty()) return true;
    if (strPath.EndsWithNoCase(".m3u") || strPath.EndsWithNoCase(".m3u8")) return LoadM3U(cpPath);
    if (strPath.EndsWithNoCase(".pls")) return LoadPLS(cpPath);
    return false;
}

bool clPlaylist::LoadListStream(clStreamReader *pNewStream, bool bM3U, const char *cpWhere)
{
    std::unique_ptr<clStreamReader> pStream(pNewStream);
    const clString strName = pStream->strName;
    const bool bRemote = pStream->IsStream();
    clListGuard Guard(bRemote ? std::string("url:") + strName.c_str()
                              : FileIdentity(StripFileScheme(strName.c_str()).c_str()),
                      bM3U ? "clPlaylist::LoadM3U()" : "clPlaylist::LoadPLS()");
    clAlloc Bytes;
    ReadListStream(*pStream, Bytes, cpWhere);
    pStream->Close();
    pStream.reset();
    const clString strBase =
        bRemote ? strName : clString(AbsolutePath(StripFileScheme(strName.c_str())).c_str());
    return bM3U ? LoadM3UBytes(Bytes, strBase, bRemote) : LoadPLSBytes(Bytes, strBase, bRemote);
}

bool clPlaylist::OpenURI(clStreamReader *pNewStream)
{
    std::unique_ptr<clStreamReader> pStream(pNewStream);
    try {
        Close();
        if (!pStream) return false;
        const clString strName = pStream->strName;
        const char *cpType = pStream->GetContentType();
        const std::string strType = cpType != nullptr ? cpType : "";
        if (strName.EndsWithNoCase(".m3u") || strName.EndsWithNoCase(".m3u8") ||
            strType == "application/x-mpegurl")
            return LoadListStream(pStream.release(), true, "clPlaylist::OpenURI()");
        if (strName.EndsWithNoCase(".pls") || strType == "audio/x-scpls")
            return LoadListStream(pStream.release(), false, "clPlaylist::OpenURI()");
        pStream->Close();
        return false;
    } catch (const std::exception &X) {
        LogError(std::string("clPlaylist::OpenURI(): ") + X.what());
    }
    return false;
}

bool clPlaylist::Save(const char *cpPath)
{
    if (cpPath == nullptr || *cpPath == '\0') return false;
    std::string strFile;
    {
        clSafeMutex SafeMutex(Mutex);
        strFile = "#EXTM3U\r\n";
        for (const clPlaylistEntry &Entry : dequeEntries) {
            std::string strLocation = StripFileScheme(Entry.strURI.c_str());
            if (strLocation.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
                g_LogFile.Log('!', (std::string("clPlaylist::Save(): location with a line break "
                                                "left out: ") +
                                    OneLine(Entry.strURI).substr(0, 200))
                                       .c_str());
                continue;
            }
            // A relative local path is written as the absolute path it names,
            // so that reading the list back (against its folder) finds it.
            if (strLocation.compare(0, 5, "http:") != 0) strLocation = AbsolutePath(strLocation);
            if (!Entry.strArtist.IsEmpty() && !Entry.strName.IsEmpty()) {
                char szSeconds[32];
                std::snprintf(szSeconds, sizeof(szSeconds), "%u",
                              static_cast<unsigned>(Entry.dLength + 0.5));
                strFile += std::string("#EXTINF:") + szSeconds + "," + OneLine(Entry.strArtist) +
                           " - " + OneLine(Entry.strName) + "\r\n";
            }
            strFile += strLocation + "\r\n";
        }
    }
    // Written beside the target and renamed over it, so that a failed write
    // (a full disk) keeps the old list.
    const std::string strTemp = std::string(cpPath) + ".tmp" + std::to_string(getpid());
    try {
        {
            clFileIO File(strTemp.c_str(), 1,
                          clFileIO::openCreate | clFileIO::openTruncate |
                              clFileIO::openWriteThrough);
            File.Write(strFile.data(), strFile.size());
        }
        if (std::rename(strTemp.c_str(), cpPath) != 0)
            throw clXFileIO("clPlaylist::Save(): rename()", errno);
        return true;
    } catch (const std::exception &X) {
        g_LogFile.Log('#',
                      (std::string("clPlaylist::Save(\"") + cpPath + "\"): " + X.what()).c_str());
    }
    std::remove(strTemp.c_str());
    return false;
}
