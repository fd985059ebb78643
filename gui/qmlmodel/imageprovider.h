#pragma once
// clImageProvider: the full-screen view's image provider "track": every image
// id gives the window's current cover, scaled to fit the asked size (256 x 256
// without one) and centred; a green picture while there is no cover.
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>

class clImageProvider : public QQuickImageProvider {
public:
    clImageProvider();
    ~clImageProvider() override;

    QImage requestImage(const QString &strId, QSize *pSize, const QSize &RequestedSize) override;
    // A new cover; the cached scaled copy is dropped. Nothing is emitted.
    void setImage(QImage imgNew);

private:
    QSize scaledSize{-1, -1};
    QImage image;
    QImage scaledImage;
};
