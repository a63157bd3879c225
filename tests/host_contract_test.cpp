// The host file service's contract, one table for every host: the mode
// strings, each seek origin and the positions it reaches, short reads, the
// report protocol, null handles and the 32-bit position rule, on sparse
// files. The same source is built into one program per host (see
// CMakeLists.txt): over the test build of the stand-in, which also counts the
// reports that live, and over the plain host. Each test also checks that the
// host left no file descriptor open.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "files.hpp"
#include "host_calls.hpp"
#include "host_file_service.h"

#if PAKTON_HOST_STAND_IN
#  include "dorane_testing.h"
#endif

namespace {

using pakton_test::Slot;
using pakton_test::random_bytes;
using pakton_test::read_file;
using pakton_test::write_file;

const uint32_t kWindow = 64 * 1024;  // the size of minizip's and the reader's blocks
// The highest position a 32-bit offset can name, one less than 4 GiB. A file of exactly this size
// can still report its end.
const uint32_t kMax32 = 0xFFFFFFFFu;

#if PAKTON_HOST_STAND_IN
// The stand-in names the mode an open failed for, and counts its open
// handles and live reports.
const char kForReading[] = " for reading";
dorane_Counters counters() {
    dorane_Counters c;
    dorane_GetCounters(&c);
    return c;
}
// EXPECT rather than ASSERT, so a wrong count is recorded and the test body goes on. The plain
// host has an empty twin with the same signature, which lets the tests call it without an #if of
// their own.
void expect_live_reports(long n) { EXPECT_EQ(counters().live_reports, n); }
void expect_host_clean() {
    EXPECT_EQ(counters().open_handles, 0) << "a host file handle is still open";
    EXPECT_EQ(counters().live_reports, 0) << "a host report was not disposed of";
}
// Neither setting is tied to a handle, so what one test leaves behind could reach the next. SetUp
// and TearDown both call this.
void reset_host() {
    dorane_ClearFault();
    dorane_SetPositionLimit(0);
}
#else
// The plain host counts nothing; its files are file descriptors.
const char kForReading[] = "";
void expect_live_reports(long) {}
void expect_host_clean() {}
void reset_host() {}
#endif

// Asks the file system, not the service, so a size above 32 bits is not cut off. A failed stat
// gives the largest 64-bit value, which no expected size here equals.
uint64_t file_size_on_disk(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~0ull;
}

// Reads count bytes at offset from the file on disk, bypassing the service.
std::string disk_bytes(const std::string& path, uint64_t offset, size_t count) {
    // The buffer starts at full size and is cut to what fread delivered, so a range that crosses
    // the end of the file gives a shorter string, and a failed seek gives an empty one.
    std::string bytes(count, '\0');
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) return "(cannot open)";
    size_t got = 0;
    // fseeko takes an off_t, while fseek takes a long, which can be 32 bits wide and would not
    // reach offsets near 4 GiB.
    if (fseeko(in, static_cast<off_t>(offset), SEEK_SET) == 0) got = fread(&bytes[0], 1, count, in);
    fclose(in);
    bytes.resize(got);
    return bytes;
}

class HostService : public pakton_test::HostCallsTest {
protected:
    // The reset comes before the check, and the descriptor count is taken last as the baseline. A
    // baseline is needed because the process has descriptors of its own, so the count is never
    // expected to be zero.
    void SetUp() override {
        reset_host();
        expect_host_clean();
        descriptors_ = pakton_test::open_descriptors();
    }
    // Runs even when a failed ASSERT ended the body early. A handle left open that way shows up
    // here as a second failure, so look at the first one reported.
    void TearDown() override {
        EXPECT_EQ(pakton_test::open_descriptors(), descriptors_) << "a file stayed open";
        reset_host();
        expect_host_clean();
    }

private:
    int descriptors_ = 0;
};

// ---------------------------------------------------------------------------
// Opening.

