#pragma once

#include "core/picture/BitmapImage.h"
#include "core/picture/PictureFile.h"

#include <QObject>
#include <QString>

#include <optional>

class QMimeData;

namespace ql {

class DocumentStore;

// What a document window does with files and pictures dropped onto it: a document file opens
// (here when the window is vacant, else through the queue of pending files), any other file is
// placed on the shown page as a picture, and picture data without a file is placed too. Files
// are read (on the file-read threads, within the picture cap, never waiting on a pipe) and
// pictures converted off the main thread, so a huge or odd drop never stalls the window.
class WindowDrop : public QObject {
    Q_OBJECT
public:
    explicit WindowDrop(DocumentStore& store, QObject* parent = nullptr);

    // Whether a drag carries something a window takes: a file or a picture.
    static bool accepts(const QMimeData* data);
    // Own documents, Sketch and SVG files, by name (any letter case).
    static bool isDocumentName(const QString& fileName);

    // Handles the first dropped item; false when there is none (the drop is refused).
    bool drop(const QMimeData* data);

signals:
    // The background part of a drop ended and its outcome is in the window.
    void handled();

private:
    void placeFile(const QString& fileName, const QString& name, PictureFileRead::Fault fault,
                   const std::optional<ReadyPicture>& picture);
    void placeData(const std::optional<ReadyPicture>& picture);
    void beep();

    DocumentStore& store_;
};

} // namespace ql
