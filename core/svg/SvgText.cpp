// Text of the SVG import: characters with their style and explicit positions, split into runs
// that share a style and flow on from each other; each run becomes a text layer placed on its
// baseline.

#include "core/svg/SvgConverter.h"

#include "core/text/TextLayout.h"

namespace ql::svgimport {

// Estimates a width from rough letter classes when no font is at hand. "Wil" at size 10 gives
// (0.85 + 0.3 + 0.3) × 10 = 14.5. The wide letters are tested before the capitals, or M and W
// would get the narrower 0.68.
double estimatedTextWidth(const QString& text, double size)
{
    double em = 0;
    for (QChar c : text) {
        if (c == u' ' || QStringLiteral("il.,'|!:;ijt").contains(c))
            em += 0.3;
        else if (QStringLiteral("mwMW@").contains(c))
            em += 0.85;
        else if (c.isUpper())
            em += 0.68;
        else
            em += 0.56;
    }
    return em * size;
}

namespace {

// A list of lengths ("10 20,30"), as many as there are up to a cap.
std::vector<double> lengthList(const QString& text, Axis axis, const LengthContext& lengths, size_t cap)
{
    std::vector<double> out;
    // Commas and spaces separate alike, and repeated ones leave no empty entries. "10 x 20" yields
    // just 10, because the values after a bad one can no longer be matched to their characters.
    for (const QString& part : QString(text).replace(u',', u' ').split(u' ', Qt::SkipEmptyParts)) {
        if (out.size() >= cap)
            break;
        const auto v = parseLength(part, axis, lengths);
        if (!v)
            break; // the rest of an invalid list is ignored
        out.push_back(*v);
    }
    return out;
}

} // namespace

// Decides whether two characters may share a shaped run, a text layer or an outline. The transform
// is part of the test, since a layer has a single one. Anchor and word spacing are left out
// because placeTextChars reads them from the chunk's first character and from the character
// itself. Numbers are compared exactly; a tiny difference merely splits a run.
bool Converter::sameTextLook(const Context& a, const Context& b)
{
    auto samePaint = [](const PaintRef& p, const PaintRef& q) {
        return p.kind == q.kind && p.color == q.color && p.reference == q.reference && p.fallbackKind == q.fallbackKind
               && p.fallback == q.fallback;
    };
    const Style& s = a.style;
    const Style& t = b.style;
    return a.ctm == b.ctm && samePaint(s.fill, t.fill) && samePaint(s.stroke, t.stroke) && s.fillOpacity == t.fillOpacity
           && s.strokeOpacity == t.strokeOpacity && s.strokeWidth == t.strokeWidth && s.dash == t.dash
           && s.dashOffset == t.dashOffset && s.cap == t.cap && s.join == t.join && s.color == t.color
           && s.fontFamily == t.fontFamily && s.fontSize == t.fontSize && s.fontWeight == t.fontWeight
           && s.italic == t.italic && s.visible == t.visible && s.letterSpacing == t.letterSpacing;
}

// Converts a style to a run at the scaled size. The size has to be set before the spacing, whose
// lower limit depends on it: font size 12 with spacing -30 at scale 2 gives size 24 and a kern of
// -60, held at -24.
TextRun Converter::textRunFor(const QString& text, const Style& s, double scale)
{
    TextRun run;
    run.text = text;
    if (!s.fontFamily.isEmpty())
        run.font = s.fontFamily;
    run.weight = s.fontWeight;
    run.italic = s.italic;
    run.size = std::clamp(s.fontSize * scale, 0.1, 10000.0);
    // Spacing that pulls letters back past each other is as tight as piling them up.
    run.kern = std::clamp(s.letterSpacing * scale, -run.size, 1000.0);
    return run;
}

// Searches backwards so that the last declaration of a name wins. It looks at this element alone,
// with no inheritance, and an empty string means not declared; callers that need inheritance walk
// up the parents themselves.
QString Converter::declaredValue(const Element& e, const QString& name)
{
    const QList<Declaration>& declarations = declarationsFor(e);
    for (auto it = declarations.crbegin(); it != declarations.crend(); ++it)
        if (it->name == name)
            return it->value.trimmed();
    return QString();
}

std::optional<Converter::TextPathSource> Converter::textPathSource(const Element& textPath, const Context& ctx)
{
    // The path is the linked shape's, in the text's user space after the shape's own transform.
    const Element* target = tree_.byId.value(hrefTarget(textPath.href()));
    if (!target || target == &textPath || target->isText())
        return std::nullopt;
    std::optional<PathData> path = shapePath(*target, ctx);
    if (path) {
        if (auto t = parseTransform(target->attribute(QStringLiteral("transform"))))
            path = path->transformed(*t);
    }
    if (!path || path->isEmpty() || !path->isFinite())
        return std::nullopt;
    TextPathSource source;
    source.path = path->toQPainterPath();
    // A percentage is taken of the length of the transformed path: 50% on a path 200 long starts
    // at 100. It must therefore be worked out after the transform.
    const QString offset = textPath.attribute(QStringLiteral("startOffset")).trimmed();
    if (offset.endsWith(u'%')) {
        if (auto n = parseNumber(QStringView(offset).chopped(1)))
            source.start = *n / 100 * source.path.length();
    } else if (auto l = parseLength(offset, Axis::x, ctx.lengths)) {
        source.start = *l;
    }
    if (!std::isfinite(source.start))
        source.start = 0;
    return source;
}

// Walks the element depth first and appends its characters to c in document order, each carrying
// the index of its context. Baseline and shift are saved on entry and restored at the end so that
// they don't leak to siblings, while the budget and the last-space flag run on through the whole
// text. Ranges and contexts are held by index, because the recursion grows those vectors and
// references could dangle.
void Converter::collectTextChars(const Element& e, const Context& ctx, TextCollect& c, bool preserve)
{
    const QString space = e.attribute(QStringLiteral("xml:space"));
    if (space == u"preserve")
        preserve = true;
    else if (space == u"default")
        preserve = false;
    // Baselines: the dominant baseline is inherited, an alignment baseline and a shift belong
    // to the element and everything in it.
    const QString savedDominant = c.dominant, savedBaseline = c.baseline;
    const double savedShift = c.shift;
    // "inherit" on the text takes the value of the elements around it; inside the text, the
    // value collected so far.
    const auto declared = [&](const QString& name) {
        QString value = declaredValue(e, name);
        if (e.name == u"text")
            for (const Element* up = e.parent; value == u"inherit" && up; up = up->parent)
                value = declaredValue(*up, name);
        return value;
    };
    if (const QString d = declared(QStringLiteral("dominant-baseline"));
        !d.isEmpty() && d != u"inherit" && d != u"no-change" && d != u"reset-size")
        c.dominant = d;
    // The dominant baseline is the starting point, so an outer alignment is not handed down unless
    // the element says "inherit". The dominant value has to be settled first for that reason.
    c.baseline = c.dominant;
    if (const QString a = declared(QStringLiteral("alignment-baseline")); a == u"inherit")
        c.baseline = savedBaseline.isEmpty() ? c.dominant : savedBaseline;
    else if (!a.isEmpty() && a != u"auto" && a != u"baseline")
        c.baseline = a;
    // Shifts add up through nested elements, positive meaning upwards: 50% at font size 20 adds 10
    // to what the parents gave. The text element's own shift is ignored.
    if (const QString b = declaredValue(e, QStringLiteral("baseline-shift")); !b.isEmpty() && e.name != u"text") {
        const TextLayout::Metrics m = textMetrics(ctx.style, scaleOf(ctx.ctm));
        if (b == u"sub")
            c.shift -= m.subscript;
        else if (b == u"super")
            c.shift += m.superscript;
        else if (b.endsWith(u'%')) {
            if (auto n = parseNumber(QStringView(b).chopped(1)))
                c.shift += *n / 100 * ctx.style.fontSize;
        } else if (auto l = parseLength(b, Axis::other, ctx.lengths))
            c.shift += *l;
    }
    const int context = int(c.contexts.size());
    c.contexts.push_back(ctx);
    const size_t range = c.ranges.size();
    // Start and end are equal for now; the end is filled in after the children have been walked.
    // Ranges are therefore stored with outer elements before inner ones, an order that convertText
    // and placeTextChars rely on.
    c.ranges.push_back({&e, c.chars.size(), c.chars.size(), context});
    QString decoration = declaredValue(e, QStringLiteral("text-decoration"));
    // A decoration set on a container around the text draws in the text's own paint.
    for (const Element* up = e.parent; e.name == u"text" && decoration.isEmpty() && up; up = up->parent)
        decoration = declaredValue(*up, QStringLiteral("text-decoration"));
    const size_t decorationAt = c.decorations.size();
    if (!decoration.isEmpty() && decoration != u"none" && decoration != u"inherit") {
        TextCollect::Decoration d{c.chars.size(), c.chars.size(), context};
        // One unknown word cancels the whole value, so "underline foo" draws no line at all.
        bool valid = true;
        for (const QString& word : decoration.split(u' ', Qt::SkipEmptyParts)) {
            if (word == u"underline")
                d.under = true;
            else if (word == u"overline")
                d.over = true;
            else if (word == u"line-through")
                d.through = true;
            else
                valid = false;
        }
        if (valid && (d.under || d.over || d.through))
            c.decorations.push_back(d);
    }
    for (const auto& child : e.children) {
        if (c.budget <= 0 || stopped_)
            break;
        if (child->isText()) {
            appendTextChars(child->text, context, c, preserve);
            continue;
        }
        const QString& name = child->name;
        // Other children are passed over with everything in them, so their text doesn't end up
        // among the letters.
        if (name != u"tspan" && name != u"textPath" && name != u"a" && name != u"tref")
            continue;
        // The conditions come first, so an element that fails them is not charged to the budget
        // behind spend().
        if (!passesConditions(*child) || !spend())
            continue;
        Local local;
        Context inner = derive(*child, ctx, local);
        if (!local.display)
            continue;
        inner.ctm = ctx.ctm; // text content elements have no transform of their own
        // Takes the plain text of the linked element but styles it with this element's own
        // context. It needs a range of its own as well, or its position lists would find no
        // characters to apply to.
        if (name == u"tref") {
            const Element* target = tree_.byId.value(hrefTarget(child->href()));
            if (!target)
                continue;
            const int own = int(c.contexts.size());
            c.contexts.push_back(inner);
            c.ranges.push_back({child.get(), c.chars.size(), c.chars.size(), own});
            const size_t at = c.ranges.size() - 1;
            const QString space = child->attribute(QStringLiteral("xml:space"));
            appendTextChars(target->textContent(), own, c, space == u"preserve" || (preserve && space != u"default"));
            c.ranges[at].end = c.chars.size();
            continue;
        }
        if (name == u"textPath") {
            if (c.path != -1)
                continue; // a text path inside another draws nothing
            const std::optional<TextPathSource> source = textPathSource(*child, inner);
            if (!source) {
                // A text path without a path draws nothing and takes no room; the spaces
                // around it stay apart.
                c.lastSpace = false;
                continue;
            }
            // Characters refer to their path by index, with -1 for text off any path. Going back
            // to -1 afterwards is enough, because nested text paths were turned away above.
            c.paths.push_back(*source);
            c.path = int(c.paths.size()) - 1;
            collectTextChars(*child, inner, c, preserve);
            c.path = -1;
            continue;
        }
        collectTextChars(*child, inner, c, preserve);
    }
    c.ranges[range].end = c.chars.size();
    if (decorationAt < c.decorations.size())
        c.decorations[decorationAt].end = c.chars.size();
    c.dominant = savedDominant;
    c.baseline = savedBaseline;
    c.shift = savedShift;
}

// Unless spaces are preserved, line breaks vanish, tabs become spaces and runs of spaces shrink to
// one. The last-space flag lives in c, so this also works across element borders: "a <tspan> b"
// comes out with one space between the letters. When the budget is used up the remaining text is
// dropped.
void Converter::appendTextChars(const QString& text, int context, TextCollect& c, bool preserve)
{
    for (qsizetype i = 0; i < text.size() && c.budget > 0; ++i) {
        QChar ch = text[i];
        if (ch == u'\n' || ch == u'\r') {
            if (!preserve)
                continue;
            ch = u' ';
        }
        if (ch == u'\t')
            ch = u' ';
        if (!preserve && ch == u' ' && c.lastSpace)
            continue;
        TextChar tc;
        tc.style = context;
        tc.text = QString(ch);
        // A surrogate pair becomes a single character, so it takes one position, one rotation and
        // one unit of the budget.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            tc.text += text[++i];
        // Stamps the state of the surrounding elements on the character, since collectTextChars
        // restores it once the element ends.
        tc.shift = c.shift;
        tc.baseline = c.baseline;
        tc.path = c.path;
        c.lastSpace = ch == u' ';
        c.chars.push_back(std::move(tc));
        --c.budget;
    }
}

// Returns distances in user units. With fonts, they are measured at the scaled size and divided
// back; otherwise they are fixed shares of the font size, such as an ascent of 16 and a descent of
// 4 at size 20. The scale test also sends zero and NaN to the shares, ahead of the division.
TextLayout::Metrics Converter::textMetrics(const Style& s, double scale) const
{
    TextLayout::Metrics m;
    const double size = s.fontSize;
    if (!fonts_.canLayOut() || !(scale > 0)) {
        m.ascent = size * 0.8;
        m.descent = size * 0.2;
        m.xHeight = size * 0.5;
        m.underline = size * 0.1;
        m.strikeOut = size * 0.3;
        m.lineWidth = size * 0.05;
        m.subscript = size * 0.14;
        m.superscript = size * 0.48;
        return m;
    }
    m = TextLayout::metrics(textRunFor(QString(), s, scale));
    for (double* v : {&m.ascent, &m.descent, &m.xHeight, &m.underline, &m.strikeOut, &m.lineWidth, &m.subscript, &m.superscript})
        *v /= scale;
    return m;
}

// Shapes runs of one look together, so that kerning and clusters are the font's, and gives each
// character its advance and outline in its own user units.
void Converter::shapeTextChars(TextCollect& c, bool outlines)
{
    // A run ends before a character with its own x or y, on another path or of another look. The
    // position lists must therefore be applied to the characters before this is called, or letters
    // that are placed apart would be kerned together.
    for (size_t first = 0; first < c.chars.size();) {
        size_t end = first + 1;
        while (end < c.chars.size() && !c.chars[end].x && !c.chars[end].y && c.chars[end].path == c.chars[first].path
               && sameTextLook(c.contexts[size_t(c.chars[end].style)], c.contexts[size_t(c.chars[first].style)]))
            ++end;
        const Context& rc = c.contexts[size_t(c.chars[first].style)];
        const double scale = scaleOf(rc.ctm);
        QString text;
        std::vector<qsizetype> offsets;
        for (size_t i = first; i < end; ++i) {
            // Records where each character starts in the joined text, counted in UTF-16 units as
            // the clusters are. A character that takes two units moves the next start by two, so
            // the index alone would not do.
            offsets.push_back(text.size());
            text += c.chars[i].text;
        }
        TextRun run = textRunFor(text, rc.style, scale);
        // Letter spacing is added by placeTextChars as the pen moves; leaving it in the run would
        // count it twice.
        run.kern = 0;
        if (fonts_.canLayOut() && scale > 0) {
            std::vector<TextLayout::Cluster> clusters;
            if (text.isRightToLeft()) {
                // Right-to-left text is placed as a whole: its letters run against the pen.
                TextLayout::Cluster whole;
                // The single cluster starts at 0, so below the first character receives the whole
                // advance and outline and the others are marked as following it.
                whole.length = text.size();
                whole.advance = TextLayout::advance(run);
                if (outlines) {
                    const auto layout = TextLayout::of(run, QSizeF());
                    if (!layout->lines.empty())
                        whole.outline = layout->glyphs.translated(-layout->lines.front().baseline);
                }
                clusters.push_back(std::move(whole));
            } else {
                clusters = TextLayout::clusters(run, outlines);
            }
            // Moves k to the last cluster that starts at or before the character. A character
            // right at the start owns the cluster; one inside it, like the f and i after the first
            // letter of an "ffi" ligature, gets no advance or outline and is marked as following.
            // The first character of a run is not marked, as it has nothing to follow.
            size_t k = 0;
            for (size_t i = first; i < end; ++i) {
                const qsizetype at = offsets[i - first];
                while (k + 1 < clusters.size() && clusters[k + 1].start <= at)
                    ++k;
                TextChar& tc = c.chars[i];
                if (k < clusters.size() && clusters[k].start == at) {
                    // Laid out at the scaled size, so both are divided by the scale to return to
                    // user units.
                    tc.advance = clusters[k].advance / scale;
                    tc.outline = QTransform::fromScale(1 / scale, 1 / scale).map(clusters[k].outline);
                } else {
                    tc.follows = i > first;
                }
            }
        } else {
            // Without a layout each character is measured alone, so there is no kerning and no
            // ligature. A scale of zero gives no advance instead of a division by zero.
            for (size_t i = first; i < end; ++i) {
                TextRun one = run;
                one.text = c.chars[i].text;
                c.chars[i].advance = scale > 0 ? advanceOf(one) / scale : 0;
            }
        }
        first = end;
    }
}

namespace {

// How far a baseline lies below the alphabetic one.
double baselineOffset(const QString& baseline, const TextLayout::Metrics& m)
{
    // The result is added to y, which grows downwards. With "text-before-edge" and an ascent of
    // 16, text at y = 100 stands on 116, so its top touches 100; the lower edges give a negative
    // value and lift the letters. An empty or unknown name leaves the text where it is.
    if (baseline == u"text-before-edge" || baseline == u"before-edge")
        return m.ascent;
    if (baseline == u"middle")
        return m.xHeight / 2;
    if (baseline == u"central")
        return (m.ascent - m.descent) / 2;
    if (baseline == u"text-after-edge" || baseline == u"after-edge" || baseline == u"ideographic")
        return -m.descent;
    if (baseline == u"hanging")
        return m.ascent * 0.8;
    if (baseline == u"mathematical")
        return m.ascent * 0.5;
    return 0;
}

bool uprightInColumns(const QString& text)
{
    // Decodes the pair of units first, so that characters beyond the basic plane are compared by
    // their full code point. The ideograph U+4E00 falls in the second range and stands upright,
    // while a Latin A falls in none and is laid sideways. Empty text counts as 0 and matches
    // nothing.
    const char32_t c = text.isEmpty() ? 0 : text.toUcs4().value(0);
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF)
        || (c >= 0x20000 && c <= 0x3FFFF);
}

} // namespace

