// clNetMiniEngine's audio path: the pushes, dual-wire re-interleaving, DoP
// words, stream frames and "data" operations, each send bounded in time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"

namespace {

// The largest block a push sends: its words must fit one 32-bit sized buffer.
constexpr uint64_t kMaxWords = static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) / 4 - 16;

void PutLE32(unsigned char *pOut, uint32_t uValue)
{
    // The byte order is fixed by shifts, not by the machine's own layout, and pOut needs no
    // alignment. 0x11223344 goes out as 44 33 22 11.
    pOut[0] = static_cast<unsigned char>(uValue);
    pOut[1] = static_cast<unsigned char>(uValue >> 8);
    pOut[2] = static_cast<unsigned char>(uValue >> 16);
    pOut[3] = static_cast<unsigned char>(uValue >> 24);
}

// The words in little-endian byte order (in place when pOut is pWords).
void PutWordsLE(void *pOut, const int32_t *pWords, uint64_t uWords)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On a little-endian machine the words already have the wire's layout, so an in-place call
    // costs nothing; memmove also allows ranges that overlap.
    if (pOut != pWords) std::memmove(pOut, pWords, static_cast<size_t>(uWords) * 4);
#else
    auto *pBytes = static_cast<unsigned char *>(pOut);
    for (uint64_t i = 0; i < uWords; i++)
        PutLE32(pBytes + 4 * i, static_cast<uint32_t>(pWords[i]));
#endif
}

// One 32-bit word carries two bitstream bytes: the marker on top, the earlier byte below it, then
// the later one, with the lowest byte zero. Marker 0x05 with bytes 0x12 and 0x34 gives 0x05123400.
uint32_t DoPWord(uint8_t uMarker, unsigned char ucFirst, unsigned char ucSecond)
{
    return static_cast<uint32_t>(uMarker) << 24 | static_cast<uint32_t>(ucFirst) << 16 |
           static_cast<uint32_t>(ucSecond) << 8;
}

} // namespace

// Sends the whole buffer or throws; after a throw, part of it may already be on the wire. The wait
// limit applies to each wait, not to the whole buffer, so a slow receiver that keeps taking data
// does not time out.
void clNetMiniEngine::SendAll(clSocket &Socket, const void *vpData, size_t sizeData)
{
    const auto *cpData = static_cast<const char *>(vpData);
    while (sizeData > 0) {
        if (!Socket.WaitWrite(netminiengine_wait_limit()))
            throw clXNetMiniEngine("clSocket::WaitWrite()");
        const int iChunk = static_cast<int>(
            std::min<size_t>(sizeData, static_cast<size_t>(std::numeric_limits<int>::max())));
        int iSent = 0;
        try {
            // MSG_DONTWAIT makes the call take what fits and return. A blocking send could sit
            // here for longer than the wait limit allows.
            iSent = Socket.Send(cpData, iChunk, MSG_DONTWAIT);
        } catch (const clXSocket &e) {
            // Room reported, then taken by nothing else: wait again.
            if (e.GetError() == EAGAIN || e.GetError() == EWOULDBLOCK) continue;
            throw;
        }
        if (iSent <= 0) throw clXNetMiniEngine("clSocket::Send()");
        cpData += iSent;
        sizeData -= static_cast<size_t>(iSent);
    }
}

