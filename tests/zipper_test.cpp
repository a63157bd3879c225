// The archive writer: Zipper::CreateZipFile, AddData, Finish and the release
// that finishes the archive without it. Written archives are checked three ways: their bytes
// are parsed (zip_reader.hpp), peers (unzip, Python's zipfile) test and read them, and
// pakton's own reader reads them back.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "entry_sources.hpp"
#include "entry_writes.hpp"
#include "expected_messages.hpp"
#include "extraction.hpp"
#include "pakton.hpp"
#include "sweep.hpp"
#include "test_support.hpp"
#include "zip_builder.hpp"
#include "zip_reader.hpp"

namespace {

using qarv::pakton_ns::Unzipper;
using qarv::pakton_ns::ZipException;
using qarv::pakton_ns::Zipper;
using pakton_test::TempDir;
using pakton_test::crc32_of;
using pakton_test::noise;
using pakton_test::raw_deflate;

using pakton_test::CentralRecord;
using pakton_test::LocalHeader;
using pakton_test::ParsedZip;
using pakton_test::central_names;
using pakton_test::extract;
using pakton_test::kCloseEntry;
using pakton_test::kCreateEntry;
using pakton_test::kWriteEntry;
using pakton_test::parse_local;
using pakton_test::parse_zip;
using pakton_test::words;

// ---------------------------------------------------------------------------
// Helpers.

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

using pakton_test::thrown_by;

struct Entry {
    std::string name;  // as passed to AddData
    std::string data;
    bool store;
    // The name as it lands in the archive: cut at the first NUL byte.
    std::string stored_name() const { return name.substr(0, name.find('\0')); }
};

void add(Zipper& zipper, const Entry& e) {
    zipper.AddData(e.data.data(), static_cast<unsigned int>(e.data.size()), e.name, e.store);
}

void write_archive(const std::string& path, const std::vector<Entry>& entries) {
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    for (const Entry& e : entries) add(*zipper, e);
}

using pakton_test::HeaderFailureLeak;
using pakton_test::PositionLimit;

// ---------------------------------------------------------------------------
// Peers.

// One line per entry as Python's zipfile sees it, after reading the entry
// (which checks its CRC-32 and that the local name matches the central one).
const char kPythonLister[] = R"(import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    print("archive comment %d" % len(z.comment))
    for i in z.infolist():
        data = z.read(i)
        name = i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
        print("n:%s method %d crc %08x size %d csize %d read %d %08x date %s extra %d comment %d" % (
            name.hex(), i.compress_type, i.CRC, i.file_size, i.compress_size, len(data),
            zlib.crc32(data), "-".join(map(str, i.date_time)), len(i.extra), len(i.comment)))
)";

