// The library dialog's Add and Scan tree over generated music trees: which
// folders and playlists become entries, with which reader and cover, the
// rescan rules, a cancelled chooser and a very deep tree; Add to a large
// library against the table's own sort, and OK or Cancel pressed while a
// scan's sort of a large table runs.
#include "gui/dialogs/dialogpaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogseam.h"
#include "tests/support/event_gaps.h"
#include "tests/support/large_library.h"
#include "tests/support/library_fixture.h"
#include "tests/support/qt_application.h"

namespace {

QString q(const std::string &strText)
{
    return QString::fromStdString(strText);
}

class DialogPathsScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dialog.realize();
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecRequests.push_back(Request);
            clDialogAnswer Answer;
            if (Request.eKind == clDialogRequest::ExistingDirectory) Answer.strFile = strChoice;
            return Answer;
        });
    }
    void TearDown() override { clDialogSeam::setAnswerer(nullptr); }

    // The table's rows as "path|artist|album|performer", top to bottom.
    QStringList Rows()
    {
        QStringList listRows;
        for (int i = 0; i < Dialog.tableWidgetPaths->rowCount(); i++) {
            QStringList listCells;
            for (int c = 0; c < 4; c++) {
                const QTableWidgetItem *pItem = Dialog.tableWidgetPaths->item(i, c);
                listCells << (pItem != nullptr ? pItem->text() : "<none>");
            }
            listRows << listCells.join('|');
        }
        return listRows;
    }
    // Scan tree of the folder, noting whether the progress box was up while it ran.
    void Scan(const QString &strFolder)
    {
        strChoice = strFolder;
        bProgressSeen = false;
        QTimer::singleShot(0, &Dialog, [this] {
            for (clDialogProgress *pBox : Dialog.findChildren<clDialogProgress *>())
                if (pBox->isVisible()) bProgressSeen = true;
        });
        Dialog.clickedScanTree();
    }

    QApplication &Application = test_qt_application();
    clLibraryTree Library{"library"};
    clDialogPaths Dialog{&Library};
    QString strChoice;
    std::vector<clDialogRequest> vecRequests;
    bool bProgressSeen = false;
};

TEST(DialogPathsKinds, AudioFileKindTable)
{
    const struct {
        const char *cpName;
        int iKind;
    } aCases[] = {{"a.flac", 1}, {"A.FLAC", 1}, {"b.wav", 2}, {"b.WaV", 2},      {"c.aif", 3},
                  {"c.AIFF", 3}, {"d.dff", 4},  {"d.DFF", 4}, {"e.dsf", 5},      {"e.Dsf", 5},
                  {"x.w64", 0},  {"x.mp3", 0},  {"flac", 0},  {"a.flac.bak", 0}, {"", 0}};
    for (const auto &Case : aCases) {
        int iKind = -1;
        const bool bKnown = clDialogPaths::audioFileKind(clString(Case.cpName), iKind);
        EXPECT_EQ(bKnown, Case.iKind != 0) << Case.cpName;
        if (bKnown) {
            EXPECT_EQ(iKind, Case.iKind) << Case.cpName;
        }
    }
}

TEST(DialogPathsKinds, IsCoverImageTable)
{
    const struct {
        const char *cpName;
        bool bCover;
    } aCases[] = {{"folder.png", true},  {"sleeve-back.jpeg", true}, {"MyCover.JPG", true},
                  {"FOLDER.Jpeg", true}, {"cover.gif", false},       {"cover.jpg.bak", false},
                  {"front.jpg", false},  {"cover", false},           {"Cover.PNG", true}};
    for (const auto &Case : aCases)
        EXPECT_EQ(clDialogPaths::isCoverImage(clString(Case.cpName)), Case.bCover) << Case.cpName;
}

