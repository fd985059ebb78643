#pragma once
// clImageItem: the QML type "ImageItem" 2.0 of "com.virelmont.aurivale", a
// painted item that shows its picture scaled to fit and centred on black,
// rescaling only when the picture or the item's whole-pixel size changes.
#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>

class clImageItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ getImage WRITE setImage NOTIFY imageChanged)
public:
    explicit clImageItem(QQuickItem *pParent = nullptr);
    ~clImageItem() override;

    QImage getImage() const { return image; }
    // Stores the picture (also an equal one), drops the cached copy, repaints
    // and emits imageChanged.
    void setImage(QImage imgNew);
    void paint(QPainter *pPainter) override;

signals:
    void imageChanged();

private:
    QSize scaledSize{-1, -1};
    QImage image;
    QImage scaledImage;
};
