// The convolution dialog: reading and writing the "convolution" element, the
// file chooser and the check of an impulse-response file.
#include "gui/dialogs/dialogconvolution.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/dspop/dspop.h"
#include "formats/streamreader.h"
#include "formats/waveio.h"
#include "foundation/alloc.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "gui/dialogseam.h"

namespace {

// Indexed by eAttribute, so the order must follow the enum: kEngine is 2 and names "engine".
const char *const kAttributeNames[] = {"enabled", "expand_hf", "engine", "gain_comp"};

// A number as a standard output stream writes it by default: six significant
// digits in general form, no trailing zeros ("-3.5", "20", "-60").
std::string SixDigits(double dValue)
{
    std::ostringstream ossText;
    // The classic locale keeps the decimal sign a point whatever the program's global locale is;
    // -3.5 must not be stored as "-3,5".
    ossText.imbue(std::locale::classic());
    ossText << dValue;
    return ossText.str();
}

} // namespace

clDialogConvolution::clDialogConvolution(QWidget *pParent) : QDialog(pParent) {}

clDialogConvolution::~clDialogConvolution()
{
    // pMapper is also a child of the dialog; deleting it here takes it off the child list, so the
    // base destructor does not delete it again. It is null if realize never ran.
    delete pMapper;
}

// Gives any control's state as one number, so that accepted can compare it with dRealized. For the
// engine this is the combo index (-1 for no entry), not the engine value stored in the element.
double clDialogConvolution::ControlState(eAttribute eWhich) const
{
    switch (eWhich) {
    case kEnabled:
        return checkBoxEnabled->isChecked() ? 1 : 0;
    case kExpandHF:
        return checkBoxExpandHF->isChecked() ? 1 : 0;
    case kEngine:
        return comboBoxEngine->currentIndex();
    default:
        return doubleSpinBoxGainComp->value();
    }
}

void clDialogConvolution::LoadAttribute(eAttribute eWhich)
{
    clString *pValue = nullptr;
    // A missing attribute leaves the control's default and is not marked as unshown, so OK writes
    // that default.
    if (!XEConvolution->TryGetAttribute(&pValue, kAttributeNames[eWhich])) return;
    try {
        if (eWhich == kGainComp) {
            const double dValue = pValue->ToDouble();
            // The spin box clamps and rounds what it is given: 3.14159 becomes 3.142, which
            // differs from the stored number, so the attribute is marked and OK does not overwrite
            // it unasked.
            doubleSpinBoxGainComp->setValue(dValue);
            // Beyond the range or the three decimals: shown otherwise than stored.
            if (doubleSpinBoxGainComp->value() != dValue) bUnshown[eWhich] = true;
            return;
        }
        const int iValue = pValue->ToInt();
        if (eWhich == kEngine) {
            const int iIndex = comboBoxEngine->findData(iValue, Qt::UserRole, Qt::MatchExactly);
            // An unknown engine clears the selection (index -1) rather than showing a wrong one.
            comboBoxEngine->setCurrentIndex(iIndex);
            if (iIndex < 0) {
                bUnshown[eWhich] = true;
                const std::string strText =
                    std::string("engine ") + pValue->c_str() + " matches no entry";
                g_LogFile.Log('!', ("clDialogConvolution::realize(): " + strText).c_str());
            }
            return;
        }
        (eWhich == kEnabled ? checkBoxEnabled : checkBoxExpandHF)->setChecked(iValue != 0);
    } catch (...) {
        bUnshown[eWhich] = true;
        LogCurrentFailure('!', "clDialogConvolution::realize(): ");
    }
}

// Shows one row's file in its channel's line edit. Both attributes are read before anything is
// changed, so a row that fails there is neither shown nor recorded, and OK leaves it alone.
void clDialogConvolution::LoadRow(clXmlElement *pRow)
{
    try {
        // A negative channel turns into a large unsigned number and is passed over like one above
        // 7.
        const uint32_t uChannel = static_cast<uint32_t>(pRow->GetAttribute("channel").ToInt());
        if (uChannel >= kChannels) return;
        const clString &strWav = pRow->GetAttribute("wav");
        pLineEditIR[uChannel]->setText(QString::fromUtf8(strWav.c_str()));
        // With two readable rows for channel 3, the second is shown and the first waits here for
        // accepted to delete it; nothing is removed while realize still walks the list.
        if (pShownRow[uChannel] != nullptr) vecSuperseded.push_back(pShownRow[uChannel]);
        pShownRow[uChannel] = pRow;
    } catch (...) {
        LogCurrentFailure('!', "clDialogConvolution::realize(): ");
    }
}

