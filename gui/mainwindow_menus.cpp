// The main window's conversion lists: the output mode, the filter or
// oversampling filter, the dither or modulator, the output rate, the
// settings' defaults, and the lists' remote listings.
#include "gui/mainwindow.h"

#include <QAction>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "engine/conversiontypes.h"
#include "engine/qplayerengine.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "gui/gui_helpers.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/rateformat.h"
#include "gui/remote/controlserver.h"
#include "outputs/miniengine.h"

namespace {

// The entry of a list: its fixed display text and its vocabulary value.
struct ListEntry {
    // Read as Latin-1 and shown untranslated; the remote listings send this same text from the
    // combo, so changing it here changes it there too.
    const char *cpText;
    // Becomes the item's user data. Selections and engine calls go by this value and not by the
    // row, so rows can be reordered without changing what a setting selects.
    int iValue;
};

// FilterType, in row order.
const ListEntry kFilters[] = {
    {"none", FilterType::kNone},
    {"IIR", FilterType::kIIR},
    {"FIR", FilterType::kFIR},
    {"asymFIR", FilterType::kAsymFIR},
    {"minphaseFIR", FilterType::kMinPhaseFIR},
    {"FFT", FilterType::kFFT},
    {"poly-sinc", FilterType::kPolySinc},
    {"poly-sinc-mp", FilterType::kPolySincMP},
    {"poly-sinc-short", FilterType::kPolySincShort},
    {"poly-sinc-short-mp", FilterType::kPolySincShortMP},
    {"poly-sinc-hb", FilterType::kPolySincHB},
    {"poly-sinc-ext", FilterType::kPolySincExt},
    {"poly-sinc-ext2", FilterType::kPolySincExt2},
    {"poly-sinc-mqa", FilterType::kPolySincMQA},
    {"poly-sinc-mqa-mp", FilterType::kPolySincMQAMP},
    {"poly-sinc-xtr", FilterType::kPolySincXtr},
    {"poly-sinc-xtr-mp", FilterType::kPolySincXtrMP},
    {"ASRC", FilterType::kASRC},
    {"polynomial-1", FilterType::kPolynomial1},
    {"polynomial-2", FilterType::kPolynomial2},
    {"minringFIR", FilterType::kMinRingFIR},
    {"minringFIR-mp", FilterType::kMinRingFIRMP},
    {"closed-form", FilterType::kClosedForm},
    {"closed-form-fast", FilterType::kClosedFormFast},
    {"closed-form-M", FilterType::kClosedFormM},
    {"sinc-M", FilterType::kSincM},
};

// OversamplingType, in row order.
const ListEntry kOversamplings[] = {
    {"poly-sinc", OversamplingType::kPoly},
    {"poly-sinc-mp", OversamplingType::kPolyMP},
    {"poly-sinc-short", OversamplingType::kPolyShort},
    {"poly-sinc-short-mp", OversamplingType::kPolyShortMP},
    {"poly-sinc-hb", OversamplingType::kHalfband},
    {"poly-sinc-ext", OversamplingType::kPolyExt},
    {"poly-sinc-ext2", OversamplingType::kPolyExt2},
    {"poly-sinc-mqa", OversamplingType::kPolyMQA},
    {"poly-sinc-mqa-mp", OversamplingType::kPolyMQAMP},
    {"poly-sinc-xtr", OversamplingType::kPolyXtr},
    {"poly-sinc-xtr-mp", OversamplingType::kPolyXtrMP},
    {"poly-sinc-2s", OversamplingType::kPolyLight},
    {"poly-sinc-mp-2s", OversamplingType::kPolyMPLight},
    {"poly-sinc-shrt-2s", OversamplingType::kPolyShortLight},
    {"poly-sinc-shrt-mp-2s", OversamplingType::kPolyShortMPLight},
    {"poly-sinc-hb-2s", OversamplingType::kHalfbandLight},
    {"poly-sinc-xtr-2s", OversamplingType::kPolyXtrLight},
    {"poly-sinc-xtr-mp-2s", OversamplingType::kPolyXtrMPLight},
    {"minringFIR", OversamplingType::kMinRingFIR},
    {"minringFIR-mp", OversamplingType::kMinRingFIRMP},
    {"closed-form", OversamplingType::kClosedForm},
    {"closed-form-fast", OversamplingType::kClosedFormFast},
    {"closed-form-16M", OversamplingType::kClosedForm16M},
    {"sinc-M", OversamplingType::kSincM},
};

// DitherType, in row order.
const ListEntry kDithers[] = {
    {"none", DitherType::kNone}, {"NS1", DitherType::kNS1},      {"NS4", DitherType::kNS4},
    {"NS5", DitherType::kNS5},   {"NS9", DitherType::kNS9},      {"RPDF", DitherType::kRPDF},
    {"TPDF", DitherType::kTPDF}, {"Gauss1", DitherType::kGauss}, {"shaped", DitherType::kShaped},
};

// ModulatorType, in row order.
const ListEntry kModulators[] = {
    {"DSD5", ModulatorType::kDSD5},
    {"DSD5v2", ModulatorType::kDSD5v2},
    {"ASDM5", ModulatorType::kASDM5},
    {"DSD7", ModulatorType::kDSD7},
    {"ASDM7", ModulatorType::kASDM7},
    {"DSD5v2 256+fs", ModulatorType::kDSD5v2Fs256},
    {"DSD7 256+fs", ModulatorType::kDSD7Fs256},
    {"AMSDM7 512+fs", ModulatorType::kAMSDM7},
};

// A value of the vocabulary's range kept, every other one replaced by the
// fallback.
int32_t InRange(int iValue, int iLast, int32_t lFallback)
{
    // Both ends of 0..iLast are accepted. A stored -1, or iLast + 1, yields the fallback, so the
    // engine calls made through the converters below receive a value of their vocabulary.
    return iValue >= 0 && iValue <= iLast ? int32_t(iValue) : lFallback;
}
// The four converters sit at the engine calls. The members such as iFilter keep the raw setting,
// so an unknown number gives the engine the fallback while SelectValue finds no row for it.
int32_t toFilterType(int iValue)
{
    return InRange(iValue, FilterType::kLast, FilterType::kDefault);
}
int32_t toOversamplingType(int iValue)
{
    return InRange(iValue, OversamplingType::kLast, OversamplingType::kDefault);
}
int32_t toDitherType(int iValue)
{
    return InRange(iValue, DitherType::kLast, DitherType::kDefault);
}
int32_t toModulatorType(int iValue)
{
    // The fallback here is a named modulator, where the other three converters use their
    // vocabulary's kDefault.
    return InRange(iValue, ModulatorType::kLast, ModulatorType::kASDM5);
}

// A volume setting in dB: a number truncated to an integer. Not a number (NaN
// and infinities included) throws; a magnitude beyond 1e6 dB is held there so
// that the truncation and the one-step range below it stay defined.
int VolumeSetting(const clString &strValue)
{
    // The finiteness test must come before the clamp and the cast, since converting a NaN to int
    // is undefined.
    const double dValue = strValue.ToDouble();
    if (!std::isfinite(dValue)) throw clException("volume setting is not a number");
    // The cast drops the fraction towards zero: -59.9 becomes -59 and 3.7 becomes 3, while -5e9 is
    // first held at -1000000.
    return int(std::max(-1e6, std::min(1e6, dValue)));
}

// The row count is deduced from the table, so a new table row needs no count changed elsewhere.
// Entries are appended; callers clear the combo first.
template <size_t N> void AddEntries(QComboBox *pCombo, const ListEntry (&aEntries)[N])
{
    for (const ListEntry &Entry : aEntries)
        pCombo->addItem(QString::fromLatin1(Entry.cpText), QVariant(Entry.iValue));
}

// Selects the entry whose value is iValue; none when no entry has it.
void SelectValue(QComboBox *pCombo, int iValue)
{
    // addItem stores its data under Qt::UserRole, which is why that role is searched. findData
    // returns -1 without a match, and setCurrentIndex(-1) then leaves the combo with no current
    // row.
    pCombo->setCurrentIndex(pCombo->findData(QVariant(iValue), Qt::UserRole, Qt::MatchExactly));
}

// Detaches a combo's currentIndexChanged from its window slot for the
// object's lifetime, so that a refill reaches neither the slot nor the
// engine; the connection is made again however the refill ends.
class clDetached {
public:
    // The slot pointer must be the one the signal was connected with, or the disconnect finds
    // nothing to remove and the refill still reaches the slot.
    clDetached(clMainWindow *pWindow, QComboBox *pCombo, void (clMainWindow::*pfnSlot)(int))
        : pWindow(pWindow), pCombo(pCombo), pfnSlot(pfnSlot)
    {
        // qOverload names the int version of the signal, which is needed where Qt also offers a
        // QString version of the same name.
        QObject::disconnect(pCombo, qOverload<int>(&QComboBox::currentIndexChanged), pWindow,
                            pfnSlot);
    }
    // Runs on early returns and on exceptions alike, which updateRates relies on with its several
    // exits. It connects even if no connection existed before.
    ~clDetached()
    {
        // Qt::UniqueConnection refuses a second identical connection, so the slot cannot end up
        // running twice for one change.
        QObject::connect(pCombo, qOverload<int>(&QComboBox::currentIndexChanged), pWindow, pfnSlot,
                         Qt::UniqueConnection);
    }
    // A copy's destructor would connect the slot again while the original is still refilling the
    // list.
    clDetached(const clDetached &) = delete;
    clDetached &operator=(const clDetached &) = delete;

private:
    // Neither pointer is owned; window and combo must outlive this object, as its destructor uses
    // both.
    clMainWindow *pWindow;
    QComboBox *pCombo;
    void (clMainWindow::*pfnSlot)(int);
};

} // namespace

