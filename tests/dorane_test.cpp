// The host file service stand-in beyond the contract every host keeps
// (host_contract_test.cpp): a handle reads what the disk gained after the
// open, a refused write is reported by the write itself, and no sequence of
// calls gives another result than an in-memory model of the file (a
// randomized comparison); the lowered position limit; and the test
// instrumentation, its faults that are reported late among them.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#if PAKTON_TEST_HOST_TOOLS
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dorane_testing.h"
#include "host_calls.hpp"
#include "host_file_service.h"
#include "test_support.hpp"

namespace {

using pakton_test::Slot;
using pakton_test::random_bytes;
using pakton_test::read_file;
using pakton_test::write_file;

const uint32_t kWindow = 64 * 1024;  // the size of minizip's and the reader's blocks
const uint32_t kMax32 = 0xFFFFFFFFu;

class Dorane : public pakton_test::HostCallsTest {
protected:
    void SetUp() override {
        dorane_ClearFault();
        dorane_SetPositionLimit(0);
        pakton_test::expect_host_clean();
    }
    void TearDown() override {
        dorane_ClearFault();
        dorane_SetPositionLimit(0);
        pakton_test::expect_host_clean();
    }
};

// A file open only for reading is read as far as the disk goes, not only to
// the size it had at the open: bytes added later come out, in small reads and
// large ones alike, and the end moves with them.
TEST_F(Dorane, AFileOpenForReadingIsReadPastItsSizeAtTheOpen) {
    for (size_t added : {size_t(5), size_t(20000)}) {
        SCOPED_TRACE(added);
        const std::string path = dir_.file("growing.bin");
        write_file(path, "0123456789");
        DnfsHandle file = open(path, "r");
        EXPECT_EQ(read(file, 10), "0123456789");
        EXPECT_EQ(read(file, 1), "");
        std::mt19937 rng(static_cast<unsigned>(added));
        const std::string more = random_bytes(rng, added);
        FILE* out = fopen(path.c_str(), "ab");
        ASSERT_NE(out, nullptr);
        fwrite(more.data(), 1, more.size(), out);
        fclose(out);
        EXPECT_TRUE(read(file, static_cast<uint32_t>(added) + 1) == more);
        seek(file, 0, DNFS_SEEK_END, static_cast<uint32_t>(10 + added));
        close(file);
    }
}

// Each write reaches the disk before it returns: one that the disk refuses
// is reported by that write, not by a later call.
TEST_F(Dorane, AFailedWriteToTheDiskIsReportedByTheWriteItself) {
    PAKTON_REQUIRE_HOST_TOOLS();  // /dev/full
    DnfsHandle file = open("/dev/full", "w");
    ErrorReport* report = nullptr;
    EXPECT_EQ(dnfs_WriteSeq(file, "local header", 12, &report), 0u);
    ASSERT_NE(report, nullptr);
    EXPECT_NE(std::string(report->message).find("No space left on device"), std::string::npos)
        << report->message;
    dnrp_DisposeReport(&report);
    EXPECT_EQ(tell(file), 0u) << "a failed write leaves the position";
    seek(file, 12, DNFS_SEEK_SET, 12);
    seek(file, 2, DNFS_SEEK_SET, 2);
    close(file);
}

// A fault reported late: the write returns its full count without a report
// and its bytes never reach the file; a later call of the handle reports it.
TEST_F(Dorane, ALateFaultDropsTheWriteAndALaterCallReportsIt) {
    const struct {
        const char* what;
        int kind;
        bool write_after;    // another write follows the dropped one
        bool write_reports;  // that write reports the failure (and takes nothing)
    } cases[] = {
        {"reported by the next write", DORANE_FAULT_LATE, true, true},
        {"no write after it: reported by the close", DORANE_FAULT_LATE, false, false},
        {"reported at the close", DORANE_FAULT_AT_CLOSE, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_.file("late.bin");
        write_file(path, "0123456789");
        DnfsHandle file = open(path, "r+");
        seek(file, 2, DNFS_SEEK_SET, 2);
        dorane_InjectFault(DORANE_MASK(DORANE_OP_WRITE), 0, c.kind);
        write(file, "AB");  // taken whole, no report
        EXPECT_EQ(dorane_FaultFired(), 1);
        EXPECT_EQ(tell(file), 4u);
        seek(file, 6, DNFS_SEEK_SET, 6);  // seeks and tells pass
        std::string expected = "0123456789";
        if (c.write_after) {
            Slot slot;
            const uint32_t put = dnfs_WriteSeq(file, "CD", 2, slot());
            EXPECT_EQ(slot.failed(), c.write_reports) << slot.text();
            EXPECT_EQ(put, c.write_reports ? 0u : 2u);
            if (!c.write_reports) expected.replace(6, 2, "CD");
            write(file, "E");  // reported once
            expected[c.write_reports ? 6 : 8] = 'E';
        }
        Slot slot;
        EXPECT_EQ(dnfs_Close(file, slot()), c.write_reports ? 0 : -1);
        EXPECT_EQ(slot.failed(), !c.write_reports) << slot.text();
        EXPECT_EQ(read_file(path), expected);
    }
}

#if PAKTON_TEST_HOST_TOOLS  // mkfifo
// The open of a pipe never waits for its other end: for reading it opens at
// once, and a read then gives what a writer sends; for writing, with no
// reader, it fails at once. Each open runs on a thread of its own, so that
// one that waits fails the case instead of the run.
TEST_F(Dorane, OpeningAPipeNeverWaitsForItsOtherEnd) {
    const std::string fifo = dir_.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* mode : {"r", "w"}) {
        SCOPED_TRACE(mode);
        DnfsHandle file = nullptr;
        std::string report;
        std::atomic<bool> returned(false);
        std::thread opening([&] {
            Slot slot;
            file = dnfs_Open(fifo.c_str(), mode, slot());
            if (slot.failed()) report = slot.text();
            returned = true;
        });
        for (int i = 0; i < 1000 && !returned; ++i) usleep(10000);
        EXPECT_TRUE(returned) << "still waiting after 10 s";
        // The other end, for an open that still waits.
        int other = ::open(fifo.c_str(), (mode[0] == 'r' ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
        opening.join();
        if (mode[0] == 'r') {
            EXPECT_NE(file, nullptr);
            EXPECT_EQ(report, "");
            if (other < 0) other = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ASSERT_GE(other, 0);
            ASSERT_EQ(::write(other, "piped", 5), 5);
            ::close(other);
            other = -1;
            EXPECT_EQ(read(file, 6), "piped");
            close(file);
        } else {
            EXPECT_EQ(file, nullptr);
            EXPECT_NE(report.find("No such device or address"), std::string::npos) << report;
        }
        if (other >= 0) ::close(other);
    }
}
#endif

// The 32-bit position rule (host_contract_test.cpp, on sparse files) under a
// lowered limit, cheap enough for every kind of call.
TEST_F(Dorane, LoweredPositionLimitActsLikeTheNormalOne) {
    const std::string path = dir_.file("limit.bin");
    write_file(path, std::string(200, 'x'));
    dorane_SetPositionLimit(100);
    DnfsHandle file = open(path, "r+");
    Slot slot;
    dnfs_Seek(file, 0, DNFS_SEEK_END, slot());
    EXPECT_TRUE(slot.failed()) << "the file is larger than the limit";
    seek(file, 100, DNFS_SEEK_SET, 100);
    dnfs_Seek(file, 101, DNFS_SEEK_SET, slot());
    EXPECT_TRUE(slot.failed());
    dnfs_Seek(file, 1, DNFS_SEEK_CUR, slot());
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), 100u);

    seek(file, 90, DNFS_SEEK_SET, 90);
    EXPECT_EQ(dnfs_WriteSeq(file, "ABCDEFGHIJK", 11, slot()), 0u);
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), 90u);
    char buffer[20];
    EXPECT_EQ(dnfs_ReadSeq(file, buffer, 20, slot()), 10u);
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(std::string(buffer, 10), std::string(10, 'x'));
    EXPECT_EQ(tell(file), 100u);
    seek(file, 90, DNFS_SEEK_SET, 90);
    write(file, "ABCDEFGHIJ");
    close(file);
    EXPECT_EQ(read_file(path), std::string(90, 'x') + "ABCDEFGHIJ" + std::string(100, 'x'));

    dorane_SetPositionLimit(0);  // back to 0xFFFFFFFF
    DnfsHandle again = open(path, "r");
    seek(again, 0, DNFS_SEEK_END, 200);
    seek(again, kMax32, DNFS_SEEK_SET, kMax32);
    close(again);
}

