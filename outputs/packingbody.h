// The bodies of the sample-packing kernels, included by packing.cpp once per
// build (scalar, baseline SSE2 and AVX2), each inside a namespace of its own
// and under that build's compiler options. Every family is one template over
// width and byte order; all arithmetic is on unsigned values, so the builds
// give the same bytes. PACK_SHUFFLE 1 (the AVX2 build) adds byte-shuffle
// forms where the compiler's own vectors fall short. No include guard on
// purpose; nothing else includes it.

#define PACK_INLINE inline __attribute__((always_inline))

// The low uBytes bytes of uValue at p, little- or big-endian.
template <int iBytes, bool bBigEndian>
PACK_INLINE void StoreBytes(unsigned char *p, uint32_t uValue)
{
    if constexpr (bBigEndian) {
        for (int i = 0; i < iBytes; i++)
            p[i] = static_cast<unsigned char>(uValue >> (8 * (iBytes - 1 - i)));
    } else if constexpr (iBytes == 2) {
        const uint16_t uShort = static_cast<uint16_t>(uValue);
        __builtin_memcpy(p, &uShort, 2);
    } else if constexpr (iBytes == 4) {
        __builtin_memcpy(p, &uValue, 4);
    } else {
        for (int i = 0; i < iBytes; i++)
            p[i] = static_cast<unsigned char>(uValue >> (8 * i));
    }
}

// Integer converters: the sample shifted right by iShift with sign extension
// (through unsigned arithmetic), its low iBytes bytes written. Samples are
// read bytewise, so no alignment is assumed.
template <int iBytes, int iShift, bool bBigEndian>
void PackInt(void *vpDst, const int32_t *pSrc, uint64_t uCount)
{
    unsigned char *pDst = static_cast<unsigned char *>(vpDst);
    uint64_t i = 0;
#if PACK_SHUFFLE
    if constexpr (iBytes == 3) {
        // Bytes 1-3 of four samples at a time (reversed for big-endian)
        // with one byte shuffle. Each 16-byte store reaches 4 bytes into
        // the next group, which the next store (or the tail) overwrites; so
        // the loop stops while 16 bytes still fit in the destination.
        const __m128i vShuffle =
            bBigEndian ? _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1)
                       : _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
        for (; i + 6 <= uCount; i += 4) {
            const __m128i vSamples = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pSrc + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pDst + i * 3),
                             _mm_shuffle_epi8(vSamples, vShuffle));
        }
    }
#endif
    for (; i < uCount; i++) {
        uint32_t u;
        __builtin_memcpy(&u, pSrc + i, 4);
        uint32_t uValue = u;
        if constexpr (iShift > 0) uValue = (u >> iShift) | ((0u - (u >> 31)) << (32 - iShift));
        StoreBytes<iBytes, bBigEndian>(pDst + i * iBytes, uValue);
    }
}

// Float converters: the sample converted to T (round to nearest), times 2^-31.
template <typename T, bool bBigEndian>
void PackFloat(void *vpDst, const int32_t *pSrc, uint64_t uCount)
{
    unsigned char *pDst = static_cast<unsigned char *>(vpDst);
    const T tScale = static_cast<T>(1.0 / 2147483648.0);
    for (uint64_t i = 0; i < uCount; i++) {
        int32_t iSample;
        __builtin_memcpy(&iSample, pSrc + i, 4);
        const T tValue = static_cast<T>(iSample) * tScale;
        if constexpr (sizeof(T) == 4) {
            uint32_t uBits;
            __builtin_memcpy(&uBits, &tValue, 4);
            if constexpr (bBigEndian) uBits = __builtin_bswap32(uBits);
            __builtin_memcpy(pDst + i * 4, &uBits, 4);
        } else {
            uint64_t uBits;
            __builtin_memcpy(&uBits, &tValue, 8);
            if constexpr (bBigEndian) uBits = __builtin_bswap64(uBits);
            __builtin_memcpy(pDst + i * 8, &uBits, 8);
        }
    }
}

template <typename T>
void ExtractChannel(T *pDst, const T *pSrc, uint32_t uIndex, uint32_t uChannels, uint64_t uCount)
{
    const T *pFrom = pSrc + uIndex;
    const size_t sizeStride = uChannels;
    for (uint64_t j = 0; j < uCount; j++)
        __builtin_memcpy(pDst + j, pFrom + j * sizeStride, sizeof(T));
}

// Value i (iBytes bytes) of the packed source to value position
// uIndex + i x uStep of the destination.
template <int iBytes>
void Interleave(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep, uint64_t uCount)
{
    unsigned char *pDst =
        static_cast<unsigned char *>(vpDst) + static_cast<size_t>(uIndex) * iBytes;
    const unsigned char *pSrc = static_cast<const unsigned char *>(vpSrc);
    const size_t sizeStride = static_cast<size_t>(uStep) * iBytes;
    for (uint64_t i = 0; i < uCount; i++)
        __builtin_memcpy(pDst + i * sizeStride, pSrc + i * iBytes, iBytes);
}

// Dual wire: values 2k and 2k+1 to value positions k x uStep + 2 x uIndex
// and the one after it; an odd last value stays out.
template <int iBytes>
void InterleavePair(void *vpDst, const void *vpSrc, uint32_t uIndex, uint32_t uStep,
                    uint64_t uCount)
{
    unsigned char *pDst =
        static_cast<unsigned char *>(vpDst) + static_cast<size_t>(uIndex) * 2 * iBytes;
    const unsigned char *pSrc = static_cast<const unsigned char *>(vpSrc);
    const size_t sizeStride = static_cast<size_t>(uStep) * iBytes;
    const uint64_t uPairs = uCount / 2;
    for (uint64_t k = 0; k < uPairs; k++)
        __builtin_memcpy(pDst + k * sizeStride, pSrc + k * 2 * iBytes, 2 * iBytes);
}

// This build's table.
const clPackKernels g_Kernels = {
    PackInt<2, 16, false>,
    PackInt<2, 16, true>,
    PackInt<3, 8, false>,
    PackInt<3, 8, true>,
    PackInt<4, 0, false>,
    PackInt<4, 0, true>,
    PackInt<4, 8, false>,
    PackInt<4, 8, true>,
    PackFloat<float, false>,
    PackFloat<float, true>,
    PackFloat<double, false>,
    PackFloat<double, true>,
    ExtractChannel<int32_t>,
    ExtractChannel<unsigned char>,
    Interleave<1>,
    Interleave<2>,
    Interleave<3>,
    Interleave<4>,
    InterleavePair<1>,
    InterleavePair<2>,
    InterleavePair<3>,
    InterleavePair<4>,
};

#undef PACK_INLINE
