#pragma once
// The engine's failure texts: a caught failure rethrown with the operation's
// prefix ("clAurivaleEngine::Op(): ") before its text.
#include <exception>
#include <string>

#include "foundation/exception.h"
#include "foundation/failure.h"

// Call inside a catch block: throws clXAurivaleEngine cpPrefix + the text of
// the failure being handled, or cpPrefix + "unknown exception" for one
// outside the standard family.
[[noreturn]] inline void engine_rethrow(const char *cpPrefix)
{
    throw clXAurivaleEngine((std::string(cpPrefix) + CurrentFailureText()).c_str());
}

// Throws clXAurivaleEngine "clAurivaleEngine::" + cpOperation + "(): " + cpText.
[[noreturn]] inline void engine_fail(const char *cpOperation, const char *cpText)
{
    throw clXAurivaleEngine(
        (std::string("clAurivaleEngine::") + cpOperation + "(): " + cpText).c_str());
}
