#pragma once

#include <QString>
#include <QStringList>

namespace ql {

// What continuous layer edits merge by: a keyed edit right after one with an equal key updates
// that edit's undo step instead of registering its own. A key names the kind of edit, the layers
// it acts on and, where a layer has several fills, borders, shadows or gradient stops, which one.
struct EditKey {
    enum class Kind { skew, warp, fill, gradientStop, border, artboardBackground, shadow, multiFill, multiBorder, aiDraw };

    Kind kind;
    QStringList layers;
    int index = -1; // the fill, border or shadow
    int stop = -1;  // the gradient stop of that fill

    static EditKey skew(const QString& id) { return {Kind::skew, {id}}; }
    // Distort and perspective drags of one layer share the key.
    static EditKey warp(const QString& id) { return {Kind::warp, {id}}; }
    static EditKey fill(const QString& id, int fill) { return {Kind::fill, {id}, fill}; }
    static EditKey gradientStop(const QString& id, int fill, int stop) { return {Kind::gradientStop, {id}, fill, stop}; }
    static EditKey border(const QString& id, int border) { return {Kind::border, {id}, border}; }
    static EditKey artboardBackground(const QString& id) { return {Kind::artboardBackground, {id}}; }
    static EditKey shadow(const QString& id, int shadow) { return {Kind::shadow, {id}, shadow}; }
    // The first fills or first borders of several layers; the ids in any order.
    static EditKey multiFill(QStringList ids)
    {
        ids.sort();
        return {Kind::multiFill, ids};
    }
    static EditKey multiBorder(QStringList ids)
    {
        ids.sort();
        return {Kind::multiBorder, ids};
    }

    friend bool operator==(const EditKey&, const EditKey&) = default;
};

} // namespace ql
