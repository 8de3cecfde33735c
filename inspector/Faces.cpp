/*
 * Lists font families and faces and translates between a run's font name and the family and face
 * labels shown in menus. A FontSource supplies the raw names; Faces turns them into choices on
 * first use and keeps them for its lifetime. Most lookups go from a font name through shownFamily
 * to its family, then through members to the face, while member goes from a label back to a font
 * name.
 */
#include "inspector/Faces.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <algorithm>

namespace ql {

namespace {

// The face a font of the family alone is drawn in. The database may name it differently from
// its style list (a face can carry several names), so well-known names of a plain face and
// then an upright face of normal weight stand in.
QString plainStyle(const QString& family, const QStringList& styles)
{
    const QString drawn = QFontInfo(QFont(family)).styleName();
    if (styles.contains(drawn))
        return drawn;
    // The names are the outer loop, so their order decides: with both "Roman" and "Book" present,
    // "Book" wins wherever it stands in the list.
    for (const char* name : {"Regular", "Book", "Normal", "Roman", "Plain"})
        for (const QString& style : styles)
            if (style.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return style;
    for (const QString& style : styles) {
        // The name is tested too, so a slanted face that the database does not report as italic is
        // still passed over.
        const QString lower = style.toLower();
        if (QFontDatabase::weight(family, style) == QFont::Normal && !QFontDatabase::italic(family, style)
            && !lower.contains(QLatin1String("oblique")) && !lower.contains(QLatin1String("italic")))
            return style;
    }
    return {};
}

class DatabaseFonts final : public FontSource {
public:
    QStringList families() const override
    {
        // QFontDatabase needs a QGuiApplication; without one this source reports no families,
        // faces or fonts.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return {};
        QStringList out;
        for (const QString& family : QFontDatabase::families())
            if (!QFontDatabase::isPrivateFamily(family))
                out << family;
        return out;
    }
    std::vector<Face> faces(const QString& family) const override
    {
        std::vector<Face> out;
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return out;
        const QStringList styles = QFontDatabase::styles(family);
        const QString plain = plainStyle(family, styles);
        for (const QString& style : styles)
            out.push_back({style, style == plain});
        return out;
    }
    std::optional<QFont> font(const QString& family, const QString& style, int pointSize) const override
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return std::nullopt;
        return QFontDatabase::font(family, style, pointSize);
    }
};

QString withoutSpaces(QString text)
{
    text.remove(QLatin1Char(' '));
    return text;
}

} // namespace

const FontSource& FontSource::system()
{
    static const DatabaseFonts fonts;
    return fonts;
}

Faces& Faces::shared()
{
    static Faces faces(FontSource::system());
    return faces;
}

const std::vector<Faces::Choice>& Faces::installed()
{
    // The optional tells "not read yet" from "read and empty", so an empty result is not fetched
    // again.
    if (!installed_) {
        installed_.emplace();
        for (const QString& family : source_.families())
            installed_->push_back({family, family, family});
    }
    return *installed_;
}

std::optional<QString> Faces::installedFamily(const QString& name)
{
    const std::vector<Choice>& list = installed();
    // An exact match is tried over the whole list before case is ignored, so a family whose name
    // differs only in case cannot take its place. The result has the installed spelling.
    for (const Choice& c : list)
        if (c.value == name)
            return c.value;
    for (const Choice& c : list)
        if (c.value.compare(name, Qt::CaseInsensitive) == 0)
            return c.value;
    return std::nullopt;
}

std::vector<Faces::Choice> Faces::families(const QString& family)
{
    const std::vector<Choice>& list = installed();
    if (std::any_of(list.begin(), list.end(), [&](const Choice& c) { return c.value == family; }))
        return list;
    std::vector<Choice> out;
    out.reserve(list.size() + 1);
    // The added family has no preview, so its title is drawn in the menu's own font.
    out.push_back({family, family, std::nullopt});
    out.insert(out.end(), list.begin(), list.end());
    std::stable_sort(out.begin(), out.end(), [](const Choice& a, const Choice& b) { return a.label < b.label; });
    return out;
}

std::vector<Faces::Choice> Faces::members(const QString& family, const QString& fallback)
{
    // Cached by family alone; the fallback can differ from call to call, so its choice is built at
    // the end and not stored.
    auto cached = cachedMembers_.find(family);
    if (cached == cachedMembers_.end()) {
        std::vector<Choice> list;
        bool named = false;
        for (const FontSource::Face& f : source_.faces(family)) {
            if (f.style.isEmpty())
                continue;
            // The plain face is named by the family alone, as documents name it.
            const bool plain = f.regular && !named;
            named = named || plain;
            const QString value = plain ? family : family + QLatin1Char('-') + withoutSpaces(f.style);
            list.push_back({value, f.style, value});
        }
        cached = cachedMembers_.emplace(family, std::move(list)).first;
    }
    if (!cached->second.empty())
        return cached->second;
    return {Choice{fallback, QStringLiteral("Regular"), std::nullopt}};
}

QString Faces::shownFamily(const QString& font)
{
    // The whole name is tried first, so a family with a dash in its own name is not cut.
    const QString name = font.trimmed();
    if (auto family = installedFamily(name))
        return *family;
    // Cuts at the last dash: "Foo-Bar-Bold" is looked up as "Foo-Bar". A dash at the very start
    // leaves no family and is skipped.
    const qsizetype dash = name.lastIndexOf(QLatin1Char('-'));
    if (dash > 0)
        if (auto family = installedFamily(name.left(dash)))
            return *family;
    return font;
}

QString Faces::face(const QString& font)
{
    for (const Choice& c : members(shownFamily(font), font))
        if (c.value == font)
            return c.label;
    return QStringLiteral("Regular");
}

std::optional<QString> Faces::member(const QString& label, const QString& family)
{
    const std::vector<Choice> list = members(family, family);
    if (list.empty())
        return std::nullopt;
    // Carries a face over to another family: "bold" finds "Bold" there, and a label the family
    // lacks falls through to the plainer choices below.
    for (const Choice& c : list)
        if (c.label.compare(label, Qt::CaseInsensitive) == 0)
            return c.value;
    // The family's plain face (its "Regular", whatever the fonts call it), named by the family.
    for (const Choice& c : list)
        if (c.value == family)
            return c.value;
    for (const Choice& c : list)
        if (c.label.compare(QLatin1String("Regular"), Qt::CaseInsensitive) == 0)
            return c.value;
    return list.front().value;
}

std::optional<QFont> Faces::previewFont(const QString& preview, int pointSize)
{
    // installedFamily ignores case, so the second test limits this branch to a preview that is
    // exactly a family name.
    if (auto family = installedFamily(preview); family && *family == preview) {
        QFont font(*family);
        font.setPointSize(pointSize);
        return font;
    }
    const QString family = shownFamily(preview);
    if (!installedFamily(family))
        return std::nullopt;
    // The label is the style name as the source gave it, spaces included, which is the form the
    // source is asked for here.
    for (const Choice& c : members(family, preview))
        if (c.value == preview)
            return source_.font(family, c.label, pointSize);
    return std::nullopt;
}

} // namespace ql
