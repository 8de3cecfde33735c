/*
 * Builds the panel's header and its position, size and appearance controls once, then refreshes
 * them from the layer in layerChanged. Fields and check boxes write through a function that
 * changes a Layer, while the artboard colour goes straight to the store. X, Y, W and H may show
 * another rectangle than the frame, so their writers measure the typed value against shown_, which
 * layerChanged must keep equal to what is on display.
 */
#include "inspector/GeometrySection.h"

#include "core/geom/Geometry.h"
#include "core/ops/Arrange.h"
#include "core/render/Compose.h"
#include "inspector/AlignRow.h"
#include "inspector/ColorField.h"
#include "inspector/NumberField.h"
#include "inspector/PanelKit.h"
#include "store/DocumentStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

struct BooleanEntry {
    BooleanOp op;
    const char* title;
};
// An entry's place is its index in the boolean picker. The constructor adds titles in this order,
// the picker's handler turns an index back into an operation, and layerChanged searches here for
// the index to select.
constexpr BooleanEntry kBooleanEntries[] = {
    {BooleanOp::none, "None"},         {BooleanOp::unite, "Union"},          {BooleanOp::subtract, "Subtract"},
    {BooleanOp::intersect, "Intersect"}, {BooleanOp::difference, "Difference"},
};

QLabel* plainLabel(const QString& text = {})
{
    auto* label = new QLabel(text);
    // A layer may be named like markup; without this, QLabel would detect a name such as
    // <b>Logo</b> as rich text and drop the tags.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A combined shape draws its members' joined outline, which their frames may exceed (a
// subtraction) and which follows their points.
bool drawsJoinedOutline(const Layer& layer)
{
    // A combined shape without members has no outline to join, so it counts as an ordinary layer
    // and shows its frame.
    return layer.kind == LayerKind::shapeGroup && !layer.children.empty();
}

// Whether X, Y, W and H show the frame itself.
bool showsFrame(const Layer& layer)
{
    return !layer.containsClippingMask() && !drawsJoinedOutline(layer);
}

} // namespace

