// The picture a saved document file shows is the renderer's picture of its cover page.
#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"
#include "core/render/Compose.h"
#include "core/render/ComposeMeasures.h"
#include "core/render/CoverRenderer.h"
#include "core/render/PageGeometry.h"
#include "core/render/Renderer.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace ql;

namespace {

Layer shape(const QRectF& frame, Color colour, bool ellipse = false)
{
    Layer l(LayerKind::path);
    l.frame = frame;
    l.path = ellipse ? PathData::ellipse(QRectF(QPointF(0, 0), frame.size())) : PathData::rect(QRectF(QPointF(0, 0), frame.size()));
    l.fills = {Fill{Paint(colour), 1, true}};
    return l;
}

QByteArray pngOf(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    for (int x = 0; x < size.width(); x += 4)
        image.setPixelColor(x, x % size.height(), Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An artboard with shapes, a border and a shadow, text, a translucent group, a mask and a
// picture; and shapes beside it, so the cover's area is more than the artboard.
Page busyPage(const QString& pictureKey)
{
    Layer board(LayerKind::group);
    board.isArtboard = true;
    board.name = QStringLiteral("Board");
    board.frame = QRectF(0, 0, 400, 300);
    board.artboardBackground = Color{0.95, 0.95, 0.9, 1};
    Layer bordered = shape(QRectF(20, 20, 120, 80), Color{0.2, 0.5, 0.8, 1});
    bordered.borders = {Border{Color::black(), 3, BorderPosition::center, {}}};
    bordered.shadows = {Shadow{}};
    Layer text(LayerKind::text);
    text.frame = QRectF(160, 20, 200, 40);
    text.text.edit().text = QStringLiteral("Cover words");
    text.text.edit().size = 24;
    Layer group(LayerKind::group);
    group.frame = QRectF(20, 140, 200, 120);
    group.opacity = 0.5;
    group.children = LayerList({shape(QRectF(0, 0, 120, 80), Color{1, 0, 0, 1}), shape(QRectF(60, 40, 120, 80), Color{0, 0.6, 0, 1}, true)});
    Layer mask = shape(QRectF(240, 140, 120, 120), Color::black(), true);
    mask.isMask = true;
    Layer masked = shape(QRectF(230, 130, 80, 160), Color{0.9, 0.6, 0.1, 1});
    Layer picture(LayerKind::image);
    picture.frame = QRectF(300, 60, 80, 60);
    picture.imageKey = pictureKey;
    board.children = LayerList({bordered, text, group, mask, masked, picture});
    Page page(QStringLiteral("Cover"));
    page.setLayers(LayerList({board, shape(QRectF(450, 320, 90, 40), Color{0.5, 0.1, 0.6, 1}, true)}));
    return page;
}

TEST(CoverPicture, TheFileShowsTheRenderersPictureOfTheCoverPage)
{
    const QByteArray photo = pngOf(QSize(64, 48), QColor(40, 160, 90));
    const QString key = imageContentKey(photo);
    const DocumentSource::Images images{{key, photo}};
    Page first(QStringLiteral("First"));
    first.setLayers(LayerList({shape(QRectF(0, 0, 50, 50), Color{0, 0, 1, 1})}));
    const Document document({first, busyPage(key)});

    for (const int side : {256, 1024}) {
        QuillaneFile::WriteOptions options{1, true, double(side), renderCover};
        const Result<QByteArray> file = QuillaneFile::write(document, images, options);
        ASSERT_TRUE(file) << file.error().toStdString();
        const QImage shown = QImage::fromData(*file, "PNG");
        const Result<QImage> drawn = Renderer(images, Color::white()).render(document.pages[1], side);
        ASSERT_TRUE(drawn) << drawn.error().toStdString();
        ASSERT_EQ(shown.size(), drawn->size()) << side;
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), drawn->convertToFormat(QImage::Format_RGB32)) << side;
    }
}

// The renderer's drawing of the whole page composed at once, on white, `side` pixels on its
// longer side, painted in bands as a save's cover is, or in one piece as a snapshot's is (the
// two may differ by a step of antialiasing along a band's edge).
QImage wholePageDrawn(const Page& page, int side, bool inBands)
{
    const std::vector<Drawable> items = Compose::flatten(page);
    const QRectF area = contentBounds(page, items);
    const double scale = side / std::max(area.width(), area.height());
    QImage image(int(std::max(1.0, std::ceil(area.width() * scale - 1e-6))), int(std::max(1.0, std::ceil(area.height() * scale - 1e-6))),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    const QTransform base = QTransform::fromTranslate(-area.left(), -area.top()) * QTransform::fromScale(scale, scale);
    const Renderer renderer({}, Color::white());
    if (inBands) {
        renderer.drawInBands(items, image, base, area);
    } else {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setWorldTransform(base);
        renderer.draw(items, painter, area);
    }
    return image;
}

// A large page is composed for its cover in runs of its top level (a few thousand layers at a
// time on one thread, a few hundred on each of all cores); a mask reaches every layer above
// it, wherever the runs would otherwise be cut.
TEST(CoverPicture, ALargePageShowsTheSamePictureWhereverItsMaskLies)
{
    for (const int maskAt : {-1, 40, 2100, 2980}) {
        std::vector<Layer> top;
        for (int i = 0; i < 4500; ++i) {
            const double x = (i * 37) % 900, y = (i * 53) % 700;
            Layer l = shape(QRectF(x, y, 12 + i % 30, 9 + i % 25), Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1}, i % 3 == 0);
            if (i % 4 == 1)
                l.borders = {Border{Color::black(), 2, BorderPosition::center, {}}};
            if (i % 97 == 5)
                l.blendMode = BlendMode::multiply;
            if (i % 89 == 7)
                l.opacity = 0.5;
            top.push_back(std::move(l));
        }
        Layer group(LayerKind::group);
        group.frame = QRectF(300, 200, 200, 150);
        group.opacity = 0.6;
        group.children = LayerList({shape(QRectF(0, 0, 120, 80), Color{1, 0, 0, 1}), shape(QRectF(60, 40, 120, 80), Color{0, 0.6, 0, 1}, true)});
        top[2050] = group;
        if (maskAt >= 0) {
            Layer mask = shape(QRectF(100, 80, 700, 500), Color::black(), true);
            mask.isMask = true;
            mask.maskMode = maskAt % 2 ? MaskMode::outline : MaskMode::alpha;
            top[size_t(maskAt)] = mask;
        }
        Page page(QStringLiteral("Large"));
        page.setLayers(LayerList(top));

        for (const bool inBands : {true, false}) {
            QuillaneFile::WriteOptions options{0, true, 256, inBands ? renderCover : renderCoverOnOneThread};
            const Result<QByteArray> file = QuillaneFile::write(Document({page}), {}, options);
            ASSERT_TRUE(file) << file.error().toStdString();
            const QImage shown = QImage::fromData(*file, "PNG");
            const QImage drawn = wholePageDrawn(page, 256, inBands);
            ASSERT_EQ(shown.size(), drawn.size()) << maskAt;
            EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32)) << maskAt << inBands;
        }
    }
}

