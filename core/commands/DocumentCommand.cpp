/*
 * Turns JSON from a model or an agent into DocumentCommand values and gives each command a short
 * title. unwrap cuts the JSON out of a reply with prose or a code fence, decodeReport splits it
 * into command objects, and decode handles one object: it looks up the op, fills the layer
 * selector, then reads the op's arguments through an ArgReader. decodeReport does not call unwrap,
 * so raw replies have to go through unwrap first. Within one command the first problem ends the
 * decoding; in a list the other commands are still decoded. The word tables are constant and no
 * state outlasts a call.
 */
#include "core/commands/DocumentCommand.h"

#include "core/Numbers.h"
#include "core/commands/JsonValues.h"
#include "core/commands/PathDataParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace ql {

namespace {

// One spelling of an op. Several spellings may lead to the same CommandOp, and some carry an
// argument in the word itself, which then sits in combine or visible.
struct OpWord {
    const char* word;
    CommandOp op;
    // Set when the word names the combination, as "union" does; readArguments then looks at no
    // further key for it.
    std::optional<CombineOp> combine;
    // Engaged for "show" (true) and "hide" (false), empty for "setVisible", which has to bring its
    // own value.
    std::optional<bool> visible;
};

// A new op needs a row here, a case in readArguments and a title in summary(). If its arguments
// share a name with a selector key, argumentKeys needs a case too.
const OpWord kOps[] = {
    {"select", CommandOp::select, {}, {}},
    {"delete", CommandOp::delete_, {}, {}},
    {"setFill", CommandOp::setFill, {}, {}},
    {"setStroke", CommandOp::setStroke, {}, {}},
    {"setOpacity", CommandOp::setOpacity, {}, {}},
    {"setVisible", CommandOp::setVisible, {}, {}},
    {"show", CommandOp::setVisible, {}, true},
    {"hide", CommandOp::setVisible, {}, false},
    {"rename", CommandOp::rename, {}, {}},
    {"setText", CommandOp::setText, {}, {}},
    {"move", CommandOp::move, {}, {}},
    {"resize", CommandOp::resize, {}, {}},
    {"align", CommandOp::align, {}, {}},
    {"flip", CommandOp::flip, {}, {}},
    {"distribute", CommandOp::distribute, {}, {}},
    {"order", CommandOp::order, {}, {}},
    {"sort", CommandOp::sort, {}, {}},
    {"group", CommandOp::group, {}, {}},
    {"ungroup", CommandOp::ungroup, {}, {}},
    {"add", CommandOp::add, {}, {}},
    {"duplicate", CommandOp::duplicate, {}, {}},
    {"combine", CommandOp::combine, {}, {}},
    {"union", CommandOp::combine, CombineOp::unite, {}},
    {"subtract", CommandOp::combine, CombineOp::subtract, {}},
    {"intersect", CommandOp::combine, CombineOp::intersect, {}},
    {"difference", CommandOp::combine, CombineOp::difference, {}},
    {"flatten", CommandOp::combine, CombineOp::flatten, {}},
    {"simplify", CommandOp::simplify, {}, {}},
    {"curve", CommandOp::curve, {}, {}},
    {"distort", CommandOp::distort, {}, {}},
    {"skew", CommandOp::distort, {}, {}},
    {"perspective", CommandOp::distort, {}, {}},
    {"warp", CommandOp::distort, {}, {}},
};

// Ignores case but not surrounding spaces, so the caller trims first. The pointer leads into the
// static table and stays valid for the whole run.
const OpWord* opWord(const QString& word)
{
    for (const OpWord& o : kOps)
        if (word.compare(QLatin1String(o.word), Qt::CaseInsensitive) == 0)
            return &o;
    // Unknown word; decode turns this into a problem that quotes it.
    return nullptr;
}

// Looks a word up in one of the tables below, ignoring case and surrounding spaces. The table's
// length N is deduced from the array, so the tables need no end marker.
template <typename E, size_t N>
std::optional<E> enumWord(const QString& word, const std::pair<const char*, E> (&table)[N])
{
    for (const auto& [w, e] : table)
        if (word.trimmed().compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return e;
    return std::nullopt;
}

// The word tables serve twice: enumWord matches against them, and ArgReader::choices lists their
// words, in this order, in error messages.
const std::pair<const char*, AlignEdge> kEdges[] = {
    {"left", AlignEdge::left}, {"center", AlignEdge::center}, {"right", AlignEdge::right},
    {"top", AlignEdge::top},   {"middle", AlignEdge::middle}, {"bottom", AlignEdge::bottom},
};
const std::pair<const char*, Axis> kAxes[] = {{"horizontal", Axis::horizontal}, {"vertical", Axis::vertical}};
const std::pair<const char*, StackOrder> kOrders[] = {
    {"front", StackOrder::front}, {"back", StackOrder::back},
    {"forward", StackOrder::forward}, {"backward", StackOrder::backward},
};
const std::pair<const char*, SortKey> kSortKeys[] = {{"position", SortKey::position}, {"name", SortKey::name}};
// The same five words also stand in kOps as ops of their own, so a new combination belongs in both
// tables and in the titles of summary().
const std::pair<const char*, CombineOp> kCombineOps[] = {
    {"union", CombineOp::unite},       {"subtract", CombineOp::subtract},     {"intersect", CombineOp::intersect},
    {"difference", CombineOp::difference}, {"flatten", CombineOp::flatten},
};
const std::pair<const char*, AddKind> kAddKinds[] = {
    {"artboard", AddKind::artboard}, {"rect", AddKind::rect}, {"ellipse", AddKind::ellipse},
    {"text", AddKind::text},         {"line", AddKind::line}, {"star", AddKind::star},
    {"polygon", AddKind::polygon},   {"path", AddKind::path},
};

constexpr double kMaxText = 10000; // font sizes and border widths

// Reads the arguments of one command object; the first problem stops it.
class ArgReader {
public:
    explicit ArgReader(const QJsonObject& o)
        : o_(o)
    {
    }

    // Why the last reader returned false. It does not name the op; decode puts that in front.
    QString problem;

    // A JSON null counts as absent, so {"width": null} reads the same as leaving width out.
    bool has(const char* key) const
    {
        const auto it = o_.constFind(QLatin1String(key));
        return it != o_.constEnd() && !it->isNull() && !it->isUndefined();
    }
    QJsonValue value(const char* key) const { return o_.value(QLatin1String(key)); }

    // Each reader leaves the target alone when the key is absent and returns false on a problem.
    bool number(const char* key, std::optional<double>& out, double lo, double hi)
    {
        return !has(key) || take(key, jsonvalue::numberIn(value(key), lo, hi), out);
    }
    // For fields with a default of their own: an absent key keeps that default, and the caller
    // cannot tell it from a given value. Use the optional overload where that matters.
    bool number(const char* key, double& out, double lo, double hi)
    {
        return !has(key) || take(key, jsonvalue::numberIn(value(key), lo, hi), out);
    }
    bool whole(const char* key, std::optional<int>& out, int lo, int hi)
    {
        return !has(key) || take(key, jsonvalue::whole(value(key), lo, hi), out);
    }
    bool boolean(const char* key, std::optional<bool>& out)
    {
        return !has(key) || take(key, jsonvalue::boolean(value(key)), out);
    }
    bool text(const char* key, std::optional<QString>& out, bool nonEmpty)
    {
        return !has(key) || take(key, nonEmpty ? jsonvalue::nonEmptyText(value(key)) : jsonvalue::text(value(key)), out);
    }
    bool color(const char* key, std::optional<Color>& out)
    {
        // Success with an absent key leaves `out` empty, so an op that must have a colour tests
        // `out` afterwards, as setFill does.
        if (!has(key))
            return true;
        const Result<ColorSelector> c = jsonvalue::color(value(key));
        if (!c)
            return fail(key, c.error());
        out = c->color;
        return true;
    }
    // Reads a word from a table into an enum. With `required` false an absent key keeps what `out`
    // already holds, which lets add choose its kind beforehand.
    template <typename E, size_t N>
    bool word(const char* key, E& out, const std::pair<const char*, E> (&table)[N], bool required)
    {
        if (!has(key)) {
            if (required)
                problem = QStringLiteral("needs \"%1\" (%2)").arg(QLatin1String(key), choices(table));
            return !required;
        }
        const Result<QString> s = jsonvalue::text(value(key));
        if (!s)
            return fail(key, s.error());
        const auto v = enumWord(*s, table);
        if (!v) {
            // The quoted value is cut to 40 characters so that a long one cannot swamp the report.
            problem = QStringLiteral("\"%1\": unknown value \"%2\" (%3)").arg(QLatin1String(key), s->left(40), choices(table));
            return false;
        }
        out = *v;
        return true;
    }
    // Returns false so that a caller can write `return r.fail(...)`. This overload takes the
    // message as it is; the private one puts the key in front.
    bool fail(const QString& why)
    {
        problem = why;
        return false;
    }

private:
    // Joins the words for a message, e.g. "horizontal|vertical" for kAxes.
    template <typename E, size_t N>
    static QString choices(const std::pair<const char*, E> (&table)[N])
    {
        QStringList words;
        for (const auto& entry : table)
            words << QLatin1String(entry.first);
        return words.join(QLatin1Char('|'));
    }
    bool fail(const char* key, const QString& error)
    {
        problem = QStringLiteral("\"%1\": %2").arg(QLatin1String(key), error);
        return false;
    }
    // Puts a value read into `out`, or notes why it could not be read.
    template <typename T, typename Out> bool take(const char* key, Result<T> read, Out& out)
    {
        if (!read)
            return fail(key, read.error());
        out = std::move(*read);
        return true;
    }
    // A reference, not a copy: the object has to outlive the reader. decode keeps to this by
    // making the reader a local beside its own parameter.
    const QJsonObject& o_;
};

// Eight numbers, four [x, y] pairs or four {x, y} objects.
Result<std::array<QPointF, 4>> readCorners(const QJsonValue& v)
{
    if (!v.isArray())
        return Failure{QStringLiteral("\"corners\": expected eight numbers")};
    // All accepted shapes are flattened into this one list, so [0,0, 1,0, 1,1, 0,1] and
    // [[0,0],[1,0],[1,1],[0,1]] end up the same.
    std::vector<double> numbers;
    std::optional<QString> problem;
    // Keeps only the first error, so a pair with two bad numbers reports the earlier one. The
    // limits are in units of the frame, where 0 to 1 spans it.
    auto add = [&](const QJsonValue& n) {
        const Result<double> d = jsonvalue::numberIn(n, -100, 100);
        if (d)
            numbers.push_back(*d);
        else if (!problem)
            problem = d.error();
    };
    for (const QJsonValue& item : v.toArray()) {
        if (item.isArray()) {
            for (const QJsonValue& n : item.toArray())
                add(n);
        } else if (item.isObject()) {
            add(item.toObject().value(QLatin1String("x")));
            add(item.toObject().value(QLatin1String("y")));
        } else {
            add(item);
        }
        if (problem)
            return Failure{QStringLiteral("\"corners\": %1").arg(*problem)};
    }
    // Counted after flattening, so three pairs are refused with "got 6".
    if (numbers.size() != 8)
        return Failure{QStringLiteral("\"corners\": expected eight numbers, got %1").arg(numbers.size())};
    std::array<QPointF, 4> out;
    // Corner i takes numbers 2i and 2i+1. In the flat frame above, corner 2 takes numbers 4 and 5,
    // the point (1, 1), which is the bottom-right in the order the vocabulary gives.
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = QPointF(numbers[size_t(2 * i)], numbers[size_t(2 * i + 1)]);
    return out;
}

// The keys of a command that are its own arguments rather than selector keys.
QStringList argumentKeys(CommandOp op, const ArgReader& r)
{
    // Some keys can be either selector or argument, and a more specific key decides.
    // {"op":"setFill","fill":"#FF0000"} makes fill the new colour, while
    // {"op":"setFill","fill":"#000000","color":"#FF0000"} selects black layers and paints them
    // red. The keys tested here must stay the same as those readArguments prefers.
    const bool explicitColor = r.has("color") || r.has("hex") || r.has("value");
    switch (op) {
    case CommandOp::setFill:
        return explicitColor ? QStringList{} : QStringList{QStringLiteral("fill")};
    case CommandOp::setStroke:
        return explicitColor ? QStringList{} : QStringList{QStringLiteral("stroke")};
    case CommandOp::setVisible:
        return r.has("value") ? QStringList{} : QStringList{QStringLiteral("visible")};
    case CommandOp::rename:
        // With a pattern, name selects the layers: {"op":"rename","name":"Rect","pattern":"Box
        // {i}"}. Without one, name is itself the new name.
        return r.has("pattern") ? QStringList{} : QStringList{QStringLiteral("name")};
    case CommandOp::setText:
        // An inline text is the new content here. Selecting by the old content takes the nested
        // form, {"text":"new","where":{"text":"old"}}.
        return {QStringLiteral("text")};
    case CommandOp::group:
        return {QStringLiteral("name")};
    case CommandOp::add:
        // add uses name, text and fill for the layer it makes, so no inline key may reach the
        // selector.
        return LayerQuery::keys();
    default:
        return {};
    }
}

// Fills the fields of c that belong to its op, which decode has already set; w supplies what the
// op word settled by itself. On false, r.problem says why, and c may be half filled and must be
// dropped.
bool readArguments(DocumentCommand& c, ArgReader& r, const OpWord& w)
{
    using jsonvalue::number;
    switch (c.op) {
    case CommandOp::select:
    case CommandOp::delete_:
    case CommandOp::ungroup:
        return true;
    case CommandOp::setFill:
    case CommandOp::setStroke: {
        // The first key present wins: color, hex, value, then the op's own name. The last is used
        // only when the other three are absent, just when argumentKeys has kept it out of the
        // selector.
        const char* key = r.has("color") ? "color" : r.has("hex") ? "hex" : r.has("value") ? "value"
                        : (c.op == CommandOp::setFill ? "fill" : "stroke");
        if (!r.color(key, c.color))
            return false;
        if (c.op == CommandOp::setStroke) {
            if (!r.number(r.has("width") ? "width" : "strokeWidth", c.width, 0, kMaxText))
                return false;
            // A border may change its colour, its width or both, so either one is enough.
            if (!c.color && !c.width)
                return r.fail(QStringLiteral("needs a hex colour or a width"));
        } else if (!c.color) {
            return r.fail(QStringLiteral("needs a hex colour such as \"#FF0000\""));
        }
        return true;
    }
    case CommandOp::setOpacity: {
        const char* key = r.has("value") ? "value" : "opacity";
        if (!r.has(key))
            return r.fail(QStringLiteral("needs \"value\" (0-1 or 0-100)"));
        bool percent = false;
        const Result<double> v = number(r.value(key), &percent);
        if (!v)
            return r.fail(QStringLiteral("\"%1\": %2").arg(QLatin1String(key), v.error()));
        // 0…1 is a fraction, above 1 up to 100 a percentage; "50%" is always a percentage.
        double o = *v;
        // So 50 becomes 0.5 and 0.5 stays as it is. A plain 1 means fully opaque, not one percent.
        // 250 becomes 2.5 and is refused just below, with the message quoting the 250.
        if (percent || o > 1)
            o /= 100;
        if (o < 0 || o > 1)
            return r.fail(QStringLiteral("\"%1\": %2 is outside 0-1 and 0-100").arg(QLatin1String(key)).arg(*v));
        c.opacity = o;
        return true;
    }
    case CommandOp::setVisible: {
        // Tests whether the optional is engaged, not what it holds: "hide" carries false and still
        // has to enter here.
        if (w.visible) {
            c.visible = *w.visible;
            return true;
        }
        // A local optional tells an absent key from a given false.
        std::optional<bool> v;
        if (!r.boolean(r.has("value") ? "value" : "visible", v))
            return false;
        if (!v)
            return r.fail(QStringLiteral("needs \"value\" (true/false)"));
        c.visible = *v;
        return true;
    }
    case CommandOp::rename: {
        std::optional<QString> p;
        if (!r.text(r.has("pattern") ? "pattern" : "name", p, true))
            return false;
        if (!p)
            return r.fail(QStringLiteral("needs \"pattern\""));
        c.pattern = *p;
        return true;
    }
    case CommandOp::setText:
        if (!r.text("text", c.text, false) || !r.text("font", c.font, true)
            || !r.number(r.has("size") ? "size" : "fontSize", c.size, 0.1, kMaxText))
            return false;
        // Each of the three can be changed alone; the fields left empty mark what was not asked
        // for.
        if (!c.text && !c.font && !c.size)
            return r.fail(QStringLiteral("needs \"text\", \"font\" or \"size\""));
        return true;
    case CommandOp::move:
        // One offset is enough. The other keeps the value c already holds.
        if (!r.has("dx") && !r.has("dy"))
            return r.fail(QStringLiteral("needs \"dx\" and/or \"dy\""));
        return r.number("dx", c.dx, -kMaxCoordinate, kMaxCoordinate) && r.number("dy", c.dy, -kMaxCoordinate, kMaxCoordinate);
    case CommandOp::resize:
        if (!r.number("width", c.width, 0, kMaxCoordinate) || !r.number("height", c.height, 0, kMaxCoordinate))
            return false;
        if (!c.width && !c.height)
            return r.fail(QStringLiteral("needs \"width\" and/or \"height\""));
        // Zero gets a message of its own here, since the range given to the readers above starts
        // at 0.
        if ((c.width && *c.width <= 0) || (c.height && *c.height <= 0))
            return r.fail(QStringLiteral("width and height must be greater than 0"));
        return true;
    case CommandOp::align:
        return r.word("edge", c.edge, kEdges, true);
    case CommandOp::flip:
    case CommandOp::distribute:
        return r.word("axis", c.axis, kAxes, true);
    case CommandOp::order:
        // For this op "where" is the stack position, so the selector has to be inline, as in
        // {"op":"order","name":"Logo","where":"front"}. An object there gets this message instead
        // of one about its type.
        if (r.value("where").isObject())
            return r.fail(QStringLiteral("needs \"where\" (front|back|forward|backward)"));
        return r.word("where", c.order, kOrders, true);
    case CommandOp::sort:
        return r.word("by", c.sortBy, kSortKeys, true);
    case CommandOp::group:
        return r.text("name", c.name, true);
    case CommandOp::add: {
        DocumentCommand::Add& a = c.add;
        // A command with path data but no kind means a path. This must come before the read below,
        // which leaves a.kind alone when the key is absent.
        if (r.has("d") && !r.has("kind"))
            a.kind = AddKind::path;
        if (!r.word("kind", a.kind, kAddKinds, false))
            return false;
        std::optional<QString> d;
        // The chain stops at the first key that fails, so the message names the earliest bad one
        // in this order.
        if (!r.whole("sides", a.sides, 3, 100) || !r.number("innerRatio", a.innerRatio, 0, 1) || !r.text("d", d, true)
            || !r.color("stroke", a.stroke) || !r.number("strokeWidth", a.strokeWidth, 0, kMaxText)
            || !r.text("name", a.name, false) || !r.number("x", a.x, -kMaxCoordinate, kMaxCoordinate)
            || !r.number("y", a.y, -kMaxCoordinate, kMaxCoordinate) || !r.number("width", a.width, 0, kMaxCoordinate)
            || !r.number("height", a.height, 0, kMaxCoordinate) || !r.color("fill", a.fill)
            || !r.text("text", a.text, false) || !r.text("font", a.font, true)
            || !r.number("fontSize", a.fontSize, 0.1, kMaxText) || !r.text("parent", a.parent, true))
            return false;
        // The data is parsed only for a path. With another kind, d has to be a non-empty string
        // but is not used further.
        if (d && a.kind == AddKind::path) {
            Result<PathData> parsed = parseSvgPathData(*d);
            if (!parsed)
                return r.fail(parsed.error());
            a.path = std::move(*parsed);
            const QRectF b = a.path->bounds();
            // Numbers inside d do not go through the reader's range checks, so the finished
            // outline is held to the same coordinate limit that x and y have.
            if (std::abs(b.left()) > kMaxCoordinate || std::abs(b.right()) > kMaxCoordinate
                || std::abs(b.top()) > kMaxCoordinate || std::abs(b.bottom()) > kMaxCoordinate)
                return r.fail(QStringLiteral("\"d\" reaches beyond the page's coordinate range"));
        } else if (a.kind == AddKind::path) {
            return r.fail(QStringLiteral("a path needs \"d\", SVG path data"));
        }
        return true;
    }
    case CommandOp::duplicate: {
        // Applies only when both are missing: dx 100 alone does not bring in a dy of 20.
        if (!r.has("dx") && !r.has("dy"))
            c.dx = c.dy = 20; // the offset of Duplicate, so the copies show
        std::optional<int> times;
        if (!r.number("dx", c.dx, -kMaxCoordinate, kMaxCoordinate) || !r.number("dy", c.dy, -kMaxCoordinate, kMaxCoordinate)
            || !r.whole("times", times, 1, 1000))
            return false;
        // The limit of 1000 is per command and does not count layers. Eleven layers copied 1000
        // times make 11000, which passes here yet lies above BatchLimits::newLayers.
        c.times = times.value_or(1);
        return true;
    }
    case CommandOp::combine:
        if (w.combine) {
            c.combine = *w.combine;
            return true;
        }
        // "op" already names the command, so the combination comes under one of these keys, and
        // the first one present decides. With none of them c.combine keeps its default.
        for (const char* key : {"operation", "mode", "boolean"})
            if (r.has(key))
                return r.word(key, c.combine, kCombineOps, true);
        return true;
    case CommandOp::simplify:
        if (!r.number("tolerance", c.tolerance, 0, kMaxCoordinate) || !r.number("detail", c.detail, 0, 1))
            return false;
        // Both settings may be left out, but a tolerance that is given must be above zero.
        if (c.tolerance && *c.tolerance <= 0)
            return r.fail(QStringLiteral("\"tolerance\" must be greater than 0"));
        return true;
    case CommandOp::curve: {
        std::optional<bool> straighten;
        if (!r.number("radius", c.radius, 0, kMaxCoordinate) || !r.number("angle", c.angle, -1e6, 1e6)
            || !r.boolean("flipped", c.flipped) || !r.boolean("straighten", straighten))
            return false;
        if (c.radius && *c.radius <= 0)
            return r.fail(QStringLiteral("\"radius\" must be greater than 0"));
        // The field is a plain flag, so an absent straighten counts as false.
        c.straighten = straighten.value_or(false);
        return true;
    }
    case CommandOp::distort: {
        std::optional<bool> straighten;
        if (!r.boolean("straighten", straighten))
            return false;
        c.straighten = straighten.value_or(false);
        // Straightening needs no corners, so any that come with it are not read or checked.
        if (c.straighten)
            return true;
        if (!r.has("corners"))
            return r.fail(QStringLiteral("needs \"corners\", eight numbers"));
        const Result<std::array<QPointF, 4>> corners = readCorners(r.value("corners"));
        if (!corners)
            return r.fail(corners.error());
        c.corners = *corners;
        return true;
    }
    }
    // Each case above returns, so this is reached only by an op that has no case.
    return true;
}

} // namespace

// Decodes one command object, or returns nothing and puts the reason in *problem. problem may be
// null, and it is left untouched on success.
std::optional<DocumentCommand> DocumentCommand::decode(const QJsonObject& object, QString* problem)
{
    auto fail = [&](const QString& why) -> std::optional<DocumentCommand> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QJsonValue opValue = object.value(QLatin1String("op"));
    if (!opValue.isString())
        return fail(QStringLiteral("needs \"op\", the operation's name"));
    // Trimmed here because opWord compares the whole word: " move " would otherwise be unknown.
    const OpWord* w = opWord(opValue.toString().trimmed());
    if (!w)
        return fail(QStringLiteral("unknown op \"%1\"").arg(opValue.toString().left(40)));
    const QString opName = opValue.toString().trimmed();
    // Names the op as the sender spelled it, so a "warp" without corners is reported as "warp:
    // needs ..." and not as distort.
    auto failOp = [&](const QString& why) { return fail(QStringLiteral("%1: %2").arg(opName, why)); };

    DocumentCommand c;
    c.op = w->op;
    ArgReader r(object);

    // The selector: inline keys (less the ones this op takes as its own arguments), then the
    // keys nested under "where", which win over inline ones.
    const QStringList ownKeys = argumentKeys(c.op, r);
    // Walks the known selector keys rather than the object's own, so a key that is neither a
    // selector nor an argument of the op passes without a problem.
    for (const QString& key : LayerQuery::keys()) {
        if (ownKeys.contains(key))
            continue;
        const auto it = object.constFind(key);
        if (it == object.constEnd())
            continue;
        const QString p = c.query.set(key, *it);
        if (!p.isEmpty())
            return failOp(p);
    }
    const QJsonValue where = object.value(QLatin1String("where"));
    if (where.isObject()) {
        const QJsonObject nested = where.toObject();
        // ownKeys is not applied here, so a nested key is a selector even where the inline one is
        // an argument: {"op":"setFill","fill":"#FF0000","where":{"fill":"#000000"}} turns black
        // layers red.
        for (const QString& key : LayerQuery::keys()) {
            const auto it = nested.constFind(key);
            if (it == nested.constEnd())
                continue;
            const QString p = c.query.set(key, *it);
            if (!p.isEmpty())
                return failOp(p);
        }
    } else if (!where.isUndefined() && !where.isNull() && c.op != CommandOp::order) {
        return failOp(QStringLiteral("\"where\" must be an object of selector keys"));
    }
    if (c.op == CommandOp::add)
        c.query = LayerQuery(); // add creates; it has no selector

    // Read after the selector, so when both have a problem the selector's is the one reported.
    if (!readArguments(c, r, *w))
        return failOp(r.problem);
    return c;
}

// Accepts a list of commands, an object holding them under "commands", or a single command object.
// Good commands and problems are collected side by side, so the caller has to look at both before
// applying a partly decoded batch.
DocumentCommand::DecodeReport DocumentCommand::decodeReport(const QByteArray& json)
{
    DecodeReport report;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        report.problems << QStringLiteral("not JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset);
        return report;
    }
    QJsonArray list;
    if (doc.isArray()) {
        list = doc.array();
    } else if (doc.isObject()) {
        const QJsonObject o = doc.object();
        if (o.contains(QLatin1String("commands"))) {
            const QJsonValue v = o.value(QLatin1String("commands"));
            if (!v.isArray()) {
                report.problems << QStringLiteral("\"commands\" must be a list");
                return report;
            }
            list = v.toArray();
        } else {
            list.append(o);
        }
    }
    int n = 0;
    for (const QJsonValue& item : list) {
        // Counts refused items too, so the number in a message is the item's place in the list. If
        // the second of three is bad, the message says command 2 and report.commands holds the
        // first and third.
        ++n;
        if (!item.isObject()) {
            report.problems << QStringLiteral("command %1: not an object").arg(n);
            continue;
        }
        QString problem;
        if (auto c = decode(item.toObject(), &problem))
            report.commands.push_back(std::move(*c));
        else
            report.problems << QStringLiteral("command %1: %2").arg(n).arg(problem);
    }
    return report;
}

namespace {

// End (exclusive) of the balanced bracket group that starts at `from`, or -1.
qsizetype balancedEnd(const QByteArray& s, qsizetype from)
{
    // One counter serves both kinds of bracket, so "{]" counts as balanced. That is enough to find
    // a candidate, which unwrap then gives to the JSON parser.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = from; i < s.size(); ++i) {
        const char ch = s[i];
        // Brackets inside strings must not count: in {"a":"}"} the end is after the ninth
        // character, not the seventh. Skipping the character after a backslash keeps \" from
        // ending the string.
        if (inString) {
            if (ch == '\\')
                ++i;
            else if (ch == '"')
                inString = false;
            continue;
        }
        if (ch == '"')
            inString = true;
        else if (ch == '{' || ch == '[')
            ++depth;
        else if (ch == '}' || ch == ']') {
            if (--depth == 0)
                return i + 1;
        }
    }
    // The text ran out before the group closed, as in a reply that was cut short.
    return -1;
}

} // namespace

