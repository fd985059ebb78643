#pragma once
// This file defines the helpers of a failure being handled: its text, and a log line of it
// with a level mark and the operation's prefix ("clClass::Operation(): ").
#include <exception>
#include <string>

// The text of pFailure; "unknown exception" for none (a failure outside the standard family).
const char *FailureText(const std::exception *pFailure);

// Call only while a failure is being handled (inside a catch block or a function it
// calls): the what() of that failure when it is a std::exception, else "unknown exception".
std::string CurrentFailureText();

// Logs cpPrefix + FailureText(pFailure) with the level mark cMark. Never throws.
void LogFailure(char cMark, const char *cpPrefix, const std::exception *pFailure);

// Call only while a failure is being handled: logs cpPrefix + CurrentFailureText() with the
// level mark cMark. Never throws.
void LogCurrentFailure(char cMark, const char *cpPrefix);

// Runs fnBody; whatever it throws is logged with cMark and cpPrefix and goes no further.
// True when fnBody returned.
template <typename Body> bool Guarded(char cMark, const char *cpPrefix, Body &&fnBody)
{
    try {
        fnBody();
        return true;
    } catch (...) {
        LogCurrentFailure(cMark, cpPrefix);
        return false;
    }
}
