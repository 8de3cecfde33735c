#pragma once

#include "core/Page.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace ql {

// A font a document asks for that this machine lacks, with the family drawn in its place.
struct MissingFont {
    QString font;
    QString substitute;
    friend bool operator==(const MissingFont&, const MissingFont&) = default;
};

// What readers and text operations ask about fonts: whether glyphs can be laid out at all, which
// fonts are installed and how tall a line is. Readers get one through their import context, so
// a reader never looks for process-wide state and behaves the same in any process.
class FontService {
public:
    virtual ~FontService() = default;

    // Whether text can be laid out into glyphs and measured (a font database is at hand).
    virtual bool canLayOut() const = 0;
    // The family drawn in place of a font (a family or a PostScript-style name such as
    // "Helvetica-Bold") that is not installed; none when it is, or when nothing can be known.
    virtual std::optional<QString> substituteFor(const QString& font) const = 0;
    // The distance between baselines of single-spaced lines of that font and size, in points.
    virtual double lineSpacing(const QString& font, double size) const = 0;
    // How far a line of that font and size moves the pen, in points.
    virtual double lineWidth(const QString& font, double size, const QString& line) const = 0;

    // This machine's fonts through the font database when the process has one (it needs a GUI
    // application object), otherwise `estimates()`. The one place that asks.
    static const FontService& system();
    // No font database: glyphs cannot be laid out, every font counts as present, and lines are
    // measured by rule of thumb from the size.
    static const FontService& estimates();
};

// The fonts of a page's text layers that the service reports missing, in document order,
// each once (also across calls that share `into`).
void collectMissingFonts(const Page& page, const FontService& fonts, std::vector<MissingFont>& into);
void collectMissingFonts(const LayerList& layers, const FontService& fonts, std::vector<MissingFont>& into);

} // namespace ql
