// The one-call table that the tests hold the library's tables to, tested
// alone: the dnfs_* functions below are a fake host that records every call
// and answers from a script, so that each callback's arguments, results and
// report handling can be checked one by one.
#include "host_io.hpp"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "host_file_service.h"
#include "support/operation_names.hpp"

namespace {

enum class Op { Open, Read, Write, Tell, Seek, Close };

const char* op_name(Op op) { return pakton_test::operation_name(static_cast<int>(op)); }

struct Call {
    Op op;
    std::string path;
    std::string mode;
    DnfsHandle file = nullptr;
    const void* buffer = nullptr;
    uint32_t count = 0;
    uint32_t offset = 0;
    int origin = -1;
    bool slot_given = false;     // the report address was not null
    bool slot_was_null = false;  // and the pointer there was null on entry
};

// What the next host call answers: its result (read as the operation's
// result type) and whether it leaves a report.
struct Answer {
    uint64_t result;
    bool report;
};

struct FakeHost {
    std::vector<Call> calls;
    std::deque<Answer> script;
    std::vector<ErrorReport*> created;
    std::vector<ErrorReport*> disposed;
    int dispose_calls = 0;
    int dispose_calls_on_null = 0;

    void reset() { *this = FakeHost(); }
    long live_reports() const {
        return static_cast<long>(created.size()) - static_cast<long>(disposed.size());
    }
};

FakeHost g_host;

// Records the call and answers it from the script (0 and no report when the
// script is exhausted).
uint64_t answer(Call call, ErrorReport** report) {
    call.slot_given = report != nullptr;
    call.slot_was_null = report != nullptr && *report == nullptr;
    g_host.calls.push_back(call);
    Answer next{0, false};
    if (!g_host.script.empty()) {
        next = g_host.script.front();
        g_host.script.pop_front();
    }
    if (next.report && report != nullptr) {
        static const char kText[] = "fake host failure";
        *report = new ErrorReport{kText};
        g_host.created.push_back(*report);
    }
    return next.result;
}

}  // namespace

extern "C" {

DnfsHandle dnfs_Open(const char* path, const char* mode, ErrorReport** report) {
    Call call{Op::Open, path != nullptr ? path : "(null)", mode != nullptr ? mode : "(null)"};
    return reinterpret_cast<DnfsHandle>(static_cast<uintptr_t>(answer(call, report)));
}

uint32_t dnfs_ReadSeq(DnfsHandle file, void* buffer, uint32_t count, ErrorReport** report) {
    Call call{Op::Read, "", ""};
    call.file = file;
    call.buffer = buffer;
    call.count = count;
    return static_cast<uint32_t>(answer(call, report));
}

uint32_t dnfs_WriteSeq(DnfsHandle file, const void* buffer, uint32_t count, ErrorReport** report) {
    Call call{Op::Write, "", ""};
    call.file = file;
    call.buffer = buffer;
    call.count = count;
    return static_cast<uint32_t>(answer(call, report));
}

uint32_t dnfs_Tell(DnfsHandle file, ErrorReport** report) {
    Call call{Op::Tell, "", ""};
    call.file = file;
    return static_cast<uint32_t>(answer(call, report));
}

uint32_t dnfs_Seek(DnfsHandle file, uint32_t offset, int origin, ErrorReport** report) {
    Call call{Op::Seek, "", ""};
    call.file = file;
    call.offset = offset;
    call.origin = origin;
    return static_cast<uint32_t>(answer(call, report));
}

int dnfs_Close(DnfsHandle file, ErrorReport** report) {
    Call call{Op::Close, "", ""};
    call.file = file;
    return static_cast<int>(static_cast<int64_t>(answer(call, report)));
}

void dnrp_DisposeReport(ErrorReport** report) {
    ++g_host.dispose_calls;
    if (report == nullptr || *report == nullptr) {
        ++g_host.dispose_calls_on_null;
        return;
    }
    g_host.disposed.push_back(*report);
    delete *report;
    *report = nullptr;
}

}  // extern "C"

namespace {

using pakton_test::OneCallFile;

// The host handle the file is opened on.
const uint64_t kHandle = 0x5EED0;
const DnfsHandle kStream = reinterpret_cast<DnfsHandle>(static_cast<uintptr_t>(kHandle));
const uint64_t kMax32 = 0xFFFFFFFFull;
const bool kWideLong = sizeof(uLong) > 4;

class HostIo : public ::testing::Test {
protected:
    void SetUp() override {
        g_host.reset();
        pakton_test::fill_one_call_filefunc(&table_, &file_);
    }