// Works in four passes: the pen sets positions along and across the line and cuts the text into
// chunks, textLength resizes elements, anchors shift the chunks, and the last pass turns the
// results into points and angles. The order counts, because an anchor has to measure the resized
// text. Advances must already be there from shapeTextChars.
void Converter::placeTextChars(TextCollect& c, bool vertical)
{
    // Along the line (u) and across it (v): x and y, or y and x down a column, or the distance
    // along a path and the offset from it.
    double u = 0, v = 0;
    int path = -1;
    size_t chunkStart = 0;
    std::vector<std::pair<size_t, size_t>> chunks;
    for (size_t i = 0; i < c.chars.size(); ++i) {
        TextChar& tc = c.chars[i];
        const Style& s = c.contexts[size_t(tc.style)].style;
        // The pen has already passed the whole cluster, so a following character stands at its end
        // and moves nothing. This lets a run's advance, measured to its last character, cover the
        // full cluster.
        if (tc.follows) {
            tc.u = u;
            tc.v = v;
            continue;
        }
        // An absolute position starts a new chunk, which is anchored on its own. Stepping onto a
        // path or off it counts as one too, even without coordinates.
        bool absolute = tc.x || tc.y;
        if (tc.path != path) {
            if (tc.path >= 0) {
                u = c.paths[size_t(tc.path)].start;
                v = 0;
            }
            absolute = absolute || tc.path >= 0 || path >= 0;
            path = tc.path;
        }
        // On a path x is the distance along it and dy leads away from it. Down a column the roles
        // swap: y and dy move the pen, x and dx shift it sideways.
        if (path >= 0) {
            if (tc.x)
                u = *tc.x;
            u += tc.dx;
            v += tc.dy;
        } else if (vertical) {
            if (tc.x)
                v = *tc.x;
            if (tc.y)
                u = *tc.y;
            u += tc.dy;
            v += tc.dx;
        } else {
            if (tc.x)
                u = *tc.x;
            if (tc.y)
                v = *tc.y;
            u += tc.dx;
            v += tc.dy;
        }
        // The first chunk is open from the start, so an absolute first character must not close an
        // empty one.
        if (absolute && i > 0) {
            chunks.push_back({chunkStart, i});
            chunkStart = i;
        }
        tc.u = u;
        tc.v = v;
        // An upright character in a column takes one font size of height, not its width. Letters
        // lying sideways still use their advance, which now runs down the column.
        double step = tc.advance;
        if (vertical && path < 0 && uprightInColumns(tc.text))
            step = s.fontSize;
        u += step + s.letterSpacing;
        if (tc.text == u" ")
            u += s.wordSpacing;
    }
    chunks.push_back({chunkStart, c.chars.size()});

    // Text set to a length: the spacing, or the spacing and the glyphs, of the element's
    // characters grow or shrink to it; what follows moves with its end.
    // Each one moves what follows it, so only so many are honoured.
    int lengthsLeft = 256;
    // Inner elements were stored after their parents, so going backwards resizes them first and
    // the outer element then measures positions that already include their change.
    for (auto it = c.ranges.rbegin(); it != c.ranges.rend() && lengthsLeft > 0; ++it) {
        const auto length = parseLength(it->element->attribute(QStringLiteral("textLength")), Axis::x,
                                        c.contexts[size_t(it->context)].lengths);
        const size_t first = it->start, end = std::min(it->end, c.chars.size());
        if (!length || !(*length > 0) || end <= first)
            continue;
        std::vector<size_t> own;
        for (size_t i = first; i < end; ++i)
            if (!c.chars[i].follows)
                own.push_back(i);
        if (own.empty())
            continue;
        const TextChar& last = c.chars[own.back()];
        const double natural = last.u + last.advance - c.chars[own.front()].u;
        if (!(natural > 0))
            continue;
        // Counted down here, after the checks, so elements without a usable textLength don't use
        // up the allowance.
        --lengthsLeft;
        const bool glyphs = it->element->attribute(QStringLiteral("lengthAdjust")) == u"spacingAndGlyphs";
        const double origin = c.chars[own.front()].u;
        // Five letters 80 long set to 100 have 20 to spare. Spacing alone moves them by 0, 5, 10,
        // 15 and 20; with the glyphs, each letter is stretched by 1.25 and its distance from the
        // first grows by the same factor. A single letter has no gaps to widen and stays put.
        const double extra = *length - natural;
        for (size_t k = 0; k < own.size(); ++k) {
            TextChar& tc = c.chars[own[k]];
            if (glyphs) {
                tc.stretch *= *length / natural;
                tc.u = origin + (tc.u - origin) * *length / natural;
            } else if (own.size() > 1) {
                tc.u += extra * double(k) / double(own.size() - 1);
            }
        }
        // Carries the change on to the text behind the element, up to the next absolute position
        // or a change of path, where the pen was set afresh.
        for (size_t i = end; i < c.chars.size() && c.chars[i].path == c.chars[first].path; ++i) {
            if (c.chars[i].x || c.chars[i].y)
                break;
            c.chars[i].u += extra;
        }
        // Puts the other characters of a cluster back at the place of the one before them. Going
        // forwards makes this work for clusters of more than two.
        for (size_t i = first; i < end; ++i)
            if (c.chars[i].follows && i > 0)
                c.chars[i].u = c.chars[i - 1].u;
    }

    // Anchors move each chunk by its length, as its first character's style asks.
    for (const auto& [first, end] : chunks) {
        if (first >= end)
            continue;
        // The extent is taken over the whole chunk, because negative spacing or a dx can put a
        // later letter left of the first. From 100 to 160, a middle anchor shifts by -30 and an
        // end anchor by -60. Spacing after the last letter is not part of the extent.
        double lo = c.chars[first].u, hi = lo;
        for (size_t i = first; i < end; ++i) {
            const TextChar& tc = c.chars[i];
            const double step = vertical && tc.path < 0 && uprightInColumns(tc.text) ? c.contexts[size_t(tc.style)].style.fontSize
                                                                                   : tc.advance * tc.stretch;
            lo = std::min(lo, tc.u);
            hi = std::max(hi, tc.u + step);
        }
        const Anchor anchor = c.contexts[size_t(c.chars[first].style)].style.anchor;
        const double shift = anchor == Anchor::middle ? -(hi - lo) / 2 : anchor == Anchor::end ? -(hi - lo) : 0;
        for (size_t i = first; i < end; ++i)
            c.chars[i].u += shift;
    }

    // Where each glyph stands.
    std::vector<std::optional<TextLayout::Metrics>> metrics(c.contexts.size());
    for (TextChar& tc : c.chars) {
        const Context& rc = c.contexts[size_t(tc.style)];
        std::optional<TextLayout::Metrics>& known = metrics[size_t(tc.style)];
        if (!known)
            known = textMetrics(rc.style, scaleOf(rc.ctm));
        const TextLayout::Metrics& m = *known;
        // The shift is positive upwards and y grows downwards, hence the minus sign.
        const double across = tc.v - tc.shift + baselineOffset(tc.baseline, m);
        if (tc.path == -2) {
            tc.hidden = true;
        } else if (tc.path >= 0) {
            const QPainterPath& p = c.paths[size_t(tc.path)].path;
            const double total = p.length();
            // The middle of the glyph has to lie on the path. A letter whose middle falls before
            // the start or past the end is hidden, not bent around or piled up there.
            const double mid = tc.u + tc.advance * tc.stretch / 2;
            if (!(total > 0) || mid < 0 || mid > total) {
                tc.hidden = true;
                continue;
            }
            const double t = p.percentAtLength(mid);
            const QPointF point = p.pointAtPercent(t);
            // Qt gives path angles counter-clockwise, while rotation in a y-down space goes
            // clockwise, so the sign is turned. The glyph then starts half its width back from the
            // middle point: on a path running right, an advance of 10 puts it 5 to the left and
            // "across" below.
            const double angle = -p.angleAtPercent(t);
            const double rad = qDegreesToRadians(angle);
            const QPointF along(std::cos(rad), std::sin(rad)), normal(-std::sin(rad), std::cos(rad));
            tc.at = point - along * (tc.advance * tc.stretch / 2) + normal * across;
            tc.angle = angle + tc.rotate;
        } else if (vertical) {
            if (uprightInColumns(tc.text)) {
                // Centres the character on the column's line. The pen marks its top, so the
                // baseline lies one ascent further down.
                tc.at = QPointF(tc.v - tc.advance / 2, tc.u + m.ascent);
                tc.angle = tc.rotate;
            } else {
                // Sideways, the middle of the letters on the column's line.
                tc.at = QPointF(tc.v - (m.ascent - m.descent) / 2, tc.u);
                tc.angle = 90 + tc.rotate;
            }
        } else {
            tc.at = QPointF(tc.u, across);
            tc.angle = tc.rotate;
        }
    }
}

