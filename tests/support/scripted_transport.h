#pragma once
// clScriptedTransport: a source for engine tests and benchmarks whose tracks
// have a scripted format (rate, channels, sample size, bits, float, DSD,
// features, frame size), length, content (sine, impulse, ramp, silence, a DSD
// byte pattern), tags, picture and pre-emphasis flag, and that fails on demand
// (a throwing Read, a SetTrack that returns false or throws, an Open that
// fails). It keeps the source contract: Read holds the source's mutex and
// returns the values written over all channels, fewer than asked at the end.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "sources/transport.h"

class clScriptedTransport : public clAudioTransport {
public:
    enum class Content { Silence, Sine, Impulse, Ramp, DSDPattern };

    struct clScript {
        uint32_t uRate = 44100;
        uint32_t uChannels = 2;
        uint32_t uSampleSize = 2; // bytes per value; 1 for DSD
        uint32_t uBits = 16;
        bool bFloat = false;
        bool bDSD = false;
        uint64_t uFeatures = 0;
        uint32_t uFrameSize = 0;  // bytes per frame unit; 0: rate / 75 values per channel
                                  // (DSD: 4096 bytes per channel)
        uint64_t uLength = 44100; // samples per channel (DSD: one-bit samples)
        Content eContent = Content::Ramp;
        double dFrequency = 1000.0;     // Hz, for Sine
        double dAmplitude = 0.5;        // of full scale, for Sine and Impulse
        unsigned char ucPattern = 0x69; // for DSDPattern
        std::string strArtist, strAlbum, strTitle;
        std::string strPicture; // bytes of a JPEG picture; empty: none
        bool bPreEmphasis = false;
        bool bSetTrackFails = false;  // SetTrack of this track returns false
        bool bSetTrackThrows = false; // SetTrack of this track throws clXTransport
        int iThrowOnRead = -1;        // the read (from 0, per track start) that throws
        bool bFileText = true;        // the track has a file text ("track<n>")
    };

    clScriptedTransport() = default;
    ~clScriptedTransport() override { ClearTracks(); }

    // The tracks Open builds; set before Open.
    std::vector<clScript> vecScripts = {clScript()};
    bool bOpenFails = false;
    std::atomic<int> iOpens{0};
    std::atomic<int> iCloses{0};
    std::atomic<int> iReads{0};
    std::atomic<int> iSetTracks{0};
    std::atomic<int> iPositionReads{0}; // GetPosition calls: one or more per position report

    // The value a Ramp track holds for frame k of channel c, as the integer the
    // source delivers (float tracks: that integer x 2^-15).
    static int32_t RampValue(uint64_t k, uint32_t c)
    {
        return static_cast<int32_t>((k % 1000) * 16 + c + 1);
    }

    bool Open(const char *) override
    {
        iOpens++;
        Close();
        if (bOpenFails) return false;
        for (size_t i = 0; i < vecScripts.size(); i++) {
            const clScript &S = vecScripts[i];
            clTrackInfo Info;
            Info.bFloat = S.bFloat ? 1 : 0;
            Info.bDSD = S.bDSD ? 1 : 0;
            Info.uSampleRate = S.uRate;
            Info.uChannels = S.uChannels;
            Info.uBits = S.uBits;
            Info.uLength = S.uLength;
            Info.uNumber = static_cast<uint32_t>(i + 1);
            Info.uFeatures = S.uFeatures;
            Info.pArtist = CopyText(S.strArtist.c_str());
            Info.pAlbum = CopyText(S.strAlbum.c_str());
            Info.pTitle = CopyText(S.strTitle.c_str());
            if (!S.strPicture.empty()) {
                Info.uPictureType = TrackPictureJPEG;
                Info.uPictureSize = static_cast<uint32_t>(S.strPicture.size());
                Info.pPicture = clSharedArray::FromBytes(S.strPicture.data(), S.strPicture.size());
            }
            const std::string strFile = S.bFileText ? "track" + std::to_string(i + 1) : "";
            vecTracks.emplace_back(clString(strFile.c_str()), Info);
        }
        uTrack = 0;
        uPosition = 0;
        iReadsThisTrack = 0;
        return !vecTracks.empty();
    }
    void Close() override
    {
        iCloses++;
        ClearTracks();
    }

    uint32_t GetFrameSize() override
    {
        const clScript *pS = Current();
        if (pS == nullptr) return 0;
        if (pS->uFrameSize != 0) return pS->uFrameSize;
        if (pS->bDSD) return 4096 * pS->uChannels;
        return pS->uSampleSize * pS->uChannels * (pS->uRate / 75);
    }
    uint32_t GetSampleSize() override { return Current() ? Current()->uSampleSize : 0; }
    uint32_t GetBits() override { return Current() ? Current()->uBits : 0; }
    bool IsFloat() override { return Current() && Current()->bFloat; }
    bool IsDSD() override { return Current() && Current()->bDSD; }
    uint64_t GetFeatures() override { return Current() ? Current()->uFeatures : 0; }
    uint32_t GetSampleRate() override { return Current() ? Current()->uRate : 0; }
    uint32_t GetChannels() override { return Current() ? Current()->uChannels : 0; }
    uint32_t GetLastTrack() override { return static_cast<uint32_t>(vecTracks.size()); }
    bool HasPreEmphasis(uint32_t n) override
    {
        return n >= 1 && n <= vecScripts.size() && vecScripts[n - 1].bPreEmphasis;
    }

