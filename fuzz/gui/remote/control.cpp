// Fuzz target control: the framer of the control stream driven directly, then
// the server's reading loop, command dispatch and reply writers over an
// in-memory client. The first input byte seeds the cuts of the rest into
// pieces, as TCP may deliver them. Whatever comes, the framer gives at most
// one command per '<' and a named one each time, and the replies are whole
// lines, each one well-formed XML document with one root (a LibraryPicture
// line followed by exactly its bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QXmlStreamReader>

#include "fuzz/support/check.h"
#include "gui/remote/controlframer.h"
#include "gui/remote/controlserver.h"

namespace {

// Far beyond any command stream worth its time; the server's own input bound
// is met by its tests.
const size_t uMaxInput = 64 * 1024;

void Quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QCoreApplication &App()
{
    static int iArgc = 1;
    static char szName[] = "fuzz_control";
    static char *aArgv[] = {szName, nullptr};
    static QCoreApplication *pApp = [] {
        qInstallMessageHandler(&Quiet);
        return new QCoreApplication(iArgc, aArgv);
    }();
    return *pApp;
}

// Answers the data commands as the window does, with the client's own texts
// where it gives any, so that the writers' filter sees them.
void Answer(clControlServer &Server, QString &sLast)
{
    QObject::connect(&Server, &clControlServer::getInfo, &Server,
                     [&] { Server.getInfoResponse("Aurivale Desktop", "3.25.6", sLast); });
    QObject::connect(&Server, &clControlServer::state, &Server, [&] {
        Server.stateResponse(2, 1, 2, 3, 4, -20.5, 1, 44100, true, false, 2, true);
    });
    QObject::connect(&Server, &clControlServer::status, &Server,
                     [&] { Server.statusResponse(2, 1, 0, 5, 1234567, 3); });
    QObject::connect(&Server, &clControlServer::libraryGet, &Server, [&](bool bPictures) {
        Server.libraryGetResponse();
        Server.libraryDirectoryResponse(sLast, 44100, 16, 2, sLast, sLast, "A&B", "", sLast,
                                        bPictures ? QString("AAEC") : QString());
        Server.libraryFileResponse(sLast, sLast, "", sLast, "", "", 245.3333, 1);
        Server.libraryDirectoryEnd();
        Server.endResponse();
    });
    QObject::connect(&Server, &clControlServer::libraryPicture, &Server,
                     [&](const QString &sPath) { Server.libraryPictureResponse(sPath.toUtf8()); });
    QObject::connect(&Server, &clControlServer::playlistGet, &Server, [&](bool bPicture) {
        Server.playlistGetResponse(false);
        Server.playlistItemResponse(1, sLast, sLast, "", sLast, sLast, 1.5,
                                    bPicture ? sLast.toUtf8() : QByteArray());
        Server.endResponse();
    });
    QObject::connect(&Server, &clControlServer::getModes, &Server, [&] {
        Server.getModesResponse();
        Server.modesItemResponse(0, sLast, 1);
        Server.endResponse();
    });
    QObject::connect(&Server, &clControlServer::getRates, &Server, [&] {
        Server.getRatesResponse();
        Server.ratesItemResponse(0, 44100);
        Server.endResponse();
    });
    QObject::connect(&Server, &clControlServer::volumeRange, &Server,
                     [&] { Server.volumeRangeResponse(-99.5, 0, true); });
    QObject::connect(&Server, &clControlServer::getTransport, &Server,
                     [&] { Server.getTransportResponse(255, sLast); });
    QObject::connect(&Server, &clControlServer::setTransport, &Server,
                     [&](int, const QString &sArg) { sLast = sArg; });
    QObject::connect(&Server, &clControlServer::playlistAdd, &Server,
                     [&](const QString &sUri, bool) {
                         sLast = sUri;
                         Server.errorResponse("PlaylistAdd", sUri);
                     });
    // As the window does: the client goes inside its own command.
    QObject::connect(&Server, &clControlServer::configurationLoad, &Server,
                     [&](const QString &sPath) {
                         if (!sPath.isEmpty()) Server.dropClient();
                     });
}

// Checks the replies: lines, each one document, picture bytes where announced.
void CheckReplies(const QByteArray &baOut)
{
    const QByteArray baStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    int iAt = 0;
    while (iAt < baOut.size()) {
        const int iEnd = baOut.indexOf('\n', iAt);
        FuzzRequire(iEnd >= 0, "every reply ends with a line feed");
        const QByteArray baLine = baOut.mid(iAt, iEnd - iAt);
        iAt = iEnd + 1;
        FuzzRequire(baLine.startsWith(baStart), "every reply begins with the declaration");
        QXmlStreamReader Reader(baLine);
        int iRoots = 0, iDepth = 0;
        qint64 iPicture = -1;
        while (!Reader.atEnd()) {
            const auto eToken = Reader.readNext();
            if (eToken == QXmlStreamReader::StartElement) {
                if (iDepth++ == 0) iRoots++;
                if (Reader.name() == QLatin1String("LibraryPicture"))
                    iPicture = Reader.attributes().value("size").toLongLong();
            } else if (eToken == QXmlStreamReader::EndElement)
                iDepth--;
        }
        FuzzRequire(!Reader.hasError(), "every reply line is well-formed XML");
        FuzzRequire(iRoots == 1, "every reply line holds one element");
        if (iPicture > 0) {
            FuzzRequire(iAt + iPicture <= baOut.size(), "the picture bytes follow their line");
            iAt += int(iPicture);
        }
    }
}

// The pieces of the input after its first byte, cut as the seed says.
std::vector<QByteArray> Pieces(const uint8_t *pData, size_t uSize)
{
    std::vector<QByteArray> vecPieces;
    uint32_t uState = pData[0] * 2654435761u + 1;
    size_t uAt = 1;
    while (uAt < uSize) {
        uState = uState * 1103515245u + 12345u;
        const size_t uPiece = 1 + (uState >> 16) % 97;
        const size_t uTake = uPiece < uSize - uAt ? uPiece : uSize - uAt;
        vecPieces.emplace_back(reinterpret_cast<const char *>(pData + uAt), int(uTake));
        uAt += uTake;
    }
    return vecPieces;
}

// The framer alone: every piece appended, every command taken after each; a
// refused stream starts again with the next piece, as a new client would.
void CheckFramer(const std::vector<QByteArray> &vecPieces)
{
    clControlFramer Framer;
    qint64 iOpenings = 0;
    qint64 iCommands = 0;
    for (const QByteArray &baPiece : vecPieces) {
        iOpenings += baPiece.count('<');
        if (Framer.append(baPiece) != clControlFramer::eInput::Taken) {
            Framer.reset();
            continue;
        }
        for (;;) {
            const clControlFramer::eStep eStep = Framer.step();
            if (eStep == clControlFramer::eStep::NeedInput) break;
            if (eStep != clControlFramer::eStep::Command) continue;
            iCommands++;
            FuzzRequire(!Framer.name().isEmpty(), "every command has a name");
            FuzzRequire(iCommands <= iOpenings, "at most one command per '<'");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize < 1 || uSize > uMaxInput) return 0;
    App();
    const std::vector<QByteArray> vecPieces = Pieces(pData, uSize);
    CheckFramer(vecPieces);

    QString sLast;
    clControlServer Server;
    Answer(Server, sLast);
    QBuffer Output;
    Output.open(QIODevice::WriteOnly);
    Server.attachTestClient(&Output);

    for (const QByteArray &baPiece : vecPieces) {
        // A client dropped by a command reconnects for the rest.
        if (!Server.hasClient()) Server.attachTestClient(&Output);
        Server.feedTestInput(baPiece);
        // A status push between pieces never lands inside a reply.
        Server.onStatusChanged(2, 1, 0, 1, -3.25, 0);
    }
    Server.dropClient();
    CheckReplies(Output.data());
    return 0;
}