// Joins the placed glyphs of each look into one path layer. The paths stay in user units, and
// shapeLayer applies the context's transform. Glyphs without an outline, such as spaces, still add
// to the layer's name.
std::vector<Layer> Converter::textOutlineLayers(const TextCollect& c)
{
    // One outline per look, in the order the looks first appear.
    std::vector<int> order;
    // Each style maps to the first style of the same look, worked out once per style.
    std::vector<int> lookOf(c.contexts.size(), -1);
    std::vector<int> looks;
    QHash<int, QPainterPath> outlines;
    QHash<int, QString> texts;
    for (const TextChar& tc : c.chars) {
        if (tc.hidden)
            continue;
        // This is a reference into the table, so the look found below is kept for later characters
        // of the same style and the slow comparison is not repeated.
        int& key = lookOf[size_t(tc.style)];
        if (key < 0) {
            key = tc.style;
            for (int o : looks)
                if (sameTextLook(c.contexts[size_t(o)], c.contexts[size_t(tc.style)])) {
                    key = o;
                    break;
                }
            if (key == tc.style)
                looks.push_back(key);
        }
        texts[key] += tc.text;
        if (tc.outline.isEmpty())
            continue;
        if (!outlines.contains(key))
            order.push_back(key);
        // Qt applies the last call first: the glyph is stretched along its own baseline, then
        // turned, then moved. In another order the stretch would skew rotated letters.
        QTransform t;
        t.translate(tc.at.x(), tc.at.y());
        t.rotate(tc.angle);
        t.scale(tc.stretch, 1);
        outlines[key].addPath(t.map(tc.outline));
    }
    std::vector<Layer> layers;
    for (int key : order) {
        QPainterPath outline = outlines[key];
        // A new QPainterPath fills by the odd-even rule, which would punch holes where
        // neighbouring glyphs overlap.
        outline.setFillRule(Qt::WindingFill);
        if (auto layer = shapeLayer(PathData::fromQPainterPath(outline), c.contexts[size_t(key)],
                                    texts[key].simplified().left(60), false))
            layers.push_back(std::move(*layer));
    }
    return layers;
}

