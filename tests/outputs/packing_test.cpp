// The sample-packing kernels: exact bytes of every converter, the extraction
// and interleaving layouts, and every vector build equal to the scalar one.
#include "outputs/packing.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "foundation/cpu.h"
#include "outputs/miniengine.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Convert = void (*)(void *, const int32_t *, uint64_t);

// A destination with guard bytes on both sides, so that a write outside the
// expected range shows.
class Guarded {
public:
    // The whole buffer starts as 0xEE, the inner range included, so a byte that a kernel skips
    // stays recognisable. A size of 0 still leaves 32 guard bytes, which keeps Data() a valid
    // address for the calls with count 0.
    explicit Guarded(size_t sizeBytes) : vecBuffer(sizeBytes + 2 * uGuard, 0xEE) {}
    unsigned char *Data() { return vecBuffer.data() + uGuard; }
    Bytes Inner() const { return Bytes(vecBuffer.begin() + uGuard, vecBuffer.end() - uGuard); }
    bool GuardsIntact() const
    {
        // One pass covers both sides: i = 0 looks at the outermost bytes, i = 15 at the byte just
        // before Data() and the first byte after the inner range. A stray write of the value 0xEE
        // itself would go unnoticed.
        for (size_t i = 0; i < uGuard; i++)
            if (vecBuffer[i] != 0xEE || vecBuffer[vecBuffer.size() - 1 - i] != 0xEE) return false;
        return true;
    }

private:
    // Both ends get this many bytes. An overrun that reaches further leaves the vector and is not
    // detected here.
    static constexpr size_t uGuard = 16;
    std::vector<unsigned char> vecBuffer;
};

// Builds a sample from its bytes in ascending significance, which is also their memory order on a
// little-endian machine: 78 56 34 12 gives 0x12345678.
int32_t FromBytes(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3)
{
    // The top byte is widened to unsigned before the shift, because as a promoted int a value of
    // 0x80 or more would be shifted into the sign bit.
    const uint32_t u = b0 | (b1 << 8) | (b2 << 16) | (static_cast<uint32_t>(b3) << 24);
    int32_t i;
    // Copying the bits avoids converting an unsigned value that does not fit an int32_t.
    std::memcpy(&i, &u, 4);
    return i;
}

