#pragma once
// Reading a library directory's cover file for a remote client, confined to
// the directory's own folder.
#include <QByteArray>
#include <QString>

// The bytes of the cover file strCoverFile (a local path) of the library
// entry strEntryPath (a folder, or a playlist file standing for the folder
// that holds it). Empty, with nothing read, unless the file, with links
// resolved, is a regular file directly inside that folder, its name ends in
// ".jpg", ".jpeg" or ".png" (any letter case), it holds 1 byte up to
// clAudioTransport::uMaxPictureSize and it starts with a JPEG or PNG
// signature; size and type are checked on the opened descriptor. A file that
// does not open gives empty bytes too. Throws clXFileIO when an opened file
// cannot be read.
QByteArray readConfinedCover(const QString &strEntryPath, const QString &strCoverFile);
