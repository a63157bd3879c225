// Adding whole disk files: Zipper::AddFile reads a file through the host file
// service and adds it as one deflated entry under the caller's name.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#if PAKTON_TEST_HOST_TOOLS
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "pakton.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"


namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;

const char kOpenPrefix[] = "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (";
const char kSeekEnd[] = "Cannot seek end of file.";
const char kSeekBegin[] = "Cannot seek beginning of file.";
const char kReadError[] = "Error reading file from disk.";
const char kCloseError[] = "Error closing file.";
const char kCreateEntry[] = "Can't create file in archive.";
const char kWriteEntry[] = "Can't write to file in archive.";
const char kCloseEntry[] = "Can't close file in archive.";

using pakton_test::thrown_by;

std::string words(size_t size, uint32_t seed) {
    static const char* const vocabulary[] = {"disk ", "file ", "read ", "whole ",
                                             "entry ", "name\n", "deflated ", "host "};
    std::string out;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        out += vocabulary[(seed >> 16) % 8];
    }
    out.resize(size);
    return out;
}

std::string extract(Unzipper& reader, const std::string& name, size_t expected_size) {
    std::string buffer(expected_size + 1, '\0');
    const unsigned int got =
        reader.ExtractData(name, &buffer[0], static_cast<unsigned int>(buffer.size()));
    buffer.resize(got);
    return buffer;
}

// The host's open handles and live reports, as a pair for one comparison.
std::pair<long, long> host_state() {
    const dorane_Counters c = pakton_test::host_counters();
    return {c.open_handles, c.live_reports};
}
// While a writer is alive: its archive is the one open handle, no report lives.
const std::pair<long, long> kOnlyTheArchive(1, 0);

using pakton_test::HeaderFailureLeak;
using pakton_test::PositionLimit;

// ---------------------------------------------------------------------------
// The entries of a finished archive, from its central directory and local
// data (the end record is expected in the last 22 bytes).

struct Listed {
    std::string name;
    uint16_t method;
    uint32_t crc, csize, usize;
    std::string data;  // as stored
};

uint32_t le(const std::string& b, size_t at, int width) {
    if (at + static_cast<size_t>(width) > b.size())
        throw std::runtime_error("truncated at offset " + std::to_string(at));
    uint32_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
    return v;
}

// Without read_data only the central directory is read: a damaged entry's
// local header may point anywhere.
std::vector<Listed> list_entries(const std::string& b, bool read_data = true) {
    if (b.size() < 22 || le(b, b.size() - 22, 4) != 0x06054b50u)
        throw std::runtime_error("no end record at the end");
    const size_t end = b.size() - 22;
    std::vector<Listed> out;
    for (size_t at = le(b, end + 16, 4); at < end;) {
        if (le(b, at, 4) != 0x02014b50u) throw std::runtime_error("bad central record");
        Listed e;
        e.method = static_cast<uint16_t>(le(b, at + 10, 2));
        e.crc = le(b, at + 16, 4);
        e.csize = le(b, at + 20, 4);
        e.usize = le(b, at + 24, 4);
        const uint32_t name_len = le(b, at + 28, 2);
        e.name = b.substr(at + 46, name_len);
        if (read_data) {
            const size_t local = le(b, at + 42, 4);
            const size_t data = local + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
            if (data + e.csize > b.size()) throw std::runtime_error("entry data past the end");
            e.data = b.substr(data, e.csize);
        }
        out.push_back(e);
        at += 46 + name_len + le(b, at + 30, 2) + le(b, at + 32, 2);
    }
    return out;
}

std::vector<std::string> names_of(const std::vector<Listed>& entries) {
    std::vector<std::string> names;
    for (const Listed& e : entries) names.push_back(e.name);
    return names;
}

// ---------------------------------------------------------------------------
// What is added.

