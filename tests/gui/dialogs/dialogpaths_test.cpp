// The library dialog's table: opening sorted, edits, removals, Remove all,
// OK and Cancel, and the "LastPath" setting; a large library's first fill
// against the table's own sort while the event loop runs, and closing or
// cancelling the dialog meanwhile.
#include "gui/dialogs/dialogpaths.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "gui/dialogs/dialogprogress.h"
#include "gui/dialogseam.h"
#include "tests/support/event_gaps.h"
#include "tests/support/large_library.h"
#include "tests/support/library_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"

namespace {

// Runs the library dialog on real widgets and holds three things against each other: the table's
// rows, the dialog's two maps and the XML that the library tree writes. A test builds its own
// dialog, on the fixture's small tree or on one made for the case, while a scripted answerer
// replies to its questions and folder choosers. For large tables the same work is also done in one
// step on a plain QTableWidget, which gives both the expected rows and the time that bounds the
// event-loop gap. Meanwhile callbacks from the event loop look for the progress box or press
// buttons.
const char *const cpLibrary =
    "<library><directory path=\"/m/b\" artist=\"B\" album=\"BB\" performer=\"PB\">"
    "<file name=\"1.flac\" song=\"One\"/></directory>"
    "<directory path=\"/m/a\" artist=\"A\" album=\"AA\"><file name=\"2.flac\" song=\"Two\"/>"
    "</directory><directory path=\"/m/c\" artist=\"C\" album=\"CC\"/></library>";

// Goes through the tree's own writer, so two trees compare byte for byte as files: attribute
// order, line ends and self-closed elements all count. The bytes are read before Dir goes out of
// scope.
std::string file_form(clLibraryTree &Root)
{
    TempDir Dir;
    Root.WriteFile((Dir / "l.xml").c_str());
    return TempDir::ReadBytes(Dir / "l.xml");
}

// The default "<absent>" tells a key that was never written from one stored as an empty path. A
// new QSettings object is opened for each look, apart from the dialog's.
QString stored_last_path()
{
    QSettings Settings("Virelmont", "Aurivale Desktop");
    Settings.beginGroup("PathsDialog");
    return Settings.value("LastPath", QString("<absent>")).toString();
}

// Stored settings outlive a dialog and a test, and some tests press OK with a path of their own.
// Without this, the check that a first dialog starts with an empty strLastPath would depend on the
// order of the tests.
void clear_last_path()
{
    QSettings Settings("Virelmont", "Aurivale Desktop");
    Settings.remove("PathsDialog");
}

// Holds the small tree, its written form before any edit, and the answers for the seam. The dialog
// is no member, because tests need it over different trees or destroyed before they look at what
// it stored.
class DialogPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_last_path();
        // The entries come as b, a, c, so a table in path order shows that it was sorted. Only b
        // has a performer and c has no files, which gives the empty cases.
        Library.ParseString(clString(cpLibrary));
        strOriginal = file_form(Library);
        // The lambda reads eAnswer and strChoice when the dialog asks, not when it is installed. A
        // test can therefore answer No to one click and Yes to the next just by assigning the
        // member. Each request is kept for checks of its title and text.
        clDialogSeam::setAnswerer([this](const clDialogRequest &Request) {
            vecRequests.push_back(Request);
            clDialogAnswer Answer;
            Answer.eButton = eAnswer;
            if (Request.eKind == clDialogRequest::ExistingDirectory) Answer.strFile = strChoice;
            return Answer;
        });
    }
    // The answerer captured this fixture, so it has to go before the fixture is destroyed.
    void TearDown() override { clDialogSeam::setAnswerer(nullptr); }

    QStringList Rows(clDialogPaths &Dialog)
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
    // Rows move whenever the table sorts, so tests look a path up again instead of keeping its
    // number. The result is -1 when the path is not listed.
    int RowOf(clDialogPaths &Dialog, const QString &strPath)
    {
        for (int i = 0; i < Dialog.tableWidgetPaths->rowCount(); i++)
            if (Dialog.tableWidgetPaths->item(i, 0)->text() == strPath) return i;
        return -1;
    }
    // Selects whole rows one after the other. Select without a clearing flag keeps the rows
    // already picked, which is why the old selection is cleared once at the start.
    void SelectRows(clDialogPaths &Dialog, std::initializer_list<QString> listPaths)
    {
        Dialog.tableWidgetPaths->clearSelection();
        for (const QString &strPath : listPaths)
            Dialog.tableWidgetPaths->selectionModel()->select(
                Dialog.tableWidgetPaths->model()->index(RowOf(Dialog, strPath), 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Presses OK as the listener does.
    void PressOk(clDialogPaths &Dialog)
    {
        QTest::mouseClick(Dialog.buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    // Declared first and so initialised first: Qt needs the application object before any widget
    // is made.
    QApplication &Application = test_qt_application();
    clLibraryTree Library;
    std::string strOriginal;
    QString strChoice;
    QMessageBox::StandardButton eAnswer = QMessageBox::No;
    std::vector<clDialogRequest> vecRequests;
};

TEST_F(DialogPaths, OpensSortedByPathWithTheForm)
{
    clDialogPaths Dialog(&Library);
    Dialog.realize();
    EXPECT_EQ(Dialog.objectName(), "dialogPaths");
    EXPECT_EQ(Dialog.windowTitle(), "Library");
    EXPECT_TRUE(Dialog.isModal());
    EXPECT_FALSE(Dialog.checkBoxStructure->isChecked());
    EXPECT_TRUE(Dialog.checkBoxExtractCover->isChecked());
    EXPECT_TRUE(Dialog.tableWidgetPaths->isSortingEnabled());
    ASSERT_EQ(Dialog.tableWidgetPaths->columnCount(), 4);
    EXPECT_EQ(Dialog.tableWidgetPaths->horizontalHeaderItem(0)->text(), "Path");
    EXPECT_EQ(Dialog.tableWidgetPaths->horizontalHeaderItem(3)->text(), "Performer");
    EXPECT_EQ(Rows(Dialog), (QStringList{"/m/a|A|AA|", "/m/b|B|BB|PB", "/m/c|C|CC|"}));
    // Clicking a header sorts by that column.
    Dialog.tableWidgetPaths->sortItems(1, Qt::DescendingOrder);
    EXPECT_EQ(Rows(Dialog), (QStringList{"/m/c|C|CC|", "/m/b|B|BB|PB", "/m/a|A|AA|"}));
}

TEST_F(DialogPaths, EditsOfTheCells)
{
    clDialogPaths Dialog(&Library);
    Dialog.realize();
    // The table is sorted by path, so editing the artist and the performer does not move this row,
    // and iB stays right for both edits.
    const int iB = RowOf(Dialog, "/m/b");
    Dialog.tableWidgetPaths->item(iB, 1)->setText("");
    Dialog.tableWidgetPaths->item(iB, 3)->setText("");
    // The two emptied cells end differently: the artist stays as an empty value, while the
    // performer's key is gone. The file written below shows the same, with artist="" and no
    // performer attribute.
    EXPECT_EQ(Dialog.mapDirectoryAttributes["/m/b"],
              (QHash<QString, QString>{{"artist", ""}, {"album", "BB"}}));
    // A new path: a new entry from the row; the old one keeps its files.
    Dialog.tableWidgetPaths->item(RowOf(Dialog, "/m/a"), 0)->setText("/m/z");
    EXPECT_EQ(Dialog.mapDirectoryAttributes["/m/z"],
              (QHash<QString, QString>{{"artist", "A"}, {"album", "AA"}}));
    EXPECT_TRUE(Dialog.mapDirectoryAttributes.contains("/m/a"));
    EXPECT_TRUE(Dialog.mapDirectoryFiles.contains("/m/a"));
    PressOk(Dialog);
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    const std::string strFile = file_form(Library);
    // The end of each tag is part of the check: "/m/a" and "/m/b" end in ">" because their file
    // records are still inside, and the new "/m/z" ends in "/>" because it has none.
    EXPECT_NE(strFile.find("<directory album=\"AA\" artist=\"A\" path=\"/m/a\">"),
              std::string::npos);
    EXPECT_NE(strFile.find("<directory album=\"AA\" artist=\"A\" path=\"/m/z\"/>"),
              std::string::npos);
    EXPECT_NE(strFile.find("<directory album=\"BB\" artist=\"\" path=\"/m/b\">"),
              std::string::npos);
}

TEST_F(DialogPaths, RemoveTakesTheSelectedRowsFromTableAndMaps)
{
    clDialogPaths Dialog(&Library);
    Dialog.realize();
    // With nothing selected, Remove must leave the table and the maps alone.
    Dialog.tableWidgetPaths->clearSelection();
    Dialog.clickedRemove();
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 3);
    EXPECT_EQ(Dialog.mapDirectoryAttributes.size(), 3);

    // These are rows 0 and 2, around the one that stays. If the rows were removed by numbers taken
    // beforehand, from the top down, the second number would no longer fit after the first
    // removal.
    SelectRows(Dialog, {"/m/a", "/m/c"});
    QTest::mouseClick(Dialog.pushButtonRemove, Qt::LeftButton);
    EXPECT_EQ(Rows(Dialog), QStringList{"/m/b|B|BB|PB"});
    EXPECT_EQ(Dialog.mapDirectoryAttributes.keys(), QStringList{"/m/b"});
    EXPECT_EQ(Dialog.mapDirectoryFiles.keys(), QStringList{"/m/b"});
}

TEST_F(DialogPaths, RemoveAllAsksFirst)
{
    clDialogPaths Dialog(&Library);
    Dialog.realize();
    eAnswer = QMessageBox::No;
    QTest::mouseClick(Dialog.pushButtonRemoveAll, Qt::LeftButton);
    ASSERT_EQ(vecRequests.size(), 1u);
    EXPECT_EQ(vecRequests[0].eKind, clDialogRequest::Question);
    EXPECT_EQ(vecRequests[0].strTitle, "Confirmation");
    EXPECT_EQ(vecRequests[0].strText, "Are you sure you want to remove all entries?");
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 3);
    EXPECT_EQ(Dialog.mapDirectoryAttributes.size(), 3);

    eAnswer = QMessageBox::Yes;
    Dialog.clickedRemoveAll();
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 0);
    EXPECT_TRUE(Dialog.mapDirectoryAttributes.isEmpty());
    EXPECT_TRUE(Dialog.mapDirectoryFiles.isEmpty());
    // QTableWidget::clear() drops the header items as well as the cells, so the labels have to be
    // there again after everything is removed.
    EXPECT_EQ(Dialog.tableWidgetPaths->horizontalHeaderItem(2)->text(), "Album");
    PressOk(Dialog);
    // An empty library is still a complete document: the declaration and a self-closed root, each
    // ended by CR LF.
    EXPECT_EQ(file_form(Library), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library/>\r\n");
}

TEST_F(DialogPaths, CancelLeavesTheTreeAndLastPath)
{
    {
        clDialogPaths Dialog(&Library);
        Dialog.realize();
        Dialog.tableWidgetPaths->item(0, 1)->setText("changed");
        SelectRows(Dialog, {"/m/c"});
        Dialog.clickedRemove();
        Dialog.strLastPath = "/somewhere";
        QTest::mouseClick(Dialog.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    }
    EXPECT_EQ(file_form(Library), strOriginal);
    EXPECT_EQ(stored_last_path(), "<absent>");
}

TEST_F(DialogPaths, LastPathIsStoredOnOkAlsoWhenTheRewriteFails)
{
    {
        clDialogPaths Dialog(&Library);
        Dialog.realize();
        EXPECT_TRUE(Dialog.strLastPath.isEmpty());
        Dialog.strLastPath = "/music/here";
        PressOk(Dialog);
    }
    EXPECT_EQ(stored_last_path(), "/music/here");
    {
        clDialogPaths Dialog(&Library);
        Dialog.realize();
        EXPECT_EQ(Dialog.strLastPath, "/music/here");
    }
    LogCapture Log;
    {
        // Without a tree both the opening and OK log an error, yet the form is built and the last
        // path is stored: storing it must not hang on a successful rewrite of the library.
        clDialogPaths Dialog(nullptr);
        Dialog.realize();
        Dialog.strLastPath = "/after/failure";
        PressOk(Dialog);
    }
    EXPECT_TRUE(Log.Has('!', "clDialogPaths::realize(): no library tree"));
    EXPECT_TRUE(Log.Has('!', "clDialogPaths::accepted(): no library tree"));
    EXPECT_EQ(stored_last_path(), "/after/failure");
}

TEST_F(DialogPaths, ADamagedLibraryOpensEmptyAndOkLosesNothing)
{
    clLibraryTree Damaged;
    // The second directory has no path and the file in the third has no name; the first entry is
    // in order.
    Damaged.ParseString(
        clString("<library><directory path=\"/m/1\"/><directory artist=\"X\"/>"
                 "<directory path=\"/m/2\"><file song=\"s\"/></directory></library>"));
    LogCapture Log;
    clDialogPaths Dialog(&Damaged);
    Dialog.realize();
    EXPECT_TRUE(Log.Has('!', "clDialogPaths::realize(): clXmlElement::GetAttribute(): not found"));
    // One bad entry fails the reading as a whole, so even "/m/1" is not listed.
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 0);
    // The maps are empty now just as after Remove all, where OK writes an empty library. After a
    // failed reading OK must leave the tree alone instead, with the entries that could not be read
    // still in it.
    PressOk(Dialog);
    const std::string strFile = file_form(Damaged);
    EXPECT_NE(strFile.find("path=\"/m/1\""), std::string::npos);
    EXPECT_NE(strFile.find("<directory artist=\"X\"/>"), std::string::npos);
    EXPECT_NE(strFile.find("<file song=\"s\"/>"), std::string::npos);
}

TEST_F(DialogPaths, AddOfAListedFolderRefreshesItsRow)
{
    LibraryFixture Tree;
    const QString strAlb = QString::fromStdString(Tree.Path("Art/Alb"));
    clDialogPaths Dialog(&Library);
    Dialog.realize();
    strChoice = strAlb;
    QTest::mouseClick(Dialog.pushButtonAdd, Qt::LeftButton);
    ASSERT_EQ(vecRequests.size(), 1u);
    EXPECT_EQ(vecRequests[0].strTitle, "Select a directory to add");
    // Three entries from the fixture's tree and the added one.
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 4);
    EXPECT_EQ(Dialog.mapDirectoryAttributes[strAlb].value("artist"), "Artist One");
    // Add stores the cover that it found.
    EXPECT_EQ(Dialog.mapDirectoryAttributes[strAlb].value("cover"),
              QUrl::fromLocalFile(strAlb + "/cover.jpg").toString());

    Dialog.tableWidgetPaths->item(RowOf(Dialog, strAlb), 1)->setText("Edited");
    // strChoice still names the same folder, so this Add meets a listed entry: the row count stays
    // at 4 and the edited artist gives way to the one in the files. A tree scan, in contrast,
    // keeps edited texts.
    Dialog.clickedAdd();
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 4);
    EXPECT_EQ(Dialog.tableWidgetPaths->item(RowOf(Dialog, strAlb), 1)->text(), "Artist One");
    EXPECT_EQ(Dialog.mapDirectoryAttributes[strAlb].value("artist"), "Artist One");

    SelectRows(Dialog, {strAlb});
    Dialog.clickedRemove();
    EXPECT_EQ(RowOf(Dialog, strAlb), -1);
    PressOk(Dialog);
    EXPECT_EQ(file_form(Library).find(strAlb.toStdString()), std::string::npos);
}

