#pragma once
// clDither: requantisation of one channel of floating-point samples to integer PCM codes,
// plainly rounded or with one of eight dither types (four of them noise-shaping), stored
// in one of ten output forms.
#include "dsp/modulation/fastprng.h"
#include "foundation/alloc.h"

#include <cstdint>
#include <memory>

class clDSPOp;

// Dither types (`DitherType`). Values other than 1-8 behave as kDitherNone.
enum : uint32_t {
    kDitherNone = 0,
    kDitherNS1 = 1,    // first-order error feedback, triangular noise on [-0.5, +0.5]
    kDitherNS4 = 2,    // five-tap error feedback, triangular noise on [-1, +1]
    kDitherNS9 = 3,    // nine cascaded accumulators, triangular noise on [-1, +1]
    kDitherRPDF = 4,   // uniform noise on [-1, +1]
    kDitherTPDF = 5,   // triangular noise on [-1, +1] (the default)
    kDitherShaped = 6, // triangular noise through a sixth-order high-pass
    kDitherNS5 = 7,    // five cascaded accumulators, triangular noise on [-1, +1]
    kDitherGauss1 = 8  // gaussian noise, standard deviation 1/3, never beyond +-1
};

// One object serves one channel on one thread at a time. Samples are nominally in -1..+1;
// codes are `bits`-bit two's complement values, noise amplitudes in codes (LSB).
//
// Every code is clipped to the range of `bits` (-2^(bits-1) .. 2^(bits-1) - 1) and the
// shapers feed back the error of the clipped code, so a full-scale signal never wraps.
// Type none saturates x * scale before rounding (+inf gives the largest code). A NaN
// sample gives code 0 in every type and enters no shaper state (its error counts as 0).
//
// Every conversion takes (destination, source, count): count <= 0 writes nothing; the
// float forms widen each sample and then behave as the double forms. Before Initialize
// every conversion writes 0. The 16-bit forms throw clXDither "clDither::Process(): bits
// > 16" (or "clDither::ProcessMsb(): bits > 16") before writing anything when bits is
// above 16. A noise buffer that cannot be allocated throws the allocator's
// std::runtime_error before anything is written.
class clDither {
public:
    // Seeded from the clock; type none at 0 bits until Initialize.
    clDither();
    virtual ~clDither();

    clDither(const clDither &) = delete;
    clDither &operator=(const clDither &) = delete;

    // Right-justified codes: the code in the low bits of the container.
    virtual void Process(int32_t *lpDest, const double *dpSrc, int32_t lCount);
    virtual void Process(int32_t *lpDest, const float *fpSrc, int32_t lCount);
    virtual void Process(int16_t *ipDest, const double *dpSrc, int32_t lCount);
    virtual void Process(int16_t *ipDest, const float *fpSrc, int32_t lCount);
    // Left-justified codes: shifted left by (32 - bits) mod 32, respectively 16 - bits.
    virtual void ProcessMsb(int32_t *lpDest, const double *dpSrc, int32_t lCount);
    virtual void ProcessMsb(int32_t *lpDest, const float *fpSrc, int32_t lCount);
    virtual void ProcessMsb(int16_t *ipDest, const double *dpSrc, int32_t lCount);
    virtual void ProcessMsb(int16_t *ipDest, const float *fpSrc, int32_t lCount);
    // Three bytes a sample, least significant first: the top 24 bits of the left-justified
    // 32-bit code (at 24 bits the code itself; at 16 bits the first byte is 0). The
    // destination holds 3 * lCount bytes.
    virtual void ProcessPacked(unsigned char *ucpDest, const double *dpSrc, int32_t lCount);
    virtual void ProcessPacked(unsigned char *ucpDest, const float *fpSrc, int32_t lCount);

    // Starts a stream: stores the type and depth, sets the scale and code range, clears
    // every shaper state (and the type-6 filter history) and re-seeds the generator unless
    // uSeed is 0. Bits outside 2-32 throw std::range_error "clDither::Initialize(): bits
    // out of range" and leave the object as it was.
    void Initialize(int32_t lType, int32_t lBits, uint32_t uSeed);

    // Sizes the noise buffer to lCount doubles (reused while the size stays) and fills it
    // for the current type.
    // Throws clXDither "clDither::GenNoise(): BUG!" for a type outside 1-8.
    void GenNoise(int32_t lCount);

    // The noise of the last block (GenNoise's values, one per sample); null for type none.
    const double *GetNoise() const { return noise; }
    int32_t GetBits() const { return bits; }
    uint32_t GetType() const { return type; }
    double GetScale() const { return scale; }
    // The largest magnitude in the shaper state (error, histories): a bound that tells
    // whether a noise shaper stays stable.
    double GetStateMagnitude() const;

private:
    struct clFormInt32;
    struct clFormInt16;
    struct clFormMsb32;
    struct clFormMsb16;
    struct clFormPacked;
    struct clShapeNS1;
    struct clShapeNS4;
    struct clShapeNS9;
    struct clShapeNS5;
    struct clShapePlain;

    // One conversion: the bits check, the block's noise, then one loop for the type.
    template <typename Form, typename Src>
    void Convert(typename Form::Dest *pDest, const Src *pSrc, int32_t lCount, const char *cpWhere);
    template <typename Form, typename Src>
    void ConvertNone(typename Form::Dest *pDest, const Src *pSrc, int32_t lCount);
    template <typename Shape, typename Form, typename Src>
    void ConvertShaped(typename Form::Dest *pDest, const Src *pSrc, int32_t lCount);

    int32_t bits;
    uint32_t type;
    int64_t clipMax;
    int64_t clipMin;
    double scale;
    double error;
    double *noise;
    double historyA[10];
    double historyB[10];
    double coeffs[9];
    clDSPAlloc NoiseBuf;
    clFastPRNG Generator;
    std::unique_ptr<clDSPOp> pDSP;     // Round and Zero
    std::unique_ptr<clDSPOp> pDSPHigh; // the high-pass of type 6, its history kept across blocks
};
