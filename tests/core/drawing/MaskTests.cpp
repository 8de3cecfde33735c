// Alpha and luminance masks: how the renderer composites them, how SVG <mask> imports into them
// and how our SVG export writes them back.

#include "core/render/Compose.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "core/sketch/SketchReader.h"
#include "core/svg/SVGReader.h"
#include "core/file/Zip.h"
#include "tests/support/ImageCompare.h"
#include "tests/core/SvgFixtures.h"
#include "tests/core/ops/OpsFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ql;
using namespace ql::testing;

namespace {

// The path is built in the layer's own coordinates, from (0, 0) to the frame's size, because the
// frame alone places it on the page. The alpha argument replaces the one in the colour, so half
// transparency has to be asked for through this parameter; a colour's own alpha is lost.
Layer box(QRectF frame, Color color, double alpha = 1)
{
    Layer l(LayerKind::path);
    l.frame = frame;
    l.path = PathData::rect(QRectF(QPointF(0, 0), frame.size()));
    color.alpha = alpha;
    l.fills = {Fill{Paint(color), 1, true}};
    return l;
}

// Works on its own copy, so one layer can serve both as a mask and as plain content. A mask acts
// on the siblings that come after it in the group, which is why the tests put it in front of the
// content.
Layer maskOf(Layer l, MaskMode mode)
{
    l.isMask = true;
    l.maskMode = mode;
    return l;
}

// The frame is fixed at (0, 0)–(100, 100) whatever the children cover, even when there are none.
// Children's coordinates can therefore be read as page coordinates, unless a test moves the frame
// afterwards.
Layer groupOf(std::vector<Layer> children)
{
    Layer g(LayerKind::group);
    g.frame = {0, 0, 100, 100};
    g.children = LayerList(children);
    return g;
}

// The page's (0, 0)–(100, 100) at one pixel per point, on transparent.
QImage render100(const Page& page)
{
    // A failed render is recorded here but does not stop the caller, which gets a null image and
    // has to check for it before probing pixels.
    const auto img = Renderer({}).render(page, 100, QRectF(0, 0, 100, 100));
    EXPECT_TRUE(img) << img.error().toStdString();
    // ARGB32 is not premultiplied, so the red read from a half transparent pixel is the colour
    // itself and not the colour scaled by its alpha.
    return img ? img->convertToFormat(QImage::Format_ARGB32) : QImage();
}

const Color kGreen{0, 0.5, 0, 1};
const Color kWhite = Color::white();
const Color kBlack = Color::black();
// Half of every channel, so its luminance is 0.5 as well: it lets half of the content through.
const Color kGray{0.5, 0.5, 0.5, 1};

const Layer* findMask(const LayerList& layers)
{
    for (const Layer& l : layers) {
        if (l.isMask && l.maskMode != MaskMode::outline)
            return &l;
        if (const Layer* inner = findMask(l.children))
            return inner;
    }
    return nullptr;
}

} // namespace

