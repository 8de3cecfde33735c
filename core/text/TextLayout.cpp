#include "core/text/TextLayout.h"

#include "core/Numbers.h"
#include "core/PathData.h"

#include <QCache>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>
#include <QtMath>
#include <cmath>
#include <mutex>

namespace ql {

namespace {

// The largest text size laid out; bigger sizes from files are clamped rather than asking the
// font engine for glyphs of absurd size.
constexpr double kMaxTextSize = 4096;
constexpr qsizetype kMaxTextLength = 200000;

// A paint device at 72 dots per inch, so a font's point size equals its pixel size and layouts
// are in document points whatever the screen.
const QPaintDevice* layoutDevice()
{
    static const QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        img.setDotsPerMeterX(2835); // 72 dpi
        img.setDotsPerMeterY(2835);
        return img;
    }();
    return &device;
}

struct Key {
    Signature sig;
    friend bool operator==(const Key& a, const Key& b) { return a.sig == b.sig; }
};
size_t qHash(const Key& k, size_t seed = 0) { return size_t(k.sig.a ^ (k.sig.b * 31)) ^ seed; }

Key keyOf(const TextRun& run, const QSizeF& frameSize)
{
    Hasher h;
    h.add(run);
    h.add(frameSize.width());
    h.add(frameSize.height());
    return Key{h.finish()};
}

std::mutex cacheMutex;
// Costs are counted in glyph outline elements (about 24 bytes each), so that a few long texts
// cannot crowd the memory and thousands of labels fit.
constexpr qsizetype kLayoutCacheCost = 1'500'000;
QCache<Key, std::shared_ptr<const TextLayout>>& cache()
{
    static QCache<Key, std::shared_ptr<const TextLayout>> c(kLayoutCacheCost);
    return c;
}
qsizetype costOf(const TextLayout& layout)
{
    return std::min<qsizetype>(kLayoutCacheCost, 16 + layout.glyphs.elementCount());
}

std::mutex boundsMutex;
QCache<Key, QRectF>& boundsCache()
{
    static QCache<Key, QRectF> c(100'000); // about 10 MB at most
    return c;
}

QPainterPath runPath(const QGlyphRun& run)
{
    QPainterPath out;
    const QRawFont raw = run.rawFont();
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
        QPainterPath g = raw.pathForGlyph(indexes[i]);
        g.translate(positions[i]);
        out.addPath(g);
    }
    return out;
}

void layoutLines(TextLayout& out, const TextRun& run, const QSizeF& frame)
{
    QString text = run.text.left(kMaxTextLength);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, out.font, const_cast<QPaintDevice*>(layoutDevice()));
    QTextOption option;
    const double width = frame.width() > 0 ? frame.width() : 0;
    switch (run.alignment) {
    case TextAlignment::right: option.setAlignment(Qt::AlignRight); break;
    case TextAlignment::center: option.setAlignment(Qt::AlignHCenter); break;
    case TextAlignment::justified: option.setAlignment(Qt::AlignJustify); break;
    default: option.setAlignment(Qt::AlignLeft); break;
    }
    // Wrap at the frame's width between words only: a word wider than the frame runs past it
    // rather than breaking into letters, and a frame that is only a hair narrower than its text
    // (measured with another font engine) does not break the last word.
    option.setWrapMode(width > 0 ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout.setTextOption(option);
    const QFontMetricsF metrics(out.font, layoutDevice());
    const double natural = metrics.lineSpacing();
    const double lineHeight = finiteOr(run.lineHeight, 0);
    const double advance = lineHeight > 0 ? natural * std::min(lineHeight, 100.0) : natural;
    double y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        if (width > 0)
            line.setLineWidth(width + 0.5);
        line.setPosition(QPointF(0, y));
        y += advance;
    }
    layout.endLayout();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        TextLayout::Line l;
        l.text = text.mid(line.textStart(), line.textLength());
        if (i + 1 < layout.lineCount())
            while (!l.text.isEmpty() && l.text.back().isSpace())
                l.text.chop(1);
        l.text.replace(QChar::LineSeparator, QLatin1Char(' '));
        l.baseline = QPointF(line.naturalTextRect().left(), line.position().y() + line.ascent());
        l.width = line.naturalTextWidth();
        out.lines.push_back(l);
        for (const QGlyphRun& r : line.glyphRuns())
            out.glyphs.addPath(runPath(r));
    }
}

