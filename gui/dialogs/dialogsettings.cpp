// The settings dialog: its lists, the reading of the settings tree value by
// value, the device lists of the output back-ends, and the writing back on OK.
#include "gui/dialogs/dialogsettings.h"

#include <QByteArray>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "engine/conversiontypes.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "gui/dialogseam.h"
#include "gui/opticaldrives.h"
#include "gui/rateformat.h"
#include "outputs/Win/ASIO/asiominiengine.h"
#include "outputs/miniengine.h"
#include "outputs/net/netminiengine.h"
#include "outputs/wasapi/winminiengine8.h"

namespace {

// Fills the settings form from the XML settings tree and writes the form back on OK. realize() has
// to run first: it builds the form, sets start values, lays the stored values over them and calls
// updateDevices(), which runs again at each change of back-end. The key in strBackend ties the
// parts together, since it selects the engine and element to read and the element accepted()
// writes. Until OK the choices live in the controls and a few members, and the tree keeps its
// values. Reading and writing run in guarded steps, so a failure is logged and ends only its step.
struct stEntry {
    // Shown through fromLatin1(), so it has to stay within Latin-1.
    const char *cpText;
    // Kept as the item's user data. This number goes into the settings tree, so texts and order
    // can change without touching stored settings.
    int iValue;
};

// The first entry is the start choice, as realize() selects index 0.
const stEntry kChannels[] = {{"2", 2},   {"4", 4},   {"6 (5.1)", 6}, {"8 (7.1)", 8},
                             {"16", 16}, {"24", 24}, {"32", 32}};

// "none" has to stay first: changedPackSDM() works with positions and takes position 0 as the
// choice that needs no warning.
const stEntry kPackSDM[] = {{"none", 0}, {"DoP", 1}};

const stEntry kFilters[] = {{"none", FilterType::kNone},
                            {"IIR", FilterType::kIIR},
                            {"FIR", FilterType::kFIR},
                            {"asymFIR", FilterType::kAsymFIR},
                            {"minphaseFIR", FilterType::kMinPhaseFIR},
                            {"FFT", FilterType::kFFT},
                            {"poly-sinc", FilterType::kPolySinc},
                            {"poly-sinc-mp", FilterType::kPolySincMP},
                            {"poly-sinc-shrt", FilterType::kPolySincShort},
                            {"poly-sinc-shrt-mp", FilterType::kPolySincShortMP},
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
                            {"sinc-M", FilterType::kSincM}};

// Many texts also occur in kFilters, but the numbers come from another enumeration, so a value of
// one list must not be looked up in the other.
const stEntry kOversampling[] = {{"poly-sinc", OversamplingType::kPoly},
                                 {"poly-sinc-mp", OversamplingType::kPolyMP},
                                 {"poly-sinc-shrt", OversamplingType::kPolyShort},
                                 {"poly-sinc-shrt-mp", OversamplingType::kPolyShortMP},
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
                                 {"sinc-M", OversamplingType::kSincM}};

// Values have to be unique within a table, because findData() stops at the first item that carries
// the value.
const stEntry kDithers[] = {
    {"none", DitherType::kNone}, {"NS1", DitherType::kNS1},      {"NS4", DitherType::kNS4},
    {"NS5", DitherType::kNS5},   {"NS9", DitherType::kNS9},      {"RPDF", DitherType::kRPDF},
    {"TPDF", DitherType::kTPDF}, {"Gauss1", DitherType::kGauss}, {"shaped", DitherType::kShaped}};

const stEntry kModulators[] = {{"DSD5", ModulatorType::kDSD5},
                               {"DSD5v2", ModulatorType::kDSD5v2},
                               {"ASDM5", ModulatorType::kASDM5},
                               {"DSD7", ModulatorType::kDSD7},
                               {"ASDM7", ModulatorType::kASDM7},
                               {"DSD5v2 256+fs", ModulatorType::kDSD5v2Fs256},
                               {"DSD7 256+fs", ModulatorType::kDSD7Fs256},
                               {"AMSDM7 512+fs", ModulatorType::kAMSDM7}};

// Hz.
const int kSampleRates[] = {32000,  44100,  48000,  64000,   88200,   96000,
                            128000, 176400, 192000, 256000,  352800,  384000,
                            512000, 705600, 768000, 1024000, 1411200, 1536000};
// Bits per second. The list has to contain 2822400, which realize() selects as the start value;
// without it the box would begin with no current item.
const int kBitRates[] = {2048000,  2822400,  3072000,  4096000,  5644800,  6144000,
                         8192000,  11289600, 12000000, 12288000, 16384000, 22579200,
                         24000000, 24576000, 32768000, 45158400, 49152000};
// Milliseconds; 0 ("Default") comes first.
const int kBufferTimes[] = {5, 10, 20, 50, 100, 250};

// The shown text, then the key stored as the engine's "type". "wasapi" has to stay first, as
// realize() sets that key and index 0 together. A further key needs a branch in both
// updateDevices() and accepted().
const char *const kBackends[][2] = {
    {"WASAPI", "wasapi"}, {"ASIO", "asio"}, {"Tethra", "network"}, {"Tethra IPv6", "network6"}};

// What a CD source opens when nothing else is known (the default settings').
const char *const kDefaultDrive = "/dev/sr0";

// Slept before each network discovery. One value serves every dialog, and being atomic it can be
// set from another thread.
std::atomic<unsigned int> g_uNetworkPauseMs{250};

// The array is taken by reference so that its length is deduced; a plain pointer would not
// compile.
template <size_t N> void Fill(QComboBox *pBox, const stEntry (&Entries)[N])
{
    for (const stEntry &Entry : Entries)
        pBox->addItem(QString::fromLatin1(Entry.cpText), Entry.iValue);
}

// Item keys are held as QByteArray, which QVariant compares by content, so findData() can match
// them.
QByteArray Bytes(const clString &strText)
{
    return QByteArray(strText.c_str(), int(strText.GetLength()));
}

clString FromBytes(const QByteArray &baText)
{
    return clString(std::string(baText.constData(), size_t(baText.size())));
}

// Makes the item carrying the value current (none when no item carries it).
void SelectValue(QComboBox *pBox, const QVariant &Value)
{
    // A missing value gives index -1, which clears the choice. accepted() reads that as "leave the
    // stored text alone" for the six defaults.
    pBox->setCurrentIndex(pBox->findData(Value, Qt::UserRole, Qt::MatchExactly));
}

// Makes the item carrying the value current when there is one.
void SelectListed(QComboBox *pBox, const QVariant &Value)
{
    // Unlike SelectValue(), a miss leaves the current item as it was.
    const int iIndex = pBox->findData(Value, Qt::UserRole, Qt::MatchExactly);
    if (iIndex >= 0) pBox->setCurrentIndex(iIndex);
}

// The current item's number; 0 when no item is current.
int CurrentValue(const QComboBox *pBox)
{
    // 0 is also the real value of "Default" and "none". Where the two must be told apart, as for
    // the channels, accepted() tests currentIndex() itself.
    return pBox->currentIndex() < 0 ? 0 : pBox->currentData(Qt::UserRole).toInt();
}

clString Number(long long llValue)
{
    clString strOut;
    strOut.FromInt(llValue);
    return strOut;
}

// The result is a literal, so accepted() can hold the pointer until it writes.
const char *Switch(bool bOn)
{
    return bOn ? "1" : "0";
}

// Runs one reading or writing step; a failure is logged with the prefix
// ("clDialogSettings::realize(): ") and ends only this step.
template <typename Step>
bool Guarded(const char *cpPrefix, const char *cpUnknown, const Step &fnStep)
{
    // Nothing thrown by a step gets out, which matters because Qt does not support exceptions
    // passing through its signal and slot calls. Steps may be nested: a failure in an inner one is
    // dealt with there and the outer one goes on.
    try {
        fnStep();
        return true;
    } catch (const std::exception &e) {
        LogFailure('!', cpPrefix, &e);
    } catch (...) {
        g_LogFile.Log('!', cpUnknown);
    }
    return false;
}

// Each pair belongs to one Guarded() call: the first text is a prefix for a std::exception, the
// second is logged whole for anything else thrown.
const char *const kRealize = "clDialogSettings::realize(): ";
const char *const kRealizeUnknown = "clDialogSettings::realize(): unknown exception";
const char *const kDevices = "clDialogSettings::updateDevice(): ";
const char *const kDevicesUnknown = "clDialogSettings::updateDevices(): unknown exception";
const char *const kAccepted = "clDialogSettings::accepted(): ";
const char *const kAcceptedUnknown = "clDialogSettings::accepted(): unknown exception";

// The attribute's text, or null when the element (may be null) lacks it.
const clString *Attribute(clXmlElement *pElement, const char *cpName)
{
    clString *pValue = nullptr;
    // A null element is accepted, so a lookup can follow Child() without a test in between.
    if (pElement == nullptr || !pElement->TryGetAttribute(&pValue, cpName)) return nullptr;
    return pValue;
}

// The child of that name, or null.
clXmlElement *Child(clXmlElement *pElement, const char *cpName)
{
    clXmlElement *pChild = nullptr;
    if (pElement == nullptr || !pElement->TryGetElement(&pChild, cpName)) return nullptr;
    return pChild;
}

// A missing element is created and handed to its parent as a raw pointer; nothing here frees it.
clXmlElement &ChildOrNew(clXmlElement &Element, const char *cpName)
{
    clXmlElement *pChild = Child(&Element, cpName);
    if (pChild == nullptr) {
        pChild = new clXmlElement(cpName);
        Element.AddElement(pChild);
    }
    return *pChild;
}

// Check-box states of the three-state switches: the word for "partially".
Qt::CheckState ThreeState(const clString &strValue, const char *cpPartial)
{
    // The word is tested before the number conversion. With "auto" as the word, "auto" gives
    // partially checked, "0" unchecked, and "1" or "2" checked.
    if (strValue == cpPartial) return Qt::PartiallyChecked;
    return strValue.ToInt() != 0 ? Qt::Checked : Qt::Unchecked;
}

// The reverse of ThreeState(), with two numbers left: a stored "2" is shown as checked and comes
// back as "1".
const char *ThreeStateText(Qt::CheckState eState, const char *cpPartial)
{
    if (eState == Qt::PartiallyChecked) return cpPartial;
    return eState == Qt::Checked ? "1" : "0";
}

} // namespace

