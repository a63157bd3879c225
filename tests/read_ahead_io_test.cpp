// The reader's table with its read-ahead windows, tested alone, over the fake
// host of memory_host.hpp, which serves one file image from memory, with a
// position per handle, records every call and fails the call chosen.
// What minizip gets back must be what the host table would give it, with
// fewer host calls; a failed or short host read must never leave a window
// that serves other bytes than the file's.
#include "read_ahead_io.hpp"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "host_file.hpp"
#include "host_file_service.h"
#include "support/memory_host.hpp"

// The windows come from operator new[] (nothrow), which fails on demand here.
#include "support/failing_allocator.hpp"

namespace {

using pakton_test::Call;
using pakton_test::Fault;
using pakton_test::g_host;
using pakton_test::Op;

using qarv::pakton_ns::ReadAheadFile;
using qarv::pakton_ns::fill_read_ahead_filefunc;

const uint32_t kWindow = ReadAheadFile::kWindowSize;
const int kReadMode = ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING;  // unzOpen2's

std::string file_of(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// One file opened through the reader's table, used as minizip uses it.
class Reader {
public:
    explicit Reader(int mode = kReadMode) {
        fill_read_ahead_filefunc(&table_, &file_);
        stream_ = table_.zopen_file(table_.opaque, "a.zip", mode);
    }
    ~Reader() {
        if (stream_ != nullptr) table_.zclose_file(table_.opaque, stream_);
    }
    bool open() const { return stream_ != nullptr; }
    bool windowed() const { return file_.windowed(); }
    bool hold(uint64_t at, uint32_t length) { return file_.archive().Hold(at, length); }

    // The bytes a read of n delivered.
    std::string read(uint32_t n) {
        std::string out(n, '#');
        const uLong got = table_.zread_file(table_.opaque, stream_, &out[0], n);
        EXPECT_LE(got, uLong{n});
        out.resize(static_cast<size_t>(got));
        return out;
    }
    long seek(uLong offset, int origin) {
        return table_.zseek_file(table_.opaque, stream_, offset, origin);
    }
    long tell() { return table_.ztell_file(table_.opaque, stream_); }
    int error() { return table_.zerror_file(table_.opaque, stream_); }
    uLong write(const char* data, uLong n) {
        return table_.zwrite_file(table_.opaque, stream_, data, n);
    }

private:
    ReadAheadFile file_;
    zlib_filefunc_def table_;
    voidpf stream_ = nullptr;
};

class ReadAhead : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(g_host.live_reports, 0) << "a report was not disposed of";
    }

    // The host calls made by f.
    template <typename F>
    static std::vector<Call> calls_of(F f) {
        const size_t before = g_host.calls.size();
        f();
        return std::vector<Call>(g_host.calls.begin() + static_cast<long>(before),
                                 g_host.calls.end());
    }
    static long reads_in(const std::vector<Call>& calls) {
        long n = 0;
        for (const Call& c : calls) n += c.op == Op::Read;
        return n;
    }
};

// ---------------------------------------------------------------------------
// Against a model: random reads, seeks and tells give what the file and a
// plain position give, for files shorter and longer than the windows.

struct Step {
    int kind;  // 0 read, 1 seek from the beginning, 2 from the current position, 3 from the end, 4 tell
    uint32_t value;
};

std::vector<Step> random_steps(size_t file_size, uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    const uint32_t sizes[] = {1,    2,     4,           22,      46,         1024,
                              4096, 16384, kWindow - 1, kWindow, kWindow + 1};
    std::vector<Step> steps;
    for (size_t i = 0; i < count; ++i) {
        const int kind = static_cast<int>(rng() % 8);
        if (kind <= 3) steps.push_back({0, sizes[rng() % (sizeof sizes / sizeof sizes[0])]});
        else if (kind == 4) steps.push_back({1, static_cast<uint32_t>(rng() % (file_size + 100))});
        else if (kind == 5)
            steps.push_back({2, static_cast<uint32_t>(static_cast<int32_t>(rng() % 2001) - 1000)});
        else if (kind == 6)
            steps.push_back({3, rng() % 3 == 0
                                    ? 0u
                                    : static_cast<uint32_t>(-22 -
                                                            static_cast<int32_t>(rng() % 70000))});
        else steps.push_back({4, 0});
    }
    return steps;
}