// The mode entry's value is -1 for automatic, 0 for PCM and 1 for SDM. The engine is switched
// before the lists are refilled, because the refills ask GetSDM() which vocabulary to show.
void clMainWindow::modeChanged(int iRow)
{
    try {
        // A combo reports row -1 when it is cleared or loses its selection; that is no mode to
        // switch to.
        if (iRow < 0 || pAurivaleEngine == nullptr) return;
        const QVariant Mode = comboBoxMode->itemData(iRow);
        if (!Mode.isValid()) return;
        const int iMode = Mode.toInt();
        // The automatic mode disables these three, so they are enabled first and disabled again
        // below if that mode is chosen.
        comboBoxResampling->setEnabled(true);
        comboBoxDither->setEnabled(true);
        comboBoxRate->setEnabled(true);
        if (iMode < -1 || iMode > 1) return;
        // Playback ends through the Stop action before anything reaches the
        // engine: the switch must not change the output under a running
        // engine thread, and the window's controls must show the stop (a
        // remote mode change arrives while the combo is disabled by playback).
        stopTriggered(false);
        if (iMode == -1) {
            // With the mode's value at -1, both refills leave a single "Default" row and send
            // nothing to the engine; the calls below do that instead.
            updateResamplers();
            updateDithers();
            comboBoxResampling->setEnabled(false);
            comboBoxDither->setEnabled(false);
            comboBoxRate->setEnabled(false);
            pAurivaleEngine->SetAutoSDM(true);
            pAurivaleEngine->SetSDM(false);
            // The settings of both kinds are handed over, PCM filter and dither as well as SDM
            // oversampling and modulator, since the lists now show neither.
            pAurivaleEngine->SetFilter(toFilterType(iFilter));
            pAurivaleEngine->SetOversampling(toOversamplingType(iOversampling));
            pAurivaleEngine->SetDither(toDitherType(iDither));
            pAurivaleEngine->SetModulator(toModulatorType(iModulator));
            // Zero is the value of the rate list's "Auto" row. The list itself is not refilled
            // here and keeps its rows, which matters to startPlay: it refuses to start on an empty
            // rate list.
            pAurivaleEngine->SetSampleRate(0);
        } else {
            pAurivaleEngine->SetAutoSDM(false);
            pAurivaleEngine->SetSDM(iMode == 1);
            // The volume and conversion controls for the mode now in force.
            updateSDMmode();
            // The refills come before setDefaults, which selects rows in these lists and then
            // fills the rates. Choices made by hand are not carried over: resamplerChanged and
            // ditherChanged tell the engine but leave iFilter, iDither and their SDM counterparts
            // as they were.
            updateResamplers();
            updateDithers();
            setDefaults();
        }
    } catch (...) {
        // The failure ends here because Qt does not support exceptions leaving a slot through its
        // event loop.
        LogCurrentFailure('#', "clMainWindow::modeChanged(): ");
    }
}

