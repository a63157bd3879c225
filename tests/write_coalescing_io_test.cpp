// The writer's coalescing table against the table that makes one host call
// per minizip request: the same entries are written through both, as the
// writer writes them (no entry after a failed call, then zipClose), over a
// fake host that keeps the file in memory (memory_host.hpp's), and the runs
// are compared: the result of every minizip call, the host position after it
// and the file.
//
// The runs: a full disk at every position of every write of up to 64 bytes
// (the local headers, names and patches that the coalescing table collects)
// and at every 61st and the last of the larger ones, with a host that takes
// what fits (the same runs, byte for byte) and with one that takes nothing
// (the same call fails first, after the same file: of a collected write
// nothing is left, where one call per piece leaves the pieces that fit); and
// every host call of the coalescing table's clean run failing in turn, with
// a report and with a short transfer. A call that carries one request alone
// fails that request in the one-call table too; one that carries collected
// pieces is absent there: taken short, the pieces go through one by one and
// leave no trace; reported, it fails as its first piece would have. After a
// failed seek or tell the coalescing table goes on at the file's end.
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
// first that fails; after a failure the writer takes no more entries; Finish
// is zipClose.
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
        bool failed = false;
        for (const Entry& e : entries()) {
            if (failed) break;
            const int method = e.store ? 0 : Z_DEFLATED;
            const int level = e.store ? 0 : Z_DEFAULT_COMPRESSION;
            failed = !(step(zipOpenNewFileInZip3(zip, e.name.c_str(), nullptr, nullptr, 0, nullptr,
                                                 0, "", method, level, 0, -MAX_WBITS, 8,
                                                 Z_DEFAULT_STRATEGY, nullptr, 0)) &&
                       step(zipWriteInFileInZip(zip, e.data.data(),
                                                static_cast<unsigned>(e.data.size()))) &&
                       step(zipCloseFileInZip(zip)));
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

uint32_t little32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The file ends with an end record whose central directory ends where it
// starts.
bool ends_with_its_directory(const std::string& file) {
    if (file.size() < 22) return false;
    const size_t end = file.size() - 22;
    return file.compare(end, 4, "PK\5\6", 4) == 0 &&
           uint64_t(little32(file, end + 12)) + little32(file, end + 16) == end;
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
            const Outcome got = run_with(s, true);
            if (p < whole.file.size()) {
                ASSERT_NE(expected.results, whole.results);  // the full disk was noticed
            }
            if (full == Full::kTakesWhatFits || p >= whole.file.size()) {
                ASSERT_EQ(got, expected);
                continue;
            }
            // A collected write that the host takes nothing of leaves nothing
            // of its pieces, where one call per piece leaves those that fit:
            // the same call fails first, after the same file and positions.
            ASSERT_EQ(got.results.size(), expected.results.size());
            size_t failing = 0;
            while (failing < expected.results.size() && expected.results[failing] == ZIP_OK)
                ++failing;
            ASSERT_GT(failing, 0u);
            ASSERT_LT(failing, expected.results.size());
            for (size_t i = 0; i <= failing; ++i) ASSERT_EQ(got.results[i], expected.results[i]);
            for (size_t i = 0; i < failing; ++i) ASSERT_EQ(got.positions[i], expected.positions[i]);
            const size_t before = static_cast<size_t>(expected.positions[failing - 1]);
            ASSERT_EQ(got.file.substr(0, before), expected.file.substr(0, before));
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
    // the same count at the same position; for a collected write, the first
    // of its pieces, the last write of the one-call table at its position.
    std::vector<int> counterpart;
    std::vector<int> first_piece;
    const std::vector<Call> theirs_writes = one_call.calls_to(Op::Write);
    for (const Call& w : coalescing.calls_to(Op::Write)) {
        int found = -1;
        int piece = -1;
        for (size_t i = 0; i < theirs_writes.size(); ++i) {
            if (theirs_writes[i].at != w.at) continue;
            piece = int(i);
            if (theirs_writes[i].count == w.count) found = int(i);
        }
        counterpart.push_back(found);
        first_piece.push_back(piece);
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
                    // Taken short without a report, a collected write is
                    // sent again piece by piece and leaves no trace; reported,
                    // it fails as its first piece would have.
                    if (short_transfer) theirs.fail_op = Op::Count;
                    else theirs.fail_at = first_piece[k];
                    ++collected;
                }
                const Outcome expected = theirs.fail_op == Op::Count ? clean
                                                                     : run_with(theirs, false);
                const Outcome got = run_with(mine, true);
                ASSERT_TRUE(g_host.fired);
                if (op != Op::Seek && op != Op::Tell) {
                    ASSERT_EQ(got, expected);
                    continue;
                }
                // Where a failed seek or tell leaves the host, the one-call
                // table writes on; the coalescing table goes on at the file's
                // end: the central directory lies behind everything written.
                ASSERT_EQ(got.results, expected.results);
                if (got.results.back() == ZIP_OK) {
                    ASSERT_TRUE(ends_with_its_directory(got.file)) << got;
                }
            }
        }
    }
    // Every entry's local header and patch, both kinds of failure.
    EXPECT_EQ(collected, 2 * 2 * static_cast<int>(entries().size()));
}

