#pragma once
// The cached, centred copy of a picture that the image item and the image
// provider keep for their last target size.
#include <QImage>
#include <QSize>

// Makes scaledImage the picture scaled to fit w x h (aspect kept, smooth) and
// centred in a w x h frame, unless scaledSize already equals the target; the
// margins are zero (transparent or black). imgPicture is not null.
inline void cover_scaled_copy(const QImage &imgPicture, const QSize &Target, QSize &scaledSize,
                              QImage &scaledImage)
{
    if (Target == scaledSize) return;
    scaledSize = Target;
    const QImage imgScaled =
        imgPicture.scaled(Target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    int iX0 = 0, iY0 = 0;
    if (imgScaled.width() < Target.width()) iX0 = (imgScaled.width() - Target.width()) / 2;
    if (imgScaled.height() < Target.height()) iY0 = (imgScaled.height() - Target.height()) / 2;
    scaledImage = imgScaled.copy(iX0, iY0, Target.width(), Target.height());
}
