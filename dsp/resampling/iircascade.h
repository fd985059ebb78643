#pragma once
// clIIRCascade: a chain of second-order IIR sections applied in place, one clDSPOp per
// section, the state of each carried from call to call.
#include <cstdint>
#include <vector>

class clDSPOp;

class clIIRCascade {
public:
    clIIRCascade();
    virtual ~clIIRCascade();
    clIIRCascade(const clIIRCascade &) = delete;
    clIIRCascade &operator=(const clIIRCascade &) = delete;

    // Zeroes the state of every section; the coefficients stay.
    virtual void Reset();

    // Installs lSections sections of five coefficients each, (b0, b1, b2, a1, a2) for
    // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2] (the feedback terms are
    // added as stored), with zero state, replacing any earlier ones. Fewer than 1 section
    // gives a cascade that passes data unchanged. dspop_new's failures pass through; the
    // cascade is then not initialised.
    void Initialize(const double *dpCoeffs, int32_t lSections);
    // Deletes every section; not initialised afterwards.
    void Uninitialize();
    // Filters lCount samples in place through every section in order, with the results of
    // clDSPOp::IIRFilterBiquad section after section. Throws std::runtime_error
    // "clIIRCascade::Process(): !bInitialized" before Initialize.
    void Process(double *dpData, int32_t lCount);

protected:
    bool bInitialized;
    int32_t lSectionCount;
    std::vector<clDSPOp *> Sections; // owned
    // The sections as Process runs them: each sample goes through all sections before the
    // next, so the sections' recursions overlap instead of one section's waiting on
    // itself; five coefficients and four state values (x[n-1], x[n-2], y[n-1], y[n-2])
    // per section. The clDSPOp sections keep the coefficients the Part's way.
    std::vector<double> Coefficients;
    std::vector<double> State;
};

// For tests: with false, Process takes no AVX-512 kernel (the AVX2 one where the processor
// has AVX2), so both kernels can be checked on one machine; true again restores the
// choice by the processor. Process-wide.
void iir_cascade_allow_avx512(bool bAllow);
