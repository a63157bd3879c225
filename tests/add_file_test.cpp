// Adding whole disk files: Zipper::AddFile reads a file through the host file
// service and adds it as one deflated entry under the caller's name.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#if PAKTON_TEST_HOST_TOOLS
#  include <fcntl.h>
#  include <signal.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "peer_checks.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;

using pakton_test::extract;
using pakton_test::kCreateEntry;
using pakton_test::words;
const char* const kSeekEnd = pakton_test::kSeekEndError;
const char* const kReadError = pakton_test::kReadDiskError;

// The names in the central directory of the archive at `path`.
std::vector<std::string> names_in(const std::string& path) {
    return pakton_test::central_names(pakton_test::parse_zip(pakton_test::read_file(path)));
}

using pakton_test::thrown_by;

using pakton_test::host_state;
using pakton_test::kOnlyTheArchive;

using pakton_test::HeaderFailureLeak;
using pakton_test::PositionLimit;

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

    const std::string bytes = pakton_test::read_file(path);
    const pakton_test::ParsedZip zip = pakton_test::parse_zip(bytes);
    ASSERT_EQ(zip.central.size(), cases.size());
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const pakton_test::CentralRecord& e = zip.central[i];
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(e.name, c.entry);  // nothing of the disk path
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.crc, pakton_test::crc32_of(c.content));
        EXPECT_EQ(e.usize, c.content.size());
        // Deflated at zlib's default level as one raw stream; for an empty
        // file that is the empty final block.
        const std::string data = pakton_test::parse_local(bytes, e.local_offset).data;
        EXPECT_EQ(data, pakton_test::raw_deflate(c.content));
        if (c.content.empty()) {
            EXPECT_EQ(data, std::string("\x03\x00", 2));
        }
        EXPECT_EQ(extract(*reader, c.entry, c.content.size() + 1), c.content);
    }
    reader.reset();

    if (pakton_test::have_tool("unzip")) {
        int status = 0;
        const std::string out =
            pakton_test::run_output("unzip -tq " + pakton_test::shell_quote(path) + " 2>&1",
                                    &status);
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
    pakton_test::write_file(dir.file("present.txt"), "present");
    struct Case {
        const char* what;
        std::string path;
        std::string host_text;
        bool inject;
    };
    const std::vector<Case> cases = {
        {"missing file", dir.file("absent.bin"),
         "cannot open '" + dir.file("absent.bin") + "' for reading: No such file or directory",
         false},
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
                      pakton_test::add_file_open_message(c.host_text));
            EXPECT_EQ(calls.total(), 1u);  // the open, and nothing in the archive
            EXPECT_EQ(host_state(), kOnlyTheArchive);
        }
        zipper->AddFile(dir.file("present.txt"), "present.txt");
    }
    pakton_test::expect_host_clean();
    EXPECT_EQ(names_in(path), std::vector<std::string>{"present.txt"});
}

// A folder, a device or a pipe is refused before the host is asked to open
// it: a pipe nobody writes would make the open or the read wait for ever, a
// device such as /dev/zero reads without end, and /dev/null reads as an
// empty file. Links are followed. The writer goes on.
TEST(AddFile, AnythingButARegularFileIsRefusedBeforeTheHostOpensIt) {
    TempDir dir;
    ASSERT_TRUE(pakton_test::make_dirs(dir.file("folder")));
    pakton_test::write_file(dir.file("plain"), "plain");
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> feed;  // writes to the pipe, if AddFile waits for it
    };
    std::vector<Case> cases = {
        {"a folder", dir.file("folder"), nullptr},
#if defined(_WIN32)
        {"the null device", "NUL", nullptr},
#endif
    };
#if PAKTON_TEST_HOST_TOOLS  // mkfifo, symlink, /dev
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), dir.file("pipe-link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("folder").c_str(), dir.file("folder-link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("plain").c_str(), dir.file("plain-link").c_str()), 0);
    struct IgnoredSigpipe {
        IgnoredSigpipe() : saved(signal(SIGPIPE, SIG_IGN)) {}
        ~IgnoredSigpipe() { signal(SIGPIPE, saved); }
        void (*saved)(int);
    } ignored_sigpipe;
    const std::string piped = words(3000, 7);
    const auto feed = [&] {
        FILE* out = fopen(fifo.c_str(), "wb");  // waits for a reader
        if (out == nullptr) return;
        fwrite(piped.data(), 1, piped.size(), out);
        fclose(out);
    };
    cases.push_back({"a link to a folder", dir.file("folder-link"), nullptr});
    cases.push_back({"a character device that never ends", "/dev/zero", nullptr});
    cases.push_back({"a character device that reads as empty", "/dev/null", nullptr});
    cases.push_back({"a pipe nobody writes", fifo, nullptr});
    cases.push_back({"a link to a pipe nobody writes", dir.file("pipe-link"), nullptr});
    cases.push_back({"a pipe with a writer", fifo, feed});
