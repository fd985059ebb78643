#pragma once
// Writers of small WAV-family and DSD test files: WAV (PCM, float and
// WAVE_FORMAT_EXTENSIBLE), RF64, AIFF, DSF and DSDIFF, with a deterministic
// signal and an optional ID3v2 tag. Each returns the file's bytes; the
// sample values written are kept so tests can compare what a reader gives.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace audiofile {

inline void PutLE(std::string &s, uint64_t v, int iBytes)
{
    for (int i = 0; i < iBytes; i++)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void PutBE(std::string &s, uint64_t v, int iBytes)
{
    for (int i = iBytes - 1; i >= 0; i--)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Integer sample k of channel c at uBits bits: full-range, never 0.
inline int32_t Sample(uint64_t k, uint32_t c, uint32_t uBits)
{
    uint64_t x = (k + 7) * 0x9E3779B97F4A7C15ull ^ (c + 3) * 0xD6E8FEB86659FD93ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    const int64_t llRange = int64_t(1) << (uBits - 1);
    int64_t v = static_cast<int64_t>(x % uint64_t(2 * llRange)) - llRange;
    return static_cast<int32_t>(v == 0 ? 1 : v);
}

// A minimal ID3v2.3 tag with text frames (id, text as Latin-1) and an
// optional APIC picture.
inline std::string ID3Tag(const std::vector<std::pair<std::string, std::string>> &vecTexts,
                          const std::string &strMime = std::string(),
                          const std::string &strPicture = std::string())
{
    std::string strFrames;
    auto Frame = [&strFrames](const std::string &strId, const std::string &strData) {
        strFrames += strId;
        PutBE(strFrames, strData.size(), 4);
        strFrames += std::string(2, '\0');
        strFrames += strData;
    };
    for (const auto &Text : vecTexts)
        Frame(Text.first, std::string(1, '\0') + Text.second);
    if (!strMime.empty())
        Frame("APIC", std::string(1, '\0') + strMime + std::string(1, '\0') + '\x03' +
                          std::string(1, '\0') + strPicture);
    std::string strTag = "ID3";
    strTag += '\x03';
    strTag += '\0';
    strTag += '\0';
    const uint32_t uSize = static_cast<uint32_t>(strFrames.size());
    for (int i = 3; i >= 0; i--)
        strTag.push_back(static_cast<char>((uSize >> (7 * i)) & 0x7F));
    return strTag + strFrames;
}

struct stWavSpec {
    uint32_t uChannels = 2;
    uint32_t uRate = 44100;
    uint32_t uContainerBits = 16; // 8 (unsigned), 16, 24, 32 or 64 (float)
    uint32_t uValidBits = 16;     // below the container bits: EXTENSIBLE
    bool bFloat = false;
    bool bExtensible = false;
    uint64_t uFrames = 1000;
    std::string strID3;       // an "id3 " chunk when not empty
    uint16_t usFormatTag = 0; // overrides the format tag (e.g. 2 for ADPCM)
    // Sample k of channel c at the valid bits (floats: at 16 bits, scaled by 2^-15); empty
    // gives the full-range pseudo-random Sample.
    std::function<int32_t(uint64_t k, uint32_t c)> SampleAt = nullptr;
};

// The interleaved values a reader delivers for a WAV test file: integers at
// their valid bits (as 32-bit), floats as their bit patterns.
inline std::vector<int64_t> WavValues(const stWavSpec &Spec)
{
    std::vector<int64_t> vecValues;
    for (uint64_t k = 0; k < Spec.uFrames; k++)
        for (uint32_t c = 0; c < Spec.uChannels; c++)
            vecValues.push_back(Spec.SampleAt ? Spec.SampleAt(k, c)
                                              : Sample(k, c, Spec.bFloat ? 16 : Spec.uValidBits));
    return vecValues;
}

// The data bytes of a WAV test file, little-endian (AIFF: big-endian).
inline std::string WavData(const stWavSpec &Spec, bool bBigEndian = false)
{
    std::string strData;
    const int iBytes = static_cast<int>(Spec.uContainerBits / 8);
    for (int64_t v : WavValues(Spec)) {
        uint64_t uBits;
        if (Spec.bFloat && Spec.uContainerBits == 32) {
            const float f = static_cast<float>(v) / 32768.0f;
            uint32_t u;
            std::memcpy(&u, &f, 4);
            uBits = u;
        } else if (Spec.bFloat) {
            const double d = static_cast<double>(v) / 32768.0;
            std::memcpy(&uBits, &d, 8);
        } else if (Spec.uContainerBits == 8) {
            // 8-bit WAV samples are unsigned, 128 standing for 0.
            uBits = static_cast<uint64_t>(v + 128) & 0xFF;
        } else {
            // Valid bits left-aligned in the container.
            uBits = static_cast<uint64_t>(v) << (Spec.uContainerBits - Spec.uValidBits);
        }
        if (bBigEndian)
            PutBE(strData, uBits, iBytes);
        else
            PutLE(strData, uBits, iBytes);
    }
    return strData;
}

inline std::string FormatChunk(const stWavSpec &Spec)
{
    std::string strFmt;
    const uint32_t uBlockAlign = Spec.uChannels * Spec.uContainerBits / 8;
    uint16_t usTag = Spec.bExtensible ? 0xFFFE : (Spec.bFloat ? 3 : 1);
    if (Spec.usFormatTag != 0) usTag = Spec.usFormatTag;
    PutLE(strFmt, usTag, 2);
    PutLE(strFmt, Spec.uChannels, 2);
    PutLE(strFmt, Spec.uRate, 4);
    PutLE(strFmt, Spec.uRate * uBlockAlign, 4);
    PutLE(strFmt, uBlockAlign, 2);
    PutLE(strFmt, Spec.uContainerBits, 2);
    if (Spec.bExtensible) {
        PutLE(strFmt, 22, 2);
        PutLE(strFmt, Spec.uValidBits, 2);
        PutLE(strFmt, 0, 4); // channel mask
        // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT.
        PutLE(strFmt, Spec.bFloat ? 3 : 1, 4);
        strFmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    }
    return strFmt;
}

inline std::string Chunk(const char *cpId, const std::string &strBody)
{
    std::string strChunk(cpId, 4);
    PutLE(strChunk, strBody.size(), 4);
    strChunk += strBody;
    if (strBody.size() % 2) strChunk += '\0';
    return strChunk;
}

inline std::string WavFile(const stWavSpec &Spec)
{
    std::string strBody = "WAVE" + Chunk("fmt ", FormatChunk(Spec)) + Chunk("data", WavData(Spec));
    if (!Spec.strID3.empty()) strBody += Chunk("id3 ", Spec.strID3);
    std::string strFile = "RIFF";
    PutLE(strFile, strBody.size(), 4);
    return strFile + strBody;
}

// RF64: the sizes in a "ds64" chunk, the RIFF and data sizes 0xFFFFFFFF.
inline std::string RF64File(const stWavSpec &Spec)
{
    const std::string strData = WavData(Spec);
    std::string strDS64;
    const uint64_t uRiff = 4 + (8 + 28) + (8 + FormatChunk(Spec).size()) + 8 + strData.size();
    PutLE(strDS64, uRiff, 8);
    PutLE(strDS64, strData.size(), 8);
    PutLE(strDS64, Spec.uFrames, 8);
    PutLE(strDS64, 0, 4);
    std::string strFile = "RF64";
    PutLE(strFile, 0xFFFFFFFFu, 4);
    strFile += "WAVE" + Chunk("ds64", strDS64) + Chunk("fmt ", FormatChunk(Spec));
    strFile += "data";
    PutLE(strFile, 0xFFFFFFFFu, 4);
    return strFile + strData;
}

// An 80-bit IEEE extended number of an integer rate, as AIFF stores it.
inline std::string Extended(uint32_t uRate)
{
    std::string s;
    int iExponent = 31;
    uint64_t uMantissa = uRate;
    while (!(uMantissa & 0x80000000u)) {
        uMantissa <<= 1;
        iExponent--;
    }
    PutBE(s, 16383 + iExponent, 2);
    PutBE(s, uMantissa << 32, 8);
    return s;
}

inline std::string AIFFFile(const stWavSpec &Spec)
{
    auto ChunkBE = [](const char *cpId, const std::string &strBody) {
        std::string strChunk(cpId, 4);
        PutBE(strChunk, strBody.size(), 4);
        strChunk += strBody;
        if (strBody.size() % 2) strChunk += '\0';
        return strChunk;
    };
    std::string strComm;
    PutBE(strComm, Spec.uChannels, 2);
    PutBE(strComm, Spec.uFrames, 4);
    PutBE(strComm, Spec.uValidBits, 2);
    strComm += Extended(Spec.uRate);
    std::string strSsnd(8, '\0');
    strSsnd += WavData(Spec, true);
    std::string strBody = "AIFF" + ChunkBE("COMM", strComm) + ChunkBE("SSND", strSsnd);
    if (!Spec.strID3.empty()) strBody += ChunkBE("ID3 ", Spec.strID3);
    std::string strFile = "FORM";
    PutBE(strFile, strBody.size(), 4);
    return strFile + strBody;
}

struct stDSDSpec {
    uint32_t uChannels = 2;
    uint32_t uRate = 2822400;
    uint64_t uBytesPerChannel = 4704 * 4; // sound data per channel
    uint32_t uChannelType = 2;            // DSF channel type
    uint32_t uBlockSize = 4096;           // DSF block size per channel
    std::string strID3;
    bool bCompressed = false; // DSDIFF "DST "
};

// Byte k of channel c of the DSD signal, as delivered (MSB first).
inline uint8_t DSDByte(uint64_t k, uint32_t c)
{
    uint8_t b = static_cast<uint8_t>(Sample(k, c, 8));
    if (b == 0x96 || b == 0xAA) b = 0x5A;
    return b;
}

inline uint8_t BitReverse(uint8_t b)
{
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// DSF: channel blocks of uBlockSize bytes, least significant bit first, the
// last block padded with zeros.
inline std::string DSFFile(const stDSDSpec &Spec)
{
    const uint64_t uBlocks =
        Spec.uBlockSize == 0 ? 0 : (Spec.uBytesPerChannel + Spec.uBlockSize - 1) / Spec.uBlockSize;
    std::string strData;
    for (uint64_t b = 0; b < uBlocks; b++)
        for (uint32_t c = 0; c < Spec.uChannels; c++)
            for (uint64_t i = 0; i < Spec.uBlockSize; i++) {
                const uint64_t k = b * Spec.uBlockSize + i;
                strData.push_back(k < Spec.uBytesPerChannel
                                      ? static_cast<char>(BitReverse(DSDByte(k, c)))
                                      : '\0');
            }
    std::string strFmt = "fmt ";
    PutLE(strFmt, 52, 8);
    PutLE(strFmt, 1, 4); // version
    PutLE(strFmt, 0, 4); // DSD raw
    PutLE(strFmt, Spec.uChannelType, 4);
    PutLE(strFmt, Spec.uChannels, 4);
    PutLE(strFmt, Spec.uRate, 4);
    PutLE(strFmt, 1, 4); // bits per sample
    PutLE(strFmt, Spec.uBytesPerChannel * 8, 8);
    PutLE(strFmt, Spec.uBlockSize, 4);
    PutLE(strFmt, 0, 4);
    std::string strDataChunk = "data";
    PutLE(strDataChunk, 12 + strData.size(), 8);
    strDataChunk += strData;
    const uint64_t uTagAt = Spec.strID3.empty() ? 0 : 28 + strFmt.size() + strDataChunk.size();
    std::string strFile = "DSD ";
    PutLE(strFile, 28, 8);
    PutLE(strFile, 28 + strFmt.size() + strDataChunk.size() + Spec.strID3.size(), 8);
    PutLE(strFile, uTagAt, 8);
    return strFile + strFmt + strDataChunk + Spec.strID3;
}

// DSDIFF: big-endian chunks, sound data interleaved by channel, MSB first.
inline std::string DSDIFFFile(const stDSDSpec &Spec)
{
    auto Chunk64 = [](const char *cpId, const std::string &strBody) {
        std::string strChunk(cpId, 4);
        PutBE(strChunk, strBody.size(), 8);
        strChunk += strBody;
        if (strBody.size() % 2) strChunk += '\0';
        return strChunk;
    };
    static const char *aIds[] = {"SLFT", "SRGT", "C   ", "LFE ", "LS  ", "RS  "};
    std::string strProp = "SND ";
    std::string strFs;
    PutBE(strFs, Spec.uRate, 4);
    strProp += Chunk64("FS  ", strFs);
    std::string strChnl;
    PutBE(strChnl, Spec.uChannels, 2);
    for (uint32_t c = 0; c < Spec.uChannels; c++)
        strChnl += c < 6 ? aIds[c] : "C999";
    strProp += Chunk64("CHNL", strChnl);
    std::string strCmpr = Spec.bCompressed ? "DST " : "DSD ";
    strCmpr += '\x0e';
    strCmpr += "not compressed";
    strCmpr += '\0';
    strProp += Chunk64("CMPR", strCmpr);
    std::string strData;
    for (uint64_t k = 0; k < Spec.uBytesPerChannel; k++)
        for (uint32_t c = 0; c < Spec.uChannels; c++)
            strData.push_back(static_cast<char>(DSDByte(k, c)));
    std::string strFver;
    PutBE(strFver, 0x01050000, 4);
    std::string strBody = "DSD " + Chunk64("FVER", strFver) + Chunk64("PROP", strProp) +
                          Chunk64(Spec.bCompressed ? "DST " : "DSD ", strData);
    if (!Spec.strID3.empty()) strBody += Chunk64("ID3 ", Spec.strID3);
    std::string strFile = "FRM8";
    PutBE(strFile, strBody.size(), 8);
    return strFile + strBody;
}

} // namespace audiofile