// Called twice: once before the letters for underlines and overlines, and once after them for the
// line through, which has to lie on top. Position, thickness and paint come from the context that
// declared the decoration, not from the letters it covers, so a line keeps its height under
// letters of different sizes.
std::vector<Layer> Converter::textDecorationLayers(const TextCollect& c, bool over)
{
    std::vector<Layer> layers;
    for (const TextCollect::Decoration& d : c.decorations) {
        const Context& dc = c.contexts[size_t(d.context)];
        const TextLayout::Metrics m = textMetrics(dc.style, scaleOf(dc.ctm));
        // Offsets from the baseline to the top edge of a bar, negative above it. With the shares
        // used at font size 20, where the line is 1 thick, an underline starts at 1.5, a line
        // through at -6.5 and an overline at -16.5.
        std::vector<double> tops;
        if (!over && d.under)
            tops.push_back(m.underline - m.lineWidth / 2);
        if (!over && d.over)
            tops.push_back(-m.ascent - m.lineWidth / 2);
        if (over && d.through)
            tops.push_back(-m.strikeOut - m.lineWidth / 2);
        for (double top : tops) {
            // One bar per letter, joined into one where letters sit side by side upright.
            QPainterPath lines;
            std::optional<QRectF> straight;
            auto flush = [&] {
                if (straight)
                    lines.addRect(*straight);
                straight.reset();
            };
            // A font that reports no line width still gets a bar with some area, as an empty
            // rectangle would leave nothing to fill.
            const double thickness = std::max(m.lineWidth, 1e-3);
            for (size_t i = d.start; i < d.end && i < c.chars.size(); ++i) {
                const TextChar& tc = c.chars[i];
                // A following character has no width of its own: the bar of its cluster's first
                // character already covers it. A space at the very end gets no bar.
                if (tc.hidden || tc.follows || (tc.text == u" " && i + 1 == d.end))
                    continue;
                // The letter spacing closes the gap to the next letter; after the last one it
                // would stick out.
                const double width = tc.advance * tc.stretch + (i + 1 < d.end ? dc.style.letterSpacing : 0);
                if (tc.angle == 0) {
                    const QRectF bar(tc.at.x(), tc.at.y() + top, width, thickness);
                    // Extends the open bar when the next one is level with it and starts where it
                    // ends. The tolerances absorb rounding from the summed advances.
                    if (straight && std::abs(straight->top() - bar.top()) < 1e-6 && std::abs(straight->right() - bar.left()) < 1e-3 * thickness + 1e-6) {
                        straight->setRight(bar.right());
                        continue;
                    }
                    flush();
                    straight = bar;
                    continue;
                }
                // The open bar is written out first, since a turned letter can't extend it. The
                // bar for this letter is then turned about the letter's own starting point.
                flush();
                QTransform t;
                t.translate(tc.at.x(), tc.at.y());
                t.rotate(tc.angle);
                QPainterPath bar;
                bar.addRect(QRectF(0, top, width, thickness));
                lines.addPath(t.map(bar));
            }
            flush();
            if (lines.isEmpty())
                continue;
            // Merging the bars removes overlaps and shared edges, so a stroke on the decoration
            // follows its outer contour.
            if (auto layer = shapeLayer(PathData::fromQPainterPath(lines.simplified()), dc, QString(), false))
                layers.push_back(std::move(*layer));
        }
    }
    return layers;
}

