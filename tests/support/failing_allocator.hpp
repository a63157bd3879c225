// Replaces the program's operator new and delete with ones that fail on
// demand, to show what a failed allocation does. Include this header in
// exactly one source file of a test program: it defines the replacement
// functions, and a replacement cannot come from a library that every test
// program links.
//
// While a FailingAllocations object is armed, allocations of the chosen forms
// are counted (the first kKeptSizes with their sizes), and the one with index
// fail_at fails: the throwing forms throw std::bad_alloc, the nothrow forms
// give nullptr. Blocks not yet deleted are counted all the time.
#ifndef PAKTON_TEST_FAILING_ALLOCATOR_HPP
#define PAKTON_TEST_FAILING_ALLOCATOR_HPP

#include <stddef.h>
#include <stdlib.h>

#include <atomic>
#include <new>
#include <optional>
#include <string>

#include "sweep.hpp"

namespace pakton_test {

class FailingAllocations {
public:
    enum class Forms {
        kAll,            // every operator new
        kNothrowArrays,  // only new (std::nothrow) T[]
    };
    static constexpr size_t kKeptSizes = 4096;

    // fail_at -1: nothing fails, allocations are only counted.
    explicit FailingAllocations(long fail_at, Forms forms = Forms::kAll) {
        count_.store(0);
        fired_.store(false);
        countdown_.store(fail_at);
        forms_.store(forms);
        armed_.store(true);
    }
    ~FailingAllocations() { stop(); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Ends counting and failing before the object goes.
    void stop() {
        armed_.store(false);
        countdown_.store(-1);
    }
    // Allocations counted while armed.
    size_t count() const { return count_.load(); }
    // Whether the chosen allocation failed.
    bool fired() const { return fired_.load(); }
    // Allocations that were still to succeed before one fails; -1 once one
    // has failed (or when none was to fail). Read it before stop().
    long remaining() const { return countdown_.load(); }
    // The size asked for by counted allocation i (i < kKeptSizes).
    static size_t size_of(size_t i) { return sizes_[i]; }
    // Whether counted allocation i (i < kKeptSizes) was a new (std::nothrow) T[].
    static bool nothrow_array_of(size_t i) { return nothrow_arrays_[i]; }
    // Blocks from operator new not yet deleted.
    static long live() { return live_.load(); }

    // The replacement functions' work.
    static void* allocate(size_t size, bool array, bool nothrow) {
        if (armed_.load() && (forms_.load() == Forms::kAll || (array && nothrow))) {
            const size_t i = count_.fetch_add(1);
            if (i < kKeptSizes) {
                sizes_[i] = size;
                nothrow_arrays_[i] = nothrow && array;
            }
            if (countdown_.load() >= 0 && countdown_.fetch_sub(1) == 0) {
                fired_.store(true);
                if (nothrow) return nullptr;
                throw std::bad_alloc();
            }
        }
        void* p = malloc(size == 0 ? 1 : size);
        if (p == nullptr) {
            if (nothrow) return nullptr;
            throw std::bad_alloc();
        }
        live_.fetch_add(1);
        return p;
    }
    static void release(void* p) noexcept {
        if (p == nullptr) return;
        live_.fetch_sub(1);
        free(p);
    }

private:
    static inline std::atomic<bool> armed_{false};
    static inline std::atomic<Forms> forms_{Forms::kAll};
    static inline std::atomic<long> countdown_{-1};
    static inline std::atomic<bool> fired_{false};
    static inline std::atomic<size_t> count_{0};
    static inline std::atomic<long> live_{0};
    // Filled without operator new.
    static inline size_t sizes_[kKeptSizes] = {};
    static inline bool nothrow_arrays_[kKeptSizes] = {};
};

// Allocation failures as a source for sweep(): while armed, allocation k of
// the chosen forms fails; a run may end with blocks from operator new still
// live only if it had them before.
class AllocationFaults : public Faults {
public:
    explicit AllocationFaults(FailingAllocations::Forms forms = FailingAllocations::Forms::kAll)
        : forms_(forms) {}
    void arm(unsigned long k) override {
        armed_.reset();
        armed_.emplace(static_cast<long>(k), forms_);
    }
    void disarm() override {
        if (armed_) {
            fired_ = armed_->fired();
            armed_->stop();
            armed_.reset();
        }
    }
    bool fired() const override { return armed_ ? armed_->fired() : fired_; }
    std::string name(unsigned long k) const override { return "allocation #" + std::to_string(k); }
    void before_run() override {
        fired_ = false;
        live_ = FailingAllocations::live();
    }
    std::string left_over() const override {
        const long more = FailingAllocations::live() - live_;
        return more == 0 ? "" : std::to_string(more) + " blocks from operator new";
    }

private:
    FailingAllocations::Forms forms_;
    std::optional<FailingAllocations> armed_;
    bool fired_ = false;
    long live_ = 0;
};

}  // namespace pakton_test

void* operator new(size_t size) {
    return pakton_test::FailingAllocations::allocate(size, false, false);
}
void* operator new[](size_t size) {
    return pakton_test::FailingAllocations::allocate(size, true, false);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return pakton_test::FailingAllocations::allocate(size, false, true);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return pakton_test::FailingAllocations::allocate(size, true, true);
}
void operator delete(void* p) noexcept { pakton_test::FailingAllocations::release(p); }
void operator delete[](void* p) noexcept { pakton_test::FailingAllocations::release(p); }
void operator delete(void* p, size_t) noexcept { pakton_test::FailingAllocations::release(p); }
void operator delete[](void* p, size_t) noexcept { pakton_test::FailingAllocations::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
    pakton_test::FailingAllocations::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    pakton_test::FailingAllocations::release(p);
}

#endif  // PAKTON_TEST_FAILING_ALLOCATOR_HPP
