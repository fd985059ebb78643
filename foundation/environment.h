#pragma once
// The process environment: test, read, set and remove a variable. Names and
// values are byte strings passed to the C library unchanged; names are
// case-sensitive. Every operation is atomic with respect to the others (one
// process-wide lock); failures throw clXEnvironment.
#include "foundation/text.h"

class clEnvironment {
public:
    // True when the variable is defined, also with an empty value. Never throws.
    static bool Exists(const char *cpName);
    // The value; empty when the variable is not defined or empty. A value of
    // 32768 bytes or more throws.
    static clString GetValue(const char *cpName);
    // Defines the variable; with bOverwrite false a defined one is kept.
    static void SetValue(const char *cpName, const char *cpValue, bool bOverwrite);
    // Undefines the variable; an undefined one is no failure.
    static void Remove(const char *cpName);
};
