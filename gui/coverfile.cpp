// The cover read of the remote library answers.
#include "gui/coverfile.h"

#include <QFileInfo>

#include <sys/stat.h>

#include "foundation/fileio.h"
#include "sources/transport.h"

namespace {

bool HasImageSignature(const QByteArray &baBytes)
{
    static const char acJPEG[] = "\xFF\xD8\xFF";
    static const char acPNG[] = "\x89PNG\r\n\x1A\n";
    return baBytes.startsWith(QByteArray(acJPEG, 3)) || baBytes.startsWith(QByteArray(acPNG, 8));
}

} // namespace

QByteArray readCoverFile(const QString &strCoverFile)
{
    if (strCoverFile.isEmpty()) return QByteArray();
    const QString strReal = QFileInfo(strCoverFile).canonicalFilePath();
    if (strReal.isEmpty() || !QFileInfo(strReal).isFile()) return QByteArray(); // missing

    // The resolved path itself is opened, refusing a link put there since and
    // never waiting on a FIFO; the descriptor then tells what was opened.
    clFileIO File;
    try {
        File.Open(QFile::encodeName(strReal).constData(), 0,
                  clFileIO::openNoFollow | clFileIO::openNonBlocking | clFileIO::openSequential);
    } catch (const clXFileIO &) {
        return QByteArray();
    }
    uint32_t uOwner = 0;
    uint32_t uMode = 0;
    File.GetOwnerAndMode(uOwner, uMode);
    if (!S_ISREG(uMode)) return QByteArray();
    const int64_t llSize = File.Size();
    if (llSize <= 0 || static_cast<uint64_t>(llSize) > clAudioTransport::uMaxPictureSize)
        return QByteArray();

    // The signature first, so that no other file is read whole.
    const int iSize = static_cast<int>(llSize);
    QByteArray baBytes(iSize, Qt::Uninitialized);
    const int iHead = iSize < 8 ? iSize : 8;
    if (File.Read(baBytes.data(), static_cast<uint64_t>(iHead)) != static_cast<uint64_t>(iHead) ||
        !HasImageSignature(baBytes.left(iHead)))
        return QByteArray();
    const uint64_t uRest = static_cast<uint64_t>(iSize - iHead);
    const uint64_t uRead = File.Read(baBytes.data() + iHead, uRest);
    if (uRead < uRest) baBytes.truncate(iHead + static_cast<int>(uRead)); // shrunk meanwhile
    return baBytes;
}
