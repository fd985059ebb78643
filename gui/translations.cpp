// The start-up's translation helpers: Qt's locale-based search for the
// application's and Qt's own ".qm" files.
#include "gui/translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtDebug>

void logLocale()
{
    const QLocale Locale = QLocale::system();
    qDebug("locale=%s, country=%s, language=%s", Locale.name().toLatin1().constData(),
           QLocale::countryToString(Locale.country()).toLatin1().constData(),
           QLocale::languageToString(Locale.language()).toLatin1().constData());
}

bool loadAppTranslation()
{
    QTranslator *pTranslator = new QTranslator(qApp);
    // A catalogue without messages counts as missing.
    if (!pTranslator->load(QLocale::system(), "aurivale", "_", "translations") ||
        pTranslator->isEmpty()) {
        delete pTranslator;
        return false;
    }
    qDebug("application translation loaded");
    QCoreApplication::installTranslator(pTranslator);
    return true;
}

void loadSystemTranslation()
{
    // The translator that loads nothing stays a child of the application.
    QTranslator *pTranslator = new QTranslator(qApp);
    const QString strQtFolder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (pTranslator->load(QLocale::system(), "qt", "_", strQtFolder)) {
        qDebug("system translation loaded from: %s", strQtFolder.toUtf8().constData());
    } else if (pTranslator->load(QLocale::system(), "qt", "_", "translations")) {
        qDebug("system translation loaded");
    } else {
        return;
    }
    QCoreApplication::installTranslator(pTranslator);
}
