// The library dialog's Scan tree over a generated music tree, beside a plain
// directory walk that reads the same tags and front covers with TagLib (the
// peer a listener would compare: a tag library and std::filesystem).
//
// The tree: <albums> album folders in an artist/album layout (ten albums per
// artist), 12 files of 0.1 s each: FLAC with Vorbis comments in the even
// folders (a front-cover PNG in every third of those), WAV with an "id3 "
// chunk in the odd ones, a cover.jpg in every fifth folder; a folder of
// playlists; one folder of 500 FLAC files of which ten are damaged. The
// album count is AURIVALE_BENCH_ALBUMS (default 10,000); the tree lives in
// $TMPDIR and is removed when the program ends.
//
// Times are wall-clock (manual time) for the scans and the walk.
// Figures: audio files per second of the whole scan with tags read (Extract
// covers off and on) and Structure only, and of the TagLib walk; the progress
// bar's steps per second and the longest gap between two event-loop turns;
// the 500-file folder scanned alone; the table's sort and OK's rewrite of the
// library tree; ReadTree beside a bare walk of names, with the heap each holds
// and the process's peak.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProgressBar>
#include <QTimer>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dirtree.h"
#include "gui/dialogs/dialogpaths.h"
#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogseam.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/flac_writer.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFilesPerAlbum = 12;
constexpr int kBigFolderFiles = 500;
constexpr int kDamaged = 10;

int album_count()
{
    const char *cpAlbums = std::getenv("AURIVALE_BENCH_ALBUMS");
    const int iAlbums = cpAlbums != nullptr ? std::atoi(cpAlbums) : 10000;
    return iAlbums > 0 ? iAlbums : 10000;
}

void write_file(const fs::path &Path, const std::string &strBytes)
{
    std::ofstream File(Path, std::ios::binary);
    File.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    if (!File) throw std::runtime_error("bench_library: cannot write " + Path.string());
}

