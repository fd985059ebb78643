// Fuzz target flac: clReadFLAC::OpenURI on the bytes of a native FLAC
// stream from anywhere, over an in-memory stream that can seek (a local
// file's form) and one that cannot (a live stream): the metadata blocks, the
// Vorbis comments and the front cover, then reads and seeks. OpenURI never
// throws; an open stream has STREAMINFO's channel and bit bounds, its texts are
// the comments' own (no NUL inside, by construction), its picture has bytes
// when it has a type, reads never deliver more than asked and a failure is a
// clXReadFLAC; on the stream that cannot seek the seeks change nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/formats/memory_reader.h"
#include "fuzz/support/check.h"
#include "sources/readflac.h"

namespace {

const size_t uMaxInput = 128 * 1024;

void FuzzFLAC(const uint8_t *pData, size_t uSize, bool bSeekable)
{
    clReadFLAC Reader;
    if (!Reader.OpenURI(new clMemoryReader(pData, uSize, !bSeekable, bSeekable))) return;
    FuzzRequire(Reader.GetLastTrack() == 1, "a stream is one track");
    const uint32_t uChannels = Reader.GetSourceChannels();
    const uint32_t uBits = Reader.GetBits();
    const uint32_t uRate = Reader.GetSampleRate();
    Reader.GetName();
    Reader.GetArtist();
    Reader.GetAlbum();
    Reader.GetGenre();
    Reader.GetDate();
    const uint32_t uPictureType = Reader.GetPictureType();
    FuzzRequire(uPictureType <= TrackPicturePNG, "a picture type is one of the four");
    FuzzRequire(uPictureType == TrackPictureNone ||
                    (Reader.GetPictureSize() > 0 && Reader.GetPicture() != nullptr),
                "a typed picture has its bytes");
    if (uChannels == 0 || uRate == 0) return; // no STREAMINFO: nothing to play
    FuzzRequire(uChannels <= 8 && uBits >= 1 && uBits <= 32,
                "an open stream has STREAMINFO's 1 to 8 channels of 1 to 32 bits");
    const uint32_t uFrameSize = Reader.GetFrameSize();
    if (uFrameSize == 0) return;
    std::vector<int32_t> vOut(uFrameSize / 4 * 2);
    try {
        for (int iPass = 0; iPass < 16; ++iPass) {
            const uint32_t uGot = Reader.Read(vOut.data(), 2);
            FuzzRequire(uGot <= vOut.size(), "a read delivers at most the frames asked");
            if (uGot < vOut.size()) break;
            if (iPass == 1) {
                const double dPosition = Reader.GetPosition();
                try {
                    Reader.SeekForward(1);
                    Reader.SeekTo(0);
                } catch (const clXReadFLAC &) {
                }
                FuzzRequire(bSeekable || Reader.GetPosition() == dPosition,
                            "a seek on a stream that cannot seek changes nothing");
            }
        }
    } catch (const clXReadFLAC &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize > uMaxInput) return 0;
    FuzzFLAC(pData, uSize, true);
    FuzzFLAC(pData, uSize, false);
    return 0;
}
