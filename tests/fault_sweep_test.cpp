// One sweep of failing host calls across the library's workflows. Each
// workflow is a list of steps with the messages each step may throw. Its host
// calls are counted on a clean run; then it is run once per call index k with
// call k failing with a report, and once per read or write index with a short
// transfer. Every run must end either in one of the failing step's messages or
// in success with the right data; afterwards the object must still work, and
// no host handle, host report or file descriptor may be left behind. Memory
// is the sanitizer's and Valgrind's part.
#include <gtest/gtest.h>


#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;

// minizip 1.1 leaks the central-directory record that zipOpenNewFileInZip
// prepares when writing the local header (or starting Deflate) fails: it keeps
// the pointer only while an entry is open, and nothing outside minizip can
// reach it. LeakSanitizer is told about this one allocation site; every other
// leak still fails the run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:zipOpenNewFileInZip4_64\n";
}

namespace {

using pakton_test::TempDir;

const std::vector<std::string> kCreateMessages = {"Cannot create file."};
const std::vector<std::string> kAddDataMessages = {
    "Can't create file in archive.", "Can't write to file in archive.", "Can't close file in archive."};
const std::vector<std::string> kOpenMessages = {"Cannot open file."};
const std::vector<std::string> kExtractMessages = {
    "File not found in archive", "Found file in archive, but could not open it.",
    "Error while reading file from archive.", "CRC error reading file from archive.", "Unknown error"};
const char kAddFileOpenPrefix[] = "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (";

std::vector<std::string> add_file_messages() {
    std::vector<std::string> m = kAddDataMessages;
    m.insert(m.end(), {"Cannot seek end of file.", "Cannot seek beginning of file.",
                       "Error reading file from disk.", "Error closing file."});
    return m;
}

std::vector<std::string> extract_file_messages() {
    std::vector<std::string> m = kExtractMessages;
    m.insert(m.end(), {"Cannot create output file.", "Error writing output file."});
    return m;
}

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

std::string extract(Unzipper& reader, const std::string& name, size_t capacity) {
    std::string buffer(capacity, '\0');
    buffer.resize(reader.ExtractData(name, &buffer[0], static_cast<unsigned int>(capacity)));
    return buffer;
}

bool allowed(const std::vector<std::string>& messages, const std::string& message) {
    for (const std::string& m : messages)
        if (m == message) return true;
    if (message.compare(0, sizeof kAddFileOpenPrefix - 1, kAddFileOpenPrefix) == 0)
        for (const std::string& m : messages)
            if (m == "Error closing file.") return message.back() == ')';  // AddFile's set
    return false;
}

// Reads back an archive the writer workflows made. `exact`: every entry must
// come back; otherwise each entry must come back right or fail with a
// reader's message, never come back wrong.
void check_written(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries,
                   bool exact) {
    boost::shared_ptr<Unzipper> reader;
    const std::string open_error = thrown_by([&] { reader = Unzipper::OpenFile(archive, ""); });
    if (exact) {
        ASSERT_EQ(open_error, "");
    }
    if (!reader) {
        EXPECT_EQ(open_error, "Cannot open file.");
        return;
    }
    for (const auto& e : entries) {
        std::string got;
        const std::string error = thrown_by([&] { got = extract(*reader, e.first, e.second.size() + 1); });
        if (exact || error.empty()) {
            EXPECT_EQ(error, "") << e.first;
            EXPECT_TRUE(got == e.second) << e.first << " came back with other bytes";
        } else {
            EXPECT_TRUE(allowed(kExtractMessages, error)) << error;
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

    w.push_back({"AddData stored and deflated", nullptr,
                 {{"create", kCreateMessages, create, create},
                  {"add stored", kAddDataMessages,
                   [](Context& c) { c.writer->AddData(noise().data(), static_cast<unsigned>(noise().size()), "stored", true); },
                   add_again},
                  {"add deflated", kAddDataMessages,
                   [](Context& c) { c.writer->AddData(text().data(), static_cast<unsigned>(text().size()), "deflated", false); },
                   add_again},
                  {"release", {}, release_writer, nullptr}},
                 verify_written({{"stored", noise()}, {"deflated", text()}})});

    w.push_back({"AddFile",
                 [](Context& c) { pakton_test::write_file(c.disk, text()); },
                 {{"create", kCreateMessages, create, create},
                  {"add file", add_file_messages(), [](Context& c) { c.writer->AddFile(c.disk, "file"); },
                   add_again},
                  {"add empty", kAddDataMessages, [](Context& c) { c.writer->AddData("", 0, "empty", true); },
                   add_again},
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
        return Step{name, kExtractMessages, run, run};
    };
    w.push_back({"OpenFile and ExtractData", write_archive,
                 {{"open", kOpenMessages, open, open},
                  data_step("second.bin", &noise()),
                  data_step("first.txt", &text()),
                  {"release", {}, release_reader, nullptr}},
                 nullptr});

    const auto file_step = [](const char* name, const std::string* content) {
        const auto run = [name, content](Context& c) {
            remove(c.output.c_str());
            c.reader->ExtractFile(name, c.output);
            EXPECT_TRUE(pakton_test::read_file(c.output) == *content) << name << " was written wrong";
        };
        return Step{name, extract_file_messages(), run, run};
    };
    w.push_back({"OpenFile and ExtractFile", write_archive,
                 {{"open", kOpenMessages, open, open},
                  file_step("first.txt", &text()),
                  file_step("second.bin", &noise()),
                  {"release", {}, release_reader, nullptr}},
                 nullptr});
    return w;
}

struct RunResult {
    size_t fired_in;     // the step the fault fired in; steps.size() if never
    size_t threw_in;     // the step that threw; steps.size() if none
    std::string message;
    std::string again;   // what the step's work threw when done again
};

const char* const kOpNames[] = {"open", "read", "write", "tell", "seek", "close"};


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
    unsigned long points = 0;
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
            for (int op = 0; op < DORANE_OP_COUNT; ++op) calls_of[op] = calls.of(static_cast<dorane_Operation>(op));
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
                SCOPED_TRACE(std::string(kOpNames[s.op]) + " #" + std::to_string(k) +
                             (s.kind == DORANE_FAULT_SHORT ? " short" : " report"));
                ++points;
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
    std::cout << "[ swept    ] " << points << " fault points over " << workflows().size()
              << " workflows\n";
    RecordProperty("fault_points", static_cast<int>(points));
}

}  // namespace
