// What an archive holds: pakton's EntryNames, EntrySize and Entries over
// the 10,000-entry archive. Built twice, as pakton_workloads.cpp is: over the
// dorane stand-in, and with PAKTON_BENCH_PLAIN_HOST against the copy of
// pakton over the plain host service.
#include <string>
#include <vector>

#include "corpus.hpp"
#include "pakton.hpp"
#include "pakton_host.hpp"
#include "workloads.hpp"

#ifdef PAKTON_BENCH_PLAIN_HOST
#  define PAKTON_REGISTER register_listing_pakton_plain
#else
#  define PAKTON_REGISTER register_listing_pakton
#endif

namespace bench {

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;

// Runs the timed loop, counting its host calls per iteration.
template <typename Body>
void counted(benchmark::State& state, Body body) {
    const unsigned long start = host_calls();
    try {
        for (auto _ : state) body();
    } catch (const ZipException& e) {
        state.SkipWithError(e.what());
    }
    state.counters["host_calls"] = benchmark::Counter(static_cast<double>(host_calls() - start),
                                                      benchmark::Counter::kAvgIterations);
}

// Open, list every name.
void list_names(benchmark::State& state) {
    const Corpus& c = corpus();
    counted(state, [&] {
        boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.many_zip, "");
        const std::vector<std::string> names = unzipper->EntryNames();
        if (names.size() != kSmallCount || names.back() != c.names.back())
            state.SkipWithError("wrong listing");
    });
}

// Open, ask the size of every entry by name, in archive order.
void size_all_by_name(benchmark::State& state) {
    const Corpus& c = corpus();
    counted(state, [&] {
        boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.many_zip, "");
        for (size_t i = 0; i < kSmallCount; ++i)
            if (unzipper->EntrySize(c.names[i]) != kSmallSize) state.SkipWithError("wrong size");
    });
}

// The same over the archive of 8,000 names that shared one hash in 1.2.0.
void size_all_colliding(benchmark::State& state) {
    const Corpus& c = corpus();
    counted(state, [&] {
        boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.colliding_zip, "");
        for (size_t i = 0; i < kCollidingCount; ++i)
            if (unzipper->EntrySize(c.colliding_names[i]) != kSmallSize)
                state.SkipWithError("wrong size");
    });
}

// Open, every record's fields.
void entries(benchmark::State& state) {
    const Corpus& c = corpus();
    counted(state, [&] {
        boost::shared_ptr<Unzipper> unzipper = Unzipper::OpenFile(c.many_zip, "");
        const std::vector<qarv::pakton_ns::EntryInfo> all = unzipper->Entries();
        if (all.size() != kSmallCount || all.back().name != c.names.back() ||
            all.back().size != kSmallSize)
            state.SkipWithError("wrong records");
    });
}

}  // namespace

void PAKTON_REGISTER() {
    add("list_names", PAKTON_IMPLEMENTATION, list_names);
    add("size_all_by_name", PAKTON_IMPLEMENTATION, size_all_by_name);
    add("size_all_colliding", PAKTON_IMPLEMENTATION, size_all_colliding);
    add("entries", PAKTON_IMPLEMENTATION, entries);
}

}  // namespace bench
