// The PC kernel's heap over a plain buffer: alignment, no overlap, merging
// on free, running out, and the chunk rules after every step of a long
// random mix of requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/pc/Heap.h"

namespace {

struct Arena {
    explicit Arena(std::size_t bytes) : memory(bytes + 64) {
        const auto start = reinterpret_cast<uintptr_t>(memory.data());
        heap.Initialize(start + 3, start + 3 + bytes); // deliberately unaligned edges
        whole = heap.FreeBytes();
    }
    std::vector<uint8_t> memory;
    Pc::Heap heap;
    std::size_t whole = 0;
};

TEST(PcHeap, RandomMixKeepsEveryRuleAndGivesEverythingBack) {
    Arena arena(1 << 20);
    Pc::Heap& heap = arena.heap;
    std::map<uint8_t*, std::pair<std::size_t, uint8_t>> live; // pointer -> size, fill byte
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int step = 0; step < 20000; ++step) {
        const uint32_t r = next();
        if (live.empty() || r % 3 != 0) {
            const std::size_t size = (r >> 8) % 5 == 0 ? (r >> 12) % 40000 : (r >> 12) % 200;
            const std::size_t alignment = (r >> 4) % 7 == 0 ? std::size_t{64} << ((r >> 20) % 5) : 0;
            auto* p = static_cast<uint8_t*>(alignment ? heap.AllocateAligned(alignment, size) : heap.Allocate(size));
            if (!p) continue; // full: fine, as long as the rules hold
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % (alignment ? alignment : Pc::Heap::Alignment), 0u);
            ASSERT_GE(heap.UsableSize(p), size);
            const auto fill = static_cast<uint8_t>(step);
            std::memset(p, fill, size);
            live[p] = {size, fill};
        } else {
            auto it = live.begin();
            std::advance(it, static_cast<long>((r >> 8) % live.size()));
            // Nobody wrote over this block while it was live.
            for (std::size_t i = 0; i < it->second.first; ++i) ASSERT_EQ(it->first[i], it->second.second);
            heap.Release(it->first);
            live.erase(it);
        }
        ASSERT_TRUE(heap.Consistent()) << "after step " << step;
    }
    for (auto& [p, info] : live) heap.Release(p);
    EXPECT_TRUE(heap.Consistent());
    EXPECT_EQ(heap.FreeBytes(), arena.whole); // merged back into one chunk
    EXPECT_NE(heap.Allocate(arena.whole - 64), nullptr);
}

TEST(PcHeap, RunsOutCleanlyAndRefusesAbsurdSizes) {
    Arena arena(64 * 1024);
    Pc::Heap& heap = arena.heap;
    EXPECT_EQ(heap.Allocate(1 << 20), nullptr);
    EXPECT_EQ(heap.Allocate(static_cast<std::size_t>(-1)), nullptr);
    EXPECT_EQ(heap.AllocateAligned(4096, static_cast<std::size_t>(-1) - 100), nullptr);
    std::vector<void*> blocks;
    while (void* p = heap.Allocate(1000)) blocks.push_back(p);
    EXPECT_GT(blocks.size(), 50u);
    EXPECT_TRUE(heap.Consistent());
    for (std::size_t i = 0; i < blocks.size(); i += 2) heap.Release(blocks[i]);
    EXPECT_EQ(heap.Allocate(3000), nullptr); // freed space is in pieces of ~1 KB
    for (std::size_t i = 1; i < blocks.size(); i += 2) heap.Release(blocks[i]);
    EXPECT_TRUE(heap.Consistent());
    EXPECT_EQ(heap.FreeBytes(), arena.whole);
}

} // namespace