// Entries whose data the writer has whole in memory, announced with their
// CRC-32 and sizes: the local header goes with them filled in, the data
// straight from the writer's memory with one host write, and the patch at
// the close is not sent; the compressed size minizip, given no data, could
// not count goes into the central records. The file is the one minizip
// writes when it is given the data, through one call per request.
struct Announced {
    std::string name;
    std::string data;  // stored content, or for a deflated entry its stream
    bool deflated;
    bool announced;  // else minizip is given the data, as it was
};

// Names of 1 to 120 bytes, so that the central records, written in minizip's
// blocks of 4,080 bytes, run on from one block into the next at every point.
std::vector<Announced> announced_entries() {
    std::vector<Announced> list;
    for (int i = 0; i < 300; ++i) {
        Announced e;
        e.name = std::string(1 + (i * 37) % 120, static_cast<char>('a' + i % 26));
        e.data = noise(1 + (i * 7919) % 3000, static_cast<uint32_t>(i));
        e.deflated = i % 3 == 0;
        e.announced = i % 5 != 4;
        list.push_back(e);
    }
    list[7].data = noise(200000, 7);         // past minizip's 64 KiB buffer
    list[11].name = std::string(5000, 'L');  // a header longer than is collected
    list[12].data.clear();                   // nothing to announce
    return list;
}

// Writes the entries as the entry writer does (raw mode, the CRC-32 and the
// content's size given at the close) through the coalescing table, or,
// with `reference`, through one call per request with minizip given all
// data. Returns zipClose's result; *ok the AND of every other call's.
int write_announced(const std::vector<Announced>& entries, bool reference, bool* ok,
                    CoalescingWriteFile* file) {
    pakton_test::OneCallFile one_call;
    zlib_filefunc_def table;
    if (reference) pakton_test::fill_one_call_filefunc(&table, &one_call);
    else qarv::pakton_ns::fill_write_coalescing_filefunc(&table, file);
    *ok = true;
    zipFile zip = zipOpen2("a.zip", APPEND_STATUS_CREATE, nullptr, &table);
    if (zip == nullptr) return ZIP_ERRNO;
    for (const Announced& e : entries) {
        const uint32_t size = static_cast<uint32_t>(e.data.size());
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), size));
        const uint32_t content_size = e.deflated ? size * 2 + 1 : size;
        const bool announce = !reference && e.announced;
        if (announce) {
            file->ReserveAnnounce();
            EXPECT_EQ(file->Announce(e.data.data(), size, crc, content_size), size > 0);
        }
        if (zipOpenNewFileInZip2(zip, e.name.c_str(), nullptr, nullptr, 0, nullptr, 0, "",
                                 e.deflated ? Z_DEFLATED : 0, e.deflated ? 6 : 0, 1) != ZIP_OK) {
            if (announce) file->EndAnnounce();
            *ok = false;
            break;
        }
        bool written = false;
        if (announce && file->HeaderAnnounced()) {
            written = file->WriteAnnounced();
        } else {
            if (announce) file->EndAnnounce();
            written = zipWriteInFileInZip(zip, e.data.data(), size) == ZIP_OK;
        }
        const bool closed = zipCloseFileInZipRaw(zip, content_size, crc) == ZIP_OK;
        if (!written || !closed || (file != nullptr && file->Failed())) {
            *ok = false;
            break;
        }
    }
    if (file != nullptr) file->BeginDirectory();
    return zipClose(zip, "");
}

