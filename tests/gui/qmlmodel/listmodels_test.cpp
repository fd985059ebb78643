// The QML list models: the fixed vocabularies, the roles and the resets.
#include "gui/qmlmodel/listmodels.h"

#include <QSignalSpy>

#include <climits>

#include <gtest/gtest.h>

#include "tests/support/qt_application.h"

namespace {

// Passes whatever index() returns straight to data(), with no check in between, so a call with a
// row or column outside the table exercises both functions together and should give an invalid
// QVariant.
QVariant Cell(const QAbstractItemModel &Model, int iRow, int iRole, int iColumn = 0)
{
    return Model.data(Model.index(iRow, iColumn), iRole);
}

// Roles count up from Qt::UserRole in the order of the model's role names. For the two-role lists
// kValue + 1 is therefore the first role past the end; for the transport list kName reads the
// path.
constexpr int kName = Qt::UserRole;
constexpr int kValue = Qt::UserRole + 1;

class ListModels : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_qt_application(); }
};

} // namespace

// Row and value differ on purpose: "poly-hb" stands at row 10 with value 14 in the full list, but
// at row 4 with value 5 once mode 1 has shortened the list to 6 rows. Code that takes a row for a
// value would fail here.
TEST_F(ListModels, VocabulariesInTheirDisplayOrder)
{
    clFilterList Filters;
    clDitherList Dithers;
    clModeList Modes;
    clVolumeList Volumes;
    ASSERT_EQ(Filters.rowCount(), 15);
    EXPECT_EQ(Cell(Filters, 10, kName).toString(), "poly-hb");
    EXPECT_EQ(Cell(Filters, 10, kValue), QVariant(14));
    ASSERT_EQ(Dithers.rowCount(), 9);
    EXPECT_EQ(Cell(Dithers, 3, kName).toString(), "NS5");
    EXPECT_EQ(Cell(Dithers, 3, kValue), QVariant(7));
    EXPECT_EQ(Cell(Modes, 1, kName).toString(), "SDM");
    ASSERT_EQ(Volumes.rowCount(), 97);
    EXPECT_EQ(Cell(Volumes, 96, kName).toString(), "-96");
    // The type is compared separately because QVariant's equality converts between numbers, so an
    // int -96 would equal a double -96.0 unnoticed.
    EXPECT_EQ(Cell(Volumes, 96, kValue).type(), QVariant::Double);

    QSignalSpy Reset(&Filters, &QAbstractItemModel::modelReset);
    struct ModeCase {
        int iMode;
        int iFilters;
        int iDithers;
    };
    // Mode 1 comes first because the lists start out full, so the change to 6 and 5 rows shows at
    // once. Modes 0, 2 and -1 then all give the full 15 and 9 rows, which makes the full list the
    // fallback for a mode other than 1.
    for (const ModeCase &C :
         {ModeCase{1, 6, 5}, ModeCase{0, 15, 9}, ModeCase{2, 15, 9}, ModeCase{-1, 15, 9}}) {
        SCOPED_TRACE(C.iMode);
        Filters.setMode(C.iMode);
        Dithers.setMode(C.iMode);
        EXPECT_EQ(Filters.rowCount(), C.iFilters);
        EXPECT_EQ(Dithers.rowCount(), C.iDithers);
    }
    // Four calls give four resets, although the calls with 2 and -1 leave the same 15 rows as the
    // one before.
    EXPECT_EQ(Reset.count(), 4);
    Filters.setMode(1);
    EXPECT_EQ(Cell(Filters, 4, kName).toString(), "poly-hb");
    EXPECT_EQ(Cell(Filters, 4, kValue), QVariant(5));
}

