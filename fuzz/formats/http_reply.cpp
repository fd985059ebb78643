// Fuzz target http_reply: the HTTP reader's status line, header and body
// parsing (plain, ranged and chunked) on a reply from anywhere. A loopback
// server in this process answers every connection with the input; Location
// headers are defused first, so no redirect ever leaves 127.0.0.1. Bad input
// fails only with the reader's, the socket layer's or the text type's
// exceptions; reads never deliver more than asked.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/streamreader_http.h"
#include "fuzz/support/check.h"
#include "fuzz/support/loopback_server.h"

namespace {

const size_t uMaxInput = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    static LoopbackServer Server;
    if (uSize > uMaxInput) return 0;
    Server.SetReply(Defused(pData, uSize));
    try {
        clStreamReaderHTTP Reader(Server.Url().c_str());
        Reader.SetTimeout(500);
        std::vector<char> vBuffer(4096);
        for (int iPass = 0; iPass < 64; ++iPass) {
            const size_t sizeGot = Reader.Read(vBuffer.data(), vBuffer.size());
            FuzzRequire(sizeGot <= vBuffer.size(), "a read delivers at most what was asked");
            if (sizeGot < vBuffer.size()) break;
        }
        if (Reader.IsSeekable() && Reader.GetSize() > 1) Reader.Seek(1);
    } catch (const clXStreamReader &) {
    } catch (const clXSocket &) {
    } catch (const clXString &) {
    } catch (const clXSocketAddr &) {
    }
    return 0;
}
