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
//
// llCopies, when not 0: dpWork + c x llCopies (c = 1, 2, 3) holds the work samples from
// index c on, at 64-byte aligned starts, so that the window at index p is also at
// dpWork + c x llCopies + (p - c) for c = p mod 4, on a 32-byte boundary.
struct clPolyphaseRun {
    const double *dpWork;
    const double *const *dppRows;
    int64_t llStart;
    int64_t llCopies;
    int32_t lTaps;
    int32_t lPhases;
    int32_t lUp;
    int32_t lDown;
};

// The distance between the copies of the work samples for a call over lLength samples
// (history and input), in doubles; the work buffer holds 4 x that many.
inline int64_t polyphase_copy_stride(int64_t llLength)
{
    return (llLength + 4 + 7) / 8 * 8;
}

// The window of index llPos: its aligned copy when there are copies.
inline const double *polyphase_window(const clPolyphaseRun &Run, int64_t llPos)
{
    if (Run.llCopies == 0) return Run.dpWork + llPos;
    const int64_t llCopy = llPos & 3;
    return Run.dpWork + llCopy * Run.llCopies + (llPos - llCopy);
}

// The most outputs that one group shares a row between.
constexpr int32_t kPolyphaseGroup = 6;

// Visits outputs lFirst .. lLast - 1 of Run in groups: Group(lCount, llFirst, dpRow, llPos)
// for lCount (1 .. kPolyphaseGroup) outputs llFirst, llFirst + up, ... that share dpRow,
// the window of the first at work index llPos and each next one down samples later. Every
// output is visited once.
template <typename Fn>
inline void polyphase_for_each_group(const clPolyphaseRun &Run, int64_t llFirst, int64_t llLast,
                                     Fn &&Group)
{
    if (llFirst >= llLast) return;
    const int64_t llUp = Run.lUp;
    // A span of groups of g outputs each is g x up outputs: it moves the windows by g x down
    // samples and leaves the phase as it was.
    const int64_t llSpan = llUp * kPolyphaseGroup;
    const int32_t lWhole = Run.lDown / Run.lUp;
    const int32_t lPart = Run.lDown % Run.lUp;
    const int64_t llAt = Run.llStart + llFirst * Run.lDown;
    const int64_t llFirstPos = llAt / llUp;
    const int32_t lFirstPhase = static_cast<int32_t>(llAt % llUp);
    auto RowOf = [&Run](int32_t lPhase) {
        return Run.dppRows[lPhase < Run.lPhases ? lPhase : lPhase % Run.lPhases];
    };
    for (int64_t llBase = llFirst, llBasePos = llFirstPos; llBase < llLast;) {
        // Groups of kPolyphaseGroup; the last two spans share what is left between them
        // evenly, so that no group at the end is much smaller than the others.
        const int64_t llLeft = llLast - llBase;
        int64_t llGroup = kPolyphaseGroup;
        if (llLeft < 2 * llSpan) {
            const int64_t llRows = (llLeft + llUp - 1) / llUp;
            llGroup = llLeft > llSpan ? (llRows + 1) / 2 : llRows;
        }
        int64_t llPos = llBasePos;
        int32_t lPhase = lFirstPhase;
        const int64_t llEnd = std::min(llBase + llUp, llLast);
        // Whole groups while the last member of one is still in the range.
        const bool bWhole = llBase + llGroup * llUp <= llLast;
        for (int64_t llOut = llBase; llOut < llEnd; llOut++) {
            const int32_t lCount = bWhole ? static_cast<int32_t>(llGroup)
                                          : static_cast<int32_t>(std::min<int64_t>(
                                                (llLast - 1 - llOut) / llUp + 1, llGroup));
            Group(lCount, llOut, RowOf(lPhase), llPos);
            lPhase += lPart;
            llPos += lWhole;
            if (lPhase >= Run.lUp) {
                lPhase -= Run.lUp;
                llPos++;
            }
        }
        llBase += llGroup * llUp;
        llBasePos += llGroup * Run.lDown;
    }
}

// Computes outputs lFirst .. lLast - 1 of Run into dpDest[j] (or fpDest[j], rounded to
// float, when dpDest is null).
using clPolyphaseRunner = void (*)(const clPolyphaseRun &Run, int32_t lFirst, int32_t lLast,
                                   double *dpDest, float *fpDest);

// The wide build of the whole run (each output bit for bit the wide dot product above)
// under the same condition as polyphase_dot; null otherwise.
clPolyphaseRunner polyphase_runner();
