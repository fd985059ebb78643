#pragma once
// Table-driven checks of clDSPOp's vector operations against plain scalar loops.
//
// Each case names one overload, how to call it on a set of pointer arguments and how to
// compute the same result element by element. RunCases runs every case over the counts
// -5, -1 and 0 .. 67, with every pointer 0 .. 3 elements past a 64-byte boundary, on
// separate arrays, with each operand the very same array as the first argument, and (for
// operations that promise it) with the first argument overlapping an operand at offsets of
// -17 .. 17 elements. Every run starts from fresh random data in [-1, 1]; afterwards the
// operation's arrays and the reference's copies must agree in every scalar, the zones around
// the counted elements included, so an operation that writes outside its count, or writes
// at all for a count <= 0, fails.
#include "dsp/dspop/dspop.h"
#include "foundation/cpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace dspop_cases {

// Sets or clears flush-to-zero and denormals-are-zero in this thread for its lifetime.
using clFlushModes = clFlushDenormals;

template <typename T> struct ScalarOf {
    using Type = T;
};
template <> struct ScalarOf<clDSPComplexD> {
    using Type = double;
};
template <> struct ScalarOf<clDSPComplexF> {
    using Type = float;
};
template <typename T> using Scalar = typename ScalarOf<T>::Type;

// Scalars in one element: 1 for real, 2 for complex.
template <typename T> constexpr int kWidth = static_cast<int>(sizeof(T) / sizeof(Scalar<T>));

template <typename T, typename S> T *As(S *pScalars)
{
    return reinterpret_cast<T *>(pScalars);
}

// Which overlaps between the first argument and an operand an operation accepts.
enum class Overlap {
    // Identical or disjoint arrays only.
    kNone,
    // Any overlap, with the meaning of the reference's in-order loop (or its own promise).
    kAny,
};

// What the reference computed for a value-returning operation: the value and the largest
// error allowed in it (0: the very same value).
struct Expected {
    long double ldValue = 0;
    long double ldBound = 0;
};

template <typename S> struct Case {
    std::string sName;
    // Scalars per element of each pointer argument, in argument order.
    std::vector<int> viWidth;
    Overlap eOverlap = Overlap::kNone;
    // Largest difference allowed per written scalar, in units of the scalar's epsilon (the
    // data are of magnitude 1); 0 asks for identical bits.
    double dTolerance = 0;
    // Calls the operation; returns its result (0 for operations returning nothing).
    std::function<long double(clDSPOp &, S *const *, int32_t)> fnRun;
    std::function<Expected(S *const *, int32_t)> fnReference;
};

// Where one pointer argument points: an array and an element offset from its base.
struct Placement {
    int iArray;
    int iOffset;
};

constexpr int kMaxCount = 67;
constexpr int kMargin = 24;       // elements before the base and after the last one used
constexpr int kLargestShift = 17; // overlap offsets run over -17 .. 17
constexpr int kArrays = 3;

// The arrays of one run, each 64-byte aligned, with a margin on both sides of the elements
// that any placement can reach.
template <typename S> class clArrays {
public:
    clArrays()
    {
        for (int iArray = 0; iArray < kArrays; iArray++) {
            avStorage[iArray].assign(kCapacity + 64 / sizeof(S), S(0));
            S *pStart = avStorage[iArray].data();
            while (reinterpret_cast<uintptr_t>(pStart) % 64 != 0)
                pStart++;
            apBase[iArray] = pStart;
        }
    }
    clArrays(const clArrays &) = delete;
    clArrays &operator=(const clArrays &) = delete;

    S *Base(int iArray) { return apBase[iArray]; }

    S *Pointer(const Placement &Place, int iWidth)
    {
        return Base(Place.iArray) + static_cast<ptrdiff_t>(kMargin + Place.iOffset) * iWidth;
    }

    static constexpr int kCapacity = (2 * kMargin + kMaxCount + kLargestShift + 4) * 2;

private:
    std::vector<S> avStorage[kArrays];
    S *apBase[kArrays];
};

inline std::string Describe(const std::vector<Placement> &vPlaces, int32_t lCount)
{
    std::ostringstream Text;
    Text << "count " << lCount << ", arguments at";
    for (const Placement &Place : vPlaces)
        Text << " (array " << Place.iArray << ", element " << Place.iOffset << ")";
    return Text.str();
}

