#pragma once

#include "StoreFixture.h"

#include <QStringList>
#include <ostream>
#include <utility>
#include <vector>

namespace ql::test {

// Every page of the document in order: its name and content signature.
using DocumentContent = std::vector<std::pair<QString, Signature>>;

inline DocumentContent documentContent(const DocumentStore& store)
{
    DocumentContent content;
    const auto& src = store.source();
    for (int i = 0; src && i < src->pageCount(); ++i) {
        const std::optional<Page> page = src->page(i);
        content.emplace_back(page ? page->name : QStringLiteral("<unreadable>"),
                             page ? page->contentSignature() : Signature{});
    }
    return content;
}

inline QStringList pageNames(const DocumentStore& store)
{
    QStringList names;
    for (const auto& [name, signature] : documentContent(store))
        names << name;
    return names;
}

// Checks the round trip of one undoable command, given the content before it ran: the command
// ended in one step of that name, undo gives back exactly the content before, redo exactly the
// content after (checked again by `checkAfter`).
template <typename Check>
void expectRoundTrip(DocumentStore& store, const DocumentContent& before, const QString& undoName, Check checkAfter)
{
    ASSERT_EQ(store.undoManager().undoCount(), 1);
    EXPECT_EQ(store.undoManager().undoActionName(), undoName);
    const DocumentContent after = documentContent(store);
    EXPECT_NE(after, before);
    store.undo();
    EXPECT_EQ(documentContent(store), before);
    EXPECT_EQ(store.undoManager().redoActionName(), undoName);
    store.redo();
    EXPECT_EQ(documentContent(store), after);
    checkAfter();
    EXPECT_EQ(store.undoManager().undoActionName(), undoName);
}

// Runs a command that must commit nothing: it says so, and the document, its revision, its
// unsaved flag and the undo stack stay as they were.
template <typename Command>
void expectNoCommit(DocumentStore& store, Command command)
{
    const DocumentContent before = documentContent(store);
    const int revision = store.revision();
    EXPECT_FALSE(command());
    EXPECT_EQ(documentContent(store), before);
    EXPECT_EQ(store.revision(), revision);
    EXPECT_FALSE(store.isDirty());
    EXPECT_FALSE(store.canUndo());
}

inline Layer pathLayer(const QString& id, const VectorPath& path)
{
    Layer l;
    l.id = id;
    l.name = id;
    placePath(l, path);
    return l;
}

inline VectorPath polyline(std::vector<QPointF> points, bool closed)
{
    std::vector<VectorPoint> anchors;
    for (QPointF p : points)
        anchors.emplace_back(p);
    return VectorPath(std::move(anchors), closed);
}

inline int cubicCount(const PathData& path)
{
    int n = 0;
    for (const PathElement& e : path.elements())
        n += e.type == PathElement::Type::cubic ? 1 : 0;
    return n;
}

} // namespace ql::test
