#pragma once

// The SVG import converter: the element tree, resolved styles and the layers they become.
// Private to the SVG reader; the reader's parts (markers, patterns, masks …) extend it.

#include "core/svg/SVGReader.h"
#include "core/ImageKey.h"
#include "core/Numbers.h"
#include "core/svg/SvgPath.h"
#include "core/svg/SvgStyleSheet.h"
#include "core/svg/SvgTree.h"
#include "core/svg/SvgValues.h"
#include "core/text/TextLayout.h"
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace ql::svgimport {


using namespace svg;

inline constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Styles

enum class PaintKind { none, color, currentColor, reference, contextFill, contextStroke };

struct PaintRef {
    PaintKind kind = PaintKind::none;
    Color color;
    QString reference;
    // What a reference falls back to when its target is missing: none, or a colour.
    PaintKind fallbackKind = PaintKind::none;
    Color fallback;
};

inline PaintRef colorPaint(Color c)
{
    PaintRef p;
    p.kind = PaintKind::color;
    p.color = c;
    return p;
}

enum class Anchor { start, middle, end };

// Properties that children inherit.
struct Style {
    PaintRef fill = colorPaint(Color::black());
    double fillOpacity = 1;
    bool fillEvenOdd = false;
    PaintRef stroke;
    double strokeWidth = 1;
    double strokeOpacity = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    double miterLimit = 4; // layers' borders hold 4 only; strokes with another become outlines
    std::vector<double> dash;
    double dashOffset = 0;
    Color color = Color::black();
    QString fontFamily;
    double fontSize = 16;
    int fontWeight = 400;
    bool italic = false;
    Anchor anchor = Anchor::start;
    bool visible = true;
    bool clipEvenOdd = false;
    double letterSpacing = 0;
    double wordSpacing = 0;
    // Markers (element ids) and the order of fill, stroke and markers: 'f', 's', 'm'.
    QString markerStart, markerMid, markerEnd;
    std::array<char, 3> paintOrder{'f', 's', 'm'};
};

// Properties of the element alone.
struct Local {
    bool display = true;
    double opacity = 1;
    QString clipPath;
    QString mask;
    bool filter = false;
    bool overflowVisible = false;
    BlendMode blend = BlendMode::normal;
    bool isolate = false;
    std::optional<Color> stopColor;
    bool stopCurrentColor = false;
    double stopOpacity = 1;
};

const QSet<QString>& presentationAttributes();

std::optional<double> parseOpacity(QStringView text);

std::optional<PaintRef> parsePaint(QStringView text);

QString fontFamilyOf(QStringView text, const FontService& fonts);

// ---------------------------------------------------------------------------------------------
// Geometry helpers

bool withinRange(const QRectF& r);

// The union of rectangles, counting empty ones (a straight line has no height).
QRectF unionOf(const QRectF& a, const QRectF& b);

double scaleOf(const QTransform& t);

bool isFiniteTransform(const QTransform& t);

double estimatedTextWidth(const QString& text, double size);

// The pixel size of an embedded picture, read from its header without decoding it. PNG files
// must have every chunk inside the file: a damaged length sends image decoders into huge
// allocations, so such a picture is refused before any decoder sees it.
std::optional<QSize> pictureSize(const QByteArray& bytes);

// A paint's colour on average: a gradient's is about the mean of its stops.
Color averagePaintColor(const Paint& paint);

// The dash pattern as it runs from `offset` along the line, written as a pattern that starts at
// its beginning (borders hold no offset): the dash the offset cuts comes first with what is left
// of it, and its cut-off start closes the pattern before a gap of nothing. None when the offset
// falls in a gap and the caps are drawn: that needs a dash of no length, which caps show as dots.
std::optional<std::vector<double>> dashesFrom(std::vector<double> dash, double offset, LineCap cap);

// A viewport's missing sides taken from its viewBox: its size when both are missing, else its
// proportions.
void completeFromViewBox(std::optional<double>& width, std::optional<double>& height,
                         const std::optional<QRectF>& viewBox);

// A layer's name: our own writer keeps names that are no valid id in data-name.
QString nameOf(const Element& e);

struct ContextPaint; // the paint context-fill and context-stroke stand for (SvgMarkers.cpp)

struct Context {
    QTransform ctm; // from the element's user space to the artboard (or the page)
    LengthContext lengths;
    Style style;
    int depth = 0;
    int useDepth = 0;
    bool clipMode = false; // building a clipping outline: paint does not matter
    std::shared_ptr<const ContextPaint> contextPaint; // inside markers and <use> copies
};

// ---------------------------------------------------------------------------------------------

// What one conversion keeps while it walks the tree: the limits it spends, the notes it makes,
// the pictures it collects, and the guards against reference cycles and repeated work.
struct ConverterState {
    ConverterState(const SVGReader::Limits& limits, const FontService& fonts, const Tree& tree)
        : limits_(limits)
        , fonts_(fonts)
        , tree_(tree)
    {
    }

    const SVGReader::Limits& limits_;
    const FontService& fonts_;
    const Tree& tree_;
    StyleSheet sheet_;
    QStringList notes_;
    QSet<QString> noted_;
    DocumentSource::Images images_;
    bool stopped_ = false;
    int instances_ = 0;
    int layers_ = 0;
    qint64 pathElements_ = 0;
    qint64 imageBytes_ = 0;
    qint64 textChars_ = 0;
    QHash<const Element*, QList<Declaration>> declarations_;
    QSet<const Element*> active_; // <use> targets and clip sources being expanded

    // Markers
    QSet<const Element*> activeMarkers_; // markers being expanded, refused inside themselves
    QHash<const Element*, Context> markerContexts_;
    bool measuring_ = false; // converting <use> content only to measure it

    // Patterns
    QSet<const Element*> patternsActive_; // patterns whose tile is being converted
    int patternNesting_ = 0;

    // Clip paths
    int clipNesting_ = 0;
    QHash<const Element*, Style> inheritedStyles_;
    QHash<QString, std::optional<PathData>> clipAreas_; // outlines that depend on the viewport alone
    bool clipUsedBox_ = false;     // the outline being worked out measured an element's box
    bool clipIgnoredLink_ = false; // … or ignored a link back into itself

    // Masks
    QSet<const Element*> droppedMasks_; // elements whose mask reference is ignored
    bool maskCyclesBroken_ = false;

    // Pictures
    // Decoded pictures by element, so that copies made by <use> decode nothing twice.
    QHash<const Element*, std::optional<std::pair<QString, QSize>>> pictures_;
    int pictureDepth_ = 0;
    QHash<const Element*, QByteArray> svgPictures_; // embedded SVG pictures by <image>, still encoded
    QHash<const Element*, QString> svgPictureFiles_; // … and the file each was read from (none: embedded)
    // Linked pictures: read only inside `pictureRoot_` (resolved, no symbolic links; empty reads
    // none), with relative names taken from `pictureBase_` (the folder of the drawing being read).
    QString pictureRoot_;
    QString pictureBase_;
    QStringList picturesOpen_; // SVG picture files being converted, outermost first
};

// The converter itself: one topic per source file, named in each section below.
class Converter : private ConverterState {
public:
    // `folder`: where pictures linked by a relative file name may be read from (empty: nowhere).
    Converter(const SVGReader::Limits& limits, const FontService& fonts, const Tree& tree, const QString& folder = {});
    SVGReader::Drawing run(const QString& fallbackName);
private:
    // ---- Bookkeeping, and the walk from elements to layers (SvgConverter.cpp)
    void note(const QString& text);
    bool spend();
    Layer newLayer(LayerKind kind);
    void collectStyleSheets(const Element& element);
    static QString titleOf(const Element& root);

    // ---- Cascade (SvgCascade.cpp)

    // The element's declarations, lowest precedence first; kept for containers and elements
    // with an id, which <use>, gradients and clip paths may visit many times.
    const QList<Declaration> declarationsFor(const Element& e);

    // Presentation attributes, then the sheet, then the style attribute; important
    // declarations of the sheet and then of the style attribute outrank all of those.
    QList<Declaration> cascade(const Element& e) const;
    void apply(Style& s, Local& local, const QString& name, const QString& value, const Style& parent,
               const LengthContext& lengths);
    QString referenceOrNote(QStringView value, const QString& what);
    static void applyFontSize(Style& s, QStringView v, const Style& parent, const LengthContext& lengths);
    static std::vector<double> parseDashes(QStringView v, const LengthContext& lengths);

    // The element's context: its style after the cascade and its user space.
    Context derive(const Element& e, const Context& parent, Local& local);

    // The point a transform turns about: keywords, percentages of the viewport or lengths, for
    // x then y (a lone top or bottom names y; a lone value leaves the other axis centred).
    static QPointF transformOrigin(const QString& text, const LengthContext& lengths);
    static bool passesConditions(const Element& e);

    // ---- Layers (SvgConverter.cpp; their paint in SvgPainting.cpp)

    // A group of layers built in absolute coordinates; the children end up relative to it.
    std::optional<Layer> makeGroup(std::vector<Layer> children, const QString& name);

    // Puts an absolutely placed layer in front-most-back position (index 0) of a container.
    static void insertFirst(Layer& container, Layer child);
    std::vector<Layer> convertChildren(const Element& parent, const Context& ctx);
    std::optional<Layer> convertElement(const Element& e, const Context& parent);

    // Fills and borders of a shape from the style.
    void paint(Layer& layer, const Context& ctx, const QRectF& userBounds);
    std::optional<Paint> resolvePaint(const PaintRef& ref, const Style& s, const Context& ctx,
                                      const QRectF& userBounds, const QRectF& frame);

    // ---- Shapes (SvgShapes.cpp)
    std::optional<PathData> shapePath(const Element& e, const Context& ctx);
    std::optional<Layer> convertShape(const Element& e, const Context& ctx);
    // The layer of an outline in user space, painted as the context says.
    std::optional<Layer> shapeLayer(const PathData& user, const Context& ctx, const QString& name, bool freeForm);

    // Paths carry no fill rule of their own; a combined shape does, so an even-odd path is
    // wrapped in one that holds its paint.
    Layer evenOddGroup(Layer path, const QString& name);

    // ---- Clipping and masking containers (SvgClipPaths.cpp)

    // The element's bounding box in its own user space, from its absolutely placed layer.
    static QRectF userBoundsOf(const Layer& layer, const QTransform& ctm);
    std::optional<Layer> clipped(Layer layer, const QString& id, const Context& ctx, bool isMask);

    // ---- Boxes of text and pictures (SvgViewports.cpp)

    // Places a box drawn in user space: the frame keeps the box's size and centre, the
    // rotation and mirroring of the transform go to the layer's own rotation and flips.
    bool placeBox(Layer& layer, const QRectF& box, const QTransform& ctm);

    // ---- Markers, context paint and paint order (SvgMarkers.cpp)
    static void applyMarkerProperty(Style& s, const QString& name, QStringView value);
    // The shape's layer with its markers, and fill and stroke split apart when the paint order
    // puts the stroke first: a group, or the layer itself when there is nothing to add.
    Layer withMarkersAndPaintOrder(const Element& e, const Context& ctx, Layer layer);
    std::vector<Layer> markerInstances(const Context& ctx, const PathData& userPath);
    std::vector<Layer> markerInstancesOf(const Element& marker, int kind, const Context& ctx, const PathData& userPath);
    const Context& markerContext(const Element& marker, const Context& shapeCtx);
    // What context-fill and context-stroke stand for in content drawn for the element of `ctx`.
    std::shared_ptr<const ContextPaint> contextPaintOf(const Context& ctx, const QRectF& userBounds);
    std::optional<Paint> contextPaint(const PaintRef& ref, const Context& ctx, const QRectF& frame);
    // What a context paint stands for, with the context and the box of the element that set it;
    // none when `ref` is no context paint or nothing provides one.
    std::optional<std::pair<PaintRef, Context>> contextSource(const PaintRef& ref, const Context& ctx, QRectF& userBounds);
    // The context paint of a <use>: its own paint, measured against the bounds of its content.
    std::shared_ptr<const ContextPaint> useContextPaint(const Element& target, const Context& useCtx);
    Layer copyOf(const Layer& layer);

    // ---- Patterns (SvgPatterns.cpp)
    // Fills hold colours and gradients only, so a pattern paint becomes layers: the painted
    // area as a mask, then copies of the pattern's tile across it.

    // A pattern's attributes gathered along its href chain (nearest first), and the pattern
    // whose children draw the tile.
    struct PatternSource {
        const Element* element = nullptr;
        QHash<QString, QString> attributes;
        const Element* childrenFrom = nullptr;
    };

    // What a shape paints with patterns: the shape's context with those paints taken out (or
    // replaced by their fallback), and the masked tiles of its fill and of its stroke.
    struct PatternPaints {
        Context context;
        std::optional<Layer> fill;
        std::optional<Layer> stroke;
    };
    PatternSource resolvePattern(const Element& pattern);
    PatternPaints patternPaints(const Context& ctx, const PathData& user, const PathData& absolute);
    // The shape between its tiled fill and its tiled stroke (paint order: fill, then stroke).
    Layer withPatterns(Layer shape, PatternPaints patterns);
    std::optional<Layer> patternLayer(PaintRef& ref, const Context& ctx, const QRectF& userBounds,
                                      const PathData& area, double opacity);
    Context patternContentContext(const Element& holder, const Context& shape);
    std::optional<Layer> areaMask(const PathData& area, const QString& name);
    std::optional<Color> averageColor(const Layer& tile, const QRectF& bounds);

    // ---- Gradients (SvgGradients.cpp)
    struct GradientSource {
        const Element* element = nullptr;
        Attributes attributes;
        const Element* stopsFrom = nullptr;
    };
    // Both depend on the gradient alone: worked out once per gradient, however many shapes
    // paint with it.
    const GradientSource& resolveGradient(const Element& gradient);
    const std::vector<GradientStop>& stopsOf(const Element* holder);
    std::unordered_map<const Element*, GradientSource> gradients_;
    std::unordered_map<const Element*, std::vector<GradientStop>> stops_;
    std::optional<Paint> gradientPaint(const Element& element, const Context& ctx, const QRectF& userBounds,
                                       const QRectF& frame, const PaintRef& ref);
    // A shape whose stroke is a gradient, with that stroke as a filled outline above it.
    // A stroke that a border cannot hold (a gradient, a skewed or unevenly scaled user space, a
    // miter limit other than 4) becomes a filled outline worked out in the user space, above
    // the shape; any other stroke is the shape's border, drawn by paint().
    Layer outlineStroke(Layer layer, const PathData& user, const Context& ctx);
    static bool strokeHeldAsBorder(const Style& s, const QTransform& ctm);

    // ---- Clip paths (SvgClipPaths.cpp)
    // The element clipped by the <clipPath> `id`: a mask layer under it, or nothing when the clip
    // lets nothing through. A reference to no clip path leaves the element as it is.
    std::optional<Layer> clipWithPath(Layer layer, const QString& id, const Context& ctx);
    // The root's own clip path around everything the drawing holds.
    std::vector<Layer> clipRoot(std::vector<Layer> layers, const QString& id, const Context& ctx);
    // What a <clipPath> lets through for an element whose user space is `ctx` and whose
    // bounding box there is `box`, in that user space (non-zero filled); none when the
    // reference is to be ignored (no clip path there, or a link back into itself).
    std::optional<PathData> clipPathArea(const QString& id, const Context& ctx, const QRectF& box);
    std::optional<PathData> clipPathAreaOf(const Element& clipPath, const Context& ctx, const QRectF& box);
    // The area one child of a <clipPath> adds, mapped by `clipCtx`; none for children that add
    // nothing (invisible ones, containers, pictures).
    std::optional<PathData> clipChildArea(const Element& child, const Context& clipCtx);
    // The style a <clipPath> inherits from its own ancestors (not from the clipped element).
    Style inheritedStyle(const Element& e);

    // ---- Masks (SvgMasks.cpp)
    // The element's layer under the mask `id` names: a group of an alpha or luminance mask layer
    // and the layer. None when the mask hides the element whole (no content, a region of nothing).
    std::optional<Layer> masked(Layer layer, const Element& element, const QString& id, const Context& ctx);
    // The mask element an element's `mask` property names, if any.
    const Element* maskLink(const Element& e);
    // Breaks reference cycles between masks the way common renderers do: a mask's descendant
    // that names the mask again, or names a mask whose content names it back, loses that reference.
    void breakMaskCycles();
    // The style mask content inherits: from the mask's own ancestors, not from its user.
    Context maskContentContext(const Element& mask, const Context& user);

    // ---- Blend modes and isolation (SvgBlend.cpp)
    // mix-blend-mode and isolation, which only style sheets and style attributes set.
    void applyBlendProperty(Local& local, const QString& name, QStringView value);
    // Gives the element's layer its blend mode; an isolated group keeps its children's blending
    // inside it.
    void blendAndIsolate(Layer& layer, const Local& local);
    // Drops blend modes inside a group that isolates them where they meet nothing below them in
    // the group; whether some still blend with what lies there.
    bool isolateBlending(Layer& group);

    // ---- Nested viewports, symbols and pictures (SvgViewports.cpp)

    // A nested <svg> or an instantiated <symbol>: its viewBox maps onto its viewport, which
    // clips unless overflow is visible. `size` overrides width and height (from a <use>).
    std::optional<Layer> convertViewport(const Element& e, const Element& sizeSource, Context ctx, const Local& local,
                                         std::optional<QSizeF> size);
    std::optional<Layer> convertUse(const Element& use, Context ctx, const Local& local);
    std::optional<QByteArray> decodeDataUri(const QString& href, QString& mime);
    // The picture of an <image>: its content key (its bytes stored under it) and pixel size.
    std::optional<std::pair<QString, QSize>> picture(const Element& e);
    std::optional<std::pair<QString, QSize>> decodePicture(const Element& e);
    // The bytes of a picture linked by a relative file name, and the file they were read from;
    // none (with a note) for absolute paths, web addresses, files outside the allowed folder,
    // pictures that would show themselves, or pictures over the budget.
    std::optional<QByteArray> linkedPicture(const QString& href, QString& file);
    std::optional<Layer> convertImage(const Element& e, const Context& ctx);
    std::optional<QRectF> imageViewport(const Element& e, const Context& ctx, QSizeF intrinsic);
    bool placeSkewedBox(Layer& layer, const QRectF& box, const QTransform& ctm);
    void clipToViewport(Layer& group, const QRectF& viewport, const QTransform& outer);
    static bool looksLikeSvg(const QByteArray& bytes);
    static QSizeF intrinsicSize(const Element& root);
    static std::optional<QByteArray> gunzipped(const QByteArray& bytes, qint64 cap);
    std::optional<Layer> convertSvgPicture(const QByteArray& data, const Element& e, const Context& ctx);
    static constexpr int kMaxPictureDepth = 4; // SVG pictures inside SVG pictures …

    // The transform property among an element's declarations (from a style sheet or style
    // attribute), in SVG's transform syntax; it outranks the transform attribute ("none" is an
    // empty transform).
    static std::optional<QString> cssTransform(const QList<Declaration>& declarations);
    // A root that display, a failed condition or a size of zero keeps from showing.
    void hideUnshownRoot(const Element& root, const Local& local, std::vector<Layer>& layers);
    void applyBackground(Layer& board, const Element& root);
    // <switch> chooses among elements that draw; unknown elements are passed over.
    static bool choosableInSwitch(const Element& e);

    // ---- Painting details (SvgPainting.cpp)
    // Cubics whose control points lie on their chord, drawn as the lines they are (a stroke's
    // caps follow the chord, not the vanishing tangent of a control point next to its end).
    static PathData straightenedCubics(const PathData& path);

    // Text: characters with their style, explicit positions and baselines, shaped in runs of
    // one look and placed one by one. Text the model holds (a straight line of letters) becomes
    // text layers placed on their baselines; text on a path, vertical writing, rotated letters
    // and text set to a length become outlines.
    struct TextChar {
        QString text; // one character (a surrogate pair stays whole)
        int style = 0;
        std::optional<double> x, y;
        double dx = 0, dy = 0;
        double rotate = 0;
        double shift = 0;  // baseline shift, upwards
        QString baseline;  // the alignment baseline in effect
        int path = -1;     // index into TextCollect::paths; -2: on a path that does not exist
        // Placed:
        bool follows = false; // drawn within the cluster of the character before it
        double advance = 0;
        QPainterPath outline; // pen at the origin, baseline at y = 0
        double u = 0, v = 0;  // along and across the line (along the path, down the column)
        QPointF at;           // the pen on the baseline, after baselines and anchors
        double angle = 0;     // of the baseline, degrees clockwise
        double stretch = 1;   // horizontal scale of the glyph
        bool hidden = false;
    };
    struct TextPathSource {
        QPainterPath path; // in the text's user space
        double start = 0;
    };
    struct TextCollect {
        std::vector<TextChar> chars;
        std::vector<Context> contexts; // by TextChar::style
        struct Range {
            const Element* element;
            size_t start, end;
            int context;
        };
        std::vector<Range> ranges; // elements in document order, outer first
        struct Decoration {
            size_t start, end;
            int context; // whose paint draws the lines
            bool under = false, over = false, through = false;
        };
        std::vector<Decoration> decorations;
        std::vector<TextPathSource> paths;
        bool lastSpace = true;
        qsizetype budget = 0;
        // What the characters being collected inherit.
        QString dominant;
        QString baseline;
        double shift = 0;
        int path = -1;
    };
    void collectTextChars(const Element& e, const Context& ctx, TextCollect& c, bool preserve);
    void appendTextChars(const QString& text, int context, TextCollect& c, bool preserve);
    // The declared value of a property of an element, after the cascade; empty when none.
    QString declaredValue(const Element& e, const QString& name);
    std::optional<TextPathSource> textPathSource(const Element& textPath, const Context& ctx);
    void shapeTextChars(TextCollect& c, bool outlines);
    void placeTextChars(TextCollect& c, bool vertical);
    TextLayout::Metrics textMetrics(const Style& s, double scale) const;
    std::vector<Layer> textOutlineLayers(const TextCollect& c);
    std::vector<Layer> textDecorationLayers(const TextCollect& c, bool over);
    std::optional<Layer> convertText(const Element& e, const Context& ctx);
    std::optional<Layer> textRunLayer(const QString& text, const Context& ctx, const QPointF& baseline, double advance,
                                      bool alone);
    // Text whose outline paints with a gradient, as a group drawing the outline as it was; none
    // when the outline is not a gradient's.
    std::optional<Layer> gradientOutlinedText(const Layer& text, const Context& ctx, const QRectF& glyphs);
    static TextRun textRunFor(const QString& text, const Style& s, double scale);
    // How far a run moves the pen, in the run's units: laid out when the fonts allow it, else
    // as the font service estimates.
    double advanceOf(const TextRun& run) const;
    // Whether characters of two contexts can share one text layer.
    static bool sameTextLook(const Context& a, const Context& b);
};


} // namespace ql::svgimport