TEST(AddFile, AddsTheWholeFileDeflatedUnderTheGivenName) {
    struct Case {
        std::string disk;  // under the test folder
        std::string content;
        std::string entry;
    };
    const std::vector<Case> cases = {
        {"plain.txt", words(20000, 1), "plain.txt"},
        {"in/deep/random.bin", pakton_test::noise(300000, 2), "other/name.bin"},  // several buffers
        {"empty", "", "empty entry"},
        {"window.bin", pakton_test::noise(65536, 3), "exactly 64 KiB"},
        {"plain.txt", words(20000, 1), "the same file again"},
        {"names.txt", "entry names are not rewritten", "../up\\and back/"},
    };
    TempDir dir;
    pakton_test::make_dirs(dir.file("in/deep"));
    for (const Case& c : cases) pakton_test::write_file(dir.file(c.disk), c.content);
    const std::string path = dir.file("files.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.disk);
            zipper->AddFile(dir.file(c.disk), c.entry);
            EXPECT_EQ(host_state(), kOnlyTheArchive);  // the disk file is closed again
        }
    }
    pakton_test::expect_host_clean();

    const std::vector<Listed> listed = list_entries(pakton_test::read_file(path));
    ASSERT_EQ(listed.size(), cases.size());
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Listed& e = listed[i];
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(e.name, c.entry);  // nothing of the disk path
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.crc, pakton_test::crc32_of(c.content));
        EXPECT_EQ(e.usize, c.content.size());
        // Deflated at zlib's default level as one raw stream; for an empty
        // file that is the empty final block.
        EXPECT_EQ(e.data, pakton_test::raw_deflate(c.content));
        if (c.content.empty()) {
            EXPECT_EQ(e.data, std::string("\x03\x00", 2));
        }
        EXPECT_EQ(extract(*reader, c.entry, c.content.size()), c.content);
    }
    reader.reset();

    if (pakton_test::have_tool("unzip")) {
        int status = 0;
        const std::string out = pakton_test::run_output(
            "unzip -tq " + pakton_test::shell_quote(path) + " 2>&1", &status);
        // unzip warns about the "../" name, but tests every entry.
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    }
    if (pakton_test::have_tool("python3")) {
        int status = 0;
        const std::string out = pakton_test::run_output(
            "python3 -c 'import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1]) as z:\n"
            "    for i in z.infolist(): print(i.filename, i.compress_type, len(z.read(i)))' " +
                pakton_test::shell_quote(path),
            &status);
        EXPECT_EQ(status, 0);
        std::string expected;
        for (const Case& c : cases)
            expected += c.entry + " 8 " + std::to_string(c.content.size()) + "\n";
        EXPECT_EQ(out, expected);
    }
}

// ---------------------------------------------------------------------------
// Failures of the disk side.

TEST(AddFile, OpenFailureCarriesTheHostsText) {
    TempDir dir;
    pakton_test::make_dirs(dir.file("folder"));
    pakton_test::write_file(dir.file("present.txt"), "present");
    struct Case {
        const char* what;
        std::string path;
        std::string host_text;
        bool inject;
    };
    const std::vector<Case> cases = {
        {"missing file", dir.file("absent.bin"),
         "cannot open '" + dir.file("absent.bin") + "' for reading: No such file or directory", false},
        {"a folder", dir.file("folder"),
         "cannot open '" + dir.file("folder") + "' for reading: Is a directory", false},
        {"empty path", "", "cannot open '' for reading: No such file or directory", false},
        {"failing host open", dir.file("present.txt"),
         "cannot open '" + dir.file("present.txt") + "': injected fault", true},
    };
    const std::string path = dir.file("open.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            pakton_test::HostCalls calls;
            if (c.inject) dorane_InjectFault(DORANE_MASK(DORANE_OP_OPEN), 0, DORANE_FAULT_REPORT);
            EXPECT_EQ(thrown_by([&] { zipper->AddFile(c.path, "entry"); }),
                      kOpenPrefix + c.host_text + ")");
            EXPECT_EQ(calls.total(), 1u);  // the open, and nothing in the archive
            EXPECT_EQ(host_state(), kOnlyTheArchive);
        }
        zipper->AddFile(dir.file("present.txt"), "present.txt");
    }
    pakton_test::expect_host_clean();
    EXPECT_EQ(names_of(list_entries(pakton_test::read_file(path))),
              std::vector<std::string>{"present.txt"});
}

