#pragma once
// clDeltaSigma: one channel converted to DSD. Multibit input is raised to the modulator
// rate by the oversampling chain an index selects and modulated; DSD input is integrated
// back to multibit first, optionally convolved, converted in rate and modulated again.
// Holds the chains, their set-up, sizes, delay and priming, and the per-block calls.
#include "dsp/modulation/deltasigma_modulator.h"
#include "dsp/resampling/dsd.h"
#include "dsp/resampling/polyphasedesign.h"
#include "dsp/resampling/polyphasevariants.h"
#include "foundation/alloc.h"
#include "foundation/threadpool.h"

#include <cstdint>

class clDSPOp;
class clFilter;
class clPolyphase;
class clClosedInterpolator;
class clFFTInterpolator;

// Oversampling types (index -> chain, L input rate, M modulator rate, m middle rate):
// 0-3 one Dolph-Chebyshev stage L -> M (short, minimum phase by bit); 4/16 Lanczos; 5
// half-band; 6-10 the same designs L -> m then an Octa stage m -> M; 11 and 24-26 the
// numbered recipes 0, 7, 8, 9; 27-29 those recipes to m then Octa; 12/13/21 the closed-
// form interpolator; 14/15 MQA; 17/18 extra long, 19/20 extra long to m then Octa; 22
// recipe 1 to m (m from k = 16) then Octa; 23 the FFT interpolator's prototype; 254/255
// the narrow Octa stage for DSD input (Kaiser / HFT248D window).
//
// Integrator types for DSD input: 1 the 169-point (181 in the ratio form) HFT248D FIR, 2
// the 8 x 8 comb, anything else the fifth-order Butterworth IIR.
//
// The engine's use: channel 0 is initialised with no first object, every later channel with
// channel 0 as pFirst (which must stay initialised while they are); set-up calls run
// between blocks. Two workers are started at Initialize; only the pipelined calls use them.
class clDeltaSigma : public clThreadPool {
public:
    // One record of the pipelined calls: a stage job's output block carried to the next
    // call. Kind 0 empty, 1 float samples, 2 double samples, 3 doubles made from DSD input.
    struct clPipeRecord {
        void *vpBuffer;
        int32_t lCount;
        int32_t lReserved; // always 0
        int32_t lKind;
    };

    // No chain; gain 1, metering off, levels -386 dB, no affinity. Reads "DSP_USE_PIPELINES"
    // and "DSP_SDM_NOPIPE" as the modulator does (their failures pass through).
    clDeltaSigma();
    ~clDeltaSigma() override;
    clDeltaSigma(const clDeltaSigma &) = delete;
    clDeltaSigma &operator=(const clDeltaSigma &) = delete;

    // Processors (bit n = processor n) for the stages and worker 0 and for the modulator
    // and worker 1, split at the next Initialize. 0 leaves everything unpinned. A worker
    // that cannot be pinned runs unpinned and logs the warning "cpu_set_affinity() failed".
    virtual void SetAffinity(uint32_t ulMask);

    // Builds the chain lInRate -> lOutRate (Hz; lOutRate the DSD bit rate, the modulator
    // runs at half of it for modulator type 8), the modulator of type lModulator and the
    // integrators, then primes the chain. With pFirst (an object initialised with the same
    // oversampling type) the polyphase stages share pFirst's coefficient tables instead of
    // designing again and the seed is pFirst's seed raised by one. Throws std::range_error
    // "clDeltaSigma::Initialize(): invalid rate" (a rate <= 0), "...: invalid oversampler";
    // std::runtime_error "clDeltaSigma::Initialize(): lOutRate % lMidRate != 0", "...: pFirst
    // not initialized"; the failures of the designs, stages and modulator unchanged. After
    // any failure the object has no chain.
    virtual void Initialize(int32_t lInRate, int32_t lOutRate, int32_t lOversampling,
                            int32_t lModulator, int32_t lIntegrator, clDeltaSigma *pFirst);
    // The same from the ratio of modulator rate to input rate (halved for modulator type
    // 8). Throws std::range_error "clDeltaSigma::Initialize(): lOsRatio <= 0" for a ratio
    // <= 0; there is no middle-rate check.
    virtual void Initialize(int32_t lOsRatio, int32_t lOversampling, int32_t lModulator,
                            int32_t lIntegrator, clDeltaSigma *pFirst);
    // Stops the workers and deletes the stages; designs and buffers stay.
    virtual void Uninitialize();
    // Whether Initialize with these values builds a working chain. Throws std::range_error
    // "clDeltaSigma::CanConvert(): invalid oversampler" for an index outside the table.
    virtual bool CanConvert(int32_t lInRate, int32_t lOutRate, int32_t lOversampling,
                            int32_t lModulator);
    // The linear gain at the modulator's input (reached through its limiter's ramp).
    virtual void SetGain(double dGainP);

