// The host file service stand-in: mode strings, positioning, the report
// protocol, the 32-bit position rule, the test instrumentation, and above all
// that the per-handle window never changes a result (a randomized comparison
// against an in-memory model).
#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dorane_testing.h"
#include "host_file_service.h"
#include "test_support.hpp"

namespace {

using pakton_test::read_file;
using pakton_test::TempDir;
using pakton_test::write_file;

const uint32_t kWindow = 64 * 1024;  // the stand-in's window; sizes around it matter
const uint32_t kMax32 = 0xFFFFFFFFu;

// A report slot: hands out the address of a null report pointer for the next
// call (disposing of what the previous call left), and tells what came back.
class Slot {
public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { dnrp_DisposeReport(&report_); }

    ErrorReport** operator()() {
        dnrp_DisposeReport(&report_);
        return &report_;
    }
    bool failed() const { return report_ != nullptr; }
    std::string text() const {
        return report_ != nullptr && report_->message != nullptr ? report_->message : "(none)";
    }

private:
    ErrorReport* report_ = nullptr;
};

std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

uint64_t file_size_on_disk(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~0ull;
}

// Reads count bytes at offset from the file on disk, bypassing the service.
std::string disk_bytes(const std::string& path, uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) return "(cannot open)";
    size_t got = 0;
    if (fseeko(in, static_cast<off_t>(offset), SEEK_SET) == 0) got = fread(&bytes[0], 1, count, in);
    fclose(in);
    bytes.resize(got);
    return bytes;
}

class Dorane : public ::testing::Test {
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

    // Opens, failing the test when it does not work.
    DnfsHandle open(const std::string& path, const char* mode) {
        Slot slot;
        DnfsHandle file = dnfs_Open(path.c_str(), mode, slot());
        EXPECT_NE(file, nullptr) << path << " " << mode << ": " << slot.text();
        EXPECT_FALSE(slot.failed()) << slot.text();
        return file;
    }
    static void close(DnfsHandle file) {
        Slot slot;
        EXPECT_EQ(dnfs_Close(file, slot()), 0) << slot.text();
        EXPECT_FALSE(slot.failed()) << slot.text();
    }
    static uint32_t tell(DnfsHandle file) {
        Slot slot;
        uint32_t position = dnfs_Tell(file, slot());
        EXPECT_FALSE(slot.failed()) << slot.text();
        return position;
    }
    static std::string read(DnfsHandle file, uint32_t count) {
        Slot slot;
        std::string bytes(count, '\0');
        uint32_t got = dnfs_ReadSeq(file, &bytes[0], count, slot());
        EXPECT_FALSE(slot.failed()) << slot.text();
        bytes.resize(std::min(got, count));
        return bytes;
    }
    static void write(DnfsHandle file, const std::string& bytes) {
        Slot slot;
        EXPECT_EQ(dnfs_WriteSeq(file, bytes.data(), static_cast<uint32_t>(bytes.size()), slot()),
                  bytes.size());
        EXPECT_FALSE(slot.failed()) << slot.text();
    }
    static void seek(DnfsHandle file, uint32_t offset, int origin, uint32_t expected) {
        Slot slot;
        EXPECT_EQ(dnfs_Seek(file, offset, origin, slot()), expected);
        EXPECT_FALSE(slot.failed()) << slot.text();
    }

    TempDir dir_;
};

// ---------------------------------------------------------------------------
// Opening.

