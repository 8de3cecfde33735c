#pragma once

#include "core/Document.h"
#include "core/DocumentSource.h"
#include "core/Result.h"
#include "core/text/FontService.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace ql {

// The kinds of file a document can come from.
enum class DocumentFormat { own, svg, sketch, figma, picture };

// What every reader gives: the document with its pictures, what could not be carried over, the
// fonts it asks for that this machine lacks, and where it came from.
struct Imported {
    std::shared_ptr<DocumentSource> source; // pages (own documents: loaded on demand) and pictures
    DocumentFormat format = DocumentFormat::own;
    QStringList notes;
    // Fonts of the pages read so far; pages loaded later report theirs when they arrive.
    std::vector<MissingFont> missingFonts;
    // The tool or format the document came from, for the open status; empty when the document
    // is one of ours or a plain picture.
    QString origin;

    // Every page, loaded (reads the file for own documents).
    Document document() const;
    DocumentSource::Images images() const { return source->images(); }

    // An imported document held in memory, its missing fonts found on every page.
    static Imported inMemory(DocumentFormat format, const Document& document, DocumentSource::Images images,
                             QStringList notes, QString origin, const FontService& fonts);
};

// A reader's answer: the imported document, or a sentence for the user saying why the file could
// not be opened.
using ImportResult = Result<Imported>;

} // namespace ql
