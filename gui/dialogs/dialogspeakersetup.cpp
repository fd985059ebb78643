// The speaker set-up dialog: reading and writing the "speakers" element, the
// level controls that follow each other and the engine's test signal.
#include "gui/dialogs/dialogspeakersetup.h"

#include <exception>
#include <locale>
#include <sstream>
#include <string>

#include "engine/aurivaleengine.h"
#include "foundation/exception.h"
#include "foundation/failure.h"
#include "foundation/log.h"
#include "foundation/text.h"

namespace {

// A number in general form with six significant digits ("-3.5", "250", "0").
std::string SixDigits(double dValue)
{
    // The classic locale keeps the decimal point a dot whatever global locale the program has set;
    // with a comma locale, -3.5 could otherwise be stored as "-3,5".
    std::ostringstream ossText;
    ossText.imbue(std::locale::classic());
    ossText << dValue;
    return ossText.str();
}

// Slider position for a level in dB: -2 x level, truncated toward zero.
int SliderFor(double dLevel)
{
    // The slider counts half decibels downward from 0: -3.5 dB gives position 7. A level between
    // two steps lands on the one nearer 0, so -3.3 gives 6.6, cut to 6, which stands for -3.0 dB.
    return static_cast<int>(-2.0 * dLevel);
}

} // namespace

clDialogSpeakerSetup::clDialogSpeakerSetup(QWidget *pParent) : QDialog(pParent) {}

clDialogSpeakerSetup::~clDialogSpeakerSetup()
{
    // Both mappers have the dialog as parent. Deleting them here takes them out of its child list,
    // so the QObject destructor does not delete them a second time.
    delete pMapperSlider;
    delete pMapperLevel;
}

void clDialogSpeakerSetup::LoadRow(clXmlElement *pRow)
{
    // The row is read whole before any control changes: a bad row costs only itself.
    try {
        // The unsigned type lets one comparison reject both ends: -1 wraps to a huge number and
        // fails the range check just as a too large channel does. Such a row stays in the tree
        // untouched.
        const uint32_t uChannel = static_cast<uint32_t>(pRow->GetAttribute("channel").ToInt());
        if (uChannel >= kChannels) return;
        const double dLevel = pRow->GetAttribute("level").ToDouble();
        const double dDistance = pRow->GetAttribute("distance").ToDouble();
        // No slot is connected yet while rows load, so slider and box do not correct each other: a
        // stored -3.3 can stay in the box beside a slider at 6.
        pSliderLevel[uChannel]->setValue(SliderFor(dLevel));
        pSpinLevel[uChannel]->setValue(dLevel);
        pSpinDistance[uChannel]->setValue(dDistance);
        // The engine gets what the box shows (clamped to -20 ... 0 dB).
        dGains[uChannel] = pSpinLevel[uChannel]->value();
        // When two rows name the same channel, the later one wins. The earlier is only queued here
        // and leaves the tree in accepted(), so Cancel changes nothing.
        if (Shown[uChannel].pRow != nullptr) vecSuperseded.push_back(Shown[uChannel].pRow);
        Shown[uChannel].pRow = pRow;
        // The values are read back from the boxes rather than taken from the text, so accepted()
        // compares like with like: a stored -25 shows as -20, still equals -20 on OK, and counts
        // as untouched.
        Shown[uChannel].dLevel = pSpinLevel[uChannel]->value();
        Shown[uChannel].dDistance = pSpinDistance[uChannel]->value();
    } catch (...) {
        LogCurrentFailure('!', "clDialogSpeakerSetup::realize(): ");
    }
}

