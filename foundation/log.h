#pragma once
// The log: one process-wide object, g_LogFile, to which every part of the
// player appends one line per event. It starts without a target, so writes
// are cheap no-ops until Open. A line is "%c %s %s\n": a one-character level
// mark, the local time "%Y/%m/%d %H:%M:%S" and the message, written and
// flushed under the log's lock by the calling thread. No operation throws.
//
// Level marks: ' ' information, '#' error, '!' warning, '&' a command taken by
// the engine or an endpoint found, '+' playback or an output started, '-'
// stopped or stalled, '%' an event from a device's driver, '?' a notice,
// '*' a life-cycle mark.
#include <cstdint>
#include <cstdio>
#include <mutex>

class clLogFile {
public:
    clLogFile();
    virtual ~clLogFile();

    // Makes the standard-error stream the target, lines then reading
    // "[ident] (number): message". False, with nothing changed, when the
    // process has no standard-error stream. A null identity counts as empty.
    virtual bool OpenStderr(const char *cpNewIdent, int iNewIdent);
    // Opens the file at cpPath (UTF-8) for appending and writes an empty
    // line. False when it cannot be opened or another process holds it open
    // as its log; the log then has no target.
    virtual bool Open(const char *cpPath);
    // Ends the target: a file is closed, standard error stays open.
    virtual void Close();
    // The message followed by ": " and the detail.
    virtual bool LogDetail(char cLevel, const char *cpMessage, const char *cpDetail);
    // The message followed by ": (code in hexadecimal) " and the first line
    // of the system's text for the code (empty when it has none).
    virtual bool LogWin32(char cLevel, const char *cpMessage, uint32_t uCode);
    // The message followed by ": (number) " and the C library's text for it.
    virtual bool LogErrno(char cLevel, const char *cpMessage, int iErrno);
    // True when the line was written and flushed. Line breaks inside the
    // texts are written as the two characters "\n" or "\r", so a message
    // never makes a line of its own.
    virtual bool Log(char cLevel, const char *cpMessage);

protected:
    int32_t iIdent;
    FILE *pFile;
    char *cpIdent;

private:
    // Ends the target; the lock is held.
    void CloseLocked();
    // Writes one line with the extra part behind the message; the lock is held.
    bool WriteLocked(char cLevel, const char *cpMessage, const char *cpExtra);

    std::mutex mtxLog;
};

extern clLogFile g_LogFile;
