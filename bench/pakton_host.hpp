// The host under pakton in a benchmark source that is built twice (see
// CMakeLists.txt): the dorane stand-in, or with PAKTON_BENCH_PLAIN_HOST the
// plain host service; the implementation's name and the host's call count.
#ifndef PAKTON_BENCH_PAKTON_HOST_HPP
#define PAKTON_BENCH_PAKTON_HOST_HPP

#ifdef PAKTON_BENCH_PLAIN_HOST
extern "C" unsigned long plain_host_calls(void);
#  define PAKTON_IMPLEMENTATION "pakton_plain"
#else
#  include "dorane_testing.h"
#  define PAKTON_IMPLEMENTATION "pakton"
#endif

namespace bench {
// Internal to each source: the two builds of one source define it
// differently, and a linker keeping one of them would count the wrong host.
namespace {

// Every host call made so far.
inline unsigned long host_calls() {
#ifdef PAKTON_BENCH_PLAIN_HOST
    return plain_host_calls();
#else
    dorane_Counters c;
    dorane_GetCounters(&c);
    unsigned long total = 0;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) total += c.calls[op];
    return total;
#endif
}

}  // namespace
}  // namespace bench

#endif  // PAKTON_BENCH_PAKTON_HOST_HPP