// Long enough for the dialog to show its progress box while it fills, sorts, writes or removes;
// the header test sets it against 60 rows, where no box appears.
constexpr int kLargeEntries = 10000;

// Whether a progress box of the dialog is up.
bool progress_shown(const clDialogPaths &Dialog)
{
    // The box is looked up at each call and no pointer to it is kept, since it comes and goes with
    // each long step. A box that exists but is hidden does not count.
    for (const clDialogProgress *pBox : Dialog.findChildren<clDialogProgress *>())
        if (pBox->isVisible()) return true;
    return false;
}

// Prints a long step's time and its longest event-loop gap beside the same work done in
// one step (iOneStep ms, on a twin, so that a slow build moves both), and bounds the gap
// by that: the one-step form stops the GUI thread the whole of its time.
void ExpectGapWithinOneStep(const std::string &strStep, const clEventGaps &Gaps, qint64 iOneStep)
{
    std::printf("%s: %lld ms, longest event-loop gap %lld ms; in one step %lld ms\n",
                strStep.c_str(), static_cast<long long>(Gaps.Elapsed()),
                static_cast<long long>(Gaps.Longest()), static_cast<long long>(iOneStep));
    // The floor of 400 ms keeps a fast machine from failing on ordinary delays: a one-step time of
    // 150 ms gives a limit of 400, one of 900 ms a limit of 900.
    EXPECT_LT(Gaps.Longest(), std::max<qint64>(400, iOneStep));
}