TEST_F(HostService, ModeStringsHaveTheirMeanings) {
    // Each case has its own path, so '%' holds the place until the loop puts the path in. The
    // middle part comes from the host that is built in.
    const std::string missing_text_r = std::string("cannot open '%'") + kForReading +
                                       ": No such file or directory";
    const struct {
        const char* mode;
        bool existing;  // "hello" is there before the open
        bool opens;
        bool readable;
        bool writable;
        // Null where the open fails, as the loop moves on before it compares content.
        const char* after;  // content once "!" was appended where writable
    } cases[] = {
        {"r", true, true, true, false, "hello"},     {"r", false, false, false, false, nullptr},
        {"w", true, true, false, true, "!"},  // replaced by an empty file
        {"w", false, true, false, true, "!"},        {"r+", true, true, true, true, "hello!"},
        {"r+", false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << (c.existing ? " existing" : " missing"));
        // The name is built from the case so that no case finds the file of another: "mer" and
        // "mnr" for "r", "mew" and "mnw" for "w", "merw" and "mnrw" for "r+". For a one-letter
        // mode, mode[1] is the terminating zero.
        const std::string path = dir_.file(std::string("m") + (c.existing ? "e" : "n") +
                                           (c.mode[1] != 0 ? "rw" : c.mode));
        if (c.existing) write_file(path, "hello");
        Slot slot;
        DnfsHandle file = dnfs_Open(path.c_str(), c.mode, slot());
        if (!c.opens) {
            EXPECT_EQ(file, nullptr);
            ASSERT_TRUE(slot.failed());
            // The cases that fail to open are those where the file was missing beforehand, so if
            // it exists now, the open made it.
            EXPECT_FALSE(pakton_test::file_exists(path)) << "a failed open created the file";
            if (std::string(c.mode) == "r") {
                std::string expected = missing_text_r;
                expected.replace(expected.find('%'), 1, path);
                EXPECT_EQ(slot.text(), expected);
            }
            continue;
        }
        ASSERT_NE(file, nullptr) << slot.text();
        EXPECT_FALSE(slot.failed());
        EXPECT_EQ(tell(file), 0u);
        // "w" empties an existing file at the open, so its end is 0 from the start; otherwise the
        // end is 5, the length of "hello".
        const uint32_t size = c.existing && std::string(c.mode) != "w" ? 5u : 0u;
        seek(file, 0, DNFS_SEEK_END, size);
        seek(file, 0, DNFS_SEEK_SET, 0);

        char buffer[16];
        // Asks for 16 bytes where at most 5 exist, so a readable handle must return a short count
        // without a report. A write-only handle must return 0 with a report and stay where it was.
        uint32_t got = dnfs_ReadSeq(file, buffer, sizeof buffer, slot());
        if (c.readable) {
            EXPECT_FALSE(slot.failed()) << slot.text();
            EXPECT_EQ(std::string(buffer, got), "hello");
        } else {
            EXPECT_EQ(got, 0u);
            EXPECT_TRUE(slot.failed());
            EXPECT_EQ(tell(file), 0u);
        }
        seek(file, 0, DNFS_SEEK_END, size);
        uint32_t put = dnfs_WriteSeq(file, "!", 1, slot());
        EXPECT_EQ(put, c.writable ? 1u : 0u);
        EXPECT_EQ(slot.failed(), !c.writable) << slot.text();
        // One formula for both outcomes: with "r+" 5 + 1 = 6, with "r" the refused write puts 0
        // and the position stays at 5.
        EXPECT_EQ(tell(file), size + put);
        close(file);
        // Compared after the close, so bytes the host may still have buffered have reached the
        // file.
        EXPECT_EQ(read_file(path), c.after);
    }
}

