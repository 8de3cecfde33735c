#pragma once

#include "core/Color.h"
#include "core/Signature.h"

#include <QPointF>
#include <optional>
#include <variant>
#include <vector>

namespace ql {

enum class GradientKind { linear, radial, angular };

struct GradientStop {
    Color color;
    double position = 0; // 0…1 along the gradient

    void hash(Hasher& h) const { h.add(color); h.add(position); }
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// Gradient geometry is in unit coordinates of the layer's bounds (0,0 top-left, 1,1 bottom-right).
struct Gradient {
    GradientKind kind = GradientKind::linear;
    QPointF from{0.5, 0};
    QPointF to{0.5, 1};
    // Radial gradients: the ratio of the ellipse's minor to major axis (1 = circle).
    double ellipse = 1;
    std::vector<GradientStop> stops;
    // Radial gradients: where the first stop sits when it is not the centre (unit coordinates
    // like `from`), and the radius of that first circle over the outer one's.
    std::optional<QPointF> focus;
    double focusRadius = 0;

    void hash(Hasher& h) const
    {
        h.add(kind); h.add(from); h.add(to); h.add(ellipse); h.add(stops);
        if (focus) { // gradients without a focal point keep the signatures they always had
            h.add(*focus);
            h.add(focusRadius);
        }
    }
    friend bool operator==(const Gradient&, const Gradient&) = default;
};

// What a fill paints with: a solid colour or a gradient.
struct Paint {
    std::variant<Color, Gradient> value = Color{0.5, 0.5, 0.5, 1};

    Paint() = default;
    Paint(Color c) : value(c) {}
    Paint(Gradient g) : value(std::move(g)) {}

    bool isGradient() const { return std::holds_alternative<Gradient>(value); }
    const Color* color() const { return std::get_if<Color>(&value); }
    const Gradient* gradient() const { return std::get_if<Gradient>(&value); }
    Gradient* gradient() { return std::get_if<Gradient>(&value); }

    void hash(Hasher& h) const
    {
        if (const Color* c = color()) {
            h.add(0);
            h.add(*c);
        } else {
            h.add(1);
            h.add(*gradient());
        }
    }
    friend bool operator==(const Paint&, const Paint&) = default;
};

// Which fill, border or shadow of a layer an item is while the app runs: a copy (an edited
// layer, an undo step) keeps it, a newly made item gets a new one, so a control made for an
// item finds it again after items before it come or go. Not part of the item's value: it is
// neither saved nor hashed, and any two tags compare equal, so items compare by their settings.
class ItemTag {
public:
    ItemTag() : value_(next()) {}
    quint64 value() const { return value_; }
    friend bool operator==(const ItemTag&, const ItemTag&) { return true; }

private:
    static quint64 next();
    quint64 value_;
};

struct Fill {
    Paint paint;
    double opacity = 1; // every fill the editor makes starts at 1
    bool enabled = true;
    ItemTag tag{};

    void hash(Hasher& h) const { h.add(paint); h.add(opacity); h.add(enabled); }
    friend bool operator==(const Fill&, const Fill&) = default;
};

enum class BorderPosition { center, inside, outside };
enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct Border {
    Color color = Color::black();
    double thickness = 1;
    BorderPosition position = BorderPosition::center;
    std::vector<double> dash; // dash, gap, …; empty = solid
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    bool enabled = true;
    ItemTag tag{};

    void hash(Hasher& h) const
    {
        h.add(color); h.add(thickness); h.add(position); h.add(dash); h.add(cap); h.add(join); h.add(enabled);
    }
    friend bool operator==(const Border&, const Border&) = default;
};

struct Shadow {
    Color color{0, 0, 0, 0.25};
    double x = 0;
    double y = 4;
    double blur = 8;
    double spread = 0;
    bool inner = false;
    bool enabled = true;
    ItemTag tag{};

    void hash(Hasher& h) const
    {
        h.add(color); h.add(x); h.add(y); h.add(blur); h.add(spread); h.add(inner); h.add(enabled);
    }
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

// How a rounded corner is shaped: a circular arc, or a smooth (continuous-curvature) blend.
enum class CornerStyle { rounded, smooth };
inline constexpr CornerStyle kAllCornerStyles[] = {CornerStyle::rounded, CornerStyle::smooth};

// How a child takes part in its combined shape.
enum class BooleanOp { none, unite, subtract, intersect, difference };
enum class WindingRule { nonZero, evenOdd };

// Text alignment, numbered as the platform's text alignment constants.
enum class TextAlignment { left = 0, right = 1, center = 2, justified = 3, natural = 4 };

// Text set on a circle centred on the layer's frame.
struct TextArc {
    double radius = 100;
    double angle = 0; // degrees clockwise from 12 o'clock
    bool flip = false; // read upright below

    void hash(Hasher& h) const { h.add(radius); h.add(angle); h.add(flip); }
    friend bool operator==(const TextArc&, const TextArc&) = default;
};

struct TextRun {
    QString text;
    QString font = QStringLiteral("Helvetica"); // family or PostScript-style name
    double size = 16;
    double kern = 0;
    double lineHeight = 0; // line-height multiple; 0 = the font's natural spacing
    TextAlignment alignment = TextAlignment::left;
    std::optional<TextArc> arc;
    Color color = Color::black();
    int weight = 400; // CSS-style weight, 100…900
    bool italic = false;

    void hash(Hasher& h) const
    {
        h.add(text); h.add(font); h.add(size); h.add(kern); h.add(lineHeight); h.add(alignment);
        h.add(arc); h.add(color); h.add(weight); h.add(italic);
    }
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// One erasure of an image layer, in the layer's own coordinates.
struct EraseStroke {
    enum class Shape { brush, rect, polygon };
    Shape shape = Shape::brush;
    std::vector<QPointF> points; // brush: the stroke; polygon: the outline; rect: two corners
    double radius = 24;
    double softness = 0.5;

    EraseStroke() = default;
    static EraseStroke brush(std::vector<QPointF> points, double radius, double softness);
    explicit EraseStroke(const QRectF& rect);
    explicit EraseStroke(std::vector<QPointF> polygon);

    QRectF rect() const;
    EraseStroke moved(double dx, double dy) const;

    void hash(Hasher& h) const { h.add(shape); h.add(points); h.add(radius); h.add(softness); }
    friend bool operator==(const EraseStroke&, const EraseStroke&) = default;
};

struct ImageAdjustments {
    double brightness = 0;
    double contrast = 1;
    double saturation = 1;

    bool isNeutral() const { return brightness == 0 && contrast == 1 && saturation == 1; }
    void hash(Hasher& h) const { h.add(brightness); h.add(contrast); h.add(saturation); }
    friend bool operator==(const ImageAdjustments&, const ImageAdjustments&) = default;
};

// An export preset carried by a layer (imported from design files).
struct ExportOption {
    QString format = QStringLiteral("png"); // "png", "jpg", "svg"
    double scale = 1;
    QString suffix;

    void hash(Hasher& h) const { h.add(format); h.add(scale); h.add(suffix); }
    friend bool operator==(const ExportOption&, const ExportOption&) = default;
};

} // namespace ql
