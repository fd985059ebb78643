// The control server against its floor: a bare QTcpServer that answers each
// line with a fixed line, and a bare QXmlStreamReader / QXmlStreamWriter on
// the same documents in memory. The server runs on a thread of its own with
// an event loop (its "GUI thread"); the benchmark's thread is the client.
//
// Counters: p50_us / p99_us per round trip, req_per_s, replaced (connections
// replaced before their reply), stall_ms (the server thread's longest gap
// between 1 ms timer ticks), bytes (reply size), write_ms (time for the
// writers), recv_parse_ms (client receive and parse), peak_mb (peak resident
// memory growth), us_per_kib (framing).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <benchmark/benchmark.h>

#include "gui/remote/controlserver.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fractional microseconds: a duration of 1500 ns gives 1.5, so short round trips keep their
// nanoseconds.
double Us(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

QCoreApplication &App();

// Runs an event loop on a thread of its own; Run executes a function there.
// A prober thread posts a call to that loop every millisecond and keeps the
// longest time one took to run (the loop's stall).
class LoopThread {
public:
    LoopThread()
    {
        // The application object comes first, before a Qt thread starts or a call is posted to its
        // loop.
        App();
        Thread.start();
        // A queued call runs on the thread its receiver lives in, so moving Context here is what
        // makes Run and the prober land on the loop's thread.
        Context.moveToThread(&Thread);
        Prober = std::thread([this] {
            while (!bQuit) {
                // The posted lambda holds a reference to this local, so the prober has to stay in
                // this pass until the call has run. The wait below does both jobs: it keeps bRan
                // alive and it measures the delay.
                std::atomic<bool> bRan{false};
                const auto t0 = Clock::now();
                QMetaObject::invokeMethod(
                    &Context, [&bRan] { bRan = true; }, Qt::QueuedConnection);
                // Polling every 50 us or so keeps the prober from using a whole core; it also adds
                // up to about that much to a measured delay.
                while (!bRan)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                const qint64 iNs =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
                if (iNs > iMaxGapNs) iMaxGapNs = iNs;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~LoopThread()
    {
        // The order matters. The prober may be waiting for a posted call, which needs a running
        // loop, so it is joined before the loop is told to quit. Were the loop stopped first, bRan
        // could stay false and the join would not return.
        bQuit = true;
        Prober.join();
        Thread.quit();
        Thread.wait();
    }
    void Run(const std::function<void()> &fn)
    {
        // Blocks the caller until fn has returned, so fn may capture the caller's locals by
        // reference and its results can be read straight afterwards. Calling it from the loop's
        // own thread would deadlock. While fn runs, the prober's call waits behind it, so a long
        // fn shows up as a stall.
        QMetaObject::invokeMethod(&Context, fn, Qt::BlockingQueuedConnection);
    }
    // The longest wait of a posted call since the last call, in ms.
    double TakeStallMs()
    {
        // Reading and resetting in one atomic step starts a new measuring period; a caller that
        // wants only its own stretch calls this once beforehand and drops the result.
        const qint64 iGap = iMaxGapNs.exchange(0);
        return double(iGap) / 1e6;
    }

private:
    // Context lives in Thread, and Prober posts to Context. The threads start in the constructor's
    // body, when the members below them are already initialised.
    QThread Thread;
    QObject Context;
    std::thread Prober;
    std::atomic<bool> bQuit{false};
    std::atomic<qint64> iMaxGapNs{0};
};

// A blocking loopback client with a buffered line reader.
class Client {
public:
    bool Connect(int iPort)
    {
        // Closing first lets one Client be connected again: the old socket is released and unread
        // bytes of the old connection cannot be taken for a new reply.
        Close();
        h = socket(AF_INET, SOCK_STREAM, 0);
        int iOne = 1;
        // Without TCP_NODELAY the kernel may hold a small command back to merge it with later
        // data, and the round trips would measure that wait instead of the server.
        setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &iOne, sizeof(iOne));
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(static_cast<uint16_t>(iPort));
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(h, reinterpret_cast<sockaddr *>(&A), sizeof(A)) == 0;
    }
    void Close()
    {
        if (h >= 0) close(h);
        h = -1;
        strBuffer.clear();
        sizeAt = 0;
    }
    ~Client() { Close(); }
    bool Send(const std::string &s)
    {
        size_t sizeDone = 0;
        while (sizeDone < s.size()) {
            // send may take just part of a large string, so the loop goes on from sizeDone.
            // MSG_NOSIGNAL turns writing to a connection the peer has closed into an error return;
            // otherwise SIGPIPE would end the whole benchmark, and connections replaced by the
            // server make that case an ordinary one.
            const ssize_t n = send(h, s.data() + sizeDone, s.size() - sizeDone, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sizeDone += static_cast<size_t>(n);
        }
        return true;
    }
    // One line without its line feed; false at the end of the connection.
    bool ReadLine(std::string &strLine)
    {
        // The search for a line feed resumes at sizeFrom, not at the start of the line, so a reply
        // of many megabytes is scanned once rather than again after each recv. sizeAt stays at the
        // line's first byte.
        size_t sizeFrom = sizeAt;
        for (;;) {
            const size_t sizeEnd = strBuffer.find('\n', sizeFrom);
            if (sizeEnd != std::string::npos) {
                strLine.assign(strBuffer, sizeAt, sizeEnd - sizeAt);
                sizeAt = sizeEnd + 1;
                // Consumed lines stay in the buffer until the last one is taken. With "a\nb\n"
                // buffered, the first call returns "a" and sets sizeAt to 2; the second returns
                // "b", reaches 4, the buffer's size, and empties it.
                if (sizeAt == strBuffer.size()) {
                    strBuffer.clear();
                    sizeAt = 0;
                }
                return true;
            }
            sizeFrom = strBuffer.size();
            char a[65536];
            const ssize_t n = recv(h, a, sizeof(a), 0);
            // End of connection and error are treated alike; an unfinished line stays in the
            // buffer and is not returned.
            if (n <= 0) return false;
            strBuffer.append(a, static_cast<size_t>(n));
        }
    }
    // Counts bytes without keeping or checking them. Bytes already buffered count towards the
    // total, and their contents are dropped. recv is asked for no more than what is still missing,
    // so data behind the counted stretch stays in the socket.
    bool ReadBytes(size_t sizeBytes)
    {
        size_t sizeHave = strBuffer.size() - sizeAt;
        strBuffer.clear();
        sizeAt = 0;
        char a[65536];
        while (sizeHave < sizeBytes) {
            const ssize_t n = recv(h, a, std::min(sizeof(a), sizeBytes - sizeHave), 0);
            if (n <= 0) return false;
            sizeHave += static_cast<size_t>(n);
        }
        return true;
    }

private:
    // -1 means no socket; Close relies on it and may therefore be called repeatedly.
    int h = -1;
    std::string strBuffer;
    // Start of the unread part of strBuffer; it does not exceed the buffer's size.
    size_t sizeAt = 0;
};

// Creates the application object on first use and returns the same one from then on. It is left
// undeleted, so it outlives the benchmarks that use it. The argument count and array are static
// because QCoreApplication keeps referring to them.
QCoreApplication &App()
{
    static int iArgc = 1;
    static char szName[] = "bench_control";
    static char *aArgv[] = {szName, nullptr};
    static QCoreApplication *pApp = [] {
        // Qt's messages are dropped, so that logging neither mixes with the benchmark's output nor
        // adds to the measured times.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return new QCoreApplication(iArgc, aArgv);
    }();
    return *pApp;
}

// The control server on its thread, answering GetInfo as the window does.
struct ControlHost {
    ControlHost()
    {
        App();
        // The server is created inside the loop's thread, so that it belongs to that thread and
        // its socket events are handled there. Run returns after iPort is set, so a client may
        // connect as soon as the constructor is done.
        Loop.Run([this] {
            pServer = new clControlServer;
            QObject::connect(pServer, &clControlServer::getInfo, pServer, [this] {
                pServer->getInfoResponse("Aurivale Desktop", "3.25.6", "Windows");
            });
            // Port 0 lets the system pick a free port, which is then read back for the clients.
            pServer->listen(false, 0);
            iPort = pServer->listenPortIPv4();
        });
    }
    ~ControlHost()
    {
        // The server is deleted on its own thread while the loop still runs; the Loop member is
        // destroyed after this body.
        Loop.Run([this] { delete pServer; });
    }
    LoopThread Loop;
    clControlServer *pServer = nullptr;
    int iPort = 0;
};

// The floor: each line answered with a fixed line.
struct FloorHost {
    FloorHost()
    {
        App();
        Loop.Run([this] {
            pServer = new QTcpServer;
            QObject::connect(pServer, &QTcpServer::newConnection, pServer, [this] {
                QTcpSocket *pSocket = pServer->nextPendingConnection();
                QObject::connect(pSocket, &QTcpSocket::readyRead, pSocket, [pSocket] {
                    // One readyRead can stand for many commands or for part of one. The loop
                    // answers each complete line and leaves an unfinished one buffered for the
                    // next signal.
                    while (pSocket->canReadLine()) {
                        pSocket->readLine();
                        // The length of this reply matters to Pipelined, which works out the
                        // expected bytes from the same text.
                        pSocket->write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Play "
                                       "result=\"OK\"/>\n");
                    }
                });
                // Frees a socket when its client leaves; the deletion is deferred because the
                // socket is still emitting its signal.
                QObject::connect(pSocket, &QTcpSocket::disconnected, pSocket,
                                 &QObject::deleteLater);
            });
            pServer->listen(QHostAddress::LocalHost, 0);
            iPort = pServer->serverPort();
        });
    }
    ~FloorHost()
    {
        Loop.Run([this] { delete pServer; });
    }
    LoopThread Loop;
    QTcpServer *pServer = nullptr;
    int iPort = 0;
};

// Sorts the caller's samples in place and picks by index: of 200 samples, p50 is the one at index
// 100 and p99 the one at 198. A single sample serves as both. With no samples there is nothing to
// index, so no counters are set.
void ReportLatency(benchmark::State &State, std::vector<double> &vecUs)
{
    if (vecUs.empty()) return;
    std::sort(vecUs.begin(), vecUs.end());
    State.counters["p50_us"] = vecUs[vecUs.size() / 2];
    State.counters["p99_us"] = vecUs[vecUs.size() * 99 / 100];
    State.counters["req_per_s"] =
        benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
}

// One request is in flight at a time. Host and connection are set up ahead of the timed loop, so
// the samples hold just send, server work and receive. The command must end in a line feed, or the
// server would not see a whole line.
template <typename Host> void RoundTrip(benchmark::State &State, const std::string &strCommand)
{
    Host H;
    Client C;
    if (!C.Connect(H.iPort)) {
        State.SkipWithError("connect");
        return;
    }
    std::vector<double> vecUs;
    std::string strLine;
    for (auto _ : State) {
        const auto t0 = Clock::now();
        C.Send(strCommand);
        if (!C.ReadLine(strLine)) {
            State.SkipWithError("no reply");
            break;
        }
        vecUs.push_back(Us(Clock::now() - t0));
    }
    ReportLatency(State, vecUs);
}

void BM_Control_Play(benchmark::State &State)
{
    RoundTrip<ControlHost>(State, "<Play/>\n");
}
void BM_Control_GetInfo(benchmark::State &State)
{
    RoundTrip<ControlHost>(State, "<GetInfo/>\n");
}
void BM_Floor_Line(benchmark::State &State)
{
    RoundTrip<FloorHost>(State, "<Play/>\n");
}
// Real time is needed here: this thread mostly sleeps in recv, and its CPU time would leave out
// the server's work and inflate the rate.
BENCHMARK(BM_Control_Play)->UseRealTime();
BENCHMARK(BM_Control_GetInfo)->UseRealTime();
BENCHMARK(BM_Floor_Line)->UseRealTime();

template <typename Host> void Pipelined(benchmark::State &State)
{
    Host H;
    const size_t sizeCommands = 10000;
    std::string strAll;
    for (size_t i = 0; i < sizeCommands; i++)
        strAll += "<Play/>\n";
    // A reply is 58 bytes with its line feed, so 10,000 replies make 580,000 bytes. Both hosts
    // must answer with that exact length: a longer reply would end the run early, a shorter one
    // would leave ReadBytes waiting.
    const size_t sizeReplies =
        sizeCommands *
        std::strlen("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Play result=\"OK\"/>\n");
    for (auto _ : State) {
        Client C;
        C.Connect(H.iPort);
        // Sending needs its own thread. If one thread sent everything before reading, replies
        // could fill the socket buffers, the server would stop taking commands, and both ends
        // might wait for each other.
        std::thread Sender([&] { C.Send(strAll); });
        if (!C.ReadBytes(sizeReplies)) State.SkipWithError("short reply");
        Sender.join();
    }
    // Read once after the loop, so it covers the host's whole life up to here, not a single
    // iteration.
    State.counters["stall_ms"] = H.Loop.TakeStallMs();
}
void BM_Control_Pipelined10000(benchmark::State &State)
{
    Pipelined<ControlHost>(State);
}
void BM_Floor_Pipelined10000(benchmark::State &State)
{
    Pipelined<FloorHost>(State);
}
BENCHMARK(BM_Control_Pipelined10000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Pipelined10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// 8 threads each connecting, sending GetInfo, reading and closing; each new
// connection replaces the previous one at the control server.
void BM_Control_ManyClients(benchmark::State &State)
{
    ControlHost H;
    const int iThreads = 8, iEach = 125;
    for (auto _ : State) {
        // Each thread appends to its own vector, which needs no lock; the vectors are merged after
        // the joins.
        std::vector<std::vector<double>> vecUs(iThreads);
        std::atomic<int> iReplaced{0};
        // Discards the stall gathered so far, so the value read at the end belongs to this
        // iteration.
        H.Loop.TakeStallMs();
        const auto t0 = Clock::now();
        std::vector<std::thread> vecThreads;
        for (int t = 0; t < iThreads; t++)
            vecThreads.emplace_back([&, t] {
                std::string strLine;
                for (int i = 0; i < iEach; i++) {
                    Client C;
                    // The clock starts before Connect, so these latencies include setting up the
                    // connection, unlike those of RoundTrip.
                    const auto tStart = Clock::now();
                    C.Connect(H.iPort);
                    C.Send("<GetInfo/>\n");
                    if (C.ReadLine(strLine))
                        vecUs[size_t(t)].push_back(Us(Clock::now() - tStart));
                    else
                        iReplaced++;
                }
            });
        for (std::thread &T : vecThreads)
            T.join();
        const double dSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        std::vector<double> vecAll;
        for (auto &v : vecUs)
            vecAll.insert(vecAll.end(), v.begin(), v.end());
        std::sort(vecAll.begin(), vecAll.end());
        // Counts all 1000 attempts, replaced ones included: 1000 in 0.5 s gives 2000. The counters
        // are overwritten in each iteration, so the last one is reported.
        State.counters["req_per_s"] = iThreads * iEach / dSeconds;
        State.counters["p99_us"] = vecAll.empty() ? 0 : vecAll[vecAll.size() * 99 / 100];
        State.counters["replaced"] = double(iReplaced.load());
        State.counters["stall_ms"] = H.Loop.TakeStallMs();
    }
}
BENCHMARK(BM_Control_ManyClients)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Framing: one document of many Seek elements, fed in 1 KiB pieces through
// the in-memory client, against a bare reader on the same pieces.
std::string SeekDocument(size_t sizeBytes)
{
    std::string s = "<?xml version=\"1.0\"?><Batch>";
    // The 30 bytes of reserve cover one 24-byte element and most of the 9-byte ending, so the
    // result lands close to the requested size. For 65,536 bytes that gives 28 bytes of opening,
    // 2729 elements and the ending: 65,533 bytes.
    while (s.size() + 30 < sizeBytes)
        s += "<Seek position=\"12345\"/>";
    // The closing 0x04 ends the batch for the control server. It is not a legal XML character, so
    // the bare reader is fed without it.
    s += "</Batch>\x04";
    return s;
}

void BM_Control_Framing(benchmark::State &State)
{
    App();
    const std::string strDoc = SeekDocument(size_t(State.range(0)) * 1024);
    double dUs = 0;
    for (auto _ : State) {
        const auto t0 = Clock::now();
        clControlServer Server;
        QBuffer Out;
        Out.open(QIODevice::WriteOnly);
        Server.attachTestClient(&Out);
        // The pieces ignore element borders: the first 1024 bytes hold the opening, 41 elements
        // and 12 bytes of the next, so the server has to carry a split element over to the
        // following call.
        for (size_t i = 0; i < strDoc.size(); i += 1024)
            Server.feedTestInput(
                QByteArray(strDoc.data() + i, int(std::min<size_t>(1024, strDoc.size() - i))));
        benchmark::DoNotOptimize(Out.data().size());
        dUs += Us(Clock::now() - t0);
    }
    // Average time of one document divided by its size: 6400 us over 10 iterations of 64 KiB is
    // about 10 us per KiB.
    State.counters["us_per_kib"] =
        dUs / double(State.iterations()) / (double(strDoc.size()) / 1024);
}
void BM_Floor_Framing(benchmark::State &State)
{
    const std::string strDoc = SeekDocument(size_t(State.range(0)) * 1024);
    double dUs = 0;
    for (auto _ : State) {
        const auto t0 = Clock::now();
        QXmlStreamReader Reader;
        size_t sizeElements = 0;
        // The bytes in front of the closing 0x04, in the same pieces.
        const size_t sizeDoc = strDoc.size() - 1;
        for (size_t i = 0; i < sizeDoc; i += 1024) {
            Reader.addData(QByteArray(strDoc.data() + i, int(std::min<size_t>(1024, sizeDoc - i))));
            // When a piece runs out in mid-document, readNext returns Invalid with a premature-end
            // error, which ends this inner loop; the next addData lets the reader carry on from
            // there.
            while (Reader.readNext() != QXmlStreamReader::Invalid && !Reader.atEnd())
                if (Reader.isStartElement()) sizeElements++;
        }
        benchmark::DoNotOptimize(sizeElements);
        dUs += Us(Clock::now() - t0);
    }
    // Divides by the full document size, 0x04 included, so both framing figures share one
    // denominator.
    State.counters["us_per_kib"] =
        dUs / double(State.iterations()) / (double(strDoc.size()) / 1024);
}
BENCHMARK(BM_Control_Framing)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Framing)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

// Large replies: LibraryGet of 10,000 folders x 12 files (range 1: with a
// 30 KB cover per folder) and PlaylistGet of 1,000 tracks (range 1: with a
// 30 KB picture each).
size_t PeakResidentKb()
{
    // Looks for the VmHWM line, the peak resident size in kB, skipping the rest of each other
    // line. Returns 0 if the file or the entry is absent.
    std::ifstream ifs("/proc/self/status");
    std::string strKey;
    size_t sizeKb = 0;
    while (ifs >> strKey) {
        if (strKey == "VmHWM:") {
            ifs >> sizeKb;
            return sizeKb;
        }
        std::getline(ifs, strKey);
    }
    return 0;
}
size_t ResidentKb()
{
    std::ifstream ifs("/proc/self/status");
    std::string strKey;
    size_t sizeKb = 0;
    while (ifs >> strKey) {
        if (strKey == "VmRSS:") {
            ifs >> sizeKb;
            return sizeKb;
        }
        std::getline(ifs, strKey);
    }
    return 0;
}
void ResetPeak()
{
    // Writing 5 here makes Linux reset the peak to the current resident size. Without it, VmHWM
    // would still show the largest benchmark run earlier in the process.
    std::ofstream ofs("/proc/self/clear_refs");
    ofs << "5";
}

// One of the two pointers is set. The writing functions test pServer first and otherwise use pBare
// without a check.
struct Writer {
    // Writes through the server's writers, or a bare QXmlStreamWriter.
    clControlServer *pServer = nullptr;
    QXmlStreamWriter *pBare = nullptr;
};

// Writes 10,000 folders and 120,000 files by either route. With a server, it must run on the
// server's thread, as BM_Control_Reply arranges through Loop.Run. The cover arrives as base64 text
// made once beforehand, so encoding is not part of the time.
void WriteLibrary(const Writer &W, bool bPictures, const QString &sCover)
{
    const QString sEmpty;
    if (W.pServer) {
        clControlServer &S = *W.pServer;
        S.libraryGetResponse();
        // arg replaces both %1 marks with the same number: folder 7 becomes "/music/Artist 7/Album
        // 7".
        for (int d = 0; d < 10000; d++) {
            S.libraryDirectoryResponse(QString("/music/Artist %1/Album %1").arg(d), 44100, 16, 2,
                                       "Artist & Band", sEmpty, QString("Album %1").arg(d), "Rock",
                                       "2001", bPictures ? sCover : sEmpty);
            for (int f = 0; f < 12; f++)
                S.libraryFileResponse(QString("%1 Track.flac").arg(f + 1), "Song <title>", sEmpty,
                                      sEmpty, sEmpty, sEmpty, 245.3333, unsigned(f + 1));
            S.libraryDirectoryEnd();
        }
        S.endResponse();
        return;
    }
    QXmlStreamWriter &X = *W.pBare;
    X.writeStartDocument();
    X.writeStartElement("LibraryGet");
    for (int d = 0; d < 10000; d++) {
        X.writeStartElement("LibraryDirectory");
        X.writeAttribute("path", QString("/music/Artist %1/Album %1").arg(d));
        X.writeAttribute("artist", QString("Artist & Band").toHtmlEscaped());
        X.writeAttribute("album", QString("Album %1").arg(d));
        X.writeAttribute("genre", "Rock");
        X.writeAttribute("date", "2001");
        X.writeAttribute("rate", "44100");
        X.writeAttribute("bits", "16");
        X.writeAttribute("channels", "2");
        if (bPictures) X.writeAttribute("cover", sCover);
        for (int f = 0; f < 12; f++) {
            // Attributes may still follow an empty element; the writer closes it at the next
            // element.
            X.writeEmptyElement("LibraryFile");
            X.writeAttribute("name", QString("%1 Track.flac").arg(f + 1));
            X.writeAttribute("song", QString("Song <title>").toHtmlEscaped());
            X.writeAttribute("length", QString::number(245.3333, 'g', 6));
            X.writeAttribute("number", QString::number(f + 1));
        }
        X.writeEndElement();
    }
    // Also closes the root element, which is still open here.
    X.writeEndDocument();
}

// Unlike the covers, the picture arrives as raw bytes, and the bare branch encodes it anew for
// each track, so base64 is part of its write time.
void WritePlaylist(const Writer &W, bool bPictures, const QByteArray &baPicture)
{
    if (W.pServer) {
        clControlServer &S = *W.pServer;
        S.playlistGetResponse(false);
        for (unsigned i = 1; i <= 1000; i++)
            S.playlistItemResponse(i, QString("file:///music/a/%1.flac").arg(i), "Artist & Band",
                                   "", "Album", "Song <title>", 245.3333,
                                   bPictures ? baPicture : QByteArray());
        S.endResponse();
        return;
    }
    QXmlStreamWriter &X = *W.pBare;
    X.writeStartDocument();
    X.writeStartElement("PlaylistGet");
    X.writeAttribute("album", "0");
    for (unsigned i = 1; i <= 1000; i++) {
        X.writeEmptyElement("PlaylistItem");
        X.writeAttribute("index", QString::number(i));
        X.writeAttribute("uri", QString("file:///music/a/%1.flac").arg(i));
        X.writeAttribute("artist", QString("Artist & Band").toHtmlEscaped());
        X.writeAttribute("performer", "");
        X.writeAttribute("album", "Album");
        X.writeAttribute("song", QString("Song <title>").toHtmlEscaped());
        X.writeAttribute("length", QString::number(245.3333, 'f', 3));
        if (bPictures) X.writeAttribute("picture", QString::fromLatin1(baPicture.toBase64()));
    }
    X.writeEndDocument();
}

QByteArray Picture()
{
    // 30,720 bytes become 40,960 base64 characters: about 41 MB over 1000 tracks and 410 MB over
    // 10,000 folders. The bytes follow a fixed formula, so each run writes the same data.
    QByteArray ba(30 * 1024, '\0');
    for (int i = 0; i < ba.size(); i++)
        ba[i] = char(i * 131 + (i >> 7));
    return ba;
}

template <bool bLibrary> void BM_Control_Reply(benchmark::State &State)
{
    const bool bPictures = State.range(0) != 0;
    ControlHost H;
    const QByteArray baPicture = Picture();
    const QString sCover = QString::fromLatin1(baPicture.toBase64());
    for (auto _ : State) {
        Client C;
        C.Connect(H.iPort);
        // This first exchange proves that the server has accepted the connection; the writers are
        // then called directly, with no request from the client, and need a client to write to.
        C.Send("<Play/>\n");
        std::string strLine;
        C.ReadLine(strLine);
        // The baseline is taken before the peak is reset and the writing starts. Client and server
        // share this process, so the peak also includes the client's copy of the reply.
        const size_t sizeBase = ResidentKb();
        ResetPeak();
        double dWriteMs = 0;
        // Loop.Run blocks its caller until the writers finish, so it gets a thread of its own and
        // this one can receive meanwhile.
        std::thread Writing([&] {
            H.Loop.Run([&] {
                QElapsedTimer T;
                T.start();
                if (bLibrary)
                    WriteLibrary({H.pServer, nullptr}, bPictures, sCover);
                else
                    WritePlaylist({H.pServer, nullptr}, bPictures, baPicture);
                dWriteMs = T.nsecsElapsed() / 1e6;
            });
        });
        const auto t0 = Clock::now();
        C.ReadLine(strLine);
        // fromRawData does not copy the bytes, which would add to the peak; strLine must therefore
        // stay unchanged while Reader is in use.
        QXmlStreamReader Reader(QByteArray::fromRawData(strLine.data(), int(strLine.size())));
        size_t sizeElements = 0;
        while (!Reader.atEnd())
            if (Reader.readNext() == QXmlStreamReader::StartElement) sizeElements++;
        const double dRecvMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // dWriteMs is set on the loop's thread and may be read only after this join.
        Writing.join();
        // ReadLine strips the line feed, so it is added back.
        State.counters["bytes"] = double(strLine.size() + 1);
        State.counters["write_ms"] = dWriteMs;
        State.counters["recv_parse_ms"] = dRecvMs;
        // Subtracting as doubles lets a peak below the baseline come out negative instead of
        // wrapping around as an unsigned value.
        State.counters["peak_mb"] = (double(PeakResidentKb()) - double(sizeBase)) / 1024;
        State.counters["elements"] = double(sizeElements);
    }
}
template <bool bLibrary> void BM_Floor_Reply(benchmark::State &State)
{
    const bool bPictures = State.range(0) != 0;
    App();
    const QByteArray baPicture = Picture();
    const QString sCover = QString::fromLatin1(baPicture.toBase64());
    for (auto _ : State) {
        const size_t sizeBase = ResidentKb();
        ResetPeak();
        // The buffer holds the whole document in memory, so peak_mb includes the finished reply
        // here as well.
        QBuffer Out;
        Out.open(QIODevice::WriteOnly);
        QXmlStreamWriter X(&Out);
        QElapsedTimer T;
        T.start();
        if (bLibrary)
            WriteLibrary({nullptr, &X}, bPictures, sCover);
        else
            WritePlaylist({nullptr, &X}, bPictures, baPicture);
        State.counters["write_ms"] = T.nsecsElapsed() / 1e6;
        State.counters["bytes"] = double(Out.data().size());
        State.counters["peak_mb"] = (double(PeakResidentKb()) - double(sizeBase)) / 1024;
    }
}
// The iteration count is fixed because one library reply is large; the playlist replies below run
// three times, and their counters show the last.
BENCHMARK_TEMPLATE(BM_Control_Reply, true)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Floor_Reply, true)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Control_Reply, false)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Floor_Reply, false)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