#if PAKTON_TEST_HOST_TOOLS  // /proc, mkfifo
// A file that holds more than a seek to its end says (0 for /proc's files,
// devices and a pipe) is refused, not added cut at that size; the disk file is closed
// and the writer goes on.
TEST(AddFile, FileThatGoesOnPastItsSizeIsRefused) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct IgnoredSigpipe {
        IgnoredSigpipe() : saved(signal(SIGPIPE, SIG_IGN)) {}
        ~IgnoredSigpipe() { signal(SIGPIPE, saved); }
        void (*saved)(int);
    } ignored_sigpipe;
    const std::string piped = words(3000, 7);
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> feed;  // writes the file's content while AddFile reads
    };
    const std::vector<Case> cases = {
        {"a /proc file", "/proc/self/status", nullptr},
        {"a character device", "/dev/zero", nullptr},
        {"a pipe with a writer", fifo,
         [&] {
             FILE* out = fopen(fifo.c_str(), "wb");  // waits for the reader
             if (out == nullptr) return;
             fwrite(piped.data(), 1, piped.size(), out);
             fclose(out);
         }},
    };
    const std::string path = dir.file("grown.zip");
    pakton_test::write_file(dir.file("plain"), "plain");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::thread writer;
            if (c.feed) writer = std::thread(c.feed);
            EXPECT_EQ(thrown_by([&] { zipper->AddFile(c.path, "cut"); }), kReadError);
            if (writer.joinable()) {
                // A writer still waiting for a reader (AddFile never opened
                // the pipe) gets one, and a write nobody reads fails
                // instead of ending the program.
                const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
                writer.join();
                if (reader >= 0) ::close(reader);
            }
            EXPECT_EQ(host_state(), kOnlyTheArchive);
        }
        zipper->AddFile(dir.file("plain"), "plain");
    }
    pakton_test::expect_host_clean();
    const std::vector<Listed> listed = list_entries(pakton_test::read_file(path));
    EXPECT_EQ(names_of(listed), std::vector<std::string>{"plain"});
}
#endif

// A sparse file: nothing of it is written or read.
bool make_sparse(const std::string& path, uint64_t size) {
    return pakton_test::make_sparse_file(path, size);
}

// The host's seek cannot report a position past 32 bits: a file of 4 GiB or
// more is refused before anything is allocated or read.
TEST(AddFile, FileOf4GiBOrMoreIsRefused) {
    TempDir dir;
    const std::string path = dir.file("big.zip");
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    for (uint64_t size : {uint64_t(1) << 32, (uint64_t(1) << 32) + 1, uint64_t(6) << 30}) {
        SCOPED_TRACE(size);
        const std::string disk = dir.file("sparse");
        if (!make_sparse(disk, size)) GTEST_SKIP() << "no sparse file of " << size << " bytes here";
        pakton_test::HostCalls calls;
        EXPECT_EQ(thrown_by([&] { zipper->AddFile(disk, "big"); }), kSeekEnd);
        EXPECT_EQ(calls.of(DORANE_OP_READ), 0u);
        EXPECT_EQ(calls.of(DORANE_OP_WRITE), 0u);
        EXPECT_EQ(host_state(), kOnlyTheArchive);
        remove(disk.c_str());
    }
    pakton_test::write_file(dir.file("small"), "small");
    zipper->AddFile(dir.file("small"), "small");
    zipper.reset();
    pakton_test::expect_host_clean();
    EXPECT_EQ(names_of(list_entries(pakton_test::read_file(path))),
              std::vector<std::string>{"small"});
}

// The same rule at a lowered limit: a file that ends exactly at the limit is
// added, one byte more is refused.
TEST(AddFile, SizeRuleAtALoweredLimit) {
    TempDir dir;
    const std::string at_limit = words(1000, 4);
    pakton_test::write_file(dir.file("at"), at_limit);
    pakton_test::write_file(dir.file("over"), words(1001, 4));
    const std::string path = dir.file("limit.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        PositionLimit limit(1000);  // the archive stays far below it
        EXPECT_EQ(thrown_by([&] { zipper->AddFile(dir.file("at"), "at"); }), "");
        EXPECT_EQ(thrown_by([&] { zipper->AddFile(dir.file("over"), "over"); }), kSeekEnd);
        EXPECT_EQ(host_state(), kOnlyTheArchive);
    }
    pakton_test::expect_host_clean();
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(extract(*reader, "at", 1000), at_limit);
    EXPECT_EQ(thrown_by([&] { extract(*reader, "over", 1001); }), "File not found in archive");
}