void clDialogConvolution::realize()
{
    setupUi(this);
    // The item data is the stored engine value and differs from the index: entry 0 holds 1, entry
    // 1 holds 0. Code that reads or writes the attribute must go through the data.
    comboBoxEngine->addItem(QStringLiteral("overlap-add"), 1);
    comboBoxEngine->addItem(QStringLiteral("overlap-save"), 0);
    comboBoxEngine->setCurrentIndex(0);
    QLineEdit *const apEdits[kChannels] = {lineEditLeft,     lineEditRight,    lineEditCenter,
                                           lineEditLFE,      lineEditBackLeft, lineEditBackRight,
                                           lineEditSideLeft, lineEditSideRight};
    std::copy(std::begin(apEdits), std::end(apEdits), pLineEditIR);
    if (XEConvolution != nullptr) {
        for (int i = 0; i < kAttributeCount; i++)
            LoadAttribute(static_cast<eAttribute>(i));
        for (clXmlElement *pChild : XEConvolution->listElements)
            if (pChild->strName == "impulse") LoadRow(pChild);
    } else {
        g_LogFile.Log('!', "clDialogConvolution::realize(): no convolution element");
    }
    // Taken after loading, so it holds what the listener first sees, including rounded values and
    // defaults.
    for (int i = 0; i < kAttributeCount; i++)
        dRealized[i] = ControlState(static_cast<eAttribute>(i));

    pMapper = new QSignalMapper(this);
    // Same channel order as apEdits, since the index becomes the number handed to clickedBrowse.
    QPushButton *const apButtons[kChannels] = {
        pushButtonLeft,     pushButtonRight,     pushButtonCenter,   pushButtonLFE,
        pushButtonBackLeft, pushButtonBackRight, pushButtonSideLeft, pushButtonSideRight};
    for (int i = 0; i < kChannels; i++) {
        pMapper->setMapping(apButtons[i], i);
        // The cast picks the overload of map without parameters; QSignalMapper has another that
        // takes the sender.
        connect(apButtons[i], &QPushButton::clicked, pMapper,
                static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
    }
    connect(pMapper, &QSignalMapper::mappedInt, this, &clDialogConvolution::clickedBrowse);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &clDialogConvolution::accepted);

    pSettings =
        new QSettings(QStringLiteral("Virelmont"), QStringLiteral("Aurivale Desktop"), this);
    // The group stays open, so clickedBrowse can use the bare key "ImpulseDir".
    pSettings->beginGroup(QStringLiteral("ConvolutionDialog"));
}

void clDialogConvolution::clickedBrowse(int iChannel)
{
    const QString strFolder =
        pSettings != nullptr
            ? pSettings->value(QStringLiteral("ImpulseDir"), QDir::homePath()).toString()
            : QDir::homePath();
    const QString strPath = clDialogSeam::getOpenFileName(this, tr("Select impulse response file"),
                                                          strFolder, tr("Wave files (*.wav)"));
    // An empty path means the chooser was cancelled; nothing changes then, not even the remembered
    // folder.
    if (strPath.isEmpty()) return;
    const QFileInfo Info(strPath);
    if (!Info.isFile()) return;
    if (pSettings != nullptr)
        pSettings->setValue(QStringLiteral("ImpulseDir"), Info.absoluteDir().canonicalPath());
    // The check only informs: it returns no result, and the path is entered below after a warning
    // too.
    checkWaveFile(strPath);
    if (iChannel >= 0 && iChannel < kChannels) pLineEditIR[iChannel]->setText(strPath);
}

