#pragma once
// clReSampler: conversion between any two rates, the ratio a floating-point number. Each
// output is a 127-tap dot product with coefficients interpolated from one windowed-sinc
// table of 128000 points that the whole process shares; below ratio 1 the input first passes
// a low-pass FIR.
#include "dsp/dspop/itembuffer.h"
#include "foundation/alloc.h"

#include <cstdint>
#include <vector>

class clDSPOp;
class clMutex;

class clReSampler {
public:
    // Ratio 1, no table: Process returns 0 until Initialize. Throws what dspop_new throws.
    clReSampler();
    virtual ~clReSampler();
    clReSampler(const clReSampler &) = delete;
    clReSampler &operator=(const clReSampler &) = delete;

    // Fills dst with the table's window (Kaiser, beta 14.96454265, n points).
    virtual void Window(double *dpDest, int32_t lCount);
    // Sets the ratio (output rate / input rate), attaches the shared table (built by the
    // first object of the process) and clears the history; below 1 designs the low-pass
    // FIRDesign(0.95351 x ratio, (int)(191 / ratio + 0.5), false). A ratio of 0 or below, a
    // NaN or infinite one, or one whose 191 / ratio leaves the 32-bit range throws
    // std::range_error "clDSPOp::FIRDesign(): lTaps <= 0" before anything changes.
    virtual void Initialize(double dRatioP);
    // Consumes all lSrcLen input samples and returns the outputs written to dst, at most
    // lDstLen. Give dstLen = ceil(srcLen x ratio): an output that does not fit (a rounding
    // edge of the phase) is kept and written first by the next call, so none is lost and
    // the stream is the same however it is cut. srcLen <= 0 returns 0 and changes nothing.
    // Float samples are widened into the same double state, so the overloads may alternate.
    virtual int32_t Process(double *dpDest, int32_t lDstLen, const double *dpSrc, int32_t lSrcLen);
    virtual int32_t Process(float *fpDest, int32_t lDstLen, const float *fpSrc, int32_t lSrcLen);
    // The delay in input samples: 63, plus that of the low-pass below ratio 1.
    virtual int32_t GetDelay();
    // History to zeros, phase 0, one sample to preload again; ratio, table and low-pass stay.
    virtual void Reset();

protected:
    // The coefficients of the output at the current phase; then the phase advances.
    void GetFilt();
    // One output from the history.
    double Output();
    template <typename T>
    int32_t ProcessT(T *pDest, int32_t lDstLen, const T *pSrc, int32_t lSrcLen);

    int32_t lTableLength;
    int32_t lTaps;
    int32_t lPreload;
    double dRatio;
    double dStep;
    double dPhase;
    const double *pTable;
    double *pWindow;
    double *pCoeffs;
    clItemBuffer<double> History;
    clDSPAlloc WindowBuf;
    clDSPAlloc CoeffBuf;
    clDSPOp *pDSP;
    std::vector<double> Carry; // outputs made but not yet delivered, oldest first

    static clDSPAlloc TableBuffer;
    static clMutex TableMutex;
    static bool bTableReady;
};
