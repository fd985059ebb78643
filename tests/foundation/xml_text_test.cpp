/*
 * Checks how clXmlElement reads and writes XML text, both as one line (ParseString, WriteString)
 * and as an indented file (ParseFile, WriteFile). Most tests send a tree or document through a
 * writer and a reader and compare the result with ExpectSameTree or with exact bytes. Others pin
 * down the error text of each parsing step, the nesting limit and the tolerance for sloppy input.
 * The last ones cover replacing a file on disk: a failed write must leave the old file and no
 * stray one beside it.
 */
#include "foundation/xml.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

const std::string strDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// The one-line form without the declaration.
std::string Canonical(clXmlElement &Element)
{
    clString strOut;
    Element.WriteString(strOut);
    const std::string strText = strOut.c_str();
    // With a start position of 0, rfind can match only at the front, so this checks that the
    // declaration is the prefix. The substr below relies on it.
    EXPECT_EQ(0u, strText.rfind(strDeclaration, 0)) << strText;
    return strText.substr(strDeclaration.size());
}

// Turns the outcome of a parse into a string, so that a table can compare messages. "(parsed)"
// stands for success and matches none of the expected messages.
std::string ParseError(const std::string &strDocument)
{
    clXmlElement Root;
    try {
        Root.ParseString(clString(strDocument.c_str()));
    } catch (const clXXml &e) {
        return e.what();
    }
    return "(parsed)";
}

void ExpectSameTree(const clXmlElement &Expected, const clXmlElement &Actual)
{
    EXPECT_STREQ(Expected.strName.c_str(), Actual.strName.c_str());
    EXPECT_STREQ(Expected.strText.c_str(), Actual.strText.c_str())
        << "in " << Expected.strName.c_str();
    // The loop below moves two iterators but tests only one for the end, so equal sizes are a
    // precondition. On a mismatch the ASSERT leaves this call only; the callers up the tree carry
    // on.
    ASSERT_EQ(Expected.mapAttributes.size(), Actual.mapAttributes.size());
    for (auto iterE = Expected.mapAttributes.begin(), iterA = Actual.mapAttributes.begin();
         iterE != Expected.mapAttributes.end(); ++iterE, ++iterA) {
        EXPECT_STREQ(iterE->first.c_str(), iterA->first.c_str());
        EXPECT_STREQ(iterE->second.c_str(), iterA->second.c_str())
            << "attribute " << iterE->first.c_str();
    }
    ASSERT_EQ(Expected.listElements.size(), Actual.listElements.size());
    // The name map must hold as many children as the list, or the parser filled only one of the
    // two.
    ASSERT_EQ(Actual.listElements.size(), Actual.mapElements.size());
    for (auto iterE = Expected.listElements.begin(), iterA = Actual.listElements.begin();
         iterE != Expected.listElements.end(); ++iterE, ++iterA)
        ExpectSameTree(**iterE, **iterA);
}

// Used to find stray files after a write. The names come in whatever order readdir gives them, and
// a folder that cannot be opened looks like an empty one.
std::vector<std::string> FolderNames(const std::string &strFolder)
{
    std::vector<std::string> vNames;
    DIR *pDir = opendir(strFolder.c_str());
    if (pDir == nullptr) return vNames;
    while (const dirent *pEntry = readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            vNames.push_back(pEntry->d_name);
    }
    closedir(pDir);
    return vNames;
}

// Every byte from 1 to 255, framed by letters so that trimming keeps it all.
std::string EveryByte()
{
    // Gives 1 + 255 + 1 = 257 bytes. Zero is left out because it would end the C string.
    std::string strBytes = "x";
    for (int i = 1; i < 256; i++)
        strBytes += static_cast<char>(i);
    return strBytes + "x";
}