// ---------------------------------------------------------------------------
// Instrumentation.

TEST_F(Dorane, CountersFollowCallsHandlesAndReports) {
    pakton_test::HostCalls calls;
    const std::string path = dir_.file("count.bin");
    write_file(path, "abc");
    Slot slot;
    DnfsHandle file = dnfs_Open(path.c_str(), "r", slot());
    EXPECT_EQ(pakton_test::host_counters().open_handles, 1);
    EXPECT_EQ(dnfs_Open(dir_.file("none").c_str(), "r", slot()), nullptr);
    EXPECT_EQ(pakton_test::host_counters().open_handles, 1);
    EXPECT_EQ(pakton_test::host_counters().live_reports, 1);
    char buffer[2];
    dnfs_ReadSeq(file, buffer, 2, slot());
    EXPECT_EQ(pakton_test::host_counters().live_reports, 0);
    dnfs_ReadSeq(file, buffer, 2, slot());
    dnfs_WriteSeq(file, buffer, 2, slot());  // fails: read-only
    dnfs_Tell(file, slot());
    dnfs_Seek(file, 0, DNFS_SEEK_SET, slot());
    dnfs_Seek(file, 0, DNFS_SEEK_END, slot());
    dnfs_Seek(file, 0, DNFS_SEEK_CUR, slot());
    const unsigned long expected[DORANE_OP_COUNT] = {2, 2, 1, 1, 3, 0};
    for (int op = 0; op < DORANE_OP_COUNT; ++op)
        EXPECT_EQ(calls.of(static_cast<dorane_Operation>(op)), expected[op]) << "op " << op;

    // Reset keeps the handle and report counts.
    dnfs_WriteSeq(file, buffer, 2, slot());
    dorane_ResetCalls();
    EXPECT_EQ(calls.total(), 0u);
    EXPECT_EQ(pakton_test::host_counters().open_handles, 1);
    EXPECT_EQ(pakton_test::host_counters().live_reports, 1);
    EXPECT_EQ(dnfs_Close(file, slot()), 0);
    EXPECT_EQ(calls.of(DORANE_OP_CLOSE), 1u);
    EXPECT_EQ(pakton_test::host_counters().open_handles, 0);
}