std::string read_file(const fs::path &Path)
{
    std::ifstream File(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

std::string image_bytes(const char *cpFormat, int iSize, QRgb rgbColour)
{
    QImage Image(iSize, iSize, QImage::Format_RGB32);
    Image.fill(rgbColour);
    QByteArray baBytes;
    QBuffer Buffer(&baBytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, cpFormat);
    return baBytes.toStdString();
}

void put_be(std::string &s, uint64_t v, int iBytes)
{
    for (int i = iBytes - 1; i >= 0; i--)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_le(std::string &s, uint64_t v, int iBytes)
{
    for (int i = 0; i < iBytes; i++)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A FLAC file as libFLAC wrote it once (STREAMINFO and frames), split so that
// each copy gets metadata blocks of its own without another encode.
struct clFlacTemplate {
    std::string strStreamInfo; // the 34 bytes of STREAMINFO
    std::string strFrames;

    clFlacTemplate(const fs::path &Scratch)
    {
        stFlacSpec Spec;
        Spec.uFrames = 4410; // 0.1 s
        // A quiet tone: the frames compress to a few hundred bytes.
        Spec.SampleAt = [](uint64_t k, uint32_t c) {
            return static_cast<int32_t>(((k * 7 + c * 3) % 64) - 32);
        };
        WriteFlacFile(Scratch.string(), Spec);
        const std::string strFile = read_file(Scratch);
        fs::remove(Scratch);
        size_t sizeAt = 4;
        bool bLast = false;
        while (!bLast && sizeAt + 4 <= strFile.size()) {
            const auto *cpHeader = reinterpret_cast<const unsigned char *>(&strFile[sizeAt]);
            bLast = (cpHeader[0] & 0x80) != 0;
            const size_t sizeBlock =
                (size_t(cpHeader[1]) << 16) | (size_t(cpHeader[2]) << 8) | size_t(cpHeader[3]);
            if ((cpHeader[0] & 0x7F) == 0) strStreamInfo = strFile.substr(sizeAt + 4, sizeBlock);
            sizeAt += 4 + sizeBlock;
        }
        strFrames = strFile.substr(sizeAt);
    }

    // The file with Vorbis comments and, when strPng is not empty, a
    // front-cover PICTURE block.
    std::string File(const std::vector<std::string> &vecComments, const std::string &strPng) const
    {
        std::string strFile = "fLaC";
        auto Block = [&strFile](int iType, const std::string &strBody, bool bLast) {
            strFile.push_back(static_cast<char>(iType | (bLast ? 0x80 : 0)));
            put_be(strFile, strBody.size(), 3);
            strFile += strBody;
        };
        Block(0, strStreamInfo, false);
        if (!strPng.empty()) {
            std::string strPicture;
            put_be(strPicture, 3, 4); // front cover
            put_be(strPicture, 9, 4);
            strPicture += "image/png";
            put_be(strPicture, 0, 4); // no description
            put_be(strPicture, 64, 4);
            put_be(strPicture, 64, 4);
            put_be(strPicture, 24, 4);
            put_be(strPicture, 0, 4);
            put_be(strPicture, strPng.size(), 4);
            strPicture += strPng;
            Block(6, strPicture, false);
        }
        std::string strComments;
        const std::string strVendor = "bench";
        put_le(strComments, strVendor.size(), 4);
        strComments += strVendor;
        put_le(strComments, vecComments.size(), 4);
        for (const std::string &strComment : vecComments) {
            put_le(strComments, strComment.size(), 4);
            strComments += strComment;
        }
        Block(4, strComments, true);
        return strFile + strFrames;
    }
};

struct clTree {
    TempDir Dir;
    fs::path Root;
    fs::path BigFolder;
    int iAlbums = 0;
    size_t sizeAudioFiles = 0;
    // Folders with an embedded cover and no cover file: Extract covers writes
    // cover.png there; removed again after each such run.
    std::vector<fs::path> vecExtractTargets;
    double dGenerateSeconds = 0;

    clTree()
    {
        QElapsedTimer Timer;
        Timer.start();
        iAlbums = album_count();
        Root = fs::path(Dir.Path()) / "Music";
        fs::create_directories(Root);
        const clFlacTemplate Flac(Root / "template.flac");
        const std::string strPng = image_bytes("PNG", 64, qRgb(40, 90, 160));
        const std::string strJpeg = image_bytes("JPG", 64, qRgb(160, 90, 40));
        audiofile::stWavSpec Wav;
        Wav.uFrames = 4410;
        Wav.SampleAt = [](uint64_t k, uint32_t c) {
            return static_cast<int32_t>(((k * 5 + c) % 128) - 64);
        };

        for (int i = 0; i < iAlbums; i++) {
            const std::string strArtist = "Artist " + std::to_string(i / 10);
            const std::string strAlbum = "Album " + std::to_string(i);
            const fs::path Folder = Root / strArtist / strAlbum;
            fs::create_directories(Folder);
            const bool bFlac = i % 2 == 0;
            const bool bEmbedded = bFlac && i % 3 == 0;
            const bool bCoverFile = i % 5 == 0;
            if (bEmbedded && !bCoverFile) vecExtractTargets.push_back(Folder);
            if (bCoverFile) write_file(Folder / "cover.jpg", strJpeg);
            for (int t = 1; t <= kFilesPerAlbum; t++) {
                char szName[64];
                const std::string strTitle = "Song number " + std::to_string(t);
                std::snprintf(szName, sizeof szName, "%02d %s.%s", t, strTitle.c_str(),
                              bFlac ? "flac" : "wav");
                if (bFlac) {
                    write_file(
                        Folder / szName,
                        Flac.File({"ARTIST=" + strArtist, "ALBUM=" + strAlbum, "TITLE=" + strTitle,
                                   "TRACKNUMBER=" + std::to_string(t), "GENRE=Rock", "DATE=1999"},
                                  bEmbedded ? strPng : std::string()));
                } else {
                    Wav.strID3 = audiofile::ID3Tag({{"TPE1", strArtist},
                                                    {"TALB", strAlbum},
                                                    {"TIT2", strTitle},
                                                    {"TRCK", std::to_string(t)},
                                                    {"TCON", "Jazz"}});
                    write_file(Folder / szName, audiofile::WavFile(Wav));
                }
                sizeAudioFiles++;
            }
        }
        const fs::path Lists = Root / "Playlists";
        fs::create_directories(Lists);
        for (int i = 0; i < 4; i++)
            write_file(Lists / ("list" + std::to_string(i) + (i % 2 ? ".pls" : ".m3u8")),
                       i % 2 ? "[playlist]\nNumberOfEntries=0\n" : "#EXTM3U\n");

        // The damaged files of the big folder are spread through its order, so
        // each one makes the reader start its pass again.
        BigFolder = Root / "Various" / "Big box";
        fs::create_directories(BigFolder);
        for (int t = 0; t < kBigFolderFiles; t++) {
            char szName[64];
            std::snprintf(szName, sizeof szName, "%03d Piece.flac", t + 1);
            if (t % (kBigFolderFiles / kDamaged) == kBigFolderFiles / kDamaged - 1)
                write_file(BigFolder / szName, "fLaC\x80\x00\x00\x22garbage");
            else
                write_file(BigFolder / szName, Flac.File({"ARTIST=Various", "ALBUM=Big box",
                                                          "TITLE=Piece " + std::to_string(t + 1),
                                                          "TRACKNUMBER=" + std::to_string(t + 1)},
                                                         std::string()));
            sizeAudioFiles++;
        }
        dGenerateSeconds = static_cast<double>(Timer.nsecsElapsed()) * 1e-9;
    }

    void RemoveExtracted() const
    {
        for (const fs::path &Folder : vecExtractTargets)
            fs::remove(Folder / "cover.png");
    }
};

clTree &Tree()
{
    static clTree *pTree = [] {
        test_qt_application();
        auto *pNew = new clTree;
        // Removed at exit (the TempDir's destructor).
        static std::unique_ptr<clTree> pOwner(pNew);
        return pNew;
    }();
    return *pTree;
}

double heap_in_use_mib()
{
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

double peak_mib()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return static_cast<double>(Usage.ru_maxrss) / 1024.0;
}

// One Scan tree of the real dialog, the chooser answered with strFolder;
// the event-loop turns seen by a zero-interval timer and the progress bar's
// steps are counted while it runs.
struct clScanRun {
    double dSeconds = 0;
    double dLongestGapMs = 0;
    size_t sizeSteps = 0;
    int iRows = 0;
    double dSortMs = 0;
    double dAcceptMs = 0;
};

clScanRun scan(const QString &strFolder, bool bStructureOnly, bool bExtractCovers,
               bool bSortAndAccept)
{
    clScanRun Run;
    clLibraryTree Library("library");
    clDialogPaths Dialog(&Library);
    Dialog.realize();
    Dialog.checkBoxStructure->setChecked(bStructureOnly);
    Dialog.checkBoxExtractCover->setChecked(bExtractCovers);
    clDialogSeam::setAnswerer([&strFolder](const clDialogRequest &Request) {
        clDialogAnswer Answer;
        if (Request.eKind == clDialogRequest::ExistingDirectory) Answer.strFile = strFolder;
        return Answer;
    });

    QElapsedTimer Clock;
    qint64 llLastTurn = -1;
    QProgressBar *pBar = nullptr;
    QTimer Turns;
    Turns.setInterval(0);
    QObject::connect(&Turns, &QTimer::timeout, [&] {
        const qint64 llNow = Clock.nsecsElapsed();
        if (llLastTurn >= 0)
            Run.dLongestGapMs =
                std::max(Run.dLongestGapMs, static_cast<double>(llNow - llLastTurn) * 1e-6);
        llLastTurn = llNow;
        if (pBar == nullptr)
            for (clDialogProgress *pBox : Dialog.findChildren<clDialogProgress *>()) {
                pBar = pBox->progressBar;
                QObject::connect(pBar, &QProgressBar::valueChanged, [&Run] { Run.sizeSteps++; });
            }
    });
    Turns.start();
    Clock.start();
    Dialog.clickedScanTree();
    Run.dSeconds = static_cast<double>(Clock.nsecsElapsed()) * 1e-9;
    Turns.stop();
    clDialogSeam::setAnswerer(nullptr);
    Run.iRows = Dialog.tableWidgetPaths->rowCount();

    if (bSortAndAccept) {
        // The sort of the whole table from another order (by performer).
        Dialog.tableWidgetPaths->setSortingEnabled(false);
        Dialog.tableWidgetPaths->sortItems(3);
        QElapsedTimer Timer;
        Timer.start();
        Dialog.tableWidgetPaths->setSortingEnabled(true);
        Dialog.tableWidgetPaths->sortItems(0);
        Run.dSortMs = static_cast<double>(Timer.nsecsElapsed()) * 1e-6;
        Timer.restart();
        Dialog.accepted();
        Run.dAcceptMs = static_cast<double>(Timer.nsecsElapsed()) * 1e-6;
    }
    return Run;
}

// Mode 0: tags read, Extract covers off; 1: tags read, Extract covers on;
// 2: Structure only.
void BM_ScanTree(benchmark::State &State)
{
    clTree &T = Tree();
    const int iMode = static_cast<int>(State.range(0));
    double dSeconds = 0, dGap = 0, dSort = 0, dAccept = 0;
    size_t sizeSteps = 0;
    int iRows = 0;
    for (auto _ : State) {
        const clScanRun Run =
            scan(QString::fromStdString(T.Root.string()), iMode == 2, iMode == 1, true);
        State.SetIterationTime(Run.dSeconds);
        dSeconds += Run.dSeconds;
        dGap = std::max(dGap, Run.dLongestGapMs);
        sizeSteps += Run.sizeSteps;
        dSort = std::max(dSort, Run.dSortMs);
        dAccept = std::max(dAccept, Run.dAcceptMs);
        iRows = Run.iRows;
        if (iMode == 1) T.RemoveExtracted();
    }
    State.counters["files_per_s"] =
        static_cast<double>(T.sizeAudioFiles * State.iterations()) / dSeconds;
    State.counters["rows"] = iRows;
    State.counters["steps_per_s"] = static_cast<double>(sizeSteps) / dSeconds;
    State.counters["longest_gap_ms"] = dGap;
    State.counters["sort_ms"] = dSort;
    State.counters["ok_rewrite_ms"] = dAccept;
    State.counters["generate_s"] = T.dGenerateSeconds;
    State.SetLabel(std::to_string(T.iAlbums) + " albums, " + std::to_string(T.sizeAudioFiles) +
                   " audio files");
}
BENCHMARK(BM_ScanTree)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The 500-file folder with its ten damaged files, scanned alone (tags read).
void BM_ScanDamagedFolder(benchmark::State &State)
{
    clTree &T = Tree();
    // One folder: the scan serves no event between its first file and its
    // last, so this time is the event-loop gap the folder makes in a scan.
    for (auto _ : State) {
        const clScanRun Run =
            scan(QString::fromStdString(T.BigFolder.string()), false, false, false);
        State.SetIterationTime(Run.dSeconds);
    }
    State.counters["files"] = kBigFolderFiles;
}
BENCHMARK(BM_ScanDamagedFolder)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The peer: every audio file of the tree found by a recursive walk and read
// with TagLib: the common tags, the audio properties and the front cover's
// bytes (FLAC pictures, the ID3v2 APIC of WAV).
void BM_TagLibWalk(benchmark::State &State)
{
    clTree &T = Tree();
    size_t sizeFiles = 0;
    double dSeconds = 0;
    for (auto _ : State) {
        QElapsedTimer Clock;
        Clock.start();
        size_t sizeBytes = 0;
        for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(T.Root)) {
            if (!Entry.is_regular_file()) continue;
            std::string strExtension = Entry.path().extension().string();
            std::transform(strExtension.begin(), strExtension.end(), strExtension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            const std::string strPath = Entry.path().string();
            if (strExtension == ".flac") {
                TagLib::FLAC::File File(strPath.c_str());
                if (!File.isValid()) continue;
                const TagLib::Tag *pTag = File.tag();
                sizeBytes += pTag->artist().size() + pTag->album().size() + pTag->title().size() +
                             pTag->genre().size() + pTag->track() + pTag->year();
                if (File.audioProperties() != nullptr)
                    sizeBytes += File.audioProperties()->sampleRate();
                for (const TagLib::FLAC::Picture *pPicture : File.pictureList())
                    if (pPicture->type() == TagLib::FLAC::Picture::FrontCover)
                        sizeBytes += pPicture->data().size();
                sizeFiles++;
            } else if (strExtension == ".wav") {
                TagLib::RIFF::WAV::File File(strPath.c_str());
                if (!File.isValid()) continue;
                const TagLib::Tag *pTag = File.tag();
                sizeBytes += pTag->artist().size() + pTag->album().size() + pTag->title().size() +
                             pTag->genre().size() + pTag->track() + pTag->year();
                if (File.audioProperties() != nullptr)
                    sizeBytes += File.audioProperties()->sampleRate();
                if (File.hasID3v2Tag())
                    for (const TagLib::ID3v2::Frame *pFrame : File.ID3v2Tag()->frameList("APIC")) {
                        const auto *pPicture =
                            dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(pFrame);
                        if (pPicture != nullptr &&
                            pPicture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
                            sizeBytes += pPicture->picture().size();
                    }
                sizeFiles++;
            }
        }
        benchmark::DoNotOptimize(sizeBytes);
        const double dRun = static_cast<double>(Clock.nsecsElapsed()) * 1e-9;
        State.SetIterationTime(dRun);
        dSeconds += dRun;
    }
    // Per second of wall time, as the scan's figure.
    State.counters["files_per_s"] =
        static_cast<double>(T.sizeAudioFiles * State.iterations()) / dSeconds;
    State.counters["files_read"] = static_cast<double>(sizeFiles) / State.iterations();
}
BENCHMARK(BM_TagLibWalk)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The whole tree of names as the scan reads it first, and what it holds.
void BM_ReadTree(benchmark::State &State)
{
    clTree &T = Tree();
    double dHeld = 0;
    for (auto _ : State) {
        const double dBefore = heap_in_use_mib();
        clDirEntry Root;
        Root.ReadTree(clString(T.Root.string().c_str()));
        dHeld = heap_in_use_mib() - dBefore;
        benchmark::DoNotOptimize(Root.mapDirs.size());
    }
    State.counters["held_MiB"] = dHeld;
    State.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);

// The bare walk of names: each entry visited once, nothing kept.
void BM_NameWalk(benchmark::State &State)
{
    clTree &T = Tree();
    for (auto _ : State) {
        size_t sizeNames = 0;
        for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(T.Root))
            sizeNames += Entry.path().filename().native().size();
        benchmark::DoNotOptimize(sizeNames);
    }
    State.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_NameWalk)->Unit(benchmark::kMillisecond);

} // namespace
