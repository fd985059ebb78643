// clReadDSD: DSF and DSDIFF track lists, streams, block reads with muted
// track edges, and seeks on the DSD block grid.
#include "sources/readdsd.h"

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
    // Widening to 64 bits before the negation keeps INT_MIN in range: -2147483648 becomes
    // 2147483648, which an int cannot hold.
    return iSeconds < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(iSeconds))
                        : static_cast<uint64_t>(iSeconds);
}

// Mono and stereo pass through unchanged and larger counts share one 5.1 layout, so 5 stored
// channels give 6. A count of 0 stays 0, which makes the frame size 0 as well.
uint32_t OutputChannels(uint32_t uStored)
{
    return uStored > 2 ? 6 : uStored;
}

} // namespace

clReadDSD::clReadDSD() : bMuteEdges(false), uSourceType(0), pSource(nullptr), bFileOpen(false) {}

clReadDSD::~clReadDSD()
{
    // An exception that left a destructor would end the program, so a failing Close stops here.
    try {
        Close();
    } catch (const std::exception &X) {
        g_LogFile.Log('#', (std::string("clReadDSD::~clReadDSD(): ") + X.what()).c_str());
    } catch (...) {
    }
}

bool clReadDSD::IsSupported(const clString &, const clString &strFile)
{
    uint32_t uType = 0;
    if (strFile.EndsWithNoCase(".dsf"))
        uType = 1;
    else if (strFile.EndsWithNoCase(".dff"))
        uType = 2;
    if (uType == 0) return false;
    // The first accepted name fixes the format: once a ".dsf" name has set 1, a ".dff" name gets
    // false until Close resets the value to 0.
    if (uSourceType == 0) uSourceType = uType;
    return uType == uSourceType;
}

void clReadDSD::Close()
{
    uSourceType = 0;
    bFileOpen = false;
    if (pSource != nullptr) {
        clSourceDSD *pOld = pSource;
        // The member is cleared before the parser closes, so a Close that throws leaves the
        // transport without a source instead of with a half-closed one.
        pSource = nullptr;
        pOld->Close();
    }
    ClearTracks();
    uPosition = 0;
}

void clReadDSD::FillRecord(clTrackInfo &Info, const char *cpCompressed)
{
    if (pSource->GetCompression() != 0) throw clXReadDSD(cpCompressed);
    Info.bDSD = 1;
    Info.uSampleRate = pSource->GetSampleRate();
    Info.uChannels = pSource->GetChannels();
    Info.uBlockSize = pSource->GetBlockSize();
    Info.uLength = pSource->GetFrameCount();
    // Every later size, position and seek divides by these.
    if (Info.uSampleRate == 0 || Info.uChannels == 0 || Info.uChannels > 32 || Info.uBlockSize == 0)
        throw clXReadDSD("unsupported format");
    ImportID3Tag(pSource->GetID3Tag(), Info);
}

bool clReadDSD::Open(const char *cpPath)
{
    try {
        Close();
        BuildTrackList(cpPath);
        // Close has set the type to 0, and IsSupported sets it when it accepts a name. Still 0
        // here means that no parser can be chosen.
        if (uSourceType == 0) return false;
        pSource = uSourceType == 1 ? static_cast<clSourceDSD *>(&DSF) : &DSDIFF;
        size_t i = 0;
        while (i < vecTracks.size()) {
            const clString strFile = strFolder + vecTracks[i].strFile;
            try {
                pSource->Open(clStreamReader::Create(strFile.c_str()));
                FillRecord(vecTracks[i].Info, "compressed file");
                pSource->Close();
                i++;
            } catch (const clException &X) {
                g_LogFile.Log(
                    '#',
                    (std::string("clReadDSD::Open(") + strFile.c_str() + "): " + X.what()).c_str());
                pSource->Close();
                // The scan restarts at the first file, because the records are cleared along with
                // the dropped entry and have to be filled again. If the third of three files
                // fails, the first two are read a second time. Each failure shortens the list, so
                // the loop ends.
                vecTracks.erase(vecTracks.begin() + static_cast<std::ptrdiff_t>(i));
                ClearTrackInfo();
                i = 0;
            }
        }
        SortTracks();
        uTrack = 0;
        return !vecTracks.empty();
    } catch (...) {
        LogCurrentFailure('#', "clReadDSD::Open(): ");
    }
    if (pSource != nullptr) {
        try {
            pSource->Close();
        } catch (...) {
        }
    }
    return false;
}