// A tree with the characters that need escaping in every place they can be.
void BuildAwkwardTree(clXmlElement &Root)
{
    const std::string strAll = EveryByte();
    Root.strName = "library";
    Root.SetAttribute("all", strAll.c_str());
    Root.SetAttribute("entities", "<>&'\"");
    // Text that resembles entities must come back as it was, so the writer has to escape each '&'
    // itself and must not take "&amp;" for something already escaped.
    Root.SetAttribute("lookalikes", "&amp; &lt &#10; &copy; \x1B\x1B\"");
    Root.SetAttribute("lines", "one\r\ntwo\nthree\rfour\x04five\tsix");
    Root.SetAttribute("empty", "");
    // Holds characters of two, three and four UTF-8 bytes.
    Root.SetAttribute("utf8", "H\xC3\xA9l\xC3\xA8ne \xE2\x99\xAB \xF0\x9F\x8E\xB5");
    clXmlElement *pDir = new clXmlElement("directory");
    pDir->SetAttribute("path", "/music/AC&DC/Back in \"Black\"");
    pDir->strText = strAll.c_str();
    // Three children of one name, each with markup characters and a line break in an attribute.
    for (int i = 0; i < 3; i++) {
        clXmlElement *pFile = new clXmlElement("file");
        pFile->SetAttribute("name", (std::to_string(i) + " <track>\n.flac").c_str());
        pDir->AddElement(pFile);
    }
    Root.AddElement(pDir);
    clXmlElement *pText = new clXmlElement("note");
    pText->strText = "a&b <c> \"d\" 'e' \x1B f\r\ng";
    Root.AddElement(pText);
    // A second "directory", after the note and without content. It shows whether siblings of one
    // name keep their places around another element.
    Root.AddElement(new clXmlElement("directory"));
}

} // namespace

TEST(XmlText, ParseErrorsNameTheStepThatFoundThem)
{
    // Several entries show limits of the parser. Attribute values take double quotes only. DOCTYPE
    // and CDATA are read like ordinary tags, so they fail at the attribute step. A 0x1B byte
    // before a quote keeps that quote from ending the value, which then runs to the end of the
    // input. An end tag allows no blank before '>'. For mismatched tags the message names the open
    // element first and then the one found.
    const struct {
        const char *cpDocument;
        const char *cpMessage;
    } aCases[] = {
        {"", "clXmlElement::Parse(): start tag not found"},
        {"no tag at all", "clXmlElement::Parse(): start tag not found"},
        {"<!-- only a comment -->", "clXmlElement::Parse(): start tag not found"},
        {"<?php echo 1; ?><a/>", "clXmlElement::Parse(): non-XML document type"},
        {"<!-- open <a/>", "clXmlElement::SkipComment(): parse error, comment doesn't end"},
        {"<a><!-- open</a>", "clXmlElement::SkipComment(): parse error, comment doesn't end"},
        {"<a b =\"1\"/>", "clXmlElement::GetAttr(): parse error, missing '='"},
        {"<a b= \"1\"/>", "clXmlElement::GetAttr(): parse error, missing starting '\"'"},
        {"<a b='1'/>", "clXmlElement::GetAttr(): parse error, missing starting '\"'"},
        {"<!DOCTYPE a><a/>", "clXmlElement::GetAttr(): parse error, missing '='"},
        {"<a><![CDATA[x]]></a>", "clXmlElement::GetAttr(): parse error, missing '='"},
        {"<a b=\"1/>", "clXmlElement::GetString(): stream terminated"},
        {"<a b=\"1\x1B\"/>", "clXmlElement::GetString(): stream terminated"},
        {"<a b=\"&amp", "clXmlElement::GetString(): stream terminated"},
        {"<a>x</b>", "clXmlElement::Parse(): non matching end tags: a != b"},
        {"<a><b></a></b>", "clXmlElement::Parse(): non matching end tags: b != a"},
        {"<a>x</a >", "clXmlElement::Parse(): parse error"},
        {"<a", "clXmlElement::Parse(): stream terminated"},
        {"<a b=\"1\"", "clXmlElement::Parse(): stream terminated"},
        {"<a /", "clXmlElement::Parse(): stream terminated"},
        {"<a / x", "clXmlElement::Parse(): stream terminated"},
        {"<a>text", "clXmlElement::Parse(): stream terminated"},
        {"<a><b></b>", "clXmlElement::Parse(): stream terminated"},
        {"<a></a", "clXmlElement::Parse(): parse error"},
    };
    for (const auto &Case : aCases)
        EXPECT_EQ(Case.cpMessage, ParseError(Case.cpDocument)) << Case.cpDocument;
}

