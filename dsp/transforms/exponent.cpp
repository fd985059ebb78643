// The power-of-two exponent that sizes a transform.
#include "dsp/transforms/exponent.h"

#include <stdexcept>

namespace transforms {

int32_t TwosExp(int32_t lValue)
{
    constexpr int32_t kLargestExponent = 30;
    int32_t lPower = 1;
    for (int32_t lExp = 0; lExp <= kLargestExponent; lExp++) {
        if (lPower >= lValue) return lExp;
        // Doubling past 2^30 would overflow; the loop ends there anyway.
        if (lExp < kLargestExponent) lPower *= 2;
    }
    throw std::range_error("clDSPOp::TwosExp(): overflow");
}

} // namespace transforms
