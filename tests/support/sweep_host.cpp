// The host faults of sweep.hpp, on the stand-in's test hooks.
#include "dorane_testing.h"
#include "operation_names.hpp"
#include "sweep.hpp"
#include "test_support.hpp"

namespace pakton_test {

const HostFault kHostFaults[8] = {
    {DORANE_OP_OPEN, DORANE_FAULT_REPORT},  {DORANE_OP_READ, DORANE_FAULT_REPORT},
    {DORANE_OP_WRITE, DORANE_FAULT_REPORT}, {DORANE_OP_TELL, DORANE_FAULT_REPORT},
    {DORANE_OP_SEEK, DORANE_FAULT_REPORT},  {DORANE_OP_CLOSE, DORANE_FAULT_REPORT},
    {DORANE_OP_READ, DORANE_FAULT_SHORT},   {DORANE_OP_WRITE, DORANE_FAULT_SHORT},
};

const HostFault kLateWriteFaults[2] = {
    {DORANE_OP_WRITE, DORANE_FAULT_LATE},
    {DORANE_OP_WRITE, DORANE_FAULT_AT_CLOSE},
};

// The count starts at this call, so whatever the run did before arming is not counted.
void HostFaults::arm(unsigned long k) { dorane_InjectFault(mask_, k, kind_); }

void HostFaults::disarm() { dorane_ClearFault(); }

bool HostFaults::fired() const { return dorane_FaultFired() != 0; }

// The baseline is taken anew for each run, so handles the caller already holds do not count as
// left over.
void HostFaults::before_run() { before_ = host_state(); }

std::string HostFaults::left_over() const {
    const std::pair<long, long> now = host_state();
    std::string left;
    // Any difference is named, a drop as well as a rise: a run that closes a handle opened before
    // it also shows up, as "open host handles 1 -> 0".
    if (now.first != before_.first)
        left += "open host handles " + std::to_string(before_.first) + " -> " +
                std::to_string(now.first);
    if (now.second != before_.second)
        left += std::string(left.empty() ? "" : ", ") + "live host reports " +
                std::to_string(before_.second) + " -> " + std::to_string(now.second);
    return left;
}

std::string HostFaults::name(unsigned long k) const {
    std::string ops;
    // Walks the operations by number, so operation_name() must keep the order of dorane_Operation.
    // A mask of read and write at point 3, coming up short, gives "read|write #3 (short)".
    for (int op = 0; op < DORANE_OP_COUNT; ++op)
        if (mask_ & DORANE_MASK(op))
            ops += (ops.empty() ? "" : "|") + std::string(operation_name(op));
    const char* kind = kind_ == DORANE_FAULT_SHORT      ? " (short)"
                       : kind_ == DORANE_FAULT_LATE     ? " (reported late)"
                       : kind_ == DORANE_FAULT_AT_CLOSE ? " (reported at the close)"
                                                        : " (report)";
    return ops + " #" + std::to_string(k) + kind;
}

std::string host_fault_name(HostFault fault, unsigned long k) { return HostFaults(fault).name(k); }

void DiskFull::arm(unsigned long k) {
    // Stored even when k is past the last position, because fired() goes by this index alone. With
    // three positions, points 0 to 2 set a limit; point 3 sets none, reports not fired and so ends
    // the sweep.
    armed_ = k;
    if (k < positions_.size()) dorane_SetPositionLimit(positions_[k]);
}

// A limit of 0 means none. armed_ stays as it is, so that fired() keeps its answer after the run.
void DiskFull::disarm() { dorane_SetPositionLimit(0); }

std::string DiskFull::name(unsigned long k) const {
    return k < positions_.size() ? "disk full at byte " + std::to_string(positions_[k])
                                 : "disk never full";
}

unsigned long sweep(HostFault fault, const SweepRun& run) {
    // One source serves the whole sweep; the call below picks the overload that takes a Faults&,
    // which holds the loop.
    HostFaults faults(fault);
    return sweep(faults, run);
}

}  // namespace pakton_test
