// Environment access: reading, setting and removing variables behind one lock.
#include "foundation/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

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

namespace {

// An absolute folder from the variable cpName, else $HOME (or the password database's home
// folder) followed by cpUnderHome; empty when there is no home folder.
clString UserFolder(const char *cpName, const char *cpUnderHome)
{
    clString strBase = clEnvironment::GetValue(cpName);
    if (!strBase.IsEmpty() && strBase.c_str()[0] == '/') return strBase;
    clString strHome = clEnvironment::GetValue("HOME");
    if (strHome.IsEmpty()) {
        // The account's own entry; never the root folder by default.
        long lSize = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> vecBuffer(lSize > 0 ? static_cast<size_t>(lSize) : 16384);
        struct passwd Entry;
        struct passwd *pEntry = nullptr;
        if (getpwuid_r(getuid(), &Entry, vecBuffer.data(), vecBuffer.size(), &pEntry) != 0 ||
            pEntry == nullptr || pEntry->pw_dir == nullptr || pEntry->pw_dir[0] == '\0')
            return clString();
        strHome = pEntry->pw_dir;
    }
    return strHome + cpUnderHome;
}

} // namespace

clString clEnvironment::AppDataFolder()
{
    const clString strBase = UserFolder("XDG_DATA_HOME", "/.local/share");
    if (strBase.IsEmpty()) return clString();
    return strBase + "/Aurivale";
}

clString clEnvironment::AppCacheFolder()
{
    const clString strBase = UserFolder("XDG_CACHE_HOME", "/.cache");
    if (strBase.IsEmpty()) return clString();
    return strBase + "/Aurivale";
}
