#pragma once
// What the minimum-phase FIR design and the impulse phase analysis share: the real-cepstrum
// phase transformation of an impulse, the search for the significant stretch of the circular
// result, and the saving and restoring of an object's transform set-up around them. Not for
// users of the library.
#include "dsp/dspop/dspop.h"

#include <cstddef>
#include <cstdint>

// The kind of transform an object has installed.
enum class clFFTKind { kNone, kReal, kComplex, kCosine };

struct clFFTSetup {
    clFFTKind eKind;
    int32_t lSize; // 0 for kNone
};

// The set-up an object has, from its transform members: whether an engine exists, its
// length, its bFFTReal flag and the byte size of its double coefficient table. The cosine
// set-up keeps no flag of its own (it leaves bFFTReal as the last FFT set-up left it); its
// table of 5n/4 entries, against n/2 for an FFT, tells it apart.
clFFTSetup dsp_fft_setup(bool bEngine, int32_t lSize, bool bReal, int32_t lTableBytes);

// Puts an object's transform set-up back as it was. Restore re-establishes the saved set-up
// now (a new engine and new tables; its failures propagate, and a failed set-up leaves no
// transform installed). When Restore has not run, the destructor does it and swallows a
// failure, so an exception between the two never leaves the object with a transform of
// another kind or size than its owner made.
class clFFTSetupGuard {
public:
    clFFTSetupGuard(clDSPOp &Owner, const clFFTSetup &Saved) : Op(Owner), Setup(Saved) {}
    ~clFFTSetupGuard();
    clFFTSetupGuard(const clFFTSetupGuard &) = delete;
    clFFTSetupGuard &operator=(const clFFTSetupGuard &) = delete;

    void Restore();

private:
    clDSPOp &Op;
    clFFTSetup Setup;
    bool bRestored = false;
};

// Gives the lSize values of dpTime (an impulse, zero-padded) the same magnitude response
// and the phase (1 - dMix) * minimum phase + dMix * pi/2 per bin, the second a zero-phase
// response delayed by lSize/4 samples; the result is circular over lSize samples. The object
// must have a real transform of lSize points installed; cdpSpectrum is work space of
// lSize/2 + 1 bins. A bin whose magnitude is at or below 2^-52 counts as 2^-52, so bins
// without energy stay (nearly) without energy.
void dsp_cepstral_phase(clDSPOp &Op, double *dpTime, clDSPComplexD *cdpSpectrum, int32_t lSize,
                        double dMix);

// The significant stretch of a circular impulse of lSize samples: the centre is the first of
// the largest samples above 0; the stretch runs from the first sample below it (walking down,
// circularly) that differs from its predecessor by at most dFlatness to the first sample
// above it (walking up) that differs from its successor by at most dFlatness. lLength is the
// number of samples from lBegin to lEnd inclusive, circularly. Failures throw
// std::runtime_error "<cpOperation>(): center not found", "begin not found" or
// "end not found".
struct clImpulseSpan {
    int32_t lBegin;
    int32_t lEnd;
    int32_t lLength;
};
clImpulseSpan dsp_impulse_span(const double *dpImpulse, int32_t lSize, double dFlatness,
                               const char *cpOperation);

// Sizes Block for llCount elements of T, 64-byte aligned, without locking it in memory (it
// lives for one call). A byte size outside the buffer class's 32-bit range reaches it as a
// negative size, which it refuses with its own message.
template <typename T> T *dsp_temp_buffer(clDSPAlloc &Block, int64_t llCount)
{
    const int64_t llElementBytes = static_cast<int64_t>(sizeof(T));
    const bool bFits = llCount >= 0 && llCount <= INT32_MAX / llElementBytes;
    const int32_t lBytes = bFits ? static_cast<int32_t>(llCount * llElementBytes) : -1;
    return static_cast<T *>(Block.clAlignedAlloc::SetSize(lBytes, size_t{64}));
}
