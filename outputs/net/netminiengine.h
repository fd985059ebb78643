#pragma once
// clNetMiniEngine: the output engine that plays on network audio endpoints.
// Every TCP connection to an endpoint opens with the handshake (a challenge
// answered with a random value and a digest under the shared handshake key)
// and then carries one-line XML requests and replies.
//
// The handshake key is read once, at construction, from the file
// "endpoint.key" in the program's folder under the local application-data
// folder ($XDG_DATA_HOME/Aurivale, default ~/.local/share/Aurivale): 32
// hexadecimal digits, white space around them allowed, in a regular file of
// the user's own with no permission bits for group or others. Without a
// usable key every handshake of the object fails. The key never reaches a log
// line or an exception text.
#include <cstdint>
#include <map>
#include <memory>

#include "foundation/alloc.h"
#include "foundation/socket.h"
#include "foundation/socketaddr.h"
#include "foundation/text.h"
#include "foundation/thread.h"
#include "foundation/xml.h"
#include "outputs/cipher/anubis.h"
#include "outputs/cipher/cprng.h"
#include "outputs/cipher/whirlpool.h"
#include "outputs/miniengine.h"

class clNetMiniEngine : public clMiniEngine {
public:
    // pNewSettings: the "network" settings element, not owned, or null. Reads
    // the handshake key and creates the handshake contexts; no network
    // operation. Throws std::runtime_error "clNetMiniEngine::Init()" when the
    // random generator cannot be seeded.
    explicit clNetMiniEngine(clXmlElement *pNewSettings = nullptr);
    // Uninitialize (a failure is logged), then releases the contexts. Never throws.
    ~clNetMiniEngine() override;

    void DeviceLookup() override;
    void Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                    uint32_t uNewPeriodTime) override;
    // Stop, then close the control connection.
    void Uninitialize() override;
    void Start() override;
    void Stop() override;
    bool PushPCM(const int32_t *pSamples, uint64_t uFrames) override;
    bool PushSDM(const unsigned char *pBytes, uint64_t uCount) override;

    // Runs discovery: the multicast query, its replies for 1 s after the last
    // one (per pass: IPv4 one, IPv6 two), then the device query of every
    // endpoint found, in name order. Fills mapEndpoints, vecDevices and
    // mapDevices (emptied first) and returns the number of endpoints whose
    // device query succeeded. An endpoint that cannot be reached or asked is
    // logged and skipped. Failures of the query socket throw clXNetMiniEngine
    // "clNetMiniEngine::Disco(): " and the failure's text. Runs one at a time
    // with Initialize and SetName on one object.
    virtual uint32_t Disco();
    // Renames the endpoint at the address over a connection of its own; true
    // on success. Never throws.
    virtual bool SetName(std::shared_ptr<clSocketAddr> spAddr, const clString &strName);

    // Handles one reply datagram (its NUL-terminated text) from the source
    // address: registers an endpoint that answers "OK" under its name; logs
    // and ignores anything else. Reports nothing to the caller.
    void ParseDisco(const char *cpText, std::shared_ptr<clSocketAddr> spFrom);

    // The handshake as the client on a connected socket: true when all of the
    // client's bytes were sent. False, with nothing sent, when a context is
    // missing; false when the challenge is cut, stalls past the socket's
    // receive time-out or has a wrong checksum. Socket errors throw.
    bool Handshake(clSocket &Socket);

    // One request line out: waits at most 10 s for room, then sends the
    // element's one-line form. Throws clXNetMiniEngine
    // "clNetMiniEngine::SendRequest(): clSocket::WaitWrite()" or "...SendLine()".
    void SendRequest(clSocket &Socket, clXmlElement &Request);
    // One reply line in, parsed into Reply (its contents replaced). The line
    // must begin within 10 s and be complete within 10 s of the call. Throws
    // clXNetMiniEngine "clNetMiniEngine::RecvResponse(): clSocket::WaitRead()"
    // on time-out and "...clSocket::PeekRecvLine()" for a closed connection;
    // socket errors, a line past SOCKETOP_LINE_MAX and a line that is no XML
    // document throw the socket's or the XML reader's own exception.
    void RecvResponse(clSocket &Socket, clXmlElement &Reply);

    // The members, in order.
    uint32_t uEndpointPeriod; // ms, sent with "initialize"
    uint32_t uSendDoPPhase;   // marker of the next DoP frame of the "data" path
    anubis_ctx *pCipher;      // owned; null without a usable key
    whirlpool_ctx *pHash;     // owned, may be null
    cprng_ctx *pRandom;       // owned, may be null
    std::unique_ptr<clWin32Socket> pWinsock;
    bool bStreamPCM;
    bool bStreamSDM;
    bool bIPv6;
    std::shared_ptr<clSocketAddr> spEndpoint;
    clSocket sockControl;
    clAlignedAlloc allocSendWords;
    clAlloc allocSendFrame;
    std::map<clString, std::shared_ptr<clSocketAddr>> mapEndpoints;
    // Held by Disco, Initialize and SetName for their whole run: they share the
    // handshake contexts, mapEndpoints and spEndpoint.
    clMutex mutexObject;

protected:
    // The operation's result: true when the reply's operation "result" is an
    // integer above 0; otherwise strFailure receives "error", or the "result"
    // text when there is none. A missing "operation" or "result", or a result
    // that is no integer, throws the lookup's or the conversion's exception.
    static bool ReplySucceeded(clXmlElement &Reply, clString &strFailure);
    // A fresh request: root "xml" holding one "operation" of the type.
    static std::unique_ptr<clXmlElement> MakeRequest(const char *cpType,
                                                     clXmlElement **ppOperation);

private:
    uint32_t DiscoI();
    // Connects to one endpoint, runs the handshake and its device query, and
    // lists its devices; false (logged) when any step fails.
    bool QueryDevices(clSocket &Socket, const clString &strName,
                      const std::shared_ptr<clSocketAddr> &spAddr);
    // Reads the handshake key into puKey; false (with its '#' line logged)
    // when none is usable.
    static bool ReadEndpointKey(uint8_t puKey[16]);
    void ReleaseContexts();
};
