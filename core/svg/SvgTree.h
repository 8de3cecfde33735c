#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace ql::svg {

// One element of the SVG's element tree, or a run of character data (name "#text") inside
// the elements whose text matters (text, tspan, style, title).
struct Element {
    QString name; // local name
    QHash<QString, QString> attributes; // SVG attributes by local name; xlink:href and xml:space keep their prefix
    std::vector<std::unique_ptr<Element>> children;
    QString text; // "#text" nodes only
    Element* parent = nullptr;

    bool isText() const { return name == QLatin1String("#text"); }
    QString attribute(const QString& key) const { return attributes.value(key); }
    bool has(const QString& key) const { return attributes.contains(key); }
    // href, falling back to xlink:href.
    QString href() const;
    // Every character of the "#text" nodes below, in order.
    QString textContent() const;
};

struct TreeLimits {
    int maxDepth = 256;
    int maxElements = 200000;
};

struct Tree {
    std::unique_ptr<Element> root; // none when the text is no SVG
    QHash<QString, Element*> byId;  // the first element with each id
    QString error;                  // a failure worth reporting instead of the drawing
    QStringList notes;              // what was cut short while reading
    bool endedEarly = false;        // the text stops in the middle of the drawing
};

// Reads the XML into an element tree with the caps applied. QXmlStreamReader resolves no
// external entities and limits how far internal ones may expand.
Tree parseTree(const QByteArray& data, const TreeLimits& limits);

} // namespace ql::svg
