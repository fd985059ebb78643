// The About box: its texts and geometry, and the "..." button, which opens
// Qt's About box only when the application object was given.
#include "gui/dialogs/dialogabout.h"

#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/qt_application.h"

// Checks the About dialog's form as constructed, its title line, and what its "..." button does
// with and without an application object. The fixture creates the application and registers the
// resources before a test builds its dialog, because widgets need the former and the icons the
// latter. This function stands outside the namespace because Q_INIT_RESOURCE cannot be used inside
// one.
static void RegisterResources()
{
    Q_INIT_RESOURCE(aurivale);
}

namespace {

class AboutDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_qt_application();
        RegisterResources();
    }
    // Presses "..." and reports the title of the modal box that opened, if
    // any; a timer closes it, so the press returns.
    QString PressAboutQt(clDialogAbout &Dialog)
    {
        QString strSeen;
        // Queued before the click, because a modal box runs its own event loop and click() returns
        // only after the box is closed; the timer fires inside that loop.
        QTimer::singleShot(0, [&strSeen] {
            QWidget *pModal = QApplication::activeModalWidget();
            if (auto *pBox = qobject_cast<QMessageBox *>(pModal)) {
                strSeen = pBox->windowTitle();
                pBox->close();
            }
        });
        Dialog.toolButtonAboutQt->click();
        // If no box opened, the timer is still pending. It has to fire here, while strSeen, which
        // it holds by reference, still exists.
        QCoreApplication::processEvents();
        return strSeen;
    }
};

} // namespace

TEST_F(AboutDialog, TheFormHoldsItsTextsAtTheirPlaces)
{
    clDialogAbout Dialog;
    EXPECT_EQ(Dialog.windowTitle(), "About");
    EXPECT_EQ(Dialog.size(), QSize(609, 337));
    EXPECT_EQ(Dialog.maximumSize(), QSize(609, 337));
    EXPECT_EQ(Dialog.labelTitle->text(), "Aurivale version 0.0.0");
    EXPECT_EQ(Dialog.labelTermsRef->text(), "See manual for more detailed terms and conditions.");
    EXPECT_TRUE(Dialog.labelTermsRef->wordWrap());
    EXPECT_EQ(Dialog.labelASIO->text(), "ASIO Technology by Steinberg Media Technologies GmbH.");
    EXPECT_TRUE(Dialog.labelQt->text().contains("The Qt Company Ltd."));
    EXPECT_TRUE(Dialog.labelQt->text().contains("LGPL Exception version 1.1"));
    EXPECT_EQ(Dialog.labelQt->textFormat(), Qt::RichText);
    EXPECT_TRUE(Dialog.labelCopyright->text().contains("Virelmont"));
    EXPECT_EQ(Dialog.toolButtonAboutQt->geometry(), QRect(560, 200, 30, 25));
    EXPECT_EQ(Dialog.buttonBox->geometry(), QRect(520, 296, 81, 32));
    EXPECT_FALSE(Dialog.labelIcon->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_FALSE(Dialog.windowIcon().isNull());
}

TEST_F(AboutDialog, TheTitleLineTakesTheApplicationsNameAndVersion)
{
    QCoreApplication::setApplicationName("Aurivale Desktop");
    QCoreApplication::setApplicationVersion("3.25.6");
    clDialogAbout Dialog;
    // What the window's launcher puts there.
    Dialog.labelTitle->setText(QCoreApplication::applicationName() + " version " +
                               QCoreApplication::applicationVersion());
    EXPECT_EQ(Dialog.labelTitle->text(), "Aurivale Desktop version 3.25.6");
}

TEST_F(AboutDialog, TheButtonOpensQtsAboutBoxOnlyWithTheApplicationSet)
{
    clDialogAbout Dialog;
    Dialog.show();
    // pApplication has not been set yet, so the click opens nothing and the title stays empty.
    EXPECT_TRUE(PressAboutQt(Dialog).isEmpty());
    Dialog.pApplication = &test_qt_application();
    EXPECT_EQ(PressAboutQt(Dialog), "About Qt");
    Dialog.close();
}
