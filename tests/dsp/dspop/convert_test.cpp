// Sample format conversion: Convert, ConvertBits and ConvertBitsMsb.
//
// Each exact-value case converts a block of 67 copies of one value, so that both the
// blocked path (whole blocks of 32) and the element-by-element tail are checked.
#include "dsp/dspop/dspop.h"
#include "tests/support/dspop_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <immintrin.h>

namespace {

// The limits are held as int64_t so that expected values of every format, from unsigned 8-bit to
// signed 32-bit, can sit in one column and be compared without narrowing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
// 67 is 2 * 32 + 3, so two whole blocks are followed by a tail of three elements. A multiple of 32
// would leave the tail path without a check.
constexpr int32_t kBlockCount = 67;

// Each test gets a fresh object from dspop_new(), so nothing one test does to its object can reach
// another. The unique_ptr deletes it when the test ends.
class DSPConvert : public ::testing::Test {
protected:
    std::unique_ptr<clDSPOp> pOp{dspop_new()};
};

// The signed 24-bit sample of a packed element on this (little-endian) host.
int64_t Sample24(const clDSPPacked24 &Packed)
{
    // The three bytes go to bits 8-31, not 0-23, so that the top bit of the last byte lands in the
    // sign bit of the word. Bytes 01 00 80 give 0x80000100, which is -2147483392 as a signed word.
    const uint32_t uWord = (uint32_t{Packed.ucBytes[0]} << 8) |
                           (uint32_t{Packed.ucBytes[1]} << 16) |
                           (uint32_t{Packed.ucBytes[2]} << 24);
    // The low eight bits are zero, so the division by 256 is exact and its truncation towards zero
    // has no effect: -2147483392 / 256 is -8388607.
    return static_cast<int32_t>(uWord) / 256;
}

clDSPPacked24 Packed24(int64_t llSample)
{
    // The cast to unsigned works modulo 2^32, so a negative sample keeps its two's complement
    // bits: -2 becomes 0xfffffffe and is stored as fe ff ff. Bits above 23 are dropped, so the
    // sample must lie in -8388608..8388607 to survive.
    const uint32_t uSample = static_cast<uint32_t>(llSample);
    return {{static_cast<unsigned char>(uSample), static_cast<unsigned char>(uSample >> 8),
             static_cast<unsigned char>(uSample >> 16)}};
}

// The two Stored overloads let StoredOf read back any destination type. Plain integer elements are
// widened to int64_t by the call itself, and packed elements take the overload that rebuilds the
// signed sample.
int64_t Stored(int64_t llValue)
{
    return llValue;
}

int64_t Stored(const clDSPPacked24 &Packed)
{
    return Sample24(Packed);
}

// Runs Call(dst, src, count) over the values and returns what was stored, as integers.
template <typename I, typename T, typename Fn>
std::vector<int64_t> StoredOf(const std::vector<T> &Src, Fn Call)
{
    std::vector<I> Dest(Src.size());
    Call(Dest.data(), Src.data(), static_cast<int32_t>(Src.size()));
    std::vector<int64_t> Result;
    for (const I &Value : Dest)
        Result.push_back(Stored(Value));
    return Result;
}

// A floating-to-integer format: the converter, used for double and float sources alike,
// and the range it must stay in.
struct ToIntFormat {
    // The name is the key by which the case tables find their format, so it must be unique in the
    // list: the lookup returns the first match.
    const char *cpName;
    // Both ends are the values stored for infinite input, not merely bounds. For left-aligned
    // formats they are the shifted samples: the top of i24in32 is 8388607 * 256 = 0x7fffff00.
    int64_t llLow;
    int64_t llHigh;
    // The source vector's element type selects the converter overload under test. Both functions
    // return int64_t values, so the results for double and float sources can be checked by the
    // same code.
    std::function<std::vector<int64_t>(clDSPOp &, const std::vector<double> &)> FromDouble;
    std::function<std::vector<int64_t>(clDSPOp &, const std::vector<float> &)> FromFloat;
};

template <typename I, typename Fn>
ToIntFormat Format(const char *cpName, int64_t llLow, int64_t llHigh, Fn Call)
{
    // Call is captured by copy because the returned entry outlives this function. The inner lambda
    // may capture by reference, since StoredOf runs it before returning.
    auto Run = [Call](clDSPOp &Op, const auto &Src) {
        return StoredOf<I>(Src, [&](I *pDest, const auto *pSrc, int32_t lCount) {
            Call(Op, pDest, pSrc, lCount);
        });
    };
    // The same generic closure fills both members: each std::function instantiates it for its own
    // vector type.
    return {cpName, llLow, llHigh, Run, Run};
}

const std::vector<ToIntFormat> &ToIntFormats()
{
    // The table is built on first use and lives until the program ends, so references to its
    // entries stay valid. The flag passed to Convert selects the narrower sample: 12 bits for
    // int16_t, and 24 bits at the top of the word for int32_t. A new entry also joins the
    // monotonic sweep and the comparison of rounding objects, so its range must be exact.
    static const std::vector<ToIntFormat> Formats = {
        Format<unsigned char>(
            "u8", 0, 255, [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Format<int16_t>(
            "i16", -32768, 32767,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        Format<int16_t>(
            "i12", -2048, 2047,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, true); }),
        Format<int32_t>(
            "i32", kI32Min, kI32Max,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        Format<int32_t>(
            "i24in32", kI32Min, 0x7fffff00,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, true); }),
        Format<clDSPPacked24>(
            "p24", -8388608, 8388607,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Format<int32_t>(
            "bits2", -2, 1,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 2); }),
        Format<int32_t>(
            "bits16", -32768, 32767,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 16); }),
        Format<int32_t>(
            "bits24", -8388608, 8388607,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 24); }),
        Format<int32_t>(
            "bits32", kI32Min, kI32Max,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 32); }),
        Format<int32_t>(
            "msb16", kI32Min, 0x7fff0000,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBitsMsb(d, s, n, 16); }),
        Format<int32_t>(
            "msb24", kI32Min, 0x7fffff00,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBitsMsb(d, s, n, 24); }),
        Format<int32_t>(
            "msb32", kI32Min, kI32Max,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBitsMsb(d, s, n, 32); }),
        // Degenerate sizes: F(1) = 0 and F(33) = -1.
        Format<int32_t>(
            "bits1", -1, 0,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 1); }),
        Format<int32_t>(
            "bits33", kI32Min, kI32Max,
            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 33); }),
    };
    return Formats;
}

// Finds an entry by comparing text, not pointers. A misspelt name in a case table throws, so the
// test fails instead of silently passing over the case.
const ToIntFormat &ToIntFormatNamed(const std::string &strName)
{
    for (const ToIntFormat &F : ToIntFormats())
        if (strName == F.cpName) return F;
    throw std::logic_error("no format " + strName);
}

struct ToIntCase {
    const char *cpFormat;
    double dValue; // the float source is this value rounded to float
    int64_t llFromDouble;
    int64_t llFromFloat;
};

