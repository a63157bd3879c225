// Host calls failing in turn, each call of a clean run once: one sweep across
// the library's workflows; then the writer's AddData and AddFile, whose
// expected outcome follows from the model of the host writes minizip makes
// per entry (entry_writes.hpp); then the reader's OpenFile and extractions.
//
// The cross-workflow sweep: each workflow is a list of steps with the messages each step may throw. Its host
// calls are counted on a clean run; then it is run once per call index k with
// call k failing with a report, and once per read or write index with a short
// transfer. Every run must end either in one of the failing step's messages or
// in success with the right data; afterwards the object must still work, and
// no host handle, host report or file descriptor may be left behind. Memory
// is the sanitizer's and Valgrind's part.
#include <gtest/gtest.h>

#include <stdio.h>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "entry_writes.hpp"
#include "expected_messages.hpp"
#include "extraction.hpp"
#include "operation_names.hpp"
#include "pakton.hpp"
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

using pakton_test::TempDir;

using pakton_test::add_data_messages;
using pakton_test::add_file_messages;
using pakton_test::create_messages;
using pakton_test::extract;
using pakton_test::extract_data_messages;
using pakton_test::extract_file_messages;
using pakton_test::open_messages;

using pakton_test::open_descriptors;

// Contents: one small, one that spans several of minizip's 16 KiB and 64 KiB
// buffers and compresses, one that does not.
const std::string& text() {
    static const std::string s = [] {
        std::string t;
        for (int i = 0; t.size() < 150000; ++i) t += "line " + std::to_string(i) + " of the text\n";
        return t;
    }();
    return s;
}
const std::string& noise() {
    static const std::string s = pakton_test::noise(70000, 7);
    return s;
}

// What one run works on.
struct Context {
    const TempDir* dir = nullptr;
    std::string archive;  // written or read
    std::string disk;     // AddFile's input
    std::string output;   // ExtractFile's output
    boost::shared_ptr<Zipper> writer;
    boost::shared_ptr<Unzipper> reader;
};

struct Step {
    const char* name;
    std::vector<std::string> messages;  // what it may throw; prefix match for AddFile's open
    std::function<void(Context&)> run;
    // Runs the step's work again without a fault, after it failed: the object
    // (or a new one, for a factory) must do it.
    std::function<void(Context&)> again;
};

struct Workflow {
    const char* name;
    std::function<void(Context&)> prepare;  // before counting: files to read
    std::vector<Step> steps;
    // After the steps, with the index of the step the fault fired in (steps
    // size when it did not fire) and whether any step threw.
    std::function<void(Context&, size_t fired_in, bool threw)> verify;
};

using pakton_test::thrown_by;

// AddFile's set of messages (the one with its disk file's close) also allows
// its failed open, which carries the host's text.
bool allowed(const std::vector<std::string>& messages, const std::string& message) {
    if (pakton_test::is_one_of(messages, message)) return true;
    return pakton_test::is_one_of(messages, pakton_test::kCloseDiskError) &&
           pakton_test::is_add_file_open_message(message);
}

// Reads back an archive the writer workflows made. `exact`: every entry must
// come back; otherwise each entry must come back right or fail with a
// reader's message, never come back wrong.
void check_written(const std::string& archive,
                   const std::vector<std::pair<std::string, std::string>>& entries, bool exact) {
    boost::shared_ptr<Unzipper> reader;
    const std::string open_error = thrown_by([&] { reader = Unzipper::OpenFile(archive, ""); });
    if (exact) {
        ASSERT_EQ(open_error, "");
    }
    if (!reader) {
        EXPECT_EQ(open_error, pakton_test::kCannotOpenArchive);
        return;
    }
    for (const auto& e : entries) {
        std::string got;
        const std::string error =
            thrown_by([&] { got = extract(*reader, e.first, e.second.size() + 1); });
        if (exact || error.empty()) {
            EXPECT_EQ(error, "") << e.first;
            EXPECT_TRUE(got == e.second) << e.first << " came back with other bytes";
        } else {
            EXPECT_TRUE(allowed(extract_data_messages(), error)) << error;
        }
    }
}