    bool SetTrack(uint32_t n) override
    {
        iSetTracks++;
        clSafeMutex Lock(Mutex);
        if (n < 1 || n > vecTracks.size()) return false;
        const clScript &S = vecScripts[n - 1];
        if (S.bSetTrackThrows)
            throw clXTransport("clScriptedTransport::SetTrack(): scripted failure");
        if (S.bSetTrackFails) return false;
        uTrack = n - 1;
        uPosition = 0;
        iReadsThisTrack = 0;
        return true;
    }
    double GetPosition() override
    {
        iPositionReads++;
        return clAudioTransport::GetPosition();
    }
    void SeekTo(int iSeconds) override
    {
        clSafeMutex Lock(Mutex);
        const clScript *pS = Current();
        if (pS == nullptr) return;
        uint64_t uTarget =
            static_cast<uint64_t>(std::llabs(static_cast<long long>(iSeconds))) * pS->uRate;
        uPosition = uTarget < pS->uLength ? uTarget : pS->uLength;
    }
    void SeekForward(int iSeconds) override
    {
        const clScript *pS = Current();
        if (pS == nullptr) return;
        SeekTo(static_cast<int>(uPosition / pS->uRate) + std::abs(iSeconds));
    }
    void SeekBackward(int iSeconds) override
    {
        const clScript *pS = Current();
        if (pS == nullptr) return;
        const int64_t llNow = static_cast<int64_t>(uPosition / pS->uRate) - std::abs(iSeconds);
        SeekTo(llNow > 0 ? static_cast<int>(llNow) : 0);
    }

    uint32_t Read(void *vpBuffer, uint32_t uFrames) override
    {
        clSafeMutex Lock(Mutex);
        iReads++;
        const clScript *pS = Current();
        if (pS == nullptr) return 0;
        if (pS->iThrowOnRead >= 0 && iReadsThisTrack == pS->iThrowOnRead)
            throw clXTransport("clScriptedTransport::Read(): scripted failure");
        iReadsThisTrack++;
        const uint32_t uChannels = pS->uChannels;
        // Per-channel values of one frame unit and those left in the track.
        const uint64_t uFrameValues = GetFrameSize() / pS->uSampleSize / uChannels;
        const uint64_t uSamplesPerValue = pS->bDSD ? 8 : 1;
        const uint64_t uLeft = (pS->uLength - uPosition) / uSamplesPerValue;
        uint64_t uValues = uFrameValues * uFrames;
        if (uValues > uLeft) uValues = uLeft;
        const uint64_t uFirst = uPosition / uSamplesPerValue;
        unsigned char *ucpOut = static_cast<unsigned char *>(vpBuffer);
        for (uint64_t k = 0; k < uValues; k++) {
            for (uint32_t c = 0; c < uChannels; c++) {
                WriteValue(*pS, ucpOut + (k * uChannels + c) * pS->uSampleSize, uFirst + k, c);
            }
        }
        uPosition += uValues * uSamplesPerValue;
        return static_cast<uint32_t>(uValues * uChannels);
    }

private:
    const clScript *Current() const
    {
        const uint32_t uIndex = uTrack.load();
        return uIndex < vecScripts.size() && uIndex < vecTracks.size() ? &vecScripts[uIndex]
                                                                       : nullptr;
    }
    // The value as a fraction of full scale, for Sine and Impulse.
    static double Level(const clScript &S, uint64_t k)
    {
        switch (S.eContent) {
        case Content::Sine:
            return S.dAmplitude *
                   std::sin(2.0 * M_PI * S.dFrequency * static_cast<double>(k) / S.uRate);
        case Content::Impulse:
            return k == 0 ? S.dAmplitude : 0.0;
        default:
            return 0.0;
        }
    }
    static void WriteValue(const clScript &S, unsigned char *ucpOut, uint64_t k, uint32_t c)
    {
        if (S.bDSD) {
            *ucpOut = S.eContent == Content::Silence ? 0x69 : S.ucPattern;
            return;
        }
        const bool bRamp = S.eContent == Content::Ramp;
        if (S.bFloat) {
            const double dValue = bRamp ? RampValue(k, c) / 32768.0 : Level(S, k);
            if (S.uSampleSize == 8) {
                std::memcpy(ucpOut, &dValue, 8);
            } else {
                const float fValue = static_cast<float>(dValue);
                std::memcpy(ucpOut, &fValue, 4);
            }
            return;
        }
        const double dScale = std::ldexp(1.0, static_cast<int>(S.uBits) - 1) - 1.0;
        const int64_t llValue = bRamp ? RampValue(k, c) : std::llround(Level(S, k) * dScale);
        for (uint32_t b = 0; b < S.uSampleSize; b++)
            ucpOut[b] =
                static_cast<unsigned char>((static_cast<uint64_t>(llValue) >> (8 * b)) & 0xFF);
    }

    int iReadsThisTrack = 0;
};
