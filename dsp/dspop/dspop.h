#pragma once
// The DSP vector library: clDSPOp, the one polymorphic class of vector operations every
// signal-processing object stands on, with its factory dspop_new and the process-wide
// set-up dsp_init.
//
// Conventions of every operation: counts are signed 32-bit numbers of elements (a count
// <= 0 writes nothing unless an operation says otherwise); complex arrays are interleaved
// (re, im) pairs counted in pairs; a result array may be the very same array as a source;
// results come back through the arguments or as the return value, failures as
// std::runtime_error or std::range_error whose text is "clDSPOp::Name(): reason".
//
// An object holds the state of one FIR filter, one IIR filter, one transform, one sine
// oscillator and one re-blocking copy, so it serves one thread at a time. The stateless
// operations may run on one object from several threads with separate arrays.
#include "dsp/dspop/itembuffer.h"
#include "foundation/alloc.h"

#include <cstdint>

class clMutex;
class clTransformS;

// A complex value; arrays of them are interleaved (re, im) pairs.
struct clDSPComplexF {
    float re;
    float im;
};

struct clDSPComplexD {
    double re;
    double im;
};

// An extended-precision complex value, for the static helpers ComplexAbsL and ComplexExpL.
struct clDSPComplexL {
    long double re;
    long double im;
};

// One packed 24-bit sample: exactly three bytes in the host's byte order, with nothing
// between consecutive samples (element i starts at byte 3 * i).
struct clDSPPacked24 {
    unsigned char ucBytes[3];
};
static_assert(sizeof(clDSPPacked24) == 3, "packed 24-bit samples are three bytes");

class clDSPOp {
public:
    virtual ~clDSPOp();

    clDSPOp(const clDSPOp &) = delete;
    clDSPOp &operator=(const clDSPOp &) = delete;

    // The virtual operations, in slot order (see dspop_ops.def for the family of each).
#define DSPOP_OP(slot, family, sse, result, name, params) virtual result name params;
#include "dsp/dspop/dspop_ops.def"
#undef DSPOP_OP

    // Static numeric helpers, called without an object.

    // Magnitude (hypot) and angle (atan2, -pi..pi) of *cdpValue; the magnitude is
    // written first.
    static void ComplexToPolar(double *dpMagnitude, double *dpAngle, const clDSPComplexD *cdpValue);
    // |z| in extended precision.
    static long double ComplexAbsL(const clDSPComplexL *clpValue);
    // exp(z) = e^re * (cos im, sin im) in extended precision.
    static void ComplexExpL(clDSPComplexL *clpResult, const clDSPComplexL *clpValue);
    // Smallest e in 0..30 with 2^e >= n (0 for every n <= 1). n > 2^30 throws
    // std::range_error "clDSPOp::TwosExp(): overflow".
    static int32_t TwosExp(int32_t lValue);
    // Smallest power of two in 1..2^30 that is >= n. n > 2^30 throws
    // std::range_error "clDSPOp::ToPowerOfTwo(): overflow".
    static int32_t ToPowerOfTwo(int32_t lValue);
    // The factors that bring a and b to their least common multiple:
    // *lpFactorA * a == *lpFactorB * b == lcm(a, b). Throws std::range_error for an input
    // <= 0 or when the factor of a would exceed 2^20; the outputs are written only on
    // success.
    static void SmallestCommonMultiple(int32_t lValueA, int32_t lValueB, int32_t *lpFactorA,
                                       int32_t *lpFactorB);
    // sin(pi x) / (pi x) with pi the double nearest to pi; NaN at x = 0 (callers put 1
    // at the centre themselves).
    static double Sinc(double dX);
    // The Lanczos kernel: 1 at x = 0, 0 where |x| >= a, else a sin(pi x) sin(pi x / a) /
    // (pi x)^2.
    static double Lanczos(double dX, double dA);

protected:
    // Objects are made only by dspop_new.
    clDSPOp();

    // Releases the transform state exactly as FFTUninitialize does; the destructor's
    // first step. Never throws.
    void FFTRelease() noexcept;