// Each case goes through the double and the float converter, and the whole block is compared, so a
// wrong element at any position in the blocks or the tail shows up.
TEST_F(DSPConvert, FloatingToIntegerStoresTheRoundedScaledValue)
{
    // The signed rows multiply by F(N) = 2^(N-1) - 1 unless noted below, so -1.0 gives -32767 and
    // not -32768. For 3.5 / 2^31 the double scale 2^31 - 1 puts the product just below 3.5, which
    // rounds to 3, while the float product is an exact tie and rounds to the even 4. For msb and
    // i24in32 rows the rounded sample is then shifted up, hence the factors 65536 and 256.
    const ToIntCase Cases[] = {
        // Offset binary: -1 and +1 are the ends, 0 is 127.5, which rounds to the even 128.
        {"u8", -1.0, 0, 0},
        {"u8", 0.0, 128, 128},
        {"u8", 1.0, 255, 255},
        {"u8", 2.0 / 255.0 - 1.0, 1, 1},
        {"u8", 0.5, 191, 191}, // 191.25
        {"i16", 1.0, 32767, 32767},
        {"i16", -1.0, -32767, -32767},
        {"i16", 0.5, 16384, 16384}, // 16383.5, a tie
        {"i16", 1.0 / 32767.0, 1, 1},
        {"i12", 1.0, 2047, 2047},
        {"i12", -1.0, -2047, -2047},
        {"i12", 0.25, 512, 512}, // 511.75
        // The double overload scales by 2^31 - 1, the float one by 2^31.
        {"i32", -1.0, -2147483647, kI32Min},
        {"i32", 0.5, 1073741824, 1073741824},
        {"i32", 2.5 / 2147483648.0, 2, 2}, // float: exactly 2.5, ties to even
        {"i32", 3.5 / 2147483648.0, 3, 4}, // float: exactly 3.5, ties to even
        {"i32", 1.0, kI32Max, kI32Max},
        {"i24in32", 1.0, 8388607 * 256, 8388607 * 256},
        {"i24in32", -1.0, -8388607 * 256, -8388607 * 256},
        {"i24in32", 0.5, 4194304 * 256, 4194304 * 256}, // 4194303.5
        {"i24in32", 0.0, 0, 0},
        {"p24", 1.0, 8388607, 8388607},
        {"p24", -1.0, -8388607, -8388607},
        {"p24", 0.0, 0, 0},
        {"p24", -0.5, -4194304, -4194304}, // -4194303.5
        {"bits2", 0.5, 0, 0},              // ties to even: F(2) = 1
        {"bits2", -0.5, 0, 0},
        {"bits2", 1.0, 1, 1},
        {"bits2", -1.5, -2, -2},
        {"bits16", 1.0, 32767, 32767},
        {"bits16", -1.0, -32767, -32767},
        {"bits24", 1.0, 8388607, 8388607},
        {"bits24", -8388608.0 / 8388607.0, -8388608, -8388608},
        {"bits32", 1.0, kI32Max, kI32Max},
        {"bits32", -1.0, -2147483647, kI32Min},
        {"msb16", 1.0, 32767 * 65536, 32767 * 65536},
        {"msb16", -1.0, -32767 * 65536, -32767 * 65536},
        {"msb24", 1.0, 8388607 * 256, 8388607 * 256},
        {"msb32", -1.0, -2147483647, kI32Min},
        {"bits1", 0.7, 0, 0},
        {"bits1", -kInf, 0, 0}, // -inf * 0 is NaN
        {"bits33", 5.0, -5, -5},
        {"bits33", -3.0, 3, 3},
        // NaN stores silence.
        {"u8", kNaN, 128, 128},
        {"i16", kNaN, 0, 0},
        {"i32", kNaN, 0, 0},
        {"i24in32", kNaN, 0, 0},
        {"p24", kNaN, 0, 0},
        {"bits24", kNaN, 0, 0},
        {"msb16", kNaN, 0, 0},
    };
    for (const ToIntCase &C : Cases) {
        // The trace names the case in a failure message, as all cases share the same two checks.
        // std::to_string prints six decimals, so very small inputs appear as 0.000000 and are
        // better identified by their expected values.
        SCOPED_TRACE(std::string(C.cpFormat) + " of " + std::to_string(C.dValue));
        const ToIntFormat &F = ToIntFormatNamed(C.cpFormat);
        EXPECT_EQ(F.FromDouble(*pOp, std::vector<double>(kBlockCount, C.dValue)),
                  std::vector<int64_t>(kBlockCount, C.llFromDouble));
        // The value is narrowed to float before the call, so the float converter sees the nearest
        // float and not the written decimal.
        EXPECT_EQ(F.FromFloat(*pOp, std::vector<float>(kBlockCount, static_cast<float>(C.dValue))),
                  std::vector<int64_t>(kBlockCount, C.llFromFloat));
    }
}

// Values beyond full scale stay at the nearer end of the range: a wrap to the other end
// would be a full-scale click.
TEST_F(DSPConvert, FloatingToIntegerSaturatesInsteadOfWrapping)
{
    // The limit has to hold after rounding, not just before it: 32767.5 lies less than one step
    // above 32767 but rounds to 32768, which would wrap to -32768 in 16 bits. The negative side
    // has one more code, so i16 stores -32768 for -1.0001 although -1.0 gives -32767. For bits33
    // the scale is -1, so large positive input ends at the low limit.
    const ToIntCase Cases[] = {
        {"u8", 1.01, 255, 255},
        {"u8", -1.01, 0, 0},
        {"i16", 32767.5 / 32767.0, 32767, 32767}, // rounds to 32768
        {"i16", 1.0001, 32767, 32767},
        {"i16", -1.0001, -32768, -32768},
        {"i12", 1.5, 2047, 2047},
        {"i12", -1.5, -2048, -2048},
        {"i32", 1.0000001, kI32Max, kI32Max},
        {"i32", -1.5, kI32Min, kI32Min},
        {"i24in32", 1.5, 8388607 * 256, 8388607 * 256},
        {"i24in32", -1.5, kI32Min, kI32Min},
        {"p24", 1.5, 8388607, 8388607},
        {"p24", -1.5, -8388608, -8388608},
        {"bits2", 1.5, 1, 1},
        {"bits16", 2.0, 32767, 32767},
        {"bits16", -2.0, -32768, -32768},
        {"bits24", 1.0000002, 8388607, 8388607},
        {"bits32", 2.0, kI32Max, kI32Max},
        {"msb16", 2.0, 32767 * 65536, 32767 * 65536},
        {"msb16", -2.0, kI32Min, kI32Min},
        {"msb24", -1.5, kI32Min, kI32Min},
        {"bits33", 1e10, kI32Min, kI32Min},
        // Products of 2^63 or more, and infinities, are beyond the 64-bit rounding.
        {"u8", 1e30, 255, 255},
        {"i16", kInf, 32767, 32767},
        {"i16", -1e30, -32768, -32768},
        {"i32", kInf, kI32Max, kI32Max},
        {"i32", -kInf, kI32Min, kI32Min},
        {"p24", -kInf, -8388608, -8388608},
        {"msb24", kInf, 8388607 * 256, 8388607 * 256},
        {"bits33", -kInf, kI32Max, kI32Max},
    };
    for (const ToIntCase &C : Cases) {
        SCOPED_TRACE(std::string(C.cpFormat) + " of " + std::to_string(C.dValue));
        const ToIntFormat &F = ToIntFormatNamed(C.cpFormat);
        EXPECT_EQ(F.FromDouble(*pOp, std::vector<double>(kBlockCount, C.dValue)),
                  std::vector<int64_t>(kBlockCount, C.llFromDouble));
        EXPECT_EQ(F.FromFloat(*pOp, std::vector<float>(kBlockCount, static_cast<float>(C.dValue))),
                  std::vector<int64_t>(kBlockCount, C.llFromFloat));
    }
}

