// The main window's source-browser rebuild over a generated library of 10,000
// directories (1,000 artists, 10 albums each, 12 songs per album, every tenth
// album with a performer), with the QML model's map, for an empty mask, a
// short-word mask and a wildcard mask, offscreen on the GUI thread. Peer: a
// bare fill of a sorted QTreeWidget with the same entries (the floor Qt
// sets). Each case reports its stall: the longest time the GUI thread spent
// in one rebuild and the event processing that follows it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "foundation/xml.h"
#include "gui/mainwindow.h"
#include "gui/qmlmodel/playermodel.h"
#include "tests/support/qt_application.h"

namespace {

// Being a multiple of 10, this count gives every artist a full set of ten albums.
constexpr int kDirectories = 10000;

// Ten consecutive directories share an artist, while the album number is the directory index
// itself: directory 123 is Artist 12, Album 123.
std::string Artist(int i)
{
    return "Artist " + std::to_string(i / 10);
}
std::string Album(int i)
{
    return "Album " + std::to_string(i);
}
// An empty result means the directory has no performer. Index 113 gives "Orchestra 1", which the
// ten indices 103, 113 up to 193 share, so one performer spans ten artists.
std::string Performer(int i)
{
    return i % 10 == 3 ? "Orchestra " + std::to_string(i / 100) : "";
}

// Builds the library as an element tree and serialises it once. Each new element is handed to its
// parent through AddElement and not deleted here. The 12 files per directory make 120,000 file
// elements in all.
std::string LibraryDocument()
{
    clXmlElement Root("library");
    for (int i = 0; i < kDirectories; i++) {
        auto *pDirectory = new clXmlElement("directory");
        pDirectory->SetAttribute("path",
                                 ("/home/listener/Music/" + Artist(i) + "/" + Album(i)).c_str());
        pDirectory->SetAttribute("artist", Artist(i).c_str());
        if (!Performer(i).empty()) pDirectory->SetAttribute("performer", Performer(i).c_str());
        pDirectory->SetAttribute("album", Album(i).c_str());
        for (int k = 1; k <= 12; k++) {
            auto *pFile = new clXmlElement("file");
            pFile->SetAttribute("name", (std::to_string(k) + ".flac").c_str());
            pFile->SetAttribute("song", ("Song title number " + std::to_string(k)).c_str());
            pDirectory->AddElement(pFile);
        }
        Root.AddElement(pDirectory);
    }
    clString strDocument;
    Root.WriteString(strDocument);
    return strDocument.c_str();
}

void WriteFile(const std::string &strPath, const std::string &strBytes)
{
    FILE *pFile = std::fopen(strPath.c_str(), "wb");
    if (pFile == nullptr) std::abort();
    std::fwrite(strBytes.data(), 1, strBytes.size(), pFile);
    std::fclose(pFile);
}

// One window over the library for the whole program, shown offscreen, with
// a player model attached.
struct stSetup {
    std::string strDir;
    std::unique_ptr<clMainWindow> pWindow;
    std::unique_ptr<clPlayerModel> pModel;