#endif
    const std::string path = dir.file("refused.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::thread writer;
            if (c.feed) writer = std::thread(c.feed);
            pakton_test::HostCalls calls;
            // On its own thread: a call that waits on the pipe fails the
            // case instead of the whole run.
            std::string message;
            std::atomic<bool> returned(false);
            std::thread adding([&] {
                message = thrown_by([&] { zipper->AddFile(c.path, "x"); });
                returned = true;
            });
#if PAKTON_TEST_HOST_TOOLS
            for (int i = 0; i < 1000 && !returned; ++i) usleep(10000);
            EXPECT_TRUE(returned) << "still waiting after 10 s";
            // A reader or a writer still waiting on the pipe gets its other
            // end, and a write nobody reads fails instead of ending the
            // program.
            if (c.path == fifo || c.path == dir.file("pipe-link")) {
                const int other = open(fifo.c_str(), (c.feed ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
                if (other >= 0) ::close(other);
            }
#endif
            adding.join();
            if (writer.joinable()) writer.join();
            EXPECT_EQ(message, pakton_test::kNotRegularFile);
            EXPECT_EQ(calls.total(), 0u);
            EXPECT_EQ(host_state(), kOnlyTheArchive);
        }
#if PAKTON_TEST_HOST_TOOLS
        zipper->AddFile(dir.file("plain-link"), "plain");
#else
        zipper->AddFile(dir.file("plain"), "plain");
#endif
    }
    pakton_test::expect_host_clean();
    EXPECT_EQ(names_in(path), std::vector<std::string>{"plain"});
}

#if PAKTON_TEST_HOST_TOOLS  // /proc
// A regular file that holds more than a seek to its end says (0 for /proc's
// files) is refused, not added cut at that size; the disk file is closed and
// the writer goes on.
TEST(AddFile, FileThatGoesOnPastItsSizeIsRefused) {
    TempDir dir;
    const std::string path = dir.file("grown.zip");
    pakton_test::write_file(dir.file("plain"), "plain");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        EXPECT_EQ(thrown_by([&] { zipper->AddFile("/proc/self/status", "cut"); }), kReadError);
        EXPECT_EQ(host_state(), kOnlyTheArchive);
        zipper->AddFile(dir.file("plain"), "plain");
    }
    pakton_test::expect_host_clean();
    EXPECT_EQ(names_in(path), std::vector<std::string>{"plain"});
}
#endif

// A disk file that fails part way: a read reports a failure, the file ends
// before its size (it shrank: the stand-in's read comes up short), or it
// goes on past it (it grew while it was read). Before the first piece has
// started the entry nothing of it stays; after, the entry holds what was
// read under a CRC-32 that every reader rejects, and the writer goes on.
TEST(AddFile, DiskFileThatFailsPartWay) {
    const uint32_t kPiece = 64 * 1024;
    const std::string content = pakton_test::noise(300000, 9);   // five pieces
    const std::string grown = pakton_test::noise(4u << 20, 10);  // long enough to grow in time
    enum Kind { kReport, kShort, kGrow };
    struct Case {
        const char* what;
        Kind kind;
        unsigned long read;  // the failing one, from 0; the sixth asks for the byte past the end
        bool started;
    };
    const std::vector<Case> cases = {
        {"the first read fails", kReport, 0, false},
        {"the file ends early, in its first piece", kShort, 0, false},
        {"a later read fails", kReport, 2, true},
        {"the file ends early, in its last piece", kShort, 4, true},
        {"the read past the end fails", kReport, 5, true},
        {"the file grows while it is read", kGrow, 0, true},
    };
    TempDir dir;
    const std::string disk = dir.file("disk.bin");
    const std::string path = dir.file("a.zip");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& bytes = c.kind == kGrow ? grown : content;
        pakton_test::write_file(disk, bytes);
        {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
            zipper->AddData("before", 6, "before", true);
            pakton_test::HostCalls calls;
            std::thread appender;
            if (c.kind == kGrow) {
                // Once AddFile has read its first piece, the file grows.
                appender = std::thread([&] {
                    while (calls.of(DORANE_OP_READ) == 0) std::this_thread::yield();
                    FILE* f = fopen(disk.c_str(), "ab");
                    if (f == nullptr) return;
                    fputs("more", f);
                    fclose(f);
                });
            } else {
                dorane_InjectFault(DORANE_MASK(DORANE_OP_READ), c.read,
                                   c.kind == kShort ? DORANE_FAULT_SHORT : DORANE_FAULT_REPORT);
            }
            EXPECT_EQ(thrown_by([&] { zipper->AddFile(disk, "failed"); }), kReadError);
            if (appender.joinable()) appender.join();
            EXPECT_EQ(host_state(), kOnlyTheArchive);
            zipper->AddData("after", 5, "after", false);
        }
        pakton_test::expect_host_clean();

        const std::string archive = pakton_test::read_file(path);
        const pakton_test::ParsedZip zip = pakton_test::parse_zip(archive);
        const std::vector<std::string> names =
            c.started ? std::vector<std::string>{"before", "failed", "after"}
                      : std::vector<std::string>{"before", "after"};
        EXPECT_EQ(pakton_test::central_names(zip), names);
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        EXPECT_EQ(extract(*reader, "after", 6), "after");
        if (!c.started) continue;
        // The pieces read whole, the failing one left out.
        const std::string read = bytes.substr(0, c.kind == kGrow ? bytes.size() : c.read * kPiece);
        EXPECT_EQ(zip.central[1].usize, read.size());
        EXPECT_EQ(zip.central[1].crc, ~pakton_test::crc32_of(read));
        EXPECT_EQ(pakton_test::extract_data(*reader, "failed", bytes.size() + 1).message,
                  pakton_test::kCrcError);
        reader.reset();
        EXPECT_EQ(pakton_test::peer_verdicts(path, "failed"), pakton_test::peers_all(false));
        EXPECT_EQ(pakton_test::peer_verdicts(path, "after"), pakton_test::peers_all(true));
    }
}

