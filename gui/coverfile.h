#pragma once
// Reading a library directory's cover file for a remote client.
#include <QByteArray>
#include <QString>

// The bytes of the cover file strCoverFile (a local path) that the library
// names for one of its directories, wherever it lies: links are resolved.
// Empty, with nothing read but its first bytes, unless the file is a regular
// file of 1 byte up to clAudioTransport::uMaxPictureSize that starts with a
// JPEG or PNG signature; size and type are checked on the opened descriptor.
// A file that does not open gives empty bytes too. Throws clXFileIO when an
// opened file cannot be read. Callers pass only a cover the library names, so
// that a remote client cannot have any other file read.
QByteArray readCoverFile(const QString &strCoverFile);
