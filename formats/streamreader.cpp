// The reader interface's base behaviour, the factory and the file reader.
#include "formats/streamreader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "formats/streamreader_http.h"

// Chooses a reader by the location's prefix and implements the one for local files. That reader
// keeps two positions: uPosition, which Seek, Skip and Tell work on, and uFilePosition, where the
// descriptor stands; the system seek waits until Read finds the two apart. While bOpen is set,
// calls are checked against uSize; after Close they go straight to the file layer, whose errors
// then reach the caller.
clStreamReader *clStreamReader::Create(const char *cpLocation, clSocketCancel *pCancel)
{
    const clString strLocation(cpLocation);
    if (strLocation.StartsWith("file:")) return new clStreamReaderFile(strLocation);
    if (strLocation.StartsWith("http:")) return new clStreamReaderHTTP(strLocation, pCancel);
    return new clStreamReaderFile(strLocation);
}

clStreamReader::~clStreamReader() = default;

void clStreamReader::Seek(uint64_t)
{
    throw clXStreamReader("clStreamReader::Seek(): stream not seekable");
}

void clStreamReader::Skip(uint64_t)
{
    throw clXStreamReader("clStreamReader::Skip(): not supported");
}

uint64_t clStreamReader::Tell()
{
    throw clXStreamReader("clStreamReader::Tell(): invalid call");
}

bool clStreamReader::IsEOF()
{
    throw clXStreamReader("clStreamReader::IsEOF(): invalid call");
}

clStreamReaderFile::clStreamReaderFile(const clString &strLocation)
    : clStreamReader(strLocation), bOpen(false), uSize(0), uPosition(0), uFilePosition(0)
{
    try {
        clString strPath;
        // The longer prefix is tested first, because such a location also begins with "file:" and
        // would otherwise keep its two slashes in the path.
        if (strLocation.StartsWith("file://"))
            strPath = strLocation.SubString(7);
        else if (strLocation.StartsWith("file:"))
            strPath = strLocation.SubString(5);
        else
            strPath = strLocation;
        File.Open(strPath.c_str(), 0, clFileIO::openSequential);
        const int64_t llSize = File.Size();
        if (llSize <= 0) throw clXStreamReader("empty file");
        uSize = static_cast<uint64_t>(llSize);
        bOpen = true;
    } catch (const std::exception &X) {
        throw clXStreamReader(
            (std::string("clStreamReaderFile::clStreamReaderFile(): ") + X.what()).c_str());
    }
}

clStreamReaderFile::~clStreamReaderFile()
{
    try {
        bOpen = false;
        uPosition = 0;
        File.Close();
    } catch (...) {
    }
}

void clStreamReaderFile::Close()
{
    bOpen = false;
    uPosition = 0;
    uSize = 0;
    uFilePosition = 0;
    File.Close();
}

void clStreamReaderFile::SyncFilePosition()
{
    const uint64_t uWanted = uPosition.load();
    if (uWanted == uFilePosition) return;
    File.Seek(0, static_cast<int64_t>(uWanted));
    uFilePosition = uWanted;
}

size_t clStreamReaderFile::Read(void *vpBuffer, size_t sizeBytes)
{
    if (!bOpen) return static_cast<size_t>(File.Read(vpBuffer, sizeBytes));
    const uint64_t uStart = uPosition.load();
    if (uStart >= uSize || sizeBytes == 0) return 0;
    SyncFilePosition();
    // The subtraction cannot wrap, since uStart was found below uSize above.
    uint64_t uWanted = std::min<uint64_t>(sizeBytes, uSize - uStart);
    char *cpOut = static_cast<char *>(vpBuffer);
    uint64_t uDone = 0;
    // The file layer moves at most 0xFFFFFFFF bytes per call.
    while (uDone < uWanted) {
        const uint64_t uPiece = std::min<uint64_t>(uWanted - uDone, 0x40000000u);
        const uint64_t uGot = File.Read(cpOut + uDone, uPiece);
        uDone += uGot;
        // Counted piece by piece, so that it still matches the descriptor when a later piece
        // throws. uPosition moves only after the loop, and the next Read then seeks back to it.
        uFilePosition += uGot;
        // A short read: the file shrank under us, so its data ends here.
        if (uGot < uPiece) break;
    }
    uPosition += uDone;
    return static_cast<size_t>(uDone);
}

void clStreamReaderFile::Seek(uint64_t uOffset)
{
    if (!bOpen) {
        File.Seek(0, static_cast<int64_t>(std::min<uint64_t>(uOffset, INT64_MAX)));
        return;
    }
    // An offset equal to uSize is allowed; the next Read there returns 0.
    if (uOffset > uSize) throw clXStreamReader("clStreamReaderFile::Seek(): uSeekOffset > uSize");
    uPosition.exchange(uOffset);
}

void clStreamReaderFile::Skip(uint64_t uBytes)
{
    if (!bOpen) {
        File.Seek(1, static_cast<int64_t>(std::min<uint64_t>(uBytes, INT64_MAX)));
        return;
    }
    const uint64_t uNow = uPosition.load();
    // Comparing with what is left avoids a sum that could wrap. With size 100 and position 90,
    // skipping 10 passes and 11 throws.
    if (uNow > uSize || uBytes > uSize - uNow)
        throw clXStreamReader("clStreamReaderFile::Skip(): > EOF");
    uPosition += uBytes;
}

uint64_t clStreamReaderFile::Tell()
{
    if (!bOpen) return static_cast<uint64_t>(File.Seek(1, 0));
    return uPosition.load();
}
