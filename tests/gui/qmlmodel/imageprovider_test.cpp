// The track image provider: the green stand-in, the default size and the
// centred scaled copy.
#include "gui/qmlmodel/imageprovider.h"

#include <gtest/gtest.h>

#include "tests/support/qt_application.h"

namespace {

class ImageProvider : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_qt_application(); }
};

} // namespace

TEST_F(ImageProvider, WithoutACoverAGreenPictureOfTheTargetSize)
{
    clImageProvider Provider;
    QSize Size;
    const QImage Green = Provider.requestImage("image", &Size, QSize(64, 64));
    EXPECT_EQ(Size, QSize(64, 64));
    EXPECT_EQ(Green.format(), QImage::Format_ARGB32);
    EXPECT_EQ(QColor(Green.pixel(10, 10)), QColor(Qt::green));
    for (const QSize &Unusable : {QSize(-1, -1), QSize(0, 100)}) {
        EXPECT_EQ(Provider.requestImage("any", &Size, Unusable).size(), QSize(256, 256));
        EXPECT_EQ(Size, QSize(256, 256));
    }
}

TEST_F(ImageProvider, CoverScaledToFitAndCentred)
{
    QImage Cover(400, 400, QImage::Format_RGB32);
    Cover.fill(Qt::white);
    clImageProvider Provider;
    Provider.setImage(Cover);
    QSize Size;
    const QImage Shown = Provider.requestImage("image", &Size, QSize(100, 50));
    ASSERT_EQ(Shown.size(), QSize(100, 50));
    EXPECT_EQ(Size, QSize(100, 50));
    // The picture stands 50 x 50 at x 25 to 74; the margins are black.
    EXPECT_EQ(qGray(Shown.pixel(24, 25)), 0);
    EXPECT_EQ(qGray(Shown.pixel(25, 25)), 255);
    EXPECT_EQ(qGray(Shown.pixel(74, 25)), 255);
    EXPECT_EQ(qGray(Shown.pixel(75, 25)), 0);
    // Another image id gives the same picture; a repeated size reuses the copy.
    const QImage Again = Provider.requestImage("other", &Size, QSize(100, 50));
    EXPECT_EQ(Again.cacheKey(), Shown.cacheKey());
}

TEST_F(ImageProvider, NewCoverRescalesAtTheNextRequest)
{
    QImage White(400, 400, QImage::Format_RGB32);
    White.fill(Qt::white);
    QImage Blue(100, 100, QImage::Format_RGB32);
    Blue.fill(Qt::blue);
    clImageProvider Provider;
    QSize Size;
    // Without a cover the green stand-in leaves the cache alone.
    EXPECT_EQ(QColor(Provider.requestImage("x", &Size, QSize(64, 64)).pixel(0, 0)),
              QColor(Qt::green));
    Provider.setImage(White);
    const QImage First = Provider.requestImage("x", &Size, QSize(64, 64));
    EXPECT_EQ(QColor(First.pixel(32, 32)), QColor(Qt::white));
    Provider.setImage(Blue);
    const QImage Second = Provider.requestImage("x", &Size, QSize(64, 64));
    EXPECT_NE(Second.cacheKey(), First.cacheKey());
    EXPECT_EQ(QColor(Second.pixel(32, 32)), QColor(Qt::blue));
    EXPECT_EQ(Size, QSize(64, 64));
    // Back to no cover: green again, at the asked size.
    Provider.setImage(QImage());
    const QImage Green = Provider.requestImage("x", &Size, QSize(30, 20));
    EXPECT_EQ(Green.size(), QSize(30, 20));
    EXPECT_EQ(QColor(Green.pixel(29, 19)), QColor(Qt::green));
}
