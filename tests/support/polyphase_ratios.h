// The polyphase ratios the engine tests run through: twice, 44.1 <-> 48 kHz and half.
#pragma once

#include "dsp/resampling/polyphasedesign.h"

#include <cstdint>
#include <memory>

namespace polyphase_ratios {

struct clRatioCase {
    const char *cpName;
    bool bRates; // lA and lB are rates; otherwise lA is the ratio (negative: decimation)
    int32_t lA, lB;
};

inline const clRatioCase kRatios[] = {
    {"x2", false, 2, 0},
    {"44.1 -> 48 kHz", true, 44100, 48000},
    {"48 -> 44.1 kHz", true, 48000, 44100},
    {"/2", false, -2, 0},
};

// The linear-phase design of the case.
inline std::unique_ptr<clPolyphaseDesign> DesignFor(const clRatioCase &Case)
{
    auto Design = std::make_unique<clPolyphaseDesign>();
    if (Case.bRates)
        Design->Initialize(Case.lA, Case.lB, false, false);
    else
        Design->Initialize(Case.lA, false, false);
    return Design;
}

} // namespace polyphase_ratios