TEST_F(DialogPathsScan, TheFixtureTreeGivesExactlyTheExpectedEntries)
{
    LibraryFixture Tree;
    const QString strRoot = q(Tree.strRoot);
    Scan(strRoot);
    EXPECT_TRUE(bProgressSeen);
    EXPECT_TRUE(Dialog.findChildren<clDialogProgress *>().isEmpty());
    ASSERT_EQ(vecRequests.size(), 1u);
    EXPECT_EQ(vecRequests[0].strTitle, "Select a root of a tree to scan");
    EXPECT_EQ(Dialog.strLastPath, strRoot);

    const QString strAlb = strRoot + "/Art/Alb";
    const QString strMix = strRoot + "/Mix";
    const QString strSub = strRoot + "/Img/Sub";
    EXPECT_EQ(Dialog.mapDirectoryAttributes.keys(),
              (QStringList{strAlb, strRoot + "/Img/Sub", strRoot + "/Lists/list.M3U",
                           strRoot + "/Lists/mix.m3u8", strRoot + "/Lists/radio.pls", strMix}));
    // The album: the FLAC reader (its first file), the cover image it holds.
    const QHash<QString, QString> hashAlb = Dialog.mapDirectoryAttributes[strAlb];
    EXPECT_EQ(hashAlb.value("artist"), "Artist One");
    EXPECT_EQ(hashAlb.value("album"), "First Album");
    EXPECT_EQ(hashAlb.value("cover"), QUrl::fromLocalFile(strAlb + "/Cover.JPG").toString());
    EXPECT_TRUE(hashAlb.value("cover").startsWith("file:///"));
    EXPECT_EQ(Dialog.mapDirectoryFiles[strAlb].keys(), (QStringList{"01.flac", "02.FLAC"}));
    // Nothing was extracted beside a cover image that is there.
    EXPECT_FALSE(QFile::exists(strAlb + "/cover.jpg"));
    // B.wav comes before a.flac: the WAV reader, WAV records only.
    EXPECT_EQ(Dialog.mapDirectoryAttributes[strMix].value("artist"), "Mixer");
    EXPECT_EQ(Dialog.mapDirectoryFiles[strMix].keys(), QStringList{"B.wav"});
    // Playlists: their names as albums, no records; no cue sheet.
    EXPECT_EQ(Dialog.mapDirectoryAttributes[strRoot + "/Lists/list.M3U"],
              (QHash<QString, QString>{{"album", "list.M3U"}}));
    EXPECT_FALSE(Dialog.mapDirectoryFiles.contains(strRoot + "/Lists/list.M3U"));
    // Img has only an image: no entry; its subfolder has its own, without Img's cover.
    EXPECT_EQ(Dialog.mapDirectoryAttributes[strSub].value("artist"), "Subartist");
    EXPECT_FALSE(Dialog.mapDirectoryAttributes[strSub].contains("cover"));
    // The link back to the root was walked once: no entry below it.
    for (const QString &strPath : Dialog.mapDirectoryAttributes.keys())
        EXPECT_FALSE(strPath.contains("/Loop")) << strPath.toStdString();

    EXPECT_EQ(
        Rows(),
        (QStringList{strAlb + "|Artist One|First Album|", strSub + "|Subartist|Subalbum|",
                     strRoot + "/Lists/list.M3U||list.M3U|", strRoot + "/Lists/mix.m3u8||mix.m3u8|",
                     strRoot + "/Lists/radio.pls||radio.pls|", strMix + "|Mixer|Mixed|"}));

    // Add of the Wave64 folder with tags read: the reader cannot open it.
    strChoice = strRoot + "/W64";
    Dialog.clickedAdd();
    EXPECT_FALSE(Dialog.mapDirectoryAttributes.contains(strRoot + "/W64"));
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 6);
    EXPECT_EQ(Dialog.strLastPath, strRoot + "/W64");
}

