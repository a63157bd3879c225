// Internal side of the test instrumentation: every operation announces
// itself here and learns whether it is to fail.
#ifndef DORANE_INSTRUMENTATION_HPP
#define DORANE_INSTRUMENTATION_HPP

#include <stdint.h>

#include <atomic>

#include "dorane_testing.h"

namespace dorane {

// The state the per-call checks read, defined in instrumentation.cpp and
// read inline here: minizip makes a call per header byte.
namespace state {

// Call counts. Each thread counts in a block of its own with plain loads and
// stores, since a locked add on every call costs more than the call itself;
// a reading sums the blocks. Threads beyond the table share its last block
// through atomic adds.
struct alignas(64) CallBlock {
    std::atomic<unsigned long> calls[DORANE_OP_COUNT];
};
const int kBlocks = 64;
extern CallBlock blocks[kBlocks];
#if defined(__ELF__)
// The library is linked by the programs that use it, never loaded later;
// __thread, unlike thread_local, needs no initialization check per access.
extern __thread int own_block __attribute__((tls_model("initial-exec")));
#else
extern thread_local int own_block;
#endif
int claim_block();

extern std::atomic<unsigned> fault_mask;
extern std::atomic<uint32_t> position_limit;

// The part of announce for an armed fault.
int announce_armed(dorane_Operation op);

}  // namespace state

// Counts one call of `op`.
inline void count_call(dorane_Operation op) {
    int block = state::own_block;
    if (block < 0) block = state::claim_block();
    std::atomic<unsigned long>& counter = state::blocks[block].calls[op];
    if (block == state::kBlocks - 1) counter.fetch_add(1, std::memory_order_relaxed);
    else counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Whether a fault is armed for calls of `op`.
inline bool fault_armed(dorane_Operation op) {
    return (state::fault_mask.load(std::memory_order_relaxed) & DORANE_MASK(op)) != 0;
}

// Counts one call of `op`; returns the fault kind when this call is the one
// chosen to fail, otherwise -1.
inline int announce(dorane_Operation op) {
    count_call(op);
    return fault_armed(op) ? state::announce_armed(op) : -1;
}

void handle_opened();
void handle_closed();
void report_created();
void report_disposed();

inline uint32_t position_limit() { return state::position_limit.load(std::memory_order_relaxed); }

}  // namespace dorane

#endif  // DORANE_INSTRUMENTATION_HPP