// Gives the host's byte order, so on a little-endian machine it is the expected output of the LSB
// converters: 1.0f becomes 00 00 80 3F. The MSB cases pass the result through Reversed.
Bytes BytesOf(float f)
{
    Bytes b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

Bytes BytesOf(double d)
{
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
}

Bytes Reversed(Bytes b)
{
    return Bytes(b.rbegin(), b.rend());
}

TEST(Packing, ConvertersWriteTheExactBytes)
{
    struct Case {
        const char *cpName;
        Convert pKernel;
        int32_t iSample;
        // Its size is also the number of bytes per sample, from which the loop below sizes the
        // destination.
        Bytes vecExpected;
    };
    // All four bytes differ, so a swapped, dropped or repeated byte cannot give the expected
    // result by chance.
    const int32_t iWord = FromBytes(0x78, 0x56, 0x34, 0x12); // bytes 78 56 34 12 in memory
    const int32_t iMin = INT32_MIN;
    const int32_t iMax = INT32_MAX;
    const int32_t iDoP = FromBytes(0x00, 0x33, 0x11, 0x05); // marker 05, data 11 33
    // The integer cases pin truncation: 32768 is 0x00008000, whose upper half is 0, where rounding
    // would give 1. In the 24-in-32 formats the spare byte repeats the sign, so INT32_MIN becomes
    // 0xFF800000. The float cases divide by 2^31: INT32_MAX needs more bits than a float holds and
    // rounds to 1.0f, while a double keeps 2147483647/2147483648 exactly.
    const Case aCases[] = {
        {"PackInt16LSB max", clMiniEngine::PackInt16LSB, iMax, {0xFF, 0x7F}},
        {"PackInt16LSB -1", clMiniEngine::PackInt16LSB, -1, {0xFF, 0xFF}},
        {"PackInt16LSB 32768", clMiniEngine::PackInt16LSB, 32768, {0x00, 0x00}},
        {"PackInt16LSB min", clMiniEngine::PackInt16LSB, iMin, {0x00, 0x80}},
        {"PackInt16MSB", clMiniEngine::PackInt16MSB, iWord, {0x12, 0x34}},
        {"PackInt16MSB -1", clMiniEngine::PackInt16MSB, -1, {0xFF, 0xFF}},
        {"PackInt24LSB", clMiniEngine::PackInt24LSB, iWord, {0x56, 0x34, 0x12}},
        {"PackInt24LSB -1", clMiniEngine::PackInt24LSB, -1, {0xFF, 0xFF, 0xFF}},
        {"PackInt24LSB DoP", clMiniEngine::PackInt24LSB, iDoP, {0x33, 0x11, 0x05}},
        {"PackInt24MSB", clMiniEngine::PackInt24MSB, iWord, {0x12, 0x34, 0x56}},
        {"PackInt32LSB", clMiniEngine::PackInt32LSB, iWord, {0x78, 0x56, 0x34, 0x12}},
        {"PackInt32MSB", clMiniEngine::PackInt32MSB, iWord, {0x12, 0x34, 0x56, 0x78}},
        {"PackInt32LSB24", clMiniEngine::PackInt32LSB24, iWord, {0x56, 0x34, 0x12, 0x00}},
        {"PackInt32LSB24 min", clMiniEngine::PackInt32LSB24, iMin, {0x00, 0x00, 0x80, 0xFF}},
        {"PackInt32LSB24 -1", clMiniEngine::PackInt32LSB24, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"PackInt32MSB24", clMiniEngine::PackInt32MSB24, iWord, {0x00, 0x12, 0x34, 0x56}},
        {"PackInt32MSB24 min", clMiniEngine::PackInt32MSB24, iMin, {0xFF, 0x80, 0x00, 0x00}},
        {"PackFloat32LSB max", clMiniEngine::PackFloat32LSB, iMax, BytesOf(1.0f)},
        {"PackFloat32LSB min", clMiniEngine::PackFloat32LSB, iMin, BytesOf(-1.0f)},
        {"PackFloat32MSB", clMiniEngine::PackFloat32MSB, 1 << 30, Reversed(BytesOf(0.5f))},
        {"PackFloat64LSB half", clMiniEngine::PackFloat64LSB, 1 << 30, BytesOf(0.5)},
        {"PackFloat64LSB min", clMiniEngine::PackFloat64LSB, iMin, BytesOf(-1.0)},
        {"PackFloat64LSB max", clMiniEngine::PackFloat64LSB, iMax,
         BytesOf(2147483647.0 / 2147483648.0)},
        {"PackFloat64MSB", clMiniEngine::PackFloat64MSB, -(1 << 29), Reversed(BytesOf(-0.25))},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        // Two samples, so that the packing without gaps shows too.
        const int32_t aSrc[2] = {C.iSample, C.iSample};
        // The inner range is exactly as long as two packed samples, so a kernel that writes one
        // byte too many touches a guard.
        Guarded Dst(2 * C.vecExpected.size());
        C.pKernel(Dst.Data(), aSrc, 2);
        Bytes vecTwice = C.vecExpected;
        vecTwice.insert(vecTwice.end(), C.vecExpected.begin(), C.vecExpected.end());
        EXPECT_EQ(Dst.Inner(), vecTwice);
        EXPECT_TRUE(Dst.GuardsIntact());
        // Count 0 writes nothing.
        Guarded Empty(0);
        // With an inner range of zero bytes Data() points at the first trailing guard, so a write
        // of any other value than 0xEE shows.
        C.pKernel(Empty.Data(), aSrc, 0);
        EXPECT_TRUE(Empty.GuardsIntact());
    }
}

TEST(Packing, ExtractTakesOneChannelOfTheFrames)
{
    const int32_t aFrames[12] = {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32};
    int32_t aOut[6] = {-1, -1, -1, -1, -1, -1};
    // Index 1 of 3 channels over 4 frames reads positions 1, 4, 7 and 10. The last two output
    // slots keep their -1, which shows that the count bounds the writes.
    clMiniEngine::ExtractChannelInt32(aOut, aFrames, 1, 3, 4);
    EXPECT_EQ(std::vector<int32_t>(aOut, aOut + 6), (std::vector<int32_t>{1, 11, 21, 31, -1, -1}));
    // The output array is used again without a refill: five values replace slots 0 to 4, and slot
    // 5 still holds the -1 from its initialisation.
    clMiniEngine::ExtractChannelInt32(aOut, aFrames, 0, 1, 5); // channels 1: a plain copy
    EXPECT_EQ(std::vector<int32_t>(aOut, aOut + 6), (std::vector<int32_t>{0, 1, 2, 10, 11, -1}));
    const unsigned char aBytes[6] = {0xA0, 0xB0, 0xA1, 0xB1, 0xA2, 0xB2};
    unsigned char aByteOut[4] = {0, 0, 0, 0};
    clMiniEngine::ExtractChannelBytes(aByteOut, aBytes, 1, 2, 3);
    EXPECT_EQ(Bytes(aByteOut, aByteOut + 4), (Bytes{0xB0, 0xB1, 0xB2, 0x00}));
    // Count 0 must leave the array alone, so the 0xB0 checked next is the one written by the call
    // before. The two calls have to stay in this order.
    clMiniEngine::ExtractChannelBytes(aByteOut, aBytes, 1, 2, 0);
    EXPECT_EQ(aByteOut[0], 0xB0);
}

TEST(Packing, InterleaveWritesOnlyItsChannel)
{
    struct Case {
        const char *cpName;
        // The arguments are destination, source, channel index, step and count. The step is the
        // distance between frames in values, not in bytes.
        void (*pKernel)(void *, const void *, uint32_t, uint32_t, uint64_t);
        int iWidth;
        // Pair kernels put two consecutive source values side by side in one device frame, so
        // their index counts channel pairs.
        bool bPair;
    };
    const Case aCases[] = {
        {"InterleaveBytes", clMiniEngine::InterleaveBytes, 1, false},
        {"InterleaveInt16", clMiniEngine::InterleaveInt16, 2, false},
        {"InterleaveInt24", clMiniEngine::InterleaveInt24, 3, false},
        {"InterleaveInt32", clMiniEngine::InterleaveInt32, 4, false},
        {"InterleavePairBytes", clMiniEngine::InterleavePairBytes, 1, true},
        {"InterleavePairInt16", clMiniEngine::InterleavePairInt16, 2, true},
        {"InterleavePairInt24", clMiniEngine::InterleavePairInt24, 3, true},
        {"InterleavePairInt32", clMiniEngine::InterleavePairInt32, 4, true},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpName);
        // count 5, index 1, step 4: the pair kernels write device frames 0 and
        // 1 at channels 2 and 3 and drop the fifth value; the others write
        // frames 0-4 at channel 1.
        const uint32_t uStep = 4, uIndex = 1;
        const uint64_t uCount = 5;
        // The widest case needs 20 source bytes, 0x10 to 0x23. All of them differ from each other
        // and from the 0xEE fill, so a misplaced or missing value is visible.
        Bytes vecSrc(uCount * C.iWidth);
        for (size_t i = 0; i < vecSrc.size(); i++)
            vecSrc[i] = static_cast<unsigned char>(0x10 + i);
        const size_t sizeFrames = 5;
        // Both groups get room for five frames. The pair kernels fill two of them, and the
        // comparison then also proves that the other three stay untouched.
        Guarded Dst(sizeFrames * uStep * C.iWidth);
        C.pKernel(Dst.Data(), vecSrc.data(), uIndex, uStep, uCount);
        // Starting from the guard value means that the channels a kernel does not own must still
        // hold 0xEE afterwards.
        Bytes vecExpected(sizeFrames * uStep * C.iWidth, 0xEE);
        for (uint64_t i = 0; i < uCount; i++) {
            size_t sizePos;
            if (C.bPair) {
                // 5 / 2 * 2 is 4, so the value with i = 4 has no partner and is not expected in
                // the output.
                if (i >= uCount / 2 * 2) continue;
                // For i = 3 this is 1 * 4 + 2 * 1 + 1 = 7, which is channel 3 of frame 1.
                sizePos = (i / 2) * uStep + 2 * uIndex + (i % 2);
            } else {
                // For i = 4 this is 1 + 4 * 4 = 17, which is channel 1 of frame 4.
                sizePos = uIndex + i * uStep;
            }
            std::memcpy(&vecExpected[sizePos * C.iWidth], &vecSrc[i * C.iWidth], C.iWidth);
        }
        EXPECT_EQ(Dst.Inner(), vecExpected);
        EXPECT_TRUE(Dst.GuardsIntact());
        Guarded Empty(0);
        // The pointer is moved back by the offset that the index adds, at most 4 bytes and so
        // still inside the leading guard. A first value written in spite of count 0 would land in
        // the trailing guard and be seen.
        C.pKernel(Empty.Data() - uIndex * C.iWidth, vecSrc.data(), uIndex, uStep, 0);
        EXPECT_TRUE(Empty.GuardsIntact());
    }
}

