/*
 * Exports the shown page, all pages, selected layers or artboards as picture files. Each export
 * asks the shell for a place, builds the bytes in memory, writes them through `writeFile` and
 * reports in the window's status; a cancelled choice ends it with nothing written. Exporting all
 * pages works on a snapshot in the background, while the other exports finish before they return.
 * Layers and artboards are isolated first and then share `exportIsolated`, where one failed file
 * doesn't stop the rest.
 */
#include "store/files/DocumentFiles.h"

#include "store/session/DocumentSession.h"
#include "store/window/WindowState.h"
#include "store/Task.h"

#include "core/commands/LayerQuery.h"
#include "core/file/LayerCodec.h"
#include "core/render/PageGeometry.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "store/Shell.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>
#include <cmath>

namespace ql {

namespace {

// Long names (imported layers can carry whole sentences) are cut so every file name stays well
// inside what file systems accept.
constexpr int kMaxStemCharacters = 100;

const QString kFailed = QStringLiteral("Export failed: ");

// Splits text into user-perceived characters.
QStringList graphemes(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder starts at position 0, so the first boundary it returns ends the first character.
    // A letter followed by a combining accent comes out as one entry.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

// The slug cut to a bounded length, still without hyphens at its ends.
QString fileStem(const QString& name)
{
    const QString slug = DocumentFiles::slugify(name);
    const QStringList chars = graphemes(slug);
    // Counted in whole characters rather than UTF-16 units, so the cut never parts a letter from
    // its accent.
    if (chars.size() <= kMaxStemCharacters)
        return slug;
    QString cut = chars.mid(0, kMaxStemCharacters).join(QString());
    // The cut can fall just after a hyphen: a slug whose 100th character is one comes back with
    // 99.
    while (cut.endsWith(QLatin1Char('-')))
        cut.chop(1);
    return cut.isEmpty() ? QStringLiteral("page") : cut;
}

// "" at scale 1, else "@" and the scale truncated to a whole number, then "x". Written from
// the double itself, so no scale (however large) goes through an integer conversion.
QString scaleSuffix(double scale)
{
    if (scale == 1)
        return {};
    return QLatin1Char('@') + QString::number(std::trunc(scale), 'f', 0) + QLatin1Char('x');
}

// One takes the bare word, any other count an "s": "1 SVG", "0 SVGs", "3 PNGs".
QString plural(qsizetype count, const QString& word)
{
    return QString::number(count) + QLatin1Char(' ') + word + (count == 1 ? QString() : QStringLiteral("s"));
}

// Writes the bytes in place of any file of that name; an error text, empty on success.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    // The bytes go to a temporary file that takes the target's place at commit, so an export that
    // fails before then leaves an existing file as it was.
    QSaveFile file(path);
    // A folder that only lets us write the file itself still takes the export.
    file.setDirectWriteFallback(true);
    const QString name = QFileInfo(path).fileName();
    auto failure = [&] { return QStringLiteral("Couldn't write ") + name + QStringLiteral(" (") + file.errorString() + ')'; };
    if (!file.open(QIODevice::WriteOnly))
        return failure();
    if (file.write(bytes) != bytes.size()) {
        // The text is taken before cancelling, which sets an error of its own and would hide the
        // real cause.
        const QString why = failure();
        file.cancelWriting();
        return why;
    }
    // Success is known only here: the rename, and any write error held back until now, show up in
    // the commit.
    if (!file.commit())
        return failure();
    return {};
}

std::vector<Layer> layersOf(const Page& page)
{
    return page.layers().toVector();
}

// The pictures the layers show, taken from the document (an empty set without one).
DocumentSource::Images imagesFor(const std::shared_ptr<DocumentSource>& source, const std::vector<Layer>& layers)
{
    DocumentSource::Images images;
    if (!source)
        return images;
    // Only the pictures these layers use are fetched. One the document has no bytes for is left
    // out, and the export goes on without it.
    for (const QString& key : layercodec::imageKeys(layers))
        if (QByteArray bytes = source->image(key); !bytes.isEmpty())
            images.insert(key, bytes);
    return images;
}

// Holds either the bytes or the reason there are none. Without bytes the error must have a text,
// because `exportIsolated` counts an item with an empty error as written.
struct Produced {
    std::optional<QByteArray> bytes;
    QString error;
};

Produced produce(const IsolatedLayer& item, DocumentFiles::ExportFormat format, double scale,
                 const DocumentSource::Images& images)
{
    // An SVG is written from the item's bounds alone; the scale plays no part in its content.
    if (format == DocumentFiles::ExportFormat::svg) {
        SVGWriter writer(images, SVGWriter::kAssetModes[0]);
        return {writer.svg(item.page, item.bounds).toUtf8(), {}};
    }
    const bool jpg = format == DocumentFiles::ExportFormat::jpg;
    // JPEG has no transparency, so that format gets a white background, while PNG gets none.
    const Renderer renderer(images, jpg ? std::optional<Color>(Color::white()) : std::nullopt, true);
    // The renderer is given the length of the longer side: an item 300 by 200 at scale 2 asks for
    // 600. A huge scale can overflow this to infinity, which is refused before anything is drawn.
    const double longest = std::max(item.bounds.width(), item.bounds.height()) * scale;
    if (!std::isfinite(longest))
        return {std::nullopt, QStringLiteral("The picture would be too large at a scale of ") + QString::number(scale)};
    const Result<QImage> picture = renderer.render(item.page, longest, item.bounds);
    if (!picture)
        return {std::nullopt, picture.error().isEmpty() ? QStringLiteral("Nothing to draw") : picture.error()};
    std::optional<QByteArray> bytes = jpg ? Renderer::jpeg(*picture, 0.9) : Renderer::png(*picture);
    if (!bytes)
        return {std::nullopt, QStringLiteral("The picture couldn't be encoded as ") + DocumentFiles::formatWord(format)};
    return {std::move(bytes), {}};
}

// Names for files in one folder: the wanted name, or with "-2", "-3" … before the suffix when an
// earlier file of the same export took it.
class UniqueNames {
public:
    // Names are compared in lower case, since some file systems take "Icon" and "icon" for the
    // same file. Only names handed out by this object count; a file already in the folder is
    // replaced.
    QString take(const QString& stem, const QString& tail)
    {
        QString name = stem + tail;
        for (int n = 2; taken_.contains(name.toLower()); ++n)
            name = stem + QLatin1Char('-') + QString::number(n) + tail;
        taken_.insert(name.toLower());
        return name;
    }

private:
    QSet<QString> taken_;
};

// Carries the result from the background work to the status text. Each page adds to exactly one of
// the two counts.
struct AllPagesOutcome {
    int written = 0;
    int failed = 0;
    QString firstError;
};

// Runs in the background, so it works only from the snapshot and the folder path and leaves all
// reporting to the caller.
AllPagesOutcome writeAllPages(const DocumentSource::Snapshot& snapshot, const QString& folder)
{
    AllPagesOutcome out;
    SVGWriter writer(snapshot.images(), SVGWriter::kAssetModes[0]);
    const QDir dir(folder);
    // Only the first reason is kept, as the status has room for one; later failures just raise the
    // count.
    auto fail = [&](const QString& why) {
        ++out.failed;
        if (out.firstError.isEmpty())
            out.firstError = why;
    };
    for (int i = 0; i < snapshot.pageCount(); ++i) {
        const Result<Page> page = snapshot.page(i);
        if (!page) {
            fail(page.error());
            continue;
        }
        // The index, counted from 0 and padded to three digits, keeps the files in page order and
        // apart even when pages share a name. A first page named "Cover" becomes "000-cover.svg";
        // an index above 999 simply takes more digits.
        const QString name = QString::number(i).rightJustified(3, QLatin1Char('0')) + QLatin1Char('-') + fileStem(page->name)
                             + QStringLiteral(".svg");
        const QString error = writeFile(dir.filePath(name), writer.svg(*page).toUtf8());
        if (error.isEmpty())
            ++out.written;
        else
            fail(error);
    }
    return out;
}

} // namespace

QString DocumentFiles::rawValue(ExportFormat format)
{
    switch (format) {
    case ExportFormat::svg:
        return QStringLiteral("svg");
    case ExportFormat::png:
        return QStringLiteral("png");
    case ExportFormat::jpg:
        return QStringLiteral("jpg");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new format is left out.
    return QStringLiteral("svg");
}

std::optional<DocumentFiles::ExportFormat> DocumentFiles::exportFormatFromRaw(const QString& raw)
{
    // The match is exact, so "PNG" finds nothing. A new format must also be added to
    // `kExportFormats` to be found here.
    for (ExportFormat f : kExportFormats)
        if (rawValue(f) == raw)
            return f;
    return std::nullopt;
}

QString DocumentFiles::formatWord(ExportFormat format)
{
    return rawValue(format).toUpper();
}

QString DocumentFiles::slugify(const QString& name)
{
    const QString lower = name.toLower();
    QString mapped;
    mapped.reserve(lower.size());
    for (const QString& ch : graphemes(lower)) {
        // The first code point decides for the whole character, so an accented letter stays with
        // its marks. Letters beyond the 16-bit range take two units, which must be joined first,
        // as half a pair is not a letter.
        const char32_t first = ch.at(0).isHighSurrogate() && ch.size() > 1 ? QChar::surrogateToUcs4(ch.at(0), ch.at(1))
                                                                            : char32_t(ch.at(0).unicode());
        mapped += QChar::isLetter(first) || QChar::isNumber(first) ? ch : QStringLiteral("-");
    }
    // Dropping the empty parts merges runs of hyphens and trims the ends: "Über uns (2)" is mapped
    // to "über-uns--2-" and ends as "über-uns-2".
    const QString slug = mapped.split(QLatin1Char('-'), Qt::SkipEmptyParts).join(QLatin1Char('-'));
    return slug.isEmpty() ? QStringLiteral("page") : slug;
}

void DocumentFiles::exportCurrentPage()
{
    Shell* shell = shell_;
    if (!session_.page() || !shell)
        return;
    // Copied before the panel opens, so the name offered and the drawing written belong to the
    // same page, whatever the window shows afterwards.
    const Page page = *session_.page();
    const QString path = shell->chooseExportFile(fileStem(page.name) + QStringLiteral(".svg"),
                                                 QStringLiteral("Export “") + page.name + QStringLiteral("” as SVG"), QString(),
                                                 panelFolder());
    if (path.isEmpty())
        return;
    SVGWriter writer(imagesFor(session_.source(), layersOf(page)), SVGWriter::kAssetModes[0]);
    const QString error = writeFile(path, writer.svg(page).toUtf8());
    if (error.isEmpty()) {
        window_.setStatus(QStringLiteral("Exported ") + QFileInfo(path).fileName());
    } else {
        window_.setStatus(kFailed + error);
        shell->beep();
    }
}

void DocumentFiles::exportAllPages()
{
    Shell* shell = shell_;
    if (!session_.source() || !shell)
        return;
    const int count = session_.source()->pageCount();
    const QString folder = shell->chooseFolder(QStringLiteral("Export all ") + QString::number(count) + QStringLiteral(" pages as SVG"),
                                               panelFolder());
    if (folder.isEmpty())
        return;
    // While this is set `isVacant` answers false, so the window isn't taken for an empty one. The
    // completion below clears it whether or not the export succeeded.
    window_.setIsLoading(true);
    window_.setStatus(QStringLiteral("Exporting ") + QString::number(count) + QStringLiteral(" pages") + QChar(0x2026));
    // The pages as they are when the folder is chosen, however the window edits them meanwhile.
    DocumentSource::Snapshot snapshot = session_.source()->snapshot();
    // Holds the snapshot and folder by value, because the work goes on after this method has
    // returned.
    auto write = [snapshot = std::move(snapshot), folder] { return writeAllPages(snapshot, folder); };
    runInBackground(this, std::move(write), [this](const AllPagesOutcome& outcome) {
        window_.setIsLoading(false);
        // Reported as a failure only when something went wrong and nothing was written; a document
        // without pages ends as "Exported 0 SVGs".
        if (outcome.written == 0 && outcome.failed > 0) {
            window_.setStatus(kFailed + outcome.firstError);
            // The shell is read again here, since it may have been set to another or to none while
            // the pages were being written.
            if (Shell* shell = shell_)
                shell->beep();
            return;
        }
        QString status = QStringLiteral("Exported ") + plural(outcome.written, QStringLiteral("SVG"));
        if (outcome.failed > 0)
            status += QStringLiteral(" · ") + QString::number(outcome.failed) + QStringLiteral(" failed: ") + outcome.firstError;
        window_.setStatus(status);
    });
}

void DocumentFiles::exportSelected(ExportFormat format, double scale)
{
    if (!session_.page() || session_.selection().isEmpty())
        return;
    std::vector<IsolatedLayer> items;
    // Document order rather than the order of selecting decides which of several layers with the
    // same name keeps it and which get a number. An id that can't be isolated is passed over.
    for (const QString& id : session_.selectionInDocumentOrder())
        if (std::optional<IsolatedLayer> item = isolate(*session_.page(), id))
            items.push_back(std::move(*item));
    if (items.empty())
        return;
    exportIsolated(items, format, scale, QStringLiteral("selection"));
}

void DocumentFiles::exportArtboards(ExportFormat format, double scale)
{
    if (!session_.page())
        return;
    const std::vector<Layer> boards = artboards(*session_.page());
    // A page without artboards gets a message and a beep, unlike an empty selection, which ends
    // quietly.
    if (boards.empty()) {
        window_.setStatus(QStringLiteral("This page has no artboards"));
        if (Shell* shell = shell_)
            shell->beep();
        return;
    }
    std::vector<IsolatedLayer> items;
    for (const Layer& board : boards)
        if (std::optional<IsolatedLayer> item = isolate(*session_.page(), board.id))
            items.push_back(std::move(*item));
    if (items.empty())
        return;
    exportIsolated(items, format, scale, QStringLiteral("artboards"));
}

void DocumentFiles::exportIsolated(const std::vector<IsolatedLayer>& items, ExportFormat format, double scale,
                                   const QString& what)
{
    Shell* shell = shell_;
    if (items.empty() || !shell)
        return;
    // Checked before any panel opens, so nobody picks a place for an export that can't run. NaN
    // and infinity fail the first test, zero and negative numbers the second.
    if (!std::isfinite(scale) || !(scale > 0)) {
        window_.setStatus(kFailed + QStringLiteral("the scale must be a number above 0"));
        shell->beep();
        return;
    }
    const QString suffix = scaleSuffix(scale);
    const QString extension = rawValue(format);
    const QString word = formatWord(format);
    const QString tail = suffix + QLatin1Char('.') + extension;

    // Runs parallel to `items`: the target at an index is for the item at that index, so each item
    // must add exactly one, in order.
    std::vector<QString> targets;
    if (items.size() == 1) {
        const QString path = shell->chooseExportFile(fileStem(items.front().page.name) + tail,
                                                     QStringLiteral("Export ") + what + QStringLiteral(" as ") + word, extension,
                                                     panelFolder());
        if (path.isEmpty())
            return;
        targets.push_back(path);
    } else {
        const QString folder = shell->chooseFolder(QStringLiteral("Export ") + QString::number(items.size()) + QLatin1Char(' ')
                                                   + what + QStringLiteral(" as ") + word,
                                                   panelFolder());
        if (folder.isEmpty())
            return;
        const QDir dir(folder);
        UniqueNames names;
        for (const IsolatedLayer& item : items)
            targets.push_back(dir.filePath(names.take(fileStem(item.page.name), tail)));
    }

    // One set of pictures is gathered for all the items together, instead of one for each file.
    std::vector<Layer> all;
    for (const IsolatedLayer& item : items)
        for (const Layer& l : item.page.layers())
            all.push_back(l);
    const DocumentSource::Images images = imagesFor(session_.source(), all);

    int written = 0, rotated = 0, failed = 0;
    QString firstError;
    for (size_t i = 0; i < items.size(); ++i) {
        // Counted apart from success and failure. The other two counts always add up to the number
        // of items.
        if (items[i].rotatedAncestor)
            ++rotated;
        const Produced produced = produce(items[i], format, scale, images);
        const QString error = produced.bytes ? writeFile(targets[i], *produced.bytes) : produced.error;
        if (error.isEmpty()) {
            ++written;
            continue;
        }
        ++failed;
        if (firstError.isEmpty())
            firstError = error;
    }

    // There is at least one item here, so nothing written means at least one failure and a first
    // error to show.
    if (written == 0) {
        window_.setStatus(kFailed + firstError);
        shell->beep();
        return;
    }
    // The parts are joined as needed: two PNGs, one of them under a rotated parent, give "Exported
    // 2 PNGs · 1 had a rotated parent and may be offset".
    QString status = QStringLiteral("Exported ") + plural(written, word);
    if (rotated > 0)
        status += QStringLiteral(" · ") + QString::number(rotated) + QStringLiteral(" had a rotated parent and may be offset");
    if (failed > 0)
        status += QStringLiteral(" · ") + QString::number(failed) + QStringLiteral(" failed: ") + firstError;
    window_.setStatus(status);
}

} // namespace ql