// One armed fault, per operation and kind: what the failing call does.
TEST_F(Dorane, InjectedFaultsOfEachKind) {
    std::mt19937 rng(3);
    const std::string content = random_bytes(rng, 100);
    const struct {
        dorane_Operation op;
        int kind;
    } cases[] = {
        {DORANE_OP_OPEN, DORANE_FAULT_REPORT},  {DORANE_OP_OPEN, DORANE_FAULT_SHORT},
        {DORANE_OP_READ, DORANE_FAULT_REPORT},  {DORANE_OP_READ, DORANE_FAULT_SHORT},
        {DORANE_OP_WRITE, DORANE_FAULT_REPORT}, {DORANE_OP_WRITE, DORANE_FAULT_SHORT},
        {DORANE_OP_TELL, DORANE_FAULT_REPORT},  {DORANE_OP_TELL, DORANE_FAULT_SHORT},
        {DORANE_OP_SEEK, DORANE_FAULT_REPORT},  {DORANE_OP_SEEK, DORANE_FAULT_SHORT},
        {DORANE_OP_CLOSE, DORANE_FAULT_REPORT}, {DORANE_OP_CLOSE, DORANE_FAULT_SHORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " kind " << c.kind);
        const bool short_transfer = c.kind == DORANE_FAULT_SHORT &&
                                    (c.op == DORANE_OP_READ || c.op == DORANE_OP_WRITE);
        const std::string path = dir_.file("fault.bin");
        write_file(path, content);
        Slot slot;
        if (c.op == DORANE_OP_OPEN) {
            dorane_InjectFault(DORANE_MASK(DORANE_OP_OPEN), 0, c.kind);
            EXPECT_EQ(dnfs_Open(path.c_str(), "r", slot()), nullptr);
            EXPECT_TRUE(slot.failed());
            EXPECT_EQ(pakton_test::host_counters().open_handles, 0);
            EXPECT_EQ(dorane_FaultFired(), 1);
            close(open(path, "r"));  // fired once
            continue;
        }
        DnfsHandle file = open(path, "r+");
        seek(file, 10, DNFS_SEEK_SET, 10);
        dorane_InjectFault(DORANE_MASK(c.op), 0, c.kind);
        EXPECT_EQ(dorane_FaultFired(), 0);
        char buffer[40];
        const std::string patch(40, 'P');
        switch (c.op) {
        case DORANE_OP_READ: {
            const uint32_t got = dnfs_ReadSeq(file, buffer, 40, slot());
            EXPECT_EQ(got, short_transfer ? 20u : 0u);
            EXPECT_EQ(std::string(buffer, got), content.substr(10, got));
            EXPECT_EQ(tell(file), 10u + got);
            break;
        }
        case DORANE_OP_WRITE: {
            const uint32_t put = dnfs_WriteSeq(file, patch.data(), 40, slot());
            EXPECT_EQ(put, short_transfer ? 20u : 0u);
            EXPECT_EQ(tell(file), 10u + put);
            break;
        }
        case DORANE_OP_TELL: EXPECT_EQ(dnfs_Tell(file, slot()), kMax32); break;
        case DORANE_OP_SEEK:
            dnfs_Seek(file, 50, DNFS_SEEK_SET, slot());
            EXPECT_EQ(tell(file), 10u);
            break;
        case DORANE_OP_CLOSE:
            EXPECT_EQ(dnfs_Close(file, slot()), -1);
            EXPECT_EQ(pakton_test::host_counters().open_handles, 0) << "the handle is released";
            break;
        default: break;
        }
        EXPECT_EQ(slot.failed(), !short_transfer) << slot.text();
        EXPECT_EQ(dorane_FaultFired(), 1);
        if (c.op == DORANE_OP_CLOSE) continue;

        // Fired once: the same operation works again.
        switch (c.op) {
        case DORANE_OP_READ: EXPECT_EQ(read(file, 1).size(), 1u); break;
        case DORANE_OP_WRITE: write(file, "w"); break;
        case DORANE_OP_TELL: tell(file); break;
        case DORANE_OP_SEEK: seek(file, 50, DNFS_SEEK_SET, 50); break;
        default: break;
        }
        close(file);
        if (c.op == DORANE_OP_WRITE) {
            std::string expected = content;
            const size_t put = short_transfer ? 20 : 0;
            expected.replace(10, put, patch.substr(0, put));
            expected[10 + put] = 'w';
            EXPECT_EQ(read_file(path), expected);
        }
    }
}