void clMainWindow::resamplerChanged(int iRow)
{
    try {
        // In automatic mode the sole row is "Default" with the value -1, which is no filter to
        // pass on.
        if (iRow < 0 || pAurivaleEngine == nullptr || CurrentValue(comboBoxMode) < 0) return;
        const int iFilterValue = comboBoxResampling->itemData(iRow).toInt();
        const int iDitherValue = CurrentValue(comboBoxDither);
        // The list holds OversamplingType values in SDM and FilterType values in PCM, so the
        // engine's mode decides which vocabulary the number belongs to.
        if (pAurivaleEngine->GetSDM())
            pAurivaleEngine->SetOversampling(toOversamplingType(iFilterValue));
        else
            pAurivaleEngine->SetFilter(toFilterType(iFilterValue));
        // Which rates are possible depends on the filter, so the rate list is rebuilt after each
        // choice, and a rate that is no longer possible gives way to "Auto".
        updateRates(iFilterValue, iDitherValue);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::resamplerChanged(): ");
    }
}

void clMainWindow::ditherChanged(int iRow)
{
    try {
        if (iRow < 0 || pAurivaleEngine == nullptr || CurrentValue(comboBoxMode) < 0) return;
        const int iFilterValue = CurrentValue(comboBoxResampling);
        const int iDitherValue = comboBoxDither->itemData(iRow).toInt();
        if (pAurivaleEngine->GetSDM())
            pAurivaleEngine->SetModulator(toModulatorType(iDitherValue));
        else
            pAurivaleEngine->SetDither(toDitherType(iDitherValue));
        // The modulator takes part in deciding which SDM rates are possible. In PCM updateRates
        // judges by the filter alone, and the refill then leads to the same kind of list.
        updateRates(iFilterValue, iDitherValue);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::ditherChanged(): ");
    }
}

