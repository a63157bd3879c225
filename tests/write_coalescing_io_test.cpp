// The writer's coalescing table against the table that makes one host call
// per minizip request: the same entries are written through both, as the
// writer writes them, over a fake host that keeps the file in memory, and
// every run must give the same result of every minizip call, the same host
// position after it and the same file, byte for byte. The fake host is
// memory_host.hpp's.
//
// The runs: a full disk at every position of every write of up to 64 bytes
// (the local headers, names and patches that the coalescing table collects)
// and at every 61st and the last of the larger ones, with a host that takes
// what fits and with one that takes nothing; and every host call
// of the coalescing table's clean run failing in turn, with a report and
// with a short transfer. A call that carries one request alone fails that
// request in the one-call table too; one that carries collected pieces is
// absent there, and its failure must then leave no trace: the pieces go
// through one by one.
#include "write_coalescing_io.hpp"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host_io.hpp"
#include "memory_host.hpp"
#include "operation_names.hpp"

// minizip 1.1 leaks the central-directory record that zipOpenNewFileInZip
// prepares when writing the local header fails, which these runs make it do
// thousands of times. LeakSanitizer is told about this one allocation site;
// every other leak still fails the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:zipOpenNewFileInZip4_64\n"; }

namespace {

using pakton_test::Call;
using pakton_test::Fault;
using Faults = pakton_test::MemoryFaults;
using pakton_test::Full;
using pakton_test::g_host;
using pakton_test::MemoryHost;
using pakton_test::Op;

using qarv::pakton_ns::CoalescingWriteFile;

struct Entry {
    std::string name;
    std::string data;
    bool store;
};

std::string noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

const std::vector<Entry>& entries() {
    static const std::vector<Entry> list = {
        {"small.txt", "hello, hello, hello", false},
        {"empty", "", true},
        // Data that starts as a local header does: written at the close, not
        // right after a tell, so it is no header.
        {"looks-like-a-header", std::string("PK\3\4", 4), true},
        {std::string(5000, 'n'), "a name longer than the pieces held", true},
        {"", "no name", true},
        {"big.bin", noise(70000, 3), true},  // one full 64 KiB buffer, then the rest
        {"after", "the last one", false},
    };
    return list;
}

// What the writer's callers see of one run: the result of every minizip
// call and where the host stood after it, and the file.
struct Outcome {
    std::vector<int> results;
    std::vector<uint64_t> positions;
    std::string file;
    long live_reports = 0;
    bool open_after = false;

