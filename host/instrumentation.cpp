/*
 * Counts file operations, open handles and live reports in process-wide atomics, and lets a test
 * arm one fault. Arming sets a mask and a countdown; each announced call that matches counts down,
 * and the one that hits disarms the fault and gets its kind back.
 */
#include "instrumentation.hpp"

#include <atomic>

namespace dorane {
namespace {

std::atomic<unsigned long> g_calls[DORANE_OP_COUNT];
std::atomic<long> g_open_handles(0);
std::atomic<long> g_live_reports(0);

// The armed fault: calls of the masked operations are counted down to it.
std::atomic<unsigned> g_fault_mask(0);
std::atomic<long> g_fault_countdown(-1);
std::atomic<int> g_fault_kind(DORANE_FAULT_REPORT);
std::atomic<int> g_fault_fired(0);

std::atomic<uint32_t> g_position_limit(0xFFFFFFFFu);

}  // namespace

int announce(dorane_Operation op) {
    g_calls[op].fetch_add(1, std::memory_order_relaxed);
    if ((g_fault_mask.load(std::memory_order_relaxed) & DORANE_MASK(op)) == 0) return -1;
    // Tests the value before the subtraction: index 2 lets two masked calls pass (2, then 1) and
    // fails the third (0).
    if (g_fault_countdown.fetch_sub(1) != 0) return -1;
    g_fault_mask.store(0);
    g_fault_fired.store(1);
    return g_fault_kind.load();
}

void handle_opened() { g_open_handles.fetch_add(1); }
void handle_closed() { g_open_handles.fetch_sub(1); }
void report_created() { g_live_reports.fetch_add(1); }
void report_disposed() { g_live_reports.fetch_sub(1); }

uint32_t position_limit() { return g_position_limit.load(std::memory_order_relaxed); }

}  // namespace dorane

extern "C" {

void dorane_GetCounters(dorane_Counters* out) {
    for (int op = 0; op < DORANE_OP_COUNT; ++op) out->calls[op] = dorane::g_calls[op].load();
    out->open_handles = dorane::g_open_handles.load();
    out->live_reports = dorane::g_live_reports.load();
}

// Handle and report counts stay, as they track what is still live.
void dorane_ResetCalls(void) {
    for (int op = 0; op < DORANE_OP_COUNT; ++op) dorane::g_calls[op].store(0);
}

void dorane_InjectFault(unsigned op_mask, unsigned long index, int kind) {
    dorane::g_fault_mask.store(0);
    dorane::g_fault_kind.store(kind);
    dorane::g_fault_countdown.store(static_cast<long>(index));
    dorane::g_fault_fired.store(0);
    // Set last, because a nonzero mask is what makes announce use the countdown and kind.
    dorane::g_fault_mask.store(op_mask);
}

// The fired flag is kept, so dorane_FaultFired still answers afterwards.
void dorane_ClearFault(void) {
    dorane::g_fault_mask.store(0);
    dorane::g_fault_countdown.store(-1);
}

int dorane_FaultFired(void) { return dorane::g_fault_fired.load(); }

// Zero restores the full 32-bit range.
void dorane_SetPositionLimit(uint32_t limit) {
    dorane::g_position_limit.store(limit == 0 ? 0xFFFFFFFFu : limit);
}

}  // extern "C"
