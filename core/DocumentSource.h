#pragma once

#include "core/Document.h"
#include "core/Page.h"
#include "core/Result.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ql {

struct ImportContext;
struct Imported;

// Reads pages that are not in memory yet, for example from a document file. Called from worker
// threads; implementations must be thread-safe.
class PageLoader {
public:
    virtual ~PageLoader() = default;
    // The page stored at that position of the file, or why it can't be read.
    virtual Result<Page> load(int storedIndex) const = 0;
    // Picture bytes not held in memory, or empty when unknown.
    virtual QByteArray image(const QString& key) const { return {}; }
    // Keys of the pictures `image` serves, sorted.
    virtual QStringList imageKeys() const { return {}; }
    virtual bool hasImage(const QString& key) const { return imageKeys().contains(key); }
};

// The open document of a window: its list of pages (each loaded now or on demand) and its
// pictures by content key. Shared between the window and background work (page loads, saves,
// snapshots): every member is thread-safe, and pages are handed out as cheap value copies.
class DocumentSource : public std::enable_shared_from_this<DocumentSource> {
public:
    struct PageRef {
        QString name;
        int layerCount = 0;
        friend bool operator==(const PageRef&, const PageRef&) = default;
    };
    using Images = QHash<QString, QByteArray>;
    class Snapshot;

    // A source holding every page in memory.
    static std::shared_ptr<DocumentSource> eager(const Document& document, Images images = {});
    // A source whose pages load on demand through the loader; refs name the stored pages.
    static std::shared_ptr<DocumentSource> lazy(std::vector<PageRef> refs, std::shared_ptr<const PageLoader> loader,
                                                Images images, int coverPage);
    // The reader of the own format (".ql.png"), recognised by content whatever the file's name:
    // a source whose pages and pictures are read on demand, or why the file is not one or can't
    // be read. Defined with the file format (core/file/QuillaneFile.cpp).
    static Result<Imported> ql(const QString& path, const ImportContext& context);

    int pageCount() const;
    std::vector<PageRef> pageRefs() const;
    int coverPage() const;
    void setCoverPage(int index);

    // The page at an index, loading it when needed (may read a file: call it off the main
    // thread when `isLoaded` is false). None for an index out of range or a failed load; the
    // failure's text is in `loadError`.
    std::optional<Page> page(int index) const;
    bool isLoaded(int index) const;
    QString loadError(int index) const;

    void replacePage(const Page& page, int index);
    void insert(const Page& page, int index);
    std::optional<Page> remove(int index);
    void move(int from, int to);
    void rename(int index, const QString& name);

    // Every picture, those still in a file included (read now; the recently used are kept).
    Images images() const;
    QByteArray image(const QString& key) const;
    bool hasImage(const QString& key) const;
    // Keys of every picture, sorted.
    QStringList imageKeys() const;
    // A new source with the same pages and the picture added under the key. Bytes already held
    // under that key are never replaced.
    std::shared_ptr<DocumentSource> adding(const QByteArray& image, const QString& key) const;

    // The whole document as it is now, for work that reads all of it while the window goes on
    // editing (saving, recovery snapshots, exporting every page).
    Snapshot snapshot() const;
    // Every page loaded, as plain values, taken at one moment; none when a page cannot be read.
    std::optional<Document> fullDocument() const;

private:
    struct Slot {
        PageRef ref;
        std::optional<Page> page; // none until loaded
        int storedIndex = -1;     // position in the loader's file, -1 for pages made here
        QString error;
    };
    DocumentSource() = default;
    static PageRef refOf(const Page& page);
    // Installs a page read from the stored position into its slot when that is still unloaded.
    void keepLoaded(int storedIndex, const Page& page) const;
    void keepImages(const Images& read) const;

    mutable std::mutex mutex_;
    mutable std::vector<Slot> slots_; // pages loaded on demand are cached in their slot
    Images images_; // pictures held in memory: placed or pasted here, or of a document read whole
    // Pictures read from the loader, the most recently used kept up to a budget: a large
    // document's pictures are read when a page needs them and never all held at once (the
    // loader can always read them again: a stored file never changes).
    mutable QCache<QString, QByteArray> stored_{kStoredPictureBudgetKB};
    static constexpr int kStoredPictureBudgetKB = 96 * 1024;
    std::shared_ptr<const PageLoader> loader_;
    int coverPage_ = 0;
};

// The pages, their names, order and cover page, and the pictures of a document source at the
// moment it was taken, all under one lock: a writer never mixes two states of the document.
// Pages not loaded then are read from their stored position when asked for, outside the
// source's lock (a stored page never changes) and kept by the source for later reads.
class DocumentSource::Snapshot {
public:
    int pageCount() const { return int(pages_.size()); }
    int coverPage() const { return coverPage_; }
    // The page as it was, read now when it was not loaded.
    Result<Page> page(int index) const;
    // Every page; fails with the reason (naming the page) when one cannot be read.
    Result<Document> document() const;
    // Every picture; `complete` becomes false when one of them cannot be read.
    Images images(bool* complete = nullptr) const;

private:
    friend class DocumentSource;
    struct Entry {
        std::optional<Page> page;
        QString name;
        int storedIndex = -1;
    };
    std::vector<Entry> pages_;
    Images images_;
    std::shared_ptr<const PageLoader> loader_;
    std::shared_ptr<const DocumentSource> source_;
    int coverPage_ = 0;
};

} // namespace ql
