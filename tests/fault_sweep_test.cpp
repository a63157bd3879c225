// Host calls failing in turn, each call of a clean run once (sweep.hpp): the
// writer's factory, AddData calls and Finish, whose expected outcome follows
// from the model of the host writes minizip makes per entry
// (entry_writes.hpp); one AddFile or AddFrom; then the reader's OpenFile and
// extractions. Every run must end in the fixed message its fault point calls
// for, or in success with the right data; afterwards the object must still
// work (a writer that reported a failed write refuses every later entry), and
// no host handle, host report or file descriptor may be left behind. Then the
// writer's rule over every kind of fault, a host that reports late and a
// full disk among them: a run in which no call reported a failure leaves the
// archive of the clean run. Memory is the sanitizer's and Valgrind's part.
#include <gtest/gtest.h>

#include <stdio.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "entry_sources.hpp"
#include "entry_writes.hpp"
#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "sweep.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;

// minizip 1.1 leaks the central-directory record that zipOpenNewFileInZip
// prepares when writing the local header (or starting Deflate) fails: it keeps
// the pointer only while an entry is open, and nothing outside minizip can
// reach it. LeakSanitizer is told about this one allocation site; every other
// leak still fails the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:zipOpenNewFileInZip4_64\n"; }

namespace {

using pakton_test::HeaderFailureLeak;
using pakton_test::HostCalls;
using pakton_test::HostFault;
using pakton_test::Outcome;
using pakton_test::StringSource;
using pakton_test::SweepPoint;
using pakton_test::TempDir;
using pakton_test::ZipBuilder;
using pakton_test::ZipEntry;
using pakton_test::central_names;
using pakton_test::expect_host_clean;
using pakton_test::extract;
using pakton_test::extract_data;
using pakton_test::extract_data_messages;
using pakton_test::extract_file;
using pakton_test::host_state;
using pakton_test::kCannotOpenArchive;
using pakton_test::kCloseEntry;
using pakton_test::kCreateEntry;
using pakton_test::kHostFaults;
using pakton_test::kOnlyTheArchive;
using pakton_test::parse_zip;
using pakton_test::thrown_by;

// ---------------------------------------------------------------------------
// The host calls of a writer and of AddFile, counted per step.

struct OpCounts {
    std::array<unsigned long, DORANE_OP_COUNT> calls{};
};

OpCounts counts_now() {
    const dorane_Counters c = pakton_test::host_counters();
    OpCounts out;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) out.calls[op] = c.calls[op];
    return out;
}

OpCounts counts_since(const OpCounts& before) {
    OpCounts out = counts_now();
    for (int op = 0; op < DORANE_OP_COUNT; ++op) out.calls[op] -= before.calls[op];
    return out;
}

struct Entry {
    std::string name;
    std::string data;
    bool store;
};

