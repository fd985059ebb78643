#pragma once
// The power-of-two exponent that sizes a transform, shared with the vector library.

#include <cstdint>

namespace transforms {

// The smallest e in 0..30 with 2^e >= lValue (0 for lValue <= 1). Throws
// std::range_error "clDSPOp::TwosExp(): overflow" above 2^30, the message the vector
// library's TwosExp has always given for it.
int32_t TwosExp(int32_t lValue);

} // namespace transforms
