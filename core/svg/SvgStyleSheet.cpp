/*
 * Turns CSS text into a flat list of rules and finds the declarations that apply to an element.
 * Adding a sheet strips its comments, walks it block by block and makes one rule of each selector
 * in a comma list, filed by index under one test of its last compound. Matching gathers the
 * indexes filed under the element's id, classes and name, then checks the whole selector from its
 * last compound up through the ancestors. A rule's index is also its source order, so sheets have
 * to be added in document order. Unsupported or excess rules are dropped and counted, not reported
 * as errors.
 */
#include "core/svg/SvgStyleSheet.h"

#include <algorithm>

namespace ql::svg {

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Units above 127 are accepted whatever they are, including surrogate halves, so names outside the
// basic plane stay in one piece.
bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c.unicode() > 127;
}

QStringList classesOf(const Element& e)
{
    return e.attribute(QStringLiteral("class")).split(u' ', Qt::SkipEmptyParts);
}

// Text between elements doesn't count, so a shape that follows plain text can still be the first
// child. An element without a parent counts as its own first sibling.
const Element* firstElementSibling(const Element& e)
{
    if (!e.parent)
        return &e;
    for (const auto& child : e.parent->children)
        if (!child->isText())
            return child.get();
    return nullptr;
}

} // namespace

// Reads one compound and the combinator after it per turn, and gives up on anything unknown, since
// a half-read selector would match too much. "g > .a rect" gives three parts, childOf {true,
// false} and a specificity of 1 + 10 + 1 = 12.
std::optional<StyleSheet::Selector> StyleSheet::parseSelector(QStringView text)
{
    const QStringView s = text.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    Selector sel;
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto ident = [&] {
        const qsizetype start = i;
        while (i < n && isIdentChar(s[i]))
            ++i;
        return s.mid(start, i - start).toString();
    };
    while (i < n) {
        Compound c;
        bool any = false;
        if (s[i] == u'*') {
            ++i;
            any = true;
        } else if (isIdentChar(s[i])) {
            c.type = ident();
            sel.specificity += 1;
            any = true;
        }
        while (i < n && !isSpace(s[i]) && s[i] != u'>') {
            const QChar kind = s[i++];
            if (kind == u'.' || kind == u'#') {
                const QString name = ident();
                if (name.isEmpty())
                    return std::nullopt;
                if (kind == u'.') {
                    c.classes << name;
                    sel.specificity += 10;
                } else {
                    // An element has one id, so a compound that asks for two different ones could
                    // not match.
                    if (!c.id.isEmpty() && c.id != name)
                        return std::nullopt;
                    c.id = name;
                    sel.specificity += 100;
                }
            } else if (kind == u'[') {
                const qsizetype close = s.indexOf(u']', i);
                if (close < 0)
                    return std::nullopt;
                const QStringView inside = s.mid(i, close - i).trimmed();
                i = close + 1;
                const qsizetype eq = inside.indexOf(u'=');
                if (eq < 0) {
                    c.attributes.append({inside.toString(), std::nullopt});
                } else {
                    const QStringView name = inside.left(eq).trimmed();
                    if (name.isEmpty() || !isIdentChar(name.back()))
                        return std::nullopt; // ~=, |=, ^= and friends
                    QStringView value = inside.mid(eq + 1).trimmed();
                    // The length test keeps a single quote character from serving as both the
                    // opening and the closing one.
                    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
                        value = value.mid(1, value.size() - 2);
                    c.attributes.append({name.toString(), value.toString()});
                }
                sel.specificity += 10;
            } else if (kind == u':') {
                if (ident() != u"first-child")
                    return std::nullopt;
                c.firstChild = true;
                sel.specificity += 10;
            } else {
                return std::nullopt;
            }
            any = true;
        }
        if (!any)
            return std::nullopt;
        sel.parts.push_back(std::move(c));
        if (int(sel.parts.size()) > kMaxCompounds)
            return std::nullopt;
        bool child = false, gap = false;
        while (i < n && (isSpace(s[i]) || s[i] == u'>')) {
            if (s[i] == u'>') {
                if (child)
                    return std::nullopt;
                child = true;
            }
            gap = true;
            ++i;
        }
        if (i < n) {
            if (!gap)
                return std::nullopt;
            // Stored once per pair of neighbours, so childOf is one shorter than parts and
            // childOf[k] links parts[k] to parts[k + 1].
            sel.childOf.push_back(child);
        } else if (child) {
            return std::nullopt; // a dangling ">"
        }
    }
    return sel;
}

