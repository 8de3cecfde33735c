#pragma once

#include "core/Result.h"
#include "core/commands/LayerQuery.h"

#include <QJsonValue>
#include <QString>

// Readers for the values of commands and selectors. Models write numbers as text now and
// then ("12", "50%"), so those are accepted where a number is expected; everything else of
// the wrong type fails with a text naming what was expected.
namespace ql::jsonvalue {

// A finite number, or a text holding one. `percent` is set when the text ended with "%".
Result<double> number(const QJsonValue& v, bool* percent = nullptr);
// A number within [lo, hi]; outside it is an error, never clamped.
Result<double> numberIn(const QJsonValue& v, double lo, double hi);
// A whole number within [lo, hi] (2 and 2.0 alike; 2.5 is an error).
Result<int> whole(const QJsonValue& v, int lo, int hi);
Result<bool> boolean(const QJsonValue& v);
Result<QString> text(const QJsonValue& v);
// A text that is not empty once trimmed.
Result<QString> nonEmptyText(const QJsonValue& v);
Result<ColorSelector> color(const QJsonValue& v);

} // namespace ql::jsonvalue
