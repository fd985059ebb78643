// clReadRAW: the raw stream protocol's headers, the channel mapping tables
// and block reading.
#include "sources/readraw.h"

#include <cstring>
#include <string>

#include "formats/streamreader_http.h"
#include "foundation/failure.h"
#include "foundation/log.h"

namespace {

// One accepted value of the format header. A uBits of 8 or less means DSD wherever this class
// tests it, so an 8-bit PCM row added here would be handled as DSD.
struct stFormat {
    const char *cpName;
    uint32_t uBits;
    bool bFloat;
};

const stFormat aFormats[] = {{"float32le", 32, true}, {"float64le", 64, true},
                             {"int16le", 16, false},  {"int24le", 24, false},
                             {"int32le", 32, false},  {"dsd1msb", 1, false}};

// In these tables the index is the stream channel and the value its output position. For 2.1 the
// third channel goes to position 3, the LFE, and positions 2, 4 and 5 receive nothing.
const uint32_t aMap21[] = {0, 1, 3};
const uint32_t aMap30[] = {0, 1, 2};
const uint32_t aMap31[] = {0, 1, 2, 3};
const uint32_t aMap40[] = {0, 1, 4, 5};
const uint32_t aMap41[] = {0, 1, 3, 4, 5};
const uint32_t aMap50[] = {0, 1, 2, 4, 5};

// uChannels must equal the length of the table behind pPositions, since PlaceFrames reads that
// many entries without a bound of its own.
struct stMapping {
    const char *cpName;
    uint32_t uChannels;
    const uint32_t *pPositions;
};

const stMapping aMappings[] = {{"2.1", 3, aMap21}, {"3.0", 3, aMap30}, {"3.1", 4, aMap31},
                               {"4.0", 4, aMap40}, {"4.1", 5, aMap41}, {"5.0", 5, aMap50}};

// Text from a peer, cut to 64 bytes for a log line.
std::string PeerText(const clString &strText)
{
    return std::string(strText.c_str(), std::min<size_t>(strText.GetLength(), 64));
}

// The mapping by name for the channel count; null when none applies.
const uint32_t *MappingOf(const char *cpName, uint32_t uChannels)
{
    // Name and count must both match: "2.1" sent with 4 channels yields null, and OpenURI then
    // falls back to the plain 4-channel layout.
    for (const stMapping &Mapping : aMappings)
        if (Mapping.uChannels == uChannels && std::strcmp(Mapping.cpName, cpName) == 0)
            return Mapping.pPositions;
    return nullptr;
}

// Copies n frames of Channels samples of Size bytes to 6-channel output
// frames, stream channel i to position pMapping[i].
template <size_t Size, uint32_t Channels>
void PlaceFrames(unsigned char *pOut, const unsigned char *pIn, uint64_t n,
                 const uint32_t *pMapping)
{
    // Byte offsets are worked out once, outside the frame loop. For 16-bit 2.1 they are 0, 2 and 6
    // within a 12-byte output frame. Positions without a stream channel are not written, so they
    // keep the fill Read put there.
    size_t aOffsets[Channels];
    for (uint32_t i = 0; i < Channels; i++)
        aOffsets[i] = pMapping[i] * Size;
    for (uint64_t j = 0; j < n; j++) {
        for (uint32_t i = 0; i < Channels; i++)
            std::memcpy(pOut + aOffsets[i], pIn + i * Size, Size);
        pIn += Channels * Size;
        pOut += 6 * Size;
    }
}

// The same for the 3 to 5 channels that carry a mapping.
template <size_t Size>
void PlaceFrames(unsigned char *pOut, const unsigned char *pIn, uint64_t n, uint32_t uChannels,
                 const uint32_t *pMapping)
{
    // The last branch stands for 5 channels. That holds because OpenURI sets a mapping only for 3
    // to 5.
    if (uChannels == 3)
        PlaceFrames<Size, 3>(pOut, pIn, n, pMapping);
    else if (uChannels == 4)
        PlaceFrames<Size, 4>(pOut, pIn, n, pMapping);
    else
        PlaceFrames<Size, 5>(pOut, pIn, n, pMapping);
}

} // namespace

clReadRAW::clReadRAW()
    : bFirstBlock(false), bFloat(false), uBits(0), uSampleRate(0), uChannels(0), pMapping(nullptr),
      pStream(nullptr)
{
}

// DeleteStream can still throw while it builds or writes its log line, and nothing may leave a
// destructor.
clReadRAW::~clReadRAW()
{
    try {
        DeleteStream("clReadRAW::~clReadRAW(): ");
        uPosition = 0;
        allocWork.Free();
    } catch (...) {
    }
}

void clReadRAW::DeleteStream(const char *cpPrefix)
{
    // The member is cleared before the deletion, so a failure in it cannot leave a pointer that a
    // later call would delete again. A null stream passes through harmlessly.
    clStreamReader *pOld = pStream;
    pStream = nullptr;
    try {
        delete pOld;
    } catch (const std::exception &X) {
        g_LogFile.Log('#', (std::string(cpPrefix) + X.what()).c_str());
    } catch (...) {
    }
}

