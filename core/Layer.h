#pragma once

#include "core/Color.h"
#include "core/LayerList.h"
#include "core/PathData.h"
#include "core/SharedPart.h"
#include "core/Signature.h"
#include "core/Style.h"

#include <QRectF>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace ql {

enum class LayerKind {
    group,      // children, back to front; an artboard is a group with the artboard flag
    shapeGroup, // a combined shape: children joined by their boolean operations
    path,       // an outline and a closed flag
    text,       // a text run
    image,      // a picture from the document's images
};

// Anchor curve modes, in this order.
enum class CurveMode { straight, mirrored, aligned, free };
inline constexpr CurveMode kAllCurveModes[] = {CurveMode::straight, CurveMode::mirrored, CurveMode::aligned, CurveMode::free};

enum class AlignEdge { left, center, right, top, middle, bottom };

enum class AutoShapeKind { none, star, polygon };

// How a layer's colours combine with what is drawn below it (the separable and non-separable
// modes of the common compositing model), in this order.
enum class BlendMode {
    normal, darken, multiply, colorBurn, lighten, screen, colorDodge, overlay, softLight, hardLight,
    difference, exclusion, hue, saturation, color, luminosity,
};

// The CSS name of a blend mode ("multiply", "color-dodge" …) and back (any case); none for
// other names. Readers and writers of every format share these names.
QString blendModeCssName(BlendMode mode);
std::optional<BlendMode> blendModeFromCssName(QStringView name);

// What a mask layer keeps of the layers above it: inside its outline, where its pixels are
// opaque (alpha), or in proportion to its pixels' luminance times their alpha.
enum class MaskMode { outline, alpha, luminance };

// What an image layer changes of its picture.
struct ImageEdits {
    ImageAdjustments adjustments;
    std::optional<QRectF> crop; // unit coordinates of the whole picture
    std::vector<EraseStroke> erasures;
    std::optional<std::array<QPointF, 4>> warp; // unit coordinates of the frame: TL, TR, BR, BL

    friend bool operator==(const ImageEdits&, const ImageEdits&) = default;
};

// One layer of a page. A value: copying it is cheap (children are shared until changed) and
// editing a copy never changes the original. Geometry: `frame` is in the parent's coordinates
// (a container's children are placed relative to the container's origin); the outline of a path
// layer, erasures and text are in the layer's own coordinates, origin at the frame's top-left.
// The parts few layers use (a text run, a picture's edits) are shared between copies until one
// of them changes, so a copy of a plain shape stays small.
struct Layer {
    // Members are grouped by size (the larger first, the flags last), so that a layer, which a
    // large page holds tens of thousands of, carries no padding between them.
    QString id;
    QString name;

    // Kind payloads; only the ones of the layer's kind are meaningful.
    LayerList children;                      // group, shapeGroup
    PathData path;                           // path
    SharedPart<TextRun> text;                // text
    QString imageKey;                        // image: content key into the document's images
    SharedPart<ImageEdits> imageEdits;       // image

    QRectF frame;
    double rotation = 0; // degrees, clockwise, about the frame's centre; kept in (-180, 180]
    double skewX = 0;    // degrees, within -85…85
    double skewY = 0;
    double opacity = 1;
    std::optional<Color> artboardBackground;

    std::vector<Fill> fills;
    std::vector<Border> borders;
    std::vector<Shadow> shadows;

    double cornerRadius = 0;
    std::vector<double> pointRadii;     // path layers: one per anchor, negative = none of its own
    std::vector<CurveMode> curveModes;  // path layers: one per anchor, as drawn or edited
    double innerRatio = 0.5;

    std::vector<ExportOption> exportOptions;

    LayerKind kind = LayerKind::path;
    WindingRule windingRule = WindingRule::nonZero; // shapeGroup
    BooleanOp booleanOp = BooleanOp::none;
    MaskMode maskMode = MaskMode::outline; // a mask layer's kind of mask
    BlendMode blendMode = BlendMode::normal;
    CornerStyle cornerStyle = CornerStyle::rounded;
    AutoShapeKind autoShape = AutoShapeKind::none;
    int sides = 5;

    bool closed = true; // path
    bool flippedH = false;
    bool flippedV = false;
    bool visible = true;
    bool locked = false;
    bool isMask = false;
    bool ignoresMask = false; // drawn without the clip of a mask below it
    bool aspectLocked = false;
    bool isArtboard = false;
    bool exportsBackground = true; // include the artboard's background in exports

    Layer() = default;
    // A new layer of that kind with a fresh unique id.
    explicit Layer(LayerKind kind);

    static QString newID();

    bool isContainer() const { return kind == LayerKind::group || kind == LayerKind::shapeGroup; }
    // Anchor count of a path layer's outline; none for other kinds.
    std::optional<int> pointCount() const;
    // The radius at anchor i: its own radius when it has one, else the layer's.
    double radiusAt(int anchor) const;
    bool hasMixedCorners() const;
    // Whether any direct child is a clipping mask.
    bool containsClippingMask() const;
    // Ids of this layer and every layer below it, depth first.
    QStringList subtreeIDs() const;
    // A copy of the whole subtree with fresh ids.
    Layer withNewIDs() const;
    // Total number of layers in the subtree, this one included.
    int subtreeCount() const;

    void hash(Hasher& h) const;
    Signature signature() const;
    friend bool operator==(const Layer& a, const Layer& b) { return a.signature() == b.signature(); }
};

} // namespace ql
