// The window's source browser over a generated library built off the GUI
// thread and in slices: the same tree (order, texts, icons, indicators,
// widths) and the same view model as the one-step build, the GUI thread's
// timer firing meanwhile, and a search typed during a build showing only
// the newer result.
#include "gui/mainwindow.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gui/qmlmodel/listmodels.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/transporttreewidgetitem.h"
#include "tests/support/window_library.h"

namespace {

// 1,200 directories of 600 artists: some with a performer, repeated album
// names, covers; every seventh artist a "Quartet".
std::vector<stLibraryFolder> Library()
{
    std::vector<stLibraryFolder> vecFolders;
    for (int i = 0; i < 1200; i++) {
        const int iArtist = (i * 7919) % 600;
        stLibraryFolder Folder;
        Folder.strFolder = "d" + std::to_string(i);
        Folder.strArtist = (iArtist % 7 == 0 ? "Quartet " : "Band ") + std::to_string(iArtist);
        if (iArtist % 5 == 0) Folder.strArtist.clear();
        if (i % 3 == 0) Folder.strPerformer = "Soloist " + std::to_string(i % 4);
        Folder.strAlbum = "Album " + std::to_string(i % 9);
        if (i % 4 == 0) Folder.strCover = "/covers/c" + std::to_string(i) + ".jpg";
        vecFolders.push_back(Folder);
    }
    return vecFolders;
}

// One entry of the tree as shown.
struct stShown {
    int iDepth;
    QString strName, strPath;
    int iIcon;
    int iPolicy;
    bool operator==(const stShown &Other) const
    {
        return iDepth == Other.iDepth && strName == Other.strName && strPath == Other.strPath &&
               iIcon == Other.iIcon && iPolicy == Other.iPolicy;
    }
};

// The whole of what the browser and the view model show.
struct stBrowser {
    std::vector<stShown> vecShown;
    std::vector<QString> vecModel;
    int iSortColumn = -1;
    Qt::SortOrder eOrder = Qt::DescendingOrder;
    bool bSorting = false;
    int aiWidths[2] = {};
    bool operator==(const stBrowser &Other) const
    {
        return vecShown == Other.vecShown && vecModel == Other.vecModel &&
               iSortColumn == Other.iSortColumn && eOrder == Other.eOrder &&
               bSorting == Other.bSorting && aiWidths[0] == Other.aiWidths[0] &&
               aiWidths[1] == Other.aiWidths[1];
    }
};

// Whether a folder passes the mask as the tests use them: empty (all), a
// word of four letters and more (inside a field, any case), or "*" and a
// last character (a field ending with it).
bool Passes(const stLibraryFolder &Folder, const std::string &strMask)
{
    for (const std::string &strField : {Folder.strArtist, Folder.strPerformer, Folder.strAlbum}) {
        const QString strText = QString::fromStdString(strField);
        if (strMask.empty()) return true;
        if (strMask[0] == '*') {
            if (strText.endsWith(QString::fromStdString(strMask.substr(1)))) return true;
        } else if (strText.contains(QString::fromStdString(strMask), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool LocaleLess(const QString &A, const QString &B)
{
    return QString::localeAwareCompare(A, B) < 0;
}

// What the browser and the model show for the mask, every artist opened,
// worked out here: the tree's entries (icons 1 CD, 2 folder, 3 album) in
// the locale's order per level, the albums named in library order with
// " (N)" for a repeated name within a group; the model's artists in the
// locale's order ("Unknown" for none), their directories in library order.
std::vector<stShown> ExpectedTree(const std::vector<stLibraryFolder> &vecFolders,
                                  const std::string &strMask, const QString &strMusic)
{
    struct stNode {
        QString strName, strPath;
        int iIcon;
        int iPolicy;
        std::vector<stNode> vecChildren;
    };
    const auto fnFind = [](std::vector<stNode> &vecNodes, const QString &strName) -> stNode & {
        for (stNode &Node : vecNodes)
            if (Node.strName == strName && Node.strPath.isEmpty()) return Node;
        vecNodes.push_back(
            {strName, QString(), 2, QTreeWidgetItem::DontShowIndicatorWhenChildless, {}});
        return vecNodes.back();
    };
    std::vector<stNode> vecTop{
        {"CD", "/dev/aurivale-test-cd", 1, QTreeWidgetItem::DontShowIndicatorWhenChildless, {}}};
    for (const stLibraryFolder &Folder : vecFolders) {
        if (!Passes(Folder, strMask)) continue;
        stNode &Artist = fnFind(vecTop, QString::fromStdString(Folder.strArtist));
        stNode &Group =
            Folder.strPerformer.empty()
                ? Artist
                : fnFind(Artist.vecChildren, QString::fromStdString(Folder.strPerformer));
        const QString strAlbum = QString::fromStdString(Folder.strAlbum);
        QString strName = strAlbum;
        for (int n = 2; std::any_of(Group.vecChildren.begin(), Group.vecChildren.end(),
                                    [&](const stNode &Node) { return Node.strName == strName; });
             n++)
            strName = strAlbum + " (" + QString::number(n) + ")";
        Group.vecChildren.push_back({strName,
                                     strMusic + "/" + QString::fromStdString(Folder.strFolder),
                                     3,
                                     QTreeWidgetItem::ShowIndicator,
                                     {}});
    }
    std::vector<stShown> vecShown;
    const std::function<void(std::vector<stNode> &, int)> fnWalk =
        [&](std::vector<stNode> &vecNodes, int iDepth) {
            std::sort(vecNodes.begin(), vecNodes.end(), [](const stNode &A, const stNode &B) {
                return LocaleLess(A.strName, B.strName);
            });
            for (stNode &Node : vecNodes) {
                vecShown.push_back({iDepth, Node.strName, Node.strPath, Node.iIcon, Node.iPolicy});
                fnWalk(Node.vecChildren, iDepth + 1);
            }
        };
    fnWalk(vecTop, 0);
    return vecShown;
}

std::vector<QString> ExpectedModel(const std::vector<stLibraryFolder> &vecFolders,
                                   const std::string &strMask, const QString &strMusic)
{
    std::vector<QString> vecArtists;
    for (const stLibraryFolder &Folder : vecFolders) {
        const QString strArtist = QString::fromStdString(Folder.strArtist);
        if (Passes(Folder, strMask) &&
            std::find(vecArtists.begin(), vecArtists.end(), strArtist) == vecArtists.end())
            vecArtists.push_back(strArtist);
    }
    std::sort(vecArtists.begin(), vecArtists.end(), LocaleLess);
    std::vector<QString> vecModel;
    for (const QString &strArtist : vecArtists)
        vecModel.push_back("artist|" + (strArtist.isEmpty() ? QString("Unknown") : strArtist) +
                           "|" + strArtist);
    for (const QString &strArtist : vecArtists) {
        for (const stLibraryFolder &Folder : vecFolders) {
            if (!Passes(Folder, strMask) || QString::fromStdString(Folder.strArtist) != strArtist)
                continue;
            const QString strCover = Folder.strCover.empty()
                                         ? QString("qrc:/files/qml/images/default-cover2.png")
                                         : "file://" + QString::fromStdString(Folder.strCover);
            vecModel.push_back(strMusic + "/" + QString::fromStdString(Folder.strFolder) + "|" +
                               strArtist + "|" + QString::fromStdString(Folder.strAlbum) + "|" +
                               QString::fromStdString(Folder.strPerformer) + "|" + strCover);
        }
    }
    return vecModel;
}

class WindowBrowserSlices : public ::testing::Test {
protected:
    void SetUp() override
    {
        W.Start(Library(), "/dev/aurivale-test-cd");
        pModel = qobject_cast<clPlayerModel *>(W.Model());
        ASSERT_NE(pModel, nullptr);
        W.pWindow->setBrowserSliceForTest(40);
    }

    // Which of the style's icons the entry shows (0 none or another).
    int IconKind(const QIcon &icoEntry) const
    {
        const QImage imgEntry = icoEntry.pixmap(16, 16).toImage();
        const QStyle::StandardPixmap aeKinds[] = {QStyle::SP_DriveCDIcon, QStyle::SP_DirIcon,
                                                  QStyle::SP_DirLinkIcon};
        for (int i = 0; i < 3; i++)
            if (W.pWindow->style()->standardIcon(aeKinds[i]).pixmap(16, 16).toImage() == imgEntry)
                return i + 1;
        return 0;
    }
    // The tree with every artist opened (which makes its entries), and the model.
    stBrowser Snapshot()
    {
        QTreeWidget *pTree = W.pWindow->treeTransports;
        stBrowser Browser;
        for (int i = 0; i < pTree->topLevelItemCount(); i++)
            pTree->expandItem(pTree->topLevelItem(i));
        const std::function<void(QTreeWidgetItem *, int)> fnWalk = [&](QTreeWidgetItem *pParent,
                                                                       int iDepth) {
            for (int i = 0; i < pParent->childCount(); i++) {
                QTreeWidgetItem *pItem = pParent->child(i);
                Browser.vecShown.push_back({iDepth, pItem->text(1), pItem->text(2),
                                            IconKind(pItem->icon(0)),
                                            static_cast<int>(pItem->childIndicatorPolicy())});
                fnWalk(pItem, iDepth + 1);
            }
        };
        fnWalk(pTree->invisibleRootItem(), 0);
        auto *pArtists = static_cast<clArtistList *>(pModel->artists());
        for (int i = 0; i < pArtists->rowCount(); i++)
            Browser.vecModel.push_back("artist|" + pArtists->item(i)->key + "|" +
                                       pArtists->item(i)->value.toString());
        auto *pTransports = static_cast<clTransportList *>(pModel->transports());
        for (int i = 0; i < pTransports->rowCount(); i++) {
            const clTransportItem *pRow = pTransports->item(i);
            Browser.vecModel.push_back(pRow->path + "|" + pRow->artist + "|" + pRow->album + "|" +
                                       pRow->performer + "|" + pRow->cover);
        }
        Browser.iSortColumn = pTree->sortColumn();
        Browser.eOrder = pTree->header()->sortIndicatorOrder();
        Browser.bSorting = pTree->isSortingEnabled();
        Browser.aiWidths[0] = pTree->columnWidth(0);
        Browser.aiWidths[1] = pTree->columnWidth(1);
        return Browser;
    }
    // The browser of the mask built in one step.
    stBrowser Reference(const QString &strMask)
    {
        W.pWindow->setBrowserOneStepForTest(SIZE_MAX);
        W.pWindow->updateTransports(strMask);
        EXPECT_FALSE(W.pWindow->browserPending());
        stBrowser Browser = Snapshot();
        W.pWindow->setBrowserOneStepForTest(0);
        return Browser;
    }
    // Runs the event loop until the rebuild has ended, fnTick called at every
    // tick of a 20 ms timer on the GUI thread; the longest gap between two
    // ticks in ms.
    qint64 Serve(const std::function<void()> &fnTick = nullptr)
    {
        QElapsedTimer Clock;
        qint64 iLast = 0, iLongest = 0;
        QTimer Timer;
        Timer.setInterval(20);
        QObject::connect(&Timer, &QTimer::timeout, [&] {
            iLongest = std::max(iLongest, Clock.elapsed() - iLast);
            iLast = Clock.elapsed();
            if (fnTick) fnTick();
        });
        Clock.start();
        Timer.start();
        while (W.pWindow->browserPending() && Clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return std::max(iLongest, Clock.elapsed() - iLast);
    }
    // The paths of the directories shown at the top level's artists so far.
    std::vector<QString> ShownArtists() const
    {
        std::vector<QString> vecArtists;
        QTreeWidget *pTree = W.pWindow->treeTransports;
        for (int i = 0; i < pTree->topLevelItemCount(); i++)
            vecArtists.push_back(pTree->topLevelItem(i)->text(1));
        return vecArtists;
    }

    WindowLibrary W;
    clPlayerModel *pModel = nullptr;
};

} // namespace

TEST_F(WindowBrowserSlices, TheSlicedBuildShowsWhatTheOneStepBuildShows)
{
    for (const char *cpMask : {"", "quartet", "*5"}) {
        SCOPED_TRACE(cpMask);
        const stBrowser Expected = Reference(cpMask);
        // The one-step build as worked out here.
        const std::vector<stShown> vecTree =
            ExpectedTree(Library(), cpMask, W.MusicQ("").chopped(1));
        ASSERT_GT(vecTree.size(), 50u);
        EXPECT_TRUE(Expected.vecShown == vecTree);
        EXPECT_TRUE(Expected.vecModel == ExpectedModel(Library(), cpMask, W.MusicQ("").chopped(1)));
        // Another mask first, so that the model changes back.
        W.pWindow->setBrowserOneStepForTest(SIZE_MAX);
        W.pWindow->updateTransports("band 1");
        W.pWindow->setBrowserOneStepForTest(0);

        W.pWindow->updateTransports(cpMask);
        ASSERT_TRUE(W.pWindow->browserPending());
        int iTicks = 0;
        const qint64 iGap = Serve([&] { ++iTicks; });
        ASSERT_FALSE(W.pWindow->browserPending());
        std::printf("sliced build \"%s\": longest GUI-thread gap %lld ms over %d ticks\n", cpMask,
                    static_cast<long long>(iGap), iTicks);
        EXPECT_LT(iGap, 2000);
        EXPECT_TRUE(Snapshot() == Expected);
        EXPECT_EQ(W.pWindow->searchMask(), cpMask);
    }
}

TEST_F(WindowBrowserSlices, ASearchTypedDuringABuildShowsOnlyTheNewerResult)
{
    const stBrowser Expected = Reference("quartet");
    ASSERT_TRUE(Expected.vecShown == ExpectedTree(Library(), "quartet", W.MusicQ("").chopped(1)));
    std::vector<QString> vecNewer;
    for (const stShown &Shown : Expected.vecShown)
        if (Shown.iDepth == 0) vecNewer.push_back(Shown.strName);
    // Typed while the older build gathers, and while it adds its artists.
    for (const bool bShowing : {false, true}) {
        SCOPED_TRACE(bShowing);
        W.pWindow->lineEditSearch->clear();
        QTest::keyClick(W.pWindow->lineEditSearch, Qt::Key_Return);
        ASSERT_TRUE(W.pWindow->browserPending());
        if (bShowing) {
            QElapsedTimer Clock;
            Clock.start();
            while (W.pWindow->treeTransports->topLevelItemCount() < 60 && Clock.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ASSERT_TRUE(W.pWindow->browserPending());
        }
        QTest::keyClicks(W.pWindow->lineEditSearch, "quartet");
        QTest::keyClick(W.pWindow->lineEditSearch, Qt::Key_Return);
        ASSERT_TRUE(W.pWindow->browserPending());
        // At every tick the entries shown are the newer build's, in its order.
        bool bMixed = false;
        Serve([&] {
            const std::vector<QString> vecShown = ShownArtists();
            if (!std::includes(vecNewer.begin(), vecNewer.end(), vecShown.begin(), vecShown.end(),
                               [](const QString &A, const QString &B) {
                                   return QString::localeAwareCompare(A, B) < 0;
                               }))
                bMixed = true;
        });
        EXPECT_FALSE(bMixed);
        EXPECT_TRUE(Snapshot() == Expected);
        EXPECT_EQ(W.pWindow->searchMask(), "quartet");
    }
}
