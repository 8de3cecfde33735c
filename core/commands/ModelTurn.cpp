/*
 * Turns a language model's raw reply into text for the user, edit commands, a plan and a list of
 * problems. decode() tries the bytes as JSON, then the unwrapped bytes, and settles for plain
 * text; the command list goes through readCommands(), which hands it to DocumentCommand's decoder.
 * needsConfirmation() then judges the decoded batch by its kinds of command and its reach.
 */
#include "core/commands/ModelTurn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace ql {

namespace {

void readCommands(ModelTurn& turn, const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return;
    if (!value.isArray()) {
        turn.problems << QStringLiteral("\"commands\" is not a list");
        return;
    }
    // The list is written back to JSON text because that is what decodeReport reads; its problems
    // join those already noted in the turn.
    const auto report = DocumentCommand::decodeReport(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    turn.commands = report.commands;
    turn.problems += report.problems;
}

} // namespace

bool ModelTurn::needsConfirmation(int affecting) const
{
    // One destructive command lowers the limit for the whole batch: 4 layers with a delete among
    // the commands ask (4 > 3), 12 layers merely restyled do not (12 > 12 fails).
    bool destructive = false;
    for (const DocumentCommand& c : commands)
        destructive = destructive || c.op == CommandOp::delete_ || c.op == CommandOp::combine
            || c.op == CommandOp::simplify || c.op == CommandOp::ungroup;
    return affecting > (destructive ? kAskAboveWhenDestructive : kAskAbove);
}

ModelTurn ModelTurn::decode(const QByteArray& json)
{
    ModelTurn turn;
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        // Prose or a code fence around the JSON: look inside before giving up.
        QJsonParseError inner;
        const QJsonDocument unwrapped = QJsonDocument::fromJson(DocumentCommand::unwrap(json), &inner);
        if (inner.error == QJsonParseError::NoError) {
            doc = unwrapped;
        } else {
            turn.say = QString::fromUtf8(json).trimmed();
            turn.problems << QStringLiteral("the reply is not JSON: %1").arg(error.errorString());
            return turn;
        }
    }
    if (doc.isArray()) {
        readCommands(turn, doc.array());
        return turn;
    }
    const QJsonObject o = doc.object();
    const QJsonValue say = o.value(QLatin1String("say"));
    if (say.isString())
        turn.say = say.toString();
    else if (!say.isUndefined() && !say.isNull())
        turn.problems << QStringLiteral("\"say\" is not a text");
    const QJsonValue plan = o.value(QLatin1String("plan"));
    if (plan.isString())
        turn.plan = plan.toString();
    else if (!plan.isUndefined() && !plan.isNull())
        turn.problems << QStringLiteral("\"plan\" is not a text");
    // A lone command object is accepted as a list of one, but an object with "commands" is read by
    // that key even if it also has "op".
    if (o.contains(QLatin1String("commands")))
        readCommands(turn, o.value(QLatin1String("commands")));
    else if (o.contains(QLatin1String("op")))
        readCommands(turn, QJsonArray{o});
    return turn;
}

} // namespace ql
