// clNetMiniEngine::Handshake: the client's answer to an endpoint's challenge.
#include <cerrno>
#include <string.h>

#include "outputs/net/netminiengine.h"

bool clNetMiniEngine::Handshake(clSocket &Socket)
{
    if (pCipher == nullptr || pHash == nullptr || pRandom == nullptr) return false;

    // The challenge: 16 bytes, the last the 8-bit sum of the others. The wait
    // is bounded by the socket's receive time-out, which counts as a refusal.
    uint8_t uChallenge[16] = {};
    int iGot = 0;
    try {
        iGot = Socket.Recv(uChallenge, sizeof(uChallenge), MSG_WAITALL);
    } catch (const clXSocket &e) {
        if (e.GetError() != ETIMEDOUT) throw;
        return false;
    }
    if (iGot != static_cast<int>(sizeof(uChallenge))) return false;
    uint8_t uSum = 0;
    for (int i = 0; i < 15; i++)
        uSum = static_cast<uint8_t>(uSum + uChallenge[i]);
    if (uSum != uChallenge[15]) return false;

    uint8_t uEncrypted[16], uRandom[16], uDigest[64];
    anubis_encrypt(pCipher, uEncrypted, uChallenge);
    bool bSent = false;
    if (cprng_generate(pRandom, uRandom, sizeof(uRandom)) == 0) {
        whirlpool_init(pHash);
        whirlpool_add(pHash, uRandom, sizeof(uRandom));
        whirlpool_add(pHash, uEncrypted, sizeof(uEncrypted));
        whirlpool_finalize(pHash, uDigest);
        explicit_bzero(uEncrypted, sizeof(uEncrypted));
        try {
            bSent = Socket.Send(uRandom, sizeof(uRandom), 0) == static_cast<int>(sizeof(uRandom)) &&
                    Socket.Send(uDigest, sizeof(uDigest), 0) == static_cast<int>(sizeof(uDigest));
        } catch (...) {
            explicit_bzero(uDigest, sizeof(uDigest));
            throw;
        }
    }
    explicit_bzero(uEncrypted, sizeof(uEncrypted));
    explicit_bzero(uDigest, sizeof(uDigest));
    return bSent;
}
