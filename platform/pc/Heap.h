// The kernel heap: one region of memory handed out in chunks. Portable (the
// host's unit tests run it over a buffer); the C library's malloc family in
// Runtime.cpp wraps the kernel's one heap with interrupts held off.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Pc {

class Heap {
public:
    static constexpr std::size_t Alignment = 16;

    // Gives the heap its memory; before any allocation.
    void Initialize(uintptr_t start, uintptr_t end);
    // nullptr when no free chunk is large enough.
    void* Allocate(std::size_t bytes);
    // alignment: a power of two.
    void* AllocateAligned(std::size_t alignment, std::size_t bytes);
    void Release(void* p);
    // What the chunk behind p can hold (at least what was asked).
    std::size_t UsableSize(const void* p) const;
    std::size_t FreeBytes() const { return freeBytes_; }
    // Walks every chunk and bin; false when any rule is broken (for tests).
    bool Consistent() const;

private:
    struct Chunk;
    static constexpr int BinCount = 32;
    void Link(Chunk* c);
    void Unlink(Chunk* c);
    void MakeFree(Chunk* c, uint32_t size);
    void TakeInUse(Chunk* c, uint32_t size);

    Chunk* bins_[BinCount] = {};
    Chunk* first_ = nullptr;
    Chunk* last_ = nullptr; // the sentinel: size 0, always in use
    std::size_t freeBytes_ = 0;
};

// The kernel's heap.
Heap& KernelHeap();

} // namespace Pc