// Only stores the pointers; no control exists before realize(). The engine passed in is deleted by
// this dialog, the XML elements are not. realize() sets strBackend anew, and XEEngine too when the
// settings have an engine element.
clDialogSettings::clDialogSettings(QWidget *pParent, const clString &strNewBackend,
                                   clXmlElement *pNewConfig, clXmlElement *pNewEngine,
                                   clMiniEngine *pNewDeviceEngine)
    : QDialog(pParent), strBackend(strNewBackend), XEConfig(pNewConfig), XEEngine(pNewEngine),
      pDeviceEngine(pNewDeviceEngine)
{
}

clDialogSettings::~clDialogSettings()
{
    // The network engine reads pNetworkSettings: it goes first.
    delete pDeviceEngine;
    pDeviceEngine = nullptr;
}

// Takes effect at the next network discovery; a pause already running is not shortened.
void clDialogSettings::setNetworkPause(unsigned int uMilliseconds)
{
    g_uNetworkPauseMs = uMilliseconds;
}

// The order matters: lists are filled before values are selected in them, stored values come after
// the start values they replace, and the slots are connected last.
void clDialogSettings::realize()
{
    setupUi(this);

    for (const auto &Backend : kBackends)
        comboBoxBackend->addItem(QString::fromLatin1(Backend[0]), QByteArray(Backend[1]));
    // The key and the box are set together and stay this way when the tree holds no "type".
    strBackend = "wasapi";
    comboBoxBackend->setCurrentIndex(0);

    Fill(comboBoxChannels, kChannels);
    comboBoxChannels->setCurrentIndex(0);
    Fill(comboBoxPackSDM, kPackSDM);
    comboBoxPackSDM->setCurrentIndex(0);
    // Mirrors the box's position; changedPackSDM() compares with it to see whether a choice is
    // new.
    iPackSDM = 0;

    Fill(comboBoxFilter, kFilters);
    // The 6 is an entry's value, not its position in the list. The same goes for the selections
    // below.
    SelectValue(comboBoxFilter, 6);
    Fill(comboBoxOversampling, kOversampling);
    SelectValue(comboBoxOversampling, 6);
    Fill(comboBoxDither, kDithers);
    SelectValue(comboBoxDither, 5);
    Fill(comboBoxModulator, kModulators);
    SelectValue(comboBoxModulator, 6);

    for (int iRate : kSampleRates)
        comboBoxSampleRate->addItem(formatEngineering(iRate), iRate);
    SelectValue(comboBoxSampleRate, 192000);
    for (int iRate : kBitRates)
        comboBoxBitRate->addItem(formatSampleRate(unsigned(iRate)), iRate);
    SelectValue(comboBoxBitRate, 2822400);
    // The value 0 stands for "Default". As the first item added to an empty box, it becomes
    // current by itself.
    comboBoxBufferTime->addItem(tr("Default"), 0);
    for (int iMs : kBufferTimes)
        comboBoxBufferTime->addItem(QString::number(iMs) + " ms", iMs);
    comboBoxDacBits->addItem(tr("Default"), 0);
    // The positions do not equal the bits: 8 sits at position 1 and 24 at position 17, so lookups
    // go by value.
    for (int iBits = 8; iBits <= 32; iBits++)
        comboBoxDacBits->addItem(QString::number(iBits), iBits);

    // The absent-attribute states of the switches that are not plain off.
    checkBoxPipeline->setCheckState(Qt::PartiallyChecked);
    checkBoxCUDA->setCheckState(Qt::Unchecked);

    // Each value on its own: one that is missing or does not parse costs only
    // its own control.
    clString strDrive;
    // An empty stored text counts as no stored drive, hence a flag rather than a test for the
    // attribute.
    bool bDriveStored = false;
    // Without a tree the form keeps its start values, and OK writes into a root the dialog owns.
    if (XEConfig == nullptr) {
        g_LogFile.Log('!', (std::string(kRealize) + "XEConfig == NULL").c_str());
    } else {
        // If the lookup throws, the assignment does not happen and XEEngine keeps what the
        // constructor was given.
        Guarded(kRealize, kRealizeUnknown, [&] { XEEngine = &XEConfig->GetElement("engine"); });
        clXmlElement *pEngine = XEEngine;
        if (const clString *pDrive = Attribute(pEngine, "cd_drive")) {
            strDrive = *pDrive;
            bDriveStored = !strDrive.IsEmpty();
        }
        // An absent attribute leaves the control at its start value without a log entry; a value
        // that fails to convert is logged and does the same.
        const auto Read = [&](clXmlElement *pElement, const char *cpName, auto fnShow) {
            if (const clString *pValue = Attribute(pElement, cpName))
                Guarded(kRealize, kRealizeUnknown, [&] { fnShow(*pValue); });
        };
        // A spin box pulls the value into its range and rounds it to its decimals, so OK may write
        // a slightly different number than was stored.
        Read(pEngine, "volume_min",
             [&](const clString &v) { doubleSpinBoxVolMin->setValue(v.ToDouble()); });
        Read(pEngine, "volume_limit",
             [&](const clString &v) { doubleSpinBoxVolMax->setValue(v.ToDouble()); });
        Read(pEngine, "multicore",
             [&](const clString &v) { checkBoxPipeline->setCheckState(ThreeState(v, "auto")); });
        Read(pEngine, "cuda",
             [&](const clString &v) { checkBoxCUDA->setCheckState(ThreeState(v, "convolution")); });
        Read(pEngine, "auto_family",
             [&](const clString &v) { checkBoxAutoFamily->setChecked(v.ToInt() != 0); });

        // Element and attribute are fetched in one step; if either fetch throws, the box keeps its
        // state.
        Guarded(kRealize, kRealizeUnknown, [&] {
            clXmlElement &Log = XEConfig->GetElement("log");
            checkBoxLogFile->setChecked(Log.GetAttribute("enabled").ToInt() != 0);
        });
        // The outer step covers the element's lookup; each Read() inside guards its own value, so
        // one bad switch does not stop the other.
        Guarded(kRealize, kRealizeUnknown, [&] {
            clXmlElement &Interface = XEConfig->GetElement("interface");
            Read(&Interface, "full_screen",
                 [&](const clString &v) { checkBoxFullScreen->setChecked(v.ToInt() != 0); });
            Read(&Interface, "verbose_fs",
                 [&](const clString &v) { checkBoxVerboseFS->setChecked(v.ToInt() != 0); });
        });

        // The six defaults are required: a missing one is logged. A value no
        // item carries leaves its list without a current item, so that OK
        // keeps the stored text.
        clXmlElement *pDefaults = nullptr;
        if (pEngine != nullptr)
            Guarded(kRealize, kRealizeUnknown,
                    [&] { pDefaults = &pEngine->GetElement("defaults"); });
        // The names have to match the table in accepted(), which writes the same six attributes.
        const struct {
            const char *cpName;
            QComboBox *pBox;
        } aDefaults[] = {{"filter", comboBoxFilter},         {"dither", comboBoxDither},
                         {"samplerate", comboBoxSampleRate}, {"oversampling", comboBoxOversampling},
                         {"modulator", comboBoxModulator},   {"bitrate", comboBoxBitRate}};
        if (pDefaults != nullptr)
            for (const auto &Default : aDefaults)
                Guarded(kRealize, kRealizeUnknown, [&] {
                    SelectValue(Default.pBox, pDefaults->GetAttribute(Default.cpName).ToInt());
                });

        // A type that no item carries still goes into strBackend and leaves the box without a
        // choice. Neither updateDevices() nor accepted() has a branch for it, so the stored type
        // survives OK.
        if (const clString *pType = Attribute(pEngine, "type")) {
            strBackend = *pType;
            SelectValue(comboBoxBackend, Bytes(strBackend));
        }
    }

    // The drives present; a stored one that is not present comes first, so
    // that OK keeps it; with neither, the default drive.
    std::vector<clString> vecDrives = listOpticalDrives();
    bool bDrivePresent = false;
    for (const clString &strPresent : vecDrives)
        if (strPresent == strDrive) bDrivePresent = true;
    // With "/dev/sr0" present and "/dev/sr1" stored, the list becomes "/dev/sr1", "/dev/sr0".
    if (bDriveStored && !bDrivePresent) vecDrives.insert(vecDrives.begin(), strDrive);
    if (vecDrives.empty()) vecDrives.push_back(clString(kDefaultDrive));
    for (const clString &strName : vecDrives)
        comboBoxCD->addItem(QString::fromUtf8(strName.c_str()), Bytes(strName));
    // With no stored drive, the first item stays current.
    if (bDriveStored) SelectListed(comboBoxCD, Bytes(strDrive));

    // Needs strBackend and XEEngine as settled above.
    updateDevices();

    // Connected only now, so that the selections above do not start device lookups of their own
    // through changedBackend().
    connect(buttonBox, &QDialogButtonBox::accepted, this, &clDialogSettings::accepted);
    connect(comboBoxBackend, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &clDialogSettings::changedBackend);
    connect(comboBoxPackSDM, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &clDialogSettings::changedPackSDM);
}

