// Tests of the handshake against the simulated endpoint: verified digests,
// refused, cut and stalled challenges, and missing contexts.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "outputs/net/net_test_hooks.h"
#include "outputs/net/netminiengine.h"
#include "tests/support/net_fixture.h"
#include "tests/support/sim_endpoint.h"

namespace {

// A socket connected to the endpoint on loopback.
void ConnectTo(clSocket &Socket, const SimEndpoint &Endpoint)
{
    Socket.Create(AF_INET, SOCK_STREAM, 0);
    // ASSERT needs a function returning void, and on failure it ends only this helper, not the
    // test that called it.
    ASSERT_TRUE(Socket.Connect(clSocketAddrIPv4("127.0.0.1", Endpoint.Port()), 1000));
}

// A full challenge is 16 bytes. The cut and stalled scripts pass a smaller count to stop part way.
SimEndpoint::Script ChallengeScript(SimEndpoint::Script::Challenge eChallenge, size_t cbSent = 16)
{
    SimEndpoint::Script Script;
    Script.eChallenge = eChallenge;
    Script.cbChallenge = cbSent;
    return Script;
}

} // namespace

TEST(Handshake, TheEndpointVerifiesAHundredDigestsEachWithItsOwnRandomValue)
{
    TestEndpointKey Key;
    clNetMiniEngine Engine;
    SimEndpoint Endpoint(test_endpoint_key(), {});
    std::set<std::vector<uint8_t>> setRandom;
    for (int i = 0; i < 100; i++) {
        clSocket Socket;
        ConnectTo(Socket, Endpoint);
        ASSERT_TRUE(Engine.Handshake(Socket)) << i;
    }
    // Handshake() returns once its answer is sent, while the endpoint may still be reading.
    // Without this wait, Stop() could come before the last digests are checked.
    ASSERT_TRUE(Endpoint.WaitUntil([](const std::vector<SimEndpoint::Connection> &vec) {
        size_t uAnswered = 0;
        for (const auto &C : vec)
            uAnswered += C.bAnswered;
        return uAnswered == 100;
    }));
    Endpoint.Stop();
    const auto vecConnections = Endpoint.Connections();
    ASSERT_EQ(vecConnections.size(), 100U);
    for (const auto &C : vecConnections) {
        EXPECT_TRUE(C.bVerified);
        setRandom.insert(C.vecRandom);
    }
    // The set drops duplicates, so 100 entries mean that no random value was used twice.
    EXPECT_EQ(setRandom.size(), 100U);
}

TEST(Handshake, AWrongKeyIsRefusedByTheEndpoint)
{
    // The client reads this key from its file while the endpoint is given test_endpoint_key(), so
    // the digests cannot agree.
    TestEndpointKey Key("00112233445566778899aabbccddeeff\n");
    clNetMiniEngine Engine;
    SimEndpoint Endpoint(test_endpoint_key(), {});
    clSocket Socket;
    ConnectTo(Socket, Endpoint);
    EXPECT_TRUE(Engine.Handshake(Socket)); // all bytes were sent
    // A true result says only that the client finished its part. The endpoint's verdict is found
    // in bVerified alone, and only after it has read the answer.
    ASSERT_TRUE(Endpoint.WaitUntil([](const std::vector<SimEndpoint::Connection> &vec) {
        return vec.size() == 1 && vec[0].bAnswered;
    }));
    Socket.Close();
    Endpoint.Stop();
    ASSERT_EQ(Endpoint.Connections().size(), 1U);
    EXPECT_TRUE(Endpoint.Connections()[0].bAnswered);
    EXPECT_FALSE(Endpoint.Connections()[0].bVerified);
}

