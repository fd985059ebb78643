// Pictures of the DSD settings, convolution and About dialogs as a listener
// sees them: shown on the X display, grabbed from what the X server shows,
// saved under the build tree's "screenshots/" and checked not to be blank.
// Without an X server (the sanitizer builds run this program offscreen) the
// dialog's own rendering is taken instead.
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include "foundation/xml.h"
#include "gui/dialogs/dialogabout.h"
#include "gui/dialogs/dialogconvolution.h"
#include "gui/dialogs/dialogdsdsettings.h"
#include "tests/support/dialog_pictures.h"
#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"

static void RegisterResources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

class SettingDialogsScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        RegisterResources();
    }
};

} // namespace

TEST_F(SettingDialogsScreens, DSDSettings)
{
    clXmlElement Root("settings");
    Root.ParseString("<settings><engine pdm_conv=\"3\" pdm_filt=\"7\" dsd_6db=\"1\" "
                     "sdm_integrator=\"2\"/></settings>");
    clDialogDSDsettings Dialog;
    Dialog.XEConfig = &Root;
    Dialog.realize();
    const QImage Picture = show_dialog_picture(Dialog, "dialog_dsd_settings");
    EXPECT_EQ(Picture.size(), QSize(354, 145) * Dialog.devicePixelRatioF());
    EXPECT_GT(colour_count(Picture), 8);
}

TEST_F(SettingDialogsScreens, Convolution)
{
    clXmlElement Element("convolution");
    Element.ParseString("<convolution enabled=\"1\" engine=\"0\" gain_comp=\"-3.5\">"
                        "<impulse channel=\"0\" wav=\"/home/listener/ir/room-left.wav\"/>"
                        "<impulse channel=\"1\" wav=\"/home/listener/ir/room-right.wav\"/>"
                        "</convolution>");
    clDialogConvolution Dialog;
    Dialog.XEConvolution = &Element;
    Dialog.realize();
    Dialog.lineEditIRgain->setText("-0.0412 dB");
    const QImage Picture = show_dialog_picture(Dialog, "dialog_convolution");
    EXPECT_EQ(Picture.size(), QSize(793, 409) * Dialog.devicePixelRatioF());
    EXPECT_GT(colour_count(Picture), 8);
}

TEST_F(SettingDialogsScreens, About)
{
    clDialogAbout Dialog;
    Dialog.labelTitle->setText("Aurivale Desktop version 3.25.6");
    const QImage Picture = show_dialog_picture(Dialog, "dialog_about");
    EXPECT_EQ(Picture.size(), QSize(609, 337) * Dialog.devicePixelRatioF());
    EXPECT_GT(colour_count(Picture), 8);
}