// Rebuilds everything that depends on the back-end: resets the controls, reads the stored values
// of the back-end's element, creates its engine and lists the devices found. All of it runs on the
// calling thread, so the window does not respond until the lookup returns.
void clDialogSettings::updateDevices()
{
    // Cleared before the early return, so that devices of the former back-end do not remain under
    // the new one.
    comboBoxDevice->clear();
    comboBoxDevice->setEditable(false);
    spinBoxChannelOffset->setEnabled(false);
    checkBoxDualWire->setEnabled(true);
    checkBoxDiv->setEnabled(false);
    comboBoxBufferTime->setEnabled(true);
    if (XEConfig == nullptr || XEEngine == nullptr) return;

    clString strSelect;
    // Zero is the value of "Default" and "none", so an element without these attributes resets the
    // three lists instead of keeping the former back-end's choices.
    int iPeriod = 0, iDacBits = 0, iPack = 0;
    // The stored values of a back-end element, each on its own.
    const auto ReadInt = [](clXmlElement *pElement, const char *cpName, int &iOut) {
        // On a missing or unreadable attribute iOut keeps the caller's start value.
        if (const clString *pValue = Attribute(pElement, cpName))
            Guarded(kDevices, kDevicesUnknown, [&] { iOut = pValue->ToInt(); });
    };
    const auto ReadCommon = [&](clXmlElement *pElement) {
        ReadInt(pElement, "period_time", iPeriod);
        ReadInt(pElement, "dac_bits", iDacBits);
        ReadInt(pElement, "pack_sdm", iPack);
    };
    // Without the attribute the box keeps its present state, even one shown for another back-end.
    const auto ReadDualWire = [&](clXmlElement *pElement) {
        if (const clString *pValue = Attribute(pElement, "dualwire"))
            Guarded(kDevices, kDevicesUnknown,
                    [&] { checkBoxDualWire->setChecked(pValue->ToInt() != 0); });
    };
    // The map's key becomes the item's data and its value the shown text; the items follow the
    // order of the keys. When the stored device is not listed, the first item stays current.
    const auto ListMap = [&](const std::map<clString, clString> &mapListed) {
        for (const auto &Entry : mapListed)
            comboBoxDevice->addItem(QString::fromUtf8(Entry.second.c_str()), Bytes(Entry.first));
        SelectListed(comboBoxDevice, Bytes(strSelect));
    };

    Guarded(kDevices, kDevicesUnknown, [&] {
        // The old engine goes before the settings copy it may still read. The pointer is cleared
        // at once, so that a throw further down does not leave the destructor a deleted engine.
        delete pDeviceEngine;
        pDeviceEngine = nullptr;
        pNetworkSettings.reset();

        if (strBackend == "wasapi") {
            clXmlElement *pWasapi = Child(XEEngine, "wasapi");
            if (const clString *pEndpoint = Attribute(pWasapi, "endpoint")) strSelect = *pEndpoint;
            ReadCommon(pWasapi);
            ReadDualWire(pWasapi);
            pDeviceEngine = new clWinMiniEngine8();
            pDeviceEngine->DeviceLookup();
            // The layer opens any "alsa:" PCM without listing it: a stored
            // one is offered as it stands, so that OK keeps it.
            std::map<clString, clString> mapListed(pDeviceEngine->mapDevices);
            // The length test leaves out the bare prefix, which has five characters and names no
            // device. The addition goes into a copy, so the engine's own map is not changed.
            if (strSelect.StartsWith("alsa:") && strSelect.GetLength() > 5 &&
                mapListed.find(strSelect) == mapListed.end())
                mapListed[strSelect] = strSelect;
            ListMap(mapListed);
        } else if (strBackend == "asio") {
            clString strOffset("0");
            spinBoxChannelOffset->setEnabled(true);
            clXmlElement *pAsio = Child(XEEngine, "asio");
            if (const clString *pDevice = Attribute(pAsio, "device")) strSelect = *pDevice;
            if (const clString *pOffset = Attribute(pAsio, "channel_offset")) strOffset = *pOffset;
            ReadCommon(pAsio);
            // 8 is assumed when nothing is stored, which leaves the box unchecked; only a stored 1
            // checks it.
            int iDiv = 8;
            ReadInt(pAsio, "pdm_div", iDiv);
            pDeviceEngine = new clASIOMiniEngine();
            pDeviceEngine->DeviceLookup();
            // These devices have no separate key: the name is both the shown text and the stored
            // value.
            for (const clString &strName : pDeviceEngine->vecDevices)
                comboBoxDevice->addItem(QString::fromUtf8(strName.c_str()), Bytes(strName));
            SelectListed(comboBoxDevice, Bytes(strSelect));
            // Guarded separately, so an offset that does not convert costs only this box and the
            // lines below still run.
            Guarded(kDevices, kDevicesUnknown,
                    [&] { spinBoxChannelOffset->setValue(strOffset.ToInt()); });
            checkBoxDualWire->setEnabled(false);
            // Enabled only after the lookup has returned. accepted() tests this state, so a failed
            // lookup leaves the stored "pdm_div" alone.
            checkBoxDiv->setEnabled(true);
            checkBoxDiv->setChecked(iDiv == 1);
        } else if (strBackend == "network" || strBackend == "network6") {
            // The engine's discovery reads `ipv6` from its element: it gets a
            // copy of its own, so that the tree changes only on OK.
            clXmlElement *pNetwork = Child(XEEngine, "network");
            // Kept in a member because the engine gets a plain pointer to it, so it has to live at
            // least as long as the engine.
            pNetworkSettings = std::make_unique<clXmlElement>("network");
            if (pNetwork != nullptr) pNetworkSettings->mapAttributes = pNetwork->mapAttributes;
            // The chosen back-end decides, not the copied attribute, since both network back-ends
            // share the one "network" element.
            pNetworkSettings->SetAttribute("ipv6", strBackend == "network6" ? "1" : "0");
            if (const clString *pAddress = Attribute(pNetwork, "address")) strSelect = *pAddress;
            // Builds a key of the form "address/device", the form accepted() splits again.
            if (const clString *pDevice = Attribute(pNetwork, "device"))
                strSelect = strSelect + "/" + *pDevice;
            ReadCommon(pNetwork);
            ReadDualWire(pNetwork);
            // Comes after the old engine's deletion and before the new engine's creation, and
            // holds up the GUI thread, by default for 250 ms.
            QThread::msleep(g_uNetworkPauseMs);
            pDeviceEngine = new clNetMiniEngine(pNetworkSettings.get());
            pDeviceEngine->DeviceLookup();
            ListMap(pDeviceEngine->mapDevices);
        }

        // Belongs to the engine element, not to a back-end, so it is read the same way for each of
        // them.
        if (const clString *pChannels = Attribute(XEEngine, "channels"))
            Guarded(kDevices, kDevicesUnknown,
                    [&] { SelectListed(comboBoxChannels, pChannels->ToInt()); });
        // A stored 30 has no item among 0, 5, 10, 20, 50, 100 and 250; the list then stays where
        // it was.
        SelectListed(comboBoxBufferTime, iPeriod);
        const int iPackIndex = comboBoxPackSDM->findData(iPack, Qt::UserRole, Qt::MatchExactly);
        if (iPackIndex >= 0) {
            // Set first, so that a stored DoP asks nothing.
            iPackSDM = iPackIndex;
            comboBoxPackSDM->setCurrentIndex(iPackIndex);
        }
        SelectListed(comboBoxDacBits, iDacBits);
    });
}

