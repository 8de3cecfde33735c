#include "core/svg/SvgTree.h"

#include <QXmlStreamReader>

namespace ql::svg {

namespace {

const QString kSvgNamespace = QStringLiteral("http://www.w3.org/2000/svg");
const QString kXLinkNamespace = QStringLiteral("http://www.w3.org/1999/xlink");
const QString kXmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");

// Elements whose character data is kept.
bool keepsText(const QString& name)
{
    return name == u"text" || name == u"tspan" || name == u"textPath" || name == u"a" || name == u"style" || name == u"title";
}

} // namespace

QString Element::href() const
{
    const auto it = attributes.constFind(QStringLiteral("href"));
    if (it != attributes.constEnd())
        return *it;
    return attributes.value(QStringLiteral("xlink:href"));
}

QString Element::textContent() const
{
    if (isText())
        return text;
    QString all;
    for (const auto& child : children)
        all += child->textContent();
    return all;
}

Tree parseTree(const QByteArray& data, const TreeLimits& limits)
{
    Tree tree;
    QXmlStreamReader xml(data);
    xml.setNamespaceProcessing(true);
    // Internal entities may expand to a little text; a file that tries to grow them into a
    // flood (the "billion laughs") stops with an error instead.
    xml.setEntityExpansionLimit(4096);

    Element* current = nullptr;
    int depth = 0;
    int count = 0;
    bool tooDeep = false;
    bool tooMany = false;
    bool unresolvedEntity = false;

    while (!xml.atEnd() && !tooMany) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString ns = xml.namespaceUri().toString();
            const QString name = xml.name().toString();
            if (!tree.root) {
                if (name != u"svg" || (!ns.isEmpty() && ns != kSvgNamespace)) {
                    tree.error = QStringLiteral("This isn't an SVG file");
                    return tree;
                }
            } else if (!current) {
                break; // only one root
            }
            if (!ns.isEmpty() && ns != kSvgNamespace) {
                xml.skipCurrentElement(); // an editor's private data
                continue;
            }
            if (depth >= limits.maxDepth) {
                tooDeep = true;
                xml.skipCurrentElement();
                continue;
            }
            if (++count > limits.maxElements) {
                tooMany = true;
                break;
            }
            auto element = std::make_unique<Element>();
            element->name = name;
            for (const QXmlStreamAttribute& a : xml.attributes()) {
                const QStringView ans = a.namespaceUri();
                const QString local = a.name().toString();
                if (ans.isEmpty() || ans == kSvgNamespace)
                    element->attributes.insert(local, a.value().toString());
                else if (ans == kXLinkNamespace && local == u"href")
                    element->attributes.insert(QStringLiteral("xlink:href"), a.value().toString());
                else if (ans == kXmlNamespace && local == u"space")
                    element->attributes.insert(QStringLiteral("xml:space"), a.value().toString());
            }
            Element* raw = element.get();
            const QString id = raw->attributes.value(QStringLiteral("id"));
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
                current = current->parent;
                --depth;
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (current && keepsText(current->name)) {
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
            unresolvedEntity = true;
        }
    }

    if (xml.hasError() && !tooMany) {
        if (!tree.root) {
            tree.error = data.contains("<svg") ? QStringLiteral("The SVG file is damaged: %1 (line %2)")
                                                     .arg(xml.errorString())
                                                     .arg(xml.lineNumber())
                                               : QStringLiteral("This isn't an SVG file");
            return tree;
        }
        if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            tree.notes << QStringLiteral("The file ends early; the part before the break was imported");
        } else {
            tree.error = QStringLiteral("The SVG file is damaged: %1 (line %2)").arg(xml.errorString()).arg(xml.lineNumber());
            tree.root.reset();
            tree.byId.clear();
            return tree;
        }
    }
    if (!tree.root && tree.error.isEmpty())
        tree.error = QStringLiteral("This isn't an SVG file");
    if (tooDeep)
        tree.notes << QStringLiteral("Elements nested more than %1 levels deep were left out").arg(limits.maxDepth);
    if (tooMany)
        tree.notes << QStringLiteral("The file has more than %1 elements; only the first %1 were imported")
                          .arg(limits.maxElements);
    if (unresolvedEntity)
        tree.notes << QStringLiteral("Entities defined outside the file were not loaded");
    return tree;
}

} // namespace ql::svg
