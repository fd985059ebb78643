// The library at scale: generated libraries of 20,000, 100,000 and 400,000
// directory entries. Per size, against the public peer of the same run:
//   load_ms / bare_ms   the library tree's ParseFile against a bare
//                       QXmlStreamReader pass over the same file (read whole,
//                       every attribute taken), best of three each;
//   tree_x_file         resident memory the loaded tree adds, over the file's size;
//   window_x_file       resident memory the started window adds (tree,
//                       source browser and cover map, the browser complete),
//                       over the file's size;
//   ready_ms, ready_gap_ms  from the window's construction (initialize with
//                       the library read aside as the program does,
//                       setupActions, then the event loop as under the
//                       splash) until the library is in the window, and the
//                       longest gap of a 20 ms timer on the GUI thread in that
//                       loop;
//   splash_ms           the splash's end (splashDone: engine, control server,
//                       source browser built from the library, window shown),
//                       one step of the GUI thread;
//   state_ms            from the construction to the first State answer
//                       after the splash's end (the control server listens
//                       from then on); state_gap_ms the longest timer gap
//                       while the State is answered;
//   state_empty_ms      the same start on an empty library;
//   start_browser_ms, start_browser_gap_ms  from the splash's end until the
//                       source browser is complete, and the longest timer gap
//                       meanwhile;
//   browser_ms, browser_gap_ms  the source browser built again from the
//                       library (as after a library load) until complete, and
//                       the longest timer gap meanwhile (the call included);
//   model_browser_ms, model_browser_gap_ms  the same with the QML view model
//                       attached (its artist map handed over);
//   model_rebuild_ms, model_rebuild_gap_ms  once more, the model's earlier map
//                       replaced;
//   get_ms, get_gap_ms  a LibraryGet answer without pictures, whole, and the
//                       longest gap of a 20 ms timer on the GUI thread meanwhile;
//   pic_ms, pic_gap_ms  the same with pictures.
// Run one size per process (--benchmark_filter) for clean memory figures.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QXmlStreamReader>