void clMainWindow::rateChanged(int iRow)
{
    try {
        if (iRow < 0 || pAurivaleEngine == nullptr) return;
        const unsigned uRate = comboBoxRate->itemData(iRow).toUInt();
        pAurivaleEngine->SetSampleRate(uRate);
        // Remembered so that updateRates can select it again after a refill. "Auto" stores 0,
        // which matches none of the positive rates and so stays "Auto".
        iChosenRate = int(uRate);
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::rateChanged(): ");
    }
}

// A listing is sent as an opening call, one item per row and a closing call, in that order; the
// other three listings follow the same pattern.
void clMainWindow::modesGet()
{
    try {
        pControlServer->getModesResponse();
        for (int i = 0; i < comboBoxMode->count(); i++)
            pControlServer->modesItemResponse(unsigned(i), comboBoxMode->itemText(i),
                                              comboBoxMode->itemData(i).toInt());
        pControlServer->endResponse();
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::modesGet(): ");
    }
}

void clMainWindow::resamplersGet()
{
    try {
        pControlServer->getFiltersResponse();
        // The rows are those of the mode in force: PCM filters, SDM oversampling filters, or the
        // one "Default" row with -1. A remote listing therefore goes stale once the mode changes.
        for (int i = 0; i < comboBoxResampling->count(); i++)
            pControlServer->filtersItemResponse(unsigned(i), comboBoxResampling->itemText(i),
                                                comboBoxResampling->itemData(i).toInt());
        pControlServer->endResponse();
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::resamplersGet(): ");
    }
}

