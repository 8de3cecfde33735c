#include "core/BlockPool.h"

#include "core/Parallel.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QL_BLOCKPOOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_BLOCKPOOL_ASAN 1
#endif
#endif

#ifdef QL_BLOCKPOOL_ASAN
#include <sanitizer/asan_interface.h>
#define QL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define QL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define QL_POISON(address, size) ((void)(address), (void)(size))
#define QL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace ql {

namespace {

constexpr size_t kAlign = 64;

size_t roundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

// A chunk of kChunkBytes aligned to its size, so a block finds its chunk from its address. With
// the address sanitizer it comes from the heap, whose blocks the leak checker reads for the
// pointers they hold (it does not read mapped memory).
void* mapChunk()
{
#ifdef QL_BLOCKPOOL_ASAN
    void* p = std::aligned_alloc(BlockPool::kChunkBytes, BlockPool::kChunkBytes);
    if (!p)
        throw std::bad_alloc();
    return p;
#else
    const size_t size = BlockPool::kChunkBytes;
    void* mapped = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + size - 1) & ~uintptr_t(size - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const uintptr_t end = start + 2 * size; end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* chunk = reinterpret_cast<void*>(aligned);
    // Where the system offers no huge pages this fails, and the chunk works in small ones.
    madvise(chunk, size, MADV_HUGEPAGE);
    return chunk;
#endif
}

void unmapChunk(void* chunk)
{
#ifdef QL_BLOCKPOOL_ASAN
    QL_UNPOISON(chunk, BlockPool::kChunkBytes);
    std::free(chunk);
#else
    munmap(chunk, BlockPool::kChunkBytes);
#endif
}

} // namespace

// The head of a chunk, at its start; the blocks follow, from `blocksAt`.
struct BlockPool::Chunk {
    Chunk* prev = nullptr;
    Chunk* next = nullptr;
    bool linked = false;
    uint32_t used = 0;     // blocks in use
    uint32_t touched = 0;  // blocks ever handed out: those past it were never written
    uint32_t released = 0; // entries of `freed`
    size_t blocksAt = 0;   // offset of the first block

    // The released blocks' places, the last released last: room for every block of the chunk
    // follows the head.
    uint32_t* freed() { return reinterpret_cast<uint32_t*>(this + 1); }
    char* block(size_t place, size_t size) { return reinterpret_cast<char*>(this) + blocksAt + place * size; }
};

BlockPool::BlockPool(size_t blockSize)
    : blockSize_(roundUp(blockSize == 0 ? 1 : blockSize, kAlign))
{
    assert(blockSize_ <= kChunkBytes / 4);
    // The head holds a place for every block; the blocks take what is left.
    size_t n = (kChunkBytes - sizeof(Chunk)) / (blockSize_ + sizeof(uint32_t));
    while (n > 0 && roundUp(sizeof(Chunk) + n * sizeof(uint32_t), kAlign) + n * blockSize_ > kChunkBytes)
        --n;
    perChunk_ = n;
}

BlockPool::~BlockPool()
{
    assert(inUse_ == 0);
    while (open_) {
        Chunk* c = open_;
        unlink(c);
        freeChunk(c);
    }
}

BlockPool::Chunk* BlockPool::newChunk() const
{
    return placeChunk(mapChunk());
}

BlockPool::Chunk* BlockPool::placeChunk(void* room) const
{
    auto* c = new (room) Chunk();
    c->blocksAt = roundUp(sizeof(Chunk) + perChunk_ * sizeof(uint32_t), kAlign);
    QL_POISON(c->block(0, blockSize_), perChunk_ * blockSize_);
    return c;
}

void BlockPool::reserve(size_t count)
{
    size_t missing = 0;
    {
        const std::lock_guard lock(mutex_);
        size_t room = 0;
        for (Chunk* c = open_; c && room < count; c = c->next)
            room += perChunk_ - c->used;
        if (room >= count)
            return;
        missing = (count - room + perChunk_ - 1) / perChunk_;
    }
    // Mapped here (each map waits for the others' first writes), then first written outside
    // the lock, each on a thread of its own where there are several; blocks go on being handed
    // out from the chunks already open meanwhile.
    std::vector<void*> rooms;
    rooms.reserve(missing);
    try {
        for (size_t i = 0; i < missing; ++i)
            rooms.push_back(mapChunk());
    } catch (...) {
        for (void* room : rooms)
            unmapChunk(room);
        throw;
    }
    std::vector<Chunk*> made(missing, nullptr);
    parallelFor(int(missing), [&](int i) { made[size_t(i)] = placeChunk(rooms[size_t(i)]); });
    const std::lock_guard lock(mutex_);
    for (Chunk* c : made) {
        ++chunks_;
        link(c);
    }
}

void BlockPool::freeChunk(Chunk* chunk)
{
    chunk->~Chunk();
    unmapChunk(chunk);
    --chunks_;
}

void BlockPool::link(Chunk* chunk)
{
    chunk->prev = nullptr;
    chunk->next = open_;
    if (open_)
        open_->prev = chunk;
    open_ = chunk;
    chunk->linked = true;
}

void BlockPool::unlink(Chunk* chunk)
{
    if (chunk->prev)
        chunk->prev->next = chunk->next;
    else
        open_ = chunk->next;
    if (chunk->next)
        chunk->next->prev = chunk->prev;
    chunk->prev = chunk->next = nullptr;
    chunk->linked = false;
}

void* BlockPool::allocate()
{
    char* out = nullptr;
    {
        const std::lock_guard lock(mutex_);
        Chunk* c = open_;
        if (!c) {
            c = newChunk();
            ++chunks_;
            link(c);
        }
        if (c == spare_)
            spare_ = nullptr;
        const uint32_t place = c->released > 0 ? c->freed()[--c->released] : c->touched++;
        ++c->used;
        ++inUse_;
        if (c->used == perChunk_)
            unlink(c);
        out = c->block(place, blockSize_);
    }
    QL_UNPOISON(out, blockSize_);
    return out;
}

void BlockPool::release(void* block) noexcept
{
    if (!block)
        return;
    QL_POISON(block, blockSize_);
    auto* c = reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kChunkBytes - 1));
    const size_t place = (static_cast<char*>(block) - c->block(0, blockSize_)) / blockSize_;
    const std::lock_guard lock(mutex_);
    assert(place < perChunk_ && c->used > 0);
    c->freed()[c->released++] = uint32_t(place);
    --c->used;
    --inUse_;
    if (!c->linked)
        link(c);
    if (c->used > 0)
        return;
    if (!spare_) {
        spare_ = c;
        return;
    }
    unlink(c);
    freeChunk(c);
}

size_t BlockPool::chunkCount() const
{
    const std::lock_guard lock(mutex_);
    return chunks_;
}

size_t BlockPool::blocksInUse() const
{
    const std::lock_guard lock(mutex_);
    return inUse_;
}

} // namespace ql