QString kindName(const Layer& layer)
{
    switch (layer.kind) {
    case LayerKind::group: return layer.isArtboard ? QStringLiteral("Artboard") : QStringLiteral("Group");
    case LayerKind::shapeGroup: return QStringLiteral("Combined Shape");
    case LayerKind::path: return layer.closed ? QStringLiteral("Path") : QStringLiteral("Open Path");
    case LayerKind::text: return QStringLiteral("Text");
    case LayerKind::image: return QStringLiteral("Image");
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new kind. A value without a case gives an empty name.
    return {};
}

// Closed and open paths share one symbol although kindName tells them apart; an artboard is a
// group with a flag and gets its own.
QString kindSymbol(const Layer& layer)
{
    switch (layer.kind) {
    case LayerKind::group: return layer.isArtboard ? QStringLiteral("rectangle.dashed") : QStringLiteral("folder");
    case LayerKind::shapeGroup: return QStringLiteral("square.on.circle");
    case LayerKind::path: return QStringLiteral("scribble");
    case LayerKind::text: return QStringLiteral("textformat");
    case LayerKind::image: return QStringLiteral("photo");
    }
    return {};
}

// ---- Header ---------------------------------------------------------------------------------

HeaderSection::HeaderSection(DocumentStore& store, const Layer& layer)
    : PanelSection(store, layer)
    , icon_(new QLabel)
    , name_(plainLabel())
    , kind_(plainLabel())
    , hidden_(new QLabel)
{
    setObjectName(QStringLiteral("section-header"));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    name_->setObjectName(QStringLiteral("selected-layer"));
    QFont headline = name_->font();
    headline.setWeight(QFont::DemiBold);
    name_->setFont(headline);
    // One line: a long name is cut at the column's edge instead of widening it.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    names->addWidget(name_);
    QFont caption = kind_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    kind_->setFont(caption);
    kind_->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(kind_);
    // The names take all the spare width, which keeps the symbol at one edge and the hidden mark
    // at the other.
    row->addLayout(names, 1);
    QColor faint = palette().color(QPalette::WindowText);
    faint.setAlphaF(0.35);
    hidden_->setPixmap(panel::symbolIcon(QStringLiteral("eye.slash"), faint).pixmap(14, 14));
    hidden_->setToolTip(QStringLiteral("Hidden"));
    hidden_->setObjectName(QStringLiteral("eye.slash"));
    row->addWidget(hidden_, 0, Qt::AlignVCenter);
    stack()->addLayout(row);
}

void HeaderSection::layerChanged(const Layer& layer)
{
    icon_->setPixmap(panel::symbolIcon(kindSymbol(layer), palette().color(QPalette::PlaceholderText), 16).pixmap(16, 16));
    const QString kind = kindName(layer);
    // An unnamed layer shows its kind in both lines, for example Group over Group.
    const QString name = layer.name.isEmpty() ? kind : layer.name;
    name_->setText(name);
    kind_->setText(kind);
    hidden_->setVisible(!layer.visible);
}

// ---- Geometry -------------------------------------------------------------------------------

QRectF GeometrySection::shownRect(const Layer& layer)
{
    // The mask is tested first, so a combined shape that contains a clipping mask shows its
    // visible bounds and not its joined outline.
    if (layer.containsClippingMask())
        return Compose::visibleBounds(layer);
    if (drawsJoinedOutline(layer))
        return reframed(layer, localBounds(layer));
    return layer.frame;
}

bool GeometrySection::isInsideCombinedShape(const DocumentStore& store, const QString& layerID)
{
    // Without a page there are no ancestors to search, and the answer is no. An ancestor whose id
    // finds no layer is passed over below.
    if (!store.page())
        return false;
    for (const QString& id : store.page()->ancestors(layerID))
        if (const Layer* l = store.page()->layer(id); l && l->kind == LayerKind::shapeGroup)
            return true;
    return false;
}

GeometrySection::GeometrySection(DocumentStore& store, const Layer& layer)
    : PanelSection(store, layer)
    , shown_(std::make_shared<QRectF>(shownRect(layer)))
{
    setObjectName(QStringLiteral("section-geometry"));
    stack()->addWidget(panel::sectionTitle(QStringLiteral("Position & Size")));
    align_ = new AlignRow(store, AlignRow::alignsSingle(store, layer.id));
    stack()->addWidget(align_);

    QGridLayout* grid = panel::grid();
    // The writers capture this pointer, not a copy of the rectangle, so they see each later
    // refresh. layerChanged must therefore assign to the rectangle and leave the pointer alone; a
    // new pointer would leave the writers with old numbers.
    const std::shared_ptr<QRectF> shown = shown_;
    // The frame moves by the change in the shown edge. If the frame starts at 10 but the visible
    // part at 30, typing 50 moves the frame by 20, to 30, and the visible part lands on 50. Where
    // the frame itself is shown, the result is simply the typed value.
    grid->addWidget(editable(QStringLiteral("X"), [](const Layer& l) { return shownRect(l).left(); }, {},
                             [shown](Layer& l, double v) { l.frame.moveLeft(l.frame.left() + (v - shown->left())); }),
                    0, 0);
    grid->addWidget(editable(QStringLiteral("Y"), [](const Layer& l) { return shownRect(l).top(); }, {},
                             [shown](Layer& l, double v) { l.frame.moveTop(l.frame.top() + (v - shown->top())); }),
                    0, 1);
    grid->addWidget(editable(QStringLiteral("W"), [](const Layer& l) { return shownRect(l).width(); }, {},
                             [shown](Layer& l, double v) {
                                 // Both sides are worked out from the frame as it was before
                                 // resizing. With a shown width of 50 and a frame of 200 × 80,
                                 // typing 100 gives 100 / 50 * 200 = 400. Typed sizes below 1
                                 // count as 1, and the 0.001 floor keeps an empty rectangle from
                                 // causing a division by zero.
                                 const QRectF f = l.frame;
                                 // Another rectangle than the frame is shown: the frame scales by the same ratio.
                                 const double w = showsFrame(l) ? std::max(v, 1.0)
                                                                : std::max(v, 1.0) / std::max(shown->width(), 0.001) * f.width();
                                 // A locked ratio scales the height along: 400 / 200 * 80 = 160 in
                                 // the same example. Unlocked, the height stays 80.
                                 const double h = l.aspectLocked ? w / std::max(f.width(), 0.001) * f.height() : f.height();
                                 resizeLayer(l, QSizeF(w, h));
                             }),
                    1, 0);
    grid->addWidget(editable(QStringLiteral("H"), [](const Layer& l) { return shownRect(l).height(); }, {},
                             [shown](Layer& l, double v) {
                                 // The same steps as for W with the axes swapped. A shown height
                                 // of 40 and a frame of 200 × 80 turn a typed 20 into 20 / 40 * 80
                                 // = 40, and a locked ratio then gives a width of 40 / 80 * 200 =
                                 // 100.
                                 const QRectF f = l.frame;
                                 const double h = showsFrame(l) ? std::max(v, 1.0)
                                                                : std::max(v, 1.0) / std::max(shown->height(), 0.001) * f.height();
                                 const double w = l.aspectLocked ? h / std::max(f.height(), 0.001) * f.width() : f.width();
                                 resizeLayer(l, QSizeF(w, h));
                             }),
                    1, 1);
    lock_ = new RatioLock(store, layer);
    // The lock sits beside W and H in a third column that gets no stretch, so the fields share the
    // spare width.
    grid->addWidget(lock_, 1, 2);
    // Opacity is stored from 0 to 1 and shown as a percentage: typing 45 stores 0.45, and 150
    // stores 1.
    grid->addWidget(editable(QStringLiteral("Opacity"), [](const Layer& l) { return l.opacity * 100; },
                             QStringLiteral("%"),
                             [](Layer& l, double v) { l.opacity = std::max(std::min(v / 100, 1.0), 0.0); }),
                    2, 0);
    // fmod drops whole turns and keeps the sign: 450 becomes 90, -450 becomes -90 and 360 becomes
    // 0.
    grid->addWidget(editable(QStringLiteral("Angle"), [](const Layer& l) { return l.rotation; }, QStringLiteral("°"),
                             [](Layer& l, double v) { l.rotation = std::fmod(v, 360.0); }),
                    2, 1);
    // The limit of 85 degrees stays clear of 90, where the tangent of a skew has no finite value.
    NumberField* skewX = editable(QStringLiteral("Skew X"), [](const Layer& l) { return l.skewX; }, QStringLiteral("°"),
                                  [](Layer& l, double v) { l.skewX = std::clamp(v, -85.0, 85.0); });
    NumberField* skewY = editable(QStringLiteral("Skew Y"), [](const Layer& l) { return l.skewY; }, QStringLiteral("°"),
                                  [](Layer& l, double v) { l.skewY = std::clamp(v, -85.0, 85.0); });
    grid->addWidget(skewX, 3, 0);
    grid->addWidget(skewY, 3, 1);
    skewRow_ = {skewX, skewY};
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    stack()->addLayout(grid);

    visible_ = new QCheckBox(QStringLiteral("Visible"));
    visible_->setObjectName(QStringLiteral("visible"));
    // clicked comes from the user and not from setChecked, so the refresh in layerChanged cannot
    // start an edit. The comparison avoids an edit that would change nothing.
    connect(visible_, &QCheckBox::clicked, this, [this](bool on) {
        if (on == this->layer().visible)
            return;
        editLayer(on ? QStringLiteral("Show Layer") : QStringLiteral("Hide Layer"), [on](Layer& l) { l.visible = on; });
    });
    stack()->addWidget(visible_);

    flipNote_ = plainLabel();
    flipNote_->setObjectName(QStringLiteral("flip-note"));
    flipNote_->setForegroundRole(QPalette::PlaceholderText);
    stack()->addWidget(flipNote_);

    booleanRow_ = new QWidget;
    auto* booleanLayout = new QHBoxLayout(booleanRow_);
    booleanLayout->setContentsMargins(0, 0, 0, 0);
    booleanLayout->addWidget(plainLabel(QStringLiteral("Boolean")));
    boolean_ = new QComboBox;
    boolean_->setObjectName(QStringLiteral("boolean-picker"));
    for (const BooleanEntry& e : kBooleanEntries)
        boolean_->addItem(QString::fromLatin1(e.title));
    // activated is also emitted when the user picks the entry already selected, hence the
    // comparison with the layer's present operation. Setting the index from layerChanged does not
    // emit it.
    connect(boolean_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= int(std::size(kBooleanEntries)))
            return;
        const BooleanOp op = kBooleanEntries[index].op;
        if (op == this->layer().booleanOp)
            return;
        editLayer(QStringLiteral("Change Boolean"), [op](Layer& l) { l.booleanOp = op; });
    });
    booleanLayout->addWidget(boolean_, 1);
    stack()->addWidget(booleanRow_);

    maskRow_ = panel::row(QStringLiteral("Mask"), QStringLiteral("Clips layers above"));
    stack()->addWidget(maskRow_);

    // One container holds the divider, title, colour and check box, so layerChanged can show or
    // hide them together.
    artboard_ = new QWidget;
    auto* artboardLayout = new QVBoxLayout(artboard_);
    artboardLayout->setContentsMargins(0, 2, 0, 0);
    artboardLayout->setSpacing(8);
    artboardLayout->addWidget(panel::divider());
    artboardLayout->addWidget(panel::sectionTitle(QStringLiteral("Artboard")));
    // The colour callback may be called after the store is gone; the QPointer is null by then. The
    // layer is remembered by id, since the reference passed to the constructor need not outlive
    // it.
    QPointer<DocumentStore> s(&store);
    const QString id = layer.id;
    // An artboard without a background shows white here, but nothing is stored until the field
    // reports a colour.
    artboardColor_ = new ColorField(layer.artboardBackground.value_or(Color::white()), true, [s, id](const Color& c) {
        if (s)
            s->setArtboardBackground(id, c);
    });
    artboardLayout->addWidget(artboardColor_);
    includeFill_ = new QCheckBox(QStringLiteral("Include fill in export"));
    includeFill_->setObjectName(QStringLiteral("include-fill"));
    connect(includeFill_, &QCheckBox::clicked, this, [this](bool on) {
        if (on == this->layer().exportsBackground)
            return;
        editLayer(on ? QStringLiteral("Include Artboard Fill") : QStringLiteral("Exclude Artboard Fill"),
                  [on](Layer& l) { l.exportsBackground = on; });
    });
    artboardLayout->addWidget(includeFill_);
    stack()->addWidget(artboard_);
}

