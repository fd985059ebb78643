#pragma once
// clAurivaleDeltaSigma: the engine's channel-to-DSD converter. It adds no data
// to clDeltaSigma; its two workers also join the MMCSS task "Pro Audio" when
// they start.
#include <cstdint>
#include <functional>
#include <utility>

#include "dsp/modulation/deltasigma.h"

class clAurivaleDeltaSigma : public clDeltaSigma {
public:
    clAurivaleDeltaSigma() = default;
    ~clAurivaleDeltaSigma() override;

    // The linear gain SetGain gave last.
    double GetGain() const { return dGain; }
    // The clock that seeds the modulator at Initialize (seconds); empty: the base's time.
    void SetClock(std::function<uint32_t()> fnClockP) { fnClock = std::move(fnClockP); }

protected:
    // The base's start (flush-to-zero, denormals-are-zero, affinity), then the
    // MMCSS registration; a refusal is logged '#' and the worker runs on.
    void ThreadPoolInitThread(int32_t lThreadIdx) override;
    uint32_t GetTimeSeed() override { return fnClock ? fnClock() : clDeltaSigma::GetTimeSeed(); }

private:
    std::function<uint32_t()> fnClock;
};
