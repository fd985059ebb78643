// The framing of a control client's byte stream, without a socket: how the
// first buffer fixes the mode, documents split over writes or sharing one,
// broken documents, and the input the framer refuses.
#include <string>
#include <vector>

#include <QByteArray>
#include <QXmlStreamAttributes>

#include <gtest/gtest.h>

#include "gui/remote/controlframer.h"
#include "tests/support/qt_core_app.h"

namespace {

// A command as "Name" or "Name a=v b=w", the attributes in their order.
std::string Describe(const clControlFramer &Framer)
{
    std::string strOut = Framer.name().toStdString();
    // Seek with position 5 comes out as "Seek position=5", so a single string comparison covers
    // name, attributes and their order.
    for (const QXmlStreamAttribute &Attribute : Framer.attributes())
        strOut += " " + Attribute.name().toString().toStdString() + "=" +
                  Attribute.value().toString().toStdString();
    return strOut;
}

// Gives the framer each piece as a write of its own and takes every command
// it can after each.
std::vector<std::string> Commands(clControlFramer &Framer,
                                  const std::vector<std::string> &vecPieces)
{
    std::vector<std::string> vecOut;
    for (const std::string &strPiece : vecPieces) {
        // Each piece must be accepted whole, so this helper suits only streams the framer takes.
        // Refused input is driven by hand in RefusedInputTable.
        EXPECT_EQ(Framer.append(QByteArray::fromStdString(strPiece)),
                  clControlFramer::eInput::Taken);
        // Only NeedInput ends the loop. A step that is neither a command nor a request for input,
        // as after a broken document, is passed over, and the commands behind it are still
        // collected.
        for (;;) {
            const clControlFramer::eStep eStep = Framer.step();
            if (eStep == clControlFramer::eStep::NeedInput) break;
            // The command is described right after the step that reported it, before the next step
            // moves the framer on.
            if (eStep == clControlFramer::eStep::Command) vecOut.push_back(Describe(Framer));
        }
    }
    return vecOut;
}

// Each string in vecPieces is one write. vecCommands lists, in order, the commands expected from
// all the writes together.
struct FramingCase {
    const char *cpName;
    std::vector<std::string> vecPieces;
    std::vector<std::string> vecCommands;
};

TEST(ControlFramer, FramingTable)
{
    // Must exist before the rows run, since the count after the loop relies on the messages they
    // cause.
    QtMessageCapture Messages;
    const std::string strDecl = "<?xml version=\"1.0\"?>";
    // Commands are reported as soon as their start tag is complete, not when the document ends. So
    // the broken declared document still yields Pause, whose tag was good before the wrong end tag
    // came, while the unquoted x=1 spoils the start tag itself and yields nothing. In both rows
    // the following Stop shows that one bad document doesn't spoil the next.
    const std::vector<FramingCase> vecCases = {
        {"line mode", {"<Play/>\n", "<Stop/>\n"}, {"Play", "Stop"}},
        {"line mode with CR LF", {"<Play/>\r\n", "<Stop/>\r\n"}, {"Play", "Stop"}},
        {"two EOT documents in one write", {"<Play/>\x04<Stop/>\x04"}, {"Play", "Stop"}},
        {"a declaration line alone, then the element",
         {strDecl + "\n", "<Play/>\n", strDecl + "\n<Stop/>\n"},
         {"Play", "Stop"}},
        {"an attribute split over two writes",
         {"<Seek posi", "tion=\"5\"/>\n"},
         {"Seek position=5"}},
        {"two declared documents in one write",
         {strDecl + "<Play/>" + strDecl + "<Stop/>"},
         {"Play", "Stop"}},
        {"a first document without separator",
         {"<Play/>", "<Stop/>", "<Pause/><Next/>"},
         {"Play", "Stop", "Pause", "Next"}},
        {"two lines in the first write, and again later",
         {"<Play/>\n<Stop/>\n", "<Pause/>\n<Play/>\n"},
         {"Play", "Stop", "Pause", "Play"}},
        {"two roots on one line", {"<Play/>\n", "<Stop/><Pause/>\n"}, {"Play", "Stop", "Pause"}},
        {"a blank line", {"<Play/>\n", "\n", "<Stop/>\n"}, {"Play", "Stop"}},
        {"a doubled 0x04", {"<Play/>\x04", "\x04<Stop/>\x04"}, {"Play", "Stop"}},
        {"a broken document, then a good one",
         {"<Play/>\n", "<Pause x=1/>\n", "<Stop/>\n"},
         {"Play", "Stop"}},
        {"a broken declared document, then a good one",
         {strDecl + "<Pause></Play>" + strDecl + "<Stop/>"},
         {"Pause", "Stop"}},
        {"a document over two lines in line mode",
         {"<Play/>\n", "<Seek \nposition=\"7\"/>\n"},
         {"Play", "Seek position=7"}},
        {"a declared document split before the next declaration",
         {strDecl + "<Batch>", "<Play/></Batch>" + strDecl + "<Stop/>"},
         {"Batch", "Play", "Stop"}},
        {"nested commands", {"<Batch><Play/><Stop/></Batch>\n"}, {"Batch", "Play", "Stop"}},
        {"white space and a byte-order mark first", {"\xEF\xBB", "\xBF\n<Play/>\n"}, {"Play"}},
        // A declaration's entities never expand into commands.
        {"a document type declaration with entities, then a good line",
         {strDecl + "<!DOCTYPE x [<!ENTITY e \"<Play/>\">]><Batch>&e;&e;</Batch>\n", "<Stop/>\n"},
         {"Stop"}},
        {"a document type declaration in EOT mode",
         {"<!DOCTYPE x [<!ENTITY e \"<Play/>\">]><Batch>&e;</Batch>\x04<Stop/>\x04"},
         {"Stop"}},
    };
    for (const FramingCase &Case : vecCases) {
        SCOPED_TRACE(Case.cpName);
        // A new framer for each row, because the first buffer fixes the mode for the rest of the
        // stream.
        clControlFramer Framer;
        EXPECT_EQ(Commands(Framer, Case.vecPieces), Case.vecCommands);
    }
    // A lower bound over the whole table, so further broken rows can be added without touching it.
    EXPECT_GE(Messages.CountPrefix(QtDebugMsg, "XML error: "), 2u);
}

// Every cut of a stream into two writes gives the same commands.
TEST(ControlFramer, AnyCutGivesTheSameCommands)
{
    // Holds quoted attributes, a line with two roots and plain lines, so the cuts fall inside
    // names, inside values, between roots and next to line feeds.
    const std::string strInput =
        "<Play/>\n<Seek position=\"5\"/>\n<Volume value=\"-3.5\"/><Stop/>\n<Next/>\n";
    const std::vector<std::string> vecExpected = {"Play", "Seek position=5", "Volume value=-3.5",
                                                  "Stop", "Next"};
    // Starts at 1 and stops before the full size, so neither of the two writes is empty.
    for (size_t sizeCut = 1; sizeCut < strInput.size(); sizeCut++) {
        SCOPED_TRACE(sizeCut);
        clControlFramer Framer;
        EXPECT_EQ(Commands(Framer, {strInput.substr(0, sizeCut), strInput.substr(sizeCut)}),
                  vecExpected);
    }
}

// A stream whose last piece must be refused, with the reason expected for it.
struct RefusedCase {
    const char *cpName;
    std::vector<std::string> vecPieces; // all but the last are taken
    clControlFramer::eInput eLast;
};

TEST(ControlFramer, RefusedInputTable)
{
    // The body is a valid declared document, but the stream starts with 'P', and that alone must
    // get the whole buffer refused.
    const std::string strPost = "POST / HTTP/1.1\r\nContent-Length: 40\r\n\r\n"
                                "<?xml version=\"1.0\"?><Volume value=\"0\"/>";
    // Both overflow rows fill the buffer to exactly kInputLimit bytes, which is still taken, and
    // then add one byte more. In the last row the "<Play/>" line was consumed before, so its 8
    // bytes no longer count towards the limit.
    const std::vector<RefusedCase> vecCases = {
        {"not XML", {strPost}, clControlFramer::eInput::NotXml},
        {"not XML after blanks", {"\n \t", "x<Play/>"}, clControlFramer::eInput::NotXml},
        {"a broken byte-order mark", {"\xEF\xBB<Play/>"}, clControlFramer::eInput::NotXml},
        {"an unbalanced flood",
         {std::string(clControlFramer::kInputLimit, '<'), "<"},
         clControlFramer::eInput::Overflow},
        {"a line without line feed",
         {"<Play/>\n", std::string(clControlFramer::kInputLimit, 'a'), "a"},
         clControlFramer::eInput::Overflow},
    };
    for (const RefusedCase &Case : vecCases) {
        SCOPED_TRACE(Case.cpName);
        clControlFramer Framer;
        for (size_t i = 0; i < Case.vecPieces.size(); i++) {
            const clControlFramer::eInput eInput =
                Framer.append(QByteArray::fromStdString(Case.vecPieces[i]));
            if (i + 1 < Case.vecPieces.size())
                EXPECT_EQ(eInput, clControlFramer::eInput::Taken);
            else
                EXPECT_EQ(eInput, Case.eLast);
            // Takes every finished document out of the buffer before the next piece. It runs after
            // the refused piece too, so step() has to come back to NeedInput even then, or the
            // test would hang here.
            while (Framer.step() != clControlFramer::eStep::NeedInput) {
            }
        }
        // After a reset the framer takes a new stream.
        Framer.reset();
        // The reset has to clear the buffered input, the refusal and the mode together. Anything
        // left over would change the result of this plain line.
        std::vector<std::string> vecAfter = Commands(Framer, {"<Play/>\n"});
        EXPECT_EQ(vecAfter, std::vector<std::string>{"Play"});
    }
}

} // namespace
