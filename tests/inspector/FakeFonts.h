/*
 * Answers font queries from a fixed list, so tests do not depend on the fonts of the machine. It
 * counts the queries, from which tests can tell whether answers were cached.
 */
#pragma once

#include "inspector/Faces.h"

#include <map>

namespace ql::test {

// A font catalogue with five families, in the order a database might list them; "Broken"
// has no readable faces.
class FakeFonts : public FontSource {
public:
    QStringList families() const override
    {
        ++familyQueries;
        return {QStringLiteral("Zeta Sans"), QStringLiteral("Alpha Serif"), QStringLiteral("Broken"),
                QStringLiteral("Two-Part"), QStringLiteral("Gamma")};
    }
    std::vector<Face> faces(const QString& family) const override
    {
        // The map starts a new family at 0, so the first query makes it 1.
        ++faceQueries[family];
        // The flag marks the plain face, which is not the first one here, so code that takes the
        // first face is found out.
        if (family == QLatin1String("Zeta Sans"))
            return {{QStringLiteral("Light"), false}, {QStringLiteral("Regular"), true},
                    {QStringLiteral("Bold Italic"), false}, {QStringLiteral("Bold"), false}};
        if (family == QLatin1String("Alpha Serif"))
            return {{QStringLiteral("Book"), true}, {QStringLiteral("Italic"), false}, {QStringLiteral("bold"), false}};
        if (family == QLatin1String("Two-Part"))
            return {{QStringLiteral("Regular"), true}, {QStringLiteral("Black"), false}};
        if (family == QLatin1String("Gamma")) // no plain face
            return {{QStringLiteral("Oblique"), false}, {QStringLiteral("Heavy"), false}};
        return {};
    }
    // No font is ever given, so callers have to cope with nullopt.
    std::optional<QFont> font(const QString&, const QString&, int) const override { return std::nullopt; }
    // Mutable because the counted queries are const.
    mutable int familyQueries = 0;
    mutable std::map<QString, int> faceQueries;
};

} // namespace ql::test
