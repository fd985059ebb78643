// clDesignCache: the entry files of finished designs, their names, checks and atomic writes.
#include "dsp/resampling/designcache.h"

#include "foundation/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The first bytes of an entry: the format and its version.
constexpr char kMagic[8] = {'A', 'V', 'D', 'S', 'G', 'N', '1', '\n'};
// The longest key and coefficient count an entry may carry.
constexpr uint32_t kMaxKey = 4096;
// Since Load tests the count against this limit before multiplying it by 8, the product is at most
// 2^31 bytes and cannot wrap in a 64-bit size.
constexpr uint64_t kMaxCoeffs = uint64_t(1) << 28;

// FNV-1a over the bytes (the entry's name), from the given start value.
uint64_t Fnv1a(const void *vpData, size_t sizeData, uint64_t uHash = 0xCBF29CE484222325ull)
{
    // Reading through unsigned char keeps bytes above 127 from being sign-extended into the upper
    // bits of the hash.
    const unsigned char *ucp = static_cast<const unsigned char *>(vpData);
    for (size_t i = 0; i < sizeData; i++) {
        // The order, xor first and multiply second, is what makes this FNV-1a. Changing it or the
        // constants changes every entry's file name, so existing entries would no longer be found.
        uHash ^= ucp[i];
        uHash *= 0x100000001B3ull;
    }
    return uHash;
}

// The entry's checksum: FNV-1a over its 64-bit words (the last one padded with zeros), eight
// bytes a step, so that a long design is checked in a fraction of a millisecond.
uint64_t Checksum(const char *cpData, size_t sizeData)
{
    uint64_t uHash = 0xCBF29CE484222325ull;
    size_t i = 0;
    for (; i + 8 <= sizeData; i += 8) {
        uint64_t uWord;
        // Copying with memcpy allows cpData to have any alignment. The word is taken in the
        // machine's own byte order.
        std::memcpy(&uWord, cpData + i, 8);
        uHash = (uHash ^ uWord) * 0x100000001B3ull;
    }
    // For 13 bytes the loop takes one whole word, and the 5 left over are hashed here as a word
    // whose other bytes are zero.
    if (i < sizeData) {
        uint64_t uWord = 0;
        std::memcpy(&uWord, cpData + i, sizeData - i);
        uHash = (uHash ^ uWord) * 0x100000001B3ull;
    }
    return uHash;
}

void Append(std::string &strOut, const void *vpData, size_t sizeData)
{
    strOut.append(static_cast<const char *>(vpData), sizeData);
}

// Reads the whole file, or false.
bool ReadFile(const std::string &strPath, std::string &strData)
{
    // With O_NOFOLLOW a symbolic link in place of the entry makes the open fail, which Load
    // reports as a missing entry.
    const int iFile = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (iFile < 0) return false;
    struct stat Stat;
    // The type and size are asked of the open descriptor, not of the path, so they belong to the
    // file that is read. The size is tested before the resize below, so an oversized file causes
    // no allocation.
    bool bOk = fstat(iFile, &Stat) == 0 && S_ISREG(Stat.st_mode) &&
               Stat.st_size <= static_cast<off_t>(64 + kMaxKey + 8 * kMaxCoeffs);
    if (bOk) {
        strData.resize(static_cast<size_t>(Stat.st_size));
        size_t sizeDone = 0;
        while (bOk && sizeDone < strData.size()) {
            const ssize_t ssRead = read(iFile, &strData[sizeDone], strData.size() - sizeDone);
            if (ssRead < 0 && errno == EINTR) continue;
            // A read of 0 bytes before the expected size means that the file became shorter after
            // fstat; it counts as a failure, not as a short entry.
            if (ssRead <= 0)
                bOk = false;
            else
                sizeDone += static_cast<size_t>(ssRead);
        }
    }
    close(iFile);
    return bOk;
}

// write may accept fewer bytes than asked, so the loop goes on from where it stopped; a call
// interrupted by a signal is simply repeated.
bool WriteAll(int iFile, const std::string &strData)
{
    size_t sizeDone = 0;
    while (sizeDone < strData.size()) {
        const ssize_t ssDone = write(iFile, strData.data() + sizeDone, strData.size() - sizeDone);
        if (ssDone < 0 && errno == EINTR) continue;
        if (ssDone <= 0) return false;
        sizeDone += static_cast<size_t>(ssDone);
    }
    return true;
}

// Creates the folder and those above it that are missing (owner only).
bool MakeFolders(const std::string &strFolder)
{
    // Each prefix that ends before a slash is created, then the whole path: "/a/b" gives "/a" at
    // length 2 and "/a/b" at length 4. Starting at 1 skips the leading slash.
    for (size_t sizeAt = 1; sizeAt <= strFolder.size(); sizeAt++) {
        if (sizeAt < strFolder.size() && strFolder[sizeAt] != '/') continue;
        const std::string strPart = strFolder.substr(0, sizeAt);
        if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat Stat;
    // mkdir also reports EEXIST when the name belongs to an ordinary file, so only this last test
    // proves that the path is a folder.
    return stat(strFolder.c_str(), &Stat) == 0 && S_ISDIR(Stat.st_mode);
}

} // namespace

std::string clDesignCache::Folder()
{
    try {
        const clString strBase = clEnvironment::AppCacheFolder();
        if (strBase.IsEmpty()) return std::string();
        return std::string(strBase.c_str()) + "/designs";
    } catch (...) {
        return std::string();
    }
}

