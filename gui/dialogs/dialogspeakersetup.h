#pragma once
// clDialogSpeakerSetup: the modal "Speaker setup" dialog that edits the
// settings element "speakers": multichannel speaker processing on or off and,
// for the eight channels 0 Left ... 7 Right side, a level trim (0 to -20 dB in
// 0.5 dB steps) and a speaker distance (0 to 1000 cm). Level changes and the
// three-state "Test tone" box act at once on the engine the launcher hands it
// (pEngine; skipped when there is none); distances act only through the saved
// settings.
//
// The levels handed to the engine are always the ones the boxes show. OK
// updates the shown row of each channel 0-7 in place (appending a row for a
// channel that had none): a stored level or distance the boxes could not show
// as it stands is kept unless the listener changed that control. Rows of the
// other channels, rows the dialog could not read and attributes it does not
// know stay.
#include <QDialog>
#include <QDoubleSpinBox>
#include <QSignalMapper>
#include <QSlider>

#include <vector>

#include "foundation/xml.h"
#include "ui_dialogspeakersetup.h"

class clAurivaleEngine;

class clDialogSpeakerSetup : public QDialog {
    Q_OBJECT

public:
    static constexpr int kChannels = 8;

    explicit clDialogSpeakerSetup(QWidget *pParent = nullptr);
    // Deletes the two mappers.
    ~clDialogSpeakerSetup() override;

    // Builds the form, fills it from XESpeakers (failures logged with '!', the
    // dialog opens all the same) and then connects the signals, so that
    // filling calls nothing. Call once, after setting XESpeakers.
    void realize();

    Ui::dialogSpeakerSetup Form;
    // The level in dB last handed to the engine, by channel.
    double dGains[kChannels] = {};
    // The element edited; not owned. Set before realize.
    clXmlElement *XESpeakers = nullptr;
    // The engine the levels and the test tone act on (null for none); not
    // owned. Set before realize.
    clAurivaleEngine *pEngine = nullptr;
    QSlider *pSliderLevel[kChannels] = {};
    QDoubleSpinBox *pSpinLevel[kChannels] = {};
    QDoubleSpinBox *pSpinDistance[kChannels] = {};
    QSignalMapper *pMapperSlider = nullptr;
    QSignalMapper *pMapperLevel = nullptr;

public slots:
    // The channel's slider moved: its box follows and the engine gets the level.
    void sliderChanged(int iChannel);
    // The channel's level box changed: its slider follows and the engine gets the level.
    void valueChanged(int iChannel);
    // The test-tone box: 0 stops, 1 rotating pink noise, 2 pink noise on all channels.
    void stateChanged(int iState);
    // Writes the form back into XESpeakers.
    void accepted();

private:
    // What realize read for a channel: its row and the values the boxes got.
    struct clShown {
        clXmlElement *pRow = nullptr;
        double dLevel = 0; // the box's value after realize
        double dDistance = 0;
    };
    clShown Shown[kChannels];
    bool bEnabledUnshown = false;
    bool bEnabledRealized = false;
    // Readable rows that a later row of the same channel replaced.
    std::vector<clXmlElement *> vecSuperseded;

    void LoadRow(clXmlElement *pRow);
    void SendGains();
};