TEST_F(DialogPaths, ALargeLibraryFillsAsTheTablesOwnSortWhileTheEventLoopRuns)
{
    clLibraryTree Large;
    Large.ParseString(clString(LargeLibraryText(kLargeEntries).c_str()));
    const std::string strLarge = file_form(Large);

    // The fill in one step: the entries in key order, then the table's own sort.
    QElapsedTimer OneStep;
    OneStep.start();
    // The timed work reads from a copy, so Large goes to the dialog as it was parsed.
    clLibraryTree Copy(Large);
    tmapDirectoryAttributes mapAttributes;
    tmapDirectoryFiles mapFiles;
    clLibraryDocument(&Copy).Read(mapAttributes, mapFiles);
    QTableWidget Expected(0, 4);
    for (auto it = mapAttributes.constBegin(); it != mapAttributes.constEnd(); ++it) {
        const int iRow = Expected.rowCount();
        Expected.insertRow(iRow);
        Expected.setItem(iRow, 0, new QTableWidgetItem(it.key()));
        Expected.setItem(iRow, 1, new QTableWidgetItem(it.value().value("artist")));
        Expected.setItem(iRow, 2, new QTableWidgetItem(it.value().value("album")));
        Expected.setItem(iRow, 3, new QTableWidgetItem(it.value().value("performer")));
    }
    Expected.sortItems(0, Qt::AscendingOrder);
    const qint64 iOneStep = OneStep.elapsed();

    clDialogPaths Dialog(&Large);
    bool bProgressSeen = false;
    // The callback notes the box while realize() is still running; afterwards it must be gone
    // again, so a single look at the end could not tell whether it had ever been shown.
    clEventGaps Gaps([&] { bProgressSeen = bProgressSeen || progress_shown(Dialog); });
    Dialog.realize();
    Gaps.Stop();
    ExpectGapWithinOneStep("first fill of " + std::to_string(kLargeEntries) + " entries", Gaps,
                           iOneStep);
    EXPECT_TRUE(bProgressSeen);
    EXPECT_FALSE(progress_shown(Dialog));

    EXPECT_EQ(TableRows(*Dialog.tableWidgetPaths), TableRows(Expected));
    EXPECT_TRUE(Dialog.tableWidgetPaths->isSortingEnabled());
    EXPECT_EQ(Dialog.tableWidgetPaths->horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(Dialog.tableWidgetPaths->horizontalHeader()->sortIndicatorOrder(),
              Qt::AscendingOrder);
    EXPECT_TRUE(Dialog.mapDirectoryAttributes == mapAttributes);
    EXPECT_TRUE(Dialog.mapDirectoryFiles == mapFiles);
    // The slots are connected: an edit reaches the maps, and the table keeps
    // its order by path.
    const QString strPath = Dialog.tableWidgetPaths->item(5, 0)->text();
    // The order is by path, so a new artist leaves the entry in row 5 and the next edit can
    // address it by the same number. That edit puts the old artist back; only then can OK write
    // the same bytes as strLarge.
    Dialog.tableWidgetPaths->item(5, 1)->setText("Edited");
    EXPECT_EQ(Dialog.mapDirectoryAttributes.value(strPath).value("artist"), "Edited");
    Dialog.tableWidgetPaths->item(5, 1)->setText(mapAttributes.value(strPath).value("artist"));
    PressOk(Dialog);
    EXPECT_EQ(file_form(Large), strLarge);
}

TEST_F(DialogPaths, ClosingOrCancellingWhileALargeLibraryFillsLosesNothing)
{
    const struct {
        const char *cpName;
        // A std::function rather than a plain function pointer, because the OK case captures the
        // fixture to call PressOk().
        std::function<void(clDialogPaths &)> fnAct;
    } aCases[] = {
        {"reject", [](clDialogPaths &Dialog) { Dialog.reject(); }},
        {"close", [](clDialogPaths &Dialog) { Dialog.close(); }},
        {"Cancel",
         [](clDialogPaths &Dialog) {
             QTest::mouseClick(Dialog.buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
         }},
        {"OK", [this](clDialogPaths &Dialog) { PressOk(Dialog); }},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        clLibraryTree Large;
        Large.ParseString(clString(LargeLibraryText(kLargeEntries).c_str()));
        const std::string strLarge = file_form(Large);
        clDialogPaths Dialog(&Large);
        // At every turn of the event loop while the fill or OK's writing runs.
        int iActed = 0;
        clEveryTurn Turns([&] {
            // Keeps the action inside the long steps. The count proves that it really ran there,
            // as a fill that never served the event loop would pass the other checks unnoticed.
            if (!progress_shown(Dialog)) return;
            Case.fnAct(Dialog);
            iActed++;
        });
        Dialog.realize();
        EXPECT_GT(iActed, 0);
        // The library tree is not touched before the dialog is open.
        EXPECT_EQ(file_form(Large), strLarge);
        // Every attempt to leave was made during the fill, and still all entries must be in the
        // table and the maps: the fill runs to its end and is not cut short.
        EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), kLargeEntries);
        EXPECT_EQ(Dialog.mapDirectoryAttributes.size(), kLargeEntries);
        // Accepted afterwards, it writes the whole library, once, while the
        // same goes on meanwhile.
        Dialog.tableWidgetPaths->item(0, 2)->setText("Edited");
        // Starts again from 0, so that the check after OK counts only actions during the writing.
        // In the "OK" case this means OK pressed again while the first OK is still at work.
        iActed = 0;
        PressOk(Dialog);
        Turns.Stop();
        EXPECT_GT(iActed, 0);
        clLibraryTree Edited;
        Edited.ParseString(clString(LargeLibraryText(kLargeEntries).c_str()));
        // The same edit in the same cell, accepted without any interference, gives the expected
        // file. The comparison with strLarge after it shows that the edit was written at all;
        // otherwise two unwritten trees could be equal as well.
        clDialogPaths Twin(&Edited);
        Twin.realize();
        Twin.tableWidgetPaths->item(0, 2)->setText("Edited");
        Twin.accepted();
        EXPECT_EQ(file_form(Large), file_form(Edited));
        EXPECT_NE(file_form(Large), strLarge);
    }
}

