/*
 * Turns a drop into an opened document or a placed picture. drop() sorts the data at once: a
 * document name goes to the store or the shell's queue, anything else to the store's picture
 * reader, whose callback ends in placeFile or placeData. Those two place the layer, write the
 * store's status and emit handled(). A drop with nothing to read returns earlier, without that
 * signal.
 */
#include "app/WindowDrop.h"

#include "store/DocumentStore.h"
#include "store/Shell.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

namespace ql {

WindowDrop::WindowDrop(DocumentStore& store, QObject* parent)
    : QObject(parent)
    , store_(store)
{
}

namespace {

const QString kDroppedName = QStringLiteral("Dropped image");

QString imageFormat(const QMimeData* data)
{
    // The first image format in the source's own order wins; an empty result means there is none.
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
        // A web address counts as taken, yet nothing is fetched or placed.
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
        // Only the last suffix goes: "shot.v2.png" names the layer "shot.v2".
        const QString name = QFileInfo(fileName).completeBaseName();
        // The read can outlast this object. The pointer is then null and the result is dropped,
        // where a captured `this` would dangle.
        QPointer<WindowDrop> self(this);
        store_.readPictureForPlacing({.path = path}, store_.notePlacing(name),
                                     [self, fileName, name](PictureFileRead::Fault fault, const std::optional<ReadyPicture>& picture) {
                                         if (self)
                                             self->placeFile(fileName, name, fault, picture);
                                     });
        return true;
    }
    // Picture data from another program: its bytes as given, re-encoded as PNG when they decode.
    const QString format = imageFormat(data);
    QByteArray bytes = format.isEmpty() ? QByteArray() : data->data(format);
    QImage decoded;
    // The decoded image is only a fallback, for a drop whose image format is absent or holds no
    // bytes.
    if (bytes.isEmpty())
        decoded = qvariant_cast<QImage>(data->imageData());
    if (bytes.isEmpty() && decoded.isNull())
        return true;
    QPointer<WindowDrop> self(this);
    store_.readPictureForPlacing({.bytes = bytes, .decoded = decoded, .asPng = true}, store_.notePlacing(kDroppedName),
                                 [self](PictureFileRead::Fault, const std::optional<ReadyPicture>& picture) {
                                     if (self)
                                         self->placeData(picture);
                                 });
    return true;
}

void WindowDrop::placeFile(const QString& fileName, const QString& name, PictureFileRead::Fault fault,
                           const std::optional<ReadyPicture>& picture)
{
    using Fault = PictureFileRead::Fault;
    // cannotOpen is kept out of this branch, so without a picture it gets the shorter "Can't
    // place" message below. A picture that was read but that the store won't place ends there too.
    if (fault != Fault::none && fault != Fault::cannotOpen) {
        store_.setStatus(QStringLiteral("Could not open ") + fileName + QStringLiteral(": ")
                         + describeFileFault(fault, kMaxPictureFileBytes));
        beep();
    } else if (!picture || !store_.placePicture(*picture, name)) {
        store_.setStatus(QStringLiteral("Can't place ") + fileName);
        beep();
    } else {
        // Success clears whatever message an earlier drop left.
        store_.setStatus(QString());
    }
    emit handled();
}

void WindowDrop::placeData(const std::optional<ReadyPicture>& picture)
{
    if (!picture || !store_.placePicture(*picture, kDroppedName)) {
        store_.setStatus(QStringLiteral("That image couldn't be read"));
        beep();
    } else {
        store_.setStatus(QString());
    }
    emit handled();
}

void WindowDrop::beep()
{
    if (Shell* shell = store_.shell())
        shell->beep();
    else
        QApplication::beep();
}

} // namespace ql