    // Members, in declaration order. Those the constructor leaves alone are set by
    // their family's initialising operation before any use.
    int32_t lThreadCount; // team size of the parallel block FIR filter
    int32_t lReBufSrcIdx; // re-blocking copy: position in the current source block
    int32_t lReBufDstIdx; // re-blocking copy: fill position in the current destination
    float fPi;
    double dPi;
    long double ldPi;
    float fSinePhase;
    double dSinePhase;
    int32_t lFIRLength;
    int32_t lFIRDecimPhase;
    clDSPAlloc FIRCoeffs;
    clDSPAlloc FIRCoeffsRev; // the coefficients in reverse order, used by the filters
    clDSPAlloc FIRHistory;   // history of the parallel block filter
    clDSPAlloc FIRWork;      // work area of the parallel block filter
    clItemBuffer<float> FIRItemsF;
    clItemBuffer<double> FIRItemsD;
    int32_t lIIROrder; // 2 for a second-order section, 0 when none is installed
    float fBiquad[5];
    float *fpIIRX; // input history (order + 1 values), inside IIRBufX
    float *fpIIRY; // output history (order values), inside IIRBufY
    float *fpIIRA; // feedback coefficients (order + 1), inside IIRBufA
    float *fpIIRB; // feed-forward coefficients (order + 1), inside IIRBufB
    double dBiquad[5];
    double *dpIIRX;
    double *dpIIRY;
    double *dpIIRA;
    double *dpIIRB;
    clDSPAlloc IIRBufA;
    clDSPAlloc IIRBufB;
    clDSPAlloc IIRBufX;
    clDSPAlloc IIRBufY;
    bool bFFTReal;
    int32_t lFFTSize; // length of the installed transform; 0 means none
    float fFFTScale;
    double dFFTScale;
    int32_t *lpFFTWorkF; // inside FFTWorkFBuf
    int32_t *lpFFTWorkD; // inside FFTWorkDBuf
    float *fpFFTTable;   // inside FFTTableFBuf
    double *dpFFTTable;  // inside FFTTableDBuf
    clDSPAlloc FFTWorkFBuf;
    clDSPAlloc FFTWorkDBuf;
    clDSPAlloc FFTTableFBuf;
    clDSPAlloc FFTTableDBuf;
    clDSPAlloc FFTBuffer;     // copy area of the transforms that leave their source untouched
    clTransformS *pTransform; // owned

private:
    // Tests reach the members through a class of this name of their own.
    friend class clDSPOpTestAccess;
};

// The class dspop_new makes: the rounding, clamps and extremes written with the
// processor's conversion, minimum and maximum instructions.
class clDSPOp_SSE : public clDSPOp {
public:
    ~clDSPOp_SSE() override;

#define DSPOP_OVERRIDE_BASE(result, name, params)
#define DSPOP_OVERRIDE_SSE(result, name, params) result name params override;
#define DSPOP_OP(slot, family, sse, result, name, params) DSPOP_OVERRIDE_##sse(result, name, params)
#include "dsp/dspop/dspop_ops.def"
#undef DSPOP_OP
#undef DSPOP_OVERRIDE_SSE
#undef DSPOP_OVERRIDE_BASE

private:
    clDSPOp_SSE() = default;
    friend clDSPOp *dspop_new();
    friend class clDSPOpTestAccess;
};

// A new object (always a clDSPOp_SSE), owned by the caller and deleted through the virtual
// destructor. Runs dsp_init when the set-up has not succeeded yet. Its FIR thread count is
// DSP_USE_THREADPOOLS when set (at least 2, at most the processor count), else 2.
// Throws std::runtime_error "dspop_new(): dsp_init()" when the set-up fails; a
// DSP_USE_THREADPOOLS that is not a whole number lets clXString through. Nothing is left
// behind on failure.
clDSPOp *dspop_new();

// Process-wide set-up, under g_DSPMutex: installs the 24-bit pack and unpack routines for
// the host's byte order and, the first time it succeeds, sets flush-to-zero and
// denormals-are-zero on the calling thread and OMP_NESTED=1, OMP_MAX_ACTIVE_LEVELS=4,
// OMP_WAIT_POLICY=PASSIVE where they are not set. 0 on success, -1 on failure; never throws.
int dsp_init();

// Logical processors, respectively physical cores; computed once and cached.
int dsp_cpu_count();
int dsp_core_count();

// The library's process-wide lock, held by dsp_init; the GPU stage selection takes it too.
extern clMutex g_DSPMutex;

// The packed 24-bit byte-order routines. A packed sample is bits 8-31 of a 32-bit word
// whose bits 0-7 are zero: packing writes those three bytes, unpacking reads them back and
// clears bits 0-7. dsp_init installs the pair of the host's byte order.
void dsp_pack24_le(unsigned char *ucpDest, const int32_t *lpWord);
void dsp_pack24_be(unsigned char *ucpDest, const int32_t *lpWord);
void dsp_unpack24_le(int32_t *lpWord, const unsigned char *ucpSrc);
void dsp_unpack24_be(int32_t *lpWord, const unsigned char *ucpSrc);
