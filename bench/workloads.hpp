// The workloads, each registered once per implementation as
// "<workload>/<implementation>": pakton (over the dorane stand-in),
// pakton_plain (over the plain host service), minizip (on its own stdio
// table), libzip, and "limit" for zlib or memcpy alone.
#ifndef PAKTON_BENCH_WORKLOADS_HPP
#define PAKTON_BENCH_WORKLOADS_HPP

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace bench {

struct Workload {
    const char* name;
    const char* what;  // one line for the summary
};

// In the order of the summary table.
const std::vector<Workload>& workloads();

void register_pakton();
void register_pakton_plain();
void register_minizip();
void register_libzip();
void register_limits();
// EntryNames and EntrySize against libzip (listing_workloads.cpp,
// listing_libzip_workloads.cpp).
void register_listing_pakton();
void register_listing_pakton_plain();
void register_listing_libzip();
// ExtractTo into a sink that keeps nothing (sink_workloads.cpp); libzip's and
// the limits' counterparts are in their own sources.
void register_sink_pakton();
void register_sink_pakton_plain();

// Registers fn as "<workload>/<implementation>" with the common settings.
benchmark::internal::Benchmark* add(const char* workload, const char* implementation,
                                    void (*fn)(benchmark::State&));

}  // namespace bench

#endif  // PAKTON_BENCH_WORKLOADS_HPP