TEST(WriteCoalescing, AnnouncedEntriesGoStraightAndLeaveMinizipsFile) {
    const std::vector<Announced> entries = announced_entries();
    bool ok = false;
    g_host.reset();
    ASSERT_EQ(write_announced(entries, true, &ok, nullptr), ZIP_OK);
    ASSERT_TRUE(ok);
    const MemoryHost reference = g_host;

    g_host.reset();
    CoalescingWriteFile file;
    ASSERT_EQ(write_announced(entries, false, &ok, &file), ZIP_OK);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(file.Failed());
    ASSERT_EQ(g_host.content.size(), reference.content.size());
    EXPECT_TRUE(g_host.content == reference.content) << "not minizip's file";

    // Each announced entry: its header with its data when the data fits
    // what is collected (4 KiB with the header), else the two one write
    // each; no seek. The others as before, with their patch between two
    // seeks. Of minizip's writes per entry (eleven for the header, one per
    // 64 KiB of data, three for the patch), the one-call table makes all.
    long announced = 0;
    long expected_writes = reference.of(Op::Write);
    for (const Announced& e : entries) {
        const long data = static_cast<long>((e.data.size() + 65535) / 65536);
        const long header = e.name.size() < 4000 ? 1 : 2;  // the long name goes on its own
        if (e.announced && !e.data.empty() && header == 1) {
            ++announced;
            const bool with_header = 30 + e.name.size() + e.data.size() <= 4096;
            expected_writes -= 11 + data + 3 - (with_header ? 1 : 2);
        } else {
            expected_writes -= 11 + 3 - header - 1;
        }
    }
    const long others = static_cast<long>(entries.size()) - announced;
    EXPECT_EQ(g_host.of(Op::Seek), 2 * others);
    long whole = 0;
    for (const Call& w : g_host.calls_to(Op::Write)) whole += w.count == entries[7].data.size();
    EXPECT_EQ(whole, 1) << "entry 7's data not in one write";
    EXPECT_EQ(g_host.of(Op::Write), expected_writes);
}

// Every host call of the announced run failing in turn, with a report and
// taken short: a run whose every call succeeded wrote minizip's file; one
// that saw a failure says so, and leaves no handle open.
TEST(WriteCoalescing, EveryHostCallFailingInTurnWhileAnnouncing) {
    std::vector<Announced> entries = announced_entries();
    entries.resize(40);  // a directory of two blocks still
    bool ok = false;
    g_host.reset();
    ASSERT_EQ(write_announced(entries, true, &ok, nullptr), ZIP_OK);
    const std::string clean = g_host.content;
    g_host.reset();
    {
        CoalescingWriteFile file;
        ASSERT_EQ(write_announced(entries, false, &ok, &file), ZIP_OK);
    }
    const MemoryHost counted = g_host;
    int runs = 0;
    for (Op op : {Op::Write, Op::Seek, Op::Tell, Op::Close}) {
        for (Fault kind : {Fault::Report, Fault::Short}) {
            if (kind == Fault::Short && op != Op::Write) continue;
            for (int k = 0; k < counted.of(op); ++k) {
                SCOPED_TRACE(std::string(pakton_test::operation_name(static_cast<int>(op))) + " #" +
                             std::to_string(k) + (kind == Fault::Short ? " short" : ""));
                g_host.reset();
                g_host.faults.fail_op = op;
                g_host.faults.fail_at = k;
                g_host.faults.fail_kind = kind;
                CoalescingWriteFile file;
                const int closed = write_announced(entries, false, &ok, &file);
                ASSERT_TRUE(g_host.fired);
                EXPECT_FALSE(g_host.any_open());
                EXPECT_EQ(g_host.live_reports, 0);
                if (ok && closed == ZIP_OK && !file.Failed()) {
                    // Only a collected write taken short can be sent again.
                    EXPECT_TRUE(g_host.content == clean);
                } else {
                    EXPECT_TRUE(!ok || closed != ZIP_OK);
                }
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 100);
}

}  // namespace