TEST_F(Dorane, MaskAndIndexChooseTheFailingCall) {
    const std::string path = dir_.file("index.bin");
    write_file(path, "0123456789");
    DnfsHandle file = open(path, "r+");
    // The third call among reads and seeks; tells and writes do not count.
    dorane_InjectFault(DORANE_MASK(DORANE_OP_READ) | DORANE_MASK(DORANE_OP_SEEK), 2,
                       DORANE_FAULT_REPORT);
    EXPECT_EQ(read(file, 2), "01");  // 0
    tell(file);
    seek(file, 4, DNFS_SEEK_SET, 4);  // 1
    write(file, "x");
    tell(file);
    EXPECT_EQ(dorane_FaultFired(), 0);
    Slot slot;
    char buffer[4];
    EXPECT_EQ(dnfs_ReadSeq(file, buffer, 2, slot()), 0u);  // 2
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(dorane_FaultFired(), 1);
    EXPECT_EQ(read(file, 2), "56");

    // Every operation, the very next call.
    dorane_InjectFault(DORANE_MASK_ALL, 0, DORANE_FAULT_REPORT);
    dnfs_Tell(file, slot());
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), 7u);

    // Cleared before it fires: nothing fails, nothing fired. Arming again
    // forgets that an earlier fault fired.
    dorane_InjectFault(DORANE_MASK(DORANE_OP_TELL), 0, DORANE_FAULT_REPORT);
    EXPECT_EQ(dorane_FaultFired(), 0);
    dorane_ClearFault();
    EXPECT_EQ(tell(file), 7u);
    EXPECT_EQ(dorane_FaultFired(), 0);
    close(file);
}

// ---------------------------------------------------------------------------
// No sequence of calls changes a result: random operations on a handle
// against a model of the file kept in memory.

class ModelRun {
public:
    ModelRun(DnfsHandle file, std::string initial, bool readable, uint32_t seed)
        : file_(file), data_(std::move(initial)), readable_(readable), rng_(seed) {}

    // Performs one random operation and compares it with the model; false on
    // the first difference.
    bool step() {
        const uint32_t pick = rng_() % 100;
        if (pick < 30) return do_read(size());
        if (pick < 60) return do_write(size());
        if (pick < 70) return do_tell();
        return do_seek();
    }