// The central directory's names; a file that is no archive fails the run
// point it belongs to.
std::vector<std::string> listed_names(const std::string& path) {
    try {
        return central_names(parse_zip(pakton_test::read_file(path)));
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

void add(Zipper& zipper, const Entry& e) {
    zipper.AddData(e.data.data(), static_cast<unsigned int>(e.data.size()), e.name, e.store);
}

// ---------------------------------------------------------------------------
// Every host call of a writer, failing in turn.

// Phases of a scenario: 0 the factory, 1..n the AddData calls, n+1 Finish
// and the release.
struct ScenarioRun {
    std::string factory_error;
    std::vector<std::string> errors;  // one per AddData; "" for success
    std::string finish_error;
    int fired_in = -1;  // the phase in which the fault fired
    std::vector<OpCounts> per_phase;
};

// header_failures[i]: AddData i is expected to fail writing the local header.
ScenarioRun run_scenario(const std::string& path, const std::vector<Entry>& entries,
                         const std::vector<bool>& header_failures) {
    ScenarioRun run;
    int phase = 0;
    OpCounts before = counts_now();
    auto end_phase = [&] {
        if (run.fired_in < 0 && dorane_FaultFired()) run.fired_in = phase;
        run.per_phase.push_back(counts_since(before));
        before = counts_now();
        ++phase;
    };
    boost::shared_ptr<Zipper> zipper;
    run.factory_error = thrown_by([&] { zipper = Zipper::CreateZipFile(path, ""); });
    end_phase();
    if (!zipper) return run;
    for (size_t i = 0; i < entries.size(); ++i) {
        HeaderFailureLeak leak(header_failures[i]);
        run.errors.push_back(thrown_by([&] { add(*zipper, entries[i]); }));
        end_phase();
    }
    run.finish_error = thrown_by([&] { zipper->Finish(); });
    zipper.reset();  // must not throw, whatever failed
    end_phase();
    return run;
}

// What a fault is expected to do, and what remains readable afterwards.
struct Expectation {
    std::string factory_error;
    std::vector<std::string> errors;
    std::string finish_error;
    bool check_archive = true;  // false where the archive is not predictable
    std::set<size_t> absent;    // entries missing from the central directory
    std::set<size_t> damaged;   // listed, but their content may not read back
};

Expectation expect_fault(int op, int kind, int phase, unsigned long j,
                         const std::vector<Entry>& entries, const ScenarioRun& clean) {
    Expectation x;
    const int n = static_cast<int>(entries.size());
    x.errors.assign(entries.size(), "");
    if (phase < 0) return x;  // no fault fired: the clean run
    if (phase == 0) {
        if (op == DORANE_OP_OPEN) {
            x.factory_error = pakton_test::kCannotCreateArchive;
            x.errors.clear();
            x.check_archive = false;
        }
        // minizip never uses the tell there.
        return x;
    }
    if (phase == n + 1) {
        // Finish reports every failure. The host's close still closes
        // before it reports, so only a failed write spoils the central
        // directory.
        x.finish_error = pakton_test::kCannotFinishArchive;
        x.check_archive = op == DORANE_OP_CLOSE;
        return x;
    }
    const size_t i = static_cast<size_t>(phase - 1);
    std::string& error = x.errors[i];
    if (op == DORANE_OP_WRITE) {
        const unsigned long writes = clean.per_phase[phase].calls[DORANE_OP_WRITE];
        // AddData's data goes with one write behind its header: stored, and
        // deflated where the writer compresses it whole.
        const Entry& e = entries[i];
        const bool whole = !e.data.empty() && (e.store || pakton_test::writer_deflates_whole());
        const pakton_test::EntryWriteFailure f =
            pakton_test::entry_write_failure(pakton_test::entry_write_step(j, writes, whole), kind);
        error = f.message;
        if (!error.empty()) (f.listed ? x.damaged : x.absent).insert(i);
    } else if (op == DORANE_OP_SEEK) {
        // The patch is not written, or the position behind the data is
        // lost and Finish writes the central directory over the data.
        error = kCloseEntry;
        x.damaged.insert(i);
    } else if (op == DORANE_OP_TELL) {
        // The local header's position is lost: the patch seek fails.
        error = kCloseEntry;
        x.damaged.insert(i);
        if (j != 0) x.check_archive = false;
    }
    if (!error.empty()) {
        // The writer is failed: it takes no more entries, and Finish says so.
        for (size_t later = i + 1; later < entries.size(); ++later) {
            x.errors[later] = pakton_test::kWriterFailed;
            x.absent.insert(later);
        }
        x.finish_error = pakton_test::kCannotFinishArchive;
    }
    return x;
}

TEST(FaultSweep, EveryHostCallOfTheWriterFailsInTurn) {
    TempDir dir;
    const std::string path = dir.file("faults.zip");
    const std::vector<Entry> entries = {
        {"small", "hello", true},
        {"deflated", pakton_test::noise(300000, 21), false},  // buffers flushed while adding
        {"stored", pakton_test::noise(200000, 22), true},
        {"text", pakton_test::words(150000, 23), false},  // shrinks: few buffers to flush
        {"empty", "", true},
        {"tail", "tail", true},
        {"after", "after", false},  // refused after every failure
    };
    // The entries that are listed, and of those the ones that read back; a
    // damaged one comes back whole or fails with a reader's message.
    const auto check_listing = [&](const std::set<size_t>& absent,
                                   const std::set<size_t>& damaged) {
        std::vector<std::string> listed;
        for (size_t i = 0; i < entries.size(); ++i)
            if (absent.count(i) == 0) listed.push_back(entries[i].name);
        EXPECT_EQ(listed_names(path), listed);
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        for (size_t i = 0; i < entries.size(); ++i) {
            if (absent.count(i) != 0) continue;
            const Outcome o = extract_data(*reader, entries[i].name, entries[i].data.size() + 1);
            if (damaged.count(i) == 0 || o.ok) {
                EXPECT_TRUE(o.ok && o.bytes == entries[i].data) << entries[i].name << ": " << o;
            } else {
                EXPECT_TRUE(pakton_test::is_one_of(extract_data_messages(), o.message)) << o;
            }
        }
        reader.reset();
        expect_host_clean();
    };
    // Where the archive is not predictable, it still never gives wrong
    // bytes: it does not open, or each entry comes back whole or fails with
    // a reader's message.
    const auto check_never_wrong = [&] {
        boost::shared_ptr<Unzipper> reader;
        const std::string open_error = thrown_by([&] { reader = Unzipper::OpenFile(path, ""); });
        if (!reader) {
            EXPECT_EQ(open_error, kCannotOpenArchive);
            return;
        }
        for (const Entry& e : entries) {
            const Outcome o = extract_data(*reader, e.name, e.data.size() + 1);
            if (o.ok) {
                EXPECT_TRUE(o.bytes == e.data) << e.name << " came back with other bytes";
            } else {
                EXPECT_TRUE(pakton_test::is_one_of(extract_data_messages(), o.message)) << o;
            }
        }
    };

    ScenarioRun clean;
    {
        HostCalls calls;
        clean = run_scenario(path, entries, std::vector<bool>(entries.size(), false));
    }
    ASSERT_EQ(clean.factory_error, "");
    ASSERT_EQ(clean.errors, std::vector<std::string>(entries.size(), ""));
    ASSERT_EQ(clean.finish_error, "");
    check_listing({}, {});

    unsigned long points = 0;
    for (const HostFault& f : kHostFaults) {
        unsigned long total = 0;
        for (const OpCounts& p : clean.per_phase) total += p.calls[f.op];
        const unsigned long swept = pakton_test::sweep(f, [&](const SweepPoint& p) {
            // Which phase the k-th call of op falls in, and its index there.
            int phase = -1;
            unsigned long j = p.index();
            if (p.index() < total) {
                phase = 0;
                while (j >= clean.per_phase[phase].calls[f.op])
                    j -= clean.per_phase[phase++].calls[f.op];
            }
            SCOPED_TRACE("in phase " + std::to_string(phase) + " at " + std::to_string(j));
            const Expectation x = expect_fault(f.op, f.kind, phase, j, entries, clean);
            std::vector<bool> header_failures;
            for (const std::string& error : x.errors)
                header_failures.push_back(error == kCreateEntry);
            header_failures.resize(entries.size(), false);

            remove(path.c_str());
            p.arm();
            const ScenarioRun run = run_scenario(path, entries, header_failures);
            p.disarm();
            EXPECT_EQ(run.fired_in, phase);
            EXPECT_EQ(run.factory_error, x.factory_error);
            EXPECT_EQ(run.errors, x.errors);
            EXPECT_EQ(run.finish_error, x.finish_error);
            if (!x.factory_error.empty()) {
                EXPECT_FALSE(pakton_test::file_exists(path));
            } else if (x.check_archive) {
                check_listing(x.absent, x.damaged);
            } else {
                check_never_wrong();
            }
        });
        EXPECT_EQ(swept, total) << pakton_test::host_fault_name(f, swept);
        points += swept;
    }
    EXPECT_GT(points, 40u);  // fewer host calls than entries' requests, still many
}

// ---------------------------------------------------------------------------
// Every host call of one AddFile or AddFrom, failing in turn.

// Two pieces of 64 KiB or less; deflate ends its first block, and so starts
// the entry, within the first.
const std::string& added_content() {
    static const std::string s = pakton_test::noise(100000, 6);
    return s;
}

struct Adding {
    const char* what;
    bool from_disk;  // AddFile of the content, else AddFrom
    bool store;
};

// By its name: GoogleTest would print the bytes, padding included.
void PrintTo(const Adding& a, std::ostream* out) { *out << a.what; }

// The disk file's calls before anything is written: its two seeks, to the
// end and back; then its reads: two pieces, and one byte more that must not
// come.
const unsigned long kDiskSeeks = 2;
const unsigned long kDiskReads = 3;

struct Expected {
    std::string message;  // of the call under test
    bool listed = false;  // its entry is in the central directory
    bool intact = false;  // and reads back
    bool unpredictable = false;
    std::string read_back;  // for a listed entry that is not intact: what Unzipper says, if known
};

Expected expect_fault(const Adding& a, int op, int kind, unsigned long j, unsigned long writes,
                      const std::string& disk) {
    Expected x;
    const unsigned long seeks = a.from_disk ? kDiskSeeks : 0;
    switch (op) {
    case DORANE_OP_OPEN:
        x.message =
            pakton_test::add_file_open_message("cannot open '" + disk + "': injected fault");
        break;
    case DORANE_OP_SEEK:  // the disk file's, then those of closing the entry
        if (j < seeks) {
            x.message = j == 0 ? pakton_test::kSeekEndError : pakton_test::kSeekBeginError;
        } else if (j == seeks) {
            x.message = kCloseEntry;
            x.listed = true;
        } else {
            // The position behind the data is lost: the writer goes on at the
            // file's end, so the entry stays whole.
            x.message = kCloseEntry;
            x.listed = true;
            x.intact = true;
        }
        break;
    case DORANE_OP_READ:
        if (j == kDiskReads - 1 && kind == DORANE_FAULT_SHORT) {
            // Half of the one byte asked at the end is none: an ordinary end.
            x.listed = true;
            x.intact = true;
        } else {
            // Once the first piece has started the entry, it is kept with
            // all that was read and a CRC-32 that does not match. Where the
            // writer holds the first piece to compress it whole, the second
            // starts it.
            x.message = pakton_test::kReadDiskError;
            x.listed = j > (pakton_test::writer_deflates_whole() ? 1u : 0u);
            x.read_back = pakton_test::kCrcError;
        }
        break;
    case DORANE_OP_WRITE: {
        const pakton_test::EntryWriteFailure f =
            pakton_test::entry_write_failure(pakton_test::entry_write_step(j, writes), kind);
        x.message = f.message;
        x.listed = f.listed;
        x.intact = x.message.empty();
        break;
    }
    case DORANE_OP_TELL:
        if (j == 0) {
            x.message = kCloseEntry;
            x.listed = true;
        } else {
            // The end of the data is lost: the seek back there fails after
            // the local header was patched, and the next entry is written
            // over this one's data.
            x.message = kCloseEntry;
            x.unpredictable = true;
        }
        break;
    case DORANE_OP_CLOSE:
        x.message = pakton_test::kCloseDiskError;  // after the entry went in
        x.listed = true;
        x.intact = true;
        break;
    }
    return x;
}

class AddingSweep : public ::testing::TestWithParam<Adding> {};

TEST_P(AddingSweep, EveryHostCallFailsInTurn) {
    const Adding& a = GetParam();
    TempDir dir;
    const std::string disk = dir.file("in.bin");
    const std::string& content = added_content();
    pakton_test::write_file(disk, content);
    pakton_test::write_file(dir.file("after.txt"), "after");
    const std::string path = dir.file("faults.zip");

    // Returns the messages of the call under test and of an AddFile after
    // it, and checks that the first left no disk file open and no report
    // alive. Only the first one's host calls are swept.
    auto scenario = [&](const Expected& x, const SweepPoint* point, OpCounts* during) {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        zipper->AddData("before", 6, "before", true);
        StringSource source(content);
        if (point != nullptr) point->arm();
        const OpCounts before = counts_now();
        std::string message;
        {
            HeaderFailureLeak leak(x.message == kCreateEntry);
            message = thrown_by([&] {
                if (a.from_disk) zipper->AddFile(disk, "file");
                else zipper->AddFrom(source, "file", a.store);
            });
        }
        if (point != nullptr) point->disarm();
        if (during != nullptr) *during = counts_since(before);
        EXPECT_EQ(host_state(), kOnlyTheArchive);
        return std::make_pair(message,
                              thrown_by([&] { zipper->AddFile(dir.file("after.txt"), "after"); }));
    };

    OpCounts clean;
    {
        HostCalls calls;
        ASSERT_EQ(scenario(Expected(), nullptr, &clean),
                  std::make_pair(std::string(), std::string()));
    }
    ASSERT_EQ(clean.calls[DORANE_OP_OPEN], a.from_disk ? 1u : 0u);
    ASSERT_EQ(clean.calls[DORANE_OP_READ], a.from_disk ? kDiskReads : 0u);
    ASSERT_EQ(clean.calls[DORANE_OP_CLOSE], a.from_disk ? 1u : 0u);
    ASSERT_GT(clean.calls[DORANE_OP_WRITE],
              pakton_test::kLocalHeaderWrites + pakton_test::kCloseWrites);  // a write in between

    for (const HostFault& f : kHostFaults) {
        const unsigned long swept = pakton_test::sweep(f, [&](const SweepPoint& p) {
            const Expected x =
                p.index() < clean.calls[f.op]
                    ? expect_fault(a, f.op, f.kind, p.index(), clean.calls[DORANE_OP_WRITE], disk)
                    : Expected{"", true, true, false, ""};  // the clean run
            const auto messages = scenario(x, &p, nullptr);
            EXPECT_EQ(messages.first, x.message);
            // A failure of the archive's side fails the writer; one of the
            // disk file's leaves it usable.
            const bool writer_failed =
                pakton_test::is_one_of(pakton_test::add_data_messages(), x.message);
            EXPECT_EQ(messages.second, writer_failed ? pakton_test::kWriterFailed : "");
            if (x.unpredictable) return;

            std::vector<std::string> names = {"before"};
            if (x.listed) names.push_back("file");
            if (!writer_failed) names.push_back("after");
            EXPECT_EQ(listed_names(path), names);
            boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
            EXPECT_EQ(extract(*reader, "before", 7), "before");
            if (!writer_failed) {
                EXPECT_EQ(extract(*reader, "after", 6), "after");
            }
            if (!x.listed) return;
            const Outcome o = extract_data(*reader, "file", content.size() + 1);
            if (x.intact) {
                EXPECT_TRUE(o.ok && o.bytes == content) << o;
            } else if (!x.read_back.empty()) {
                EXPECT_EQ(o.message, x.read_back);
            } else {
                EXPECT_TRUE(pakton_test::is_one_of(extract_data_messages(), o.message)) << o;
            }
        });
        EXPECT_EQ(swept, clean.calls[f.op]) << pakton_test::host_fault_name(f, swept);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AddingSweep,
                         ::testing::Values(Adding{"AddFile", true, false},
                                           Adding{"AddFromDeflated", false, false},
                                           Adding{"AddFromStored", false, true}),
                         [](const ::testing::TestParamInfo<Adding>& param) {
                             return std::string(param.param.what);
                         });

// ---------------------------------------------------------------------------
// The writer's rule over every kind of fault: a call that returns normally has
// handed its entry to the host whole, and a failure that surfaces later (on a
// later call, at the close) is reported by the first call that sees it. So a
// run in which no call reported a failure leaves the clean run's archive byte
// for byte, which unzip -t, Python's zipfile and pakton's reader read whole;
// once a call has reported one, every later adding call is refused and Finish
// reports it; and no entry ever reads back with other bytes. The faults: every
// host call failing in turn, with a report and short; every write lost and
// reported by a later call of the host, or only by its close; and a disk that
// fills at every point that matters and takes a write whole or not at all.
// The release without Finish reports nothing, so after one the rule holds
// only for failures that a call before it saw.

namespace rule {

const std::vector<Entry>& entries() {
    static const std::vector<Entry> list = {
        {"small", "hello", true},
        // Its close writes a full 64 KiB buffer while it finishes the Deflate
        // stream, a failure there minizip itself forgets, and then the rest.
        {"finishing", pakton_test::noise(65697, 31), false},
        {"stored", pakton_test::noise(70000, 22), true},
        {"text", pakton_test::words(20000, 23), false},
        {"empty", "", true},
        {"tail", "tail", false},
    };
    return list;
}

enum class Ending { kFinish, kRelease };

struct Run {
    std::string factory_error;
    std::vector<std::string> errors;
    std::string finish_error;
    bool reported_before_release = false;  // a fault had fired before the release
};

Run write(const std::string& path, Ending ending, const std::function<bool()>& fired) {
    Run run;
    boost::shared_ptr<Zipper> zipper;
    run.factory_error = thrown_by([&] { zipper = Zipper::CreateZipFile(path, ""); });
    if (!zipper) return run;
    for (const Entry& e : entries()) run.errors.push_back(thrown_by([&] { add(*zipper, e); }));
    if (ending == Ending::kFinish) run.finish_error = thrown_by([&] { zipper->Finish(); });
    run.reported_before_release = fired();
    zipper.reset();  // must not throw, whatever failed
    return run;
}

const char kPythonReadsAll[] =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "print(','.join(i.filename + ':' + str(len(z.read(i))) for i in z.infolist()))\n";

// The clean archive, read whole by every reader.
void expect_read_whole_by_all(const TempDir& dir, const std::string& path) {
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    std::string expected;
    for (const Entry& e : entries()) {
        const Outcome o = extract_data(*reader, e.name, e.data.size() + 1);
        EXPECT_TRUE(o.ok && o.bytes == e.data) << e.name << ": " << o;
        expected += (expected.empty() ? "" : ",") + e.name + ":" + std::to_string(e.data.size());
    }
    if (pakton_test::have_tool("unzip")) {
        EXPECT_EQ(pakton_test::run("unzip -tq " + pakton_test::shell_quote(path) + " >/dev/null"),
                  0);
    }
    if (pakton_test::have_tool("python3")) {
        pakton_test::write_file(dir.file("read_all.py"), kPythonReadsAll);
        EXPECT_EQ(pakton_test::run_output("python3 " +
                                          pakton_test::shell_quote(dir.file("read_all.py")) + " " +
                                          pakton_test::shell_quote(path)),
                  expected + "\n");
    }
}

// Whatever the archive holds, nothing reads back with other bytes.
void expect_never_wrong(const std::string& path) {
    boost::shared_ptr<Unzipper> reader;
    const std::string open_error = thrown_by([&] { reader = Unzipper::OpenFile(path, ""); });
    if (!reader) {
        EXPECT_EQ(open_error, kCannotOpenArchive);
        return;
    }
    for (const Entry& e : entries()) {
        const Outcome o = extract_data(*reader, e.name, e.data.size() + 1);
        if (o.ok) {
            EXPECT_TRUE(o.bytes == e.data) << e.name << " came back with other bytes";
        } else {
            EXPECT_TRUE(pakton_test::is_one_of(extract_data_messages(), o.message)) << o;
        }
    }
}

}  // namespace rule

TEST(FaultSweep, TheWritersRuleHoldsForEveryFault) {
    TempDir dir;
    const std::string path = dir.file("rule.zip");
    const auto never = [] { return false; };
    ASSERT_EQ(rule::write(path, rule::Ending::kFinish, never).finish_error, "");
    const std::string clean = pakton_test::read_file(path);
    rule::expect_read_whole_by_all(dir, path);
    {
        const rule::Run released = rule::write(path, rule::Ending::kRelease, never);
        ASSERT_EQ(pakton_test::read_file(path), clean) << "Finish and the release write alike";
    }
    uint32_t directory = 0;
    const std::vector<uint32_t> full_at = pakton_test::full_disk_points(clean, &directory);

    // One run: its messages follow the rule, and its archive is the clean one
    // when no call reported a failure.
    const auto check = [&](pakton_test::Faults& faults, rule::Ending ending,
                           const std::function<bool(unsigned long)>& silent_in_release) {
        return pakton_test::sweep(faults, [&](const SweepPoint& p) {
            remove(path.c_str());
            p.arm();
            const rule::Run run = rule::write(path, ending, [&] { return p.fired(); });
            p.disarm();
            if (!run.factory_error.empty()) {
                EXPECT_EQ(run.factory_error, pakton_test::kCannotCreateArchive);
                return;
            }
            size_t first = 0;
            while (first < run.errors.size() && run.errors[first].empty()) ++first;
            const bool reported = first < run.errors.size() || !run.finish_error.empty();
            if (first < run.errors.size()) {
                EXPECT_TRUE(pakton_test::is_one_of(pakton_test::add_data_messages(),
                                                   run.errors[first]))
                    << run.errors[first];
                for (size_t later = first + 1; later < run.errors.size(); ++later)
                    EXPECT_EQ(run.errors[later], pakton_test::kWriterFailed);
                if (ending == rule::Ending::kFinish) {
                    EXPECT_EQ(run.finish_error, pakton_test::kCannotFinishArchive);
                }
            } else if (!run.finish_error.empty()) {
                EXPECT_EQ(run.finish_error, pakton_test::kCannotFinishArchive);
            }
            const bool silent = ending == rule::Ending::kRelease &&
                                (!run.reported_before_release || silent_in_release(p.index()));
            if (!reported && !silent) {
                EXPECT_TRUE(pakton_test::read_file(path) == clean)
                    << "no call reported a failure, yet the archive is not the clean one";
            } else {
                rule::expect_never_wrong(path);
            }
        });
    };

    for (rule::Ending ending : {rule::Ending::kFinish, rule::Ending::kRelease}) {
        SCOPED_TRACE(ending == rule::Ending::kFinish ? "Finish" : "release");
        const auto none = [](unsigned long) { return false; };
        for (const HostFault& f : kHostFaults) {
            pakton_test::HostFaults faults(f);
            check(faults, ending, none);
        }
        // A host that reports late tells only a later call: after the
        // release, nobody.
        if (ending == rule::Ending::kFinish) {
            for (const HostFault& f : pakton_test::kLateWriteFaults) {
                pakton_test::HostFaults faults(f);
                EXPECT_GT(check(faults, ending, none), 10u);
            }
        }
        pakton_test::DiskFull full(full_at);
        // A disk full from inside the central directory on fails the release.
        const unsigned long points = check(full, ending, [&](unsigned long k) {
            return k >= full_at.size() || full_at[k] >= directory;
        });
        EXPECT_EQ(points, full_at.size());
    }
}

// ---------------------------------------------------------------------------
// Every host call of the reader, failing in turn.

const unsigned kAmple = 1u << 20;

// An archive that takes every kind of host call: entries with extra fields in
// front of the targets, a deflated and a stored target of several input
// blocks each, larger than the reader's read-ahead windows so that their
// data is read from the host after the open.
struct Target {
    const char* name;
    std::string content;
    unsigned position;  // in the central directory
};
const Target& deflated_target() {
    static const Target t = {"deflated.bin", pakton_test::noise(150000, 11), 2};
    return t;
}
const Target& stored_target() {
    static const Target t = {"stored.bin", pakton_test::noise(100000, 12), 3};
    return t;
}

std::string sweep_archive() {
    ZipBuilder zip;
    ZipEntry& first = zip.add("first.txt", "first", 0);
    first.central_extra = pakton_test::extra_field(0x5455, "12345");
    first.local_extra = pakton_test::extra_field(0x5455, "1234567890");
    zip.add("second.txt", pakton_test::words(40000, 3)).central_extra =
        pakton_test::extra_field(0x7875, "abc");
    zip.add(deflated_target().name, deflated_target().content);
    zip.add(stored_target().name, stored_target().content, 0);
    zip.add("good.txt", "still readable");
    return zip.bytes();
}

TEST(FaultSweep, ReaderOpenFileAndRelease) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    pakton_test::write_file(archive, sweep_archive());
    dorane_Counters clean;
    {
        HostCalls calls;
        Unzipper::OpenFile(archive, "").reset();
        clean = pakton_test::host_counters();
    }
    for (const HostFault& f : kHostFaults) {
        const unsigned long swept = pakton_test::sweep(f, [&](const SweepPoint& p) {
            boost::shared_ptr<Unzipper> reader;
            p.arm();
            try {
                reader = Unzipper::OpenFile(archive, "");
            } catch (const ZipException& e) {
                EXPECT_STREQ(e.what(), kCannotOpenArchive);
            }
            if (!reader) return;
            if (p.fired()) {
                // The failure went unnoticed (and the fault is spent); the
                // archive must still read right.
                for (const Target* t : {&deflated_target(), &stored_target()}) {
                    const Outcome o = extract_data(*reader, t->name, kAmple);
                    EXPECT_TRUE(o.ok && o.bytes == t->content) << t->name << ": " << o;
                }
            }
            EXPECT_NO_THROW(reader.reset());
        });
        EXPECT_EQ(swept, clean.calls[f.op]) << pakton_test::host_fault_name(f, swept);
    }
}

// One extraction swept over every call it makes, on a reader prepared
// without faults: fresh, after a clean extraction of the same entry, or after
// one of another entry. Each fault point gets a reader of its own, so that
// the calls before the fault are those of the clean run; after the fault the
// same reader must extract the entry whole, and the other target too.
struct Extraction {
    const char* what;
    const Target* target;
    enum Way { kData, kFile, kSink, kPosition } way;
};

std::ostream& operator<<(std::ostream& os, const Extraction& e) { return os << e.what; }

class ReaderExtraction : public ::testing::TestWithParam<Extraction> {};

TEST_P(ReaderExtraction, EveryHostCallFailsInTurn) {
    const Extraction& e = GetParam();
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    pakton_test::write_file(archive, sweep_archive());
    const std::string out = dir.file("out");
    auto run = [&](Unzipper& reader, const Target& t) {
        switch (e.way) {
        case Extraction::kFile: return extract_file(reader, t.name, out);
        case Extraction::kSink: return pakton_test::extract_to(reader, t.name);
        case Extraction::kPosition: return pakton_test::extract_entry_to(reader, t.position);
        case Extraction::kData: break;
        }
        return extract_data(reader, t.name, kAmple);
    };
    const Target& other = e.target == &deflated_target() ? stored_target() : deflated_target();
    enum Before { kNothing, kTheSame, kAnother };
    auto prepared_reader = [&](Before before) {
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(archive, "");
        if (before != kNothing) {
            EXPECT_TRUE(run(*reader, before == kTheSame ? *e.target : other).ok);
        }
        return reader;
    };
    for (Before before : {kNothing, kTheSame, kAnother}) {
        SCOPED_TRACE(before == kNothing   ? "first extraction"
                     : before == kTheSame ? "second extraction"
                                          : "after another entry's");
        dorane_Counters clean;
        {
            boost::shared_ptr<Unzipper> reader = prepared_reader(before);
            HostCalls calls;
            Outcome o = run(*reader, *e.target);
            ASSERT_TRUE(o.ok) << o;
            clean = pakton_test::host_counters();
        }
        for (const HostFault& f : kHostFaults) {
            const unsigned long swept = pakton_test::sweep(f, [&](const SweepPoint& p) {
                boost::shared_ptr<Unzipper> reader = prepared_reader(before);
                p.arm();
                Outcome o = run(*reader, *e.target);
                p.disarm();
                if (o.ok) {
                    EXPECT_TRUE(o.bytes == e.target->content) << "wrong content despite success";
                } else {
                    EXPECT_TRUE(pakton_test::is_one_of(extract_data_messages(), o.message)) << o;
                }
                Outcome again = run(*reader, *e.target);
                EXPECT_TRUE(again.ok) << again;
                EXPECT_TRUE(again.bytes == e.target->content);
                // A fault changes only the extraction it happens in.
                Outcome next = run(*reader, other);
                EXPECT_TRUE(next.ok && next.bytes == other.content) << next;
            });
            EXPECT_EQ(swept, clean.calls[f.op]) << pakton_test::host_fault_name(f, swept);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderExtraction,
    ::testing::Values(Extraction{"DataDeflated", &deflated_target(), Extraction::kData},
                      Extraction{"DataStored", &stored_target(), Extraction::kData},
                      Extraction{"FileDeflated", &deflated_target(), Extraction::kFile},
                      Extraction{"FileStored", &stored_target(), Extraction::kFile},
                      Extraction{"SinkDeflated", &deflated_target(), Extraction::kSink},
                      Extraction{"SinkStored", &stored_target(), Extraction::kSink},
                      Extraction{"PositionDeflated", &deflated_target(), Extraction::kPosition},
                      Extraction{"PositionStored", &stored_target(), Extraction::kPosition}),
    [](const ::testing::TestParamInfo<Extraction>& param) {
        return std::string(param.param.what);
    });

}  // namespace
