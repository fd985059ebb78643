/*
 * Checks which sections, keys and values clIniFile::Parse stores for small texts. The helper Parse
 * copies the result into plain std::map objects, so a case is compared as a whole and an
 * unexpected extra key fails it too. The last test reads the maps of clIniFile directly, the way a
 * caller does.
 */
#include "foundation/ini.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

typedef std::map<std::string, std::map<std::string, std::string>> Contents;

// Parses the text; the global section appears under the name "(global)".
Contents Parse(clIniFile &Ini, const std::string &strText, bool bLowerCase)
{
    // For an empty text the buffer is left without a SetSize call, so Parse also meets a clAlloc
    // that was never filled.
    clAlloc Buffer;
    if (!strText.empty())
        std::memcpy(Buffer.SetSize(strText.size()), strText.data(), strText.size());
    Ini.Parse(Buffer, bLowerCase);
    Contents Result;
    for (const auto &Key : Ini.mapKeys)
        Result["(global)"][Key.first.c_str()] = Key.second.c_str();
    for (const auto &Section : Ini.mapSections) {
        // Creates the entry even if the section has no keys. The cases that expect no such section
        // therefore prove that clIniFile itself stores none.
        auto &Keys = Result[Section.first.c_str()];
        for (const auto &Key : Section.second.mapKeys)
            Keys[Key.first.c_str()] = Key.second.c_str();
    }
    return Result;
}

} // namespace

TEST(IniFile, LinesAndSections)
{
    // Rules the cases fix: only the first "=" splits a line; "[]" leads back to the global
    // section; a header without "]" is no header, so "[abc=1" is a key; a repeated section is
    // continued and a repeated key keeps its last value. Blanks are trimmed around keys and values
    // but kept inside brackets.
    const struct {
        const char *cpText;
        bool bLowerCase;
        Contents Expected;
    } aCases[] = {
        {"[Playlist]\nFile1=C:/Music/A.flac\n",
         true,
         {{"playlist", {{"file1", "C:/Music/A.flac"}}}}},
        {"[p]\nTitle1 = A = B\n", true, {{"p", {{"title1", "A = B"}}}}},
        {"[p]\nNumberOfEntries=\n", true, {{"p", {{"numberofentries", ""}}}}},
        {"[p]\n=x\nno equals\n;a=1\n#b=2\n", true, {}},
        {"Version=2\n[]\nx=1\n[p]\ny=2\n",
         true,
         {{"(global)", {{"version", "2"}, {"x", "1"}}}, {"p", {{"y", "2"}}}}},
        {"[abc\n", true, {}},
        {"[abc=1\n", true, {{"(global)", {{"[abc", "1"}}}}},
        {"[empty]\n[also empty]\n[p]\nk=v\n[trailing]\n", true, {{"p", {{"k", "v"}}}}},
        {"[ Playlist ]\nk=v\n", true, {{" playlist ", {{"k", "v"}}}}},
        {"[p]\nk=1\nk=2\n[q]\nz=0\n[p]\nj=3\n",
         true,
         {{"p", {{"k", "2"}, {"j", "3"}}}, {"q", {{"z", "0"}}}}},
        {"\xEF\xBB\xBF[P]\r\nK=V\r\n\r\n  L = W  \r\n", true, {{"p", {{"k", "V"}, {"l", "W"}}}}},
        {"[Playlist]\nFile1=a\n[playlist]\nfile1=b\n",
         false,
         {{"Playlist", {{"File1", "a"}}}, {"playlist", {{"file1", "b"}}}}},
        {"[P]\nFile1=a\nfile1=b\n", false, {{"P", {{"File1", "a"}, {"file1", "b"}}}}},
        {"", true, {}},
    };
    for (const auto &Case : aCases) {
        clIniFile Ini;
        EXPECT_EQ(Case.Expected, Parse(Ini, Case.cpText, Case.bLowerCase)) << Case.cpText;
    }
}

TEST(IniFile, EachParseStartsEmpty)
{
    clIniFile Ini;
    // This result is thrown away; the same object is parsed into again to show that nothing stale
    // survives.
    Parse(Ini, "stale=1\n[old]\nk=v\n", true);
    EXPECT_EQ((Contents{{"(global)", {{"fresh", "2"}}}}), Parse(Ini, "fresh=2\n", true));
}

TEST(IniFile, ThePlaylistReaderIndexesMissingKeysAsEmpty)
{
    clIniFile Ini;
    Parse(Ini, "[playlist]\nNumberOfEntries=1\nFile1=/music/a.flac\n", true);
    // Names are looked up in lower case because Parse was told to lower them; the values keep
    // their case.
    clIniSection &Playlist = Ini.mapSections[clString("playlist")];
    EXPECT_STREQ("1", Playlist.mapKeys[clString("numberofentries")].c_str());
    EXPECT_STREQ("/music/a.flac", Playlist.mapKeys[clString("file1")].c_str());
    EXPECT_TRUE(Playlist.mapKeys[clString("file2")].IsEmpty());
}
