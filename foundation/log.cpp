// The process-wide log file: one line a message, flushed per line, behind one lock.
#include "foundation/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "foundation/alloc.h"
#include "foundation/exception.h"

clLogFile g_LogFile;

namespace {

// A line break inside a text becomes a visible escape, so that no text can
// start a line of its own in the log.
std::string Escaped(const char *cpText)
{
    std::string strOut;
    if (cpText == nullptr) return strOut;
    for (const char *cp = cpText; *cp != 0; cp++) {
        if (*cp == '\n') {
            strOut += "\\n";
        } else if (*cp == '\r') {
            strOut += "\\r";
        } else {
            strOut.push_back(*cp);
        }
    }
    return strOut;
}

// The text up to its first control character (its first line).
std::string FirstLine(const std::string &strText)
{
    size_t uEnd = 0;
    while (uEnd < strText.size() && static_cast<unsigned char>(strText[uEnd]) >= 0x20 &&
           strText[uEnd] != 0x7F)
        uEnd++;
    return strText.substr(0, uEnd);
}

// The C library's text for an error number, at most 255 bytes.
std::string ErrnoText(int iErrno)
{
    char caText[256];
    caText[0] = 0;
#if defined(_GNU_SOURCE) // the GNU form returns the text
    const char *cpText = strerror_r(iErrno, caText, sizeof(caText));
#else
    const char *cpText = (strerror_r(iErrno, caText, sizeof(caText)) == 0) ? caText : "";
#endif
    return std::string(cpText ? cpText : "").substr(0, 255);
}

// Memory-lock warnings while the file is the target become '!' lines.
void LogMemoryLockWarning(const char *cpText)
{
    g_LogFile.Log('!', cpText);
}

bool bMemoryWarningsRouted = false; // guarded by the lock of g_LogFile

} // namespace

clLogFile::clLogFile() : iIdent(0), pFile(nullptr), cpIdent(nullptr) {}

clLogFile::~clLogFile()
{
    Close();
}

bool clLogFile::OpenStderr(const char *cpNewIdent, int iNewIdent)
{
    std::lock_guard<std::mutex> Lock(mtxLog);
    if (fcntl(STDERR_FILENO, F_GETFD) == -1) return false;
    char *cpCopy = strdup(cpNewIdent ? cpNewIdent : "");
    if (cpCopy == nullptr) return false;
    CloseLocked();
    cpIdent = cpCopy;
    iIdent = iNewIdent;
    pFile = stderr;
    return true;
}

bool clLogFile::Open(const char *cpPath)
{
    std::lock_guard<std::mutex> Lock(mtxLog);
    CloseLocked();
    if (cpPath == nullptr) return false;
    const int iFile = open(cpPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (iFile < 0) return false;
    // Readers may look at the file; a second writer (another instance of the
    // program) is refused, as its lines would interleave with ours.
    if (flock(iFile, LOCK_EX | LOCK_NB) != 0) {
        close(iFile);
        return false;
    }
    pFile = fdopen(iFile, "a");
    if (pFile == nullptr) {
        close(iFile);
        return false;
    }
    // Each run's lines follow an empty line; it reaches the file with the
    // first flushed line.
    std::fputs("\n", pFile);
    if (this == &g_LogFile) {
        SetMemoryLockWarningHandler(LogMemoryLockWarning);
        bMemoryWarningsRouted = true;
    }
    return true;
}

void clLogFile::Close()
{
    std::lock_guard<std::mutex> Lock(mtxLog);
    CloseLocked();
}

void clLogFile::CloseLocked()
{
    if (this == &g_LogFile && bMemoryWarningsRouted) {
        SetMemoryLockWarningHandler(nullptr);
        bMemoryWarningsRouted = false;
    }
    if (pFile != nullptr && pFile != stderr) std::fclose(pFile); // releases the flock too
    pFile = nullptr;
    std::free(cpIdent);
    cpIdent = nullptr;
}

bool clLogFile::WriteLocked(char cLevel, const char *cpMessage, const char *cpExtra)
{
    if (pFile == nullptr) return false;
    try {
        std::string strLine;
        if (pFile == stderr) {
            strLine = "[" + Escaped(cpIdent) + "] (" + std::to_string(iIdent) + "): ";
        } else {
            char caTime[20];
            const time_t ttNow = std::time(nullptr);
            struct tm tmLocal;
            if (localtime_r(&ttNow, &tmLocal) == nullptr ||
                std::strftime(caTime, sizeof(caTime), "%Y/%m/%d %H:%M:%S", &tmLocal) == 0)
                caTime[0] = 0;
            strLine.push_back(cLevel);
            strLine.push_back(' ');
            strLine += caTime;
            strLine.push_back(' ');
        }
        strLine += Escaped(cpMessage);
        strLine += cpExtra;
        strLine.push_back('\n');
        // One write of the whole line, under the lock: lines never tear.
        if (std::fwrite(strLine.data(), 1, strLine.size(), pFile) != strLine.size()) return false;
        if (pFile == stderr) return true;
        return std::fflush(pFile) == 0;
    } catch (...) {
        return false;
    }
}

bool clLogFile::Log(char cLevel, const char *cpMessage)
{
    std::lock_guard<std::mutex> Lock(mtxLog);
    return WriteLocked(cLevel, cpMessage, "");
}

bool clLogFile::LogDetail(char cLevel, const char *cpMessage, const char *cpDetail)
{
    std::lock_guard<std::mutex> Lock(mtxLog);
    if (pFile == nullptr) return false;
    try {
        const std::string strExtra = ": " + Escaped(cpDetail);
        return WriteLocked(cLevel, cpMessage, strExtra.c_str());
    } catch (...) {
        return false;
    }
}

bool clLogFile::LogWin32(char cLevel, const char *cpMessage, uint32_t uCode)
{
    std::lock_guard<std::mutex> Lock(mtxLog);
    if (pFile == nullptr) return false;
    try {
        char caCode[16];
        std::snprintf(caCode, sizeof(caCode), "%x", uCode);
        const std::string strText =
            (uCode <= 0x7FFFFFFFu) ? FirstLine(clSystemErrorText(static_cast<int>(uCode))) : "";
        const std::string strExtra = std::string(": (") + caCode + ") " + strText;
        return WriteLocked(cLevel, cpMessage, strExtra.c_str());
    } catch (...) {
        return false;
    }
}

bool clLogFile::LogErrno(char cLevel, const char *cpMessage, int iErrno)
{
    std::lock_guard<std::mutex> Lock(mtxLog);
    if (pFile == nullptr) return false;
    try {
        const std::string strExtra =
            ": (" + std::to_string(iErrno) + ") " + Escaped(ErrnoText(iErrno).c_str());
        return WriteLocked(cLevel, cpMessage, strExtra.c_str());
    } catch (...) {
        return false;
    }
}