TEST_F(ListModels, VolumeRangesAndLookups)
{
    clVolumeList Volumes;
    struct RangeCase {
        int iMin, iMax, iRows;
        const char *cpFirst;
    };
    // Rows run from the maximum down to the minimum, so the count is max - min + 1: for -3 to 6
    // that is 10 rows beginning with "6". A minimum above the maximum gives no rows. The last case
    // must stay last, since the first lookup after the loop works on its range.
    for (const RangeCase &C : {RangeCase{-60, 0, 61, "0"}, RangeCase{0, 0, 1, "0"},
                               RangeCase{-5, -10, 0, nullptr}, RangeCase{-3, 6, 10, "6"}}) {
        SCOPED_TRACE(C.iRows);
        Volumes.setRange(C.iMin, C.iMax);
        EXPECT_EQ(Volumes.rowCount(), C.iRows);
        if (C.cpFirst != nullptr) {
            EXPECT_EQ(Cell(Volumes, 0, kName).toString(), C.cpFirst);
        }
    }
    EXPECT_EQ(Volumes.indexOf(0.0), 6); // rows 6, 5, ..., 0, ..., -3
    Volumes.setRange(-60, 0);
    // The row is the maximum minus the value: 0 - (-12) = 12. Negative zero compares equal to zero
    // and finds row 0, while -12.5 is not rounded to a neighbour and 1.0 lies above the range, so
    // both give -1.
    EXPECT_EQ(Volumes.indexOf(-12.0), 12);
    EXPECT_EQ(Volumes.indexOf(-0.0), 0);
    EXPECT_EQ(Volumes.indexOf(-12.5), -1);
    EXPECT_EQ(Volumes.indexOf(1.0), -1);
    Volumes.setItems({clKeyValue("a", 2.0), clKeyValue("b", 2.0)});
    // With two rows of the same value the first one wins.
    EXPECT_EQ(Volumes.indexOf(2.0), 0);
}