// Clicks header section iSection of the table as the listener does.
void click_header(QTableWidget &Table, int iSection)
{
    QHeaderView *pHeader = Table.horizontalHeader();
    // The middle of the section, in the viewport's coordinates, which is why the click goes to the
    // viewport and not to the header itself. A section that starts at 100 and is 80 wide is
    // clicked at 140.
    const QPoint Point(pHeader->sectionViewportPosition(iSection) +
                           pHeader->sectionSize(iSection) / 2,
                       pHeader->height() / 2);
    QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, Qt::NoModifier, Point);
}

// A twin of the table with the view's own click-to-sort, in the same order
// and with the same sort indicator.
void fill_twin(QTableWidget &Twin, const QTableWidget &Table)
{
    // Sorting is still off while the cells go in; with it on, setItem() could move a row before
    // its other cells are set. The indicator has to be set before sorting is enabled, because
    // enabling sorts at once by whatever the indicator says.
    Twin.setRowCount(Table.rowCount());
    for (int iRow = 0; iRow < Table.rowCount(); iRow++)
        for (int iColumn = 0; iColumn < 4; iColumn++)
            if (const QTableWidgetItem *pItem = Table.item(iRow, iColumn))
                Twin.setItem(iRow, iColumn, new QTableWidgetItem(*pItem));
    const QHeaderView *pHeader = Table.horizontalHeader();
    Twin.horizontalHeader()->setSortIndicator(pHeader->sortIndicatorSection(),
                                              pHeader->sortIndicatorOrder());
    // Sorted by the indicator already: this sort keeps the rows.
    Twin.setSortingEnabled(true);
}

