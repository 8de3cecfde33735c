#pragma once

#include "core/Layer.h"
#include "core/PathData.h"

#include <QPainterPath>
#include <QRectF>
#include <QTransform>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ql {

struct MaskPicture;

// The layer a drawable draws, shared with the page it was composed from rather than copied (the
// pointer keeps the composed list alive, and with it the layer as it was composed): an empty
// layer when none is set.
class SharedLayer {
public:
    SharedLayer() = default;
    SharedLayer(std::shared_ptr<const Layer> layer) : layer_(std::move(layer)) {}

    const Layer& operator*() const { return layer_ ? *layer_ : empty(); }
    const Layer* operator->() const { return &**this; }
    const std::shared_ptr<const Layer>& pointer() const { return layer_; }

private:
    static const Layer& empty()
    {
        static const Layer none;
        return none;
    }
    std::shared_ptr<const Layer> layer_;
};

// The borders a drawable strokes, in drawing order: the layer's own list, shared with the layer
// rather than copied, when every border in it is drawn (as most are), else a list of the drawn
// ones; nothing at all for the many items without borders.
class DrawnBorders {
public:
    DrawnBorders() = default;
    explicit DrawnBorders(std::shared_ptr<const std::vector<Border>> list) : list_(std::move(list)) {}

    const std::vector<Border>& list() const { return list_ ? *list_ : none(); }
    operator const std::vector<Border>&() const { return list(); } // NOLINT(google-explicit-constructor): read as the list it is
    std::vector<Border>::const_iterator begin() const { return list().begin(); }
    std::vector<Border>::const_iterator end() const { return list().end(); }
    size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    const Border& operator[](size_t i) const { return list()[i]; }

private:
    static const std::vector<Border>& none()
    {
        static const std::vector<Border> nothing;
        return nothing;
    }
    std::shared_ptr<const std::vector<Border>> list_;
};

// The map of a drawable's own coordinates into the page: an affine map (compositions are made
// with affine maps only), kept in its six numbers where a QTransform takes 80 bytes, since a
// large page composes an item per layer. It reads as the QTransform it stands for.
class AffineMap {
public:
    AffineMap() = default;
    AffineMap(const QTransform& t) : m_{t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()} {} // NOLINT(google-explicit-constructor)
    AffineMap(double m11, double m12, double m21, double m22, double dx, double dy) : m_{m11, m12, m21, m22, dx, dy} {}

    QTransform transform() const { return {m_[0], m_[1], m_[2], m_[3], m_[4], m_[5]}; }
    operator QTransform() const { return transform(); } // NOLINT(google-explicit-constructor): read as the transform it is

    double m11() const { return m_[0]; }
    double m12() const { return m_[1]; }
    double m21() const { return m_[2]; }
    double m22() const { return m_[3]; }
    double dx() const { return m_[4]; }
    double dy() const { return m_[5]; }
    template <class T>
    T map(const T& shape) const
    {
        return transform().map(shape);
    }
    QRectF mapRect(const QRectF& r) const { return transform().mapRect(r); }

    friend QTransform operator*(const AffineMap& a, const QTransform& b) { return a.transform() * b; }
    friend bool operator==(const AffineMap&, const AffineMap&) = default;
    friend bool operator==(const AffineMap& a, const QTransform& b) { return a.transform() == b; }

private:
    double m_[6] = {1, 0, 0, 1, 0, 0}; // m11, m12, m21, m22, dx, dy
};

// A group whose children are painted together and then composited as one picture: needed when
// the group has an opacity below 1 (overlapping children must not show through each other), a
// shadow of its own or a blend mode (its children blend among themselves, then the picture
// blends with what lies below). A layer with a blend mode of its own gets a scope of its own,
// so that its fills and borders blend as one. Drawables of the same group share the scope
// object; nested groups chain to their parent scope.
struct GroupScope {
    QString layerID;
    double opacity = 1;
    BlendMode blend = BlendMode::normal;
    std::vector<Shadow> shadows; // enabled outer shadows of the group
    QRectF bounds;               // page-space bounds of the group's content
    std::shared_ptr<const GroupScope> parent;
    int depth = 1;
    // The layers above an alpha or luminance mask also form a scope: their picture is kept
    // where the mask's picture lets it through.
    std::shared_ptr<const MaskPicture> mask;
};

// One composed item of a page, in drawing order (the last is in front). A large page composes
// one per layer, so it keeps what drawing needs and shares the rest with the layer.
struct Drawable {
    enum class Role : std::uint8_t {
        shape,      // a path layer or a combined shape: fills, borders, shadows
        background, // the background colour (and fills) of an artboard
        text,
        image,
    };

    SharedLayer layer;    // the layer it draws, as it is on the page
    AffineMap transform;  // the layer's own coordinates to page coordinates
    // The outline it draws in the layer's own coordinates, curves kept (shared with the layer
    // or the outline cache, never copied); none for items that draw no outline (text, pictures).
    std::shared_ptr<const PathData> localPath;
    // What clips the item (masks, artboards), in page coordinates.
    std::optional<QPainterPath> clip;
    DrawnBorders borders; // the enabled borders it strokes
    // Page-space bounds of everything the item paints (borders and shadows included).
    QRectF bounds;
    // Opacity of the layer itself (groups with opacity are composited through `scope`).
    double opacity = 1;
    std::shared_ptr<const GroupScope> scope;
    Role role = Role::shape;
    bool text = false;  // whether the item draws the layer's text
    bool image = false; // whether the item draws the layer's picture (its `imageKey`)
    // Left out of lists of "layers under the point" (artboard backgrounds).
    bool unlisted = false;

    // The outline in page coordinates, mapped from `localPath` when asked (hit tests): drawing
    // needs only the local one, so a composition keeps no page-space copy of every outline.
    std::optional<QPainterPath> outline() const;
};

// An alpha or luminance mask: its own items (it is not drawn where it lies), and the page-space
// bounds of what they draw (nothing shows outside them).
struct MaskPicture {
    MaskMode mode = MaskMode::alpha;
    std::vector<Drawable> items;
    QRectF bounds;
};

} // namespace ql
