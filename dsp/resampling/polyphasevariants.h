#pragma once
// The other prototypes of the converter's filter menus, subclasses of clPolyphaseDesign:
// the numbered recipes of clPolyphaseExt, the half-band, MQA-style, extra-long and Lanczos
// designs, and the short designs for stages whose input is already at a high rate.
//
// Each keeps the base's fields, accessors, gain normalisation, minimum-phase conversion and
// window cache; their results run on clPolyphase like a base design. Every Initialize
// refuses, with std::range_error "<class>::Initialize(): filter too long" and before the
// prototype is touched, a design whose coefficients would pass the aligned allocator's
// 32-bit byte size or that would have none; the other texts are given per form. The rate
// forms let clDSPOp::SmallestCommonMultiple's range_error through after setting the two
// ratios and the decimating flag (the design must then be initialised again).
#include "dsp/resampling/polyphasedesign.h"

#include <cstdint>

class clPolyphaseExt : public clPolyphaseDesign {
public:
    // Recipes 0 .. 13 (taps, cut-off and window by type). lRatioP == 0 and, with type 0, a
    // negative ratio throw "clPolyphaseExt::Initialize(): lRatioP == 0" / "...: lRatioP < 0"
    // before any field changes; a type above 13 throws std::runtime_error
    // "clPolyphaseExt::Initialize(): unknown filter" after the ratio fields are set. In the
    // ratio form type 8 ends mixed-phase (taps x 4) and type 9 minimum-phase.
    virtual void Initialize(int32_t lRatioP, uint32_t uType);
    // As above from rates; type 0 refuses decimation with "clPolyphaseExt::Initialize():
    // decimation". Types 8 and 9 give the same linear-phase prototype here.
    virtual void Initialize(int32_t lInRate, int32_t lOutRate, uint32_t uType);
    // Decimation: every type but 0 and 10 .. 13, types 4 and 6 only when out divides in;
    // otherwise types 0, 4, 6 and 10 .. 13 only when in divides out, the others always;
    // then clPolyphaseDesign::CanConvert. False for an unknown type. Never throws.
    static bool CanConvert(int32_t lInRate, int32_t lOutRate, uint32_t uType);

protected:
    // Size, sinc, window and normalisation of recipe uType for the committed ratio fields.
    void BuildPrototype(uint32_t uType);
    // Taps per phase of recipe uType for the committed ratio fields (the rate form takes
    // ceil(base x in/out) where the ratio form multiplies by the factor).
    int64_t TapsFor(uint32_t uType, bool bRateForm) const;

private:
    // The base design's forms stay hidden: a recipe is set up only through its own.
    using clPolyphaseDesign::Initialize;
};

class clPolyphaseHalfband : public clPolyphaseDesign {
public:
    // 255 taps per phase (ceil(255 x in/out) when decimating), cut-off at the lower rate's
    // Nyquist frequency, Kaiser window of dAlpha. lRatioP == 0 throws
    // "clPolyphaseHalfBand::Initialize(): lRatioP == 0".
    virtual void Initialize(int32_t lRatioP, double dAlpha);
    virtual void Initialize(int32_t lInRate, int32_t lOutRate, double dAlpha);

private:
    void Build(double dAlpha);

    // The base design's forms stay hidden: a recipe is set up only through its own.
    using clPolyphaseDesign::Initialize;
};

class clPolyphaseMQA : public clPolyphaseDesign {
public:
    // Upsampling only: 47 taps per phase, cut-off 19000/22050, Nuttall window. Throws
    // "clPolyphaseMQA::Initialize(): lRatioP == 0", "...: lRatioP < 0" and "...: decimation".
    virtual void Initialize(int32_t lRatioP, bool bMinPhase);
    virtual void Initialize(int32_t lInRate, int32_t lOutRate, bool bMinPhase);
    // Upsampling by an integer ratio or by at least 8, then clPolyphaseDesign::CanConvert.
    static bool CanConvert(int32_t lInRate, int32_t lOutRate);

private:
    void Build(bool bMinPhase);

    // The base design's forms stay hidden: a recipe is set up only through its own.
    using clPolyphaseDesign::Initialize;
};

class clPolyphaseXtr : public clPolyphaseDesign {
public:
    // 577 taps per phase (ceil(577 x in/out) when decimating; the rate form then makes the
    // count odd), cut-off 253/256, Kaiser alpha 8.75. lRatioP == 0 throws
    // "clPolyphaseXtr::Initialize(): lRatioP == 0".
    virtual void Initialize(int32_t lRatioP, bool bMinPhase);
    virtual void Initialize(int32_t lInRate, int32_t lOutRate, bool bMinPhase);

private:
    void Build(bool bMinPhase);

    // The base design's forms stay hidden: a recipe is set up only through its own.
    using clPolyphaseDesign::Initialize;
};

// The base design's forms stay hidden here too, but a using-declaration as above would make
// the order's integer literals ambiguous between them and this class's own forms, so the
// hiding is only declared intended to clang.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
class clPolyphaseLanczos : public clPolyphaseDesign {
public:
    // Upsampling only, a Lanczos kernel of the order spanning the whole prototype
    // (2 x order + 1 taps per phase), no window. lRatioP <= 0 throws std::range_error
    // "lRatioP <= 0", lInRate > lOutRate "lInRate > lOutRate", before any field changes.
    virtual void Initialize(int32_t lRatioP, uint16_t uOrder, bool bMinPhase);
    virtual void Initialize(int32_t lInRate, int32_t lOutRate, uint16_t uOrder, bool bMinPhase);
    // Integer upsampling ratios only, then clPolyphaseDesign::CanConvert.
    static bool CanConvert(int32_t lInRate, int32_t lOutRate);

private:
    void Build(uint16_t uOrder, bool bMinPhase);
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

class clPolyphaseOcta : public clPolyphaseDesign {
public:
    // The base forms with their flags read as (narrow, kaiser). Not narrow: 15 taps, cut-off
    // 0.9, Dolph-Chebyshev 2^-32, upsampling only ("clPolyphaseOcta::Initialize(): lRatioP <
    // 0" / "...: decimation"). Narrow: 19 taps (ceil(19 x in/out) decimating), cut-off
    // 0.1125 of the input's Nyquist frequency either way, Kaiser alpha 8.75 or HFT248D. An
    // even count gets 1 added. lRatioP == 0 throws "clPolyphaseOcta::Initialize(): lRatioP
    // == 0".
    void Initialize(int32_t lRatioP, bool bNarrow, bool bKaiser) override;
    void Initialize(int32_t lInRate, int32_t lOutRate, bool bNarrow, bool bKaiser) override;
    // In divides out with out >= in, or bAnyRatio; then clPolyphaseDesign::CanConvert.
    static bool CanConvert(int32_t lInRate, int32_t lOutRate, bool bAnyRatio);

private:
    void Build(const clShape &Ratio, bool bNarrow, bool bKaiser);
};