TEST(Handshake, ChallengesTheClientRefusesOrAccepts)
{
    TestEndpointKey Key;
    clNetMiniEngine Engine;
    // The first case has the right length but fails the checksum, the zero challenge passes it,
    // and the last two end before 16 bytes have arrived.
    struct Case {
        const char *cpName;
        SimEndpoint::Script::Challenge eChallenge;
        size_t cbSent;
        bool bResult;
    } const kCases[] = {
        {"checksum one off", SimEndpoint::Script::kBadChecksum, 16, false},
        {"sixteen zero bytes", SimEndpoint::Script::kZero, 16, true},
        {"closed after 10 bytes", SimEndpoint::Script::kCut, 10, false},
        {"closed before any byte", SimEndpoint::Script::kCut, 0, false},
    };
    for (const Case &C : kCases) {
        SCOPED_TRACE(C.cpName);
        SimEndpoint Endpoint(test_endpoint_key(), ChallengeScript(C.eChallenge, C.cbSent));
        clSocket Socket;
        ConnectTo(Socket, Endpoint);
        // Starts as the opposite of the expected value, so that an exception from Handshake()
        // cannot leave a result that happens to match.
        bool bResult = !C.bResult;
        EXPECT_NO_THROW(bResult = Engine.Handshake(Socket));
        EXPECT_EQ(bResult, C.bResult);
        // Only an accepted challenge is answered; in the other cases there is no answer to wait
        // for.
        if (C.bResult) {
            ASSERT_TRUE(Endpoint.WaitUntil(
                [](const std::vector<SimEndpoint::Connection> &vec) { return vec[0].bAnswered; }));
        }
        Socket.Close();
        Endpoint.Stop();
        ASSERT_EQ(Endpoint.Connections().size(), 1U);
        const SimEndpoint::Connection Conn = Endpoint.Connections()[0];
        EXPECT_EQ(Conn.bVerified, C.bResult);
        // A refused challenge must be noticed before the client sends anything, so the endpoint
        // has to have received no bytes at all.
        if (!C.bResult) {
            EXPECT_TRUE(Conn.strBytes.empty()) << Conn.strBytes.size() << " bytes";
        }
    }
}

TEST(Handshake, AStalledChallengeGivesFalseWithinTheReceiveTimeOut)
{
    TestEndpointKey Key;
    clNetMiniEngine Engine;
    // Covers a stall before the first byte and one in the middle of the challenge, after 5 of 16
    // bytes.
    for (size_t cbSent : {0, 5}) {
        SimEndpoint Endpoint(test_endpoint_key(),
                             ChallengeScript(SimEndpoint::Script::kStall, cbSent));
        clSocket Socket;
        // The time-out is set before ConnectTo() creates the socket and has to carry over to it;
        // the bounds below depend on that. With 300 ms set, 250 leaves room for timer slack.
        Socket.SetTimeout(300);
        ConnectTo(Socket, Endpoint);
        const auto tStart = std::chrono::steady_clock::now();
        EXPECT_FALSE(Engine.Handshake(Socket));
        const auto llMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - tStart)
                              .count();
        EXPECT_GE(llMs, 250);
        EXPECT_LT(llMs, 3000);
    }
}

TEST(Handshake, AnyMissingContextGivesFalseWithNothingSent)
{
    // Each round takes away one of the three contexts: 0 the cipher, 1 the hash, 2 the random
    // generator. The other two stay in place, so each check is tested alone.
    for (int iMissing = 0; iMissing < 3; iMissing++) {
        SCOPED_TRACE(iMissing);
        // No key file: the cipher context is missing.
        TestEndpointKey Key(iMissing == 0 ? nullptr : (test_endpoint_key_hex() + "\n").c_str(),
                            0600, false);
        clNetMiniEngine Engine;
        if (iMissing == 1) {
            // The pointer is cleared right after the free, so that Handshake() finds it missing
            // and nothing uses or frees the old context again.
            whirlpool_free(Engine.pHash);
            Engine.pHash = nullptr;
        } else if (iMissing == 2) {
            cprng_free(Engine.pRandom);
            Engine.pRandom = nullptr;
        }
        SimEndpoint Endpoint(test_endpoint_key(), {});
        clSocket Socket;
        ConnectTo(Socket, Endpoint);
        EXPECT_FALSE(Engine.Handshake(Socket));
        // The connection must be on record before Stop(), because the checks below read the first
        // entry.
        ASSERT_TRUE(Endpoint.WaitConnections(1));
        Socket.Close();
        Endpoint.Stop();
        EXPECT_FALSE(Endpoint.Connections()[0].bAnswered);
        EXPECT_TRUE(Endpoint.Connections()[0].strBytes.empty());
    }
}