std::string clDesignCache::PathOf(const std::string &strKey)
{
    const std::string strFolder = Folder();
    if (strFolder.empty()) return std::string();
    // The name takes 24 characters (slash, 16 hex digits, ".design") and a terminator. Keys with
    // equal hashes share one file, which is why the key is stored inside it and compared by Load.
    char cName[32];
    std::snprintf(cName, sizeof(cName), "/%016llx.design",
                  static_cast<unsigned long long>(Fnv1a(strKey.data(), strKey.size())));
    return strFolder + cName;
}

bool clDesignCache::Load(const std::string &strKey, clEntry &Entry)
{
    try {
        const std::string strPath = PathOf(strKey);
        std::string strData;
        if (strPath.empty() || !ReadFile(strPath, strData)) return false;
        // magic, key length, key, fields, count, coefficients, checksum
        size_t sizeAt = 0;
        // Comparing with the bytes that remain, instead of adding to sizeAt, cannot wrap, and it
        // keeps sizeAt within the data at all times.
        auto Take = [&](void *vpDest, size_t sizeData) {
            if (strData.size() - sizeAt < sizeData) return false;
            std::memcpy(vpDest, strData.data() + sizeAt, sizeData);
            sizeAt += sizeData;
            return true;
        };
        char cMagic[sizeof(kMagic)];
        uint32_t uKey = 0;
        // compare stops at the end of the data, so a file cut off inside the key compares unequal.
        // Once it matches, all uKey bytes are known to be present and sizeAt can step over them.
        if (!Take(cMagic, sizeof(cMagic)) || std::memcmp(cMagic, kMagic, sizeof(kMagic)) != 0 ||
            !Take(&uKey, sizeof(uKey)) || uKey != strKey.size() ||
            strData.compare(sizeAt, uKey, strKey) != 0)
            return false;
        sizeAt += uKey;
        clEntry Read;
        uint64_t uCount = 0;
        // The remainder must be exactly the coefficients and the 8-byte checksum: 3 coefficients
        // need 32 bytes. After this test the two Take calls below cannot run short, so their
        // results are not examined.
        if (!Take(Read.llFields, sizeof(Read.llFields)) || !Take(&uCount, sizeof(uCount)) ||
            uCount > kMaxCoeffs || strData.size() - sizeAt != uCount * sizeof(double) + 8)
            return false;
        Read.vecCoeffs.resize(static_cast<size_t>(uCount));
        Take(Read.vecCoeffs.data(), static_cast<size_t>(uCount) * sizeof(double));
        uint64_t uSum = 0;
        // The position is noted before the stored sum is taken, because the sum covers everything
        // in front of itself, the magic included.
        const size_t sizeSummed = sizeAt;
        Take(&uSum, sizeof(uSum));
        if (uSum != Checksum(strData.data(), sizeSummed)) return false;
        // The caller's entry is assigned only after every check has passed, so a failed Load
        // leaves it as it was.
        Entry = std::move(Read);
        return true;
    } catch (...) {
        return false;
    }
}

void clDesignCache::Store(const std::string &strKey, const clEntry &Entry)
{
    try {
        const std::string strPath = PathOf(strKey);
        // The key's length is limited here, before it is narrowed to 32 bits below.
        if (strPath.empty() || strKey.size() > kMaxKey || Entry.vecCoeffs.size() > kMaxCoeffs ||
            !MakeFolders(Folder()))
            return;
        std::string strData;
        Append(strData, kMagic, sizeof(kMagic));
        const uint32_t uKey = static_cast<uint32_t>(strKey.size());
        Append(strData, &uKey, sizeof(uKey));
        Append(strData, strKey.data(), strKey.size());
        Append(strData, Entry.llFields, sizeof(Entry.llFields));
        const uint64_t uCount = Entry.vecCoeffs.size();
        Append(strData, &uCount, sizeof(uCount));
        Append(strData, Entry.vecCoeffs.data(), Entry.vecCoeffs.size() * sizeof(double));
        // The sum must be computed before it is appended. A 10-byte key with 2 coefficients gives
        // 8 + 4 + 10 + 64 + 8 + 16 = 110 bytes to sum and a file of 118.
        const uint64_t uSum = Checksum(strData.data(), strData.size());
        Append(strData, &uSum, sizeof(uSum));

        // A name of its own for every writer: the process and a counter of this process.
        static std::atomic<uint32_t> Counter{0};
        char cSuffix[48];
        std::snprintf(cSuffix, sizeof(cSuffix), ".%ld.%u.tmp", static_cast<long>(getpid()),
                      Counter.fetch_add(1));
        const std::string strTemp = strPath + cSuffix;
        // O_EXCL refuses a name that already exists, so a file left there by another writer is
        // never overwritten; this Store then gives up without an entry.
        const int iFile =
            open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (iFile < 0) return;
        const bool bWritten = WriteAll(iFile, strData);
        const bool bClosed = close(iFile) == 0;
        // close can report a write error that came late, so its result counts as well. Only a
        // completely written file is renamed over the old entry; otherwise the temporary one is
        // removed.
        if (!bWritten || !bClosed || rename(strTemp.c_str(), strPath.c_str()) != 0)
            unlink(strTemp.c_str());
    } catch (...) {
    }
}