double Converter::advanceOf(const TextRun& run) const
{
    // Both ways measure at the run's size, which already includes the scale; the caller divides by
    // it to get user units.
    if (fonts_.canLayOut())
        return TextLayout::advance(run);
    return fonts_.lineWidth(run.font, run.size, run.text);
}

// Makes one editable text layer. The baseline point and the advance are in user units, while the
// run itself is set at the scaled size, so every distance read from the layout is divided by the
// scale before placeBox applies the transform. Text without size or scale, or made of spaces
// alone, gives no layer.
std::optional<Layer> Converter::textRunLayer(const QString& text, const Context& ctx, const QPointF& baseline,
                                              double advance, bool alone)
{
    const Style& s = ctx.style;
    const double scale = scaleOf(ctx.ctm);
    if (!(s.fontSize > 0) || !(scale > 0) || text.trimmed().isEmpty())
        return std::nullopt;
    Layer layer = newLayer(LayerKind::text);
    layer.text = textRunFor(text, s, scale);
    // The frame's top lies the font's ascent above the baseline, as the layout places it; without
    // a font database, at the part of the line spacing an ascent usually takes.
    std::shared_ptr<const TextLayout> layout;
    double ascent = 0;
    if (fonts_.canLayOut()) {
        layout = TextLayout::of(layer.text, QSizeF());
        if (layout->lines.empty())
            return std::nullopt;
        ascent = layout->lines.front().baseline.y() / scale;
    } else {
        ascent = fonts_.lineSpacing(layer.text->font, layer.text->size) * 0.75 / scale;
    }
    const double height = std::max(ascent * 1.3, s.fontSize * 1.2);
    // The anchor is carried over as an alignment when this run is the whole text. With several
    // runs each frame is already placed by its own baseline, and a space at either end would throw
    // off the aligned letters.
    const bool aligned = alone && !text.endsWith(u' ') && !text.startsWith(u' ');
    if (aligned)
        layer.text.edit().alignment = s.anchor == Anchor::middle ? TextAlignment::center
            : s.anchor == Anchor::end                     ? TextAlignment::right
                                                          : TextAlignment::left;
    // SVG text never wraps. The layout counts the ink of a last letter that leans past the pen (an
    // italic made by slanting an upright face): where it would break the line in a frame as wide
    // as the pen's advance, the frame is as wide as the layout needs to hold it. Without a font
    // database the advance is a guess, so the frame gets room for the widest letters, on the side
    // its alignment leaves free.
    double width = std::max(advance, 1e-3);
    if (layout && layout->lines.front().width > width * scale
        && TextLayout::of(layer.text, QSizeF(width * scale, 0))->lines.size() > 1)
        width = TextLayout::advance(layer.text) / scale;
    double left = baseline.x();
    if (!layout) {
        // Reserves one font size per character. With a width of 50 and room of 70, centred text
        // starts 10 further left, right-aligned text 20, and left-aligned text stays, so the
        // letters keep their place.
        const double room = std::max(width, s.fontSize * double(text.size()));
        const TextAlignment a = layer.text->alignment;
        left -= a == TextAlignment::center ? (room - width) / 2 : a == TextAlignment::right ? room - width : 0;
        width = room;
    }
    const QRectF box(left, baseline.y() - ascent, width, height);
    if (!placeBox(layer, box, ctx.ctm))
        return std::nullopt;
    // Paint is measured against the glyphs' box, as bounding-box units ask.
    QRectF glyphs = box;
    if (layout && !layout->bounds.isNull())
        glyphs = QRectF(box.x() + layout->bounds.x() / scale, box.y() + layout->bounds.y() / scale,
                        layout->bounds.width() / scale, layout->bounds.height() / scale);
    paint(layer, ctx, glyphs);
    // A single plain colour moves into the text itself, its alpha multiplied by the fill's
    // opacity: 0.5 and 0.5 give 0.25. The fill is then removed so that it isn't applied a second
    // time. Without any fill the colour has to be cleared, or the text would show its default one.
    if (layer.fills.size() == 1 && layer.fills.front().paint.color()) {
        layer.text.edit().color = *layer.fills.front().paint.color();
        layer.text.edit().color.alpha *= layer.fills.front().opacity;
        layer.fills.clear();
    } else if (layer.fills.empty()) {
        layer.text.edit().color = Color::clear();
    } else if (const Gradient* g = layer.fills.front().paint.gradient(); g && !g->stops.empty()) {
        layer.text.edit().color = g->stops.front().color; // what the text shows where fills are not drawn
    }
    layer.visible = s.visible;
    if (auto outlined = gradientOutlinedText(layer, ctx, glyphs))
        return outlined;
    return layer;
}