std::vector<std::string> python_listing(const TempDir& dir, const std::string& archive) {
    const std::string script = dir.file("list.py");
    pakton_test::write_file(script, kPythonLister);
    int status = 0;
    const std::string out = pakton_test::run_output("python3 " + pakton_test::shell_quote(script) +
                                                        " " + pakton_test::shell_quote(archive) +
                                                        " 2>&1",
                                                    &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    return lines;
}

// What the lister prints for an entry this writer wrote: no date or time
// (Python shows them as 1980-0-0 0:0:0), no extra field, no comment.
std::string python_line(const Entry& e, uint32_t csize) {
    const std::string crc = [&] {
        char text[9];
        snprintf(text, sizeof text, "%08x", crc32_of(e.data));
        return std::string(text);
    }();
    const std::string size = std::to_string(e.data.size());
    return "n:" + hex(e.stored_name()) + " method " + (e.store ? "0" : "8") + " crc " + crc +
           " size " + size + " csize " + std::to_string(csize) + " read " + size + " " + crc +
           " date 1980-0-0-0-0-0 extra 0 comment 0";
}

std::string unzip_test(const std::string& archive, int* status) {
    return pakton_test::run_output("unzip -t " + pakton_test::shell_quote(archive) + " 2>&1",
                                   status);
}

// Every check of a finished archive holding exactly `entries`, in order.
void check_archive(const TempDir& dir, const std::string& path, const std::vector<Entry>& entries,
                   bool with_unzip = true) {
    const std::string bytes = pakton_test::read_file(path);
    const ParsedZip zip = parse_zip(bytes);

    // The end record: one disk, no comment, the count of entries.
    EXPECT_EQ(zip.end.disk, 0);
    EXPECT_EQ(zip.end.cd_disk, 0);
    EXPECT_EQ(zip.end.entries_here, entries.size());
    EXPECT_EQ(zip.end.entries, entries.size());
    EXPECT_EQ(zip.end.comment_len, 0);
    ASSERT_EQ(zip.central.size(), entries.size());

    // Local headers and data back to back from offset 0, in call order, then
    // the central directory: no data descriptors, no gaps.
    size_t next_local = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const CentralRecord& c = zip.central[i];
        SCOPED_TRACE("entry " + std::to_string(i) + " '" + c.name + "'");
        const uint16_t method = e.store ? 0 : 8;
        EXPECT_EQ(c.name, e.stored_name());
        EXPECT_EQ(c.version_made, 0);
        EXPECT_EQ(c.version_needed, 20);
        EXPECT_EQ(c.flags, 0);
        EXPECT_EQ(c.method, method);
        EXPECT_EQ(c.time, 0);
        EXPECT_EQ(c.date, 0);
        EXPECT_EQ(c.crc, crc32_of(e.data));
        EXPECT_EQ(c.usize, e.data.size());
        EXPECT_EQ(c.extra_len, 0);
        EXPECT_EQ(c.comment_len, 0);
        EXPECT_EQ(c.disk_start, 0);
        EXPECT_EQ(c.external_attr, 0u);
        if (e.store) {
            EXPECT_EQ(c.internal_attr, 0);  // minizip marks deflated text only
        }
        EXPECT_EQ(c.local_offset, next_local);

        const LocalHeader l = parse_local(bytes, c.local_offset);
        EXPECT_EQ(l.version_needed, 20);
        EXPECT_EQ(l.flags, 0);
        EXPECT_EQ(l.method, method);
        EXPECT_EQ(l.time, 0);
        EXPECT_EQ(l.date, 0);
        EXPECT_EQ(l.extra_len, 0);
        EXPECT_EQ(l.name, c.name);
        // Patched in after the data, since there is no data descriptor.
        EXPECT_EQ(l.crc, c.crc);
        EXPECT_EQ(l.csize, c.csize);
        EXPECT_EQ(l.usize, c.usize);
        if (e.store) {
            EXPECT_EQ(l.data, e.data);
        }
        // Deflated as one raw stream at level 6, by libdeflate where the
        // build has it, else zlib's own bytes for these parameters; nothing
        // is zlib's empty final block.
        if (!e.store) {
            EXPECT_TRUE(l.data == pakton_test::written_deflate(e.data)) << "deflated differently";
        }
        if (!e.store && e.data.empty()) {
            EXPECT_EQ(hex(l.data), "0300");
        }
        next_local = l.data_offset + l.csize;
    }
    EXPECT_EQ(zip.end.cd_offset, next_local);

    if (with_unzip && pakton_test::have_tool("unzip")) {
        int status = 0;
        const std::string out = unzip_test(path, &status);
        EXPECT_EQ(status, 0) << out;
    }
    if (pakton_test::have_tool("python3")) {
        std::vector<std::string> expected = {"archive comment 0"};
        for (size_t i = 0; i < entries.size(); ++i)
            expected.push_back(python_line(entries[i], zip.central[i].csize));
        EXPECT_EQ(python_listing(dir, path), expected);
    }

    // pakton's reader finds each entry by name; of names equal but for ASCII
    // case it finds the first. It never finds names of 256 bytes or more.
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    std::set<std::string> seen;
    for (const Entry& e : entries) {
        std::string folded = e.stored_name();
        for (char& c : folded) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (!seen.insert(folded).second || folded.size() >= 256) continue;
        EXPECT_EQ(extract(*reader, e.stored_name(), e.data.size() + 1), e.data) << e.stored_name();
    }
}