    bool do_read(uint32_t n) {
        note("read " + std::to_string(n));
        std::string got(n + 1, '\x5A');
        Slot slot;
        const uint32_t count = dnfs_ReadSeq(file_, &got[0], n, slot());
        if (!readable_) {
            return expect(count == 0 && slot.failed(), "read on a write-only handle") &&
                   expect_position();
        }
        const uint64_t available = pos_ < data_.size() ? data_.size() - pos_ : 0;
        const uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(n, available));
        if (!expect(!slot.failed(), "read report: " + slot.text())) return false;
        if (!expect(count == expected, "read count " + std::to_string(count) + ", expected " +
                                           std::to_string(expected)))
            return false;
        if (!expect(count == 0 ||
                        got.compare(0, count, data_, static_cast<size_t>(pos_), count) == 0,
                    "read bytes differ"))
            return false;
        if (!expect(got[n] == '\x5A', "read past the count")) return false;
        pos_ += count;
        return true;
    }

    bool do_write(uint32_t n) {
        note("write " + std::to_string(n));
        const std::string bytes = random_bytes(rng_, n);
        Slot slot;
        const uint32_t count = dnfs_WriteSeq(file_, bytes.data(), n, slot());
        if (!expect(!slot.failed() && count == n,
                    "write " + std::to_string(count) + ": " + slot.text()))
            return false;
        if (n > 0) {
            if (data_.size() < pos_ + n) data_.resize(static_cast<size_t>(pos_ + n), '\0');
            data_.replace(static_cast<size_t>(pos_), n, bytes);
        }
        pos_ += n;
        return true;
    }

    bool do_tell() {
        note("tell");
        return expect_position();
    }

    bool do_seek() {
        const int origin = static_cast<int>(rng_() % 3);
        const int64_t size = static_cast<int64_t>(data_.size());
        int64_t target;
        switch (rng_() % 8) {
        case 0: target = 0; break;
        case 1: target = size; break;
        case 2: target = size + 1 + rng_() % 100000; break;              // beyond the end
        case 3: target = -1 - static_cast<int64_t>(rng_() % 50); break;  // before the start
        case 4: target = static_cast<int64_t>(pos_) + rng_() % 200 - 100; break;
        default: target = size > 0 ? rng_() % static_cast<uint64_t>(size) : 0; break;
        }
        // Keep the file small enough for a quick run.
        if (target > 3 * 1024 * 1024) target = rng_() % 1024;
        if (origin == DNFS_SEEK_SET && target < 0) target = 0;  // SET cannot go below 0
        return seek_to(target, origin);
    }

    // Seeks to target through the given origin and compares with the model;
    // a target before the start must fail and leave the position.
    bool seek_to(int64_t target, int origin) {
        const int64_t base = origin == DNFS_SEEK_SET   ? 0
                             : origin == DNFS_SEEK_CUR ? static_cast<int64_t>(pos_)
                                                       : static_cast<int64_t>(data_.size());
        const uint32_t offset = origin == DNFS_SEEK_SET
                                    ? static_cast<uint32_t>(target)
                                    : static_cast<uint32_t>(static_cast<int32_t>(target - base));
        note("seek " + std::to_string(target) + " from " + std::to_string(origin));
        Slot slot;
        const uint32_t result = dnfs_Seek(file_, offset, origin, slot());
        if (target < 0) {
            return expect(slot.failed(), "seek before the start succeeded") && expect_position();
        }
        if (!expect(!slot.failed(), "seek report: " + slot.text())) return false;
        if (!expect(result == target, "seek result " + std::to_string(result))) return false;
        pos_ = static_cast<uint64_t>(target);
        return true;
    }

    uint64_t position() const { return pos_; }

    bool close_and_compare(const std::string& path) {
        note("close");
        Slot slot;
        if (!expect(dnfs_Close(file_, slot()) == 0 && !slot.failed(), "close: " + slot.text()))
            return false;
        const std::string on_disk = read_file(path);
        if (on_disk.size() != data_.size())
            return expect(false, "file size " + std::to_string(on_disk.size()) + ", expected " +
                                     std::to_string(data_.size()));
        const auto diff = std::mismatch(on_disk.begin(), on_disk.end(), data_.begin());
        return expect(diff.first == on_disk.end(),
                      "file differs at " + std::to_string(diff.first - on_disk.begin()));
    }

    std::string failure() const { return failure_; }