TEST_F(DialogPathsScan, ACancelledScanShowsNothingAndChangesNothing)
{
    LibraryFixture Tree;
    Dialog.strLastPath = "/start/here";
    Scan(QString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(bProgressSeen);
    ASSERT_EQ(vecRequests.size(), 1u);
    EXPECT_EQ(vecRequests[0].strFolder, "/start/here");
    EXPECT_EQ(Dialog.strLastPath, "/start/here");
    EXPECT_TRUE(Dialog.mapDirectoryAttributes.isEmpty());
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 0);

    strChoice.clear();
    Dialog.clickedAdd();
    EXPECT_EQ(Dialog.strLastPath, "/start/here");
    EXPECT_TRUE(Dialog.mapDirectoryAttributes.isEmpty());
}

TEST_F(DialogPathsScan, RescanningKeepsRowsAndEditedTexts)
{
    LibraryFixture Tree;
    const QString strRoot = q(Tree.strRoot);
    const QString strAlb = strRoot + "/Art/Alb";
    Scan(strRoot);
    ASSERT_EQ(Dialog.tableWidgetPaths->rowCount(), 6);

    QHash<QString, QString> &hashAlb = Dialog.mapDirectoryAttributes[strAlb];
    hashAlb["artist"] = "Edited artist";
    hashAlb["album"] = "Edited album";
    hashAlb["performer"] = "Edited performer";
    hashAlb["genre"] = "Stale";
    hashAlb["rate"] = "1";
    hashAlb["cover"] = "file:///elsewhere.jpg";
    Dialog.mapDirectoryFiles[strAlb]["gone.flac"] = {{"name", "gone.flac"}, {"song", "Gone"}};
    Scan(strRoot);
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 6);
    const QHash<QString, QString> hashAfter = Dialog.mapDirectoryAttributes[strAlb];
    EXPECT_EQ(hashAfter.value("artist"), "Edited artist");
    EXPECT_EQ(hashAfter.value("album"), "Edited album");
    EXPECT_EQ(hashAfter.value("performer"), "Edited performer");
    EXPECT_EQ(hashAfter.value("genre"), "Rock");
    EXPECT_EQ(hashAfter.value("rate"), "44100");
    EXPECT_EQ(hashAfter.value("cover"), QUrl::fromLocalFile(strAlb + "/Cover.JPG").toString());
    EXPECT_TRUE(Dialog.mapDirectoryFiles[strAlb].contains("gone.flac"));

    // Structure only: the sets and records stay as they are (the cover is found again).
    Dialog.checkBoxStructure->setChecked(true);
    const auto mapAttributesBefore = Dialog.mapDirectoryAttributes;
    const auto mapFilesBefore = Dialog.mapDirectoryFiles;
    Scan(strRoot);
    EXPECT_EQ(Dialog.mapDirectoryAttributes, mapAttributesBefore);
    EXPECT_EQ(Dialog.mapDirectoryFiles, mapFilesBefore);
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 6);
}

TEST_F(DialogPathsScan, AnExtractedCoverIsStored)
{
    LibraryFixture Tree;
    const std::string strFolder = Tree.Path("Pic");
    ::mkdir(strFolder.c_str(), 0755);
    stFlacSpec Spec;
    Spec.uFrames = 4410;
    Spec.vecComments = {"ARTIST=P", "ALBUM=Q"};
    Spec.vecPictures = {
        {FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER, "image/png", "\x89PNG..."}};
    WriteFlacFile(strFolder + "/01.flac", Spec);
    Scan(q(strFolder));
    EXPECT_EQ(Dialog.mapDirectoryAttributes[q(strFolder)].value("cover"),
              QUrl::fromLocalFile(q(strFolder + "/cover.png")).toString());
    EXPECT_EQ(TempDir::ReadBytes(strFolder + "/cover.png"), "\x89PNG...");
}

TEST_F(DialogPathsScan, ATreeAThousandLevelsDeepIsScanned)
{
    TempDir Dir;
    std::string strPath = Dir.Path();
    for (int i = 0; i < 1000; i++) {
        strPath += "/d";
        ASSERT_EQ(0, ::mkdir(strPath.c_str(), 0755)) << i;
    }
    stFlacSpec Spec;
    Spec.uFrames = 441;
    WriteFlacFile(strPath + "/deep.flac", Spec);
    Dialog.checkBoxStructure->setChecked(true);
    Scan(q(Dir.Path()));
    EXPECT_EQ(Dialog.mapDirectoryAttributes.keys(), QStringList{q(strPath)});
    EXPECT_EQ(Dialog.mapDirectoryFiles[q(strPath)].keys(), QStringList{"deep.flac"});
}