TEST(XmlText, ParserAcceptsWhatTheSystemWritesAndALittleMore)
{
    // Each document is parsed and written back in the one-line form. Text around a child is joined
    // before trimming: " x " and " y " become "x  y", written ahead of the child. A repeated
    // attribute keeps its last value, and reading stops after the first element. Character
    // references become UTF-8, except those that name no valid character: 0, the surrogate 0xD800
    // and 1114112, one past the highest code point 0x10FFFF. These stay as plain text, so their
    // '&' is escaped on writing.
    const struct {
        const char *cpDocument;
        const char *cpCanonical;
    } aCases[] = {
        {"\xEF\xBB\xBFjunk before <a/>", "<a/>"},
        {"<?xml version=\"1.0\"?>\r\n<!-- c --><a/>", "<a/>"},
        {"<?xml-stylesheet href=\"s.xsl\"?><a/>", "<a/>"},
        {"<a\tb=\"1\"\r\n  c=\"2\" / >", "<a b=\"1\" c=\"2\"/>"},
        {"<a b=\"1\" />", "<a b=\"1\"/>"},
        {"<a b=\"1\" b=\"2\"/>", "<a b=\"2\"/>"},
        {"<a>  hello  </a>", "<a>hello</a>"},
        {"<a> x <b/> y </a>", "<a>x  y<b/></a>"},
        {"<a>x<!-- <c/> -->y</a>", "<a>xy</a>"},
        {"<a/><b/>", "<a/>"},
        {"<a><b/><b x=\"1\"/></a>", "<a><b/><b x=\"1\"/></a>"},
        {"<a>&lt;&gt;&amp;&apos;&quot;</a>", "<a>&lt;&gt;&amp;&apos;&quot;</a>"},
        {"<a>AT&T &copy; &amp</a>", "<a>AT&amp;T &amp;copy; &amp;amp</a>"},
        {"<a v=\"&lt;&gt;&amp;&apos;&quot;\"/>", "<a v=\"&lt;&gt;&amp;&apos;&quot;\"/>"},
        // An '&' that starts no entity is kept with what follows it.
        {"<a v=\"AT&T &copy; x\"/>", "<a v=\"AT&amp;T &amp;copy; x\"/>"},
        {"<a v=\"x\x1B\"y\x1B\x1Bz\"/>", "<a v=\"x&quot;y\x1B\x1Bz\"/>"},
        {"<a v=\"&#10;&#x41;&#233;&#x1F3B5;\"/>", "<a v=\"&#10;A\xC3\xA9\xF0\x9F\x8E\xB5\"/>"},
        {"<a v=\"&#0;&#xD800;&#1114112;&#;&#x;&#X41;&#12\"/>",
         "<a v=\"&amp;#0;&amp;#xD800;&amp;#1114112;&amp;#;&amp;#x;&amp;#X41;&amp;#12\"/>"},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpDocument);
        // A new element for each document, so nothing carries over from the case before.
        clXmlElement Root;
        Root.ParseString(clString(Case.cpDocument));
        EXPECT_EQ(Case.cpCanonical, Canonical(Root));
    }
}

TEST(XmlText, ParseLeavesTheCursorAfterTheElement)
{
    const char *cpDocument = "<a><b/></a>rest";
    const char *cpCursor = cpDocument;
    clXmlElement Root;
    // Parse takes the address of the cursor and moves it, which lets a caller go on reading behind
    // the element.
    Root.Parse(&cpCursor);
    EXPECT_STREQ("rest", cpCursor);
    EXPECT_TRUE(Root.TryGetElement(nullptr, "b"));
}