// The list holds near misses of the three accepted modes: longer forms, other case, stray spaces,
// swapped letters, and null. A host that looked at the first letter alone would accept many of
// them.
TEST_F(HostService, InvalidModesFailWithAReportAndTouchNothing) {
    const char* const modes[] = {"",   "a",   "a+", "w+", "rw", "R", "W",  "rb",
                                 "wb", "r+b", "+",  "r ", " r", "x", "wr", nullptr};
    const std::string existing = dir_.file("existing");
    const std::string missing = dir_.file("missing");
    write_file(existing, "keep me");
    for (const char* mode : modes) {
        // A std::string must not be built from a null pointer, so the null mode gets its own
        // label.
        SCOPED_TRACE(mode != nullptr ? std::string("'") + mode + "'" : "null");
        // The existing file would reveal an open that empties it, the missing one an open that
        // creates it. A count of 1 on the second path also requires that the report from the first
        // was disposed of.
        for (const std::string& path : {existing, missing}) {
            Slot slot;
            EXPECT_EQ(dnfs_Open(path.c_str(), mode, slot()), nullptr);
            EXPECT_TRUE(slot.failed());
            expect_live_reports(1);
        }
        EXPECT_EQ(read_file(existing), "keep me");
        EXPECT_FALSE(pakton_test::file_exists(missing));
    }
}

TEST_F(HostService, DirectoriesAndNullPathsDoNotOpen) {
    for (const char* mode : {"r", "w", "r+"}) {
        SCOPED_TRACE(mode);
        Slot slot;
        // On Linux, fopen on a directory succeeds for reading and the error comes with the first
        // read. A host built on it has to find the directory during the open.
        EXPECT_EQ(dnfs_Open(dir_.path().c_str(), mode, slot()), nullptr);
        EXPECT_TRUE(slot.failed());
        EXPECT_EQ(dnfs_Open(nullptr, mode, slot()), nullptr);
        EXPECT_TRUE(slot.failed());
    }
#if !defined(_WIN32)  // the C library's reason differs there
    Slot slot;
    dnfs_Open(dir_.path().c_str(), "r", slot());
    EXPECT_EQ(slot.text(), "cannot open '" + dir_.path() + "'" + kForReading + ": Is a directory");
#endif
}

TEST_F(HostService, BytesTravelUnchanged) {
    std::string bytes;
    // Three rounds of all 256 byte values, 768 bytes. They include line ends, zero and 0x1A, which
    // a stream in text mode would translate or take as the end on Windows.
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    bytes += "\r\n\n\r\x1a\x1a\0\0\r"
             "end";
    bytes += std::string(1, '\0');
    const std::string path = dir_.file("binary.bin");
    DnfsHandle out = open(path, "w");
    write(out, bytes);
    close(out);
    EXPECT_EQ(read_file(path), bytes);
    DnfsHandle in = open(path, "r");
    // Asks for 10 bytes more than were written, so extra bytes at the end would show as well as
    // missing ones.
    EXPECT_EQ(read(in, static_cast<uint32_t>(bytes.size()) + 10), bytes);
    close(in);
}

// ---------------------------------------------------------------------------
// Positioning.

