#pragma once
// clFFTMultiRate and its two rate changers clFFTInterpolator and clFFTDecimator: one
// channel changed in rate by an integer factor through a long linear-phase low-pass run as
// FFT fast convolution (clFilter), the filter designed from a length or band edges (the
// design form) or loaded from the extended-sinc prototype of just under 2^20 taps (the
// prototype form).
#include "foundation/alloc.h"

#include <cstdint>

class clDSPOp;
class clFilter;

class clFFTMultiRate {
public:
    // Not initialised; owns a clDSPOp and a convolution filter from filter_new. Throws what
    // dspop_new and filter_new throw.
    clFFTMultiRate();
    virtual ~clFFTMultiRate();
    clFFTMultiRate(const clFFTMultiRate &) = delete;
    clFFTMultiRate &operator=(const clFFTMultiRate &) = delete;

    // Design form. A length above 0 sets up a Kaiser-windowed filter of that many taps (a
    // power of two) with a brick-wall response cut at 0.95 / factor of the higher rate's
    // Nyquist frequency (low-pass, or high-pass with bHighPass); a length of 0 or below lets
    // the filter design itself from the band edges 0.95 / factor and 1.05 / factor with
    // 144.49 dB stop-band attenuation, GetLength then reporting |length|. Magnitudes (may
    // be null) give the length / 2 + 1 values of the response before the cut. Returns false,
    // the object uninitialised, for a factor below 2 or when the filter refuses the set-up.
    virtual bool Initialize(int32_t lFactor, int32_t lLength, const double *dpMagnitudes,
                            bool bHighPass);
    virtual bool Initialize(int32_t lFactor, int32_t lLength, const float *fpMagnitudes,
                            bool bHighPass);
    // Prototype form: the extended-sinc design (recipe 2) for the factor, (2^20 / factor - 1)
    // x factor taps scaled by 1 / factor and padded to a power of two; with bFlip the sign of
    // the first coefficient of largest magnitude is inverted. Length and magnitudes are not
    // used; the pointer type selects the sample type. Returns false for a factor below 1;
    // the design's std::range_error "...: filter too long" passes for a factor above 524288.
    virtual bool InitializePrototype(int32_t lFactor, int32_t lLength, const double *dpMagnitudes,
                                     bool bFlip);
    virtual bool InitializePrototype(int32_t lFactor, int32_t lLength, const float *fpMagnitudes,
                                     bool bFlip);
    virtual void Uninitialize();
    // History and FIFOs cleared; no zeros are put in again.
    virtual void Reset();
    // The filter length: the design length, or the prototype rounded up to a power of two.
    virtual int32_t GetLength();
    // The taps: the design length, or the prototype length itself.
    virtual int32_t GetTaps();
    virtual bool IsCuda();
    // The inner filter's block delay in samples at the higher rate: putting that many
    // samples' worth of zeros first makes every later Get of what was put succeed.
    virtual int32_t GetFilterDelay();
    // Feeds count input samples; returns nothing a caller needs.
    virtual void Put(const double *dpSrc, int32_t lCount) = 0;
    virtual void Put(const float *fpSrc, int32_t lCount) = 0;
    // True when count output samples were written to dst; false, dst untouched, when fewer
    // are ready.
    virtual bool Get(double *dpDest, int32_t lCount) = 0;
    virtual bool Get(float *fpDest, int32_t lCount) = 0;

protected:
    template <typename T>
    bool InitializeDesignT(int32_t lFactorP, int32_t lLengthP, const T *pMagnitudes,
                           bool bHighPass);
    template <typename T> bool InitializePrototypeT(int32_t lFactorP, bool bFlip);
    // Work sized to lCount x factor elements of T (reallocated only when the size changes).
    template <typename T> T *WorkFor(clDSPAlloc &Work, int32_t lCount, const char *cpWhere);

    bool bInitialized;
    int32_t lFactor;
    int32_t lLength;
    int32_t lTaps;
    clDSPOp *pDSP;
    clFilter *pFilter;
};

class clFFTInterpolator : public clFFTMultiRate {
public:
    ~clFFTInterpolator() override;
    void Uninitialize() override;
    // Zero-inserts the count samples to count x factor and filters them. Throws
    // std::runtime_error "clFFTInterpolator::Put(): !bInitialized".
    void Put(const double *dpSrc, int32_t lCount) override;
    void Put(const float *fpSrc, int32_t lCount) override;
    // Count output samples, the zero-insertion loss restored. Throws std::runtime_error
    // "clFFTInterpolator::Get(): !bInitialized".
    bool Get(double *dpDest, int32_t lCount) override;
    bool Get(float *fpDest, int32_t lCount) override;
    // The filter length in input samples (GetLength / factor).
    virtual int32_t GetInputLength();

private:
    template <typename T> void PutT(const T *pSrc, int32_t lCount);
    template <typename T> bool GetT(T *pDest, int32_t lCount);

    clDSPAlloc Work;
};

class clFFTDecimator : public clFFTMultiRate {
public:
    ~clFFTDecimator() override;
    void Uninitialize() override;
    // Filters count input samples. Throws std::runtime_error
    // "clFFTDecimator::Put(): !bInitialized".
    void Put(const double *dpSrc, int32_t lCount) override;
    void Put(const float *fpSrc, int32_t lCount) override;
    // Count outputs, every factor-th filtered sample. Throws std::runtime_error
    // "clFFTDecimator::Get(): !bInitialized".
    bool Get(double *dpDest, int32_t lCount) override;
    bool Get(float *fpDest, int32_t lCount) override;

private:
    template <typename T> bool GetT(T *pDest, int32_t lCount);

    clDSPAlloc Work;
};