TEST_F(Dorane, ModeStringsHaveTheirMeanings) {
    const std::string missing_text_r = "cannot open '%' for reading: No such file or directory";
    const struct {
        const char* mode;
        bool existing;  // "hello" is there before the open
        bool opens;
        bool readable;
        bool writable;
        const char* after;  // content once "!" was appended where writable
    } cases[] = {
        {"r", true, true, true, false, "hello"},     {"r", false, false, false, false, nullptr},
        {"w", true, true, false, true, "!"},  // replaced by an empty file
        {"w", false, true, false, true, "!"},        {"r+", true, true, true, true, "hello!"},
        {"r+", false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << (c.existing ? " existing" : " missing"));
        const std::string path = dir_.file(std::string("m") + (c.existing ? "e" : "n") +
                                           (c.mode[1] != 0 ? "rw" : c.mode));
        if (c.existing) write_file(path, "hello");
        Slot slot;
        DnfsHandle file = dnfs_Open(path.c_str(), c.mode, slot());
        if (!c.opens) {
            EXPECT_EQ(file, nullptr);
            ASSERT_TRUE(slot.failed());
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
        const uint32_t size = c.existing && std::string(c.mode) != "w" ? 5u : 0u;
        seek(file, 0, DNFS_SEEK_END, size);
        seek(file, 0, DNFS_SEEK_SET, 0);

        char buffer[16];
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
        EXPECT_EQ(tell(file), size + put);
        close(file);
        EXPECT_EQ(read_file(path), c.after);
    }
}

TEST_F(Dorane, InvalidModesFailWithAReportAndTouchNothing) {
    const char* const modes[] = {"",   "a",   "a+", "w+", "rw", "R", "W",  "rb",
                                 "wb", "r+b", "+",  "r ", " r", "x", "wr", nullptr};
    const std::string existing = dir_.file("existing");
    const std::string missing = dir_.file("missing");
    write_file(existing, "keep me");
    for (const char* mode : modes) {
        SCOPED_TRACE(mode != nullptr ? std::string("'") + mode + "'" : "null");
        for (const std::string& path : {existing, missing}) {
            Slot slot;
            EXPECT_EQ(dnfs_Open(path.c_str(), mode, slot()), nullptr);
            EXPECT_TRUE(slot.failed());
            EXPECT_EQ(pakton_test::host_counters().live_reports, 1);
        }
        EXPECT_EQ(read_file(existing), "keep me");
        EXPECT_FALSE(pakton_test::file_exists(missing));
    }
}

TEST_F(Dorane, DirectoriesAndNullPathsDoNotOpen) {
    for (const char* mode : {"r", "w", "r+"}) {
        SCOPED_TRACE(mode);
        Slot slot;
        EXPECT_EQ(dnfs_Open(dir_.path().c_str(), mode, slot()), nullptr);
        EXPECT_TRUE(slot.failed());
        EXPECT_EQ(dnfs_Open(nullptr, mode, slot()), nullptr);
        EXPECT_TRUE(slot.failed());
    }
#if !defined(_WIN32)  // the C library's reason differs there
    Slot slot;
    dnfs_Open(dir_.path().c_str(), "r", slot());
    EXPECT_EQ(slot.text(), "cannot open '" + dir_.path() + "' for reading: Is a directory");
#endif
    EXPECT_EQ(pakton_test::host_counters().open_handles, 0);
}

TEST_F(Dorane, BytesTravelUnchanged) {
    std::string bytes;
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
    EXPECT_EQ(read(in, static_cast<uint32_t>(bytes.size()) + 10), bytes);
    close(in);
}

// ---------------------------------------------------------------------------
// Positioning.

TEST_F(Dorane, SeeksFromEachOrigin) {
    std::mt19937 rng(7);
    const std::string content = random_bytes(rng, 1000);
    const std::string path = dir_.file("seek.bin");
    write_file(path, content);
    const auto neg = [](int32_t displacement) { return static_cast<uint32_t>(displacement); };
    const struct {
        int origin;
        uint32_t offset;
        bool ok;
        uint32_t expected;  // the new position; the old one (500) on failure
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
        {3, 0, false, 500},
        {-1, 0, false, 500},
    };
    DnfsHandle file = open(path, "r+");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
        seek(file, 500, DNFS_SEEK_SET, 500);
        Slot slot;
        const uint32_t result = dnfs_Seek(file, c.offset, c.origin, slot());
        EXPECT_EQ(slot.failed(), !c.ok) << slot.text();
        if (c.ok) {
            EXPECT_EQ(result, c.expected);
        }
        EXPECT_EQ(tell(file), c.expected);
        // The position really moved (or stayed): the next read starts there.
        if (c.expected < content.size()) {
            EXPECT_EQ(read(file, 3), content.substr(c.expected, 3));
        }
    }
    close(file);
    EXPECT_EQ(read_file(path), content) << "seeks and reads changed the file";
}

TEST_F(Dorane, ReadsAtAndPastTheEndAreShortWithoutAReport) {
    const std::string path = dir_.file("short.bin");
    write_file(path, "0123456789");
    DnfsHandle file = open(path, "r");
    EXPECT_EQ(read(file, 0), "");
    seek(file, 6, DNFS_SEEK_SET, 6);
    EXPECT_EQ(read(file, 100), "6789");
    EXPECT_EQ(tell(file), 10u);
    EXPECT_EQ(read(file, 1), "");
    seek(file, 200000, DNFS_SEEK_SET, 200000);
    EXPECT_EQ(read(file, kWindow + 5), "");
    EXPECT_EQ(tell(file), 200000u);
    // Reading nothing out there leaves the end where the file ends.
    seek(file, 0, DNFS_SEEK_END, 10);
    close(file);
}