TEST_F(HostService, SeeksFromEachOrigin) {
    // A fixed seed gives the same content on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::string content = random_bytes(rng, 1000);
    const std::string path = dir_.file("seek.bin");
    write_file(path, content);
    // The offset parameter is unsigned, so a step back travels as its two's complement: -10
    // becomes 0xFFFFFFF6. The host must read it as signed for CUR and END, but as unsigned for
    // SET.
    const auto neg = [](int32_t displacement) { return static_cast<uint32_t>(displacement); };
    // A target below 0 or above kMax32 must fail and leave the position alone. From 500, a step of
    // -500 reaches 0 while -501 would reach -1; a step of 0x7FFFFFFF reaches 2147484147, which
    // still fits. Being past the end of the file is no reason to fail.
    const struct {
        int origin;
        uint32_t offset;
        bool ok;
        uint32_t expected;  // the new position; the old one on failure
        // The position the handle is put at before the seek under test; rows that leave it out
        // start at 500.
        uint32_t from = 500;
    } cases[] = {
        {DNFS_SEEK_SET, 0, true, 0},
        {DNFS_SEEK_SET, 999, true, 999},
        {DNFS_SEEK_SET, 1000, true, 1000},
        {DNFS_SEEK_SET, 5000, true, 5000},                // beyond the end
        {DNFS_SEEK_SET, 0x80000000u, true, 0x80000000u},  // unsigned, not a displacement
        {DNFS_SEEK_SET, kMax32, true, kMax32},
        {DNFS_SEEK_CUR, 0, true, 500},
        {DNFS_SEEK_CUR, 10, true, 510},
        {DNFS_SEEK_CUR, neg(-10), true, 490},
        {DNFS_SEEK_CUR, neg(-500), true, 0},
        {DNFS_SEEK_CUR, neg(-501), false, 500},
        {DNFS_SEEK_CUR, 0x7FFFFFFF, true, 500u + 0x7FFFFFFFu},
        {DNFS_SEEK_CUR, 0x80000000u, false, 500},  // -2^31
        {DNFS_SEEK_END, 0, true, 1000},
        {DNFS_SEEK_END, neg(-1), true, 999},
        {DNFS_SEEK_END, neg(-1000), true, 0},
        {DNFS_SEEK_END, neg(-1001), false, 500},
        {DNFS_SEEK_END, 24, true, 1024},
        {DNFS_SEEK_CUR, 1, false, kMax32, kMax32},  // past the last 32-bit position
        {DNFS_SEEK_END, neg(-4), true, 996, kMax32},
        {3, 0, false, 500},
        {7, 4, false, 500},
        {-1, 0, false, 500},
    };
    // Opened for writing too, so a seek past the end that made the file longer would show in the
    // final comparison.
    DnfsHandle file = open(path, "r+");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "origin " << c.origin << " offset " << c.offset << " from " << c.from);
        // Places the handle anew for each row, so the outcome of one row cannot affect the next.
        seek(file, c.from, DNFS_SEEK_SET, c.from);
        Slot slot;
        // The result alone does not tell success from failure: 0xFFFFFFFF comes back both from the
        // valid seek to kMax32 and from the refused step of 1 beyond it. The report decides.
        const uint32_t result = dnfs_Seek(file, c.offset, c.origin, slot());
        EXPECT_EQ(slot.failed(), !c.ok) << slot.text();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(tell(file), c.expected);
        // The position really moved (or stayed): the next read starts there.
        if (c.expected < content.size()) {
            EXPECT_EQ(read(file, 3), content.substr(c.expected, 3));
        }
    }
    close(file);
    EXPECT_EQ(read_file(path), content) << "seeks and reads changed the file";
}

TEST_F(HostService, ReadsAtAndPastTheEndAreShortWithoutAReport) {
    const std::string path = dir_.file("short.bin");
    write_file(path, "0123456789");
    DnfsHandle file = open(path, "r");
    EXPECT_EQ(read(file, 0), "");
    seek(file, 6, DNFS_SEEK_SET, 6);
    EXPECT_EQ(read(file, 100), "6789");
    EXPECT_EQ(tell(file), 10u);
    EXPECT_EQ(read(file, 1), "");
    seek(file, 200000, DNFS_SEEK_SET, 200000);
    // More than one 64 KiB block, so a host that reads in blocks must also stop at once and leave
    // the position unmoved.
    EXPECT_EQ(read(file, kWindow + 5), "");
    EXPECT_EQ(tell(file), 200000u);
    seek(file, kMax32, DNFS_SEEK_SET, kMax32);  // the last 32-bit position
    // No failure, because the file ends long before this position. When the file goes on past the
    // limit, the same read has to fail; see AFileOf4GiBHasNoEndToSeekTo.
    EXPECT_EQ(read(file, 16), "");
    EXPECT_EQ(tell(file), kMax32);
    // Reading nothing out there leaves the end where the file ends.
    seek(file, 0, DNFS_SEEK_END, 10);
    close(file);
}