    // Every report the host made was disposed of, once, through the pointer
    // it was stored in; the disposal was called for reports only.
    void TearDown() override {
        if (file_.host() != nullptr) close();
        EXPECT_EQ(g_host.live_reports(), 0);
        EXPECT_EQ(g_host.disposed, g_host.created);
        EXPECT_EQ(g_host.dispose_calls_on_null, 0) << "disposal called without a report";
        EXPECT_TRUE(g_host.script.empty()) << "a scripted answer was not used";
        for (const Call& call : g_host.calls) {
            EXPECT_TRUE(call.slot_given) << op_name(call.op);
            EXPECT_TRUE(call.slot_was_null) << op_name(call.op) << ": report pointer not reset";
        }
    }

    static void script(uint64_t result, bool report) { g_host.script.push_back({result, report}); }

    // The one call the last callback made.
    static const Call& only_call(Op op) {
        EXPECT_EQ(g_host.calls.size(), 1u);
        if (g_host.calls.empty()) {
            static Call none{Op::Open, "", ""};
            ADD_FAILURE() << "no host call";
            return none;
        }
        EXPECT_EQ(g_host.calls.back().op, op) << op_name(g_host.calls.back().op);
        return g_host.calls.back();
    }

    static void forget_calls() { g_host.calls.clear(); }

    // The file opened on kStream, as unzOpen2 opens it; no host call made
    // so far is remembered.
    void open() {
        if (file_.host() != nullptr) close();
        script(kHandle, false);
        stream_ = table_.zopen_file(table_.opaque, "a.zip", 5);
        ASSERT_EQ(stream_, &file_);
        forget_calls();
    }
    void close() {
        script(0, false);
        table_.zclose_file(table_.opaque, stream_);
        forget_calls();
    }

    uLong read(void* buffer, uLong size) {
        return table_.zread_file(table_.opaque, stream_, buffer, size);
    }
    uLong write(const void* buffer, uLong size) {
        return table_.zwrite_file(table_.opaque, stream_, buffer, size);
    }
    long tell() { return table_.ztell_file(table_.opaque, stream_); }
    long seek(uLong offset, int origin) {
        return table_.zseek_file(table_.opaque, stream_, offset, origin);
    }

    OneCallFile file_;
    zlib_filefunc_def table_;
    voidpf stream_ = nullptr;
};

// ---------------------------------------------------------------------------
// Open's mode, the writer's error answer, and the results that follow rules.

TEST_F(HostIo, ModeBitsMapToModeStrings) {
    const struct {
        int bits;
        const char* mode;
    } cases[] = {
        {5, "r"},   // unzOpen2
        {11, "w"},  // zipOpen2, APPEND_STATUS_CREATE
        {7, "r"},   // zipOpen2, the append statuses: never "w", which truncates
        {3, "r"},  {0, "r"}, {1, "r"}, {9, "w"}, {2, "r"}, {10, "w"}, {15, "w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        forget_calls();
        script(0x1000, false);
        stream_ = table_.zopen_file(table_.opaque, "dir/archive.zip", c.bits);
        EXPECT_EQ(stream_, &file_);
        const Call& call = only_call(Op::Open);
        EXPECT_EQ(call.mode, c.mode);
        EXPECT_EQ(call.path, "dir/archive.zip");
        close();
    }
}

TEST_F(HostIo, ErrorCallbackAnswersZeroAfterAFailedRead) {
    char buffer[46];
    open();
    script(3, true);
    EXPECT_EQ(read(buffer, sizeof buffer), 3u);
    forget_calls();
    EXPECT_EQ(table_.zerror_file(table_.opaque, stream_), 0);
    EXPECT_TRUE(g_host.calls.empty()) << "the error callback must not call the host";
}

// One file per table: a second open makes no host call, and a failed one
// leaves nothing open.
TEST_F(HostIo, OneFilePerTable) {
    open();
    EXPECT_EQ(table_.zopen_file(table_.opaque, "b.zip", 5), nullptr);
    EXPECT_TRUE(g_host.calls.empty());
    close();
    script(0, true);
    EXPECT_EQ(table_.zopen_file(table_.opaque, "b.zip", 5), nullptr);
    only_call(Op::Open);
    EXPECT_EQ(file_.host(), nullptr);
}

// A failed tell, and the two positions no archive can use, come back as
// 0xFFFFFFFE: minizip's own error value (-1 where long is 32 bits) would be
// taken as a position that wraps when minizip adds to it.
TEST_F(HostIo, FailedTellGivesTheLostPosition) {
    const struct {
        uint32_t position;
        bool report;
    } cases[] = {
        {77, true}, {0, true}, {0xFFFFFFFFu, true}, {0xFFFFFFFEu, false}, {0xFFFFFFFFu, false}};
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << (c.report ? " with a report" : ""));
        forget_calls();
        script(c.position, c.report);
        const long told = tell();
        only_call(Op::Tell);
        EXPECT_EQ(static_cast<uLong>(told), 0xFFFFFFFEul);
        EXPECT_NE(told, -1L);
        // Neither the lost position nor anything past it can be reached.
        EXPECT_EQ(seek(static_cast<uLong>(told), ZLIB_FILEFUNC_SEEK_SET), -1);
    }
}

