#include "sweep.hpp"

#include <gtest/gtest.h>

#include "files.hpp"

namespace pakton_test {

namespace {

// A sweep that goes on this long has a run that always fires.
const unsigned long kMostPoints = 1000000;

// The failures the current test has recorded so far.
int failures_so_far() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test != nullptr ? test->result()->total_part_count() : 0;
}

}  // namespace

unsigned long sweep(Faults& faults, const SweepRun& run) {
    for (unsigned long k = 0;; ++k) {
        if (k == kMostPoints) {
            ADD_FAILURE() << "the sweep did not end: every run reached the failing call";
            return k;
        }
        SCOPED_TRACE(faults.name(k));
        const int failures_before = failures_so_far();
        const int descriptors = open_descriptors();
        faults.before_run();
        run(SweepPoint(faults, k));
        const bool fired = faults.fired();
        faults.disarm();
        EXPECT_EQ(open_descriptors(), descriptors) << "a file descriptor stayed open";
        const std::string left = faults.left_over();
        EXPECT_EQ(left, "") << "left over";
        if (!fired) return k;
        if (failures_so_far() != failures_before) return k + 1;  // one broken point is read alone
    }
}

}  // namespace pakton_test
