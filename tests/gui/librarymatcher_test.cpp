// The source browser's matcher without a window: the search mask's words and
// wildcards over the fields and the songs, and the field filters.
#include "gui/librarymatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const char *const kLibrary =
    "<library>"
    "<directory path=\"/m/low\" artist=\"David Bowie\" album=\"Low\">"
    "<file name=\"1.flac\" song=\"Speed of Life\"/></directory>"
    "<directory path=\"/m/hard\" artist=\"Bo Diddley\" album=\"Hard\"/>"
    "<directory path=\"/m/soul\" artist=\"The Soul\" album=\"Soul\">"
    "<file name=\"1.flac\" song=\"Live and Let Die\"/><file name=\"2.flac\"/></directory>"
    "<directory path=\"/m/tapes\" artist=\"C++ Tapes\" album=\"Tapes\"/>"
    "<directory path=\"/m/cello\" artist=\"Bach\" performer=\"Yo-Yo Ma\" album=\"Cello #1\"/>"
    "</library>";

// The paths of the entries the matcher passes.
std::set<std::string> Passing(const QString &strMask, const QRegExp &rxArtist,
                              const QRegExp &rxPerformer, const QRegExp &rxAlbum)
{
    clLibraryTree Tree;
    Tree.ParseString(kLibrary);
    const clLibraryMatcher Matcher(strMask, rxArtist, rxPerformer, rxAlbum);
    std::set<std::string> setPaths;
    const auto fnText = [&](clLibraryTree::tElement uDirectory, const char *cpName) {
        const char *cpValue = Tree.Attribute(uDirectory, cpName);
        return cpValue != nullptr ? QString::fromUtf8(cpValue) : QString();
    };
    for (const clLibraryTree::tElement uDirectory : Tree.Children(clLibraryTree::kRoot))
        if (Matcher.Passes(Tree, uDirectory, fnText(uDirectory, "artist"),
                           fnText(uDirectory, "performer"), fnText(uDirectory, "album")))
            setPaths.insert(Tree.Attribute(uDirectory, "path"));
    return setPaths;
}

const std::set<std::string> kAll = {"/m/low", "/m/hard", "/m/soul", "/m/tapes", "/m/cello"};

TEST(LibraryMatcher, TheSearchMask)
{
    const QRegExp rxOff;
    const struct {
        const char *cpMask;
        std::set<std::string> setPassing;
    } aCases[] = {
        {"", kAll},
        // Short words begin a field or a song, in any case.
        {"bo", {"/m/hard"}},
        {"BO", {"/m/hard"}},
        {"spe", {"/m/low"}},
        // Four characters and more: anywhere in a field or a song.
        {"bowie", {"/m/low"}},
        {"life", {"/m/low"}},
        {"bo bowie", {"/m/low", "/m/hard"}},
        {"   ", {}},
        // A short word is taken as written.
        {"c++", {"/m/tapes"}},
        {"(a", {}},
        // A wildcard matches a whole field, or inside a song.
        {"*soul", {"/m/soul"}},
        {"soul*", {"/m/soul"}},
        {"*let*", {"/m/soul"}},
        {"l?w", {"/m/low"}},
        {"*o-y?*", {"/m/cello"}},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpMask);
        EXPECT_EQ(Passing(Case.cpMask, rxOff, rxOff, rxOff), Case.setPassing);
    }
}

TEST(LibraryMatcher, TheFieldFiltersMatchWholeFieldsAndNeverSongs)
{
    const struct {
        int iField; // 0 artist, 1 performer, 2 album
        const char *cpLine;
        std::set<std::string> setPassing;
    } aCases[] = {
        {0, "", kAll},
        {0, "#The.*", {"/m/soul"}},
        {0, "#the.*", {"/m/soul"}},
        {0, "the*", {"/m/soul"}},
        {0, "The", {}},
        {0, "#.*bowie", {"/m/low"}},
        {1, "Yo*", {"/m/cello"}},
        {2, "cello ?1", {"/m/cello"}},
        {2, "*Life*", {}},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpLine);
        QRegExp arxFilters[3];
        for (QRegExp &rxFilter : arxFilters)
            clLibraryMatcher::SetFilter(rxFilter, QString());
        clLibraryMatcher::SetFilter(arxFilters[Case.iField], Case.cpLine);
        EXPECT_EQ(Passing(QString(), arxFilters[0], arxFilters[1], arxFilters[2]), Case.setPassing);
    }
    // With a mask the filters play no part.
    QRegExp rxArtist;
    clLibraryMatcher::SetFilter(rxArtist, "Nobody");
    EXPECT_EQ(Passing("bowie", rxArtist, QRegExp(), QRegExp()), std::set<std::string>{"/m/low"});
}

} // namespace
