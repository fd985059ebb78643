/// This file implements the reply writers of clControlServer: the generic OK
/// and error replies, the data replies, the list replies, the picture bytes
/// and the status push. Every reply is one document on one line.
#include <QDebug>
#include <QIODevice>
#include <QXmlStreamWriter>

#include "gui/remote/controlserver.h"

namespace {

/// The text with every character that XML 1.0 does not allow (controls other
/// than tab, line feed and carriage return, U+FFFE, U+FFFF, unpaired
/// surrogates) replaced by U+FFFD, so that every reply stays well-formed.
QString xmlText(const QString &sText)
{
    // sOut stays null until the first bad character, and that nullness is the test for "nothing
    // replaced so far". Text without a bad character, empty text included, is therefore returned
    // as it came, with no second string built.
    QString sOut;
    const int n = sText.size();
    const QChar *p = sText.constData();
    for (int i = 0; i < n; i++) {
        const ushort c = p[i].unicode();
        bool bBad = false;
        if (c < 0x20)
            bBad = c != 0x09 && c != 0x0A && c != 0x0D;
        else if (c == 0xFFFE || c == 0xFFFF)
            bBad = true;
        else if (QChar::isHighSurrogate(c)) {
            // A valid pair is two units, such as D83D DE00 for U+1F600. Both are taken here and i
            // steps over the low one, which would otherwise be judged unpaired on the next round.
            // A high surrogate at the very end has no partner and falls through as bad.
            if (i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
                if (!sOut.isNull()) sOut.append(p[i]).append(p[i + 1]);
                i++;
                continue;
            }
            bBad = true;
        } else if (QChar::isLowSurrogate(c))
            bBad = true;
        // The first bad character starts the copy with the i units before it. For 'a', 0x01, 'b'
        // this happens at i = 1: sOut becomes "a", then gets U+FFFD, then 'b'. One unit replaces
        // one unit, so n is enough room for the whole result.
        if (bBad && sOut.isNull()) {
            sOut.reserve(n);
            sOut.append(p, i);
        }
        if (bBad)
            sOut.append(QChar(0xFFFD));
        else if (!sOut.isNull())
            sOut.append(p[i]);
    }
    return sOut.isNull() ? sText : sOut;
}

/// Character content of a reply: the writer keeps line breaks raw there, so
/// they become spaces to keep the reply on one line.
QString xmlLine(const QString &sText)
{
    // xmlText() lets carriage return and line feed through, so they are still here to be replaced.
    // Each becomes its own space: a CR LF pair gives two, and the length does not change.
    QString s = xmlText(sText);
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

/// A text value that clients receive with entity references in it.
QString escaped(const QString &sText)
{
    // The writer escapes attribute values once more. R&B becomes R&amp;B here and R&amp;amp;B on
    // the wire, so a client that has parsed the reply still holds R&amp;B. Using xmlText() alone
    // for such a value would change what clients receive.
    return xmlText(sText).toHtmlEscaped();
}

QString flag(bool b)
{
    // The same form that clControlArgs::flagOr() reads in the other direction, where any integer
    // but 0 counts as set.
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

QString g6(double d)
{
    // Six significant digits with trailing zeros dropped, and a decimal point whatever the locale:
    // -3.5 stays "-3.5" and 245.1234 gives "245.123".
    return QString::number(d, 'g', 6);
}

// Leaves its element open, so that the files and directories written next become its children. The
// caller must count it as open and close it later. The live reply and clListDocument share this
// writer, which keeps their rows alike.
void writeLibraryDirectory(QXmlStreamWriter &Writer, const QString &path, unsigned rate,
                           unsigned bits, unsigned channels, const QString &artist,
                           const QString &performer, const QString &album, const QString &genre,
                           const QString &date, const QString &cover)
{
    Writer.writeStartElement(QStringLiteral("LibraryDirectory"));
    // Paths go through xmlText() alone, so after parsing the client has the plain text, unlike the
    // names below, which keep their entity references.
    Writer.writeAttribute(QStringLiteral("path"), xmlText(path));
    Writer.writeAttribute(QStringLiteral("artist"), escaped(artist));
    // Optional values are left out when empty, and the numbers when 0; path, artist and album are
    // written even when empty.
    if (!performer.isEmpty())
        Writer.writeAttribute(QStringLiteral("performer"), escaped(performer));
    Writer.writeAttribute(QStringLiteral("album"), escaped(album));
    if (!genre.isEmpty()) Writer.writeAttribute(QStringLiteral("genre"), escaped(genre));
    if (!date.isEmpty()) Writer.writeAttribute(QStringLiteral("date"), escaped(date));
    if (rate != 0) Writer.writeAttribute(QStringLiteral("rate"), QString::number(rate));
    if (bits != 0) Writer.writeAttribute(QStringLiteral("bits"), QString::number(bits));
    if (channels != 0) Writer.writeAttribute(QStringLiteral("channels"), QString::number(channels));
    if (!cover.isEmpty()) Writer.writeAttribute(QStringLiteral("cover"), xmlText(cover));
}

void writeLibraryFile(QXmlStreamWriter &Writer, const QString &name, const QString &song,
                      const QString &artist, const QString &performer, const QString &genre,
                      const QString &date, double length, unsigned number)
{
    // An empty element takes the attributes written after it and needs no end call, so a file does
    // not change the depth its caller counts.
    Writer.writeEmptyElement(QStringLiteral("LibraryFile"));
    Writer.writeAttribute(QStringLiteral("name"), xmlText(name));
    Writer.writeAttribute(QStringLiteral("song"), escaped(song));
    if (!artist.isEmpty()) Writer.writeAttribute(QStringLiteral("artist"), escaped(artist));
    if (!performer.isEmpty())
        Writer.writeAttribute(QStringLiteral("performer"), escaped(performer));
    if (!genre.isEmpty()) Writer.writeAttribute(QStringLiteral("genre"), escaped(genre));
    if (!date.isEmpty()) Writer.writeAttribute(QStringLiteral("date"), escaped(date));
    // A length of 0, a negative one or a NaN fails this test and leaves the attribute out.
    if (length > 0) Writer.writeAttribute(QStringLiteral("length"), g6(length));
    if (number != 0) Writer.writeAttribute(QStringLiteral("number"), QString::number(number));
}

void writePlaylistItem(QXmlStreamWriter &Writer, unsigned index, const QString &uri,
                       const QString &artist, const QString &performer, const QString &album,
                       const QString &song, double length, const QByteArray &picture)
{
    Writer.writeEmptyElement(QStringLiteral("PlaylistItem"));
    Writer.writeAttribute(QStringLiteral("index"), QString::number(index));
    Writer.writeAttribute(QStringLiteral("uri"), xmlText(uri));
    Writer.writeAttribute(QStringLiteral("artist"), escaped(artist));
    Writer.writeAttribute(QStringLiteral("performer"), escaped(performer));
    Writer.writeAttribute(QStringLiteral("album"), escaped(album));
    Writer.writeAttribute(QStringLiteral("song"), escaped(song));
    // Fixed at three decimals, unlike the length of a library file: 12345.678 stays "12345.678"
    // here, where g6() would give "12345.7".
    Writer.writeAttribute(QStringLiteral("length"), QString::number(length, 'f', 3));
    // Base64 is pure ASCII, so fromLatin1() loses nothing. The attribute takes four characters for
    // every three picture bytes, rounded up.
    if (!picture.isEmpty())
        Writer.writeAttribute(QStringLiteral("picture"), QString::fromLatin1(picture.toBase64()));
}

} // namespace

void clControlServer::okResponse(const QString &command)
{
    // With no writer the reply is dropped silently. The other public reply methods make the same
    // check; writeStatus() leaves it to its callers.
    if (!pWriter) return;
    pWriter->writeStartDocument();
    // The command becomes the element name as it stands, without xmlText() or escaping, so it must
    // be a valid XML name.
    pWriter->writeEmptyElement(command);
    pWriter->writeAttribute(QStringLiteral("result"), QStringLiteral("OK"));
    // Closes the element that is still pending and writes the line feed that ends the reply's
    // line.
    pWriter->writeEndDocument();
}

void clControlServer::errorResponse(const QString &command, const QString &text)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeStartElement(command);
    pWriter->writeAttribute(QStringLiteral("result"), QStringLiteral("Error"));
    // The message is character content and not an attribute, hence xmlLine(): a raw line break
    // here would split the reply over two lines. The writer itself escapes markup characters.
    pWriter->writeCharacters(xmlLine(text));
    // The start element has no end call of its own; ending the document closes it after the text.
    pWriter->writeEndDocument();
}

void clControlServer::getInfoResponse(const QString &product, const QString &version,
                                      const QString &platform)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("GetInfo"));
    // These three values are escaped once, by the writer, so a parsing client gets them as plain
    // text.
    pWriter->writeAttribute(QStringLiteral("product"), xmlText(product));
    pWriter->writeAttribute(QStringLiteral("version"), xmlText(version));
    pWriter->writeAttribute(QStringLiteral("platform"), xmlText(platform));
    pWriter->writeEndDocument();
}

