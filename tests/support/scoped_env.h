#pragma once
// clScopedEnv: an environment variable set for the lifetime of the object.
#include "foundation/environment.h"

class clScopedEnv {
public:
    clScopedEnv(const char *cpName, const char *cpValue) : cpVar(cpName)
    {
        clEnvironment::SetValue(cpName, cpValue, true);
    }
    ~clScopedEnv() { clEnvironment::Remove(cpVar); }
    clScopedEnv(const clScopedEnv &) = delete;
    clScopedEnv &operator=(const clScopedEnv &) = delete;

private:
    const char *cpVar;
};
