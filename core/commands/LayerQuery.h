#pragma once

#include "core/Color.h"
#include "core/Page.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace ql {

// The layer kinds a selector can ask for; an artboard counts apart from a plain group.
enum class QueryKind { artboard, group, shapeGroup, path, text, image };

// The kind word of a layer as selectors, descriptions and search results spell it.
QString kindWord(const Layer& layer);
std::optional<QueryKind> queryKindFromWord(const QString& word);

// A colour to match; without an alpha of its own it matches a colour of any alpha.
struct ColorSelector {
    Color color;
    bool withAlpha = false;

    bool matches(const Color& other) const;
};

// A command's selector: which layers of a page it is about. Every field that is set narrows
// the match; a query with no field set matches every layer.
struct LayerQuery {
    std::optional<QString> name;   // substring of the name, ignoring case
    std::optional<QString> in;     // name of the containers whose contents are matched
    std::optional<QueryKind> type;
    std::optional<ColorSelector> fill;
    std::optional<ColorSelector> stroke;
    std::optional<QString> text;   // substring of a text layer's content, ignoring case
    std::optional<bool> visible;
    std::optional<double> minWidth;
    std::optional<double> maxWidth;
    std::optional<int> minPoints;  // anchors of a path, as Layer::pointCount counts them
    std::optional<int> maxPoints;
    std::optional<bool> empty;     // true: containers without children
    bool selectedOnly = false;
    std::optional<int> limit;      // at most this many layers

    // Whether any field but the limit is set.
    bool hasSelector() const;

    // The selector keys, in the vocabulary's order.
    static const QStringList& keys();
    static bool isKey(const QString& key) { return keys().contains(key); }

    // Reads one selector key into the query; an error text when the value has the wrong type
    // or an unknown value (the caller must then not use the query: decoding never widens).
    QString set(const QString& key, const QJsonValue& value);

    struct Decoded;
    // Every selector key of the object; keys that are not selector keys are ignored.
    static Decoded fromJson(const QJsonObject& object);
};

struct LayerQuery::Decoded {
    std::optional<LayerQuery> query; // none when a key did not decode
    QStringList problems;
};

// Ids of the layers on the page that the query matches, depth first and back to front
// (parents before their children). The selection serves the selectedOnly field.
QStringList find(const Page& page, const LayerQuery& query, const QSet<QString>& selection);

} // namespace ql
