// A fake host file service over one file image in memory, for the tests of
// the tables alone: memory_host.cpp defines the dnfs_* functions, so a
// program that compiles it in has no other host. Every call is recorded, and
// the faults below choose which fail: one chosen call, a full disk, a byte
// that cannot be written.
#ifndef PAKTON_TEST_MEMORY_HOST_HPP
#define PAKTON_TEST_MEMORY_HOST_HPP

#include <stdint.h>

#include <string>
#include <vector>

namespace pakton_test {

// In the order of operation_names.hpp.
enum class Op { Open, Read, Write, Tell, Seek, Close, Count };
// How the chosen call fails: with a report and nothing moved, or (reads and
// writes) without a report and half the bytes.
enum class Fault { Report, Short };
// What a full disk takes of a write that does not fit.
enum class Full { kTakesWhatFits, kTakesNothing };

struct Call {
    Op op;
    uint64_t at;      // read, write: the handle's position before the call
    uint32_t count;   // read, write
    uint32_t offset;  // seek
    int origin;       // seek
};

struct MemoryFaults {
    // One failing call: the fail_at-th (from 0) of fail_op.
    Op fail_op = Op::Count;
    int fail_at = -1;
    Fault fail_kind = Fault::Report;
    // A full disk: no byte at `capacity` or beyond; the write that reaches
    // it takes what `full` says and leaves a report.
    uint64_t capacity = UINT64_MAX;
    Full full = Full::kTakesWhatFits;
    // A byte that cannot be written once the host has made bad_after seeks:
    // a write over it stops in front of it, with a report.
    int bad_after = -1;
    uint64_t bad_at = 0;
};

// The file, a position and a mode per handle (handle = index + 1): "w"
// empties the file and gives a handle for writing only, any other mode one
// for reading only; the other direction fails with a report. Seeks from
// every origin, within 32 bits.
struct MemoryHost {
    std::string content;
    std::vector<uint64_t> positions;
    std::vector<bool> writable;
    std::vector<bool> open;
    std::vector<Call> calls;
    int calls_of[static_cast<int>(Op::Count)] = {};
    long live_reports = 0;
    MemoryFaults faults;
    bool fired = false;  // the chosen call was made

    // A fresh host whose file holds `file`.
    void reset(const std::string& file = std::string());
    // How many calls of op were made.
    long of(Op op) const { return calls_of[static_cast<int>(op)]; }
    // The calls of op, in order.
    std::vector<Call> calls_to(Op op) const;
    // The position of the handle opened last (0 before any).
    uint64_t position() const { return positions.empty() ? 0 : positions.back(); }
    bool any_open() const;
};

// The host the dnfs_* functions serve.
extern MemoryHost g_host;

}  // namespace pakton_test

#endif  // PAKTON_TEST_MEMORY_HOST_HPP
