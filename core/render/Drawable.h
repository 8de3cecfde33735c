#pragma once

#include "core/Layer.h"
#include "core/PathData.h"

#include <QPainterPath>
#include <QRectF>
#include <QTransform>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ql {

struct MaskPicture;

// The layer a drawable draws: an empty layer when none is set. What holds it is the drawable's
// `DrawableShared`.
class LayerPointer {
public:
    LayerPointer() = default;
    explicit LayerPointer(const Layer* layer) : layer_(layer) {}

    const Layer& operator*() const { return layer_ ? *layer_ : empty(); }
    const Layer* operator->() const { return &**this; }
    const Layer* get() const { return layer_; }

private:
    static const Layer& empty()
    {
        static const Layer none;
        return none;
    }
    const Layer* layer_ = nullptr;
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

struct DrawableHolding;

// What the items of a list share: what clips them and the scope they are composited in (few
// items have a clip or a scope of their own, so the items of a list share one of these rather
// than each holding them). Never changed once items point to it.
struct DrawableShared {
    const DrawableHolding* holding = nullptr; // holds it
    // What clips the items (masks, artboards), in page coordinates.
    std::optional<QPainterPath> clip;
    std::shared_ptr<const GroupScope> scope;
    // The borders an item strokes when they are not all of its layer's (some are turned off).
    std::shared_ptr<const std::vector<Border>> borders;
};

// What the items of one composition hold, through one count: the composed list (which holds the
// layers, outlines and border lists they point to) and the parts they share.
struct DrawableHolding {
    std::shared_ptr<const void> owner;
    // A layer put in place of the composed one (a preview of an edit), beside `owner`.
    std::shared_ptr<const Layer> replaced;

    mutable std::atomic<std::uint32_t> count{0};
    // Holds counted all at once when the composition is done (composing is single-threaded).
    mutable std::uint32_t uncounted = 0;

    // A new part, held until the holding is freed.
    DrawableShared* add()
    {
        if (room_ == 0) {
            room_ = blocks_.empty() ? 1 : kPartsPerBlock;
            blocks_.push_back(std::make_unique<DrawableShared[]>(room_));
            next_ = blocks_.back().get();
        }
        --room_;
        DrawableShared* part = next_++;
        part->holding = this;
        return part;
    }

private:
    // Made in blocks rather than one allocation each; the first block holds one part (most
    // compositions need no other).
    static constexpr size_t kPartsPerBlock = 64;
    std::vector<std::unique_ptr<DrawableShared[]>> blocks_;
    DrawableShared* next_ = nullptr;
    size_t room_ = 0;
};

// A counted hold on a part of a `DrawableHolding`: one pointer, where a shared_ptr takes two.
class SharedHold {
public:
    SharedHold() = default;
    // A hold on a part of `holding`, which no one else holds yet.
    SharedHold(std::unique_ptr<DrawableHolding> holding, const DrawableShared* part) : part_(part)
    {
        holding.release();
        hold();
    }
    SharedHold(const SharedHold& other) : part_(other.part_) { hold(); }
    SharedHold(SharedHold&& other) noexcept : part_(std::exchange(other.part_, nullptr)) {}
    SharedHold& operator=(const SharedHold& other)
    {
        SharedHold(other).swap(*this);
        return *this;
    }
    SharedHold& operator=(SharedHold&& other) noexcept
    {
        SharedHold(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedHold()
    {
        if (!part_)
            return;
        // The part lies in its holding: it is not read once the holding is freed.
        const DrawableHolding* holding = part_->holding;
        if (holding->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete holding;
    }
    void swap(SharedHold& other) noexcept { std::swap(part_, other.part_); }

    // A hold that its holding counts later (`DrawableHolding::uncounted`), made while composing.
    static SharedHold uncounted(const DrawableShared* part)
    {
        ++part->holding->uncounted;
        SharedHold out;
        out.part_ = part;
        return out;
    }
    // Counts the holds made by `uncounted` (the caller holds `holding` counted meanwhile).
    static void countHolds(const DrawableHolding& holding)
    {
        if (holding.uncounted)
            holding.count.fetch_add(std::exchange(holding.uncounted, 0), std::memory_order_relaxed);
    }

    const DrawableShared* get() const { return part_; }
    const DrawableShared* operator->() const { return part_; }
    explicit operator bool() const { return part_ != nullptr; }

private:
    void hold()
    {
        if (part_)
            part_->holding->count.fetch_add(1, std::memory_order_relaxed);
    }
    const DrawableShared* part_ = nullptr;
};

// One composed item of a page, in drawing order (the last is in front). A large page composes
// one per layer, so it keeps what drawing needs and points to the rest: the layer, its outline
// and its borders, held by the composed list, and what clips it and its scope, shared with the
// other items of its list.
struct Drawable {
    enum class Role : std::uint8_t {
        shape,      // a path layer or a combined shape: fills, borders, shadows
        background, // the background colour (and fills) of an artboard
        text,
        image,
    };

    SharedHold shared;   // holds what the item points to; its clip and scope
    LayerPointer layer;  // the layer it draws, as it is on the page
    // The outline it draws in the layer's own coordinates, curves kept (the layer's own path or
    // a built one, never copied); none for items that draw no outline (text, pictures).
    const PathData* localPath = nullptr;
    AffineMap transform; // the layer's own coordinates to page coordinates
    // Page-space bounds of everything the item paints (borders and shadows included).
    QRectF bounds;
    Role role = Role::shape;
    bool text = false;  // whether the item draws the layer's text
    bool image = false; // whether the item draws the layer's picture (its `imageKey`)
    // Left out of lists of "layers under the point" (artboard backgrounds).
    bool unlisted = false;
    // Whether it strokes all of its layer's borders (they are all drawn); else those `shared` has.
    bool layerBorders = false;

    Drawable() = default;
    Drawable(SharedHold shared, const Layer* layer, const PathData* localPath, const AffineMap& transform, const QRectF& bounds,
             Role role, bool layerBorders)
        : shared(std::move(shared)), layer(layer), localPath(localPath), transform(transform), bounds(bounds), role(role),
          text(role == Role::text), image(role == Role::image), layerBorders(layerBorders)
    {
    }

    // What clips the item (masks, artboards), in page coordinates.
    const std::optional<QPainterPath>& clip() const { return shared ? shared->clip : noClip(); }
    // The group it is composited in (groups with opacity, blended layers, masks), or none.
    const std::shared_ptr<const GroupScope>& scope() const { return shared ? shared->scope : noScope(); }
    // The enabled borders it strokes, in drawing order.
    const std::vector<Border>& borders() const
    {
        if (layerBorders)
            return layer->borders;
        return shared && shared->borders ? *shared->borders : noBorders();
    }
    // Opacity of the layer itself (groups with opacity are composited through the scope).
    double opacity() const;

    // The same item with another clip, or another layer in place of its own (held by the item).
    void setClip(std::optional<QPainterPath> clip);
    void setLayer(std::shared_ptr<const Layer> replacement);

    // The outline in page coordinates, mapped from `localPath` when asked (hit tests): drawing
    // needs only the local one, so a composition keeps no page-space copy of every outline.
    std::optional<QPainterPath> outline() const;

private:
    static const std::optional<QPainterPath>& noClip();
    static const std::shared_ptr<const GroupScope>& noScope();
    static const std::vector<Border>& noBorders();
};

// An alpha or luminance mask: its own items (it is not drawn where it lies), and the page-space
// bounds of what they draw (nothing shows outside them).
struct MaskPicture {
    MaskMode mode = MaskMode::alpha;
    std::vector<Drawable> items;
    QRectF bounds;
};

} // namespace ql