// A change of back-end reads the stored values again, so device, buffer, bits and packing choices
// not yet confirmed by OK are lost, even when the listener switches back.
void clDialogSettings::changedBackend(int iIndex)
{
    // Qt reports -1 when the box loses its current item; the device list then stays as it is.
    if (iIndex < 0) return;
    const QByteArray baKey = comboBoxBackend->itemData(iIndex, Qt::UserRole).toByteArray();
    // Has to be set before updateDevices(), which picks its branch by it.
    strBackend = FromBytes(baKey);
    qDebug("backend changed: %s", baKey.constData());
    updateDevices();
}

// Asks before a packing other than "none" is taken. From "none" (0) to "DoP" (1) the question
// appears; a change that updateDevices() makes does not raise it, because iPackSDM already holds
// the new position.
void clDialogSettings::changedPackSDM(int iIndex)
{
    if (iIndex > 0 && iIndex != iPackSDM) {
        const QMessageBox::StandardButton eAnswer = clDialogSeam::warningOkCancel(
            this, tr("Warning"),
            tr("Do not enable this unless your DAC supports DSD in specified mode!"));
        if (eAnswer == QMessageBox::Cancel) {
            // Setting the box back calls this slot again with index 0, which skips the question
            // and returns here.
            iPackSDM = 0;
            comboBoxPackSDM->setCurrentIndex(0);
            return;
        }
    }
    iPackSDM = iIndex;
}

