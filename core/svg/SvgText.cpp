// Text of the SVG import: characters with their style and explicit positions, split into runs
// that share a style and flow on from each other; each run becomes a text layer placed on its
// baseline.

#include "core/svg/SvgConverter.h"

#include "core/text/TextLayout.h"

namespace ql::svgimport {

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
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            tc.text += text[++i];
        c.lastSpace = ch == u' ';
        c.chars.push_back(std::move(tc));
        --c.budget;
    }
}

void Converter::collectTextChars(const Element& e, const Context& ctx, TextCollect& c, bool preserve)
{
    const QString space = e.attribute(QStringLiteral("xml:space"));
    if (space == u"preserve")
        preserve = true;
    else if (space == u"default")
        preserve = false;
    const int context = int(c.contexts.size());
    c.contexts.push_back(ctx);
    const size_t range = c.ranges.size();
    c.ranges.push_back({&e, c.chars.size(), c.chars.size(), context});
    for (const auto& child : e.children) {
        if (c.budget <= 0 || stopped_)
            break;
        if (child->isText()) {
            appendTextChars(child->text, context, c, preserve);
            continue;
        }
        const QString& name = child->name;
        if (name != u"tspan" && name != u"textPath" && name != u"a" && name != u"tref")
            continue;
        if (!passesConditions(*child) || !spend())
            continue;
        if (name == u"textPath")
            note(QStringLiteral("Text on a path was imported as straight text"));
        Local local;
        const Context inner = derive(*child, ctx, local);
        if (!local.display)
            continue;
        if (name == u"tref") {
            const Element* target = tree_.byId.value(hrefTarget(child->href()));
            if (!target)
                continue;
            const int own = int(c.contexts.size());
            c.contexts.push_back(inner);
            c.ranges.push_back({child.get(), c.chars.size(), c.chars.size(), own});
            const size_t at = c.ranges.size() - 1;
            appendTextChars(target->textContent(), own, c, preserve);
            c.ranges[at].end = c.chars.size();
            continue;
        }
        collectTextChars(*child, inner, c, preserve);
    }
    c.ranges[range].end = c.chars.size();
}

double Converter::advanceOf(const TextRun& run) const
{
    if (fonts_.canLayOut())
        return TextLayout::advance(run);
    return fonts_.lineWidth(run.font, run.size, run.text);
}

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
        ascent = fonts_.lineSpacing(layer.text.font, layer.text.size) * 0.75 / scale;
    }
    const double height = std::max(ascent * 1.3, s.fontSize * 1.2);
    const QRectF box(baseline.x(), baseline.y() - ascent, std::max(advance, 1e-3), height);
    if (!placeBox(layer, box, ctx.ctm))
        return std::nullopt;
    if (alone && !text.endsWith(u' ') && !text.startsWith(u' '))
        layer.text.alignment = s.anchor == Anchor::middle ? TextAlignment::center
            : s.anchor == Anchor::end                     ? TextAlignment::right
                                                          : TextAlignment::left;
    // Paint is measured against the glyphs' box, as bounding-box units ask.
    QRectF glyphs = box;
    if (layout && !layout->bounds.isNull())
        glyphs = QRectF(box.x() + layout->bounds.x() / scale, box.y() + layout->bounds.y() / scale,
                        layout->bounds.width() / scale, layout->bounds.height() / scale);
    paint(layer, ctx, glyphs);
    if (layer.fills.size() == 1 && layer.fills.front().paint.color()) {
        layer.text.color = *layer.fills.front().paint.color();
        layer.text.color.alpha *= layer.fills.front().opacity;
        layer.fills.clear();
    } else if (layer.fills.empty()) {
        layer.text.color = Color::clear();
    } else if (const Gradient* g = layer.fills.front().paint.gradient(); g && !g->stops.empty()) {
        layer.text.color = g->stops.front().color; // what the text shows where fills are not drawn
    }
    layer.visible = s.visible;
    return layer;
}