TEST(XmlText, AFailedParseKeepsWhatWasReadBefore)
{
    clXmlElement Root("old");
    Root.SetAttribute("stale", "1");
    // The element c never ends, so the parse fails inside it. By then the old name and attributes
    // are gone, while x and the finished child b are already in place. An unfinished child is not
    // attached, which is why c cannot be found.
    EXPECT_THROW(Root.ParseString(clString("<a x=\"1\"><b/>text<c y=\"2\">")), clXXml);
    EXPECT_STREQ("a", Root.strName.c_str());
    EXPECT_FALSE(Root.TryGetAttribute(nullptr, "stale"));
    EXPECT_STREQ("1", Root.GetAttribute("x").c_str());
    EXPECT_EQ(1u, Root.listElements.size());
    EXPECT_TRUE(Root.TryGetElement(nullptr, "b"));
    EXPECT_FALSE(Root.TryGetElement(nullptr, "c"));
}

TEST(XmlText, DeepNestingIsRefusedNotOverflowed)
{
    // Builds that many start tags followed by the same number of end tags.
    auto Nested = [](int iLevels) {
        std::string strDocument;
        for (int i = 0; i < iLevels; i++)
            strDocument += "<a>";
        for (int i = 0; i < iLevels; i++)
            strDocument += "</a>";
        return strDocument;
    };
    // The root and iMaxDepth levels below it.
    clXmlElement Root;
    Root.ParseString(clString(Nested(clXmlElement::iMaxDepth + 1).c_str()));
    // Counts the steps down from the root through the first child, so the root itself counts as 0.
    int iDepth = 0;
    for (const clXmlElement *p = &Root; !p->listElements.empty(); p = p->listElements.front())
        iDepth++;
    EXPECT_EQ(clXmlElement::iMaxDepth, iDepth);

    EXPECT_EQ("clXmlElement::Parse(): nesting too deep",
              ParseError(Nested(clXmlElement::iMaxDepth + 2)));
    // A million start tags without a single end tag. The message must be about depth and not about
    // the stream ending, which shows that the parser gives up at the limit and does not descend to
    // the end of the input.
    std::string strHostile;
    for (int i = 0; i < 1000000; i++)
        strHostile += "<a>";
    EXPECT_EQ("clXmlElement::Parse(): nesting too deep", ParseError(strHostile));
}

TEST(XmlText, StringFormRoundTripsEveryByteOnOneLine)
{
    clXmlElement Tree;
    BuildAwkwardTree(Tree);
    clString strLine;
    Tree.WriteString(strLine);
    const std::string strText = strLine.c_str();
    // A line-framed protocol ends a message at LF, CR, NUL or 0x04.
    EXPECT_EQ(std::string::npos, strText.find_first_of(std::string("\r\n\x04", 3))) << strText;

    // The escapes must also be undone: the line breaks come back as characters, not as references.
    clXmlElement Back;
    Back.ParseString(strLine);
    ExpectSameTree(Tree, Back);
}

TEST(XmlText, FileFormRoundTripsEveryByte)
{
    TempDir Dir;
    const std::string strFile = Dir / "library.xml";
    clXmlElement Tree;
    BuildAwkwardTree(Tree);
    Tree.WriteFile(strFile.c_str());

    clXmlElement Back;
    Back.ParseFile(strFile.c_str());
    ExpectSameTree(Tree, Back);
    // The target is the only file in the folder, so no temporary file was left behind.
    EXPECT_EQ((std::vector<std::string>{"library.xml"}), FolderNames(Dir.Path()));
}

