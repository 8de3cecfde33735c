#pragma once

#include "core/Page.h"
#include "core/commands/DocumentCommand.h"

#include <QSet>
#include <QString>
#include <optional>
#include <vector>

namespace ql {

// How much one batch may make. A batch from an agent or a model arrives whole and is applied in
// one go on the main thread, so these bound how long it can hold the document and how much memory
// it can take; a batch over any of them changes nothing at all. Ordinary batches stay far below.
struct BatchLimits {
    static constexpr qsizetype commands = 1000;
    static constexpr qint64 newLayers = 10000;      // added, and made by duplicate, groups counted whole
    static constexpr qint64 textCharacters = 20000; // text written by add and setText (per layer) or copied
    static constexpr qint64 pathPoints = 50000;     // path elements given by add or copied by duplicate
};

// What a batch of commands did to a page.
struct CommandRun {
    struct Step {
        QString summary;  // the command's short title
        int matched = 0;  // layers the command was about
        int changed = 0;  // layers (or containers) it changed, added or removed
        QString line;     // the report line
    };
    std::vector<Step> steps;
    // One line per command: what it changed, found or could not do.
    QString report;
    // The selection after the batch, when it differs from the one the batch started with.
    std::optional<QSet<QString>> selection;
    // Every layer a command other than select acted on, added layers included: what a dry
    // run on a copy of the page counts as affected.
    QSet<QString> affected;
    // The batch went over one of the BatchLimits: the page is as it was and `report` says why.
    bool refused = false;
};

// Runs the commands in order on the page (the caller's copy). A command without a selector acts
// on what the previous select matched or the layer the previous add created, and at first on
// the given selection, which also serves the selectedOnly selector. A batch over the BatchLimits
// leaves the page untouched.
CommandRun run(Page& page, const std::vector<DocumentCommand>& commands, const QSet<QString>& selection);

} // namespace ql
