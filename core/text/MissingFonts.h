#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace ql {

// The process-wide record of fonts a document asked for that this machine does not have, each
// with the font drawn in its place. Readers note them while reading (from any thread); the
// window resets the record when an open starts and reads it afterwards.
class MissingFonts {
public:
    using Pair = std::pair<QString, QString>; // missing font, substitute

    static void note(const QString& missing, const QString& substitute);
    // Every pair noted since the last reset, in the order first noted, without repeats.
    static std::vector<Pair> all();
    static void reset();

    // Whether a family (or a PostScript-style name such as "Helvetica-Bold") is installed; when
    // it is not, notes it with the family that will be drawn instead and returns false. Without
    // a GUI application (no font database) every font counts as present.
    static bool check(const QString& font);
};

} // namespace ql