TEST_F(DialogPaths, AHeaderClickSortsAsTheTablesOwnSortWhileTheEventLoopRuns)
{
    // A short table sorts in one step, a long one on a worker.
    for (const int iEntries : {60, kLargeEntries}) {
        SCOPED_TRACE(iEntries);
        clLibraryTree Large;
        Large.ParseString(clString(LargeLibraryText(iEntries).c_str()));
        const std::string strLarge = file_form(Large);
        clDialogPaths Dialog(&Large);
        Dialog.realize();
        QTableWidget *pTable = Dialog.tableWidgetPaths;
        // Another column ascending, the same again the other way, back to the path.
        for (const int iSection : {1, 1, 3, 2, 2, 0, 0, 3}) {
            SCOPED_TRACE(iSection);
            // Made anew from the present rows for each click. Rows with equal cells keep the order
            // they had before the sort, so the table and the twin must start from the same order
            // to end in the same one.
            QTableWidget Twin(0, 4);
            Twin.setHorizontalHeaderLabels({"Path", "Artist", "Album", "Performer"});
            fill_twin(Twin, *pTable);
            QElapsedTimer OneStep;
            OneStep.start();
            click_header(Twin, iSection);
            const qint64 iOneStep = OneStep.elapsed();

            bool bProgressSeen = false;
            clEventGaps Gaps;
            // The box is looked for at every turn of the event loop.
            clEveryTurn Turns([&] { bProgressSeen = bProgressSeen || progress_shown(Dialog); });
            // The results are checked right after this line, so the click must not return before
            // the worker's order is in the table, although the event loop is served meanwhile.
            click_header(*pTable, iSection);
            Gaps.Stop();
            Turns.Stop();
            ExpectGapWithinOneStep("header click on column " + std::to_string(iSection) + " of " +
                                       std::to_string(iEntries) + " rows",
                                   Gaps, iOneStep);
            // Only the long table may show the box; for 60 rows it must not even flash up.
            EXPECT_EQ(bProgressSeen, iEntries == kLargeEntries);
            EXPECT_FALSE(progress_shown(Dialog));
            EXPECT_EQ(TableRows(*pTable), TableRows(Twin));
            EXPECT_TRUE(pTable->isSortingEnabled());
            EXPECT_EQ(pTable->horizontalHeader()->sortIndicatorSection(),
                      Twin.horizontalHeader()->sortIndicatorSection());
            EXPECT_EQ(pTable->horizontalHeader()->sortIndicatorOrder(),
                      Twin.horizontalHeader()->sortIndicatorOrder());
        }
        // The slots are still connected and the library untouched before OK.
        const QString strPath = pTable->item(7, 0)->text();
        pTable->item(7, 2)->setText("Edited");
        EXPECT_EQ(Dialog.mapDirectoryAttributes.value(strPath).value("album"), "Edited");
        EXPECT_EQ(file_form(Large), strLarge);
        // The view's own sort no longer follows the indicator: only a click sorts.
        const QStringList listRows = TableRows(*pTable);
        pTable->horizontalHeader()->setSortIndicator(2, Qt::DescendingOrder);
        EXPECT_EQ(TableRows(*pTable), listRows);
    }
}

