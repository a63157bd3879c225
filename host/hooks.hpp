// The points where the file service meets the test instrumentation: each
// operation announces itself and learns whether it is to fail, handles and
// reports are counted, and the position limit may be lowered. The test build
// of the stand-in (dorane_testing) fills them in from testing/; the shipped
// one compiles them to nothing, so that no hook is exported or reachable.
#ifndef DORANE_HOOKS_HPP
#define DORANE_HOOKS_HPP

#include <stdint.h>

#include "dorane_testing.h"  // the operation and fault names only

#if defined(DORANE_TESTING)
#  include "instrumentation.hpp"
#else

namespace dorane {

const int kNoFault = -1;
const uint32_t kPositionLimit = 0xFFFFFFFFu;  // positions are 32 bits

inline int announce(dorane_Operation) { return kNoFault; }
inline void handle_opened() {}
inline void handle_closed() {}
inline void report_created() {}
inline void report_disposed() {}
inline uint32_t position_limit() { return kPositionLimit; }

}  // namespace dorane

#endif  // DORANE_TESTING
#endif  // DORANE_HOOKS_HPP
