/*
 * Shared ground for tests that run picture jobs end to end. A test puts one picture on a page with
 * setPicture, scripts the service's answer, starts a job and waits for its chat activity to
 * finish. It then compares the pixels, frame, messages and undo steps. Images travel as PNG bytes
 * both into the store and through the service's JSON.
 */
#pragma once

#include "chat/ChatSession.h"
#include "core/ImageKey.h"
#include "core/picture/BitmapImage.h"
#include "core/render/Renderer.h"
#include "imaging/PictureJobs.h"
#include "store/DocumentStore.h"
#include "tests/model/ModelFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTest>

namespace ql::testing {

inline QByteArray pngOf(const QImage& image) { return Renderer::png(image).value(); }

// Converted to ARGB32, the format the image builders here use, so decoded pictures can be compared
// with theirs by ==.
inline QImage decodePNG(const QByteArray& bytes) { return BitmapImage::load(bytes).value().image.convertToFormat(QImage::Format_ARGB32); }

inline QImage solid(int w, int h, QRgb color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// White, 64 × 64, with a red block at (10, 10, 20, 20): line art, which every job takes and traces.
inline QImage redBlock()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(10, 10, 20, 20, QColor(220, 30, 30));
    return image;
}

// A window's store, chat and picture jobs over a page holding the picture "pic" (given by the
// test) in the frame the test chooses, with the account service played on 127.0.0.1.
class PictureJobsFixture : public ModelFixture {
protected:
    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the base has to be set up by hand.
        ModelFixture::SetUp();
        jobs.connector = [this] { return connector(ModelConnector::Backend::quillane); };
    }

    void setPicture(const QImage& image, const QRectF& frame, const QString& name = QStringLiteral("Photo"),
                    std::vector<Layer> more = {})
    {
        const QByteArray bytes = pngOf(image);
        Layer pic(LayerKind::image);
        pic.id = QStringLiteral("pic");
        pic.name = name;
        // The key is computed from the encoded bytes and the same key files them in the store
        // below; otherwise the layer would point at no image.
        pic.imageKey = imageContentKey(bytes);
        pic.frame = frame;
        more.insert(more.begin(), pic);
        Page page(QStringLiteral("Page"));
        page.setLayers(LayerList(more));
        store.adopt(Document({page}), {{pic.imageKey, bytes}});
        storedBytes = bytes;
    }

    // Needs "pic" on the current page; after a test deletes it, this would dereference null.
    const Layer& picture() const { return *store.page()->layer(QStringLiteral("pic")); }
    QImage shownPicture() const { return decodePNG(store.source()->image(picture().imageKey)); }

    // Undoes everything while collecting the names, newest first, so call it last: afterwards the
    // page is back to where undo can take it.
    QStringList undoNames()
    {
        QStringList names;
        while (store.canUndo()) {
            names << store.undoManager().undoActionName();
            store.undo();
        }
        return names;
    }

    // The latest activity message, or the last message.
    const ChatMessage& lastMessage() const { return chat.messages().last(); }
    // Searches from the newest message back; null when no job has started an activity.
    const ChatMessage* activity() const
    {
        for (qsizetype i = chat.messages().size() - 1; i >= 0; --i)
            if (chat.messages()[i].activity)
                return &chat.messages()[i];
        return nullptr;
    }
    bool waitForEnd(int timeoutMs = 10000)
    {
        // Looks up the activity afresh on every poll while events are processed. An activity that
        // has already ended satisfies it at once.
        return QTest::qWaitFor([&] { return activity() && !activity()->running; }, timeoutMs);
    }

    QJsonObject requestBody(qsizetype i) const { return QJsonDocument::fromJson(service.requests()[i].body).object(); }
    // The answer holds the image as base64 and, if given, the balance, which the jobs show times
    // 100: 12.5 reads as 1250 credits. With nullopt the field is left out.
    static QByteArray reply(const QImage& image, std::optional<double> remaining)
    {
        QJsonObject o{{QStringLiteral("image"), QString::fromLatin1(pngOf(image).toBase64())}};
        if (remaining)
            o.insert(QStringLiteral("credits_remaining"), *remaining);
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

    DocumentStore store;
    ChatSession chat;
    // Declared after the store and chat it is built from.
    PictureJobs jobs{store, chat};
    QByteArray storedBytes;
};

} // namespace ql::testing
