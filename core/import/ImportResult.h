#pragma once

#include "core/Document.h"

#include <QString>
#include <optional>

namespace ql {

// What a reader of another tool's file gives: the document, or a sentence for people saying why
// the file could not be opened.
struct ImportResult {
    std::optional<Document> document;
    QString error;

    bool ok() const { return document.has_value(); }
    static ImportResult failure(QString text) { return {std::nullopt, std::move(text)}; }
};

} // namespace ql