    // The conversion calls. dst receives packed DSD bytes (most significant bit first); the
    // result is the bytes written, -1 (nothing done) when dstLen is below GetOutputSize of
    // the call's input samples or, with the split modulators' own pipeline, below the bytes
    // of the block waiting there, 0 for a count <= 0. *pReset (when not null) is set to
    // whether the modulator limited or restarted in this call. Before a successful
    // Initialize they throw std::runtime_error "clDeltaSigma::<call>(): !bInitialized".
    //
    // count DSD bytes (8 x count samples) at the input rate.
    virtual int32_t SDM2SDM(unsigned char *dst, int32_t dstLen, const unsigned char *src,
                            int32_t count, bool *pReset);
    // count samples at the input rate, full scale +-1.
    virtual int32_t MBM2SDM(unsigned char *dst, int32_t dstLen, const double *src, int32_t count,
                            bool *pReset);
    virtual int32_t MBM2SDM(unsigned char *dst, int32_t dstLen, const float *src, int32_t count,
                            bool *pReset);
    // The pipelined forms, with the same arguments and checks: the chain runs the new block
    // on worker 0 while worker 1 meters and modulates the block of the previous call, so the
    // bytes returned belong to that block (0 from the first call after Initialize, Reset or
    // an unpipelined call, which empty the records). -1 (nothing done, records and slot
    // unchanged) also when dstLen cannot hold the symbols of the block waiting in the
    // pipeline. A failure in either job reaches the caller once both jobs have ended; the
    // records are then empty. MBM2SDMPipelined with equal rates is Modulate.
    virtual int32_t SDM2SDMPipelined(unsigned char *dst, int32_t dstLen, const unsigned char *src,
                                     int32_t count, bool *pReset);
    virtual int32_t MBM2SDMPipelined(unsigned char *dst, int32_t dstLen, const double *src,
                                     int32_t count, bool *pReset);
    virtual int32_t MBM2SDMPipelined(unsigned char *dst, int32_t dstLen, const float *src,
                                     int32_t count, bool *pReset);
    // count samples already at the modulator rate; -1 when dstLen x 8 < count.
    virtual int32_t Modulate(unsigned char *dst, int32_t dstLen, const double *src, int32_t count,
                             bool *pReset);
    virtual int32_t Modulate(unsigned char *dst, int32_t dstLen, const float *src, int32_t count,
                             bool *pReset);

    // Clears the modulator (with its warm-up), the stages, integrators and pipeline records
    // and primes the chain again; the designs stay.
    virtual void Reset();
    // Output bytes of lCount input samples.
    virtual int32_t GetOutputSize(int32_t lCount);
    // The convolution applied to DSD input after the integrator (borrowed; null: none).
    virtual void SetConvolution(clFilter *pFilter);
    virtual void SetMetering(bool bOn);
    // Peak hold, peak and RMS of the modulator's input (dB, -386 for silence).
    virtual void GetLevels(double *dpPeakHold, double *dpPeak, double *dpRms);
    // The chain's drain length in input samples: the zeros that push a block's input
    // through the stages and the modulator's low-pass (at least the chain's latency).
    virtual int32_t GetDelay();
    virtual bool IsCuda();

protected:
    // Record kinds.
    enum : int32_t { kPipeEmpty = 0, kPipeFloat = 1, kPipeDouble = 2, kPipeDSD = 3 };
    // What a pipelined call hands worker 0: the new block (kind 1, 2 or 3; for kind 3 the
    // unpacked DSD samples in InBuf).
    struct clPipeInput {
        const void *vpSrc;
        int32_t lCount;
        int32_t lKind;
    };
    // What it hands worker 1: the destination, its room in bytes and then the bytes
    // written, and the modulator's result.
    struct clPipeOutput {
        unsigned char *ucpDst;
        int32_t lBytes;
        int32_t lEvents;
    };

    void ThreadPoolInitThread(int32_t lThreadIdx) override;
    // Job 0 (a clPipeInput) or job 1 (a clPipeOutput) of a pipelined call.
    void ThreadPoolExecute(int32_t lThreadIdx, void *vpArg) override;

    // The current time in seconds (low 32 bits): channel 0's seed. Tests replace it.
    virtual uint32_t GetTimeSeed();
    // The modulator step of every call: the k samples that reach the modulator.
    virtual int32_t ModulatorProcess(unsigned char *dst, int32_t *lpDstLen, const double *src,
                                     int32_t lCount);
    virtual int32_t ModulatorProcess(unsigned char *dst, int32_t *lpDstLen, const float *src,
                                     int32_t lCount);

