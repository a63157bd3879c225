// pakton against minizip on its own stdio table and against libzip, on the
// same generated data in one run, pakton both over the dorane stand-in and
// over the plain host service. After Google Benchmark's own output, a
// summary gives each workload's median time per implementation, the ratios
// pakton / minizip, pakton / libzip and pakton over the plain host / libzip,
// pakton's host calls per run over each host, and each implementation's
// peak heap for the workloads on the 10,000-entry archive and for those on
// one large entry (with the extraction's own beyond the open reader's).
//
// Own options (the rest are Google Benchmark's):
//   --summary_out=PATH   also write the summary as tab-separated values
// Without --benchmark_repetitions, each benchmark runs 5 times, interleaved
// in random order with the others, and the medians are compared.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "heap_peak.hpp"
#include "workloads.hpp"

namespace bench {

// Every name here has to equal the first argument of an add() call, because print_summary() goes
// through this list and asks the reporter for "name/implementation". A benchmark registered under
// a name that is missing here still runs and shows in the library's own output, but gets no row in
// the summary. The list's order is the order of the rows.
const std::vector<Workload>& workloads() {
    static const std::vector<Workload> list = {
        {"lookup_one", "open, find entry #9,990 of 10,000, extract 1 KiB"},
        {"lookup_missing", "open, look up a name not among the 10,000"},
        {"lookup_damaged", "the same, the last record's extra length 0xFF00"},
        {"extract_all_by_name", "extract all 10,000 entries one by one by name"},
        {"extract_all_random", "the same in a random order"},
        {"extract_deflated_64m", "extract a 64 MiB deflated entry to memory"},
        {"extract_stored_64m", "extract a 64 MiB stored entry to memory"},
        {"extract_file_64m", "extract the 64 MiB deflated entry to a file"},
        {"write_10000_small", "write 10,000 deflated entries of 1 KiB"},
        {"write_stored_64m", "write one 64 MiB entry stored"},
        {"write_deflated_64m", "write one 64 MiB entry deflated"},
        {"add_file_64m", "AddFile of a 64 MiB file"},
        {"open_writer", "create a writer and release it, without entries"},
        {"add_from_stored_64m", "AddFrom of 64 MiB in 64 KiB pieces, stored"},
        {"add_from_deflated_64m", "AddFrom of 64 MiB in 64 KiB pieces, deflated"},
        {"add_from_zeros_1g", "AddFrom of 1 GiB of zeros in 64 KiB pieces, deflated"},
        {"list_names", "open, list the names of all 10,000 entries"},
        {"size_all_by_name", "open, ask the size of all 10,000 entries by name"},
        {"size_all_colliding", "the same for 8,000 names of one 1.2.0 hash"},
        {"entries", "open, every record's fields of all 10,000 entries"},
        {"extract_to_deflated_64m", "ExtractTo of the 64 MiB deflated entry, discarded"},
        {"extract_to_stored_64m", "ExtractTo of the 64 MiB stored entry, discarded"},
        {"extract_to_deflated_1g", "ExtractTo of a 1 GiB deflated entry (zeros), discarded"},
        {"extract_to_stored_1g", "ExtractTo of a 1 GiB stored entry, discarded"},
    };
    return list;
}

// Wraps fn so that the heap peak is reset before it and read after it, outside the timed loop. The
// peak therefore also covers what fn allocates before its loop, such as a 64 MiB output buffer,
// though the time of that setup is not measured. The "workload/implementation" name built here is
// the key SummaryReporter stores under.
benchmark::internal::Benchmark* add(const char* workload, const char* implementation,
                                    void (*fn)(benchmark::State&)) {
    const std::string name = std::string(workload) + "/" + implementation;
    return benchmark::RegisterBenchmark(name.c_str(),
                                        [fn](benchmark::State& state) {
                                            heap_peak_reset();
                                            fn(state);
                                            // ReportRuns() looks this counter up by the same
                                            // string; bytes become KiB here, so 1,048,576 bytes
                                            // are reported as 1024.
                                            state.counters["peak_heap_kib"] =
                                                static_cast<double>(heap_peak_above_reset()) / 1024;
                                        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

namespace {

// print_summary() addresses these by position: 0 pakton, 1 minizip, 2 libzip, 3 limit, 4
// pakton_plain. A new one belongs at the end, with kCount raised, or the columns would show
// another implementation's figures. The strings must match the second argument of add().
const char* const kImplementations[] = {"pakton", "minizip", "libzip", "limit", "pakton_plain"};
const int kCount = 5;

// A value of -1 means "not reported": find() treats such a time as no result, and count() prints
// such a counter as "-". A real 0, as in no heap beyond the start, thus stays distinct from a
// missing one.
struct Figure {
    double ms = -1;
    double host_calls = -1;
    double peak_kib = -1;
    double above_open_kib = -1;  // the extraction's peak beyond the open reader's
    bool median = false;         // taken from the median aggregate
};

// Passes everything to the console reporter and keeps the figures; the
// median aggregate wins over single runs when there are repetitions.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

    // Called by the library with batches of finished runs, single ones and aggregates mixed. Only
    // single runs and the median are kept; mean, standard deviation and the like are dropped.
    // Without a median, the last single run reported for a name stands.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A run that ended in SkipWithError leaves no figure, so its cell in the summary
            // becomes "-" instead of a time measured on a failed workload.
            if (run.error_occurred) continue;
            const bool is_median = run.run_type == Run::RT_Aggregate &&
                                   run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !is_median) continue;
            // function_name is the name given at registration, without suffixes such as
            // "/real_time" that the library adds to the full name; with them the lookup in find()
            // would miss.
            Figure& f = figures_[run.run_name.function_name];
            // Once the median is in, a single run that arrives later must not replace it; another
            // median may.
            if (f.median && !is_median) continue;
            // The time comes in the benchmark's own unit, which add() sets to milliseconds, and is
            // per iteration.
            f.ms = run.GetAdjustedRealTime();
            // Counters are optional: a workload that sets none keeps the -1 of its Figure.
            auto calls = run.counters.find("host_calls");
            if (calls != run.counters.end()) f.host_calls = calls->second.value;
            auto peak = run.counters.find("peak_heap_kib");
            if (peak != run.counters.end()) f.peak_kib = peak->second.value;
            auto above = run.counters.find("above_open_kib");
            if (above != run.counters.end()) f.above_open_kib = above->second.value;
            f.median = is_median;
        }
    }

    // Null stands for "did not run, failed or was filtered out", and cell(), ratio() and count()
    // each accept it. The pointer leads into the map and stays valid while the reporter lives,
    // since map nodes do not move.
    const Figure* find(const std::string& workload, const char* implementation) const {
        auto it = figures_.find(workload + "/" + implementation);
        return it == figures_.end() || it->second.ms < 0 ? nullptr : &it->second;
    }

private:
    std::map<std::string, Figure> figures_;
};

// Formats the time only; 12.3456 ms gives "12.3" on the console and "12.346" with the precision of
// 3 used for the tab-separated file.
std::string cell(const Figure* f, int precision = 1) {
    if (f == nullptr) return "-";
    char text[32];
    snprintf(text, sizeof text, "%.*f", precision, f->ms);
    return text;
}

// A missing side or a zero divisor gives "-" rather than infinity.
std::string ratio(const Figure* a, const Figure* b) {
    if (a == nullptr || b == nullptr || b->ms <= 0) return "-";
    char text[32];
    const double r = a->ms / b->ms;
    // Small ratios get more digits: 0.12 ms against 400 ms is 0.0003, printed as "0.00030", where
    // two decimals would show "0.00".
    snprintf(text, sizeof text, r < 0.1 ? "%.5f" : "%.2f", r);
    return text;
}

// The member pointer chooses which figure to print, so one function serves host calls, total peak
// and inner peak.
std::string count(const Figure* f, double Figure::*field) {
    if (f == nullptr || f->*field < 0) return "-";
    char text[32];
    snprintf(text, sizeof text, "%.0f", f->*field);
    return text;
}

// The workloads on the 10,000-entry archive and the streaming writer's,
// whose peak heap is shown.
bool on_many_entries(const std::string& workload) {
    // The lengths passed to compare() must equal those of the prefixes, or nothing would match.
    // size_all_by_name is spelled out in full, which keeps size_all_colliding, run on another
    // archive, out of this table.
    return workload.compare(0, 7, "lookup_") == 0 || workload.compare(0, 12, "extract_all_") == 0 ||
           workload == "write_10000_small" || workload == "list_names" ||
           workload == "size_all_by_name" || workload == "open_writer" ||
           workload.compare(0, 9, "add_from_") == 0 || workload == "entries";
}

// The extractions of one large entry, whose peak heap is shown with the
// extraction's own beyond the open reader's (or archive's).
bool one_large_entry(const std::string& workload) {
    // "extract_all_random" begins with "extract_" too, so the second test takes it out again;
    // "extract_file_64m" and "extract_to_stored_1g" remain.
    return workload.compare(0, 8, "extract_") == 0 && workload.compare(0, 12, "extract_all_") != 0;
}

// Prints three tables from the same figures; only the first also goes to tsv, which may be null.
// The format, the heading and the arguments of each table must keep the same number and order of
// columns. The file's order differs from the console's: there plain follows limit, here it follows
// pakton.
void print_summary(const SummaryReporter& r, FILE* tsv) {
    printf("\nSummary (median wall time in ms; ratios below 1 mean pakton is faster; "
           "plain: pakton over the plain host)\n");
    printf("%-22s %9s %9s %9s %9s %9s %9s %9s %9s %11s %11s\n", "workload", "pakton", "plain",
           "minizip", "libzip", "limit", "p/minizip", "p/libzip", "pl/libzip", "calls",
           "calls plain");
    if (tsv != nullptr)
        fprintf(tsv, "workload\tpakton_ms\tminizip_ms\tlibzip_ms\tlimit_ms\tplain_ms\t"
                     "pakton_per_minizip\tpakton_per_libzip\tplain_per_libzip\thost_calls\t"
                     "plain_host_calls\tpeak_kib_pakton\tpeak_kib_plain\tpeak_kib_minizip\t"
                     "peak_kib_libzip\tdescription\n");
    for (const Workload& w : workloads()) {
        const Figure* f[kCount];
        for (int i = 0; i < kCount; ++i) f[i] = r.find(w.name, kImplementations[i]);
        // With a benchmark filter most workloads may have no result, and their rows are left out.
        // A result of "limit" alone does not earn a row, as it has nothing to be compared with.
        if (f[0] == nullptr && f[1] == nullptr && f[2] == nullptr && f[4] == nullptr) continue;
        const Figure* plain = f[4];
        printf("%-22s %9s %9s %9s %9s %9s %9s %9s %9s %11s %11s\n", w.name, cell(f[0]).c_str(),
               cell(plain).c_str(), cell(f[1]).c_str(), cell(f[2]).c_str(), cell(f[3]).c_str(),
               ratio(f[0], f[1]).c_str(), ratio(f[0], f[2]).c_str(), ratio(plain, f[2]).c_str(),
               count(f[0], &Figure::host_calls).c_str(), count(plain, &Figure::host_calls).c_str());
        if (tsv != nullptr)
            fprintf(tsv, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", w.name,
                    cell(f[0], 3).c_str(), cell(f[1], 3).c_str(), cell(f[2], 3).c_str(),
                    cell(f[3], 3).c_str(), cell(plain, 3).c_str(), ratio(f[0], f[1]).c_str(),
                    ratio(f[0], f[2]).c_str(), ratio(plain, f[2]).c_str(),
                    count(f[0], &Figure::host_calls).c_str(),
                    count(plain, &Figure::host_calls).c_str(),
                    count(f[0], &Figure::peak_kib).c_str(), count(plain, &Figure::peak_kib).c_str(),
                    count(f[1], &Figure::peak_kib).c_str(), count(f[2], &Figure::peak_kib).c_str(),
                    w.what);
    }
    printf("\nPeak heap in KiB above the start of each run, 10,000-entry and streaming "
           "workloads\n");
    printf("%-22s %9s %9s %9s %9s\n", "workload", "pakton", "plain", "minizip", "libzip");
    for (const Workload& w : workloads()) {
        // Unlike the first table, this one keeps rows without results and fills them with "-".
        if (!on_many_entries(w.name)) continue;
        printf("%-22s %9s %9s %9s %9s\n", w.name,
               count(r.find(w.name, "pakton"), &Figure::peak_kib).c_str(),
               count(r.find(w.name, "pakton_plain"), &Figure::peak_kib).c_str(),
               count(r.find(w.name, "minizip"), &Figure::peak_kib).c_str(),
               count(r.find(w.name, "libzip"), &Figure::peak_kib).c_str());
    }
    printf("\nPeak heap in KiB above the start of each run, one large entry; in brackets the\n"
           "extraction's own beyond the open reader's (libzip: the open archive's)\n");
    printf("%-24s %20s %20s %20s\n", "workload", "pakton", "plain", "libzip");
    for (const Workload& w : workloads()) {
        if (!one_large_entry(w.name)) continue;
        std::string cells[3];
        const char* const from[3] = {"pakton", "pakton_plain", "libzip"};
        for (int i = 0; i < 3; ++i) {
            const Figure* f = r.find(w.name, from[i]);
            cells[i] = count(f, &Figure::peak_kib);
            // The bracket appears only where the workload reported its inner peak: 300 KiB in all
            // with 140 beyond the open reader reads "300 (140)", while a workload without that
            // counter shows "300" alone.
            if (f != nullptr && f->above_open_kib >= 0)
                cells[i] += " (" + count(f, &Figure::above_open_kib) + ")";
        }
        printf("%-24s %20s %20s %20s\n", w.name, cells[0].c_str(), cells[1].c_str(),
               cells[2].c_str());
    }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string summary_out;
    bool repetitions_given = false;
    bool color = isatty(STDOUT_FILENO) != 0;
    for (size_t i = 1; i < args.size();) {
        if (strncmp(args[i], "--summary_out=", 14) == 0) {
            summary_out = args[i] + 14;
            // Taken out because the library would reject it as unrecognized further down. The next
            // argument slides into position i, so the loop continues without raising i.
            args.erase(args.begin() + static_cast<long>(i));
            continue;
        }
        // The prefix has no "=", so the flag is noticed however its value is written. It stays in
        // args for the library to parse.
        if (strncmp(args[i], "--benchmark_repetitions", 23) == 0) repetitions_given = true;
        // A reporter of one's own is not told the library's colour choice.
        if (strncmp(args[i], "--benchmark_color=", 18) == 0) {
            const std::string value = args[i] + 18;
            color = value == "true" || value == "yes" || value == "1" ||
                    (value == "auto" && isatty(STDOUT_FILENO));
        }
        ++i;
    }
    // Arrays rather than literals, since the argument vector holds pointers to writable char;
    // static keeps them valid until the program ends.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!repetitions_given) {
        // Inserted right behind the program's name, ahead of the user's arguments. The library
        // parses from left to right and a later flag wins, so a user's own choice on interleaving
        // or aggregates still overrides these.
        args.insert(args.begin() + 1, aggregates);
        args.insert(args.begin() + 1, interleave);
        args.insert(args.begin() + 1, repetitions);
    }
    // Counted before the null is appended, because argc does not include the terminating null of
    // argv. Initialize() then removes the flags it knows and lowers count, so whatever is left is
    // an error.
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // Comes after the argument check, so a mistyped option ends the program before the corpus is
    // generated. Registration has to precede RunSpecifiedBenchmarks(), which runs what is
    // registered by then.
    bench::register_pakton();
    bench::register_pakton_plain();
    bench::register_minizip();
    bench::register_libzip();
    bench::register_limits();
    bench::register_listing_pakton();
    bench::register_listing_pakton_plain();
    bench::register_listing_libzip();
    bench::register_sink_pakton();
    bench::register_sink_pakton_plain();
    // Without this call the first benchmark would build the archives itself, and their memory
    // would count towards its heap peak.
    bench::corpus();  // made before the first measurement

    bench::SummaryReporter reporter(color);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    FILE* tsv = nullptr;
    if (!summary_out.empty() && (tsv = fopen(summary_out.c_str(), "w")) == nullptr) {
        fprintf(stderr, "pakton_bench: cannot write %s\n", summary_out.c_str());
        return 1;
    }
    bench::print_summary(reporter, tsv);
    if (tsv != nullptr) fclose(tsv);
    benchmark::Shutdown();
    return 0;
}
