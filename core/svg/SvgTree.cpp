/*
 * Turns the bytes of an SVG document into a tree of Element nodes and an index from id to element.
 * Entities whose values hold markup are first expanded in the raw text; a stream reader then walks
 * the result once, with a pointer to the open element and the parent links taking the place of a
 * stack. Elements in foreign namespaces or past the limits are left out. A failure leaves no root
 * and a message in `error`, while input that was only cut short keeps its tree and adds to
 * `notes`.
 */
#include "core/svg/SvgTree.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <functional>
#include <optional>
#include <unordered_map>

namespace ql::svg {

namespace {

// Elements and attributes are matched by namespace URI, so a file may bind whatever prefix it
// likes to these.
const QString kSvgNamespace = QStringLiteral("http://www.w3.org/2000/svg");
const QString kXLinkNamespace = QStringLiteral("http://www.w3.org/1999/xlink");
const QString kXmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// Elements whose character data is kept.
bool keepsText(const QString& name)
{
    return name == u"text" || name == u"tspan" || name == u"textPath" || name == u"a" || name == u"style" || name == u"title";
}

// Qt reads an entity's value where the document type declares it, before the root declares
// its namespace prefixes, so markup in a value that uses a prefix (xlink:href) fails. Entities
// whose values hold markup are therefore expanded in the text before reading, with caps like
// Qt's own: an entity expands to at most kEntityExpansion characters, the file grows by at most
// kEntityGrowth bytes in all. Empty when the expansion goes past a cap.
constexpr qsizetype kEntityExpansion = 4096;
// 4 << 20 is 4,194,304; it is added to the size of the text to form the cap on the expanded body.
constexpr qsizetype kEntityGrowth = 4 << 20;

// Finds the internal subset between "[" and "]>", takes out the declarations whose values hold
// "<", then replaces references to them in the text that follows. Where a step finds nothing to
// do, the input comes back as it was.
std::optional<QByteArray> expandMarkupEntities(const QByteArray& data)
{
    const qsizetype doctype = data.indexOf("<!DOCTYPE");
    if (doctype < 0 || !data.contains("<!ENTITY"))
        return data;
    const qsizetype open = data.indexOf('[', doctype);
    // A ">" before the first "[" means the document type closed without an internal subset, so
    // that "[" belongs to later content.
    const qsizetype firstClose = data.indexOf('>', doctype);
    if (open < 0 || (firstClose >= 0 && firstClose < open))
        return data;
    static const QRegularExpression close(QStringLiteral("\\]\\s*>"));
    // One byte becomes one character, so `open`, a byte offset, is valid in the string too.
    const QString text = QString::fromLatin1(data); // byte for byte, whatever the encoding
    const QRegularExpressionMatch end = close.match(text, open);
    if (!end.hasMatch())
        return data;
    // Parameter entities and external ones (SYSTEM, PUBLIC) don't match this pattern, so their
    // declarations stay in the subset.
    static const QRegularExpression declaration(
        QStringLiteral("<!ENTITY\\s+([A-Za-z_][A-Za-z0-9_.-]*)\\s+(?:\"([^\"]*)\"|'([^']*)')\\s*>"));
    QHash<QString, QString> values;
    QString subset = text.mid(open, end.capturedStart() - open);
    QString kept;
    qsizetype last = 0;
    auto it = declaration.globalMatch(subset);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString value = m.captured(2).isNull() ? m.captured(3) : m.captured(2);
        // Values without markup stay declared, and the reader expands them under its own limit.
        if (!value.contains(u'<'))
            continue;
        values.insert(m.captured(1), value);
        // Copies what lies between the removed declarations. The removed ones must not reach the
        // reader, which fails on their undeclared prefixes.
        kept += QStringView(subset).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
    }
    if (values.isEmpty())
        return data;
    kept += QStringView(subset).mid(last);

