/*
 * Decodes a layer selector from JSON and finds the layers of a page that meet it. fromJson() hands
 * the known keys to set(), which checks a value with the jsonvalue readers and fills one field; a
 * query comes out only when no key failed. find() then walks the layer tree depth first and
 * collects ids. The fields that are set must all hold for a layer, so a query without fields rules
 * nothing out.
 */
#include "core/commands/LayerQuery.h"

#include "core/Numbers.h"
#include "core/commands/JsonValues.h"

#include <climits>
#include <cmath>

namespace ql {

QString kindWord(const Layer& layer)
{
    switch (layer.kind) {
    case LayerKind::group:
        // An artboard is a group with a flag set. Its own word keeps a "group" selector from
        // matching artboards.
        return layer.isArtboard ? QStringLiteral("artboard") : QStringLiteral("group");
    case LayerKind::shapeGroup:
        return QStringLiteral("shapeGroup");
    case LayerKind::path:
        return QStringLiteral("path");
    case LayerKind::text:
        return QStringLiteral("text");
    case LayerKind::image:
        return QStringLiteral("image");
    }
    return QStringLiteral("path");
}

std::optional<QueryKind> queryKindFromWord(const QString& word)
{
    const QString w = word.trimmed().toLower();
    if (w == QLatin1String("artboard"))
        return QueryKind::artboard;
    if (w == QLatin1String("group"))
        return QueryKind::group;
    // The word was lowercased above, so the "shapeGroup" that kindWord() returns has to be
    // compared in lower case.
    if (w == QLatin1String("shapegroup"))
        return QueryKind::shapeGroup;
    if (w == QLatin1String("path"))
        return QueryKind::path;
    if (w == QLatin1String("text"))
        return QueryKind::text;
    if (w == QLatin1String("image"))
        return QueryKind::image;
    return std::nullopt;
}

bool ColorSelector::matches(const Color& other) const
{
    if (withAlpha)
        return color.matches(other);
    // When no alpha was written, the other color's alpha is copied in first, so "#FF0000" matches
    // red at whatever opacity.
    Color c = color;
    c.alpha = other.alpha;
    return c.matches(other);
}

bool LayerQuery::hasSelector() const
{
    // limit is left out on purpose of this test: it cuts the result short but describes no layer,
    // so a query holding just a limit has no selector.
    return name || in || type || fill || stroke || text || visible || minWidth || maxWidth || minPoints || maxPoints
        || empty || selectedOnly;
}

const QStringList& LayerQuery::keys()
{
    // fromJson() looks up these names only, so a new key needs an entry here as well as a branch
    // in set(). Other keys in the object are passed over without a problem, and problems are
    // listed in this order.
    static const QStringList k{
        QStringLiteral("name"),      QStringLiteral("in"),        QStringLiteral("type"),
        QStringLiteral("fill"),      QStringLiteral("stroke"),    QStringLiteral("text"),
        QStringLiteral("visible"),   QStringLiteral("minWidth"),  QStringLiteral("maxWidth"),
        QStringLiteral("minPoints"), QStringLiteral("maxPoints"), QStringLiteral("empty"),
        QStringLiteral("selectedOnly"), QStringLiteral("limit"),
    };
    return k;
}

// Returns an empty string on success and the problem text otherwise. A key without a branch here
// also gives an empty string and changes nothing.
QString LayerQuery::set(const QString& key, const QJsonValue& value)
{
    using namespace jsonvalue;
    if (value.isNull() || value.isUndefined())
        return {}; // a key written as null says nothing
    auto fail = [&](const QString& error) { return QStringLiteral("selector \"%1\": %2").arg(key, error); };
    if (key == QLatin1String("name") || key == QLatin1String("in") || key == QLatin1String("text")) {
        // An empty text would match every layer: refuse it rather than widen the selector.
        const Result<QString> s = nonEmptyText(value);
        if (!s)
            return fail(s.error());
        (key == QLatin1String("name") ? name : key == QLatin1String("in") ? in : text) = s->trimmed();
    } else if (key == QLatin1String("type")) {
        // Qualified because the plain name text means the query's own field inside this method,
        // which hides the reader.
        const Result<QString> s = jsonvalue::text(value);
        if (!s)
            return fail(s.error());
        type = queryKindFromWord(*s);
        if (!type)
            return QStringLiteral("selector \"type\": unknown type \"%1\" (artboard, group, shapeGroup, path, text or image)")
                .arg(s->left(40));
    } else if (key == QLatin1String("fill") || key == QLatin1String("stroke")) {
        const Result<ColorSelector> c = color(value);
        if (!c)
            return fail(c.error());
        (key == QLatin1String("fill") ? fill : stroke) = *c;
    } else if (key == QLatin1String("visible") || key == QLatin1String("empty")) {
        const Result<bool> b = boolean(value);
        if (!b)
            return fail(b.error());
        (key == QLatin1String("visible") ? visible : empty) = *b;
    } else if (key == QLatin1String("selectedOnly")) {
        const Result<bool> b = boolean(value);
        if (!b)
            return fail(b.error());
        selectedOnly = *b;
    } else if (key == QLatin1String("minWidth") || key == QLatin1String("maxWidth")) {
        const Result<double> d = number(value);
        if (!d)
            return fail(d.error());
        (key == QLatin1String("minWidth") ? minWidth : maxWidth) = *d;
    } else if (key == QLatin1String("minPoints")) {
        const Result<double> d = number(value);
        if (!d)
            return fail(d.error());
        // Rounding up and clamping keep the same set of matching counts.
        minPoints = toIntClamped(std::ceil(*d), 0, INT_MAX, 0);
    } else if (key == QLatin1String("maxPoints")) {
        const Result<double> d = number(value);
        if (!d)
            return fail(d.error());
        // 4.7 becomes 4, since no count lies between. A negative value becomes -1 and not 0,
        // because 0 would still match layers with no points.
        maxPoints = toIntClamped(std::floor(*d), -1, INT_MAX, -1);
    } else if (key == QLatin1String("limit")) {
        const Result<double> d = number(value);
        if (!d)
            return fail(d.error());
        // Tested before rounding, so -0.5 is refused, while 0.5 rounds down to 0 and finds
        // nothing.
        if (*d < 0)
            return QStringLiteral("selector \"limit\": must not be negative");
        limit = toIntClamped(std::floor(*d), 0, INT_MAX, 0);
    }
    return {};
}

LayerQuery::Decoded LayerQuery::fromJson(const QJsonObject& object)
{
    Decoded out;
    LayerQuery q;
    for (const QString& key : keys()) {
        const auto it = object.constFind(key);
        if (it == object.constEnd())
            continue;
        // The loop goes on after a problem, so one pass reports every bad value.
        const QString problem = q.set(key, *it);
        if (!problem.isEmpty())
            out.problems << problem;
    }
    // A partly filled query is held back, because a missing field would make it match more layers
    // than were asked for.
    if (out.problems.isEmpty())
        out.query = q;
    return out;
}

namespace {

bool hasColor(const Layer& l, const ColorSelector& want, bool strokes)
{
    if (strokes) {
        // One enabled border of the wanted color is enough; disabled borders do not count.
        for (const Border& b : l.borders)
            if (b.enabled && want.matches(b.color))
                return true;
        return false;
    }
    for (const Fill& f : l.fills)
        if (f.enabled)
            if (const Color* c = f.paint.color(); c && want.matches(*c))
                return true;
    // The color of a text and the background of an artboard lie outside the fills list but count
    // as fills here. A layer of kind text must hold its text object, as it is dereferenced.
    if (l.kind == LayerKind::text && want.matches(l.text->color))
        return true;
    if (l.isArtboard && l.artboardBackground && want.matches(*l.artboardBackground))
        return true;
    return false;
}

bool matchesOwnFields(const Layer& l, const LayerQuery& q, const QSet<QString>& selection)
{
    if (q.name && !l.name.contains(*q.name, Qt::CaseInsensitive))
        return false;
    if (q.type) {
        // Comparing through the word carries over the split between artboard and group that
        // layer.kind alone does not show.
        const auto kind = queryKindFromWord(kindWord(l));
        if (kind != q.type)
            return false;
    }
    if (q.fill && !hasColor(l, *q.fill, false))
        return false;
    if (q.stroke && !hasColor(l, *q.stroke, true))
        return false;
    if (q.text && (l.kind != LayerKind::text || !l.text->text.contains(*q.text, Qt::CaseInsensitive)))
        return false;
    if (q.visible && l.visible != *q.visible)
        return false;
    // Written as a negated comparison so that a NaN width fails the test instead of passing it.
    if (q.minWidth && !(l.frame.width() >= *q.minWidth))
        return false;
    if (q.maxWidth && !(l.frame.width() <= *q.maxWidth))
        return false;
    if (q.minPoints || q.maxPoints) {
        // A layer that has no point count fails as soon as either bound is set, even with
        // minPoints at 0.
        const auto n = l.pointCount();
        if (!n)
            return false;
        if (q.minPoints && *n < *q.minPoints)
            return false;
        if (q.maxPoints && *n > *q.maxPoints)
            return false;
    }
    if (q.empty) {
        // Only a container can be empty, so asking for empty = false also matches paths, texts and
        // images.
        const bool isEmpty = l.isContainer() && l.children.empty();
        if (isEmpty != *q.empty)
            return false;
    }
    if (q.selectedOnly && !selection.contains(l.id))
        return false;
    return true;
}

// Holds references to the query and selection, so both must outlive the search; out and cap are
// shared by all levels of the recursion.
struct Search {
    const LayerQuery& query;
    const QSet<QString>& selection;
    QStringList out;
    int cap;

    // `inside`: whether an ancestor is a container that the `in` field names.
    void visit(const LayerList& list, bool inside)
    {
        for (const Layer& l : list) {
            // Checked before each layer at every level, so once the cap is reached the whole
            // recursion unwinds without adding more.
            if (out.size() >= cap)
                return;
            // A container that matches the name is not reported itself, even inside another match.
            // With in = "card", a path in group "Card icons" within group "Card" is found, but
            // neither group is.
            const bool isNamedContainer = query.in && l.isContainer() && l.name.contains(*query.in, Qt::CaseInsensitive);
            if ((!query.in || (inside && !isNamedContainer)) && matchesOwnFields(l, query, selection))
                out << l.id;
            // Children are visited even when their parent did not match, and inside stays true for
            // the whole subtree below a named container.
            if (l.isContainer())
                visit(l.children, inside || isNamedContainer);
        }
    }
};

} // namespace

QStringList find(const Page& page, const LayerQuery& query, const QSet<QString>& selection)
{
    // A limit of 3 keeps the first three matches in walk order, where a parent comes before its
    // children.
    Search s{query, selection, {}, query.limit.value_or(INT_MAX)};
    if (s.cap > 0)
        s.visit(page.layers(), false);
    return s.out;
}

} // namespace ql
