// clThreadPool against an OpenMP parallel for, both forking and joining a
// batch of empty jobs, in one process: 32 jobs as the engine's per-channel
// pool at most runs, and 4 as the transforms' pool does.
//
// Each line times every batch on its own: pool_median_us and pool_p99_us are
// ours, omp_median_us and omp_p99_us OpenMP's, ratio = ours / OpenMP at the
// median (below 1: ours is faster). Our batches run first, and the small
// batches before the large ones, because OpenMP's idle threads keep spinning
// for a while after each region and would take the processors from ours.
#include "foundation/threadpool.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class EmptyPool : public clThreadPool {
public:
    ~EmptyPool() override { ThreadPoolDestroy(); }
    std::atomic<int> lSink{0};

protected:
    void ThreadPoolExecute(int32_t, void *) override
    {
        lSink.fetch_add(1, std::memory_order_relaxed);
    }
};

double Quantile(std::vector<double> &vecUs, double dQ)
{
    const size_t sizeAt = static_cast<size_t>(dQ * static_cast<double>(vecUs.size() - 1));
    std::nth_element(vecUs.begin(), vecUs.begin() + static_cast<long>(sizeAt), vecUs.end());
    return vecUs[sizeAt];
}

template <typename Batch> std::vector<double> TimeBatches(int lBatches, Batch &&fnBatch)
{
    std::vector<double> vecUs;
    vecUs.reserve(static_cast<size_t>(lBatches));
    for (int b = 0; b < lBatches; ++b) {
        const Clock::time_point tpStart = Clock::now();
        fnBatch();
        vecUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - tpStart).count());
    }
    return vecUs;
}

void BM_EmptyBatch(benchmark::State &State)
{
    const int32_t lJobs = static_cast<int32_t>(State.range(0));
    const int lBatches = static_cast<int>(State.range(1));
    EmptyPool Pool;
    Pool.ThreadPoolCreate(lJobs);
    std::vector<double> vecPool, vecOmp;
    std::atomic<int> lOmpSink{0};
    for (auto _ : State) {
        std::vector<double> vecRun =
            TimeBatches(lBatches, [&] { Pool.ThreadPoolSubmit(lJobs, nullptr); });
        vecPool.insert(vecPool.end(), vecRun.begin(), vecRun.end());
        vecRun = TimeBatches(lBatches, [&] {
#pragma omp parallel for num_threads(lJobs) schedule(static, 1)
            for (int j = 0; j < lJobs; ++j)
                lOmpSink.fetch_add(1, std::memory_order_relaxed);
        });
        vecOmp.insert(vecOmp.end(), vecRun.begin(), vecRun.end());
    }
    const double dPoolMedian = Quantile(vecPool, 0.5), dOmpMedian = Quantile(vecOmp, 0.5);
    State.counters["pool_median_us"] = dPoolMedian;
    State.counters["pool_p99_us"] = Quantile(vecPool, 0.99);
    State.counters["omp_median_us"] = dOmpMedian;
    State.counters["omp_p99_us"] = Quantile(vecOmp, 0.99);
    State.counters["ratio"] = dPoolMedian / dOmpMedian;
    benchmark::DoNotOptimize(Pool.lSink.load());
    benchmark::DoNotOptimize(lOmpSink.load());
}

} // namespace

BENCHMARK(BM_EmptyBatch)
    ->ArgNames({"jobs", "batches"})
    ->Args({4, 5000})
    ->Args({32, 5000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