// ---------------------------------------------------------------------------
// What is written.

TEST(ZipperArchive, FieldsPeersAndReaderAgreeForEveryKindOfEntry) {
    TempDir dir;
    std::string all_bytes;
    for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);
    const std::vector<Entry> entries = {
        {"stored.txt", "stored text\n", true},
        {"deflated.txt", words(5000, 1), false},
        {"empty-stored", "", true},
        {"empty-deflated", "", false},
        {"bytes.bin", all_bytes + all_bytes, true},
        {"bytes-deflated.bin", all_bytes, false},
        {"dir/sub/nested.txt", "names keep their slashes", false},
        {"back\\slash and space.txt", "no separator is rewritten", true},
        {std::string("cut\0after the NUL", 17), "the name ends at the NUL", true},
        {"random.bin", noise(70000, 7), false},  // more than one output buffer
    };
    const std::string path = dir.file("kinds.zip");
    write_archive(path, entries);
    check_archive(dir, path, entries);
    pakton_test::expect_host_clean();
}

TEST(ZipperArchive, LargeEntriesOfSeveralMiB) {
    TempDir dir;
    const std::vector<Entry> entries = {
        {"text.txt", words(6u << 20, 3), false},
        {"random-stored.bin", noise(3u << 20, 5), true},
        {"random-deflated.bin", noise((2u << 20) + 123, 9), false},
    };
    const std::string path = dir.file("large.zip");
    write_archive(path, entries);
    check_archive(dir, path, entries);
    const ParsedZip zip = parse_zip(pakton_test::read_file(path));
    EXPECT_LT(zip.central[0].csize, zip.central[0].usize / 3);  // it was deflated
    pakton_test::expect_host_clean();
}

// Nothing tests for duplicates: both entries are kept, and the reader's
// lookup, which folds ASCII case, finds the first.
TEST(ZipperArchive, DuplicateNamesAreBothKeptAndTheFirstIsFound) {
    TempDir dir;
    const std::vector<Entry> entries = {
        {"same.txt", "first", true},
        {"same.txt", "second, deflated", false},
        {"Readme", "mixed case", true},
        {"README", "upper case", true},
    };
    const std::string path = dir.file("dups.zip");
    write_archive(path, entries);
    check_archive(dir, path, entries);
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(extract(*reader, "same.txt", 6), "first");
    EXPECT_EQ(extract(*reader, "README", 11), "mixed case");
    EXPECT_EQ(extract(*reader, "readme", 11), "mixed case");
}

TEST(ZipperArchive, ReleasedWithoutEntriesLeavesOnlyTheEndRecord) {
    TempDir dir;
    const std::string path = dir.file("empty.zip");
    write_archive(path, {});
    EXPECT_EQ(pakton_test::read_file(path), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    pakton_test::expect_host_clean();

    if (pakton_test::have_tool("unzip")) {
        int status = 0;
        const std::string out = unzip_test(path, &status);
        EXPECT_NE(out.find("zipfile is empty"), std::string::npos) << out;
        EXPECT_EQ(status, 1) << out;  // unzip's "warning" status
    }
    if (pakton_test::have_tool("python3")) {
        EXPECT_EQ(python_listing(dir, path), std::vector<std::string>{"archive comment 0"});
    }
    // The reader opens it as an archive with no entries.
    boost::shared_ptr<Unzipper> reader;
    EXPECT_EQ(thrown_by([&] { reader = Unzipper::OpenFile(path, ""); }), "");
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->EntryNames().empty());
    reader.reset();
    pakton_test::expect_host_clean();
}

// ---------------------------------------------------------------------------
// Creation and release.

// Whatever the second argument: exceptions_test.
TEST(ZipperCreation, ReplacesAnExistingFile) {
    TempDir dir;
    const std::vector<Entry> entries = {{"a.txt", "alpha", true}, {"b.txt", words(3000, 2), false}};
    const std::string path = dir.file("over.zip");
    // A longer file in the way: none of it may remain.
    pakton_test::write_file(path, noise(100000, 1));
    write_archive(path, entries);
    check_archive(dir, path, entries);
    pakton_test::expect_host_clean();
}