// The cover of a large page is drawn in runs of its top level, each composed once: drawing it
// (afresh, or kept by a document's saves) must leave the trail of the page's own composition
// (the window's), for the page's next composition to follow through every layer. The runs are
// as long as the lists whose compositions leave trails.
TEST(CoverPicture, DrawingALargePageLeavesThePagesOwnComposition)
{
    std::vector<Layer> top;
    for (int i = 0; i < 33000; ++i)
        top.push_back(shape(QRectF((i * 37) % 900, (i * 53) % 700, 12, 9), Color{(i % 7) / 7.0, 0.5, 0.5, 1}));
    Page page(QStringLiteral("Large"));
    page.setLayers(LayerList(top));
    const ComposeMeasures::Map pagePlace = *ComposeMeasures::mapOf(QTransform());
    CoverKeeper keeper;
    struct Cover {
        const char* what;
        std::function<void()> edit;
        std::function<QImage()> draw;
    };
    const Cover covers[] = {
        {"a cover drawn afresh", [] {}, [&] { return renderCover(page, {}, 256); }},
        {"a kept cover drawn", [] {}, [&] { return keeper.render(page, {}, 256); }},
        {"a kept cover brought up to date after an edit of its first run",
         [&] { page.updateLayer(page.layers()[0].id, [](Layer& l) { l.frame.translate(5, 0); }); },
         [&] { return keeper.render(page, {}, 256); }},
    };
    for (const Cover& cover : covers) {
        cover.edit();
        const std::vector<Drawable> shown = Compose::flatten(page); // held, as the window holds its composition
        ASSERT_FALSE(cover.draw().isNull()) << cover.what;
        ComposeMeasures next(std::make_shared<int>(0));
        for (int i = 0; i < page.layers().size(); ++i)
            ASSERT_NE(next.follow(&page.layers()[i], pagePlace), nullptr) << cover.what << ", layer " << i;
    }
}

