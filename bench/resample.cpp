// The resamplers against libsoxr and libsamplerate in one process.
//
// Design lines time one polyphase prototype design: "First" on a new object (window
// computed), "Repeated" on an object that has made the same design before (window from
// its cache); beside each ratio, libsoxr's soxr_create at very high quality for the same
// pair in the same run. The window loops are OpenMP loops; the counter "threads" is the
// team size they ran with.
#include "dsp/resampling/polyphasedesign.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <soxr.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

struct clDesignJob {
    const char *cpName;
    bool bRates;
    int32_t lA, lB; // ratio, or input and output rates
    bool bShort;
    bool bMinPhase;
};

const clDesignJob kDesignJobs[] = {
    {"ratio_2", false, 2, 0, false, false},
    {"ratio_8_short", false, 8, 0, true, false},
    {"ratio_-2", false, -2, 0, false, false},
    {"ratio_-16", false, -16, 0, false, false},
    {"44100_352800", true, 44100, 352800, false, false},
    {"44100_48000", true, 44100, 48000, false, false},
    {"48000_44100", true, 48000, 44100, false, false},
    {"96000_48000", true, 96000, 48000, false, false},
    {"96000_44100_short", true, 96000, 44100, true, false},
    {"44100_44100", true, 44100, 44100, false, false},
    {"ratio_64", false, 64, 0, false, false},
    {"ratio_256", false, 256, 0, false, false},
    {"ratio_512", false, 512, 0, false, false},
    {"44100_352800_minphase", true, 44100, 352800, false, true},
};

void Design(clPolyphaseDesign &Target, const clDesignJob &Job)
{
    if (Job.bRates)
        Target.Initialize(Job.lA, Job.lB, Job.bShort, Job.bMinPhase);
    else
        Target.Initialize(Job.lA, Job.bShort, Job.bMinPhase);
}

void DesignFirst(benchmark::State &State, const clDesignJob &Job)
{
    for (auto _ : State) {
        clPolyphaseDesign Target;
        Design(Target, Job);
        benchmark::DoNotOptimize(Target.GetCoeffs());
    }
    State.counters["threads"] = omp_get_max_threads();
}

void DesignRepeated(benchmark::State &State, const clDesignJob &Job)
{
    clPolyphaseDesign Target;
    Design(Target, Job);
    for (auto _ : State) {
        Design(Target, Job);
        benchmark::DoNotOptimize(Target.GetCoeffs());
    }
    State.counters["threads"] = omp_get_max_threads();
}

// The rates a ratio job stands for: 44.1 kHz in, ratio x 44.1 kHz out (or / |ratio|).
void RatesOf(const clDesignJob &Job, double &dIn, double &dOut)
{
    if (Job.bRates) {
        dIn = Job.lA;
        dOut = Job.lB;
    } else if (Job.lA > 0) {
        dIn = 44100;
        dOut = 44100.0 * Job.lA;
    } else {
        dIn = 44100.0 * -Job.lA;
        dOut = 44100;
    }
}

void SoxrCreate(benchmark::State &State, const clDesignJob &Job)
{
    double dIn = 0, dOut = 0;
    RatesOf(Job, dIn, dOut);
    const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_VHQ, 0);
    for (auto _ : State) {
        soxr_error_t Error = nullptr;
        soxr_t Resampler = soxr_create(dIn, dOut, 1, &Error, nullptr, &Quality, nullptr);
        if (Error != nullptr) {
            State.SkipWithError(Error);
            break;
        }
        // One call, so a design that libsoxr makes lazily is counted too.
        float fIn[64] = {0};
        float fOut[4096];
        size_t uDone = 0;
        soxr_process(Resampler, fIn, 64, nullptr, fOut, 4096, &uDone);
        soxr_delete(Resampler);
    }
}

const int kRegistered = [] {
    for (const clDesignJob &Job : kDesignJobs) {
        const std::string Name(Job.cpName);
        benchmark::RegisterBenchmark(("Design/First/" + Name).c_str(), DesignFirst, Job)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
        benchmark::RegisterBenchmark(("Design/Repeated/" + Name).c_str(), DesignRepeated, Job)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
        benchmark::RegisterBenchmark(("Design/soxr_create_VHQ/" + Name).c_str(), SoxrCreate, Job)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.2);
    }
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