void clControlServer::stateResponse(int state, int mode, int filter, int shaper, int rate,
                                    double volume, unsigned activeMode, unsigned activeRate,
                                    bool invert, bool convolution, int repeat, bool random)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("State"));
    pWriter->writeAttribute(QStringLiteral("state"), QString::number(state));
    pWriter->writeAttribute(QStringLiteral("mode"), QString::number(mode));
    pWriter->writeAttribute(QStringLiteral("filter"), QString::number(filter));
    pWriter->writeAttribute(QStringLiteral("shaper"), QString::number(shaper));
    pWriter->writeAttribute(QStringLiteral("rate"), QString::number(rate));
    pWriter->writeAttribute(QStringLiteral("volume"), g6(volume));
    pWriter->writeAttribute(QStringLiteral("active_mode"), QString::number(activeMode));
    pWriter->writeAttribute(QStringLiteral("active_rate"), QString::number(activeRate));
    pWriter->writeAttribute(QStringLiteral("invert"), flag(invert));
    pWriter->writeAttribute(QStringLiteral("convolution"), flag(convolution));
    pWriter->writeAttribute(QStringLiteral("repeat"), QString::number(repeat));
    pWriter->writeAttribute(QStringLiteral("random"), flag(random));
    pWriter->writeEndDocument();
}