std::vector<Workflow> workflows() {
    std::vector<Workflow> w;

    const auto create = [](Context& c) { c.writer = Zipper::CreateZipFile(c.archive, ""); };
    const auto release_writer = [](Context& c) { c.writer.reset(); };
    const auto add_again = [](Context& c) { c.writer->AddData("again", 5, "again", false); };
    // The writer workflows read back what they wrote. A fault that was not
    // reported before the release must have done no harm; one inside the
    // release is not reported by design and may cost the archive, but never
    // yields wrong bytes.
    const auto verify_written = [](std::vector<std::pair<std::string, std::string>> entries) {
        return [entries](Context& c, size_t fired_in, bool threw) {
            const size_t release = 3;
            if (fired_in == 0 && threw) return;  // no archive was made
            std::vector<std::pair<std::string, std::string>> expected = entries;
            if (threw) expected.push_back({"again", "again"});
            check_written(c.archive, expected, !threw && fired_in < release);
        };
    };

    w.push_back({"AddData stored and deflated",
                 nullptr,
                 {{"create", create_messages(), create, create},
                  {"add stored", add_data_messages(),
                   [](Context& c) {
                       c.writer->AddData(noise().data(), static_cast<unsigned>(noise().size()),
                                         "stored", true);
                   },
                   add_again},
                  {"add deflated", add_data_messages(),
                   [](Context& c) {
                       c.writer->AddData(text().data(), static_cast<unsigned>(text().size()),
                                         "deflated", false);
                   },
                   add_again},
                  {"release", {}, release_writer, nullptr}},
                 verify_written({{"stored", noise()}, {"deflated", text()}})});

    w.push_back({"AddFile",
                 [](Context& c) { pakton_test::write_file(c.disk, text()); },
                 {{"create", create_messages(), create, create},
                  {"add file", add_file_messages(),
                   [](Context& c) { c.writer->AddFile(c.disk, "file"); }, add_again},
                  {"add empty", add_data_messages(),
                   [](Context& c) { c.writer->AddData("", 0, "empty", true); }, add_again},
                  {"release", {}, release_writer, nullptr}},
                 verify_written({{"file", text()}, {"empty", ""}})});

    // The reader workflows share an archive written once, outside the count.
    const auto write_archive = [](Context& c) {
        boost::shared_ptr<Zipper> writer = Zipper::CreateZipFile(c.archive, "");
        writer->AddData(text().data(), static_cast<unsigned>(text().size()), "first.txt", false);
        writer->AddData(noise().data(), static_cast<unsigned>(noise().size()), "second.bin", true);
    };
    const auto open = [](Context& c) { c.reader = Unzipper::OpenFile(c.archive, ""); };
    const auto release_reader = [](Context& c) { c.reader.reset(); };
    const auto data_step = [](const char* name, const std::string* content) {
        const auto run = [name, content](Context& c) {
            EXPECT_TRUE(extract(*c.reader, name, content->size() + 1) == *content)
                << name << " came back with other bytes";
        };
        return Step{name, extract_data_messages(), run, run};
    };
    w.push_back({"OpenFile and ExtractData",
                 write_archive,
                 {{"open", open_messages(), open, open},
                  data_step("second.bin", &noise()),
                  data_step("first.txt", &text()),
                  {"release", {}, release_reader, nullptr}},
                 nullptr});

    const auto file_step = [](const char* name, const std::string* content) {
        const auto run = [name, content](Context& c) {
            remove(c.output.c_str());
            c.reader->ExtractFile(name, c.output);
            EXPECT_TRUE(pakton_test::read_file(c.output) == *content)
                << name << " was written wrong";
        };
        return Step{name, extract_file_messages(), run, run};
    };
    w.push_back({"OpenFile and ExtractFile",
                 write_archive,
                 {{"open", open_messages(), open, open},
                  file_step("first.txt", &text()),
                  file_step("second.bin", &noise()),
                  {"release", {}, release_reader, nullptr}},
                 nullptr});
    return w;
}

struct RunResult {
    size_t fired_in;  // the step the fault fired in; steps.size() if never
    size_t threw_in;  // the step that threw; steps.size() if none
    std::string message;
    std::string again;  // what the step's work threw when done again
};