void StyleSheet::add(QStringView css)
{
    const QString clean = withoutCssComments(css);
    const QStringView s(clean);
    qsizetype i = 0;
    const qsizetype n = s.size();
    // The brace that closes the block opening at `open`.
    auto blockEnd = [&](qsizetype open) {
        int depth = 0;
        for (qsizetype k = open; k < n; ++k) {
            if (s[k] == u'{')
                ++depth;
            else if (s[k] == u'}' && --depth == 0)
                return k;
        }
        return n;
    };
    while (i < n) {
        while (i < n && isSpace(s[i]))
            ++i;
        if (i >= n)
            break;
        if (s[i] == u'@') {
            const qsizetype semi = s.indexOf(u';', i);
            const qsizetype brace = s.indexOf(u'{', i);
            if (s.mid(i).startsWith(u"@import"))
                imported_ = true;
            // Whichever comes first decides: a semicolon before any brace ends a statement such as
            // @import, while a brace opens a block that is skipped and counted. An import is just
            // remembered in a flag.
            if (brace < 0 || (semi >= 0 && semi < brace)) {
                i = semi < 0 ? n : semi + 1;
            } else {
                ++skipped_;
                i = blockEnd(brace) + 1;
            }
            continue;
        }
        const qsizetype brace = s.indexOf(u'{', i);
        if (brace < 0)
            break;
        const qsizetype end = blockEnd(brace);
        auto declarations = parseDeclarations(s.mid(brace + 1, std::max<qsizetype>(0, end - brace - 1)));
        if (declarations.size() > kMaxDeclarationsPerRule) {
            declarations.resize(kMaxDeclarationsPerRule);
            ++skipped_;
        }
        // Selectors in a list stand alone: each gets its own rule with a copy of the declarations,
        // and an unsupported one does not take the others down with it.
        for (QStringView selectorText : splitTopLevel(s.mid(i, brace - i), u',')) {
            const auto selector = parseSelector(selectorText);
            if (!selector || int(rules_.size()) >= kMaxRules) {
                ++skipped_;
                continue;
            }
            // Filed in one place, by id, else first class, else type. One class is enough, because
            // an element that matches the compound has all of its classes and so will find the
            // rule under the first.
            const int index = int(rules_.size());
            const Compound& last = selector->parts.back();
            if (!last.id.isEmpty())
                byId_[last.id].push_back(index);
            else if (!last.classes.isEmpty())
                byClass_[last.classes.front()].push_back(index);
            else if (!last.type.isEmpty())
                byType_[last.type].push_back(index);
            else
                universal_.push_back(index);
            rules_.push_back({*selector, declarations, index});
        }
        i = end + 1;
    }
}

bool StyleSheet::matchesCompound(const Compound& c, const Element& e)
{
    if (!c.type.isEmpty() && c.type != e.name)
        return false;
    if (!c.id.isEmpty() && c.id != e.attribute(QStringLiteral("id")))
        return false;
    if (!c.classes.isEmpty()) {
        const QStringList classes = classesOf(e);
        for (const QString& name : c.classes)
            if (!classes.contains(name))
                return false;
    }
    for (const auto& [name, value] : c.attributes) {
        // Presence is tested apart from the value, so a bare [name] also matches an attribute that
        // is there but empty.
        if (!e.has(name))
            return false;
        if (value && e.attribute(name) != *value)
            return false;
    }
    if (c.firstChild && firstElementSibling(e) != &e)
        return false;
    return true;
}

// Checks from the given part leftwards. The budget is shared by the whole recursion, and once it
// falls below zero every further call fails, so the search unwinds quickly and the rule counts as
// not matching.
bool StyleSheet::matches(const Selector& sel, int part, const Element& e, int& budget)
{
    if (--budget < 0 || !matchesCompound(sel.parts[size_t(part)], e))
        return false;
    if (part == 0)
        return true;
    if (sel.childOf[size_t(part - 1)])
        return e.parent && matches(sel, part - 1, *e.parent, budget);
    // A nearer ancestor may fit this part yet fail the parts before it, so the search goes on
    // upwards. For ".a > .b c" it passes a .b whose parent is not .a and tries the next one.
    for (const Element* up = e.parent; up; up = up->parent)
        if (matches(sel, part - 1, *up, budget))
            return true;
    return false;
}

StyleSheet::Matched StyleSheet::matching(const Element& e) const
{
    std::vector<int> candidates = universal_;
    auto gather = [&](const QHash<QString, std::vector<int>>& index, const QString& key) {
        const auto it = index.constFind(key);
        if (it != index.constEnd())
            candidates.insert(candidates.end(), it->begin(), it->end());
    };
    const QString id = e.attribute(QStringLiteral("id"));
    if (!id.isEmpty())
        gather(byId_, id);
    for (const QString& c : classesOf(e))
        gather(byClass_, c);
    gather(byType_, e.name);
    // An element with class="a a" gathers the same rules twice. Sorting puts the duplicates side
    // by side, which unique needs, and restores source order.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<const Rule*> hits;
    for (int index : candidates) {
        const Rule& rule = rules_[size_t(index)];
        // Descendant selectors can backtrack; a hostile one gives up instead of running long.
        int budget = 2000;
        if (matches(rule.selector, int(rule.selector.parts.size()) - 1, e, budget))
            hits.push_back(&rule);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Rule* a, const Rule* b) {
        return a->selector.specificity != b->selector.specificity ? a->selector.specificity < b->selector.specificity
                                                                  : a->order < b->order;
    });
    Matched result;
    for (const Rule* rule : hits)
        for (const Declaration& d : rule->declarations)
            (d.important ? result.important : result.normal).append(d);
    return result;
}

} // namespace ql::svg