private:
    // Sizes around 64 KiB, and small ones most of the time.
    uint32_t size() {
        switch (rng_() % 12) {
        case 0: return 0;
        case 1: return kWindow - 1;
        case 2: return kWindow;
        case 3: return kWindow + 1;
        case 4: return kWindow + rng_() % (2 * kWindow);
        case 5:
        case 6: return 1 + rng_() % 4096;
        default: return 1 + rng_() % 32;
        }
    }

    bool expect_position() {
        Slot slot;
        const uint32_t told = dnfs_Tell(file_, slot());
        return expect(!slot.failed() && told == pos_,
                      "tell " + std::to_string(told) + ", expected " + std::to_string(pos_));
    }

    void note(const std::string& what) {
        recent_.push_back(what + " @" + std::to_string(pos_) + " size " +
                          std::to_string(data_.size()));
        if (recent_.size() > 12) recent_.pop_front();
    }

    bool expect(bool ok, const std::string& what) {
        if (ok) return true;
        std::ostringstream out;
        out << what << "\nlast operations:";
        for (const std::string& r : recent_) out << "\n  " << r;
        failure_ = out.str();
        return false;
    }

    DnfsHandle file_;
    std::string data_;
    uint64_t pos_ = 0;
    bool readable_;
    std::mt19937 rng_;
    std::deque<std::string> recent_;
    std::string failure_;
};

TEST_F(Dorane, RandomOperationsMatchAModel) {
    const int kSeeds = 16;
    const int kSteps = 400;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        for (const char* mode : {"r+", "w"}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode);
            std::mt19937 setup(static_cast<uint32_t>(seed * 7919));
            const std::string path = dir_.file("model.bin");
            // r+ starts on an existing file a few times 64 KiB long.
            const std::string initial =
                random_bytes(setup, mode[1] != 0 ? 2 * kWindow + setup() % (2 * kWindow) : 100);
            write_file(path, initial);
            DnfsHandle file = open(path, mode);
            ASSERT_NE(file, nullptr);
            ModelRun run(file, mode[1] != 0 ? initial : "", mode[1] != 0,
                         static_cast<uint32_t>(seed));
            bool ok = true;
            for (int i = 0; i < kSteps && ok; ++i) ok = run.step();
            if (ok) {
                ok = run.close_and_compare(path);
            } else {
                Slot slot;
                dnfs_Close(file, slot());
            }
            ASSERT_TRUE(ok) << run.failure();
        }
    }
}

// How the writer of an archive uses its handle: append a header and data,
// seek back into the header to patch 12 bytes, seek back to the end, append
// again; the data sizes put the patched regions across 64 KiB boundaries.
TEST_F(Dorane, AppendPatchAppendMatchesAModel) {
    std::vector<uint32_t> data_sizes = {
        kWindow - 30 - 14, 5, kWindow - 20, 3 * kWindow,  0,
        kWindow + 7,       1, 100,          kWindow - 44, kWindow - 37};
    std::mt19937 rng(2024);
    for (int i = 0; i < 60; ++i)
        data_sizes.push_back(rng() % 4 == 0 ? rng() % (3 * kWindow) : rng() % 300);
    for (const char* mode : {"w", "r+"}) {
        SCOPED_TRACE(mode);
        const std::string path = dir_.file("writer.bin");
        write_file(path, "");
        DnfsHandle file = open(path, mode);
        ASSERT_NE(file, nullptr);
        ModelRun run(file, "", mode[1] != 0, 99);
        bool ok = true;
        for (size_t i = 0; i < data_sizes.size() && ok; ++i) {
            const int64_t header = static_cast<int64_t>(run.position());
            ok = run.do_tell() && run.do_write(30 + static_cast<uint32_t>(i % 9)) &&
                 run.do_write(data_sizes[i]) && run.do_tell();
            const int64_t end = static_cast<int64_t>(run.position());
            // The patch: every second time from the current position, as a
            // displacement back, else from the beginning.
            ok = ok && run.seek_to(header + 14, i % 2 == 0 ? DNFS_SEEK_SET : DNFS_SEEK_CUR) &&
                 run.do_write(12) && run.do_tell() && run.seek_to(end, DNFS_SEEK_SET);
            if (ok && i % 5 == 4 && mode[1] != 0)
                ok = run.seek_to(header, DNFS_SEEK_SET) && run.do_read(44) &&
                     run.seek_to(end, DNFS_SEEK_END);
        }
        if (ok) {
            ok = run.close_and_compare(path);
        } else {
            Slot slot;
            dnfs_Close(file, slot());
        }
        ASSERT_TRUE(ok) << run.failure();
    }
}

}  // namespace