TEST(ZipperCreation, PathThatCannotBeCreatedIsRefused) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.file("no/such/folder/a.zip"), dir.path(), ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE("'" + path + "'");
        boost::shared_ptr<Zipper> zipper;
        EXPECT_EQ(thrown_by([&] { zipper = Zipper::CreateZipFile(path, ""); }),
                  pakton_test::kCannotCreateArchive);
        EXPECT_FALSE(zipper);
        pakton_test::expect_host_clean();
    }
    EXPECT_FALSE(pakton_test::file_exists(dir.file("no")));
}

// The central directory is written when the last owner lets go, not before.
TEST(ZipperCreation, FinishedOnlyWhenTheLastOwnerLetsGo) {
    TempDir dir;
    const std::string path = dir.file("shared.zip");
    const std::string end_signature("PK\x05\x06", 4);
    boost::shared_ptr<Zipper> first = Zipper::CreateZipFile(path, "");
    EXPECT_EQ(first.use_count(), 1);
    first->AddData("data", 4, "entry", true);

    boost::shared_ptr<Zipper> second = first;
    first.reset();
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_EQ(pakton_test::host_counters().open_handles, 1);
    EXPECT_EQ(pakton_test::read_file(path).find(end_signature), std::string::npos);
    EXPECT_EQ(thrown_by([&] { Unzipper::OpenFile(path, ""); }), pakton_test::kCannotOpenArchive);

    // Still usable through the remaining owner.
    second->AddData("more", 4, "entry2", false);
    second.reset();
    pakton_test::expect_host_clean();
    check_archive(dir, path, {{"entry", "data", true}, {"entry2", "more", false}});
}

// ---------------------------------------------------------------------------
// Limits of the format.

// minizip refuses names over 65,535 bytes before writing anything.
TEST(ZipperLimits, NameOver65535BytesIsRefusedAndTheArchiveStaysUsable) {
    TempDir dir;
    const std::string path = dir.file("names.zip");
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        for (size_t length : {65536u, 70000u, 200000u}) {
            SCOPED_TRACE(length);
            pakton_test::HostCalls calls;
            EXPECT_EQ(thrown_by([&] { zipper->AddData("x", 1, std::string(length, 'n'), true); }),
                      kCreateEntry);
            EXPECT_EQ(calls.of(DORANE_OP_WRITE), 0u);
        }
        zipper->AddData("after", 5, "after.txt", false);
    }
    check_archive(dir, path, {{"after.txt", "after", false}});

    // 65,535 bytes is still a name (unzip truncates such names, so only
    // Python and the parser check this one).
    const std::string longest(65535, 'm');
    const std::string boundary = dir.file("boundary.zip");
    write_archive(boundary, {{longest, "longest", true}, {"ok", "ok", true}});
    check_archive(dir, boundary, {{longest, "longest", true}, {"ok", "ok", true}}, false);
    pakton_test::expect_host_clean();
}

// Without Zip64 records other tools accept at most 65,535 entries; the next
// one is refused before minizip writes anything.
TEST(ZipperLimits, The65536thEntryIsRefused) {
    TempDir dir;
    const std::string path = dir.file("many.zip");
    const unsigned kMax = 65535;
    {
        boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
        char name[8];
        for (unsigned i = 0; i < kMax; ++i) {
            snprintf(name, sizeof name, "%x", i);
            zipper->AddData("", 0, name, true);
        }
        pakton_test::HostCalls calls;
        EXPECT_EQ(thrown_by([&] { zipper->AddData("x", 1, "one too many", true); }), kCreateEntry);
        EXPECT_EQ(thrown_by([&] { zipper->AddData("x", 1, "and another", false); }), kCreateEntry);
        EXPECT_EQ(calls.total(), 0u);
    }
    pakton_test::expect_host_clean();

    const ParsedZip zip = parse_zip(pakton_test::read_file(path));
    EXPECT_EQ(zip.end.entries, kMax);
    ASSERT_EQ(zip.central.size(), kMax);
    EXPECT_EQ(zip.central.front().name, "0");
    EXPECT_EQ(zip.central.back().name, "fffe");
    if (pakton_test::have_tool("unzip")) {
        int status = 0;
        const std::string out =
            pakton_test::run_output("unzip -tq " + pakton_test::shell_quote(path) + " 2>&1",
                                    &status);
        EXPECT_EQ(status, 0) << out;
    }
    boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
    EXPECT_EQ(extract(*reader, "0", 1), "");
    EXPECT_EQ(extract(*reader, "fffe", 1), "");
    EXPECT_EQ(thrown_by([&] { extract(*reader, "one too many", 2); }), pakton_test::kNotFound);
}