// A document's saves keep their cover and draw again only the bands of rows that an edit
// reaches: after each edit the kept cover must show exactly what a cover drawn afresh shows.
TEST(CoverPicture, AKeptCoverBroughtUpToDateShowsWhatAFreshOneShows)
{
    std::vector<Layer> top;
    for (int b = 0; b < 6; ++b) {
        Layer board(LayerKind::group);
        board.isArtboard = true;
        board.frame = QRectF(b % 3 * 1100, b / 3 * 900, 1000, 800);
        board.artboardBackground = Color{0.97, 0.96, 0.9, 1};
        std::vector<Layer> kids;
        for (int i = 0; i < 700; ++i) {
            Layer l = shape(QRectF(i % 35 * 29, i / 35 * 40, 22, 18), Color{(i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 1}, i % 3 == 0);
            if (i % 4 == 1)
                l.borders = {Border{Color::black(), 2, BorderPosition::center, {}}};
            kids.push_back(std::move(l));
        }
        Layer label(LayerKind::text);
        label.frame = QRectF(10, 760, 400, 30);
        label.text.edit().text = QStringLiteral("Board %1").arg(b);
        label.text.edit().size = 24;
        kids.push_back(label);
        board.children = LayerList(kids);
        top.push_back(std::move(board));
    }
    for (int i = 0; i < 30; ++i)
        top.push_back(shape(QRectF(i * 110, 1750 + i % 3 * 20, 90, 60), Color{0.2, 0.3, (i % 4) / 4.0, 1}, i % 2 == 0));
    Page page(QStringLiteral("Boards"));
    page.setLayers(LayerList(top));
    auto child = [&](int board, int index) { return page.layers()[board].children[index].id; };
    auto nudge = [&](const QString& id, double dx, double dy) {
        page.updateLayer(id, [&](Layer& l) { l.frame.translate(dx, dy); });
    };

    struct Edit {
        const char* what;
        std::function<void()> apply;
    };
    const Edit edits[] = {
        {"the first cover", [] {}},
        {"nothing changed", [] {}},
        {"a shape nudged inside its board", [&] { nudge(child(0, 40), 3, 1); }},
        {"a board moved across others", [&] { nudge(page.layers()[4].id, -600, 40); }},
        {"a shape recoloured", [&] { page.updateLayer(child(2, 300), [](Layer& l) { l.fills = {Fill{Paint(Color{1, 0, 0, 1}), 1, true}}; }); }},
        {"a label rewritten", [&] { page.updateLayer(child(5, 700), [](Layer& l) { l.text.edit().text = QStringLiteral("Renamed"); }); }},
        {"a shape hidden", [&] { page.updateLayer(child(3, 10), [](Layer& l) { l.visible = false; }); }},
        {"the last two loose shapes moved from the bottom to the top", [&] {
             nudge(page.layers()[34].id, 0, -1500);
             nudge(page.layers()[35].id, 0, -1500);
         }},
        {"the page grown by a far shape", [&] { nudge(page.layers()[20].id, 4000, 300); }},
        {"a shape taken out of a board", [&] { page.removeLayer(child(1, 5)); }},
        {"a loose shape added on top", [&] { page.insertLayer(shape(QRectF(50, 50, 2000, 900), Color{0, 0, 0, 0.4}), std::nullopt); }},
        {"the top level reordered", [&] {
             const Layer last = page.layers().back();
             page.removeLayer(last.id);
             page.insertLayer(last, std::nullopt, 0);
         }},
    };
    CoverKeeper keeper;
    for (const Edit& edit : edits) {
        edit.apply();
        const QImage kept = keeper.render(page, {}, 512);
        const QImage fresh = renderCover(page, {}, 512);
        ASSERT_FALSE(fresh.isNull()) << edit.what;
        ASSERT_EQ(kept.size(), fresh.size()) << edit.what;
        EXPECT_EQ(kept.convertToFormat(QImage::Format_RGB32), fresh.convertToFormat(QImage::Format_RGB32)) << edit.what;
    }
}

} // namespace
