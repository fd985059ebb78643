#pragma once
// What a pause's fade-out and the resume's fade-in leave in a record of 44.1 kHz
// stereo frames whose silence was left out: the fade-out and the fade-in meet
// in one run of lowered samples, a fade's length each (both channels); every
// other sample is what was sent.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "outputs/miniengine.h"

inline void ExpectOnePauseFadeRun(const std::vector<int32_t> &vecHeard,
                                  const std::vector<int32_t> &vecData)
{
    ASSERT_EQ(vecHeard.size(), vecData.size());
    const size_t sizeFade = static_cast<size_t>(44100 * clMiniEngine::kFadeSeconds) + 1;
    size_t sizeChanged = 0, sizeRuns = 0;
    bool bInRun = false;
    for (size_t i = 0; i < vecData.size(); i++) {
        const bool bChanged = vecHeard[i] != vecData[i];
        if (bChanged) {
            sizeChanged++;
            EXPECT_LT(std::abs(static_cast<int64_t>(vecHeard[i])),
                      std::abs(static_cast<int64_t>(vecData[i])));
            EXPECT_EQ(vecHeard[i] < 0, vecData[i] < 0);
        }
        if (bChanged && !bInRun) sizeRuns++;
        bInRun = bChanged;
    }
    EXPECT_EQ(sizeRuns, 1u);
    EXPECT_GE(sizeChanged, 2 * 2 * (sizeFade - 1));
    EXPECT_LE(sizeChanged, 2 * 2 * sizeFade);
}