void clControlServer::libraryGetResponse()
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeStartElement(QStringLiteral("LibraryGet"));
    // Counts the open elements of a list reply, the root being 1. A directory makes it 2, one
    // nested in that 3; each libraryDirectoryEnd() takes one off and endResponse() sets 0. While
    // it is above 0, onStatusChanged() writes nothing.
    iOpenReply = 1;
}

void clControlServer::libraryDirectoryResponse(const QString &path, unsigned rate, unsigned bits,
                                               unsigned channels, const QString &artist,
                                               const QString &performer, const QString &album,
                                               const QString &genre, const QString &date,
                                               const QString &cover)
{
    if (!pWriter) return;
    writeLibraryDirectory(*pWriter, path, rate, bits, channels, artist, performer, album, genre,
                          date, cover);
    // writeLibraryDirectory() left its element open, so it is counted until libraryDirectoryEnd()
    // closes it.
    iOpenReply++;
}

void clControlServer::libraryFileResponse(const QString &name, const QString &song,
                                          const QString &artist, const QString &performer,
                                          const QString &genre, const QString &date, double length,
                                          unsigned number)
{
    if (!pWriter) return;
    // The file lands in the directory opened last and not yet ended, or directly under the root
    // when none is open.
    writeLibraryFile(*pWriter, name, song, artist, performer, genre, date, length, number);
}

