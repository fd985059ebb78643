// Draws the full-screen scene's two backgrounds (a vertical gradient from the
// palette's high tone through its low tone into the panes' near-black) as
// JPEG into the folder given as the argument. Built and run by hand:
//   g++ -std=c++17 -fPIC scripts/draw-qml-backgrounds.cpp $(pkg-config --cflags --libs Qt5Gui) \
//       -o /tmp/draw && /tmp/draw gui/qml/images
// Its output is committed; the build never runs it.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    const struct {
        int iWidth;
        int iHeight;
        const char *cpName;
    } aPictures[] = {{1280, 768, "/background.jpg"}, {1920, 1080, "/background-hd.jpg"}};
    for (const auto &P : aPictures) {
        QImage Picture(P.iWidth, P.iHeight, QImage::Format_RGB32);
        QPainter Painter(&Picture);
        QLinearGradient Gradient(0, 0, 0, P.iHeight);
        Gradient.setColorAt(0.0, QColor("#737B7F"));
        Gradient.setColorAt(0.5, QColor("#5A6266"));
        Gradient.setColorAt(1.0, QColor("#19191a"));
        Painter.fillRect(Picture.rect(), Gradient);
        Painter.end();
        if (!Picture.save(QString(argv[1]) + P.cpName, "JPG", 90)) return 1;
    }
    return 0;
}