    // Sample counts of a block of n input samples (lMidCount, lOutCount) and the output
    // buffer sized to lOutCount samples of T (zeroed when reallocated).
    template <typename T> T *SizeOutput(int32_t n, clDSPAlloc &Out);
    // The multibit chain from n samples at src into out (room lOutCount); the samples made.
    template <typename T> int32_t Oversample(T *out, const T *src, int32_t n);
    // DSD bytes unpacked into InBuf as +-2.0 (8 x count doubles).
    double *UnpackDSD(const unsigned char *src, int32_t count);
    // Integrator, then convolution, in place on n samples.
    void IntegrateDSD(double *dpSamples, int32_t n);
    // Rate conversion of the n integrated samples into out; the samples made. With equal
    // rates they are copied when out is not the source.
    int32_t ConvertDSD(double *out, double *dpSamples, int32_t n);
    template <typename T> void Meter(const T *src, int32_t k);
    template <typename T>
    int32_t ModulateBlock(unsigned char *dst, int32_t dstLen, const T *src, int32_t k,
                          bool *pReset);
    template <typename T>
    int32_t MBM2SDMT(const char *cpWhere, unsigned char *dst, int32_t dstLen, const T *src,
                     int32_t count, bool *pReset);
    template <typename T>
    int32_t ModulateT(const char *cpWhere, unsigned char *dst, int32_t dstLen, const T *src,
                      int32_t count, bool *pReset);
    void CheckInitialized(const char *cpWhere) const;
    template <typename T>
    int32_t MBM2SDMPipelinedT(const char *cpWhere, unsigned char *dst, int32_t dstLen, const T *src,
                              int32_t count, bool *pReset);
    // Whether dstLen holds the symbols of the block waiting in the pipeline.
    bool PreviousFits(int32_t dstLen) const;
    // Whether dstLen holds the symbols of the block waiting in the modulator's own pipeline
    // (the split types with "DSP_USE_PIPELINES"), which its next call writes first.
    bool ModulatorFits(int32_t dstLen) const;
    // Both jobs of a pipelined call whose checks have passed; the bytes written.
    int32_t RunPipeline(unsigned char *dst, int32_t dstLen, const void *vpSrc, int32_t n,
                        int32_t lKind, bool *pReset);
    void RunStageJob(const clPipeInput &In);
    void RunModulatorJob(clPipeOutput &Out);

    // Set-up steps shared by the two Initialize forms.
    void SplitAffinity(int32_t lModulator);
    void SetUpIntegrators(bool bRateForm);
    void BuildRateChain(int32_t lInRate, int32_t lRate, int32_t lOversampling);
    void BuildRatioChain(int32_t lOsRatio, int32_t lOversampling);
    // The copy path; lFactor is the closed-form and FFT chains' factor.
    void CopyChain(const clDeltaSigma *pFirst, int32_t lOversampling, int32_t lFactor);
    void NewStage1(const clPolyphaseDesign &Design);
    void NewStage2(const clPolyphaseDesign &Design);
    void NewClosed(int32_t lFactor, int32_t lLength, int32_t lNormal);
    void NewFFT(int32_t lFactor);
    void Finish(int32_t lModRate, int32_t lModulator, int32_t lOversampling);
    // The zeros that fill the chain: the first stage's length plus the second's term.
    int32_t FillLength();
    void Prime();
    void ClearPipeline();

    bool bPipelined;
    bool bEqualRates;
    bool bTwoStage;
    bool bMetering;
    uint32_t ulSlot;
    uint32_t ulSeed;
    uint32_t ulAffinity;
    uint32_t ulStageMask;
    uint32_t ulModulatorMask;
    int32_t lIntegrator;
    int32_t lSecondRatio;
    int32_t lShift;
    int32_t lMidCount;
    int32_t lOutCount;
    double dFirstRatio;
    double dRatio;
    double dGain;
    clPipeRecord Pipe[2];
    double dPeakHold;
    double dPeak;
    double dRms;
    clDSPOp *pDSP;
    clCombFilter<double> Comb;
    clDSPAlloc InBuf;
    clDSPAlloc OutBuf;
    clDSPAlloc MidBuf;
    clDSPAlloc PipeBuf[2];
    clFilter *pConvolution;
    clPolyphase *pStage1;
    clPolyphase *pStage2;
    clPolyphaseDesign Design;
    clPolyphaseExt Ext;
    clPolyphaseHalfband Halfband;
    clPolyphaseLanczos Lanczos;
    clPolyphaseMQA MQA;
    clPolyphaseXtr Xtr;
    clPolyphaseOcta Octa;
    clClosedInterpolator *pClosed;
    clFFTInterpolator *pFFT;
    clDeltaSigmaModulator *pModulator;

    // Beyond the chain's own fields: whether the last Initialize succeeded, the
    // oversampling type it built (a later channel must copy the same one), and the float
    // path of the FFT chain.
    bool bInitialized;
    int32_t lOversampling;
    // Float blocks through the FFT chain, widened to double (input, output).
    clDSPAlloc WideBuf[2];
};