bool clReadDSD::OpenURI(clStreamReader *pNewStream)
{
    try {
        try {
            Close();
        } catch (...) {
            // The stream belongs to this call from the start. No parser has it yet, so a failing
            // Close has to release it here.
            delete pNewStream;
            throw;
        }
        if (pNewStream == nullptr) throw clXReadDSD("no stream");
        // The name is copied now because the track entry needs it after the stream has gone to the
        // parser.
        const clString strName = pNewStream->strName;
        const char *cpType = pNewStream->GetContentType();
        const std::string strType = cpType != nullptr ? cpType : "";
        if (strName.EndsWithNoCase(".dsf") || strType == "audio/x-dsf" ||
            strType == "application/x-dsf") {
            uSourceType = 1;
            pSource = &DSF;
        } else if (strName.EndsWithNoCase(".dff") || strType == "audio/x-dff" ||
                   strType == "application/x-dff" || strType == "audio/x-dsdiff") {
            uSourceType = 2;
            pSource = &DSDIFF;
        } else {
            // No parser was chosen, so the stream is still ours to delete. After pSource->Open
            // below, this method no longer deletes it.
            delete pNewStream;
            throw clXReadDSD("unknown mime type");
        }
        clTrackInfo Info;
        pSource->Open(pNewStream);
        bFileOpen = true;
        FillRecord(Info, "compressed, not supported");
        vecTracks.emplace_back(strName, Info);
        strFolder.Clear();
        uPosition = 0;
        uTrack = 0;
        return true;
    } catch (...) {
        LogCurrentFailure('#', "clReadDSD::OpenURI(): ");
    }
    try {
        Close();
    } catch (...) {
    }
    return false;
}

void clReadDSD::CheckOpen(const char *cpOperation) const
{
    if (pSource == nullptr || !bFileOpen)
        throw clXReadDSD(
            (std::string("clReadDSD::") + cpOperation + "(): transport is not open").c_str());
}

uint32_t clReadDSD::GetFrameSize()
{
    if (pSource == nullptr) return 0;
    // Counted in output channels, not stored ones: with a block size of 4096, stereo gives 8192
    // bytes and 5 stored channels give 6 * 4096 = 24576.
    return pSource->GetBlockSize() * OutputChannels(GetSourceChannels());
}

uint32_t clReadDSD::GetChannels()
{
    return OutputChannels(GetSourceChannels());
}

bool clReadDSD::SetTrack(uint32_t n)
{
    if (pSource == nullptr) throw clXReadDSD("clReadDSD::SetTrack(): transport is not open");
    clSafeMutex SafeMutex(Mutex);
    if (n < GetFirstTrack() || n > GetLastTrack())
        throw clXReadDSD("clReadDSD::SetTrack(): invalid track");
    uTrack = n - 1;
    // Cleared before the open, so if that throws, Read and the seeks refuse to work until a later
    // SetTrack succeeds.
    bFileOpen = false;
    const clString strFile = strFolder + vecTracks[n - 1].strFile;
    pSource->Open(clStreamReader::Create(strFile.c_str()));
    bFileOpen = true;
    uPosition = 0;
    return true;
}