    // Expands references to the collected entities; false past a cap.
    std::function<bool(QStringView, QString&, int, qsizetype)> expand = [&](QStringView in, QString& out, int depth,
                                                                             qsizetype cap) {
        qsizetype i = 0;
        while (i < in.size()) {
            const qsizetype amp = in.indexOf(u'&', i);
            if (amp < 0) {
                out += in.mid(i);
                break;
            }
            out += in.mid(i, amp - i);
            const qsizetype semi = in.indexOf(u';', amp);
            // `semi` is -1 when no semicolon follows, which counts as no reference.
            const auto found = semi > amp ? values.constFind(in.mid(amp + 1, semi - amp - 1).toString()) : values.constEnd();
            if (found == values.constEnd()) {
                // An unknown reference such as &amp; keeps its "&" and the scan goes on behind it,
                // so the reader still sees the whole reference.
                out += u'&';
                i = amp + 1;
            } else {
                // An entity that refers to itself, directly or through others, would recurse
                // without end; this stops it after eight nested expansions.
                if (depth >= 8)
                    return false;
                QString inner;
                if (!expand(*found, inner, depth + 1, kEntityExpansion) || inner.size() > kEntityExpansion)
                    return false;
                out += inner;
                i = semi + 1;
            }
            // Checked after each reference, so a flood stops soon after it passes the cap and not
            // at the end of the input.
            if (out.size() > cap)
                return false;
        }
        // The tail copied just before the `break` hasn't been checked yet.
        return out.size() <= cap;
    };
    QString body;
    if (!expand(QStringView(text).mid(end.capturedStart()), body, 0, text.size() + kEntityGrowth))
        return std::nullopt;
    // `kept` starts with the "[" and `body` with the "]", so the three pieces join without a gap.
    return (text.left(open) + kept + body).toLatin1();
}

// Element and attribute names repeat thousands of times in a large drawing: each distinct one
// is stored once and shared by every element that uses it.
class Names {
public:
    // The map is keyed by the hash itself, so a view can be looked up without first building a
    // QString. Different names may share a hash, which is why the text is compared as well.
    QString operator()(QStringView name)
    {
        const size_t hash = qHash(name);
        const auto [first, last] = seen_.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (it->second == name)
                return it->second;
        return seen_.emplace(hash, name.toString())->second;
    }

private:
    std::unordered_multimap<size_t, QString> seen_;
};

} // namespace

QString Element::href() const
{
    // Testing for presence and not for content lets an empty href win over xlink:href.
    if (const QString* own = attributes.find(u"href"))
        return *own;
    return attributes.value(u"xlink:href");
}

QString Element::textContent() const
{
    if (isText())
        return text;
    // Joins the runs in document order: <text>a<tspan>b</tspan>c</text> gives "abc".
    QString all;
    for (const auto& child : children)
        all += child->textContent();
    return all;
}

