#pragma once
// clFIRPolyphase: the interpolating FIR of a rate stage in polyphase form, for the rate
// stages of the resampling library; not for other users of the library.
//
// Process gives the outputs that zero insertion by the factor, clDSPOp::FIRFilter with the
// same coefficients and a gain of the factor (clDSPOp::Mul) give in the same vector build,
// but computes only the products with real samples: the products with inserted zeros add
// nothing, and every other product goes into the same partial sum, in the same order, as in
// the filter's dot product, whose partial sums are then combined in the filter's pattern.
// The results are the same numbers; only the sign of a zero result can differ, after a
// partial sum underflowed to -0.
#include "foundation/alloc.h"

#include <cstdint>
#include <vector>

class clFIRPolyphase {
public:
    clFIRPolyphase() = default;
    clFIRPolyphase(const clFIRPolyphase &) = delete;
    clFIRPolyphase &operator=(const clFIRPolyphase &) = delete;

    // Installs lLength coefficients in the order clDSPOp::FIRInitialize takes them (h[k]
    // multiplies the zero-inserted input k samples back) for a factor of lFactor (1 or
    // more; lLength 1 or more); the history is cleared. Throws the allocator's exceptions
    // and std::range_error for a factor or length below 1.
    void Initialize(const double *dpCoeffs, int32_t lLength, int32_t lFactor);
    // Clears the history of input samples; the coefficients stay.
    void Reset();
    // lCount input samples to lCount x factor outputs in dpDest (which must not overlap
    // dpSrc); the history carries over, so a stream cut into blocks of any size gives the
    // output of one call. Nothing happens before Initialize.
    void Process(double *dpDest, const double *dpSrc, int32_t lCount);

private:
    int32_t lLength = 0;
    int32_t lFactor = 0;
    int32_t lHistory = 0;             // real samples kept before a block
    int32_t lPhaseTaps = 0;           // coefficients stored per phase (the longest phase)
    std::vector<int32_t> PhaseCount;  // real samples in the window of phase s
    std::vector<int32_t> PhaseFirst;  // the filter tap of the window's first real sample
    std::vector<int32_t> PhaseOffset; // that sample's index relative to the newest input
    clDSPAlloc Coeffs; // phase s: the taps PhaseFirst[s] + factor x n of the reversed filter
    clDSPAlloc Work;   // the history followed by the block
};

// For tests: with false, the FIR kernels of the rate stages (Process here, and the kept
// outputs of clDSPOp::FIRDecimate) take no AVX-512 form (the AVX2 + FMA one where the
// processor has both), so both can be checked on one machine; true again restores the
// choice by the processor. Process-wide.
void fir_kernels_allow_avx512(bool bAllow);
// Whether those kernels may take their AVX-512 form (where the processor has it).
bool fir_kernels_avx512_allowed();
