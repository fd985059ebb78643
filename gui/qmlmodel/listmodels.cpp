// The list models of the QML view: the fixed vocabularies of the filter,
// dither, mode and volume lists, and the browsing lists' row access.
#include "gui/qmlmodel/listmodels.h"

#include <cmath>

#include "engine/conversiontypes.h"

namespace {

// Feeds QML views with rows that come either from the constant tables below or from a caller's
// list. The tables pair a display name with an engine index, and RowsOf turns them into the same
// key/value rows that the other name/value models hold. A view then reads a row through data,
// which checks the index with rowOf and picks the field by role. After construction, rows change
// only between beginResetModel and endResetModel, either in the mode and range setters here or in
// the shared resetRows.
struct clNamedIndex {
    const char *cpName;
    int iValue;
};

// PCM filters (FilterType indices), in display order.
constexpr clNamedIndex kPCMFilters[] = {{"none", FilterType::kNone},
                                        {"IIR", FilterType::kIIR},
                                        {"FIR", FilterType::kFIR},
                                        {"asymFIR", FilterType::kAsymFIR},
                                        {"minphaseFIR", FilterType::kMinPhaseFIR},
                                        {"FFT", FilterType::kFFT},
                                        {"poly", FilterType::kPolySinc},
                                        {"poly-mp", FilterType::kPolySincMP},
                                        {"poly-short", FilterType::kPolySincShort},
                                        {"poly-short-mp", FilterType::kPolySincShortMP},
                                        {"poly-hb", FilterType::kPolySincHB},
                                        {"ASRC", FilterType::kASRC},
                                        {"polynomial1", FilterType::kPolynomial1},
                                        {"polynomial2", FilterType::kPolynomial2},
                                        {"minringFIR", FilterType::kMinRingFIR}};
// SDM oversampling filters (OversamplingType indices).
constexpr clNamedIndex kSDMFilters[] = {{"poly", OversamplingType::kPoly},
                                        {"poly-mp", OversamplingType::kPolyMP},
                                        {"poly-short", OversamplingType::kPolyShort},
                                        {"poly-short-mp", OversamplingType::kPolyShortMP},
                                        {"poly-hb", OversamplingType::kHalfband},
                                        {"minringFIR", OversamplingType::kMinRingFIR}};
// PCM dithers and noise shapers (DitherType indices).
constexpr clNamedIndex kPCMDithers[] = {
    {"none", DitherType::kNone}, {"NS1", DitherType::kNS1},      {"NS4", DitherType::kNS4},
    {"NS5", DitherType::kNS5},   {"NS9", DitherType::kNS9},      {"RPDF", DitherType::kRPDF},
    {"TPDF", DitherType::kTPDF}, {"Gauss1", DitherType::kGauss}, {"shaped", DitherType::kShaped}};
// SDM modulators (ModulatorType indices).
constexpr clNamedIndex kSDMModulators[] = {{"DSD5", ModulatorType::kDSD5},
                                           {"DSD5v2", ModulatorType::kDSD5v2},
                                           {"DSD7", ModulatorType::kDSD7},
                                           {"DSD5v2 256+fs", ModulatorType::kDSD5v2Fs256},
                                           {"DSD7 256+fs", ModulatorType::kDSD7Fs256}};

// N is deduced from the array, so a table can grow or shrink without a count to keep in step. The
// row number is the entry's place in the table, while the value is the engine index, and the two
// need not agree.
template <size_t N> QList<clKeyValue> RowsOf(const clNamedIndex (&Table)[N])
{
    QList<clKeyValue> listRows;
    for (const clNamedIndex &Entry : Table)
        listRows.append(clKeyValue(QString::fromLatin1(Entry.cpName), Entry.iValue));
    return listRows;
}

} // namespace

QVariant clKeyValueListModel::data(const QModelIndex &Index, int iRole) const
{
    const clKeyValue *pRow = rowOf(Index);
    if (pRow == nullptr) return QVariant();
    if (iRole == Qt::UserRole) return QVariant(pRow->key);
    // The value goes out with the type it was stored with: an integer index for the filters, a
    // double for the rows fillRange makes.
    if (iRole == Qt::UserRole + 1) return pRow->value;
    return QVariant();
}

clFilterList::clFilterList(QObject *pParent) : clKeyValueListModel(pParent, "value")
{
    // No model reset is needed here, since no view can be attached to a model still under
    // construction.
    fillPCM();
}

void clFilterList::setMode(int iMode)
{
    // The reset must open before the rows go, so that views drop their old indexes. Row numbers do
    // not carry over between modes: "poly" is row 6 of the PCM table but row 0 of the SDM one.
    beginResetModel();
    rows.clear();
    if (iMode == 1)
        fillSDM();
    else
        fillPCM();
    endResetModel();
}

void clFilterList::fillPCM()
{
    rows.append(RowsOf(kPCMFilters));
}

void clFilterList::fillSDM()
{
    rows.append(RowsOf(kSDMFilters));
}

clDitherList::clDitherList(QObject *pParent) : clKeyValueListModel(pParent, "value")
{
    fillPCM();
}