// Runs the steps on r, checking each result against the model; after the
// step in which the host's fault fired the model is set where the reader
// stands by a seek from the beginning, and every later result must be exact.
void run_against_model(Reader& r, const std::vector<Step>& steps, bool faulty) {
    const std::string& file = g_host.content;
    int64_t pos = 0;
    bool known = false;  // before the first seek the host's position counts
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i << " kind " << steps[i].kind << " value "
                                        << steps[i].value << " at " << pos);
        const Step& s = steps[i];
        const bool fired_before = g_host.fired;
        if (s.kind == 0) {
            const std::string got = r.read(s.value);
            const std::string want = known && pos < static_cast<int64_t>(file.size())
                                         ? file.substr(static_cast<size_t>(pos), s.value)
                                         : "";
            if (faulty && !fired_before && g_host.fired) {
                // What came back is the file's bytes, maybe fewer.
                EXPECT_EQ(got, want.substr(0, got.size()));
                EXPECT_EQ(r.seek(static_cast<uLong>(pos), ZLIB_FILEFUNC_SEEK_SET), 0);
                continue;
            }
            if (known) {
                EXPECT_TRUE(got == want) << got.size() << " bytes instead of " << want.size();
            }
            pos += static_cast<int64_t>(got.size());
        } else if (s.kind == 4) {
            const long told = r.tell();
            if (faulty && !fired_before && g_host.fired) {
                EXPECT_EQ(static_cast<uLong>(told), qarv::pakton_ns::kLostPosition);
                EXPECT_EQ(r.seek(static_cast<uLong>(pos), ZLIB_FILEFUNC_SEEK_SET), 0);
                continue;
            }
            if (known) {
                EXPECT_EQ(static_cast<uLong>(told), static_cast<uLong>(pos));
            }
        } else {
            const int origin = s.kind - 1;
            const int64_t from = origin == 0   ? 0
                                 : origin == 1 ? pos
                                               : static_cast<int64_t>(file.size());
            const int64_t target = from + (origin == 0 ? static_cast<int64_t>(s.value)
                                                       : static_cast<int32_t>(s.value));
            if (origin == 1 && !known) continue;
            const long result = r.seek(s.value, origin);
            if (faulty && !fired_before && g_host.fired) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(r.seek(static_cast<uLong>(pos), ZLIB_FILEFUNC_SEEK_SET), 0);
                continue;
            }
            EXPECT_EQ(result, target < 0 ? -1 : 0);
            if (target >= 0) {
                pos = target;
                known = true;
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}

TEST_F(ReadAhead, RandomOperationsGiveTheFilesBytes) {
    for (size_t size :
         {size_t{0}, size_t{22}, size_t{5000}, size_t{kWindow}, size_t{3 * kWindow + 77}}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "file of " << size << ", seed " << seed);
            g_host.reset(file_of(size));
            {
                Reader r;
                ASSERT_TRUE(r.windowed());
                run_against_model(r, random_steps(size, seed, 400), false);
            }
            if (HasFailure()) return;
        }
    }
}