void clMainWindow::dithersGet()
{
    try {
        pControlServer->getShapersResponse();
        for (int i = 0; i < comboBoxDither->count(); i++)
            pControlServer->shapersItemResponse(unsigned(i), comboBoxDither->itemText(i),
                                                comboBoxDither->itemData(i).toInt());
        pControlServer->endResponse();
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::dithersGet(): ");
    }
}

void clMainWindow::ratesGet()
{
    try {
        pControlServer->getRatesResponse();
        // Rates are sent as numbers without their display text; the "Auto" row goes out first, as
        // 0.
        for (int i = 0; i < comboBoxRate->count(); i++)
            pControlServer->ratesItemResponse(unsigned(i), comboBoxRate->itemData(i).toUInt());
        pControlServer->endResponse();
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::ratesGet(): ");
    }
}

void clMainWindow::updateResamplers()
{
    // Must precede clear(): clearing a combo and adding its first item both change the current
    // row, and the slot would pass that passing row to the engine as a choice.
    clDetached Detached(this, comboBoxResampling, &clMainWindow::resamplerChanged);
    comboBoxResampling->clear();
    if (CurrentValue(comboBoxMode) < 0) {
        comboBoxResampling->addItem(tr("Default"), QVariant(int(-1)));
        comboBoxResampling->setCurrentIndex(0);
    } else if (pAurivaleEngine != nullptr && pAurivaleEngine->GetSDM()) {
        AddEntries(comboBoxResampling, kOversamplings);
        SelectValue(comboBoxResampling, iOversampling);
        // The slot is detached, so selecting the row tells the engine nothing; it has to be told
        // here.
        pAurivaleEngine->SetOversampling(toOversamplingType(iOversampling));
        comboBoxResampling->setToolTip(tr("Oversampling filter"));
    } else {
        AddEntries(comboBoxResampling, kFilters);
        SelectValue(comboBoxResampling, iFilter);
        // Without an engine the PCM list is still filled and selected.
        if (pAurivaleEngine != nullptr) pAurivaleEngine->SetFilter(toFilterType(iFilter));
        comboBoxResampling->setToolTip(tr("Resampling filter"));
    }
}

void clMainWindow::updateDithers()
{
    // Same scheme as updateResamplers: detach, refill for the mode, select the setting, then tell
    // the engine directly.
    clDetached Detached(this, comboBoxDither, &clMainWindow::ditherChanged);
    comboBoxDither->clear();
    if (CurrentValue(comboBoxMode) < 0) {
        comboBoxDither->addItem(tr("Default"), QVariant(int(-1)));
        comboBoxDither->setCurrentIndex(0);
    } else if (pAurivaleEngine != nullptr && pAurivaleEngine->GetSDM()) {
        AddEntries(comboBoxDither, kModulators);
        SelectValue(comboBoxDither, iModulator);
        pAurivaleEngine->SetModulator(toModulatorType(iModulator));
        comboBoxDither->setToolTip(tr("Modulator type"));
    } else {
        AddEntries(comboBoxDither, kDithers);
        SelectValue(comboBoxDither, iDither);
        if (pAurivaleEngine != nullptr) pAurivaleEngine->SetDither(toDitherType(iDither));
        comboBoxDither->setToolTip(tr("Dithering/noise-shaping algorithm"));
    }
}

