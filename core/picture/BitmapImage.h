#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

#include "core/Result.h"

namespace ql {

// A decoded picture (PNG, JPEG, GIF, BMP, WebP, TIFF) with its orientation applied (EXIF
// rotation and mirroring), so its size is the size it is shown at.
//
// Picture bytes come from outside (files, the clipboard, model services): decoding refuses
// pictures above kMaxPixels before allocating anything, and Qt's allocation limit for image
// decoding is raised (process-wide) to kAllocationLimitMB so that such pictures, 16 bits per
// channel included, still decode.
struct BitmapImage {
    QImage image;

    QSize size() const { return image.size(); }

    // 128 million pixels: the 100-megapixel photos of current medium-format cameras, with room.
    static constexpr qint64 kMaxPixels = 128'000'000;
    static constexpr int kAllocationLimitMB = 1024;

    // The decoded picture, or why it can't be, for the user. Pictures of more than `maxPixels`
    // are refused before they are decoded.
    static Result<BitmapImage> load(const QByteArray& bytes, qint64 maxPixels = kMaxPixels);
    // The picture decoded at most `fitPixels` large: a bigger one (up to kMaxPixels) is decoded
    // scaled down to fit, its proportions kept, rather than refused.
    static Result<BitmapImage> loadFitting(const QByteArray& bytes, qint64 fitPixels);
    static Result<BitmapImage> loadFile(const QString& path);
    // The size the picture will be shown at, read from its header alone (its orientation
    // applied); empty when the header can't be read or declares more than `maxPixels`.
    static QSize declaredSize(const QByteArray& bytes, qint64 maxPixels = kMaxPixels);

private:
    static Result<BitmapImage> read(const QByteArray& bytes, qint64 maxPixels, qint64 fitPixels);
};

// What placing a picture needs of its bytes: the bytes, their content key and the size the
// picture is shown at. Making one decodes the whole picture (a picture is placed only when it
// reads), so it is made off the main thread.
struct ReadyPicture {
    QByteArray bytes;
    QString key;
    QSize size;

    // None when the bytes are no readable picture, or an empty one.
    static std::optional<ReadyPicture> make(QByteArray bytes);
};

} // namespace ql