// Documents from outside that the reader accepts; each must survive being
// written back in either form (a settings file imported, then saved).
TEST(XmlText, WhatTheReaderAcceptsReadsBackFromBothForms)
{
    // In these documents the element name is missing or odd, yet the reader takes them. What
    // matters is that the written form gives the same tree again, not how it looks.
    const char *const aDocuments[] = {
        // An element without a name must not be written as "</>", which
        // reads as the end tag of its parent.
        "<xml><{}}//}}operati/></xml>",
        "<xml><></><></></xml>",
        "<xml>< a=\"1\"/><>text</><><b/></></xml>",
        "</>",
    };
    TempDir Dir;
    const std::string strFile = Dir / "settings.xml";
    for (const char *cpDocument : aDocuments) {
        SCOPED_TRACE(cpDocument);
        clXmlElement Tree;
        Tree.ParseString(clString(cpDocument));

        // The string form has to be written and compared first. WriteFile changes the name of an
        // unnamed root in Tree, and FromString would then no longer match it.
        clString strLine;
        Tree.WriteString(strLine);
        clXmlElement FromString;
        ASSERT_NO_THROW(FromString.ParseString(strLine)) << strLine.c_str();
        ExpectSameTree(Tree, FromString);

        // The file form names an unnamed root "xml" in the tree itself.
        Tree.WriteFile(strFile.c_str());
        clXmlElement FromFile;
        ASSERT_NO_THROW(FromFile.ParseFile(strFile.c_str()));
        ExpectSameTree(Tree, FromFile);
    }
}

TEST(XmlText, TextOfBytesThatAreNotWholeCharactersIsKept)
{
    // Lone UTF-8 continuation bytes (Latin-1 "\xB0" or "\xB2", say) count
    // as no characters, yet they are the element's text.
    TempDir Dir;
    const std::string strFile = Dir / "tags.xml";
    clXmlElement Tree("tags");
    clXmlElement *pChild = new clXmlElement("title");
    // Neither byte starts a UTF-8 character. Code that judged the text by its number of characters
    // would take it for empty and drop it.
    pChild->strText = "\xB0\xB2";
    Tree.AddElement(pChild);
    Tree.WriteFile(strFile.c_str());
    clString strLine;
    Tree.WriteString(strLine);

    clXmlElement FromString;
    FromString.ParseString(strLine);
    ExpectSameTree(Tree, FromString);
    clXmlElement FromFile;
    FromFile.ParseFile(strFile.c_str());
    ExpectSameTree(Tree, FromFile);
}

TEST(XmlText, WritersGiveTheDocumentedLayout)
{
    clXmlElement Settings("settings");
    clXmlElement *pLog = new clXmlElement("log");
    pLog->SetAttribute("enabled", "1");
    Settings.AddElement(pLog);
    clXmlElement *pEngine = new clXmlElement("engine");
    // Set as type, then channels, but written the other way round, because attributes come out
    // sorted by name.
    pEngine->SetAttribute("type", "wasapi");
    pEngine->SetAttribute("channels", "2");
    Settings.AddElement(pEngine);
    clXmlElement *pNote = new clXmlElement("note");
    pNote->strText = "a<b";
    pNote->AddElement(new clXmlElement("x"));
    Settings.AddElement(pNote);

    EXPECT_EQ("<settings><log enabled=\"1\"/><engine channels=\"2\" type=\"wasapi\"/>"
              "<note>a&lt;b<x/></note></settings>",
              Canonical(Settings));

    TempDir Dir;
    const std::string strFile = Dir / "settings.xml";
    Settings.WriteFile(strFile.c_str());
    // Lines end in CR LF, and each level adds a tab. The text of the note stands at the indent of
    // its own tag, one level less than its child x. An element without text or children is closed
    // within its start tag.
    EXPECT_EQ(strDeclaration + "\r\n"
                               "<settings>\r\n"
                               "\t<log enabled=\"1\"/>\r\n"
                               "\t<engine channels=\"2\" type=\"wasapi\"/>\r\n"
                               "\t<note>\r\n"
                               "\ta&lt;b\r\n"
                               "\t\t<x/>\r\n"
                               "\t</note>\r\n"
                               "</settings>\r\n",
              TempDir::ReadBytes(strFile));
}

TEST(XmlText, AnUnnamedRootIsWrittenAsXml)
{
    TempDir Dir;
    clXmlElement Root;
    Root.SetAttribute("a", "1");
    Root.WriteFile((Dir / "x.xml").c_str());
    // The name is put into the element itself and does not only appear in the output.
    EXPECT_STREQ("xml", Root.strName.c_str());
    EXPECT_EQ(strDeclaration + "\r\n<xml a=\"1\"/>\r\n", TempDir::ReadBytes(Dir / "x.xml"));
}