void layoutArc(TextLayout& out, const TextRun& run, const QSizeF& frame)
{
    QString text = run.text.left(kMaxTextLength);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(text, out.font, const_cast<QPaintDevice*>(layoutDevice()));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setPosition(QPointF(0, 0));
    layout.endLayout();
    if (!line.isValid())
        return;
    const double total = line.naturalTextWidth();
    const double radius = clampFinite(run.arc->radius, 0.1, kMaxCoordinate, 100);
    const double centreAngle = qDegreesToRadians(finiteOr(run.arc->angle, 0));
    const bool flip = run.arc->flip;
    const QPointF centre(frame.width() / 2, frame.height() / 2);
    for (const QGlyphRun& r : line.glyphRuns()) {
        const QRawFont raw = r.rawFont();
        const QList<quint32> indexes = r.glyphIndexes();
        const QList<QPointF> positions = r.positions();
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            const double adv = i < advances.size() ? advances[i].x() : 0;
            const double mid = positions[i].x() + adv / 2 - total / 2;
            const double theta = flip ? centreAngle - mid / radius : centreAngle + mid / radius;
            const QPointF at = centre + radius * QPointF(std::sin(theta), -std::cos(theta));
            const double rot = flip ? theta - M_PI : theta;
            QTransform t;
            t.translate(at.x(), at.y());
            t.rotateRadians(rot);
            // Glyph coordinates: x from the glyph's middle, y from the baseline.
            t.translate(-adv / 2, 0);
            QPainterPath g = raw.pathForGlyph(indexes[i]);
            out.glyphs.addPath(t.map(g));
            TextLayout::ArcGlyph ag;
            ag.at = at;
            ag.rotation = qRadiansToDegrees(rot);
            ag.advance = adv;
            out.arcGlyphs.push_back(ag);
        }
    }
    // Characters for the SVG writer: one per glyph when the counts agree (the usual case).
    const QList<uint> ucs = text.toUcs4();
    if (qsizetype(out.arcGlyphs.size()) == ucs.size())
        for (qsizetype i = 0; i < ucs.size(); ++i)
            out.arcGlyphs[size_t(i)].text = QString::fromUcs4(reinterpret_cast<const char32_t*>(&ucs[i]), 1);
}

} // namespace

namespace {

// The installed family a run font names, and the face when the name gives one of the family's
// own ("DejaVu Sans-BoldOblique": the face's name without spaces after a hyphen). Names are
// compared as text with the installed families, exactly and then ignoring case; none when no
// installed family matches or there is no font database.
struct InstalledFace {
    QString family;
    QString style; // empty: the name gives no face of the family's own
};

std::optional<InstalledFace> lookUpInstalledFace(const QString& name)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    const QStringList families = QFontDatabase::families();
    const auto installed = [&families](const QString& family) -> std::optional<QString> {
        if (families.contains(family))
            return family;
        for (const QString& f : families)
            if (f.compare(family, Qt::CaseInsensitive) == 0)
                return f;
        return std::nullopt;
    };
    if (auto family = installed(name))
        return InstalledFace{*family, {}};
    const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
    if (dash <= 0)
        return std::nullopt;
    const auto family = installed(name.left(dash));
    if (!family)
        return std::nullopt;
    const QString face = name.mid(dash + 1);
    for (const QString& style : QFontDatabase::styles(*family))
        if (QString(style).remove(QLatin1Char(' ')).compare(face, Qt::CaseInsensitive) == 0)
            return InstalledFace{*family, style};
    return std::nullopt;
}

std::optional<InstalledFace> installedFace(const QString& name)
{
    static std::mutex mutex;
    static QHash<QString, std::optional<InstalledFace>> known;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto found = known.constFind(name); found != known.constEnd())
            return *found;
    }
    std::optional<InstalledFace> face = lookUpInstalledFace(name);
    const std::lock_guard<std::mutex> lock(mutex);
    if (known.size() > 4096)
        known.clear();
    known.insert(name, face);
    return face;
}

} // namespace

