// What a failed write leaves, measured: three sets of entries are written
// with each write of the archive failing in turn (with a report, short
// without one, lost and reported by a later call, lost and reported only at
// the close), each seek and tell failing, and the disk filling at every
// point that matters (a write taken whole or not at all); then Finish. Each
// finished archive is read by pakton's reader, by unzip -t and by Python's
// zipfile, and the outcomes are counted by the first report a call gave:
// the table printed is the one "What a failed write leaves" in pakton.hpp
// and the CHANGELOG are written from. The writer's rule is checked on every
// run: without a report the archive is the clean one, byte for byte.
//
// Rerun it with
//   build/werror/tests/failed_write_survey_test
// (CTest runs it under the label large); PAKTON_SURVEY_OUT=FILE also writes
// the table there.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "sweep.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

// minizip 1.1 leaks the central record it prepares for an entry whose local
// header cannot be written; nothing outside minizip can reach it.
extern "C" const char* __lsan_default_suppressions() { return "leak:zipOpenNewFileInZip4_64\n"; }

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::Zipper;
using pakton_test::HostFault;
using pakton_test::SweepPoint;
using pakton_test::TempDir;
using pakton_test::thrown_by;

struct Entry {
    std::string name;
    std::string data;
    bool store;
};

struct EntrySet {
    const char* name;
    std::vector<Entry> entries;
};

std::vector<EntrySet> entry_sets() {
    std::vector<EntrySet> sets;
    sets.push_back({"mixed",
                    {{"small", std::string(100, 's'), true},
                     {"deflated", pakton_test::noise(300000, 51), false},
                     {"stored", pakton_test::noise(200000, 52), true},
                     {"text", pakton_test::words(150000, 53), false},
                     {"tail", "tail", false}}});
    EntrySet many{"many small", {}};
    for (int i = 0; i < 12; ++i)
        many.entries.push_back({"entry" + std::to_string(i),
                                pakton_test::words(50 + 40 * i, 60 + i), i % 2 == 0});
    sets.push_back(many);
    // Its close writes a full 64 KiB buffer while it finishes the Deflate
    // stream, and then the rest.
    sets.push_back({"finishing",
                    {{"first", "first", true},
                     {"finishing", pakton_test::noise(65697, 31), false},
                     {"last", "last", false}}});
    return sets;
}

// One run: the messages of the calls, and where the first report came from.
struct WriterRun {
    std::vector<std::string> errors;
    std::string finish_error;
    std::string path;
    std::string fault;  // the kind of fault, for the table
};

WriterRun write(const std::string& path, const std::vector<Entry>& entries) {
    WriterRun run;
    run.path = path;
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    for (const Entry& e : entries)
        run.errors.push_back(thrown_by([&] {
            zipper->AddData(e.data.data(), static_cast<unsigned>(e.data.size()), e.name, e.store);
        }));
    run.finish_error = thrown_by([&] { zipper->Finish(); });
    return run;
}

// Index of the first call that reported a failure: an AddData, or
// entries.size() for Finish, or -1 for none.
int first_report(const WriterRun& run) {
    for (size_t i = 0; i < run.errors.size(); ++i)
        if (!run.errors[i].empty()) return static_cast<int>(i);
    return run.finish_error.empty() ? -1 : static_cast<int>(run.errors.size());
}

std::string report_key(const WriterRun& run) {
    const int first = first_report(run);
    std::string key;
    if (first < 0) key = "no call reported";
    else if (first == static_cast<int>(run.errors.size())) key = "Finish: " + run.finish_error;
    else key = "AddData: " + run.errors[first];
    return key + " | " + run.fault;
}

std::string fault_kind(const HostFault& f) {
    const char* op = f.op == DORANE_OP_WRITE  ? "a write"
                     : f.op == DORANE_OP_SEEK ? "a seek"
                     : f.op == DORANE_OP_TELL ? "a tell"
                                              : "the close";
    switch (f.kind) {
    case DORANE_FAULT_SHORT: return std::string(op) + " short, no report";
    case DORANE_FAULT_LATE: return std::string(op) + " lost, reported by a later write";
    case DORANE_FAULT_AT_CLOSE: return std::string(op) + " lost, reported by the close";
    default: return std::string(op) + " fails once";
    }
}