// Sends words already in wire order, rewriting their unsent part in place when a pause or a
// discard arrives. The length was announced to the receiver beforehand, so a cut cannot shorten
// the block: silence fills the rest and the stream stays in step. pBytes must start on a frame
// boundary.
void clNetMiniEngine::SendWordsGated(clSocket &Socket, unsigned char *pBytes, uint64_t uWords)
{
    const size_t sizeBytes = static_cast<size_t>(uWords) * 4;
    const size_t sizeFrame = static_cast<size_t>(uDeviceChannels) * 4;
    // Only PCM fades; the serial the words were made under.
    const bool bGated = !bSDM.load() && sizeFrame != 0;
    const uint32_t uSerial = DiscardSerial();
    // A push made while paused sends its fade-out: only a pause asked for later cuts.
    const bool bPausedAtStart = IsPaused();
    bool bCut = false;
    size_t sizeSent = 0;
    while (sizeSent < sizeBytes) {
        // Checked before each chunk, so the reaction comes as soon as the socket has taken the
        // previous one. bCut limits the rewrite to once per block; a second pass would fade
        // samples that are already faded.
        const bool bDiscarded = DiscardSerial() != uSerial;
        if (bGated && !bCut && (bDiscarded || (!bPausedAtStart && IsPaused()))) {
            // A pause or a discard while the words go out: from the next whole frame on,
            // the fade out and then silence; a pause holds what follows the fade for the
            // resume (a discard drops it).
            bCut = true;
            const uint64_t uFrames = sizeBytes / sizeFrame;
            // Rounded up, because a frame that is partly sent must finish with its own samples.
            // With 8-byte frames and 20 bytes sent, (20 + 7) / 8 = 3, so bytes 20 to 23 go out
            // unchanged and the fade starts at byte 24.
            const uint64_t uFirst = (sizeSent + sizeFrame - 1) / sizeFrame;
            const uint64_t uFade = static_cast<uint64_t>(
                std::max(1.0, std::round(kFadeSeconds * static_cast<double>(uDeviceRate))));
            // The fade is cut short when fewer frames are left. Of 1000 frames with the cut at 400
            // and a fade of 200, frames 400 to 599 fade, 600 to 999 become silence, and after a
            // pause those last 400 are what is held.
            const uint64_t uOut = uFirst < uFrames ? std::min(uFade, uFrames - uFirst) : 0;
            std::vector<int32_t> vecRest((uFrames - std::min(uFirst, uFrames)) * uDeviceChannels);
            for (size_t w = 0; w < vecRest.size(); w++) {
                const unsigned char *p = pBytes + uFirst * sizeFrame + 4 * w;
                // Back from wire order to native integers, since FadeWords calculates on sample
                // values; PutLE32 below restores the wire order.
                vecRest[w] = static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                                  static_cast<uint32_t>(p[3]) << 24);
            }
            if (!bDiscarded) {
                // Copied before the fade and the fill overwrite the samples. Nothing held earlier
                // is lost: a pause cuts only a push that began unpaused, and PushPCM emptied
                // vecHeldWords before sending that one.
                vecHeldWords.assign(vecRest.begin() +
                                        static_cast<ptrdiff_t>(uOut * uDeviceChannels),
                                    vecRest.end());
                bSendFadeIn = true;
                uSendFadePos = 0;
            }
            FadeWords(vecRest.data(), uOut, 0, false);
            std::fill(vecRest.begin() + static_cast<ptrdiff_t>(uOut * uDeviceChannels),
                      vecRest.end(), 0);
            for (size_t w = 0; w < vecRest.size(); w++)
                PutLE32(pBytes + uFirst * sizeFrame + 4 * w, static_cast<uint32_t>(vecRest[w]));
        }
        if (!Socket.WaitWrite(netminiengine_wait_limit()))
            throw clXNetMiniEngine("clSocket::WaitWrite()");
        const int iChunk = static_cast<int>(std::min<size_t>(
            sizeBytes - sizeSent, static_cast<size_t>(std::numeric_limits<int>::max())));
        int iSent = 0;
        try {
            iSent = Socket.Send(reinterpret_cast<const char *>(pBytes + sizeSent), iChunk,
                                MSG_DONTWAIT);
        } catch (const clXSocket &e) {
            if (e.GetError() == EAGAIN || e.GetError() == EWOULDBLOCK) continue;
            throw;
        }
        if (iSent <= 0) throw clXNetMiniEngine("clSocket::Send()");
        sizeSent += static_cast<size_t>(iSent);
    }
}

// Returns room for exactly sizeFrame bytes. The one buffer serves both stream formats, and both
// callers hold mutexEngine from filling it until it is sent.
void *clNetMiniEngine::FrameBuffer(size_t sizeFrame)
{
    // The frame buffer keeps its size while blocks keep theirs.
    if (static_cast<size_t>(allocSendFrame.GetSize()) != sizeFrame)
        return allocSendFrame.SetSize(sizeFrame);
    return allocSendFrame.GetPtr();
}

