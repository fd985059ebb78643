// clReadWAV: WAV-family track lists, streams, sample reads and seeks.
#include "sources/readwav.h"

#include <cstring>
#include <string>

#include "formats/streamreader.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "sources/tagimport.h"

namespace {

// The magnitude of a seek argument in whole seconds, in 64 bits.
uint64_t Magnitude(int iSeconds)
{
    // Widening comes before the negation because -2147483648 has no positive counterpart in a
    // 32-bit int; here it becomes 2147483648.
    return iSeconds < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(iSeconds))
                        : static_cast<uint64_t>(iSeconds);
}

} // namespace

clReadWAV::clReadWAV() : bFileOpen(false) {}

clReadWAV::~clReadWAV()
{
    // Close can throw, and an exception must not leave the destructor.
    try {
        Close();
    } catch (const std::exception &X) {
        g_LogFile.Log('#', (std::string("clReadWAV::~clReadWAV(): ") + X.what()).c_str());
    } catch (...) {
    }
}

bool clReadWAV::IsSupported(const clString &, const clString &strFile)
{
    return strFile.EndsWithNoCase(".wav") || strFile.EndsWithNoCase(".w64") ||
           strFile.EndsWithNoCase(".aif") || strFile.EndsWithNoCase(".aiff");
}

void clReadWAV::Close()
{
    // Cleared first, so the transport already counts as closed if WaveIO.Close throws.
    bFileOpen = false;
    WaveIO.Close();
    ClearTracks();
    uPosition = 0;
}

// Called through FillRecord by both Open and OpenURI, so a track enters use only with values the
// size and seek arithmetic can handle. fnRefuse throws, so the first failed check ends the
// function.
void clReadWAV::CheckPlayable(bool bFloat, uint32_t uRate, uint32_t uChannels, uint32_t uBytes,
                              uint32_t uBits)
{
    const auto fnRefuse = [](const std::string &strWhy) {
        throw clXReadWAV(("unsupported format: " + strWhy).c_str());
    };
    // Every later size, position and seek divides by these.
    if (uChannels == 0 || uChannels > uMaxChannels)
        fnRefuse(std::to_string(uChannels) + " channels (1 to " + std::to_string(uMaxChannels) +
                 " play)");
    if (uRate < uMinSampleRate || uRate > uMaxSampleRate)
        fnRefuse("sample rate " + std::to_string(uRate) + " Hz (" + std::to_string(uMinSampleRate) +
                 " to " + std::to_string(uMaxSampleRate) + " Hz play)");
    // What Read delivers: 32- or 64-bit floats, or integers of 2 to 4 bytes with at
    // least 8 valid bits.
    const bool bSamples = bFloat ? (uBytes == 4 && uBits == 32) || (uBytes == 8 && uBits == 64)
                                 : uBytes >= 2 && uBytes <= 4 && uBits >= 8 && uBits <= 8 * uBytes;
    // For integers, 24 bits in 4 bytes pass, 24 bits in 2 bytes fail because 24 exceeds 16, and
    // 1-byte samples are refused.
    if (!bSamples)
        fnRefuse(std::to_string(uBits) + (bFloat ? "-bit float" : "-bit integer") + " samples in " +
                 std::to_string(uBytes) + "-byte containers");
}

// WaveIO must already be open on the file. Info is filled before the check, so after a throw it
// holds refused values and the caller has to discard it.
void clReadWAV::FillRecord(clTrackInfo &Info)
{
    clWaveFormatChunk *pFormat = WaveIO.GetFormatChunk();
    Info.bFloat = pFormat->IsFloat() ? 1 : 0;
    Info.uSampleRate = pFormat->GetSampleRate();
    Info.uChannels = pFormat->GetChannels();
    Info.uBits = pFormat->GetBits();
    // Counted in samples per channel, the same unit as uPosition, which the seeks rely on when
    // they clamp to it.
    Info.uLength = WaveIO.GetFrameCount();
    CheckPlayable(Info.bFloat != 0, Info.uSampleRate, Info.uChannels, pFormat->GetSampleSize(),
                  Info.uBits);
    clWaveTagChunk *pTagChunk = WaveIO.GetTagChunk();
    ImportID3Tag(pTagChunk != nullptr ? &pTagChunk->GetID3Tag() : nullptr, Info);
}

