// Tests of the audio path against the simulated endpoint's recorder: stream
// frames and "data" operations compared bit for bit, dual-wire order, DoP
// words and their markers, the kept SDM remainder, and pushes that meet a
// slow, stalled or closing endpoint.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"
#include "tests/support/net_session.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point tStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tStart).count();
}

struct ShortLimit {
    explicit ShortLimit(uint32_t uMs) { netminiengine_set_wait_limit(uMs); }
    ~ShortLimit() { netminiengine_set_wait_limit(10000); }
};

// Little-endian words of a byte string.
std::vector<int32_t> Words(const std::string &strBytes)
{
    std::vector<int32_t> vecWords(strBytes.size() / 4);
    for (size_t i = 0; i < vecWords.size(); i++) {
        const auto *p = reinterpret_cast<const unsigned char *>(strBytes.data() + 4 * i);
        vecWords[i] =
            static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    }
    return vecWords;
}

std::vector<int32_t> Ramp(size_t uCount, int32_t iStart = 1)
{
    std::vector<int32_t> vec(uCount);
    for (size_t i = 0; i < uCount; i++)
        vec[i] = iStart + static_cast<int32_t>(i) * 65537 - (i % 3 == 0 ? 1 << 30 : 0);
    return vec;
}

// Waits for the recorder to hold cbAudio bytes of audio on the last connection.
SimEndpoint::Connection Audio(NetSession &S, size_t cbAudio)
{
    S.Endpoint().WaitUntil([&](const std::vector<SimEndpoint::Connection> &vec) {
        return !vec.empty() && vec.back().cbAudio >= cbAudio;
    });
    return S.Endpoint().Connections().back();
}

// The system call the thread of the process sleeps in; -1 when it runs.
long SleepingCall(pid_t hThread)
{
    std::ifstream File("/proc/self/task/" + std::to_string(hThread) + "/syscall");
    std::string strFirst;
    File >> strFirst;
    return strFirst.empty() || strFirst == "running" ? -1 : std::atol(strFirst.c_str());
}

// poll() and ppoll(); some systems have only the latter.
bool IsPollCall(long lCall)
{
#ifdef SYS_poll
    if (lCall == SYS_poll) return true;
#endif
    return lCall == SYS_ppoll;
}

// True when the peer's receive window is closed: bytes wait to be sent while
// none is in flight (every byte sent was acknowledged). cbQueued receives the
// bytes the socket holds.
bool PeerWindowClosed(int hSocket, int &cbQueued)
{
    int cbUnsent = 0;
    if (ioctl(hSocket, SIOCOUTQ, &cbQueued) != 0 || ioctl(hSocket, SIOCOUTQNSD, &cbUnsent) != 0)
        return false;
    return cbUnsent > 0 && cbUnsent == cbQueued;
}

// Waits up to iMs until a push hangs for good: the endpoint's receive window
// is closed (and stays so over two looks), and the pushing thread sleeps in
// the poll() of its wait for room, which then can only end by the wait limit.
// False when the time is up or bPushEnded came first.
bool WaitForHangingPush(int hClient, const std::atomic<pid_t> &hPusher,
                        const std::atomic<bool> &bPushEnded, int iMs)
{
    const auto tEnd = Clock::now() + std::chrono::milliseconds(iMs);
    for (; Clock::now() < tEnd && !bPushEnded;
         std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
        int cbFirst = 0, cbSecond = 0;
        if (hPusher == 0 || !PeerWindowClosed(hClient, cbFirst)) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long lCall = SleepingCall(hPusher);
        if (IsPollCall(lCall) && PeerWindowClosed(hClient, cbSecond) && cbSecond == cbFirst)
            return true;
    }
    return false;
}

} // namespace

TEST(NetStreaming, APCMStreamFrameCarriesTheBlockBitForBit)
{
    NetSession S(NetFormat(44100, 32, 2, "pcm=\"1\""));
    S.Init();
    S.StartAt(false, 44100);
    const auto vecBlock = Ramp(4704 * 2);
    ASSERT_TRUE(S.Engine().PushPCM(vecBlock.data(), 4704));
    const auto C = Audio(S, 37632);
    ASSERT_EQ(C.vecFrames.size(), 1U);
    EXPECT_EQ(C.vecFrames[0].size(), 37632U); // N = 9408 words
    EXPECT_EQ(Words(C.vecFrames[0]), vecBlock);
    EXPECT_EQ(C.iEndFrames, 0);
}

