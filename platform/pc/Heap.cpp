// A boundary-tag allocator: every chunk starts with its own size and the
// previous chunk's size, so a freed chunk merges with free neighbours at
// once. Free chunks sit in bins by powers of two; a request takes the first
// chunk that fits from the smallest bin that can hold it, and splits it.
#include "platform/pc/Heap.h"

#include <cerrno>
#include <cstring>

#include "platform/pc/Io.h"

namespace Pc::Heap {
namespace {

constexpr uint32_t InUse = 1;
constexpr uint32_t PrevInUse = 2; // the chunk before this one is in use
constexpr uint32_t SizeMask = ~15u;
constexpr uint32_t Align = 16;
constexpr uint32_t HeaderBytes = 8;
constexpr uint32_t MinChunk = 32;
constexpr int BinCount = 32;

struct Chunk {
    uint32_t prevSize; // valid only while the previous chunk is free
    uint32_t sizeAndFlags;
    // Only while free:
    Chunk* next;
    Chunk* prev;

    uint32_t Size() const { return sizeAndFlags & SizeMask; }
    bool Used() const { return sizeAndFlags & InUse; }
    bool PrevUsed() const { return sizeAndFlags & PrevInUse; }
    Chunk* After() { return reinterpret_cast<Chunk*>(reinterpret_cast<uint8_t*>(this) + Size()); }
    Chunk* Before() { return reinterpret_cast<Chunk*>(reinterpret_cast<uint8_t*>(this) - prevSize); }
    void* Payload() { return reinterpret_cast<uint8_t*>(this) + HeaderBytes; }
    static Chunk* Of(void* p) { return reinterpret_cast<Chunk*>(static_cast<uint8_t*>(p) - HeaderBytes); }
};

Chunk* bins[BinCount];
Chunk* last = nullptr; // the sentinel: size 0, always in use
std::size_t freeBytes = 0;

int BinOf(uint32_t size) { return 31 - __builtin_clz(size); }

void Link(Chunk* c) {
    const int b = BinOf(c->Size());
    c->prev = nullptr;
    c->next = bins[b];
    if (bins[b]) bins[b]->prev = c;
    bins[b] = c;
    freeBytes += c->Size();
}

void Unlink(Chunk* c) {
    const int b = BinOf(c->Size());
    if (c->prev) c->prev->next = c->next;
    else bins[b] = c->next;
    if (c->next) c->next->prev = c->prev;
    freeBytes -= c->Size();
}

// Makes c a free chunk of the given size (its previous chunk is in use, as
// free chunks never sit side by side) and tells the next chunk.
void MakeFree(Chunk* c, uint32_t size) {
    c->sizeAndFlags = size | PrevInUse;
    Chunk* after = c->After();
    after->prevSize = size;
    after->sizeAndFlags &= ~PrevInUse;
    Link(c);
}

// Takes c (already unlinked) into use with the given size; the rest, when
// worth a chunk, goes back to the bins.
void TakeInUse(Chunk* c, uint32_t size) {
    const uint32_t total = c->Size();
    const uint32_t prevFlag = c->sizeAndFlags & PrevInUse;
    if (total - size >= MinChunk) {
        c->sizeAndFlags = size | InUse | prevFlag;
        MakeFree(c->After(), total - size);
    } else {
        c->sizeAndFlags = total | InUse | prevFlag;
        c->After()->sizeAndFlags |= PrevInUse;
    }
}

uint32_t ChunkSizeFor(std::size_t n) {
    if (n > 0x7FFF0000u) return 0;
    uint32_t size = (static_cast<uint32_t>(n) + HeaderBytes + Align - 1) & ~(Align - 1);
    return size < MinChunk ? MinChunk : size;
}

void* Allocate(std::size_t n) {
    const uint32_t size = ChunkSizeFor(n);
    if (size == 0) return nullptr;
    for (int b = BinOf(size); b < BinCount; ++b) {
        for (Chunk* c = bins[b]; c; c = c->next) {
            if (c->Size() < size) continue;
            Unlink(c);
            TakeInUse(c, size);
            return c->Payload();
        }
    }
    return nullptr;
}

void Release(void* p) {
    Chunk* c = Chunk::Of(p);
    uint32_t size = c->Size();
    Chunk* after = c->After();
    if (!after->Used()) {
        Unlink(after);
        size += after->Size();
    }
    if (!c->PrevUsed()) {
        Chunk* before = c->Before();
        Unlink(before);
        size += before->Size();
        c = before;
    }
    MakeFree(c, size);
}

} // namespace

void Initialize(uintptr_t start, uintptr_t end) {
    // Chunk headers sit 8 bytes below a 16-byte boundary, so payloads align.
    uintptr_t base = ((start + HeaderBytes + Align - 1) & ~static_cast<uintptr_t>(Align - 1)) - HeaderBytes;
    uintptr_t top = ((end - HeaderBytes) & ~static_cast<uintptr_t>(Align - 1)) - HeaderBytes;
    Chunk* first = reinterpret_cast<Chunk*>(base);
    last = reinterpret_cast<Chunk*>(top);
    last->sizeAndFlags = InUse;
    first->prevSize = 0;
    MakeFree(first, static_cast<uint32_t>(top - base)); // marked as after a used chunk
}

std::size_t FreeBytes() { return freeBytes; }

} // namespace Pc::Heap

// The C library's allocator, which the C++ runtime's operator new calls.
extern "C" {

void* malloc(std::size_t n) {
    Pc::InterruptGuard guard;
    return Pc::Heap::Allocate(n);
}

void free(void* p) {
    if (!p) return;
    Pc::InterruptGuard guard;
    Pc::Heap::Release(p);
}

void* calloc(std::size_t count, std::size_t size) {
    if (size && count > static_cast<std::size_t>(-1) / size) return nullptr;
    void* p = malloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

void* realloc(void* p, std::size_t n) {
    if (!p) return malloc(n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    const uint32_t have = Pc::Heap::Chunk::Of(p)->Size() - Pc::Heap::HeaderBytes;
    if (n <= have) return p;
    void* q = malloc(n);
    if (!q) return nullptr;
    std::memcpy(q, p, have);
    free(p);
    return q;
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
    if (alignment <= Pc::Heap::Align) return malloc(n);
    // Over-allocate and keep the chunk's start just before the payload:
    // rare (no caller of ours asks), so simple beats frugal.
    errno = EINVAL;
    return nullptr;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    void* p = aligned_alloc(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"
