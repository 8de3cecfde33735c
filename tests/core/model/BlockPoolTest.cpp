#include "core/BlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace ql;

namespace {

// Fills a block with a pattern of its own, so blocks handed out twice or overlapping show.
void stamp(void* block, size_t size, uint8_t mark)
{
    std::memset(block, mark, size);
}

bool stamped(const void* block, size_t size, uint8_t mark)
{
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != mark)
            return false;
    return true;
}

} // namespace

TEST(BlockPool, HandsOutSeparateBlocksAndReusesReleasedOnes)
{
    for (const size_t size : {size_t(1), size_t(100), size_t(33000), BlockPool::kChunkBytes / 4}) {
        SCOPED_TRACE(size);
        BlockPool pool(size);
        ASSERT_GE(pool.blockSize(), size);
        ASSERT_GE(pool.blocksPerChunk(), 3u);
        // More than two chunks' worth, each block written whole.
        const size_t count = std::min<size_t>(2 * pool.blocksPerChunk() + 3, 3000);
        std::vector<void*> blocks;
        for (size_t i = 0; i < count; ++i) {
            void* b = pool.allocate();
            ASSERT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
            stamp(b, pool.blockSize(), uint8_t(i));
            blocks.push_back(b);
        }
        EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), count);
        for (size_t i = 0; i < count; ++i)
            ASSERT_TRUE(stamped(blocks[i], pool.blockSize(), uint8_t(i))) << i;
        EXPECT_EQ(pool.blocksInUse(), count);
        const size_t chunks = pool.chunkCount();
        EXPECT_EQ(chunks, (count + pool.blocksPerChunk() - 1) / pool.blocksPerChunk());

        // A released block is the next one handed out, and no chunk is added for it.
        pool.release(blocks[1]);
        EXPECT_EQ(pool.allocate(), blocks[1]);
        EXPECT_EQ(pool.chunkCount(), chunks);

        // Released all: one chunk is kept for the next blocks, the rest go back.
        for (void* b : blocks)
            pool.release(b);
        EXPECT_EQ(pool.blocksInUse(), 0u);
        EXPECT_EQ(pool.chunkCount(), 1u);
        void* again = pool.allocate();
        EXPECT_EQ(pool.chunkCount(), 1u);
        pool.release(again);
    }
}

TEST(BlockPool, ReleasesFromOtherThreadsWhileAllocating)
{
    BlockPool pool(4000);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 600;
    std::vector<std::vector<void*>> handed(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) {
            void* b = pool.allocate();
            stamp(b, pool.blockSize(), uint8_t(t));
            handed[size_t(t)].push_back(b);
        }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&pool, &handed, t] {
            for (void* b : handed[size_t(t)]) {
                if (!stamped(b, pool.blockSize(), uint8_t(t)))
                    ADD_FAILURE() << "a block was changed while handed out";
                pool.release(b);
            }
        });
    // Meanwhile this thread takes blocks and gives them back.
    std::vector<void*> mine;
    for (int i = 0; i < kPerThread; ++i) {
        mine.push_back(pool.allocate());
        stamp(mine.back(), pool.blockSize(), 0xee);
    }
    for (std::thread& t : threads)
        t.join();
    for (void* b : mine) {
        EXPECT_TRUE(stamped(b, pool.blockSize(), 0xee));
        pool.release(b);
    }
    EXPECT_EQ(pool.blocksInUse(), 0u);
    EXPECT_EQ(pool.chunkCount(), 1u);
}

// Room made ahead covers the blocks asked for next, counting the room open chunks still have,
// and what it made goes back like any other chunk.
TEST(BlockPool, ReservedRoomServesTheNextBlocks)
{
    BlockPool pool(4000);
    const size_t per = pool.blocksPerChunk();
    struct Case {
        size_t held;   // blocks in use before the reservation
        size_t wanted; // blocks reserved, then asked for
    };
    for (const Case c : {Case{0, 0}, Case{0, 1}, Case{0, 3 * per}, Case{per / 2, per / 2}, Case{per / 2, 2 * per + 1}}) {
        SCOPED_TRACE(testing::Message() << c.held << " held, " << c.wanted << " wanted");
        std::vector<void*> blocks;
        for (size_t i = 0; i < c.held; ++i)
            blocks.push_back(pool.allocate());
        pool.reserve(c.wanted);
        const size_t chunks = pool.chunkCount();
        EXPECT_EQ(chunks * per >= c.held + c.wanted, true);
        // No more chunks than the blocks need (one empty chunk may be kept from before).
        EXPECT_LE(chunks, (c.held + c.wanted + per - 1) / per + 1);
        for (size_t i = 0; i < c.wanted; ++i) {
            blocks.push_back(pool.allocate());
            stamp(blocks.back(), pool.blockSize(), uint8_t(i));
        }
        EXPECT_EQ(pool.chunkCount(), chunks);
        EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
        for (size_t i = 0; i < c.wanted; ++i)
            ASSERT_TRUE(stamped(blocks[c.held + i], pool.blockSize(), uint8_t(i))) << i;
        for (void* b : blocks)
            pool.release(b);
        EXPECT_EQ(pool.blocksInUse(), 0u);
        EXPECT_EQ(pool.chunkCount(), std::min<size_t>(chunks, 1));
    }
}
