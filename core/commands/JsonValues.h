#pragma once

#include "core/commands/LayerQuery.h"

#include <QJsonValue>
#include <QString>
#include <optional>

// Readers for the values of commands and selectors. Models write numbers as text now and
// then ("12", "50%"), so those are accepted where a number is expected; everything else of
// the wrong type gives an error text naming what was expected.
namespace ql::jsonvalue {

// A finite number, or a text holding one. `percent` is set when the text ended with "%".
std::optional<double> number(const QJsonValue& v, QString& error, bool* percent = nullptr);
// A number within [lo, hi]; outside it is an error, never clamped.
std::optional<double> numberIn(const QJsonValue& v, double lo, double hi, QString& error);
// A whole number within [lo, hi] (2 and 2.0 alike; 2.5 is an error).
std::optional<int> whole(const QJsonValue& v, int lo, int hi, QString& error);
std::optional<bool> boolean(const QJsonValue& v, QString& error);
std::optional<QString> text(const QJsonValue& v, QString& error);
// A text that is not empty once trimmed.
std::optional<QString> nonEmptyText(const QJsonValue& v, QString& error);
std::optional<ColorSelector> color(const QJsonValue& v, QString& error);

} // namespace ql::jsonvalue