// Finds the JSON in a reply: first the body of a code fence, then the first balanced piece that
// parses, and failing both the rest of the text from its first brace.
QByteArray DocumentCommand::unwrap(const QByteArray& text)
{
    const QByteArray fence("```");
    const qsizetype open = text.indexOf(fence);
    if (open >= 0) {
        // Starts after the fence's own line, which skips a language tag such as json.
        qsizetype bodyStart = text.indexOf('\n', open + 3);
        if (bodyStart >= 0) {
            ++bodyStart;
            const qsizetype close = text.indexOf(fence, bodyStart);
            // An unclosed fence runs to the end of the text, since a length of -1 makes mid take
            // the rest. The body is returned without a trial parse, so a syntax error in it shows
            // up in decodeReport.
            const QByteArray body = text.mid(bodyStart, close < 0 ? -1 : close - bodyStart).trimmed();
            if (!body.isEmpty())
                return body;
        }
    }
    // Prose around the JSON: take the first object that parses, else the first list.
    qsizetype firstStart = -1;
    // Goes through the whole text for objects before it looks at lists, so {"commands":[...]} is
    // taken whole and not just its inner list.
    for (const char opener : {'{', '['}) {
        int attempts = 0;
        // Each try may scan to the end of the text, so 64 tries per bracket kind bound the work on
        // long prose full of braces.
        for (qsizetype i = text.indexOf(opener); i >= 0 && attempts < 64; i = text.indexOf(opener, i + 1)) {
            ++attempts;
            if (firstStart < 0 && opener == '{')
                firstStart = i;
            const qsizetype end = balancedEnd(text, i);
            if (end < 0)
                continue;
            const QByteArray candidate = text.mid(i, end - i);
            QJsonParseError error;
            QJsonDocument::fromJson(candidate, &error);
            if (error.error == QJsonParseError::NoError)
                return candidate;
        }
    }
    // Nothing parsed, so start at the first brace: the parser's message and offset then concern
    // the JSON and not the prose before it.
    if (firstStart >= 0)
        return text.mid(firstStart).trimmed();
    return text.trimmed();
}

