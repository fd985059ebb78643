#pragma once
// Routes the process-wide log into a file of a fresh folder for the lifetime
// of the object and reads its lines back as (mark, message) pairs.
#include <fstream>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "tests/support/temp_dir.h"

class LogCapture {
public:
    struct Line {
        char cMark;
        std::string strText;
    };

    LogCapture() : strPath(Dir / "test.log")
    {
        if (!g_LogFile.Open(strPath.c_str())) throw std::runtime_error("LogCapture: Open()");
    }
    ~LogCapture() { g_LogFile.Close(); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The whole file as written so far.
    std::string Text() const { return TempDir::ReadBytes(strPath); }
    // Every line written so far ("%c %Y/%m/%d %H:%M:%S %s"), empty lines left out.
    std::vector<Line> Lines() const
    {
        std::vector<Line> vecLines;
        std::ifstream ifsLog(strPath);
        for (std::string strLine; std::getline(ifsLog, strLine);) {
            if (strLine.size() < 22) continue;
            vecLines.push_back({strLine[0], strLine.substr(22)});
        }
        return vecLines;
    }
    // The messages alone.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> vecTexts;
        for (const Line &L : Lines())
            vecTexts.push_back(L.strText);
        return vecTexts;
    }
    // Whether a line with that mark and exactly that message was written.
    bool Has(char cMark, const std::string &strText) const
    {
        for (const Line &L : Lines())
            if (L.cMark == cMark && L.strText == strText) return true;
        return false;
    }
    // How many messages begin with the text.
    size_t CountPrefix(const std::string &strPrefix) const
    {
        size_t sizeCount = 0;
        for (const Line &L : Lines())
            if (L.strText.compare(0, strPrefix.size(), strPrefix) == 0) sizeCount++;
        return sizeCount;
    }

private:
    TempDir Dir;
    std::string strPath;
};