TEST_F(ListModels, RolesAndOutOfRangeIndexes)
{
    clTransportList Transports;
    clTransportList Albums;
    clTrackList Tracks;
    clPlayList Playlist;
    EXPECT_EQ(Transports.rowCount(), 0);
    EXPECT_FALSE(Cell(Transports, 0, kName).isValid());
    Transports.setItems({clTransportItem("/p", "A", "B", "C", "D")});
    // Both objects are of one class, so this shows that rows belong to the instance and are not
    // shared through the class.
    EXPECT_EQ(Albums.rowCount(), 0);
    EXPECT_EQ(Transports.roleNames().value(Qt::UserRole + 4), "cover");
    EXPECT_EQ(Cell(Transports, 0, Qt::UserRole + 4).toString(), "D");
    EXPECT_FALSE(Cell(Transports, 0, Qt::UserRole + 5).isValid());
    EXPECT_FALSE(Cell(Transports, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(Cell(Transports, 1, kName).isValid());
    Playlist.setItems({clKeyValue("t", "/x.flac")});
    EXPECT_EQ(Playlist.roleNames().value(kValue), "path");
    EXPECT_FALSE(Cell(Playlist, 0, kValue + 1).isValid());
    EXPECT_EQ(Tracks.roleNames().value(Qt::UserRole + 2), "time");
    // An equal list still resets the model.
    QSignalSpy Reset(&Playlist, &QAbstractItemModel::modelReset);
    Playlist.setItems({clKeyValue("t", "/x.flac")});
    EXPECT_EQ(Reset.count(), 1);
}

TEST_F(ListModels, EveryClassServesOnlyItsOwnRoles)
{
    clFilterList Filters;
    clDitherList Dithers;
    clModeList Modes;
    clVolumeList Volumes;
    clArtistList Artists;
    clSongList Songs;
    clPlayList Playlist;
    clTransportList Transports;
    clTrackList Tracks;
    Artists.setItems({clKeyValue("Unknown", ""), clKeyValue("B", "B")});
    Songs.setItems({clKeyValue("s", "/a/s.flac")});
    Playlist.setItems({clKeyValue("p", "/a/p.flac")});
    Transports.setItems({clTransportItem("/p", "A", "B", "C", "D")});
    Tracks.setItems({clTrackListItem(7, "Song", "3:07")});

    struct ModelCase {
        // Points at the local models above, which outlive the table; the case does not own them.
        const QAbstractItemModel *pModel;
        int iRows;
        QList<QByteArray> listRoles;
        QVariant varLastRoleOfRow0;
        QVariant::Type eFirstRoleType;
    };
    // The third column lists the role names in order from Qt::UserRole, and the test derives both
    // the last role and the first invalid one from its length. Tracks is the one list whose first
    // role is an unsigned number and not a string.
    const ModelCase aCases[] = {
        {&Filters, 15, {"name", "value"}, QVariant(0), QVariant::String},
        {&Dithers, 9, {"name", "value"}, QVariant(0), QVariant::String},
        {&Modes, 2, {"name", "value"}, QVariant(0), QVariant::String},
        {&Volumes, 97, {"name", "value"}, QVariant(0.0), QVariant::String},
        {&Artists, 2, {"name", "artist"}, QVariant(""), QVariant::String},
        {&Songs, 1, {"name", "song"}, QVariant("/a/s.flac"), QVariant::String},
        {&Playlist, 1, {"name", "path"}, QVariant("/a/p.flac"), QVariant::String},
        {&Transports,
         1,
         {"path", "artist", "album", "performer", "cover"},
         QVariant("D"),
         QVariant::String},
        {&Tracks, 1, {"track", "song", "time"}, QVariant("3:07"), QVariant::UInt},
    };
    for (const ModelCase &C : aCases) {
        SCOPED_TRACE(C.pModel->metaObject()->className());
        const QAbstractItemModel &Model = *C.pModel;
        EXPECT_EQ(Model.rowCount(), C.iRows);
        EXPECT_EQ(Model.rowCount(Model.index(0, 0)), C.iRows); // the parent is not examined
        const QHash<int, QByteArray> Roles = Model.roleNames();
        // Must stop the test on a mismatch, since the role past the end is computed from the
        // expected count.
        ASSERT_EQ(Roles.size(), C.listRoles.size());
        for (int i = 0; i < C.listRoles.size(); i++)
            EXPECT_EQ(Roles.value(Qt::UserRole + i), C.listRoles[i]);
        const int iPastRoles = Qt::UserRole + C.listRoles.size();
        const QVariant varLast = Cell(Model, 0, iPastRoles - 1);
        EXPECT_EQ(varLast, C.varLastRoleOfRow0);
        // Equality alone would let an int pass for a double, so the type is checked as well.
        EXPECT_EQ(varLast.type(), C.varLastRoleOfRow0.type());
        EXPECT_EQ(Cell(Model, 0, Qt::UserRole).type(), C.eFirstRoleType);
        EXPECT_FALSE(Cell(Model, 0, iPastRoles).isValid());
        EXPECT_FALSE(Cell(Model, 0, Qt::DisplayRole).isValid());
        EXPECT_FALSE(Cell(Model, 0, Qt::UserRole - 1).isValid());
        // Rows and columns outside the table, also through indexes the model did
        // not make (createIndex is not reachable, so a foreign model's index).
        EXPECT_FALSE(Cell(Model, C.iRows, Qt::UserRole).isValid());
        EXPECT_FALSE(Cell(Model, -1, Qt::UserRole).isValid());
        EXPECT_FALSE(Cell(Model, 0, Qt::UserRole, -1).isValid());
        EXPECT_FALSE(Model.data(QModelIndex(), Qt::UserRole).isValid());
    }
    EXPECT_EQ(Cell(Tracks, 0, Qt::UserRole), QVariant(7u));
    EXPECT_EQ(Cell(Modes, 1, kValue).type(), QVariant::Int);
}

TEST_F(ListModels, EveryReplacementIsOneReset)
{
    clFilterList Filters;
    clDitherList Dithers;
    clVolumeList Volumes;
    clSongList Songs;
    clTransportList Transports;
    clTransportList Albums;
    QSignalSpy FiltersAboutToReset(&Filters, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy FiltersReset(&Filters, &QAbstractItemModel::modelReset);
    QSignalSpy DithersReset(&Dithers, &QAbstractItemModel::modelReset);
    QSignalSpy VolumesReset(&Volumes, &QAbstractItemModel::modelReset);
    QSignalSpy SongsAboutToReset(&Songs, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy SongsReset(&Songs, &QAbstractItemModel::modelReset);
    QSignalSpy TransportsReset(&Transports, &QAbstractItemModel::modelReset);

    // The shown mode again still rebuilds the same rows.
    Filters.setMode(0);
    Dithers.setMode(0);
    EXPECT_EQ(FiltersAboutToReset.count(), 1);
    EXPECT_EQ(FiltersReset.count(), 1);
    EXPECT_EQ(DithersReset.count(), 1);
    EXPECT_EQ(Filters.rowCount(), 15);
    // A range change and a direct replacement are one reset each, hence the 2 below. The list is
    // empty afterwards, so even 0.0 is not found.
    Volumes.setRange(-96, 0);
    Volumes.setItems({});
    EXPECT_EQ(VolumesReset.count(), 2);
    EXPECT_EQ(Volumes.indexOf(0.0), -1);

    const QList<clKeyValue> listSongs{clKeyValue("a", "/a.flac"), clKeyValue("b", "/b.flac")};
    Songs.setItems(listSongs);
    Songs.setItems(listSongs);
    EXPECT_EQ(SongsAboutToReset.count(), 2);
    EXPECT_EQ(SongsReset.count(), 2);

    Transports.setItems({clTransportItem("/t", "T", "", "", "")});
    Albums.setItems(
        {clTransportItem("/a1", "", "A1", "", ""), clTransportItem("/a2", "", "A2", "", "")});
    // Two replacements on Albums must leave the spy on Transports at 1 and its single row in
    // place.
    Albums.setItems({});
    EXPECT_EQ(TransportsReset.count(), 1);
    ASSERT_EQ(Transports.rowCount(), 1);
    EXPECT_EQ(Cell(Transports, 0, Qt::UserRole).toString(), "/t");
}

TEST_F(ListModels, VolumeRangeBoundedToTheSettingsRange)
{
    clVolumeList Volumes;
    EXPECT_EQ(Cell(Volumes, 0, kName).toString(), "0");
    EXPECT_EQ(Cell(Volumes, 0, kValue), QVariant(0.0));
    struct RangeCase {
        int iMin, iMax, iRows;
        const char *cpFirst;
        const char *cpLast;
    };
    // Both ends are first limited to -160 to 20, then counted: INT_MIN to INT_MAX becomes 20 + 160
    // + 1 = 181 rows. INT_MAX to INT_MIN becomes 20 to -160, which is still reversed and so empty,
    // while INT_MIN twice becomes -160 twice and leaves one row.
    for (const RangeCase &C :
         {RangeCase{-3, 6, 10, "6", "-3"}, RangeCase{INT_MIN, 0, 161, "0", "-160"},
          RangeCase{0, INT_MAX, 21, "20", "0"}, RangeCase{INT_MIN, INT_MAX, 181, "20", "-160"},
          RangeCase{INT_MAX, INT_MIN, 0, nullptr, nullptr},
          RangeCase{INT_MIN, INT_MIN, 1, "-160", "-160"}}) {
        SCOPED_TRACE(testing::Message() << C.iMin << " " << C.iMax);
        Volumes.setRange(C.iMin, C.iMax);
        ASSERT_EQ(Volumes.rowCount(), C.iRows);
        // An empty list has no first or last row to read, and the expected texts are null in that
        // case.
        if (C.iRows == 0) continue;
        EXPECT_EQ(Cell(Volumes, 0, kName).toString(), C.cpFirst);
        EXPECT_EQ(Cell(Volumes, C.iRows - 1, kName).toString(), C.cpLast);
        // Ties the shown text to the stored number: the last row's value must be the double that
        // its text spells.
        EXPECT_EQ(Cell(Volumes, C.iRows - 1, kValue), QVariant(QString(C.cpLast).toDouble()));
    }
    Volumes.setRange(-3, 6);
    // Positive volumes are shown without a sign, "6" and not "+6".
    for (int iRow = 0; iRow < Volumes.rowCount(); iRow++)
        EXPECT_FALSE(Cell(Volumes, iRow, kName).toString().contains('+'));
}
