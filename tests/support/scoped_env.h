#pragma once
// clScopedEnv: an environment variable set, or with a null value removed, for
// the lifetime of the object; its end gives back what was there before (the
// earlier value, or no variable).
#include <optional>
#include <string>

#include "foundation/environment.h"

class clScopedEnv {
public:
    clScopedEnv(const char *cpName, const char *cpValue) : strName(cpName)
    {
        if (clEnvironment::Exists(cpName)) Old = clEnvironment::GetValue(cpName).c_str();
        if (cpValue != nullptr)
            clEnvironment::SetValue(cpName, cpValue, true);
        else
            clEnvironment::Remove(cpName);
    }
    ~clScopedEnv()
    {
        try {
            if (Old)
                clEnvironment::SetValue(strName.c_str(), Old->c_str(), true);
            else
                clEnvironment::Remove(strName.c_str());
        } catch (...) {
            // A destructor cannot report it; the next test sees what is left.
        }
    }
    clScopedEnv(const clScopedEnv &) = delete;
    clScopedEnv &operator=(const clScopedEnv &) = delete;

private:
    std::string strName;
    std::optional<std::string> Old;
};
