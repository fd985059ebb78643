// The compact library tree against clXmlElement, the reader and writer it
// follows: the same file bytes from the same file for a table of documents
// (odd ones included), the same failures, the builder and its copies, and
// a large generated library whose memory stays near its file's size.
#include "gui/dialogs/librarytree.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

// The file form clXmlElement gives for the file, or its failure text.
std::string element_form(const std::string &strFile)
{
    // Parsing and writing share one try block, so a failure in either becomes an ordinary string
    // that the caller compares like file bytes.
    try {
        clXmlElement Root;
        Root.ParseFile(strFile.c_str());
        // Dir has to outlive the read below, because the returned string is filled from the file
        // inside it.
        TempDir Dir;
        Root.WriteFile((Dir / "out.xml").c_str());
        return TempDir::ReadBytes(Dir / "out.xml");
    } catch (const std::exception &X) {
        return std::string("failure: ") + X.what();
    }
}

// The same round trip as element_form, through clLibraryTree and with the same "failure: " prefix,
// so that the two results can be compared directly. It also checks that FileText gives the bytes
// WriteFile puts on disk.
std::string tree_form(const std::string &strFile)
{
    try {
        clLibraryTree Tree;
        Tree.ParseFile(strFile.c_str());
        TempDir Dir;
        Tree.WriteFile((Dir / "out.xml").c_str());
        const std::string strWritten = TempDir::ReadBytes(Dir / "out.xml");
        // A non-fatal check: on a mismatch the written bytes are still returned and compared with
        // the element tree's.
        EXPECT_EQ(Tree.FileText(), strWritten);
        return strWritten;
    } catch (const std::exception &X) {
        return std::string("failure: ") + X.what();
    }
}

// Nests iLevels elements with balanced tags: 2 gives "<a><a></a></a>". Depth is then the one thing
// that can make the document fail.
std::string deep_document(int iLevels)
{
    std::string strDocument;
    for (int i = 0; i < iLevels; i++)
        strDocument += "<a>";
    for (int i = 0; i < iLevels; i++)
        strDocument += "</a>";
    return strDocument;
}

