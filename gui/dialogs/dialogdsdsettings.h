#pragma once
// clDialogDSDsettings: the modal "DSDIFF/DSF settings" dialog that edits how
// the engine converts DSD material: the five attributes "pdm_conv",
// "pdm_filt", "direct_sdm", "dsd_6db" and "sdm_integrator" of the settings
// element "engine". It changes only the in-memory tree, and only on OK.
//
// Each attribute is read on its own: one that does not parse or matches no
// entry is logged and leaves only its own control at its default, and OK
// then keeps the stored text unless the listener changed that control.
#include <QDialog>

#include "foundation/xml.h"
#include "ui_dialogdsdsettings.h"

class clDialogDSDsettings : public QDialog, public Ui::dialogDSDsettings {
    Q_OBJECT

public:
    explicit clDialogDSDsettings(QWidget *pParent = nullptr);
    ~clDialogDSDsettings() override;

    // Builds the form, fills the three lists, loads the controls from
    // XEConfig's "engine" (failures logged with '!', the dialog opens all the
    // same) and connects OK to accepted(). Call once, after setting XEConfig.
    void realize();

    // The settings root; not owned. Set before realize.
    clXmlElement *XEConfig = nullptr;

public slots:
    // Writes the controls into "engine" (created when missing); the element's
    // other attributes stay.
    void accepted();

private:
    // The five attributes in a fixed order, for the keep-what-was-not-shown rule.
    enum eAttribute { kConv, kFilt, kDirect, kGain, kIntegrator, kAttributeCount };
    // A present value the dialog could not show: kept by OK unless its control changed.
    bool bUnshown[kAttributeCount] = {};
    // What realize left in each control (combo index, or 1/0 for a check box).
    int iRealized[kAttributeCount] = {};

    int ControlState(eAttribute eWhich) const;
    void LoadAttribute(clXmlElement &Engine, eAttribute eWhich);
};