// Each file is opened only long enough to fill its record, then closed again. No file is open on
// return, so SetTrack has to come before Read.
bool clReadWAV::Open(const char *cpPath)
{
    try {
        Close();
        BuildTrackList(cpPath);
        size_t i = 0;
        // The index moves on only after a success. A failure removes the entry and restarts at 0,
        // so earlier records are filled again; the loop still ends because each restart leaves one
        // entry fewer.
        while (i < vecTracks.size()) {
            const clString strFile = strFolder + vecTracks[i].strFile;
            try {
                WaveIO.Open(clStreamReader::Create(strFile.c_str()));
                FillRecord(vecTracks[i].Info);
                WaveIO.Close();
                i++;
            } catch (const clException &X) {
                g_LogFile.Log(
                    '#',
                    (std::string("clReadWAV::Open(") + strFile.c_str() + "): " + X.what()).c_str());
                WaveIO.Close();
                vecTracks.erase(vecTracks.begin() + static_cast<std::ptrdiff_t>(i));
                ClearTrackInfo();
                i = 0;
            }
        }
        SortTracks();
        uTrack = 0;
        return !vecTracks.empty();
    } catch (...) {
        LogCurrentFailure('#', "clReadWAV::Open(): ");
    }
    // WaveIO may still hold the file that failed. Closing it can throw too, and Open reports
    // failure by returning false.
    try {
        WaveIO.Close();
    } catch (...) {
    }
    return false;
}

bool clReadWAV::OpenURI(clStreamReader *pNewStream)
{
    try {
        // The stream has not been handed to WaveIO yet, so it must be deleted here if Close
        // throws.
        try {
            Close();
        } catch (...) {
            delete pNewStream;
            throw;
        }
        if (pNewStream == nullptr) throw clXReadWAV("no stream");
        // Copied now because the list entry needs the name after WaveIO has been given the stream.
        const clString strName = pNewStream->strName;
        clTrackInfo Info;
        WaveIO.Open(pNewStream);
        bFileOpen = true;
        FillRecord(Info);
        // Added only after FillRecord has accepted the format, so a refused stream never becomes a
        // track.
        vecTracks.emplace_back(strName, Info);
        // SetTrack joins the folder and the entry's name; with no folder, the stream's name serves
        // as the whole location.
        strFolder.Clear();
        uPosition = 0;
        uTrack = 0;
        return true;
    } catch (...) {
        LogCurrentFailure('#', "clReadWAV::OpenURI(): ");
    }
    try {
        Close();
    } catch (...) {
    }
    return false;
}

void clReadWAV::CheckOpen(const char *cpOperation) const
{
    if (!bFileOpen)
        throw clXReadWAV(
            (std::string("clReadWAV::") + cpOperation + "(): transport is not open").c_str());
}

uint32_t clReadWAV::GetSampleSize()
{
    const clTrackInfo *pInfo = CurrentInfo();
    // Integer samples go out through Read32 as 32-bit values whatever their size in the file.
    // Floats keep their own size, which is known only from an open file, so for a float track this
    // throws when none is open.
    if (pInfo == nullptr || !pInfo->bFloat) return 4;
    CheckOpen("GetSampleSize");
    return WaveIO.GetFormatChunk()->GetSampleSize();
}

uint32_t clReadWAV::GetFrameSize()
{
    const clTrackInfo *pInfo = CurrentInfo();
    if (pInfo == nullptr) return 0;
    // For 16-bit stereo at 44100 Hz this is 4 * (588 * 2) = 4704 bytes.
    return GetSampleSize() * ((pInfo->uSampleRate / 75) * pInfo->uChannels);
}

bool clReadWAV::IsFloat()
{
    const clTrackInfo *pInfo = CurrentInfo();
    return pInfo != nullptr && pInfo->bFloat != 0;
}

