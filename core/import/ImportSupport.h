#pragma once

#include "core/Layer.h"
#include "core/text/FontService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <optional>

// Small pieces the readers of other tools' files share.
namespace ql::import {

// CSS-style weight and slant named by a font style or a PostScript name ("Bold",
// "Inter-SemiBoldItalic"); 400 and upright when nothing is named.
int weightFromName(const QString& name);
bool italicFromName(const QString& name);

// Pictures from untrusted files: a reason to refuse the bytes (too many bytes or pixels), or none.
std::optional<QString> pictureProblem(const QByteArray& bytes, qint64 maxBytes, qint64 maxPixels);

// Notes collected while reading, each said once, cut off after a cap so a hostile file cannot
// flood the status line.
class Notes {
public:
    void add(const QString& note);
    const QStringList& list() const { return notes_; }

private:
    QStringList notes_;
    int dropped_ = 0;
};

// A layer's frame and rotation from a 2×3 placement of its box (0, 0, w, h) into the parent:
// rotation and flips become the layer's; a skew or scale that a frame cannot hold is reported
// through `skewed` and left to the caller (paths bake it into their outline).
struct Placement {
    QRectF frame;
    double rotation = 0;
    bool flippedH = false;
    bool skewed = false;
};
Placement placementFrom(const QTransform& m, double width, double height);

// Widens a text layer's frame so that each of its lines fits unbroken in the font that draws
// it, keeping the point its alignment holds (left edge, centre or right edge) where it was. For
// text the source laid out without wrapping (auto-width text, a fixed width holding one line):
// the width it stored was measured with a font this machine may draw differently.
void fitTextToLines(Layer& layer, const FontService& fonts);

// Gives the memory a reader has freed (its parse of the file, the copies it made on the way)
// back to the system. The allocator keeps what a thread frees for that thread's next use; a
// reader runs once on a worker thread, so after a large file that memory would stay with the
// process for as long as it runs.
void returnFreedMemory();

// Repairs a coordinate or size read from a file: finite and within the document's range.
double coordinate(double v);
double length(double v);

} // namespace ql::import