void clControlServer::libraryDirectoryEnd()
{
    // At depth 1 just the root is open, and that is for endResponse() to close. A surplus call is
    // ignored instead of ending the list early.
    if (!pWriter || iOpenReply < 2) return;
    pWriter->writeEndElement();
    iOpenReply--;
}

void clControlServer::endResponse()
{
    // Without an open list there is nothing to end, so a second call writes nothing.
    if (!pWriter || iOpenReply < 1) return;
    pWriter->writeEndElement();
    // Directories left open are closed as well: at depth 3 the call above closes the innermost
    // element and this one the other two, before the line feed.
    pWriter->writeEndDocument();
    iOpenReply = 0;
}

void clControlServer::libraryPictureResponse(const QByteArray &picture)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("LibraryPicture"));
    // Tells the client how many raw bytes follow the header's line; nothing marks their end.
    pWriter->writeAttribute(QStringLiteral("size"), QString::number(picture.size()));
    pWriter->writeEndDocument();
    // An empty picture is answered by the header alone, with size 0.
    if (picture.isEmpty()) return;
    qint64 iBytes = picture.size();
    // A limit of 0 or more caps this one write and is then set back to -1, which means no limit.
    if (iTestPictureWriteLimit >= 0) {
        iBytes = qMin(iBytes, iTestPictureWriteLimit);
        iTestPictureWriteLimit = -1;
    }
    // The bytes bypass the XML writer, so the header document has to be finished first. The result
    // is compared with the full size and not with iBytes: a limit of 10 on a 100 byte picture
    // writes 10 and counts as short. A failed write, returning -1, does too.
    if (pOutput->write(picture.constData(), iBytes) < picture.size()) {
        qWarning("clControlServer::libraryPictureResponse(): short write");
        // The client would take the next reply for picture bytes: it
        // reconnects to a clean stream instead.
        dropClient();
    }
}

void clControlServer::playlistGetResponse(bool album)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeStartElement(QStringLiteral("PlaylistGet"));
    pWriter->writeAttribute(QStringLiteral("album"), flag(album));
    // Items are empty elements, so the count stays at 1 until endResponse().
    iOpenReply = 1;
}

void clControlServer::playlistItemResponse(unsigned index, const QString &uri,
                                           const QString &artist, const QString &performer,
                                           const QString &album, const QString &song, double length,
                                           const QByteArray &picture)
{
    if (!pWriter) return;
    writePlaylistItem(*pWriter, index, uri, artist, performer, album, song, length, picture);
}

void clControlServer::volumeRangeResponse(double min, double max, bool enabled)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("VolumeRange"));
    pWriter->writeAttribute(QStringLiteral("enabled"), flag(enabled));
    pWriter->writeAttribute(QStringLiteral("min"), g6(min));
    pWriter->writeAttribute(QStringLiteral("max"), g6(max));
    pWriter->writeEndDocument();
}

namespace {

// Does not check pWriter, so the caller must. The caller also sets iOpenReply, since the root is
// left open for the items.
void listStart(QXmlStreamWriter *pWriter, const char *pName)
{
    pWriter->writeStartDocument();
    pWriter->writeStartElement(QLatin1String(pName));
}

// Writes one childless row of a list begun with listStart(). It leaves the depth alone and, like
// listStart(), relies on the caller's check of pWriter.
void listItem(QXmlStreamWriter *pWriter, const char *pName, unsigned index, const QString &name,
              int value)
{
    pWriter->writeEmptyElement(QLatin1String(pName));
    pWriter->writeAttribute(QStringLiteral("index"), QString::number(index));
    pWriter->writeAttribute(QStringLiteral("name"), xmlText(name));
    pWriter->writeAttribute(QStringLiteral("value"), QString::number(value));
}

} // namespace

