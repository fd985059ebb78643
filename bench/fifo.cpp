// clSyncQueue against a plain mutex + condition-variable deque, each moving
// items from one producer thread to one consumer thread, in one process.
//
// Both sides push and pull blocks of the line's size with blocking calls, into
// a queue of 65536 items (the peer is bounded the same way). ours_items_per_s
// and peer_items_per_s are the throughputs, ratio = ours / peer (above 1: ours
// is faster). "Time" is ours for the whole transfer.
#include "foundation/fifo.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t sizeCapacity = 65536;
constexpr size_t sizeItems = size_t{1} << 22;

// The peer: a bounded deque behind one mutex and two condition variables.
class DequeFifo {
public:
    void Push(const int *piSrc, size_t sizeCount)
    {
        std::unique_lock<std::mutex> Lock(mtx);
        cvNotFull.wait(Lock, [&] { return sizeCapacity - deq.size() >= sizeCount; });
        deq.insert(deq.end(), piSrc, piSrc + sizeCount);
        cvNotEmpty.notify_one();
    }
    void Pull(int *piDst, size_t sizeCount)
    {
        std::unique_lock<std::mutex> Lock(mtx);
        cvNotEmpty.wait(Lock, [&] { return deq.size() >= sizeCount; });
        std::copy_n(deq.begin(), sizeCount, piDst);
        deq.erase(deq.begin(), deq.begin() + static_cast<long>(sizeCount));
        cvNotFull.notify_one();
    }

private:
    std::mutex mtx;
    std::condition_variable cvNotFull, cvNotEmpty;
    std::deque<int> deq;
};

// Seconds to move sizeItems items in blocks of sizeBlock; the consumer checks
// that every item arrives in order.
template <typename Push, typename Pull>
double Transfer(size_t sizeBlock, Push &&fnPush, Pull &&fnPull, bool &bInOrder)
{
    const Clock::time_point tpStart = Clock::now();
    std::thread Producer([&] {
        std::vector<int> vecBlock(sizeBlock);
        for (size_t sizeSent = 0; sizeSent < sizeItems; sizeSent += sizeBlock) {
            for (size_t i = 0; i < sizeBlock; ++i)
                vecBlock[i] = static_cast<int>(sizeSent + i);
            fnPush(vecBlock.data(), sizeBlock);
        }
    });
    std::vector<int> vecBlock(sizeBlock);
    bInOrder = true;
    for (size_t sizeGot = 0; sizeGot < sizeItems; sizeGot += sizeBlock) {
        fnPull(vecBlock.data(), sizeBlock);
        bInOrder = bInOrder && vecBlock.front() == static_cast<int>(sizeGot) &&
                   vecBlock.back() == static_cast<int>(sizeGot + sizeBlock - 1);
    }
    Producer.join();
    return std::chrono::duration<double>(Clock::now() - tpStart).count();
}

void BM_ProducerConsumer(benchmark::State &State)
{
    const size_t sizeBlock = static_cast<size_t>(State.range(0));
    double dOurs = 0, dPeer = 0;
    for (auto _ : State) {
        bool bOursInOrder = false, bPeerInOrder = false;
        clSyncQueue<int> Queue;
        Queue.SetSizeAligned(sizeCapacity, 4096);
        Queue.SetActive(true);
        const double dRun = Transfer(
            sizeBlock, [&](const int *p, size_t n) { Queue.Push(p, n, 10000u); },
            [&](int *p, size_t n) { Queue.Pull(p, n, 10000u); }, bOursInOrder);
        State.SetIterationTime(dRun);
        dOurs += dRun;
        DequeFifo Peer;
        dPeer += Transfer(
            sizeBlock, [&](const int *p, size_t n) { Peer.Push(p, n); },
            [&](int *p, size_t n) { Peer.Pull(p, n); }, bPeerInOrder);
        if (!bOursInOrder || !bPeerInOrder) State.SkipWithError("items arrived out of order");
    }
    const double dTotal = static_cast<double>(sizeItems) * static_cast<double>(State.iterations());
    State.counters["ours_items_per_s"] = dTotal / dOurs;
    State.counters["peer_items_per_s"] = dTotal / dPeer;
    State.counters["ratio"] = dPeer / dOurs;
}

} // namespace

BENCHMARK(BM_ProducerConsumer)
    ->Arg(1)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(8192)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
