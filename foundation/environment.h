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
    // The program's own folder "Aurivale" in the user's local application-data
    // folder, without a trailing '/': $XDG_DATA_HOME/Aurivale, where an empty or
    // relative XDG_DATA_HOME counts as unset, else $HOME/.local/share/Aurivale,
    // with the password database's home folder when HOME is unset or empty. The
    // folder is not created. Empty when no home folder can be found at all.
    static clString AppDataFolder();
    // The program's own folder "Aurivale" in the user's cache folder, in the same manner:
    // $XDG_CACHE_HOME/Aurivale (an empty or relative value counts as unset), else
    // $HOME/.cache/Aurivale. Not created; empty when no home folder can be found.
    static clString AppCacheFolder();
};
