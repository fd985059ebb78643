// The full-screen scene over a large library: the time from loading the scene
// to its first frame with 10,000 albums (one 256 x 256 cover file each), the
// model reset and re-layout of a search that keeps about a third of them, and
// the frame times while the cover grid is flicked. No peer: the listener
// waits for these. Runs on the platform QT_QPA_PLATFORM names (offscreen, or
// xcb under Xvfb); the software scene graph backend is forced.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/fullscreen_scene.h"

void fullscreen_scene_init_resources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

constexpr int kAlbums = 10000;

struct clLibrary {
    TempDir Dir;
    tmapTransports mapAll;
    tmapTransports mapSearch; // the albums whose number holds a 7
};

// Generated once: a cover file per album, coloured by its number.
clLibrary &Library()
{
    static clLibrary *pLibrary = [] {
        auto *pNew = new clLibrary;
        for (int i = 0; i < kAlbums; i++) {
            QImage Cover(256, 256, QImage::Format_RGB32);
            Cover.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
            QPainter Painter(&Cover);
            Painter.setPen(QPen(Qt::white, 8));
            Painter.drawText(Cover.rect(), Qt::AlignCenter, QString::number(i));
            Painter.end();
            const QString strFile =
                QString::fromStdString(pNew->Dir / ("cover" + std::to_string(i) + ".png"));
            Cover.save(strFile, "PNG");
            const QString strArtist = "Artist " + QString::number(i / 10);
            const QString strAlbum = "Album " + QString::number(i);
            const clTransportItem Item(
                QString::fromStdString(pNew->Dir.Path()) + "/album" + QString::number(i), strArtist,
                strAlbum, strArtist, QUrl::fromLocalFile(strFile).toString());
            pNew->mapAll[clTransportKey(strArtist)].append(Item);
            if (strAlbum.contains('7')) pNew->mapSearch[clTransportKey(strArtist)].append(Item);
        }
        return pNew;
    }();
    return *pLibrary;
}

// A case whose scene logged a QML warning measures a broken scene: it fails.
void fail_on_messages(benchmark::State &State)
{
    if (!fullscreen_scene_messages().empty())
        State.SkipWithError(("QML message: " + fullscreen_scene_messages().front()).c_str());
}

// Runs the event loop until fnDone holds; false after iMs.
bool WaitFor(const std::function<bool()> &fnDone, int iMs = 120000)
{
    QElapsedTimer Timer;
    Timer.start();
    while (!fnDone()) {
        if (Timer.elapsed() > iMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the view's frames.
struct clFrames {
    explicit clFrames(QQuickView &View)
    {
        QObject::connect(&View, &QQuickWindow::frameSwapped,
                         [this] { vecTimes.push_back(Clock.nsecsElapsed()); });
        Clock.start();
    }
    size_t Count() const { return vecTimes.size(); }
    QElapsedTimer Clock;
    std::vector<qint64> vecTimes;
};

// The scene on the album page with the whole library shown.
std::unique_ptr<clFullScreenScene> ShownScene(clFrames **ppFrames)
{
    auto pScene = std::make_unique<clFullScreenScene>();
    *ppFrames = new clFrames(*pScene->pView);
    pScene->pModel->setTransports(Library().mapAll);
    pScene->Item("pages")->setProperty("contentX", 0);
    pScene->pView->show();
    WaitFor([&] { return (*ppFrames)->Count() > 0; });
    return pScene;
}

void BM_FirstFrame(benchmark::State &State)
{
    Library();
    for (auto _ : State) {
        QElapsedTimer Timer;
        Timer.start();
        auto pScene = std::make_unique<clFullScreenScene>();
        clFrames Frames(*pScene->pView);
        pScene->pModel->setTransports(Library().mapAll);
        pScene->Item("pages")->setProperty("contentX", 0);
        pScene->pView->show();
        if (!WaitFor([&] { return Frames.Count() > 0; })) State.SkipWithError("no frame");
        State.SetIterationTime(static_cast<double>(Timer.nsecsElapsed()) * 1e-9);
        fail_on_messages(State);
    }
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SearchReset(benchmark::State &State)
{
    clFrames *pFrames = nullptr;
    auto pScene = ShownScene(&pFrames);
    std::unique_ptr<clFrames> pOwned(pFrames);
    bool bSearch = true;
    for (auto _ : State) {
        const size_t sizeBefore = pFrames->Count();
        QElapsedTimer Timer;
        Timer.start();
        pScene->pModel->setTransports(bSearch ? Library().mapSearch : Library().mapAll);
        pScene->pView->update();
        if (!WaitFor([&] { return pFrames->Count() > sizeBefore; }))
            State.SkipWithError("no frame");
        State.SetIterationTime(static_cast<double>(Timer.nsecsElapsed()) * 1e-9);
        bSearch = !bSearch;
    }
    fail_on_messages(State);
}
BENCHMARK(BM_SearchReset)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The frame intervals while a fast flick runs down the grid: median, 95th
// percentile and longest, and the frames per second.
void BM_FlickFrames(benchmark::State &State)
{
    clFrames *pFrames = nullptr;
    auto pScene = ShownScene(&pFrames);
    std::unique_ptr<clFrames> pOwned(pFrames);
    QQuickItem *pGrid = pScene->Item("coverGrid");
    if (pGrid == nullptr) {
        State.SkipWithError("no cover grid");
        return;
    }
    std::vector<double> vecIntervals;
    double dSeconds = 0;
    qreal dVelocity = -8000;
    for (auto _ : State) {
        const size_t sizeFirst = pFrames->Count();
        QElapsedTimer Timer;
        Timer.start();
        QMetaObject::invokeMethod(pGrid, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, dVelocity));
        WaitFor([&] { return Timer.elapsed() > 50 && !pGrid->property("moving").toBool(); }, 20000);
        dSeconds += static_cast<double>(Timer.nsecsElapsed()) * 1e-9;
        for (size_t i = sizeFirst + 1; i < pFrames->Count(); i++)
            vecIntervals.push_back(
                static_cast<double>(pFrames->vecTimes[i] - pFrames->vecTimes[i - 1]) * 1e-6);
        State.SetIterationTime(static_cast<double>(Timer.nsecsElapsed()) * 1e-9);
        dVelocity = -dVelocity;
    }
    fail_on_messages(State);
    if (vecIntervals.empty()) return;
    std::sort(vecIntervals.begin(), vecIntervals.end());
    State.counters["frame_median_ms"] = vecIntervals[vecIntervals.size() / 2];
    State.counters["frame_p95_ms"] = vecIntervals[vecIntervals.size() * 95 / 100];
    State.counters["frame_max_ms"] = vecIntervals.back();
    State.counters["fps"] = static_cast<double>(vecIntervals.size()) / dSeconds;
}
BENCHMARK(BM_FlickFrames)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    test_qt_application();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
