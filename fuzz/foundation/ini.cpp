// Fuzz target ini: clIniFile::Parse on the bytes of an INI file of outside
// content (a PLS playlist from anywhere), with lower-casing on and off. The
// parse never throws, and what it stores keeps the promises of the format:
// keys not empty, keys and values trimmed and within one line, section names
// not empty, and with lower-casing the same entries as without it, lowered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include "foundation/ini.h"
#include "fuzz/support/check.h"

namespace {

// Playlists of thousands of entries stay well below this.
const size_t uMaxInput = 256 * 1024;

typedef std::set<std::pair<clString, clString>> EntrySet;

bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsTrimmedLine(const clString &strText)
{
    const size_t uLength = strText.GetLength();
    const char *cp = strText.c_str();
    if (uLength > 0 && (IsWhite(cp[0]) || IsWhite(cp[uLength - 1]))) return false;
    return std::strchr(cp, '\n') == nullptr && std::strchr(cp, '\r') == nullptr;
}

bool HasUpperASCII(const clString &strText)
{
    for (const char *cp = strText.c_str(); *cp != '\0'; ++cp) {
        if (*cp >= 'A' && *cp <= 'Z') return true;
    }
    return false;
}

void CheckSection(const clIniSection &Section, bool bLowerCase)
{
    for (const auto &Key : Section.mapKeys) {
        FuzzRequire(!Key.first.IsEmpty(), "keys are not empty");
        FuzzRequire(Key.first.FindChar('=') < 0, "a key ends before the first '='");
        FuzzRequire(IsTrimmedLine(Key.first), "keys are trimmed and within one line");
        FuzzRequire(IsTrimmedLine(Key.second), "values are trimmed and within one line");
        FuzzRequire(!bLowerCase || !HasUpperASCII(Key.first), "lower-cased keys");
    }
}

// Every (section, key) pair; the global section is the empty name.
EntrySet Entries(const clIniFile &Ini, bool bLower)
{
    auto Lowered = [bLower](const clString &strText) {
        clString strCopy(strText);
        if (bLower) strCopy.ToLower();
        return strCopy;
    };
    EntrySet setEntries;
    for (const auto &Key : Ini.mapKeys)
        setEntries.insert(std::make_pair(clString(), Lowered(Key.first)));
    for (const auto &Section : Ini.mapSections) {
        for (const auto &Key : Section.second.mapKeys)
            setEntries.insert(std::make_pair(Lowered(Section.first), Lowered(Key.first)));
    }
    return setEntries;
}

void Parse(clIniFile &Ini, const uint8_t *pData, size_t uSize, bool bLowerCase)
{
    // Parse splits its buffer in place, so each parse gets its own copy.
    clAlloc Buffer;
    if (uSize > 0) std::memcpy(Buffer.SetSize(uSize), pData, uSize);
    Ini.Parse(Buffer, bLowerCase);
    CheckSection(Ini, bLowerCase);
    for (const auto &Section : Ini.mapSections) {
        FuzzRequire(!Section.first.IsEmpty(), "named sections have a name");
        FuzzRequire(!Section.second.mapKeys.empty(), "a section holds at least one key");
        FuzzRequire(!bLowerCase || !HasUpperASCII(Section.first), "lower-cased section names");
        CheckSection(Section.second, bLowerCase);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize > uMaxInput) return 0;
    clIniFile AsWritten;
    Parse(AsWritten, pData, uSize, false);
    clIniFile Lowered;
    Parse(Lowered, pData, uSize, true);
    FuzzRequire(Entries(AsWritten, true) == Entries(Lowered, false),
                "lower-casing stores the entries of the text as written, lowered");
    return 0;
}