void clControlServer::getModesResponse()
{
    if (!pWriter) return;
    listStart(pWriter, "GetModes");
    // Holds back status pushes until endResponse() closes the list; the filter, shaper and rate
    // lists work the same way.
    iOpenReply = 1;
}

void clControlServer::modesItemResponse(unsigned index, const QString &name, int value)
{
    if (pWriter) listItem(pWriter, "ModesItem", index, name, value);
}

void clControlServer::getFiltersResponse()
{
    if (!pWriter) return;
    listStart(pWriter, "GetFilters");
    iOpenReply = 1;
}

void clControlServer::filtersItemResponse(unsigned index, const QString &name, int value)
{
    if (pWriter) listItem(pWriter, "FiltersItem", index, name, value);
}

void clControlServer::getShapersResponse()
{
    if (!pWriter) return;
    listStart(pWriter, "GetShapers");
    iOpenReply = 1;
}

void clControlServer::shapersItemResponse(unsigned index, const QString &name, int value)
{
    if (pWriter) listItem(pWriter, "ShapersItem", index, name, value);
}

void clControlServer::getRatesResponse()
{
    if (!pWriter) return;
    listStart(pWriter, "GetRates");
    iOpenReply = 1;
}

void clControlServer::ratesItemResponse(unsigned index, unsigned rate)
{
    if (!pWriter) return;
    // A rate row has no name or value attribute, so listItem() does not fit it.
    pWriter->writeEmptyElement(QStringLiteral("RatesItem"));
    pWriter->writeAttribute(QStringLiteral("index"), QString::number(index));
    pWriter->writeAttribute(QStringLiteral("rate"), QString::number(rate));
}

void clControlServer::getDisplayResponse(int value)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("GetDisplay"));
    pWriter->writeAttribute(QStringLiteral("value"), QString::number(value));
    pWriter->writeEndDocument();
}

void clControlServer::getTransportResponse(int value, const QString &arg)
{
    if (!pWriter) return;
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("GetTransport"));
    pWriter->writeAttribute(QStringLiteral("value"), QString::number(value));
    pWriter->writeAttribute(QStringLiteral("arg"), xmlText(arg));
    pWriter->writeEndDocument();
}

void clControlServer::statusResponse(int state, unsigned track, int min, int sec, double volume,
                                     unsigned clips)
{
    // Unlike a push, a status reply is written whatever the subscription or the output state.
    if (pWriter) writeStatus(state, track, min, sec, volume, clips);
}

// Shared by the reply and the push, so both have the same form on the wire. pWriter must not be
// null; both callers check it first.
void clControlServer::writeStatus(int state, unsigned track, int min, int sec, double volume,
                                  unsigned clips)
{
    pWriter->writeStartDocument();
    pWriter->writeEmptyElement(QStringLiteral("Status"));
    pWriter->writeAttribute(QStringLiteral("state"), QString::number(state));
    pWriter->writeAttribute(QStringLiteral("track"), QString::number(track));
    pWriter->writeAttribute(QStringLiteral("min"), QString::number(min));
    pWriter->writeAttribute(QStringLiteral("sec"), QString::number(sec));
    pWriter->writeAttribute(QStringLiteral("volume"), g6(volume));
    pWriter->writeAttribute(QStringLiteral("clips"), QString::number(clips));
    pWriter->writeEndDocument();
}

void clControlServer::onStatusChanged(int state, unsigned track, int min, int sec, double volume,
                                      unsigned clips)
{
    // A push never lands inside an open list reply, nor on a client that does
    // not read its replies.
    if (!pWriter || !bSubscribed || iOpenReply > 0 || outputBlocked()) return;
    // A push held back above is not queued. The client gets the values of a later call instead.
    writeStatus(state, track, min, sec, volume, clips);
}

// ---------------------------------------------------------------- list documents

