// The settings dialog: its lists, reading and writing the settings tree, and
// the device lists of the output back-ends.
#include "gui/dialogs/dialogsettings.h"

#include "outputs/miniengine.h"

clDialogSettings::clDialogSettings(QWidget *pParent, const clString &strNewBackend,
                                   clXmlElement *pNewConfig, clXmlElement *pNewEngine,
                                   clMiniEngine *pNewDeviceEngine)
    : QDialog(pParent), strBackend(strNewBackend), XEConfig(pNewConfig), XEEngine(pNewEngine),
      pDeviceEngine(pNewDeviceEngine)
{
}

clDialogSettings::~clDialogSettings()
{
    delete pDeviceEngine;
}

void clDialogSettings::realize()
{
    setupUi(this);
}

void clDialogSettings::updateDevices() {}

void clDialogSettings::setNetworkPause(unsigned int) {}

void clDialogSettings::changedBackend(int) {}

void clDialogSettings::changedPackSDM(int) {}

void clDialogSettings::accepted() {}