TEST_F(HostIo, SeekResultDependsOnTheReportAlone) {
    const struct {
        uint32_t position;
        bool report;
        long expected;
    } cases[] = {
        {0, false, 0}, {1234, false, 0}, {0xFFFFFFFFu, false, 0}, {0x80000000u, false, 0},
        {0, true, -1}, {5, true, -1},    {0xFFFFFFFFu, true, -1}, {0x7FFFFFFF, true, -1},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        forget_calls();
        script(c.position, c.report);
        EXPECT_EQ(seek(5, ZLIB_FILEFUNC_SEEK_SET), c.expected);
        only_call(Op::Seek);
    }
}

// ---------------------------------------------------------------------------
// Each callback is one host call with minizip's arguments, narrowed to 32
// bits only where they do not fit (below), and gives minizip the host's
// result unchanged; a report is disposed of (TearDown).

struct PassCase {
    std::string label;
    Op op;
    Answer answer;
    std::string path;     // open
    int mode = 0;         // open: minizip's bits
    uint64_t size = 0;    // read, write
    uint64_t offset = 0;  // seek
    int origin = 0;       // seek
    long long result;     // what minizip gets, read as the callback's type; open: 1 for
                          // the file, 0 for null
};

std::vector<PassCase> pass_cases() {
    std::vector<PassCase> cases;
    const auto add = [&](PassCase c) { cases.push_back(c); };
    // Open: the handle, with or without a report; the name's bytes as given.
    for (const Answer& a :
         {Answer{0, true}, Answer{0x2000, false}, Answer{0x3000, true}, Answer{0, false}})
        add({"open", Op::Open, a, "x.zip", 5, 0, 0, 0, a.result != 0 ? 1 : 0});
    add({"open, name bytes",
         Op::Open,
         {0x1000, false},
         "C:\\Archive Folder\\\xC3\xA4rchiv \xFF.ZIP",
         11,
         0,
         0,
         0,
         1});
    // Read and write: the count asked for and the count the host gives,
    // whatever the report says.
    const struct {
        uint32_t size;
        uint32_t result;
        bool report;
    } transfers[] = {
        {0, 0, false},
        {1, 1, false},
        {30, 30, false},
        {30, 12, false},
        {30, 0, true},
        {30, 12, true},
        {30, 30, true},
        {16384, 16384, false},
        {0x80000000u, 0x80000000u, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, false},
        {0xFFFFFFFFu, 0xFFFFFFFEu, true},
    };
    for (Op op : {Op::Read, Op::Write})
        for (const auto& t : transfers)
            add({op == Op::Read ? "read" : "write",
                 op,
                 {t.result, t.report},
                 "",
                 0,
                 t.size,
                 0,
                 0,
                 t.result});
    // Tell: the position, widened unsigned (a failed tell: below).
    for (uint32_t position : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFDu})
        add({"tell",
             Op::Tell,
             {position, false},
             "",
             0,
             0,
             0,
             0,
             static_cast<long long>(position)});
    // Seek: offset and origin bit for bit (the lost position: below).
    static_assert(ZLIB_FILEFUNC_SEEK_SET == DNFS_SEEK_SET &&
                      ZLIB_FILEFUNC_SEEK_CUR == DNFS_SEEK_CUR &&
                      ZLIB_FILEFUNC_SEEK_END == DNFS_SEEK_END,
                  "minizip's and the host's origin numbers agree");
    for (uint32_t offset : {0u, 1u, 22u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFEAu, 0xFFFFFFFFu})
        for (int origin :
             {ZLIB_FILEFUNC_SEEK_SET, ZLIB_FILEFUNC_SEEK_CUR, ZLIB_FILEFUNC_SEEK_END, 3, -1})
            if (!(offset >= 0xFFFFFFFEu && origin == ZLIB_FILEFUNC_SEEK_SET))
                add({"seek", Op::Seek, {offset, false}, "", 0, 0, offset, origin, 0});
    // Close: the host's result, whatever the report says.
    const struct {
        int result;
        bool report;
    } closes[] = {{0, false}, {0, true},        {-1, true},     {-1, false},
                  {1, true},  {INT_MAX, false}, {INT_MIN, true}};
    for (const auto& c : closes)
        add({"close",
             Op::Close,
             {static_cast<uint64_t>(static_cast<int64_t>(c.result)), c.report},
             "",
             0,
             0,
             0,
             0,
             c.result});
    return cases;
}