std::optional<Layer> Converter::convertText(const Element& e, const Context& ctx)
{
    const qint64 totalLeft = limits_.maxTotalTextChars - textChars_;
    if (totalLeft <= 0) {
        note(QStringLiteral("The drawing has more than %1 characters of text; the rest was left out")
                 .arg(limits_.maxTotalTextChars));
        return std::nullopt;
    }
    TextCollect c;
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

    // Positions: each element's lists apply to its own characters, inner elements win.
    for (const TextCollect::Range& r : c.ranges) {
        const size_t count = std::min(r.end, c.chars.size()) - std::min(r.start, c.chars.size());
        if (count == 0 && r.element != &e)
            continue;
        const LengthContext& lengths = c.contexts[size_t(r.context)].lengths;
        auto list = [&](const char* key, Axis axis) {
            return lengthList(r.element->attribute(QLatin1String(key)), axis, lengths, std::max<size_t>(count, 1));
        };
        const auto xs = list("x", Axis::x), ys = list("y", Axis::y);
        const auto dxs = list("dx", Axis::x), dys = list("dy", Axis::y);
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
        }
        for (double angle : lengthList(r.element->attribute(QStringLiteral("rotate")), Axis::other, lengths, 1))
            if (angle != 0)
                note(QStringLiteral("Rotated letters were imported upright"));
    }

    // Runs, and the anchored chunks they belong to (a chunk starts at each absolute position).
    struct Run {
        QString text;
        int style = 0;
        QPointF pen;
        double advance = 0;
        size_t chunk = 0;
    };
    std::vector<Run> runs;
    QPointF pen;
    size_t chunk = 0;
    auto finish = [&] {
        if (runs.empty())
            return;
        Run& last = runs.back();
        const Context& rc = c.contexts[size_t(last.style)];
        const double scale = scaleOf(rc.ctm);
        TextRun measured = textRunFor(last.text, rc.style, scale);
        measured.kern = 0;
        last.advance = scale > 0 ? advanceOf(measured) / scale : 0;
        last.advance += rc.style.letterSpacing * last.text.size();
        pen = last.pen + QPointF(last.advance, 0);
    };
    for (size_t i = 0; i < c.chars.size(); ++i) {
        const TextChar& tc = c.chars[i];
        const bool breaks = i == 0 || !sameTextLook(c.contexts[size_t(tc.style)], c.contexts[size_t(runs.back().style)]) || tc.x || tc.y || tc.dx != 0 || tc.dy != 0;
        if (breaks) {
            finish();
            if (i > 0 && (tc.x || tc.y))
                ++chunk;
            pen = QPointF(tc.x.value_or(pen.x()), tc.y.value_or(pen.y())) + QPointF(tc.dx, tc.dy);
            runs.push_back({QString(), tc.style, pen, 0, chunk});
        }
        runs.back().text += tc.text;
    }
    finish();

    // Anchors shift each chunk by its width, as its first character's style asks.
    std::vector<Layer> layers;
    for (size_t first = 0; first < runs.size();) {
        size_t end = first;
        while (end < runs.size() && runs[end].chunk == runs[first].chunk)
            ++end;
        const double width = runs[end - 1].pen.x() + runs[end - 1].advance - runs[first].pen.x();
        const Anchor anchor = c.contexts[size_t(runs[first].style)].style.anchor;
        const double shift = anchor == Anchor::middle ? -width / 2 : anchor == Anchor::end ? -width : 0;
        for (size_t k = first; k < end; ++k) {
            const Run& run = runs[k];
            const Context& rc = c.contexts[size_t(run.style)];
            const QPointF at = run.pen + QPointF(shift, 0);
            if (rc.style.letterSpacing == 0 || run.text.size() < 2) {
                if (auto layer = textRunLayer(run.text, rc, at, run.advance, runs.size() == 1))
                    layers.push_back(std::move(*layer));
                continue;
            }
            // Letter spacing places each letter on its own, kerned as in the whole run: the
            // font engine does not space letters reliably at every resolution.
            const double scale = scaleOf(rc.ctm);
            TextRun measured = textRunFor(run.text, rc.style, scale);
            measured.kern = 0;
            double before = 0;
            qsizetype letters = 0;
            for (qsizetype i = 0; i < run.text.size() && scale > 0; ++letters) {
                const qsizetype n = run.text[i].isHighSurrogate() && i + 1 < run.text.size() ? 2 : 1;
                measured.text = run.text.left(i + n);
                const double after = advanceOf(measured) / scale;
                const QPointF letter = at + QPointF(before + letters * rc.style.letterSpacing, 0);
                if (auto layer = textRunLayer(run.text.mid(i, n), rc, letter, after - before, false))
                    layers.push_back(std::move(*layer));
                before = after;
                i += n;
            }
        }
        first = end;
    }
    if (layers.empty())
        return std::nullopt;
    if (layers.size() == 1)
        return std::move(layers.front());
    return makeGroup(std::move(layers), QString());
}

} // namespace ql::svgimport
