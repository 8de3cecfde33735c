/*
 * Writes a page's layer tree as indented plain text. describe() puts out a header with the full
 * layer count, lets describeList() walk the tree depth first, parent before children, and closes
 * with a line saying how many layers the limit cut off. line() builds one layer's comma-separated
 * facts, leaving out states such as zero rotation or full opacity.
 */
#include "core/commands/PageDescription.h"

#include "core/commands/LayerQuery.h"

#include <cmath>

namespace ql {

namespace {

QString number(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("?");
    // One decimal at most: 12.04 gives "12" and 3.26 gives "3.3". The test against zero turns a
    // rounded -0.04 into plain 0, which would otherwise print as "-0".
    const double r = std::round(v * 10) / 10;
    return QString::number(r == 0 ? 0.0 : r, 'f', r == std::floor(r) ? 0 : 1);
}

QString plural(qsizetype n, const char* noun)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(noun)).arg(n == 1 ? "" : "s");
}

QString quoted(const QString& s)
{
    return QChar(0x201C) + s + QChar(0x201D);
}

QString fillText(const Layer& l)
{
    // The first enabled fill speaks for the layer; further ones are not mentioned.
    for (const Fill& f : l.fills) {
        if (!f.enabled)
            continue;
        if (const Color* c = f.paint.color())
            return QStringLiteral("fill ") + c->hex();
        return QStringLiteral("gradient fill");
    }
    return {};
}

QString line(const Layer& l)
{
    QStringList parts;
    parts << kindWord(l) + QLatin1Char(' ') + quoted(l.name) + QLatin1Char(' ') + number(l.frame.width()) + QChar(0x00D7)
            + number(l.frame.height()) + QStringLiteral(" at ") + number(l.frame.x()) + QLatin1Char(',') + number(l.frame.y());
    if (l.isArtboard && l.artboardBackground)
        parts << QStringLiteral("background ") + l.artboardBackground->hex();
    if (l.kind == LayerKind::text) {
        // Line feeds become spaces because a layer's description must stay on one line, and 80
        // characters cap what a long text adds.
        QString t = l.text->text;
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (t.size() > 80)
            t = t.left(80) + QChar(0x2026);
        parts << quoted(t) << l.text->font + QLatin1Char(' ') + number(l.text->size) << QStringLiteral("color ") + l.text->color.hex();
        if (l.text->arc)
            parts << QStringLiteral("curved");
    }
    if (const QString f = fillText(l); !f.isEmpty())
        parts << f;
    for (const Border& b : l.borders)
        if (b.enabled) {
            parts << QStringLiteral("stroke %1 %2").arg(b.color.hex(), number(b.thickness));
            break;
        }
    if (const auto n = l.pointCount()) {
        parts << plural(*n, "point");
        if (!l.closed)
            parts << QStringLiteral("open");
    }
    if (l.isContainer())
        parts << (l.children.empty() ? QStringLiteral("empty") : plural(l.children.size(), "layer") + QStringLiteral(" inside"));
    if (l.rotation != 0)
        parts << QStringLiteral("rotated %1°").arg(number(l.rotation));
    if (l.opacity < 1)
        parts << QStringLiteral("opacity %1%").arg(number(l.opacity * 100));
    if (!l.visible)
        parts << QStringLiteral("hidden");
    if (l.locked)
        parts << QStringLiteral("locked");
    if (l.isMask)
        parts << QStringLiteral("mask");
    return parts.join(QStringLiteral(", "));
}

void describeList(const LayerList& list, int depth, int maxLayers, int& written, QStringList& out)
{
    for (const Layer& l : list) {
        // written is shared by reference through the recursion, so the limit counts layers over
        // the whole tree. A parent can use the last place and leave its children out.
        if (written >= maxLayers)
            return;
        out << QString(depth * 2, QLatin1Char(' ')) + line(l);
        ++written;
        if (l.isContainer())
            describeList(l.children, depth + 1, maxLayers, written, out);
    }
}

} // namespace

QString describe(const Page& page, int maxLayers)
{
    const int total = page.layerCount();
    QStringList out;
    out << QStringLiteral("page %1, %2").arg(quoted(page.name), plural(total, "layer"));
    int written = 0;
    describeList(page.layers(), 0, std::max(0, maxLayers), written, out);
    // With 50 layers and a limit of 40 the text ends in "… and 10 more layers not shown".
    if (written < total)
        out << QChar(0x2026) + QStringLiteral(" and %1 more %2 not shown").arg(total - written).arg(total - written == 1 ? "layer" : "layers");
    return out.join(QLatin1Char('\n'));
}

} // namespace ql