// A file open only for reading is read as far as the disk goes, not only to
// the size it had at the open: bytes added later come out, through the window
// and straight into the caller's memory alike, and the end moves with them.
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

TEST_F(Dorane, WritingPastTheEndLeavesZerosInTheGap) {
    const std::string path = dir_.file("gap.bin");
    DnfsHandle file = open(path, "w");
    write(file, "head");
    seek(file, 100, DNFS_SEEK_SET, 100);
    write(file, "tail");
    seek(file, 16, DNFS_SEEK_END, 120);
    write(file, std::string(kWindow + 1, 'L'));
    EXPECT_EQ(tell(file), 120u + kWindow + 1);
    EXPECT_EQ(dnfs_WriteSeq(file, "", 0, nullptr), 0u);  // nothing to write, nothing extends
    close(file);
    const std::string expected = "head" + std::string(96, '\0') + "tail" + std::string(16, '\0') +
                                 std::string(kWindow + 1, 'L');
    EXPECT_EQ(read_file(path), expected);

    DnfsHandle again = open(path, "r+");
    seek(again, 50, DNFS_SEEK_SET, 50);
    EXPECT_EQ(read(again, 4), std::string(4, '\0'));
    close(again);
}

// Written bytes wait in the window, but not past a seek back: a write that
// the disk refuses is reported by that seek, not only by the close.
TEST_F(Dorane, AFailedWriteToTheDiskIsReportedByTheNextSeekBack) {
    PAKTON_REQUIRE_HOST_TOOLS();  // /dev/full
    DnfsHandle file = open("/dev/full", "w");
    write(file, "local header");
    seek(file, 12, DNFS_SEEK_SET, 12);  // not back: the bytes stay in the window
    ErrorReport* report = nullptr;
    dnfs_Seek(file, 2, DNFS_SEEK_SET, &report);
    ASSERT_NE(report, nullptr);
    EXPECT_NE(std::string(report->message).find("No space left on device"), std::string::npos)
        << report->message;
    dnrp_DisposeReport(&report);
    EXPECT_EQ(tell(file), 12u) << "a failed seek leaves the position";
    close(file);
}