// The host refuses positions past 4 GiB; with the limit lowered, each step of
// AddData meets it in turn and reports its own message. The writer is failed
// from then on, also once the limit is back; Finish still writes what the
// central directory holds, and reports the failure.
TEST(ZipperLimits, PositionLimitGivesEachStepItsMessage) {
    struct Case {
        const char* step;
        uint32_t limit;
        size_t size;       // of a stored entry named "entry", its header is 35 bytes
        bool from_source;  // AddFrom, whose data minizip buffers, else AddData
        const char* message;
        std::vector<std::string> names;  // in the finished archive
    };
    const std::vector<Case> cases = {
        {"local header", 10, 1000, false, kCreateEntry, {}},
        // AddData's small data goes with its header: the entry is not started.
        {"AddData's small data, with its header", 60, 1000, false, kCreateEntry, {}},
        // Larger data goes on its own; the entry stays open, and Finish closes
        // it with what was written.
        {"AddData's data, behind its header", 60, 10000, false, kWriteEntry, {"entry"}},
        {"data, past minizip's 64 KiB buffer", 200, 100000, true, kWriteEntry, {"entry"}},
        // minizip counts the entry in the end record but gives it no
        // central record.
        {"data left in the buffer at the close", 60, 1000, true, kCloseEntry, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        TempDir dir;
        const std::string path = dir.file("limit.zip");
        const std::string data = noise(c.size, 11);
        {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
            {
                PositionLimit limit(c.limit);
                HeaderFailureLeak leak(c.message == std::string(kCreateEntry));
                EXPECT_EQ(thrown_by([&] {
                              if (!c.from_source) return add(*zipper, {"entry", data, true});
                              pakton_test::StringSource source(data);
                              zipper->AddFrom(source, "entry", true);
                          }),
                          c.message);
            }
            EXPECT_EQ(thrown_by([&] { zipper->AddData("after", 5, "next", false); }),
                      pakton_test::kWriterFailed);
            EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), pakton_test::kCannotFinishArchive);
        }
        pakton_test::expect_host_clean();
        const ParsedZip zip = parse_zip(pakton_test::read_file(path));
        EXPECT_EQ(central_names(zip), c.names);
    }
}

// A full disk: each write goes to the disk before the call returns, so the
// first entry's local header fails at once; the calls after it are refused.
TEST(ZipperLimits, AFullDiskFailsTheFirstEntryAndEveryCallAfterIt) {
    PAKTON_REQUIRE_HOST_TOOLS();  // /dev/full
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "Finish" : "release");
        {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile("/dev/full", "");
            HeaderFailureLeak leak(true);
            EXPECT_EQ(thrown_by([&] { zipper->AddData("tiny", 4, "stored", true); }), kCreateEntry);
            EXPECT_EQ(thrown_by([&] { zipper->AddData("tiny", 4, "deflated", false); }),
                      pakton_test::kWriterFailed);
            if (finish) {
                EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), pakton_test::kCannotFinishArchive);
            }
        }
        pakton_test::expect_host_clean();
    }
}

