#pragma once

#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QWidget;

namespace ql {

class PageCanvas;

// The canvas's context menu (select tool only): "Layers Here", every layer drawn under the
// pointer as a click there would select it, frontmost first, so a layer hidden behind others
// can be picked; then what acts on the selection: lock or unlock, hide, remove a distortion
// or a skew, delete. Building it changes nothing; each item runs one canvas action.
class CanvasMenu {
public:
    struct Entry {
        enum class Kind { header, item, separator };
        Kind kind = Kind::item;
        QString title; // as the user reads it
        bool checked = false;
        int indent = 0;
        int tag = -1; // the item's action in the latest menu; -1 for headers and separators
    };

    explicit CanvasMenu(PageCanvas& canvas) : canvas_(canvas) {}

    // The entries at a page point, replacing the actions of any menu built before; empty when
    // there is no menu (another tool, or nothing under the pointer and nothing selected).
    std::vector<Entry> build(QPointF p);
    // The same as a menu whose items run their actions; none when there is no menu.
    std::unique_ptr<QMenu> menu(QPointF p, QWidget* parent = nullptr);
    // Runs an item of the latest menu; a tag from no current item does nothing.
    void run(int tag);

private:
    void add(std::vector<Entry>& entries, const QString& title, bool checked, std::function<void()> action);

    PageCanvas& canvas_;
    std::vector<std::function<void()>> actions_;
};

} // namespace ql
