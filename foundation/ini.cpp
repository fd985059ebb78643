// INI files: parsing sections and keys, and reading values.
#include "foundation/ini.h"

#include <vector>

// Walks the lines once while strSection holds the name from the latest header. As long as it is
// empty, pairs go to the object's own mapKeys; otherwise they go to the named section, which its
// first pair creates. A header that recurs adds to the section already there.
void clIniFile::Parse(clAlloc &Buffer, bool lowerCase)
{
    // Each parse starts empty, so that no key of an earlier file survives.
    mapSections.clear();
    mapKeys.clear();

    std::vector<clString> vLines = clString::SplitLines(Buffer);
    clString strSection;
    for (clString &strLine : vLines) {
        strLine.Clean();
        const size_t uLength = strLine.GetLength();
        if (uLength == 0) continue;
        const char *cpLine = strLine.c_str();
        if (cpLine[0] == ';' || cpLine[0] == '#') continue;

        if (cpLine[0] == '[' && cpLine[uLength - 1] == ']') {
            // "[]" has no name to cut out and leads back to the global keys.
            if (uLength == 2)
                strSection.Clear();
            else
                strSection = strLine.SubString(1, static_cast<uint32_t>(uLength - 2));
            if (lowerCase) strSection.ToLower();
            continue;
        }

        const int iEquals = strLine.FindChar('=');
        if (iEquals < 1) continue;
        clString strKey = strLine.SubString(0, static_cast<uint32_t>(iEquals));
        clString strValue;
        // For "key=" the sign is at 3 and the length is 4, so the value stays empty but the key is
        // stored.
        if (static_cast<size_t>(iEquals) + 1 < uLength)
            strValue = strLine.SubString(static_cast<uint32_t>(iEquals + 1));
        strKey.Clean();
        strValue.Clean();
        if (lowerCase) strKey.ToLower();
        if (strSection.IsEmpty())
            mapKeys[strKey] = strValue;
        else
            mapSections[strSection].mapKeys[strKey] = strValue;
    }
}