TEST(XmlText, ParseFileTurnsRawControlBytesIntoBlanks)
{
    TempDir Dir;
    const std::string strFile = Dir / "hand.xml";
    // Put together from pieces because a NUL inside a literal would end the string early.
    const std::string strDocument =
        std::string("<a v=\"1\t2\r\n3\"><b w=\"x") + '\0' + "dropped\n\"/>\n</a>\n";
    TempDir::WriteBytes(strFile, strDocument);

    clXmlElement FromFile;
    FromFile.ParseFile(strFile.c_str());
    // Each control byte becomes one blank: the tab gives one, CR and LF give two.
    EXPECT_STREQ("1 2  3", FromFile.GetAttribute("v").c_str());
    // A NUL ends its line: the rest of that line is not read.
    EXPECT_STREQ("x", FromFile.GetElement("b").GetAttribute("w").c_str());

    // The same value through ParseString keeps its raw bytes, so the blanks come from reading a
    // file and not from the parser.
    clXmlElement FromString;
    FromString.ParseString(clString("<a v=\"1\t2\r\n3\"/>"));
    EXPECT_STREQ("1\t2\r\n3", FromString.GetAttribute("v").c_str());
}

TEST(XmlText, FileErrorsCarryTheSystemText)
{
    TempDir Dir;
    clXmlElement Root("kept");
    // Runs any callable and returns the text of its clXXml, or a marker if nothing was thrown.
    auto Message = [](auto Call) -> std::string {
        try {
            Call();
        } catch (const clXXml &e) {
            return e.what();
        }
        return "(no exception)";
    };
    const std::string strMissing = Dir / "missing.xml";
    EXPECT_EQ(std::string("clXmlElement::ParseFile(): fopen(): ") + std::strerror(ENOENT),
              Message([&] { Root.ParseFile(strMissing.c_str()); }));
    // ParseFile empties the element even when the path is bad.
    EXPECT_TRUE(Root.strName.IsEmpty());
    // A folder can be opened for reading, and the error shows only at the first read. Hence fgets
    // is named here and not fopen.
    EXPECT_EQ(std::string("clXmlElement::ParseFile(): fgets(): ") + std::strerror(EISDIR),
              Message([&] { Root.ParseFile(Dir.Path().c_str()); }));
    EXPECT_EQ("clXmlElement::ParseFile(): cpFileName == NULL",
              Message([&] { Root.ParseFile(nullptr); }));
    EXPECT_EQ("clXmlElement::ParseFile(): empty filename", Message([&] { Root.ParseFile(""); }));
    // WriteFile reports a bad name with the same text as ParseFile, prefix included.
    EXPECT_EQ("clXmlElement::ParseFile(): cpFileName == NULL",
              Message([&] { Root.WriteFile(nullptr); }));
    EXPECT_EQ("clXmlElement::ParseFile(): empty filename", Message([&] { Root.WriteFile(""); }));
    const std::string strNoFolder = Dir / "no/such.xml";
    EXPECT_EQ(std::string("clXmlElement::ParseFile(): open(): ") + std::strerror(ENOENT),
              Message([&] { Root.WriteFile(strNoFolder.c_str()); }));
}

