#pragma once
// Pictures of a dialog as a listener sees it: on an X display what the X
// server shows of its window, offscreen (the sanitizer builds) the dialog's
// own rendering; and a measure that a picture is not blank.
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/screenshot.h"

inline bool on_x_display()
{
    return QGuiApplication::platformName() == "xcb";
}

// Shows the dialog, waits until it is on the screen, and saves (under the
// name) and returns what the display shows of it.
inline QImage show_dialog_picture(QDialog &Dialog, const QString &strName)
{
    Dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Dialog, 5000));
    QTest::qWait(200);
    const QImage Picture = on_x_display() ? Dialog.screen()->grabWindow(Dialog.winId()).toImage()
                                          : Dialog.grab().toImage();
    EXPECT_TRUE(Picture.save(screenshot_path(strName), "PNG"));
    return Picture;
}

// How many colours every second pixel of every second row holds.
inline int colour_count(const QImage &Picture)
{
    QSet<QRgb> setColours;
    for (int y = 0; y < Picture.height(); y += 2)
        for (int x = 0; x < Picture.width(); x += 2)
            setColours.insert(Picture.pixel(x, y) & 0xFFFFFF);
    return setColours.size();
}