TEST_F(DialogPaths, ClosingOrQuittingWhileAHeaderClickSortsLosesNothing)
{
    const struct {
        const char *cpName;
        std::function<void(clDialogPaths &)> fnAct;
    } aCases[] = {
        {"reject", [](clDialogPaths &Dialog) { Dialog.reject(); }},
        {"close", [](clDialogPaths &Dialog) { Dialog.close(); }},
        {"OK", [this](clDialogPaths &Dialog) { PressOk(Dialog); }},
        {"quit", [](clDialogPaths &) { QCoreApplication::quit(); }},
    };
    for (const auto &Case : aCases) {
        SCOPED_TRACE(Case.cpName);
        clLibraryTree Large;
        Large.ParseString(clString(LargeLibraryText(kLargeEntries).c_str()));
        const std::string strLarge = file_form(Large);
        clDialogPaths Dialog(&Large);
        Dialog.realize();
        const QStringList listBefore = TableRows(*Dialog.tableWidgetPaths);
        QTableWidget Twin(0, 4);
        fill_twin(Twin, *Dialog.tableWidgetPaths);
        // The twin gets its click first and undisturbed, from the same starting order, so it holds
        // the rows the dialog must reach in spite of the actions.
        click_header(Twin, 2);
        // At every turn of the event loop while the sort runs.
        int iActed = 0;
        clEveryTurn Turns([&] {
            if (!progress_shown(Dialog)) return;
            Case.fnAct(Dialog);
            iActed++;
        });
        click_header(*Dialog.tableWidgetPaths, 2);
        Turns.Stop();
        if (std::string(Case.cpName) == "quit") {
            // The application's own loop clears the quit for the tests after this one.
            QTimer::singleShot(0, &Application, &QCoreApplication::quit);
            Application.exec();
        }
        EXPECT_GT(iActed, 0);
        EXPECT_EQ(TableRows(*Dialog.tableWidgetPaths), TableRows(Twin));
        // Compared without regard to order, this shows that no row was lost, doubled or put
        // together from two others, independently of the twin.
        QStringList listSorted = TableRows(*Dialog.tableWidgetPaths);
        listSorted.sort();
        QStringList listSortedBefore = listBefore;
        listSortedBefore.sort();
        EXPECT_EQ(listSorted, listSortedBefore);
        EXPECT_EQ(Dialog.mapDirectoryAttributes.size(), kLargeEntries);
        // A sort is no edit: the library reads as before, written or not.
        EXPECT_EQ(file_form(Large), strLarge);
        Dialog.accepted();
        EXPECT_EQ(file_form(Large), strLarge);
    }
}