// Rebuilds the list from the output's rates, keeping those the engine can reach with the given
// filter and dither or modulator. The two values are read in the vocabulary of the engine's
// present mode, so the caller must pass values of that mode.
void clMainWindow::updateRates(int iFilterValue, int iDitherValue)
{
    clDetached Detached(this, comboBoxRate, &clMainWindow::rateChanged);
    comboBoxRate->clear();
    // "Auto" is row 0 on every path, so the list is never left empty, even without an engine, an
    // output or any rates.
    comboBoxRate->addItem(tr("Auto"), QVariant(int(0)));
    if (pAurivaleEngine == nullptr) return;
    clMiniEngine *pOutput = pAurivaleEngine->GetOutputEngine();
    if (pOutput == nullptr) return;
    // A copy: the list belongs to the output, which may find it again.
    const std::vector<int32_t> vecRates = pOutput->vecRates;
    if (vecRates.empty()) return;

    const bool bSDM = pAurivaleEngine->GetSDM();
    const int iDefaultRate = bSDM ? iDefaultRateSDM : iDefaultRatePCM;
    int iSelectRow = -1;
    int iSetRate = 0;
    int iLastRate = 0;
    for (const int32_t lRate : vecRates) {
        // Also keeps the conversion to unsigned from turning a negative entry into a huge rate.
        if (lRate <= 0) continue;
        const uint32_t uRate = uint32_t(lRate);
        if (bSDM) {
            if (!pAurivaleEngine->IsRatePossibleSDM(uRate, toOversamplingType(iFilterValue),
                                                    toModulatorType(iDitherValue)))
                continue;
            comboBoxRate->addItem(formatSampleRate(uRate), QVariant(int(lRate)));
        } else {
            if (!pAurivaleEngine->IsRatePossiblePCM(uRate, toFilterType(iFilterValue))) continue;
            comboBoxRate->addItem(formatEngineering(double(uRate)), QVariant(int(lRate)));
        }
        if (lRate == iChosenRate) {
            // The item was just appended, so its row is the count less one. With "Auto" in front
            // this is at least 1, which is why the test after the loop is for more than 0.
            iSelectRow = comboBoxRate->count() - 1;
            iSetRate = lRate;
        }
        if (lRate <= iDefaultRate && (!bSDM || pAurivaleEngine->GetBaseRate() != 0))
            iLastRate = lRate;
    }
    if (iSelectRow > 0) {
        comboBoxRate->setCurrentIndex(iSelectRow);
        pAurivaleEngine->SetSampleRate(uint32_t(iSetRate));
        qDebug("iSetRate=%d, iLastRate=%d", iSetRate, iLastRate);
    } else {
        // iChosenRate is left alone. With 192000 chosen, a filter that rules it out shows "Auto",
        // and a later filter that allows it brings 192000 back.
        comboBoxRate->setCurrentIndex(0);
        pAurivaleEngine->SetSampleRate(0);
    }
}

void clMainWindow::refreshRates()
{
    // updateRates also sets the engine's rate, so it is kept away from an engine that is not
    // stopped, and from the automatic mode, whose rate stays 0.
    if (pAurivaleEngine == nullptr || pAurivaleEngine->GetState() != STATE_STOPPED ||
        CurrentValue(comboBoxMode) < 0)
        return;
    updateRates(CurrentValue(comboBoxResampling), CurrentValue(comboBoxDither));
}

