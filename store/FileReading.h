#pragma once

#include "core/DocumentSource.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

namespace ql {

// What reading a file for a window gives: a document source, or the failure's text.
struct FileReadOutcome {
    std::shared_ptr<DocumentSource> source;
    QString error;
    QStringList notes;
    bool isPicture = false; // opened as a one-picture document
    QList<QPair<QString, QString>> missingFonts;
};

// Reads any document, drawing or picture file. Runs off the main thread.
FileReadOutcome readDocumentFile(const QString& path);

// The one-page document holding a picture as placed, named after the file.
std::shared_ptr<DocumentSource> pictureDocument(const QByteArray& bytes, QSizeF size, const QString& fileName);

} // namespace ql
