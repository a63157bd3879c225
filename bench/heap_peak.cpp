// Counting wrappers around glibc's allocator: a definition in the program
// takes the place of the C library's for every library it loads. Sizes are
// the blocks' usable sizes, so that a free subtracts what its malloc added.
#include "heap_peak.hpp"

#include <errno.h>
#include <malloc.h>

#include <atomic>

extern "C" {
// glibc's own entry points. The wrappers below have to call these, since calling malloc() or
// free() by name would lead back into the wrappers.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Constant-initialized, so they are valid for allocations made before any constructor has run.
// g_in_use is not touched by a reset; each reset only records it as a new base.
std::atomic<long long> g_in_use(0);
std::atomic<long long> g_peak(0);
std::atomic<long long> g_base(0);
std::atomic<long long> g_inner_peak(0);
std::atomic<long long> g_inner_base(0);

// A failed exchange loads the current peak into seen, so the loop ends once this thread's value is
// stored or another thread has stored a higher one.
void lift_peak(std::atomic<long long>& peak, long long now) {
    long long seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

void* counted(void* block) {
    if (block == 0) return 0;
    // fetch_add() returns the total before the addition, hence the size is added once more to get
    // the total after it.
    const long long now = g_in_use.fetch_add(static_cast<long long>(malloc_usable_size(block))) +
                          static_cast<long long>(malloc_usable_size(block));
    lift_peak(g_peak, now);
    lift_peak(g_inner_peak, now);
    return block;
}

void uncount(void* block) {
    if (block != 0) g_in_use.fetch_sub(static_cast<long long>(malloc_usable_size(block)));
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }

void* realloc(void* block, size_t size) {
    // Before the call, because the old block may be gone afterwards and its size unreadable.
    uncount(block);
    void* moved = __libc_realloc(block, size);
    if (moved == 0 && size != 0) return counted(block);  // the old block stays
    return counted(moved);
}

void free(void* block) {
    uncount(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
// Goes through the memalign() above, which already counts the block; counting here would add it
// twice.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = memalign(alignment, size);
    if (block == 0) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"

namespace bench {

void heap_peak_reset() {
    const long long now = g_in_use.load();
    g_base.store(now);
    g_peak.store(now);
}

// With 100 KiB in use at the reset and at most 340 since, the result is 240 KiB.
size_t heap_peak_above_reset() {
    const long long above = g_peak.load() - g_base.load();
    return above > 0 ? static_cast<size_t>(above) : 0;
}

size_t heap_in_use() {
    const long long now = g_in_use.load();
    return now > 0 ? static_cast<size_t>(now) : 0;
}

// Leaves the outer base and peak alone, so a workload can call it in the middle of a run.
void heap_inner_peak_reset() {
    const long long now = g_in_use.load();
    g_inner_base.store(now);
    g_inner_peak.store(now);
}

size_t heap_inner_peak_above_reset() {
    const long long above = g_inner_peak.load() - g_inner_base.load();
    return above > 0 ? static_cast<size_t>(above) : 0;
}

}  // namespace bench
