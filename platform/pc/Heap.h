// The kernel heap: one region of memory handed out by malloc and friends.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Pc::Heap {

// Gives the allocator its memory; called once, before any allocation.
void Initialize(uintptr_t start, uintptr_t end);
std::size_t FreeBytes();

} // namespace Pc::Heap
