#pragma once

#include "core/Axis.h"
#include "core/Color.h"
#include "core/Layer.h"
#include "core/PathData.h"
#include "core/commands/LayerQuery.h"
#include "core/ops/Arrange.h" // Axis

#include <QByteArray>
#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace ql {

enum class CommandOp {
    select,
    delete_,
    setFill,
    setStroke,
    setOpacity,
    setVisible,
    rename,
    setText,
    move,
    resize,
    align,
    flip,
    distribute,
    order,
    sort,
    group,
    ungroup,
    add,
    duplicate,
    combine,
    simplify,
    curve,
    distort,
};

enum class StackOrder { front, back, forward, backward };
enum class SortKey { position, name };
enum class CombineOp { unite, subtract, intersect, difference, flatten };
enum class AddKind { artboard, rect, ellipse, text, line, star, polygon, path };

// One edit command of the vocabulary, decoded and checked: every value it holds is usable as
// it is (finite, within range).
struct DocumentCommand {
    // The fields of an add command; unset ones take defaults when the command runs.
    struct Add {
        AddKind kind = AddKind::rect;
        std::optional<int> sides;
        std::optional<double> innerRatio;
        std::optional<PathData> path; // from "d", in page coordinates
        std::optional<Color> stroke;
        std::optional<double> strokeWidth;
        std::optional<QString> name;
        std::optional<double> x, y, width, height;
        std::optional<Color> fill;
        std::optional<QString> text;
        std::optional<QString> font;
        std::optional<double> fontSize;
        std::optional<QString> parent; // name of the artboard to put it inside
    };

    CommandOp op = CommandOp::select;
    LayerQuery query;

    std::optional<Color> color;        // setFill, setStroke
    std::optional<double> width;       // setStroke: border width; resize
    std::optional<double> height;      // resize
    double opacity = 1;                // setOpacity, 0…1
    bool visible = true;               // setVisible
    QString pattern;                   // rename
    std::optional<QString> text;       // setText
    std::optional<QString> font;       // setText
    std::optional<double> size;        // setText
    double dx = 0, dy = 0;             // move, duplicate
    int times = 1;                     // duplicate
    AlignEdge edge = AlignEdge::left;  // align
    Axis axis = Axis::horizontal;      // flip, distribute
    StackOrder order = StackOrder::front;
    SortKey sortBy = SortKey::position;
    std::optional<QString> name;       // group
    Add add;
    CombineOp combine = CombineOp::unite;
    std::optional<double> tolerance;   // simplify, page units
    std::optional<double> detail;      // simplify, 0…1
    std::optional<double> radius;      // curve
    std::optional<double> angle;       // curve, degrees clockwise from 12 o'clock
    std::optional<bool> flipped;       // curve
    bool straighten = false;           // curve, distort
    std::array<QPointF, 4> corners{};  // distort: unit coordinates, TL, TR, BR, BL

    // A short title, fit for an undo step ("Set Fill", "Align Left").
    QString summary() const;
    bool isSelect() const { return op == CommandOp::select; }

    struct DecodeReport {
        std::vector<DocumentCommand> commands;
        QStringList problems; // one text per command (or value) that did not decode
    };
    // Decodes a list of commands, an object holding "commands", or one command object. A
    // command that does not decode is left out and named in the problems; the others stay.
    static DecodeReport decodeReport(const QByteArray& json);
    // Decodes one command object; none, with the reason, when it is not usable.
    static std::optional<DocumentCommand> decode(const QJsonObject& object, QString* problem);

    // The part of a model's answer that holds the JSON: the inside of a ```json fence, or the
    // first balanced {...} or [...] outside one; the trimmed text itself when neither is found.
    static QByteArray unwrap(const QByteArray& text);
};

} // namespace ql