// Every host call of a run fails in turn, with a report and (reads) short:
// the call it fails in delivers the file's bytes or fewer, and every later
// call is exact again, so no window keeps what the host failed to give.
TEST_F(ReadAhead, EveryHostCallFailsInTurnWithoutTeachingAWindowWrongBytes) {
    const size_t size = 3 * kWindow + 77;
    const std::vector<Step> steps = random_steps(size, 9, 300);
    g_host.reset(file_of(size));
    int clean[static_cast<int>(Op::Count)];
    {
        Reader r;
        run_against_model(r, steps, false);
    }
    memcpy(clean, g_host.calls_of, sizeof clean);
    ASSERT_GT(clean[static_cast<int>(Op::Read)], 10);
    const struct {
        Op op;
        Fault kind;
    } sweeps[] = {{Op::Read, Fault::Report},
                  {Op::Read, Fault::Short},
                  {Op::Seek, Fault::Report},
                  {Op::Tell, Fault::Report}};
    for (const auto& sweep : sweeps) {
        for (int k = 0; k < clean[static_cast<int>(sweep.op)]; ++k) {
            SCOPED_TRACE(testing::Message()
                         << "host call " << k << " of op " << static_cast<int>(sweep.op)
                         << (sweep.kind == Fault::Short ? " short" : " report"));
            g_host.reset(file_of(size));
            g_host.faults.fail_op = sweep.op;
            g_host.faults.fail_at = k;
            g_host.faults.fail_kind = sweep.kind;
            {
                Reader r;
                run_against_model(r, steps, true);
            }
            EXPECT_EQ(g_host.live_reports, 0);
            if (HasFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------
// The cases the windows bring, one by one.

// A read away from both windows takes a page's worth (kSpot); one that goes
// on from a window's end refills that window, its last page carried to the
// front and the rest from the host; one of a window's size or more goes
// straight into minizip's buffer.
const uint32_t kSpot = ReadAheadFile::kSpotSize;

TEST_F(ReadAhead, ReadsAcrossAWindowsEndTakeTheRestFromTheHost) {
    const struct {
        uint32_t at;         // where the first read starts, away from any window
        uint32_t first;      // its size
        uint32_t second;     // the read that goes on from there
        uint32_t host_read;  // what the second asks the host for; 0 for nothing
    } cases[] = {
        {0, 46, 46, 0},                                              // inside the window
        {0, 46, kSpot - 46, 0},                                      // up to its last byte
        {0, 46, kSpot - 40, kWindow - kSpot},                        // six bytes past it
        {100, 1, 2 * kWindow, 2 * kWindow - (kSpot - 1)},            // larger than a window
        {2 * kWindow, 10, 3 * kWindow, 3 * kWindow - (kSpot - 10)},  // past the end: short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << " +" << c.first << " +" << c.second);
        g_host.reset(file_of(3 * kWindow + 5));
        Reader r;
        ASSERT_EQ(r.seek(c.at, ZLIB_FILEFUNC_SEEK_SET), 0);
        const std::vector<Call> first =
            calls_of([&] { EXPECT_TRUE(r.read(c.first) == g_host.content.substr(c.at, c.first)); });
        ASSERT_EQ(reads_in(first), 1);
        std::string got;
        const std::vector<Call> second = calls_of([&] { got = r.read(c.second); });
        EXPECT_TRUE(got == g_host.content.substr(c.at + c.first, c.second));
        EXPECT_EQ(reads_in(second), c.host_read != 0 ? 1 : 0);
        if (reads_in(second) == 1) {
            EXPECT_EQ(second.back().count, c.host_read);
        }
        EXPECT_EQ(static_cast<uLong>(r.tell()), uLong{c.at + c.first} + got.size());
    }
}

// The directory and the entries' data are read in turns, each going on from
// where it stopped: a read that goes on from a window's end refills that
// window, and leaves the other (the other stream) as it was; a record that
// began in the window's last page and runs past its old end is still whole
// in it when minizip seeks back to read it again.
TEST_F(ReadAhead, EachStreamGoesOnInItsOwnWindowKeepingItsLastPage) {
    g_host.reset(file_of(4 * kWindow));
    Reader r;
    const auto read_at = [&](uint32_t at, uint32_t n) {
        return calls_of([&] {
            ASSERT_EQ(r.seek(at, ZLIB_FILEFUNC_SEEK_SET), 0);
            EXPECT_TRUE(r.read(n) == g_host.content.substr(at, n));
        });
    };
    const uint32_t data = 1000, directory = 3 * kWindow;
    ASSERT_EQ(reads_in(read_at(directory, 46)), 1);  // a spot read each
    ASSERT_EQ(reads_in(read_at(data, 46)), 1);
    // The directory's window used last, then a record that runs past its end.
    ASSERT_EQ(reads_in(read_at(directory + 46, 46)), 0);
    const std::vector<Call> on = read_at(directory + kSpot - 100, 300);
    ASSERT_EQ(reads_in(on), 1);
    EXPECT_EQ(on.back().count, kWindow - kSpot);
    // That record again from its start, and the data where it stopped.
    EXPECT_EQ(reads_in(read_at(directory + kSpot - 100, 300)), 0);
    EXPECT_EQ(reads_in(read_at(data + 46, 100)), 0);
    // The data goes on past its own window's end: the directory stays.
    EXPECT_EQ(reads_in(read_at(data + kSpot - 10, 20)), 1);
    EXPECT_EQ(reads_in(read_at(directory + kWindow - 100, 100)), 0);
    EXPECT_EQ(reads_in(read_at(data, 46)), 0);
}

TEST_F(ReadAhead, SeeksMoveInsideTheWindowsAndGoToTheHostOutsideThem) {
    const uLong w = kWindow;
    const struct {
        uLong offset;
        int origin;
        long host_seeks;
        uLong lands;
    } cases[] = {
        {1200, ZLIB_FILEFUNC_SEEK_SET, 0, 1200},  // back into the first window
        {1000 + kSpot - 1, ZLIB_FILEFUNC_SEEK_SET, 0, 1000 + kSpot - 1},  // its last byte
        {1000 + kSpot, ZLIB_FILEFUNC_SEEK_SET, 1, 1000 + kSpot},          // just past it
        {999, ZLIB_FILEFUNC_SEEK_SET, 1, 999},                            // just before it
        {3 * w + 4, ZLIB_FILEFUNC_SEEK_SET, 0, 3 * w + 4},                // in the second one
        {3 * w + kSpot, ZLIB_FILEFUNC_SEEK_SET, 0, 3 * w + kSpot},        // where the host stands
        {0, ZLIB_FILEFUNC_SEEK_CUR, 0, 3 * w + 4},                        // from here, staying
        {100, ZLIB_FILEFUNC_SEEK_CUR, 0, 3 * w + 104},                    // from here, inside
        {0xFFFFFF9Cul, ZLIB_FILEFUNC_SEEK_CUR, 1, 3 * w - 96},  // from here, 100 back and out
        {kSpot, ZLIB_FILEFUNC_SEEK_CUR, 1, 3 * w + 4 + kSpot},  // from here, on and out
        {0, ZLIB_FILEFUNC_SEEK_END, 1, 4 * w},                  // the end: always the host
        {0xFFFFFFF6ul, ZLIB_FILEFUNC_SEEK_END, 1, 4 * w - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        g_host.reset(file_of(4 * kWindow));
        Reader r;
        // Two windows, [1000, 1000 + kSpot) and [3w, 3w + kSpot); the reader
        // at 3w + 4.
        ASSERT_EQ(r.seek(1000, ZLIB_FILEFUNC_SEEK_SET), 0);
        r.read(4);
        ASSERT_EQ(r.seek(3 * w, ZLIB_FILEFUNC_SEEK_SET), 0);
        r.read(4);
        long result = 1;
        const std::vector<Call> calls = calls_of([&] { result = r.seek(c.offset, c.origin); });
        EXPECT_EQ(result, 0);
        long seeks = 0;
        for (const Call& call : calls) seeks += call.op == Op::Seek;
        EXPECT_EQ(seeks, c.host_seeks);
        EXPECT_EQ(calls.size(), static_cast<size_t>(seeks)) << "a seek only seeks";
        EXPECT_EQ(static_cast<uLong>(r.tell()), c.lands);
        EXPECT_TRUE(r.read(8) == g_host.content.substr(static_cast<size_t>(c.lands), 8));
    }
}

TEST_F(ReadAhead, AFileShorterThanTheWindowIsReadOnceAndItsEndAsksTheHostAgain) {
    g_host.reset(file_of(100));
    Reader r;
    ASSERT_EQ(r.seek(0, ZLIB_FILEFUNC_SEEK_SET), 0);
    const std::vector<Call> first = calls_of([&] {
        EXPECT_EQ(r.read(46), g_host.content.substr(0, 46));
        EXPECT_EQ(r.read(54), g_host.content.substr(46));
        ASSERT_EQ(r.seek(10, ZLIB_FILEFUNC_SEEK_SET), 0);
        EXPECT_EQ(r.read(90), g_host.content.substr(10));
    });
    EXPECT_EQ(reads_in(first), 1);
    // With no end shown yet (no seek to the end), every read at the end asks
    // the host, which may have more by now.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(reads_in(calls_of([&] { EXPECT_EQ(r.read(4), ""); })), 1);
    ASSERT_EQ(r.seek(90, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(reads_in(calls_of([&] { EXPECT_EQ(r.read(40), g_host.content.substr(90)); })), 1);
}

// The end the host showed, by the seek to the end or by a read that came
// back short there, holds until a seek from the beginning goes to it or past
// it: reads at or past it meanwhile cost no host call. One sequence of steps
// on one file, which grows on the way.
TEST_F(ReadAhead, TheEndTheHostShowedHoldsUntilASeekFromTheBeginningGoesThere) {
    enum Kind { kSeekSet, kSeekCur, kSeekEnd, kRead, kWalk, kGrow, kFail };
    const struct {
        const char* what;
        Kind kind;
        uint32_t value;      // offset, count, or bytes to grow by
        uint32_t delivered;  // kRead: bytes that come back
        long host_reads;     // of the step
    } steps[] = {
        {"the open's seek to the end", kSeekEnd, 0, 0, 0},
        {"a read at the end", kRead, 1, 0, 0},
        // minizip's walk of an extra field whose length runs past the end:
        // two one-byte reads and a seek from the current position, each turn.
        {"16,000 turns of a walk past the end", kWalk, 16000, 0, 0},
        {"a read in front of the end", kSeekSet, 4990, 0, 0},
        {"", kRead, 20, 10, 1},
        {"on at the end, which that read showed again", kRead, 4, 0, 0},
        {"a seek from the beginning back into the file", kSeekSet, 100, 0, 0},
        {"", kRead, 4, 4, 1},
        {"", kSeekCur, 4896, 0, 0},
        {"a read at the end still holds", kRead, 4, 0, 0},
        {"the file grows", kGrow, 50, 0, 0},
        {"read on without a seek from the beginning: the end still holds", kRead, 4, 0, 0},
        {"a seek from the beginning to the old end asks the host", kSeekSet, 5000, 0, 0},
        {"", kRead, 10, 10, 1},
        {"a read that goes on past a window asks the host", kRead, 100, 40, 1},
        {"at the new end, which that read showed", kWalk, 100, 0, 0},
        {"the file grows again", kGrow, 30, 0, 0},
        {"a read that starts in front of the end asks the host", kSeekSet, 5040, 0, 0},
        {"", kRead, 100, 40, 1},
        {"past the end from the beginning asks the host", kSeekSet, 9000, 0, 0},
        {"", kRead, 1, 0, 1},
        {"", kRead, 1, 0, 0},
        {"a host report shows no end", kSeekSet, 6000, 0, 0},
        {"", kFail, 1, 0, 1},
        {"", kRead, 1, 0, 1},
        {"", kRead, 1, 0, 0},
        {"the file grows by more than the next read", kGrow, 10000, 0, 0},
        {"a whole read from the old end", kSeekSet, 5080, 0, 0},
        {"", kRead, 5000, 5000, 1},
        {"the end it went past holds no more", kRead, 100, 100, 1},
    };
    g_host.reset(file_of(5000));
    Reader r;
    uint64_t at = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.what << " (at " << at << ")");
        std::string got;
        long result = 0;
        const std::vector<Call> calls = calls_of([&] {
            switch (s.kind) {
            case kSeekSet: result = r.seek(s.value, ZLIB_FILEFUNC_SEEK_SET); break;
            case kSeekCur: result = r.seek(s.value, ZLIB_FILEFUNC_SEEK_CUR); break;
            case kSeekEnd: result = r.seek(s.value, ZLIB_FILEFUNC_SEEK_END); break;
            case kGrow: g_host.content += file_of(s.value); break;
            case kFail:
                g_host.faults.fail_op = Op::Read;
                g_host.faults.fail_at = g_host.calls_of[static_cast<int>(Op::Read)];
                g_host.faults.fail_kind = Fault::Report;
                got = r.read(s.value);
                break;
            case kRead: got = r.read(s.value); break;
            case kWalk:
                for (uint32_t i = 0; i < s.value; ++i) {
                    EXPECT_EQ(r.read(1), "");
                    EXPECT_NE(r.error(), 0);
                    EXPECT_EQ(r.read(1), "");
                    ASSERT_EQ(r.seek(0, ZLIB_FILEFUNC_SEEK_CUR), 0);
                }
                break;
            }
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reads_in(calls), s.host_reads);
        if (s.kind == kSeekSet) at = s.value;
        if (s.kind == kSeekCur) at += s.value;
        if (s.kind == kSeekEnd) at = g_host.content.size();
        if (s.kind == kRead || s.kind == kFail) {
            EXPECT_EQ(got.size(), s.delivered);
            EXPECT_TRUE(got == g_host.content.substr(std::min<size_t>(at, g_host.content.size()),
                                                     got.size()));
            // Short is short, whether the host was asked or not.
            EXPECT_EQ(r.error() != 0, got.size() < s.value);
            at += got.size();
        }
        EXPECT_EQ(static_cast<uint64_t>(r.tell()), at);
    }
}

// A refill that fails or comes back short, at each position of a request
// relative to the windows: minizip gets what the host delivered, and the next
// request asks the host again.
TEST_F(ReadAhead, AFailedOrShortRefillKeepsNothingItWasNotGiven) {
    const struct {
        Fault kind;
        uint32_t at;  // the failing request
        uint32_t count;
        size_t delivered;  // of it
        bool host_again;   // whether the same request made again asks the host
    } cases[] = {
        {Fault::Report, 0, 46, 0, true},
        {Fault::Report, 200000, 1, 0, true},
        {Fault::Short, 0, 46, 46, false},                   // half a page still holds it
        {Fault::Short, 0, kSpot * 3 / 4, kSpot / 2, true},  // the rest is asked again
        {Fault::Report, 0, 2 * kWindow, 0, true},           // straight into minizip's buffer
        {Fault::Short, 0, 2 * kWindow, kWindow, true},
        {Fault::Report, kSpot - 10, 20, 10, true},  // across the end of a window
        {Fault::Short, kSpot - 10, 20, 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.at << " +" << c.count << (c.kind == Fault::Short ? " short" : " report"));
        g_host.reset(file_of(4 * kWindow));
        Reader r;
        if (c.at == kSpot - 10) {  // a window [0, kSpot) first
            ASSERT_EQ(r.seek(0, ZLIB_FILEFUNC_SEEK_SET), 0);
            r.read(1);
        }
        ASSERT_EQ(r.seek(c.at, ZLIB_FILEFUNC_SEEK_SET), 0);
        g_host.faults.fail_op = Op::Read;
        g_host.faults.fail_at = g_host.calls_of[static_cast<int>(Op::Read)];
        g_host.faults.fail_kind = c.kind;
        const std::string got = r.read(c.count);
        EXPECT_TRUE(g_host.fired);
        EXPECT_EQ(got.size(), c.delivered);
        EXPECT_TRUE(got == g_host.content.substr(c.at, got.size()));
        EXPECT_EQ(static_cast<uLong>(r.tell()), uLong{c.at} + got.size());
        ASSERT_EQ(r.seek(c.at, ZLIB_FILEFUNC_SEEK_SET), 0);
        const std::vector<Call> again =
            calls_of([&] { EXPECT_TRUE(r.read(c.count) == g_host.content.substr(c.at, c.count)); });
        EXPECT_EQ(reads_in(again) > 0, c.host_again);
    }
}

TEST_F(ReadAhead, TwoReadersOnOneFileKeepTheirOwnWindowsAndPositions) {
    g_host.reset(file_of(3 * kWindow));
    Reader a, b;
    ASSERT_EQ(a.seek(10, ZLIB_FILEFUNC_SEEK_SET), 0);
    ASSERT_EQ(b.seek(2 * kWindow, ZLIB_FILEFUNC_SEEK_SET), 0);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(a.read(100) == g_host.content.substr(10 + 100 * i, 100));
        EXPECT_TRUE(b.read(7) == g_host.content.substr(2 * kWindow + 7 * i, 7));
    }
    EXPECT_EQ(static_cast<uLong>(a.tell()), 5010u);
    EXPECT_EQ(static_cast<uLong>(b.tell()), 2u * kWindow + 350u);
}

TEST_F(ReadAhead, TellsComeFromTheKnownPositionOnceASeekOrTellHasSetIt) {
    g_host.reset(file_of(5000));
    Reader r;
    // Where the host opened the file, and where the end is, the host tells.
    ASSERT_EQ(r.seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(calls_of([&] { EXPECT_EQ(r.tell(), 5000); }).size(), 1u);
    EXPECT_TRUE(calls_of([&] { EXPECT_EQ(r.tell(), 5000); }).empty());
    ASSERT_EQ(r.seek(1234, ZLIB_FILEFUNC_SEEK_SET), 0);
    r.read(10);
    EXPECT_TRUE(calls_of([&] { EXPECT_EQ(r.tell(), 1244); }).empty());
    // A failed tell gives the lost position, which no seek reaches.
    ASSERT_EQ(r.seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
    g_host.faults.fail_op = Op::Tell;
    g_host.faults.fail_at = g_host.calls_of[static_cast<int>(Op::Tell)];
    const long lost = r.tell();
    EXPECT_EQ(static_cast<uLong>(lost), qarv::pakton_ns::kLostPosition);
    EXPECT_TRUE(calls_of([&] {
                    EXPECT_EQ(r.seek(static_cast<uLong>(lost), ZLIB_FILEFUNC_SEEK_SET), -1);
                }).empty());
}

// Without its windows' memory a handle forwards every request one to one, as
// the host table does.
TEST_F(ReadAhead, WithoutWindowsEveryRequestIsOneHostCall) {
    {
        g_host.reset(file_of(5000));
        pakton_test::FailingAllocations
            no_memory(0, pakton_test::FailingAllocations::Forms::kNothrowArrays);
        Reader r;
        no_memory.stop();
        ASSERT_TRUE(r.open());
        EXPECT_FALSE(r.windowed());
        const std::vector<Call> calls = calls_of([&] {
            EXPECT_EQ(r.seek(100, ZLIB_FILEFUNC_SEEK_SET), 0);
            EXPECT_EQ(r.read(1), g_host.content.substr(100, 1));
            EXPECT_EQ(r.read(1), g_host.content.substr(101, 1));
            EXPECT_EQ(r.tell(), 102);
            EXPECT_EQ(r.seek(2, ZLIB_FILEFUNC_SEEK_CUR), 0);
            EXPECT_EQ(r.read(3), g_host.content.substr(104, 3));
        });
        ASSERT_EQ(calls.size(), 6u);
        const Op expected[] = {Op::Seek, Op::Read, Op::Read, Op::Tell, Op::Seek, Op::Read};
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].op, expected[i]) << i;
        EXPECT_EQ(calls[1].count, 1u);
        EXPECT_EQ(calls[4].origin, ZLIB_FILEFUNC_SEEK_CUR);
    }
}

// The file is opened for reading whatever the mode bits ask, with its
// windows, and never written: a write is refused without a host call, and
// the windows still serve the file's bytes after it.
TEST_F(ReadAhead, TheFileIsReadOnlyWhateverTheModeBits) {
    for (int mode : {kReadMode, 11, 7, 3}) {
        SCOPED_TRACE(mode);
        g_host.reset(file_of(5000));
        Reader r(mode);
        ASSERT_TRUE(r.open());
        EXPECT_TRUE(r.windowed());
        ASSERT_EQ(g_host.of(Op::Open), 1);
        EXPECT_EQ(g_host.content.size(), 5000u) << "opened for writing";
        ASSERT_EQ(r.seek(100, ZLIB_FILEFUNC_SEEK_SET), 0);
        EXPECT_EQ(r.read(4), g_host.content.substr(100, 4));
        EXPECT_TRUE(calls_of([&] { EXPECT_EQ(r.write("abcd", 4), 0u); }).empty());
        EXPECT_EQ(r.read(4), g_host.content.substr(104, 4));
        EXPECT_EQ(reads_in(g_host.calls), 1);
    }
}

// minizip asks the error callback right after a one-byte read of a header
// field came back empty; a 0 makes it take a wrong value and read on. So the
// callback must say whether the last read delivered less than asked for or
// met a host report; a seek or a tell leaves that, the next whole read clears
// it.
TEST_F(ReadAhead, TheErrorCallbackTellsWhetherTheLastReadFailed) {
    enum { kNone = -1 };
    const struct {
        const char* label;
        bool windows;
        uint32_t at;
        uint32_t count;
        int fault;  // a Fault of the first host read, or kNone
        bool failed;
    } cases[] = {
        {"inside the file", true, 100, 46, kNone, false},
        {"across the end of the file", true, 4990, 20, kNone, true},
        {"at the end of the file", true, 5000, 1, kNone, true},
        {"a host report", true, 100, 1, static_cast<int>(Fault::Report), true},
        {"a host report for more than a window", true, 0, 2 * kWindow,
         static_cast<int>(Fault::Report), true},
        {"a short host read that still holds the request", true, 100, 1,
         static_cast<int>(Fault::Short), false},
        {"a short host read that does not", true, 100, 3000, static_cast<int>(Fault::Short), true},
        {"without windows: whole", false, 100, 4, kNone, false},
        {"without windows: a host report", false, 100, 1, static_cast<int>(Fault::Report), true},
        {"without windows: short", false, 100, 4, static_cast<int>(Fault::Short), true},
        {"without windows: at the end", false, 5000, 1, kNone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        g_host.reset(file_of(5000));
        pakton_test::FailingAllocations
            no_memory(c.windows ? -1 : 0, pakton_test::FailingAllocations::Forms::kNothrowArrays);
        Reader r;
        no_memory.stop();
        ASSERT_EQ(r.windowed(), c.windows);
        EXPECT_EQ(r.error(), 0) << "after the open";
        ASSERT_EQ(r.seek(c.at, ZLIB_FILEFUNC_SEEK_SET), 0);
        if (c.fault != kNone) {
            g_host.faults.fail_op = Op::Read;
            g_host.faults.fail_at = g_host.calls_of[static_cast<int>(Op::Read)];
            g_host.faults.fail_kind = static_cast<Fault>(c.fault);
        }
        r.read(c.count);
        EXPECT_EQ(g_host.fired, c.fault != kNone);
        EXPECT_EQ(r.error() != 0, c.failed) << "after the read";
        EXPECT_EQ(r.seek(10, ZLIB_FILEFUNC_SEEK_SET), 0);
        EXPECT_EQ(r.tell(), 10);
        EXPECT_EQ(r.error() != 0, c.failed) << "after a seek and a tell";
        EXPECT_EQ(r.read(1), g_host.content.substr(10, 1));
        EXPECT_EQ(r.error(), 0) << "after a whole read";
    }
}

TEST_F(ReadAhead, OneFilePerTableAndAFailedOpenLeavesNothing) {
    g_host.reset(file_of(10));
    {
        g_host.faults.fail_op = Op::Open;
        g_host.faults.fail_at = 0;
        Reader r;
        EXPECT_FALSE(r.open());
    }
    ReadAheadFile file;
    zlib_filefunc_def table;
    fill_read_ahead_filefunc(&table, &file);
    EXPECT_EQ(table.opaque, &file);
    voidpf stream = table.zopen_file(table.opaque, "a.zip", kReadMode);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(table.zopen_file(table.opaque, "b.zip", kReadMode), nullptr);
    EXPECT_EQ(g_host.of(Op::Open), 2);  // the failed one and the first
    EXPECT_EQ(table.zerror_file(table.opaque, stream), 0);
    EXPECT_EQ(table.zclose_file(table.opaque, stream), 0);
    EXPECT_EQ(g_host.of(Op::Close), 1);
}

// minizip's unzOpen2 leaves its file open when its own allocation fails;
// the file's owner closes it.
TEST_F(ReadAhead, TheOwnerClosesAFileMinizipLeftOpen) {
    g_host.reset(file_of(10));
    {
        ReadAheadFile file;
        zlib_filefunc_def table;
        fill_read_ahead_filefunc(&table, &file);
        ASSERT_NE(table.zopen_file(table.opaque, "a.zip", kReadMode), nullptr);
    }
    EXPECT_EQ(g_host.of(Op::Close), 1);
}

// A read in front of a window: one that reaches it (minizip's search for the
// end records steps back so) gets a window ending where it ends; one that
// stops short of it (an entry looked up at random) takes a spot read.
TEST_F(ReadAhead, OnlyARequestThatReachesAWindowRefillsBackward) {
    const uint32_t base = 3 * kWindow;  // the window [base, base + kSpot)
    const struct {
        uint32_t gap;    // from the request's start to the window
        uint32_t count;  // the request
        bool backward;
    } cases[] = {
        {1024, 1028, true},  // four bytes into the window
        {1024, 1024, true},  // up to its first byte
        {1024, 1023, false}, {5000, 46, false}, {kWindow + 100, 46, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gap << " in front, " << c.count << " bytes");
        g_host.reset(file_of(5 * kWindow));
        Reader r;
        ASSERT_EQ(r.seek(base, ZLIB_FILEFUNC_SEEK_SET), 0);
        r.read(1);
        const uint32_t at = base - c.gap;
        const std::vector<Call> calls = calls_of([&] {
            ASSERT_EQ(r.seek(at, ZLIB_FILEFUNC_SEEK_SET), 0);
            EXPECT_TRUE(r.read(c.count) == g_host.content.substr(at, c.count));
        });
        ASSERT_EQ(reads_in(calls), 1);
        ASSERT_EQ(calls.back().op, Op::Read);
        EXPECT_EQ(calls.back().count, c.backward ? kWindow : kSpot);
        // Where the host read went: the last seek's target.
        uint32_t start = 0;
        for (const Call& call : calls)
            if (call.op == Op::Seek) start = call.offset;
        EXPECT_EQ(start, c.backward ? at + c.count - kWindow : at);
    }
}

// A span held (the reader holds a small directory) is read once and then
// serves every read inside it; when it cannot be held the windows work as
// before.
TEST_F(ReadAhead, AHeldSpanServesItsReadsWithoutTheHost) {
    const uint32_t directory = 2 * kWindow + 100;
    const uint32_t cap = qarv::pakton_ns::ArchiveFile::kHoldCap;
    const struct {
        const char* what;
        uint32_t span;
        bool no_memory;
        int fail_kind;  // of the holding read; -1 none
        bool held;
    } cases[] = {
        {"held", cap, false, -1, true},
        {"nothing to hold", 0, false, -1, false},
        {"larger than the cap", cap + 1, false, -1, false},
        {"no memory", cap, true, -1, false},
        {"the read fails", cap, false, static_cast<int>(Fault::Report), false},
        {"the read comes back short", cap, false, static_cast<int>(Fault::Short), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t file = directory + (c.span > 0 ? c.span : 4096);
        g_host.reset(file_of(file));
        Reader r;
        if (c.fail_kind >= 0) {
            g_host.faults.fail_op = Op::Read;
            g_host.faults.fail_at = g_host.calls_of[static_cast<int>(Op::Read)];
            g_host.faults.fail_kind = static_cast<Fault>(c.fail_kind);
        }
        pakton_test::FailingAllocations
            no_memory(c.no_memory ? 0 : -1, pakton_test::FailingAllocations::Forms::kNothrowArrays);
        const std::vector<Call> holding =
            calls_of([&] { EXPECT_EQ(r.hold(directory, c.span), c.held); });
        no_memory.stop();
        g_host.faults.fail_op = Op::Count;
        if (c.held) {
            ASSERT_EQ(reads_in(holding), 1);
            EXPECT_EQ(holding.back().count, c.span);
            EXPECT_FALSE(r.hold(directory, c.span)) << "held twice";
        }
        // Lookups at random in the span, each seeking to a record.
        std::mt19937 random(7);
        const uint32_t span = static_cast<uint32_t>(file - directory);
        const std::vector<Call> lookups = calls_of([&] {
            for (int i = 0; i < 200; ++i) {
                const uint32_t at = directory + static_cast<uint32_t>(random() % (span - 100));
                ASSERT_EQ(r.seek(at, ZLIB_FILEFUNC_SEEK_SET), 0);
                EXPECT_TRUE(r.read(46) == g_host.content.substr(at, 46));
                EXPECT_EQ(r.seek(20, ZLIB_FILEFUNC_SEEK_CUR), 0);
                EXPECT_TRUE(r.read(30) == g_host.content.substr(at + 66, 30));
            }
        });
        EXPECT_EQ(lookups.empty(), c.held);
        // In front of it, the windows as before.
        ASSERT_EQ(r.seek(100, ZLIB_FILEFUNC_SEEK_SET), 0);
        EXPECT_EQ(reads_in(calls_of([&] { EXPECT_EQ(r.read(4), g_host.content.substr(100, 4)); })),
                  1);
    }
}

}  // namespace
