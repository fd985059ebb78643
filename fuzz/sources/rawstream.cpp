// Fuzz target rawstream: clReadRAW on the reply of a raw PCM or DSD stream
// from anywhere: the input is the reply's header lines and body after the
// status line "HTTP/1.1 200 OK", served by a loopback server in this process
// (Location headers defused, so nothing but 127.0.0.1 is ever connected to).
// OpenURI never throws; it accepts only the six formats, 1 to 32 channels
// and the rates of its bounds; the first block it delivers is silence and no
// read delivers more values than asked; the name holds no line break.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/streamreader_http.h"
#include "fuzz/support/check.h"
#include "fuzz/support/loopback_server.h"
#include "sources/readraw.h"

namespace {

const size_t uMaxInput = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    static LoopbackServer Server;
    if (uSize > uMaxInput) return 0;
    Server.SetReply("HTTP/1.1 200 OK\n" + Defused(pData, uSize));
    clStreamReaderHTTP *pStream = nullptr;
    try {
        pStream = new clStreamReaderHTTP(Server.Url().c_str());
        pStream->SetTimeout(500);
    } catch (const clException &) {
        return 0;
    }
    clReadRAW Raw;
    if (!Raw.OpenURI(pStream)) {
        FuzzRequire(Raw.GetFrameSize() == 0, "a refused stream leaves no format");
        return 0;
    }
    const uint32_t uBits = Raw.GetBits();
    FuzzRequire(uBits == 1 || uBits == 16 || uBits == 24 || uBits == 32 || uBits == 64,
                "an accepted stream has one of the six formats");
    const uint32_t uRate = Raw.GetSampleRate();
    FuzzRequire(Raw.IsDSD() ? uRate >= clReadRAW::uMinDSDRate && uRate <= clReadRAW::uMaxDSDRate
                            : uRate >= clReadRAW::uMinPCMRate && uRate <= clReadRAW::uMaxPCMRate,
                "an accepted stream's rate lies within the bounds");
    const uint32_t uChannels = Raw.GetSourceChannels();
    FuzzRequire(uChannels >= 1 && uChannels <= clReadRAW::uMaxChannels,
                "an accepted stream has 1 to 32 channels");
    const char *cpName = Raw.GetName();
    FuzzRequire(cpName != nullptr && std::strchr(cpName, '\n') == nullptr,
                "the stream's name is one line");
    const uint32_t uFrameSize = Raw.GetFrameSize();
    const uint32_t uSampleSize = Raw.GetSampleSize();
    FuzzRequire(uFrameSize > 0 && uFrameSize % uSampleSize == 0,
                "a frame holds whole samples of the output layout");
    const uint32_t uFrames = 2;
    std::vector<unsigned char> vOut(uint64_t(uFrames) * uFrameSize);
    try {
        for (int iPass = 0; iPass < 8; ++iPass) {
            const uint32_t uValues = Raw.Read(vOut.data(), uFrames);
            FuzzRequire(uint64_t(uValues) * uSampleSize <= vOut.size(),
                        "a read delivers at most the frames asked");
            if (iPass == 0) {
                FuzzRequire(uint64_t(uValues) * uSampleSize >= uFrameSize,
                            "the first read delivers the silent block at least");
                if (!Raw.IsDSD())
                    for (uint32_t i = 0; i < uFrameSize; ++i)
                        FuzzRequire(vOut[i] == 0, "the first block is silence");
            }
            if (uint64_t(uValues) * uSampleSize < vOut.size()) break;
        }
    } catch (const clException &) {
    }
    return 0;
}