    bool operator==(const Outcome& o) const {
        return results == o.results && positions == o.positions && file == o.file;
    }
};

std::ostream& operator<<(std::ostream& os, const Outcome& r) {
    os << "results";
    for (int x : r.results) os << " " << x;
    os << "; positions";
    for (uint64_t p : r.positions) os << " " << p;
    return os << "; " << r.file.size() << " bytes";
}

// The entries written as the writer writes them: each AddData is
// zipOpenNewFileInZip3, zipWriteInFileInZip, zipCloseFileInZip, up to the
// first that fails; the release is zipClose.
Outcome write_archive(bool coalescing) {
    CoalescingWriteFile file;
    pakton_test::OneCallFile one_call;
    zlib_filefunc_def table;
    if (coalescing) qarv::pakton_ns::fill_write_coalescing_filefunc(&table, &file);
    else pakton_test::fill_one_call_filefunc(&table, &one_call);
    Outcome run;
    const auto step = [&](int result) {
        run.results.push_back(result);
        run.positions.push_back(g_host.position());
        return result == ZIP_OK;
    };
    zipFile zip = zipOpen2("a.zip", APPEND_STATUS_CREATE, nullptr, &table);
    if (step(zip != nullptr ? ZIP_OK : ZIP_ERRNO)) {
        for (const Entry& e : entries()) {
            const int method = e.store ? 0 : Z_DEFLATED;
            const int level = e.store ? 0 : Z_DEFAULT_COMPRESSION;
            step(zipOpenNewFileInZip3(zip, e.name.c_str(), nullptr, nullptr, 0, nullptr, 0, "",
                                      method, level, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr,
                                      0)) &&
                step(zipWriteInFileInZip(zip, e.data.data(),
                                         static_cast<unsigned>(e.data.size()))) &&
                step(zipCloseFileInZip(zip));
        }
        step(zipClose(zip, ""));
    }
    run.file = g_host.content;
    run.live_reports = g_host.live_reports;
    run.open_after = g_host.any_open();
    return run;
}

// A run on a fresh host with the given failures; the host's write log is
// kept for the caller.
Outcome run_with(const Faults& s, bool coalescing, MemoryHost* host = nullptr) {
    g_host.reset();
    g_host.faults = s;
    Outcome run = write_archive(coalescing);
    EXPECT_EQ(run.live_reports, 0);
    EXPECT_FALSE(run.open_after);
    if (host != nullptr) *host = g_host;
    return run;
}

TEST(WriteCoalescing, FewerHostCallsForTheSameFile) {
    MemoryHost one_call, coalescing;
    const Outcome expected = run_with(Faults(), false, &one_call);
    const Outcome got = run_with(Faults(), true, &coalescing);
    ASSERT_EQ(got, expected);
    for (int result : got.results) ASSERT_EQ(result, ZIP_OK);
    // Per entry, the eleven writes of the local header become one and the
    // three of the patch one; the long name goes on its own, and the entry
    // without a name has ten header writes.
    const int n = static_cast<int>(entries().size());
    EXPECT_EQ(coalescing.of(Op::Write), one_call.of(Op::Write) - 12 * n + 2);
    EXPECT_EQ(coalescing.of(Op::Seek), one_call.of(Op::Seek));
    EXPECT_EQ(coalescing.of(Op::Tell), 1);
    EXPECT_EQ(one_call.of(Op::Tell), 2 + 2 * n);
}

TEST(WriteCoalescing, AFullDiskAtEveryPositionLeavesWhatOneCallPerRequestLeaves) {
    MemoryHost clean;
    const Outcome whole = run_with(Faults(), false, &clean);
    std::set<uint64_t> positions;
    for (const Call& w : clean.calls_to(Op::Write)) {
        // Every position of the small writes, which the coalescing table
        // collects; the larger ones both tables forward alike.
        const uint64_t step = w.count <= 64 ? 1 : 61;
        for (uint64_t p = w.at; p < w.at + w.count; p += step) positions.insert(p);
        positions.insert(w.at + w.count - 1);
        positions.insert(w.at + w.count);
    }
    ASSERT_GT(positions.size(), 1000u);
    for (Full full : {Full::kTakesWhatFits, Full::kTakesNothing}) {
        for (uint64_t p : positions) {
            SCOPED_TRACE("disk full at " + std::to_string(p) +
                         (full == Full::kTakesNothing ? ", nothing taken" : ", what fits taken"));
            Faults s;
            s.capacity = p;
            s.full = full;
            const Outcome expected = run_with(s, false);
            ASSERT_EQ(run_with(s, true), expected);
            if (p < whole.file.size()) {
                ASSERT_NE(expected.results, whole.results);  // the full disk was noticed
            }
        }
    }
}

// A patch that cannot be written, also when it is sent again piece by piece:
// a byte of it goes bad once the host has made the seek there.
TEST(WriteCoalescing, AnUnwritablePatchLeavesWhatOneCallPerRequestLeaves) {
    MemoryHost clean;
    const Outcome whole = run_with(Faults(), false, &clean);
    // Each entry's close seeks to its local header's CRC-32, then back.
    const std::vector<Call> seeks = clean.calls_to(Op::Seek);
    ASSERT_EQ(seeks.size(), 2 * entries().size());
    for (size_t seek = 0; seek < seeks.size(); seek += 2) {
        for (uint64_t byte : {0, 3, 4, 8, 11}) {
            SCOPED_TRACE("seek #" + std::to_string(seek) + ", byte " + std::to_string(byte));
            Faults s;
            s.bad_after = static_cast<int>(seek) + 1;
            s.bad_at = seeks[seek].offset + byte;
            const Outcome expected = run_with(s, false);
            ASSERT_NE(expected.results, whole.results);
            ASSERT_EQ(run_with(s, true), expected);
        }
    }
}

TEST(WriteCoalescing, EveryHostCallFailingInTurnLeavesWhatOneCallPerRequestLeaves) {
    MemoryHost one_call, coalescing;
    const Outcome clean = run_with(Faults(), false, &one_call);
    run_with(Faults(), true, &coalescing);
    // A host write of the coalescing table that the one-call table made too:
    // the same count at the same position.
    std::vector<int> counterpart;
    const std::vector<Call> theirs_writes = one_call.calls_to(Op::Write);
    for (const Call& w : coalescing.calls_to(Op::Write)) {
        int found = -1;
        for (size_t i = 0; i < theirs_writes.size(); ++i)
            if (theirs_writes[i].at == w.at && theirs_writes[i].count == w.count) found = int(i);
        counterpart.push_back(found);
    }
    int collected = 0;
    for (int i = 0; i < static_cast<int>(Op::Count); ++i) {
        const Op op = static_cast<Op>(i);
        for (bool short_transfer : {false, true}) {
            if (short_transfer && op != Op::Write) continue;
            for (int k = 0; k < coalescing.of(op); ++k) {
                SCOPED_TRACE(std::string(pakton_test::operation_name(i)) + " #" +
                             std::to_string(k) + (short_transfer ? " short" : " report"));
                Faults mine;
                mine.fail_op = op;
                mine.fail_at = k;
                mine.fail_kind = short_transfer ? Fault::Short : Fault::Report;
                // Opens, tells, seeks and closes are the one-call table's
                // first ones, in the same order.
                Faults theirs = mine;
                if (op == Op::Write) theirs.fail_at = counterpart[k];
                if (op == Op::Write && counterpart[k] < 0) {
                    theirs.fail_op = Op::Count;
                    ++collected;
                }
                const Outcome expected = theirs.fail_op == Op::Count ? clean
                                                                     : run_with(theirs, false);
                ASSERT_EQ(run_with(mine, true), expected);
                ASSERT_TRUE(g_host.fired);
            }
        }
    }
    // Every entry's local header and patch, both kinds of failure.
    EXPECT_EQ(collected, 2 * 2 * static_cast<int>(entries().size()));
}

}  // namespace