// Over a sweep well past full scale every format's output rises monotonically and stays in
// range, and the two ends are reached: no wrap anywhere.
TEST_F(DSPConvert, FloatingToIntegerIsMonotonicAcrossFullScale)
{
    // The inputs must be in rising order, since the check compares each output with the one before
    // it. The outer values lie far beyond the range, and from 1e19 on their magnitude exceeds
    // 2^63, so the products do not fit a 64-bit integer either.
    std::vector<double> Sweep = {-kInf, -1e300, -1e19, -1e10};
    // 60001 points from -3.0 to 3.0 in steps of 0.0001 cross full scale on both sides, where a
    // wrap would first appear.
    for (int i = -30000; i <= 30000; i++)
        Sweep.push_back(i / 10000.0);
    for (double dValue : {1e10, 1e19, 1e300, kInf})
        Sweep.push_back(dValue);
    // Narrowing keeps the order but can make neighbours equal: 1e300 and infinity are both
    // infinite as float. The comparison below therefore allows equal outputs.
    const std::vector<float> SweepF(Sweep.begin(), Sweep.end());
    for (const ToIntFormat &F : ToIntFormats()) {
        // The low end -1 picks out bits1, whose scale is 0, so its output cannot rise. bits33 has
        // the scale -1 and falls as the input rises.
        if (F.llLow == -1 || std::string(F.cpName) == "bits33") continue; // no positive scale
        SCOPED_TRACE(F.cpName);
        // The braces form an initializer list that holds both result vectors for the whole loop,
        // so the reference to each stays valid.
        for (const std::vector<int64_t> &Out :
             {F.FromDouble(*pOp, Sweep), F.FromFloat(*pOp, SweepF)}) {
            // The first input is minus infinity and the last plus infinity, so the outputs must be
            // exactly the two ends of the format.
            EXPECT_EQ(Out.front(), F.llLow);
            EXPECT_EQ(Out.back(), F.llHigh);
            for (size_t i = 1; i < Out.size(); i++) {
                // Fatal checks stop at the first break. With about 60000 outputs for each format,
                // one wrap could otherwise print a flood of failures.
                ASSERT_LE(Out[i - 1], Out[i]) << "at " << Sweep[i];
                ASSERT_LE(Out[i], F.llHigh);
                ASSERT_GE(Out[i], F.llLow);
            }
        }
    }
}

// Packed samples on this little-endian host: least significant byte first.
TEST_F(DSPConvert, PackedSamplesHaveTheHostByteOrder)
{
    const double dSrc[] = {1.0, -1.0, 0.0};
    const float fSrc[] = {1.0f, -1.0f, 0.0f};
    // 1.0 is the sample 8388607 = 0x7fffff, stored as ff ff 7f. -1.0 is -8388607, whose low 24
    // bits are 0x800001, stored as 01 00 80.
    const unsigned char ucExpected[9] = {0xff, 0xff, 0x7f, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00};
    // Comparing nine bytes for three elements requires clDSPPacked24 to be exactly three bytes,
    // with no padding between elements.
    clDSPPacked24 Packed[3];
    pOp->Convert(Packed, dSrc, 3);
    EXPECT_EQ(0, std::memcmp(Packed, ucExpected, sizeof(ucExpected)));
    // The fill removes the result of the double conversion. Without it the float conversion would
    // pass even if it wrote nothing.
    std::memset(Packed, 0x5a, sizeof(Packed));
    pOp->Convert(Packed, fSrc, 3);
    EXPECT_EQ(0, std::memcmp(Packed, ucExpected, sizeof(ucExpected)));

    // Left-aligned words keep bits 8-31; N-bit samples are moved to the top first.
    const int32_t lWords[] = {0x123456ff, -1, static_cast<int32_t>(0x80000080u)};
    // The low byte is cut off, not rounded: 0x123456ff gives 0x123456 and not 0x123457, and
    // 0x80000080, with exactly half a step below the cut, still gives 00 00 80.
    const unsigned char ucWords[9] = {0x56, 0x34, 0x12, 0xff, 0xff, 0xff, 0x00, 0x00, 0x80};
    pOp->ConvertBitsMsb(Packed, lWords, 3);
    EXPECT_EQ(0, std::memcmp(Packed, ucWords, sizeof(ucWords)));
    for (int32_t lBits : {32, 0}) { // a shift of (32 - N) mod 32 = 0, and no range check
        std::memset(Packed, 0x5a, sizeof(Packed));
        pOp->ConvertBits(Packed, lWords, 3, lBits);
        EXPECT_EQ(0, std::memcmp(Packed, ucWords, sizeof(ucWords))) << lBits;
    }
    // With N = 16 a sample moves up by 16 bits and then loses its low byte: 0x1234 becomes
    // 0x12340000 and is stored as 00 34 12. The 16-bit sample therefore fills the upper two bytes
    // and the first byte is zero.
    const int32_t lSamples16[] = {0x1234, -2, -32768};
    const unsigned char ucSamples16[9] = {0x00, 0x34, 0x12, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x80};
    pOp->ConvertBits(Packed, lSamples16, 3, 16);
    EXPECT_EQ(0, std::memcmp(Packed, ucSamples16, sizeof(ucSamples16)));

    int32_t lBack[3];
    // Unpacking puts the three bytes at bits 8-31 and shifts right by 32 - N with the sign kept,
    // so N = 16 returns the samples that were packed.
    pOp->ConvertBits(lBack, Packed, 3, 16);
    EXPECT_EQ(std::vector<int32_t>(lBack, lBack + 3),
              std::vector<int32_t>(lSamples16, lSamples16 + 3));
    // A larger N shifts back by less, so the same bytes read as larger numbers: the sample -2
    // comes back as -2 * 256 = -512 at N = 24 and as -2 * 65536 = -131072 at N = 32.
    pOp->ConvertBits(lBack, Packed, 3, 24);
    EXPECT_EQ(std::vector<int32_t>(lBack, lBack + 3),
              (std::vector<int32_t>{0x123400, -512, -8388608}));
    pOp->ConvertBits(lBack, Packed, 3, 32);
    EXPECT_EQ(std::vector<int32_t>(lBack, lBack + 3),
              (std::vector<int32_t>{0x12340000, -131072, kI32Min}));
    // The form without a bit count leaves the word left-aligned, which is the same result as N =
    // 32.
    pOp->ConvertBitsMsb(lBack, Packed, 3);
    EXPECT_EQ(std::vector<int32_t>(lBack, lBack + 3),
              (std::vector<int32_t>{0x12340000, -131072, kI32Min}));

    // The shift is (32 - N) mod 32, so N = -8 and N = 56 pack and unpack like N = 24.
    const int32_t lSamples24[] = {0x123456, -2, -8388608};
    // For N = -8 the shift is 40 mod 32 = 8, and for N = 56 it is -24 mod 32 = 8, the same as 32 -
    // 24. The packed overloads thus accept bit counts that the scaling overloads reject.
    const unsigned char ucSamples24[9] = {0x56, 0x34, 0x12, 0xfe, 0xff, 0xff, 0x00, 0x00, 0x80};
    for (int32_t lBits : {24, -8, 56}) {
        std::memset(Packed, 0x5a, sizeof(Packed));
        pOp->ConvertBits(Packed, lSamples24, 3, lBits);
        EXPECT_EQ(0, std::memcmp(Packed, ucSamples24, sizeof(ucSamples24))) << lBits;
        pOp->ConvertBits(lBack, Packed, 3, lBits);
        EXPECT_EQ(std::vector<int32_t>(lBack, lBack + 3),
                  std::vector<int32_t>(lSamples24, lSamples24 + 3))
            << lBits;
    }
}

// An integer-to-floating format, with the source given as integers.
struct FromIntFormat {
    // As in ToIntFormat, this is the lookup key and has to match the text in the case table
    // exactly.
    const char *cpName;
    // Sources are passed as int64_t so that one case table can serve all integer formats. They are
    // narrowed to the real element type just before the conversion.
    std::function<std::vector<double>(clDSPOp &, const std::vector<int64_t> &)> ToDouble;
    std::function<std::vector<float>(clDSPOp &, const std::vector<int64_t> &)> ToFloat;
};

template <typename T, typename I, typename Fn>
std::vector<T> ConvertedFrom(const std::vector<int64_t> &In, Fn Call)
{
    std::vector<I> Src;
    for (int64_t llValue : In) {
        if constexpr (std::is_same_v<I, clDSPPacked24>)
            Src.push_back(Packed24(llValue));
        else
            Src.push_back(static_cast<I>(llValue));
    }
    std::vector<T> Dest(Src.size());
    Call(Dest.data(), Src.data(), static_cast<int32_t>(Src.size()));
    return Dest;
}

