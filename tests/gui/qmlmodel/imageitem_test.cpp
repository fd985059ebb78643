// The image item: the black stand-in, the centred scaled copy, the cache kept
// per whole-pixel size; and a QML scene holding the item and an Image served
// by the track image provider.
#include "gui/qmlmodel/imageitem.h"

#include <QFile>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/qmlmodel/imageprovider.h"
#include "gui/startup.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

namespace {

// Creates the application once for the whole suite, before the first item, since Qt Quick items
// and painting rely on it.
class ImageItem : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_qt_application(); }
};

// A paint device that records every picture drawn on it (with its target
// rectangle) instead of drawing it.
class clDrawRecorder : public QPaintDevice {
public:
    // Picture shares its data with the image that was drawn, as copies of a QImage do. It
    // therefore keeps the same cacheKey, which is how a test can tell a reused copy from a new
    // one.
    struct clDraw {
        QRectF Target;
        QImage Picture;
    };
    std::vector<clDraw> Draws;

    QPaintEngine *paintEngine() const override { return &Engine; }

protected:
    // Describes a 400 x 400 device with 32 bits per pixel and a pixel ratio of 1, so that QPainter
    // can work with it and recorded targets are not scaled.
    int metric(PaintDeviceMetric eMetric) const override
    {
        switch (eMetric) {
        case PdmWidth:
        case PdmHeight:
            return 400;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt divides this value by the same factor to get the ratio, so returning the factor
            // itself means 1.0; the default branch would make it 0.
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    class clEngine : public QPaintEngine {
    public:
        // AllFeatures tells QPainter that nothing has to be emulated, so an image drawn by the
        // item arrives in drawImage as it was passed.
        explicit clEngine(clDrawRecorder &Owner) : QPaintEngine(AllFeatures), Owner(Owner) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        // Pure virtual in the base class, so it needs a body; pictures drawn as pixmaps are not
        // recorded.
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawImage(const QRectF &Target, const QImage &Picture, const QRectF &,
                       Qt::ImageConversionFlags) override
        {
            Owner.Draws.push_back({Target, Picture});
        }
        Type type() const override { return User; }

    private:
        clDrawRecorder &Owner;
    };
    // Mutable because paintEngine() is const but has to return a pointer to a non-const engine.
    mutable clEngine Engine{*this};
};

// Paints the item on a red canvas of its own size, with fractions cut off. Red is neither the fill
// nor a picture colour in these tests, so a place the item leaves out shows up.
QImage Painted(clImageItem &Item, QImage::Format eFormat = QImage::Format_RGB32)
{
    QImage Canvas(static_cast<int>(Item.width()), static_cast<int>(Item.height()), eFormat);
    Canvas.fill(Qt::red);
    QPainter Painter(&Canvas);
    Item.paint(&Painter);
    return Canvas;
}

QImage Filled(int iWidth, int iHeight, const QColor &Colour,
              QImage::Format eFormat = QImage::Format_RGB32)
{
    QImage Picture(iWidth, iHeight, eFormat);
    Picture.fill(Colour);
    return Picture;
}

// Rows of the column x that hold Colour, counted from the top and the bottom.
struct clMargins {
    int iTop = 0;
    int iBottom = 0;
};
clMargins MarginsOf(const QImage &Shown, int iX, const QColor &Colour)
{
    clMargins Margins;
    // The height is tested first, so a column entirely in Colour ends the loop before a pixel
    // outside the image is read; both margins then equal the full height.
    while (Margins.iTop < Shown.height() && Shown.pixelColor(iX, Margins.iTop) == Colour)
        Margins.iTop++;
    while (Margins.iBottom < Shown.height() &&
           Shown.pixelColor(iX, Shown.height() - 1 - Margins.iBottom) == Colour)
        Margins.iBottom++;
    return Margins;
}

} // namespace

TEST_F(ImageItem, SettingsOfTheItem)
{
    clImageItem Item;
    EXPECT_TRUE(Item.flags() & QQuickItem::ItemHasContents);
    EXPECT_TRUE(Item.clip());
    EXPECT_TRUE(Item.antialiasing());
    EXPECT_EQ(Item.fillColor(), QColor(Qt::black));
    EXPECT_EQ(Item.contentsSize(), QSize(256, 256));
    // Read through the meta-object by name, the way QML reaches it.
    EXPECT_TRUE(Item.property("image").value<QImage>().isNull());
}

TEST_F(ImageItem, NullPicturePaintsAllBlack)
{
    clImageItem Item;
    Item.setSize(QSizeF(120, 80));
    const QImage Shown = Painted(Item);
    // Every pixel is checked, and ASSERT stops at the first wrong one instead of reporting
    // thousands.
    for (int y = 0; y < Shown.height(); y++)
        for (int x = 0; x < Shown.width(); x++)
            ASSERT_EQ(Shown.pixelColor(x, y), QColor(Qt::black)) << x << "," << y;
}

TEST_F(ImageItem, PictureFitsCentredWithTheOddRowAtTheBottom)
{
    struct FitCase {
        int iWidth, iHeight, iTop, iBottom;
    };
    // 400 x 300 is scaled to 200 x 150 and leaves 50 rows, 25 on each side. 200 x 149 leaves 51,
    // which cannot be halved: 25 go above and 26 below.
    for (const FitCase &C : {FitCase{400, 300, 25, 25}, FitCase{200, 149, 25, 26}}) {
        SCOPED_TRACE(C.iHeight);
        clImageItem Item;
        Item.setSize(QSizeF(200, 200));
        Item.setImage(Filled(C.iWidth, C.iHeight, Qt::white));
        const QImage Shown = Painted(Item);
        const clMargins Black = MarginsOf(Shown, 100, Qt::black);
        EXPECT_EQ(Black.iTop, C.iTop);
        EXPECT_EQ(Black.iBottom, C.iBottom);
        // The picture's first and last rows at the outer columns: with 26 rows below, the last is
        // y = 199 - 26 = 173. White there shows that the picture fills the whole width.
        EXPECT_EQ(Shown.pixelColor(0, C.iTop), QColor(Qt::white));
        EXPECT_EQ(Shown.pixelColor(199, 199 - C.iBottom), QColor(Qt::white));
    }
}

TEST_F(ImageItem, PictureWithAlphaKeepsTransparentMargins)
{
    clImageItem Item;
    Item.setSize(QSizeF(200, 200));
    Item.setImage(Filled(400, 300, Qt::white, QImage::Format_ARGB32));
    QImage Canvas(200, 200, QImage::Format_ARGB32);
    Canvas.fill(Qt::transparent);
    {
        // The block ends the painter before the canvas is read.
        QPainter Painter(&Canvas);
        Item.paint(&Painter);
    }
    // The picture covers rows 25 to 174, so y = 10 and y = 190 lie in the margins. There the
    // canvas must still be transparent, not black as for a picture without alpha.
    EXPECT_EQ(qAlpha(Canvas.pixel(100, 10)), 0);
    EXPECT_EQ(qAlpha(Canvas.pixel(100, 190)), 0);
    EXPECT_EQ(Canvas.pixelColor(100, 100), QColor(Qt::white));
}

TEST_F(ImageItem, OneCachedCopyPerWholePixelSize)
{
    clImageItem Item;
    const QImage Picture = Filled(400, 300, Qt::white);
    Item.setImage(Picture);
    clDrawRecorder Device;
    // Sizes the item and paints it with a new painter on the same device, so each call adds one
    // entry to Draws.
    auto PaintAt = [&](double dWidth, double dHeight) {
        Item.setSize(QSizeF(dWidth, dHeight));
        QPainter Painter(&Device);
        Item.paint(&Painter);
    };
    // Both widths are cut to 199; rounding would turn 199.9 into 200 and give two different sizes.
    PaintAt(199.9, 100);
    PaintAt(199.2, 100);
    ASSERT_EQ(Device.Draws.size(), 2u);
    EXPECT_EQ(Device.Draws[0].Target, QRectF(0, 0, 199, 100));
    EXPECT_EQ(Device.Draws[1].Target, QRectF(0, 0, 199, 100));
    EXPECT_EQ(Device.Draws[0].Picture.size(), QSize(199, 100));
    // Equal keys mean the same image data, so the second paint used the copy made by the first.
    EXPECT_EQ(Device.Draws[0].Picture.cacheKey(), Device.Draws[1].Picture.cacheKey());

    PaintAt(198.0, 100); // another whole size rescales
    ASSERT_EQ(Device.Draws.size(), 3u);
    EXPECT_EQ(Device.Draws[2].Picture.size(), QSize(198, 100));
    EXPECT_NE(Device.Draws[2].Picture.cacheKey(), Device.Draws[1].Picture.cacheKey());

    // The same picture again drops the cache and tells QML.
    QSignalSpy Changed(&Item, &clImageItem::imageChanged);
    // Set by name, as a QML binding would do it. The key of the picture has not changed, yet the
    // signal must come and the next paint must scale again, even at the same size of 198 x 100.
    Item.setProperty("image", Picture);
    EXPECT_EQ(Changed.count(), 1);
    PaintAt(198.0, 100);
    ASSERT_EQ(Device.Draws.size(), 4u);
    EXPECT_NE(Device.Draws[3].Picture.cacheKey(), Device.Draws[2].Picture.cacheKey());
    // The property returns the picture that was set, not the scaled copy.
    EXPECT_EQ(Item.property("image").value<QImage>().cacheKey(), Picture.cacheKey());
}

TEST_F(ImageItem, ZeroSizeShowsOnlyTheFill)
{
    clImageItem Item;
    Item.setImage(Filled(40, 30, Qt::white));
    Item.setSize(QSizeF(0, 50));
    clDrawRecorder Device;
    QPainter Painter(&Device);
    Item.paint(&Painter); // must not fail on the empty copy
    // Passes with no recorded draw at all; if there is one, either its picture or its target must
    // be empty.
    for (const clDrawRecorder::clDraw &Draw : Device.Draws)
        EXPECT_TRUE(Draw.Picture.isNull() || Draw.Target.isEmpty());
}

// The full-screen view's way of showing covers: an ImageItem and an Image on
// "image://track/..." in one scene, the types registered as the program does.
TEST_F(ImageItem, SceneShowsBothPicturesWithoutWarnings)
{
    aurivale_register_qml_types();
    // Static because a message handler is a plain function pointer: the lambda cannot capture, but
    // it can use a static variable. Cleared in case the test runs more than once in a process.
    static QStringList s_listWarnings;
    s_listWarnings.clear();
    const QtMessageHandler pPrevious = qInstallMessageHandler(
        [](QtMsgType eType, const QMessageLogContext &, const QString &strText) {
            if (eType != QtDebugMsg && eType != QtInfoMsg) s_listWarnings.append(strText);
        });

    TempDir Folder;
    auto *pProvider = new clImageProvider;
    pProvider->setImage(Filled(400, 300, Qt::white));
    {
        // The inner block destroys the view and its engine before the handler is put back, so
        // warnings from the destruction are collected too.
        QQuickView View;
        View.engine()->addImageProvider(QStringLiteral("track"), pProvider); // the engine owns it
        View.setResizeMode(QQuickView::SizeRootObjectToView);
        // Red like the scene's rectangle, so an area neither picture covers cannot be taken for a
        // margin or a picture.
        View.setColor(Qt::red);
        const QByteArray baScene = R"(
import QtQuick 2.0
import com.virelmont.aurivale 2.0
Rectangle {
    width: 400; height: 200; color: "red"
    ImageItem { objectName: "item"; x: 0; y: 0; width: 200; height: 200 }
    Image {
        objectName: "cover"; x: 200; y: 0; width: 200; height: 200
        sourceSize.width: 200; sourceSize.height: 149
        source: "image://track/x"
    }
})";
        const std::string strScene = Folder / "Scene.qml";
        QFile Scene(QString::fromStdString(strScene));
        ASSERT_TRUE(Scene.open(QIODevice::WriteOnly));
        Scene.write(baScene);
        // Closed before loading, so that the buffered text is in the file when the view reads it.
        Scene.close();
        View.setSource(QUrl::fromLocalFile(QString::fromStdString(strScene)));
        ASSERT_EQ(View.status(), QQuickView::Ready);
        QQuickItem *pRoot = View.rootObject();
        ASSERT_NE(pRoot, nullptr);
        View.resize(400, 200);
        auto *pItem = pRoot->findChild<clImageItem *>(QStringLiteral("item"));
        ASSERT_NE(pItem, nullptr);
        pItem->setImage(Filled(200, 149, Qt::white));
        View.show();

        // The grab finishes later, when the scene is rendered. The spy is connected before the
        // event loop runs again, so the ready signal cannot be missed.
        QSharedPointer<QQuickItemGrabResult> pGrab = View.rootObject()->grabToImage();
        ASSERT_FALSE(pGrab.isNull());
        QSignalSpy Ready(pGrab.data(), &QQuickItemGrabResult::ready);
        ASSERT_TRUE(Ready.wait(10000));
        const QImage Shown = pGrab->image().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(Shown.size(), QSize(400, 200));

        // The item: 200 x 149 in 200 x 200, 25 black rows above and 26 below.
        const clMargins Item = MarginsOf(Shown, 100, Qt::black);
        EXPECT_EQ(Item.iTop, 25);
        EXPECT_EQ(Item.iBottom, 26);
        EXPECT_EQ(Shown.pixelColor(100, 100), QColor(Qt::white));
        // The provider's copy at 200 x 149: a 400 x 300 picture fits 198 x 149,
        // one black column either side; the Image stretches it to 200 x 200.
        EXPECT_EQ(Shown.pixelColor(300, 100), QColor(Qt::white));
        // x = 200 is the Image's first column and 399 its last. Only the height is stretched, from
        // 149 to 200, so each black column stays one pixel wide.
        EXPECT_EQ(Shown.pixelColor(200, 100), QColor(Qt::black));
        EXPECT_EQ(Shown.pixelColor(399, 100), QColor(Qt::black));
    }
    qInstallMessageHandler(pPrevious);
    EXPECT_TRUE(s_listWarnings.isEmpty()) << s_listWarnings.join('\n').toStdString();
}
