// Internal side of the test instrumentation: every operation announces
// itself here and learns whether it is to fail.
#ifndef DORANE_INSTRUMENTATION_HPP
#define DORANE_INSTRUMENTATION_HPP

#include <stdint.h>

#include "dorane_testing.h"

namespace dorane {

// Counts one call of `op`; returns the fault kind when this call is the one
// chosen to fail, otherwise -1.
int announce(dorane_Operation op);

void handle_opened();
void handle_closed();
void report_created();
void report_disposed();

uint32_t position_limit();

}  // namespace dorane

#endif  // DORANE_INSTRUMENTATION_HPP