// Polls until the engine is active and throws once the limit has passed. A limit of 250 ms gives
// two sleeps, and one below 100 ms still gives one. The state is tested once more after the last
// sleep, before the throw.
void clNetMiniEngine::WaitForStart()
{
    // 100 sleeps of 100 ms at the full limit of 10 s.
    const uint32_t uSleeps = std::max<uint32_t>(1, netminiengine_wait_limit() / 100);
    for (uint32_t i = 0; !IsActive(); i++) {
        if (i == uSleeps) throw clException("engine not ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A stream frame is a 4-byte little-endian word count followed by the words, so 3 words make 16
// bytes. The lock covers the whole frame, keeping other holders of mutexEngine from writing
// between the count and its samples.
void clNetMiniEngine::SendStreamPCM(clSocket &Socket, const int32_t *pSamples, uint64_t uWords)
{
    clSafeMutex Lock(mutexEngine);
    try {
        const size_t sizeFrame = 4 + static_cast<size_t>(uWords) * 4;
        auto *pFrame = static_cast<unsigned char *>(FrameBuffer(sizeFrame));
        PutLE32(pFrame, static_cast<uint32_t>(uWords));
        PutWordsLE(pFrame + 4, pSamples, uWords);
        // The count goes out on its own so that SendWordsGated gets a buffer starting at the first
        // sample; its frame arithmetic would be off by the header otherwise.
        SendAll(Socket, pFrame, 4);
        SendWordsGated(Socket, pFrame + 4, uWords);
    } catch (const clException &e) {
        // A failure may leave a frame half sent, after which the receiver could not tell samples
        // from a count, so the engine stops. The qualified name selects the base class's Stop().
        // The exception then reaches the push, which logs it and returns false.
        clMiniEngine::Stop();
        throw clXNetMiniEngine(
            (std::string("clNetMiniEngine::SendStreamPCM(): ") + e.what()).c_str());
    }
}

// As SendStreamPCM, but the count is in bytes, and the data goes out without the pause and discard
// gate: scaling a bitstream's bytes would destroy it.
void clNetMiniEngine::SendStreamSDM(clSocket &Socket, const unsigned char *pBytes, uint64_t uBytes)
{
    clSafeMutex Lock(mutexEngine);
    try {
        const size_t sizeFrame = 4 + static_cast<size_t>(uBytes);
        auto *pFrame = static_cast<unsigned char *>(FrameBuffer(sizeFrame));
        PutLE32(pFrame, static_cast<uint32_t>(uBytes));
        std::memcpy(pFrame + 4, pBytes, static_cast<size_t>(uBytes));
        SendAll(Socket, pFrame, sizeFrame);
    } catch (const clException &e) {
        clMiniEngine::Stop();
        throw clXNetMiniEngine(
            (std::string("clNetMiniEngine::SendStreamSDM(): ") + e.what()).c_str());
    }
}

// Sends a "data" request as a line of XML, then the raw words. The words are not passed in: the
// caller must have put at least uWords of them into allocSendWords.
void clNetMiniEngine::SendData(clSocket &Socket, uint64_t uWords)
{
    clSafeMutex Lock(mutexEngine);
    try {
        clXmlElement *pOperation = nullptr;
        auto pRequest = MakeRequest("data", &pOperation);
        // Counts words over all device channels, not frames: 100 frames of 2 channels are
        // announced as 200.
        pOperation->SetAttribute("samples", std::to_string(uWords).c_str());
        clString strLine;
        pRequest->WriteString(strLine);
        strLine += "\n";
        if (!Socket.WaitWrite(netminiengine_wait_limit()))
            throw clXNetMiniEngine("clNetMiniEngine::SendRequest(): clSocket::WaitWrite()");
        SendAll(Socket, strLine.c_str(), strLine.GetLength());
        auto *pWords = static_cast<int32_t *>(allocSendWords.GetPtr());
        // Converts in place, so on a big-endian machine the buffer no longer holds native samples
        // afterwards. Whatever is to be kept from it must be copied before this call.
        PutWordsLE(pWords, pWords, uWords);
        SendWordsGated(Socket, reinterpret_cast<unsigned char *>(pWords), uWords);
    } catch (const clException &e) {
        clMiniEngine::Stop();
        throw clXNetMiniEngine((std::string("clNetMiniEngine::SendData(): ") + e.what()).c_str());
    }
}

// Decides what of a block is still wanted, moving the pointer and count past frames to be dropped.
// True means nothing is left to push. Both pushes call it first, before they look at the block's
// size.
bool clNetMiniEngine::ListenerDrops(const void *&vpSamples, uint64_t &uFrames)
{
    const bool bStale = TakeStaleStamp();
    const uint32_t uSerial = DiscardSerial();
    if (uSerial != uSendSeenDiscard) {
        // A Discard since the last push: what a pause held goes, and the frames the
        // chain still holds of the old position; what follows fades in.
        uSendSeenDiscard = uSerial;
        uSendDropItems = DiscardSkipItems();
        vecHeldWords.clear();
        bSendFadeIn = true;
        uSendFadePos = 0;
    }
    // Tested only after the discard was handled, so a stale block still resets the held words and
    // the fade. It is refused whole and not counted against uSendDropItems.
    if (bStale) return true;
    if (uSendDropItems > 0 && uChannels != 0) {
        // Items are single channel values. With 2 channels and 1000 items to drop, a push of 300
        // frames vanishes and leaves 400 items; the next 300 frames lose 200 and the remaining 100
        // are played.
        const uint64_t uDrop = std::min<uint64_t>(uFrames, uSendDropItems / uChannels);
        const size_t sizeItem = bSDM.load() ? 1 : 4;
        vpSamples = static_cast<const unsigned char *>(vpSamples) + uDrop * uChannels * sizeItem;
        uFrames -= uDrop;
        // Frames left over mean the drop is complete, so a remainder smaller than one frame is
        // cleared too.
        uSendDropItems = uFrames > 0 ? 0 : uSendDropItems - uDrop * uChannels;
    }
    return uFrames == 0;
}

// Applies a raised-cosine gain to native words. uFirst is the position within the fade, which lets
// one fade run on over several blocks; uFirst + uFrames must not exceed the fade's length, or the
// gain turns back.
void clNetMiniEngine::FadeWords(int32_t *pWords, uint64_t uFrames, uint64_t uFirst, bool bIn)
{
    const double dLength =
        std::max(1.0, std::round(kFadeSeconds * static_cast<double>(uDeviceRate)));
    for (uint64_t f = 0; f < uFrames; f++) {
        // The half-frame offset makes both directions symmetrical. For a length of 4 the fade-in
        // gains are about 0.04, 0.31, 0.69 and 0.96, and the fade-out has the same values
        // reversed.
        const double dCos = std::cos(M_PI * (static_cast<double>(uFirst + f) + 0.5) / dLength);
        const double dGain = bIn ? 0.5 - 0.5 * dCos : 0.5 + 0.5 * dCos;
        int32_t *pFrame = pWords + f * uDeviceChannels;
        for (uint32_t c = 0; c < uDeviceChannels; c++)
            pFrame[c] = static_cast<int32_t>(std::lround(static_cast<double>(pFrame[c]) * dGain));
    }
}

// Puts held words and the new block into allocSendWords, applies the fade that the pause state
// asks for, and sends. True also covers blocks that were dropped or held; false means an exception
// was logged.
bool clNetMiniEngine::PushPCM(const int32_t *pSamples, uint64_t uFrames)
{
    try {
        const void *vpSamples = pSamples;
        if (ListenerDrops(vpSamples, uFrames)) return true;
        pSamples = static_cast<const int32_t *>(vpSamples);
        const uint64_t uBlockWords =
            bDualWire ? (uFrames / 2) * uDeviceChannels : uFrames * uChannels;
        if (uBlockWords == 0) return true;
        // uFrames is tested by itself as well: within this limit, its product with a 32-bit
        // channel count cannot have wrapped in 64 bits.
        if (uFrames > kMaxWords || uBlockWords > kMaxWords)
            throw clXNetMiniEngine("block too large");
        WaitForStart();
        // What a pause held goes out first.
        const uint64_t uHeld = vecHeldWords.size();
        const uint64_t uWords = uHeld + uBlockWords;
        if (uWords > kMaxWords) throw clXNetMiniEngine("block too large");
        const auto lBytes = static_cast<int32_t>(uWords * 4);
        if (allocSendWords.GetSize() != lBytes) {
            allocSendWords.SetSize(lBytes, 64);
            allocSendWords.Lock();
        }
        auto *pAll = static_cast<int32_t *>(allocSendWords.GetPtr());
        if (uHeld > 0) std::memcpy(pAll, vecHeldWords.data(), static_cast<size_t>(uHeld) * 4);
        auto *pWords = pAll + uHeld;
        if (!bDualWire) {
            std::memcpy(pWords, pSamples, static_cast<size_t>(uBlockWords) * 4);
        } else {
            // Channel c of block frames 2j and 2j + 1 goes to device channels
            // 2c and 2c + 1 of device frame j; an odd last frame is dropped.
            const uint64_t uDeviceFrames = uFrames / 2;
            for (uint64_t j = 0; j < uDeviceFrames; j++)
                for (uint32_t c = 0; c < uChannels; c++) {
                    // With 2 channels, the block frames (L0 R0) and (L1 R1) become the one device
                    // frame L0 L1 R0 R1.
                    pWords[j * uDeviceChannels + 2 * c] = pSamples[(2 * j) * uChannels + c];
                    pWords[j * uDeviceChannels + 2 * c + 1] = pSamples[(2 * j + 1) * uChannels + c];
                }
        }
        const uint64_t uFade = static_cast<uint64_t>(
            std::max(1.0, std::round(kFadeSeconds * static_cast<double>(uDeviceRate))));
        const uint64_t uDeviceFrames = uDeviceChannels != 0 ? uWords / uDeviceChannels : 0;
        uint64_t uSendWords = uWords;
        if (IsPaused()) {
            // During a pause, bSendFadeIn set means that the sound has already been faded out.
            // Each further push then stores the old held words and its own block together, in
            // order.
            if (bSendFadeIn) {
                // Silent already: everything is held.
                vecHeldWords.assign(pAll, pAll + uWords);
                return true;
            }
            // The fade out, then the rest held for the resume.
            const uint64_t uOut = std::min(uFade, uDeviceFrames);
            uSendWords = uOut * uDeviceChannels;
            vecHeldWords.assign(pAll + uSendWords, pAll + uWords);
            FadeWords(pAll, uOut, 0, false);
            bSendFadeIn = true;
            uSendFadePos = 0;
            if (uSendWords == 0) return true;
        } else {
            // The held words are already in pAll. They must be cleared before the send, because
            // SendWordsGated may fill the vector again if a pause arrives.
            vecHeldWords.clear();
            if (bSendFadeIn) {
                // A fade-in can span pushes: for a fade of 480 frames, pushes of 200 take 200, 200
                // and then 80. The inner min keeps the unsigned subtraction from wrapping if the
                // fade has become shorter than the position reached.
                const uint64_t uIn = std::min(uFade - std::min(uSendFadePos, uFade), uDeviceFrames);
                FadeWords(pAll, uIn, uSendFadePos, true);
                uSendFadePos += uIn;
                if (uSendFadePos >= uFade) bSendFadeIn = false;
            }
        }
        if (bStreamPCM)
            SendStreamPCM(sockControl, pAll, uSendWords);
        else
            SendData(sockControl, uSendWords);
        return true;
    } catch (const clException &e) {
        g_LogFile.Log('!', (std::string("clNetMiniEngine::PushPCM(): ") + e.what()).c_str());
        return false;
    }
}

// uCount is in byte frames, one byte per channel. Only whole groups are sent; the rest waits in
// vecSDMRemainder, so block sizes need not be multiples of a DoP frame.
bool clNetMiniEngine::PushSDM(const unsigned char *pBytes, uint64_t uCount)
{
    try {
        // A bitstream has no fade: a discard only drops.
        const void *vpBytes = pBytes;
        if (ListenerDrops(vpBytes, uCount)) return true;
        pBytes = static_cast<const unsigned char *>(vpBytes);
        // ListenerDrops may just have set this, so it is cleared after that call.
        bSendFadeIn = false;
        if (uCount == 0) return true;
        if (uCount > kMaxWords / (uChannels == 0 ? 1 : uChannels))
            throw clXNetMiniEngine("block too large");
        // The byte frames kept from the last push go in front of this one's;
        // what lies beyond the last whole DoP frame is kept for the next.
        const uint64_t uTotal = uSDMRemainderFrames + uCount;
        const size_t sizeFrame = uChannels;
        if (uTotal < 4) {
            vecSDMRemainder.insert(vecSDMRemainder.end(), pBytes, pBytes + uCount * sizeFrame);
            uSDMRemainderFrames = static_cast<uint32_t>(uTotal);
            return true;
        }
        // A dual-wire DoP frame takes four byte frames, a single-wire one two. Of 11 frames, dual
        // wire uses 8 and keeps 3; single wire uses 10 and keeps 1.
        const uint64_t uUsable =
            bDualWire ? uTotal & ~static_cast<uint64_t>(3) : uTotal & ~static_cast<uint64_t>(1);
        const unsigned char *pBlock = pBytes;
        if (uSDMRemainderFrames > 0) {
            vecSDMJoined.assign(vecSDMRemainder.begin(), vecSDMRemainder.end());
            // At most 3 frames are kept and at least 4 are usable here, so the subtraction cannot
            // wrap. With 3 kept and 8 new on dual wire, 5 new frames join the kept ones and the
            // last 3 stay behind.
            vecSDMJoined.insert(vecSDMJoined.end(), pBytes,
                                pBytes + (uUsable - uSDMRemainderFrames) * sizeFrame);
            pBlock = vecSDMJoined.data();
        }
        const uint64_t uLeft = uTotal - uUsable;
        // Overwrites the old remainder, which is why it was copied to vecSDMJoined first.
        vecSDMRemainder.assign(pBytes + (uCount - uLeft) * sizeFrame, pBytes + uCount * sizeFrame);
        uSDMRemainderFrames = static_cast<uint32_t>(uLeft);

        WaitForStart();
        if (bStreamSDM) {
            SendStreamSDM(sockControl, pBlock, uUsable * uChannels);
        } else if (iPackSDM == 1) {
            const uint64_t uDoPFrames = bDualWire ? uUsable / 4 : uUsable / 2;
            const uint64_t uWords = uDoPFrames * uDeviceChannels;
            const auto lBytes = static_cast<int32_t>(uWords * 4);
            if (allocSendWords.GetSize() != lBytes) {
                allocSendWords.SetSize(lBytes, 64);
                allocSendWords.Lock();
            }
            auto *pWords = static_cast<uint32_t *>(allocSendWords.GetPtr());
            const uint8_t uMarkers[2] = {static_cast<uint8_t>(bDualWire ? 0x06 : 0x05),
                                         static_cast<uint8_t>(bDualWire ? 0xF9 : 0xFA)};
            for (uint64_t f = 0; f < uDoPFrames; f++) {
                // One marker serves all channels of a frame, and the two values alternate from
                // frame to frame. uSendDoPPhase outlives the call, so the alternation carries on
                // across pushes; a DoP receiver recognises the format by it.
                const uint8_t uMarker = uMarkers[uSendDoPPhase];
                for (uint32_t c = 0; c < uChannels; c++) {
                    if (!bDualWire) {
                        pWords[f * uDeviceChannels + c] =
                            DoPWord(uMarker, pBlock[(2 * f) * uChannels + c],
                                    pBlock[(2 * f + 1) * uChannels + c]);
                    } else {
                        // Of four successive bytes of a channel, the first two go to its even
                        // device channel and the last two to the odd one: 11 22 33 44 (hex)
                        // becomes 0x06112200 and 0x06334400 in the first phase.
                        pWords[f * uDeviceChannels + 2 * c] =
                            DoPWord(uMarker, pBlock[(4 * f) * uChannels + c],
                                    pBlock[(4 * f + 1) * uChannels + c]);
                        pWords[f * uDeviceChannels + 2 * c + 1] =
                            DoPWord(uMarker, pBlock[(4 * f + 2) * uChannels + c],
                                    pBlock[(4 * f + 3) * uChannels + c]);
                    }
                }
                uSendDoPPhase ^= 1;
            }
            SendData(sockControl, uWords);
        }
        return true;
    } catch (const clException &e) {
        g_LogFile.Log('!', (std::string("clNetMiniEngine::PushSDM(): ") + e.what()).c_str());
        return false;
    }
}
