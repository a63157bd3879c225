// The heap's peak during a benchmark: every malloc, calloc, realloc and free
// of the program (pakton, minizip, zlib, libzip and operator new alike) goes
// through counting wrappers (heap_peak.cpp).
#ifndef PAKTON_BENCH_HEAP_PEAK_HPP
#define PAKTON_BENCH_HEAP_PEAK_HPP

#include <stddef.h>

namespace bench {

// Starts a new peak at the bytes in use now.
void heap_peak_reset();
// The most bytes in use since the reset, beyond those in use at it.
size_t heap_peak_above_reset();

// The bytes in use now.
size_t heap_in_use();

// A second peak, for a part of a run (an extraction, beyond the open
// reader), kept apart from the one above.
void heap_inner_peak_reset();
size_t heap_inner_peak_above_reset();

}  // namespace bench

#endif  // PAKTON_BENCH_HEAP_PEAK_HPP