bool clReadRAW::Open(const char *cpPath)
{
    clStreamReader *pNewStream = nullptr;
    try {
        pNewStream = clStreamReader::Create(cpPath != nullptr ? cpPath : "");
    } catch (...) {
        LogCurrentFailure('#', "clReadRAW::Open(): ");
        return false;
    }
    return OpenURI(pNewStream);
}

// Header values are checked in locals and reach the members only when all of them pass. A failed
// check throws to the handler at the end, which logs it, and the code after it deletes the stream
// and clears the format.
bool clReadRAW::OpenURI(clStreamReader *pNewStream)
{
    try {
        Close();
        bFloat = false;
        uBits = 0;
        uSampleRate = 0;
        uChannels = 0;
        pMapping = nullptr;
        // Makes the next Read start with one block of silence before it takes anything from the
        // stream.
        bFirstBlock = true;
        pStream = pNewStream;

        const clStreamReaderHTTP *pHTTP = dynamic_cast<const clStreamReaderHTTP *>(pStream);
        if (pHTTP == nullptr) throw clXReadRAW("non-HTTP stream");
        const clString &strFormat = pHTTP->GetHeader("X-Aurivale-Raw-Format");
        const stFormat *pFormat = nullptr;
        for (const stFormat &Format : aFormats)
            if (strFormat == Format.cpName) pFormat = &Format;
        if (pFormat == nullptr)
            throw clXReadRAW(("unsupported raw format '" + PeerText(strFormat) + "'").c_str());
        const uint32_t uRate = pHTTP->GetHeader("X-Aurivale-Raw-SampleRate").ToUInt();
        const uint32_t uCount = pHTTP->GetHeader("X-Aurivale-Raw-Channels").ToUInt();
        if (uCount == 0 || uCount > uMaxChannels)
            throw clXReadRAW(("unsupported channel count " + std::to_string(uCount)).c_str());
        // The lower bounds keep a block from being empty: 75 Hz gives one sample per 1/75 s, and
        // 600 Hz DSD gives 8 bits, which is one byte.
        const bool bDSD = pFormat->uBits <= 8;
        if (bDSD ? (uRate < uMinDSDRate || uRate > uMaxDSDRate)
                 : (uRate < uMinPCMRate || uRate > uMaxPCMRate))
            throw clXReadRAW(("unsupported sample rate " + std::to_string(uRate)).c_str());
        // Stays null for 1, 2 and 6 or more channels, since no table has those counts. Read then
        // copies the stream without rearranging it.
        const uint32_t *pTable = nullptr;
        if (pHTTP->HasHeader("X-Aurivale-Raw-ChannelMapping"))
            pTable = MappingOf(pHTTP->GetHeader("X-Aurivale-Raw-ChannelMapping").c_str(), uCount);
        // 3 to 5 channels without a mapping that applies: the plain layouts.
        if (pTable == nullptr && uCount >= 3 && uCount <= 5)
            pTable = uCount == 3 ? aMap30 : uCount == 4 ? aMap40 : aMap50;

        bFloat = pFormat->bFloat;
        uBits = pFormat->uBits;
        uSampleRate = uRate;
        uChannels = uCount;
        pMapping = pTable;
        return true;
    } catch (...) {
        LogCurrentFailure('#', "clReadRAW::Open(): ");
    }
    DeleteStream("clReadRAW::Open(): ");
    bFloat = false;
    uBits = 0;
    uSampleRate = 0;
    uChannels = 0;
    pMapping = nullptr;
    return false;
}

void clReadRAW::Close()
{
    DeleteStream("clReadRAW::Close(): ");
    uPosition = 0;
}

clString clReadRAW::GetURI()
{
    return pStream != nullptr ? pStream->strName : clString();
}

const char *clReadRAW::GetName()
{
    if (pStream == nullptr) return nullptr;
    const clStreamReaderHTTP *pHTTP = dynamic_cast<const clStreamReaderHTTP *>(pStream);
    if (pHTTP != nullptr && pHTTP->HasHeader("X-Aurivale-Raw-Title"))
        return pHTTP->GetHeader("X-Aurivale-Raw-Title").c_str();
    // This text belongs to the stream object, so the pointer must not be used after Close or the
    // next OpenURI.
    return pStream->strName.c_str();
}

uint32_t clReadRAW::GetSampleSize()
{
    // DSD is counted in bytes of eight 1-bit samples. Plain uBits / 8 would give 0 there, and Read
    // divides by this value.
    return uBits <= 8 ? 1 : uBits / 8;
}

uint32_t clReadRAW::GetChannels()
{
    return uChannels >= 3 && uChannels <= 6 ? 6 : uChannels;
}

uint32_t clReadRAW::GetFrameSize()
{
    if (uBits == 0) return 0;
    // Whole samples only: 44100 Hz gives 588, while 32000 Hz gives 426 and drops the fraction.
    const uint64_t uSamples = uSampleRate / 75;
    // The rate and channel bounds of OpenURI keep these far below 2^32.
    if (IsDSD()) return static_cast<uint32_t>(uSamples / 8 * GetChannels());
    // The largest case is 1536000 / 75 = 20480 samples, times 32 channels of 8 bytes, or 5242880
    // bytes.
    return static_cast<uint32_t>(uSamples * GetChannels() * GetSampleSize());
}