// An entry that fits while the central directory does not: Finish reports
// it; a release without Finish cannot, and leaves the file without an end
// record all the same.
TEST(ZipperLimits, PositionLimitReachedByTheCentralDirectory) {
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "Finish" : "release");
        TempDir dir;
        const std::string path = dir.file("unfinished.zip");
        {
            PositionLimit limit(60);  // the entry takes 38 bytes, its central record 51
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
            EXPECT_EQ(thrown_by([&] { zipper->AddData("abc", 3, "entry", true); }), "");
            if (finish) {
                EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), pakton_test::kCannotFinishArchive);
            }
            zipper.reset();
        }
        pakton_test::expect_host_clean();
        const std::string bytes = pakton_test::read_file(path);
        EXPECT_EQ(bytes.size(), 38u);
        EXPECT_EQ(bytes.find(std::string("PK\x05\x06", 4)), std::string::npos);
        EXPECT_EQ(thrown_by([&] { Unzipper::OpenFile(path, ""); }),
                  pakton_test::kCannotOpenArchive);
    }
}

// ---------------------------------------------------------------------------
// Finish.

// Every call that a writer takes, made once more on it.
struct LaterCall {
    const char* what;
    std::function<void(Zipper&, const TempDir&)> call;
};

class EmptySource : public qarv::pakton_ns::EntrySource {
public:
    unsigned int Read(char*, unsigned int) override { return 0; }
};

const std::vector<LaterCall>& later_calls() {
    static const std::vector<LaterCall> calls = {
        {"AddData", [](Zipper& z, const TempDir&) { z.AddData("late", 4, "late", true); }},
        {"AddData, an empty entry", [](Zipper& z, const TempDir&) { z.AddData("", 0, "", false); }},
        {"AddFile",
         [](Zipper& z, const TempDir& dir) {
             pakton_test::write_file(dir.file("late.txt"), "late");
             z.AddFile(dir.file("late.txt"), "late");
         }},
        {"AddFile of a missing file",
         [](Zipper& z, const TempDir& dir) { z.AddFile(dir.file("absent"), "late"); }},
        {"AddFrom",
         [](Zipper& z, const TempDir&) {
             EmptySource source;
             z.AddFrom(source, "late", false);
         }},
    };
    return calls;
}

// Finish leaves the finished archive on disk while the writer lives; every
// call after it throws without a host call, and the release adds nothing.
TEST(ZipperFinish, FinishesNowAndEveryCallAfterItIsRefused) {
    TempDir dir;
    const std::string path = dir.file("finished.zip");
    const std::vector<Entry> entries = {{"stored", "stored data", true},
                                        {"deflated", words(5000, 3), false}};
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    for (const Entry& e : entries) add(*zipper, e);
    EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), "");
    EXPECT_EQ(pakton_test::host_state(), std::make_pair(0L, 0L)) << "the archive is closed";
    const std::string finished = pakton_test::read_file(path);
    check_archive(dir, path, entries);

    pakton_test::HostCalls calls;
    for (const LaterCall& c : later_calls()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thrown_by([&] { c.call(*zipper, dir); }), pakton_test::kArchiveFinished);
    }
    EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), pakton_test::kArchiveFinished);
    zipper.reset();
    EXPECT_EQ(calls.total(), 0u);
    EXPECT_EQ(pakton_test::read_file(path), finished);
    pakton_test::expect_host_clean();
}

// Without entries Finish leaves the archive a release leaves: the end
// record alone.
TEST(ZipperFinish, WithoutEntriesLeavesTheEndRecordAlone) {
    TempDir dir;
    const std::string finished = dir.file("finished.zip");
    const std::string released = dir.file("released.zip");
    Zipper::CreateZipFile(finished, "")->Finish();
    Zipper::CreateZipFile(released, "").reset();
    EXPECT_EQ(pakton_test::read_file(finished).size(), pakton_test::kEndRecordSize);
    EXPECT_EQ(pakton_test::read_file(finished), pakton_test::read_file(released));
    pakton_test::expect_host_clean();
}

