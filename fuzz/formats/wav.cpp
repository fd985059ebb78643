// Fuzz target wav: clWaveIO on the bytes of a RIFF, RF64 or AIFF file from
// anywhere, as a local file and as a network stream (of known size or not,
// read once from the start): the chunk walk, the
// format, the tag and every read form, then seeks. Bad input fails only with
// clXWave. A count never promises more than the file holds: on a file, the
// values of GetSampleCount are exactly what reads deliver (the impulse loader
// sizes its buffer from it), and no read delivers more than asked.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/waveio.h"
#include "fuzz/formats/memory_reader.h"
#include "fuzz/support/check.h"

namespace {

const size_t uMaxInput = 256 * 1024;
// Values per read call: small, so that reads cross their block bounds.
const uint64_t uChunk = 1000;

// One read form to the end; returns the values delivered, or UINT64_MAX when
// the form refused the file's sample format.
template <typename T, typename Form> uint64_t ReadAll(Form &&Read, uint64_t uLimit)
{
    std::vector<T> vOut(uChunk);
    uint64_t uTotal = 0;
    try {
        for (;;) {
            const uint64_t uGot = Read(vOut.data(), uChunk);
            FuzzRequire(uGot <= uChunk, "a read delivers at most what was asked");
            uTotal += uGot;
            FuzzRequire(uTotal <= uLimit, "reads deliver at most the sample count");
            if (uGot < uChunk) break;
        }
    } catch (const clXWave &) {
        return UINT64_MAX;
    }
    return uTotal;
}

void FuzzWave(const uint8_t *pData, size_t uSize, bool bStream, bool bSizeKnown)
{
    clWaveIO Wave;
    try {
        Wave.Open(new clMemoryReader(pData, uSize, bStream, bSizeKnown));
    } catch (const clXWave &) {
        return;
    }
    clWaveFormatChunk *pFormat = Wave.GetFormatChunk();
    pFormat->GetChannels();
    pFormat->GetBits();
    try {
        pFormat->GetSampleRate();
        pFormat->IsFloat();
    } catch (const clXWave &) {
    }
    if (clWaveTagChunk *pTag = Wave.GetTagChunk()) {
        const clID3tag &Tag = pTag->GetID3Tag();
        Tag.GetTitle();
        Tag.GetArtist();
        Tag.GetAlbum();
        FuzzRequire(Tag.GetPictureSize() == 0 || Tag.GetPicture() != nullptr,
                    "a tag's picture has its bytes");
    }
    const uint64_t uSamples = Wave.GetSampleCount();
    const uint16_t usWidth = pFormat->GetSampleSize();
    FuzzRequire(!bSizeKnown || usWidth == 0 || uSamples <= uSize / usWidth,
                "the sample count is bounded by the bytes the stream holds");
    FuzzRequire(pFormat->GetChannels() == 0 || Wave.GetFrameCount() <= uSamples,
                "frames are at most the samples");

    const uint64_t u64 =
        ReadAll<double>([&Wave](double *p, uint64_t n) { return Wave.Read64(p, n); }, uSamples);
    // The widths whose values the reads take as the count counts them.
    bool bPlain = false;
    try {
        bPlain = pFormat->IsFloat() ? usWidth == 4 || usWidth == 8
                                    : usWidth == 2 || usWidth == 3 || usWidth == 4;
    } catch (const clXWave &) {
    }
    if (!bStream && bPlain && u64 != UINT64_MAX)
        FuzzRequire(u64 == uSamples, "a file's reads deliver exactly its sample count");
    if (bStream) return;
    try {
        Wave.Seek(0);
    } catch (const clXWave &) {
        return;
    }
    const uint64_t u32 =
        ReadAll<int32_t>([&Wave](int32_t *p, uint64_t n) { return Wave.Read32(p, n); }, uSamples);
    FuzzRequire(!bPlain || u32 == UINT64_MAX || u32 == uSamples,
                "Read32 delivers the sample count");
    Wave.Seek(0);
    const uint64_t u32f =
        ReadAll<float>([&Wave](float *p, uint64_t n) { return Wave.Read32f(p, n); }, uSamples);
    FuzzRequire(!bPlain || u32f == UINT64_MAX || u32f == uSamples,
                "Read32f delivers the sample count");
    const uint64_t uFrames = Wave.GetFrameCount();
    try {
        Wave.Seek(uFrames / 2);
        Wave.Seek(uFrames + 1);
        FuzzRequire(false, "a seek beyond the last frame is refused");
    } catch (const clXWave &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize > uMaxInput) return 0;
    FuzzWave(pData, uSize, false, true);
    FuzzWave(pData, uSize, true, true);
    FuzzWave(pData, uSize, true, false);
    return 0;
}
