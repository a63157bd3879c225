// pakton's ExtractTo into a sink that discards what it is handed, for the
// 64 MiB entries and the 1 GiB ones, with the heap's peak beyond the open
// reader's. Built twice, as pakton_workloads.cpp is: over the dorane
// stand-in, and with PAKTON_BENCH_PLAIN_HOST against the copy of pakton
// over the plain host service.
#include <string>

#include "corpus.hpp"
#include "heap_peak.hpp"
#include "pakton.hpp"
#include "pakton_host.hpp"
#include "workloads.hpp"

#ifdef PAKTON_BENCH_PLAIN_HOST
#  define PAKTON_REGISTER register_sink_pakton_plain
#else
#  define PAKTON_REGISTER register_sink_pakton
#endif

namespace bench {

namespace {

using qarv::pakton_ns::EntrySink;
using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;

// Counts what it is handed and keeps nothing.
class Discard : public EntrySink {
public:
    void Write(const char* data, unsigned int size) override {
        benchmark::DoNotOptimize(data);
        bytes += size;
    }
    unsigned long long bytes = 0;
};

// Open, ExtractTo, close; the host calls per run and the most heap the
// extraction took beyond what the open reader holds.
void extract_to(benchmark::State& state, const std::string& archive, const std::string& name,
                unsigned long long size) {
    const unsigned long start = host_calls();
    size_t above_open = 0;
    try {
        for (auto _ : state) {
            boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(archive, "");
            heap_inner_peak_reset();
            Discard sink;
            unzipper->ExtractTo(name, sink);
            const size_t peak = heap_inner_peak_above_reset();
            if (peak > above_open) above_open = peak;
            if (sink.bytes != size) state.SkipWithError("short entry");
        }
    } catch (const ZipException& e) {
        state.SkipWithError(e.what());
    }
    state.counters["host_calls"] = benchmark::Counter(static_cast<double>(host_calls() - start),
                                                      benchmark::Counter::kAvgIterations);
    state.counters["above_open_kib"] = static_cast<double>(above_open) / 1024;
}

void extract_to_deflated_64m(benchmark::State& state) {
    extract_to(state, corpus().big_deflated_zip, corpus().big_name, kBigSize);
}
void extract_to_stored_64m(benchmark::State& state) {
    extract_to(state, corpus().big_stored_zip, corpus().big_name, kBigSize);
}
void extract_to_deflated_1g(benchmark::State& state) {
    extract_to(state, huge_corpus().deflated_zip, huge_corpus().name, kHugeSize);
}
void extract_to_stored_1g(benchmark::State& state) {
    extract_to(state, huge_corpus().stored_zip, huge_corpus().name, kHugeSize);
}

}  // namespace

void PAKTON_REGISTER() {
    const char* const as = PAKTON_IMPLEMENTATION;
    add("extract_to_deflated_64m", as, extract_to_deflated_64m);
    add("extract_to_stored_64m", as, extract_to_stored_64m);
    add("extract_to_deflated_1g", as, extract_to_deflated_1g);
    add("extract_to_stored_1g", as, extract_to_stored_1g);
}

}  // namespace bench
