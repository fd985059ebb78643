// The track image provider: the cover and its cached scaled copy.
#include "gui/qmlmodel/imageprovider.h"

#include "gui/qmlmodel/scaledimage.h"

// Answers picture requests from one stored cover and keeps a single scaled copy beside it, for the
// size last asked, so a repeated request of the same size can reuse it until setImage drops it.
clImageProvider::clImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

clImageProvider::~clImageProvider() = default;

QImage clImageProvider::requestImage(const QString &, QSize *pSize, const QSize &RequestedSize)
{
    // Both sides must be positive: a request for 300 x 0 counts as no size and gives 256 x 256.
    const QSize Target =
        (RequestedSize.width() > 0 && RequestedSize.height() > 0) ? RequestedSize : QSize(256, 256);
    if (image.isNull()) {
        QImage imgEmpty(Target, QImage::Format_ARGB32);
        imgEmpty.fill(Qt::green);
        if (pSize != nullptr) *pSize = Target;
        return imgEmpty;
    }
    cover_scaled_copy(image, Target, scaledSize, scaledImage);
    if (pSize != nullptr) *pSize = scaledSize;
    return scaledImage;
}

void clImageProvider::setImage(QImage imgNew)
{
    image = imgNew;
    scaledSize = QSize(-1, -1);
    scaledImage = QImage();
}
