// The DSD settings dialog: its lists, the reading of "engine" attribute by
// attribute, and the writing back on OK.
#include "gui/dialogs/dialogdsdsettings.h"

#include <exception>
#include <string>

#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace {

// Fills the three lists and two check boxes of the form from text/value tables, loads the stored
// attributes into them and writes them back on OK. A list entry carries its stored number as item
// data, so loading searches by value and saving reads the data of the selected entry, never its
// position. LoadAttribute flags a value it could not show in bUnshown, and realize then records
// each control's state in iRealized. accepted needs both to tell an untouched control from a
// changed one, so realize has to run first.
struct stEntry {
    const char *cpText;
    int iValue;
};

const stEntry kConversionTypes[] = {{"traditional", 0},  {"single-steep", 1}, {"single-short", 2},
                                    {"poly-lin", 3},     {"poly-mp", 4},      {"poly-short-lin", 5},
                                    {"poly-short-mp", 6}};
// Used as a list index by Fill; in this table index and value coincide, so 5 selects
// "poly-short-lin" either way. Reordering the table would break that.
const int kConversionDefault = 5;

// The order of the entries is not the order of the values; 6 is not offered.
const stEntry kNoiseFilters[] = {{"standard", 0}, {"low", 1},     {"sac", 7},      {"wec", 8},
                                 {"slow-lin", 2}, {"slow-mp", 3}, {"fast-lin", 4}, {"fast-mp", 5}};

const stEntry kIntegrators[] = {{"IIR", 0}, {"FIR", 1}, {"CIC", 2}};

// Indexed by eAttribute, so the order must match that enum: kGain is 3 and gives "dsd_6db".
const char *const kAttributeNames[] = {"pdm_conv", "pdm_filt", "direct_sdm", "dsd_6db",
                                       "sdm_integrator"};

template <size_t N> void Fill(QComboBox *pBox, const stEntry (&Entries)[N], int iSelected)
{
    for (const stEntry &Entry : Entries)
        pBox->addItem(QString::fromLatin1(Entry.cpText), Entry.iValue);
    // Set after the entries exist, because an index into an empty combo box selects nothing.
    pBox->setCurrentIndex(iSelected);
}

} // namespace

clDialogDSDsettings::clDialogDSDsettings(QWidget *pParent) : QDialog(pParent) {}

clDialogDSDsettings::~clDialogDSDsettings() = default;

// The result is a position for a list and 1 or 0 for a check box. It serves to compare states; for
// a list it is not the number to store.
int clDialogDSDsettings::ControlState(eAttribute eWhich) const
{
    switch (eWhich) {
    case kConv:
        return comboBoxConversionType->currentIndex();
    case kFilt:
        return comboBoxNoiseFilter->currentIndex();
    case kDirect:
        return checkBoxDirect->isChecked() ? 1 : 0;
    case kGain:
        return checkBoxGain->isChecked() ? 1 : 0;
    default:
        return comboBoxIntegrator->currentIndex();
    }
}

void clDialogDSDsettings::LoadAttribute(clXmlElement &Engine, eAttribute eWhich)
{
    clString *pValue = nullptr;
    // An absent attribute is no failure: the control keeps its default, bUnshown stays false, and
    // OK writes that default.
    if (!Engine.TryGetAttribute(&pValue, kAttributeNames[eWhich])) return;
    try {
        const int iValue = pValue->ToInt();
        if (eWhich == kDirect || eWhich == kGain) {
            (eWhich == kDirect ? checkBoxDirect : checkBoxGain)->setChecked(iValue != 0);
            return;
        }
        QComboBox *pBox = eWhich == kConv   ? comboBoxConversionType
                          : eWhich == kFilt ? comboBoxNoiseFilter
                                            : comboBoxIntegrator;
        // The lookup goes by item data: a stored "pdm_filt" of 7 selects index 2, "sac", while 6
        // finds nothing and yields -1.
        const int iIndex = pBox->findData(iValue, Qt::UserRole, Qt::MatchExactly);
        if (iIndex < 0) {
            bUnshown[eWhich] = true;
            const std::string strText =
                std::string(kAttributeNames[eWhich]) + " " + pValue->c_str() + " matches no entry";
            g_LogFile.Log('!', ("clDialogDSDsettings::realize(): " + strText).c_str());
            return;
        }
        pBox->setCurrentIndex(iIndex);
    } catch (...) {
        // The throw came before the control was set, so it still shows its default, and the
        // remaining attributes are loaded as usual.
        bUnshown[eWhich] = true;
        LogCurrentFailure('!', "clDialogDSDsettings::realize(): ");
    }
}

void clDialogDSDsettings::realize()
{
    setupUi(this);
    Fill(comboBoxConversionType, kConversionTypes, kConversionDefault);
    Fill(comboBoxNoiseFilter, kNoiseFilters, 0);
    Fill(comboBoxIntegrator, kIntegrators, 0);
    try {
        if (XEConfig == nullptr) throw clException("no settings");
        clXmlElement &Engine = XEConfig->GetElement("engine");
        for (int i = 0; i < kAttributeCount; i++)
            LoadAttribute(Engine, static_cast<eAttribute>(i));
    } catch (...) {
        LogCurrentFailure('!', "clDialogDSDsettings::realize(): ");
    }
    // Taken after loading, and outside the try block, so the comparison in accepted has a baseline
    // even when "engine" could not be reached.
    for (int i = 0; i < kAttributeCount; i++)
        iRealized[i] = ControlState(static_cast<eAttribute>(i));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &clDialogDSDsettings::accepted);
}

void clDialogDSDsettings::accepted()
{
    try {
        if (XEConfig == nullptr) throw clException("no settings");
        clXmlElement *pEngine = nullptr;
        if (!XEConfig->TryGetElement(&pEngine, "engine")) {
            pEngine = new clXmlElement("engine");
            XEConfig->AddElement(pEngine);
        }
        for (int i = 0; i < kAttributeCount; i++) {
            const eAttribute eWhich = static_cast<eAttribute>(i);
            const int iState = ControlState(eWhich);
            // A value the dialog could not show stays unless its control was changed.
            if (bUnshown[i] && iState == iRealized[i]) continue;
            int iValue;
            if (eWhich == kDirect || eWhich == kGain) {
                // The state itself is stored, so any nonzero number that was read as checked goes
                // back as 1.
                iValue = iState;
            } else {
                QComboBox *pBox = eWhich == kConv   ? comboBoxConversionType
                                  : eWhich == kFilt ? comboBoxNoiseFilter
                                                    : comboBoxIntegrator;
                // With no selection currentData() is invalid and toInt() would give 0, a real
                // entry's value; skipping leaves the stored attribute alone.
                if (pBox->currentIndex() < 0) continue;
                iValue = pBox->currentData(Qt::UserRole).toInt();
            }
            clString strValue;
            strValue.FromInt(iValue);
            pEngine->SetAttribute(kAttributeNames[i], strValue.c_str());
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogDSDsettings::accepted(): ");
    }
}
