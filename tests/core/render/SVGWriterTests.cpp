/*
 * Checks the SVG text that SVGWriter makes from pages built in memory. Small helpers build
 * rectangle layers, wrap layers in a page and parse the result, so a test either compares text
 * directly or reads elements and attributes back through QXmlStreamReader. The tests go from one
 * shape compared character by character, through a crowded page written in each asset mode, to
 * names and ids, a boolean outline and number formatting. They share no state; within a test a
 * writer may export more than once, and its assets() are read only after svg() has run.
 */
#include "core/ImageKey.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace ql;

namespace {

// The path is in the layer's own coordinates and starts at 0,0, so the position comes from the
// frame alone. A frame of {10, 20, 30, 40} gives a 30 by 40 rectangle that the writer then places
// with translate(10 20).
Layer rectLayer(const QString& name, QRectF frame, Color color = Color{1, 0, 0, 1})
{
    Layer l(LayerKind::path);
    l.name = name;
    l.frame = frame;
    l.path = PathData::rect(QRectF(QPointF(0, 0), frame.size()));
    l.fills = {Fill{Paint(color), 1, true}};
    return l;
}

Page pageOf(std::vector<Layer> layers, const QString& name = "Page")
{
    Page p(name);
    p.setLayers(LayerList(layers));
    return p;
}

// Parses the text and returns the element names in document order, or fails the test.
QStringList elementsOf(const QString& svg)
{
    // atEnd() also turns true on a parse error, so malformed XML ends the loop with a short list,
    // and only the hasError() check afterwards tells the two apart. It is an EXPECT because
    // gtest's ASSERT macros need a function that returns void.
    QXmlStreamReader xml(svg);
    QStringList names;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            names << xml.name().toString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at line " << xml.lineNumber() << "\n"
                                 << svg.toStdString();
    return names;
}

QByteArray tinyPng()
{
    QImage img(2, 2, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    return Renderer::png(img).value();
}

} // namespace

TEST(SVGWriter, SimpleShapeIsWrittenExactly)
{
    const Page page = pageOf({rectLayer("Box", {10, 20, 30, 40})});
    // With no bounds passed, the view box is the box's own frame, origin included, and width and
    // height repeat its size. The whole text is compared, so a change in attribute order, spacing
    // or line breaks fails here too.
    const QString svg = SVGWriter({}).svg(page);
    EXPECT_EQ(svg.toStdString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"30\" "
              "height=\"40\" viewBox=\"10 20 30 40\">\n"
              "<title>Page</title>\n"
              "<path id=\"Box\" transform=\"translate(10 20)\" d=\"M0 0 L30 0 L30 40 L0 40 Z\" fill=\"#FF0000\"/>\n"
              "</svg>\n");
    // Bounds given: the view box is exactly those.
    EXPECT_TRUE(SVGWriter({}).svg(page, QRectF(0, 0, 100, 50.5)).contains("width=\"100\" height=\"50.5\" viewBox=\"0 0 100 50.5\""));
}

TEST(SVGWriter, EveryKindAndStyleGivesWellFormedSVG)
{
    const QByteArray png = tinyPng();
    // The layers find their picture by this key and the writer gets the same key in its map below,
    // so both must come from the same bytes.
    const QString key = imageContentKey(png);

    Layer styled = rectLayer("Styled", {0, 0, 50, 50});
    Gradient lin;
    lin.stops = {{Color{1, 0, 0, 1}, 0}, {Color{0, 0, 1, 0.5}, 1}};
    Gradient rad = lin;
    rad.kind = GradientKind::radial;
    rad.ellipse = 0.5;
    Gradient ang = lin;
    ang.kind = GradientKind::angular;
    // SVG has elements for linear and radial gradients but none for an angular one, so the third
    // fill has to be written some other way.
    styled.fills = {Fill{Paint(lin), 1, true}, Fill{Paint(rad), 0.5, true}, Fill{Paint(ang), 1, true}};
    // An SVG stroke is centred on its path, so neither the inside nor the outside border can be a
    // plain stroke of the same width.
    styled.borders = {Border{Color::black(), 2, BorderPosition::inside, {4, 2}, LineCap::round, LineJoin::round},
                      Border{Color{0, 1, 0, 1}, 3, BorderPosition::outside, {}}};
    styled.shadows = {Shadow{}, Shadow{Color::black(), 1, 1, 2, 1, true, true}};
    styled.cornerRadius = 8;

    Layer text(LayerKind::text);
    text.name = "Title";
    text.frame = {0, 60, 200, 40};
    text.text.edit().text = "Fish & <chips>\nsecond line";
    text.text.edit().weight = 700;
    text.text.edit().italic = true;
    text.text.edit().kern = 1.5;
    Layer arc = text;
    // A copied layer carries its source's id, so each copy gets a new one before it joins the same
    // page.
    arc.id = Layer::newID();
    arc.name = "Arc";
    // Editing the copy must leave the first layer's text alone: the check for the escaped "Fish &
    // <chips>" below relies on it.
    arc.text.edit().text = "around";
    arc.text.edit().arc = TextArc{};

    Layer picture(LayerKind::image);
    picture.name = "Picture";
    picture.imageKey = key;
    picture.frame = {100, 0, 20, 20};
    Layer cropped = picture;
    cropped.id = Layer::newID();
    cropped.imageEdits.edit().crop = QRectF(0, 0, 0.5, 0.5);
    cropped.borders = {Border{}};
    Layer warped = picture;
    warped.id = Layer::newID();
    warped.imageEdits.edit().warp = std::array<QPointF, 4>{QPointF(0, 0), QPointF(1, 0.2), QPointF(1, 1), QPointF(0, 1)};

    Layer mask(LayerKind::path);
    mask.name = "Mask";
    mask.frame = {0, 0, 30, 30};
    mask.path = PathData::ellipse({0, 0, 30, 30});
    mask.isMask = true;
    Layer group(LayerKind::group);
    group.name = "Group";
    group.frame = {200, 0, 60, 60};
    group.opacity = 0.5;
    group.rotation = 15;
    group.shadows = {Shadow{}};
    group.children = LayerList{mask, rectLayer("Masked", {0, 0, 60, 60})};

    Layer board(LayerKind::group);
    board.name = "Board";
    board.isArtboard = true;
    board.artboardBackground = Color::white();
    board.frame = {0, 200, 100, 100};
    // The only layer made invisible here, so the display="none" looked for below has to come from
    // it, nested in the artboard.
    Layer hidden = rectLayer("Hidden", {0, 0, 5, 5});
    hidden.visible = false;
    board.children = LayerList{hidden};

    // Same key and no edits, in its own layer: in the modes that hand out assets, the original PNG
    // bytes must still turn up only once.
    Layer again = picture;
    again.id = Layer::newID();
    const Page page = pageOf({styled, text, arc, picture, again, cropped, warped, group, board}, "All <kinds>");
    for (SVGWriter::AssetMode mode : SVGWriter::kAssetModes) {
        // A new writer for each mode, so assets gathered in one mode can't be counted in the next.
        SVGWriter writer({{key, png}}, mode);
        const QString svg = writer.svg(page);
        const QStringList names = elementsOf(svg);
        for (const char* expected : {"linearGradient", "radialGradient", "pattern", "filter", "clipPath", "mask", "text", "tspan", "image", "g"})
            EXPECT_TRUE(names.contains(expected)) << expected;
        EXPECT_TRUE(svg.contains("display=\"none\"")) << "hidden layers are kept, not shown";
        EXPECT_TRUE(svg.contains("Fish &amp; &lt;chips&gt;"));
        // Embedded mode puts the bytes in the text as data URLs and leaves assets() empty; the
        // other modes write relative paths and hand over the bytes by name.
        if (mode == SVGWriter::AssetMode::embedded) {
            EXPECT_TRUE(svg.contains("data:image/png;base64,"));
            EXPECT_TRUE(writer.assets().empty());
        } else {
            ASSERT_FALSE(writer.assets().empty());
            EXPECT_TRUE(svg.contains("xlink:href=\"assets/image-1.png\""));
            // The plain picture is written once, as placed.
            EXPECT_EQ(std::count_if(writer.assets().begin(), writer.assets().end(), [&](const auto& a) { return a.second == png; }), 1);
            for (const auto& [name, bytes] : writer.assets())
                EXPECT_TRUE(name.startsWith("assets/image-") && !name.contains("..")) << name.toStdString();
        }
    }
}

TEST(SVGWriter, NamesAreEscapedAndIDsUniqueAndSafe)
{
    // Names 0 and 2 are equal, so their ids must differ while both names read back the same. The
    // empty name is checked only for its id. The last holds a control character and a lone
    // surrogate, neither of which XML allows.
    const QStringList names = {"a\"b<c>&d", "%1 %2 %s %n", "a\"b<c>&d", "", "1st", QString("bad\x01") + QChar(0xD800)};
    std::vector<Layer> layers;
    for (const QString& n : names)
        layers.push_back(rectLayer(n, {0, 0, 10, 10}));
    const QString svg = SVGWriter({}).svg(pageOf(layers, "%1\"<page>"));
    QXmlStreamReader xml(svg);
    QSet<QString> ids;
    QStringList readNames;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("path"))
            continue;
        const QString id = xml.attributes().value("id").toString();
        EXPECT_FALSE(ids.contains(id)) << id.toStdString();
        ids.insert(id);
        EXPECT_TRUE(QRegularExpression("^[A-Za-z_][A-Za-z0-9._-]*$").match(id).hasMatch()) << id.toStdString();
        // Ids are limited to the characters matched above, so a name that doesn't fit is kept in
        // data-name; without that attribute the id is the name itself. The reader has already
        // undone the escaping, so values compare with the original strings.
        readNames << (xml.attributes().hasAttribute("data-name") ? xml.attributes().value("data-name").toString() : id);
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(readNames.value(0), names[0]);
    EXPECT_EQ(readNames.value(1), names[1]) << "a name is text, never a format";
    EXPECT_EQ(readNames.value(2), names[2]);
    EXPECT_EQ(readNames.value(4), "1st");
    EXPECT_EQ(readNames.value(5), "bad") << "characters XML cannot hold are left out";
    EXPECT_TRUE(svg.contains("<title>%1&quot;&lt;page&gt;</title>"));
}

