#pragma once
// clAurivaleDeltaSigma: the engine's channel-to-DSD converter. It adds no data
// to clDeltaSigma; its two workers also join the MMCSS task "Pro Audio" when
// they start.
#include <cstdint>

#include "dsp/modulation/deltasigma.h"

class clAurivaleDeltaSigma : public clDeltaSigma {
public:
    clAurivaleDeltaSigma() = default;
    ~clAurivaleDeltaSigma() override;

    // The linear gain SetGain gave last.
    double GetGain() const { return dGain; }

protected:
    // The base's start (flush-to-zero, denormals-are-zero, affinity), then the
    // MMCSS registration; a refusal is logged '#' and the worker runs on.
    void ThreadPoolInitThread(int32_t lThreadIdx) override;
};