// A text's border strokes in one colour. An outline painted with a gradient becomes a copy of
// the text that strokes the outline as an alpha mask over a box filled with the gradient, beside
// the text's own fill: all of it stays live text and shapes the user can edit.
std::optional<Layer> Converter::gradientOutlinedText(const Layer& text, const Context& ctx, const QRectF& glyphs)
{
    const Style& s = ctx.style;
    // An empty result tells the caller to keep the text layer as it is. Past this check the stroke
    // is neither absent nor a plain colour.
    if (text.borders.size() != 1 || !(s.strokeWidth > 0) || s.stroke.kind == PaintKind::none
        || s.stroke.kind == PaintKind::color || s.stroke.kind == PaintKind::currentColor)
        return std::nullopt;
    const Border& border = text.borders.front();
    // Room for joins and caps on every side of the frame; the mask keeps only the outline.
    const double reach = std::min(border.thickness * 4 + 1, kMaxCoordinate);
    Layer box = newLayer(LayerKind::path);
    box.name = QStringLiteral("Outline paint");
    box.frame = text.frame.adjusted(-reach, -reach, reach, reach);
    if (!withinRange(box.frame))
        return std::nullopt;
    // The box grew equally on all sides, so it keeps the text's centre; with the same rotation,
    // skew and flips it lies squarely over the mask.
    box.rotation = text.rotation;
    box.skewX = text.skewX;
    box.skewY = text.skewY;
    box.flippedH = text.flippedH;
    box.flippedV = text.flippedV;
    box.path = PathData::rect(QRectF(QPointF(), box.frame.size()));
    box.closed = true;
    // Resolved against the glyphs' box for bounding-box units and against the larger frame it will
    // fill. Any result that isn't a gradient leaves the plain border in place.
    const std::optional<Paint> paint = resolvePaint(s.stroke, s, ctx, glyphs, box.frame);
    if (!paint || !paint->isGradient())
        return std::nullopt;
    Fill fill;
    fill.paint = *paint;
    fill.opacity = clampFinite(s.strokeOpacity, 0, 1, 1);
    box.fills.push_back(fill);

    // The mask is a copy of the text and needs an id of its own, which is all the throwaway layer
    // is for. Its letters are clear and its border is opaque black, so the alpha mask lets the
    // gradient through along the stroke and nowhere else.
    Layer mask = text;
    mask.id = newLayer(LayerKind::text).id;
    mask.name = QStringLiteral("Outline");
    mask.isMask = true;
    mask.maskMode = MaskMode::alpha;
    mask.fills.clear();
    mask.text.edit().color = Color::clear();
    mask.borders.front().color = Color::black();
    mask.visible = true;
    box.visible = true;
    std::optional<Layer> outline = makeGroup({std::move(mask), std::move(box)}, QStringLiteral("Outline"));
    if (!outline)
        return std::nullopt;

    std::vector<Layer> parts{std::move(*outline)};
    Layer filled = text;
    filled.borders.clear();
    // The text's own letters are added when they have something to show; with neither fill nor
    // colour the outline stands alone. Parts are made visible here because the group takes over
    // the text's visibility at the end.
    if (!filled.fills.empty() || filled.text->color.alpha > 0) {
        filled.visible = true;
        const auto& order = s.paintOrder;
        // Later parts lie on top, so a stroke that is painted first puts the filled text at the
        // end of the list.
        const bool strokeFirst = std::find(order.begin(), order.end(), 's') < std::find(order.begin(), order.end(), 'f');
        parts.insert(strokeFirst ? parts.end() : parts.begin(), std::move(filled));
    }
    std::optional<Layer> group = makeGroup(std::move(parts), text.text->text.simplified().left(60));
    if (group)
        group->visible = text.visible;
    return group;
}