// The input side of GetFrameSize, counting stream channels instead of output channels. 4-channel
// int16le at 48000 Hz reads 640 * 4 * 2 = 5120 bytes and delivers 7680. Without a mapping both
// sizes are equal, which lets Read fill the output directly.
uint64_t clReadRAW::StreamBlockSize() const
{
    const uint64_t uSamples = uSampleRate / 75;
    if (uBits <= 8) return uint64_t(uChannels) * (uSamples / 8);
    return uSamples * uChannels * (uBits / 8);
}

uint32_t clReadRAW::Read(void *vpBuffer, uint32_t uFrames)
{
    if (pStream == nullptr) throw clXReadRAW("clReadRAW::Read(): Stream == NULL");
    clSafeMutex SafeMutex(Mutex);
    const bool bDSD = IsDSD();
    const uint64_t uSampleBytes = GetSampleSize();
    const uint64_t uOutBytes = uint64_t(uFrames) * GetFrameSize();
    // The return value is a 32-bit count, so a request that could exceed it is refused before the
    // buffer is touched.
    if (uOutBytes / uSampleBytes > UINT32_MAX)
        throw clXReadRAW("clReadRAW::Read(): too many frames");
    unsigned char *pOut = static_cast<unsigned char *>(vpBuffer);
    // Filling everything first covers both the tail after a short read and the output positions a
    // mapping leaves out.
    std::memset(pOut, bDSD ? 0x96 : 0, uOutBytes);
    const uint64_t uBlock = StreamBlockSize();
    const unsigned char cSilence = bDSD ? 0xAA : 0;
    uint64_t uValues = 0;
    // A block above 0 also implies a channel count above 0, so the division by GetChannels below
    // is sound.
    if (uBlock == 0 || uFrames == 0) return 0;

    if (pMapping != nullptr) {
        // The work buffer is kept between calls and resized only when the block size changes, as
        // after opening a stream of another format.
        if (static_cast<uint64_t>(allocWork.GetSize()) != uBlock) {
            allocWork.SetSize(static_cast<size_t>(uBlock), 64);
            allocWork.Lock();
        }
        unsigned char *pWork = static_cast<unsigned char *>(allocWork.GetPtr());
        const uint64_t uFrameBytes = uChannels * uSampleBytes;
        const uint64_t uOutFrameBytes = 6 * uSampleBytes;
        for (uint32_t b = 0; b < uFrames; b++) {
            uint64_t uGot;
            // The silent block counts as a full one: it enters the returned values and the
            // position, but consumes no stream data.
            if (bFirstBlock) {
                std::memset(pWork, cSilence, uBlock);
                bFirstBlock = false;
                uGot = uBlock;
            } else {
                uGot = pStream->Read(pWork, uBlock);
            }
            // Only complete frames are placed. With 5 channels of int24le a frame is 15 bytes, so
            // a short read of 100 bytes gives 6 frames and the last 10 bytes are dropped.
            const uint64_t n = uGot / uFrameBytes;
            switch (uSampleBytes) {
            case 1:
                PlaceFrames<1>(pOut, pWork, n, uChannels, pMapping);
                break;
            case 2:
                PlaceFrames<2>(pOut, pWork, n, uChannels, pMapping);
                break;
            case 3:
                PlaceFrames<3>(pOut, pWork, n, uChannels, pMapping);
                break;
            case 4:
                PlaceFrames<4>(pOut, pWork, n, uChannels, pMapping);
                break;
            // The format table allows 1, 2, 3, 4 or 8 bytes, so this is float64le.
            default:
                PlaceFrames<8>(pOut, pWork, n, uChannels, pMapping);
                break;
            }
            pOut += n * uOutFrameBytes;
            uValues += n * 6;
            if (uGot < uBlock) break;
        }
    } else {
        uint64_t uBytes = 0;
        for (uint32_t b = 0; b < uFrames; b++) {
            uint64_t uGot;
            if (bFirstBlock) {
                std::memset(pOut + uBytes, cSilence, uBlock);
                bFirstBlock = false;
                uGot = uBlock;
            } else {
                uGot = pStream->Read(pOut + uBytes, uBlock);
            }
            uBytes += uGot;
            // A short block ends the call, and what was read so far is still returned.
            if (uGot < uBlock) break;
        }
        uValues = uBytes / uSampleBytes;
    }
    // Reached only when no stream read threw. The position counts samples per channel at
    // uSampleRate, hence the factor 8 for DSD: 9408 stereo bytes are 4704 per channel, or 37632
    // samples, which is 1/75 s at 2822400 Hz.
    const uint64_t uPerChannel = uValues / GetChannels();
    uPosition += bDSD ? uPerChannel * 8 : uPerChannel;
    return static_cast<uint32_t>(uValues);
}

double clReadRAW::GetPosition()
{
    if (uSampleRate == 0) return 0.0;
    return static_cast<double>(uPosition) / uSampleRate;
}
