// The design cache: a design read back from it is the design computed bit for bit, an entry
// is really read, and damaged, truncated and foreign entries are ignored and rewritten.
#include "dsp/resampling/designcache.h"
#include "dsp/resampling/polyphasedesign.h"

#include "foundation/cpu.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One way of setting up a design, with the label that SCOPED_TRACE prints when a check fails.
struct clCase {
    const char *cpName;
    std::function<void(clPolyphaseDesign &)> Design;
};

// Tests pick entries by position, and the IsCached() checks repeat the parameters of entries 0 and
// 1 as literals. Reordering or editing this table means changing those tests too.
const clCase kCases[] = {
    {"rates 44100 -> 176400",
     [](clPolyphaseDesign &D) { D.Initialize(44100, 176400, false, false); }},
    {"rates 48000 -> 44100 short",
     [](clPolyphaseDesign &D) { D.Initialize(48000, 44100, true, false); }},
    {"ratio 4 minimum phase", [](clPolyphaseDesign &D) { D.Initialize(4, false, true); }},
    {"ratio -3", [](clPolyphaseDesign &D) { D.Initialize(-3, false, false); }},
};

// A copy of what the design's getters report, so results can be compared after the design object
// is gone.
struct clDesigned {
    std::vector<double> vecCoeffs;
    int32_t lTaps, lPhases, lDelay, lUp, lDown;
    bool bDecimate;
    bool operator==(const clDesigned &O) const
    {
        // The size check comes first so that memcmp never reads past the shorter vector. Comparing
        // bytes is stricter than comparing doubles: 0.0 and -0.0 count as different here.
        return vecCoeffs.size() == O.vecCoeffs.size() &&
               std::memcmp(vecCoeffs.data(), O.vecCoeffs.data(),
                           vecCoeffs.size() * sizeof(double)) == 0 &&
               lTaps == O.lTaps && lPhases == O.lPhases && lDelay == O.lDelay && lUp == O.lUp &&
               lDown == O.lDown && bDecimate == O.bDecimate;
    }
};

clDesigned DesignOf(const clCase &Case)
{
    // Each call uses a new object, so a second call cannot simply find the first one's
    // coefficients still in place.
    clPolyphaseDesign D;
    Case.Design(D);
    clDesigned R;
    // The coefficients are copied out because D ends with this function.
    R.vecCoeffs.assign(D.GetCoeffs(), D.GetCoeffs() + D.GetLength());
    R.lTaps = D.GetTaps();
    R.lPhases = D.GetPhases();
    R.lDelay = D.GetDelay();
    D.GetRatio(R.lUp, R.lDown);
    R.bDecimate = D.IsDecimator();
    return R;
}

// The files of the cache folder.
std::vector<std::string> Entries(const TempDir &Dir)
{
    std::vector<std::string> vec;
    const std::string strFolder = Dir / "Aurivale/designs";
    // A folder that does not exist yet gives an empty list, not an error; the check before the
    // first design relies on that.
    if (DIR *pDir = opendir(strFolder.c_str())) {
        while (dirent *pEntry = readdir(pDir)) {
            const std::string strName = pEntry->d_name;
            // Only the two directory links are skipped, so a leftover temporary file would be
            // counted and break the checks for exactly one entry. The order is that of readdir, so
            // index 0 is meaningful only when there is a single entry.
            if (strName != "." && strName != "..") vec.push_back(strFolder + "/" + strName);
        }
        closedir(pDir);
    }
    return vec;
}