constexpr int kLargeEntries = 10000;

class DialogPathsLarge : public ::testing::Test {
protected:
    void SetUp() override
    {
        Library.ParseString(clString(LargeLibraryText(kLargeEntries).c_str()));
        Dialog.realize();
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            clDialogAnswer Answer;
            if (Request.eKind == clDialogRequest::ExistingDirectory) Answer.strFile = strChoice;
            return Answer;
        });
    }
    void TearDown() override { clDialogSeam::setAnswerer(nullptr); }

    std::string FileForm()
    {
        TempDir Dir;
        Library.WriteFile((Dir / "l.xml").c_str());
        return TempDir::ReadBytes(Dir / "l.xml");
    }

    QApplication &Application = test_qt_application();
    clLibraryTree Library{"library"};
    clDialogPaths Dialog{&Library};
    QString strChoice;
};

TEST_F(DialogPathsLarge, AddPlacesItsRowAsTheTablesOwnSortWhileTheEventLoopRuns)
{
    // Structure only: the folder's path gives its texts (artist the parent's
    // name, album its own), so a listed entry gets other ones.
    Dialog.checkBoxStructure->setChecked(true);
    const QStringList listPaths = Dialog.mapDirectoryAttributes.keys();
    const struct {
        int iColumn;
        Qt::SortOrder eOrder;
        QString strFolder;
    } aCases[] = {
        {0, Qt::AscendingOrder, "/music/05000 x/new"},
        {1, Qt::DescendingOrder, "/music/99999 Banana/zebra"},
        // Among many equal albums, after them.
        {2, Qt::AscendingOrder, "/music/77777 q/apple"},
        // Listed: the album stays "zebra", so the row stays among its equals.
        {2, Qt::DescendingOrder, listPaths.at(5000)},
        {1, Qt::AscendingOrder, listPaths.at(123)},
        {3, Qt::AscendingOrder, "/music/88888 r/Äpfel"},
        {3, Qt::DescendingOrder, listPaths.at(9998)},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.strFolder.toStdString());
        SCOPED_TRACE(Case.iColumn);
        QTableWidget *pTable = Dialog.tableWidgetPaths;
        // The listener's click on the header.
        pTable->sortItems(Case.iColumn, Case.eOrder);
        const bool bListed = Dialog.mapDirectoryAttributes.contains(Case.strFolder);
        const int iRows = pTable->rowCount();
        // Today's Add in one step, on a twin: the row appended or its cells
        // replaced, then the table's own sort.
        QTableWidget Expected(0, 4);
        Expected.setRowCount(iRows);
        int iListedRow = -1;
        for (int iRow = 0; iRow < iRows; iRow++) {
            for (int iColumn = 0; iColumn < 4; iColumn++)
                Expected.setItem(iRow, iColumn, new QTableWidgetItem(*pTable->item(iRow, iColumn)));
            if (pTable->item(iRow, 0)->text() == Case.strFolder) iListedRow = iRow;
        }
        EXPECT_EQ(iListedRow >= 0, bListed);

        strChoice = Case.strFolder;
        clEventGaps Gaps;
        Dialog.clickedAdd();
        Gaps.Stop();
        const qint64 iLongest = Gaps.Longest();

        const QHash<QString, QString> hashAdded =
            Dialog.mapDirectoryAttributes.value(Case.strFolder);
        ASSERT_FALSE(hashAdded.isEmpty());
        int iRow = iListedRow;
        if (iRow < 0) {
            iRow = Expected.rowCount();
            Expected.insertRow(iRow);
            Expected.setItem(iRow, 0, new QTableWidgetItem(Case.strFolder));
        }
        Expected.setItem(iRow, 1, new QTableWidgetItem(hashAdded.value("artist")));
        Expected.setItem(iRow, 2, new QTableWidgetItem(hashAdded.value("album")));
        Expected.setItem(iRow, 3, new QTableWidgetItem(hashAdded.value("performer")));
        QElapsedTimer OneStep;
        OneStep.start();
        Expected.sortItems(Case.iColumn, Case.eOrder);
        const qint64 iOneStep = OneStep.elapsed();
        std::printf("Add to %d rows sorted by column %d: longest event-loop gap %lld ms; the "
                    "table's own sort %lld ms\n",
                    iRows, Case.iColumn, static_cast<long long>(iLongest),
                    static_cast<long long>(iOneStep));
        EXPECT_LT(iLongest, std::max<qint64>(400, iOneStep));

        EXPECT_EQ(pTable->rowCount(), iRows + (bListed ? 0 : 1));
        EXPECT_EQ(TableRows(*pTable), TableRows(Expected));
        EXPECT_TRUE(pTable->isSortingEnabled());
        EXPECT_EQ(pTable->horizontalHeader()->sortIndicatorSection(), Case.iColumn);
        EXPECT_EQ(pTable->horizontalHeader()->sortIndicatorOrder(), Case.eOrder);
    }
    // Edits still reach the maps.
    const QString strPath = Dialog.tableWidgetPaths->item(0, 0)->text();
    Dialog.tableWidgetPaths->item(0, 2)->setText("Edited");
    EXPECT_EQ(Dialog.mapDirectoryAttributes.value(strPath).value("album"), "Edited");
}