bool clReadWAV::SetTrack(uint32_t n)
{
    clSafeMutex SafeMutex(Mutex);
    if (n < GetFirstTrack() || n > GetLastTrack())
        throw clXReadWAV("clReadWAV::SetTrack(): invalid track");
    uTrack = n - 1;
    // Cleared before the new file is opened. If that throws, uTrack already names the new track,
    // but Read and the seeks refuse until a SetTrack or OpenURI succeeds.
    bFileOpen = false;
    const clString strFile = strFolder + vecTracks[n - 1].strFile;
    WaveIO.Open(clStreamReader::Create(strFile.c_str()));
    bFileOpen = true;
    uPosition = 0;
    return true;
}

uint32_t clReadWAV::Read(void *vpBuffer, uint32_t uFrames)
{
    CheckOpen("Read");
    clSafeMutex SafeMutex(Mutex);
    const uint64_t uSampleSize = GetSampleSize();
    const uint64_t uBytes = uint64_t(uFrames) * GetFrameSize();
    if (uBytes / uSampleSize > UINT32_MAX) throw clXReadWAV("clReadWAV::Read(): too many frames");
    // Counts single values over all channels: two frames of 16-bit stereo at 44100 Hz are 9408 / 4
    // = 2352.
    const size_t uCount = static_cast<size_t>(uBytes / uSampleSize);
    // A read that ends early then leaves silence in the rest of the buffer.
    std::memset(vpBuffer, 0, uBytes);
    size_t uGot;
    if (IsFloat()) {
        if (uSampleSize == 4)
            uGot = WaveIO.Read32f(static_cast<float *>(vpBuffer), uCount);
        else if (uSampleSize == 8)
            uGot = WaveIO.Read64(static_cast<double *>(vpBuffer), uCount);
        else
            throw clXReadWAV("clReadWAV::Read(): unknown float size");
    } else {
        uGot = WaveIO.Read32(static_cast<int32_t *>(vpBuffer), uCount);
    }
    // Values become samples per channel, so 1176 stereo values advance the position by 588.
    uPosition += uGot / GetChannels();
    return static_cast<uint32_t>(uGot);
}

void clReadWAV::SeekSample(uint64_t uTarget)
{
    // The seek comes first, so the position stays as it was if it throws.
    WaveIO.Seek(uTarget);
    uPosition = uTarget;
}

void clReadWAV::SeekBackward(int iSeconds)
{
    CheckOpen("SeekBackward");
    clSafeMutex SafeMutex(Mutex);
    const uint64_t uDistance = Magnitude(iSeconds) * GetSampleRate();
    // The comparison guards the unsigned subtraction: at sample 132300, going back 5 s at 44100 Hz
    // (220500) lands on 0 instead of wrapping.
    SeekSample(uPosition > uDistance ? uPosition - uDistance : 0);
}

void clReadWAV::SeekForward(int iSeconds)
{
    CheckOpen("SeekForward");
    clSafeMutex SafeMutex(Mutex);
    const uint64_t uLength = CurrentInfo()->uLength;
    uint64_t uTarget = uPosition + Magnitude(iSeconds) * GetSampleRate();
    // A target at or past the end becomes the last sample, or 0 for an empty track.
    if (uTarget >= uLength) uTarget = uLength > 0 ? uLength - 1 : 0;
    SeekSample(uTarget);
}

void clReadWAV::SeekTo(int iSeconds)
{
    CheckOpen("SeekTo");
    clSafeMutex SafeMutex(Mutex);
    const uint64_t uLength = CurrentInfo()->uLength;
    // Measured from the start of the track, not from uPosition. At 48000 Hz, 10 s is sample
    // 480000; in a track of 300000 samples it is clamped to 299999.
    uint64_t uTarget = Magnitude(iSeconds) * GetSampleRate();
    if (uTarget >= uLength) uTarget = uLength > 0 ? uLength - 1 : 0;
    SeekSample(uTarget);
}