Tree parseTree(const QByteArray& data, const TreeLimits& limits)
{
    Tree tree;
    const std::optional<QByteArray> expanded = expandMarkupEntities(data);
    if (!expanded) {
        tree.error = QStringLiteral("The SVG file's entities expand too far to read");
        return tree;
    }
    QXmlStreamReader xml(*expanded);
    // The namespace checks below need name() without its prefix and namespaceUri() filled in.
    xml.setNamespaceProcessing(true);
    // Internal entities may expand to a little text; a file that tries to grow them into a
    // flood (the "billion laughs") stops with an error instead.
    xml.setEntityExpansionLimit(4096);

    // Null before the root opens and again after it closes. `depth` is the number of kept elements
    // open at this point.
    Element* current = nullptr;
    int depth = 0;
    int count = 0;
    bool tooDeep = false;
    bool tooMany = false;
    bool unresolvedEntity = false;

    Names names;
    const QString xlinkHref = QStringLiteral("xlink:href");
    const QString xmlSpace = QStringLiteral("xml:space");
    while (!xml.atEnd() && !tooMany) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView ns = xml.namespaceUri();
            const QStringView name = xml.name();
            if (!tree.root) {
                if (name != u"svg" || (!ns.isEmpty() && ns != kSvgNamespace)) {
                    tree.error = QStringLiteral("This isn't an SVG file");
                    return tree;
                }
            } else if (!current) {
                break; // only one root
            }
            if (!ns.isEmpty() && ns != kSvgNamespace) {
                // This reads through the matching end tag, so the EndElement branch never sees it
                // and `current` and `depth` stay right. SVG elements nested inside are dropped
                // too.
                xml.skipCurrentElement(); // an editor's private data
                continue;
            }
            // The root is tested at depth 0, so a limit of 256 keeps 256 levels.
            if (depth >= limits.maxDepth) {
                tooDeep = true;
                xml.skipCurrentElement();
                continue;
            }
            // Text nodes and skipped elements don't count. Each element joins the tree when it
            // opens, so stopping here leaves a usable tree.
            if (++count > limits.maxElements) {
                tooMany = true;
                break;
            }
            auto element = std::make_unique<Element>();
            element->name = names(name);
            const QXmlStreamAttributes attributes = xml.attributes();
            element->attributes.reserve(size_t(attributes.size()));
            // A name already set is found by looking through the list, or, on an element with
            // very many attributes, through an index: a crafted file never makes this quadratic.
            const bool many = attributes.size() > 32;
            // Maps a name to its position in the list; positions hold because entries are only
            // appended or changed in place.
            QHash<QString, size_t> index;
            auto set = [&](const QString& key, QStringView value, bool replace) {
                if (!many) {
                    if (replace || !element->attributes.contains(key))
                        element->attributes.insert(key, value.toString());
                    return;
                }
                const auto at = index.constFind(key);
                if (at == index.constEnd()) {
                    index.insert(key, element->attributes.size());
                    element->attributes.append(key, value.toString());
                } else if (replace) {
                    element->attributes.replaceAt(*at, value.toString());
                }
            };
            // With svg:fill="red" and fill="blue", blue wins in either order: the prefixed form
            // only fills a gap, the plain one replaces. Attributes in other namespaces match no
            // branch and are dropped.
            for (const QXmlStreamAttribute& a : attributes) {
                const QStringView ans = a.namespaceUri();
                const QStringView local = a.name();
                if (ans.isEmpty())
                    set(names(local), a.value(), true);
                else if (ans == kSvgNamespace)
                    set(names(local), a.value(), false); // the unprefixed form wins
                else if (ans == kXLinkNamespace && local == u"href")
                    set(xlinkHref, a.value(), true);
                else if (ans == kXmlNamespace && local == u"space")
                    set(xmlSpace, a.value(), true);
            }
            // The unique_ptr is moved into the tree below, so the plain pointer is taken first.
            // `byId` and `parent` hold such pointers without owning them.
            Element* raw = element.get();
            const QString id = raw->attributes.value(u"id");
            if (!id.isEmpty() && !tree.byId.contains(id))
                tree.byId.insert(id, raw);
            if (current) {
                raw->parent = current;
                current->children.push_back(std::move(element));
            } else {
                tree.root = std::move(element);
            }
            current = raw;
            ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            if (current) {
                // The root has no parent, so closing it makes `current` null, which is how a
                // second root is noticed.
                current = current->parent;
                --depth;
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (current && keepsText(current->name)) {
                // The reader may deliver one run in pieces, for example around a CDATA section or
                // a comment. Joining them means two text nodes never stand side by side.
                if (!current->children.empty() && current->children.back()->isText()) {
                    current->children.back()->text += xml.text();
                } else {
                    auto text = std::make_unique<Element>();
                    text->name = QStringLiteral("#text");
                    text->text = xml.text().toString();
                    text->parent = current;
                    current->children.push_back(std::move(text));
                }
            }
        } else if (token == QXmlStreamReader::EntityReference) {
            // The reader gives this token for an entity it can't resolve; nothing is put in its
            // place.
            unresolvedEntity = true;
        }
    }

    if (xml.hasError() && !tooMany) {
        if (!tree.root) {
            // The error came before any root, so the presence of the tag decides between a damaged
            // SVG and another kind of file.
            tree.error = data.contains("<svg") ? QStringLiteral("The SVG file is damaged: %1 (line %2)")
                                                     .arg(xml.errorString())
                                                     .arg(xml.lineNumber())
                                               : QStringLiteral("This isn't an SVG file");
            return tree;
        }
        // Elements were attached as they opened, so everything before the break is already in
        // place.
        if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            tree.endedEarly = true;
            tree.notes << QStringLiteral("The file ends early; the part before the break was imported");
        } else {
            tree.error = QStringLiteral("The SVG file is damaged: %1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber());
            tree.root.reset();
            // The index points into the tree just destroyed, so it has to be emptied with it.
            tree.byId.clear();
            return tree;
        }
    }
    // Reached without a reader error when, for example, a depth limit of 0 leaves no room even for
    // the root.
    if (!tree.root && tree.error.isEmpty())
        tree.error = QStringLiteral("This isn't an SVG file");
    if (tooDeep)
        tree.notes << QStringLiteral("Elements nested more than %1 levels deep were left out").arg(limits.maxDepth);
    // arg() fills both %1 places with the same number.
    if (tooMany)
        tree.notes << QStringLiteral("The file has more than %1 elements; only the first %1 were imported")
                          .arg(limits.maxElements);
    if (unresolvedEntity)
        tree.notes << QStringLiteral("Entities defined outside the file were not loaded");
    return tree;
}

} // namespace ql::svg
