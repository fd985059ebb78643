#pragma once
// FuzzRequire: the check of a fuzz target. A broken promise prints what was
// promised and aborts, so that libFuzzer keeps the input as a finding.
#include <cstdio>
#include <cstdlib>

inline void FuzzRequire(bool bHolds, const char *cpPromise)
{
    if (bHolds) return;
    std::fprintf(stderr, "fuzz: broken promise: %s\n", cpPromise);
    std::abort();
}
