#pragma once

#include "core/commands/DocumentCommand.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace ql {

// A model's reply decoded: what to tell the user, the edit commands, and the plan text a
// tracing model carries into its next pass.
struct ModelTurn {
    QString say;
    std::vector<DocumentCommand> commands;
    QString plan;
    QStringList problems; // what could not be read; never shown as the reply

    // Whether the user is asked before the commands run, given how many distinct layers they
    // would touch: a batch that removes or merges layers asks sooner than one that restyles.
    bool needsConfirmation(int affecting) const;
    static constexpr int kAskAbove = 12;
    static constexpr int kAskAboveWhenDestructive = 3;

    // Never fails: a reply that is not the expected JSON becomes its own text as "say", with
    // the reason among the problems; commands that do not decode are left out and listed.
    static ModelTurn decode(const QByteArray& json);
};

} // namespace ql