// Takes the settings into the members, then the engine, then the controls. An absent attribute
// leaves its member as it was, so this can run again, as it does on each switch to PCM or SDM.
void clMainWindow::setDefaults()
{
    try {
        clXmlElement *pEngine = nullptr;
        clXmlElement *pDefaults = nullptr;
        // The tests run left to right, so pEngine is used only once it has been found. Without a
        // "defaults" element nothing below runs, the volume range included.
        if (pAurivaleEngine == nullptr || pSettings == nullptr ||
            !pSettings->TryGetElement(&pEngine, "engine") ||
            !pEngine->TryGetElement(&pDefaults, "defaults"))
            return;
        clXmlElement *pConvolution = nullptr;
        // Optional: the result is not tested here, and the pointer is checked for null before its
        // use further down.
        pEngine->TryGetElement(&pConvolution, "convolution");
        const int iMode = CurrentValue(comboBoxMode);
        clString *pValue = nullptr;

        if (pDefaults->TryGetAttribute(&pValue, "filter")) iFilter = pValue->ToInt();
        if (pDefaults->TryGetAttribute(&pValue, "oversampling")) iOversampling = pValue->ToInt();
        pAurivaleEngine->SetFilter(toFilterType(iFilter));
        pAurivaleEngine->SetOversampling(toOversamplingType(iOversampling));
        // The slot is attached here, unlike in the refills, so a row that really changes also runs
        // resamplerChanged. In automatic mode the selection is skipped, as the list has just its
        // "Default" row.
        if (iMode >= 0)
            SelectValue(comboBoxResampling, pAurivaleEngine->GetSDM() ? iOversampling : iFilter);

        if (pDefaults->TryGetAttribute(&pValue, "dither")) iDither = pValue->ToInt();
        if (pDefaults->TryGetAttribute(&pValue, "modulator")) iModulator = pValue->ToInt();
        pAurivaleEngine->SetDither(toDitherType(iDither));
        pAurivaleEngine->SetModulator(toModulatorType(iModulator));
        if (iMode >= 0)
            SelectValue(comboBoxDither, pAurivaleEngine->GetSDM() ? iModulator : iDither);

        if (pDefaults->TryGetAttribute(&pValue, "samplerate")) iDefaultRatePCM = pValue->ToInt();
        if (pDefaults->TryGetAttribute(&pValue, "bitrate")) iDefaultRateSDM = pValue->ToInt();
        // Comes after both selections, so that the rates are judged by the final pair of values
        // and not by a new filter with an old dither or modulator.
        if (iMode >= 0) {
            if (pAurivaleEngine->GetSDM())
                updateRates(iOversampling, iModulator);
            else
                updateRates(iFilter, iDither);
        }

        if (pConvolution != nullptr && pConvolution->TryGetAttribute(&pValue, "engine"))
            iConvolutionEngine = pValue->ToInt();

        // The dial's range in dB; a limit below the minimum leaves one step.
        int iVolumeMin = -60;
        int iVolumeLimit = 0;
        if (pEngine->TryGetAttribute(&pValue, "volume_min")) iVolumeMin = VolumeSetting(*pValue);
        if (pEngine->TryGetAttribute(&pValue, "volume_limit"))
            iVolumeLimit = VolumeSetting(*pValue);
        // For example a minimum of -20 with a limit of -30 becomes -31, giving the range -31 to
        // -30; the limit is the value that holds.
        if (iVolumeLimit < iVolumeMin) iVolumeMin = iVolumeLimit - 1;
        dialVolume->setRange(iVolumeMin, iVolumeLimit);
        // The model gets the same limits as the dial, so both show one range.
        if (pPlayerModel != nullptr) pPlayerModel->setVolumeRange(iVolumeMin, iVolumeLimit);
        // Setting both limits to 0 is how the settings switch volume control off;
        // updateVolumeLabel then returns before it reaches the engine.
        if (iVolumeMin == 0 && iVolumeLimit == 0) {
            bVolumeControl = false;
            g_LogFile.Log('&', "Volume control disabled");
        } else {
            bVolumeControl = true;
        }
        dialVolume->setEnabled(bVolumeControl);
        // Inversion travels to the engine with the volume, in updateVolumeLabel, so without volume
        // control the action would have no effect.
        apActions[ACTION_INVERT]->setEnabled(bVolumeControl);

        if (pEngine->TryGetAttribute(&pValue, "direct_sdm")) bDirectSDM = pValue->ToInt() != 0;
        updateSDMmode();

        // Sent last, when the lists hold their final rows. These are row numbers, not vocabulary
        // values, and -1 stands for a list without a selection.
        emit selectionsChanged(comboBoxMode->currentIndex(), comboBoxResampling->currentIndex(),
                               comboBoxDither->currentIndex(), double(iVolume));
    } catch (...) {
        LogCurrentFailure('#', "clMainWindow::setDefaults(): ");
    }
}