TEST_F(HostService, WritingPastTheEndLeavesZerosInTheGap) {
    const std::string path = dir_.file("gap.bin");
    DnfsHandle file = open(path, "w");
    write(file, "head");
    seek(file, 100, DNFS_SEEK_SET, 100);
    write(file, "tail");
    seek(file, 1, DNFS_SEEK_SET, 1);
    write(file, "EA");  // overwrites
    EXPECT_EQ(tell(file), 3u);
    // The end is at 104 after "tail", so 16 beyond it is 120. The current position of 3 plays no
    // part.
    seek(file, 16, DNFS_SEEK_END, 120);
    write(file, std::string(kWindow + 1, 'L'));
    EXPECT_EQ(tell(file), 120u + kWindow + 1);
    EXPECT_EQ(dnfs_WriteSeq(file, "", 0, nullptr), 0u);  // nothing to write, nothing extends
    close(file);
    // "head" fills 0 to 3 and "tail" starts at 100, which leaves 96 zeros; the second gap runs
    // from 104 to 119, 16 more.
    const std::string expected = "hEAd" + std::string(96, '\0') + "tail" + std::string(16, '\0') +
                                 std::string(kWindow + 1, 'L');
    EXPECT_EQ(read_file(path), expected);

    DnfsHandle again = open(path, "r+");
    seek(again, 50, DNFS_SEEK_SET, 50);
    EXPECT_EQ(read(again, 4), std::string(4, '\0'));
    close(again);
}

TEST_F(HostService, SeparateHandlesAreIndependent) {
    const std::string shared = dir_.file("shared.bin");
    write_file(shared, "abcdefghijklmnopqrstuvwxyz");
    DnfsHandle one = open(shared, "r");
    DnfsHandle two = open(shared, "r");
    EXPECT_EQ(read(one, 3), "abc");
    EXPECT_EQ(tell(two), 0u);
    seek(two, 10, DNFS_SEEK_SET, 10);
    EXPECT_EQ(read(one, 2), "de");
    // Handle one stands at 5 by now. Had the two shared a position, this read would not give bytes
    // 10 and 11.
    EXPECT_EQ(read(two, 2), "kl");
    EXPECT_EQ(tell(one), 5u);
    close(one);
    // Closing one handle must not close or move the other, even though both were opened on the
    // same path.
    EXPECT_EQ(read(two, 3), "mno");
    close(two);

    // Two writers on two files, interleaved across 64 KiB sizes.
    std::mt19937 rng(11);
    const std::string a_bytes = random_bytes(rng, 3 * kWindow + 17);
    const std::string b_bytes = random_bytes(rng, 2 * kWindow + 5);
    DnfsHandle a = open(dir_.file("a.bin"), "w");
    DnfsHandle b = open(dir_.file("b.bin"), "w");
    size_t at_a = 0, at_b = 0;
    // Sizes just below, at and above 64 KiB, mixed with tiny ones, so that large writes start at
    // uneven positions.
    const size_t steps[] = {1, 4000, kWindow, 13, kWindow - 1, 70000, 2};
    for (size_t i = 0; at_a < a_bytes.size() || at_b < b_bytes.size(); ++i) {
        const size_t n = steps[i % (sizeof steps / sizeof steps[0])];
        // When one file is complete its count becomes 0 and it gets empty writes until the other
        // is done. Here b finishes in the fifth round and a in the sixth, with a last piece of
        // 61540 bytes.
        const size_t na = std::min(n, a_bytes.size() - at_a);
        const size_t nb = std::min(n + 7, b_bytes.size() - at_b);
        write(a, a_bytes.substr(at_a, na));
        write(b, b_bytes.substr(at_b, nb));
        at_a += na;
        at_b += nb;
    }
    EXPECT_EQ(tell(a), a_bytes.size());
    EXPECT_EQ(tell(b), b_bytes.size());
    close(b);
    close(a);
    EXPECT_EQ(read_file(dir_.file("a.bin")), a_bytes);
    EXPECT_EQ(read_file(dir_.file("b.bin")), b_bytes);
}

