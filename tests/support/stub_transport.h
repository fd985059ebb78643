#pragma once
// A source without a file behind it, for driving the base behaviour of
// clAudioTransport: the test sets its track list, folder, pictures and
// position directly, and chooses which extension counts as supported.
#include <cstdint>
#include <string>
#include <vector>

#include "sources/transport.h"

class clStubTransport : public clAudioTransport {
public:
    // Files ending in strExtension (letter case ignored) are supported.
    explicit clStubTransport(const char *cpExtension = ".flac") : strExtension(cpExtension) {}
    ~clStubTransport() override { Close(); }

    bool IsSupported(const clString &, const clString &strFile) override
    {
        return strFile.EndsWithNoCase(strExtension.c_str());
    }
    // Builds the track list like a file reader, without reading any file.
    bool Open(const char *cpPath) override
    {
        Close();
        try {
            BuildTrackList(cpPath);
            SortTracks();
            uTrack = 0;
            return !vecTracks.empty();
        } catch (const std::exception &) {
            return false;
        }
    }
    void Close() override { ClearTracks(); }
    uint32_t GetFrameSize() override { return 4 * GetChannels() * (GetSampleRate() / 75); }
    uint32_t GetSampleSize() override { return 4; }
    uint32_t GetBits() override { return 24; }
    uint32_t GetSampleRate() override { return GetCurrentTrackRate(); }
    uint32_t GetChannels() override { return 2; }
    uint32_t Read(void *, uint32_t) override { return 0; }
    uint32_t GetLastTrack() override { return static_cast<uint32_t>(vecTracks.size()); }
    bool SetTrack(uint32_t n) override
    {
        if (n < 1 || n > vecTracks.size()) return false;
        uTrack = n - 1;
        uPosition = 0;
        return true;
    }

    // Direct access for the tests.
    std::vector<clTrack> &Tracks() { return vecTracks; }
    clString &Folder() { return strFolder; }
    uint64_t &Position() { return uPosition; }
    void SetCurrent(uint32_t uIndex) { uTrack = uIndex; }
    void SetFolderPicture(uint32_t uType, const std::string &strBytes)
    {
        pPicture = clSharedArray::FromBytes(strBytes.data(), strBytes.size());
        uPictureType = uType;
        uPictureSize = static_cast<uint32_t>(strBytes.size());
    }
    const clSharedArray &FolderPicture() const { return pPicture; }
    uint32_t FolderPictureType() const { return uPictureType; }
    uint32_t FolderPictureSize() const { return uPictureSize; }

    // A track of the given file, rate, length in samples, number and title.
    static clTrack MakeTrack(const char *cpFile, uint32_t uRate, uint64_t uLength,
                             uint32_t uNumber = 0, const char *cpTitle = nullptr)
    {
        clTrackInfo Info;
        Info.uSampleRate = uRate;
        Info.uLength = uLength;
        Info.uNumber = uNumber;
        Info.pTitle = CopyText(cpTitle);
        return clTrack(clString(cpFile), Info);
    }

private:
    std::string strExtension;
};
