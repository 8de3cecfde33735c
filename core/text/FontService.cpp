/*
 * Answers font questions in one of two ways: by fixed ratios of the size, or through Qt's font
 * database and TextLayout. system() picks between the two on each call, and callers see only the
 * abstract interface. collectMissingFonts() walks a layer tree, asks the given service about names
 * not yet listed, and appends those that get a substitute to the caller's vector.
 */
#include "core/text/FontService.h"

#include "core/text/TextLayout.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRegularExpression>

namespace ql {

namespace {

// Candidate family names for a font name that may be a PostScript name ("TimesNewRomanPSMT",
// "Helvetica-Bold", "Inter-SemiBoldItalic") or a plain family.
QStringList familyCandidates(const QString& font)
{
    QStringList out{font};
    QString base = font.section(QLatin1Char('-'), 0, 0);
    // PSMT comes before MT because the loop stops at the first match: "TimesNewRomanPSMT" must
    // lose all four letters, not just two. The size test keeps a name that is only "MT" from
    // becoming empty.
    for (const char* suffix : {"PSMT", "PS", "MT"}) {
        const QString s = QString::fromLatin1(suffix);
        if (base.endsWith(s) && base.size() > s.size()) {
            base.chop(s.size());
            break;
        }
    }
    out << base;
    // "TimesNewRoman" → "Times New Roman"
    static const QRegularExpression camel(QStringLiteral("(?<=[a-z])(?=[A-Z])"));
    QString spaced = base;
    spaced.replace(camel, QStringLiteral(" "));
    out << spaced;
    // The first of equal names stays, so the list runs from the name as given to its most reduced
    // form: "ArialMT" gives "ArialMT", "Arial".
    out.removeDuplicates();
    return out;
}

class EstimatedFonts final : public FontService {
public:
    bool canLayOut() const override { return false; }
    std::optional<QString> substituteFor(const QString&) const override { return std::nullopt; }
    double lineSpacing(const QString&, double size) const override { return size * 1.2; }
    double lineWidth(const QString&, double size, const QString& line) const override
    {
        // Ten UTF-16 units at size 20 give 0.6 * 20 * 10 = 120.
        return 0.6 * size * double(line.size());
    }
};

class DatabaseFonts final : public FontService {
public:
    bool canLayOut() const override { return true; }
    std::optional<QString> substituteFor(const QString& font) const override
    {
        const QString name = font.trimmed();
        if (name.isEmpty() || TextLayout::isGenericFamily(name))
            return std::nullopt;
        const QStringList candidates = familyCandidates(name);
        for (const QString& family : candidates)
            if (QFontDatabase::hasFamily(family))
                return std::nullopt;
        // The last candidate has lost its face and suffix, so Qt matches on the bare family;
        // QFontInfo reports the family that match resolved to.
        return QFontInfo(QFont(candidates.last())).family();
    }
    // Measured with the font and the 72-dpi device the layout draws with, so readers size
    // frames and line heights for what is drawn.
    double lineSpacing(const QString& font, double size) const override
    {
        return TextLayout::lineSpacing(runOf(font, size, QString()));
    }
    double lineWidth(const QString& font, double size, const QString& line) const override
    {
        return TextLayout::advance(runOf(font, size, line));
    }

private:
    static TextRun runOf(const QString& font, double size, const QString& text)
    {
        TextRun run;
        run.font = font;
        run.size = size;
        run.text = text;
        return run;
    }
};

} // namespace

const FontService& FontService::estimates()
{
    static const EstimatedFonts service;
    return service;
}

const FontService& FontService::system()
{
    static const DatabaseFonts database;
    // Qt's font database exists only with a GUI application object.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return database;
    // Not remembered: a call made before the application object exists gets the estimates, a later
    // one the database.
    return estimates();
}

void collectMissingFonts(const LayerList& layers, const FontService& fonts, std::vector<MissingFont>& into)
{
    for (const Layer& layer : layers) {
        if (layer.kind == LayerKind::text && !layer.text->font.trimmed().isEmpty()) {
            // Compared and stored untrimmed, so "Arial" and "Arial " can make two entries.
            const QString& font = layer.text->font;
            const bool known = std::any_of(into.begin(), into.end(), [&](const MissingFont& m) { return m.font == font; });
            if (!known) {
                if (auto substitute = fonts.substituteFor(font))
                    into.push_back({font, *substitute});
            }
        }
        // Outside the kind test, so the children of non-text layers are visited too.
        collectMissingFonts(layer.children, fonts, into);
    }
}

void collectMissingFonts(const Page& page, const FontService& fonts, std::vector<MissingFont>& into)
{
    collectMissingFonts(page.layers(), fonts, into);
}

} // namespace ql