// ---------------------------------------------------------------------------
// Reports.

TEST_F(HostService, AReportComesBackExactlyOnFailure) {
    const std::string path = dir_.file("reports.bin");
    write_file(path, "data");
    Slot slot;
    DnfsHandle file = dnfs_Open(path.c_str(), "r", slot());
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(slot.failed());
    char buffer[8];
    dnfs_ReadSeq(file, buffer, 8, slot());  // short, at the end: no failure
    EXPECT_FALSE(slot.failed());
    dnfs_Tell(file, slot());
    EXPECT_FALSE(slot.failed());
    dnfs_Seek(file, 2, DNFS_SEEK_SET, slot());
    EXPECT_FALSE(slot.failed());
    expect_live_reports(0);

    EXPECT_EQ(dnfs_WriteSeq(file, "x", 1, slot()), 0u);  // read-only handle
    ASSERT_TRUE(slot.failed());
    EXPECT_NE(slot.text(), "");
    expect_live_reports(1);
    dnfs_Seek(file, 0, 9, slot());  // disposes of the first, makes a second
    EXPECT_TRUE(slot.failed());
    expect_live_reports(1);
    // Closing succeeds although two calls on this handle failed before: a failure belongs to its
    // call and does not stick to the handle. The count of 0 below shows that the second report is
    // gone too.
    EXPECT_EQ(dnfs_Close(file, slot()), 0);
    EXPECT_FALSE(slot.failed());
    expect_live_reports(0);
}

TEST_F(HostService, DisposalSetsThePointerNullAndIgnoresNull) {
    // A bare pointer instead of a Slot, since disposal itself is under test and a Slot would do it
    // unseen.
    ErrorReport* report = nullptr;
    dnrp_DisposeReport(&report);
    EXPECT_EQ(report, nullptr);
    expect_live_reports(0);

    EXPECT_EQ(dnfs_Open(dir_.file("none").c_str(), "r", &report), nullptr);
    ASSERT_NE(report, nullptr);
    ASSERT_NE(report->message, nullptr);
    expect_live_reports(1);
    dnrp_DisposeReport(&report);
    EXPECT_EQ(report, nullptr);
    expect_live_reports(0);
    dnrp_DisposeReport(&report);  // a second time: nothing left to dispose of
    expect_live_reports(0);
}

// Reads and writes return 0 and the close returns -1. For tell and seek just the report is
// checked, as their results do not mark a failure by themselves.
TEST_F(HostService, EveryOperationOnANullHandleFails) {
    Slot slot;
    char buffer[4];
    EXPECT_EQ(dnfs_ReadSeq(nullptr, buffer, 4, slot()), 0u);
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(dnfs_WriteSeq(nullptr, buffer, 4, slot()), 0u);
    EXPECT_TRUE(slot.failed());
    dnfs_Tell(nullptr, slot());
    EXPECT_TRUE(slot.failed());
    dnfs_Seek(nullptr, 0, DNFS_SEEK_SET, slot());
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(dnfs_Close(nullptr, slot()), -1);
    EXPECT_TRUE(slot.failed());
}

// ---------------------------------------------------------------------------
// The 32-bit position rule, on sparse files.

class HostServiceLarge : public HostService {
protected:
    // A sparse file of the given size; empty when the platform has none.
    std::string sparse(const std::string& name, uint64_t size) {
#if defined(_WIN32)
        (void)name;
        (void)size;
        return "";  // NTFS would allocate the whole size
#else
        const std::string path = dir_.file(name);
        // truncate needs an existing file, so an empty one is made first. It then grows without
        // data being written, and the new range reads as zeros.
        write_file(path, "");
        // A file system that refuses the size gives an empty path, on which the tests skip
        // themselves.
        if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) return "";
        return path;
#endif
    }
};

