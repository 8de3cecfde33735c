#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace ql::svg {

// An element's attributes in the order the file gives them, each name once. A drawing has
// tens of thousands of elements with a handful of attributes each: a flat list costs a
// fraction of a hash table, and finding a name among a few is as quick.
class Attributes {
public:
    using Entry = std::pair<QString, QString>; // name, value

    QString value(QStringView key) const
    {
        const QString* v = find(key);
        return v ? *v : QString();
    }
    QString value(QLatin1StringView key) const
    {
        const QString* v = find(key);
        return v ? *v : QString();
    }
    bool contains(QStringView key) const { return find(key) != nullptr; }
    bool contains(QLatin1StringView key) const { return find(key) != nullptr; }
    // The value of `key`, or none.
    const QString* find(QStringView key) const { return findAny(key); }
    const QString* find(QLatin1StringView key) const { return findAny(key); }
    // Sets the value of `key`, replacing any it had.
    void insert(const QString& key, const QString& value)
    {
        for (Entry& e : entries_)
            if (e.first == key) {
                e.second = value;
                return;
            }
        entries_.emplace_back(key, value);
    }
    // For a name not yet set; the value of the entry at `index`.
    void append(const QString& key, const QString& value) { entries_.emplace_back(key, value); }
    void replaceAt(size_t index, const QString& value) { entries_[index].second = value; }
    void reserve(size_t n) { entries_.reserve(n); }
    size_t size() const { return entries_.size(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    template <typename Key>
    const QString* findAny(Key key) const
    {
        for (const Entry& e : entries_)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }

    std::vector<Entry> entries_;
};

// One element of the SVG's element tree, or a run of character data (name "#text") inside
// the elements whose text matters (text, tspan, style, title).
struct Element {
    QString name; // local name
    Attributes attributes; // SVG attributes by local name; xlink:href and xml:space keep their prefix
    std::vector<std::unique_ptr<Element>> children;
    QString text; // "#text" nodes only
    Element* parent = nullptr;

    bool isText() const { return name == QLatin1String("#text"); }
    QString attribute(QStringView key) const { return attributes.value(key); }
    QString attribute(QLatin1StringView key) const { return attributes.value(key); }
    bool has(QStringView key) const { return attributes.contains(key); }
    bool has(QLatin1StringView key) const { return attributes.contains(key); }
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