#include "gui/dialogs/librarytree.h"
#include "gui/mainwindow.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/remote/controlserver.h"
#include "platform/mmcss/mmcss.h"
#include "tests/support/event_gaps.h"
#include "tests/support/large_library.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Resident memory of the process, in bytes.
double Resident()
{
    malloc_trim(0);
    std::ifstream Status("/proc/self/statm");
    long lPages = 0, lResident = 0;
    Status >> lPages >> lResident;
    return static_cast<double>(lResident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The bare pass: the file read whole and every attribute of every element taken.
size_t BareParse(const std::string &strFile)
{
    QFile File(QString::fromStdString(strFile));
    if (!File.open(QIODevice::ReadOnly)) return 0;
    const QByteArray baText = File.readAll();
    QXmlStreamReader Reader(baText);
    size_t uValues = 0;
    while (!Reader.atEnd()) {
        if (Reader.readNext() == QXmlStreamReader::StartElement) {
            for (const QXmlStreamAttribute &Attribute : Reader.attributes())
                uValues += static_cast<size_t>(Attribute.value().size());
        }
    }
    return uValues;
}

// Runs the event loop until the output ends with the text; the figures of a
// 20 ms timer on the GUI thread meanwhile: total ms and longest gap.
void ServeUntil(const std::function<bool()> &fnDone, double &dTotalMs, double &dGapMs)
{
    clEventGaps Gaps;
    while (!fnDone() && Gaps.Elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Gaps.Stop();
    dTotalMs = static_cast<double>(Gaps.Elapsed());
    dGapMs = static_cast<double>(Gaps.Longest());
}

void ServeUntilEnd(QBuffer &Output, const QByteArray &baEnd, double &dTotalMs, double &dGapMs)
{
    ServeUntil([&] { return Output.buffer().endsWith(baEnd); }, dTotalMs, dGapMs);
}

// The figures of one start.
struct stStart {
    double dStateMs = 0.0;
    double dStateGapMs = 0.0;
    double dReadyMs = 0.0;
    double dReadyGapMs = 0.0;
    double dSplashMs = 0.0;
    double dStartBrowserMs = 0.0;
    double dStartBrowserGapMs = 0.0;
};

// Starts the window on the library file as the program does and asks for the
// State, then waits until the library is in the window.
stStart StartWindow(std::unique_ptr<clMainWindow> &pWindow, QBuffer &Output, const TempDir &Root,
                    const std::string &strLibrary)
{
    stStart Figures;
    const auto tStart = Clock::now();
    pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
    pWindow->pathsForTest().strDataPath = (Root.Path() + "/").c_str();
    pWindow->pathsForTest().strSettingsPath = (Root / "settings.xml").c_str();
    pWindow->pathsForTest().strLibraryPath = strLibrary.c_str();
    pWindow->setLibraryLoadAside(true);
    pWindow->initialize();
    pWindow->setupActions();
    // The splash: the event loop runs while the library is read aside.
    clMainWindow *pReady = pWindow.get();
    double dWaitMs = 0.0;
    ServeUntil([pReady] { return !pReady->libraryPending(); }, dWaitMs, Figures.dReadyGapMs);
    Figures.dReadyMs = Ms(Clock::now() - tStart);
    // The splash's end, one event of the loop: engine, control server, source
    // browser, window shown.
    const auto tSplash = Clock::now();
    pWindow->splashDone();
    Figures.dSplashMs = Ms(Clock::now() - tSplash);
    clControlServer *pServer = pWindow->controlServer();
    pServer->attachTestClient(&Output);
    pServer->feedTestInput("<State/>\n");
    ServeUntilEnd(Output, "/>\n", dWaitMs, Figures.dStateGapMs);
    Figures.dStateMs = Ms(Clock::now() - tStart);
    ServeUntil([pReady] { return !pReady->browserPending(); }, dWaitMs, Figures.dStartBrowserGapMs);
    Figures.dStartBrowserMs = Ms(Clock::now() - tSplash);
    return Figures;
}

// The source browser built again from the library, as after a library load
// while the window runs, until it is complete: total ms and the longest gap
// of a 20 ms timer on the GUI thread, the call itself included.
void RebuildBrowser(clMainWindow *pWindow, double &dTotalMs, double &dGapMs)
{
    bool bCalled = false;
    ServeUntil(
        [&] {
            if (!bCalled) {
                bCalled = true;
                pWindow->updateTransports(QString());
            }
            return !pWindow->browserPending();
        },
        dTotalMs, dGapMs);
}

void BM_LibraryScale(benchmark::State &State)
{
    test_qt_application();
    mmcss_test_refuse(true);
    const int iEntries = static_cast<int>(State.range(0));
    TempDir Root;
    const std::string strFile = Root / "library.xml";
    const size_t uFileBytes = WritePlainLibrary(strFile, iEntries);
    TempDir::WriteBytes(
        Root / "settings.xml",
        "<?xml version=\"1.0\"?>\n<settings><engine type=\"null\" cd_drive=\"/dev/sr0\" "
        "channels=\"2\"/><interface verbose_fs=\"0\"/></settings>\n");

    // The same start on an empty library, for the start's own cost.
    double dEmptyStateMs = 0.0;
    {
        const std::string strEmpty = Root / "empty.xml";
        TempDir::WriteBytes(strEmpty,
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library/>\r\n");
        QBuffer Output;
        Output.open(QIODevice::WriteOnly);
        std::unique_ptr<clMainWindow> pWindow;
        dEmptyStateMs = StartWindow(pWindow, Output, Root, strEmpty).dStateMs;
        pWindow->appAboutToQuit();
        pWindow.reset();
    }

    for (auto _ : State) {
        double dBareMs = 1e300, dLoadMs = 1e300;
        for (int i = 0; i < 3; i++) {
            auto t0 = Clock::now();
            benchmark::DoNotOptimize(BareParse(strFile));
            dBareMs = std::min(dBareMs, Ms(Clock::now() - t0));
            t0 = Clock::now();
            clLibraryTree Tree;
            Tree.ParseFile(strFile.c_str());
            dLoadMs = std::min(dLoadMs, Ms(Clock::now() - t0));
            benchmark::DoNotOptimize(Tree.ElementCount());
        }
        double dTreeBytes = 0.0;
        {
            const double dBefore = Resident();
            auto pTree = std::make_unique<clLibraryTree>();
            pTree->ParseFile(strFile.c_str());
            dTreeBytes = Resident() - dBefore;
        }

        // The window started on the library, answering an in-memory client.
        const double dBeforeWindow = Resident();
        QBuffer Output;
        Output.open(QIODevice::WriteOnly);
        std::unique_ptr<clMainWindow> pWindow;
        const stStart Start = StartWindow(pWindow, Output, Root, strFile);
        clControlServer *pServer = pWindow->controlServer();
        const double dWindowBytes = Resident() - dBeforeWindow;
        double dBrowserMs = 0.0, dBrowserGapMs = 0.0;
        RebuildBrowser(pWindow.get(), dBrowserMs, dBrowserGapMs);
        double dModelBrowserMs = 0.0, dModelBrowserGapMs = 0.0;
        double dModelRebuildMs = 0.0, dModelRebuildGapMs = 0.0;
        {
            // The model attaches itself to the window while it lives.
            clPlayerModel Model;
            RebuildBrowser(pWindow.get(), dModelBrowserMs, dModelBrowserGapMs);
            RebuildBrowser(pWindow.get(), dModelRebuildMs, dModelRebuildGapMs);
        }

        double dGetMs = 0.0, dGetGapMs = 0.0, dPicMs = 0.0, dPicGapMs = 0.0;
        Output.buffer().clear();
        Output.seek(0);
        pServer->feedTestInput("<LibraryGet/>\n");
        ServeUntilEnd(Output, "</LibraryGet>\n", dGetMs, dGetGapMs);
        const double dAnswerMb = static_cast<double>(Output.buffer().size()) / (1 << 20);
        Output.buffer().clear();
        Output.seek(0);
        pServer->feedTestInput("<LibraryGet pictures=\"1\"/>\n");
        ServeUntilEnd(Output, "</LibraryGet>\n", dPicMs, dPicGapMs);

        pWindow->appAboutToQuit();
        pWindow.reset();

        State.counters["file_mb"] = static_cast<double>(uFileBytes) / (1 << 20);
        State.counters["bare_ms"] = dBareMs;
        State.counters["load_ms"] = dLoadMs;
        State.counters["load_x_bare"] = dLoadMs / dBareMs;
        State.counters["tree_x_file"] = dTreeBytes / static_cast<double>(uFileBytes);
        State.counters["window_x_file"] = dWindowBytes / static_cast<double>(uFileBytes);
        State.counters["state_ms"] = Start.dStateMs;
        State.counters["state_gap_ms"] = Start.dStateGapMs;
        State.counters["ready_ms"] = Start.dReadyMs;
        State.counters["ready_gap_ms"] = Start.dReadyGapMs;
        State.counters["splash_ms"] = Start.dSplashMs;
        State.counters["start_browser_ms"] = Start.dStartBrowserMs;
        State.counters["start_browser_gap_ms"] = Start.dStartBrowserGapMs;
        State.counters["browser_ms"] = dBrowserMs;
        State.counters["browser_gap_ms"] = dBrowserGapMs;
        State.counters["model_browser_ms"] = dModelBrowserMs;
        State.counters["model_browser_gap_ms"] = dModelBrowserGapMs;
        State.counters["model_rebuild_ms"] = dModelRebuildMs;
        State.counters["model_rebuild_gap_ms"] = dModelRebuildGapMs;
        State.counters["state_empty_ms"] = dEmptyStateMs;
        State.counters["get_ms"] = dGetMs;
        State.counters["get_gap_ms"] = dGetGapMs;
        State.counters["get_mb"] = dAnswerMb;
        State.counters["pic_ms"] = dPicMs;
        State.counters["pic_gap_ms"] = dPicGapMs;
    }
}
BENCHMARK(BM_LibraryScale)
    ->ArgName("entries")
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