TEST_F(HostServiceLarge, AFileOf4GiBHasNoEndToSeekTo) {
    const std::string path = sparse("huge.bin", 0x100000000ull + 0x10);
    if (path.empty()) GTEST_SKIP() << "no sparse files here";
    DnfsHandle file = open(path, "r");
    Slot slot;
    // The end is at 0x100000010, which needs 33 bits. Cut to 32 it would look like position 0x10,
    // so the seek has to fail and stay at 0.
    dnfs_Seek(file, 0, DNFS_SEEK_END, slot());
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), 0u);
    seek(file, 0xFFFFFFF0u, DNFS_SEEK_SET, 0xFFFFFFF0u);
    // 15 bytes fit below the limit; the read stops there and says so.
    char buffer[32];
    // Count and report come back together: 0xFFFFFFFF - 0xFFFFFFF0 = 15 bytes are delivered
    // although the call failed. A caller that drops the count on failure loses them.
    EXPECT_EQ(dnfs_ReadSeq(file, buffer, sizeof buffer, slot()), 15u);
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), kMax32);
    EXPECT_EQ(dnfs_ReadSeq(file, buffer, 1, slot()), 0u);
    EXPECT_TRUE(slot.failed());
    // In 32 bits this step would wrap round to 0.
    dnfs_Seek(file, 1, DNFS_SEEK_CUR, slot());
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), kMax32);
    close(file);

    // A smaller one is measured as usual.
    const std::string below = sparse("below.bin", kMax32);
    DnfsHandle fits = open(below, "r");
    seek(fits, 0, DNFS_SEEK_END, kMax32);
    close(fits);
}

TEST_F(HostServiceLarge, AWritePastTheLimitFailsAndWritesNothing) {
    const std::string path = sparse("edge.bin", 0xFFFFFFF0ull);
    if (path.empty()) GTEST_SKIP() << "no sparse files here";
    DnfsHandle file = open(path, "r+");
    seek(file, 0xFFFFFFF0u, DNFS_SEEK_SET, 0xFFFFFFF0u);
    Slot slot;
    // These 16 bytes would end at 0x100000000, one past the limit. Unlike a read, which hands over
    // the part that fits, a write is refused as a whole.
    EXPECT_EQ(dnfs_WriteSeq(file, "0123456789ABCDEF", 16, slot()), 0u);
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), 0xFFFFFFF0u);
    // A large write: refused the same way.
    const std::string large(kWindow * 2, 'L');
    // From here one block of 64 KiB would end exactly at the limit, but two are written, so a host
    // that writes block by block must check the total before the first one.
    seek(file, 0xFFFFFFFFu - kWindow, DNFS_SEEK_SET, 0xFFFFFFFFu - kWindow);
    EXPECT_EQ(dnfs_WriteSeq(file, large.data(), static_cast<uint32_t>(large.size()), slot()), 0u);
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), 0xFFFFFFFFu - kWindow);

    seek(file, 0xFFFFFFF0u, DNFS_SEEK_SET, 0xFFFFFFF0u);
    write(file, "0123456789ABCDE");  // ends exactly at the limit
    EXPECT_EQ(tell(file), kMax32);
    EXPECT_EQ(dnfs_WriteSeq(file, "F", 1, slot()), 0u);
    EXPECT_TRUE(slot.failed());
    dnfs_Seek(file, 16, DNFS_SEEK_END, slot());
    EXPECT_TRUE(slot.failed());
    // The end is where the 15 bytes stopped, so the refused "F" added nothing.
    seek(file, 0, DNFS_SEEK_END, kMax32);
    close(file);

    EXPECT_EQ(file_size_on_disk(path), uint64_t{kMax32});
    // Asks for 16 bytes and expects 15, so a byte stored past the limit would make the string
    // longer.
    EXPECT_EQ(disk_bytes(path, 0xFFFFFFF0ull, 16), "0123456789ABCDE");
    // The place where the large write was refused still holds the zeros of the sparse file.
    EXPECT_EQ(disk_bytes(path, 0xFFFFFFFFull - kWindow, 16), std::string(16, '\0'));
}

}  // namespace
