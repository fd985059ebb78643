#pragma once
// clFilter: fast convolution of one channel with a long FIR response, by overlap-save
// (convolution type 1) or overlap-add (type 2), the response loaded as an impulse or
// designed from a magnitude curve (linear phase, windowed); with the band designs, the
// brick-wall and pink curves, and the factory filter_new.
//
// Every operation exists for double and float samples; one filter serves one sample type.
// Input and output go through two FIFOs, so Put and Get take blocks of any size (Put may be
// given the buffer the following Get fills).
#include "dsp/dspop/dspop.h"
#include "dsp/resampling/rebuffer.h"
#include "foundation/alloc.h"

#include <cstdint>

// Tells the two length-only Initialize forms apart.
template <typename T> struct clSampleTag {
};

class clFilter {
public:
    // Not set up (convolution type 2, no buffers): Put throws until a set-up succeeds.
    // Throws what dspop_new throws.
    clFilter();
    virtual ~clFilter();
    clFilter(const clFilter &) = delete;
    clFilter &operator=(const clFilter &) = delete;

    // The N-point real FFT of the N samples at data into the filter spectrum, unscaled with
    // bRaw, else scaled by 2/N. Every path that sets the spectrum ends here.
    virtual void Transform(const double *dpData, bool bRaw);
    virtual void Transform(const float *fpData, bool bRaw);
    // Loads a copy of the impulse (lLength samples, causal from index 0) for convolution
    // type 1 (overlap-save: N = 4P) or any other type (N = 2P), P the power of two of at
    // least lLength, N at least 64; the impulse is applied with unit gain. Discards the
    // previous set-up first; returns false for a null impulse and for N above 2^26 (before
    // anything is allocated or read): the filter is then unusable until a later set-up.
    virtual bool SetImpulse(const double *dpImpulse, int32_t lLength, int32_t lConvType);
    virtual bool SetImpulse(const float *fpImpulse, int32_t lLength, int32_t lConvType);
    // Sets up a designed response of lLength (L) taps: N = 2L (type 2) or 4L, overlap-save
    // keeping floor(N x overlap + 0.5) samples; window 0 rectangular, 1 Kaiser (parameter
    // beta), 2 Kaiser alpha, 3 Dolph-Chebyshev (side-lobe level). Magnitudes give L/2 + 1
    // curve values (null: flat). Returns false, unusable, for an L that is not a power of
    // two of at least 2, N above 2^26 or an unknown window type.
    virtual bool Initialize(int32_t lLength, const double *dpMagnitudes, double dOverlap,
                            double dWindowParam, int32_t lWindowType, int32_t lConvType);
    virtual bool Initialize(int32_t lLength, const float *fpMagnitudes, float fOverlap,
                            float fWindowParam, int32_t lWindowType, int32_t lConvType);
    // The full Initialize with a flat curve, overlap 0.75, Dolph-Chebyshev 2^-24, type 2.
    virtual bool Initialize(int32_t lLength, clSampleTag<float>);
    virtual bool Initialize(int32_t lLength, clSampleTag<double>);
    // Kaiser-window band designs from the pass and stop edges (fractions of the Nyquist
    // frequency) and the stop-band attenuation in dB, overlap-add. False, nothing changed,
    // for edges in the wrong order (low-pass: pass < stop) or a length formula below 2.
    virtual bool InitializeLowPass(double dPass, double dStop, double dAttenuation,
                                   double dOverlap);
    virtual bool InitializeLowPass(float fPass, float fStop, float fAttenuation, float fOverlap);
    virtual bool InitializeHighPass(double dPass, double dStop, double dAttenuation,
                                    double dOverlap);
    virtual bool InitializeHighPass(float fPass, float fStop, float fAttenuation, float fOverlap);
    // Frees everything; type and sizes 0 (Put then throws).
    virtual void Uninitialize();
    // A complex response of L/2 + 1 bins (its phase used as given), windowed when asked.
    // Only after a length set-up (Initialize or a band design): otherwise std::runtime_error
    // "clFilter::SetResponse(): !bInitialized".
    virtual void SetResponse(const clDSPComplexD *cdpSpectrum, bool bApplyWindow);
    virtual void SetResponse(const clDSPComplexF *cfpSpectrum, bool bApplyWindow);
    // A zero-phase magnitude curve of L/2 + 1 values, made linear-phase around sample L/2
    // and windowed. Same precondition.
    virtual void SetResponse(const double *dpMagnitudes);
    virtual void SetResponse(const float *fpMagnitudes);
    // The response back as L/2 + 1 bins, or their real parts. Same precondition, text
    // "clFilter::GetResponse(): !bInitialized".
    virtual void GetResponse(clDSPComplexD *cdpSpectrum);
    virtual void GetResponse(clDSPComplexF *cfpSpectrum);
    virtual void GetResponse(double *dpValues);
    virtual void GetResponse(float *fpValues);
    // The block delay in samples: N/2 for overlap-add, B otherwise. Putting that many zeros
    // first makes every Get of k after a Put of k succeed.
    virtual int32_t GetDelay();
    // History to zeros, both FIFOs emptied and their storage released.
    virtual void Reset();
    // Overlap-save with the N/2 + 1 bins given for this call in place of the stored
    // spectrum. Throws clXFilter "clFilter::Put(): unsupported convolution type" for any
    // type but 1 and on a filter not set up.
    virtual void Put(const double *dpSrc, int32_t lCount, const clDSPComplexD *cdpSpectrum);
    virtual void Put(const float *fpSrc, int32_t lCount, const clDSPComplexF *cfpSpectrum);
    // Feeds lCount samples and filters every complete block. Throws clXFilter
    // "clFilter::Put(): unsupported convolution type" for a type other than 1 and 2 and on
    // a filter not set up (never, or its last set-up failed, or uninitialised).
    virtual void Put(const double *dpSrc, int32_t lCount);
    virtual void Put(const float *fpSrc, int32_t lCount);
    // Takes lCount filtered samples: true when that many were ready, else false and nothing
    // taken (always false on a filter not set up).
    virtual bool Get(double *dpDest, int32_t lCount);
    virtual bool Get(float *fpDest, int32_t lCount);
    virtual bool IsCuda();

