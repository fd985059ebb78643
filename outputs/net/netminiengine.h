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
#include <vector>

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

    // Disco, with the count dropped.
    void DeviceLookup() override;
    // Connects to the endpoint named by "address" (else strNewDevice) among those
    // the last Disco found, runs the handshake, "initialize" (device "device",
    // default "hw:0"; channels uDeviceChannels; periodtime in ms) and
    // "getformats", and fills vecFormats and vecRates. A format whose rate lies
    // outside 8000..49152000 Hz or whose bits or channels lie outside 1..32 is
    // skipped with a '!' line. Throws clXNetMiniEngine "clNetMiniEngine::Initialize(): "
    // and the failure ("adapter not found", "failed to connect", "initialization
    // failed", "initialize: " or "getformats: " and the endpoint's error, or a
    // socket or XML text).
    void Initialize(const clString &strNewDevice, uint32_t uNewChannels,
                    uint32_t uNewPeriodTime) override;
    // Stop, then close the control connection.
    void Uninitialize() override;
    // A PCM format is listed.
    bool HasPCM() override;
    // DSD can be played: "pack_sdm" is 1 (DoP over PCM formats), or a DSD
    // format is listed and the endpoint takes SDM stream frames.
    bool HasSDM() override;
    // Switches between PCM and SDM and lists the rates of the new mode; the mode
    // in force is returned (PCM when HasSDM is false).
    bool SetSDM(bool bWanted) override;
    // Sends "start" for the format of the current mode, rate and channels and
    // activates the output (a running stream is stopped first). Throws
    // clXNetMiniEngine "clNetMiniEngine::Start(): " and the failure, also
    // "Requested format not available!" when the endpoint lists no such format.
    void Start() override;
    // Ends the stream: the end frame (stream mode) and "stop". Nothing when the
    // output is not active. Throws clXNetMiniEngine "clNetMiniEngine::Stop(): ".
    void Stop() override;
    // The listener's controls on the sending side, as the FIFO outputs' device side
    // has them: a block stamped before a Discard is not sent, nor the frames the
    // Discard asked to skip, and the PCM sent after it fades in (a raised cosine of
    // kFadeSeconds). A PCM push while paused sends its first kFadeSeconds faded out
    // and holds the rest; the first push after the resume sends what was held, faded
    // in, in front of its own block: nothing is lost or repeated. A Discard drops
    // what is held.
    // Send the block to the endpoint at once (no FIFO): stream frames or "data"
    // operations as the endpoint announced, re-interleaved in dual wire; SDM as
    // DoP words with "pack_sdm" 1 and no SDM stream. Each wait for room is at
    // most 10 s. Before Start they wait up to 10 s, then fail with "engine not
    // ready". False (logged) on failure; a failed send makes the output inactive.
    // PushSDM keeps the byte frames beyond a whole DoP frame (at most 3) and
    // sends them in front of the next push's; Start and Stop drop them.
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

    // The first format whose DSD flag, rate and channel count equal the given
    // ones; null when there is none.
    const clFormat *FindFormat(bool bDSD, uint32_t uRate, uint32_t uFormatChannels);

    // One stream frame (N, then the N words or bytes) or one "data" operation
    // (the line, then the first uWords words of allocSendWords), under
    // mutexEngine, every send bounded by a 10 s wait for room. A failure makes
    // the output inactive and throws clXNetMiniEngine with the sender's name.
    void SendStreamPCM(clSocket &Socket, const int32_t *pSamples, uint64_t uWords);
    void SendStreamSDM(clSocket &Socket, const unsigned char *pBytes, uint64_t uBytes);
    void SendData(clSocket &Socket, uint64_t uWords);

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
    // on time-out and "...clSocket::PeekRecvLine()" for a closed connection,
    // at once also when the endpoint closes within the line;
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
    // PushSDM's byte frames beyond its last whole DoP frame, interleaved.
    std::vector<unsigned char> vecSDMRemainder;
    uint32_t uSDMRemainderFrames;
    std::vector<unsigned char> vecSDMJoined; // remainder and block together
    // The sending side's gate (engine thread; Start and Stop reset it).
    std::vector<int32_t> vecHeldWords; // device words a pause held back
    uint32_t uSendSeenDiscard;         // the last Discard the pushes acted on
    uint64_t uSendDropItems;           // items still to drop after it
    bool bSendFadeIn;                  // the next words sent fade in
    uint64_t uSendFadePos;             // device frames into that fade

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
    void InitializeI(const clString &strNewDevice, uint32_t uNewPeriodTime);
    void StartI();
    void StopI();
    // The gate's drops at the front of a push: true when nothing of the block is left
    // to send (stamped before a Discard, or all of it skipped). Moves vpSamples past
    // the frames dropped (4-byte samples, bytes in SDM mode).
    bool ListenerDrops(const void *&vpSamples, uint64_t &uFrames);
    // SendAll for uWords little-endian PCM words at pBytes: a pause or a discard that
    // comes while they go out fades out the rest from the next whole frame on and
    // sends silence after the fade; a pause holds what follows the fade. In place.
    void SendWordsGated(clSocket &Socket, unsigned char *pBytes, uint64_t uWords);
    // The raised cosine over uFrames device frames from uFirst frames into the fade.
    void FadeWords(int32_t *pWords, uint64_t uFrames, uint64_t uFirst, bool bIn);
    // vecRates for the mode, from vecFormats; mutexEngine is held.
    void RebuildRates(bool bForSDM);
    // allocSendFrame with room for sizeFrame bytes, reallocated only for a new size.
    void *FrameBuffer(size_t sizeFrame);
    // Returns when the output is active; throws "engine not ready" after about 10 s.
    void WaitForStart();
    // Sends every byte, each send after a wait for room of at most 10 s and
    // without blocking; throws "clSocket::WaitWrite()" or "clSocket::Send()".
    static void SendAll(clSocket &Socket, const void *vpData, size_t sizeData);
    // One request and its reply on the socket; a result below 1 throws
    // clXNetMiniEngine with cpWhat, ": " and the endpoint's failure text.
    void Converse(clSocket &Socket, clXmlElement &Request, clXmlElement &Reply, const char *cpWhat);
    // Connects to one endpoint, runs the handshake and its device query, and
    // lists its devices; false (logged) when any step fails.
    bool QueryDevices(clSocket &Socket, const clString &strName,
                      const std::shared_ptr<clSocketAddr> &spAddr);
    // Reads the handshake key into puKey; false (with its '#' line logged)
    // when none is usable.
    static bool ReadEndpointKey(uint8_t puKey[16]);
    void ReleaseContexts();
};