// The listener's controls on the sending side: a push while paused sends a 5 ms
// raised-cosine fade-out and holds the rest, which the first push after the resume
// sends faded in; a block stamped before a discard is not sent, nor the frames the
// discard skips, and what follows fades in. Every other word goes out as it came.
TEST(NetStreaming, PauseAndDiscardFadeOnTheSendingSideAndLoseNothing)
{
    for (bool bStream : {true, false}) {
        SCOPED_TRACE(bStream);
        NetSession S(NetFormat(44100, 32, 2, bStream ? "pcm=\"1\"" : ""));
        S.Init();
        S.StartAt(false, 44100);
        clNetMiniEngine &E = S.Engine();
        constexpr uint64_t kFrames = 1000;
        constexpr uint64_t kFade = 221; // 5 ms at 44.1 kHz
        const auto A = Ramp(kFrames * 2, 1), B = Ramp(kFrames * 2, 7), C = Ramp(kFrames * 2, 11),
                   D = Ramp(kFrames * 2, 13), F = Ramp(kFrames * 2, 17);
        ASSERT_TRUE(E.PushPCM(A.data(), kFrames));
        E.SetPaused(true);
        ASSERT_TRUE(E.PushPCM(B.data(), kFrames));
        E.SetPaused(false);
        ASSERT_TRUE(E.PushPCM(C.data(), kFrames));
        E.StampBlock();
        E.Discard(100);
        ASSERT_TRUE(E.PushPCM(D.data(), kFrames)); // made before the discard: dropped
        ASSERT_TRUE(E.PushPCM(F.data(), kFrames)); // its first 100 frames skipped
        const size_t sizeWords = (kFrames * 4 - 100) * 2;
        const auto Conn = Audio(S, sizeWords * 4);
        std::vector<int32_t> vecSent;
        if (bStream) {
            for (const std::string &strFrame : Conn.vecFrames) {
                const std::vector<int32_t> v = Words(strFrame);
                vecSent.insert(vecSent.end(), v.begin(), v.end());
            }
        } else {
            vecSent = Words(Conn.strData);
        }
        ASSERT_EQ(vecSent.size(), sizeWords);
        // What was to be heard, and the gain each frame was to carry.
        std::vector<int32_t> vecWanted;
        std::vector<double> vecGain;
        const auto Add = [&](const std::vector<int32_t> &v, uint64_t uFrom, uint64_t uTo,
                             const std::function<double(uint64_t)> &fnGain) {
            for (uint64_t f = uFrom; f < uTo; f++) {
                vecWanted.push_back(v[2 * f]);
                vecWanted.push_back(v[2 * f + 1]);
                vecGain.push_back(fnGain(f - uFrom));
            }
        };
        const auto Out = [](uint64_t k) {
            return 0.5 + 0.5 * std::cos(M_PI * (double(k) + 0.5) / double(kFade));
        };
        const auto In = [](uint64_t k) {
            return k < kFade ? 0.5 - 0.5 * std::cos(M_PI * (double(k) + 0.5) / double(kFade)) : 1.0;
        };
        const auto Whole = [](uint64_t) { return 1.0; };
        Add(A, 0, kFrames, Whole);
        Add(B, 0, kFade, Out);
        Add(B, kFade, kFrames, In); // held, sent at the resume in front of C
        Add(C, 0, kFrames, Whole);
        Add(F, 100, kFrames, In);
        for (size_t w = 0; w < sizeWords; w++) {
            const double dGain = vecGain[w / 2];
            if (dGain == 1.0) {
                ASSERT_EQ(vecSent[w], vecWanted[w]) << w;
            } else {
                ASSERT_NEAR(vecSent[w], std::lround(vecWanted[w] * dGain), 1.0) << w;
            }
        }
    }
}