const struct {
    const char *cpWhat;
    // A std::string and not a char pointer, since a document may hold a NUL byte; such a row must
    // pass its length, or the text would end at the NUL.
    std::string strFile;
} aDocuments[] = {
    {"the empty library", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library/>\r\n"},
    {"a library as written",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library>\r\n\t<directory album=\"B\" "
     "artist=\"A\" path=\"/m/a\">\r\n\t\t<file length=\"245.333\" name=\"01.flac\" "
     "song=\"S\"/>\r\n\t</directory>\r\n\t<directory album=\"\" artist=\"\" "
     "path=\"/m/b\"/>\r\n</library>\r\n"},
    {"attributes out of order and repeated",
     "<library><d z=\"1\" a=\"2\" m=\"3\" a=\"4\"/></library>"},
    {"entities, character references, an escape byte, a stray ampersand",
     "<library><d v=\"&lt;&gt;&amp;&apos;&quot; &#65;&#x42;&#233;&#x1F600; &#0; &#xD800; "
     "&nope; \x1B\" q\"/></library>"},
    {"text between children, comments, a declaration inside",
     "<?xml version=\"1.0\"?><!-- head --><library> one <a/> two &amp; <!-- c --> three "
     "<b>inner</b><?xml skipped?><c/>\t</library>"},
    {"control bytes and line ends inside values", std::string("<library><d v=\"a\tb\nc\rd\x7F"
                                                              "e\"/></library>")},
    {"a NUL cuts its line", std::string("<library><d v=\"x\"/>\0garbage\n<e/></library>", 40)},
    {"a line longer than the reader's chunk",
     "<library><d v=\"" + std::string(10000, 'x') + "\"/><e/></library>"},
    {"an element without a name", "<library><><a/></></library>"},
    {"a root without a name", "< x=\"1\"/>"},
    {"names with dots, dashes and underscores", "<my.lib-x_1 a-b.c_d=\"v\"><x.y/></my.lib-x_1>"},
    {"garbage in the start tag", "<library x=\"1\" ? y=\"2\"><a / ></library>"},
    {"non-ASCII bytes", "<library><d p=\"/m/\xC3\xA9\xFF\"/></library>"},
    // Failures: the same text from both.
    {"no start tag", "just text"},
    {"unmatched end tag", "<library><a></b></library>"},
    {"unterminated", "<library><a>"},
    {"missing equals", "<library a\"1\"/>"},
    {"missing quote", "<library a=1/>"},
    {"unterminated value", "<library a=\"1/>"},
    {"an open comment", "<library><!-- never closed </library>"},
    {"another document type", "<?php ?><library/>"},
    {"too deep", deep_document(300)},
    {"deep but allowed", deep_document(200)},
};

TEST(LibraryTree, GivesTheBytesAndFailuresOfTheElementTree)
{
    TempDir Dir;
    // Each document overwrites the same in.xml. Both readers get the same path, so a failure text
    // that names its file cannot differ for that reason.
    for (const auto &D : aDocuments) {
        SCOPED_TRACE(D.cpWhat);
        const std::string strFile = Dir / "in.xml";
        TempDir::WriteBytes(strFile, D.strFile);
        EXPECT_EQ(tree_form(strFile), element_form(strFile));
    }
}

TEST(LibraryTree, AFailedParseKeepsTheTree)
{
    clLibraryTree Tree;
    Tree.ParseString(clString("<library><directory path=\"/m\"/></library>"));
    // The end tag meets a still open "a", so the parse fails after it has already read elements;
    // none of them may show up in Tree.
    EXPECT_THROW(Tree.ParseString(clString("<library><a></library>")), clXXml);
    EXPECT_THROW(Tree.ParseFile("/nonexistent/dir/library.xml"), clXXml);
    // Two elements are the library (0) and its directory (1) from the first parse. The assertion
    // ends the test here if they are gone, before element 1 is read.
    ASSERT_EQ(Tree.ElementCount(), 2u);
    EXPECT_STREQ(Tree.Attribute(1, "path"), "/m");
}

TEST(LibraryTree, ReadsElementsChildrenAndAttributes)
{
    clLibraryTree Tree;
    Tree.ParseString(clString("<library><directory path=\"/a\" album=\"X\"><file name=\"1\"/>"
                              "<other/><file name=\"2\"/></directory><directory path=\"/b\"/>"
                              "</library>"));
    std::string strWalk;
    for (const clLibraryTree::tElement uChild : Tree.Children(clLibraryTree::kRoot)) {
        // Both directories have a path, which this needs: adding a null pointer to a std::string
        // is undefined. The files' names are tested for null below, because "other" has none.
        strWalk += std::string(Tree.Name(uChild)) + "(" + Tree.Attribute(uChild, "path") + ":";
        for (const clLibraryTree::tElement uFile : Tree.Children(uChild))
            strWalk +=
                std::string(" ") + Tree.Name(uFile) +
                (Tree.Attribute(uFile, "name") != nullptr ? Tree.Attribute(uFile, "name") : "-");
        strWalk += ")";
    }
    // Children come in document order and one level at a time. The "-" stands for the missing name
    // of "other", and the second directory has an empty child range.
    EXPECT_EQ(strWalk, "directory(/a: file1 other- file2)directory(/b:)");
    // An absent attribute gives null, not an empty string.
    EXPECT_EQ(Tree.Attribute(1, "genre"), nullptr);
    EXPECT_EQ(Tree.Attribute(1, "unknownname"), nullptr);
    ASSERT_EQ(Tree.AttributeCount(1), 2u);
    // Attributes are numbered in name order, not as written: path comes first in the source, yet
    // album is 0 and path is 1.
    EXPECT_STREQ(Tree.AttributeName(1, 0), "album");
    EXPECT_STREQ(Tree.AttributeValue(1, 1), "/a");
    EXPECT_TRUE(Tree.HasChildren(1));
    EXPECT_FALSE(Tree.HasChildren(2));
    EXPECT_TRUE(Tree.IsNamed(0, "library"));
}

TEST(LibraryTree, BuildsAndCopiesAsTheElementTreeWrites)
{
    clLibraryTree Source;
    Source.ParseString(clString("<library><keep b=\"2\" a=\"1\">text<x y=\"&amp;\"/></keep>"
                                "<drop/></library>"));
    clLibraryTree::clBuilder Builder;
    Builder.Start("library");
    Builder.Start("directory");
    Builder.Attribute("path", "/m/\"a\"");
    Builder.Attribute("artist", "A");
    // Setting path again replaces the first value, so the quoted one never reaches the output; the
    // expected tree sets only "/m/b".
    Builder.Attribute("path", "/m/b");
    Builder.Start("file");
    Builder.Attribute("name", "1.flac");
    Builder.End();
    Builder.End();
    // The directory has been ended, so the copy becomes its sibling under library. Element 1 of
    // Source is "keep", taken with its attributes, text and child; "drop" stays behind.
    Builder.Copy(Source, 1);
    Builder.End();
    const clLibraryTree Built = Builder.Finish();

    clXmlElement Expected("library");
    auto *pDirectory = new clXmlElement("directory");
    pDirectory->SetAttribute("path", "/m/b");
    pDirectory->SetAttribute("artist", "A");
    auto *pFile = new clXmlElement("file");
    pFile->SetAttribute("name", "1.flac");
    // The parent takes the raw pointer; the test deletes none of these elements itself.
    pDirectory->AddElement(pFile);
    Expected.AddElement(pDirectory);
    auto *pKeep = new clXmlElement("keep");
    pKeep->SetAttribute("b", "2");
    pKeep->SetAttribute("a", "1");
    pKeep->strText = "text";
    auto *pX = new clXmlElement("x");
    // The plain character, where Source was parsed from "&amp;": the copy must hold the decoded
    // value and escape it once on writing.
    pX->SetAttribute("y", "&");
    pKeep->AddElement(pX);
    Expected.AddElement(pKeep);
    TempDir Dir;
    Expected.WriteFile((Dir / "e.xml").c_str());
    EXPECT_EQ(Built.FileText(), TempDir::ReadBytes(Dir / "e.xml"));
    // And back through both conversions.
    EXPECT_EQ(clLibraryTree::FromElement(*Built.ToElement()).FileText(), Built.FileText());
    EXPECT_EQ(clLibraryTree::FromElement(Expected).FileText(), Built.FileText());
}

TEST(LibraryTree, ALargeLibraryStaysNearItsFileSize)
{
    // The text is composed exactly as the tree writes it (declaration, CR LF, tabs, attributes in
    // name order, empty elements closed in place), so that the output can be compared with the
    // input itself.
    std::string strFile = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library>\r\n";
    // Album numbers are unique while artists repeat after 300: i = 301 gives "Album 301" by
    // "Artist 1".
    for (int i = 0; i < 20000; i++)
        strFile += "\t<directory album=\"Album " + std::to_string(i) + "\" artist=\"Artist " +
                   std::to_string(i % 300) + "\" path=\"/home/listener/Music/Artist " +
                   std::to_string(i % 300) + "/Album " + std::to_string(i) + "\"/>\r\n";
    strFile += "</library>\r\n";
    TempDir Dir;
    TempDir::WriteBytes(Dir / "library.xml", strFile);
    clLibraryTree Tree;
    Tree.ParseFile((Dir / "library.xml").c_str());
    // The 20000 directories and the root.
    EXPECT_EQ(Tree.ElementCount(), 20001u);
    // A directory line takes roughly 100 bytes, so the bound leaves about 200 bytes of memory for
    // each element with its three attributes.
    EXPECT_LT(Tree.MemoryBytes(), 2 * strFile.size());
    EXPECT_EQ(Tree.FileText(), strFile);
}

} // namespace