// Two closures are needed here, unlike in Format: both take the same integer vector and differ
// just in the result type, so one generic lambda could not tell which floating type is wanted.
// Both keep their own copy of Call, as the entry outlives this function.
template <typename I, typename Fn> FromIntFormat FromFormat(const char *cpName, Fn Call)
{
    return {cpName,
            [Call](clDSPOp &Op, const std::vector<int64_t> &In) {
                return ConvertedFrom<double, I>(
                    In, [&](double *d, const I *s, int32_t n) { Call(Op, d, s, n); });
            },
            [Call](clDSPOp &Op, const std::vector<int64_t> &In) {
                return ConvertedFrom<float, I>(
                    In, [&](float *d, const I *s, int32_t n) { Call(Op, d, s, n); });
            }};
}

const FromIntFormat &FromIntFormatNamed(const std::string &strName)
{
    // In each lambda d is a pointer to double or float and s a pointer to const I, so the one body
    // reaches two overloads. This list is separate from ToIntFormats, and a name may have a
    // different scale here: i16 divides by 65536, not by 32767.
    static const std::vector<FromIntFormat> Formats = {
        FromFormat<unsigned char>(
            "u8", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        FromFormat<int16_t>(
            "i16", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        FromFormat<int16_t>(
            "i12", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, true); }),
        FromFormat<int32_t>(
            "i32", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        FromFormat<int32_t>(
            "i24in32", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, true); }),
        FromFormat<clDSPPacked24>(
            "p24", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        FromFormat<int32_t>(
            "bits1", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 1); }),
        FromFormat<int32_t>("bits16", [](clDSPOp &Op, auto *d, auto *s,
                                         int32_t n) { Op.ConvertBits(d, s, n, 16); }),
        FromFormat<int32_t>("bits24", [](clDSPOp &Op, auto *d, auto *s,
                                         int32_t n) { Op.ConvertBits(d, s, n, 24); }),
        FromFormat<int32_t>("bits32", [](clDSPOp &Op, auto *d, auto *s,
                                         int32_t n) { Op.ConvertBits(d, s, n, 32); }),
        FromFormat<int32_t>("bits33", [](clDSPOp &Op, auto *d, auto *s,
                                         int32_t n) { Op.ConvertBits(d, s, n, 33); }),
        FromFormat<int32_t>("msb16", [](clDSPOp &Op, auto *d, auto *s,
                                        int32_t n) { Op.ConvertBitsMsb(d, s, n, 16); }),
        FromFormat<int32_t>("msb24", [](clDSPOp &Op, auto *d, auto *s,
                                        int32_t n) { Op.ConvertBitsMsb(d, s, n, 24); }),
    };
    for (const FromIntFormat &F : Formats)
        if (strName == F.cpName) return F;
    throw std::logic_error("no format " + strName);
}

// The float result is written out separately because the converter may compute in single
// precision, where the value can differ from the double result rounded to float.
struct FromIntCase {
    const char *cpFormat;
    int64_t llValue;
    double dExpected;
    float fExpected;
    double dTolerance = 0; // absolute, for the double result; 0: a few units in the last place
};

// Exact where the result is a dyadic fraction; within a few units in the last place where
// the reciprocal of F(N) or of 255 is rounded.
template <typename T> void ExpectValue(T Actual, T Expected)
{
    // NaN is unequal to itself, so it needs its own test. The other comparisons allow up to four
    // units in the last place of their type, and the float form is required for float because a
    // double unit would be far too strict.
    if (std::isnan(Expected))
        EXPECT_TRUE(std::isnan(Actual)) << Actual;
    else if constexpr (std::is_same_v<T, double>)
        EXPECT_DOUBLE_EQ(Actual, Expected);
    else
        EXPECT_FLOAT_EQ(Actual, Expected);
}

// Checks two families of scales. For signed samples Convert divides by 2^N, so full scale comes
// out near 0.5: 32767 / 65536 = 0.49998. ConvertBits and ConvertBitsMsb divide by F(N), so full
// scale is 1.0 and the lowest sample lies slightly beyond -1: -32768 / 32767 = -1.00003.
TEST_F(DSPConvert, IntegerToFloatingScalesByTheContainer)
{
    // The degenerate sizes follow from the reciprocal of F(N): F(1) = 0 gives 1 / 0, so 1 becomes
    // infinity and 0 becomes 0 * infinity, a NaN. F(33) = -1 just changes the sign. In msb24 the
    // word -256 is the sample -1 after the shift by 8.
    const FromIntCase Cases[] = {
        {"u8", 0, -1.0, -1.0f},
        {"u8", 255, 1.0, 1.0f},
        // u * (1/255) - 0.5 cancels: its error is up to half a unit in the last place of 0.5,
        // doubled. The float result is that of single-precision arithmetic, far from the
        // double result rounded to float (0.0039215689).
        {"u8", 128, 0.00392156862745098, 0.003921628f, 0x1p-53},
        {"i16", 32767, 0.4999847412109375, 0.4999847412109375f},
        {"i16", -32768, -0.5, -0.5f},
        {"i12", 2047, 0.499755859375, 0.499755859375f},
        {"i12", -2048, -0.5, -0.5f},
        {"i32", kI32Min, -0.5, -0.5f},
        {"i32", kI32Max, 2147483647.0 / 4294967296.0, 0.5f}, // the float is 2^31 first
        {"i32", 1, 0x1p-32, 0x1p-32f},
        {"i24in32", 0x7fffff00, 0.4999999403953552, 0.4999999403953552f},
        {"i24in32", 0x7fffffff, 0.4999999403953552, 0.4999999403953552f}, // bits 0-7 dropped
        {"i24in32", -1, -0x1p-24, -0x1p-24f},                             // arithmetic shift
        {"i24in32", kI32Min, -0.5, -0.5f},
        {"p24", 8388607, 0.4999999403953552, 0.4999999403953552f},
        {"p24", -8388608, -0.5, -0.5f}, // bytes 00 00 80
        {"p24", -1, -0x1p-24, -0x1p-24f},
        {"bits16", 32767, 1.0, 1.0f},
        {"bits16", -32768, -1.000030518509476, -1.000030517578125f},
        {"bits24", 8388607, 1.0, 1.0f},
        {"bits24", -8388608, -1.0000001192093038, -1.0000001192f},
        {"bits32", kI32Max, 1.0, 1.0f},
        {"bits32", kI32Min, -1.0000000004656613, -1.0f},
        {"bits1", 1, kInf, std::numeric_limits<float>::infinity()},
        {"bits1", -1, -kInf, -std::numeric_limits<float>::infinity()},
        {"bits1", 0, kNaN, std::numeric_limits<float>::quiet_NaN()},
        {"bits33", 5, -5.0, -5.0f},
        {"bits33", -7, 7.0, 7.0f},
        {"msb16", 32767 * 65536, 1.0, 1.0f},
        {"msb16", 32767 * 65536 + 0xffff, 1.0, 1.0f}, // the low 16 bits are dropped
        {"msb16", kI32Min, -1.000030518509476, -1.000030517578125f},
        {"msb24", 0x7fffffff, 1.0, 1.0f},
        {"msb24", -256, -1.0 / 8388607.0, -1.0f / 8388607.0f},
    };
    for (const FromIntCase &C : Cases) {
        SCOPED_TRACE(std::string(C.cpFormat) + " of " + std::to_string(C.llValue));
        const FromIntFormat &F = FromIntFormatNamed(C.cpFormat);
        const std::vector<int64_t> In(kBlockCount, C.llValue);
        for (double dValue : F.ToDouble(*pOp, In)) {
            // A case with its own tolerance needs an absolute bound. Near 0.0039 four units in the
            // last place are 2^-58, while the subtraction from 0.5 can leave an error of 2^-53,
            // which is 32 times as much.
            if (C.dTolerance > 0)
                EXPECT_NEAR(dValue, C.dExpected, C.dTolerance);
            else
                ExpectValue(dValue, C.dExpected);
        }
        for (float fValue : F.ToFloat(*pOp, In))
            ExpectValue(fValue, C.fExpected);
    }
}

