// The library dialog's reading of one music folder: tags or structure, file
// records and the cover written beside the music.
#include <QDir>
#include <QStringList>

#include <cstring>
#include <exception>
#include <memory>

#include "foundation/failure.h"
#include "foundation/fileio.h"
#include "foundation/log.h"
#include "gui/dialogs/dialogpaths.h"
#include "sources/readdsd.h"
#include "sources/readflac.h"
#include "sources/readwav.h"

namespace {

// Reads one music folder into an attribute set, a map of file records and a cover path.
// getPathMetadata() opens the folder with the readers that the kind allows, and the first one to
// open it supplies the cover, the folder's texts and one record for each track. Where artist or
// album tags are missing, or in structure mode, control falls through to the path's names and a
// listing of the folder. The results go into the caller's containers, which may already hold
// values from the library, so each store either keeps or replaces what is there. The check boxes
// act through bStructureOnly and bExtractCovers, which the callers set beforehand.
const char *const kMetadataPrefix = "clDialogPaths::getPathMetadata(): ";

// Whether two tag texts differ byte by byte, a null text counting as empty.
bool texts_differ(const char *cpOne, const char *cpOther)
{
    // strcmp() must not get a null pointer, so null becomes "". A missing track artist and an
    // empty album artist therefore count as equal.
    return std::strcmp(cpOne != nullptr ? cpOne : "", cpOther != nullptr ? cpOther : "") != 0;
}

// The folder's path with a name in it (the root "/" has its slash already).
QString path_in(const QString &strFolder, const char *cpName)
{
    return strFolder.endsWith('/') ? strFolder + cpName : strFolder + "/" + cpName;
}

// The reader picture as cover.jpg or cover.png of the folder. A cover of
// that name that exists is the listener's: it is kept and named. A new one is
// written whole or not at all; a failure is logged and leaves *pCover empty.
void extract_cover(clAudioTransport &Reader, const QString &strPath, QString *pCover)
{
    // A picture of any other type leaves *pCover as it came in.
    const uint32_t uType = Reader.GetPictureType();
    QString strTarget;
    if (uType == TrackPictureJPEG)
        strTarget = path_in(strPath, "cover.jpg");
    else if (uType == TrackPicturePNG)
        strTarget = path_in(strPath, "cover.png");
    else
        return;
    const QByteArray baTarget = strTarget.toUtf8();
    // Tested before the picture's size and data, so an existing cover is named even when the
    // reader has no usable picture.
    if (clFileIO::Exists(baTarget.constData())) {
        *pCover = strTarget;
        return;
    }
    const uint32_t uSize = Reader.GetPictureSize();
    const unsigned char *cpData = Reader.GetPicture();
    // An empty picture must not create a file, because later reads would take that file for the
    // folder's cover.
    if (uSize == 0 || cpData == nullptr) return;
    try {
        clFileIO::CreateNew(baTarget.constData(), cpData, uSize);
        // Written now, or put there by someone else a moment ago: either way
        // the folder has that cover.
        *pCover = strTarget;
    } catch (const std::exception &e) {
        // Caught here rather than in getPathMetadata(), so that a cover that cannot be written
        // does not cost the folder its tags.
        LogFailure('!', kMetadataPrefix, &e);
    }
}

} // namespace

QString cleanTagText(const char *cpText)
{
    if (cpText == nullptr) return QString();
    QString strText = QString::fromUtf8(cpText);
    strText.replace(QChar('"'), QChar('\''));
    // For example, a text of two words in double quotes with three spaces between them comes out
    // in apostrophes with one space.
    return strText.simplified();
}

