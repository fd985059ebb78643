#pragma once
// A fresh folder for one test's files, removed with everything in it when
// the object goes away. Symbolic links inside are removed, never followed.
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class TempDir {
public:
    // In cpBase when a folder can be made there (tests that want a memory
    // file system pass "/dev/shm"), else in $TMPDIR or /tmp.
    explicit TempDir(const char *cpBase = nullptr)
    {
        if (cpBase != nullptr && Make(cpBase)) return;
        const char *cpTemp = std::getenv("TMPDIR");
        if (!Make(cpTemp != nullptr && *cpTemp != '\0' ? cpTemp : "/tmp"))
            throw std::runtime_error("TempDir: mkdtemp()");
    }
    ~TempDir() { Remove(); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Removes the folder and everything in it now (the object keeps its path);
    // for a folder whose object is never destroyed.
    void Remove()
    {
        // Folders made read-only by a test are opened up again first.
        nftw(strPath.c_str(), OpenUp, 16, FTW_PHYS);
        nftw(strPath.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }

    const std::string &Path() const { return strPath; }
    // The path of a name inside the folder.
    std::string operator/(const std::string &strName) const { return strPath + "/" + strName; }

    // Writes a file with the given bytes.
    static void WriteBytes(const std::string &strFile, const std::string &strBytes)
    {
        FILE *pFile = std::fopen(strFile.c_str(), "wb");
        if (pFile == nullptr) throw std::runtime_error("TempDir: fopen() " + strFile);
        const size_t uWritten = std::fwrite(strBytes.data(), 1, strBytes.size(), pFile);
        if (std::fclose(pFile) != 0 || uWritten != strBytes.size())
            throw std::runtime_error("TempDir: write " + strFile);
    }
    // The whole content of a file; empty when it cannot be read.
    static std::string ReadBytes(const std::string &strFile)
    {
        std::string strBytes;
        FILE *pFile = std::fopen(strFile.c_str(), "rb");
        if (pFile == nullptr) return strBytes;
        char szChunk[65536];
        size_t uRead;
        while ((uRead = std::fread(szChunk, 1, sizeof(szChunk), pFile)) > 0)
            strBytes.append(szChunk, uRead);
        std::fclose(pFile);
        return strBytes;
    }

private:
    bool Make(const char *cpBase)
    {
        std::string strTemplate = std::string(cpBase) + "/aurivale-XXXXXX";
        if (mkdtemp(&strTemplate[0]) == nullptr) return false;
        strPath = strTemplate;
        return true;
    }
    static int OpenUp(const char *cpPath, const struct stat *pStat, int iType, struct FTW *)
    {
        if (iType == FTW_D || iType == FTW_DNR) chmod(cpPath, pStat->st_mode | S_IRWXU);
        return 0;
    }
    static int RemoveOne(const char *cpPath, const struct stat *, int, struct FTW *)
    {
        std::remove(cpPath);
        return 0;
    }

    std::string strPath;
};
