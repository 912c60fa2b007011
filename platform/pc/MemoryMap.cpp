// The loader's memory map read: plain arithmetic on its entries, so it is
// tested on the host too.
#include <algorithm>

#include "platform/pc/Memory.h"

namespace Pc::Memory {
namespace {

constexpr uint64_t FourGiB = 1ull << 32;

// A usable region of the map, as [base, end).
struct Range {
    uint64_t base, end;
};
constexpr int MaxRanges = 128;

// The bytes the ranges cover, each counted once: a firmware may list a
// region twice or let two overlap.
uint64_t CoveredBytes(Range* ranges, int count) {
    for (int i = 1; i < count; ++i) {
        const Range r = ranges[i];
        int j = i;
        for (; j > 0 && ranges[j - 1].base > r.base; --j) ranges[j] = ranges[j - 1];
        ranges[j] = r;
    }
    uint64_t total = 0, coveredTo = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t from = std::max(ranges[i].base, coveredTo);
        if (ranges[i].end > from) total += ranges[i].end - from;
        coveredTo = std::max(coveredTo, ranges[i].end);
    }
    return total;
}

} // namespace

MapSummary SummarizeMap(const uint8_t* map, uint32_t length, uint64_t address) {
    MapSummary summary;
    Range ranges[MaxRanges];
    int count = 0;
    uint64_t overflow = 0;
    uint64_t at = 0;
    // Each entry starts with the size of the rest of it.
    while (at + sizeof(Multiboot::MapEntry) <= length) {
        const auto* e = reinterpret_cast<const Multiboot::MapEntry*>(map + at);
        at += uint64_t{e->size} + 4;
        if (e->type != Multiboot::Usable || e->length == 0) continue;
        const uint64_t end = e->base + e->length < e->base ? ~0ull : e->base + e->length;
        // Below 4 GiB the RAM ends where the devices' registers begin.
        if (e->base < FourGiB) summary.lowRamEnd = std::max(summary.lowRamEnd, std::min(end, FourGiB));
        if (e->base <= address && end > address) summary.regionEndAt = end;
        if (count < MaxRanges) {
            ranges[count++] = Range{e->base, end};
        } else {
            overflow += end - e->base; // a map this long is not expected: the rest counted as given
        }
    }
    summary.usableBytes = CoveredBytes(ranges, count) + overflow;
    return summary;
}

} // namespace Pc::Memory
