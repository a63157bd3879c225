/*
 * Serves the dnfs_* calls from the one global g_host, which holds the file image, the per-handle
 * vectors, the call log and the faults. Each operation passes through record(), which logs it and
 * decides whether it is the call chosen to fail; the disk faults are worked out separately, in the
 * write. Reports are counted as they are created and disposed of, so a test can compare
 * live_reports with zero.
 */
#include "memory_host.hpp"

#include <string.h>

#include <algorithm>

#include "host_file_service.h"

namespace pakton_test {

MemoryHost g_host;

// Assigning a fresh object also drops the handles, counts and faults, so a test sets its faults
// after the reset, not before.
void MemoryHost::reset(const std::string& file) {
    *this = MemoryHost();
    content = file;
}

std::vector<Call> MemoryHost::calls_to(Op op) const {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.op == op) out.push_back(c);
    return out;
}

bool MemoryHost::any_open() const {
    return std::find(open.begin(), open.end(), true) != open.end();
}

}  // namespace pakton_test

namespace {

using pakton_test::Call;
using pakton_test::Fault;
using pakton_test::Full;
using pakton_test::g_host;
using pakton_test::Op;

const uint64_t kLimit = 0xFFFFFFFFull;

// Records the call; true when it is the one chosen to fail.
bool record(Call call) {
    g_host.calls.push_back(call);
    // The count from before this call is compared, so fail_at 0 picks the first call of an
    // operation and 2 the third. The default fail_op, Op::Count, matches no real call.
    const int seen = g_host.calls_of[static_cast<int>(call.op)]++;
    if (call.op != g_host.faults.fail_op || seen != g_host.faults.fail_at) return false;
    g_host.fired = true;
    return true;
}

void report(ErrorReport** out) {
    static const char kText[] = "fake host failure";
    *out = new ErrorReport{kText};
    ++g_host.live_reports;
}

// Handles start at 1 because null means a failed open: the first open returns 1, which maps to
// index 0.
size_t index_of(DnfsHandle file) { return reinterpret_cast<uintptr_t>(file) - 1; }
uint64_t& position_of(DnfsHandle file) { return g_host.positions.at(index_of(file)); }

}  // namespace

extern "C" {

DnfsHandle dnfs_Open(const char*, const char* mode, ErrorReport** r) {
    if (record({Op::Open, 0, 0, 0, 0})) {
        report(r);
        return nullptr;
    }
    const bool write = mode != nullptr && strcmp(mode, "w") == 0;
    if (write) g_host.content.clear();
    g_host.positions.push_back(0);
    g_host.writable.push_back(write);
    g_host.open.push_back(true);
    return reinterpret_cast<DnfsHandle>(static_cast<uintptr_t>(g_host.positions.size()));
}

uint32_t dnfs_ReadSeq(DnfsHandle file, void* buffer, uint32_t count, ErrorReport** r) {
    uint64_t& pos = position_of(file);
    const bool fails = record({Op::Read, pos, count, 0, 0});
    if ((fails && g_host.faults.fail_kind == Fault::Report) || g_host.writable.at(index_of(file))) {
        report(r);
        return 0;
    }
    // Only a Short fault gets this far: a request for 5 bytes moves 2, with no report.
    if (fails) count /= 2;
    const uint64_t size = g_host.content.size();
    // A seek may have gone past the end; testing for that first keeps size - pos from wrapping
    // round.
    const uint32_t n = pos >= size ? 0
                                   : static_cast<uint32_t>(std::min<uint64_t>(count, size - pos));
    memcpy(buffer, g_host.content.data() + pos, n);
    pos += n;
    return n;
}

uint32_t dnfs_WriteSeq(DnfsHandle file, const void* buffer, uint32_t count, ErrorReport** r) {
    uint64_t& pos = position_of(file);
    const bool fails = record({Op::Write, pos, count, 0, 0});
    if ((fails && g_host.faults.fail_kind == Fault::Report) ||
        !g_host.writable.at(index_of(file))) {
        report(r);
        return 0;
    }
    if (fails) count /= 2;
    const pakton_test::MemoryFaults& f = g_host.faults;
    uint32_t put = count;
    // With capacity 100, position 90 and count 20, the write would end at 110: kTakesWhatFits
    // stores 10 bytes, kTakesNothing none. A write ending exactly at 100 still fits.
    const bool full = pos + count > f.capacity;
    if (full) {
        const uint64_t room = f.capacity > pos ? f.capacity - pos : 0;
        put = f.full == Full::kTakesNothing ? 0 : static_cast<uint32_t>(room);
    }
    const bool bad = f.bad_after >= 0 && g_host.of(Op::Seek) >= f.bad_after && f.bad_at >= pos &&
                     f.bad_at < pos + count;
    // The smaller limit wins when the disk is full as well. A write of 8 bytes at position 10 with
    // bad_at 13 stores 3.
    if (bad) put = std::min(put, static_cast<uint32_t>(f.bad_at - pos));
    // After a seek past the end, this fills the gap with zero bytes.
    if (g_host.content.size() < pos + put) g_host.content.resize(pos + put);
    memcpy(&g_host.content[pos], buffer, put);
    pos += put;
    if (full || bad) report(r);
    return put;
}

uint32_t dnfs_Tell(DnfsHandle file, ErrorReport** r) {
    if (record({Op::Tell, 0, 0, 0, 0})) {
        report(r);
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(position_of(file));
}

uint32_t dnfs_Seek(DnfsHandle file, uint32_t offset, int origin, ErrorReport** r) {
    const bool fails = record({Op::Seek, 0, 0, offset, origin});
    uint64_t& pos = position_of(file);
    const int64_t from = origin == DNFS_SEEK_SET   ? 0
                         : origin == DNFS_SEEK_CUR ? static_cast<int64_t>(pos)
                                                   : static_cast<int64_t>(g_host.content.size());
    // From the start the offset is unsigned, which reaches the whole 32-bit range; from the other
    // origins it is signed, so 0xFFFFFFFC at position 10 leads to 6.
    const int64_t target = from + (origin == DNFS_SEEK_SET ? static_cast<int64_t>(offset)
                                                           : static_cast<int32_t>(offset));
    if (fails || origin < 0 || origin > 2 || target < 0 || static_cast<uint64_t>(target) > kLimit) {
        report(r);
        return static_cast<uint32_t>(pos);
    }
    pos = static_cast<uint64_t>(target);
    return static_cast<uint32_t>(pos);
}

int dnfs_Close(DnfsHandle file, ErrorReport** r) {
    // Marked closed before the fault is decided, so a close that fails still gives up the handle.
    g_host.open.at(index_of(file)) = false;
    if (record({Op::Close, 0, 0, 0, 0})) {
        report(r);
        return -1;
    }
    return 0;
}

void dnrp_DisposeReport(ErrorReport** r) {
    if (r == nullptr || *r == nullptr) return;
    delete *r;
    *r = nullptr;
    --g_host.live_reports;
}

}  // extern "C"