    stSetup()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char szDir[] = "/tmp/aurivale-bench-gui-XXXXXX";
        if (mkdtemp(szDir) == nullptr) std::abort();
        strDir = szDir;
        // Set before the window is constructed, so that whatever looks up the XDG directories from
        // then on gets the temporary one.
        setenv("XDG_DATA_HOME", strDir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", strDir.c_str(), 1);
        WriteFile(strDir + "/settings.xml",
                  "<?xml version=\"1.0\"?>\n<settings><engine type=\"null\" channels=\"2\" "
                  "cd_drive=\"/dev/sr0\"/><interface verbose_fs=\"0\"/></settings>\n");
        WriteFile(strDir + "/library.xml", LibraryDocument());
        pWindow = std::make_unique<clMainWindow>(QStringList{"Aurivale-desktop"});
        // The paths are redirected between construction and initialize(), with both XML files
        // already written. The data path carries a trailing slash; the other two are complete file
        // names.
        pWindow->pathsForTest().strDataPath = (strDir + "/").c_str();
        pWindow->pathsForTest().strSettingsPath = (strDir + "/settings.xml").c_str();
        pWindow->pathsForTest().strLibraryPath = (strDir + "/library.xml").c_str();
        pWindow->initialize();
        pWindow->setupActions();
        pModel = std::make_unique<clPlayerModel>();
        pWindow->resize(1200, 800);
        pWindow->show();
        // Handles the events that show() queued, so the first case does not time them.
        QApplication::processEvents();
    }
    ~stSetup()
    {
        pModel.reset();
        pWindow.reset();
        std::system(("rm -rf '" + strDir + "'").c_str());
    }
};

// Built on the first call, inside whichever case runs first, so the application object has to
// exist before any case starts.
stSetup &Setup()
{
    static stSetup *pSetup = new stSetup;
    return *pSetup;
}

// The benchmark argument indexes this array, so its length must agree with DenseRange(0, 2) in
// both registrations below.
const char *const kMasks[] = {"", "77", "*album 7*"};

// Time covers updateTransports() alone, while the stall also includes the event processing after
// it. A 30 ms rebuild followed by 20 ms of events reports 30 ms as Time and 50 ms as stall_ms.
void BM_Rebuild(benchmark::State &State)
{
    stSetup &S = Setup();
    const QString strMask = kMasks[State.range(0)];
    State.SetLabel(("mask \"" + strMask.toStdString() + "\"").c_str());
    qint64 llStallNs = 0;
    for (auto _ : State) {
        QElapsedTimer Timer;
        Timer.start();
        S.pWindow->updateTransports(strMask);
        const qint64 llRebuildNs = Timer.nsecsElapsed();
        QApplication::processEvents();
        // The timer is not restarted after the rebuild, so this reading already contains it.
        llStallNs = std::max(llStallNs, Timer.nsecsElapsed());
        State.SetIterationTime(double(llRebuildNs) * 1e-9);
    }
    State.counters["stall_ms"] = double(llStallNs) * 1e-6;
    // Counts top-level items only; children are not included.
    State.counters["entries"] = double(S.pWindow->treeTransports->topLevelItemCount());
}

// The same entries the rebuild shows for the mask, put into a sorted tree by
// plain QTreeWidgetItems: artists, performers, albums.
void BM_BareSortedTreeFill(benchmark::State &State)
{
    stSetup &S = Setup();
    const QString strMask = kMasks[State.range(0)];
    State.SetLabel(("mask \"" + strMask.toStdString() + "\"").c_str());
    // Untimed: it fills the window's tree for this mask, and the entries are copied from there.
    S.pWindow->updateTransports(strMask);
    struct stEntry {
        QString strText, strPath;
        int iLevel;
    };
    std::vector<stEntry> vecEntries;
    // Walks depth first and records a parent before its children, an order the fill loop depends
    // on. It is a std::function because the lambda calls itself by name.
    const std::function<void(QTreeWidgetItem *, int)> fnCollect = [&](QTreeWidgetItem *pItem,
                                                                      int iLevel) {
        for (int i = 0; i < pItem->childCount(); i++) {
            vecEntries.push_back({pItem->child(i)->text(1), pItem->child(i)->text(2), iLevel});
            fnCollect(pItem->child(i), iLevel + 1);
        }
    };
    fnCollect(S.pWindow->treeTransports->invisibleRootItem(), 0);
    QTreeWidget Tree;
    Tree.setColumnCount(3);
    Tree.resize(1200, 400);
    Tree.show();
    QApplication::processEvents();
    qint64 llStallNs = 0;
    for (auto _ : State) {
        QElapsedTimer Timer;
        Timer.start();
        // With sorting on, Qt would keep the tree ordered during the fill; switched off, the whole
        // sort happens once at the end and still falls inside the timed part.
        Tree.setSortingEnabled(false);
        Tree.clear();
        // Holds the latest item at each level. For levels 0, 1, 2, 2 both last items hang under
        // the level 1 item, as apParents[1] has not changed in between. Three slots allow entries
        // down to level 3, which need no slot of their own.
        QTreeWidgetItem *apParents[3] = {};
        for (const stEntry &Entry : vecEntries) {
            QTreeWidgetItem *pItem = Entry.iLevel == 0
                                         ? new QTreeWidgetItem(&Tree)
                                         : new QTreeWidgetItem(apParents[Entry.iLevel - 1]);
            pItem->setText(1, Entry.strText);
            pItem->setText(2, Entry.strPath);
            if (Entry.iLevel < 3) apParents[Entry.iLevel] = pItem;
        }
        // The indicator is set first because enabling sorting sorts at once by the indicator's
        // column, here the entry text.
        Tree.header()->setSortIndicator(1, Qt::AscendingOrder);
        Tree.setSortingEnabled(true);
        const qint64 llFillNs = Timer.nsecsElapsed();
        QApplication::processEvents();
        llStallNs = std::max(llStallNs, Timer.nsecsElapsed());
        State.SetIterationTime(double(llFillNs) * 1e-9);
    }
    State.counters["stall_ms"] = double(llStallNs) * 1e-6;
}

// With one iteration per repetition, each repetition's stall is that of a single rebuild, and the
// reported aggregates are taken over five such values.
BENCHMARK(BM_Rebuild)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSortedTreeFill)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The final 0 keeps a platform already set in the environment. Qt reads the variable when the
    // application object is constructed, so this line must come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The program's one application object, which the cases share.
    test_qt_application();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
