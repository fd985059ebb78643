#pragma once
// The dot product of the polyphase engine built for processors with AVX2 and FMA: a window
// of input samples against a reversed coefficient row, in double, four lanes of four with
// fused multiply-adds. The result depends only on the two arrays, not on which call or
// worker computes it.
#include <cstdint>

using clPolyphaseDot = double (*)(const double *dpWindow, const double *dpRow, int32_t lTaps);

// The wide build when cpu_features() reports AVX2 and FMA; null otherwise (or while the
// baseline is forced), and the engine then uses clDSPOp::DotProduct.
clPolyphaseDot polyphase_dot();