// Runs one kernel of two builds on the same random data at every length 0-67
// and a few misalignments, and compares the destinations byte for byte.
class BuildsAgree : public ::testing::TestWithParam<ePackBuild> {
protected:
    // The seed is fixed and googletest makes a new fixture for each test instance, so the SSE2 and
    // the AVX2 run start from the same sequence and a failure can be repeated.
    std::mt19937 Random{1234};

    std::vector<int32_t> RandomSamples(size_t sizeCount)
    {
        std::vector<int32_t> vecSamples(sizeCount);
        // Drawn as 64-bit values over the closed int32_t range, so both extremes are possible and
        // the cast below loses nothing.
        std::uniform_int_distribution<int64_t> Dist(INT32_MIN, INT32_MAX);
        for (int32_t &i : vecSamples)
            i = static_cast<int32_t>(Dist(Random));
        // The extremes and zero where they fit.
        if (sizeCount > 2) {
            // The extremes sit at the front, where even short runs reach them. The test below asks
            // for at least 8 samples, so they are present in every data set it uses.
            vecSamples[0] = INT32_MIN;
            vecSamples[1] = INT32_MAX;
            vecSamples[2] = 0;
        }
        return vecSamples;
    }
};

TEST_P(BuildsAgree, ConvertersExtractAndInterleave)
{
    const clPackKernels &Scalar = packing_kernels(ePackBuild::Scalar);
    const clPackKernels &Build = packing_kernels(GetParam());
    // A pointer to member picks the same entry out of both kernel tables, so one loop can run the
    // scalar and the vector version of every converter.
    const std::pair<const char *, clPackKernels::Convert clPackKernels::*> aConverters[] = {
        {"Int16LSB", &clPackKernels::PackInt16LSB},
        {"Int16MSB", &clPackKernels::PackInt16MSB},
        {"Int24LSB", &clPackKernels::PackInt24LSB},
        {"Int24MSB", &clPackKernels::PackInt24MSB},
        {"Int32LSB", &clPackKernels::PackInt32LSB},
        {"Int32MSB", &clPackKernels::PackInt32MSB},
        {"Int32LSB24", &clPackKernels::PackInt32LSB24},
        {"Int32MSB24", &clPackKernels::PackInt32MSB24},
        {"Float32LSB", &clPackKernels::PackFloat32LSB},
        {"Float32MSB", &clPackKernels::PackFloat32MSB},
        {"Float64LSB", &clPackKernels::PackFloat64LSB},
        {"Float64MSB", &clPackKernels::PackFloat64MSB},
    };
    // The pair kernels share the signature of the plain ones and can stand in one list. Their
    // index means a pair, which the step chosen below allows for.
    const std::pair<const char *, clPackKernels::Spread clPackKernels::*> aSpreads[] = {
        {"Bytes", &clPackKernels::InterleaveBytes},
        {"Int16", &clPackKernels::InterleaveInt16},
        {"Int24", &clPackKernels::InterleaveInt24},
        {"Int32", &clPackKernels::InterleaveInt32},
        {"PairBytes", &clPackKernels::InterleavePairBytes},
        {"PairInt16", &clPackKernels::InterleavePairInt16},
        {"PairInt24", &clPackKernels::InterleavePairInt24},
        {"PairInt32", &clPackKernels::InterleavePairInt32},
    };
    // These lengths lie on both sides of 16, 32 and 64, so a vector build has to get its full
    // blocks and every size of remainder right.
    for (size_t sizeCount = 0; sizeCount <= 67; sizeCount++) {
        // The shift in bytes is applied to source and destination alike. With 1 and 3 the samples
        // no longer start on a multiple of their size.
        for (size_t sizeShift : {0, 1, 3}) {
            SCOPED_TRACE("count " + std::to_string(sizeCount) + " shift " +
                         std::to_string(sizeShift));
            // Misaligned source: the samples copied to a byte offset.
            const std::vector<int32_t> vecSamples = RandomSamples(sizeCount * 8 + 8);
            // The 8 spare bytes take up the shift, which is 3 at most.
            Bytes vecRaw(vecSamples.size() * 4 + 8);
            std::memcpy(vecRaw.data() + sizeShift, vecSamples.data(), vecSamples.size() * 4);
            const int32_t *pSrc = reinterpret_cast<const int32_t *>(vecRaw.data() + sizeShift);
            for (const auto &Conv : aConverters) {
                SCOPED_TRACE(Conv.first);
                // Eight bytes per sample fit the widest output, the 64-bit floats. Narrower
                // converters leave the rest at 0xEE, and the comparison covers that rest too.
                Guarded A(sizeCount * 8 + sizeShift), B(sizeCount * 8 + sizeShift);
                (Scalar.*Conv.second)(A.Data() + sizeShift, pSrc, sizeCount);
                (Build.*Conv.second)(B.Data() + sizeShift, pSrc, sizeCount);
                ASSERT_EQ(A.Inner(), B.Inner());
                ASSERT_TRUE(B.GuardsIntact());
            }
            for (uint32_t uChannels : {1u, 2u, 3u, 8u}) {
                // The last channel reaches furthest into each frame. With 8 channels the last read
                // is at sizeCount * 8 - 1, within the samples made above.
                const uint32_t uIndex = uChannels - 1;
                // The one element beyond the count keeps its -7 unless a build writes too far,
                // which then shows as a difference.
                std::vector<int32_t> vecA(sizeCount + 1, -7), vecB(sizeCount + 1, -7);
                Scalar.ExtractChannelInt32(vecA.data(), vecSamples.data(), uIndex, uChannels,
                                           sizeCount);
                Build.ExtractChannelInt32(vecB.data(), vecSamples.data(), uIndex, uChannels,
                                          sizeCount);
                ASSERT_EQ(vecA, vecB);
                Bytes vecByteA(sizeCount + 1, 7), vecByteB(sizeCount + 1, 7);
                Scalar.ExtractChannelBytes(vecByteA.data(), vecRaw.data() + sizeShift, uIndex,
                                           uChannels, sizeCount);
                Build.ExtractChannelBytes(vecByteB.data(), vecRaw.data() + sizeShift, uIndex,
                                          uChannels, sizeCount);
                ASSERT_EQ(vecByteA, vecByteB);
                for (const auto &Spread : aSpreads) {
                    SCOPED_TRACE(Spread.first);
                    // Twice the channel count gives the pair kernels room: with 3 channels the
                    // index is 2 and the step 6, so a pair goes to channels 4 and 5.
                    const uint32_t uStep = 2 * uChannels;
                    // Sized for 4-byte values plus one spare frame, so that a write shortly past
                    // the last frame is compared as well.
                    const size_t sizeBytes = (sizeCount + 1) * uStep * 4 + sizeShift;
                    Guarded A(sizeBytes), B(sizeBytes);
                    (Scalar.*Spread.second)(A.Data() + sizeShift, vecRaw.data() + sizeShift, uIndex,
                                            uStep, sizeCount);
                    (Build.*Spread.second)(B.Data() + sizeShift, vecRaw.data() + sizeShift, uIndex,
                                           uStep, sizeCount);
                    ASSERT_EQ(A.Inner(), B.Inner());
                    ASSERT_TRUE(B.GuardsIntact());
                }
            }
        }
    }
}

// Scalar is not in the list because it is the reference that the others are compared with.
INSTANTIATE_TEST_SUITE_P(Builds, BuildsAgree, ::testing::Values(ePackBuild::SSE2, ePackBuild::AVX2),
                         [](const ::testing::TestParamInfo<ePackBuild> &Info) {
                             // The returned text becomes part of the test's name, where googletest
                             // accepts only letters, digits and underscores. A further build would
                             // need its own branch, since everything but SSE2 is named AVX2 here.
                             return Info.param == ePackBuild::SSE2 ? "SSE2" : "AVX2";
                         });

TEST(Packing, TheStaticsFollowTheProcessorAndTheForcedBaseline)
{
    // The forced baseline has to win even on a processor with AVX2. The check after it is an
    // EXPECT, so a failure does not skip the call that lifts the setting again for later tests in
    // this process.
    cpu_force_baseline(true);
    EXPECT_EQ(packing_build(), ePackBuild::SSE2);
    cpu_force_baseline(false);
    EXPECT_EQ(packing_build(), cpu_features().bAVX2 ? ePackBuild::AVX2 : ePackBuild::SSE2);
}

} // namespace
