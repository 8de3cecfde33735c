#include "FakeShell.h"
#include "StoreFixture.h"

#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"
#include "core/render/Renderer.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QXmlStreamReader>

using namespace ql;
using namespace ql::test;

namespace {

QByteArray greenPng()
{
    QImage img(3, 3, QImage::Format_ARGB32);
    img.fill(Qt::green);
    return Renderer::png(img).value();
}

QImage decoded(const QByteArray& bytes, const char* format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, format);
    return reader.read();
}

// A page with a rectangle, a picture and a group at (100, 100) holding g1 at (5, 5).
class CopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Layer image(LayerKind::image);
        image.id = "img";
        image.name = "Photo";
        image.imageKey = key;
        image.frame = QRectF(30, 0, 12, 12);
        Layer group = groupLayer("g", {rectLayer("g1", 5, 5)});
        group.frame = QRectF(100, 100, 20, 20);
        Page page(QStringLiteral("P"));
        page.setLayers(LayerList{rectLayer("a1"), image, group});
        shell.attach(store);
        store.adopt(Document({page}), {{key, picture}, {imageContentKey("unused"), "unused"}});
        QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
    }

    void select(const QStringList& ids) { store.setSelection(QSet<QString>(ids.begin(), ids.end())); }

    static const QMimeData* clipboard() { return QGuiApplication::clipboard()->mimeData(); }

    static QuillaneFile::Clip ownFlavour()
    {
        Result<QuillaneFile::Clip> clip = QuillaneFile::decodeClipboard(clipboard()->data(DocumentStore::pasteboardType()));
        EXPECT_TRUE(clip) << clip.error().toStdString();
        return clip ? *clip : QuillaneFile::Clip{};
    }

    static QStringList idsOf(const std::vector<Layer>& layers)
    {
        QStringList ids;
        for (const Layer& l : layers)
            ids << l.id;
        return ids;
    }

    const QByteArray picture = greenPng();
    const QString key = imageContentKey(picture);
    FakeShell shell;
    DocumentStore store;
};

} // namespace

TEST_F(CopyTest, FlavoursInOrderAndTheOwnOneDecodesToTheLayersAndPictures)
{
    select({"g1", "img", "a1"});
    store.copySelection();
    EXPECT_EQ(clipboard()->formats(),
              QStringList({"com.quillane.layers", "image/png", "image/tiff", "image/svg+xml", "text/plain"}));

    const QuillaneFile::Clip clip = ownFlavour();
    // Document order, whatever the order of selecting.
    ASSERT_EQ(idsOf(clip.layers), QStringList({"a1", "img", "g1"}));
    EXPECT_EQ(clip.layers[2].frame, QRectF(105, 105, 10, 10)); // its place on the page, not in the group
    EXPECT_EQ(clip.layers[1].frame, QRectF(30, 0, 12, 12));
    // Only the pictures the layers show travel with them.
    EXPECT_EQ(clip.images.keys(), QStringList({key}));
    EXPECT_EQ(clip.images.value(key), picture);

    EXPECT_FALSE(store.isDirty());
    EXPECT_FALSE(store.canUndo());
}

TEST_F(CopyTest, AGroupAndItsChildAreCopiedBoth)
{
    select({"g", "g1"});
    store.copySelection();
    const QuillaneFile::Clip clip = ownFlavour();
    ASSERT_EQ(idsOf(clip.layers), QStringList({"g", "g1"}));
    EXPECT_EQ(clip.layers[0].frame.topLeft(), QPointF(100, 100));
    ASSERT_EQ(clip.layers[0].children.size(), 1);
    EXPECT_EQ(clip.layers[0].children[0].frame.topLeft(), QPointF(5, 5));
    EXPECT_EQ(clip.layers[1].frame.topLeft(), QPointF(105, 105));
}

TEST_F(CopyTest, PicturesAndTextAreMadeOnlyWhenAskedFor)
{
    select({"a1", "img"});
    const int before = DocumentStore::clipboardFlavoursMade();
    store.copySelection();
    EXPECT_EQ(DocumentStore::clipboardFlavoursMade(), before);
    ownFlavour();
    EXPECT_EQ(DocumentStore::clipboardFlavoursMade(), before);

    const QImage png = decoded(clipboard()->data("image/png"), "png");
    EXPECT_EQ(DocumentStore::clipboardFlavoursMade(), before + 1);
    // The clip's content (0…42 × 0…12) drawn 2048 pixels wide.
    EXPECT_EQ(png.size(), QSize(2048, 586));
    EXPECT_EQ(png.pixelColor(100, 100).rgba(), QColor(Qt::red).rgba());
    EXPECT_EQ(png.pixelColor(2000, 300).rgba(), QColor(Qt::green).rgba());
    EXPECT_EQ(qAlpha(png.pixel(1000, 580)), 0);

    const QImage tiff = decoded(clipboard()->data("image/tiff"), "tiff");
    EXPECT_EQ(DocumentStore::clipboardFlavoursMade(), before + 1); // the same picture
    EXPECT_EQ(tiff.convertToFormat(QImage::Format_ARGB32), png.convertToFormat(QImage::Format_ARGB32));

    const QString text = clipboard()->text();
    EXPECT_EQ(DocumentStore::clipboardFlavoursMade(), before + 2);
    EXPECT_EQ(QString::fromUtf8(clipboard()->data("image/svg+xml")), text);
    EXPECT_EQ(DocumentStore::clipboardFlavoursMade(), before + 2);
    QXmlStreamReader xml(text);
    QStringList elements;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement)
            elements << xml.name().toString();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(elements.contains("path"));
    EXPECT_TRUE(elements.contains("image"));
    EXPECT_TRUE(text.contains("<title>clip</title>"));
}

TEST_F(CopyTest, NothingToCopyLeavesTheClipboardAlone)
{
    for (const QStringList& selection : {QStringList(), QStringList({"not-on-this-page"})}) {
        select(selection);
        store.copySelection();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "from elsewhere");
        EXPECT_FALSE(clipboard()->hasFormat(DocumentStore::pasteboardType()));
    }
}
