/*
 * Turns what lies under a page point and what is selected into a flat list of entries, and that
 * list into a QMenu. An entry carries no callback of its own: its tag is an index into actions_,
 * the state that build(), add() and run() share. build() refills that list from the start, so tags
 * count only against the latest build. A click goes from the QMenu through run() to the stored
 * action, which calls the canvas's actions.
 */
#include "canvas/CanvasMenu.h"

#include "canvas/CanvasActions.h"
#include "canvas/PageCanvas.h"

#include <QMenu>
#include <QPointer>

#include <cmath>

namespace ql {

namespace {

bool hasSkew(const Layer& l)
{
    // A skew that is not a number is not a plain zero either: offering its removal is safe.
    return !(l.skewX == 0) || !(l.skewY == 0);
}

// Menu texts treat "&" as the mark of a keyboard accelerator; a layer name shows it as it is.
QString menuText(const QString& title)
{
    // Replaced in a copy, since replace() changes the string it is called on: "A & B" goes to the
    // menu as "A && B".
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

CanvasMenu::Entry separator()
{
    CanvasMenu::Entry e;
    e.kind = CanvasMenu::Entry::Kind::separator;
    return e;
}

} // namespace

// The tag is the size of actions_ before the push, so it is the index the action then gets: 0 for
// the first item of a build, 1 for the next. Both steps must stay together and in this order.
void CanvasMenu::add(std::vector<Entry>& entries, const QString& title, bool checked, std::function<void()> action)
{
    Entry e;
    e.title = title;
    e.checked = checked;
    e.tag = int(actions_.size());
    actions_.push_back(std::move(action));
    entries.push_back(std::move(e));
}

std::vector<CanvasMenu::Entry> CanvasMenu::build(QPointF p)
{
    std::vector<Entry> entries;
    // Cleared before the tool is checked, so that tags from an earlier menu run nothing even when
    // this build ends empty.
    actions_.clear();
    if (canvas_.tool() != Tool::select)
        return entries;
    const QPointer<PageCanvas> weak(&canvas_);

    std::vector<Layer> targets;
    QSet<QString> seen;
    // Several hits may lead to one target. If three hits lead to G, G and C, the list holds G and
    // C, each at the place of its first hit.
    for (const Layer& hit : canvas_.listedUnder(p)) {
        Layer target = canvas_.selectionTarget(hit, false);
        if (seen.contains(target.id))
            continue;
        seen.insert(target.id);
        targets.push_back(std::move(target));
    }
    if (!targets.empty()) {
        entries.push_back({Entry::Kind::header, QStringLiteral("Layers Here")});
        for (const Layer& l : targets) {
            QString title = l.name.isEmpty() ? QStringLiteral("Layer") : l.name;
            if (canvas_.lockedDeep(l.id))
                title += QStringLiteral(" \U0001F512");
            // A copy of the id, because the action outlives targets.
            const QString id = l.id;
            add(entries, title, canvas_.selected().contains(id), [weak, id] {
                if (weak)
                    weak->actions().select(id, false);
            });
            entries.back().indent = 1;
        }
        entries.push_back(separator());
    }

    const QSet<QString>& selected = canvas_.selected();
    if (!selected.isEmpty()) {
        const std::optional<Page>& page = canvas_.page;
        // Starts false without a page. One selected layer that is unlocked, or that the page
        // lacks, is enough to offer "Lock".
        bool allLocked = page.has_value();
        for (const QString& id : selected) {
            const Layer* l = page ? page->layer(id) : nullptr;
            allLocked = allLocked && l && l->locked;
        }
        add(entries, allLocked ? QStringLiteral("Unlock") : QStringLiteral("Lock"), false, [weak] {
            if (weak)
                weak->actions().toggleLock();
        });
        add(entries, QStringLiteral("Hide"), false, [weak] {
            if (weak)
                weak->actions().toggleHide();
        });
        const Layer* only = page && selected.size() == 1 ? page->layer(*selected.begin()) : nullptr;
        // The warp is tested first: a picture with both a warp and a skew is offered only "Flatten
        // Distort".
        if (only && only->kind == LayerKind::image && only->imageEdits->warp) {
            add(entries, QStringLiteral("Flatten Distort"), false, [weak] {
                if (weak)
                    weak->actions().flattenDistort();
            });
        } else if (only && hasSkew(*only)) {
            add(entries, QStringLiteral("Remove Skew"), false, [weak] {
                if (weak)
                    weak->actions().unskew();
            });
        }
        entries.push_back(separator());
        add(entries, QStringLiteral("Delete"), false, [weak] {
            if (weak)
                weak->actions().deleteSelection();
        });
    }
    return entries;
}

std::unique_ptr<QMenu> CanvasMenu::menu(QPointF p, QWidget* parent)
{
    const std::vector<Entry> entries = build(p);
    if (entries.empty())
        return nullptr;
    auto menu = std::make_unique<QMenu>(parent);
    for (const Entry& e : entries) {
        switch (e.kind) {
        case Entry::Kind::header:
            menu->addSection(menuText(e.title));
            break;
        case Entry::Kind::separator:
            menu->addSeparator();
            break;
        case Entry::Kind::item: {
            QAction* action = menu->addAction(menuText(e.title));
            // The layer entries all leave room for the check mark, which sets them in under
            // their header.
            action->setCheckable(e.indent > 0);
            action->setChecked(e.checked);
            const int tag = e.tag;
            const QPointer<PageCanvas> weak(&canvas_);
            // The menu is the connection's context, so the connection ends with it. Only the
            // canvas is checked before this is used, so the CanvasMenu has to last as long as its
            // canvas.
            QObject::connect(action, &QAction::triggered, menu.get(), [this, weak, tag] {
                if (weak)
                    run(tag);
            });
            break;
        }
        }
    }
    return menu;
}

void CanvasMenu::run(int tag)
{
    if (tag < 0 || size_t(tag) >= actions_.size())
        return;
    // Copied out: the action may lead to a new menu being built.
    const std::function<void()> action = actions_[size_t(tag)];
    // Calling an empty std::function would throw.
    if (action)
        action();
}

} // namespace ql