    // Brick-wall curves on a filter set up by Initialize: the cut-off (a fraction of the
    // Nyquist frequency) is rounded down (low-pass) or up (high-pass) to the response grid of
    // L/2 + 1 bins and written back; bNoDC also removes bin 0.
    void SetLowPass(double *dpCutoff, bool bNoDC);
    void SetLowPass(float *fpCutoff, bool bNoDC);
    void SetHighPass(double *dpCutoff);
    void SetHighPass(float *fpCutoff);
    // The pink-noise curve (flat below 20 Hz, -3 dB per octave above) for a float filter.
    void SetPinkResponse(float fSampleRate);

protected:
    template <typename T> bool SetImpulseT(const T *pImpulse, int32_t lLengthP, int32_t lConvTypeP);
    template <typename T>
    bool InitializeT(int32_t lLengthP, const T *pMagnitudes, T Overlap, T WindowParam,
                     int32_t lWindowType, int32_t lConvTypeP);
    template <typename T> void SetMagnitudesT(const T *pMagnitudes);
    template <typename T, typename C> void SetSpectrumT(const C *pSpectrum, bool bApplyWindow);
    template <typename T, typename C> void GetSpectrumT(C *pSpectrum);
    template <typename T> void PutT(const T *pSrc, int32_t lCount, const void *vpSpectrum);
    template <typename T> bool BandT(T Pass, T Stop, T Attenuation, T Overlap, bool bLowPass);
    template <typename T> void BrickWallT(T *pCutoff, bool bLowPass, bool bNoDC);
    void Discard();
    // Run by Discard, so at the start of every impulse and length set-up and by
    // Uninitialize: a derived class drops what it keeps of the previous set-up. Nothing
    // here. (The destructor's Discard reaches only this class's form.)
    virtual void OnDiscard();
    void CheckDesigned(const char *cpOperation) const;

    int32_t lConvType;
    int32_t lLength;    // L
    int32_t lSize;      // N
    int32_t lHalf;      // N/2
    int32_t lHistory;   // H
    int32_t lSave;      // B
    int32_t lRespBins;  // L/2 + 1
    int32_t lSpecBins;  // N/2 + 1
    bool bReady;        // the last set-up succeeded
    bool bDesigned;     // the last set-up was a length set-up (window and transform B exist)
    clDSPOp *pFFTA;     // size N
    clDSPOp *pFFTB;     // size L
    clDSPAlloc Window;  // L samples, times N/L
    clDSPAlloc History; // H samples
    clDSPAlloc Work;    // N samples
    clDSPAlloc FilterSpectrum;
    clDSPAlloc WorkSpectrum;
    clReBuffer InFifo;
    clReBuffer OutFifo;
};

// A new convolution filter, owned by the caller and deleted through the virtual destructor:
// the GPU class when a GPU library's makers are installed (gpumakers.h) and its device
// selection gives a device, else the CPU class. The selection's failures pass to the caller.
clFilter *filter_new();
