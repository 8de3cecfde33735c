#pragma once

#include <QHash>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ql {

// Where the tiles of one picture of the page lie: a page point p falls on grid pixel
// p * scale + phase, and tile (i, j) holds the grid pixels [i, i + 1) * kTileSide across and
// [j, j + 1) * kTileSide down. A pan by whole device pixels keeps the grid, so its tiles stay.
struct TileGrid {
    QString content; // what is drawn: composition, appearance, pictures, the text edited in place
    double scale = 0; // device pixels per page point
    QPointF phase;    // in [0, 1)

    // The same content at the same scale, with phases within a millionth of a pixel.
    bool sameAs(const TileGrid& other) const;
    // The page point that falls on grid pixel `g`.
    QPointF pagePoint(QPointF g) const { return (g - phase) / scale; }
};

constexpr int kTileSide = 256;

// Pictures of the page in square tiles of device pixels, drawn on the cache's own threads and
// kept within a memory budget, the least recently shown first to go. All calls come from one
// thread (the canvas's); only the drawing runs elsewhere.
class TileCache {
public:
    // Draws the grid pixels of one tile (its top-left corner at `corner`) into `tile`; asks
    // `wanted` now and then and gives up (answering false) once the tile is no longer wanted.
    using Draw = std::function<bool(QImage& tile, QPoint corner, const std::function<bool()>& wanted)>;

    explicit TileCache(qint64 budgetBytes);
    // Frees the pictures on a thread of their own, from the application's event loop when
    // called on its thread (once the frame being painted is done): handing a frame's worth of
    // memory back to the system takes milliseconds the frame should neither wait for nor share.
    static void letGo(std::vector<QImage> images);
    // The same for anything else that holds much (a large page's composition, a gesture's parts
    // and pictures): freed on that thread, which nothing else may then read.
    template <class T>
    static void letGoOf(T held)
    {
        auto box = std::make_shared<std::optional<T>>(std::move(held));
        letGoLater([box] { box->reset(); });
    }
    // A new budget; tiles beyond it are let go at once (the least recently shown first).
    void setBudget(qint64 budgetBytes);
    ~TileCache();
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    // The grid the canvas shows now. Work queued for another grid is dropped; tiles of other
    // content are let go at once, those of the same content at other scales kept for previews.
    // True when the grid changed.
    bool setGrid(const TileGrid& grid);
    const TileGrid& grid() const { return grid_; }
    // A tile of the current grid, or of an earlier one of the same content; null when absent.
    // Marks it as shown in this frame.
    const QImage* tile(QPoint cell);
    const QImage* tile(const TileGrid& grid, QPoint cell);
    // Queues a tile of the current grid unless it is there or queued; higher priorities first.
    void request(QPoint cell, int priority, const Draw& draw);
    // The priority of tiles drawn ahead of need (the ring around the view, for the pans to come).
    static constexpr int kAheadPriority = 1;
    // While the hold lives (wherever it is kept), tiles drawn ahead of need by every cache that
    // have not begun wait before they take memory or draw, leaving the cores to work a frame
    // will wait for; they go on at once while tiles a frame needs are queued in the same cache, or
    // once one has been asked for since they began to wait.
    static std::shared_ptr<void> holdAhead();
    bool pending(QPoint cell) const;
    bool has(QPoint cell) const { return tiles_.contains(Key{gridId_, cell}); }
    // The current grid's content, when it is `from`, becomes `to`: its tiles are kept but those
    // touching `changed` (grid pixels), which go, as do the tiles of `from` at other scales.
    // Answers the cells that went; none when the grid shows other content.
    std::vector<QPoint> carry(const QString& from, const QString& to, const std::vector<QRectF>& changed);
    // Takes a tile of the current grid out of the cache; null when absent.
    QImage take(QPoint cell);
    // Puts a tile drawn elsewhere into the current grid (opaque RGB32 pixels of the whole tile).
    void put(QPoint cell, QImage tile);
    // Takes in the tiles finished since the last call; true when there were any.
    bool adoptFinished();
    // Waits until the tiles are drawn (each queued or present) and takes them in.
    void wait(const std::vector<QPoint>& cells);
    // Drops queued work and waits for the tiles being drawn (before what they read changes).
    // Tiles drawn but not taken in are kept as spares, within the budget.
    void stop();
    // Lets go of every tile. Those of other content are kept as spares for the next tiles to
    // be drawn into, within the budget (a fresh tile costs the system's work of handing out
    // its memory); `release` frees them all, spares included.
    void clear();
    void release();
    // Called on the drawing threads with a tile's cell when it is done.
    void setFinishedHook(std::function<void(QPoint cell)> hook) { finishedHook_ = std::move(hook); }
    // The start of a frame: tiles shown from now on are its tiles, kept from eviction.
    void beginFrame() { ++frame_; }
    qint64 bytes() const { return bytes_; }
    // The tiles drawn and taken in so far, and whether any of the current grid is queued or
    // being drawn.
    int drawn() const { return drawn_; }
    bool busy() const { return !queued_.isEmpty(); }
    // The tiles and the spares kept to draw the next ones into.
    qint64 heldBytes();

    // The last grid whose tiles covered the whole view. Its tiles outlive a change of content
    // (shown, scaled, while a heavy composition's tiles are drawn) until another grid is.
    std::optional<TileGrid> lastSharp;
    void markSharp(const TileGrid& grid);

private:
    static void letGoLater(std::function<void()> free);
    // Lets go of every tile but those of grid `id` (none: all of them).
    void keepOnly(int id);
    struct Entry {
        QImage image;
        quint64 shown = 0;
    };
    struct Key {
        int grid;
        QPoint cell;
        friend bool operator==(const Key& a, const Key& b) { return a.grid == b.grid && a.cell == b.cell; }
        friend size_t qHash(const Key& k, size_t seed = 0) { return qHashMulti(seed, k.grid, k.cell.x(), k.cell.y()); }
    };
    struct Finished {
        int epoch;
        QPoint cell;
        QImage image;
        bool ahead; // drawn ahead of need
    };
    int gridId(const TileGrid& grid) const;
    // A spare tile to draw into, or a new one (on the drawing threads).
    QImage freshTile();
    // Keeps a tile let go of as a spare while the budget holds it, else frees it.
    void spare(QImage image);
    // `shown`: the frame it counts as last shown in.
    void insert(const Key& key, QImage image, quint64 shown);
    void evict();

    qint64 budget_;
    qint64 bytes_ = 0;
    int drawn_ = 0;
    quint64 frame_ = 0;
    TileGrid grid_;
    int gridId_ = -1;
    struct KeptGrid {
        TileGrid grid;
        int id = 0;
        int tiles = 0;
    };
    std::vector<KeptGrid> grids_; // the grids with tiles kept
    int nextGridId_ = 0;
    QHash<Key, Entry> tiles_;
    QHash<QPoint, bool> queued_; // cells of the current grid queued or being drawn
    std::atomic<int> epoch_ = 0; // counts grid changes; work of an older epoch is dropped
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<Finished> finished_;
    std::vector<QImage> spares_; // under the mutex
    int running_ = 0; // tiles being drawn, under the mutex
    // Tiles above kAheadPriority queued or being drawn: counted by the work handed to the pool,
    // until it is done or dropped.
    std::shared_ptr<std::atomic<int>> needed_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<unsigned> neededAsked_ = 0; // such tiles asked for so far
    std::function<void(QPoint cell)> finishedHook_;
    QThreadPool pool_;
};

} // namespace ql