// Going between the floating types must not limit values to full scale: -1.5 stays -1.5, and a
// double too large for float becomes an infinity.
TEST_F(DSPConvert, FloatAndDoubleConvertWithoutClipping)
{
    // The sixth value is the largest finite float and must stay finite. The signed zeros are there
    // because an ordinary comparison cannot tell them apart.
    const double dIn[] = {0.1, -1.5, 1e300, -1e300, kNaN, 3.4028234663852886e38, 0.0, -0.0};
    std::vector<double> Src;
    // Ten copies of the eight values make 80 elements: two whole blocks of 32 and a tail of 16, so
    // both paths meet every value.
    for (int i = 0; i < 10; i++)
        Src.insert(Src.end(), std::begin(dIn), std::end(dIn));
    std::vector<float> Narrow(Src.size());
    pOp->Convert(Narrow.data(), Src.data(), static_cast<int32_t>(Src.size()));
    for (size_t i = 0; i < Src.size(); i++) {
        // The compiler's own narrowing is the reference. Other than for NaN, the results are
        // compared by their bytes, since -0.0 == 0.0 would hide a lost sign.
        const float fExpected = static_cast<float>(Src[i]); // nearest float, infinities beyond
        if (std::isnan(fExpected))
            EXPECT_TRUE(std::isnan(Narrow[i]));
        else
            EXPECT_EQ(std::memcmp(&Narrow[i], &fExpected, sizeof(float)), 0) << Src[i];
    }
    EXPECT_EQ(Narrow[2], std::numeric_limits<float>::infinity());
    EXPECT_EQ(Narrow[3], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::signbit(Narrow[7]));

    std::vector<double> Wide(Narrow.size());
    pOp->Convert(Wide.data(), Narrow.data(), static_cast<int32_t>(Narrow.size()));
    for (size_t i = 0; i < Narrow.size(); i++) {
        if (std::isnan(Narrow[i]))
            EXPECT_TRUE(std::isnan(Wide[i]));
        else
            EXPECT_EQ(static_cast<float>(Wide[i]), Narrow[i]); // widening is exact
    }
    // Widening does not bring back the digits lost before: the result is the double equal to 0.1f,
    // not 0.1.
    EXPECT_EQ(Wide[0], static_cast<double>(0.1f));
}

// N-bit samples come back unchanged through floating point; packed 24-bit samples through
// the N-bit words; unsigned 8-bit samples through both floating types.
TEST_F(DSPConvert, RoundTripsReturnEverySample)
{
    // All 65536 values of 16 bits. The loop below picks those that fit the smaller sizes, for
    // instance the 4096 values from -2048 to 2047 for N = 12.
    std::vector<int32_t> Samples16;
    for (int32_t l = -32768; l <= 32767; l++)
        Samples16.push_back(l);
    std::vector<double> Double(Samples16.size());
    std::vector<float> Float(Samples16.size());
    // The three buffers are sized for the largest set and used again for the smaller ones, so each
    // comparison must stop at lCount. Anything after that is left over from an earlier pass.
    std::vector<int32_t> Back(Samples16.size());
    for (int32_t lBits : {16, 12, 8}) {
        std::vector<int32_t> Samples;
        for (int32_t lValue : Samples16)
            if (lValue >= -(1 << (lBits - 1)) && lValue < (1 << (lBits - 1)))
                Samples.push_back(lValue);
        const int32_t lCount = static_cast<int32_t>(Samples.size());
        // Both directions use F(N), so the product differs from the sample by a rounding error far
        // below one half, and rounding to an integer restores it. This covers the lowest sample
        // too: -32768 becomes about -1.00003, and its product is still inside the range.
        pOp->ConvertBits(Double.data(), Samples.data(), lCount, lBits);
        pOp->ConvertBits(Back.data(), Double.data(), lCount, lBits);
        EXPECT_EQ(std::vector<int32_t>(Back.begin(), Back.begin() + lCount), Samples) << lBits;
        pOp->ConvertBits(Float.data(), Samples.data(), lCount, lBits);
        pOp->ConvertBits(Back.data(), Float.data(), lCount, lBits);
        EXPECT_EQ(std::vector<int32_t>(Back.begin(), Back.begin() + lCount), Samples) << lBits;
    }

    // 24 and 32 bits in double, left-aligned too, over a stride through the range and its ends.
    for (int32_t lBits : {20, 24, 32}) {
        // The shift is done in 64 bits because 2^31, needed for N = 32, does not fit int32_t.
        const int64_t llLow = -(int64_t{1} << (lBits - 1));
        const int64_t llHigh = (int64_t{1} << (lBits - 1)) - 1;
        std::vector<int32_t> Samples = {static_cast<int32_t>(llLow), static_cast<int32_t>(llHigh),
                                        0, -1, 1};
        // The stride gives about 20000 samples for each size: 1048575 / 20011 = 52 for N = 20 and
        // 838 for N = 24. All of them fit the buffers of 65536 elements made above. The loop
        // variable is 64 bits wide, so it can step past the top of the 32-bit range and end the
        // loop.
        for (int64_t ll = llLow; ll <= llHigh; ll += (llHigh - llLow) / 20011)
            Samples.push_back(static_cast<int32_t>(ll));
        const int32_t lCount = static_cast<int32_t>(Samples.size());
        pOp->ConvertBits(Double.data(), Samples.data(), lCount, lBits);
        pOp->ConvertBits(Back.data(), Double.data(), lCount, lBits);
        EXPECT_EQ(std::vector<int32_t>(Back.begin(), Back.begin() + lCount), Samples) << lBits;

        // The shift is 12, 8 or 0 bits for the three sizes. Shifting the unsigned value keeps the
        // bit pattern of negative samples: -1 at N = 20 becomes 0xfffff000.
        const uint32_t uShift = 32u - static_cast<uint32_t>(lBits);
        std::vector<int32_t> Words;
        for (int32_t lValue : Samples)
            Words.push_back(static_cast<int32_t>(static_cast<uint32_t>(lValue) << uShift));
        // The words have zeros below the sample, so dropping and refilling those bits changes
        // nothing and the words themselves must come back.
        pOp->ConvertBitsMsb(Double.data(), Words.data(), lCount, lBits);
        pOp->ConvertBitsMsb(Back.data(), Double.data(), lCount, lBits);
        EXPECT_EQ(std::vector<int32_t>(Back.begin(), Back.begin() + lCount), Words) << lBits;
    }

    // The fixed seed makes the bytes the same on each run, so a failure can be repeated.
    std::mt19937 Random(11);
    std::vector<clDSPPacked24> Packed(3000);
    for (clDSPPacked24 &P : Packed)
        for (unsigned char &uc : P.ucBytes)
            uc = static_cast<unsigned char>(Random());
    std::vector<int32_t> Words(Packed.size());
    std::vector<clDSPPacked24> Repacked(Packed.size());
    // Packed samples hold 24 significant bits, so N must be at least 24 for a lossless trip. At N
    // = 16 the shift on unpacking would discard the low byte.
    for (int32_t lBits : {24, 32}) {
        pOp->ConvertBits(Words.data(), Packed.data(), static_cast<int32_t>(Packed.size()), lBits);
        pOp->ConvertBits(Repacked.data(), Words.data(), static_cast<int32_t>(Words.size()), lBits);
        EXPECT_EQ(0, std::memcmp(Packed.data(), Repacked.data(), Packed.size() * 3)) << lBits;
    }
    pOp->ConvertBitsMsb(Words.data(), Packed.data(), static_cast<int32_t>(Packed.size()));
    pOp->ConvertBitsMsb(Repacked.data(), Words.data(), static_cast<int32_t>(Words.size()));
    EXPECT_EQ(0, std::memcmp(Packed.data(), Repacked.data(), Packed.size() * 3));

    // The 256 byte values fill eight blocks of 32 exactly. Unlike signed formats, unsigned bytes
    // come back through the plain Convert pair: 128 becomes about 0.00392, and (0.00392 + 1) *
    // 127.5 rounds to 128 again.
    std::vector<unsigned char> Bytes, BytesBack(256);
    for (int i = 0; i < 256; i++)
        Bytes.push_back(static_cast<unsigned char>(i));
    pOp->Convert(Double.data(), Bytes.data(), 256);
    pOp->Convert(BytesBack.data(), Double.data(), 256);
    EXPECT_EQ(BytesBack, Bytes);
    pOp->Convert(Float.data(), Bytes.data(), 256);
    pOp->Convert(BytesBack.data(), Float.data(), 256);
    EXPECT_EQ(BytesBack, Bytes);
}