// Each host call of Finish failing in turn, each way it can: Finish reports
// it, leaves nothing open, and the writer is finished all the same.
TEST(ZipperFinish, EachOfItsHostCallsFailingIsReported) {
    TempDir dir;
    const std::string path = dir.file("a.zip");
    const std::vector<Entry> entries = {{"small", "hello", true},
                                        {"deflated", noise(70000, 5), false}};
    unsigned long calls_of_finish = 0;
    std::vector<pakton_test::HostFault> faults(std::begin(pakton_test::kHostFaults),
                                               std::end(pakton_test::kHostFaults));
    faults.insert(faults.end(), std::begin(pakton_test::kLateWriteFaults),
                  std::end(pakton_test::kLateWriteFaults));
    for (const pakton_test::HostFault& f : faults) {
        calls_of_finish += pakton_test::sweep(f, [&](const pakton_test::SweepPoint& p) {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
            for (const Entry& e : entries) add(*zipper, e);
            p.arm();
            const std::string message = thrown_by([&] { zipper->Finish(); });
            p.disarm();
            if (!p.fired()) {
                EXPECT_EQ(message, "");
                check_archive(dir, path, entries);
            } else {
                EXPECT_EQ(message, pakton_test::kCannotFinishArchive);
            }
            EXPECT_EQ(pakton_test::host_state(), std::make_pair(0L, 0L));
            for (const LaterCall& c : later_calls()) {
                SCOPED_TRACE(c.what);
                EXPECT_EQ(thrown_by([&] { c.call(*zipper, dir); }), pakton_test::kArchiveFinished);
            }
            EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), pakton_test::kArchiveFinished);
        });
    }
    // The central directory's write, the end record's, the close.
    EXPECT_GE(calls_of_finish, 3u);
}

// After a failed write every adding call is refused; Finish still writes the
// central directory, so that the entries before the failure stay readable,
// and reports the failure.
TEST(ZipperFinish, AFailedWriterRefusesEveryCallAndFinishReportsIt) {
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "Finish" : "release");
        TempDir dir;
        const std::string path = dir.file("failed.zip");
        {
            boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
            zipper->AddData("before", 6, "before", true);
            // The stored entry's data, which goes to the host with one write.
            dorane_InjectFault(DORANE_MASK(DORANE_OP_WRITE), pakton_test::kLocalHeaderWrites,
                               DORANE_FAULT_REPORT);
            const std::string data = noise(200000, 8);
            EXPECT_EQ(thrown_by([&] { add(*zipper, {"failed", data, true}); }), kWriteEntry);
            dorane_ClearFault();
            pakton_test::HostCalls calls;
            for (const LaterCall& c : later_calls()) {
                SCOPED_TRACE(c.what);
                EXPECT_EQ(thrown_by([&] { c.call(*zipper, dir); }), pakton_test::kWriterFailed);
            }
            EXPECT_EQ(calls.total(), 0u);
            if (finish) {
                EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), pakton_test::kCannotFinishArchive);
                EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), pakton_test::kArchiveFinished);
                EXPECT_EQ(thrown_by([&] { zipper->AddData("x", 1, "x", true); }),
                          pakton_test::kArchiveFinished);
            }
        }
        pakton_test::expect_host_clean();
        EXPECT_EQ(central_names(parse_zip(pakton_test::read_file(path))),
                  (std::vector<std::string>{"before", "failed"}));
        boost::shared_ptr<Unzipper> reader = Unzipper::OpenFile(path, "");
        EXPECT_EQ(extract(*reader, "before", 7), "before");
    }
}

// A refusal that writes nothing leaves the writer as it was: no failure to
// report, and Finish succeeds.
TEST(ZipperFinish, ARefusalBeforeAnythingIsWrittenLeavesTheWriterUsable) {
    TempDir dir;
    const std::string path = dir.file("refused.zip");
    boost::shared_ptr<Zipper> zipper = Zipper::CreateZipFile(path, "");
    EXPECT_EQ(thrown_by([&] { zipper->AddData("x", 1, std::string(65536, 'n'), true); }),
              kCreateEntry);
    EXPECT_EQ(thrown_by([&] { zipper->AddFile(dir.file("absent"), "absent"); }).substr(0, 10),
              std::string(pakton_test::kAddFileOpenPrefix).substr(0, 10));
    zipper->AddData("after", 5, "after", false);
    EXPECT_EQ(thrown_by([&] { zipper->Finish(); }), "");
    check_archive(dir, path, {{"after", "after", false}});
}

}  // namespace
