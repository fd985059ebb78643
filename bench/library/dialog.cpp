// The library dialog over generated libraries of 20,000, 100,000 and 400,000
// directory entries (three attributes each, as in the scale bench). No peer:
// the listener waits for these steps, and the figure that counts is the
// longest gap of a 20 ms timer on the GUI thread during each:
//   copy_ms                 the library tree copied, as the window does before
//                           the dialog opens (one step of the GUI thread);
//   open_ms, open_gap_ms    realize: the working copy read and the table filled
//                           and sorted by path;
//   add_ms, add_gap_ms      Add of a folder that is not listed (Structure only,
//                           so that the folder's names alone are read);
//   header_ms, header_gap_ms  two clicks on the artist header (ascending, then
//                           descending): the rows sorted on a worker and moved
//                           in slices, the progress box up;
//   readd_ms, readd_gap_ms  Add of the same folder again (its row refreshed),
//                           with the table sorted so;
//   ok_ms, ok_gap_ms        OK: the working copy written into the tree;
//   file_write_ms, file_write_gap_ms  the tree written to its file, as the
//                           window does after OK (on a worker while the event
//                           loop runs);
//   remove_all_ms, remove_all_gap_ms  Remove all, answered Yes.
// Run one size per process (--benchmark_filter) for clean memory figures.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "gui/dialogs/dialogpaths.h"
#include "gui/dialogs/tablesort.h"
#include "gui/dialogseam.h"
#include "tests/support/event_gaps.h"
#include "tests/support/large_library.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs fnStep with a 20 ms timer on the GUI thread; its total time and the
// longest gap between two ticks (or the start, or the end), in ms.
void Timed(const std::function<void()> &fnStep, double &dTotalMs, double &dGapMs)
{
    clEventGaps Gaps;
    fnStep();
    Gaps.Stop();
    dTotalMs = static_cast<double>(Gaps.Elapsed());
    dGapMs = static_cast<double>(Gaps.Longest());
}

// What a click on header section iSection does: the indicator set as the
// header sets it (another section ascending, the same one the other way),
// then the click reported.
void ClickHeader(clDialogPaths &Dialog, int iSection)
{
    QHeaderView *pHeader = Dialog.tableWidgetPaths->horizontalHeader();
    const bool bFlip = pHeader->sortIndicatorSection() == iSection &&
                       pHeader->sortIndicatorOrder() == Qt::AscendingOrder;
    pHeader->setSortIndicator(iSection, bFlip ? Qt::DescendingOrder : Qt::AscendingOrder);
    Dialog.clickedHeader(iSection);
}

void BM_LibraryDialog(benchmark::State &State)
{
    test_qt_application();
    const int iEntries = static_cast<int>(State.range(0));
    TempDir Root;
    const std::string strFile = Root / "library.xml";
    WritePlainLibrary(strFile, iEntries);
    const std::string strFolder = Root / "Artist new/Album new";
    std::filesystem::create_directories(strFolder);
    TempDir::WriteBytes(strFolder + "/01 Song.flac", "not read in Structure only");
    clDialogSeam::setAnswerer([&strFolder](const clDialogRequest &Request) {
        clDialogAnswer Answer;
        if (Request.eKind == clDialogRequest::ExistingDirectory)
            Answer.strFile = QString::fromStdString(strFolder);
        Answer.eButton = QMessageBox::Yes;
        return Answer;
    });

    for (auto _ : State) {
        clLibraryTree Library;
        Library.ParseFile(strFile.c_str());
        QElapsedTimer Copy;
        Copy.start();
        clLibraryTree Edited(Library);
        const double dCopyMs = static_cast<double>(Copy.nsecsElapsed()) * 1e-6;

        double dOpenMs = 0, dOpenGapMs = 0, dAddMs = 0, dAddGapMs = 0;
        double dReaddMs = 0, dReaddGapMs = 0;
        clDialogPaths Dialog(&Edited);
        Timed([&] { Dialog.realize(); }, dOpenMs, dOpenGapMs);
        Dialog.checkBoxStructure->setChecked(true);
        Timed([&] { Dialog.clickedAdd(); }, dAddMs, dAddGapMs);
        double dHeaderMs = 0, dHeaderGapMs = 0;
        Timed(
            [&] {
                ClickHeader(Dialog, 1);
                ClickHeader(Dialog, 1);
            },
            dHeaderMs, dHeaderGapMs);
        Timed([&] { Dialog.clickedAdd(); }, dReaddMs, dReaddGapMs);
        double dOkMs = 0, dOkGapMs = 0;
        Timed([&] { Dialog.accepted(); }, dOkMs, dOkGapMs);
        TempDir Out;
        double dWriteMs = 0, dWriteGapMs = 0;
        Timed([&] { runAside([&] { Edited.WriteFile((Out / "library.xml").c_str()); }); }, dWriteMs,
              dWriteGapMs);
        if (Dialog.tableWidgetPaths->rowCount() != iEntries + 1)
            State.SkipWithError("the table does not list every entry");
        double dRemoveAllMs = 0, dRemoveAllGapMs = 0;
        Timed([&] { Dialog.clickedRemoveAll(); }, dRemoveAllMs, dRemoveAllGapMs);
        if (Dialog.tableWidgetPaths->rowCount() != 0) State.SkipWithError("Remove all left rows");

        State.counters["copy_ms"] = dCopyMs;
        State.counters["open_ms"] = dOpenMs;
        State.counters["open_gap_ms"] = dOpenGapMs;
        State.counters["add_ms"] = dAddMs;
        State.counters["add_gap_ms"] = dAddGapMs;
        State.counters["header_ms"] = dHeaderMs;
        State.counters["header_gap_ms"] = dHeaderGapMs;
        State.counters["remove_all_ms"] = dRemoveAllMs;
        State.counters["remove_all_gap_ms"] = dRemoveAllGapMs;
        State.counters["readd_ms"] = dReaddMs;
        State.counters["readd_gap_ms"] = dReaddGapMs;
        State.counters["ok_ms"] = dOkMs;
        State.counters["ok_gap_ms"] = dOkGapMs;
        State.counters["file_write_ms"] = dWriteMs;
        State.counters["file_write_gap_ms"] = dWriteGapMs;
    }
    clDialogSeam::setAnswerer(nullptr);
}
BENCHMARK(BM_LibraryDialog)
    ->ArgName("entries")
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
