// Pictures of the speaker set-up, matrix pipeline and ASIO channel mapping
// dialogs as a listener sees them: shown on the X display, grabbed from what
// the X server shows, saved under the build tree's "screenshots/" and checked
// not to be blank. Without an X server (the sanitizer builds run this program
// offscreen) the dialog's own rendering is taken instead.
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include "engine/aurivaleengine.h"
#include "foundation/xml.h"
#include "gui/dialogs/dialogasiomapping.h"
#include "gui/dialogs/dialogmatrix.h"
#include "gui/dialogs/dialogspeakersetup.h"
#include "outputs/Win/ASIO/asiominiengine.h"
#include "platform/asio/test_hooks.h"
#include "tests/support/dialog_pictures.h"
#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"

static void RegisterResources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

// An engine whose output is an ASIO output on the first registered driver.
class clASIOEngine : public clAurivaleEngine {
public:
    clASIOEngine(clXmlElement *pEngineSettings, clXmlElement *pASIOSettings)
        : clAurivaleEngine(pEngineSettings)
    {
        AEngine = new clASIOMiniEngine(pASIOSettings);
        AEngine->Initialize(clString(), 2, 0);
    }
};

class ChannelDialogsScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        RegisterResources();
    }
};

} // namespace

TEST_F(ChannelDialogsScreens, SpeakerSetup)
{
    clXmlElement Element("speakers");
    Element.ParseString("<speakers enabled=\"1\">"
                        "<speaker channel=\"0\" level=\"-1.5\" distance=\"250\"/>"
                        "<speaker channel=\"1\" level=\"-3\" distance=\"262.5\"/>"
                        "<speaker channel=\"3\" level=\"-10\" distance=\"120\"/></speakers>");
    clDialogSpeakerSetup Dialog;
    Dialog.XESpeakers = &Element;
    Dialog.realize();
    const QImage Picture = show_dialog_picture(Dialog, "dialog_speaker_setup");
    EXPECT_EQ(Picture.size(), QSize(393, 658) * Dialog.devicePixelRatioF());
    EXPECT_GT(colour_count(Picture), 8);
}

TEST_F(ChannelDialogsScreens, MatrixPipeline)
{
    clXmlElement Matrix("matrix");
    Matrix.ParseString("<matrix enabled=\"1\">"
                       "<pipeline channel=\"0\" source=\"0\" mixdown=\"0\" gain=\"-3\" "
                       "process=\"/home/listener/ir/left.wav\"/>"
                       "<pipeline channel=\"1\" source=\"1\" mixdown=\"1\" gain=\"L0.5\" "
                       "process=\"\"/></matrix>");
    clXmlElement Convolution("convolution");
    clDialogMatrix Dialog;
    Dialog.XEMatrix = &Matrix;
    Dialog.XEConvolution = &Convolution;
    Dialog.realize();
    const QImage Picture = show_dialog_picture(Dialog, "dialog_matrix_pipeline");
    EXPECT_GT(colour_count(Picture), 8);
}

TEST_F(ChannelDialogsScreens, ASIOMapping)
{
    asio_test::ClearRegistry();
    clLoopbackScript Script;
    Script.strName = "Studio";
    Script.iOutputs = 4;
    Script.vecOutputNames = {"Analog 1", "Analog 2", "Sortie \xE9", "Digital"};
    asio_test::RegisterDriver(Script);
    clXmlElement EngineSettings("engine");
    clXmlElement DriverSettings("asio");
    DriverSettings.SetAttribute("device", "");
    {
        clASIOEngine Engine(&EngineSettings, &DriverSettings);
        clXmlElement Element("asio");
        Element.ParseString("<asio use_map=\"1\"><channel src=\"2\" dst=\"3\"/></asio>");
        clDialogASIOmapping Dialog;
        Dialog.XEASIO = &Element;
        Dialog.pEngine = &Engine;
        Dialog.realize();
        Dialog.pEngine = nullptr;
        const QImage Picture = show_dialog_picture(Dialog, "dialog_asio_mapping");
        EXPECT_GT(colour_count(Picture), 8);
    }
    asio_test::RestoreRegistry();
}
