// Pictures of the settings dialog with each back-end selected, as X shows
// them: WASAPI on the capture endpoint, ASIO on the loopback driver, and the
// two network back-ends with a simulated endpoint's devices. The cases run in
// a forked child inside private network namespaces (the parent starts no Qt;
// the child still reaches the X server through its socket file). Without an X
// server (the sanitizer builds run this program offscreen) the dialog's own
// rendering is taken instead.
#include "gui/dialogs/dialogsettings.h"

#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/xml.h"
#include "gui/opticaldrives.h"
#include "platform/asio/test_hooks.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/dialog_pictures.h"
#include "tests/support/endpoint_network.h"
#include "tests/support/net_fixture.h"
#include "tests/support/qt_application.h"
#include "tests/support/screenshot.h"
#include "tests/support/sim_endpoint.h"
#include "tests/support/sim_endpoint_setup.h"

static void RegisterResources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

const char *const kTree =
    "<settings><engine type=\"%1\" channels=\"2\" volume_min=\"-50\" volume_limit=\"0\" "
    "multicore=\"auto\" cuda=\"0\" auto_family=\"1\">"
    "<defaults filter=\"21\" dither=\"7\" samplerate=\"384000\" oversampling=\"22\" "
    "modulator=\"7\" bitrate=\"12288000\"/>"
    "<wasapi endpoint=\"capture\" period_time=\"20\" dac_bits=\"24\"/>"
    "<asio device=\"Loopback\" channel_offset=\"2\" pdm_div=\"1\"/>"
    "<network ipv6=\"0\" mcast_interface=\"*\" address=\"Living room\" device=\"hw:0\" "
    "pack_sdm=\"1\" dualwire=\"0\"/>"
    "</engine><log enabled=\"1\"/><interface full_screen=\"0\" verbose_fs=\"1\"/></settings>";

} // namespace

TEST(SettingsDialogScreens, EachBackendSelected)
{
    OnEndpointNetwork([&](EndpointNetwork &Side) {
        test_qt_application();
        RegisterResources();
        TestEndpointKey Key;
        TempDir Drives;
        TempDir::WriteBytes(Drives / "sr0", "");
        setOpticalDriveFolder(clString(Drives.Path()));
        wasapi_test_reset();
        wasapi_test_hide(true, false);
        asio_test::RestoreRegistry();
        clDialogSettings::setNetworkPause(10);
        const char *const kDevices = "<device id=\"hw:0\" description=\"USB DAC\"/>"
                                     "<device id=\"hw:1\" description=\"Headphone amplifier\"/>";
        auto pIPv4 = MakeEndpoint(
            Side, false,
            [] {
                SimEndpoint::Discovery Discovery;
                Discovery.strName = "Living room";
                return Discovery;
            }(),
            DevicesScript(kDevices));
        auto pIPv6 = MakeEndpoint(
            Side, true,
            [] {
                SimEndpoint::Discovery Discovery;
                Discovery.strName = "Living room";
                return Discovery;
            }(),
            DevicesScript(kDevices));

        const struct {
            const char *cpType;
            const char *cpPicture;
            const char *cpDevice; // the device shown
        } aCases[] = {{"wasapi", "dialog_settings_wasapi", "Capture endpoint"},
                      {"asio", "dialog_settings_asio", "Loopback"},
                      {"network", "dialog_settings_network", "Living room: USB DAC"},
                      {"network6", "dialog_settings_network6", "Living room: USB DAC"}};
        for (const auto &Case : aCases) {
            SCOPED_TRACE(Case.cpType);
            clXmlElement Root;
            Root.ParseString(QString(kTree).arg(Case.cpType).toUtf8().constData());
            clDialogSettings Dialog(nullptr, clString(Case.cpType), &Root);
            Dialog.realize();
            EXPECT_EQ(Dialog.comboBoxDevice->currentText(), Case.cpDevice);
            Dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog, 5000));
            QTest::qWait(200);
            const bool bOnX = QGuiApplication::platformName() == "xcb";
            const QImage Picture = bOnX ? Dialog.screen()->grabWindow(Dialog.winId()).toImage()
                                        : Dialog.grab().toImage();
            ASSERT_TRUE(Picture.save(screenshot_path(Case.cpPicture), "PNG"));
            EXPECT_EQ(Picture.size(), QSize(361, 618) * Dialog.devicePixelRatioF());
            EXPECT_GT(colour_count(Picture), 8);
            Dialog.reject();
        }
        setOpticalDriveFolder(clString());
        clDialogSettings::setNetworkPause(250);
    });
}
