// The host writes minizip 1.1 makes for one entry, in order, as the fault
// tests count them:
//
//   - the local header, field by field: ten fields and the name
//     (kLocalHeaderWrites);
//   - while data is added, one write each time its output buffer is full;
//   - at the entry's close, what is left in the buffer, then the CRC-32 and
//     the two sizes patched into the local header, between a seek there and
//     one back (kCloseWrites).
//
// Given the writes of one entry on a clean run, entry_write_step says which
// of these parts a write belongs to.
#ifndef PAKTON_TEST_ENTRY_WRITES_HPP
#define PAKTON_TEST_ENTRY_WRITES_HPP

namespace pakton_test {

inline constexpr unsigned long kLocalHeaderWrites = 11;
inline constexpr unsigned long kCloseWrites = 4;

enum class EntryWrite {
    kLocalHeader,  // AddData's or AddFile's "Can't create file in archive."
    kData,         // a full buffer: "Can't write to file in archive."
    kLastData,     // the rest of the buffer at the close: "Can't close file in archive."
    kPatch,        // CRC-32 and sizes into the local header: the same
};

// The part that write `index` (from 0) of an entry belongs to, for an entry
// that took `writes` writes on a clean run.
inline EntryWrite entry_write_step(unsigned long index, unsigned long writes) {
    if (index < kLocalHeaderWrites) return EntryWrite::kLocalHeader;
    if (index < writes - kCloseWrites) return EntryWrite::kData;
    if (index == writes - kCloseWrites) return EntryWrite::kLastData;
    return EntryWrite::kPatch;
}

}  // namespace pakton_test

#endif  // PAKTON_TEST_ENTRY_WRITES_HPP
