/*
 * Drives a fault source through numbered runs, and works out from a finished archive which disk
 * sizes are worth trying. In each run the driver takes its baselines first, lets the run arm its
 * own point, then disarms the source and compares what is left.
 */
#include "sweep.hpp"

#include <gtest/gtest.h>

#include <set>

#include "files.hpp"
#include "zip_reader.hpp"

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
        // Lifted here in case the run did not do so itself; otherwise the fault could hit the next
        // run's setup.
        faults.disarm();
        EXPECT_EQ(open_descriptors(), descriptors) << "a file descriptor stayed open";
        const std::string left = faults.left_over();
        EXPECT_EQ(left, "") << "left over";
        // Runs 0 to k - 1 fired and this one did not, so k is the number of calls swept.
        if (!fired) return k;
        if (failures_so_far() != failures_before) return k + 1;  // one broken point is read alone
    }
}

std::vector<uint32_t> full_disk_points(const std::string& archive, uint32_t* directory) {
    const ParsedZip zip = parse_zip(archive);
    std::set<uint32_t> points;
    // Position 100 gives 99, 100 and 101. The set merges points that neighbouring structures share
    // and keeps them in ascending order.
    const auto around = [&](size_t at) {
        for (size_t p : {at, at + 1}) points.insert(static_cast<uint32_t>(p));
        if (at > 0) points.insert(static_cast<uint32_t>(at - 1));
    };
    for (const CentralRecord& c : zip.central) {
        const LocalHeader l = parse_local(archive, c.local_offset);
        around(c.local_offset);
        around(c.local_offset + 29);
        // For 100000 bytes of data this marks offsets 0 and 65536; the end is added after the
        // loop. Empty data skips the loop.
        for (size_t at = l.data_offset; at < l.data_offset + c.csize; at += 65536) around(at);
        around(l.data_offset + c.csize);
        around(c.offset);
    }
    around(zip.end.offset);
    around(zip.end.offset + kEndRecordSize - 1);
    if (directory != nullptr) *directory = zip.end.cd_offset;
    // A disk as large as the archive never fills: for 200 bytes, point 199 stays and 200 is
    // dropped.
    std::vector<uint32_t> out;
    for (uint32_t p : points)
        if (p > 0 && p < archive.size()) out.push_back(p);  // a limit of 0 is none
    return out;
}

}  // namespace pakton_test