// Works in two phases: all controls are read into locals, then the tree in memory is changed. No
// file is written here.
void clDialogSettings::accepted()
{
    Guarded(kAccepted, kAcceptedUnknown, [&] {
        // Every value first, so that a value that cannot be written leaves
        // the tree as it was rather than half written.
        const clString strDrive = FromBytes(comboBoxCD->currentText().toUtf8());
        const clString strPeriod = Number(CurrentValue(comboBoxBufferTime));
        const clString strDacBits = Number(CurrentValue(comboBoxDacBits));
        const clString strPack = Number(CurrentValue(comboBoxPackSDM));
        const char *cpDualWire = Switch(checkBoxDualWire->isChecked());
        // With no current item the key is empty, and an empty endpoint or device is stored.
        const clString strDeviceKey =
            comboBoxDevice->currentIndex() < 0
                ? clString()
                : FromBytes(comboBoxDevice->currentData(Qt::UserRole).toByteArray());
        const bool bWasapi = strBackend == "wasapi";
        const bool bAsio = strBackend == "asio";
        const bool bNetwork = strBackend == "network" || strBackend == "network6";
        bool bDeviceValid = true;
        clString strAddress, strDevice;
        // "host/dev" gives address "host" and device "dev". A key that does not split into two
        // parts is logged and leaves the stored pair alone. With no device chosen the flag stays
        // true, and both are written empty.
        if (bNetwork && comboBoxDevice->currentIndex() >= 0) {
            clString strSplit(strDeviceKey);
            const std::vector<clString> vecParts = strSplit.Split("/");
            if (vecParts.size() == 2) {
                strAddress = vecParts[0];
                strDevice = vecParts[1];
            } else {
                bDeviceValid = false;
                const clString strText = clString("invalid device encoding: ") + strDeviceKey;
                g_LogFile.Log('!', (clString(kAccepted) + strText).c_str());
            }
        }
        const int iOffset = spinBoxChannelOffset->value();
        // The accepted range is 0 to 127; 128 is written as "0".
        const clString strOffset = Number(iOffset >= 0 && iOffset <= 127 ? iOffset : 0);
        const bool bDivEnabled = checkBoxDiv->isEnabled();
        const char *cpDiv = checkBoxDiv->isChecked() ? "1" : "8";
        // Kept apart from the number, because CurrentValue() gives 0 without a choice and that
        // must not be stored as a channel count.
        const bool bChannels = comboBoxChannels->currentIndex() >= 0;
        const clString strChannels = Number(CurrentValue(comboBoxChannels));
        const clString strVolMin = clString::FromFloat(doubleSpinBoxVolMin->value());
        const clString strVolMax = clString::FromFloat(doubleSpinBoxVolMax->value());
        // The words have to be the same ones realize() passes to ThreeState(), otherwise the
        // middle state would not survive a restart.
        const char *cpMulticore = ThreeStateText(checkBoxPipeline->checkState(), "auto");
        const char *cpCuda = ThreeStateText(checkBoxCUDA->checkState(), "convolution");
        const char *cpAutoFamily = Switch(checkBoxAutoFamily->isChecked());
        const struct {
            const char *cpName;
            QComboBox *pBox;
        } aDefaults[] = {{"filter", comboBoxFilter},         {"dither", comboBoxDither},
                         {"samplerate", comboBoxSampleRate}, {"oversampling", comboBoxOversampling},
                         {"modulator", comboBoxModulator},   {"bitrate", comboBoxBitRate}};
        std::vector<std::pair<const char *, clString>> vecDefaults;
        // A list without a current item contributes nothing, so its attribute keeps the stored
        // text.
        for (const auto &Default : aDefaults)
            if (Default.pBox->currentIndex() >= 0)
                vecDefaults.emplace_back(Default.cpName, Number(CurrentValue(Default.pBox)));
        const char *cpLog = Switch(checkBoxLogFile->isChecked());
        const char *cpFullScreen = Switch(checkBoxFullScreen->isChecked());
        const char *cpVerbose = Switch(checkBoxVerboseFS->isChecked());

        clXmlElement *pRoot = XEConfig;
        if (pRoot == nullptr) {
            // Created at the first OK and reused by later ones, so repeated writing goes into the
            // same tree.
            if (!pOwnRoot) pOwnRoot = std::make_unique<clXmlElement>("xml");
            pRoot = pOwnRoot.get();
        }
        // The first line that can change an existing tree; the values above had to be gathered
        // before it.
        if (XEEngine == nullptr) XEEngine = &ChildOrNew(*pRoot, "engine");
        clXmlElement &Engine = *XEEngine;
        Engine.SetAttribute("cd_drive", strDrive.c_str());

        // The ASIO branch writes its attributes itself, because it stores no "dualwire".
        const auto WriteCommon = [&](clXmlElement &Element) {
            Element.SetAttribute("period_time", strPeriod.c_str());
            Element.SetAttribute("dac_bits", strDacBits.c_str());
            Element.SetAttribute("pack_sdm", strPack.c_str());
            Element.SetAttribute("dualwire", cpDualWire);
        };
        // A key that matches none of the three branches leaves "type" and the back-end elements as
        // they were, while the common settings below are still written.
        if (bWasapi) {
            Engine.SetAttribute("type", "wasapi");
            clXmlElement &Wasapi = ChildOrNew(Engine, "wasapi");
            Wasapi.SetAttribute("endpoint", strDeviceKey.c_str());
            WriteCommon(Wasapi);
        } else if (bAsio) {
            Engine.SetAttribute("type", "asio");
            clXmlElement &Asio = ChildOrNew(Engine, "asio");
            Asio.SetAttribute("device", strDeviceKey.c_str());
            Asio.SetAttribute("channel_offset", strOffset.c_str());
            Asio.SetAttribute("period_time", strPeriod.c_str());
            Asio.SetAttribute("dac_bits", strDacBits.c_str());
            Asio.SetAttribute("pack_sdm", strPack.c_str());
            if (bDivEnabled) Asio.SetAttribute("pdm_div", cpDiv);
        } else if (bNetwork) {
            // The type tells "network" from "network6"; the address and device go into one shared
            // element, so the later choice replaces the earlier.
            Engine.SetAttribute("type", strBackend.c_str());
            clXmlElement &Network = ChildOrNew(Engine, "network");
            Network.SetAttribute("ipv6", strBackend == "network6" ? "1" : "0");
            if (bDeviceValid) {
                Network.SetAttribute("address", strAddress.c_str());
                Network.SetAttribute("device", strDevice.c_str());
            }
            WriteCommon(Network);
        }

        if (bChannels) Engine.SetAttribute("channels", strChannels.c_str());
        Engine.SetAttribute("volume_min", strVolMin.c_str());
        Engine.SetAttribute("volume_limit", strVolMax.c_str());
        Engine.SetAttribute("multicore", cpMulticore);
        Engine.SetAttribute("cuda", cpCuda);
        Engine.SetAttribute("auto_family", cpAutoFamily);
        // An element is made when there is none. In an existing one, attributes that are not in
        // vecDefaults keep their values.
        clXmlElement &Defaults = ChildOrNew(Engine, "defaults");
        for (const auto &Default : vecDefaults)
            Defaults.SetAttribute(Default.first, Default.second.c_str());
        // "log" and "interface" hang below the root beside "engine", where realize() looks for
        // them.
        ChildOrNew(*pRoot, "log").SetAttribute("enabled", cpLog);
        clXmlElement &Interface = ChildOrNew(*pRoot, "interface");
        Interface.SetAttribute("full_screen", cpFullScreen);
        Interface.SetAttribute("verbose_fs", cpVerbose);
    });
}