// Layers that share a name get the name, then name-2, name-3, ...: the first free one, whatever
// other layers are called, and the same on every export.
TEST(SVGWriter, SharedNamesGetNumberedIDs)
{
    // Layers are named in order and earlier ones win. For a-2, a, a, a: the first two keep their
    // names, the third finds a-2 taken and gets a-3, the fourth a-4. For a, a, a-2, a-2 the second
    // layer takes a-2 first, so the layers really called a-2 become a-2-2 and a-2-3. Cleaning
    // comes before numbering: "1" turns into l-1 and then competes with a layer of that name.
    const struct {
        const char* what;
        QStringList names;
        QStringList ids;
    } cases[] = {
        {"three alike", {"a", "a", "a"}, {"a", "a-2", "a-3"}},
        {"a name taken by a numbered one", {"a-2", "a", "a", "a"}, {"a-2", "a", "a-3", "a-4"}},
        {"a numbered name after the numbers", {"a", "a", "a-2", "a-2"}, {"a", "a-2", "a-2-2", "a-2-3"}},
        {"a gap in the numbers", {"a", "a-3", "a", "a", "a"}, {"a", "a-3", "a-2", "a-4", "a-5"}},
        {"names made alike by safe characters", {"a b", "a-b", "a&b"}, {"a-b", "a-b-2", "a-b-3"}},
        {"no name", {"", "", "layer"}, {"layer", "layer-2", "layer-3"}},
        {"starting with a digit", {"1", "l-1", "1"}, {"l-1", "l-1-2", "l-1-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Layer> layers;
        for (const QString& n : c.names)
            layers.push_back(rectLayer(n, {0, 0, 10, 10}));
        const Page page = pageOf(layers);
        SVGWriter writer({});
        const QString svg = writer.svg(page);
        QXmlStreamReader xml(svg);
        QStringList ids;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("path"))
                ids << xml.attributes().value("id").toString();
        EXPECT_EQ(ids, c.ids);
        // The same writer exports again, so the ids used must be forgotten between calls;
        // otherwise the first layer would already find its name taken.
        EXPECT_EQ(writer.svg(page), svg);
    }

    // Many alike stay unique.
    std::vector<Layer> many(2000, rectLayer("Rectangle", {0, 0, 10, 10}));
    // Index 7 comes early enough to own this id before the numbering reaches 1000. Of the other
    // 1999, the first stays "Rectangle" and 1998 take the numbers 2 to 2000 without 1000.
    many[7].name = "Rectangle-1000";
    const QString svg = SVGWriter({}).svg(pageOf(many));
    const QRegularExpression idRe("<path id=\"([^\"]*)\"");
    QSet<QString> ids;
    for (auto it = idRe.globalMatch(svg); it.hasNext();)
        ids.insert(it.next().captured(1));
    EXPECT_EQ(ids.size(), 2000);
    EXPECT_TRUE(ids.contains("Rectangle-2000")); // 1998 numbered ones, stepping over 1000
    EXPECT_FALSE(ids.contains("Rectangle-2001"));
}

TEST(SVGWriter, UnionOfTwoCirclesIsAFewCubicSegments)
{
    Layer a(LayerKind::path);
    a.name = "a";
    a.frame = {0, 0, 100, 100};
    a.path = PathData::ellipse({0, 0, 100, 100});
    Layer b = a;
    b.id = Layer::newID();
    // The circles span x 0 to 100 and 60 to 160, so they overlap by 40 and the group's frame is
    // 160 wide.
    b.frame = {60, 0, 100, 100};
    b.booleanOp = BooleanOp::unite;
    Layer shape(LayerKind::shapeGroup);
    shape.name = "Union";
    shape.frame = {0, 0, 160, 100};
    shape.children = LayerList{a, b};
    shape.fills = {Fill{Paint(Color::black()), 1, true}};
    const QString svg = SVGWriter({}).svg(pageOf({shape}));
    const QRegularExpression pathRe("<path id=\"Union\"[^>]* d=\"([^\"]*)\"");
    const auto m = pathRe.match(svg);
    ASSERT_TRUE(m.hasMatch()) << svg.toStdString();
    const QString d = m.captured(1);
    // A single M means one outline with no inner remains of the overlap. The range for C leaves
    // room for curves split where the circles cross, but fails if the result is flattened to lines
    // or cut into many small pieces.
    EXPECT_GE(d.count('C'), 4);
    EXPECT_LE(d.count('C'), 12);
    EXPECT_LE(d.count('L'), 2);
    EXPECT_EQ(d.count('M'), 1);
}

TEST(SVGWriter, NumbersAreShortAndFinite)
{
    EXPECT_EQ(SVGWriter::number(1.0), "1");
    // Rounds to zero at three decimals and must not come out as "-0". NaN and infinity also become
    // 0, as SVG has no way to write them, and 1e7 is spelled out without an exponent.
    EXPECT_EQ(SVGWriter::number(-0.0001), "0");
    EXPECT_EQ(SVGWriter::number(2.12345), "2.123");
    EXPECT_EQ(SVGWriter::number(std::nan("")), "0");
    EXPECT_EQ(SVGWriter::number(INFINITY), "0");
    EXPECT_EQ(SVGWriter::number(1e7), "10000000");
    // A page without layers has nothing to take bounds from, yet must still give a document that
    // parses.
    const QString empty = SVGWriter({}).svg(Page("Empty"));
    EXPECT_TRUE(elementsOf(empty).contains("svg"));
}