std::string ReadAll(const std::string &strPath)
{
    std::ifstream In(strPath, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &strPath, const std::string &strData)
{
    // Truncating matters for the shortened entries: no tail of the old content remains. The stream
    // closes on return, so the next design sees the whole write.
    std::ofstream Out(strPath, std::ios::binary | std::ios::trunc);
    Out << strData;
}

TEST(DesignCache, ACachedDesignIsTheComputedOneBitForBit)
{
    for (const clCase &Case : kCases) {
        SCOPED_TRACE(Case.cpName);
        // Fresh serves the reference design and Cache the pair under test, so the first design in
        // Cache cannot find the reference's entry.
        TempDir Fresh, Cache;
        clDesigned Computed;
        {
            clScopedEnv Env("XDG_CACHE_HOME", Fresh.Path().c_str());
            Computed = DesignOf(Case);
        }
        clScopedEnv Env("XDG_CACHE_HOME", Cache.Path().c_str());
        EXPECT_TRUE(Entries(Cache).empty());
        const clDesigned First = DesignOf(Case);
        ASSERT_EQ(Entries(Cache).size(), 1u) << "the first design stores one entry";
        const std::string strEntry = ReadAll(Entries(Cache)[0]);
        // Same parameters and folder as the call before, so this one finds the entry just stored.
        const clDesigned Second = DesignOf(Case);
        EXPECT_TRUE(First == Computed);
        EXPECT_TRUE(Second == Computed);
        EXPECT_EQ(ReadAll(Entries(Cache)[0]), strEntry) << "a hit leaves the entry as it was";
        struct stat Stat;
        ASSERT_EQ(stat((Cache / "Aurivale/designs").c_str(), &Stat), 0);
        // The mask drops the file type bits and leaves the permissions: the folder is open to its
        // owner only.
        EXPECT_EQ(Stat.st_mode & 0777, 0700u);
    }
}

// An entry written under the design's own key with one coefficient changed is what the next
// design returns: the cache is really read, not only written.
TEST(DesignCache, TheEntryIsWhatTheNextDesignReads)
{
    TempDir Cache;
    clScopedEnv Env("XDG_CACHE_HOME", Cache.Path().c_str());
    const clDesigned First = DesignOf(kCases[0]);
    ASSERT_EQ(Entries(Cache).size(), 1u);
    const std::string strPath = Entries(Cache)[0];
    const std::string strData = ReadAll(strPath);
    // The key follows the magic (8 bytes) and its length (4 bytes).
    uint32_t uKey = 0;
    // memcpy reads the length in the machine's own byte order without needing alignment. With a
    // length of 40, the key would be bytes 12 to 51.
    std::memcpy(&uKey, strData.data() + 8, 4);
    const std::string strKey = strData.substr(12, uKey);
    clDesignCache::clEntry Entry;
    ASSERT_TRUE(clDesignCache::Load(strKey, Entry));
    ASSERT_EQ(Entry.vecCoeffs, First.vecCoeffs);
    EXPECT_EQ(clDesignCache::PathOf(strKey), strPath);
    Entry.vecCoeffs[5] = 0.25;
    // Storing through the class keeps the entry valid around the changed coefficient. Patching the
    // file directly would make it a damaged entry, which is ignored.
    clDesignCache::Store(strKey, Entry);
    const clDesigned Read = DesignOf(kCases[0]);
    EXPECT_EQ(Read.vecCoeffs[5], 0.25);
    EXPECT_EQ(Entries(Cache).size(), 1u) << "no temporary file stays behind";
}

// Damaged entries (a flipped bit in the coefficients, in the checksum, in the key; cut short;
// grown; empty; another design's entry under this name) are ignored: the design is computed
// again, equal to a fresh one, and its entry replaces the bad one.
TEST(DesignCache, ADamagedOrForeignEntryIsIgnoredAndRewritten)
{
    const clCase &Case = kCases[0];
    TempDir Fresh;
    clDesigned Computed;
    std::string strGood;
    {
        clScopedEnv Env("XDG_CACHE_HOME", Fresh.Path().c_str());
        Computed = DesignOf(Case);
        // The reference bytes come from another folder, so the later comparison also requires
        // equal designs to give equal files.
        strGood = ReadAll(Entries(Fresh)[0]);
    }
    // The lambda confines the second folder and its environment setting, so only the bytes of the
    // foreign entry remain.
    const std::string strOther = [] {
        TempDir Other;
        clScopedEnv Env("XDG_CACHE_HOME", Other.Path().c_str());
        DesignOf(kCases[3]);
        return ReadAll(Entries(Other)[0]);
    }();
    struct clDamage {
        const char *cpName;
        std::function<std::string(std::string)> Apply;
    };
    const clDamage kDamages[] = {
        {"coefficient bit",
         [](std::string s) {
             s[s.size() / 2] ^= 0x10;
             return s;
         }},
        {"checksum bit",
         [](std::string s) {
             s[s.size() - 3] ^= 0x01;
             return s;
         }},
        {"key byte",
         [](std::string s) {
             // The key starts at byte 12, so this changes its third byte and leaves the length
             // field intact.
             s[14] ^= 0x20;
             return s;
         }},
        {"magic",
         [](std::string s) {
             s[0] = 'X';
             return s;
         }},
        {"cut short", [](std::string s) { return s.substr(0, s.size() - 9); }},
        {"grown", [](std::string s) { return s + "12345678"; }},
        {"empty", [](std::string) { return std::string(); }},
        {"another design", [&](std::string) { return strOther; }},
    };
    for (const clDamage &Damage : kDamages) {
        SCOPED_TRACE(Damage.cpName);
        TempDir Cache;
        clScopedEnv Env("XDG_CACHE_HOME", Cache.Path().c_str());
        // A real design is stored first, so the damaged bytes land under the exact name the next
        // lookup uses.
        DesignOf(Case);
        ASSERT_EQ(Entries(Cache).size(), 1u);
        const std::string strPath = Entries(Cache)[0];
        WriteAll(strPath, Damage.Apply(ReadAll(strPath)));
        // This has to be asked before the next design, which rewrites the entry.
        EXPECT_FALSE(clPolyphaseDesign::IsCached(44100, 176400, false, false));
        EXPECT_TRUE(DesignOf(Case) == Computed);
        EXPECT_TRUE(clPolyphaseDesign::IsCached(44100, 176400, false, false));
        EXPECT_EQ(ReadAll(strPath), strGood) << "the entry is whole again";
        // This design runs with the rewritten entry in place, so it checks that the repaired file
        // reads back correctly.
        EXPECT_TRUE(DesignOf(Case) == Computed);
    }
}

// The query names exactly the rate-form designs the cache holds, with every parameter.
TEST(DesignCache, IsCachedNamesTheEntriesThere)
{
    TempDir Cache;
    clScopedEnv Env("XDG_CACHE_HOME", Cache.Path().c_str());
    EXPECT_FALSE(clPolyphaseDesign::IsCached(48000, 44100, true, false));
    DesignOf(kCases[1]);
    EXPECT_TRUE(clPolyphaseDesign::IsCached(48000, 44100, true, false));
    // From here each query changes one thing against the stored design: the short flag, minimum
    // phase, then the two rates swapped. A rate of 0 is answered with false as well.
    EXPECT_FALSE(clPolyphaseDesign::IsCached(48000, 44100, false, false));
    EXPECT_FALSE(clPolyphaseDesign::IsCached(48000, 44100, true, true));
    EXPECT_FALSE(clPolyphaseDesign::IsCached(44100, 48000, true, false));
    EXPECT_FALSE(clPolyphaseDesign::IsCached(0, 44100, true, false));
    {
        // Another thread state names another design: flushing denormals is part of the key.
        const clFlushDenormals Flush(!cpu_denormals_flushed());
        EXPECT_FALSE(clPolyphaseDesign::IsCached(48000, 44100, true, false));
    }
    TempDir Other;
    // The folder is taken from the environment at the time of the query, so an entry found a
    // moment ago is not reported for this empty folder.
    clScopedEnv Elsewhere("XDG_CACHE_HOME", Other.Path().c_str());
    EXPECT_FALSE(clPolyphaseDesign::IsCached(48000, 44100, true, false));
}

// Without a usable cache folder every design is still made, and nothing throws.
TEST(DesignCache, AnUnwritableFolderOnlyCostsTheDesign)
{
    TempDir Cache;
    // A regular file in place of the parent folder makes creating the subfolder fail even for
    // root, whom permission bits would not stop.
    TempDir::WriteBytes(Cache / "Aurivale", "a file where the folder would be");
    clScopedEnv Env("XDG_CACHE_HOME", Cache.Path().c_str());
    clDesigned Computed;
    {
        TempDir Fresh;
        clScopedEnv Inner("XDG_CACHE_HOME", Fresh.Path().c_str());
        Computed = DesignOf(kCases[3]);
    }
    clScopedEnv Again("XDG_CACHE_HOME", Cache.Path().c_str());
    EXPECT_TRUE(DesignOf(kCases[3]) == Computed);
    // Nothing could be stored by the call before, so the repeat has to manage without an entry
    // too.
    EXPECT_TRUE(DesignOf(kCases[3]) == Computed);
}

} // namespace
