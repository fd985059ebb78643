#pragma once
// Byte helpers of the file-format tests: integers in either byte order and a
// minimal ID3v2.3 tag, for building WAV, AIFF, DSF and DSDIFF files in tests.
#include <cstdint>
#include <string>

// The low iBytes bytes of the value, least significant first.
inline std::string LE(uint64_t uValue, int iBytes)
{
    std::string strOut;
    for (int i = 0; i < iBytes; ++i)
        strOut += static_cast<char>((uValue >> (8 * i)) & 0xff);
    return strOut;
}

// The low iBytes bytes of the value, most significant first.
inline std::string BE(uint64_t uValue, int iBytes)
{
    std::string strOut;
    for (int i = iBytes - 1; i >= 0; --i)
        strOut += static_cast<char>((uValue >> (8 * i)) & 0xff);
    return strOut;
}

// An ID3v2.3 tag holding one Latin-1 "TIT2" frame (titles below 128 bytes).
inline std::string Id3Title(const std::string &strTitle)
{
    const std::string strFrame =
        "TIT2" + BE(strTitle.size() + 1, 4) + std::string(3, '\0') + strTitle;
    return std::string("ID3\x03\0\0", 6) + BE(strFrame.size(), 4) + strFrame;
}