// When a step after the open fails, the disk file is still closed; if that
// close fails too, its report is disposed of and the caller gets the first
// error.
TEST(AddFile, FirstErrorWinsOverAFailingClose) {
    TempDir dir;
    pakton_test::write_file(dir.file("two-k"), words(2000, 5));
    struct Case {
        const char* what;
        std::string entry;
        uint32_t limit;  // 0: the normal one
        const char* message;
    };
    const std::vector<Case> cases = {
        {"file past the position limit", "e", 1000, kSeekEnd},
        {"entry name too long for the archive", std::string(65536, 'n'), 0, kCreateEntry},
    };
    const std::string path = dir.file("close.zip");
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pakton_test::HostCalls calls;
        PositionLimit limit(c.limit);
        dorane_InjectFault(DORANE_MASK(DORANE_OP_CLOSE), 0, DORANE_FAULT_REPORT);
        EXPECT_EQ(thrown_by([&] { zipper->AddFile(dir.file("two-k"), c.entry); }), c.message);
        EXPECT_TRUE(dorane_FaultFired()) << "the disk file was not closed";
        EXPECT_EQ(host_state(), kOnlyTheArchive);
    }
    zipper.reset();
    pakton_test::expect_host_clean();
    EXPECT_TRUE(list_entries(pakton_test::read_file(path)).empty());
}

// ---------------------------------------------------------------------------
// Every host call of one AddFile, failing in turn.

struct OpCounts {
    std::array<unsigned long, DORANE_OP_COUNT> calls{};
};

OpCounts counts_now() {
    const dorane_Counters c = pakton_test::host_counters();
    OpCounts out;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) out.calls[op] = c.calls[op];
    return out;
}

const char* op_name(int op) {
    static const char* const names[] = {"open", "read", "write", "tell", "seek", "close"};
    return names[op];
}

// minizip writes a local header field by field: ten fields and the name.
// Closing an entry writes the rest of its buffer, then the CRC-32 and the two
// sizes into the local header, between a seek there and one back.
const unsigned long kHeaderWrites = 11;
const unsigned long kCloseWrites = 4;

struct Expected {
    std::string message;       // of the AddFile under test
    bool listed = false;       // its entry is in the central directory
    bool intact = false;       // and reads back
    bool unpredictable = false;
};

// The disk file's reads: its content, then one byte more that must not come.
const unsigned long kDiskReads = 2;

Expected expect_fault(int op, int kind, unsigned long j, unsigned long writes,
                      const std::string& disk) {
    Expected x;
    switch (op) {
    case DORANE_OP_OPEN:
        x.message = kOpenPrefix + ("cannot open '" + disk + "': injected fault)");
        break;
    case DORANE_OP_SEEK:  // the disk file's two, then those of closing the entry
        if (j == 0) x.message = kSeekEnd;
        if (j == 1) x.message = kSeekBegin;
        if (j == 2) {
            x.message = kCloseEntry;
            x.listed = true;
        }
        if (j == 3) {
            x.message = kCloseEntry;
            x.unpredictable = true;  // the next entry overwrites this one's end
        }
        break;
    case DORANE_OP_READ:
        if (j == kDiskReads - 1 && kind == DORANE_FAULT_SHORT) {
            // Half of the one byte asked at the end is none: an ordinary end.
            x.listed = true;
            x.intact = true;
        } else {
            x.message = kReadError;
        }
        break;
    case DORANE_OP_WRITE:
        if (j < kHeaderWrites) {
            x.message = kCreateEntry;
        } else if (j < writes - kCloseWrites) {
            x.message = kWriteEntry;
            x.listed = true;
        } else {
            x.message = kCloseEntry;
            x.listed = j > writes - kCloseWrites;
        }
        break;
    case DORANE_OP_TELL:
        if (j == 0) {
            x.message = kCloseEntry;
            x.listed = true;
        } else {
            // The end of the data is lost: the seek back there fails after
            // the local header was patched, and the next entry is written
            // over this one's data.
            x.message = kCloseEntry;
            x.unpredictable = true;
        }
        break;
    case DORANE_OP_CLOSE:
        x.message = kCloseError;  // after the entry went in
        x.listed = true;
        x.intact = true;
        break;
    }
    return x;
}

