// clBrowserGroups and clCoverMap without a window: the groups, their order
// and the CD's place, the album numbers, the cover map (hidden directories,
// repeated paths, set entries), a directory without a path and a cancelled
// gathering.
#include "gui/browsergroups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xml.h"

namespace {

// Feeds small libraries built in memory to clBrowserGroups::Gather and checks the groups, album
// names and cover map it leaves. Library turns rows of stDirectory, where a null pointer means an
// absent attribute, into the shared tree, and Query supplies the settings. Children flattens an
// artist's mixed list of albums and performers into strings, so one comparison covers names, paths
// and order. Entries are only meaningful together with the groups object they came from, which is
// why Children takes both.
struct stDirectory {
    const char *cpPath;
    const char *cpArtist, *cpPerformer, *cpAlbum, *cpCover;
};

std::shared_ptr<const clLibraryTree> Library(const std::vector<stDirectory> &vecDirectories)
{
    clXmlElement Root("library");
    for (const stDirectory &D : vecDirectories) {
        auto *pDirectory = new clXmlElement("directory");
        // A null is left out altogether rather than written as an empty value; this is how one
        // test gets a directory with no path attribute.
        if (D.cpPath != nullptr) pDirectory->SetAttribute("path", D.cpPath);
        if (D.cpArtist != nullptr) pDirectory->SetAttribute("artist", D.cpArtist);
        if (D.cpPerformer != nullptr) pDirectory->SetAttribute("performer", D.cpPerformer);
        if (D.cpAlbum != nullptr) pDirectory->SetAttribute("album", D.cpAlbum);
        if (D.cpCover != nullptr) pDirectory->SetAttribute("cover", D.cpCover);
        Root.AddElement(pDirectory);
    }
    return std::make_shared<const clLibraryTree>(clLibraryTree::FromElement(Root));
}

// The default mask is empty and hides nothing. bModel is on because the first test also reads
// mapTransports.
stBrowserQuery Query(const QString &strMask = QString())
{
    stBrowserQuery Q;
    Q.strMask = strMask;
    Q.strCD = "CD";
    Q.bModel = true;
    return Q;
}

// An artist's entries as "name|path", performers as "name:" and their albums.
std::vector<std::string> Children(const clBrowserGroups &Groups, const clBrowserGroups::stArtist &A)
{
    std::vector<std::string> vecNames;
    for (const clBrowserGroups::stEntry &Entry : A.vecChildren) {
        // uNumber doubles as a tag: kPerformer means uIndex points into this artist's
        // vecPerformers, and any other value is an album to be resolved through Groups.
        if (Entry.uNumber == clBrowserGroups::kPerformer) {
            const clBrowserGroups::stPerformer &P = A.vecPerformers[Entry.uIndex];
            vecNames.push_back(P.strName.toStdString() + ":");
            for (const clBrowserGroups::stEntry &Album : P.vecAlbums)
                vecNames.push_back(" " + Groups.AlbumName(Album).toStdString() + "|" +
                                   Groups.AlbumPath(Album).toStdString());
        } else {
            vecNames.push_back(Groups.AlbumName(Entry).toStdString() + "|" +
                               Groups.AlbumPath(Entry).toStdString());
        }
    }
    return vecNames;
}

} // namespace

TEST(BrowserGroups, GroupsInTheBrowsersOrderWithTheCdAmongTheArtists)
{
    // The rows are deliberately out of order. "X (2)" is a real album name here, so the second
    // plain "X" has to skip 2 and become "X (3)". The last row has no artist and lands under the
    // empty name, which sorts first.
    const auto pLibrary = Library({
        {"/m/z", "Zappa", nullptr, "Hot Rats", nullptr},
        {"/m/x1", "Bach", nullptr, "X", nullptr},
        {"/m/x2", "Bach", nullptr, "X (2)", nullptr},
        {"/m/x3", "Bach", nullptr, "X", nullptr},
        {"/m/c", "Bach", "Yo-Yo Ma", "Cello", nullptr},
        {"/m/c2", "Bach", "Yo-Yo Ma", "Cello", nullptr},
        {"/m/a", "Bach", nullptr, "Art of Fugue", nullptr},
        {"/m/n", nullptr, nullptr, "Tapes", nullptr},
    });
    clBrowserGroups Groups;
    ASSERT_TRUE(clBrowserGroups::Gather(Query(), pLibrary, Groups));
    std::vector<std::string> vecArtists;
    for (const clBrowserGroups::stArtist &A : Groups.vecArtists)
        vecArtists.push_back(A.strName.toStdString());
    EXPECT_EQ(vecArtists, (std::vector<std::string>{"", "Bach", "Zappa"}));
    // "CD" sorts between "Bach" and "Zappa", so two artists come before it. It has a rank only and
    // is no element of vecArtists.
    EXPECT_EQ(Groups.uCDRank, 2u);
    // A repeated name takes the first free number; a performer is a group
    // among the albums.
    EXPECT_EQ(
        Children(Groups, Groups.vecArtists[1]),
        (std::vector<std::string>{"Art of Fugue|/m/a", "X|/m/x1", "X (2)|/m/x2", "X (3)|/m/x3",
                                  "Yo-Yo Ma:", " Cello|/m/c", " Cello (2)|/m/c2"}));
    // The model's map: the library's album names in library order.
    ASSERT_EQ(Groups.mapTransports.size(), 3);
    // value() returns a temporary; binding it to a const reference keeps it alive to the end of
    // the test.
    const QList<clTransportItem> &listBach = Groups.mapTransports.value(QString("Bach"));
    ASSERT_EQ(listBach.size(), 6);
    // Indexes 1 and 2 are /m/x2 and /m/x3. The latter keeps its plain "X" here, although the
    // groups show it as "X (3)".
    EXPECT_EQ(listBach[1].album, "X (2)");
    EXPECT_EQ(listBach[2].album, "X");
    EXPECT_EQ(listBach[3].performer, "Yo-Yo Ma");
    EXPECT_EQ(listBach[3].path, "/m/c");
}