TEST_F(HostIo, EachCallbackPassesItsArgumentsAndTheHostsResultThrough) {
    char buffer[4] = {1, 2, 3, 4};
    for (const PassCase& c : pass_cases()) {
        SCOPED_TRACE(testing::Message()
                     << c.label << " " << c.path << c.size << " " << c.offset << " from "
                     << c.origin << ", host answers " << c.answer.result
                     << (c.answer.report ? " and a report" : ""));
        if (c.op == Op::Open) {
            if (file_.host() != nullptr) close();
            forget_calls();
        } else {
            open();
        }
        script(c.answer.result, c.answer.report);
        long long got = 0;
        switch (c.op) {
        case Op::Open: {
            voidpf stream = table_.zopen_file(table_.opaque, c.path.c_str(), c.mode);
            EXPECT_TRUE(stream == nullptr || stream == &file_);
            got = stream != nullptr ? 1 : 0;
            stream_ = stream;
            break;
        }
        case Op::Read:
            got = static_cast<long long>(read(buffer, static_cast<uLong>(c.size)));
            break;
        case Op::Write:
            got = static_cast<long long>(write(buffer, static_cast<uLong>(c.size)));
            break;
        case Op::Tell: got = static_cast<long long>(static_cast<uLong>(tell())); break;
        case Op::Seek: got = seek(static_cast<uLong>(c.offset), c.origin); break;
        case Op::Close: got = table_.zclose_file(table_.opaque, stream_); break;
        }
        EXPECT_EQ(got, c.result);
        const Call& call = only_call(c.op);
        if (c.op == Op::Open) {
            EXPECT_EQ(call.path, c.path);
            continue;
        }
        EXPECT_EQ(call.file, kStream);
        if (c.op == Op::Read || c.op == Op::Write) {
            EXPECT_EQ(call.buffer, buffer);
            EXPECT_EQ(call.count, c.size);
        }
        if (c.op == Op::Seek) {
            EXPECT_EQ(call.offset, c.offset);
            EXPECT_EQ(call.origin, c.origin);
        }
    }
    EXPECT_EQ(g_host.created.size(), 14u);  // each disposed of once (TearDown)
}

// ---------------------------------------------------------------------------
// uLong is wider than the host's 32 bits on LP64 platforms.

TEST_F(HostIo, SizesAbove32BitsAskTheHostForAtMost0xFFFFFFFF) {
    if (!kWideLong) GTEST_SKIP() << "uLong is 32 bits here";
    const uint64_t sizes[] = {0x100000000ull, 0x100000001ull, 0x1FFFFFFFFull, ~0ull};
    char buffer[1];
    open();
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        forget_calls();
        script(0x1234, false);
        EXPECT_EQ(read(buffer, static_cast<uLong>(size)), 0x1234u);
        EXPECT_EQ(only_call(Op::Read).count, kMax32);
        forget_calls();
        script(kMax32, false);
        EXPECT_EQ(write(buffer, static_cast<uLong>(size)), kMax32);
        EXPECT_EQ(only_call(Op::Write).count, kMax32);
    }
}

// minizip seeks back to positions it told: a seek to the lost position a
// failed tell gave (or past it) fails, so the writer reports the loss.
TEST_F(HostIo, SeekToTheLostPositionFailsWithoutAHostCall) {
    open();
    for (uLong offset : {0xFFFFFFFEul, 0xFFFFFFFFul}) {
        EXPECT_EQ(seek(offset, ZLIB_FILEFUNC_SEEK_SET), -1);
    }
    EXPECT_TRUE(g_host.calls.empty());
    EXPECT_EQ(g_host.dispose_calls, 0);
}

TEST_F(HostIo, OffsetsAbove32BitsFailWithoutAHostCall) {
    if (!kWideLong) GTEST_SKIP() << "uLong is 32 bits here";
    // ~0 is a displacement of -1 widened to 64 bits: the host's 32-bit seek
    // cannot express it, and minizip's own 32-bit seek would refuse it too.
    const uint64_t offsets[] = {0x100000000ull, 0x100000005ull, 0x8000000000000000ull, ~0ull};
    open();
    for (uint64_t offset : offsets) {
        for (int origin : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << offset << " from " << origin);
            EXPECT_EQ(seek(static_cast<uLong>(offset), origin), -1);
        }
    }
    EXPECT_TRUE(g_host.calls.empty());
    EXPECT_EQ(g_host.dispose_calls, 0);
}

}  // namespace
