// Fuzz target playlist: clPlaylist::Open on an M3U, M3U8 or PLS file from
// anywhere (the first input byte picks the kind, the rest is the list). The
// list lies in a folder of its own with one playable WAV file ("a.wav",
// written by the project's WAV writer) and a nested list "n.m3u" naming
// "a.wav" and the list being read. Locations of the web are defused ("http:"
// becomes "htxp:"), so nothing is ever fetched. Open never throws; the
// entries are bounded by the list's lines, none holds a line break, none is a
// list itself (nested lists are read, a list inside itself is refused).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/support/check.h"
#include "sources/playlist.h"
#include "tests/support/audio_file_writer.h"

namespace {

const size_t uMaxInput = 64 * 1024;

// The list's folder, removed with the program's statics at exit.
class ListFolder {
public:
    ListFolder() : strDir("/tmp/aurivale-fuzz-playlist-" + std::to_string(getpid()))
    {
        mkdir(strDir.c_str(), 0700);
        audiofile::stWavSpec Spec;
        Spec.uFrames = 64;
        Write("a.wav", audiofile::WavFile(Spec));
    }
    ~ListFolder()
    {
        for (const char *cpName : {"a.wav", "n.m3u", "list.m3u", "list.m3u8", "list.pls"})
            unlink(Path(cpName).c_str());
        rmdir(strDir.c_str());
    }
    ListFolder(const ListFolder &) = delete;
    ListFolder &operator=(const ListFolder &) = delete;
    void Write(const char *cpName, const std::string &strBytes) const
    {
        std::ofstream(strDir + "/" + cpName, std::ios::binary | std::ios::trunc)
            .write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    }
    std::string Path(const char *cpName) const { return strDir + "/" + cpName; }

private:
    std::string strDir;
};

bool HasLineBreak(const char *cpText)
{
    return cpText != nullptr && (std::strchr(cpText, '\n') != nullptr || std::strchr(cpText, '\r'));
}

bool IsList(const clString &strURI)
{
    return strURI.EndsWithNoCase(".m3u") || strURI.EndsWithNoCase(".m3u8") ||
           strURI.EndsWithNoCase(".pls");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    static ListFolder Folder;
    if (uSize < 1 || uSize > uMaxInput) return 0;
    const char *const aNames[] = {"list.m3u", "list.m3u8", "list.pls"};
    const char *cpName = aNames[pData[0] % 3];
    std::string strList(reinterpret_cast<const char *>(pData + 1), uSize - 1);
    for (size_t i = strList.find("http:"); i != std::string::npos; i = strList.find("http:", i))
        strList[i + 2] = 'x';
    size_t uLines = 1;
    for (char c : strList)
        if (c == '\n' || c == '\r' || c == '\0') ++uLines;
    // Only this input's list is there: no other list of an earlier input.
    for (const char *cpOther : aNames)
        if (cpOther != cpName) unlink(Folder.Path(cpOther).c_str());
    Folder.Write(cpName, strList);
    // The nested list names the list being read, which it must refuse.
    Folder.Write("n.m3u", std::string("#EXTM3U\na.wav\n") + cpName + "\n");

    clPlaylist List;
    const bool bOpened = List.Open(Folder.Path(cpName).c_str());
    const uint32_t uCount = List.GetLastTrack();
    FuzzRequire(bOpened || uCount == 0, "a list that fails to load leaves no entry");
    FuzzRequire(uCount <= uLines, "every entry comes from a line of the list");
    for (uint32_t n = 1; n <= uCount; ++n) {
        const clString strURI = List.GetTrackURI(n);
        FuzzRequire(!HasLineBreak(strURI.c_str()), "no entry's location holds a line break");
        FuzzRequire(!HasLineBreak(List.GetTrackName(n)), "no entry's name holds a line break");
        FuzzRequire(!HasLineBreak(List.GetTrackArtist(n)), "no entry's artist holds a line break");
        FuzzRequire(!IsList(strURI), "a nested list is read, never kept as an entry");
    }
    return 0;
}