QFont TextLayout::fontFor(const TextRun& run)
{
    QString family = run.font.trimmed();
    int weight = toIntClamped(run.weight, 100, 900, 400);
    bool italic = run.italic;
    // A name of an installed family, or of one of its faces, picks exactly that.
    const bool generic = isGenericFamily(family);
    const std::optional<InstalledFace> installed = generic ? std::nullopt : installedFace(family);
    if (installed)
        family = installed->family;
    // PostScript-style names carry the face after a hyphen: "Helvetica-BoldOblique".
    const qsizetype dash = installed || generic ? -1 : family.lastIndexOf(QLatin1Char('-'));
    if (dash > 0) {
        const QString face = family.mid(dash + 1).toLower();
        if (face.contains(QLatin1String("bold")) || face.contains(QLatin1String("black")) || face.contains(QLatin1String("heavy")))
            weight = std::max(weight, face.contains(QLatin1String("semi")) || face.contains(QLatin1String("demi")) ? 600 : 700);
        if (face.contains(QLatin1String("italic")) || face.contains(QLatin1String("oblique")))
            italic = true;
        if (face.contains(QLatin1String("light")))
            weight = std::min(weight, 300);
        family = family.left(dash);
    }
    QFont font;
    if (generic) {
        // Alone, so the platform matches it to the face it stands for.
        font.setFamily(family);
        font.setStyleHint(family == u"serif"       ? QFont::Serif
                              : family == u"monospace" ? QFont::Monospace
                              : family == u"cursive"   ? QFont::Cursive
                              : family == u"fantasy"   ? QFont::Fantasy
                                                       : QFont::SansSerif);
    } else {
        font.setFamilies({family.isEmpty() ? QStringLiteral("Helvetica") : family, QStringLiteral("Helvetica"),
                          QStringLiteral("DejaVu Sans")});
    }
    font.setPointSizeF(clampFinite(run.size, 0.5, kMaxTextSize, 16));
    if (installed && !installed->style.isEmpty()) {
        font.setStyleName(installed->style);
    } else {
        font.setWeight(QFont::Weight(weight));
        font.setItalic(italic);
    }
    font.setKerning(true);
    const double kern = clampFinite(run.kern, -kMaxTextSize, kMaxTextSize, 0);
    if (kern != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, kern);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

bool TextLayout::isGenericFamily(const QString& family)
{
    return family == u"serif" || family == u"sans-serif" || family == u"monospace" || family == u"cursive"
        || family == u"fantasy";
}

double TextLayout::advance(const TextRun& run)
{
    QString text = run.text.left(kMaxTextLength);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Shaped as the layout shapes a line, so a frame of this width holds the line unbroken.
    QTextLayout layout(text, fontFor(run), const_cast<QPaintDevice*>(layoutDevice()));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return 0;
    const double width = std::max(line.naturalTextWidth(), line.cursorToX(int(text.size())));
    return std::isfinite(width) ? width : 0;
}

std::vector<TextLayout::Cluster> TextLayout::clusters(const TextRun& run, bool withOutlines)
{
    std::vector<Cluster> out;
    const QString text = run.text.left(kMaxTextLength);
    const QFont font = fontFor(run);
    // Shaped a piece at a time, ending after a space where one is near: finding a position in a
    // line takes time along the line, and kerning does not reach across a space.
    constexpr qsizetype kPiece = 128;
    double pen = 0;
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = std::min(text.size(), from + kPiece);
        if (to < text.size()) {
            const qsizetype space = text.lastIndexOf(QLatin1Char(' '), to - 1);
            if (space >= from + kPiece / 2)
                to = space + 1;
            else if (text[to].isLowSurrogate())
                ++to;
        }
        const QString piece = text.mid(from, to - from);
        QTextLayout layout(piece, font, const_cast<QPaintDevice*>(layoutDevice()));
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            break;
        const double ascent = line.ascent();
        for (int at = 0; at < piece.size();) {
            int next = layout.nextCursorPosition(at);
            if (next <= at)
                next = at + 1;
            Cluster c;
            c.start = from + at;
            c.length = next - at;
            const double x = line.cursorToX(at);
            c.advance = line.cursorToX(next) - x;
            if (!std::isfinite(c.advance))
                c.advance = 0;
            c.x = pen + (std::isfinite(x) ? x : 0);
            if (withOutlines) {
                for (const QGlyphRun& r : line.glyphRuns(at, next - at))
                    c.outline.addPath(runPath(r));
                c.outline.translate(-(c.x - pen), -ascent);
            }
            out.push_back(std::move(c));
            at = next;
        }
        const double width = line.cursorToX(int(piece.size()));
        pen += std::isfinite(width) ? std::abs(width) : 0;
        from = to;
    }
    return out;
}