// A conversion given one overload's arrays as raw storage.
struct RawConversion {
    // Just a label for failure messages; the code does not look entries up by it.
    const char *cpName;
    size_t uDestSize;
    size_t uSrcSize;
    size_t uAlign;     // the larger alignment of the two element types
    bool bFloatSource; // source values are floating samples, else integers of any value
    // Counts are in elements, not bytes. The pointers must refer to storage that is aligned for
    // the hidden element types and holds that many elements, because the wrapper casts them
    // without a check.
    std::function<void(clDSPOp &, void *, const void *, int32_t)> Call;
};

// Hides the element types of one overload behind void pointers, so that conversions of different
// types can share one list and one loop. The sizes are recorded first, as they cannot be recovered
// from the pointers. D is the destination type and S the source type.
template <typename D, typename S, typename Fn> RawConversion Raw(const char *cpName, Fn Call)
{
    return {cpName,
            sizeof(D),
            sizeof(S),
            std::max(alignof(D), alignof(S)),
            std::is_floating_point_v<S>,
            [Call](clDSPOp &Op, void *pDest, const void *pSrc, int32_t lCount) {
                Call(Op, static_cast<D *>(pDest), static_cast<const S *>(pSrc), lCount);
            }};
}

// Every overload, scaling ones with a valid bit count.
const std::vector<RawConversion> &AllConversions()
{
    using P24 = clDSPPacked24;
    using U8 = unsigned char;
    // Each entry names the destination type first, as the converters do. Overloads with a narrower
    // mode appear twice in several cases, once for each value of the flag, because the flag
    // changes how the samples are scaled or shifted.
    static const std::vector<RawConversion> All = {
        Raw<double, double>("206",
                            [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<float, float>("207",
                          [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<P24, double>("208",
                         [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<P24, float>("209",
                        [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<double, P24>("210",
                         [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<float, P24>("211",
                        [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<int32_t, double>(
            "212", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        Raw<int32_t, double>("212 24-bit", [](clDSPOp &Op, auto *d, auto *s,
                                              int32_t n) { Op.Convert(d, s, n, true); }),
        Raw<int32_t, float>(
            "213", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        Raw<int32_t, float>("213 24-bit", [](clDSPOp &Op, auto *d, auto *s,
                                             int32_t n) { Op.Convert(d, s, n, true); }),
        Raw<int16_t, double>(
            "214", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        Raw<int16_t, float>("215 12-bit", [](clDSPOp &Op, auto *d, auto *s,
                                             int32_t n) { Op.Convert(d, s, n, true); }),
        Raw<U8, double>("216",
                        [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<U8, float>("217",
                       [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<double, float>("218",
                           [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<double, int32_t>(
            "219", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        Raw<double, int32_t>("219 24-bit", [](clDSPOp &Op, auto *d, auto *s,
                                              int32_t n) { Op.Convert(d, s, n, true); }),
        Raw<double, int16_t>(
            "220", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, true); }),
        Raw<double, U8>("221",
                        [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<float, double>("222",
                           [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<float, int32_t>(
            "223", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        Raw<float, int32_t>("223 24-bit", [](clDSPOp &Op, auto *d, auto *s,
                                             int32_t n) { Op.Convert(d, s, n, true); }),
        Raw<float, int16_t>(
            "224", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n, false); }),
        Raw<float, U8>("225",
                       [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.Convert(d, s, n); }),
        Raw<P24, int32_t>(
            "226", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 20); }),
        Raw<int32_t, P24>(
            "227", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 24); }),
        Raw<int32_t, double>(
            "228", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 18); }),
        Raw<int32_t, float>(
            "229", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 24); }),
        Raw<double, int32_t>(
            "230", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 24); }),
        Raw<float, int32_t>(
            "231", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBits(d, s, n, 16); }),
        Raw<P24, int32_t>(
            "232", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBitsMsb(d, s, n); }),
        Raw<int32_t, P24>(
            "233", [](clDSPOp &Op, auto *d, auto *s, int32_t n) { Op.ConvertBitsMsb(d, s, n); }),
        Raw<int32_t, double>("234", [](clDSPOp &Op, auto *d, auto *s,
                                       int32_t n) { Op.ConvertBitsMsb(d, s, n, 24); }),
        Raw<int32_t, float>("235", [](clDSPOp &Op, auto *d, auto *s,
                                      int32_t n) { Op.ConvertBitsMsb(d, s, n, 16); }),
        Raw<double, int32_t>("236", [](clDSPOp &Op, auto *d, auto *s,
                                       int32_t n) { Op.ConvertBitsMsb(d, s, n, 20); }),
        Raw<float, int32_t>("237", [](clDSPOp &Op, auto *d, auto *s,
                                      int32_t n) { Op.ConvertBitsMsb(d, s, n, 24); }),
    };
    return All;
}

// Source bytes for count elements: floating samples in [-1.2, 1.2] with an occasional
// value beyond, or arbitrary integer bytes.
std::vector<unsigned char> SourceBytes(const RawConversion &Conv, size_t uCount,
                                       std::mt19937 &Random)
{
    std::vector<unsigned char> Bytes(uCount * Conv.uSrcSize);
    // Full scale is 1.0, so about one sample in six lies beyond it and makes the conversions to
    // integers saturate.
    std::uniform_real_distribution<double> Sample(-1.2, 1.2);
    for (size_t i = 0; i < uCount; i++) {
        unsigned char *ucp = Bytes.data() + i * Conv.uSrcSize;
        if (!Conv.bFloatSource) {
            // Every byte pattern is a valid integer sample, so the bytes can be drawn
            // independently. Floating sources are drawn as numbers instead, which keeps NaN and
            // huge values out.
            for (size_t b = 0; b < Conv.uSrcSize; b++)
                ucp[b] = static_cast<unsigned char>(Random());
        } else if (Conv.uSrcSize == sizeof(double)) {
            const double dValue = Sample(Random);
            // The value is copied as bytes because the buffer is an array of unsigned char, not of
            // double.
            std::memcpy(ucp, &dValue, sizeof(dValue));
        } else {
            const float fValue = static_cast<float>(Sample(Random));
            std::memcpy(ucp, &fValue, sizeof(fValue));
        }
    }
    return Bytes;
}

// A destination that starts at the source's address, with elements no larger, gives what
// separate arrays give, for short counts and for counts converted in blocks, at every
// alignment the element types allow.
TEST_F(DSPConvert, InPlaceEqualsOutOfPlace)
{
    std::mt19937 Random(5);
    for (const RawConversion &Conv : AllConversions()) {
        // Larger destination elements would overwrite source elements that have not been read yet,
        // and would also run past the shared storage, which is sized for the source.
        if (Conv.uDestSize > Conv.uSrcSize) continue;
        // The counts lie on both sides of the block size: 31 is all tail, 32 is one block, 33 adds
        // a single element, and 67 is two blocks and three.
        for (int32_t lCount : {1, 3, 31, 32, 33, 64, 67, 1000}) {
            // Offsets are multiples of the larger element alignment, so the pointers are valid for
            // both types but need not suit a wider vector. For a double source they are 0, 8 and
            // 24 bytes.
            for (size_t uOffset : {size_t{0}, Conv.uAlign, 3 * Conv.uAlign}) {
                SCOPED_TRACE(std::string(Conv.cpName) + " count " + std::to_string(lCount) +
                             " offset " + std::to_string(uOffset));
                const std::vector<unsigned char> Src = SourceBytes(Conv, lCount, Random);
                std::vector<unsigned char> Separate(lCount * Conv.uDestSize);
                // The result in separate arrays is the reference. It is made from the same source
                // bytes before the shared copy is overwritten.
                Conv.Call(*pOp, Separate.data(), Src.data(), lCount);

                std::vector<unsigned char> Storage(Src.size() + uOffset);
                // The source and the destination begin at this one address, so element i of a
                // smaller destination ends at or before the end of source element i.
                unsigned char *ucpShared = Storage.data() + uOffset;
                std::memcpy(ucpShared, Src.data(), Src.size());
                Conv.Call(*pOp, ucpShared, ucpShared, lCount);
                ASSERT_EQ(0, std::memcmp(ucpShared, Separate.data(), Separate.size()));
                // What lies beyond the converted elements is untouched.
                ASSERT_EQ(0, std::memcmp(ucpShared + Separate.size(), Src.data() + Separate.size(),
                                         Src.size() - Separate.size()));
            }
        }
    }
}

// A destination one element after the start of the source (same element size) gives the results of
// the plain rising loop: every element reads what the step before it wrote.
TEST_F(DSPConvert, OverlapAheadFollowsTheElementLoop)
{
    // 100 elements are three whole blocks and a tail of four, enough to enter the blocked path,
    // which must notice the overlap or handle it with the same result.
    constexpr int32_t kCount = 100;
    constexpr size_t kWord = sizeof(int32_t);
    // One extra word is needed because the destination starts one element after the source and
    // ends one element later.
    std::vector<unsigned char> Storage((kCount + 1) * kWord);
    for (int32_t l = 0; l <= kCount; l++) {
        // The words run from -1000000000 to 1000000000, and l * 20000000 reaches at most
        // 2000000000, which fits int32_t.
        const int32_t lValue = l * 20000000 - 1000000000;
        std::memcpy(&Storage[l * kWord], &lValue, kWord);
    }
    std::vector<unsigned char> Expected = Storage;
    // The reference loop must rise one element at a time. The first word -1000000000 gives a float
    // with the bits 0xbe6e6b28, written over the second word; the next step then reads those bits
    // as the integer -1100059864. Reading several words ahead would use the original values and
    // give another result.
    for (int32_t l = 0; l < kCount; l++) {
        int32_t lValue;
        std::memcpy(&lValue, &Expected[l * kWord], kWord);
        const float fValue = static_cast<float>(lValue) * 0x1p-32f;
        std::memcpy(&Expected[(l + 1) * kWord], &fValue, kWord);
    }
    pOp->Convert(reinterpret_cast<float *>(Storage.data() + kWord),
                 reinterpret_cast<const int32_t *>(Storage.data()), kCount, false);
    EXPECT_EQ(Storage, Expected);
}

// Zero and negative counts must return before any write. Widened to an unsigned size, -3 would
// become an enormous length.
TEST_F(DSPConvert, NonPositiveCountsWriteNothing)
{
    for (const RawConversion &Conv : AllConversions()) {
        for (int32_t lCount : {0, -3}) {
            // The fill differs from what zero source bytes would normally produce, so a stray
            // write changes the buffer. All 64 bytes are compared, not just the first element.
            std::vector<unsigned char> Src(64, 0), Dest(64, 0xa5);
            Conv.Call(*pOp, Dest.data(), Src.data(), lCount);
            EXPECT_EQ(Dest, std::vector<unsigned char>(64, 0xa5)) << Conv.cpName << " " << lCount;
        }
    }
}

// The scaling bit-count overloads check N (F(N) = 2^(N-1) - 1 must exist) before anything else.
TEST_F(DSPConvert, BitCountsOutsideOneToThirtyThreeThrow)
{
    using Call = std::function<void(clDSPOp &, int32_t, int32_t)>;
    // The arrays are static so that the lambdas below can use them without a capture.
    static int32_t lWords[4];
    static double dValues[4];
    static float fValues[4];
    // The four ConvertBits and four ConvertBitsMsb overloads that scale, in both directions and
    // for both floating types. Packed overloads are left out because they do not scale and take
    // their shift modulo 32.
    const Call Calls[] = {
        [](clDSPOp &Op, int32_t n, int32_t b) { Op.ConvertBits(lWords, dValues, n, b); },
        [](clDSPOp &Op, int32_t n, int32_t b) { Op.ConvertBits(lWords, fValues, n, b); },
        [](clDSPOp &Op, int32_t n, int32_t b) { Op.ConvertBits(dValues, lWords, n, b); },
        [](clDSPOp &Op, int32_t n, int32_t b) { Op.ConvertBits(fValues, lWords, n, b); },
        [](clDSPOp &Op, int32_t n, int32_t b) { Op.ConvertBitsMsb(lWords, dValues, n, b); },
        [](clDSPOp &Op, int32_t n, int32_t b) { Op.ConvertBitsMsb(lWords, fValues, n, b); },
        [](clDSPOp &Op, int32_t n, int32_t b) { Op.ConvertBitsMsb(dValues, lWords, n, b); },
        [](clDSPOp &Op, int32_t n, int32_t b) { Op.ConvertBitsMsb(fValues, lWords, n, b); },
    };
    for (const Call &C : Calls) {
        // 0 and 34 are the nearest values outside the allowed range. The extremes of int32_t check
        // that the test on N comes before arithmetic such as N - 1, which would overflow for the
        // lowest value.
        for (int32_t lBits : {0, 34, -1, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()}) {
            // A count of 0 has to throw as well, which fixes the order: the bit count is checked
            // before the count is looked at.
            for (int32_t lCount : {4, 0}) {
                // The arrays are shared by all the calls, and the valid calls at the end of each
                // round write to them, so they are reset before every attempt.
                std::fill(std::begin(lWords), std::end(lWords), 77);
                std::fill(std::begin(dValues), std::end(dValues), 0.25);
                std::fill(std::begin(fValues), std::end(fValues), 0.25f);
                try {
                    C(*pOp, lCount, lBits);
                    ADD_FAILURE() << "no exception for N = " << lBits;
                } catch (const std::range_error &Error) {
                    EXPECT_STREQ(Error.what(), "clDSPOp::TwosPower(): overflow");
                }
                // The exception must come before the first store, so the first element of each
                // array still holds its fill value.
                EXPECT_EQ(lWords[0], 77);
                EXPECT_EQ(dValues[0], 0.25);
                EXPECT_EQ(fValues[0], 0.25f);
            }
        }
        // 1 and 33 are the ends of the allowed range and must be accepted, although their scales
        // are 0 and -1.
        for (int32_t lBits : {1, 33})
            EXPECT_NO_THROW(C(*pOp, 4, lBits)) << lBits;
    }
}

// The rounding is the object's own: the base class rounds halves away from zero.
TEST_F(DSPConvert, RoundingIsTheObjectsOwn)
{
    // The base object and the one from dspop_new() run the same conversions on the same input, so
    // a difference in the results comes from their Round.
    const std::unique_ptr<clDSPOp> pBase = clDSPOpTestAccess::NewBase();
    const double dHalves[] = {0.5, -0.5, 2.5 / 2147483647.0};
    int32_t lSse[3], lBase[3];
    // F(2) = 1, so the inputs reach Round unchanged as 0.5 and -0.5. Ties to even gives 0 for
    // both, while rounding away from zero gives 1 and -1.
    pOp->ConvertBits(lSse, dHalves, 2, 2);
    pBase->ConvertBits(lBase, dHalves, 2, 2);
    EXPECT_EQ(lSse[0], 0);
    EXPECT_EQ(lSse[1], 0);
    EXPECT_EQ(lBase[0], 1);
    EXPECT_EQ(lBase[1], -1);
    // The float overload scales by 2^31, so the product is exactly 2.5: the even neighbour is 2,
    // and the one away from zero is 3.
    const float fTie = 2.5f / 2147483648.0f;
    pOp->Convert(lSse, &fTie, 1, false);
    pBase->Convert(lBase, &fTie, 1, false);
    EXPECT_EQ(lSse[0], 2);
    EXPECT_EQ(lBase[0], 3);
}

// Same-type conversion is the object's Copy: a bit-exact copy, NaN payloads and signed zeros
// included.
TEST_F(DSPConvert, SameTypeIsABitExactCopy)
{
    std::vector<double> Src(70);
    std::vector<float> SrcF(70);
    for (size_t i = 0; i < Src.size(); i++) {
        // The top bit of the fraction stays clear for all 70 values, which makes them signalling
        // NaNs. Arithmetic or a floating conversion would set that bit, so just a plain copy of
        // the bits passes.
        const uint64_t uBits = 0x7ff0000000000001ull + i * 0x0123456789ull; // NaNs with payloads
        std::memcpy(&Src[i], &uBits, sizeof(uBits));
        // The float patterns have the sign bit set and the top fraction bit clear as well: 69 *
        // 977 = 67413 does not reach it.
        const uint32_t uBitsF = 0xff800001u + static_cast<uint32_t>(i) * 977u;
        std::memcpy(&SrcF[i], &uBitsF, sizeof(uBitsF));
    }
    Src[3] = -0.0;
    SrcF[3] = -0.0f;
    std::vector<double> Dest(Src.size());
    std::vector<float> DestF(SrcF.size());
    pOp->Convert(Dest.data(), Src.data(), static_cast<int32_t>(Src.size()));
    pOp->Convert(DestF.data(), SrcF.data(), static_cast<int32_t>(SrcF.size()));
    // The bytes are compared because NaN values are unequal to themselves and -0.0 equals 0.0.
    EXPECT_EQ(0, std::memcmp(Dest.data(), Src.data(), Src.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(DestF.data(), SrcF.data(), SrcF.size() * sizeof(float)));
}

// Objects whose Round a derived class replaced: the replacement rounds every element.
// Mode: the base class's Round (halves away from zero), the processor's conversion as
// dspop_new's object rounds (ties to even), or a floor of its own.
class clRoundCounting : public clDSPOp {
public:
    enum eMode { kBase, kConvert, kFloor };
    // Both overloads of Round are replaced. With one alone, the conversions from the other
    // floating type would bypass the counter and the mode.
    int64_t Round(double dValue) override
    {
        llCalls++;
        if (Mode == kFloor) return static_cast<int64_t>(std::floor(dValue));
        // The instruction rounds by the processor's current mode, which by default is nearest with
        // ties to even. For NaN and for values outside 64 bits it returns the lowest int64_t.
        if (Mode == kConvert) return _mm_cvtsd_si64(_mm_set_sd(dValue));
        // The qualified name calls the base version directly; an unqualified call would call this
        // function again without end.
        return clDSPOp::Round(dValue);
    }
    int64_t Round(float fValue) override
    {
        llCalls++;
        if (Mode == kFloor) return static_cast<int64_t>(std::floor(fValue));
        if (Mode == kConvert) return _mm_cvtss_si64(_mm_set_ss(fValue));
        return clDSPOp::Round(fValue);
    }
    eMode Mode = kBase;
    // One counter serves both overloads, so a test that runs double and float input must expect
    // the sum of the two.
    int64_t llCalls = 0;
};

// The conversions of the library's own objects (the vector build of their Round) store what
// an object that calls the same Round element by element stores, for every format, over
// ties, the ends of the range, beyond them, NaN and noise; a replaced Round is called for
// every element.
TEST_F(DSPConvert, OwnRoundMatchesTheElementByElementCall)
{
    std::mt19937 Random(5);
    std::uniform_real_distribution<double> Noise(-1.1, 1.1);
    // Plain ties, signed zeros, tiny values and inputs beyond 64 bits are mixed with halves that
    // appear only after scaling, such as 0.5 / 32767. With the noise and the loop below there are
    // 2098 values, which is 65 blocks of 32 and a tail of 18.
    std::vector<double> Values = {
        0.0,     -0.0,        0.5,         -0.5,        1.0,         -1.0,         1e-300,
        -1e-300, 2.0,         -2.0,        kInf,        -kInf,       kNaN,         1e300,
        -1e300,  0.5 / 32767, 1.5 / 32767, 2.5 / 32767, 0.5 / 127.5, 1.5 / 8388607};
    for (int32_t i = 0; i < 2000; i++)
        Values.push_back(Noise(Random));
    // Ties of every integer scale the formats use.
    for (const double dScale : {127.5, 2047.0, 32767.0, 8388607.0, 2147483647.0, 2147483648.0})
        for (int32_t k = -6; k <= 6; k++)
            Values.push_back((k + 0.5) / dScale);
    // The two vectors have the same length, which the call count below relies on. Many ties are no
    // longer exact after narrowing, but those divided by 2^31 are.
    std::vector<float> FloatValues(Values.begin(), Values.end());
    std::unique_ptr<clDSPOp> pBase = clDSPOpTestAccess::NewBase();
    clRoundCounting Counting;
    for (const ToIntFormat &F : ToIntFormats()) {
        SCOPED_TRACE(F.cpName);
        // The base class's own Round, as a replacement would call it.
        Counting.llCalls = 0;
        // Counting is in its base mode here, so both objects round alike and may differ just in
        // how the conversion reaches Round.
        EXPECT_EQ(F.FromDouble(*pBase, Values), F.FromDouble(Counting, Values));
        EXPECT_EQ(F.FromFloat(*pBase, FloatValues), F.FromFloat(Counting, FloatValues));
        // One call for each element of each source type, NaN and infinities included. A lower
        // count would mean that the conversion had used its own rounding for some elements and
        // passed over the replacement.
        EXPECT_EQ(Counting.llCalls, static_cast<int64_t>(2 * Values.size()));
        // dspop_new's object against its rounding called element by element.
        Counting.Mode = clRoundCounting::kConvert;
        EXPECT_EQ(F.FromDouble(*pOp, Values), F.FromDouble(Counting, Values));
        EXPECT_EQ(F.FromFloat(*pOp, FloatValues), F.FromFloat(Counting, FloatValues));
        // The next format begins with the comparison against the base object, so the mode has to
        // be put back.
        Counting.Mode = clRoundCounting::kBase;
    }
    // A Round of its own is what the conversion uses.
    Counting.Mode = clRoundCounting::kFloor;
    int16_t iOut[3];
    // After scaling by 32767 the values are about 0.99, -0.01 and 2.7. Floor gives 0, -1 and 2,
    // whereas rounding to nearest would give 1, 0 and 3, so each element shows which Round was
    // used.
    const double dIn[3] = {0.99 / 32767, -0.01 / 32767, 2.7 / 32767};
    Counting.Convert(iOut, dIn, 3, false);
    EXPECT_EQ(iOut[0], 0);
    EXPECT_EQ(iOut[1], -1);
    EXPECT_EQ(iOut[2], 2);
}

} // namespace
