// The host writes the writer makes for one entry, in order, as the fault
// tests count them:
//
//   - the local header, collected from minizip's field-by-field writes into
//     one (kLocalHeaderWrites);
//   - while data is added, one write each time minizip's output buffer is
//     full;
//   - at the entry's close, what is left in the buffer, then the CRC-32 and
//     the two sizes patched into the local header in one write, between a
//     seek there and one back (kCloseWrites).
//
// Data the writer has whole in memory (AddData's, stored, or deflated
// whole) goes another way: the local header, already holding the CRC-32
// and the sizes, then all of the data with one write, and nothing at the
// close (no patch, no seek).
//
// Given the writes of one entry on a clean run, entry_write_step says which
// of these parts a write belongs to, and entry_write_failure what a failure
// there costs.
#ifndef PAKTON_TEST_ENTRY_WRITES_HPP
#define PAKTON_TEST_ENTRY_WRITES_HPP

#include "dorane_testing.h"
#include "expected_messages.hpp"

namespace pakton_test {

inline constexpr unsigned long kLocalHeaderWrites = 1;
inline constexpr unsigned long kCloseWrites = 2;

enum class EntryWrite {
    kLocalHeader,  // the local header
    kData,         // a full buffer, while data is added
    kLastData,     // the rest of the buffer, at the close
    kPatch,        // CRC-32 and sizes into the local header
};

// minizip's output buffer (Z_BUFSIZE in zip.c).
inline constexpr unsigned long kMinizipBuffer = 64 * 1024;

// The part that write `index` (from 0) of an entry belongs to, for an entry
// that took `writes` writes on a clean run; `whole_written` when its data
// was whole in memory and went with one write behind its header.
inline EntryWrite entry_write_step(unsigned long index, unsigned long writes,
                                   bool whole_written = false) {
    if (index < kLocalHeaderWrites) return EntryWrite::kLocalHeader;
    if (whole_written) return EntryWrite::kData;
    if (index < writes - kCloseWrites) return EntryWrite::kData;
    if (index == writes - kCloseWrites) return EntryWrite::kLastData;
    return EntryWrite::kPatch;
}

// What a failed write of a part costs: the message AddData or AddFile
// throws, and whether the entry is still listed in the central directory
// (then with data or a local header that do not match). Without its last
// data an entry is not listed. A collected part (the local header, the
// patch) that the host takes short without a report is sent again piece by
// piece, and nothing is lost: the message is "" and the entry is listed
// whole. One that the host reports failed is not sent again.
struct EntryWriteFailure {
    const char* message;
    bool listed;
};

// kind: DORANE_FAULT_REPORT or DORANE_FAULT_SHORT.
inline EntryWriteFailure entry_write_failure(EntryWrite step, int kind) {
    const bool reported = kind == DORANE_FAULT_REPORT;
    switch (step) {
    case EntryWrite::kLocalHeader:
        if (reported) return {kCreateEntry, false};
        break;
    case EntryWrite::kData: return {kWriteEntry, true};
    case EntryWrite::kLastData: return {kCloseEntry, false};
    case EntryWrite::kPatch:
        // The local header keeps zeros for the CRC-32 and the sizes.
        if (reported) return {kCloseEntry, true};
        break;
    }
    return {"", true};
}

}  // namespace pakton_test

#endif  // PAKTON_TEST_ENTRY_WRITES_HPP
