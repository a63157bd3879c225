/*
 * Keeps the counts of calls, open handles and live reports, and picks the one call that is to
 * fail. The inline checks in the header enter this code only when a thread still needs a block or
 * a fault is armed for the operation.
 */
#include "instrumentation.hpp"

#include <atomic>

namespace dorane {

namespace state {

CallBlock blocks[kBlocks];
#if defined(__ELF__)
__thread int own_block __attribute__((tls_model("initial-exec"))) = -1;
#else
thread_local int own_block = -1;
#endif
std::atomic<unsigned> fault_mask(0);
std::atomic<uint32_t> position_limit(0xFFFFFFFFu);

}  // namespace state

namespace {

std::atomic<int> g_blocks_claimed(0);
// The sums at the last reset: a reset does not clear blocks that other
// threads may be writing.
std::atomic<unsigned long> g_calls_at_reset[DORANE_OP_COUNT];
std::atomic<long> g_open_handles(0);
std::atomic<long> g_live_reports(0);

// The armed fault: calls of the masked operations are counted down to it.
std::atomic<long> g_fault_countdown(-1);
std::atomic<int> g_fault_kind(DORANE_FAULT_REPORT);
std::atomic<int> g_fault_fired(0);

unsigned long calls_since_start(int op) {
    unsigned long sum = 0;
    for (const state::CallBlock& b : state::blocks)
        sum += b.calls[op].load(std::memory_order_relaxed);
    return sum;
}

}  // namespace

// Runs on a thread's first counted call, while own_block is still -1. Claims 0 to 62 get a block
// to themselves; claim 63 and later ones share block 63.
int state::claim_block() {
    int block = g_blocks_claimed.fetch_add(1);
    if (block > kBlocks - 1) block = kBlocks - 1;
    own_block = block;
    return block;
}

int state::announce_armed(dorane_Operation) {
    // fetch_sub gives the value before the subtraction: with index 2, two masked calls see 2 and 1
    // and pass, and the third sees 0 and fails. Clearing the mask then ends the countdown.
    if (g_fault_countdown.fetch_sub(1) != 0) return -1;
    fault_mask.store(0);
    g_fault_fired.store(1);
    return g_fault_kind.load();
}

void handle_opened() { g_open_handles.fetch_add(1); }
void handle_closed() { g_open_handles.fetch_sub(1); }
void report_created() { g_live_reports.fetch_add(1); }
void report_disposed() { g_live_reports.fetch_sub(1); }

}  // namespace dorane

extern "C" {

void dorane_GetCounters(dorane_Counters* out) {
    for (int op = 0; op < DORANE_OP_COUNT; ++op)
        out->calls[op] = dorane::calls_since_start(op) - dorane::g_calls_at_reset[op].load();
    out->open_handles = dorane::g_open_handles.load();
    out->live_reports = dorane::g_live_reports.load();
}

void dorane_ResetCalls(void) {
    for (int op = 0; op < DORANE_OP_COUNT; ++op)
        dorane::g_calls_at_reset[op].store(dorane::calls_since_start(op));
}

void dorane_InjectFault(unsigned op_mask, unsigned long index, int kind) {
    // The mask is cleared first and set last, so that kind, countdown and fired flag change while
    // no fault is armed.
    dorane::state::fault_mask.store(0);
    dorane::g_fault_kind.store(kind);
    dorane::g_fault_countdown.store(static_cast<long>(index));
    dorane::g_fault_fired.store(0);
    dorane::state::fault_mask.store(op_mask);
}

void dorane_ClearFault(void) {
    dorane::state::fault_mask.store(0);
    dorane::g_fault_countdown.store(-1);
}

int dorane_FaultFired(void) { return dorane::g_fault_fired.load(); }

void dorane_SetPositionLimit(uint32_t limit) {
    dorane::state::position_limit.store(limit == 0 ? 0xFFFFFFFFu : limit);
}

}  // extern "C"
