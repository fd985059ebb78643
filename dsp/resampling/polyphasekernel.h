#pragma once
// The inner loops of the polyphase engine: which window and row each output of a call
// takes (in closed form), the walk over a call's outputs in groups that share a row, and
// the dot products built for processors with AVX2 and FMA.
//
// The wide dot product of a window against a reversed coefficient row, in double: over
// the whole blocks of 16 products, product i goes to lane i mod 4 of accumulator
// (i mod 16) / 4 (fused multiply-adds, rising order); then the remaining whole blocks of
// 4 into accumulator 0; the sum s = (s0 + s1) + (s2 + s3), then (s[0] + s[2]) + (s[1] +
// s[3]); then the last 0 to 3 products in order: two of them as rounded products added one
// after the other, an odd last one fused. The result depends only on the two arrays, not
// on which call, group or worker computes it.
#include <algorithm>
#include <cstdint>

using clPolyphaseDot = double (*)(const double *dpWindow, const double *dpRow, int32_t lTaps);

// The wide build when cpu_features() reports AVX2 and FMA; null otherwise (or while the
// baseline is forced), and the engine then uses clDSPOp::DotProduct.
clPolyphaseDot polyphase_dot();

// One call's outputs. Output j (0-based within the call) has its window at
// dpWork + floor((llStart + j x down) / up) and the row
// dppRows[((llStart + j x down) mod up) mod phases]; outputs j and j + up therefore share
// their row, and the window of j + up starts down samples later.
struct clPolyphaseRun {
    const double *dpWork;
    const double *const *dppRows;
    int64_t llStart;
    int32_t lTaps;
    int32_t lPhases;
    int32_t lUp;
    int32_t lDown;
};

// The most outputs that one group shares a row between.
constexpr int32_t kPolyphaseGroup = 4;

// Visits outputs lFirst .. lLast - 1 of Run in groups: Group(lCount, llFirst, dpRow,
// dpWindow) for lCount (1 .. kPolyphaseGroup) outputs llFirst, llFirst + up, ... that
// share dpRow, the window of the first at dpWindow and each next one down samples later.
// Every output is visited once.
template <typename Fn>
inline void polyphase_for_each_group(const clPolyphaseRun &Run, int64_t llFirst, int64_t llLast,
                                     Fn &&Group)
{
    const int64_t llUp = Run.lUp;
    const int64_t llSpan = llUp * kPolyphaseGroup;
    const int32_t lWhole = Run.lDown / Run.lUp;
    const int32_t lPart = Run.lDown % Run.lUp;
    for (int64_t llBase = llFirst; llBase < llLast; llBase += llSpan) {
        const int64_t llAt = Run.llStart + llBase * Run.lDown;
        int64_t llPos = llAt / llUp;
        int32_t lPhase = static_cast<int32_t>(llAt % llUp);
        const int64_t llEnd = std::min(llBase + llUp, llLast);
        for (int64_t llOut = llBase; llOut < llEnd; llOut++) {
            const int64_t llLeft = (llLast - 1 - llOut) / llUp + 1;
            const int32_t lCount = static_cast<int32_t>(std::min<int64_t>(llLeft, kPolyphaseGroup));
            const int32_t lRow = lPhase < Run.lPhases ? lPhase : lPhase % Run.lPhases;
            Group(lCount, llOut, Run.dppRows[lRow], Run.dpWork + llPos);
            lPhase += lPart;
            llPos += lWhole;
            if (lPhase >= Run.lUp) {
                lPhase -= Run.lUp;
                llPos++;
            }
        }
    }
}

// Computes outputs lFirst .. lLast - 1 of Run into dpDest[j] (or fpDest[j], rounded to
// float, when dpDest is null).
using clPolyphaseRunner = void (*)(const clPolyphaseRun &Run, int32_t lFirst, int32_t lLast,
                                   double *dpDest, float *fpDest);

// The wide build of the whole run (each output bit for bit the wide dot product above)
// under the same condition as polyphase_dot; null otherwise.
clPolyphaseRunner polyphase_runner();