// A pause while a block goes out (the endpoint's buffer full, the push waiting for
// room): the rest of the block fades out from the next whole frame and is silence
// after the fade; the resume's push sends what followed the fade, faded in.
TEST(NetStreaming, APauseWhileABlockGoesOutFadesTheRestAndTheResumeGoesOnAfterTheFade)
{
    std::atomic<bool> bHold{false};
    SimEndpoint::Script Held;
    Held.fnHoldReading = [&bHold] { return bHold.load(); };
    NetSession S(NetFormat(44100, 32, 2, "pcm=\"1\""), Held);
    S.Init(2, 100);
    S.StartAt(false, 44100);
    clNetMiniEngine &E = S.Engine();
    constexpr uint64_t kFade = 221;
    const uint64_t uBig = 44100 * 20; // far more than the sockets hold
    // Distinct words at half of full scale or below, none 0.
    std::vector<int32_t> B(uBig * 2);
    for (size_t w = 0; w < B.size(); w++)
        B[w] =
            (static_cast<int32_t>((static_cast<uint32_t>(w) * 2654435761u) >> 2) - (1 << 29)) | 1;
    const auto C = Ramp(1000 * 2, 11);
    const int hClient = S.ClientDescriptor();
    ASSERT_GE(hClient, 0);
    bHold = true;
    std::atomic<bool> bEnded{false}, bPushed{false};
    std::atomic<pid_t> hPusher{0};
    std::thread Pusher([&] {
        hPusher = gettid();
        bPushed = E.PushPCM(B.data(), uBig);
        bEnded = true;
    });
    const bool bHanging = WaitForHangingPush(hClient, hPusher, bEnded, 10000);
    E.SetPaused(true);
    bHold = false;
    Pusher.join();
    ASSERT_TRUE(bHanging);
    ASSERT_TRUE(bPushed.load());
    E.SetPaused(false);
    ASSERT_TRUE(E.PushPCM(C.data(), 1000));
    const auto Conn = Audio(S, (uBig + 1000) * 8);
    ASSERT_EQ(Conn.vecFrames.size(), 2u);
    const std::vector<int32_t> vecB = Words(Conn.vecFrames[0]);
    const std::vector<int32_t> vecC = Words(Conn.vecFrames[1]);
    ASSERT_EQ(vecB.size(), B.size());
    // The cut: the first frame that differs; what the sockets held went out as it was.
    uint64_t uCut = 0;
    while (uCut < uBig && vecB[2 * uCut] == B[2 * uCut] && vecB[2 * uCut + 1] == B[2 * uCut + 1])
        uCut++;
    ASSERT_GT(uCut, 0u);
    ASSERT_LT(uCut + kFade, uBig);
    std::printf("cut after %.2f s of the block\n", double(uCut) / 44100);
    for (uint64_t f = uCut; f < uBig; f++)
        for (uint32_t c = 0; c < 2; c++) {
            const uint64_t k = f - uCut;
            const double dGain =
                k < kFade ? 0.5 + 0.5 * std::cos(M_PI * (double(k) + 0.5) / kFade) : 0.0;
            ASSERT_NEAR(vecB[2 * f + c], std::lround(B[2 * f + c] * dGain), 1.0) << f;
        }
    // The resume: the block on after the fade, faded in, then C as it came.
    const uint64_t uHeld = uBig - uCut - kFade;
    ASSERT_EQ(vecC.size(), (uHeld + 1000) * 2);
    for (uint64_t f = 0; f < uHeld + 1000; f++)
        for (uint32_t c = 0; c < 2; c++) {
            const int32_t lWanted =
                f < uHeld ? B[2 * (uCut + kFade + f) + c] : C[2 * (f - uHeld) + c];
            const double dGain =
                f < kFade ? 0.5 - 0.5 * std::cos(M_PI * (double(f) + 0.5) / kFade) : 1.0;
            if (dGain == 1.0) {
                ASSERT_EQ(vecC[2 * f + c], lWanted) << f;
            } else {
                ASSERT_NEAR(vecC[2 * f + c], std::lround(lWanted * dGain), 1.0) << f;
            }
        }
}

