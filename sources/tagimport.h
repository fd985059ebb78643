#pragma once
// The import of an ID3v2 tag into a track record, shared by the readers of
// files that carry such tags (DSF, DSDIFF and the WAV family).
#include "sources/transport.h"

class clID3tag;

// Copies the tag's title, artist, performer, album, genre and date into Info
// when they are not empty, always its track number (0 when it has none or
// one not above 0), and its picture when it has one: the bytes, their size
// and the type by the exact MIME text ("-->" a link, "image/jpeg",
// "image/png", any other type 0 with the bytes kept). The album artist is
// not set. A null tag changes nothing.
void ImportID3Tag(const clID3tag *pTag, clAudioTransport::clTrackInfo &Info);