TEST_F(Dorane, SeparateHandlesAreIndependent) {
    const std::string shared = dir_.file("shared.bin");
    write_file(shared, "abcdefghijklmnopqrstuvwxyz");
    DnfsHandle one = open(shared, "r");
    DnfsHandle two = open(shared, "r");
    EXPECT_EQ(read(one, 3), "abc");
    EXPECT_EQ(tell(two), 0u);
    seek(two, 10, DNFS_SEEK_SET, 10);
    EXPECT_EQ(read(one, 2), "de");
    EXPECT_EQ(read(two, 2), "kl");
    EXPECT_EQ(tell(one), 5u);
    close(one);
    EXPECT_EQ(read(two, 3), "mno");
    close(two);

    // Two writers on two files, interleaved across window sizes.
    std::mt19937 rng(11);
    const std::string a_bytes = random_bytes(rng, 3 * kWindow + 17);
    const std::string b_bytes = random_bytes(rng, 2 * kWindow + 5);
    DnfsHandle a = open(dir_.file("a.bin"), "w");
    DnfsHandle b = open(dir_.file("b.bin"), "w");
    size_t at_a = 0, at_b = 0;
    const size_t steps[] = {1, 4000, kWindow, 13, kWindow - 1, 70000, 2};
    for (size_t i = 0; at_a < a_bytes.size() || at_b < b_bytes.size(); ++i) {
        const size_t n = steps[i % (sizeof steps / sizeof steps[0])];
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

TEST_F(Dorane, AReportComesBackExactlyOnFailure) {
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
    EXPECT_EQ(pakton_test::host_counters().live_reports, 0);

    EXPECT_EQ(dnfs_WriteSeq(file, "x", 1, slot()), 0u);  // read-only handle
    ASSERT_TRUE(slot.failed());
    EXPECT_NE(slot.text(), "");
    EXPECT_EQ(pakton_test::host_counters().live_reports, 1);
    dnfs_Seek(file, 0, 9, slot());  // disposes of the first, makes a second
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(pakton_test::host_counters().live_reports, 1);
    EXPECT_EQ(dnfs_Close(file, slot()), 0);
    EXPECT_FALSE(slot.failed());
    EXPECT_EQ(pakton_test::host_counters().live_reports, 0);
}

TEST_F(Dorane, DisposalSetsThePointerNullAndIgnoresNull) {
    ErrorReport* report = nullptr;
    dnrp_DisposeReport(&report);
    EXPECT_EQ(report, nullptr);
    EXPECT_EQ(pakton_test::host_counters().live_reports, 0);

    EXPECT_EQ(dnfs_Open(dir_.file("none").c_str(), "r", &report), nullptr);
    ASSERT_NE(report, nullptr);
    ASSERT_NE(report->message, nullptr);
    EXPECT_EQ(pakton_test::host_counters().live_reports, 1);
    dnrp_DisposeReport(&report);
    EXPECT_EQ(report, nullptr);
    EXPECT_EQ(pakton_test::host_counters().live_reports, 0);
    dnrp_DisposeReport(&report);  // a second time: nothing left to dispose of
    EXPECT_EQ(pakton_test::host_counters().live_reports, 0);
}

TEST_F(Dorane, EveryOperationOnANullHandleFails) {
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
    EXPECT_NE(dnfs_Close(nullptr, slot()), 0);
    EXPECT_TRUE(slot.failed());
}

// ---------------------------------------------------------------------------
// The 32-bit position rule, on sparse files.

class DoraneLarge : public Dorane {
protected:
    // A sparse file of the given size; empty when the platform has none.
    std::string sparse(const std::string& name, uint64_t size) {
#if defined(_WIN32)
        (void)name;
        (void)size;
        return "";  // NTFS would allocate the whole size
#else
        const std::string path = dir_.file(name);
        write_file(path, "");
        if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) return "";
        return path;
#endif
    }
};

TEST_F(DoraneLarge, AFileOf4GiBHasNoEndToSeekTo) {
    const std::string path = sparse("huge.bin", 0x100000000ull + 0x10);
    if (path.empty()) GTEST_SKIP() << "no sparse files here";
    DnfsHandle file = open(path, "r");
    Slot slot;
    dnfs_Seek(file, 0, DNFS_SEEK_END, slot());
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), 0u);
    seek(file, 0xFFFFFFF0u, DNFS_SEEK_SET, 0xFFFFFFF0u);
    // 15 bytes fit below the limit; the read stops there and says so.
    char buffer[32];
    EXPECT_EQ(dnfs_ReadSeq(file, buffer, sizeof buffer, slot()), 15u);
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), kMax32);
    EXPECT_EQ(dnfs_ReadSeq(file, buffer, 1, slot()), 0u);
    EXPECT_TRUE(slot.failed());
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

TEST_F(DoraneLarge, AWritePastTheLimitFailsAndWritesNothing) {
    const std::string path = sparse("edge.bin", 0xFFFFFFF0ull);
    if (path.empty()) GTEST_SKIP() << "no sparse files here";
    DnfsHandle file = open(path, "r+");
    seek(file, 0xFFFFFFF0u, DNFS_SEEK_SET, 0xFFFFFFF0u);
    Slot slot;
    EXPECT_EQ(dnfs_WriteSeq(file, "0123456789ABCDEF", 16, slot()), 0u);
    EXPECT_TRUE(slot.failed());
    EXPECT_EQ(tell(file), 0xFFFFFFF0u);
    // Large enough to bypass the window: refused the same way.
    const std::string large(kWindow * 2, 'L');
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
    seek(file, 0, DNFS_SEEK_END, kMax32);
    close(file);

    EXPECT_EQ(file_size_on_disk(path), uint64_t{kMax32});
    EXPECT_EQ(disk_bytes(path, 0xFFFFFFF0ull, 16), "0123456789ABCDE");
    EXPECT_EQ(disk_bytes(path, 0xFFFFFFFFull - kWindow, 16), std::string(16, '\0'));
}

// The same rule under a lowered limit, cheap enough for every kind of call.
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
// The window never changes a result: random operations on a handle against a
// model of the file kept in memory.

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
    // Sizes around the window's, and small ones most of the time.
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
            // r+ starts on an existing file a few windows long.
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
// again; the data sizes put the patched regions across window boundaries.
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
