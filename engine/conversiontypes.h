// This file defines the names of the conversion vocabularies: the filter, oversampling,
// dither, modulator and integrator indices that the settings, the engine's setters, the
// window's and the QML view's lists and the control protocol carry as plain integers, and
// the predicates that group them. The enumerators are int32_t constants, so every
// signature keeps its integer type.
#pragma once

#include <cstdint>

// What every vocabulary shares: its values run from 0 to its kLast.
template <typename Vocabulary> struct clVocabulary {
    // A value the vocabulary's table holds; the engine uses any other as its kDefault.
    static constexpr bool IsKnown(int32_t lValue)
    {
        return lValue >= 0 && lValue <= Vocabulary::kLast;
    }
};

// FilterType: the PCM output's rate-conversion filter.
struct FilterType : clVocabulary<FilterType> {
    enum : int32_t {
        kNone = 0, // the block is copied unchanged
        kIIR = 1,
        kFIR = 2,
        kAsymFIR = 3,
        kMinPhaseFIR = 4,
        kFFT = 5,
        kPolySinc = 6,
        kPolySincMP = 7,
        kPolySincShort = 8,
        kPolySincShortMP = 9,
        kASRC = 10,
        kPolynomial1 = 11,
        kPolynomial2 = 12,
        kMinRingFIR = 13,
        kPolySincHB = 14,
        kPolySincExt = 15,
        kClosedForm = 16,
        kClosedFormFast = 17,
        kPolySincMQA = 18,
        kPolySincMQAMP = 19,
        kMinRingFIRMP = 20,
        kPolySincXtr = 21,
        kPolySincXtrMP = 22,
        kClosedFormM = 23, // 1M taps
        kPolySincExt2 = 24,
        kSincM = 25, // 1M taps
        kLast = kSincM,
        kDefault = kPolySinc
    };

    // The cascades of half-band stages (1-5): integer factors only.
    static constexpr bool IsRecKind(int32_t lKind) { return lKind >= kIIR && lKind <= kFFT; }

    // The kinds that run a polyphase engine over one of the polyphase designs.
    static constexpr bool IsPolyphaseKind(int32_t lKind)
    {
        return (lKind >= kPolySinc && lKind <= kPolySincShortMP) ||
               (lKind >= kMinRingFIR && lKind <= kPolySincExt) ||
               (lKind >= kPolySincMQA && lKind <= kPolySincXtrMP) || lKind == kPolySincExt2;
    }

    // The closed-form interpolators: power-of-two upsampling only.
    static constexpr bool IsClosedFormKind(int32_t lKind)
    {
        return lKind == kClosedForm || lKind == kClosedFormFast || lKind == kClosedFormM;
    }
};

// OversamplingType: the SDM output's oversampling filter.
struct OversamplingType : clVocabulary<OversamplingType> {
    enum : int32_t {
        kPoly = 0, // "Oversampling: poly"
        kPolyMP = 1,
        kPolyShort = 2,
        kPolyShortMP = 3,
        kMinRingFIR = 4,
        kHalfband = 5,
        kPolyLight = 6,
        kPolyMPLight = 7,
        kPolyShortLight = 8,
        kPolyShortMPLight = 9,
        kHalfbandLight = 10,
        kPolyExt = 11,
        kClosedForm = 12,
        kClosedFormFast = 13,
        kPolyMQA = 14,
        kPolyMQAMP = 15,
        kMinRingFIRMP = 16,
        kPolyXtr = 17,
        kPolyXtrMP = 18,
        kPolyXtrLight = 19,
        kPolyXtrMPLight = 20,
        kClosedForm16M = 21,
        kPolyExt2 = 22,
        kSincM = 23,
        kLast = kSincM,
        kDefault = kPolyLight,
        kDSDRate = 255 // rate conversion of a DSD stream; never a listener's choice
    };
};

// DitherType: the PCM output's dither or noise shaper.
struct DitherType : clVocabulary<DitherType> {
    enum : int32_t {
        kNone = 0,
        kNS1 = 1, // 1st order noise shaping
        kNS4 = 2,
        kNS9 = 3,
        kRPDF = 4,
        kTPDF = 5,
        kShaped = 6, // frequency shaped dither
        kNS5 = 7,
        kGauss = 8,
        kLast = kGauss,
        kDefault = kTPDF
    };
};

// ModulatorType: the SDM output's delta-sigma modulator.
struct ModulatorType : clVocabulary<ModulatorType> {
    enum : int32_t {
        kDSD5 = 0, // fifth order 1-bit
        kDSD5v2 = 1,
        kDSD7 = 2,
        kDSD5v2Fs256 = 3, // 256+fs
        kDSD7Fs256 = 4,
        kASDM5 = 5, // adaptive
        kASDM7 = 6,
        kAMSDM7 = 7, // adaptive seventh order m-bit
        kLast = kAMSDM7,
        kDefault = kASDM7
    };
};

// IntegratorType: the filter that integrates a DSD source before it is modulated again.
struct IntegratorType : clVocabulary<IntegratorType> {
    enum : int32_t { kIIR = 0, kFIR = 1, kCIC = 2, kLast = kCIC, kDefault = kIIR };
};