// Sums the samples of a mono file, which is the filter's response at 0 Hz, and shows it as a gain.
// A sum of 1 gives 0 dB, a sum of 0.5 gives -6.0206 dB. The path is not entered here;
// clickedBrowse does that.
void clDialogConvolution::checkWaveFile(const QString &strPath)
{
    try {
        std::unique_ptr<clDSPOp> pDSP(dspop_new());
        clWaveIO Wave;
        clStreamReader *pReader = clStreamReader::Create(strPath.toUtf8().constData());
        // The size is taken before Wave receives the reader and serves below to limit the buffer.
        const uint64_t uFileBytes = pReader->GetSize();
        Wave.Open(pReader); // the reader belongs to Wave from here on, also on failure
        clWaveFormatChunk *pFormat = Wave.GetFormatChunk();
        if (pFormat->GetChannels() != 1) {
            clDialogSeam::warning(this, tr("Invalid file"), tr("Not a mono file!"));
            return;
        }
        const unsigned uSampleSize = pFormat->GetSampleSize();
        if (uSampleSize != 2 && uSampleSize != 3 && uSampleSize != 4 && uSampleSize != 8) {
            clDialogSeam::warning(this, tr("Invalid file"), tr("Unknown sample format!"));
            return;
        }
        // The declared count may exceed what the file holds: the buffer holds
        // no more values than the file's bytes can, and no more than Sum counts.
        uint64_t uCount = std::min<uint64_t>(Wave.GetSampleCount(), uFileBytes / uSampleSize);
        // Sum takes a 32-bit signed count, so the cast below cannot overflow.
        uCount = std::min<uint64_t>(uCount, INT32_MAX);
        clDSPAlloc Buffer;
        double *dpValues = AlignedBlockFor<double>(Buffer, uCount, 64);
        // Only the values really read are summed; the rest of the buffer may hold anything if the
        // file ends early.
        const uint64_t uRead = uCount > 0 ? Wave.Read64(dpValues, uCount) : 0;
        const double dSum = pDSP->Sum(dpValues, static_cast<int32_t>(uRead));
        const double dGain = 20.0 * static_cast<double>(std::log10(static_cast<float>(dSum)));
        lineEditIRgain->setText(QString::number(dGain, 'g', 6) + QStringLiteral(" dB"));
        Wave.Close();
    } catch (...) {
        LogCurrentFailure('#', "clDialogConvolution::checkWaveFile(): ");
    }
}

// Writes attributes first, then drops replaced rows, then updates or adds one row per channel. Any
// failure is logged and ends the writing at that point; what was written before it stays.
void clDialogConvolution::accepted()
{
    try {
        if (XEConvolution == nullptr) throw clException("no convolution element");
        for (int i = 0; i < kAttributeCount; i++) {
            const eAttribute eWhich = static_cast<eAttribute>(i);
            // A value the dialog could not show stays unless its control was changed.
            if (bUnshown[i] && ControlState(eWhich) == dRealized[i]) continue;
            std::string strValue;
            switch (eWhich) {
            case kEnabled:
                strValue = checkBoxEnabled->isChecked() ? "1" : "0";
                break;
            case kExpandHF:
                strValue = checkBoxExpandHF->isChecked() ? "1" : "0";
                break;
            case kEngine:
                // Without an entry currentData is invalid and toInt would give 0, which means
                // overlap-save; the attribute is left as it is instead.
                if (comboBoxEngine->currentIndex() < 0) continue;
                strValue = std::to_string(comboBoxEngine->currentData(Qt::UserRole).toInt());
                break;
            default:
                strValue = SixDigits(doubleSpinBoxGainComp->value());
                break;
            }
            XEConvolution->SetAttribute(kAttributeNames[i], strValue.c_str());
        }
        // Earlier rows of a shown channel go: OK keeps one row per channel.
        for (clXmlElement *pRow : vecSuperseded) {
            // Unlinked before it is deleted, so that the element never holds a pointer to a freed
            // row.
            XEConvolution->RemoveElement(pRow);
            delete pRow;
        }
        // Emptied so that a second call does not delete the same rows again.
        vecSuperseded.clear();
        for (int i = 0; i < kChannels; i++) {
            const QByteArray baWav = pLineEditIR[i]->text().toUtf8();
            clXmlElement *pRow = pShownRow[i];
            // A channel without a readable row gets one even if its line edit is empty; its wav is
            // then the empty text.
            if (pRow == nullptr) {
                pRow = new clXmlElement("impulse");
                pRow->SetAttribute("channel", std::to_string(i).c_str());
                XEConvolution->AddElement(pRow);
                // Remembered so that a further call updates this row instead of adding another.
                pShownRow[i] = pRow;
            }
            pRow->SetAttribute("wav", baWav.constData());
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogConvolution::accepted(): ");
    }
}
