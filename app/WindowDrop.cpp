#include "app/WindowDrop.h"

#include "store/DocumentStore.h"
#include "store/Shell.h"
#include "store/Task.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace ql {

WindowDrop::WindowDrop(DocumentStore& store, QObject* parent)
    : QObject(parent)
    , store_(store)
{
}

namespace {

QString imageFormat(const QMimeData* data)
{
    for (const QString& format : data->formats())
        if (format.startsWith(QLatin1String("image/")))
            return format;
    return {};
}

} // namespace

bool WindowDrop::accepts(const QMimeData* data)
{
    return data && (data->hasUrls() || data->hasImage() || !imageFormat(data).isEmpty());
}

bool WindowDrop::isDocumentName(const QString& fileName)
{
    return DocumentStore::isDocumentName(fileName);
}

bool WindowDrop::drop(const QMimeData* data)
{
    if (!accepts(data))
        return false;
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        if (urls.isEmpty())
            return false;
        // Only the first item counts.
        const QUrl& url = urls.first();
        if (!url.isLocalFile())
            return true;
        const QString path = url.toLocalFile();
        const QString fileName = QFileInfo(path).fileName();
        if (isDocumentName(fileName)) {
            if (store_.isVacant()) {
                store_.open(path);
            } else if (Shell* shell = store_.shell()) {
                shell->enqueuePending(path);
                shell->flushPending();
            }
            emit handled();
            return true;
        }
        runInBackground(
            this, [path] { return readPictureFile(path, kMaxPictureFileBytes); },
            [this, fileName](const PictureFileRead& read) { placeFile(fileName, read); }, fileReadPool());
        return true;
    }
    // Picture data from another program: its bytes as given, re-encoded as PNG when they decode.
    const QString format = imageFormat(data);
    QByteArray bytes = format.isEmpty() ? QByteArray() : data->data(format);
    QImage decoded;
    if (bytes.isEmpty())
        decoded = qvariant_cast<QImage>(data->imageData());
    if (bytes.isEmpty() && decoded.isNull())
        return true;
    runInBackground(
        this,
        [bytes, decoded]() {
            QImage image = decoded.isNull() ? QImage::fromData(bytes) : decoded;
            if (image.isNull())
                return bytes;
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            return image.save(&buffer, "PNG") ? png : bytes;
        },
        [this](QByteArray png) { placeData(png); });
    return true;
}

void WindowDrop::placeFile(const QString& fileName, const PictureFileRead& read)
{
    using Fault = PictureFileRead::Fault;
    if (read.fault != Fault::none && read.fault != Fault::cannotOpen) {
        store_.setStatus(QStringLiteral("Could not open ") + fileName + QStringLiteral(": ")
                         + describeFileFault(read.fault, kMaxPictureFileBytes));
        beep();
    } else if (!read || !place(read.bytes, QFileInfo(fileName).completeBaseName())) {
        store_.setStatus(QStringLiteral("Can't place ") + fileName);
        beep();
    }
    emit handled();
}

void WindowDrop::placeData(const QByteArray& png)
{
    if (png.isEmpty() || !place(png, QStringLiteral("Dropped image"))) {
        store_.setStatus(QStringLiteral("That image couldn't be read"));
        beep();
    }
    emit handled();
}

bool WindowDrop::place(const QByteArray& bytes, const QString& name)
{
    return store_.placeImage(bytes, name);
}

void WindowDrop::beep()
{
    if (Shell* shell = store_.shell())
        shell->beep();
    else
        QApplication::beep();
}

} // namespace ql
