/* Test instrumentation of the dorane file service stand-in: call counters,
 * open-handle and live-report counts, one injected fault at a chosen call, and
 * a lower position limit for cheap tests of the 32-bit rule.
 *
 * This is the only process-wide state of the stand-in; the file service
 * itself keeps everything per handle. Counters are atomic; arming a fault and
 * changing the limit are meant for a single test thread.
 */
#ifndef DORANE_TESTING_H
#define DORANE_TESTING_H

#include <stdint.h>

#include "host_file_service.h"

#ifdef __cplusplus
extern "C" {
#endif

enum dorane_Operation {
    DORANE_OP_OPEN,
    DORANE_OP_READ,
    DORANE_OP_WRITE,
    DORANE_OP_TELL,
    DORANE_OP_SEEK,
    DORANE_OP_CLOSE,
    DORANE_OP_COUNT
};

#define DORANE_MASK(op) (1u << (op))
#define DORANE_MASK_ALL ((1u << DORANE_OP_COUNT) - 1u)

enum dorane_FaultKind {
    /* The operation fails with a report: open gives null, read and write
     * transfer nothing, tell gives 0xFFFFFFFF, seek leaves the position,
     * close releases the handle and gives -1. */
    DORANE_FAULT_REPORT,
    /* Reads and writes transfer half the count asked, without a report;
     * other operations fail as with DORANE_FAULT_REPORT. */
    DORANE_FAULT_SHORT,
    /* A host that reports late, as one with a write cache whose flush fails:
     * the write returns its full count without a report, but its bytes never
     * reach the file; the next write of that handle transfers nothing and
     * reports the failure, or, when none comes, its close does. Other
     * operations fail as with DORANE_FAULT_REPORT. */
    DORANE_FAULT_LATE,
    /* The same, reported only by the handle's close. */
    DORANE_FAULT_AT_CLOSE
};

typedef struct dorane_Counters {
    unsigned long calls[DORANE_OP_COUNT]; /* since the last reset */
    long open_handles;                    /* opened and not yet closed */
    long live_reports;                    /* created and not yet disposed of */
} dorane_Counters;

DORANE_API void dorane_GetCounters(dorane_Counters* out);

/* Sets the call counters to zero; handle and report counts are kept. */
DORANE_API void dorane_ResetCalls(void);

/* The call with index `index` (0 = the next one) among the calls of the
 * operations in `op_mask` fails in the way `kind` says. One fault at a time;
 * it fires once. */
DORANE_API void dorane_InjectFault(unsigned op_mask, unsigned long index, int kind);
DORANE_API void dorane_ClearFault(void);

/* 1 when the armed fault has fired since it was armed. */
DORANE_API int dorane_FaultFired(void);

/* Positions above `limit` fail as positions beyond 32 bits do. 0 restores
 * the normal limit, 0xFFFFFFFF. */
DORANE_API void dorane_SetPositionLimit(uint32_t limit);

#ifdef __cplusplus
}
#endif

#endif /* DORANE_TESTING_H */
