#pragma once
// clPolyphaseDesign: the prototype low-pass of an integer- or rational-ratio sample-rate
// converter, one windowed-sinc FIR at the rate input x up that the polyphase engine deals
// out into up phase rows, with its minimum-phase conversion and its window cache.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/alloc.h"

class clDSPOp;

class clPolyphaseDesign {
public:
    // Empty: not decimating, up = down = 1, no phases, no prototype, empty window cache.
    // Throws what dspop_new throws.
    clPolyphaseDesign();
    virtual ~clPolyphaseDesign();

    clPolyphaseDesign(const clPolyphaseDesign &) = delete;
    clPolyphaseDesign &operator=(const clPolyphaseDesign &) = delete;

    // Design from a signed ratio: lRatioP > 0 interpolates by lRatioP, lRatioP < 0 decimates
    // by its magnitude. bShortFilter selects the short prototype (71 taps per phase, or
    // 127 x in/out when decimating, against 117 and 191 x in/out), bMinPhase converts it to
    // minimum phase. Replaces any earlier design. Throws std::range_error "lRatioP == 0"
    // and "clPolyphaseDesign::Initialize(): filter too long" (a prototype whose bytes pass
    // the 32-bit signed range) before any field changes, and the allocators' failures.
    virtual void Initialize(int32_t lRatioP, bool bShortFilter, bool bMinPhase);
    // Design from a pair of rates (Hz or any common unit), reduced to up/down = out/in.
    // Throws std::range_error "lInRate == 0 || lOutRate == 0" before any field changes;
    // after setting the two ratios, the decimating flag and the remainder it lets through
    // the range_error of clDSPOp::SmallestCommonMultiple (a negative rate, a pair without
    // a factor up to 2^20) and throws "clPolyphaseDesign::Initialize(): filter too long";
    // the rest of the previous design is then kept, and the design must be initialised
    // again before use.
    virtual void Initialize(int32_t lInRate, int32_t lOutRate, bool bShortFilter, bool bMinPhase);
    // Delay in input samples: the index of the largest-magnitude coefficient divided by
    // the phases (truncating). 0 before any design.
    virtual int32_t GetDelay() const;
    virtual int32_t GetTaps() const;   // taps per phase
    virtual int32_t GetPhases() const; // phase rows (= up)
    virtual int32_t GetLength() const; // N = taps x phases
    virtual void GetRatio(int32_t &lUpP, int32_t &lDownP) const;
    // dpDest[j] = h[lPhase + j x phases] for j < taps, in time order.
    virtual void GetPhase(double *dpDest, int32_t lPhase) const;
    // The N coefficients, index 0 first in time; null before any design.
    virtual const double *GetCoeffs() const;
    virtual bool IsDecimator() const;

    // True when both rates are positive and clDSPOp::SmallestCommonMultiple finds factors
    // for them. Never throws.
    static bool CanConvert(int32_t lInRate, int32_t lOutRate);
    // True when the design cache holds a whole entry for the rate form's design of these
    // parameters, made with the floating-point control words of the calling thread (those
    // of the thread that will design): that design is then read back, not computed. Reads
    // the entry; never throws.
    static bool IsCached(int32_t lInRate, int32_t lOutRate, bool bShortFilter, bool bMinPhase);
    // Halves lOutRate while it is at least 2 x lInRate x lK and returns it; returns
    // lOutRate unchanged when that bound is not positive.
    static int32_t GetMidRate(int32_t lInRate, int32_t lOutRate, int32_t lK);

    // The cut-offs of the prototypes, fractions of the lower rate's Nyquist frequency.
    static constexpr double kNormalCutoff = 21025.0 / 22050.0;
    static constexpr double kShortCutoff = 20512.5 / 22050.0;

protected:
    // The windows a recipe can ask for; the cache holds one of them.
    enum class eWindow { kNone, kKaiserAlpha, kDolphChebyshev, kNuttall, kHFT248D };

    // The fields a design computes before it commits them, so that a refused design
    // leaves the object as it was.
    struct clShape {
        int32_t lUp;
        int32_t lDown;
        int64_t llTaps;
        int64_t llPhases;
    };