TEST(AddFile, EveryHostCallFailsInTurn) {
    TempDir dir;
    const std::string disk = dir.file("in.bin");
    const std::string content = pakton_test::noise(100000, 6);  // a buffer flushed while adding
    pakton_test::write_file(disk, content);
    pakton_test::write_file(dir.file("after.txt"), "after");
    const std::string path = dir.file("faults.zip");

    // Returns the messages of the AddFile under test and of the one after it,
    // and checks that the first left no disk file open and no report alive.
    // Host calls are counted from the start of the scenario.
    auto scenario = [&](const Expected& x, OpCounts* setup, OpCounts* during) {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        zipper->AddData("before", 6, "before", true);
        const OpCounts before = counts_now();
        std::string message;
        {
            HeaderFailureLeak leak(x.message == kCreateEntry);
            message = thrown_by([&] { zipper->AddFile(disk, "file"); });
        }
        const OpCounts after = counts_now();
        if (setup != nullptr) *setup = before;
        if (during != nullptr) {
            for (int op = 0; op < DORANE_OP_COUNT; ++op)
                during->calls[op] = after.calls[op] - before.calls[op];
        }
        EXPECT_EQ(host_state(), kOnlyTheArchive);
        return std::make_pair(message, thrown_by([&] { zipper->AddFile(dir.file("after.txt"), "after"); }));
    };

    OpCounts setup, clean;
    {
        pakton_test::HostCalls calls;
        ASSERT_EQ(scenario(Expected(), &setup, &clean), std::make_pair(std::string(), std::string()));
    }
    ASSERT_EQ(clean.calls[DORANE_OP_OPEN], 1u);
    ASSERT_EQ(clean.calls[DORANE_OP_READ], kDiskReads);
    ASSERT_EQ(clean.calls[DORANE_OP_CLOSE], 1u);
    ASSERT_GT(clean.calls[DORANE_OP_WRITE], kHeaderWrites + kCloseWrites);  // a write in between

    unsigned long points = 0;
    for (int op = 0; op < DORANE_OP_COUNT; ++op) {
        const bool transfers = op == DORANE_OP_READ || op == DORANE_OP_WRITE;
        for (int kind : {DORANE_FAULT_REPORT, DORANE_FAULT_SHORT}) {
            if (kind == DORANE_FAULT_SHORT && !transfers) continue;
            for (unsigned long j = 0; j < clean.calls[op]; ++j) {
                SCOPED_TRACE(std::string(op_name(op)) + " #" + std::to_string(j) +
                             (kind == DORANE_FAULT_SHORT ? " short" : " report"));
                ++points;
                const Expected x = expect_fault(op, kind, j, clean.calls[DORANE_OP_WRITE], disk);
                pakton_test::HostCalls calls;
                dorane_InjectFault(DORANE_MASK(op), setup.calls[op] + j, kind);
                const auto messages = scenario(x, nullptr, nullptr);
                EXPECT_TRUE(dorane_FaultFired());
                dorane_ClearFault();
                pakton_test::expect_host_clean();
                EXPECT_EQ(messages.first, x.message);
                EXPECT_EQ(messages.second, "");
                if (x.unpredictable) continue;

                std::vector<std::string> names = {"before"};
                if (x.listed) names.push_back("file");
                names.push_back("after");
                EXPECT_EQ(names_of(list_entries(pakton_test::read_file(path), false)), names);
                boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
                EXPECT_EQ(extract(*reader, "before", 6), "before");
                EXPECT_EQ(extract(*reader, "after", 5), "after");
                if (x.intact) {
                    EXPECT_EQ(extract(*reader, "file", content.size()), content);
                }
            }
        }
    }
    std::cout << "[ swept    ] " << points << " fault points\n";
    RecordProperty("fault_points", static_cast<int>(points));
}

}  // namespace
