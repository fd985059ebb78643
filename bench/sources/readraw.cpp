// The raw stream reader's Read of 8 frames from a stream held in memory,
// beside memcpy of the same bytes, in one process. The stream is an HTTP
// stream reader whose header probe is answered once by a loopback responder
// and whose body then comes from memory. x_realtime is seconds of audio
// delivered per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "formats/streamreader_http.h"
#include "sources/readraw.h"

namespace {

// A null cpMapping leaves the channel mapping header out. A uSampleBytes of 1 also serves as the
// mark of a DSD case, whose uRate counts bits rather than bytes.
struct stCase {
    const char *cpFormat;
    uint32_t uRate, uChannels;
    const char *cpMapping;
    uint32_t uSampleBytes;
};

const stCase aCases[] = {{"int24le", 192000, 3, "2.1", 3},
                         {"float32le", 192000, 5, "5.0", 4},
                         {"int16le", 192000, 2, nullptr, 2},
                         {"dsd1msb", 2822400, 2, nullptr, 1}};
constexpr uint32_t uSeconds = 4;

// Answers one request on a loopback socket with the headers, then closes.
// Returns the URL.
std::string ServeHeadersOnce(const std::string &strHeaders, std::thread &Thread)
{
    const int hListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLength = sizeof(Address);
    // The port is still zero here, so the system picks a free one; getsockname then writes it back
    // into Address for the URL.
    bind(hListen, reinterpret_cast<sockaddr *>(&Address), sizeof(Address));
    // Listening starts before the thread does, so a client that connects early waits in the queue
    // instead of being refused.
    listen(hListen, 1);
    getsockname(hListen, reinterpret_cast<sockaddr *>(&Address), &uLength);
    // The socket and the headers are captured by value because this function returns while the
    // thread is still running.
    Thread = std::thread([hListen, strHeaders] {
        const int hConnection = accept(hListen, nullptr, nullptr);
        char aRequest[4096];
        std::string strRequest;
        // The blank line that ends a request may be split between two reads, so the search runs
        // over everything received so far.
        while (strRequest.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(hConnection, aRequest, sizeof(aRequest), 0);
            if (n <= 0) break;
            strRequest.append(aRequest, static_cast<size_t>(n));
        }
        // strHeaders must end with its own line break, since Content-Length follows it directly.
        // The zero length tells the client that no body comes.
        const std::string strReply =
            "HTTP/1.1 200 OK\r\n" + strHeaders + "Content-Length: 0\r\n\r\n";
        // With MSG_NOSIGNAL a connection already closed by the peer gives an error instead of a
        // SIGPIPE that would end the process.
        send(hConnection, strReply.data(), strReply.size(), MSG_NOSIGNAL);
        close(hConnection);
        close(hListen);
    });
    return "http://127.0.0.1:" + std::to_string(ntohs(Address.sin_port)) + "/raw";
}

// The probed headers of a real HTTP reader, the body from memory.
class clMemoryHTTP : public clStreamReaderHTTP {
public:
    clMemoryHTTP(const std::string &strUrl, const std::string &strData)
        : clStreamReaderHTTP(clString(strUrl.c_str())), strBody(strData), uAt(0)
    {
    }
    // Open and Close do nothing, so the position in the body is changed only by Read and Rewind.
    void Open() override {}
    void Close() override {}
    size_t Read(void *vpBuffer, size_t sizeBytes) override
    {
        const size_t n = std::min(sizeBytes, strBody.size() - uAt);
        std::memcpy(vpBuffer, strBody.data() + uAt, n);
        uAt += n;
        return n;
    }
    void Rewind() { uAt = 0; }

private:
    // Held by reference, so the body string must outlive the stream.
    const std::string &strBody;
    size_t uAt;
};

void BM_ReadRAW(benchmark::State &State)
{
    const stCase &Case = aCases[State.range(0)];
    const bool bDSD = Case.uSampleBytes == 1;
    // One DSD byte carries 8 samples of a channel, so the DSD case needs 2822400 / 8 * 2 * 1 * 4 =
    // 2,822,400 bytes; int24le needs 192000 * 3 * 3 * 4 = 6,912,000.
    const std::string strBody(size_t(Case.uRate / (bDSD ? 8 : 1)) * Case.uChannels *
                                  Case.uSampleBytes * uSeconds,
                              '\x33');
    std::string strHeaders = std::string("X-Aurivale-Raw-Format: ") + Case.cpFormat +
                             "\r\nX-Aurivale-Raw-SampleRate: " + std::to_string(Case.uRate) +
                             "\r\nX-Aurivale-Raw-Channels: " + std::to_string(Case.uChannels) +
                             "\r\n";
    if (Case.cpMapping != nullptr)
        strHeaders += std::string("X-Aurivale-Raw-ChannelMapping: ") + Case.cpMapping + "\r\n";
    std::thread Responder;
    const std::string strUrl = ServeHeadersOnce(strHeaders, Responder);
    clMemoryHTTP *pStream = new clMemoryHTTP(strUrl, strBody);
    // The responder ends only after serving a connection, so the request has to be made while
    // pStream is constructed; otherwise this join would wait forever.
    Responder.join();
    clReadRAW Reader;
    if (!Reader.OpenURI(pStream)) {
        State.SkipWithError("OpenURI failed");
        return;
    }
    std::vector<unsigned char> vecOut(8 * Reader.GetFrameSize());
    for (auto _ : State) {
        // The reader is opened once, outside the timed loop, and only the stream goes back to its
        // start, so each pass measures reading alone.
        pStream->Rewind();
        while (Reader.Read(vecOut.data(), 8) > 0)
            benchmark::DoNotOptimize(vecOut.data());
    }
    State.counters["x_realtime"] =
        benchmark::Counter(double(State.iterations()) * uSeconds, benchmark::Counter::kIsRate);
    State.SetLabel(std::string(Case.cpFormat) + "/" + std::to_string(Case.uChannels) + "ch/" +
                   (Case.cpMapping ? Case.cpMapping : "no table"));
}

void BM_MemcpyRAW(benchmark::State &State)
{
    const stCase &Case = aCases[State.range(0)];
    const bool bDSD = Case.uSampleBytes == 1;
    // The bytes in 1/75 second: for int24le 192000 / 75 = 2560 frames of 9 bytes, or 23,040. The
    // rates in aCases divide evenly, so 75 * uSeconds blocks equal the body size in BM_ReadRAW.
    const size_t sizeBlock =
        size_t(Case.uRate / 75 / (bDSD ? 8 : 1)) * Case.uChannels * Case.uSampleBytes;
    const std::string strBody(sizeBlock * 75 * uSeconds, '\x33');
    std::vector<unsigned char> vecOut(8 * sizeBlock);
    for (auto _ : State) {
        for (size_t uAt = 0; uAt < strBody.size(); uAt += vecOut.size()) {
            // The 300 blocks are copied 8 at a time, which leaves 4 for the last copy; the minimum
            // keeps it inside strBody.
            std::memcpy(vecOut.data(), strBody.data() + uAt,
                        std::min(vecOut.size(), strBody.size() - uAt));
            benchmark::DoNotOptimize(vecOut.data());
        }
    }
    State.counters["x_realtime"] =
        benchmark::Counter(double(State.iterations()) * uSeconds, benchmark::Counter::kIsRate);
    State.SetLabel(std::string(Case.cpFormat) + "/" + std::to_string(Case.uChannels) + "ch");
}

BENCHMARK(BM_ReadRAW)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRAW)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
