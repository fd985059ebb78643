#pragma once
// Reading the small fixtures kept under tests/<folder>/data/ and turning their
// hexadecimal strings into bytes.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The full path of a fixture, given relative to tests/ ("outputs/data/x.txt").
inline std::string test_data_path(const std::string &strRelative)
{
    std::string strHere = __FILE__; // .../tests/support/test_data.h
    const std::string::size_type uCut = strHere.rfind("/support/");
    return strHere.substr(0, uCut + 1) + strRelative;
}

// The lines of a fixture, without empty lines.
inline std::vector<std::string> test_data_lines(const std::string &strRelative)
{
    std::ifstream File(test_data_path(strRelative));
    if (!File) throw std::runtime_error("test_data_lines(): cannot open " + strRelative);
    std::vector<std::string> vecLines;
    for (std::string strLine; std::getline(File, strLine);)
        if (!strLine.empty()) vecLines.push_back(strLine);
    return vecLines;
}

// Bytes from hexadecimal digits; blanks between them are skipped.
inline std::vector<uint8_t> hex_bytes(const std::string &strHex)
{
    std::vector<uint8_t> vecBytes;
    std::string strDigits;
    for (char c : strHex)
        if (c != ' ') strDigits += c;
    for (size_t i = 0; i + 1 < strDigits.size(); i += 2)
        vecBytes.push_back(static_cast<uint8_t>(std::stoul(strDigits.substr(i, 2), nullptr, 16)));
    return vecBytes;
}

inline std::string bytes_hex(const uint8_t *puBytes, size_t cbBytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string strHex;
    for (size_t i = 0; i < cbBytes; i++) {
        strHex += kDigits[puBytes[i] >> 4];
        strHex += kDigits[puBytes[i] & 15];
    }
    return strHex;
}