TEST(XmlText, AFailedWriteKeepsTheOldFile)
{
    TempDir Dir;
    const std::string strFile = Dir / "settings.xml";
    const std::string strOld = "<?xml version=\"1.0\"?><settings old=\"1\"/>";
    TempDir::WriteBytes(strFile, strOld);

    clXmlElement Big("settings");
    // 200000 bytes are well beyond the 65536 allowed below, so the write must fail partway.
    Big.SetAttribute("big", std::string(200000, 'b').c_str());

    // A disk that fills up: writes beyond 64 KiB fail with EFBIG.
    struct rlimit Saved;
    // The limit holds for the whole process, so the old value is kept to be put back afterwards.
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &Saved));
    struct rlimit Small = Saved;
    // Only the soft limit is lowered. An ordinary process may raise that again up to the hard
    // limit, but could not raise a lowered hard limit.
    Small.rlim_cur = 65536;
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG, which
    // the code under test can report. This has to be in place before the limit is set.
    void (*pOldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &Small));
    std::string strError;
    // The message is only stored here and checked after the limit and the handler are restored, so
    // a failed check cannot leave them changed for later tests.
    try {
        Big.WriteFile(strFile.c_str());
    } catch (const clXXml &e) {
        strError = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, pOldHandler);

    EXPECT_EQ(std::string("clXmlElement::Write(): fprintf(): ") + std::strerror(EFBIG), strError);
    EXPECT_EQ(strOld, TempDir::ReadBytes(strFile));
    EXPECT_EQ((std::vector<std::string>{"settings.xml"}), FolderNames(Dir.Path()));

    // A target that cannot be replaced (a folder) is left as it was too.
    const std::string strFolder = Dir / "folder.xml";
    ASSERT_EQ(0, mkdir(strFolder.c_str(), 0755));
    EXPECT_THROW(Big.WriteFile(strFolder.c_str()), clXXml);
    EXPECT_TRUE(FolderNames(strFolder).empty());
    // Just settings.xml and folder.xml: the second failure left no temporary file either.
    EXPECT_EQ(2u, FolderNames(Dir.Path()).size());
}

// The shared replace: what the writer gives becomes the file; a writer that
// throws leaves the old file and no temporary one, and its failure goes on.
TEST(XmlText, ReplaceFileTakesTheWritersBytesOrNothing)
{
    TempDir Dir;
    const std::string strFile = Dir / "library.xml";
    TempDir::WriteBytes(strFile, "old");
    clXmlElement::ReplaceFile(strFile.c_str(), "l",
                              [](FILE *pStream) { std::fputs("new bytes", pStream); });
    EXPECT_EQ("new bytes", TempDir::ReadBytes(strFile));
    // The writer has already produced output when it throws. Neither "half" nor a shortened file
    // may show up under the real name.
    EXPECT_THROW(clXmlElement::ReplaceFile(strFile.c_str(), "l",
                                           [](FILE *pStream) {
                                               std::fputs("half", pStream);
                                               throw clXXml("stopped");
                                           }),
                 clXXml);
    EXPECT_EQ("new bytes", TempDir::ReadBytes(strFile));
    EXPECT_EQ((std::vector<std::string>{"library.xml"}), FolderNames(Dir.Path()));
    std::string strError;
    try {
        clXmlElement::ReplaceFile("", "l", [](FILE *) {});
    } catch (const clXXml &e) {
        strError = e.what();
    }
    EXPECT_EQ("clXmlElement::ParseFile(): empty filename", strError);
}

TEST(XmlText, ReplacingKeepsPermissionsAndLinks)
{
    TempDir Dir;
    const std::string strReal = Dir / "real.xml";
    const std::string strLink = Dir / "link.xml";
    TempDir::WriteBytes(strReal, "<old/>");
    // Under the common umask of 022 a new file would get 0644, so 0640 shows whether the mode was
    // carried over.
    ASSERT_EQ(0, chmod(strReal.c_str(), 0640));
    // The link is relative, so it is resolved from its own folder, wherever the temporary one
    // lies.
    ASSERT_EQ(0, symlink("real.xml", strLink.c_str()));

    clXmlElement Root("settings");
    Root.WriteFile(strLink.c_str());

    struct stat Stat;
    // lstat looks at the link itself, where stat would follow it. Renaming a new file over the
    // link would leave a regular file here.
    ASSERT_EQ(0, lstat(strLink.c_str(), &Stat));
    EXPECT_TRUE(S_ISLNK(Stat.st_mode));
    ASSERT_EQ(0, stat(strReal.c_str(), &Stat));
    // The mask cuts off the file type bits, leaving the permissions and the set-id and sticky
    // bits.
    EXPECT_EQ(0640u, Stat.st_mode & 07777);
    // The new content must be in the file that the link points to, not only readable through the
    // link's name.
    EXPECT_EQ(strDeclaration + "\r\n<settings/>\r\n", TempDir::ReadBytes(strReal));
}
