// The C library calls that the compiler's C++ runtime (libstdc++, libgcc)
// makes, for a kernel that has no C library: memory and string basics, the
// unwinder's lookup of the kernel's frame tables, the exception globals of
// a machine with one thread, and what to do when all is lost.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>
#include <exception>

#include "platform/pc/Heap.h"
#include "platform/pc/Io.h"
#include "platform/pc/Pc.h"
#include "platform/pc/Runtime.h"

extern "C" {
extern char __kernel_start[];
extern char __kernel_end[];
extern char __eh_frame_hdr_start[];

// One thread: the library may skip its atomic reference counting.
char __libc_single_threaded = 1;
void* __dso_handle = nullptr;
int errno_value = 0;

int* __errno_location() { return &errno_value; }

void* memcpy(void* dst, const void* src, std::size_t n) {
    void* d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void* memmove(void* dst, const void* src, std::size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    if (d == s || n == 0) return dst;
    if (d < s || d >= s + n) return memcpy(dst, src, n);
    // Overlapping with the destination above: copy from the end down.
    d += n - 1;
    s += n - 1;
    asm volatile("std; rep movsb; cld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dst;
}

void* memset(void* dst, int value, std::size_t n) {
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return dst;
}

int memcmp(const void* a, const void* b, std::size_t n) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* p, int c, std::size_t n) {
    auto* s = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(s + i);
    }
    return nullptr;
}

std::size_t strlen(const char* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, std::size_t n) {
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
        if (!*a) return 0;
    }
    return 0;
}

char* strchr(const char* s, int c) {
    for (;; ++s) {
        if (*s == static_cast<char>(c)) return const_cast<char*>(s);
        if (!*s) return nullptr;
    }
}

// Messages are not translated.
char* gettext(const char* message) { return const_cast<char*>(message); }
char* dgettext(const char*, const char* message) { return const_cast<char*>(message); }

// One thread: there is nothing to lock.
int pthread_mutex_lock(void*) { return 0; }
int pthread_mutex_unlock(void*) { return 0; }

// Static objects are never destroyed: the machine ends by power-off or reset.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
int atexit(void (*)()) { return 0; }

[[noreturn]] void abort() {
    const char* lines[] = {"The kernel aborted.", "The machine has been halted."};
    Pc::ShowPanic(lines, 2);
}

// The unwinder asks which object holds a code address and where its frame
// table is: there is one object, the kernel.
int _dl_find_object(void* pc, struct dl_find_object* result) {
    auto* address = static_cast<char*>(pc);
    if (address < __kernel_start || address >= __kernel_end) return -1;
    memset(result, 0, sizeof *result);
    result->dlfo_map_start = __kernel_start;
    result->dlfo_map_end = __kernel_end;
    result->dlfo_eh_frame = __eh_frame_hdr_start;
    return 0;
}

// The exception globals, kept per thread by the library's own version
// (through thread-local storage this kernel does not set up).
struct EhGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};
EhGlobals ehGlobals;
void* __cxa_get_globals_fast() { return &ehGlobals; }
void* __cxa_get_globals() { return &ehGlobals; }

} // extern "C"

namespace {
// An exception that nothing catches, or a broken exception specification.
[[noreturn]] void Terminate() {
    const char* lines[] = {"The kernel called terminate: an exception was not caught.",
                           "The machine has been halted."};
    Pc::ShowPanic(lines, 2);
}
} // namespace

namespace Pc {
void InstallTerminateHandler() { std::set_terminate(Terminate); }
} // namespace Pc

// The library's default handler prints the exception's name through stdio
// and the demangler; this kernel has neither.
namespace __gnu_cxx {
void __verbose_terminate_handler() { Terminate(); }
} // namespace __gnu_cxx

// The C library's allocator, which the C++ runtime's operator new calls.
// An interrupt handler never allocates, but keeping them out costs little.
extern "C" {

void* malloc(std::size_t n) {
    Pc::InterruptGuard guard;
    return Pc::KernelHeap().Allocate(n);
}

void free(void* p) {
    if (!p) return;
    Pc::InterruptGuard guard;
    Pc::KernelHeap().Release(p);
}

void* calloc(std::size_t count, std::size_t size) {
    if (size && count > static_cast<std::size_t>(-1) / size) return nullptr;
    void* p = malloc(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void* realloc(void* p, std::size_t n) {
    if (!p) return malloc(n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    const std::size_t have = Pc::KernelHeap().UsableSize(p);
    if (n <= have) return p;
    void* q = malloc(n);
    if (!q) return nullptr;
    memcpy(q, p, have);
    free(p);
    return q;
}

void* aligned_alloc(std::size_t alignment, std::size_t n) {
    if (alignment == 0 || (alignment & (alignment - 1))) return nullptr;
    Pc::InterruptGuard guard;
    return Pc::KernelHeap().AllocateAligned(alignment, n);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
    void* p = aligned_alloc(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"
