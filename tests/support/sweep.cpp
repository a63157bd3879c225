#include "sweep.hpp"

#include <gtest/gtest.h>

#include "dorane_testing.h"

#include "files.hpp"
#include "operation_names.hpp"
#include "test_support.hpp"

namespace pakton_test {

namespace {

// A sweep that goes on this long has a run that always fires.
const unsigned long kMostPoints = 1000000;

}  // namespace

unsigned long sweep(Faults& faults, const SweepRun& run) {
    for (unsigned long k = 0;; ++k) {
        if (k == kMostPoints) {
            ADD_FAILURE() << "the sweep did not end: every run reached the failing call";
            return k;
        }
        SCOPED_TRACE(faults.name(k));
        const int failures_before = ::testing::Test::HasFailure() ? 1 : 0;
        const std::pair<long, long> host = host_state();
        const int descriptors = open_descriptors();
        faults.before_run();
        run(SweepPoint(faults, k));
        const bool fired = faults.fired();
        faults.disarm();
        EXPECT_EQ(host_state().first, host.first) << "a host handle stayed open";
        EXPECT_EQ(host_state().second, host.second) << "a host report was not disposed of";
        EXPECT_EQ(open_descriptors(), descriptors) << "a file descriptor stayed open";
        const std::string left = faults.left_over();
        EXPECT_EQ(left, "") << "left over";
        if (!fired) return k;
        if (failures_before == 0 && ::testing::Test::HasFailure()) return k + 1;
    }
}

const HostFault kHostFaults[8] = {
    {DORANE_OP_OPEN, DORANE_FAULT_REPORT},  {DORANE_OP_READ, DORANE_FAULT_REPORT},
    {DORANE_OP_WRITE, DORANE_FAULT_REPORT}, {DORANE_OP_TELL, DORANE_FAULT_REPORT},
    {DORANE_OP_SEEK, DORANE_FAULT_REPORT},  {DORANE_OP_CLOSE, DORANE_FAULT_REPORT},
    {DORANE_OP_READ, DORANE_FAULT_SHORT},   {DORANE_OP_WRITE, DORANE_FAULT_SHORT},
};

void HostFaults::arm(unsigned long k) {
    dorane_InjectFault(DORANE_MASK(fault_.op), k, fault_.kind);
}

void HostFaults::disarm() { dorane_ClearFault(); }

bool HostFaults::fired() const { return dorane_FaultFired() != 0; }

std::string HostFaults::name(unsigned long k) const { return host_fault_name(fault_, k); }

std::string host_fault_name(HostFault fault, unsigned long k) {
    return std::string(operation_name(fault.op)) + " #" + std::to_string(k) +
           (fault.kind == DORANE_FAULT_SHORT ? " (short)" : " (report)");
}

unsigned long sweep(HostFault fault, const SweepRun& run) {
    HostFaults faults(fault);
    return sweep(faults, run);
}

}  // namespace pakton_test