// The containers are filled step by step, so after false they may be partly filled. The callers
// pass local copies and drop them in that case.
bool clDialogPaths::getPathMetadata(const QString &strPath, int iKind,
                                    QHash<QString, QString> *pAttributes,
                                    QMap<QString, QHash<QString, QString>> *pFiles, QString *pCover)
{
    try {
        auto pFLAC = std::make_unique<clReadFLAC>();
        auto pDSD = std::make_unique<clReadDSD>();
        auto pWAV = std::make_unique<clReadWAV>();
        const char *cpArtist = nullptr;
        const char *cpAlbum = nullptr;

        if (!bStructureOnly) {
            // Unused slots stay null and are skipped. For kind 0 the order decides: the first
            // reader that opens the folder wins and the later ones are not asked.
            clAudioTransport *apTry[3] = {nullptr, nullptr, nullptr};
            switch (iKind) {
            case 0:
                apTry[0] = pFLAC.get();
                apTry[1] = pWAV.get();
                apTry[2] = pDSD.get();
                break;
            case 1:
                apTry[0] = pFLAC.get();
                break;
            case 2:
            case 3:
                apTry[0] = pWAV.get();
                break;
            case 4:
            case 5:
                apTry[0] = pDSD.get();
                break;
            default:
                // Left before anything was stored, so the caller's containers are unchanged.
                return false;
            }
            const QByteArray baPath = strPath.toUtf8();
            clAudioTransport *pReader = nullptr;
            for (clAudioTransport *pTry : apTry)
                if (pTry != nullptr && pTry->Open(baPath.constData())) {
                    pReader = pTry;
                    break;
                }
            if (pReader == nullptr) return false;

            // A cover the caller has already found, such as an image seen by the tree scan,
            // suppresses the extraction.
            if (pCover->isEmpty() && bExtractCovers) extract_cover(*pReader, strPath, pCover);

            cpArtist = pReader->GetAlbumArtist();
            // Only a null album artist falls back to the track artist; an empty one is kept.
            if (cpArtist == nullptr) cpArtist = pReader->GetArtist();
            const char *cpPerformer = pReader->GetPerformer();
            cpAlbum = pReader->GetAlbum();
            const char *cpGenre = pReader->GetGenre();
            const char *cpDate = pReader->GetDate();
            const uint32_t uRate = pReader->GetSampleRate();
            const uint32_t uBits = pReader->GetBits();
            const uint32_t uChannels = pReader->GetSourceChannels();

            // Artist, performer and album are stored only when absent, so texts the listener
            // edited survive a new scan. Genre, date and the figures below replace older values,
            // but a null text or a zero leaves the older value standing.
            if (cpArtist != nullptr && !pAttributes->contains("artist"))
                (*pAttributes)["artist"] = cleanTagText(cpArtist);
            if (cpPerformer != nullptr && !pAttributes->contains("performer"))
                (*pAttributes)["performer"] = cleanTagText(cpPerformer);
            if (cpAlbum != nullptr && !pAttributes->contains("album"))
                (*pAttributes)["album"] = cleanTagText(cpAlbum);
            if (cpGenre != nullptr) (*pAttributes)["genre"] = cleanTagText(cpGenre);
            if (cpDate != nullptr) (*pAttributes)["date"] = cleanTagText(cpDate);
            if (uRate != 0) (*pAttributes)["rate"] = QString::number(uRate);
            if (uBits != 0) (*pAttributes)["bits"] = QString::number(uBits);
            if (uChannels != 0) (*pAttributes)["channels"] = QString::number(uChannels);

            // Both ends belong to the range; a last track below the first gives no records.
            for (uint32_t n = pReader->GetFirstTrack(); n <= pReader->GetLastTrack(); n++) {
                QHash<QString, QString> hashRecord;
                const uint32_t uNumber = pReader->GetTrackNumber(n);
                if (uNumber != 0) hashRecord["number"] = QString::number(uNumber);
                const double dLength = pReader->GetTrackLength(n);
                // Six significant digits: 245.123456 is stored as "245.123" and 1234.5678 as
                // "1234.57".
                if (dLength > 0) hashRecord["length"] = QString::number(dLength, 'g', 6);
                const QString strName = QString::fromUtf8(pReader->GetTrackFile(n));
                // The file name is also the record's key in *pFiles: a second track with the same
                // file replaces the first, and records of files not reported now stay.
                hashRecord["name"] = strName;
                hashRecord["song"] = cleanTagText(pReader->GetTrackName(n));
                const char *cpText = pReader->GetTrackArtist(n);
                // A track's text is stored only where it differs from the folder's tag, not from
                // an edited attribute. The raw bytes are compared, before cleaning. A track
                // without an artist under a folder that has one gets an empty entry, which marks
                // the difference.
                if (texts_differ(cpText, cpArtist)) hashRecord["artist"] = cleanTagText(cpText);
                cpText = pReader->GetTrackPerformer(n);
                if (texts_differ(cpText, cpPerformer))
                    hashRecord["performer"] = cleanTagText(cpText);
                cpText = pReader->GetTrackGenre(n);
                if (texts_differ(cpText, cpGenre)) hashRecord["genre"] = cleanTagText(cpText);
                cpText = pReader->GetTrackDate(n);
                if (texts_differ(cpText, cpDate)) hashRecord["date"] = cleanTagText(cpText);
                (*pFiles)[strName] = hashRecord;
            }
            // Without both tags, control goes on to the names in the path. Empty tags count as
            // present.
            if (cpArtist != nullptr && cpAlbum != nullptr) return true;
        }

        // Names from the path fill what the tags left missing.
        const QStringList listParts = strPath.split('/', Qt::SkipEmptyParts);
        // "/music/Artist/Album" has three parts and gives album "Album" and artist "Artist";
        // "/music/Album" has two and gives nothing.
        if (listParts.size() > 2) {
            if (!pAttributes->contains("album")) (*pAttributes)["album"] = listParts.last();
            if (!pAttributes->contains("artist"))
                (*pAttributes)["artist"] = listParts.at(listParts.size() - 2);
        }
        // Records from the tags or from the caller's library entry are kept; the folder is listed
        // only when there are none.
        if (pFiles->isEmpty()) {
            static const QStringList listFilters = {"*.flac", "*.wav", "*.aif",
                                                    "*.aiff", "*.dff", "*.dsf"};
            // QDir matches name filters in any case by default, so "A.FLAC" is found. IgnoreCase
            // concerns the sorting, which the map's own key order overrides.
            const QStringList listNames =
                QDir(strPath).entryList(listFilters, QDir::Files, QDir::IgnoreCase);
            for (const QString &strName : listNames)
                (*pFiles)[strName] = {{"name", strName}, {"song", strName}};
        }
        // True does not promise content: a short path without audio files can leave both
        // containers empty, so the callers test them.
        return true;
    } catch (...) {
        LogCurrentFailure('!', kMetadataPrefix);
    }
    return false;
}