TextLayout::Metrics TextLayout::metrics(const TextRun& run)
{
    const QFont font = fontFor(run);
    const QFontMetricsF m(font, layoutDevice());
    Metrics out;
    out.ascent = m.ascent();
    out.descent = m.descent();
    out.xHeight = m.xHeight();
    out.underline = m.underlinePos();
    out.strikeOut = m.strikeOutPos();
    out.lineWidth = m.lineWidth();
    const double size = font.pointSizeF();
    out.subscript = size * 0.14;
    out.superscript = size * 0.48;
    // The font's own sub- and superscript offsets and strike-out position, where its OS/2
    // table names them.
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid() || !(raw.unitsPerEm() > 0))
        return out;
    const double perUnit = size / raw.unitsPerEm();
    auto int16At = [&](const QByteArray& table, int offset) {
        return double(qint16((quint8(table[offset]) << 8) | quint8(table[offset + 1]))) * perUnit;
    };
    const QByteArray os2 = raw.fontTable("OS/2");
    if (os2.size() >= 30) {
        const double sub = int16At(os2, 16), super = int16At(os2, 24);
        const double strikeSize = int16At(os2, 26), strikePosition = int16At(os2, 28);
        if (sub > 0 && sub < size)
            out.subscript = sub;
        if (super > 0 && super < size)
            out.superscript = super;
        if (strikeSize > 0 && strikeSize < size && strikePosition > 0 && strikePosition < size)
            out.strikeOut = strikePosition;
    }
    return out;
}

double TextLayout::lineSpacing(const TextRun& run)
{
    const double spacing = QFontMetricsF(fontFor(run), layoutDevice()).lineSpacing();
    return std::isfinite(spacing) && spacing > 0 ? spacing : clampFinite(run.size, 0.5, kMaxTextSize, 16) * 1.2;
}

std::shared_ptr<const TextLayout> TextLayout::of(const TextRun& run, const QSizeF& frameSize)
{
    const Key key = keyOf(run, frameSize);
    {
        std::lock_guard lock(cacheMutex);
        if (auto* hit = cache().object(key))
            return *hit;
    }
    auto out = std::make_shared<TextLayout>();
    out->font = fontFor(run);
    const QSizeF frame(clampFinite(frameSize.width(), 0, kMaxCoordinate, 0), clampFinite(frameSize.height(), 0, kMaxCoordinate, 0));
    if (run.arc)
        layoutArc(*out, run, frame);
    else
        layoutLines(*out, run, frame);
    out->glyphs.setFillRule(Qt::WindingFill);
    out->bounds = out->glyphs.isEmpty() ? QRectF() : out->glyphs.boundingRect();
    readyToShare(out->glyphs); // the cached layout is drawn on several threads at once
    std::shared_ptr<const TextLayout> result = out;
    std::lock_guard lock(cacheMutex);
    cache().insert(key, new std::shared_ptr<const TextLayout>(result), costOf(*result));
    return result;
}

QRectF TextLayout::boundsOf(const TextRun& run, const QSizeF& frameSize)
{
    const Key key = keyOf(run, frameSize);
    {
        std::lock_guard lock(boundsMutex);
        if (const QRectF* hit = boundsCache().object(key))
            return *hit;
    }
    const QRectF bounds = of(run, frameSize)->bounds;
    std::lock_guard lock(boundsMutex);
    boundsCache().insert(key, new QRectF(bounds));
    return bounds;
}

} // namespace ql