TEST_F(DialogPaths, RemoveAllOfALargeTableServesTheEventLoop)
{
    clLibraryTree Large;
    Large.ParseString(clString(LargeLibraryText(kLargeEntries).c_str()));
    clDialogPaths Dialog(&Large);
    Dialog.realize();
    // Remove all in one step, on a twin.
    QElapsedTimer OneStep;
    {
        QTableWidget Twin(0, 4);
        fill_twin(Twin, *Dialog.tableWidgetPaths);
        // Started only after the twin is filled, and read after the closing brace, so the time
        // covers the clearing and the twin's destruction but not the copying.
        OneStep.start();
        Twin.clear();
        Twin.setRowCount(0);
    }
    const qint64 iOneStep = OneStep.elapsed();

    // The fixture's default answer is No, with which the click would remove nothing.
    eAnswer = QMessageBox::Yes;
    bool bProgressSeen = false;
    clEventGaps Gaps;
    // The box is looked for at every turn of the event loop.
    clEveryTurn Turns([&] { bProgressSeen = bProgressSeen || progress_shown(Dialog); });
    QTest::mouseClick(Dialog.pushButtonRemoveAll, Qt::LeftButton);
    Gaps.Stop();
    Turns.Stop();
    ExpectGapWithinOneStep("Remove all of " + std::to_string(kLargeEntries) + " rows", Gaps,
                           iOneStep);
    EXPECT_TRUE(bProgressSeen);
    EXPECT_FALSE(progress_shown(Dialog));
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 0);
    EXPECT_EQ(Dialog.tableWidgetPaths->columnCount(), 4);
    EXPECT_EQ(Dialog.tableWidgetPaths->horizontalHeaderItem(3)->text(), "Performer");
    EXPECT_TRUE(Dialog.mapDirectoryAttributes.isEmpty());
    EXPECT_TRUE(Dialog.mapDirectoryFiles.isEmpty());
    // The dialog goes on: a folder added is its only row, and OK writes it alone.
    LibraryFixture Tree;
    strChoice = QString::fromStdString(Tree.strRoot + "/Art/Alb");
    // Structure only, so the entry's texts come from the folder's path and the tags are not read.
    Dialog.checkBoxStructure->setChecked(true);
    Dialog.clickedAdd();
    EXPECT_EQ(Dialog.tableWidgetPaths->rowCount(), 1);
    PressOk(Dialog);
    const std::string strWritten = file_form(Large);
    EXPECT_NE(strWritten.find(Tree.strRoot + "/Art/Alb"), std::string::npos);
    // The generated entries lie under "/music/", so none of them may come back once the emptied
    // dialog is accepted.
    EXPECT_EQ(strWritten.find("/music/"), std::string::npos);
}

} // namespace
