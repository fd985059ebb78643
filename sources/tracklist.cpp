// clAudioTransport: track lists built from a file or a folder, the folder's
// cover picture, and the play order by track number and file name.
#include <cstdio>
#include <map>
#include <string>

#include "foundation/dirtree.h"
#include "foundation/failure.h"
#include "foundation/fileio.h"
#include "foundation/log.h"
#include "sources/transport.h"

namespace {

// Logs one skipped cover picture with mark '!'.
void LogPictureSkipped(const clString &strPath, const char *cpReason)
{
    const std::string strText = std::string("clAudioTransport::BuildTrackList(): cover image \"") +
                                strPath.c_str() + "\" skipped: " + cpReason;
    g_LogFile.Log('!', strText.c_str());
}

} // namespace

// Returns true only when the whole picture was read. The three picture members are set after the
// last check, so a failure leaves them as they were and BuildTrackList can try the next candidate.
bool clAudioTransport::ReadFolderPicture(const clString &strPath, uint32_t uType)
{
    try {
        // Read, never mapped: a file truncated by another program while it
        // is mapped raises SIGBUS.
        clFileIO File(strPath.c_str(), 0, clFileIO::openSequential);
        const int64_t llSize = File.Size();
        if (llSize <= 0) {
            LogPictureSkipped(strPath, "empty file");
            return false;
        }
        if (static_cast<uint64_t>(llSize) > uMaxPictureSize) {
            LogPictureSkipped(strPath, "larger than 64 MiB");
            return false;
        }
        const uint64_t uSize = static_cast<uint64_t>(llSize);
        clSharedArray Picture = clSharedArray::Allocate(uSize);
        // Catches a file that shrank after its size was taken.
        if (File.Read(Picture.GetWritable(), uSize) != uSize) {
            LogPictureSkipped(strPath, "file shorter than its size");
            return false;
        }
        pPicture = Picture;
        uPictureSize = static_cast<uint32_t>(uSize);
        uPictureType = uType;
        return true;
    } catch (...) {
        // An unreadable or unallocatable cover is only logged, so it never stops the building of
        // the track list.
        LogPictureSkipped(strPath, CurrentFailureText().c_str());
    }
    return false;
}

void clAudioTransport::BuildTrackList(const char *cpPath)
{
    ClearTracks();
    if (cpPath == nullptr || *cpPath == '\0') return;

    const clString strPath(cpPath);
    // A single file keeps its whole path as its name and strFolder stays empty, so that strFolder
    // + strFile is the full path in both cases.
    if (clDirEntry::IsFile(strPath) && IsSupported(clString(), strPath)) {
        vecTracks.emplace_back(strPath);
        return;
    }

    clDirEntry Dir;
    Dir.ReadDir(strPath);
    strFolder = Dir.strPath;
    for (const auto &File : Dir.mapFiles) {
        const clString &strName = File.first;
        if (IsSupported(strFolder, strName)) {
            vecTracks.emplace_back(strName);
            continue;
        }
        // The first cover read successfully wins; later candidates are not opened.
        if (uPictureType != TrackPictureNone) continue;
        clString strLower(strName);
        strLower.ToLower();
        if (!strLower.Contains("cover") && !strLower.Contains("folder")) continue;
        if (strLower.EndsWith(".jpg") || strLower.EndsWith(".jpeg"))
            ReadFolderPicture(strFolder + strName, TrackPictureJPEG);
        else if (strLower.EndsWith(".png"))
            ReadFolderPicture(strFolder + strName, TrackPicturePNG);
    }
}

// Sorts through a map whose key is the track number as eight hex digits followed by the file name.
// The fixed width makes text order equal number order: 2 gives "00000002" and 10 gives "0000000a",
// which sorts behind it. Tracks without a number have 0 and come first, by name. Entries with the
// same number and name collapse into one.
void clAudioTransport::SortTracks()
{
    std::map<std::string, clTrack> mapSorted;
    for (const clTrack &Track : vecTracks) {
        char szNumber[16];
        std::snprintf(szNumber, sizeof(szNumber), "%08x", Track.Info.uNumber);
        // std::string compares as unsigned bytes, the order the keys need.
        mapSorted.emplace(std::string(szNumber) + Track.strFile.c_str(), Track);
    }
    vecTracks.clear();
    vecTracks.reserve(mapSorted.size());
    for (const auto &Entry : mapSorted)
        vecTracks.push_back(Entry.second);
}
