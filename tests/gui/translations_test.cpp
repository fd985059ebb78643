// The start-up's translation helpers with the program's own "translations"
// folder: none, a damaged file, and a good one for the test locale.
#include "gui/translations.h"

#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "gui/qmlmodel/playermodel.h"
#include "tests/support/qt_application.h"

namespace {

// The test locale, chosen before the application reads the system locale.
const bool g_bGermanLocale = [] {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // Evaluated while the program's static objects are set up, so the variable is in place before
    // test_qt_application() runs; setting it later could leave an application that has already
    // read another locale.
    return true;
}();

// A translation file for German made with lrelease: in the context
// "clPlayerModel", "Unknown" reads "Unbekannt".
const unsigned char kGermanQm[] = {
    0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95, 0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd,
    0xa7, 0x00, 0x00, 0x00, 0x05, 0x64, 0x65, 0x5f, 0x44, 0x45, 0x42, 0x00, 0x00, 0x00, 0x08, 0x0c,
    0x52, 0x56, 0x8e, 0x00, 0x00, 0x00, 0x00, 0x69, 0x00, 0x00, 0x00, 0x3b, 0x03, 0x00, 0x00, 0x00,
    0x12, 0x00, 0x55, 0x00, 0x6e, 0x00, 0x62, 0x00, 0x65, 0x00, 0x6b, 0x00, 0x61, 0x00, 0x6e, 0x00,
    0x6e, 0x00, 0x74, 0x08, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07, 0x55, 0x6e, 0x6b,
    0x6e, 0x6f, 0x77, 0x6e, 0x07, 0x00, 0x00, 0x00, 0x0d, 0x63, 0x6c, 0x50, 0x6c, 0x61, 0x79, 0x65,
    0x72, 0x4d, 0x6f, 0x64, 0x65, 0x6c, 0x01, 0x88, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01};

// Shared by RecordQtMessage, which appends, and Logged, which searches. It outlives each fixture
// object, so SetUp empties it.
std::vector<std::string> g_vecQtMessages;

void RecordQtMessage(QtMsgType, const QMessageLogContext &, const QString &strMessage)
{
    g_vecQtMessages.push_back(strMessage.toStdString());
}

// A working folder of its own, with or without a "translations" folder.
class Translations : public ::testing::Test {
protected:
    // The old working folder is saved before the change to the temporary one, and the message
    // handler goes in last, so that only messages from the test body are recorded.
    void SetUp() override
    {
        ASSERT_TRUE(g_bGermanLocale);
        test_qt_application();
        // getcwd returns the buffer itself on success and null on failure, so this also fails for
        // a path longer than the buffer.
        ASSERT_EQ(::getcwd(szOldCwd, sizeof(szOldCwd)), szOldCwd);
        ASSERT_EQ(::chdir(Dir.Path().c_str()), 0);
        g_vecQtMessages.clear();
        qInstallMessageHandler(RecordQtMessage);
    }
    void TearDown() override
    {
        qInstallMessageHandler(nullptr);
        // A translator left as a child of the application would outlive the test and still turn
        // "Unknown" into "Unbekannt" in the next one. findChildren returns its own list, so
        // deleting inside the loop is fine.
        for (QTranslator *pTranslator : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(pTranslator);
            delete pTranslator;
        }
        EXPECT_EQ(::chdir(szOldCwd), 0);
    }
    // May be called repeatedly: from the second call on mkdir fails because the folder exists, and
    // the file is simply written anew.
    void WriteTranslation(const std::string &strBytes)
    {
        ::mkdir((Dir / "translations").c_str(), 0700);
        TempDir::WriteBytes(Dir / "translations/aurivale_de.qm", strBytes);
    }
    // Compares whole messages, not parts of them.
    bool Logged(const std::string &strText) const
    {
        for (const std::string &strMessage : g_vecQtMessages)
            if (strMessage == strText) return true;
        return false;
    }

    TempDir Dir;
    char szOldCwd[4096] = {};
};

} // namespace

TEST_F(Translations, MissingOrDamagedFilesInstallNothing)
{
    // No "translations" folder exists yet, so this is the case of the missing file.
    EXPECT_FALSE(loadAppTranslation());
    // The length is given explicitly because the data holds zero bytes, at which a plain C string
    // would end.
    const std::string strGood(reinterpret_cast<const char *>(kGermanQm), sizeof(kGermanQm));
    // Empty, of another kind, and a bare header without messages.
    for (const std::string &strBad :
         {std::string(), std::string("not a translation"), strGood.substr(0, 16)}) {
        // The sizes 0, 17 and 16 tell the three cases apart in a failure report.
        SCOPED_TRACE(strBad.size());
        WriteTranslation(strBad);
        EXPECT_FALSE(loadAppTranslation());
    }
    EXPECT_TRUE(qApp->findChildren<QTranslator *>().isEmpty());
    EXPECT_FALSE(Logged("application translation loaded"));
    clPlayerModel Model;
    Model.setTransports({{QString(), {}}});
    // The source text in row 0 shows from the model's side that no translator is active.
    auto *pArtists = qobject_cast<QAbstractItemModel *>(Model.artists());
    EXPECT_EQ(pArtists->data(pArtists->index(0, 0), Qt::UserRole).toString(), "Unknown");
}

TEST_F(Translations, TheTestLocalesFileIsLoadedAndInstalled)
{
    // Needs the handler that SetUp installed, since the line is checked through the recorded
    // messages.
    logLocale();
    EXPECT_TRUE(Logged("locale=de_DE, country=Germany, language=German"));
    WriteTranslation(std::string(reinterpret_cast<const char *>(kGermanQm), sizeof(kGermanQm)));
    ASSERT_TRUE(loadAppTranslation());
    EXPECT_TRUE(Logged("application translation loaded"));
    clPlayerModel Model;
    Model.setTransports({{QString(), {}}});
    auto *pArtists = qobject_cast<QAbstractItemModel *>(Model.artists());
    EXPECT_EQ(pArtists->data(pArtists->index(0, 0), Qt::UserRole).toString(), "Unbekannt");
}
