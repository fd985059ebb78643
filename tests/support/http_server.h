#pragma once
// A scripted HTTP server on 127.0.0.1 for the stream-reader tests: every
// connection's request is handed to the script, whose reply bytes are sent
// as they stand (so malformed replies can be written), optionally with a
// stall part-way through. The server answers until it is destroyed; every
// wait is bounded, so a test never hangs on it.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpRequest {
    std::string strMethod;
    std::string strTarget;
    // The request's lines as received, CR LF removed, without the empty end line.
    std::vector<std::string> vLines;
    // The value of the first header of that name (any letter case), or empty.
    std::string Header(const std::string &strName) const;
};

struct HttpReply {
    // The whole reply: status line, headers, empty line and body.
    std::string strBytes;
    // After this many bytes of strBytes the server waits uStallMs (or until
    // the client goes away) before it sends the rest.
    size_t sizeStallAt = std::string::npos;
    unsigned uStallMs = 0;
    // Keep the connection open after the reply until the client closes (at
    // most uStallMs, 2 s when that is 0).
    bool bKeepOpen = false;
    // When not 0, the bytes before the stall point go out one at a time, this
    // many ms apart (a server that trickles its reply).
    unsigned uByteIntervalMs = 0;
    // The trickle begins after this many bytes, which go out at once (a head
    // sent whole before a trickling body).
    size_t sizeTrickleFrom = 0;
};

// "HTTP/1.1 <status line>\r\n", the header lines, an empty line and the body.
HttpReply MakeHttpReply(const std::string &strStatus, const std::vector<std::string> &vHeaders,
                        const std::string &strBody = std::string());

class ScriptedHttpServer {
public:
    using Script = std::function<HttpReply(const HttpRequest &)>;

    // Listens on an ephemeral port, or on iWantedPort when it is not 0 (the
    // constructor throws when that port cannot be had); on ::1 instead of
    // 127.0.0.1 when bIPv6 (throws when the system has no IPv6 loopback).
    explicit ScriptedHttpServer(Script fnScript, int iWantedPort = 0, bool bIPv6 = false);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer &) = delete;
    ScriptedHttpServer &operator=(const ScriptedHttpServer &) = delete;

    int Port() const { return iPort; }
    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") followed by the path.
    std::string Url(const std::string &strPath) const;
    // The requests received so far, in order.
    std::vector<HttpRequest> Requests() const;

private:
    void AcceptLoop();
    void Serve(int iConnection);
    // Waits until the client closes or sends, the stop flag, or uMs passing.
    void WaitForClient(int iConnection, unsigned uMs);

    Script fnScript;
    int iListen;
    int iPort;
    bool bIPv6;
    std::atomic<bool> bStop;
    mutable std::mutex mtxRequests;
    std::vector<HttpRequest> vRequests;
    std::vector<std::thread> vThreads;
    std::thread AcceptThread;
};