// The fixed title of the command. It depends on the decoded fields as well as the op, so call it
// after decoding.
QString DocumentCommand::summary() const
{
    switch (op) {
    case CommandOp::select:
        return QStringLiteral("Select");
    case CommandOp::delete_:
        return QStringLiteral("Delete");
    case CommandOp::setFill:
        return QStringLiteral("Set Fill");
    case CommandOp::setStroke:
        return QStringLiteral("Set Border");
    case CommandOp::setOpacity:
        return QStringLiteral("Set Opacity");
    case CommandOp::setVisible:
        return visible ? QStringLiteral("Show Layers") : QStringLiteral("Hide Layers");
    case CommandOp::rename:
        return QStringLiteral("Rename");
    case CommandOp::setText:
        return QStringLiteral("Set Text");
    case CommandOp::move:
        return QStringLiteral("Move");
    case CommandOp::resize:
        return QStringLiteral("Resize");
    case CommandOp::align: {
        // Indexed by the enum's number, so these names must follow the order in which AlignEdge is
        // declared. The name lists for order, add and combine below depend on their enums in the
        // same way.
        static const char* names[] = {"Left", "Center", "Right", "Top", "Middle", "Bottom"};
        return QStringLiteral("Align ") + QLatin1String(names[int(edge)]);
    }
    case CommandOp::flip:
        return axis == Axis::horizontal ? QStringLiteral("Flip Horizontal") : QStringLiteral("Flip Vertical");
    case CommandOp::distribute:
        return axis == Axis::horizontal ? QStringLiteral("Distribute Horizontally") : QStringLiteral("Distribute Vertically");
    case CommandOp::order: {
        static const char* names[] = {"Bring to Front", "Send to Back", "Bring Forward", "Send Backward"};
        return QLatin1String(names[int(order)]);
    }
    case CommandOp::sort:
        return QStringLiteral("Sort Layers");
    case CommandOp::group:
        return QStringLiteral("Group");
    case CommandOp::ungroup:
        return QStringLiteral("Ungroup");
    case CommandOp::add: {
        static const char* names[] = {"Artboard", "Rectangle", "Ellipse", "Text", "Line", "Star", "Polygon", "Path"};
        return QStringLiteral("Add ") + QLatin1String(names[int(add.kind)]);
    }
    case CommandOp::duplicate:
        return QStringLiteral("Duplicate");
    case CommandOp::combine: {
        static const char* names[] = {"Union", "Subtract", "Intersect", "Difference", "Flatten"};
        return QLatin1String(names[int(combine)]);
    }
    case CommandOp::simplify:
        return QStringLiteral("Simplify");
    case CommandOp::curve:
        return straighten ? QStringLiteral("Straighten Text") : QStringLiteral("Curve Text");
    case CommandOp::distort:
        return straighten ? QStringLiteral("Remove Distortion") : QStringLiteral("Distort");
    }
    return QStringLiteral("Edit");
}

} // namespace ql