TEST(BrowserGroups, TheCoverMapHoldsEveryDirectoryAndTheLastOfARepeatedPath)
{
    const auto pLibrary = Library({
        {"/m/a", "A", nullptr, "One", "/c/a.jpg"},
        {"/m/b", "B", nullptr, "Two", "file:///c/b.png"},
        {"/m/c", "C", nullptr, "Three", nullptr},
        {"/m/a", "A", nullptr, "Four", "/c/a2.jpg"},
    });
    clBrowserGroups Groups;
    // A mask that hides every directory: the map holds them all the same.
    ASSERT_TRUE(clBrowserGroups::Gather(Query("nothing-matches"), pLibrary, Groups));
    EXPECT_TRUE(Groups.vecArtists.empty());
    struct Case {
        const char *cpPath;
        bool bFound;
        const char *cpCover;
    };
    const Case aCases[] = {
        {"/m/a", true, "file:///c/a2.jpg"},
        {"/m/b", true, "file:///c/b.png"},
        {"/m/c", true, ""},
        {"/m/d", false, ""},
        {"/m/", false, ""},
        {"", false, ""},
    };
    for (const Case &C : aCases) {
        SCOPED_TRACE(C.cpPath);
        // The preset text shows whether a successful Find really writes its result, even when the
        // cover is empty.
        QString strCover = "untouched";
        EXPECT_EQ(Groups.Covers.Find(C.cpPath, strCover), C.bFound);
        if (C.bFound) {
            EXPECT_EQ(strCover, C.cpCover);
        }
    }
    // A path set counts before the library's.
    clCoverMap Covers = Groups.Covers;
    Covers.Insert("/m/c", "file:///set.jpg");
    // An empty cover that was set still counts as found.
    Covers.Insert("/m/new", "");
    QString strCover;
    ASSERT_TRUE(Covers.Find("/m/c", strCover));
    EXPECT_EQ(strCover, "file:///set.jpg");
    EXPECT_TRUE(Covers.Find("/m/new", strCover));
    EXPECT_EQ(strCover, "");
    // Clearing drops the library's paths as well as those set by hand: /m/a came from the
    // gathering.
    Covers.Clear();
    EXPECT_FALSE(Covers.Find("/m/a", strCover));
}

TEST(BrowserGroups, ADirectoryWithoutPathThrowsWithTheCoversBeforeIt)
{
    const auto pLibrary = Library({
        {"/m/a", "A", nullptr, "One", nullptr},
        {nullptr, "Nobody", nullptr, "None", nullptr},
        {"/m/b", "B", nullptr, "Two", nullptr},
    });
    clBrowserGroups Groups;
    // Groups is filled in place as the directories are walked in order, so after the throw it
    // holds /m/a but not /m/b.
    EXPECT_THROW(clBrowserGroups::Gather(Query(), pLibrary, Groups), clXXml);
    QString strCover;
    EXPECT_TRUE(Groups.Covers.Find("/m/a", strCover));
    EXPECT_FALSE(Groups.Covers.Find("/m/b", strCover));
}

TEST(BrowserGroups, ACancelledGatheringEndsIncomplete)
{
    std::vector<stDirectory> vecDirectories;
    std::vector<std::string> vecPaths;
    for (int i = 0; i < 3000; i++)
        vecPaths.push_back("/m/" + std::to_string(i));
    // The pointers are taken only once vecPaths is complete, since a growing vector moves its
    // strings and would leave earlier c_str() results dangling.
    for (const std::string &strPath : vecPaths)
        vecDirectories.push_back({strPath.c_str(), "A", nullptr, "X", nullptr});
    const auto pLibrary = Library(vecDirectories);
    // The flag is set before the call, so the outcome does not depend on timing or a second
    // thread.
    const std::atomic<bool> bCancel{true};
    clBrowserGroups Groups;
    EXPECT_FALSE(clBrowserGroups::Gather(Query(), pLibrary, Groups, &bCancel));
    clBrowserGroups Whole;
    const std::atomic<bool> bGo{false};
    ASSERT_TRUE(clBrowserGroups::Gather(Query(), pLibrary, Whole, &bGo));
    ASSERT_EQ(Whole.vecArtists.size(), 1u);
    EXPECT_EQ(Whole.vecArtists[0].vecChildren.size(), 3000u);
    // Equal names run "X", "X (2)" and so on up to "X (3000)", so the highest number must occur
    // exactly once.
    int iLast = 0;
    for (const clBrowserGroups::stEntry &Entry : Whole.vecArtists[0].vecChildren)
        iLast += Whole.AlbumName(Entry) == "X (3000)";
    EXPECT_EQ(iLast, 1);
}
