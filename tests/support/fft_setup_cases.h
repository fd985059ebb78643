#pragma once
// The transform set-ups a clDSPOp can have (none, real FFT, complex FFT, cosine transform)
// and a check that an object still has the one it was given, for the operations that borrow
// an object's transform and must hand it back. The check reads what the test's access class
// observed of the object's members and then runs the transform: it must compute exactly what
// the same set-up computes on a fresh object.
#include "dsp/dspop/dspop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace fft_setup {

enum class clKind { kNone, kReal, kComplex, kCosine };

struct clSetupCase {
    const char *cpName;
    clKind eKind;
    int32_t lSize;
    // A complex FFT is installed before the cosine transform, so the real/complex flag the
    // cosine set-up leaves alone says "complex".
    bool bComplexBefore;
};

inline std::vector<clSetupCase> Cases()
{
    return {
        {"none", clKind::kNone, 0, false},
        {"real 4096", clKind::kReal, 4096, false},
        {"complex 1024", clKind::kComplex, 1024, false},
        {"cosine 512", clKind::kCosine, 512, false},
        {"cosine 256 after complex", clKind::kCosine, 256, true},
    };
}

inline void Apply(clDSPOp &Op, const clSetupCase &Case)
{
    if (Case.bComplexBefore) Op.FFTInitialize(2048, false);
    switch (Case.eKind) {
    case clKind::kNone:
        Op.FFTUninitialize();
        break;
    case clKind::kReal:
        Op.FFTInitialize(Case.lSize, true);
        break;
    case clKind::kComplex:
        Op.FFTInitialize(Case.lSize, false);
        break;
    case clKind::kCosine:
        Op.DCTInitialize(Case.lSize);
        break;
    }
}

// What the test's access class reads of an object's transform members.
struct clObserved {
    bool bEngine;
    int32_t lSize;
    bool bReal;
    int32_t lTableBytes; // of the double coefficient table
};

// n values in [-1, 1), the same on every call.
inline std::vector<double> Data(size_t uCount)
{
    std::mt19937 Generator(20240611u);
    std::uniform_real_distribution<double> Uniform(-1.0, 1.0);
    std::vector<double> Values(uCount);
    for (double &Value : Values)
        Value = Uniform(Generator);
    return Values;
}

// The output of the case's transform on Op, over fixed data.
inline std::vector<double> Run(clDSPOp &Op, const clSetupCase &Case)
{
    const size_t uSize = static_cast<size_t>(Case.lSize);
    switch (Case.eKind) {
    case clKind::kReal: {
        const std::vector<double> Input = Data(uSize);
        std::vector<double> Output(uSize + 2);
        Op.FFTForward(reinterpret_cast<clDSPComplexD *>(Output.data()), Input.data());
        return Output;
    }
    case clKind::kComplex: {
        const std::vector<double> Input = Data(2 * uSize);
        std::vector<double> Output(2 * uSize);
        Op.FFTForward(reinterpret_cast<clDSPComplexD *>(Output.data()),
                      reinterpret_cast<const clDSPComplexD *>(Input.data()));
        return Output;
    }
    case clKind::kCosine: {
        const std::vector<double> Input = Data(uSize);
        std::vector<double> Output(uSize);
        Op.DCT(Output.data(), Input.data());
        return Output;
    }
    case clKind::kNone:
        break;
    }
    return {};
}

// Whether Op, observed as Seen, has the set-up of Case. The table size is checked before a
// transform runs, so a wrong kind fails here instead of reading past a table.
inline ::testing::AssertionResult HasSetup(clDSPOp &Op, const clSetupCase &Case,
                                           const clObserved &Seen)
{
    if (Case.eKind == clKind::kNone) {
        if (!Seen.bEngine && Seen.lSize == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "a transform of " << Seen.lSize << " points is installed";
    }
    if (!Seen.bEngine || Seen.lSize != Case.lSize)
        return ::testing::AssertionFailure()
               << "installed size " << Seen.lSize << ", engine " << Seen.bEngine;
    const int64_t llTable =
        Case.eKind == clKind::kCosine ? 5 * int64_t{Case.lSize} / 4 : Case.lSize / 2;
    if (Seen.lTableBytes != llTable * static_cast<int64_t>(sizeof(double)))
        return ::testing::AssertionFailure()
               << "coefficient table of " << Seen.lTableBytes << " bytes";
    if (Case.eKind != clKind::kCosine && Seen.bReal != (Case.eKind == clKind::kReal))
        return ::testing::AssertionFailure() << "real flag " << Seen.bReal;

    std::unique_ptr<clDSPOp> Fresh(dspop_new());
    Apply(*Fresh, Case);
    if (Run(Op, Case) != Run(*Fresh, Case))
        return ::testing::AssertionFailure() << "the transform differs from a fresh set-up's";
    return ::testing::AssertionSuccess();
}

} // namespace fft_setup
