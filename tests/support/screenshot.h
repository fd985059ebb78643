#pragma once
// Pictures of what a test shows, saved as PNG under the build tree's
// "screenshots/" folder: a widget's own rendering, or the whole X screen (a
// QML window shows only there: offscreen, the software back end grabs an
// empty picture, so those tests run under xvfb-run with QT_QPA_PLATFORM=xcb).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

// The file a picture of that name goes to; the folder is created.
inline QString screenshot_path(const QString &strName)
{
    const QString strFolder = QStringLiteral(AURIVALE_SCREENSHOT_DIR);
    QDir().mkpath(strFolder);
    return strFolder + "/" + strName + ".png";
}

// The widget as it renders itself; false when nothing could be saved.
inline bool save_widget_screenshot(QWidget &Widget, const QString &strName)
{
    const QPixmap Picture = Widget.grab();
    return !Picture.isNull() && Picture.save(screenshot_path(strName), "PNG");
}

// The primary screen's picture (what an X server shows), whole or the given
// rectangle of it; null when the platform gives none.
inline QImage screen_picture(const QRect &Area = QRect())
{
    QScreen *pScreen = QGuiApplication::primaryScreen();
    if (pScreen == nullptr) return QImage();
    if (Area.isNull()) return pScreen->grabWindow(0).toImage();
    return pScreen->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height()).toImage();
}

inline bool save_screen_screenshot(const QString &strName, const QRect &Area = QRect())
{
    const QImage Picture = screen_picture(Area);
    return !Picture.isNull() && Picture.save(screenshot_path(strName), "PNG");
}