    // ceil(dValue) as a count; values beyond every limit come back as a count that
    // CheckLength refuses.
    static int64_t CeilCount(double dValue);
    // An even count plus 1.
    static int64_t OddUp(int64_t llTaps);

    // Scales every coefficient by 1/g, g the sum of phase floor(phases/2) (the whole
    // prototype when there is one phase): that phase then has a DC gain of exactly 1.
    void NormalizeGain();
    // Replaces the prototype by a minimum-phase filter with the same magnitude response
    // (real cepstrum in extended precision over c = 32 x the smallest power of two above
    // N points); 0 < dMix <= 1 blends in the linear phase of a delay of dMix x c/4 samples
    // and makes the prototype four times as long (taps x 4). Does not renormalise. Throws
    // std::range_error "<cpClass>::Initialize(): filter too long" (nothing changed) when
    // the transform would pass 2^30 points or the longer prototype its byte range.
    void MinimumPhase(double dMix, const char *cpClass = "clPolyphaseDesign");

    // Throws std::range_error "<cpClass>::Initialize(): filter too long" when a prototype of
    // taps x phases doubles (or iGrowth times as many) does not fit the 32-bit signed byte
    // size of the aligned allocator, when there would be no coefficient at all, or, with
    // bConvert, when the minimum-phase transform would pass 2^30 points.
    static void CheckLength(const clShape &Shape, const char *cpClass, int32_t iGrowth = 1,
                            bool bConvert = false);
    // The ratio form's factors: up = r, down = 1 interpolating; up = 1, down = m decimating.
    // Sets nothing.
    static clShape RatioShape(int64_t llRatioP);
    // Sets the two ratios of the ratio form and the decimating flag; the remainder to 0.
    void SetRatioFields(int32_t lRatioP);
    // Sets the two ratios, the decimating flag and (with bRemainder) the remainder of the
    // rate form, then reduces the pair (SmallestCommonMultiple's failure passes through)
    // into *pShape. Without bRemainder a zero rate is allowed through to the reduction,
    // which refuses it.
    void SetRateFields(int32_t lInRate, int32_t lOutRate, clShape *pShape, bool bRemainder = true);
    // The key of this design in the design cache: the class, the version of its arithmetic,
    // cpForm and the parameters, and what else shapes the values (the C library's version,
    // the floating-point control words of the calling thread).
    static std::string CacheKey(const char *cpClass, const char *cpForm,
                                std::initializer_list<int64_t> Params);
    // Takes the prototype from the cache when it holds a whole entry of strKey whose fields
    // are those just committed; true then, and the design is complete.
    bool LoadCached(const std::string &strKey);
    // Stores the finished prototype under strKey.
    void StoreCached(const std::string &strKey) const;
    // Sets up, down and phases from a shape.
    void CommitRatio(const clShape &Shape);
    // Commits up, down, phases, taps and N from a checked shape.
    void CommitShape(const clShape &Shape);
    // Multiplies the prototype by the window and normalises (the recipes of the variants).
    void FinishPrototype(eWindow Window, double dParam, bool bMinPhase);
    // Sizes the prototype to N doubles and fills it with the sinc of step dStep around the
    // centre c = floor(N/2): h[c] = 1, h[k] = Sinc((k - c) x dStep).
    void BuildSinc(double dStep);
    // Multiplies the prototype by the window, taken from the cache when it holds that
    // window with that parameter and length, else computed into the cache and labelled.
    void ApplyWindow(eWindow Window, double dParam);

    bool bDecimate;
    int32_t lUp;
    int32_t lDown;
    int32_t lRemainder; // rate form: the fractional remainder of the larger rate by the smaller
    int32_t lPhases;
    int32_t lTaps;
    int32_t lLength; // N
    double dOutIn;   // out/in
    double dInOut;   // in/out
    double *dpCoeffs;
    clAlignedAlloc Coeffs;
    clAlignedAlloc WindowCache;
    int32_t lWindowLength;
    eWindow WindowKind;
    double dWindowParam;
    clDSPOp *pDSP; // owned
};
