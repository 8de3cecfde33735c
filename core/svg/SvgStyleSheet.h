#pragma once

#include "core/svg/SvgTree.h"
#include "core/svg/SvgValues.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace ql::svg {

// The rules of the drawing's <style> elements. Selectors may combine type, class, id and
// attribute tests, the universal selector and :first-child, joined by descendant and child
// combinators, in comma lists. Rules with anything else (sibling combinators, other
// pseudo-classes, @media blocks) are skipped and counted.
class StyleSheet {
public:
    // Caps that keep a hostile sheet from costing rules × elements × declarations.
    static constexpr int kMaxRules = 5000;
    static constexpr int kMaxDeclarationsPerRule = 200;
    static constexpr int kMaxCompounds = 8;

    void add(QStringView css);
    bool isEmpty() const { return rules_.empty(); }
    // Rules left out: unsupported selectors, @-blocks, and everything past the caps.
    int skippedRules() const { return skipped_; }
    bool usedImport() const { return imported_; }

    // Declarations of the rules that match the element, lowest precedence first (specificity,
    // then source order). Important declarations are listed apart: they outrank inline styles.
    struct Matched {
        QList<Declaration> normal;
        QList<Declaration> important;
    };
    Matched matching(const Element& element) const;

private:
    struct Compound {
        QString type; // empty: any
        QString id;
        QStringList classes;
        QList<std::pair<QString, std::optional<QString>>> attributes; // name, and value when given
        bool firstChild = false;
    };
    struct Selector {
        std::vector<Compound> parts;    // left to right
        std::vector<bool> childOf;      // before part i + 1: true for ">", false for a descendant
        int specificity = 0;
    };
    struct Rule {
        Selector selector;
        QList<Declaration> declarations;
        int order = 0;
    };

    static std::optional<Selector> parseSelector(QStringView text);
    static bool matchesCompound(const Compound& compound, const Element& element);
    static bool matches(const Selector& selector, int part, const Element& element, int& budget);

    std::vector<Rule> rules_;
    // Rules by the most selective test of their last compound, so matching an element looks
    // only at rules that can apply to it.
    QHash<QString, std::vector<int>> byId_, byClass_, byType_;
    std::vector<int> universal_;
    int skipped_ = 0;
    bool imported_ = false;
};

} // namespace ql::svg