// The content is opaque and fills the page, so the alpha of a rendered pixel is exactly the share
// the mask lets through, times 255. Each case is probed once inside and once outside the mask's 50
// by 50 square.
TEST(SoftMasks, KeepWhatTheMaskPictureLetsThrough)
{
    struct Case {
        const char* what;
        std::vector<Layer> layers;
        int alphaInside;  // at (25, 25), inside the mask
        int alphaOutside; // at (75, 75), outside the mask's picture
    };
    const Layer content = box({0, 0, 100, 100}, kGreen);
    // Luminance is weighed on the colour values as they stand, without converting them to linear
    // light: gray at 0.5 gives 0.5 × 255 ≈ 128, and full green gives 0.7154 × 255 ≈ 182. Colour
    // and alpha multiply, so white at half alpha also ends at 128, while black lets nothing
    // through however opaque it is.
    const Case cases[] = {
        {"alpha: opaque", {groupOf({maskOf(box({0, 0, 50, 50}, kBlack), MaskMode::alpha), content})}, 255, 0},
        {"alpha: half transparent", {groupOf({maskOf(box({0, 0, 50, 50}, kBlack, 0.5), MaskMode::alpha), content})}, 128, 0},
        {"luminance: white", {groupOf({maskOf(box({0, 0, 50, 50}, kWhite), MaskMode::luminance), content})}, 255, 0},
        {"luminance: black", {groupOf({maskOf(box({0, 0, 50, 50}, kBlack), MaskMode::luminance), content})}, 0, 0},
        {"luminance: gray", {groupOf({maskOf(box({0, 0, 50, 50}, kGray), MaskMode::luminance), content})}, 128, 0},
        {"luminance: white at half alpha", {groupOf({maskOf(box({0, 0, 50, 50}, kWhite, 0.5), MaskMode::luminance), content})}, 128, 0},
        {"luminance: green weighs 0.7154", {groupOf({maskOf(box({0, 0, 50, 50}, Color{0, 1, 0, 1}), MaskMode::luminance), content})}, 182, 0},
        {"mask group with opacity", {groupOf({[] {
                                                  Layer g = groupOf({box({0, 0, 50, 50}, kWhite)});
                                                  // The opacity belongs to the mask's picture here:
                                                  // white weighs 1, times 0.5, and the content comes
                                                  // out at 128.
                                                  g.opacity = 0.5;
                                                  return maskOf(g, MaskMode::luminance);
                                              }(),
                                              content})},
         128, 0},
        // Group scopes above a mask and a mask inside a group scope: each keeps its parent.
        {"a group at half opacity over the mask",
         {groupOf({maskOf(box({0, 0, 50, 50}, kBlack), MaskMode::alpha), [&] {
                       Layer g = groupOf({content});
                       // Here the opacity sits on the masked sibling: the mask lets all of it
                       // through inside the square, and the group's own 0.5 leaves 128.
                       g.opacity = 0.5;
                       return g;
                   }()})},
         128, 0},
        {"the masked group at half opacity", {[&] {
             Layer g = groupOf({maskOf(box({0, 0, 50, 50}, kBlack), MaskMode::alpha), content});
             // Now the opacity is on the parent of both mask and content. It must count once,
             // giving 128; applied to the mask and to the content separately it would give 64.
             g.opacity = 0.5;
             return g;
         }()},
         128, 0},
        {"a layer that ignores the mask",
         {groupOf({maskOf(box({0, 0, 50, 50}, kBlack), MaskMode::alpha), [&] {
                       Layer l = content;
                       // Such a layer keeps its full 255 at both probes although it follows the
                       // mask in the same group.
                       l.ignoresMask = true;
                       return l;
                   }()})},
         255, 255},
        {"two masks multiply",
         {groupOf({maskOf(box({0, 0, 50, 50}, kGray), MaskMode::luminance), maskOf(box({0, 0, 100, 100}, kBlack, 0.5), MaskMode::alpha),
                   content})},
         64, 0},
        {"an empty mask hides everything", {groupOf({maskOf(groupOf({}), MaskMode::alpha), content})}, 0, 0},
        {"a hidden mask masks nothing", {groupOf({[] {
                                                     Layer m = maskOf(box({0, 0, 50, 50}, kBlack), MaskMode::alpha);
                                                     // Hiding a mask switches the masking off, so the
                                                     // content shows everywhere. That is the opposite of
                                                     // the case above, where a visible mask with an empty
                                                     // picture lets nothing through.
                                                     m.visible = false;
                                                     return m;
                                                 }(),
                                                 content})},
         255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage img = render100(pageOf(c.layers));
        ASSERT_FALSE(img.isNull());
        // The tolerance of 3 levels takes up rounding in compositing. It stays far below the
        // distance between the expected values 0, 64, 128, 182 and 255, so no case can pass with
        // another's result.
        EXPECT_NEAR(qAlpha(img.pixel(25, 25)), c.alphaInside, 3);
        EXPECT_NEAR(qAlpha(img.pixel(75, 75)), c.alphaOutside, 3);
    }
}

// The content is only half opaque so that a mask drawn beneath it would show. In outline mode the
// opaque red lies under the green, leaving about 0.5 × 255 ≈ 128 of red, hence the limit of 100.
// In alpha mode any red at all means the mask was painted. Outside the square both modes cut the
// content away.
TEST(SoftMasks, TheMaskIsNotDrawnAndOutlineMasksStillAre)
{
    // A red mask: an alpha mask keeps the green content, an outline mask draws itself below it.
    const Layer content = box({0, 0, 100, 100}, Color{0, 1, 0, 1}, 0.5);
    for (MaskMode mode : {MaskMode::alpha, MaskMode::outline}) {
        SCOPED_TRACE(int(mode));
        const QImage img = render100(pageOf({groupOf({maskOf(box({0, 0, 50, 50}, Color{1, 0, 0, 1}), mode), content})}));
        const QRgb p = img.pixel(25, 25);
        if (mode == MaskMode::outline)
            EXPECT_GT(qRed(p), 100);
        else
            EXPECT_EQ(qRed(p), 0);
        EXPECT_EQ(qAlpha(img.pixel(75, 75)), 0);
    }
}

// Follows one masked layer through the parts of Compose that selection and dragging depend on: the
// flattened items, their clip and bounds, and the placements. The content is larger than the mask,
// so a bound that forgot the mask would come out as 100 by 100 instead of 50 by 50.
TEST(SoftMasks, BoundsHitsAndLiveGesturesFollowTheMask)
{
    const Layer mask = maskOf(box({0, 0, 50, 50}, kWhite), MaskMode::luminance);
    Layer content = box({0, 0, 100, 100}, kGreen);
    // The group holds copies, yet the ids of the two locals are used below to name the layers
    // inside it, so the copies have to keep their ids.
    const Layer group = groupOf({mask, content});

    // What the masked layer shows stops at the mask's picture.
    const auto items = Compose::flatten(LayerList{group});
    ASSERT_EQ(items.size(), 1u); // the mask draws nothing of its own
    ASSERT_TRUE(items[0].clip());
    EXPECT_TRUE(items[0].clip()->contains(QPointF(25, 25)));
    EXPECT_FALSE(items[0].clip()->contains(QPointF(75, 75)));
    EXPECT_EQ(Compose::drawnBounds(items), QRectF(0, 0, 50, 50));
    EXPECT_EQ(Compose::visibleBounds(group), QRectF(0, 0, 50, 50));

    // Moving the masked layer or the mask recomposes the masked run as a whole.
    const auto placed = Compose::placements(LayerList{group}, {content.id, mask.id});
    // One placement is expected for each id asked for, the mask included although it draws nothing
    // of its own.
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_TRUE(placed[0].grouped);
    EXPECT_TRUE(placed[1].grouped);

    // A live gesture on the mask moves what it lets through.
    const auto moved = Compose::flatten(LayerList{group}, {}, {mask.id}, QTransform::fromTranslate(50, 50));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(Compose::drawnBounds(moved), QRectF(50, 50, 50, 50));
}

// Checks the layers an SVG mask turns into, not pixels. Unless a case sets them, the mask region
// is in box units and reaches 10% beyond the element on each side: -20 to 220 for a 200-point
// rectangle. The white rectangles lie within that and need no clip, but a region only 120 wide
// cuts one of 200.
TEST(SvgMasks, MasksImportAsAlphaOrLuminanceMaskLayers)
{
    const QString gradient = QStringLiteral("<linearGradient id=\"lg\"><stop offset=\"0\" stop-color=\"white\" stop-opacity=\"0\"/>"
                                            "<stop offset=\"1\" stop-color=\"black\"/></linearGradient>");
    struct Case {
        const char* what;
        QString body;
        // The SVG rules drop an element whose mask lets nothing through. The same goes for a
        // region in box units on an element without height, as with the horizontal line.
        std::optional<MaskMode> mode; // none: the element is not drawn at all
        bool region = false;          // the mask region clips the content
    };
    const Case cases[] = {
        {"luminance by default", "<mask id=\"m\"><rect x=\"20\" y=\"20\" width=\"160\" height=\"160\" fill=\"white\"/></mask>"
                                 "<rect width=\"200\" height=\"200\" fill=\"green\" mask=\"url(#m)\"/>",
         MaskMode::luminance},
        {"mask-type attribute", "<mask id=\"m\" mask-type=\"alpha\"><rect x=\"20\" y=\"20\" width=\"160\" height=\"160\"/></mask>"
                                "<rect width=\"200\" height=\"200\" mask=\"url(#m)\"/>",
         MaskMode::alpha},
        {"mask-type in style", "<mask id=\"m\" style=\"mask-type:alpha\"><rect x=\"20\" y=\"20\" width=\"160\" height=\"160\"/></mask>"
                               "<rect width=\"200\" height=\"200\" mask=\"url(#m)\"/>",
         MaskMode::alpha},
        {"content beyond the region", "<mask id=\"m\" maskUnits=\"userSpaceOnUse\" width=\"120\"><rect width=\"200\" height=\"200\" fill=\"white\"/></mask>"
                                      "<rect width=\"200\" height=\"200\" mask=\"url(#m)\"/>",
         MaskMode::luminance, true},
        {"a horizontal line has no box", "<mask id=\"m\"><rect width=\"200\" height=\"200\" fill=\"white\"/></mask>"
                                         "<line x1=\"0\" y1=\"100\" x2=\"200\" y2=\"100\" stroke=\"green\" mask=\"url(#m)\"/>",
         std::nullopt},
        {"an empty mask", "<mask id=\"m\"/><rect width=\"200\" height=\"200\" mask=\"url(#m)\"/>", std::nullopt},
        {"hidden content", "<mask id=\"m\"><rect width=\"200\" height=\"200\" fill=\"white\" visibility=\"hidden\"/></mask>"
                           "<rect width=\"200\" height=\"200\" mask=\"url(#m)\"/>",
         std::nullopt},
        {"a region of nothing", "<mask id=\"m\" width=\"0\"><rect width=\"200\" height=\"200\" fill=\"white\"/></mask>"
                                "<rect width=\"200\" height=\"200\" mask=\"url(#m)\"/>",
         std::nullopt},
        {"content naming its own mask keeps the mask", gradient + "<mask id=\"m\"><rect width=\"200\" height=\"200\" fill=\"url(#lg)\" mask=\"url(#m)\"/></mask>"
                                                                  "<rect width=\"200\" height=\"200\" mask=\"url(#m)\"/>",
         MaskMode::luminance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = readSvg(c.body);
        const auto layers = contentOf(result);
        // Nothing may be imported, not even an empty group, so there is no structure left to
        // check.
        if (!c.mode) {
            EXPECT_TRUE(layers.empty());
            continue;
        }
        ASSERT_EQ(layers.size(), 1u);
        ASSERT_EQ(layers[0].kind, LayerKind::group);
        // The masked element becomes a group of exactly two: the mask first, since it acts on what
        // follows it, then the content.
        ASSERT_EQ(layers[0].children.size(), 2);
        const Layer& mask = layers[0].children[0];
        EXPECT_TRUE(mask.isMask);
        EXPECT_EQ(mask.maskMode, *c.mode);
        EXPECT_FALSE(layers[0].children[1].isMask);
        // A clipping region shows as an outline mask at the front of the mask's own group: it cuts
        // the mask's picture and leaves the content's shape alone. The size is tested before the
        // first child is touched, since a mask may have no children.
        const bool clipped = mask.kind == LayerKind::group && mask.children.size() > 0 && mask.children[0].isMask
                             && mask.children[0].maskMode == MaskMode::outline;
        EXPECT_EQ(clipped, c.region);
        // These masks are imported as they are, so no note may tell the user that a mask was
        // changed or left out.
        for (const QString& n : result.notes)
            EXPECT_FALSE(n.contains(QStringLiteral("Mask"), Qt::CaseInsensitive)) << n.toStdString();
    }
}

TEST(SvgMasks, MaskUnitsAndContentUnitsRenderInPlace)
{
    // Each drawing keeps green where a white mask lies; probes at 2 points per pixel (100 px).
    struct Case {
        const char* what;
        QString body;
        // Pixel positions in the 100-pixel picture; doubled, they give the point in the drawing.
        // (25, 25) is the point (50, 50), inside a white square from 20 to 80, and (75, 75) is
        // (150, 150), outside it.
        QPoint shown, hidden;
    };
    const QString rect = QStringLiteral("<rect width=\"200\" height=\"200\" fill=\"green\" mask=\"url(#m)\"/>");
    // In box units 0.5 of the 200-point element is 100, so that square spans 100 to 200 and shows
    // at pixel 75. For the transformed element the mask moves along with it: its white area lands
    // at 100 to 200 across and 0 to 100 down. With a mask on the mask only the overlap of both
    // remains, the upper right quarter.
    const Case cases[] = {
        {"user space", "<mask id=\"m\"><rect x=\"20\" y=\"20\" width=\"60\" height=\"60\" fill=\"white\"/></mask>" + rect, {25, 25}, {75, 75}},
        {"content in box units", "<mask id=\"m\" maskContentUnits=\"objectBoundingBox\"><rect x=\".5\" y=\".5\" width=\".5\" height=\".5\" fill=\"white\"/></mask>" + rect,
         {75, 75}, {25, 25}},
        {"region in box percentages", "<mask id=\"m\" x=\"50%\" width=\"50%\"><rect width=\"200\" height=\"200\" fill=\"white\"/></mask>" + rect, {75, 25}, {25, 25}},
        {"region in user space", "<mask id=\"m\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"100\" width=\"200\" height=\"100\"><rect width=\"200\" height=\"200\" fill=\"white\"/></mask>" + rect,
         {25, 75}, {25, 25}},
        {"the mask's transform has no effect", "<mask id=\"m\" transform=\"translate(100 100)\"><rect width=\"100\" height=\"100\" fill=\"white\"/></mask>" + rect,
         {25, 25}, {75, 75}},
        {"mask on a transformed element", "<mask id=\"m\"><rect width=\"100\" height=\"100\" fill=\"white\"/></mask>"
                                          "<rect width=\"200\" height=\"200\" fill=\"green\" mask=\"url(#m)\" transform=\"translate(100 0)\"/>",
         {75, 25}, {75, 75}},
        {"mask on the mask", "<mask id=\"a\"><rect x=\"100\" width=\"100\" height=\"200\" fill=\"white\"/></mask>"
                             "<mask id=\"m\" mask=\"url(#a)\"><rect width=\"200\" height=\"100\" fill=\"white\"/></mask>" + rect,
         {75, 25}, {25, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = readSvg(c.body);
        ASSERT_FALSE(result.document.pages.empty());
        const auto img = Renderer(result.images).render(result.document.pages.front(), 100, QRectF(0, 0, 200, 200));
        ASSERT_TRUE(img) << img.error().toStdString();
        EXPECT_GT(qAlpha(img->pixel(c.shown)), 240);
        // The hidden probe must be exactly empty, while the shown one only has to be nearly
        // opaque.
        EXPECT_EQ(qAlpha(img->pixel(c.hidden)), 0);
    }
}

// Sends one mask of each kind through the writer and the reader, then compares the markup, the
// kinds of mask and the rendered pictures.
TEST(SvgMasks, ExportWritesMasksThatImportAndRenderTheSame)
{
    Layer gradientMask = box({10, 10, 60, 60}, kWhite);
    Gradient g;
    g.kind = GradientKind::linear;
    // The gradient runs level from white at the left edge to black at the right, in fractions of
    // the layer's box. The content therefore fades out across the mask, and losing the gradient or
    // its direction changes the picture.
    g.from = {0, 0.5};
    g.to = {1, 0.5};
    g.stops = {GradientStop{kWhite, 0}, GradientStop{kBlack, 1}};
    gradientMask.fills = {Fill{Paint(g), 1, true}};
    const Layer luminance = groupOf({maskOf(gradientMask, MaskMode::luminance), box({0, 0, 100, 100}, kGreen)});
    // Black at half alpha lets half through as an alpha mask but nothing as a luminance mask, so a
    // mix-up of the two kinds shows in the render as well as in the list of modes.
    Layer alpha = groupOf({maskOf(box({20, 20, 40, 40}, kBlack, 0.5), MaskMode::alpha), box({0, 0, 100, 100}, Color{0, 0, 1, 1})});
    alpha.frame = {100, 0, 100, 100};
    const Page page = pageOf({luminance, alpha});

    const QString svg = SVGWriter({}).svg(page);
    EXPECT_TRUE(svg.contains(QStringLiteral("<mask "))) << svg.toStdString();
    // Only the alpha kind has to be spelled out, because luminance is what a mask means by
    // default.
    EXPECT_TRUE(svg.contains(QStringLiteral("mask-type=\"alpha\""))) << svg.toStdString();
    const ImportResult back = SVGReader().read(svg.toUtf8());
    ASSERT_TRUE(back.ok()) << back.error().toStdString();
    const Page again = back->document().pages.front();
    std::vector<MaskMode> modes;
    // A std::function because the lambda calls itself. It visits the layers depth first in
    // document order, which makes the expected list luminance, then alpha.
    std::function<void(const LayerList&)> walk = [&](const LayerList& list) {
        for (const Layer& l : list) {
            // Outline masks are left out, as the reader uses them to clip a mask to its region and
            // they say nothing about the two masks under test.
            if (l.isMask && l.maskMode != MaskMode::outline)
                modes.push_back(l.maskMode);
            walk(l.children);
        }
    };
    walk(again.layers());
    EXPECT_EQ(modes, (std::vector<MaskMode>{MaskMode::luminance, MaskMode::alpha}));

    // The export is cropped to what the page draws, and comes back as an artboard of that size.
    const auto before = Renderer({}).render(page, 150);
    const auto after = Renderer({}).render(again, 150);
    ASSERT_TRUE(before && after);
    const ImageDifference diff = compareImages(*before, *after);
    EXPECT_TRUE(diff.passes()) << diff.fraction() << svg.toStdString();
}

// Mode 0 must stay an outline mask and mode 1 must become an alpha mask; both layers are flagged
// as masks, so only the mode tells them apart.
TEST(SketchMasks, ClippingMaskModeOneIsAnAlphaMask)
{
    const QByteArray page = R"({"_class":"page","name":"P","layers":[
        {"_class":"rectangle","name":"outline","hasClippingMask":true,"clippingMaskMode":0,"frame":{"x":0,"y":0,"width":10,"height":10}},
        {"_class":"rectangle","name":"alpha","hasClippingMask":true,"clippingMaskMode":1,"frame":{"x":0,"y":0,"width":10,"height":10}}]})";
    const QByteArray document = R"({"_class":"document","pages":[{"_class":"MSJSONFileReference","_ref":"pages/P"}]})";
    // The document names its page as "pages/P" and the archive entry adds ".json". No meta.json is
    // written, so the reader has to manage without one.
    const auto bytes = Zip::writeToBytes({{QStringLiteral("document.json"), document}, {QStringLiteral("pages/P.json"), page}});
    ASSERT_TRUE(bytes);
    const ImportResult result = SketchReader::readData(*bytes);
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    const Document imported = result->document();
    // This reference points into the imported document, which therefore has to stay in a variable
    // of its own.
    const LayerList& layers = imported.pages[0].layers();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_TRUE(layers[0].isMask && layers[1].isMask);
    EXPECT_EQ(layers[0].maskMode, MaskMode::outline);
    EXPECT_EQ(layers[1].maskMode, MaskMode::alpha);
}