void clDialogSpeakerSetup::realize()
{
    Form.setupUi(this);
    // The position in these three arrays is the channel number used in the "channel" attribute, in
    // dGains and in the signal mappers, so all three must keep the same order: 0 is left, 3 is
    // LFE, 7 is side right.
    QSlider *const apSliders[kChannels] = {
        Form.horizontalSliderLevelLeft,     Form.horizontalSliderLevelRight,
        Form.horizontalSliderLevelCenter,   Form.horizontalSliderLevelLFE,
        Form.horizontalSliderLevelBackLeft, Form.horizontalSliderLevelBackRight,
        Form.horizontalSliderLevelSideLeft, Form.horizontalSliderLevelSideRight};
    QDoubleSpinBox *const apLevels[kChannels] = {
        Form.doubleSpinBoxLevelLeft,     Form.doubleSpinBoxLevelRight,
        Form.doubleSpinBoxLevelCenter,   Form.doubleSpinBoxLevelLFE,
        Form.doubleSpinBoxLevelBackLeft, Form.doubleSpinBoxLevelBackRight,
        Form.doubleSpinBoxLevelSideLeft, Form.doubleSpinBoxLevelSideRight};
    QDoubleSpinBox *const apDistances[kChannels] = {
        Form.doubleSpinBoxDistanceLeft,     Form.doubleSpinBoxDistanceRight,
        Form.doubleSpinBoxDistanceCenter,   Form.doubleSpinBoxDistanceLFE,
        Form.doubleSpinBoxDistanceBackLeft, Form.doubleSpinBoxDistanceBackRight,
        Form.doubleSpinBoxDistanceSideLeft, Form.doubleSpinBoxDistanceSideRight};
    for (int i = 0; i < kChannels; i++) {
        pSliderLevel[i] = apSliders[i];
        pSpinLevel[i] = apLevels[i];
        pSpinDistance[i] = apDistances[i];
        // A channel that gets no readable row keeps the form's default level as its gain, so the
        // whole array is defined before it is first sent.
        dGains[i] = pSpinLevel[i]->value();
    }

    if (XESpeakers != nullptr) {
        clString *pEnabled = nullptr;
        if (XESpeakers->TryGetAttribute(&pEnabled, "enabled")) {
            try {
                Form.checkBoxEnabled->setChecked(pEnabled->ToInt() != 0);
            } catch (...) {
                bEnabledUnshown = true;
                LogCurrentFailure('!', "clDialogSpeakerSetup::realize(): ");
            }
        }
        for (clXmlElement *pChild : XESpeakers->listElements)
            if (pChild->strName == "speaker") LoadRow(pChild);
    } else {
        g_LogFile.Log('!', "clDialogSpeakerSetup::realize(): no speakers element");
    }
    // Taken after loading, this is the state the user first sees; accepted() compares against it
    // to tell whether the box was changed.
    bEnabledRealized = Form.checkBoxEnabled->isChecked();

    // The mappers turn the signals of all channels into one slot call carrying the channel index.
    // They are connected only after the rows are loaded, so filling the controls sends nothing to
    // the engine.
    pMapperSlider = new QSignalMapper(this);
    pMapperLevel = new QSignalMapper(this);
    for (int i = 0; i < kChannels; i++) {
        pMapperSlider->setMapping(pSliderLevel[i], i);
        connect(pSliderLevel[i], &QSlider::valueChanged, pMapperSlider,
                static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
        pMapperLevel->setMapping(pSpinLevel[i], i);
        connect(pSpinLevel[i],
                static_cast<void (QDoubleSpinBox::*)(double)>(&QDoubleSpinBox::valueChanged),
                pMapperLevel, static_cast<void (QSignalMapper::*)()>(&QSignalMapper::map));
    }
    connect(pMapperSlider, &QSignalMapper::mappedInt, this, &clDialogSpeakerSetup::sliderChanged);
    connect(pMapperLevel, &QSignalMapper::mappedInt, this, &clDialogSpeakerSetup::valueChanged);
    connect(Form.checkBoxTestTone, &QCheckBox::stateChanged, this,
            &clDialogSpeakerSetup::stateChanged);
    connect(Form.buttonBox, &QDialogButtonBox::accepted, this, &clDialogSpeakerSetup::accepted);
}

void clDialogSpeakerSetup::SendGains()
{
    if (pEngine != nullptr) pEngine->SetChannelGains(dGains, kChannels);
}

// Position 7 becomes -3.5 dB. Setting the box can run valueChanged(), which computes position 7
// again; Qt signals only real changes, so the exchange ends there.
void clDialogSpeakerSetup::sliderChanged(int iChannel)
{
    if (iChannel < 0 || iChannel >= kChannels) return;
    const double dLevel = -0.5 * pSliderLevel[iChannel]->value();
    pSpinLevel[iChannel]->setValue(dLevel); // may run valueChanged(iChannel), nested
    dGains[iChannel] = dLevel;
    SendGains();
}

// Typing -3.3 with the slider at 10 moves it to 6, and the nested sliderChanged() then sets the
// box to -3.0.
void clDialogSpeakerSetup::valueChanged(int iChannel)
{
    if (iChannel < 0 || iChannel >= kChannels) return;
    const double dLevel = pSpinLevel[iChannel]->value();
    pSliderLevel[iChannel]->setValue(SliderFor(dLevel)); // may run sliderChanged, nested
    // The nested call may have put the box on the slider's 0.5 dB step: the
    // engine gets the level the box now shows.
    dGains[iChannel] = pSpinLevel[iChannel]->value();
    SendGains();
}

void clDialogSpeakerSetup::stateChanged(int iState)
{
    if (pEngine == nullptr) return;
    try {
        // The signal numbers run opposite to Qt's state values (partially checked is 1, checked is
        // 2), so iState cannot be passed straight through.
        switch (iState) {
        case Qt::Unchecked:
            pEngine->Stop();
            break;
        case Qt::PartiallyChecked:
            pEngine->PlayTestSignal(2);
            pEngine->SetChannelGains(dGains, kChannels);
            break;
        case Qt::Checked:
            pEngine->PlayTestSignal(1);
            pEngine->SetChannelGains(dGains, kChannels);
            break;
        default:
            break;
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogSpeakerSetup::stateChanged(): ");
    }
}

void clDialogSpeakerSetup::accepted()
{
    try {
        if (XESpeakers == nullptr) throw clException("no speakers element");
        const bool bEnabled = Form.checkBoxEnabled->isChecked();
        // An unreadable stored value stays unless the box was changed.
        if (!bEnabledUnshown || bEnabled != bEnabledRealized)
            XESpeakers->SetAttribute("enabled", bEnabled ? "1" : "0");
        // Earlier rows of a shown channel go: OK keeps one readable row per channel.
        for (clXmlElement *pRow : vecSuperseded) {
            // The row is detached before it is deleted, so the tree never holds a dangling
            // pointer.
            XESpeakers->RemoveElement(pRow);
            delete pRow;
        }
        // Emptying the list keeps a later call from deleting the same rows again.
        vecSuperseded.clear();
        for (int i = 0; i < kChannels; i++) {
            clXmlElement *pRow = Shown[i].pRow;
            const double dLevel = pSpinLevel[i]->value();
            const double dDistance = pSpinDistance[i]->value();
            // A channel without a row gets one even if its controls were not touched.
            if (pRow == nullptr) {
                pRow = new clXmlElement("speaker");
                pRow->SetAttribute("channel", std::to_string(i).c_str());
                XESpeakers->AddElement(pRow);
                Shown[i].pRow = pRow;
            } else {
                // Untouched: the stored text stays as it was (also beyond the box's range).
                if (dLevel == Shown[i].dLevel && dDistance == Shown[i].dDistance) continue;
            }
            // A new row has no attributes yet, so the count test makes it receive both values even
            // when they equal the remembered ones. On an existing row, changing only the distance
            // leaves the stored level text alone.
            if (dLevel != Shown[i].dLevel || pRow->mapAttributes.count("level") == 0)
                pRow->SetAttribute("level", SixDigits(dLevel).c_str());
            if (dDistance != Shown[i].dDistance || pRow->mapAttributes.count("distance") == 0)
                pRow->SetAttribute("distance", SixDigits(dDistance).c_str());
        }
    } catch (...) {
        LogCurrentFailure('!', "clDialogSpeakerSetup::accepted(): ");
    }
}
