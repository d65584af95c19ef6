// An LD_PRELOAD shim that counts heap allocations made through malloc,
// calloc and realloc (operator new ends in malloc). Run the interpreter with
// PYTHONMALLOC=malloc so that Python objects are counted too.
#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

__attribute__((visibility("default"))) unsigned long long quorvels_heap_allocations();
__attribute__((visibility("default"))) void* malloc(std::size_t size);
__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size);
__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size);
}

namespace {
std::atomic<unsigned long long> allocations{0};
}

unsigned long long quorvels_heap_allocations() { return allocations.load(std::memory_order_relaxed); }

void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