// Runs the steps in a fixed order: collect the characters, apply the position lists, shape, place,
// then build layers. Shaping needs the positions to know where runs break, and placing needs the
// advances from shaping. Decorations are built from the placed characters, on both sides of the
// letters.
std::optional<Layer> Converter::convertText(const Element& e, const Context& ctx)
{
    const qint64 totalLeft = limits_.maxTotalTextChars - textChars_;
    if (totalLeft <= 0) {
        note(QStringLiteral("The drawing has more than %1 characters of text; the rest was left out")
                 .arg(limits_.maxTotalTextChars));
        return std::nullopt;
    }
    TextCollect c;
    // The smaller of the limit per text and what is left for the drawing. What was collected is
    // charged to the total, including spaces at the end that are dropped below.
    const qsizetype allowed = qsizetype(std::min<qint64>(limits_.maxTextChars, totalLeft));
    c.budget = allowed;
    collectTextChars(e, ctx, c, false);
    textChars_ += allowed - c.budget;
    if (c.budget <= 0)
        note(QStringLiteral("Very long texts were shortened"));
    // Spaces at the end go, unless the text keeps its spaces.
    while (!c.chars.empty() && c.chars.back().text == u" "
           && e.attribute(QStringLiteral("xml:space")) != u"preserve")
        c.chars.pop_back();
    if (c.chars.empty())
        return std::nullopt;

    // Positions and rotations: each element's lists apply to its own characters, inner elements
    // win; the last rotation goes on for the element's remaining characters.
    bool rotated = false, sized = false;
    // Outer ranges come first, so the values of inner elements overwrite them character by
    // character.
    for (const TextCollect::Range& r : c.ranges) {
        // Dropping the spaces at the end may have left ranges that reach past the last character,
        // so both ends are cut to size. The start is not past the end, so the unsigned difference
        // can't wrap around.
        const size_t count = std::min(r.end, c.chars.size()) - std::min(r.start, c.chars.size());
        if (count == 0 && r.element != &e)
            continue;
        const LengthContext& lengths = c.contexts[size_t(r.context)].lengths;
        auto list = [&](const char* key, Axis axis) {
            return lengthList(r.element->attribute(QLatin1String(key)), axis, lengths, std::max<size_t>(count, 1));
        };
        // A text path places its characters along the path: it takes no coordinates of its own.
        const bool along = r.element->name == u"textPath";
        const auto xs = along ? std::vector<double>() : list("x", Axis::x);
        const auto ys = along ? std::vector<double>() : list("y", Axis::y);
        const auto dxs = along ? std::vector<double>() : list("dx", Axis::x);
        const auto dys = along ? std::vector<double>() : list("dy", Axis::y);
        std::vector<double> angles;
        for (const QString& part : r.element->attribute(QStringLiteral("rotate")).replace(u',', u' ').split(u' ', Qt::SkipEmptyParts)) {
            const auto angle = parseNumber(part);
            if (!angle || !std::isfinite(*angle) || angles.size() >= std::max<size_t>(count, 1))
                break;
            angles.push_back(*angle);
        }
        for (size_t k = 0; r.start + k < c.chars.size() && k < std::max<size_t>(count, 1); ++k) {
            TextChar& tc = c.chars[r.start + k];
            if (k < xs.size())
                tc.x = xs[k];
            if (k < ys.size())
                tc.y = ys[k];
            if (k < dxs.size())
                tc.dx = dxs[k];
            if (k < dys.size())
                tc.dy = dys[k];
            // With "0 45" on four characters the angles are 0, 45, 45 and 45. An element without
            // angles leaves those of its parents in place.
            if (!angles.empty())
                tc.rotate = angles[std::min(k, angles.size() - 1)];
        }
        if (!r.element->attribute(QStringLiteral("textLength")).trimmed().isEmpty())
            sized = true;
    }
    for (const TextChar& tc : c.chars)
        rotated = rotated || tc.rotate != 0;
    const QString writing = declaredValue(e, QStringLiteral("writing-mode"));
    const bool vertical = writing.startsWith(u"tb") || writing.startsWith(u"vertical");
    const bool onPath = !c.paths.empty() || std::any_of(c.chars.begin(), c.chars.end(), [](const TextChar& tc) { return tc.path != -1; });

    // A text layer's letters keep their proportions: text scaled more one way than the other
    // is drawn as outlines.
    const QTransform& m = ctx.ctm;
    // Compares the length of a unit step along the line with the height at right angles to it,
    // which is the area divided by that length. A scale of 2 by 3 gives 2 and 6 / 2 = 3, so it
    // counts as stretched; a rotation with an even scale of 2 gives 2 and 4 / 2 = 2 and stays live
    // text. The small tolerance allows for rounding.
    const double across = std::hypot(m.m11(), m.m12());
    const double down = across > 0 ? std::abs(m.m11() * m.m22() - m.m12() * m.m21()) / across : 0;
    const bool stretched = std::abs(across - down) > 1e-4 * std::max(across, down);
    // Outlines need real glyph shapes. Without a font database the same texts stay live and
    // straight, and the notes below say what was lost.
    const bool outlines = fonts_.canLayOut() && (onPath || vertical || rotated || sized || stretched);
    shapeTextChars(c, outlines);
    placeTextChars(c, vertical);

    std::vector<Layer> layers = textDecorationLayers(c, false);
    if (outlines) {
        if (onPath)
            note(QStringLiteral("Text on a path was imported as outlines"));
        if (vertical)
            note(QStringLiteral("Vertical text was imported as outlines"));
        if (rotated)
            note(QStringLiteral("Rotated letters were imported as outlines"));
        if (sized)
            note(QStringLiteral("Text set to a given length (textLength) was imported as outlines"));
        if (stretched)
            note(QStringLiteral("Text scaled more one way than the other was imported as outlines"));
        std::vector<Layer> glyphs = textOutlineLayers(c);
        for (Layer& l : glyphs)
            layers.push_back(std::move(l));
    } else {
        if (onPath)
            note(QStringLiteral("Text on a path was imported as straight text"));
        if (vertical)
            note(QStringLiteral("Vertical text was imported as horizontal text"));
        if (rotated)
            note(QStringLiteral("Rotated letters were imported upright"));
        if (sized)
            note(QStringLiteral("Text set to a given length (textLength) was imported at its natural length"));
        // Runs: characters of one look that flow on from each other share a text layer. Letter
        // spacing places each letter on its own: the font engine does not space letters
        // reliably at every resolution.
        struct Run {
            QString text;
            int style = 0;
            QPointF at;
            double advance = 0;
        };
        std::vector<Run> runs;
        for (size_t i = 0; i < c.chars.size(); ++i) {
            const TextChar& tc = c.chars[i];
            if (tc.hidden)
                continue;
            const Style& s = c.contexts[size_t(tc.style)].style;
            bool joins = false;
            if (!runs.empty() && i > 0 && !c.chars[i - 1].hidden) {
                const Run& run = runs.back();
                const TextChar& prev = c.chars[i - 1];
                // The next letter joins if it stands where the previous one's advance ends, to
                // within 0.02 at font size 20, and at exactly the same height. Word spacing or a
                // dx breaks the run here. A following character joins in any case, because its
                // cluster can't be split between layers.
                const double expected = prev.at.x() + prev.advance;
                joins = tc.follows
                    || (s.letterSpacing == 0 && sameTextLook(c.contexts[size_t(run.style)], c.contexts[size_t(tc.style)])
                        && std::abs(tc.at.x() - expected) < 1e-3 * std::max(1.0, s.fontSize) && tc.at.y() == prev.at.y());
            }
            if (!joins)
                runs.push_back({QString(), tc.style, tc.at, 0});
            runs.back().text += tc.text;
            // Measured anew for each letter from the start of the run to the end of this one, so
            // kerning inside the run is included.
            runs.back().advance = tc.at.x() + tc.advance - runs.back().at.x();
        }
        for (const Run& run : runs)
            if (auto layer = textRunLayer(run.text, c.contexts[size_t(run.style)], run.at, run.advance, runs.size() == 1))
                layers.push_back(std::move(*layer));
    }
    for (Layer& l : textDecorationLayers(c, true))
        layers.push_back(std::move(l));
    if (layers.empty())
        return std::nullopt;
    // A single live text needs no group around it. Outlines are grouped even when there is one
    // layer, so that the group can carry the name.
    if (layers.size() == 1 && !outlines)
        return std::move(layers.front());
    QString name = nameOf(e);
    // Outlines can no longer be read as text, so the name keeps the wording, cut to 60 characters,
    // unless the element has its own name.
    if (outlines && name.isEmpty()) {
        for (const TextChar& tc : c.chars)
            name += tc.text;
        name = name.simplified().left(60);
    }
    return makeGroup(std::move(layers), outlines ? name : QString());
}

} // namespace ql::svgimport
