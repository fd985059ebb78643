#pragma once
// clDesignCache: finished filter designs kept as files in the program's cache folder
// ($XDG_CACHE_HOME/Aurivale/designs), so that a design made once is read back instead of
// computed again.
//
// An entry is named by a hash of its key, a text that names the design's class, the version
// of its arithmetic and every parameter that shapes it. The file holds the key itself, the
// design's fields and its coefficients, and a checksum over all of it: an entry whose key
// differs (another design with the same hash), whose checksum fails or whose length is not
// what it says is ignored, and the design computed anew replaces it. Entries are written to
// a temporary file in the same folder and renamed into place, so a reader never sees half a
// file and concurrent writers of one design leave one whole entry.
#include <cstdint>
#include <string>
#include <vector>

class clDesignCache {
public:
    // The design's fields beside its coefficients (their meaning is the designer's).
    static constexpr int kFields = 8;
    struct clEntry {
        int64_t llFields[kFields];
        std::vector<double> vecCoeffs;
    };

    // The entry of strKey, or false when there is none that is whole and carries that key.
    // Never throws; an unreadable folder counts as an empty cache.
    static bool Load(const std::string &strKey, clEntry &Entry);
    // Stores the entry under strKey, replacing any earlier one; the folder is created when
    // missing. Never throws: a cache that cannot be written only costs the next design.
    static void Store(const std::string &strKey, const clEntry &Entry);
    // The folder of the entries (empty when no cache folder can be found).
    static std::string Folder();
    // The file that holds, or would hold, the entry of strKey.
    static std::string PathOf(const std::string &strKey);
};