TEST_F(DialogPathsLarge, OkOrCancelWhileAScanSortsALargeTableLosesNothing)
{
    LibraryFixture Tree;
    strChoice = q(Tree.strRoot);
    Dialog.checkBoxStructure->setChecked(true);
    // Sorted by artist, so that the scan's new rows move through the table.
    Dialog.tableWidgetPaths->sortItems(1, Qt::DescendingOrder);
    // OK and Cancel at every turn of the event loop while the scan runs: each
    // OK writes the working copy whole as it stands.
    int iOk = 0, iCancel = 0;
    bool bActing = false;
    clEveryTurn Turns([&] {
        // OK's own writing serves the event loop too: not again inside it.
        if (bActing || Dialog.findChildren<clDialogProgress *>().isEmpty()) return;
        bActing = true;
        QTest::mouseClick(Dialog.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        iOk++;
        const std::string strWritten = FileForm();
        EXPECT_NE(strWritten.find("/music/09999 "), std::string::npos);
        EXPECT_EQ(strWritten.substr(strWritten.size() - 12), "</library>\r\n");
        QTest::mouseClick(Dialog.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        iCancel++;
        bActing = false;
    });
    Dialog.clickedScanTree();
    Turns.Stop();
    EXPECT_GT(iOk, 0);
    EXPECT_GT(iCancel, 0);
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), kLargeEntries + 6);
    EXPECT_EQ(Dialog.mapDirectoryAttributes.size(), kLargeEntries + 6);
    // The table in the order of its own sort.
    QTableWidget Expected(0, 4);
    Expected.setRowCount(Dialog.tableWidgetPaths->rowCount());
    for (int iRow = 0; iRow < Expected.rowCount(); iRow++)
        for (int iColumn = 0; iColumn < 4; iColumn++)
            Expected.setItem(iRow, iColumn,
                             new QTableWidgetItem(*Dialog.tableWidgetPaths->item(iRow, iColumn)));
    Expected.sortItems(1, Qt::DescendingOrder);
    EXPECT_EQ(TableRows(*Dialog.tableWidgetPaths), TableRows(Expected));
    // OK now writes what the last OK during the scan wrote, and the scanned folders.
    Dialog.accepted();
    const std::string strWritten = FileForm();
    EXPECT_NE(strWritten.find(Tree.strRoot + "/Art/Alb"), std::string::npos);
    EXPECT_NE(strWritten.find("/music/09999 "), std::string::npos);
}

} // namespace
