// Fuzz target xml_string: clXmlElement::ParseString on one line of outside
// input, as a network endpoint's reply arrives. A document either fails with
// clXXml or gives a tree that the one-line writer puts out and the reader
// reads back as the same tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/xml.h"
#include "fuzz/support/check.h"
#include "fuzz/support/xml_tree.h"

namespace {

// Replies and requests are single lines; 64 KiB is far beyond any of them.
const size_t uMaxInput = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize > uMaxInput) return 0;
    // A received line ends at its first NUL, as the text of a clString does.
    const clString strDocument(std::string(reinterpret_cast<const char *>(pData), uSize));
    // The cursor form reads the same and stops inside the text.
    const char *cpStart = strDocument.c_str();
    const char *cpCursor = cpStart;
    clXmlElement ByCursor;
    bool bCursorParsed = true;
    try {
        ByCursor.Parse(&cpCursor);
    } catch (const clXXml &) {
        bCursorParsed = false;
    }
    FuzzRequire(cpCursor >= cpStart && cpCursor <= cpStart + strDocument.GetLength(),
                "the cursor stays inside the text");
    FuzzRequire(XmlIndexMatchesChildren(ByCursor), "even a failed parse indexes its children");

    clXmlElement Root;
    try {
        Root.ParseString(strDocument);
    } catch (const clXXml &) {
        FuzzRequire(!bCursorParsed, "both entry points refuse the same documents");
        return 0;
    }
    FuzzRequire(bCursorParsed && SameXmlTree(Root, ByCursor),
                "both entry points read the same tree");

    clString strWritten;
    Root.WriteString(strWritten);
    FuzzRequire(strWritten.FindChar('\n') < 0 && strWritten.FindChar('\r') < 0,
                "the string form is one line");
    clXmlElement Again;
    try {
        Again.ParseString(strWritten);
    } catch (const clXXml &) {
        FuzzRequire(false, "the reader reads what the string writer wrote");
    }
    FuzzRequire(SameXmlTree(Root, Again), "the string form reads back as the same tree");
    return 0;
}
