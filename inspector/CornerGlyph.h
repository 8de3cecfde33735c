#pragma once

#include "core/Style.h"

#include <QIcon>

namespace ql {

// Small pictures of one rounded corner in each corner style, for the corner style menu. Made
// once per style and kept for the whole process.
struct CornerGlyph {
    // A 15 × 15 point picture; the same icon for the same style on every call.
    static const QIcon& image(CornerStyle style);
};

} // namespace ql