TEST(NetStreaming, DualWirePCMIsReInterleavedAndAnOddFrameDropped)
{
    for (bool bStream : {true, false}) {
        SCOPED_TRACE(bStream);
        NetSession S(NetFormat(22050, 32, 4, bStream ? "pcm=\"1\"" : ""));
        S.Settings.SetAttribute("dualwire", "1");
        S.Init();
        S.StartAt(false, 44100);
        // 5 frames of 2 channels: L0 R0 L1 R1 ... L4 R4.
        const std::vector<int32_t> vecBlock = {10, 20, 11, 21, 12, 22, 13, 23, 14, 24};
        ASSERT_TRUE(S.Engine().PushPCM(vecBlock.data(), 5));
        const auto C = Audio(S, 8 * 4);
        const std::vector<int32_t> vecWant = {10, 11, 20, 21, 12, 13, 22, 23};
        if (bStream) {
            ASSERT_EQ(C.vecFrames.size(), 1U);
            EXPECT_EQ(Words(C.vecFrames[0]), vecWant);
        } else {
            EXPECT_EQ(Words(C.strData), vecWant);
            EXPECT_EQ(C.vecRequests.back().mapAttributes.at("samples"), "8");
        }
    }
}

TEST(NetStreaming, DataOperationsCarryTheirWordCountAndTheWords)
{
    NetSession S(NetFormat(48000, 32, 2));
    S.Init();
    S.StartAt(false, 48000);
    const auto vecA = Ramp(6), vecB = Ramp(10, -7);
    ASSERT_TRUE(S.Engine().PushPCM(vecA.data(), 3));
    ASSERT_TRUE(S.Engine().PushPCM(vecB.data(), 5));
    const auto C = Audio(S, 64);
    ASSERT_EQ(C.vecRequests.size(), 5U);
    EXPECT_EQ(C.vecRequests[3].strLine,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><operation samples=\"6\" "
              "type=\"data\"/></xml>");
    EXPECT_EQ(C.vecRequests[4].mapAttributes.at("samples"), "10");
    std::vector<int32_t> vecWant = vecA;
    vecWant.insert(vecWant.end(), vecB.begin(), vecB.end());
    EXPECT_EQ(Words(C.strData), vecWant);
}