void GeometrySection::layerChanged(const Layer& layer)
{
    *shown_ = shownRect(layer);
    // The store can be null, so both uses below test it first; the remaining controls need nothing
    // but the layer.
    DocumentStore* s = store();
    align_->refresh(s && AlignRow::alignsSingle(*s, layer.id));
    lock_->refresh(layer);
    // Skew is not offered for artboards and images.
    for (QWidget* w : skewRow_)
        w->setVisible(!layer.isArtboard && layer.kind != LayerKind::image);
    visible_->setChecked(layer.visible);
    QStringList flips;
    if (layer.flippedH)
        flips << QStringLiteral("Flipped horizontally");
    if (layer.flippedV)
        flips << QStringLiteral("Flipped vertically");
    flipNote_->setText(flips.join(QStringLiteral(" · ")));
    flipNote_->setVisible(!flips.isEmpty());
    // A layer that still carries an operation keeps the picker even outside a combined shape, so
    // the value can be seen and set back to None.
    booleanRow_->setVisible(layer.booleanOp != BooleanOp::none || (s && isInsideCombinedShape(*s, layer.id)));
    for (int i = 0; i < int(std::size(kBooleanEntries)); ++i)
        if (kBooleanEntries[i].op == layer.booleanOp)
            boolean_->setCurrentIndex(i);
    maskRow_->setVisible(layer.isMask);
    artboard_->setVisible(layer.isArtboard);
    artboardColor_->setColor(layer.artboardBackground.value_or(Color::white()));
    includeFill_->setChecked(layer.exportsBackground);
    // Without a background there is no fill to include, so the box is disabled, though it still
    // shows the stored choice.
    includeFill_->setEnabled(layer.artboardBackground.has_value());
}

} // namespace ql