RunResult run_steps(const Workflow& w, Context& c) {
    RunResult r{w.steps.size(), w.steps.size(), "", ""};
    for (size_t i = 0; i < w.steps.size(); ++i) {
        bool threw = false;
        try {
            w.steps[i].run(c);
        } catch (const ZipException& e) {
            threw = true;
            r.message = e.what();
        }
        if (r.fired_in == w.steps.size() && dorane_FaultFired()) r.fired_in = i;
        if (!threw) continue;
        r.threw_in = i;
        // The failure must leave the object (or the factory) working.
        dorane_ClearFault();
        if (w.steps[i].again) r.again = thrown_by([&] { w.steps[i].again(c); });
        // The rest of the workflow is only the release.
        c.writer.reset();
        c.reader.reset();
        break;
    }
    return r;
}

TEST(FaultSweep, EveryHostCallOfEveryWorkflowFailsInTurn) {
    for (const Workflow& w : workflows()) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        Context base;
        base.dir = &dir;
        base.archive = dir.file("archive.zip");
        base.disk = dir.file("disk.txt");
        base.output = dir.file("output.bin");
        if (w.prepare) w.prepare(base);

        // The clean run: nothing throws, and its calls are the sweep's range.
        unsigned long calls_of[DORANE_OP_COUNT] = {};
        {
            pakton_test::HostCalls calls;
            Context c = base;
            const RunResult clean = run_steps(w, c);
            ASSERT_EQ(clean.threw_in, w.steps.size()) << clean.message;
            for (int op = 0; op < DORANE_OP_COUNT; ++op)
                calls_of[op] = calls.of(static_cast<dorane_Operation>(op));
            if (w.verify) w.verify(c, w.steps.size(), false);
        }

        struct Sweep {
            int op;
            int kind;
        };
        std::vector<Sweep> sweeps;
        for (int op = 0; op < DORANE_OP_COUNT; ++op) sweeps.push_back({op, DORANE_FAULT_REPORT});
        sweeps.push_back({DORANE_OP_READ, DORANE_FAULT_SHORT});
        sweeps.push_back({DORANE_OP_WRITE, DORANE_FAULT_SHORT});
        for (const Sweep& s : sweeps) {
            for (unsigned long k = 0; k < calls_of[s.op]; ++k) {
                SCOPED_TRACE(std::string(pakton_test::operation_name(s.op)) + " #" +
                             std::to_string(k) +
                             (s.kind == DORANE_FAULT_SHORT ? " short" : " report"));
                Context c = base;
                remove(c.output.c_str());
                if (!w.prepare) remove(c.archive.c_str());
                const int descriptors = open_descriptors();
                RunResult r;
                {
                    pakton_test::HostCalls calls;
                    dorane_InjectFault(DORANE_MASK(s.op), k, s.kind);
                    r = run_steps(w, c);
                    EXPECT_TRUE(dorane_FaultFired()) << "the clean run's calls were not repeated";
                }
                const bool threw = r.threw_in < w.steps.size();
                if (threw) {
                    const Step& step = w.steps[r.threw_in];
                    EXPECT_EQ(r.threw_in, r.fired_in) << step.name << " threw \"" << r.message
                                                      << "\" for a fault in another step";
                    EXPECT_TRUE(allowed(step.messages, r.message))
                        << step.name << " threw \"" << r.message << "\"";
                    EXPECT_EQ(r.again, "") << step.name << " failed again without a fault";
                }
                pakton_test::expect_host_clean();
                EXPECT_EQ(open_descriptors(), descriptors) << "a file descriptor stayed open";
                if (w.verify) w.verify(c, r.fired_in, threw);
                pakton_test::expect_host_clean();
                if (::testing::Test::HasFailure()) return;  // one broken point is enough to read
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The host calls of a writer and of AddFile, counted per step.

using pakton_test::HeaderFailureLeak;
using pakton_test::central_names;
using pakton_test::host_state;
using pakton_test::kCloseEntry;
using pakton_test::kCreateEntry;
using pakton_test::kOnlyTheArchive;
using pakton_test::kWriteEntry;
using pakton_test::parse_zip;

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

void add(Zipper& zipper, const Entry& e) {
    zipper.AddData(e.data.data(), static_cast<unsigned int>(e.data.size()), e.name, e.store);
}

// ---------------------------------------------------------------------------
// Every host call of a writer, failing in turn.

// Phases of a scenario: 0 the factory, 1..n the AddData calls, n+1 the release.
struct ScenarioRun {
    std::string factory_error;
    std::vector<std::string> errors;  // one per AddData; "" for success
    int fired_in = -1;                // the phase in which the fault fired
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
    zipper.reset();  // must not throw, whatever failed
    end_phase();
    return run;
}

// What a fault is expected to do, and what remains readable afterwards.
struct Expectation {
    std::string factory_error;
    std::vector<std::string> errors;
    bool check_archive = true;  // false where the archive is not predictable
    std::set<size_t> absent;    // entries missing from the central directory
    std::set<size_t> damaged;   // listed, but their content is not checked
};

Expectation expect_fault(int op, int phase, unsigned long j, const std::vector<Entry>& entries,
                         const ScenarioRun& clean) {
    Expectation x;
    const int n = static_cast<int>(entries.size());
    x.errors.assign(entries.size(), "");
    if (phase == 0) {
        if (op == DORANE_OP_OPEN) {
            x.factory_error = pakton_test::kCannotCreateArchive;
            x.errors.clear();
            x.check_archive = false;
        }
        // The tell there is not looked at.
        return x;
    }
    if (phase == n + 1) {
        // The release reports nothing. The host's close still flushes and
        // closes before it reports, so only a failed write or tell spoils
        // the central directory.
        x.check_archive = op == DORANE_OP_CLOSE;
        return x;
    }
    const size_t i = static_cast<size_t>(phase - 1);
    std::string& error = x.errors[i];
    if (op == DORANE_OP_WRITE) {
        const unsigned long writes = clean.per_phase[phase].calls[DORANE_OP_WRITE];
        const pakton_test::EntryWriteFailure f =
            pakton_test::entry_write_failure(pakton_test::entry_write_step(j, writes));
        error = f.message;
        (f.listed ? x.damaged : x.absent).insert(i);
    } else if (op == DORANE_OP_SEEK) {
        error = kCloseEntry;
        if (j == 0) x.damaged.insert(i);
        else x.check_archive = false;  // the next entry overwrites this one's end
    } else if (op == DORANE_OP_TELL) {
        if (j == 0) {
            // The local header's position is lost: the patch seek fails.
            error = kCloseEntry;
            x.damaged.insert(i);
        } else {
            // The end of the data is lost: the seek back there fails after
            // the patch, and the next entry starts inside this one's data.
            error = kCloseEntry;
            x.check_archive = false;
        }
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
        {"tail", "tail", true},
        {"after", "after", false},  // something is added after every failure
    };
    // The entries that are listed, and of those the ones that read back.
    const auto check_listing = [&](const std::set<size_t>& absent,
                                   const std::set<size_t>& damaged) {
        std::vector<std::string> listed;
        for (size_t i = 0; i < entries.size(); ++i)
            if (absent.count(i) == 0) listed.push_back(entries[i].name);
        EXPECT_EQ(central_names(parse_zip(pakton_test::read_file(path))), listed);
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        for (size_t i = 0; i < entries.size(); ++i) {
            if (absent.count(i) != 0 || damaged.count(i) != 0) continue;
            EXPECT_EQ(extract(*reader, entries[i].name, entries[i].data.size() + 1),
                      entries[i].data)
                << entries[i].name;
        }
        reader.reset();
        pakton_test::expect_host_clean();
    };
    const ScenarioRun clean = run_scenario(path, entries, std::vector<bool>(entries.size(), false));
    ASSERT_EQ(clean.factory_error, "");
    ASSERT_EQ(clean.errors, std::vector<std::string>(entries.size(), ""));
    check_listing({}, {});

    unsigned long points = 0;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) {
        unsigned long total = 0;
        for (const OpCounts& p : clean.per_phase) total += p.calls[op];
        const bool transfers = op == DORANE_OP_READ || op == DORANE_OP_WRITE;
        for (int kind : {DORANE_FAULT_REPORT, DORANE_FAULT_SHORT}) {
            if (kind == DORANE_FAULT_SHORT && !transfers) continue;
            for (unsigned long k = 0; k < total; ++k) {
                // Which phase the k-th call of op falls in, and its index there.
                int phase = 0;
                unsigned long j = k;
                while (j >= clean.per_phase[phase].calls[op])
                    j -= clean.per_phase[phase++].calls[op];
                SCOPED_TRACE(std::string(pakton_test::operation_name(op)) + " #" +
                             std::to_string(k) +
                             (kind == DORANE_FAULT_SHORT ? " short" : " report") + " in phase " +
                             std::to_string(phase) + " at " + std::to_string(j));
                ++points;
                const Expectation x = expect_fault(op, phase, j, entries, clean);
                std::vector<bool> header_failures;
                for (const std::string& error : x.errors)
                    header_failures.push_back(error == kCreateEntry);
                header_failures.resize(entries.size(), false);

                remove(path.c_str());
                pakton_test::HostCalls calls;
                dorane_InjectFault(DORANE_MASK(op), k, kind);
                const ScenarioRun run = run_scenario(path, entries, header_failures);
                dorane_ClearFault();
                pakton_test::expect_host_clean();
                EXPECT_EQ(run.fired_in, phase);
                EXPECT_EQ(run.factory_error, x.factory_error);
                EXPECT_EQ(run.errors, x.errors);
                if (!x.factory_error.empty()) {
                    EXPECT_FALSE(pakton_test::file_exists(path));
                }
                if (x.check_archive) check_listing(x.absent, x.damaged);
            }
        }
    }
    EXPECT_GT(points, 100u);
}

// ---------------------------------------------------------------------------
// Every host call of one AddFile, failing in turn.

struct Expected {
    std::string message;  // of the AddFile under test
    bool listed = false;  // its entry is in the central directory
    bool intact = false;  // and reads back
    bool unpredictable = false;
};

// The disk file's reads: its content, then one byte more that must not come.
const unsigned long kDiskReads = 2;

Expected expect_fault(int op, int kind, unsigned long j, unsigned long writes,
                      const std::string& disk) {
    Expected x;
    switch (op) {
    case DORANE_OP_OPEN:
        x.message =
            pakton_test::add_file_open_message("cannot open '" + disk + "': injected fault");
        break;
    case DORANE_OP_SEEK:  // the disk file's two, then those of closing the entry
        if (j == 0) x.message = pakton_test::kSeekEndError;
        if (j == 1) x.message = pakton_test::kSeekBeginError;
        if (j == 2) {
            x.message = kCloseEntry;
            x.listed = true;
        }
        if (j == 3) {
            x.message = kCloseEntry;
            x.unpredictable = true;  // the next entry overwrites this one's end
        }
        break;
    case DORANE_OP_READ:
        if (j == kDiskReads - 1 && kind == DORANE_FAULT_SHORT) {
            // Half of the one byte asked at the end is none: an ordinary end.
            x.listed = true;
            x.intact = true;
        } else {
            x.message = pakton_test::kReadDiskError;
        }
        break;
    case DORANE_OP_WRITE: {
        const pakton_test::EntryWriteFailure f =
            pakton_test::entry_write_failure(pakton_test::entry_write_step(j, writes));
        x.message = f.message;
        x.listed = f.listed;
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

TEST(FaultSweep, EveryHostCallOfAddFileFailsInTurn) {
    TempDir dir;
    const std::string disk = dir.file("in.bin");
    const std::string content = pakton_test::noise(100000, 6);  // a buffer flushed while adding
    pakton_test::write_file(disk, content);
    pakton_test::write_file(dir.file("after.txt"), "after");
    const std::string path = dir.file("faults.zip");

    // Returns the messages of the AddFile under test and of the one after it,
    // and checks that the first left no disk file open and no report alive.
    // Host calls are counted from the start of the scenario.
    auto scenario = [&](const Expected& x, OpCounts* setup, OpCounts* during) {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        zipper->AddData("before", 6, "before", true);
        const OpCounts before = counts_now();
        std::string message;
        {
            HeaderFailureLeak leak(x.message == kCreateEntry);
            message = thrown_by([&] { zipper->AddFile(disk, "file"); });
        }
        const OpCounts after = counts_now();
        if (setup != nullptr) *setup = before;
        if (during != nullptr) {
            for (int op = 0; op < DORANE_OP_COUNT; ++op)
                during->calls[op] = after.calls[op] - before.calls[op];
        }
        EXPECT_EQ(host_state(), kOnlyTheArchive);
        return std::make_pair(message,
                              thrown_by([&] { zipper->AddFile(dir.file("after.txt"), "after"); }));
    };

    OpCounts setup, clean;
    {
        pakton_test::HostCalls calls;
        ASSERT_EQ(scenario(Expected(), &setup, &clean),
                  std::make_pair(std::string(), std::string()));
    }
    ASSERT_EQ(clean.calls[DORANE_OP_OPEN], 1u);
    ASSERT_EQ(clean.calls[DORANE_OP_READ], kDiskReads);
    ASSERT_EQ(clean.calls[DORANE_OP_CLOSE], 1u);
    ASSERT_GT(clean.calls[DORANE_OP_WRITE],
              pakton_test::kLocalHeaderWrites + pakton_test::kCloseWrites);  // a write in between

    for (int op = 0; op < DORANE_OP_COUNT; ++op) {
        const bool transfers = op == DORANE_OP_READ || op == DORANE_OP_WRITE;
        for (int kind : {DORANE_FAULT_REPORT, DORANE_FAULT_SHORT}) {
            if (kind == DORANE_FAULT_SHORT && !transfers) continue;
            for (unsigned long j = 0; j < clean.calls[op]; ++j) {
                SCOPED_TRACE(std::string(pakton_test::operation_name(op)) + " #" +
                             std::to_string(j) +
                             (kind == DORANE_FAULT_SHORT ? " short" : " report"));
                const Expected x = expect_fault(op, kind, j, clean.calls[DORANE_OP_WRITE], disk);
                pakton_test::HostCalls calls;
                dorane_InjectFault(DORANE_MASK(op), setup.calls[op] + j, kind);
                const auto messages = scenario(x, nullptr, nullptr);
                EXPECT_TRUE(dorane_FaultFired());
                dorane_ClearFault();
                pakton_test::expect_host_clean();
                EXPECT_EQ(messages.first, x.message);
                EXPECT_EQ(messages.second, "");
                if (x.unpredictable) continue;

                std::vector<std::string> names = {"before"};
                if (x.listed) names.push_back("file");
                names.push_back("after");
                EXPECT_EQ(central_names(parse_zip(pakton_test::read_file(path))), names);
                boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
                EXPECT_EQ(extract(*reader, "before", 7), "before");
                EXPECT_EQ(extract(*reader, "after", 6), "after");
                if (x.intact) {
                    EXPECT_EQ(extract(*reader, "file", content.size() + 1), content);
                }
            }
        }
    }
}

using pakton_test::HostCalls;
using pakton_test::Outcome;
using pakton_test::ZipBuilder;
using pakton_test::ZipEntry;
using pakton_test::expect_host_clean;
using pakton_test::extract_data;
using pakton_test::extract_file;
using pakton_test::kCannotOpenArchive;

const unsigned kAmple = 1u << 20;

// ---------------------------------------------------------------------------
// Every host call of the reader, failing in turn.

const dorane_Operation kOperations[] = {DORANE_OP_OPEN, DORANE_OP_READ, DORANE_OP_WRITE,
                                        DORANE_OP_TELL, DORANE_OP_SEEK, DORANE_OP_CLOSE};

// One fault point: an operation, a call index among that operation's calls,
// and the way the call fails.
struct FaultPoint {
    dorane_Operation op;
    unsigned long index;
    int kind;
};

std::string describe(const FaultPoint& p) {
    return std::string(pakton_test::operation_name(p.op)) + " #" + std::to_string(p.index) +
           (p.kind == DORANE_FAULT_SHORT ? " (short)" : " (report)");
}

// Every call of a clean run, failing with a report; reads also come up short.
std::vector<FaultPoint> fault_points(const dorane_Counters& clean) {
    std::vector<FaultPoint> points;
    for (dorane_Operation op : kOperations) {
        for (unsigned long k = 0; k < clean.calls[op]; ++k) {
            points.push_back({op, k, DORANE_FAULT_REPORT});
            if (op == DORANE_OP_READ) points.push_back({op, k, DORANE_FAULT_SHORT});
        }
    }
    return points;
}

// An archive that takes every kind of host call: entries with extra fields in
// front of the targets, a deflated and a stored target of several input
// blocks each.
std::string sweep_archive() {
    ZipBuilder zip;
    ZipEntry& first = zip.add("first.txt", "first", 0);
    first.central_extra = pakton_test::extra_field(0x5455, "12345");
    first.local_extra = pakton_test::extra_field(0x5455, "1234567890");
    zip.add("second.txt", pakton_test::words(40000, 3)).central_extra =
        pakton_test::extra_field(0x7875, "abc");
    zip.add("deflated.bin", pakton_test::noise(40000, 11));
    zip.add("stored.bin", pakton_test::noise(20000, 12), 0);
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
    for (const FaultPoint& p : fault_points(clean)) {
        SCOPED_TRACE(describe(p));
        {
            HostCalls calls;
            dorane_InjectFault(DORANE_MASK(p.op), p.index, p.kind);
            boost::shared_ptr<Unzipper> reader;
            try {
                reader = Unzipper::OpenFile(archive, "");
            } catch (const ZipException& e) {
                EXPECT_STREQ(e.what(), kCannotOpenArchive);
            }
            if (reader) {
                if (dorane_FaultFired()) {
                    // The failure went unnoticed; the archive must still read right.
                    dorane_ClearFault();
                    Outcome d = extract_data(*reader, "deflated.bin", kAmple);
                    EXPECT_TRUE(d.ok) << d;
                    EXPECT_TRUE(d.bytes == pakton_test::noise(40000, 11));
                }
                EXPECT_NO_THROW(reader.reset());
            }
            EXPECT_TRUE(dorane_FaultFired());
        }
        expect_host_clean();
    }
}

// Sweeps one extraction over every call it makes: the first extraction on a
// fresh reader, and a second one after a clean first. Each fault point gets
// a reader of its own, so that the calls before the fault are those of the
// clean run; after the fault the same reader must extract the entry whole.
void sweep_extraction(const std::string& name, const std::string& expected, bool to_file) {
    TempDir dir;
    const std::string archive = dir.file("a.zip");
    pakton_test::write_file(archive, sweep_archive());
    const std::string out = dir.file("out");
    auto run = [&](Unzipper& reader) {
        return to_file ? extract_file(reader, name, out) : extract_data(reader, name, kAmple);
    };
    auto prepared_reader = [&](bool second) {
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(archive, "");
        if (second) {
            EXPECT_TRUE(run(*reader).ok);
        }
        return reader;
    };
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second extraction" : "first extraction");
        dorane_Counters clean;
        {
            boost::shared_ptr<Unzipper> reader = prepared_reader(second);
            HostCalls calls;
            Outcome o = run(*reader);
            ASSERT_TRUE(o.ok) << o;
            clean = pakton_test::host_counters();
        }
        for (const FaultPoint& p : fault_points(clean)) {
            SCOPED_TRACE(describe(p));
            {
                boost::shared_ptr<Unzipper> reader = prepared_reader(second);
                HostCalls calls;
                dorane_InjectFault(DORANE_MASK(p.op), p.index, p.kind);
                Outcome o = run(*reader);
                EXPECT_TRUE(dorane_FaultFired());
                dorane_ClearFault();
                if (o.ok) {
                    EXPECT_TRUE(o.bytes == expected) << "wrong content despite success";
                } else {
                    EXPECT_TRUE(pakton_test::is_one_of(extract_data_messages(), o.message)) << o;
                }
                Outcome again = run(*reader);
                EXPECT_TRUE(again.ok) << again;
                EXPECT_TRUE(again.bytes == expected);
            }
            expect_host_clean();
        }
    }
}

TEST(FaultSweep, ReaderExtractDataDeflated) {
    sweep_extraction("deflated.bin", pakton_test::noise(40000, 11), false);
}

TEST(FaultSweep, ReaderExtractDataStored) {
    sweep_extraction("stored.bin", pakton_test::noise(20000, 12), false);
}

TEST(FaultSweep, ReaderExtractFileDeflated) {
    sweep_extraction("deflated.bin", pakton_test::noise(40000, 11), true);
}

TEST(FaultSweep, ReaderExtractFileStored) {
    sweep_extraction("stored.bin", pakton_test::noise(20000, 12), true);
}

}  // namespace