TEST(NetStreaming, DoPWordsCarryAlternatingMarkersAcrossPushesAndStreams)
{
    for (bool bDual : {false, true}) {
        SCOPED_TRACE(bDual);
        NetSession S(bDual ? NetFormat(88200, 24, 4) : NetFormat(176400, 24, 2));
        S.Settings.SetAttribute("pack_sdm", "1");
        S.Settings.SetAttribute("dualwire", bDual ? "1" : "0");
        S.Init();
        S.StartAt(true, 2822400);
        // 4 byte frames of 2 channels: channel 0 bytes 0x10.., channel 1 0x20..
        const unsigned char ucBlock[8] = {0x10, 0x20, 0x11, 0x21, 0x12, 0x22, 0x13, 0x23};
        ASSERT_TRUE(S.Engine().PushSDM(ucBlock, 4));
        ASSERT_TRUE(S.Engine().PushSDM(ucBlock, 4));
        const auto C = Audio(S, 32);
        const auto vecWords = Words(C.strData);
        ASSERT_EQ(vecWords.size(), 8U);
        EXPECT_EQ(C.vecRequests[3].mapAttributes.at("samples"), "4");
        auto W = [](uint32_t uMarker, uint32_t uA, uint32_t uB) {
            return static_cast<int32_t>(uMarker << 24 | uA << 16 | uB << 8);
        };
        std::vector<int32_t> vecWant;
        if (!bDual)
            vecWant = {W(0x05, 0x10, 0x11), W(0x05, 0x20, 0x21), W(0xFA, 0x12, 0x13),
                       W(0xFA, 0x22, 0x23), W(0x05, 0x10, 0x11), W(0x05, 0x20, 0x21),
                       W(0xFA, 0x12, 0x13), W(0xFA, 0x22, 0x23)};
        else
            vecWant = {W(0x06, 0x10, 0x11), W(0x06, 0x12, 0x13), W(0x06, 0x20, 0x21),
                       W(0x06, 0x22, 0x23), W(0xF9, 0x10, 0x11), W(0xF9, 0x12, 0x13),
                       W(0xF9, 0x20, 0x21), W(0xF9, 0x22, 0x23)};
        EXPECT_EQ(vecWords, vecWant);
        // An odd number of DoP frames leaves the phase at 1, and the next
        // stream goes on from there.
        const unsigned char ucSix[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_TRUE(S.Engine().PushSDM(ucSix, bDual ? 4 : 6));
        EXPECT_EQ(S.Engine().uSendDoPPhase, 1U);
        S.Engine().Stop();
        S.StartAt(true, 2822400);
        ASSERT_TRUE(S.Engine().PushSDM(ucBlock, 4));
        const size_t cbBefore = bDual ? 32 + 16 : 32 + 24;
        const auto C2 = Audio(S, cbBefore + 16);
        const auto vecNext = Words(C2.strData.substr(cbBefore));
        ASSERT_EQ(vecNext.size(), 4U);
        EXPECT_EQ(static_cast<uint32_t>(vecNext[0]) >> 24, bDual ? 0xF9U : 0xFAU);
    }
}

TEST(NetStreaming, SDMStreamFramesCarryTheBytesAndTheRemainderIsKept)
{
    NetSession S(NetFormat(2822400, 1, 2, "dsd=\"1\" sdm=\"1\""));
    S.Init();
    S.StartAt(true, 2822400);
    // Pushes of 7 bytes per channel: 6 go out, the seventh waits for the next push.
    std::vector<unsigned char> vecAll;
    for (int iPush = 0; iPush < 4; iPush++) {
        std::vector<unsigned char> vecBlock(14);
        for (size_t i = 0; i < vecBlock.size(); i++)
            vecBlock[i] = static_cast<unsigned char>(iPush * 14 + i);
        vecAll.insert(vecAll.end(), vecBlock.begin(), vecBlock.end());
        ASSERT_TRUE(S.Engine().PushSDM(vecBlock.data(), 7));
    }
    // 28 byte frames pushed, all of them sent: 6 + 8 + 6 + 8.
    const auto C = Audio(S, 56);
    ASSERT_EQ(C.vecFrames.size(), 4U);
    EXPECT_EQ(C.vecFrames[0].size(), 12U);
    EXPECT_EQ(C.vecFrames[1].size(), 16U);
    std::string strSent;
    for (const auto &F : C.vecFrames)
        strSent += F;
    EXPECT_EQ(strSent, std::string(vecAll.begin(), vecAll.end()));
    // A push below 4 byte frames is kept too.
    const unsigned char ucSmall[6] = {200, 201, 202, 203, 204, 205};
    ASSERT_TRUE(S.Engine().PushSDM(ucSmall, 3));
    ASSERT_TRUE(S.Engine().PushSDM(ucSmall, 1));
    const auto C2 = Audio(S, 64);
    ASSERT_EQ(C2.vecFrames.size(), 5U);
    EXPECT_EQ(C2.vecFrames[4], std::string("\xc8\xc9\xca\xcb\xcc\xcd\xc8\xc9", 8));
}

TEST(NetStreaming, EmptyBlocksSendNothingEvenWhileStopped)
{
    NetSession S(NetFormat(22050, 32, 4, "pcm=\"1\""));
    S.Settings.SetAttribute("dualwire", "1");
    S.Init();
    const int32_t iFrame[2] = {1, 2};
    const auto tStart = Clock::now();
    EXPECT_TRUE(S.Engine().PushPCM(iFrame, 0));
    EXPECT_TRUE(S.Engine().PushPCM(iFrame, 1));
    EXPECT_TRUE(S.Engine().PushSDM(nullptr, 0));
    EXPECT_LT(MsSince(tStart), 50);
    S.StartAt(false, 44100);
    EXPECT_TRUE(S.Engine().PushPCM(iFrame, 1));
    const size_t cbAfterStart = S.Last(3).strBytes.size();
    S.Engine().Stop();
    const auto C = S.Last(4);
    EXPECT_TRUE(C.vecFrames.empty());
    EXPECT_EQ(C.strBytes.substr(cbAfterStart, 4), std::string(4, '\0')); // only the end frame
}

TEST(NetStreaming, ASlowEndpointReceivesEveryByteInOrder)
{
    SimEndpoint::Script Slow;
    Slow.iReadDelayMs = 2;
    NetSession S(NetFormat(44100, 32, 2, "pcm=\"1\""), Slow);
    S.Init(2, 100);
    S.StartAt(false, 44100);
    std::vector<int32_t> vecAll;
    for (int iPush = 0; iPush < 20; iPush++) {
        const auto vecBlock = Ramp(4704 * 2, iPush * 1000);
        vecAll.insert(vecAll.end(), vecBlock.begin(), vecBlock.end());
        ASSERT_TRUE(S.Engine().PushPCM(vecBlock.data(), 4704));
    }
    const auto C = Audio(S, vecAll.size() * 4);
    std::string strSent;
    for (const auto &F : C.vecFrames)
        strSent += F;
    EXPECT_EQ(Words(strSent), vecAll);
}

TEST(NetStreaming, AStalledEndpointFailsThePushWithinTheLimitAndStopReturns)
{
    ShortLimit Limit(500);
    LogCapture Log;
    SimEndpoint::Script Stalled;
    Stalled.bStopReadingAfterStart = true;
    NetSession S(NetFormat(44100, 32, 2, "pcm=\"1\""), Stalled);
    S.Init(2, 100);
    S.StartAt(false, 44100);
    const int hClient = S.ClientDescriptor();
    ASSERT_GE(hClient, 0);
    const auto vecBlock = Ramp(4704 * 2);
    std::atomic<bool> bFailed{false};
    std::atomic<pid_t> hPusher{0};
    std::thread Pusher([&] {
        hPusher = gettid();
        for (int i = 0; i < 10000 && !bFailed; i++)
            if (!S.Engine().PushPCM(vecBlock.data(), 4704)) bFailed = true;
    });
    // Stop from another thread while a push hangs on the endpoint.
    const bool bHanging = WaitForHangingPush(hClient, hPusher, bFailed, 10000);
    const auto tStop = Clock::now();
    try {
        S.Engine().Stop();
    } catch (const std::exception &) {
    }
    EXPECT_LT(MsSince(tStop), 1600);
    Pusher.join();
    ASSERT_TRUE(bHanging) << (bFailed ? "a push failed before it was seen hanging"
                                      : "the pushes never filled the connection");
    EXPECT_TRUE(bFailed);
    EXPECT_LT(MsSince(tStop), 3000);
    EXPECT_FALSE(S.Engine().IsActive());
    EXPECT_EQ(
        count_log_lines(Log, '!', "clNetMiniEngine::PushPCM(): clNetMiniEngine::SendStreamPCM(): "),
        1)
        << log_text(Log);
}

TEST(NetStreaming, APushBeforeStartWaitsThenFailsAndACloseMidStreamFailsThePush)
{
    ShortLimit Limit(500);
    {
        LogCapture Log;
        NetSession S(NetFormat(44100, 32, 2));
        S.Init();
        const int32_t iFrame[2] = {1, 2};
        const auto tStart = Clock::now();
        EXPECT_FALSE(S.Engine().PushPCM(iFrame, 1));
        EXPECT_GE(MsSince(tStart), 450);
        EXPECT_TRUE(Log.Has('!', "clNetMiniEngine::PushPCM(): engine not ready"));
    }
    {
        SimEndpoint::Script Closing;
        Closing.cbCloseAfterAudio = 37632;
        NetSession S(NetFormat(44100, 32, 2, "pcm=\"1\""), Closing);
        S.Init();
        S.StartAt(false, 44100);
        const auto vecBlock = Ramp(4704 * 2);
        bool bFailed = false;
        for (int i = 0; i < 200 && !bFailed; i++)
            bFailed = !S.Engine().PushPCM(vecBlock.data(), 4704);
        EXPECT_TRUE(bFailed);
        EXPECT_FALSE(S.Engine().IsActive());
    }
}
