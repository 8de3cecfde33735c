/*
 * Keeps one process-wide list of missing fonts and their substitutes behind a mutex. check() looks
 * a name up in Qt's font database and hands failures to note(), which adds each name once; all()
 * and reset() read and empty the same list.
 */
#include "core/text/MissingFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <mutex>

namespace ql {

namespace {

std::mutex g_mutex;
std::vector<MissingFonts::Pair> g_pairs;

// Candidate family names for a font name that may be a PostScript name ("TimesNewRomanPSMT",
// "Helvetica-Bold", "Inter-SemiBoldItalic") or a plain family.
QStringList familyCandidates(const QString& font)
{
    QStringList out{font};
    QString base = font.section(QLatin1Char('-'), 0, 0);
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
    out.removeDuplicates();
    return out;
}

} // namespace

void MissingFonts::note(const QString& missing, const QString& substitute)
{
    std::lock_guard lock(g_mutex);
    // Only the missing name is compared, so the first substitute noted for it stays until reset().
    for (const Pair& p : g_pairs)
        if (p.first == missing)
            return;
    g_pairs.emplace_back(missing, substitute);
}

std::vector<MissingFonts::Pair> MissingFonts::all()
{
    std::lock_guard lock(g_mutex);
    // Copied while the lock is held, so later note() or reset() calls leave the caller's vector
    // alone.
    return g_pairs;
}

void MissingFonts::reset()
{
    std::lock_guard lock(g_mutex);
    g_pairs.clear();
}

bool MissingFonts::check(const QString& font)
{
    if (font.trimmed().isEmpty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return true;
    const QStringList candidates = familyCandidates(font.trimmed());
    for (const QString& family : candidates)
        if (QFontDatabase::hasFamily(family))
            return true;
    QFont substitute(candidates.last());
    // note() locks g_mutex itself and std::mutex is not recursive, so the lock must not be held
    // here. The name is recorded untrimmed, though the lookup used the trimmed one.
    note(font, QFontInfo(substitute).family());
    return false;
}

} // namespace ql
