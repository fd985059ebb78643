// Environment access: reading, setting and removing variables behind one lock.
#include "foundation/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/exception.h"

namespace {

// The C library's environment calls are not safe against concurrent changes.
std::mutex g_mtxEnvironment;

// The largest value that fits the read buffer with its terminator.
constexpr size_t uMaxValueLength = 32767;

} // namespace

bool clEnvironment::Exists(const char *cpName)
{
    if (cpName == nullptr) return false;
    std::lock_guard<std::mutex> Lock(g_mtxEnvironment);
    return std::getenv(cpName) != nullptr;
}

clString clEnvironment::GetValue(const char *cpName)
{
    if (cpName == nullptr) return clString();
    std::lock_guard<std::mutex> Lock(g_mtxEnvironment);
    const char *cpValue = std::getenv(cpName);
    if (cpValue == nullptr) return clString();
    if (std::strlen(cpValue) > uMaxValueLength)
        throw clXEnvironment("clEnvironment::GetValue(): getenv()", ERANGE);
    return clString(cpValue);
}

void clEnvironment::SetValue(const char *cpName, const char *cpValue, bool bOverwrite)
{
    std::lock_guard<std::mutex> Lock(g_mtxEnvironment);
    if (cpName == nullptr || cpValue == nullptr)
        throw clXEnvironment("clEnvironment::SetValue(): setenv()", EINVAL);
    if (setenv(cpName, cpValue, bOverwrite ? 1 : 0) != 0)
        throw clXEnvironment("clEnvironment::SetValue(): setenv()", errno);
}

void clEnvironment::Remove(const char *cpName)
{
    std::lock_guard<std::mutex> Lock(g_mtxEnvironment);
    if (cpName == nullptr) throw clXEnvironment("clEnvironment::Remove(): unsetenv()", EINVAL);
    if (unsetenv(cpName) != 0) throw clXEnvironment("clEnvironment::Remove(): unsetenv()", errno);
}
