// A boundary-tag allocator: every chunk starts with the previous chunk's
// size and its own, so a freed chunk merges with free neighbours at once
// and free chunks never sit side by side. Free chunks sit in bins by powers
// of two; a request takes the first chunk that fits from the smallest bin
// that can hold it, and splits off what it does not need.
#include "Heap.h"

namespace Pc {

namespace {
constexpr uint32_t InUse = 1;
constexpr uint32_t PrevInUse = 2; // the chunk before this one is in use
constexpr uint32_t SizeMask = ~15u;
constexpr uint32_t HeaderBytes = 8;
constexpr uint32_t MinChunk = 32;

int BinOf(uint32_t size) { return 31 - __builtin_clz(size); }
} // namespace

struct Heap::Chunk {
    uint32_t prevSize; // valid only while the previous chunk is free
    uint32_t sizeAndFlags;
    // Only while free:
    Chunk* next;
    Chunk* prev;

    uint32_t Size() const { return sizeAndFlags & SizeMask; }
    bool Used() const { return sizeAndFlags & InUse; }
    bool PrevUsed() const { return sizeAndFlags & PrevInUse; }
    Chunk* After() const {
        return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(this) + Size());
    }
    Chunk* Before() const { return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(this) - prevSize); }
    void* Payload() { return reinterpret_cast<uint8_t*>(this) + HeaderBytes; }
    static Chunk* Of(const void* p) { return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(p) - HeaderBytes); }
};

void Heap::Link(Chunk* c) {
    const int b = BinOf(c->Size());
    c->prev = nullptr;
    c->next = bins_[b];
    if (bins_[b]) bins_[b]->prev = c;
    bins_[b] = c;
    freeBytes_ += c->Size();
}

void Heap::Unlink(Chunk* c) {
    const int b = BinOf(c->Size());
    if (c->prev) c->prev->next = c->next;
    else bins_[b] = c->next;
    if (c->next) c->next->prev = c->prev;
    freeBytes_ -= c->Size();
}

// Makes c a free chunk of the given size (its previous chunk is in use, as
// free chunks never sit side by side) and tells the next chunk.
void Heap::MakeFree(Chunk* c, uint32_t size) {
    c->sizeAndFlags = size | PrevInUse;
    Chunk* after = c->After();
    after->prevSize = size;
    after->sizeAndFlags &= ~PrevInUse;
    Link(c);
}

// Takes c (already unlinked) into use with the given size; the rest, when
// worth a chunk, goes back to the bins.
void Heap::TakeInUse(Chunk* c, uint32_t size) {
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

void Heap::Initialize(uintptr_t start, uintptr_t end) {
    // Chunk headers sit 8 bytes below a 16-byte boundary, so payloads align.
    const uintptr_t base = ((start + HeaderBytes + Alignment - 1) & ~uintptr_t{Alignment - 1}) - HeaderBytes;
    uintptr_t top = ((end - HeaderBytes) & ~uintptr_t{Alignment - 1}) - HeaderBytes;
    if (top - base > 0x7FFFFFF0u) top = base + 0x7FFFFFF0u; // sizes are 32-bit
    first_ = reinterpret_cast<Chunk*>(base);
    last_ = reinterpret_cast<Chunk*>(top);
    last_->sizeAndFlags = InUse;
    first_->prevSize = 0;
    MakeFree(first_, static_cast<uint32_t>(top - base));
}

void* Heap::Allocate(std::size_t bytes) {
    if (bytes > 0x7FFF0000u) return nullptr;
    uint32_t size = (static_cast<uint32_t>(bytes) + HeaderBytes + Alignment - 1) & ~uint32_t{Alignment - 1};
    if (size < MinChunk) size = MinChunk;
    for (int b = BinOf(size); b < BinCount; ++b) {
        for (Chunk* c = bins_[b]; c; c = c->next) {
            if (c->Size() < size) continue;
            Unlink(c);
            TakeInUse(c, size);
            return c->Payload();
        }
    }
    return nullptr;
}

void* Heap::AllocateAligned(std::size_t alignment, std::size_t bytes) {
    if (alignment <= Alignment) return Allocate(bytes);
    if (alignment > 0x10000000u || bytes > 0x7FFF0000u - alignment) return nullptr;
    // Room for the alignment and for a free chunk in front of it.
    auto* p = static_cast<uint8_t*>(Allocate(bytes + alignment + MinChunk));
    if (!p) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    if ((at & (alignment - 1)) == 0) return p;
    uintptr_t aligned = (at + MinChunk + alignment - 1) & ~uintptr_t{alignment - 1};
    Chunk* c = Chunk::Of(p);
    Chunk* moved = Chunk::Of(reinterpret_cast<void*>(aligned));
    const uint32_t front = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(moved) - reinterpret_cast<uintptr_t>(c));
    const uint32_t rest = c->Size() - front;
    // The front part is freed: on its own, or joined to a free chunk before.
    moved->sizeAndFlags = rest | InUse;
    if (c->PrevUsed()) {
        MakeFree(c, front);
    } else {
        Chunk* before = c->Before();
        Unlink(before);
        MakeFree(before, before->Size() + front);
    }
    return moved->Payload();
}

void Heap::Release(void* p) {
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

std::size_t Heap::UsableSize(const void* p) const { return Chunk::Of(p)->Size() - HeaderBytes; }

bool Heap::Consistent() const {
    // Every chunk from the first to the sentinel: sizes add up, flags agree
    // with the neighbours, no two free chunks touch.
    std::size_t free = 0, freeChunks = 0;
    bool prevUsed = true;
    for (const Chunk* c = first_; c != last_; c = c->After()) {
        if (c->Size() < MinChunk || c->Size() % Alignment) return false;
        if (reinterpret_cast<uintptr_t>(c->After()) > reinterpret_cast<uintptr_t>(last_)) return false;
        if (c->PrevUsed() != prevUsed) return false;
        if (!c->Used()) {
            if (!prevUsed) return false;
            if (c->After()->prevSize != c->Size()) return false;
            free += c->Size();
            ++freeChunks;
        }
        prevUsed = c->Used();
    }
    if (last_->PrevUsed() != prevUsed) return false;
    // The bins hold exactly the free chunks, each in its own bin.
    std::size_t binned = 0, binnedBytes = 0;
    for (int b = 0; b < BinCount; ++b) {
        for (const Chunk* c = bins_[b]; c; c = c->next) {
            if (c->Used() || BinOf(c->Size()) != b) return false;
            if (c->next && c->next->prev != c) return false;
            ++binned;
            binnedBytes += c->Size();
        }
    }
    return binned == freeChunks && binnedBytes == free && free == freeBytes_;
}

Heap& KernelHeap() {
    static Heap heap; // constant-initialised: ready before any constructor runs
    return heap;
}

} // namespace Pc
