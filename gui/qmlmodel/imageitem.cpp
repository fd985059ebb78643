// The image item: the picture, its cached scaled copy and the paint.
#include "gui/qmlmodel/imageitem.h"

#include <QPainter>

#include "gui/qmlmodel/scaledimage.h"

// Setting a picture and scaling it are separate steps: setImage stores the picture and marks the
// cached copy stale, and the next paint has cover_scaled_copy bring that copy up to the item's
// size, then draws it over the whole item.
clImageItem::clImageItem(QQuickItem *pParent) : QQuickPaintedItem(pParent)
{
    setFlag(QQuickItem::ItemHasContents, true);
    setClip(true);
    setAntialiasing(true);
    setFillColor(Qt::black);
    setContentsSize(QSize(256, 256));
}

clImageItem::~clImageItem() = default;

void clImageItem::setImage(QImage imgNew)
{
    image = imgNew;
    // A size that cannot match a real one, so the copy made for the old picture does not count as
    // current.
    scaledSize = QSize(-1, -1);
    scaledImage = QImage();
    update(QRect());
    emit imageChanged();
}

void clImageItem::paint(QPainter *pPainter)
{
    const int iWidth = static_cast<int>(width());
    const int iHeight = static_cast<int>(height());
    if (image.isNull()) {
        pPainter->fillRect(0, 0, iWidth, iHeight, Qt::black);
        return;
    }
    cover_scaled_copy(image, QSize(iWidth, iHeight), scaledSize, scaledImage);
    pPainter->drawImage(QRectF(0, 0, iWidth, iHeight), scaledImage,
                        QRectF(0, 0, scaledImage.width(), scaledImage.height()));
}
