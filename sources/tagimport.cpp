// ImportID3Tag: an ID3v2 tag's texts, track number and picture into a track record.
#include "sources/tagimport.h"

#include <cstring>

#include "formats/id3tag.h"

namespace {

// A shared copy of a tag text; an empty text leaves the field as it is.
void CopyWhenSet(clSharedArray &Field, const clString &strText)
{
    if (!strText.IsEmpty()) Field = clAudioTransport::CopyText(strText.c_str());
}

} // namespace

void ImportID3Tag(const clID3tag *pTag, clAudioTransport::clTrackInfo &Info)
{
    if (pTag == nullptr) return;
    CopyWhenSet(Info.pTitle, pTag->GetTitle());
    CopyWhenSet(Info.pArtist, pTag->GetArtist());
    CopyWhenSet(Info.pPerformer, pTag->GetPerformer());
    CopyWhenSet(Info.pAlbum, pTag->GetAlbum());
    CopyWhenSet(Info.pGenre, pTag->GetGenre());
    CopyWhenSet(Info.pDate, pTag->GetDate());
    const int32_t lNumber = pTag->GetTrackNumber();
    Info.uNumber = lNumber > 0 ? static_cast<uint32_t>(lNumber) : 0;
    Info.uPictureSize = pTag->GetPictureSize();
    if (Info.uPictureSize == 0 || pTag->GetPicture() == nullptr) {
        Info.uPictureSize = 0;
        return;
    }
    const char *cpMime = pTag->GetPictureMIMEType();
    if (cpMime == nullptr) cpMime = "";
    if (std::strcmp(cpMime, "-->") == 0)
        Info.uPictureType = TrackPictureLink;
    else if (std::strcmp(cpMime, "image/jpeg") == 0)
        Info.uPictureType = TrackPictureJPEG;
    else if (std::strcmp(cpMime, "image/png") == 0)
        Info.uPictureType = TrackPicturePNG;
    else
        Info.uPictureType = TrackPictureNone;
    Info.pPicture = clSharedArray::FromBytes(pTag->GetPicture(), Info.uPictureSize);
}