void clDitherList::setMode(int iMode)
{
    // The same bracket as for the filters, and again a row changes its meaning with the mode: row
    // 1 is "NS1" for PCM and "DSD5v2" for SDM.
    beginResetModel();
    rows.clear();
    if (iMode == 1)
        fillSDM();
    else
        fillPCM();
    endResetModel();
}

void clDitherList::fillPCM()
{
    rows.append(RowsOf(kPCMDithers));
}

void clDitherList::fillSDM()
{
    rows.append(RowsOf(kSDMModulators));
}

clModeList::clModeList(QObject *pParent) : clKeyValueListModel(pParent, "value")
{
    rows.append(clKeyValue(QStringLiteral("PCM"), 0));
    rows.append(clKeyValue(QStringLiteral("SDM"), 1));
}

clVolumeList::clVolumeList(QObject *pParent) : clKeyValueListModel(pParent, "value")
{
    fillRange(-96, 0);
}

// The settings allow volumes from -160 to +20 dB; a hand-edited settings file
// may hold any integer, so both ends are clamped to that range before the
// rows are counted (no two-billion-row list, no wrapping loop variable).
constexpr int kVolumeFloorDb = -160;
constexpr int kVolumeCeilingDb = 20;

// Only appends: clearing the old rows and the model reset around the call are left to setRange,
// while the constructor starts from an empty list.
void clVolumeList::fillRange(int iMin, int iMax)
{
    // For -200 to 5 the ends become -160 and 5, which gives 166 rows. A range wholly outside the
    // limits, such as 30 to 40, collapses to the single row 20.
    const int iLow = qBound(kVolumeFloorDb, iMin, kVolumeCeilingDb);
    const int iHigh = qBound(kVolumeFloorDb, iMax, kVolumeCeilingDb);
    for (int n = iHigh; n >= iLow; n--)
        rows.append(clKeyValue(QString::number(n), static_cast<double>(n)));
}

void clVolumeList::setRange(int iMin, int iMax)
{
    beginResetModel();
    rows.clear();
    fillRange(iMin, iMax);
    endResetModel();
}

void clVolumeList::setItems(const QList<clKeyValue> &listItems)
{
    // The rows are stored as given, without the clamp of fillRange, and stay until the next
    // setItems or setRange.
    resetRows(listItems);
}

int clVolumeList::indexOf(double dDb) const
{
    // Whole decibels are exact as doubles, so the tiny tolerance amounts to a test for equality.
    // With the initial rows, -12 is found at row 12, while -12.5 lies between two steps and gives
    // -1.
    for (int iRow = 0; iRow < rows.size(); iRow++)
        if (std::fabs(rows[iRow].value.toDouble() - dDb) < 2.220446049250313e-16) return iRow;
    return -1;
}

clTransportList::clTransportList(QObject *pParent)
    : clRowListModel<clTransportItem>(pParent, {"path", "artist", "album", "performer", "cover"})
{
}

QVariant clTransportList::data(const QModelIndex &Index, int iRole) const
{
    const clTransportItem *pRow = rowOf(Index);
    if (pRow == nullptr) return QVariant();
    // The case numbers are positions in the constructor's list of role names, so both must be
    // changed together. A role below Qt::UserRole turns negative and ends in the default.
    switch (iRole - Qt::UserRole) {
    case 0:
        return QVariant(pRow->path);
    case 1:
        return QVariant(pRow->artist);
    case 2:
        return QVariant(pRow->album);
    case 3:
        return QVariant(pRow->performer);
    case 4:
        return QVariant(pRow->cover);
    default:
        return QVariant();
    }
}

void clTransportList::setItems(const QList<clTransportItem> &listItems)
{
    resetRows(listItems);
}

clArtistList::clArtistList(QObject *pParent) : clKeyValueListModel(pParent, "artist") {}

void clArtistList::setItems(const QList<clKeyValue> &listItems)
{
    resetRows(listItems);
}

clSongList::clSongList(QObject *pParent) : clKeyValueListModel(pParent, "song") {}

void clSongList::setItems(const QList<clKeyValue> &listItems)
{
    resetRows(listItems);
}

clPlayList::clPlayList(QObject *pParent) : clKeyValueListModel(pParent, "path") {}

void clPlayList::setItems(const QList<clKeyValue> &listItems)
{
    // Being a full reset, this makes an attached view rebuild all its rows even when a single
    // entry was added.
    resetRows(listItems);
}

clTrackList::clTrackList(QObject *pParent)
    : clRowListModel<clTrackListItem>(pParent, {"track", "song", "time"})
{
}

QVariant clTrackList::data(const QModelIndex &Index, int iRole) const
{
    const clTrackListItem *pRow = rowOf(Index);
    if (pRow == nullptr) return QVariant();
    // Counts the roles in the order of the constructor's names, as clTransportList does: 0 is
    // "track", 1 "song" and 2 "time".
    switch (iRole - Qt::UserRole) {
    case 0:
        return QVariant(static_cast<unsigned int>(pRow->track));
    case 1:
        return QVariant(pRow->song);
    case 2:
        return QVariant(pRow->time);
    default:
        return QVariant();
    }
}

void clTrackList::setItems(const QList<clTrackListItem> &listItems)
{
    resetRows(listItems);
}