// How each reader sees the entries: those whose calls returned before the
// first report ("before": whole or not), and the entry of that call.
struct Tally {
    int runs = 0;
    int reader_before_whole = 0;
    std::map<std::string, int> reader_failed;
    std::map<int, int> unzip;
    int python_before_whole = 0;
    std::map<std::string, int> python_failed;
};

const char kPythonViews[] = R"(import sys, zipfile
for path in open(sys.argv[1]).read().split('\n'):
    if not path:
        continue
    try:
        z = zipfile.ZipFile(path)
    except Exception as e:
        print(path + '\t!' + type(e).__name__)
        continue
    views = []
    for i in z.infolist():
        try:
            z.read(i)
            views.append(i.filename + '=ok')
        except Exception as e:
            kind = type(e)
            named = kind.__name__ if kind.__module__ == 'builtins' else kind.__module__ + '.' + kind.__name__
            views.append(i.filename + '=' + named)
    print(path + '\t' + ','.join(views))
)";

// path -> entry name -> outcome ("ok", an exception, or "!" and the
// exception that refused the archive for every entry).
std::map<std::string, std::map<std::string, std::string>>
python_views(const TempDir& dir, const std::vector<WriterRun>& runs) {
    std::map<std::string, std::map<std::string, std::string>> views;
    if (!pakton_test::have_tool("python3")) return views;
    std::string list;
    for (const WriterRun& r : runs) list += r.path + "\n";
    pakton_test::write_file(dir.file("paths.txt"), list);
    pakton_test::write_file(dir.file("views.py"), kPythonViews);
    std::istringstream
        out(pakton_test::run_output("python3 " + pakton_test::shell_quote(dir.file("views.py")) +
                                    " " + pakton_test::shell_quote(dir.file("paths.txt"))));
    std::string line;
    while (std::getline(out, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::map<std::string, std::string>& entries = views[line.substr(0, tab)];
        const std::string rest = line.substr(tab + 1);
        if (!rest.empty() && rest[0] == '!') {
            entries["!"] = "refused: " + rest.substr(1);
            continue;
        }
        std::istringstream items(rest);
        std::string item;
        while (std::getline(items, item, ',')) {
            const size_t eq = item.find('=');
            if (eq != std::string::npos) entries[item.substr(0, eq)] = item.substr(eq + 1);
        }
    }
    return views;
}

std::string reader_outcome(Unzipper* reader, const Entry& e) {
    if (reader == nullptr) return "archive refused";
    const pakton_test::Outcome o = pakton_test::extract_data(*reader, e.name, e.data.size() + 1);
    if (!o.ok) return o.message;
    return o.bytes == e.data ? "whole" : "OTHER BYTES";
}

std::string python_outcome(const std::map<std::string, std::string>& view, const Entry& e) {
    const auto refused = view.find("!");
    if (refused != view.end()) return refused->second;
    const auto it = view.find(e.name);
    return it == view.end() ? "not listed" : it->second;
}

void count(Tally& t, const WriterRun& run, const std::vector<Entry>& entries,
           const std::map<std::string, std::string>& python) {
    ++t.runs;
    const int first = first_report(run);
    boost::shared_ptr<Unzipper> reader;
    thrown_by([&] { reader = Unzipper::OpenFile(run.path, ""); });
    bool before_whole = true, python_whole = true;
    for (int i = 0; i < first && i < static_cast<int>(entries.size()); ++i) {
        const std::string o = reader_outcome(reader.get(), entries[i]);
        EXPECT_NE(o, "OTHER BYTES") << run.path << " " << entries[i].name;
        before_whole = before_whole && o == "whole";
        python_whole = python_whole && python_outcome(python, entries[i]) == "ok";
    }
    if (before_whole) ++t.reader_before_whole;
    if (python_whole) ++t.python_before_whole;
    if (first >= 0 && first < static_cast<int>(entries.size())) {
        const std::string o = reader_outcome(reader.get(), entries[first]);
        EXPECT_NE(o, "OTHER BYTES") << run.path << " " << entries[first].name;
        ++t.reader_failed[o == "File not found in archive" ? "not listed" : o];
        ++t.python_failed[python_outcome(python, entries[first])];
    }
    reader.reset();
    const int unzip = pakton_test::have_tool("unzip")
                          ? pakton_test::run("unzip -tq " + pakton_test::shell_quote(run.path) +
                                             " >/dev/null 2>&1")
                          : -1;
    ++t.unzip[unzip];
}

template <typename K>
std::string tally_text(const std::map<K, int>& m) {
    std::ostringstream s;
    for (const auto& kv : m) s << (s.tellp() > 0 ? "; " : "") << kv.first << ": " << kv.second;
    return s.str();
}

TEST(FailedWriteSurvey, WhatEachReaderFindsMessageByMessage) {
    if (getenv("PAKTON_TEST_LARGE") == nullptr) GTEST_SKIP() << "set PAKTON_TEST_LARGE=1";
    TempDir dir;
    std::map<std::string, Tally> tallies;
    int total = 0;
    for (const EntrySet& set : entry_sets()) {
        SCOPED_TRACE(set.name);
        const std::string clean_path = dir.file("clean.zip");
        ASSERT_EQ(write(clean_path, set.entries).finish_error, "");
        const std::string clean = pakton_test::read_file(clean_path);

        std::vector<WriterRun> runs;
        const auto sweep = [&](pakton_test::Faults& faults, const std::string& kind) {
            pakton_test::sweep(faults, [&](const SweepPoint& p) {
                const std::string path = dir.file("run" + std::to_string(runs.size()) + ".zip");
                p.arm();
                WriterRun run = write(path, set.entries);
                run.fault = kind;
                p.disarm();
                if (!p.fired()) return;  // the clean run
                if (first_report(run) < 0) {
                    EXPECT_TRUE(pakton_test::read_file(path) == clean)
                        << "no call reported a failure, yet the archive is not the clean one";
                }
                const int first = first_report(run);
                for (int i = first + 1; first >= 0 && i < static_cast<int>(run.errors.size()); ++i)
                    EXPECT_EQ(run.errors[i], pakton_test::kWriterFailed);
                runs.push_back(run);
            });
        };
        const HostFault faults[] = {
            {DORANE_OP_WRITE, DORANE_FAULT_REPORT}, {DORANE_OP_WRITE, DORANE_FAULT_SHORT},
            {DORANE_OP_WRITE, DORANE_FAULT_LATE},   {DORANE_OP_WRITE, DORANE_FAULT_AT_CLOSE},
            {DORANE_OP_SEEK, DORANE_FAULT_REPORT},  {DORANE_OP_TELL, DORANE_FAULT_REPORT},
            {DORANE_OP_CLOSE, DORANE_FAULT_REPORT},
        };
        for (const HostFault& f : faults) {
            pakton_test::HostFaults source(f);
            sweep(source, fault_kind(f));
        }
        pakton_test::DiskFull full(pakton_test::full_disk_points(clean));
        sweep(full, "the disk full, a write whole or not at all");

        const auto python = python_views(dir, runs);
        for (const WriterRun& run : runs) {
            const auto view = python.find(run.path);
            count(tallies[report_key(run)], run, set.entries,
                  view != python.end() ? view->second : std::map<std::string, std::string>());
        }
        total += static_cast<int>(runs.size());
        for (const WriterRun& run : runs) remove(run.path.c_str());
    }

    std::ostringstream table;
    table << total << " runs over 3 sets of entries, each then finished with Finish.\n"
          << "first report | fault | runs | Unzipper: entries before it whole"
          << " | Unzipper: its entry"
          << " | unzip -t exit | zipfile: entries before it whole | zipfile: its entry\n";
    for (const auto& kv : tallies) {
        const Tally& t = kv.second;
        table << kv.first << " | " << t.runs << " | " << t.reader_before_whole << " | "
              << tally_text(t.reader_failed) << " | " << tally_text(t.unzip) << " | "
              << t.python_before_whole << " | " << tally_text(t.python_failed) << "\n";
    }
    printf("%s", table.str().c_str());
    if (const char* out = getenv("PAKTON_SURVEY_OUT")) pakton_test::write_file(out, table.str());
}

}  // namespace