uint32_t clReadDSD::Read(void *vpBuffer, uint32_t uFrames)
{
    CheckOpen("Read");
    clSafeMutex SafeMutex(Mutex);
    const uint64_t d = GetFrameSize();
    const uint64_t uSize = uint64_t(uFrames) * d;
    if (uSize > UINT32_MAX) throw clXReadDSD("clReadDSD::Read(): too many frames");
    unsigned char *pBuffer = static_cast<unsigned char *>(vpBuffer);
    // The position is taken before the read moves it, since the edge muting below needs to know
    // where this block starts.
    uint64_t p0 = pSource->GetPosition();
    uint64_t uTotal = pSource->GetDataSize();
    std::memset(pBuffer, 0x96, uSize);
    uint64_t uGot;
    const uint32_t uChannels = GetChannels();
    if (uChannels <= 2) {
        uGot = pSource->Read(pBuffer, uSize);
    } else {
        uGot = pSource->Read_5_1(pBuffer, uSize);
        const uint64_t uStored = GetSourceChannels();
        // Source positions count stored channels, while the buffer holds 6, so both values are
        // rescaled. With 5 stored channels, byte 20480 becomes 20480 / 5 * 6 = 24576.
        p0 = p0 / uStored * 6;
        uTotal = uTotal / uStored * 6;
    }
    if (uGot > uSize) uGot = uSize;
    if (bMuteEdges && d > 0) {
        // Mutes the part of the block that lies in the track's first d bytes. With p0 = 0 and d =
        // 8192, the first 8192 bytes are overwritten.
        if (p0 < d) std::memset(pBuffer, 0xAA, std::min(d - p0, uGot));
        const uint64_t uEnd = p0 + uGot;
        if (uEnd >= uTotal || uTotal - uEnd < d) {
            // m is the part of the block inside the last d bytes of the track. With d = 100,
            // uTotal = 1000, p0 = 800 and uGot = 150, uEnd is 950 and m = 950 + 100 - 1000 = 50. A
            // read shorter than one frame is muted whole.
            uint64_t m = uGot < d ? uGot : uEnd + d - uTotal;
            if (m > uGot) m = uGot;
            std::memset(pBuffer + (uGot - m), 0xAA, m);
        }
    }
    // Bytes become samples per channel, eight to a byte: 8192 stereo bytes advance the position by
    // 32768. FillRecord refuses tracks with 0 channels, which keeps the division defined.
    uPosition += uGot / uChannels * 8;
    return static_cast<uint32_t>(uGot);
}

void clReadDSD::SeekSample(uint64_t uTarget)
{
    // With a stereo frame of 8192 bytes the grid is 65536 samples, so a target of 100000 is
    // lowered to 65536. Callers have already checked that a file is open and hold the mutex.
    const uint64_t uGrid = 8 * uint64_t(GetFrameSize());
    if (uGrid > 0) uTarget -= uTarget % uGrid;
    pSource->SeekFrame(uTarget);
    uPosition = uTarget;
}

void clReadDSD::SeekBackward(int iSeconds)
{
    CheckOpen("SeekBackward");
    clSafeMutex SafeMutex(Mutex);
    const uint64_t uDistance = Magnitude(iSeconds) * GetSampleRate();
    // The comparison keeps the unsigned subtraction from wrapping; a jump back past the start
    // lands on 0.
    SeekSample(uPosition > uDistance ? uPosition - uDistance : 0);
}

void clReadDSD::SeekForward(int iSeconds)
{
    CheckOpen("SeekForward");
    clSafeMutex SafeMutex(Mutex);
    const uint64_t uLength = vecTracks[uTrack].Info.uLength;
    uint64_t uTarget = uPosition + Magnitude(iSeconds) * GetSampleRate();
    // A target at or past the end becomes the last sample, which SeekSample then lowers to the
    // grid. A length of 0 gives 0.
    if (uTarget >= uLength) uTarget = uLength > 0 ? uLength - 1 : 0;
    SeekSample(uTarget);
}

void clReadDSD::SeekTo(int iSeconds)
{
    CheckOpen("SeekTo");
    clSafeMutex SafeMutex(Mutex);
    const uint64_t uLength = vecTracks[uTrack].Info.uLength;
    // The sign is dropped, so -5 and 5 lead to the same place.
    uint64_t uTarget = Magnitude(iSeconds) * GetSampleRate();
    if (uTarget >= uLength) uTarget = uLength > 0 ? uLength - 1 : 0;
    SeekSample(uTarget);
}
