#pragma once
// clDialogConvolution: the modal "Convolution" dialog that edits the settings
// element "convolution": on/off, the convolution engine, the high-frequency
// expansion, the gain compensation and the impulse-response file of each of
// the eight output channels 0 Left ... 7 Right side. A chosen file is read
// once to check that it is a mono wave file and to show its gain at 0 Hz.
//
// OK rewrites the four attributes and the rows ("impulse") of channels 0-7
// only: rows of the other channels, rows the dialog could not read and
// attributes it does not know stay. A stored value that does not parse or
// cannot be shown as it stands is logged, leaves its control at the default
// and is kept by OK unless the listener changed that control.
#include <QDialog>
#include <QLineEdit>
#include <QSettings>
#include <QSignalMapper>
#include <QString>

#include <vector>

#include "foundation/xml.h"
#include "ui_dialogconvolution.h"

class clDialogConvolution : public QDialog, public Ui::dialogConvolution {
    Q_OBJECT

public:
    static constexpr int kChannels = 8;

    explicit clDialogConvolution(QWidget *pParent = nullptr);
    // Deletes pMapper.
    ~clDialogConvolution() override;

    // Builds the form, fills it from XEConvolution (failures logged with '!',
    // the dialog opens all the same), connects the Browse buttons and OK, and
    // opens the Qt settings group "ConvolutionDialog". Call once, after
    // setting XEConvolution.
    void realize();
    // Reads the file at strPath (UTF-8 POSIX path) once: a file that is not
    // mono, or whose samples are not 2, 3, 4 or 8 bytes wide, raises a warning
    // box; otherwise lineEditIRgain shows 20 log10 of the samples' sum, in dB.
    // A file that cannot be opened or read is logged with '#' only.
    void checkWaveFile(const QString &strPath);

    // The element edited; not owned. Set before realize.
    clXmlElement *XEConvolution = nullptr;
    // The file line edits by channel number.
    QLineEdit *pLineEditIR[kChannels] = {};
    // The Browse buttons to their channel numbers; owned.
    QSignalMapper *pMapper = nullptr;
    // Organisation "Virelmont", application "Aurivale Desktop", group
    // "ConvolutionDialog"; a child of the dialog.
    QSettings *pSettings = nullptr;

public slots:
    // Lets the listener choose channel iChannel's impulse file (starting in
    // "ImpulseDir", which then keeps the chosen file's canonical folder),
    // checks it and puts its path into the channel's row.
    void clickedBrowse(int iChannel);
    // Writes the form back into XEConvolution.
    void accepted();

private:
    enum eAttribute { kEnabled, kExpandHF, kEngine, kGainComp, kAttributeCount };
    bool bUnshown[kAttributeCount] = {};
    // What realize left in each control: check state, combo index or value.
    double dRealized[kAttributeCount] = {};
    // The row each channel shows (the last readable one), or null.
    clXmlElement *pShownRow[kChannels] = {};
    // Readable rows that a later row of the same channel replaced.
    std::vector<clXmlElement *> vecSuperseded;

    double ControlState(eAttribute eWhich) const;
    void LoadAttribute(eAttribute eWhich);
    void LoadRow(clXmlElement *pRow);
};