#if PAKTON_TEST_HOST_TOOLS && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A file far larger than the address space left to the process is added:
// AddFile holds a piece of it at a time. The writer runs in a child (this
// program again, for the test below) under `ulimit -v` of 64 MiB; the
// sanitizers' runtimes cannot start under such a limit.
const unsigned long long kLargeFile = 200ull << 20;
const unsigned long kLimitKiB = 64 * 1024;
const char kLargeChildEnvironment[] = "PAKTON_TEST_ADD_LARGE_FILE";

TEST(AddFile, LargeFileUnderAnAddressSpaceFarBelowItsSize) {
    TempDir dir;
    const std::string disk = dir.file("large.bin");
    const std::string path = dir.file("large.zip");
    if (!pakton_test::make_sparse_file(disk, kLargeFile)) GTEST_SKIP() << "no sparse file here";
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    const std::string child =
        std::string(kLargeChildEnvironment) + "=" + pakton_test::shell_quote(disk + "\n" + path) +
        " " + pakton_test::shell_quote(self) + " --gtest_filter=AddFile.LargeFileChild";
    int status = 0;
    const std::string out =
        pakton_test::run_output("ulimit -v " + std::to_string(kLimitKiB) + " && " + child + " 2>&1",
                                &status);
    ASSERT_EQ(status, 0) << out;

    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(reader->EntrySize("large"), kLargeFile);
    if (pakton_test::have_tool("unzip")) {
        EXPECT_EQ(pakton_test::run("unzip -tq " + pakton_test::shell_quote(path) + " >/dev/null"),
                  0);
    }
}

// The child's part: runs only when the test above starts it.
TEST(AddFile, LargeFileChild) {
    const char* paths = getenv(kLargeChildEnvironment);
    if (paths == nullptr) GTEST_SKIP() << "run by LargeFileUnderAnAddressSpaceFarBelowItsSize";
    const std::string both = paths;
    const size_t cut = both.find('\n');
    void* whole = malloc(kLargeFile);
    free(whole);
    ASSERT_EQ(whole, nullptr) << "the file fits in memory under this limit";
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(both.substr(cut + 1), "");
    zipper->AddFile(both.substr(0, cut), "large");
}
#endif

// The host's seek cannot report a position past 32 bits: a file of 4 GiB or
// more is refused before anything is allocated or read; so is one of
// 4 GiB - 1, the size minizip would write as the Zip64 marker.
TEST(AddFile, FileOf4GiBMinus1OrMoreIsRefused) {
    TempDir dir;
    const std::string path = dir.file("big.zip");
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    for (uint64_t size :
         {(uint64_t(1) << 32) - 1, uint64_t(1) << 32, (uint64_t(1) << 32) + 1, uint64_t(6) << 30}) {
        SCOPED_TRACE(size);
        const std::string disk = dir.file("sparse");
        if (!pakton_test::make_sparse_file(disk, size))  // nothing of it is written or read
            GTEST_SKIP() << "no sparse file of " << size << " bytes here";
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
    EXPECT_EQ(names_in(path), std::vector<std::string>{"small"});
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
    EXPECT_EQ(extract(*reader, "at", 1001), at_limit);
    EXPECT_EQ(thrown_by([&] { extract(*reader, "over", 1002); }), pakton_test::kNotFound);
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
    EXPECT_TRUE(names_in(path).empty());
}

}  // namespace
