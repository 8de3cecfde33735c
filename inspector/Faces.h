#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ql {

// Where the font catalogue gets its families and faces: this machine's font database, or a
// fixed list in tests.
class FontSource {
public:
    virtual ~FontSource() = default;
    virtual QStringList families() const = 0;
    struct Face {
        QString style;          // the face's own name ("Bold Italic")
        bool regular = false;   // the family's plain face: normal weight, upright
    };
    // Empty when the family's faces cannot be read.
    virtual std::vector<Face> faces(const QString& family) const = 0;
    // The font of one face at a point size, for drawing a menu title in it.
    virtual std::optional<QFont> font(const QString& family, const QString& style, int pointSize) const = 0;
    // Qt's font database (fontconfig on Linux).
    static const FontSource& system();
};

// The font catalogue of the text section: families and faces as lists of choices, and matching
// a face across families. A text run names its font by family ("DejaVu Sans") or by family and
// face ("DejaVu Sans-BoldOblique", the face's name without spaces); names are compared as text
// with the installed families and never parsed as a font pattern.
class Faces {
public:
    struct Choice {
        QString value;                  // what a pick reports: a family, or a run's font name
        QString label;                  // the menu item's title
        std::optional<QString> preview; // the font name the title is drawn in; none: the menu's own
        friend bool operator==(const Choice&, const Choice&) = default;
    };

    explicit Faces(const FontSource& source) : source_(source) {}
    // The catalogue of this machine's fonts, shared by every window for the whole process.
    static Faces& shared();

    // The installed families, with `family` added and the list sorted by label when it is not
    // one of them.
    std::vector<Choice> families(const QString& family);
    // The faces of a family; one "Regular" choice naming `fallback` when none can be read.
    std::vector<Choice> members(const QString& family, const QString& fallback);
    // The label of a run font's face; "Regular" when it is no face of its family.
    QString face(const QString& font);
    // The run font name of the family's face whose label matches (ignoring case), else its
    // plain face, else one labelled "Regular", else its first; none for a family without faces.
    std::optional<QString> member(const QString& label, const QString& family);
    // The installed family a run font belongs to, or the name itself when none is installed.
    QString shownFamily(const QString& font);

    // The font a choice's preview names, at a point size; none when it names no installed face.
    std::optional<QFont> previewFont(const QString& preview, int pointSize);

private:
    const std::vector<Choice>& installed();
    std::optional<QString> installedFamily(const QString& name);

    const FontSource& source_;
    std::optional<std::vector<Choice>> installed_;
    std::map<QString, std::vector<Choice>> cachedMembers_;
};

} // namespace ql
