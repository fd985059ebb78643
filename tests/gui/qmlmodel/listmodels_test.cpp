// The QML list models: the fixed vocabularies, the roles and the resets.
#include "gui/qmlmodel/listmodels.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/support/qt_application.h"

namespace {

QVariant Cell(const QAbstractItemModel &Model, int iRow, int iRole, int iColumn = 0)
{
    return Model.data(Model.index(iRow, iColumn), iRole);
}

constexpr int kName = Qt::UserRole;
constexpr int kValue = Qt::UserRole + 1;

class ListModels : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_qt_application(); }
};

} // namespace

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
    EXPECT_EQ(Cell(Volumes, 96, kValue).type(), QVariant::Double);

    QSignalSpy Reset(&Filters, &QAbstractItemModel::modelReset);
    struct ModeCase {
        int iMode;
        int iFilters;
        int iDithers;
    };
    for (const ModeCase &C :
         {ModeCase{1, 6, 5}, ModeCase{0, 15, 9}, ModeCase{2, 15, 9}, ModeCase{-1, 15, 9}}) {
        SCOPED_TRACE(C.iMode);
        Filters.setMode(C.iMode);
        Dithers.setMode(C.iMode);
        EXPECT_EQ(Filters.rowCount(), C.iFilters);
        EXPECT_EQ(Dithers.rowCount(), C.iDithers);
    }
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
    EXPECT_EQ(Volumes.indexOf(-12.0), 12);
    EXPECT_EQ(Volumes.indexOf(-0.0), 0);
    EXPECT_EQ(Volumes.indexOf(-12.5), -1);
    EXPECT_EQ(Volumes.indexOf(1.0), -1);
    Volumes.setItems({clKeyValue("a", 2.0), clKeyValue("b", 2.0)});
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
