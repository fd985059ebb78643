// Fuzz target id3: clID3tag::Parse on the bytes of a tag from anywhere (a
// WAV, AIFF, DSF or DSDIFF file's tag chunk). The parse fails only with
// clXID3tag, never reads outside the buffer, and every getter answers on what
// it kept, with the picture inside the tag.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/id3tag.h"
#include "fuzz/support/check.h"

namespace {

// Real tags with cover art are larger, but the parser's paths are all here.
const size_t uMaxInput = 1024 * 1024;

void Ask(const clID3tag &Tag)
{
    Tag.GetTitle();
    Tag.GetArtist();
    Tag.GetPerformer();
    Tag.GetAlbum();
    Tag.GetGenre();
    Tag.GetDate();
    FuzzRequire(Tag.GetTrackNumber() >= 0, "a track number is never negative");
    const void *vpPicture = Tag.GetPicture();
    const uint32_t uPictureSize = Tag.GetPictureSize();
    FuzzRequire((vpPicture == nullptr) == (Tag.GetPictureMIMEType() == nullptr) ||
                    uPictureSize == 0,
                "the picture getters describe one picture");
    if (vpPicture != nullptr && uPictureSize > 0) {
        // Touch every byte, so the sanitizer sees a picture outside its buffer.
        const uint8_t *cp = static_cast<const uint8_t *>(vpPicture);
        unsigned uSum = 0;
        for (uint32_t i = 0; i < uPictureSize; ++i)
            uSum += cp[i];
        (void)uSum;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize > uMaxInput) return 0;
    // A buffer of exactly the input's size, so a read past it is seen.
    std::vector<uint8_t> vBuffer(pData, pData + uSize);
    clID3tag Tag;
    try {
        Tag.Parse(vBuffer.empty() ? nullptr : vBuffer.data(), vBuffer.size());
    } catch (const clXID3tag &) {
    }
    Ask(Tag);
    return 0;
}
