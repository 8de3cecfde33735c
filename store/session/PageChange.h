#pragma once

#include <QSet>
#include <QString>

namespace ql {

class Page;

// What one commit did to a page: the layers whose content changed (a container counts as
// changed when anything inside it did; a layer that moved to another parent or to another place
// among its siblings counts as changed), the layers added and removed (with their descendants). `wholePage` marks changes that the sets
// don't describe (the page list, another page shown); a view then rebuilds everything.
struct PageChange {
    int page = 0;
    QSet<QString> changed;
    QSet<QString> added;
    QSet<QString> removed;
    bool wholePage = false;

    bool isEmpty() const { return !wholePage && changed.isEmpty() && added.isEmpty() && removed.isEmpty(); }
    // The difference between two states of one page. Subtrees that the two share, or whose
    // signatures agree, are skipped, so a small edit of a large page costs little.
    static PageChange between(const Page& before, const Page& after, int page);
    friend bool operator==(const PageChange&, const PageChange&) = default;
};

} // namespace ql