/// Bytes written by a QXmlStreamWriter, taken out piece by piece.
class clControlServer::clListDocument::clSink : public QIODevice {
public:
    // Opened at once, because QIODevice refuses writes to a device that is not open.
    clSink() { open(QIODevice::WriteOnly); }
    // A sequential device has no position to keep, so baBytes can be emptied between two writes
    // without upsetting the next one.
    bool isSequential() const override { return true; }
    QByteArray baBytes;

protected:
    // The base class requires this override; the device is opened for writing only and has nothing
    // to read.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *pData, qint64 iSize) override
    {
        baBytes.append(pData, static_cast<int>(iSize));
        // Reports the whole block as taken, so the XML writer does not see a short write.
        return iSize;
    }
};

// The writer is built on pSink, which must therefore be declared before pListWriter: members are
// initialised in the order of their declaration, not of this list.
clControlServer::clListDocument::clListDocument()
    : pSink(new clSink), pListWriter(new QXmlStreamWriter(pSink))
{
}

clControlServer::clListDocument::~clListDocument()
{
    // The writer goes first, as it still points to the sink.
    delete pListWriter;
    delete pSink;
}

void clControlServer::clListDocument::libraryGet()
{
    pListWriter->writeStartDocument();
    pListWriter->writeStartElement(QStringLiteral("LibraryGet"));
    // Plays the part iOpenReply has in the live reply, but belongs to this document: building one
    // touches neither the client's writer nor its status pushes.
    iOpen = 1;
}

void clControlServer::clListDocument::libraryDirectory(const QString &path, unsigned rate,
                                                       unsigned bits, unsigned channels,
                                                       const QString &artist,
                                                       const QString &performer,
                                                       const QString &album, const QString &genre,
                                                       const QString &date, const QString &cover)
{
    // The same helper as in libraryDirectoryResponse(), so a change to the row there reaches both
    // ways of sending a library.
    writeLibraryDirectory(*pListWriter, path, rate, bits, channels, artist, performer, album, genre,
                          date, cover);
    iOpen++;
}

void clControlServer::clListDocument::libraryFile(const QString &name, const QString &song,
                                                  const QString &artist, const QString &performer,
                                                  const QString &genre, const QString &date,
                                                  double length, unsigned number)
{
    writeLibraryFile(*pListWriter, name, song, artist, performer, genre, date, length, number);
}

void clControlServer::clListDocument::libraryDirectoryEnd()
{
    // The root, at depth 1, is left for end().
    if (iOpen < 2) return;
    pListWriter->writeEndElement();
    iOpen--;
}

void clControlServer::clListDocument::playlistGet(bool album)
{
    pListWriter->writeStartDocument();
    pListWriter->writeStartElement(QStringLiteral("PlaylistGet"));
    pListWriter->writeAttribute(QStringLiteral("album"), flag(album));
    iOpen = 1;
}

void clControlServer::clListDocument::playlistItem(unsigned index, const QString &uri,
                                                   const QString &artist, const QString &performer,
                                                   const QString &album, const QString &song,
                                                   double length, const QByteArray &picture)
{
    writePlaylistItem(*pListWriter, index, uri, artist, performer, album, song, length, picture);
}

void clControlServer::clListDocument::end()
{
    // Nothing is open before the first start call or after a finished document, so a repeated
    // end() adds no bytes.
    if (iOpen < 1) return;
    pListWriter->writeEndElement();
    // Also closes directories that were not ended, then adds the line feed that completes the
    // reply's line.
    pListWriter->writeEndDocument();
    iOpen = 0;
}

QByteArray clControlServer::clListDocument::takeBytes()
{
    QByteArray baOut;
    // Hands the bytes over without copying and leaves the sink empty for what follows. It may be
    // called in mid-document, but a piece can stop inside a tag, as the writer closes an empty
    // element only at its next call. The pieces must be sent in order with nothing between them.
    baOut.swap(pSink->baBytes);
    return baOut;
}

int clControlServer::clListDocument::size() const
{
    // Bytes waiting to be taken, not the length of the document so far: it is 0 again right after
    // takeBytes().
    return pSink->baBytes.size();
}
