// The cascade of the SVG import: presentation attributes, style sheets and style attributes
// resolved into each element's style and user space.

#include "core/svg/SvgConverter.h"

namespace ql::svgimport {

// Turns one element's attributes, matching style rules and style attribute into the Context used
// to draw it. derive is the entry point: it copies the parent's Context, fetches the element's
// declarations in order of precedence, and feeds them one by one to apply, so that a later
// declaration overwrites an earlier one. Inheritable results go into Style, while those that
// belong to the element alone go into Local. Font sizes are settled in a pass of their own before
// all other lengths, and the element's transform is then combined with the parent's. The free
// parse functions return an empty optional for unreadable text, which makes apply keep the value
// already in place.
const QSet<QString>& presentationAttributes()
{
    // Only attributes named here enter the cascade. Properties that apply understands but that are
    // absent from this set, such as font, marker, mix-blend-mode and isolation, take effect only
    // from a style sheet or a style attribute.
    static const QSet<QString> names{
        QStringLiteral("fill"), QStringLiteral("fill-opacity"), QStringLiteral("fill-rule"),
        QStringLiteral("stroke"), QStringLiteral("stroke-width"), QStringLiteral("stroke-opacity"),
        QStringLiteral("stroke-linecap"), QStringLiteral("stroke-linejoin"), QStringLiteral("stroke-miterlimit"),
        QStringLiteral("stroke-dasharray"),
        QStringLiteral("stroke-dashoffset"), QStringLiteral("opacity"), QStringLiteral("display"),
        QStringLiteral("visibility"), QStringLiteral("color"), QStringLiteral("font-family"),
        QStringLiteral("font-size"), QStringLiteral("font-weight"), QStringLiteral("font-style"),
        QStringLiteral("text-anchor"), QStringLiteral("clip-path"), QStringLiteral("clip-rule"),
        QStringLiteral("mask"), QStringLiteral("filter"), QStringLiteral("stop-color"),
        QStringLiteral("stop-opacity"), QStringLiteral("letter-spacing"), QStringLiteral("overflow"),
        QStringLiteral("marker-start"), QStringLiteral("marker-mid"), QStringLiteral("marker-end"),
        QStringLiteral("paint-order"), QStringLiteral("word-spacing"), QStringLiteral("baseline-shift"),
        QStringLiteral("dominant-baseline"), QStringLiteral("alignment-baseline"), QStringLiteral("text-decoration"),
        QStringLiteral("writing-mode"),
    };
    return names;
}

// Accepts a plain number or a percentage and clamps it to 0..1: "50%" gives 0.5 and "1.7" gives 1.
// Anything left over after the number makes the whole text invalid, so "0.5px" gives nothing
// rather than 0.5.
std::optional<double> parseOpacity(QStringView text)
{
    NumberScanner scan(text);
    auto value = scan.number();
    if (!value)
        return std::nullopt;
    scan.skipSpace();
    if (scan.peek() == u'%') {
        *value /= 100;
        scan.advance();
    }
    scan.skipSpace();
    if (!scan.atEnd())
        return std::nullopt;
    return std::clamp(*value, 0.0, 1.0);
}

// A default PaintRef stands for "none", which is a valid value; nullopt means the text could not
// be read. Callers rely on the difference: the first replaces the paint in place, the second
// leaves it.
std::optional<PaintRef> parsePaint(QStringView text)
{
    const QStringView s = text.trimmed();
    PaintRef paint;
    if (s == u"none")
        return paint;
    // Only the kind is recorded, not a colour, because a color declaration may still follow in the
    // same cascade and change what the keyword means.
    if (s.compare(u"currentColor", Qt::CaseInsensitive) == 0) {
        paint.kind = PaintKind::currentColor;
        return paint;
    }
    if (s == u"context-fill" || s == u"context-stroke") {
        paint.kind = s == u"context-fill" ? PaintKind::contextFill : PaintKind::contextStroke;
        return paint;
    }
    if (s.startsWith(u"url(", Qt::CaseInsensitive)) {
        paint.kind = PaintKind::reference;
        paint.reference = localReference(s);
        // What follows the closing bracket is the paint to use instead of the reference: "url(#a)
        // red" keeps both the reference to a and red. Without a closing bracket, or with "none" or
        // nothing after it, the fallback stays at its default.
        const qsizetype close = s.indexOf(u')');
        const QStringView rest = close < 0 ? QStringView() : s.mid(close + 1).trimmed();
        if (rest.compare(u"currentColor", Qt::CaseInsensitive) == 0) {
            paint.fallbackKind = PaintKind::currentColor;
        } else if (const auto c = parseColor(rest)) {
            paint.fallbackKind = PaintKind::color;
            paint.fallback = *c;
        } else if (!rest.isEmpty() && rest != u"none") {
            return std::nullopt; // an unreadable fallback makes the whole value invalid
        }
        return paint;
    }
    if (const auto c = parseColor(s)) {
        paint.kind = PaintKind::color;
        paint.color = *c;
        return paint;
    }
    return std::nullopt;
}

// Returns an empty string when the list names no family at all; callers test for that and keep the
// family they had.
QString fontFamilyOf(QStringView text, const FontService& fonts)
{
    // The first family of the list this machine has, or a generic family, which the font
    // matching resolves; the first one named when none of them is here.
    QString first;
    for (QStringView part : text.split(u',')) {
        QStringView name = part.trimmed();
        // Quotes are removed only as a matching pair, and the size check keeps a lone quote
        // character from being taken as both ends of one.
        if (name.size() >= 2 && (name[0] == u'"' || name[0] == u'\'') && name.back() == name[0])
            name = name.mid(1, name.size() - 2).trimmed();
        if (name.isEmpty())
            continue;
        if (name == u"system-ui")
            name = u"sans-serif";
        if (TextLayout::isGenericFamily(name.toString()))
            return name.toString();
        if (first.isEmpty())
            first = name.toString();
        // Without a font service that can lay out text, availability can't be checked, so the
        // search ends at the first named family.
        if (!fonts.canLayOut())
            break;
        // No substitute means the family itself is present. Otherwise the loop goes on to the next
        // name, and first is the answer if none fits.
        if (!fonts.substituteFor(name.toString()))
            return name.toString();
    }
    return first;
}

// Returned by value: QList shares its data, so the copy is cheap, and the caller's list stays
// valid when later insertions rehash declarations_.
const QList<Declaration> Converter::declarationsFor(const Element& e)
{
    // Containers and elements with an id may be reached again (through <use>, as the ancestors
    // of gradients and clip paths, …); a plain shape's declarations are needed once, and a
    // drawing has tens of thousands of those.
    if (e.children.empty() && !e.has(u"id"))
        return cascade(e);
    // The key is the element's address, so an entry holds only while the element tree stays alive
    // and its elements don't move.
    auto it = declarations_.constFind(&e);
    if (it == declarations_.constEnd())
        it = declarations_.insert(&e, cascade(e));
    return *it;
}

// The order of the list is the precedence, lowest first: presentation attributes, normal sheet
// rules, normal inline declarations, important sheet rules, important inline ones. With
// fill="red", a sheet's blue and an inline green, green comes last and wins; if the sheet's blue
// is marked important, it is appended after green and wins instead. Appending in any other order
// changes which value is drawn.
QList<Declaration> Converter::cascade(const Element& e) const
{
    QList<Declaration> all;
    all.reserve(qsizetype(e.attributes.size()));
    const auto& names = presentationAttributes();
    for (const auto& [name, value] : e.attributes)
        if (names.contains(name))
            all.append({name, value, false});
    StyleSheet::Matched sheet;
    if (!sheet_.isEmpty())
        sheet = sheet_.matching(e);
    all += sheet.normal;
    QList<Declaration> inlineImportant;
    const QString inlineStyle = e.attribute(QStringLiteral("style"));
    if (!inlineStyle.isEmpty()) {
        // A style attribute is held to the same cap as a single sheet rule; declarations beyond it
        // are dropped.
        for (const Declaration& d : parseDeclarations(inlineStyle).mid(0, StyleSheet::kMaxDeclarationsPerRule))
            (d.important ? inlineImportant : all).append(d);
    }
    all += sheet.important;
    all += inlineImportant;
    return all;
}

// Applies one declaration on top of s, which already holds the inherited values and those of
// earlier declarations. An unknown name does nothing. The parent style is needed for values
// relative to the parent, such as "larger" or "bolder"; lengths resolves em units and percentages.
void Converter::apply(Style& s, Local& local, const QString& name, const QString& value, const Style& parent,
           const LengthContext& lengths)
{
    const QStringView v = QStringView(value).trimmed();
    if (v == u"inherit")
        return; // inherited values are already in place; element-only ones keep defaults
    if (name == u"fill") {
        if (auto p = parsePaint(v))
            s.fill = *p;
    } else if (name == u"stroke") {
        if (auto p = parsePaint(v))
            s.stroke = *p;
    } else if (name == u"fill-opacity") {
        if (auto o = parseOpacity(v))
            s.fillOpacity = *o;
    } else if (name == u"stroke-opacity") {
        if (auto o = parseOpacity(v))
            s.strokeOpacity = *o;
    } else if (name == u"opacity") {
        if (auto o = parseOpacity(v))
            local.opacity = *o;
    } else if (name == u"fill-rule") {
        if (v == u"evenodd" || v == u"nonzero")
            s.fillEvenOdd = v == u"evenodd";
    } else if (name == u"clip-rule") {
        if (v == u"evenodd" || v == u"nonzero")
            s.clipEvenOdd = v == u"evenodd";
    } else if (name == u"stroke-width") {
        if (auto w = parseLength(v, Axis::other, lengths))
            s.strokeWidth = std::max(*w, 0.0); // a negative width draws no stroke
    } else if (name == u"stroke-linecap") {
        if (v == u"butt")
            s.cap = LineCap::butt;
        else if (v == u"round")
            s.cap = LineCap::round;
        else if (v == u"square")
            s.cap = LineCap::square;
    } else if (name == u"stroke-linejoin") {
        // The miter-clip and arcs joins have no counterpart here and become plain miters.
        if (v == u"miter" || v == u"miter-clip" || v == u"arcs")
            s.join = LineJoin::miter;
        else if (v == u"round")
            s.join = LineJoin::round;
        else if (v == u"bevel")
            s.join = LineJoin::bevel;
    } else if (name == u"stroke-miterlimit") {
        if (const auto limit = parseNumber(v); limit && *limit >= 1 && std::isfinite(*limit))
            s.miterLimit = *limit; // below 1 is no limit at all: ignored
    } else if (name == u"stroke-dasharray") {
        s.dash = parseDashes(v, lengths);
    } else if (name == u"stroke-dashoffset") {
        if (auto o = parseLength(v, Axis::other, lengths))
            s.dashOffset = *o;
    } else if (name == u"color") {
        if (auto c = parseColor(v))
            s.color = *c;
    } else if (name == u"display") {
        local.display = v != u"none";
    } else if (name == u"visibility") {
        if (v == u"visible")
            s.visible = true;
        else if (v == u"hidden" || v == u"collapse")
            s.visible = false;
    } else if (name == u"font-family") {
        const QString family = fontFamilyOf(v, fonts_);
        if (!family.isEmpty())
            s.fontFamily = family;
    } else if (name == u"font-size") {
        applyFontSize(s, v, parent, lengths);
    } else if (name == u"font") {
        // The shorthand: style and weight words, a size (with a line height after a slash), then
        // the families. What it leaves out goes back to its initial value; without a size or a
        // family it is invalid and changes nothing.
        Style font = s;
        // All changes go to the copy, so that an early return below leaves s untouched. For
        // "italic bold 12px/1.5 Arial, serif" the loop takes italic, then bold as 700, then 12px
        // as the size, and leaves "Arial, serif" for the family search.
        font.italic = false;
        font.fontWeight = 400;
        QStringView rest = v;
        bool sized = false;
        while (!rest.isEmpty() && !sized) {
            const qsizetype space = rest.indexOf(u' ');
            const QStringView word = space < 0 ? rest : rest.left(space);
            rest = space < 0 ? QStringView() : rest.mid(space + 1).trimmed();
            const auto number = parseNumber(word);
            // A word that reads as a bare number is a weight, not a size: in "600 20px Arial" the
            // 600 goes to font-weight and 20px ends the loop.
            if (word == u"italic" || word == u"oblique") {
                font.italic = true;
            } else if (word == u"bold" || word == u"bolder" || word == u"lighter" || number) {
                apply(font, local, QStringLiteral("font-weight"), word.toString(), parent, lengths);
            } else if (word != u"normal" && word != u"small-caps" && !word.endsWith(u"condensed")
                       && !word.endsWith(u"expanded")) {
                font.fontSize = std::numeric_limits<double>::quiet_NaN(); // none yet: an unreadable size stays so
                // applyFontSize writes only sizes it can read, and its final clamp lets NaN
                // through because comparisons with NaN are false. The NaN set above therefore
                // survives exactly when the size was unreadable. With no slash, indexOf gives -1
                // and left returns the whole word.
                applyFontSize(font, word.left(word.indexOf(u'/')), parent, lengths);
                if (std::isnan(font.fontSize))
                    return;
                sized = true;
            }
        }
        if (rest.startsWith(u'/')) // a line height set apart from the size
            rest = rest.mid(rest.indexOf(u' ') < 0 ? rest.size() : rest.indexOf(u' ') + 1).trimmed();
        const QString family = fontFamilyOf(rest, fonts_);
        if (!sized || family.isEmpty())
            return;
        font.fontFamily = family;
        s.fontFamily = font.fontFamily;
        s.fontSize = font.fontSize;
        s.fontWeight = font.fontWeight;
        s.italic = font.italic;
    } else if (name == u"font-weight") {
        // Relative weights start from the parent's weight, not from s, so an earlier weight on the
        // same element doesn't add up with them. A parent of 400 gives 700 for "bolder" and 100
        // for "lighter"; a parent of 700 gives 900 and 400. Numeric weights end as whole hundreds
        // from 100 to 900.
        if (v == u"normal")
            s.fontWeight = 400;
        else if (v == u"bold")
            s.fontWeight = 700;
        else if (v == u"bolder") // the steps of CSS's relative weights
            s.fontWeight = parent.fontWeight < 350 ? 400 : parent.fontWeight < 550 ? 700 : std::max(900, parent.fontWeight);
        else if (v == u"lighter")
            s.fontWeight = parent.fontWeight < 100 ? parent.fontWeight
                : parent.fontWeight < 550          ? 100
                : parent.fontWeight < 750          ? 400
                                                   : 700;
        else if (auto n = parseNumber(v); n && *n >= 1 && *n <= 1000)
            s.fontWeight = std::clamp(toIntClamped(*n / 100, 1, 9, 4) * 100, 100, 900);
    } else if (name == u"font-style") {
        if (v == u"normal")
            s.italic = false;
        else if (v == u"italic" || v == u"oblique")
            s.italic = true;
    } else if (name == u"text-anchor") {
        if (v == u"start")
            s.anchor = Anchor::start;
        else if (v == u"middle")
            s.anchor = Anchor::middle;
        else if (v == u"end")
            s.anchor = Anchor::end;
    } else if (name == u"letter-spacing") {
        if (v == u"normal")
            s.letterSpacing = 0;
        else if (auto l = parseLength(v, Axis::x, lengths))
            s.letterSpacing = *l;
    } else if (name == u"word-spacing") {
        if (v == u"normal")
            s.wordSpacing = 0;
        else if (auto l = parseLength(v, Axis::x, lengths))
            s.wordSpacing = *l;
    } else if (name == u"clip-path") {
        // An empty id means no clipping. It results from "none", and also from a reference that
        // can't be followed, in which case the user gets a note.
        local.clipPath = v == u"none" ? QString() : referenceOrNote(v, QStringLiteral("clipping path"));
    } else if (name == u"mask") {
        local.mask = v == u"none" ? QString() : referenceOrNote(v, QStringLiteral("mask"));
    } else if (name == u"filter") {
        // Only the presence of a filter is kept, not which one it is.
        local.filter = v != u"none";
    } else if (name == u"overflow") {
        local.overflowVisible = v == u"visible" || v == u"auto";
    } else if (name == u"stop-color") {
        if (v.compare(u"currentColor", Qt::CaseInsensitive) == 0)
            local.stopCurrentColor = true;
        else if (auto c = parseColor(v))
            local.stopColor = *c;
    } else if (name == u"stop-opacity") {
        if (auto o = parseOpacity(v))
            local.stopOpacity = *o;
    } else if (name.startsWith(u"marker") || name == u"paint-order") {
        // The prefix test also takes in the marker shorthand along with the start, mid and end
        // properties.
        applyMarkerProperty(s, name, v);
    } else if (name == u"mix-blend-mode" || name == u"isolation") {
        applyBlendProperty(local, name, v);
    }
}

// An empty id alone doesn't tell an outside reference from a value that is no reference, so the
// url( prefix decides whether a note is due.
QString Converter::referenceOrNote(QStringView value, const QString& what)
{
    const QString id = localReference(value);
    if (id.isEmpty() && value.startsWith(u"url("))
        note(QStringLiteral("A %1 from another file was not loaded").arg(what));
    return id;
}

// Percentages, "larger" and "smaller" scale the parent's size: with a parent of 20, "150%" gives
// 30 and "larger" gives 24. Unreadable or negative sizes leave s.fontSize as it was.
void Converter::applyFontSize(Style& s, QStringView v, const Style& parent, const LengthContext& lengths)
{
    static const QHash<QString, double> keywords{
        {QStringLiteral("xx-small"), 9}, {QStringLiteral("x-small"), 10}, {QStringLiteral("small"), 13},
        {QStringLiteral("medium"), 16}, {QStringLiteral("large"), 18}, {QStringLiteral("x-large"), 24},
        {QStringLiteral("xx-large"), 32},
    };
    const auto keyword = keywords.constFind(v.toString());
    if (keyword != keywords.constEnd()) {
        s.fontSize = *keyword;
    } else if (v == u"larger") {
        s.fontSize = parent.fontSize * 1.2;
    } else if (v == u"smaller") {
        s.fontSize = parent.fontSize / 1.2;
    } else if (v.endsWith(u'%')) {
        if (auto n = parseNumber(v.chopped(1)); n && *n >= 0)
            s.fontSize = parent.fontSize * *n / 100;
    } else {
        // An em within font-size refers to the parent's size, not to the one being set: with a
        // parent of 20, "1.5em" is 30.
        LengthContext relative = lengths;
        relative.fontSize = parent.fontSize;
        if (auto size = parseLength(v, Axis::other, relative); size && *size >= 0)
            s.fontSize = *size;
    }
    // Nested relative sizes multiply with each level, so the cap keeps them from growing without
    // bound.
    s.fontSize = std::clamp(s.fontSize, 0.0, 1.0e5);
}

// An empty result means a solid line. Entries may be separated by commas, spaces or both, and one
// unreadable or negative entry discards the whole list.
std::vector<double> Converter::parseDashes(QStringView v, const LengthContext& lengths)
{
    std::vector<double> dashes;
    if (v == u"none")
        return dashes;
    for (QStringView part : v.split(u',')) {
        for (QStringView token : part.split(u' ', Qt::SkipEmptyParts)) {
            const auto length = parseLength(token.trimmed(), Axis::other, lengths);
            if (!length || *length < 0)
                return {};
            dashes.push_back(*length);
        }
    }
    double total = 0;
    for (double d : dashes)
        total += d;
    // A pattern of only zeros has no length to advance by and is drawn solid. Writing the test as
    // a negation catches a NaN total too.
    if (!(total > 0))
        return {};
    // Entries alternate between dash and gap, so an odd list is repeated to make the pairs come
    // out even: 5,3,2 becomes 5,3,2,5,3,2. The copy is needed because a vector must not insert a
    // range of its own elements into itself.
    if (dashes.size() % 2 == 1) {
        const auto copy = dashes;
        dashes.insert(dashes.end(), copy.begin(), copy.end());
    }
    return dashes;
}

// Returns the Context for e's content and fills local with what its children must not inherit. The
// parent is not changed, so siblings can be derived from the same one.
Context Converter::derive(const Element& e, const Context& parent, Local& local)
{
    Context ctx = parent;
    ctx.depth = parent.depth + 1;
    const QList<Declaration> declarations = declarationsFor(e);
    // Font size first, with the font shorthand that sets it too: em lengths in the other
    // declarations depend on it. The shorthand overrides the font's properties declared before it.
    qsizetype lastFont = -1;
    // This pass uses the parent's lengths, since the element's own font size isn't known yet. Both
    // properties run in cascade order, so the later one decides the size.
    for (qsizetype i = 0; i < declarations.size(); ++i) {
        const Declaration& d = declarations[i];
        if (d.name == u"font-size" || d.name == u"font")
            apply(ctx.style, local, d.name, d.value, parent.style, parent.lengths);
        if (d.name == u"font")
            lastFont = i;
    }
    // From here on em means the element's own size: with font-size 20, a stroke-width of 0.1em is
    // 2 even if it was declared first.
    ctx.lengths.fontSize = ctx.style.fontSize;
    for (qsizetype i = 0; i < declarations.size(); ++i) {
        const Declaration& d = declarations[i];
        // The shorthand has already run, so a longhand that precedes it in the cascade would now
        // wrongly undo it. In "font-weight: bold; font: 12px Arial" the bold is skipped and the
        // weight stays 400; with the two swapped, bold is applied and wins.
        const bool overridden = i < lastFont && (d.name == u"font-family" || d.name == u"font-weight" || d.name == u"font-style");
        if (d.name != u"font-size" && d.name != u"font" && !overridden)
            apply(ctx.style, local, d.name, d.value, parent.style, ctx.lengths);
    }
    // A transform among the declarations replaces the attribute of the same name; the two are not
    // multiplied.
    const QString transform = cssTransform(declarations).value_or(e.attribute(u"transform"));
    if (!transform.isEmpty()) {
        if (auto t = parseTransform(transform)) {
            if (const QString origin = e.attribute(QStringLiteral("transform-origin")); !origin.isEmpty()) {
                // QTransform products apply from left to right: the origin moves to (0, 0), the
                // transform acts there, and the origin moves back. A rotation about (10, 10) thus
                // leaves that point where it is.
                const QPointF o = transformOrigin(origin, ctx.lengths);
                *t = QTransform::fromTranslate(-o.x(), -o.y()) * *t * QTransform::fromTranslate(o.x(), o.y());
            }
            const QTransform combined = *t * parent.ctm;
            // A product that overflows is dropped and the element keeps its parent's space, so
            // infinite or NaN coordinates don't spread to its descendants.
            if (isFiniteTransform(combined))
                ctx.ctm = combined;
        }
    }
    return ctx;
}

// Takes the first one or two words, in viewport terms; with none, the origin is (0, 0).
QPointF Converter::transformOrigin(const QString& text, const LengthContext& lengths)
{
    const QStringList parts = text.simplified().split(u' ', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    // Keywords become a share of the viewport along the given axis: at a width of 200, "center" is
    // 100 and "right" is 200. An unreadable part counts as 0.
    auto value = [&](const QString& part, Axis axis) -> double {
        const double size = axis == Axis::x ? lengths.viewport.width() : lengths.viewport.height();
        if (part == u"left" || part == u"top")
            return 0;
        if (part == u"center")
            return size / 2;
        if (part == u"right" || part == u"bottom")
            return size;
        return parseLength(part, axis, lengths).value_or(0);
    };
    QString x = parts[0], y = parts.size() > 1 ? parts[1] : QStringLiteral("center");
    // Keywords may come in either order. A lone "top" is first read as x with y as "center"; the
    // swap makes it the horizontal centre at the top edge.
    if (x == u"top" || x == u"bottom" || y == u"left" || y == u"right")
        std::swap(x, y);
    const QPointF o(value(x, Axis::x), value(y, Axis::y));
    return std::isfinite(o.x()) && std::isfinite(o.y()) ? o : QPointF();
}

// An element with requiredExtensions fails whatever the attribute lists. For systemLanguage the
// match is against English, not the machine's locale: "fr, en-GB" passes, while "fr" or an empty
// list fails.
bool Converter::passesConditions(const Element& e)
{
    if (e.has(QStringLiteral("requiredExtensions")))
        return false;
    if (e.has(QStringLiteral("systemLanguage"))) {
        bool any = false;
        for (const QString& lang : e.attribute(QStringLiteral("systemLanguage")).split(u',')) {
            const QString l = lang.trimmed().toLower();
            // The hyphen matters: it accepts regional forms such as en-us without also accepting
            // other codes that merely start with "en".
            if (l == u"en" || l.startsWith(u"en-"))
                any = true;
        }
        return any;
    }
    return true;
}

} // namespace ql::svgimport
