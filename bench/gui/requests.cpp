// The window's LibraryGet answer with pictures on a generated library of
// 2,000 directories: half with a 30 KB cover file, half without one and a
// 30 KB picture embedded in their first FLAC file. The answer is built on a
// worker thread; its time is from the request to the whole answer; the floor is
// reading the same picture bytes from files and Base64-encoding them in a
// plain loop, in the same run.
//
// Counters: stall_ms_max (longest answer),
// floor_ms (the plain loop, best of three), ratio (mean answer / floor),
// answer_mb (size of one answer).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include "foundation/xml.h"
#include "gui/mainwindow.h"
#include "gui/remote/controlserver.h"
#include "platform/mmcss/mmcss.h"
#include "tests/support/flac_writer.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDirectories = 2000;
constexpr size_t kPictureBytes = 30 * 1024;

// 30 KB that start like a JPEG file and differ per directory.
std::string Picture(int iIndex)
{
    std::string strBytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 15);
    strBytes.reserve(kPictureBytes);
    uint32_t x = 2654435761u * static_cast<uint32_t>(iIndex + 1);
    while (strBytes.size() < kPictureBytes) {
        x = x * 1664525u + 1013904223u;
        strBytes.push_back(static_cast<char>(x >> 24));
    }
    return strBytes;
}

struct Library {
    TempDir Root;
    std::vector<std::string> vecPictureFiles; // the same bytes, each in a file of its own
    std::unique_ptr<clMainWindow> pWindow;
    QBuffer Output;

    Library()
    {
        test_qt_application();
        mmcss_test_refuse(true);
        const std::string strMusic = Root / "Music";
        const std::string strFloor = Root / "Floor";
        ::mkdir(strMusic.c_str(), 0755);
        ::mkdir(strFloor.c_str(), 0755);
        clXmlElement Tree("library");
        for (int i = 0; i < kDirectories; i++) {
            const std::string strDir = strMusic + "/Album " + std::to_string(i);
            ::mkdir(strDir.c_str(), 0755);
            const std::string strPicture = Picture(i);
            stFlacSpec Spec;
            Spec.uFrames = 1152;
            Spec.uBlockSize = 1152;
            Spec.vecComments = {"TITLE=Song", "ARTIST=Artist"};
            auto *pDirectory = new clXmlElement("directory");
            pDirectory->SetAttribute("path", strDir.c_str());
            pDirectory->SetAttribute("album", ("Album " + std::to_string(i)).c_str());
            pDirectory->SetAttribute("rate", "44100");
            if (i % 2 == 0) {
                TempDir::WriteBytes(strDir + "/cover.jpg", strPicture);
                pDirectory->SetAttribute(
                    "cover", QUrl::fromLocalFile(QString::fromStdString(strDir + "/cover.jpg"))
                                 .toString()
                                 .toUtf8()
                                 .constData());
            } else {
                Spec.vecPictures = {
                    {FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/jpeg", strPicture}};
            }
            WriteFlacFile(strDir + "/01.flac", Spec);
            auto *pFile = new clXmlElement("file");
            pFile->SetAttribute("name", "01.flac");
            pFile->SetAttribute("song", "Song");
            pFile->SetAttribute("length", "0.026");
            pDirectory->AddElement(pFile);
            Tree.AddElement(pDirectory);
            const std::string strCopy = strFloor + "/" + std::to_string(i) + ".jpg";
            TempDir::WriteBytes(strCopy, strPicture);
            vecPictureFiles.push_back(strCopy);
        }
        Tree.WriteFile((Root / "library.xml").c_str());
        TempDir::WriteBytes(Root / "settings.xml",
                            "<?xml version=\"1.0\"?>\n<settings><engine type=\"null\" "
                            "channels=\"2\"/><interface verbose_fs=\"0\"/></settings>\n");

        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        pWindow->pathsForTest().strDataPath = (Root.Path() + "/").c_str();
        pWindow->pathsForTest().strSettingsPath = (Root / "settings.xml").c_str();
        pWindow->pathsForTest().strLibraryPath = (Root / "library.xml").c_str();
        pWindow->initialize();
        pWindow->setupActions();
        Output.open(QIODevice::WriteOnly);
        pWindow->controlServer()->attachTestClient(&Output);
    }

    // Reads every picture file whole and encodes it; the bytes encoded.
    size_t Floor() const
    {
        size_t sizeEncoded = 0;
        for (const std::string &strFile : vecPictureFiles) {
            QFile File(QString::fromStdString(strFile));
            if (!File.open(QIODevice::ReadOnly)) continue;
            sizeEncoded += static_cast<size_t>(File.readAll().toBase64().size());
        }
        return sizeEncoded;
    }
};

Library &TheLibrary()
{
    static Library *pLibrary = new Library;
    return *pLibrary;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_LibraryGet(benchmark::State &State)
{
    Library &L = TheLibrary();
    const bool bPictures = State.range(0) != 0;
    double dFloorMs = 1e300;
    for (int i = 0; i < 3; i++) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(L.Floor());
        dFloorMs = std::min(dFloorMs, Ms(Clock::now() - t0));
    }
    double dMaxMs = 0.0;
    double dTotalMs = 0.0;
    int64_t iRuns = 0;
    qint64 iBytes = 0;
    for (auto _ : State) {
        L.Output.buffer().clear();
        L.Output.seek(0);
        const auto t0 = Clock::now();
        emit L.pWindow->controlServer()->libraryGet(bPictures);
        // The answer is built off the GUI thread and written when it is done.
        while (!L.Output.buffer().endsWith("</LibraryGet>\n"))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double dMs = Ms(Clock::now() - t0);
        dMaxMs = std::max(dMaxMs, dMs);
        dTotalMs += dMs;
        iRuns++;
        iBytes = L.Output.buffer().size();
        benchmark::DoNotOptimize(iBytes);
    }
    State.counters["stall_ms_max"] = dMaxMs;
    State.counters["floor_ms"] = dFloorMs;
    State.counters["ratio"] = iRuns > 0 ? dTotalMs / iRuns / dFloorMs : 0.0;
    State.counters["answer_mb"] = static_cast<double>(iBytes) / (1 << 20);
}
BENCHMARK(BM_LibraryGet)->ArgName("pictures")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
