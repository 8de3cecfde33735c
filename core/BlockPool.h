#pragma once

#include <cstddef>
#include <mutex>

namespace ql {

// Room for blocks of one size, taken from chunks of 2 MB that the kernel is asked to back with
// huge pages. Memory touched for the first time costs a page fault per 4 KB page, and an edit of
// thousands of layers writes megabytes that nothing has used before (the versions its undo step
// keeps hold on to the old ones): in a huge page, one fault covers a whole chunk.
//
// A released block is kept for the next one asked for, in the chunk it came from; a chunk whose
// blocks are all released goes back to the system, except one kept for the next blocks. Blocks
// may be asked for and released on any thread.
class BlockPool {
public:
    static constexpr size_t kChunkBytes = size_t(2) << 20;

    // `blockSize` at most kChunkBytes / 4; blocks are aligned to 64 bytes.
    explicit BlockPool(size_t blockSize);
    // Every block must have been released.
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Throws std::bad_alloc when the system has no room.
    void* allocate();
    void release(void* block) noexcept;
    // Makes room for `count` more blocks before they are asked for, the chunks that lack made on
    // several threads: the first write to a chunk waits for the system to clear its memory, which
    // for an edit of many layers takes longer than everything else it does on one thread.
    // Throws std::bad_alloc when the system has no room.
    void reserve(size_t count);

    size_t blockSize() const { return blockSize_; }
    size_t blocksPerChunk() const { return perChunk_; }
    // Chunks held (with blocks in use, or kept empty) and blocks in use.
    size_t chunkCount() const;
    size_t blocksInUse() const;

private:
    struct Chunk;
    Chunk* newChunk() const; // mapped, its head written
    Chunk* placeChunk(void* room) const; // its head written in mapped room
    void link(Chunk* chunk);
    void unlink(Chunk* chunk);
    void freeChunk(Chunk* chunk);

    size_t blockSize_;
    size_t perChunk_;
    mutable std::mutex mutex_;
    Chunk* open_ = nullptr; // chunks with room, the last opened first
    Chunk* spare_ = nullptr; // an empty chunk kept for the next blocks (also in `open_`)
    size_t chunks_ = 0;
    size_t inUse_ = 0;
};

} // namespace ql
