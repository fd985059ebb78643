// The library dialog's working copy of a large library: reading the tree into
// the two maps, writing them back, and the file's write and parse. No peer:
// the listener waits for these when the library dialog opens and closes. Peak
// memory is the process's high-water mark (run one case per process, with
// --benchmark_filter, for the peak of that case alone).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "gui/dialogs/librarydocument.h"

namespace {

// 10,000 folders in an artist/album layout, 12 files each.
void fill_library(clXmlElement &Root)
{
    Root.Clear();
    // Folder numbers run on across artists, ten to each: folder 9999 becomes "Album 9999" under
    // "Artist 999", so there are 1,000 artists and no path occurs twice.
    for (int iFolder = 0; iFolder < 10000; iFolder++) {
        auto *pDirectory = new clXmlElement("directory");
        const std::string strArtist = "Artist " + std::to_string(iFolder / 10);
        pDirectory->SetAttribute(
            "path",
            ("/home/listener/Music/" + strArtist + "/Album " + std::to_string(iFolder)).c_str());
        pDirectory->SetAttribute("artist", strArtist.c_str());
        pDirectory->SetAttribute("album", ("Album " + std::to_string(iFolder)).c_str());
        pDirectory->SetAttribute("genre", "Rock");
        pDirectory->SetAttribute("date", "1999");
        pDirectory->SetAttribute("rate", "44100");
        pDirectory->SetAttribute("bits", "16");
        pDirectory->SetAttribute("channels", "2");
        for (int iFile = 0; iFile < 12; iFile++) {
            auto *pFile = new clXmlElement("file");
            // Numbers start at 1, so the last file of a folder is "12 Song title number 12.flac";
            // with 12 per folder the tree holds 120,000 file elements.
            const std::string strNumber = std::to_string(iFile + 1);
            pFile->SetAttribute("name",
                                (strNumber + " Song title number " + strNumber + ".flac").c_str());
            pFile->SetAttribute("song", ("Song title number " + strNumber).c_str());
            pFile->SetAttribute("number", strNumber.c_str());
            pFile->SetAttribute("length", "245.333");
            pDirectory->AddElement(pFile);
        }
        Root.AddElement(pDirectory);
    }
}

// The process id keeps benchmarks running at the same time apart. Within one process each call
// gives the same path, so a benchmark that uses it unlinks the file before it returns.
std::string temp_file()
{
    const char *cpTemp = getenv("TMPDIR");
    return std::string(cpTemp != nullptr ? cpTemp : "/tmp") + "/bench_library." +
           std::to_string(getpid()) + ".xml";
}

void report_peak(benchmark::State &State)
{
    // Linux gives ru_maxrss in KiB, so 204800 is reported as 200 MiB. The mark never falls, so it
    // also covers the untimed setup, such as the generated tree.
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    State.counters["peak_MiB"] = static_cast<double>(Usage.ru_maxrss) / 1024.0;
}

void BM_LibraryRead(benchmark::State &State)
{
    clXmlElement Built("library");
    fill_library(Built);
    clLibraryTree Root = clLibraryTree::FromElement(Built);
    // The maps outlive the iterations: from the second one on, Read is handed maps that still hold
    // the result before.
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    for (auto _ : State) {
        clLibraryDocument Document(&Root);
        Document.Read(mapAttributes, mapFiles);
        benchmark::DoNotOptimize(mapFiles.size());
    }
    report_peak(State);
}
BENCHMARK(BM_LibraryRead)->Unit(benchmark::kMillisecond);

void BM_LibraryWrite(benchmark::State &State)
{
    clXmlElement Built("library");
    fill_library(Built);
    clLibraryTree Root = clLibraryTree::FromElement(Built);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    clLibraryDocument Document(&Root);
    // Filled once, outside the timing. Each Write then puts the same maps into the same tree,
    // which after the first iteration is the one the previous Write left.
    Document.Read(mapAttributes, mapFiles);
    for (auto _ : State) {
        Document.Write(mapAttributes, mapFiles);
        benchmark::DoNotOptimize(Root.ElementCount());
    }
    report_peak(State);
}
BENCHMARK(BM_LibraryWrite)->Unit(benchmark::kMillisecond);

void BM_LibraryWriteFile(benchmark::State &State)
{
    clXmlElement Root("library");
    fill_library(Root);
    const std::string strFile = temp_file();
    for (auto _ : State)
        Root.WriteFile(strFile.c_str());
    // Unlinked only after the loop, so every iteration but the first writes over an existing file.
    unlink(strFile.c_str());
    report_peak(State);
}
BENCHMARK(BM_LibraryWriteFile)->Unit(benchmark::kMillisecond);

void BM_LibraryParseFile(benchmark::State &State)
{
    const std::string strFile = temp_file();
    {
        // The scope frees the generated tree before the timing starts, though the peak still
        // includes it.
        clXmlElement Root("library");
        fill_library(Root);
        Root.WriteFile(strFile.c_str());
    }
    for (auto _ : State) {
        // A new element per iteration keeps parses from adding up; its destruction at the end of
        // the body is timed too.
        clXmlElement Root;
        Root.ParseFile(strFile.c_str());
        benchmark::DoNotOptimize(Root.listElements.size());
    }
    unlink(strFile.c_str());
    report_peak(State);
}
BENCHMARK(BM_LibraryParseFile)->Unit(benchmark::kMillisecond);

} // namespace