// The placements to try for a case with the given argument widths.
inline std::vector<std::vector<Placement>> Layouts(const std::vector<int> &viWidth,
                                                   Overlap eOverlap)
{
    const int iArgs = static_cast<int>(viWidth.size());
    std::vector<std::vector<Placement>> vLayouts;
    // Separate arrays, every misalignment of the first argument, the others shifted by 0 or
    // by one element per argument.
    for (int iShift = 0; iShift < 2; iShift++) {
        for (int iFirst = 0; iFirst < 4; iFirst++) {
            std::vector<Placement> vPlaces;
            for (int iArg = 0; iArg < iArgs; iArg++)
                vPlaces.push_back({iArg, (iFirst + iShift * iArg) % 4});
            vLayouts.push_back(vPlaces);
        }
    }
    for (int iFirst = 0; iFirst < 4; iFirst += 3) {
        // Any two arguments of one element type the very same array.
        for (int iArg = 0; iArg < iArgs; iArg++) {
            for (int iOther = iArg + 1; iOther < iArgs; iOther++) {
                if (viWidth[iOther] != viWidth[iArg]) continue;
                std::vector<Placement> vPlaces;
                for (int iEach = 0; iEach < iArgs; iEach++)
                    vPlaces.push_back({iEach, (iFirst + iEach) % 4});
                vPlaces[iOther] = vPlaces[iArg];
                vLayouts.push_back(vPlaces);
            }
        }
        // All arguments the same array.
        bool bAllSame = iArgs > 2;
        for (int iArg = 1; iArg < iArgs; iArg++)
            bAllSame = bAllSame && viWidth[iArg] == viWidth[0];
        if (bAllSame) vLayouts.push_back(std::vector<Placement>(iArgs, Placement{0, iFirst}));
    }
    if (eOverlap == Overlap::kAny) {
        for (int iArg = 1; iArg < iArgs; iArg++) {
            if (viWidth[iArg] != viWidth[0]) continue;
            for (int iDelta : {-kLargestShift, -5, -3, -2, -1, 1, 2, 3, 4, 5, 8, kLargestShift}) {
                std::vector<Placement> vPlaces;
                for (int iOther = 0; iOther < iArgs; iOther++)
                    vPlaces.push_back({iOther, iOther % 4});
                vPlaces[iArg] = {0, iDelta};
                vLayouts.push_back(vPlaces);
            }
        }
    }
    return vLayouts;
}

template <typename S> bool SameScalar(S Got, S Want, double dTolerance)
{
    if (dTolerance == 0) return std::memcmp(&Got, &Want, sizeof(S)) == 0;
    if (std::isnan(Got) || std::isnan(Want)) return std::isnan(Got) && std::isnan(Want);
    return std::fabs(static_cast<double>(Got) - static_cast<double>(Want)) <=
           dTolerance * std::numeric_limits<S>::epsilon();
}

// Runs one case over every count and layout; reports the first mismatch of the case.
template <typename S> void RunCase(clDSPOp &Op, const Case<S> &Test, uint32_t uSeed)
{
    constexpr int kCapacity = clArrays<S>::kCapacity;
    // Each run copies its data from a different place in one pool of random values.
    std::mt19937 Random(uSeed);
    std::uniform_real_distribution<S> Values(S(-1), S(1));
    std::vector<S> vPool(8 * kCapacity);
    for (S &Value : vPool)
        Value = Values(Random);
    size_t uPoolStart = 0;

    std::vector<int32_t> vlCounts = {-5, -1};
    for (int32_t lCount = 0; lCount <= kMaxCount; lCount++)
        vlCounts.push_back(lCount);
    clArrays<S> Actual, Wanted;
    for (const std::vector<Placement> &vPlaces : Layouts(Test.viWidth, Test.eOverlap)) {
        for (int32_t lCount : vlCounts) {
            for (int iArray = 0; iArray < kArrays; iArray++) {
                uPoolStart = (uPoolStart + 101) % (vPool.size() - kCapacity);
                std::memcpy(Actual.Base(iArray), vPool.data() + uPoolStart, kCapacity * sizeof(S));
                std::memcpy(Wanted.Base(iArray), vPool.data() + uPoolStart, kCapacity * sizeof(S));
            }
            std::vector<S *> vpActual, vpWanted;
            for (size_t uArg = 0; uArg < vPlaces.size(); uArg++) {
                vpActual.push_back(Actual.Pointer(vPlaces[uArg], Test.viWidth[uArg]));
                vpWanted.push_back(Wanted.Pointer(vPlaces[uArg], Test.viWidth[uArg]));
            }
            const long double ldResult = Test.fnRun(Op, vpActual.data(), lCount);
            const Expected Want = Test.fnReference(vpWanted.data(), lCount);
            const long double ldError = std::fabs(ldResult - Want.ldValue);
            if (!(ldError <= Want.ldBound)) {
                ADD_FAILURE() << Test.sName << ", " << Describe(vPlaces, lCount) << ": returned "
                              << static_cast<double>(ldResult) << ", want "
                              << static_cast<double>(Want.ldValue) << " within "
                              << static_cast<double>(Want.ldBound);
                return;
            }
            for (int iArray = 0; iArray < kArrays; iArray++) {
                const S *pGot = Actual.Base(iArray);
                const S *pRef = Wanted.Base(iArray);
                if (Test.dTolerance == 0 && std::memcmp(pGot, pRef, kCapacity * sizeof(S)) == 0)
                    continue;
                for (int iScalar = 0; iScalar < kCapacity; iScalar++) {
                    if (!SameScalar(pGot[iScalar], pRef[iScalar], Test.dTolerance)) {
                        ADD_FAILURE()
                            << Test.sName << ", " << Describe(vPlaces, lCount) << ": array "
                            << iArray << " scalar " << iScalar << " (element 0 at scalar "
                            << kMargin << " times the element width) is " << pGot[iScalar]
                            << ", want " << pRef[iScalar];
                        return;
                    }
                }
            }
        }
    }
}

template <typename S> void RunCases(clDSPOp &Op, const std::vector<Case<S>> &vCases)
{
    uint32_t uSeed = 1;
    for (const Case<S> &Test : vCases) {
        SCOPED_TRACE(Test.sName);
        RunCase(Op, Test, uSeed++);
    }
}

} // namespace dspop_cases
